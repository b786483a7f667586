/*
 * Checks the OBEX packet layer without any socket: response codes, opcodes, headers, requests,
 * responses and the reader that cuts a byte stream into packets. Most tests write packets as
 * spaced hex and compare them with the encoder's output, or feed them to a decoder and compare the
 * result or the error. The encoding cases fix the exact bytes, and the round trips then rely on
 * encoder and decoder agreeing. The last tests split one stream at every pair of positions and
 * push repeatable random input through the decoders.
 */
#include "kit/obex/obex_packet.h"

#include <gtest/gtest.h>

#include <random>

#include "kit/common/encoding.h"

namespace tidewick {
namespace {

// Drops spaces so that cases can be grouped by field, as in "80 0007 10 00 7FFF" for opcode,
// length, version, flags and largest packet.
Bytes hex(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ')
            digits.push_back(c);
    }
    return hexDecode(digits).value();
}

// Returns a copy of the error, or nothing if the call succeeded. An exception of another type
// passes through and fails the test, so callers can't mistake it for a decoding error.
template <typename F>
std::optional<OBEXDecodingError> decodingError(F&& f) {
    try {
        f();
    } catch (const OBEXDecodingError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(OBEXResponseCodeTest, FinalBitSuccessAndDescription) {
    // The constructor sets the top bit: 0x20 becomes 0xA0, while 0x90 below already has it and
    // stays as it is. Codes that differ in that bit alone are therefore equal.
    EXPECT_EQ(OBEXResponseCode(0x20).rawValue, 0xA0);
    EXPECT_TRUE(OBEXResponseCode(0x20).isSuccess());
    EXPECT_EQ(OBEXResponseCode(0x90), OBEXResponseCode::continue_);
    EXPECT_FALSE(OBEXResponseCode::continue_.isSuccess());
    // 0xA6 is the last code that counts as success; 0xA7 is already outside the range.
    EXPECT_TRUE(OBEXResponseCode(0xA6).isSuccess());
    EXPECT_FALSE(OBEXResponseCode(0xA7).isSuccess());
    EXPECT_EQ(OBEXResponseCode::forbidden.description(), "0xC3");
    EXPECT_EQ(OBEXResponseCode::databaseFull.description(), "0xE0");
    // Equal codes must hash alike to work as keys: 0x43 gains the top bit and becomes 0xC3, the
    // value of forbidden.
    EXPECT_EQ(std::hash<OBEXResponseCode>{}(OBEXResponseCode(0x43)),
              std::hash<OBEXResponseCode>{}(OBEXResponseCode::forbidden));
}

TEST(OBEXOpcodeTest, OnlyTheEightOpcodes) {
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would
    // not end.
    for (int raw = 0; raw < 256; ++raw) {
        const auto opcode = opcodeFromRaw(static_cast<std::uint8_t>(raw));
        const bool known = raw == 0x80 || raw == 0x81 || raw == 0x02 || raw == 0x82 ||
                           raw == 0x03 || raw == 0x83 || raw == 0x85 || raw == 0xFF;
        EXPECT_EQ(opcode.has_value(), known) << raw;
        if (opcode) {
            EXPECT_EQ(rawValue(*opcode), raw);
        }
    }
    // The top two bits of a header id choose its layout. 0x01 has 00, 0x7F has 01, 0x97 has 10 and
    // 0xCB has 11, which match the raw encodings 0 to 3; 4 doesn't fit in two bits and gives
    // nothing.
    EXPECT_EQ(OBEXHeader::encoding(0x01), OBEXHeader::Encoding::unicode);
    EXPECT_EQ(OBEXHeader::encoding(0x7F), OBEXHeader::Encoding::bytes);
    EXPECT_EQ(OBEXHeader::encoding(0x97), OBEXHeader::Encoding::byte);
    EXPECT_EQ(OBEXHeader::encoding(0xCB), OBEXHeader::Encoding::uint32);
    EXPECT_EQ(OBEXHeader::encodingFromRaw(3), OBEXHeader::Encoding::uint32);
    EXPECT_EQ(OBEXHeader::encodingFromRaw(4), std::nullopt);
}

TEST(OBEXEncodingTest, RequestsAndHeadersToExactBytes) {
    struct Case {
        Bytes encoded;
        std::string_view expected;
    };
    // Lengths include the packet's or header's own first three bytes. The name "a" takes 3 bytes
    // of head, 2 for the letter and 2 for the terminator, so 7. An absent text is the bare 3-byte
    // head, while an empty one still has its terminator and takes 5. A connect request without
    // fields is sent with a largest packet of 0x00FF, and a type loses its non-ASCII characters.
    const Case cases[] = {
        {OBEXRequest::makeConnect(0x7FFF).encoded(), "80 0007 10 00 7FFF"},
        {OBEXRequest{OBEXOpcode::connect, {}, std::nullopt}.encoded(), "80 0007 10 00 00FF"},
        {OBEXRequest{OBEXOpcode::disconnect, {}, std::nullopt}.encoded(), "81 0003"},
        {OBEXRequest{OBEXOpcode::abort, {OBEXHeader::connectionID(1)}, std::nullopt}.encoded(),
         "FF 0008 CB 00000001"},
        // Connect fields are ignored on other opcodes.
        {OBEXRequest{OBEXOpcode::put, {}, OBEXConnectFields{}}.encoded(), "02 0003"},
        {OBEXRequest{OBEXOpcode::setPath, {}, std::nullopt}.encoded(), "85 0005 0000"},
        {OBEXHeaderCodec::encode({OBEXHeader::name("a")}), "01 0007 0061 0000"},
        {OBEXHeaderCodec::encode({OBEXHeader::name("")}), "01 0005 0000"},
        {OBEXHeaderCodec::encode({OBEXHeader::unicode(0x01, std::nullopt)}), "01 0003"},
        // A character outside the basic plane takes two code units.
        {OBEXHeaderCodec::encode({OBEXHeader::name("\xF0\x9F\x98\x80")}), "01 0009 D83D DE00 0000"},
        {OBEXHeaderCodec::encode({OBEXHeader::type("text/plain")}),
         "42 000E 746578742F706C61696E 00"},
        {OBEXHeaderCodec::encode({OBEXHeader::type("t\xC3\xA9xt")}), "42 0007 7478 74 00"},
        {OBEXHeaderCodec::encode({OBEXHeader::length(0x01020304), OBEXHeader::byte(0x97, 7)}),
         "C3 01020304 97 07"},
        {OBEXHeaderCodec::encode({OBEXHeader::endOfBody({})}), "49 0003"},
        // The value's layout wins over the id's top bits.
        {OBEXHeaderCodec::encode({OBEXHeader::uint32(0x48, 5)}), "48 00000005"},
        {OBEXResponse{OBEXResponseCode::success, {}, OBEXConnectFields{0x10, 0, 0x0100}}.encoded(),
         "A0 0007 10 00 0100"},
        {OBEXHeaderCodec::encode({}), ""},
    };
    // Both sides are turned into hex text, so a mismatch prints readable digits.
    for (const auto& c : cases)
        EXPECT_EQ(hexString(c.encoded), hexString(hex(c.expected))) << c.expected;

    // The fraction of a second is cut off, not rounded: 29.75 seconds would otherwise become 30.
    const auto time = OBEXHeader::time(timestampFromUnix(1709647629.75));
    EXPECT_EQ(time.stringValue(), "20240305T140709Z");
    // 3 bytes of head and 16 characters, with no terminator. A type does get one, so "text/plain"
    // below takes 3 + 10 + 1 = 14.
    EXPECT_EQ(OBEXHeaderCodec::encode({time}).size(), 19u);
    // encodedLength() has to agree with what the codec writes, since it gives the size without
    // encoding.
    EXPECT_EQ(time.encodedLength(), 19);
    EXPECT_EQ(OBEXHeader::type("text/plain").encodedLength(), 14);
    EXPECT_EQ(OBEXHeader::name("\xF0\x9F\x98\x80").encodedLength(), 9);
    EXPECT_EQ(OBEXHeader::unicode(1, std::nullopt).encodedLength(), 3);
}

TEST(OBEXTimeTest, AlwaysUTCWithFallback) {
    EXPECT_EQ(OBEXTime::string(timestampFromUnix(0)), "19700101T000000Z");
    // One second before the epoch has to land on the previous day, so negative times are covered
    // too.
    EXPECT_EQ(OBEXTime::string(timestampFromUnix(-1)), "19691231T235959Z");
    EXPECT_EQ(OBEXTime::string(timestampFromUnix(951782400)), "20000229T000000Z");
    // NaN and times too far out for a calendar date give the epoch's text instead of an error.
    EXPECT_EQ(OBEXTime::string(timestampFromUnix(std::nan(""))), "19700101T000000Z");
    EXPECT_EQ(OBEXTime::string(timestampFromUnix(1e300)), "19700101T000000Z");
    EXPECT_EQ(OBEXTime::string(timestampFromUnix(-1e300)), "19700101T000000Z");
}

TEST(OBEXHeaderValuesTest, Accessors) {
    EXPECT_EQ(OBEXHeader::type("text/plain").stringValue(), "text/plain");
    // 0xFF can't occur in UTF-8, so the bytes have no text value.
    EXPECT_EQ(OBEXHeader::bytes(0x42, {0xFF, 0x00}).stringValue(), std::nullopt);
    // One terminator is removed and the second zero stays in the text. The expected string is
    // given its length because a plain literal would end at that zero.
    EXPECT_EQ(OBEXHeader::bytes(0x42, {0x61, 0x00, 0x00}).stringValue(), std::string("a\0", 2));
    EXPECT_EQ(OBEXHeader::unicode(1, std::nullopt).stringValue(), std::nullopt);
    EXPECT_EQ(OBEXHeader::length(3).stringValue(), std::nullopt);
    EXPECT_EQ(OBEXHeader::length(3).uint32Value(), 3u);
    EXPECT_EQ(OBEXHeader::body({1}).dataValue(), Bytes{1});
    EXPECT_EQ(OBEXHeader::body({1}).uint32Value(), std::nullopt);
    EXPECT_EQ(OBEXHeader::name("x").dataValue(), std::nullopt);
    // Two absent texts are equal; absent and empty are not.
    EXPECT_EQ(OBEXHeader::unicode(1, std::nullopt), OBEXHeader::unicode(1, std::nullopt));
    EXPECT_NE(OBEXHeader::unicode(1, std::nullopt), OBEXHeader::name(""));
}

TEST(OBEXDecodingTest, RoundTrips) {
    // The list mixes the four layouts and holds the awkward values: a number with its top bit set,
    // a character outside the basic plane, an absent text, an empty text and an empty body. It
    // also has two name headers, which the lookup at the end of this test needs.
    const std::vector<OBEXHeader> headers = {
        OBEXHeader::connectionID(0xDEADBEEF),
        OBEXHeader::name("Photo 1 \xE2\x80\x94 \xF0\x9F\x98\x80.jpg"),
        OBEXHeader::type("image/jpeg"),
        OBEXHeader::length(123456),
        OBEXHeader::time(timestampFromUnix(1709647629)),
        OBEXHeader::byte(0x97, 0x42),
        OBEXHeader::unicode(0x05, std::nullopt),
        OBEXHeader::name(""),
        OBEXHeader::body({1, 2, 3}),
        OBEXHeader::endOfBody({}),
    };
    EXPECT_EQ(OBEXHeaderCodec::decode(OBEXHeaderCodec::encode(headers)), headers);

    // CONNECT and SETPATH are left out because extra bytes follow their length; they are checked
    // separately below.
    for (const auto opcode : {OBEXOpcode::disconnect, OBEXOpcode::put, OBEXOpcode::putFinal,
                              OBEXOpcode::get, OBEXOpcode::getFinal, OBEXOpcode::abort}) {
        const OBEXRequest request{opcode, headers, std::nullopt};
        EXPECT_EQ(OBEXRequest::decode(request.encoded()), request);
    }
    const auto connect = OBEXRequest::makeConnect(0x1234, {OBEXHeader::bytes(0x46, {9, 9})});
    EXPECT_EQ(OBEXRequest::decode(connect.encoded()), connect);
    // SETPATH loses its two skipped bytes.
    EXPECT_EQ(OBEXRequest::decode(hex("85 0005 0000")),
              (OBEXRequest{OBEXOpcode::setPath, {}, std::nullopt}));

    const OBEXResponse answer{OBEXResponseCode::success, headers,
                              OBEXConnectFields{0x10, 0x01, 0x2000}};
    // The flag tells the decoder that this answers a CONNECT. The packet can't show it, because
    // the four extra bytes look like the start of a header.
    EXPECT_EQ(OBEXResponse::decode(answer.encoded(), true), answer);
    const OBEXResponse plain{OBEXResponseCode::continue_, headers, std::nullopt};
    EXPECT_EQ(OBEXResponse::decode(plain.encoded(), false), plain);
    // Two headers share this id, and the lookup returns the first, not the later empty name.
    EXPECT_EQ(plain.header(OBEXHeaderID::name), headers[1]);
    EXPECT_EQ(plain.header(OBEXHeaderID::who), std::nullopt);
}

TEST(OBEXDecodingTest, SpecialValues) {
    // Length 3 leaves no value at all and reads as an absent text; length 5 with just the
    // terminator reads as an empty one.
    EXPECT_EQ(OBEXHeaderCodec::decode(hex("01 0003")),
              std::vector<OBEXHeader>{OBEXHeader::unicode(1, std::nullopt)});
    EXPECT_EQ(OBEXHeaderCodec::decode(hex("01 0005 0000")),
              std::vector<OBEXHeader>{OBEXHeader::name("")});
    // Only the one final terminator goes; a text without one is still read.
    EXPECT_EQ(OBEXHeaderCodec::decode(hex("01 0009 0061 0000 0000")),
              std::vector<OBEXHeader>{OBEXHeader::name(std::string("a\0", 2))});
    EXPECT_EQ(OBEXHeaderCodec::decode(hex("01 0005 0061")),
              std::vector<OBEXHeader>{OBEXHeader::name("a")});
    // A lone surrogate reads as U+FFFD.
    EXPECT_EQ(OBEXHeaderCodec::decode(hex("01 0009 D800 0062 0000")),
              std::vector<OBEXHeader>{OBEXHeader::name("\xEF\xBF\xBD" "b")});
    // Unknown ids are kept by their top bits.
    EXPECT_EQ(OBEXHeaderCodec::decode(hex("3F 0003 7F 0004 AA BF 01 FF 00000002")),
              (std::vector<OBEXHeader>{OBEXHeader::unicode(0x3F, std::nullopt),
                                       OBEXHeader::bytes(0x7F, {0xAA}), OBEXHeader::byte(0xBF, 1),
                                       OBEXHeader::uint32(0xFF, 2)}));

    // The last two bytes are the largest packet, high byte first: 0x0100 is 256.
    const auto answer = OBEXResponse::decode(hex("A0 0007 10 00 0100"), true);
    EXPECT_EQ(answer.code, OBEXResponseCode::success);
    EXPECT_EQ(answer.connect, (OBEXConnectFields{0x10, 0, 256}));
    // A short CONNECT answer has no connect fields; the code always gets its final bit.
    EXPECT_EQ(OBEXResponse::decode(hex("20 0005 97 01"), true),
              (OBEXResponse{OBEXResponseCode::success, {OBEXHeader::byte(0x97, 1)}, std::nullopt}));
}

// Hostile and broken input: every case fails with the given error and nothing else.
TEST(OBEXDecodingTest, MalformedInputFailsCleanly) {
    using K = OBEXDecodingErrorKind;
    struct Case {
        std::string_view bytes;
        K kind;
        // Stays 0 for kinds that don't point at a byte, and the checks expect the error to report
        // 0 then as well.
        std::uint8_t byte = 0;
    };
    // A text value with an odd number of bytes is bad Unicode: length 6 leaves 3. A stated length
    // below 3 can't cover the header's own head and is blamed on its id. A length that runs past
    // the data, such as 9 with 5 bytes present, counts as truncated.
    const Case headerCases[] = {
        {"01 0006 0061 00", K::badUnicode},
        {"01 0004 00", K::badUnicode},
        {"01 0002", K::badHeader, 0x01},
        {"42 0000", K::badHeader, 0x42},
        {"48 0009 0102", K::truncated},
        {"48 FFFF 0102", K::truncated},
        {"97", K::truncated},
        {"C3 000000", K::truncated},
        {"CB", K::truncated},
        {"01", K::truncated},
        {"48 00", K::truncated},
        // A good header followed by a broken one gives nothing at all.
        {"C3 00000001 01 0008 0061", K::truncated},
    };
    for (const auto& c : headerCases) {
        const auto error = decodingError([&] { OBEXHeaderCodec::decode(hex(c.bytes)); });
        // Stops here when nothing was thrown, because the next lines dereference the error.
        ASSERT_TRUE(error) << c.bytes;
        EXPECT_EQ(error->kind(), c.kind) << c.bytes;
        EXPECT_EQ(error->byte(), c.byte) << c.bytes;
    }

    // A request's stated length must equal the bytes given, so both a missing and a surplus byte
    // are bad lengths. "80 0005 1000" has a correct length but holds two of the four connect
    // bytes, so it is truncated instead. An unknown opcode is reported as a bad header carrying
    // that byte.
    const Case requestCases[] = {
        {"84 0003", K::badHeader, 0x84},
        {"01 0003", K::badHeader, 0x01},
        {"82 0004", K::badLength},
        {"82 0002 00", K::badLength},
        {"82 0003 00", K::badLength},
        {"80 0005 1000", K::truncated},
        {"85 0004 00", K::truncated},
        {"82", K::truncated},
        {"", K::truncated},
        {"82 0007 01 0004 00", K::badUnicode},
    };
    for (const auto& c : requestCases) {
        const auto error = decodingError([&] { OBEXRequest::decode(hex(c.bytes)); });
        ASSERT_TRUE(error) << c.bytes;
        EXPECT_EQ(error->kind(), c.kind) << c.bytes;
        EXPECT_EQ(error->byte(), c.byte) << c.bytes;
    }

    // Responses follow the same rule for the whole packet; in the last case the packet's length is
    // right but the header inside it is cut short.
    const Case responseCases[] = {
        {"A0 00", K::truncated},
        {"A0 0004", K::badLength},
        {"A0 FFFF 00", K::badLength},
        {"A0 0005 C3 00", K::truncated},
    };
    for (const auto& c : responseCases) {
        const auto error = decodingError([&] { OBEXResponse::decode(hex(c.bytes), false); });
        ASSERT_TRUE(error) << c.bytes;
        EXPECT_EQ(error->kind(), c.kind) << c.bytes;
    }
    // Read without connect fields, 0x10 is a Unicode header whose length 1 is below 3.
    const auto error =
        decodingError([] { OBEXResponse::decode(hex("A0 0007 10 00 0100"), false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, OBEXDecodingError::badHeader(0x10));
}

TEST(OBEXPacketReaderTest, CutsPackets) {
    OBEXPacketReader reader(0xFFFF);
    EXPECT_EQ(reader.append(hex("A0 0003 A0 0003")), (std::vector<Bytes>{hex("A00003"), hex("A00003")}));
    EXPECT_FALSE(reader.hasPartialPacket());

    // One or two bytes are not enough to know the length, so the reader has to keep them and wait.
    EXPECT_TRUE(reader.append(hex("A0")).empty());
    EXPECT_TRUE(reader.hasPartialPacket());
    EXPECT_TRUE(reader.append(hex("00")).empty());
    EXPECT_TRUE(reader.hasPartialPacket());
    // The 03 completes the first packet, and the three bytes after it stay buffered as the head of
    // a five-byte packet.
    EXPECT_EQ(reader.append(hex("03 90 0005")), std::vector<Bytes>{hex("A00003")});
    EXPECT_EQ(reader.buffer, hex("900005"));
    // 97 01 completes that packet and the last A0 starts another, which reset() then throws away.
    EXPECT_EQ(reader.append(hex("97 01 A0")), std::vector<Bytes>{hex("90000597 01")});
    reader.reset();
    EXPECT_FALSE(reader.hasPartialPacket());

    // The reader never looks at byte 0.
    EXPECT_EQ(reader.append(hex("00 0004 55")), std::vector<Bytes>{hex("00000455")});
}

TEST(OBEXPacketReaderTest, BadLengthsBreakTheStream) {
    struct Case {
        std::int64_t maximum;
        std::string_view bytes;
    };
    // Lengths 0 to 2 can't cover the three-byte head, and 0x0100 is 256, one above the maximum of
    // 255. The length alone decides: "A0 0100" fails although the rest of the packet hasn't come.
    // In the last case a good packet comes first, yet append() still throws.
    const Case cases[] = {
        {0xFFFF, "A0 0002"}, {0xFFFF, "A0 0000"}, {0xFFFF, "A0 0001 00"},
        {255, "A0 0100"},    {255, "A0 0003 A0 0100 00"},
    };
    for (const auto& c : cases) {
        OBEXPacketReader reader(c.maximum);
        const auto error = decodingError([&] { reader.append(hex(c.bytes)); });
        ASSERT_TRUE(error) << c.bytes;
        EXPECT_EQ(error->kind(), OBEXDecodingErrorKind::badLength);
        // The bytes from the offending packet on stay.
        EXPECT_EQ(reader.buffer[0], 0xA0);
        EXPECT_GE(reader.buffer.size(), 3u);
    }
    // A length of exactly the maximum is fine.
    OBEXPacketReader reader(5);
    // Five bytes with a maximum of five pass, and the two bytes after them stay buffered because
    // they don't yet hold a whole length.
    EXPECT_EQ(reader.append(hex("A0 0005 97 01 A0 00")), std::vector<Bytes>{hex("A0000597 01")});
}

TEST(OBEXPacketReaderTest, EverySplitPointGivesTheSamePackets) {
    Bytes stream;
    std::vector<Bytes> expected;
    for (const auto& response :
         {OBEXResponse{OBEXResponseCode::continue_, {}, std::nullopt},
          OBEXResponse{OBEXResponseCode::success, {OBEXHeader::connectionID(7)},
                       OBEXConnectFields{}},
          OBEXResponse{OBEXResponseCode::forbidden, {OBEXHeader::name("refused")}, std::nullopt}}) {
        // The packets take 3, 12 and 22 bytes, so the stream has 37.
        expected.push_back(response.encoded());
        stream.insert(stream.end(), expected.back().begin(), expected.back().end());
    }
    // The two cuts may coincide or lie at either end, so empty parts are tried as well. With 38
    // positions this makes 741 pairs, and each gets a fresh reader so that no bytes carry over.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            OBEXPacketReader reader(0xFFFF);
            std::vector<Bytes> packets;
            const ByteView all(stream);
            for (const auto& part :
                 {all.subspan(0, first), all.subspan(first, second - first), all.subspan(second)}) {
                auto got = reader.append(part);
                packets.insert(packets.end(), got.begin(), got.end());
            }
            EXPECT_EQ(packets, expected);
            EXPECT_FALSE(reader.hasPartialPacket());
        }
    }
}

// Random and mutated input through every decoder: any outcome but OBEXDecodingError or a
// result is a fault, and the sanitizers catch reads out of bounds.
TEST(OBEXDecodingTest, RandomAndMutatedInputNeverMisbehaves) {
    // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 random(20240305);
    // Valid packets to damage: a few wrong bytes in them reach deeper into the decoders than pure
    // noise, which mostly fails at the first length.
    const Bytes seeds[] = {
        OBEXRequest::makeConnect(0x7FFF).encoded(),
        OBEXRequest{OBEXOpcode::putFinal,
                    {OBEXHeader::connectionID(1), OBEXHeader::name("a.txt"),
                     OBEXHeader::type("text/plain"), OBEXHeader::endOfBody({1, 2})},
                    std::nullopt}
            .encoded(),
        OBEXResponse{OBEXResponseCode::success, {OBEXHeader::connectionID(9)}, OBEXConnectFields{}}
            .encoded(),
    };
    for (int round = 0; round < 20000; ++round) {
        Bytes data;
        // Even rounds use 0 to 39 random bytes. Odd rounds take a valid packet, overwrite one to
        // four positions and, about one time in three, cut it to a random length that may be zero.
        if (round % 2 == 0) {
            data.resize(random() % 40);
            for (auto& byte : data)
                byte = static_cast<std::uint8_t>(random());
        } else {
            data = seeds[random() % std::size(seeds)];
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips && !data.empty(); ++i)
                data[random() % data.size()] = static_cast<std::uint8_t>(random());
            if (random() % 3 == 0)
                data.resize(random() % (data.size() + 1));
        }
        // Each decoder has its own try block, so an error in one doesn't keep the others from
        // seeing the same data.
        try {
            OBEXHeaderCodec::decode(data);
        } catch (const OBEXDecodingError&) {
        }
        try {
            OBEXRequest::decode(data);
        } catch (const OBEXDecodingError&) {
        }
        try {
            // Every third round reads connect fields. As the kind of input alternates every second
            // round, both kinds meet both settings.
            OBEXResponse::decode(data, round % 3 == 0);
        } catch (const OBEXDecodingError&) {
        }
        // The maximum varies from 255 to 554, so random lengths fall on both sides of it.
        OBEXPacketReader reader(255 + static_cast<std::int64_t>(random() % 300));
        try {
            const auto packets = reader.append(data);
            for (const auto& packet : packets) {
                ASSERT_GE(packet.size(), 3u);
                // The packet's size must match its own length field, read high byte first: 01 02
                // means 258.
                ASSERT_EQ(packet.size(), static_cast<std::size_t>((packet[1] << 8) | packet[2]));
            }
        } catch (const OBEXDecodingError& error) {
            // The reader looks at lengths and not at contents, so this is the one kind of error it
            // may throw.
            EXPECT_EQ(error.kind(), OBEXDecodingErrorKind::badLength);
        }
    }
}

}  // namespace
}  // namespace tidewick
