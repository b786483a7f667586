/*
 * Checks two SHA-256 hashers, StreamingSHA256 and PortableSHA256, against fixed vectors, OpenSSL's
 * digest and the sha256sum tool. Digests are compared as lower-case hex text, so the helpers bring
 * raw results into that form first. Random inputs and split points come from fixed seeds, which
 * lets a failing run be repeated. The file test runs sha256sum through a command and fails where
 * that tool is absent.
 */
#include "kit/common/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

// Hashes the input in a single update. finalize() gives raw bytes here, unlike the streaming
// hasher's finalizeHex(), so the text form is made separately.
std::string portableHex(ByteView bytes) {
    PortableSHA256 hasher;
    hasher.update(bytes);
    return hexString(hasher.finalize());
}

// OpenSSL's one-shot digest, as the reference.
std::string referenceHex(ByteView bytes) {
    // A SHA-256 digest is 32 bytes; the call reports the length it wrote in `size`.
    unsigned char out[32];
    std::size_t size = 0;
    EXPECT_EQ(EVP_Q_digest(nullptr, "SHA256", nullptr, bytes.data(), bytes.size(), out, &size), 1);
    return hexString(ByteView(out, size));
}

Bytes randomBytes(std::size_t count, RandomGenerator& random) {
    Bytes out(count);
    // One draw per byte, of which the cast keeps the low eight bits.
    for (auto& b : out)
        b = static_cast<std::uint8_t>(random.next());
    return out;
}

TEST(SHA256, NISTVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths reach different padding paths. The 56-byte text needs 1 marker byte and 8 length
    // bytes more, 65 in all, so it spills into a second block; a million bytes fill exactly 15625
    // blocks and leave the padding a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto bytes = asBytes(c.input);
        EXPECT_EQ(StreamingSHA256::hex(bytes), c.digest) << c.input.size();
        EXPECT_EQ(portableHex(bytes), c.digest) << c.input.size();
        StreamingSHA256 streaming;
        streaming.update(bytes);
        EXPECT_EQ(streaming.finalizeHex(), c.digest);
    }
}

// Every length around the padding edges (55/56, 63/64/65, 119/120) and random sizes, fed in
// random pieces that include empty ones and the 63/64/65-byte block edges.
TEST(SHA256, AnySplitGivesTheOneShotDigestForBothHashers) {
    SeededRandom random(20240601);
    std::vector<std::size_t> lengths;
    // With padding, these lengths take from one block (0 + 9 bytes) to four (200 + 9 = 209 bytes).
    for (std::size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(static_cast<std::size_t>(randomInt(201, 70'000, random)));
    const std::size_t edges[] = {0, 1, 63, 64, 65, 127, 128, 129};
    for (const std::size_t length : lengths) {
        const Bytes input = randomBytes(length, random);
        const std::string expected = referenceHex(input);
        // Even rounds draw pieces from the block edges, odd rounds from 0 to 300 bytes. A length
        // of 0 skips the loop below, which covers finalizing without an update.
        for (int round = 0; round < 4; ++round) {
            StreamingSHA256 streaming;
            PortableSHA256 portable;
            std::size_t offset = 0;
            while (offset < length) {
                std::size_t piece = round % 2 == 0
                                        ? edges[randomInt(0, 7, random)]
                                        : static_cast<std::size_t>(randomInt(0, 300, random));
                // Cuts the last piece to what is left: at offset 65 of 100, a draw of 64 becomes
                // 35. An empty piece leaves the offset alone and the loop draws again.
                piece = std::min(piece, length - offset);
                const ByteView view(input.data() + offset, piece);
                streaming.update(view);
                portable.update(view);
                // A full 64-byte block must be hashed during update and not left waiting.
                ASSERT_LT(portable.pendingCount, 64u);
                offset += piece;
            }
            ASSERT_EQ(streaming.finalizeHex(), expected) << "length " << length;
            ASSERT_EQ(hexString(portable.finalize()), expected) << "length " << length;
            // Read after finalize(), so the count must hold the message bytes alone, without the
            // padding.
            ASSERT_EQ(portable.length, length);
        }
    }
}

TEST(SHA256, StreamingReadsWithoutDisturbingAndCopiesRunOnTheirOwn) {
    StreamingSHA256 hasher;
    hasher.update(asBytes("ab"));
    const auto first = hasher.finalizeHex();
    EXPECT_EQ(hasher.finalizeHex(), first);
    EXPECT_EQ(first, StreamingSHA256::hex(asBytes("ab")));

    // Taken after two finalizeHex() calls, so the copy has to carry on from "ab" as if no digest
    // had been read.
    StreamingSHA256 copy = hasher;
    hasher.update(asBytes("c"));
    EXPECT_EQ(hasher.finalizeHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(copy.finalizeHex(), first);
    copy.update(asBytes("x"));
    EXPECT_EQ(copy.finalizeHex(), StreamingSHA256::hex(asBytes("abx")));

    // Assigning over a hasher that already holds "abx" must replace its state, not add to it.
    copy = hasher;
    EXPECT_EQ(copy.finalizeHex(), hasher.finalizeHex());
}

TEST(SHA256, FileDigestsEqualSha256sum) {
    testing::TempFolder folder;
    SeededRandom random(7);
    // Empty, one byte past a block, and 3 MiB + 17 bytes, which the loop below feeds as three full
    // pieces and one of 17.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{65}, std::size_t{3 * (1 << 20) + 17}}) {
        const auto path = folder / ("file-" + std::to_string(size));
        testing::writeFile(path, randomBytes(size, random));
        StreamingSHA256 hasher;
        const Bytes contents = testing::readFile(path);
        // File hashing feeds 1 MiB pieces.
        for (std::size_t offset = 0; offset < contents.size(); offset += 1 << 20)
            hasher.update(ByteView(contents).subspan(
                offset, std::min<std::size_t>(1 << 20, contents.size() - offset)));
        const auto tool = testing::runCommand("sha256sum " + testing::quoted(path));
        ASSERT_EQ(tool.status, 0);
        // The tool prints 64 hex digits and then the file name, so only the digits are compared.
        EXPECT_EQ(tool.output.substr(0, 64), hasher.finalizeHex()) << size;
    }
}

TEST(SHA256, HexTextsAreLowerCaseWithoutSeparators) {
    EXPECT_EQ(hexString(Bytes{}), "");
    EXPECT_EQ(hexString(Bytes{0x00, 0x0F, 0xF0, 0xFF}), "000ff0ff");
    const Bytes der = {0x30, 0x03, 0x02, 0x01, 0xFF};
    // The fingerprint is the plain SHA-256 of the bytes as given, so these five bytes serve
    // although they are no certificate.
    const auto fingerprint = certificateFingerprint(der);
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fingerprint, StreamingSHA256::hex(der));
}

}  // namespace
}  // namespace tidewick
