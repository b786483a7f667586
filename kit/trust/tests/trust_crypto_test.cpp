/*
 * Checks the HMAC, comparison and random helpers of TrustCrypto, and the failure limiter, against
 * results known from elsewhere or worked out by hand. The HMAC is compared first with fixed
 * vectors and then with the `openssl` program, which must be on the PATH and know the `mac`
 * command. The limiter tests pass the time in as an argument, so nothing sleeps, and they read its
 * `failures` map directly to see which entries a call has dropped. No state passes from one test
 * to the next.
 */
#include "kit/trust/trust_crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/trust/attempt_limiter.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

Bytes repeat(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

TEST(TrustCrypto, HmacMatchesRFC4231) {
    // Bytes 0x01 to 0x19, 25 in all.
    Bytes key4;
    for (std::uint8_t b = 1; b <= 25; ++b)
        key4.push_back(b);
    struct Case {
        Bytes key;
        Bytes message;
        std::string expected;  // case 5 is truncated to 128 bits in the RFC
    };
    const Case cases[] = {
        {repeat(0x0b, 20), toBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {toBytes("Jefe"), toBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeat(0xaa, 20), repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeat(0x0c, 20), toBytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {repeat(0xaa, 131), toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeat(0xaa, 131),
         toBytes("This is a test using a larger than block-size key and a larger than block-size "
                 "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        const auto mac = hexString(TrustCrypto::hmac(c.key, c.message));
        // Only as many digits as `expected` holds are compared: 32 for the 128-bit case, 64 for
        // the full ones. hmacHex takes its message as text and must still give the whole,
        // untruncated mac.
        EXPECT_EQ(mac.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(TrustCrypto::hmacHex(c.key, toString(c.message)), mac);
    }
}

// Keys around the block size against OpenSSL's command-line HMAC: a 64-byte key is used as it
// is, a 65-byte key is hashed first.
TEST(TrustCrypto, HmacAgreesWithOpenSSLAroundTheBlockSize) {
    testing::TempFolder folder;
    // The fixed seed repeats the same keys and messages in each run, so a failure at one key size
    // can be reproduced.
    SeededRandom random(4231);
    for (const std::size_t keySize : {0, 1, 32, 63, 64, 65, 200}) {
        Bytes key(keySize), message(static_cast<std::size_t>(randomInt(0, 300, random)));
        for (auto& b : key)
            b = static_cast<std::uint8_t>(random.next());
        for (auto& b : message)
            b = static_cast<std::uint8_t>(random.next());
        // The message goes through a file because random bytes, which may include zeros and
        // quotes, would not survive a shell command line.
        const auto path = folder / "message";
        testing::writeFile(path, message);
        // The tool takes no empty key; an empty key pads to the same block as one zero byte.
        const auto tool = testing::runCommand("openssl mac -digest SHA256 -macopt hexkey:" +
                                       (key.empty() ? std::string("00") : hexString(key)) +
                                       " -in " + testing::quoted(path) + " HMAC");
        // Ends the test if the tool failed, since its output would then be no mac to compare with.
        ASSERT_EQ(tool.status, 0);
        // The tool prints upper-case digits and a newline; hexString gives lower-case digits and
        // nothing after them.
        std::string expected = tool.output;
        std::erase(expected, '\n');
        EXPECT_EQ(hexString(TrustCrypto::hmac(key, message)), ascii::lowercased(expected))
            << keySize;

        // A key longer than the 64-byte block is replaced by its SHA-256, so passing the hash
        // instead must change nothing. Up to 64 bytes the key is used unhashed, so the same swap
        // must give another mac. Sizes 64 and 65 pin the switch to the exact byte.
        const Bytes hashed = TrustCrypto::sha256(key);
        if (keySize > 64)
            EXPECT_EQ(TrustCrypto::hmac(key, message), TrustCrypto::hmac(hashed, message));
        else
            EXPECT_NE(TrustCrypto::hmac(key, message), TrustCrypto::hmac(hashed, message));
    }
}

// Inputs of different lengths are unequal, not an error: {1, 2} is a prefix of {1, 2, 3}, and an
// empty input differs from a single zero byte. Two empty inputs are equal.
TEST(TrustCrypto, ConstantTimeEqual) {
    struct Case {
        Bytes a, b;
        bool equal;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3}, {1, 2, 4}, false},
        {{1, 2, 3}, {1, 2}, false},
        {{}, {0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrustCrypto::constantTimeEqual(c.a, c.b), c.equal);
    EXPECT_TRUE(
        TrustCrypto::constantTimeEqual(std::string_view("123456"), std::string_view("123456")));
    // Precomposed é against e plus a combining accent: the bytes differ.
    EXPECT_FALSE(TrustCrypto::constantTimeEqual(std::string_view("\xC3\xA9"),
                                                std::string_view("e\xCC\x81")));
}

TEST(TrustCrypto, RandomBytesAndNonces) {
    EXPECT_TRUE(TrustCrypto::randomBytes(0).empty());
    EXPECT_EQ(TrustCrypto::randomBytes(33).size(), 33u);
    // A nonce is 32 lower-case hex digits, which is room for 16 bytes. Callers that compare nonces
    // as text depend on this one spelling.
    const auto first = TrustCrypto::nonce();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(TrustCrypto::nonce(), first);
    EXPECT_EQ(TrustCrypto::sha256(Bytes{}).size(), 32u);
}

// Five failures within 60 seconds block a key. Failures at 0, 10, 20 and 30 s leave it open at 40
// s; the fifth at 50 s blocks it until the one at 0 s leaves the window.
TEST(AttemptLimiter, SlidingWindow) {
    AttemptLimiter limiter(5, 60);
    const Timestamp start = timestampFromUnix(1'000);
    auto at = [&](double seconds) { return start + Seconds(seconds); };
    EXPECT_FALSE(limiter.isBlocked("never seen", start));
    for (int i = 0; i < 4; ++i)
        limiter.recordFailure("10.0.0.2", at(i * 10));
    EXPECT_FALSE(limiter.isBlocked("10.0.0.2", at(40)));
    limiter.recordFailure("10.0.0.2", at(50));
    EXPECT_TRUE(limiter.isBlocked("10.0.0.2", at(50)));
    EXPECT_TRUE(limiter.isBlocked("10.0.0.2", at(59.999)));
    EXPECT_FALSE(limiter.isBlocked("10.0.0.2", at(60)));  // the first failure is exactly 60 s old
    // The check at 60 s has itself removed the oldest entry, leaving those at 10, 20, 30 and 50 s.
    // One more at 61 s therefore makes five again.
    EXPECT_EQ(limiter.failures.at("10.0.0.2").size(), 4u);
    limiter.recordFailure("10.0.0.2", at(61));
    EXPECT_TRUE(limiter.isBlocked("10.0.0.2", at(61)));
    limiter.reset("10.0.0.2");
    EXPECT_FALSE(limiter.isBlocked("10.0.0.2", at(61)));
    // A reset erases the key itself instead of leaving an empty list behind.
    EXPECT_TRUE(limiter.failures.empty());

    // A key whose failures all aged out is removed when examined.
    limiter.recordFailure("other", at(0));
    EXPECT_FALSE(limiter.isBlocked("other", at(100)));
    EXPECT_EQ(limiter.failures.count("other"), 0u);
}

// The limiter sweeps out stale keys only when it holds more than 1024, which bounds what one-time
// hosts leave in memory. The old failures lie 120 s back, twice the window, so a sweep may drop
// them all.
TEST(AttemptLimiter, DropsKeysWithoutRecentFailuresAbove1024Keys) {
    const Timestamp old = timestampFromUnix(1'000);
    const Timestamp now = old + Seconds(120);
    {
        AttemptLimiter limiter(5, 60);
        for (int i = 0; i < 1024; ++i)
            limiter.recordFailure("host" + std::to_string(i), old);
        // The 1025th key sets off the sweep: the 1024 stale hosts go and only the key just
        // recorded is left.
        limiter.recordFailure("new", now);
        ASSERT_EQ(limiter.failures.size(), 1u);
        EXPECT_EQ(limiter.failures.count("new"), 1u);
    }
    {
        AttemptLimiter limiter(5, 60);
        for (int i = 0; i < 1023; ++i)
            limiter.recordFailure("host" + std::to_string(i), old);
        // Here the new key makes exactly 1024, which is not above the limit, so the 1023 stale
        // hosts stay although their failures have aged out.
        limiter.recordFailure("new", now);
        EXPECT_EQ(limiter.failures.size(), 1024u);
    }
}

}  // namespace
}  // namespace tidewick
