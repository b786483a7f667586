/*
 * Checks the byte-level parts of Quick Share: length-prefixed frames, endpoint info, service
 * names, TXT records, base64url and device type numbers. Many expected results are spelled out in
 * hex, so a mistake made alike in writer and reader still shows, which a round trip would miss.
 * Most endpoint tests build their value with the info() helper and fixed metadata, because
 * fromName() gives different metadata on each call. Limits are tried from both sides, with input
 * that just fits and input that is one byte off.
 */
#include "kit/quickshare/endpoint_info.h"

#include <gtest/gtest.h>

#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/tests/qs_test_support.h"

namespace tidewick {
namespace {

using testing::concat;
using testing::copyOf;
using testing::hex;

// Sixteen different bytes, so a shifted or shortened copy can't compare equal.
const Bytes metadata16 = hex("00112233445566778899AABBCCDDEEFF");

// nullopt and "" are different cases: the first makes a hidden endpoint without a name field, the
// second a visible one whose name has length 0.
QSEndpointInfo info(std::optional<std::string> name, Bytes metadata = metadata16) {
    QSEndpointInfo value;
    value.deviceType = QuickShareDeviceType::laptop;
    value.name = std::move(name);
    value.metadata = std::move(metadata);
    return value;
}

// --- framing

TEST(QSFrameReader, WaitsForWholeFramesAndKeepsEveryByte) {
    QSFrameReader reader;
    // Three bytes are not yet a length, so nothing may be consumed.
    reader.append(hex("00 00 00"));
    EXPECT_EQ(reader.nextFrame(), std::nullopt);
    EXPECT_EQ(reader.buffer().size(), 3U);
    reader.append(hex("64"));
    // The length is 0x64, or 100. With 99 body bytes the buffer holds 4 + 99 = 103 bytes and the
    // frame is one short.
    reader.append(Bytes(99, 0xAB));
    EXPECT_EQ(reader.nextFrame(), std::nullopt);
    EXPECT_EQ(reader.buffer().size(), 103U);
    reader.append(hex("AB"));
    EXPECT_EQ(reader.nextFrame(), Bytes(100, 0xAB));
    EXPECT_TRUE(reader.buffer().empty());
}

TEST(QSFrameReader, HandsOutSeveralFramesFromOneRead) {
    QSFrameReader reader;
    // Framed, this is 4 + 5 = 9 bytes. The first six are the length and two body bytes, so the
    // first read ends inside the body.
    const Bytes third = QSFrameReader::framed(hex("0102030405"));
    reader.append(concat({QSFrameReader::framed(hex("AA")), QSFrameReader::framed({}),
                          Bytes(third.begin(), third.begin() + 6)}));
    EXPECT_EQ(reader.nextFrame(), hex("AA"));
    // An empty frame is a result of its own and must not be mistaken for nullopt, which means more
    // bytes are needed.
    EXPECT_EQ(reader.nextFrame(), Bytes{});
    EXPECT_EQ(reader.nextFrame(), std::nullopt);
    EXPECT_EQ(copyOf(reader.buffer()), copyOf(ByteView(third).first(6)));
    reader.append(ByteView(third).subspan(6));
    EXPECT_EQ(reader.nextFrame(), hex("0102030405"));
    EXPECT_EQ(reader.nextFrame(), std::nullopt);
}

TEST(QSFrameReader, ManySmallFramesInOneLargeReadAllArriveInOrder) {
    Bytes stream;
    for (int i = 0; i < 50'000; ++i) {
        // The counter is cut to one byte, so 256 becomes 0 again. Each frame takes 5 bytes,
        // 250,000 in all.
        const Bytes frame = QSFrameReader::framed(Bytes{static_cast<std::uint8_t>(i)});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    QSFrameReader reader;
    // Reads that cut frames anywhere, like a socket's.
    std::size_t at = 0;
    int seen = 0;
    while (at < stream.size()) {
        // 65,537 is 5 * 13,107 + 2, so the first read stops two bytes into a length prefix. The
        // whole stream takes four reads.
        const std::size_t take = std::min<std::size_t>(65'537, stream.size() - at);
        reader.append(ByteView(stream).subspan(at, take));
        at += take;
        // Takes out all complete frames before appending more, leaving only the cut one in the
        // buffer.
        while (auto frame = reader.nextFrame()) {
            ASSERT_EQ(*frame, Bytes{static_cast<std::uint8_t>(seen)});
            ++seen;
        }
    }
    EXPECT_EQ(seen, 50'000);
    EXPECT_TRUE(reader.buffer().empty());
}

TEST(QSFrameReader, RefusesAnOversizedLengthAtOnce) {
    QSFrameReader reader;
    // 0x01000000 is 16,777,216, exactly the limit; the refused header below is one higher.
    reader.append(hex("01 00 00 00"));
    EXPECT_EQ(reader.nextFrame(), std::nullopt);  // the largest allowed: waits for its bytes

    QSFrameReader hostile;
    // Four bytes are enough for the refusal; the reader must not wait for a body it would never
    // accept.
    hostile.append(hex("01 00 00 01"));
    try {
        hostile.nextFrame();
        ADD_FAILURE();
    } catch (const QSFrameReadError& error) {
        EXPECT_EQ(error.announcedLength(), 16'777'217U);
    }
    // The bad header stays in the buffer, so more input can't bring the reader back into step: the
    // next call throws again.
    EXPECT_EQ(copyOf(hostile.buffer()), hex("01 00 00 01"));
    hostile.append(hex("FF"));
    EXPECT_THROW(hostile.nextFrame(), QSFrameReadError);

    QSFrameReader largest;
    // The largest 32-bit length would turn into -1 if read as signed, and would wrap if the 4
    // header bytes were added in 32 bits.
    largest.append(hex("FF FF FF FF"));
    EXPECT_THROW(largest.nextFrame(), QSFrameReadError);
}

TEST(QSFrameReader, FramedPrefixesTheBigEndianLength) {
    EXPECT_EQ(QSFrameReader::framed(hex("AABB")), hex("00000002 AABB"));
    EXPECT_EQ(QSFrameReader::framed(Bytes(300, 1)).size(), 304U);
    // 300 is 0x12C, and the prefix does not count its own 4 bytes. The copy is made in the same
    // expression because the view points into a temporary.
    EXPECT_EQ(copyOf(ByteView(QSFrameReader::framed(Bytes(300, 1))).first(4)), hex("0000012C"));
}

// --- endpoint info

TEST(QSEndpointInfo, SerializesTheWireForm) {
    // The first byte 06 is device type 3 shifted left by one. The metadata follows, then the
    // name's length and the name.
    EXPECT_EQ(info("Mac").serialized(), concat({hex("06"), metadata16, hex("03"), toBytes("Mac")}));
    const Bytes hidden = info(std::nullopt).serialized();
    // A hidden endpoint is the first byte plus 16 of metadata, with no length byte for a name. Its
    // first byte differs from 06 by the bit 0x10.
    EXPECT_EQ(hidden.size(), 17U);
    EXPECT_EQ(hidden[0], 0x16);
    EXPECT_EQ(info("").serialized(), concat({hex("06"), metadata16, hex("00")}));
    // Metadata is padded or cut to 16 bytes.
    EXPECT_EQ(info(std::nullopt, hex("0102030405")).serialized(),
              concat({hex("16 0102030405"), Bytes(11, 0)}));
    EXPECT_EQ(info(std::nullopt, Bytes(20, 7)).serialized(), concat({hex("16"), Bytes(16, 7)}));
    // Records follow the name; a long value is cut to 255 bytes.
    auto withRecords = info("A");
    // A record is type, length, value, so the first becomes 01 02 AABB. The length has one byte,
    // which is why 300 bytes are cut to 255 and announced as FF.
    withRecords.tlvs = {{1, hex("AABB")}, {9, Bytes(300, 5)}};
    EXPECT_EQ(withRecords.serialized(),
              concat({hex("06"), metadata16, hex("01 41 01 02 AABB 09 FF"), Bytes(255, 5)}));
}

TEST(QSEndpointInfo, CutsLongNamesAtWholeCharacters) {
    const Bytes plain = info(std::string(300, 'a')).serialized();
    // Index 17 is the name's length, after the first byte and 16 metadata bytes; the name itself
    // starts at 18.
    EXPECT_EQ(plain[17], 255);
    EXPECT_EQ(plain.size(), 18U + 255U);
    // 254 ASCII letters then "é" (2 bytes): the 255th byte would fall inside it.
    const Bytes cut = info(std::string(254, 'a') + "\u00E9").serialized();
    EXPECT_EQ(cut[17], 254);
    // A flag made of two regional indicators is one character of 8 bytes.
    EXPECT_EQ(utf8Prefix(std::string(250, 'a') + "\U0001F1E9\U0001F1EA", 255), std::string(250, 'a'));
    // Two letters and 8 bytes fill the limit of 10 exactly. In the case above, 255 bytes had room
    // for the first indicator alone, 250 + 4, but half a flag must not remain.
    EXPECT_EQ(utf8Prefix("ab\U0001F1E9\U0001F1EA", 10), "ab\U0001F1E9\U0001F1EA");
    // The accent takes bytes 2 and 3, so at a limit of 2 it is dropped whole and the plain letter
    // stays.
    EXPECT_EQ(utf8Prefix("e\u0301x", 2), "e");  // "é" as e + combining accent is 3 bytes
    EXPECT_EQ(utf8Prefix("e\u0301x", 3), "e\u0301");
}

TEST(QSEndpointInfo, ReadsPeerBytes) {
    auto withRecords = info("Pixel");
    withRecords.deviceType = QuickShareDeviceType::phone;
    // The second record has no value and must still survive the round trip.
    withRecords.tlvs = {{1, hex("AABB")}, {2, {}}};
    EXPECT_EQ(QSEndpointInfo::fromData(withRecords.serialized()), withRecords);
    EXPECT_EQ(withRecords.qrCodeRecord(), hex("AABB"));
    EXPECT_EQ(info("x").qrCodeRecord(), std::nullopt);

    // Flags 0xFE: type bits 7 read as unknown, hidden, version ignored.
    const auto odd = QSEndpointInfo::fromData(concat({hex("FE"), metadata16}));
    EXPECT_EQ(odd.deviceType, QuickShareDeviceType::unknown);
    EXPECT_EQ(odd.name, std::nullopt);
    EXPECT_TRUE(odd.tlvs.empty());

    // Invalid UTF-8 in the name is repaired, never refused.
    const auto repaired = QSEndpointInfo::fromData(concat({hex("02"), metadata16, hex("02 C3 41")}));
    // C3 opens a two-byte sequence that 41 can't continue. C3 alone is replaced by U+FFFD, and 41
    // is kept as "A".
    EXPECT_EQ(repaired.name, "\uFFFDA");
}

TEST(QSEndpointInfo, HostilePeerBytes) {
    // True only for the truncated error; no exception, or a different QSProtoError, counts as a
    // failed check.
    const auto refused = [](const Bytes& data) {
        try {
            QSEndpointInfo::fromData(data);
        } catch (const QSProtoError& error) {
            return error == QSProtoError::truncated();
        }
        return false;
    };
    EXPECT_TRUE(refused({}));
    // The shortest form is 17 bytes, one flag byte and 16 of metadata; this is one short.
    EXPECT_TRUE(refused(Bytes(16, 0)));
    EXPECT_TRUE(refused(concat({hex("06"), metadata16})));           // name length missing
    EXPECT_TRUE(refused(concat({hex("06"), metadata16, hex("05 41 42")})));  // name past the end
    // The length announces 255 bytes and 254 follow.
    EXPECT_TRUE(refused(concat({hex("06"), metadata16, hex("FF"), Bytes(254, 'a')})));

    // A record running past the end is dropped with what follows; earlier ones stay.
    const auto partial = QSEndpointInfo::fromData(
        concat({hex("16"), metadata16, hex("01 01 AA 02 09 BB"), hex("")}));
    // 01 01 AA is complete. The next record, type 02, announces 9 bytes and only BB is left.
    ASSERT_EQ(partial.tlvs.size(), 1U);
    EXPECT_EQ(partial.tlvs[0], (QSEndpointTLV{1, hex("AA")}));
    const auto trailing = QSEndpointInfo::fromData(concat({hex("16"), metadata16, hex("01 00 07")}));
    // 01 00 is a complete record with an empty value; the lone 07 has no length byte and is
    // dropped.
    EXPECT_EQ(trailing.tlvs.size(), 1U);
}

TEST(QSEndpointInfo, OwnInfoIsALaptopWithFreshMetadata) {
    const auto a = QSEndpointInfo::fromName("Desk");
    const auto b = QSEndpointInfo::fromName("Desk");
    EXPECT_EQ(a.deviceType, QuickShareDeviceType::laptop);
    EXPECT_EQ(a.metadata.size(), 16U);
    // Both infos share name and type, so the metadata is what sets them apart.
    EXPECT_NE(a.metadata, b.metadata);
    EXPECT_TRUE(a.tlvs.empty());
}

TEST(QSEndpointInfo, ServiceNamesAndTXT) {
    EXPECT_EQ(QSEndpointInfo::serviceName("AbC1"), "I0FiQzH8n14AAA");
    EXPECT_EQ(QSEndpointInfo::endpointID("I0FiQzH8n14AAA"), "AbC1");
    // Each refused name has one thing wrong: here nine bytes instead of ten, then a first byte of
    // 24 instead of 23, then 5F in place of 5E, then C3 among the four ID bytes, which is not
    // ASCII.
    EXPECT_EQ(QSEndpointInfo::endpointID(base64URLEncodedString(hex("23 41 62 43 31 FC 9F 5E 00"))),
              std::nullopt);
    EXPECT_EQ(QSEndpointInfo::endpointID(base64URLEncodedString(hex("24 41 62 43 31 FC 9F 5E 00 00"))),
              std::nullopt);
    EXPECT_EQ(QSEndpointInfo::endpointID(base64URLEncodedString(hex("23 41 62 43 31 FC 9F 5F 00 00"))),
              std::nullopt);
    EXPECT_EQ(QSEndpointInfo::endpointID(base64URLEncodedString(hex("23 41 62 C3 31 FC 9F 5E 00 00"))),
              std::nullopt);
    EXPECT_EQ(QSEndpointInfo::endpointID("not base64!"), std::nullopt);

    const auto own = info("Mac");
    const Bytes txt = own.txtRecord();
    const std::string text = toString(ByteView(txt).subspan(1));
    // A TXT string is preceded by one byte holding its length, which the subspan above skipped.
    EXPECT_EQ(txt[0], text.size());
    EXPECT_EQ(text, "n=" + base64URLEncodedString(own.serialized()));
    EXPECT_EQ(QSEndpointInfo::fromData(*base64URLDecoded(text.substr(2))), own);

    auto large = info(std::string(255, 'z'));
    const Bytes cut = large.txtRecord();
    // The info is 18 + 255 = 273 bytes, or 364 base64 characters, and "n=" makes 366. One length
    // byte can't state that, so the text is cut to 255, and 256 bytes remain with the length.
    EXPECT_EQ(cut[0], 255);
    EXPECT_EQ(cut.size(), 256U);
}

TEST(QSBase64URL, DecodesLeniently) {
    EXPECT_EQ(base64URLDecoded("QQ"), hex("41"));
    EXPECT_EQ(base64URLDecoded("QQ=="), hex("41"));
    EXPECT_EQ(base64URLDecoded(" QQ\n"), hex("41"));
    // One character carries 6 bits, too few for a byte. Two carry 12, which gives one byte with 4
    // bits to spare.
    EXPECT_EQ(base64URLDecoded("Q"), std::nullopt);
    EXPECT_EQ(base64URLDecoded("-_8"), hex("FBFF"));
    // "+" and "/" belong to the ordinary base64 alphabet; only "-" and "_" are taken here.
    EXPECT_EQ(base64URLDecoded("a+b/"), std::nullopt);
    EXPECT_EQ(base64URLEncodedString(hex("FBFF")), "-_8");
}

TEST(QuickShareDeviceType, RawValuesAndNames) {
    EXPECT_EQ(allQuickShareDeviceTypes().size(), 7U);
    EXPECT_EQ(quickShareDeviceTypeFromRaw(3), QuickShareDeviceType::laptop);
    // The raw values run from 0 to 6, so 7 and -1 are the nearest on either side.
    EXPECT_EQ(quickShareDeviceTypeFromRaw(7), std::nullopt);
    EXPECT_EQ(quickShareDeviceTypeFromRaw(-1), std::nullopt);
    EXPECT_EQ(displayName(QuickShareDeviceType::laptop), "Computer");
    EXPECT_EQ(displayName(QuickShareDeviceType::foldable), "Phone");
    EXPECT_EQ(displayName(QuickShareDeviceType::xr), "Headset");
    EXPECT_EQ(displayName(QuickShareDeviceType::unknown), "Device");
}

}  // namespace
}  // namespace tidewick
