/*
 * Checks the protobuf wire codec beneath the frames. Reading happens in steps: fromData splits one
 * level of a message into values by field number, and the accessors then pick values by wire type,
 * with packed integers and nested messages parsed on request. The refusal tests compare exact
 * errors, since the frame decoders pass them on. The writing tests cover the append helpers and
 * the signed conversions, first against fixed bytes and finally against protoc.
 */
#include "kit/quickshare/proto_fields.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/quickshare/tests/qs_test_support.h"

namespace tidewick {
namespace {

using testing::hex;
using Value = QSProtoFields::Value;

// A tag is the field number times 8 plus the wire type, so 08 is field 1 as a varint. 96 01 gives
// 0x16 + (1 << 7) = 22 + 128 = 150. A varint of 0 is still a present value, not an absent one.
TEST(QSProtoFields, ReadsEachWireType) {
    auto fields = QSProtoFields::fromData(hex("08 96 01"));
    EXPECT_EQ(fields.values[1], std::vector<Value>{Value::varint(150)});
    EXPECT_EQ(QSProtoFields::fromData(hex("10 00")).varint(2), 0U);

    // 09 is field 1 with eight bytes and 15 is field 2 with four. Both are little-endian, so the
    // first byte on the wire ends up lowest.
    fields = QSProtoFields::fromData(hex("09 01 02 03 04 05 06 07 08 15 AA BB CC DD"));
    EXPECT_EQ(fields.values[1], std::vector<Value>{Value::fixed64(0x0807060504030201ULL)});
    EXPECT_EQ(fields.values[2], std::vector<Value>{Value::fixed32(0xDDCCBBAAU)});
    // No accessor hands out fixed-width values.
    EXPECT_EQ(fields.varint(1), std::nullopt);
    EXPECT_EQ(fields.bytes(2), std::nullopt);

    // Empty input is a valid message with no fields, not a truncated one.
    EXPECT_TRUE(QSProtoFields::fromData({}).values.empty());
}

TEST(QSProtoFields, KeepsEveryValueAndAnswersWithTheLastOfItsCase) {
    // Field 1 occurs five times, as 1, 2, "A", 3 and "B". Each accessor skips values of the other
    // kind, so varint gives 3 although "B" comes later.
    const auto fields = QSProtoFields::fromData(hex("08 01 08 02 0A 01 41 08 03 0A 01 42"));
    EXPECT_EQ(fields.values.at(1).size(), 5U);
    EXPECT_EQ(fields.varint(1), 3U);
    EXPECT_EQ(fields.bytes(1), hex("42"));
    EXPECT_EQ(fields.allBytes(1), (std::vector<Bytes>{hex("41"), hex("42")}));
    EXPECT_TRUE(fields.allBytes(9).empty());
}

TEST(QSProtoFields, NineFFBytesThenOneIsTheLargestVarint) {
    EXPECT_EQ(QSProtoFields::fromData(hex("08 FFFFFFFFFFFFFFFFFF 01")).varint(1),
              std::numeric_limits<std::uint64_t>::max());
    // Overlong but ten bytes at most: accepted, as protobuf readers do.
    EXPECT_EQ(QSProtoFields::fromData(hex("08 80 80 00")).varint(1), 0U);
}

TEST(QSProtoFields, RefusesHostileInput) {
    struct Case {
        const char* bytes;
        QSProtoError error;
    };
    // 07 is field 0 with wire type 7, and its error shows that the field number is checked first.
    // Nine FF bytes alone are truncated, because a tenth could still complete them; with 02 as the
    // tenth they are malformed. The length FFFFFFFF0F is 2^32 - 1, and the one after it is 2^64 -
    // 1, where adding the read position would wrap around.
    const Case cases[] = {
        {"00 00", QSProtoError::invalidValue("field number 0")},
        {"07", QSProtoError::invalidValue("field number 0")},
        {"0B", QSProtoError::unsupportedWireType(3)},
        {"0C", QSProtoError::unsupportedWireType(4)},
        {"0E", QSProtoError::unsupportedWireType(6)},
        {"0F", QSProtoError::unsupportedWireType(7)},
        // Truncated tags, varints, fixed values and lengths.
        {"80", QSProtoError::truncated()},
        {"08", QSProtoError::truncated()},
        {"08 80", QSProtoError::truncated()},
        {"08 FFFFFFFFFFFFFFFFFF", QSProtoError::truncated()},
        {"09 01 02 03 04 05 06 07", QSProtoError::truncated()},
        {"0D 01 02 03", QSProtoError::truncated()},
        {"12", QSProtoError::truncated()},
        {"12 05 41 42", QSProtoError::truncated()},
        // Lengths past the end, up to the largest a varint can say.
        {"12 FFFFFFFF0F", QSProtoError::truncated()},
        {"12 FFFFFFFFFFFFFFFFFF 01 41", QSProtoError::truncated()},
        // Overlong varints: a tenth byte above 1, an eleventh byte.
        {"08 FFFFFFFFFFFFFFFFFF 02", QSProtoError::malformedVarint()},
        {"08 FFFFFFFFFFFFFFFFFF 81 00", QSProtoError::malformedVarint()},
        {"FFFFFFFFFFFFFFFFFF 02", QSProtoError::malformedVarint()},
        {"12 FFFFFFFFFFFFFFFFFF 7F", QSProtoError::malformedVarint()},
    };
    for (const auto& c : cases) {
        try {
            QSProtoFields::fromData(hex(c.bytes));
            ADD_FAILURE() << c.bytes << " was read";
        } catch (const QSProtoError& error) {
            // Equality covers the kind of error and its detail, so a refusal for the wrong reason
            // fails too.
            EXPECT_EQ(error, c.error) << c.bytes << ": " << error.what();
        }
    }
}

TEST(QSProtoFields, ReadsPackedAndUnpackedIntegers) {
    const auto fields = QSProtoFields::fromData(hex("28 01 28 05 2A 02 03 04"));
    // Values come back in wire order across both forms: 1 and 5 from the single varints, then 3
    // and 4 from the packed run.
    EXPECT_EQ(fields.varints(5), (std::vector<std::uint64_t>{1, 5, 3, 4}));
    EXPECT_TRUE(QSProtoFields::fromData(hex("2A 00")).varints(5).empty());
    // A packed tenth byte keeps only its lowest bit, unless its high bit is set.
    EXPECT_EQ(QSProtoFields::fromData(hex("2A 0A FFFFFFFFFFFFFFFFFF 7F")).varints(5),
              std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max()});
    // 81 sets the high bit in the tenth byte, which asks for an eleventh. The 7F above is accepted
    // inside a packed run, though a plain varint with that tenth byte is refused.
    EXPECT_THROW(QSProtoFields::fromData(hex("2A 0A FFFFFFFFFFFFFFFFFF 81")).varints(5),
                 QSProtoError);
    try {
        // The run's length is correct, but its second varint, 80, continues past the end of the
        // run.
        QSProtoFields::fromData(hex("2A 02 01 80")).varints(5);
        ADD_FAILURE();
    } catch (const QSProtoError& error) {
        EXPECT_EQ(error, QSProtoError::truncated());
    }
}

TEST(QSProtoFields, MessagesParsesEveryValueAndThrowsTheFirstFailure) {
    auto fields = QSProtoFields::fromData(hex("0A 02 08 01 0A 02 08 02"));
    const auto messages = fields.messages(1);
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1].varint(1), 2U);
    // The first message is valid and the second is a lone 0B. The call throws and does not return
    // the one good message.
    fields = QSProtoFields::fromData(hex("0A 02 08 01 0A 01 0B"));
    try {
        fields.messages(1);
        ADD_FAILURE();
    } catch (const QSProtoError& error) {
        EXPECT_EQ(error, QSProtoError::unsupportedWireType(3));
    }
}

TEST(QSProtoFields, NestedLengthBombCostsOnlyItsBytes) {
    // Each level announces far more than it holds; the reader refuses without allocating it.
    Bytes message = hex("08 01");
    for (int level = 0; level < 64; ++level) {
        // The length is 0x7FFFFFFF, or 2^31 - 1. Six bytes are added per level, so all 64 levels
        // come to only 386 bytes.
        Bytes outer = hex("0A FFFFFFFF07");
        outer.insert(outer.end(), message.begin(), message.end());
        message = std::move(outer);
    }
    EXPECT_THROW(QSProtoFields::fromData(message), QSProtoError);
    // Deep but honest nesting is read one level per request, never recursively.
    Bytes honest = hex("08 01");
    for (int level = 0; level < 1000; ++level) {
        Bytes outer;
        // appendField writes the true length, so this message is valid at each of its 1000 levels.
        appendField(outer, 1, honest);
        honest = std::move(outer);
    }
    // Opens the outermost level, and messages(1) the one below it; the rest stay plain bytes.
    const auto top = QSProtoFields::fromData(honest);
    EXPECT_EQ(top.messages(1).size(), 1U);
}

TEST(QSProtoFields, Writes) {
    struct Case {
        std::uint64_t value;
        const char* bytes;
    };
    // 127 and 128 sit on either side of the step from one byte to two. For 300 the low seven bits
    // are 44, written as AC with the high bit set, and the remaining 2 follows.
    for (const Case& c : {Case{300, "AC 02"}, Case{0, "00"}, Case{127, "7F"}, Case{128, "80 01"},
                          Case{std::numeric_limits<std::uint64_t>::max(), "FFFFFFFFFFFFFFFFFF 01"}}) {
        Bytes out;
        appendVarint(out, c.value);
        EXPECT_EQ(out, hex(c.bytes)) << c.value;
    }
    Bytes out;
    appendField(out, 2, hex("01 02 03"));
    EXPECT_EQ(out, hex("12 03 01 02 03"));
    // Negative signed values take ten bytes and read back.
    out.clear();
    appendVarintField(out, 1, varintPattern(-1));
    EXPECT_EQ(out, hex("08 FFFFFFFFFFFFFFFFFF 01"));
    EXPECT_EQ(signed64(*QSProtoFields::fromData(out).varint(1)), -1);
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
    EXPECT_EQ(signed32(4'294'967'297ULL), 1);
}

TEST(QSProtoFields, WhatWeWriteIsReadByProtoc) {
    if (!testing::haveTool("protoc"))
        GTEST_SKIP() << "protoc (protobuf-compiler) is not installed";
    Bytes nested;
    appendVarintField(nested, 1, 150);
    appendField(nested, 2, asBytes("a.jpg"));
    Bytes message;
    appendVarintField(message, 1, varintPattern(-1));
    appendField(message, 3, nested);
    // Raw decoding knows no signs, so -1 prints as 2^64 - 1. Field 3 prints as a block because its
    // bytes parse as a message, while "a.jpg" begins with 61, a tag for an eight-byte value with
    // only four bytes left, and stays a string.
    EXPECT_EQ(testing::decodeRaw(message),
              "1: 18446744073709551615\n3 {\n  1: 150\n  2: \"a.jpg\"\n}\n");
}

}  // namespace
}  // namespace tidewick
