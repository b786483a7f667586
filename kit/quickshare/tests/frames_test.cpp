/*
 * Pins the byte layout of the offline and sharing frames from both sides. Fixed messages must
 * serialize to exact bytes, and those bytes must read back as equal frames; hand-built bodies then
 * show which gaps and odd values turn into defaults and which throw QSProtoError. Both kinds share
 * one envelope: field 1 holds 1, and field 2 holds the v1 message, whose own field 1 picks the
 * alternative kept in the frame. The last test hands written frames to protoc, so the writer is
 * not judged by its own library's reader alone.
 */
#include <gtest/gtest.h>

#include "kit/quickshare/offline_frame.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/sharing_frame.h"
#include "kit/quickshare/tests/qs_test_support.h"

namespace tidewick {
namespace {

using testing::concat;
using testing::hex;

// Hands back the QSProtoError that reading throws, so a test can compare the exact error and not
// just its type. If the read succeeds, ADD_FAILURE has already failed the test; the truncated()
// returned after it only satisfies the return type and cannot make a caller that expects
// truncated() pass.
template <typename Frame>
QSProtoError frameError(const Bytes& data) {
    try {
        Frame::fromData(data);
    } catch (const QSProtoError& error) {
        return error;
    }
    ADD_FAILURE() << "frame was read";
    return QSProtoError::truncated();
}

// A data transfer with payload ID 5 whose total size, 3, matches the length of "abc". The pinned
// bytes and the protoc text below spell out these values, so a change here must be carried into
// both.
QSPayloadTransfer bytesChunk() {
    QSPayloadTransfer transfer;
    transfer.packetType = QSPayloadTransfer::PacketType::data;
    transfer.header = {5, QSPayloadType::bytes, 3, false, std::nullopt, std::nullopt};
    transfer.chunk = QSPayloadChunk{0, 0, toBytes("abc")};
    return transfer;
}

// --- offline frames

TEST(QSOfflineFrame, WritesThePinnedBytesAndReadsThemBack) {
    struct Case {
        QSOfflineFrame frame;
        const char* bytes;
    };
    // The closing chunk has flag 1, offset 3 (just past the three bytes of "abc") and no body. Its
    // pinned form 1A 04 08 01 10 03 shows that an empty body is left out, not written as 1A 00.
    auto last = bytesChunk();
    last.chunk = QSPayloadChunk{1, 3, {}};
    // Lengths nest, so one more byte inside changes each length around it. In bytesChunk() the
    // header takes 8 bytes and the chunk 9; with their two-byte prefixes and the leading 08 01
    // that makes 2 + 10 + 11 = 23 = 0x17. Adding 08 03 22 17 gives the v1 length 27 = 0x1B. Zero
    // values such as 08 00 and 20 00 are written out.
    const Case cases[] = {
        {{QSOfflineFrame::KeepAlive{false}}, "08 01 12 06 08 05 32 02 08 00"},
        {{QSOfflineFrame::KeepAlive{true}}, "08 01 12 06 08 05 32 02 08 01"},
        {{QSOfflineFrame::Disconnection{}}, "08 01 12 04 08 06 3A 00"},
        {{QSOfflineFrame::ConnectionResponse{true}},
         "08 01 12 0C 08 02 1A 08 08 00 18 01 22 02 08 04"},
        {{QSOfflineFrame::ConnectionResponse{false}},
         "08 01 12 0C 08 02 1A 08 08 01 18 02 22 02 08 04"},
        {{QSOfflineFrame::Unhandled{4}}, "08 01 12 02 08 04"},
        {{bytesChunk()},
         "08 01 12 1B 08 03 22 17 08 01 12 08 08 05 10 01 18 03 20 00 1A 09 08 00 10 00 1A 03 61 62 "
         "63"},
        {{last}, "08 01 12 16 08 03 22 12 08 01 12 08 08 05 10 01 18 03 20 00 1A 04 08 01 10 03"},
    };
    for (const auto& c : cases) {
        // Comparing whole byte strings also fixes the order of the fields, which reading back
        // alone would not notice.
        EXPECT_EQ(c.frame.serialized(), hex(c.bytes)) << c.bytes;
        EXPECT_EQ(QSOfflineFrame::fromData(hex(c.bytes)), c.frame) << c.bytes;
    }
}

TEST(QSOfflineFrame, RoundTripsEveryField) {
    // The name holds a two-byte UTF-8 character, and the medium -1 has to survive as a negative
    // number between two positive ones.
    QSConnectionRequest request{"AbC1", "Pixel \u00E9", hex("0601020304"), {5, -1, 11}};
    QSPayloadTransfer file;
    file.packetType = QSPayloadTransfer::PacketType::control;
    // The total size 1LL << 40 and the chunk offset 1LL << 33 have only zeros in their low 32
    // bits, so narrowing either would give 0. The 300-byte body needs a length of two bytes, AC
    // 02.
    file.header = {-1, QSPayloadType::file, 1LL << 40, true, "a.jpg", -5};
    file.chunk = QSPayloadChunk{-2, 1LL << 33, Bytes(300, 9)};
    file.controlEvent = QSPayloadControlEvent::payloadCanceled;
    for (const QSOfflineFrame& frame : {QSOfflineFrame{request}, QSOfflineFrame{file}}) {
        EXPECT_EQ(QSOfflineFrame::fromData(frame.serialized()), frame);
    }
    // A payload ID of -1 is nine FF bytes and 01.
    const Bytes written = QSOfflineFrame{file}.serialized();
    // 08 is the tag of field 1 as a varint. Nine bytes of seven bits carry 63 bits, and the tenth
    // adds bit 63. The bytes are searched for because their position depends on the lengths
    // written before them.
    const Bytes idField = hex("08 FFFFFFFFFFFFFFFFFF 01");
    EXPECT_NE(std::search(written.begin(), written.end(), idField.begin(), idField.end()),
              written.end());
}

// Absent parts read as defaults here as long as the frame has a v1 message. In the wide status
// below, 80 80 80 80 10 is 0x10 << 28 = 2^32, whose low 32 bits are 0, the same status an accepted
// response writes.
TEST(QSOfflineFrame, ReadsMissingAndOutOfRangeValuesAsDefaults) {
    // Wraps the given v1 body in the envelope; appendField works out the length, so the bodies
    // below can be of any size.
    const auto read = [](const char* v1) {
        Bytes frame = hex("08 01");
        appendField(frame, 2, hex(v1));
        return QSOfflineFrame::fromData(frame);
    };
    EXPECT_EQ(read(""), QSOfflineFrame{QSOfflineFrame::Unhandled{0}});
    EXPECT_EQ(read("08 07"), QSOfflineFrame{QSOfflineFrame::Unhandled{7}});
    // With no response body the status counts as 0 and the answer as accepted. The two cases after
    // it show that either a status of 1 or a 2 in field 3 is enough to make it a rejection.
    EXPECT_EQ(read("08 02"), QSOfflineFrame{QSOfflineFrame::ConnectionResponse{true}});
    EXPECT_EQ(read("08 02 1A 02 08 01"), QSOfflineFrame{QSOfflineFrame::ConnectionResponse{false}});
    EXPECT_EQ(read("08 02 1A 04 08 00 18 02"), QSOfflineFrame{QSOfflineFrame::ConnectionResponse{false}});
    // Status is judged by its low 32 bits.
    EXPECT_EQ(read("08 02 1A 06 08 80 80 80 80 10"),
              QSOfflineFrame{QSOfflineFrame::ConnectionResponse{true}});
    EXPECT_EQ(read("08 05"), QSOfflineFrame{QSOfflineFrame::KeepAlive{false}});
    // A connection request may lack its body entirely, unlike a payload transfer, which is refused
    // without one.
    EXPECT_EQ(read("08 01"), QSOfflineFrame{QSConnectionRequest{}});
    // Mediums packed and unpacked.
    EXPECT_EQ(std::get<QSConnectionRequest>(read("08 01 12 04 2A 02 05 06").value).mediums,
              (std::vector<std::int64_t>{5, 6}));
    // 28 is field 5 as a varint, given twice; the packed form above uses 2A, field 5 with a
    // length. Both must yield the same list.
    EXPECT_EQ(std::get<QSConnectionRequest>(read("08 01 12 04 28 05 28 06").value).mediums,
              (std::vector<std::int64_t>{5, 6}));
    // Unknown enumeration values; a file name that is not UTF-8 reads as absent.
    const auto transfer =
        std::get<QSPayloadTransfer>(read("08 03 22 11 08 00 12 09 08 01 10 09 2A 03 61 FF 62 22 02 08 07").value);
    // Packet type 0, payload type 9 and control event 7 match no known value, yet the transfer is
    // still read.
    EXPECT_EQ(transfer.packetType, QSPayloadTransfer::PacketType::unknown);
    EXPECT_EQ(transfer.header.type, QSPayloadType::unknown);
    // FF cannot occur in UTF-8, so 61 FF 62 drops the name without failing the frame.
    EXPECT_EQ(transfer.header.fileName, std::nullopt);
    EXPECT_EQ(transfer.controlEvent, QSPayloadControlEvent::unknown);
    // A control message alone writes offset 0; its offset never reaches the model.
    QSPayloadTransfer control;
    control.header.id = 1;
    control.controlEvent = QSPayloadControlEvent::payloadError;
    const Bytes written = QSOfflineFrame{control}.serialized();
    const Bytes controlField = hex("22 04 08 01 10 00");
    // The control message is the last thing written, so the tail is enough: field 4, length 4,
    // event 1, offset 0.
    EXPECT_EQ(Bytes(written.end() - 6, written.end()), controlField);
}

// Steps inwards one level at a time: no v1, no transfer, no header, then a header that is present
// but empty, which gets the same error as a missing one.
TEST(QSOfflineFrame, RefusesFramesWithoutTheirRequiredParts) {
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01")), QSProtoError::missingField("OfflineFrame.v1"));
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01 12 02 08 03")),
              QSProtoError::missingField("PayloadTransferFrame"));
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01 12 04 08 03 22 00")),
              QSProtoError::missingField("PayloadHeader"));
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01 12 06 08 03 22 02 12 00")),
              QSProtoError::missingField("PayloadHeader"));
    // Nested garbage passes its codec error through.
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01 12 04 08 03 22 01")), QSProtoError::truncated());
    // 0B is field 1 with wire type 3. The error shows that the keep-alive body is parsed even
    // though it could be defaulted.
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01 12 05 08 05 32 01 0B")),
              QSProtoError::unsupportedWireType(3));
    // The header with ID 1 is complete, but the chunk after it announces one byte and the data
    // ends.
    EXPECT_EQ(frameError<QSOfflineFrame>(hex("08 01 12 0A 08 03 22 06 12 02 08 01 1A 01")),
              QSProtoError::truncated());
}

// --- sharing frames

QSIntroduction oneFileOneText() {
    // The numbers differ within each item, so two swapped fields would show up in the pinned bytes
    // or in the comparison.
    QSIntroduction introduction;
    introduction.files = {{"a.jpg", QSFileMetadata::Kind::image, 100, 2048, "image/jpeg", 7}};
    introduction.texts = {{"hi", QSTextMetadata::Kind::text, 9, 2, 3}};
    return introduction;
}

TEST(QSSharingFrame, WritesThePinnedBytesAndReadsThemBack) {
    QSIntroduction oneFile = oneFileOneText();
    oneFile.texts.clear();
    const Bytes signedData(72, 0x5A);
    const Bytes secret(6, 0xA5);
    struct Case {
        QSSharingFrame frame;
        Bytes bytes;
    };
    // In PairedKeyEncryption the member order and the wire order differ: secret comes first in the
    // initializer, but signedData is field 1 and secret field 2. Their lengths give 2 + 72 + 2 + 6
    // = 82 = 0x52, and four more bytes make the v1 length 86 = 0x56.
    const Case cases[] = {
        {{QSSharingFrame::Cancel{}}, hex("08 01 12 02 08 06")},
        {{QSSharingFrame::Response{QSShareResponse::accept}}, hex("08 01 12 06 08 02 1A 02 08 01")},
        {{QSSharingFrame::PairedKeyResult{QSPairedKeyResult::unable}},
         hex("08 01 12 06 08 04 2A 02 08 03")},
        {{QSSharingFrame::PairedKeyEncryption{secret, signedData, std::nullopt}},
         concat({hex("08 01 12 56 08 03 22 52 0A 48"), signedData, hex("12 06"), secret})},
        {{oneFile},
         hex("08 01 12 22 08 01 12 1E 0A 1C 0A 05 61 2E 6A 70 67 10 01 18 64 20 80 10 2A 0A 69 6D "
             "61 67 65 2F 6A 70 65 67 30 07")},
        {{QSSharingFrame::Unhandled{5}}, hex("08 01 12 02 08 05")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame.serialized(), c.bytes);
        EXPECT_EQ(QSSharingFrame::fromData(c.bytes), c.frame);
    }
    // Four envelope bytes plus 86 give 90. The index relies on the order of the table, so insert
    // new cases after this one or adjust it.
    EXPECT_EQ(cases[3].bytes.size(), 90U);

    // The text metadata as it stands inside the introduction.
    const Bytes both = QSSharingFrame{oneFileOneText()}.serialized();
    const Bytes text = hex("12 0C 12 02 68 69 18 01 20 09 28 02 30 03");
    // Texts are written after files and close the frame, so the 14 bytes of the one text must be
    // its tail.
    EXPECT_EQ(Bytes(both.end() - static_cast<std::ptrdiff_t>(text.size()), both.end()), text);
    EXPECT_EQ(QSSharingFrame::fromData(both), QSSharingFrame{oneFileOneText()});

    // Fills the optional third member, which the pinned case leaves empty; only the round trip is
    // checked.
    QSSharingFrame::PairedKeyEncryption withQR{secret, signedData, Bytes(64, 1)};
    EXPECT_EQ(QSSharingFrame::fromData(QSSharingFrame{withQR}.serialized()), QSSharingFrame{withQR});
}

TEST(QSSharingFrame, ReadsMissingAndOutOfRangeValuesAsDefaults) {
    const auto read = [](const Bytes& v1) {
        Bytes frame = hex("08 01");
        appendField(frame, 2, v1);
        return QSSharingFrame::fromData(frame);
    };
    EXPECT_EQ(read(hex("")), QSSharingFrame{QSSharingFrame::Unhandled{0}});
    EXPECT_EQ(read(hex("08 07")), QSSharingFrame{QSSharingFrame::Unhandled{7}});
    // A missing response body gives unknown, whereas an offline connection response without one
    // reads as accepted.
    EXPECT_EQ(read(hex("08 02")), QSSharingFrame{QSSharingFrame::Response{QSShareResponse::unknown}});
    EXPECT_EQ(read(hex("08 02 1A 02 08 06")),
              QSSharingFrame{QSSharingFrame::Response{QSShareResponse::unknown}});
    EXPECT_EQ(read(hex("08 02 1A 02 08 03")),
              QSSharingFrame{QSSharingFrame::Response{QSShareResponse::notEnoughSpace}});
    EXPECT_EQ(read(hex("08 03")), QSSharingFrame{QSSharingFrame::PairedKeyEncryption{}});
    EXPECT_EQ(read(hex("08 04 2A 02 08 09")),
              QSSharingFrame{QSSharingFrame::PairedKeyResult{QSPairedKeyResult::unknown}});
    EXPECT_EQ(read(hex("08 01")), QSSharingFrame{QSIntroduction{}});

    // Metadata without MIME type, with kinds out of range; unsupported items are counted.
    Bytes introduction;
    appendField(introduction, 1, hex("0A 01 78 10 09"));
    appendField(introduction, 2, hex("18 05"));
    // Field 4 appears twice and field 7 once, the latter empty, so the count must come to 3.
    appendField(introduction, 4, hex("08 01"));
    appendField(introduction, 4, hex("08 02"));
    appendField(introduction, 7, hex(""));
    appendVarintField(introduction, 5, 3);  // not length-delimited: not an item
    Bytes v1 = hex("08 01");
    appendField(v1, 2, introduction);
    const auto read_ = std::get<QSIntroduction>(read(v1).value);
    // ASSERT stops the test here, since indexing files[0] in an empty vector would be undefined.
    ASSERT_EQ(read_.files.size(), 1U);
    EXPECT_EQ(read_.files[0].mimeType, "application/octet-stream");
    EXPECT_EQ(read_.files[0].kind, QSFileMetadata::Kind::unknown);
    EXPECT_EQ(read_.texts.at(0).kind, QSTextMetadata::Kind::unknown);
    EXPECT_EQ(read_.unsupportedItemCount, 3);
    // Writing again leaves the unsupported items out.
    QSIntroduction rewritten = read_;
    // The count is not serialized, so a copy that has been written and read again must report 0.
    rewritten.unsupportedItemCount = 0;
    EXPECT_EQ(QSSharingFrame::fromData(QSSharingFrame{read_}.serialized()), QSSharingFrame{rewritten});
}

TEST(QSSharingFrame, RefusesBrokenFrames) {
    EXPECT_EQ(frameError<QSSharingFrame>(hex("08 01")), QSProtoError::missingField("Frame.v1"));
    // The file metadata is the single byte 0A, a tag with no length after it. The failure lies
    // inside the introduction and must come through unchanged, as must wire type 3 in the next
    // case.
    EXPECT_EQ(frameError<QSSharingFrame>(hex("08 01 12 07 08 01 12 03 0A 01 0A")), QSProtoError::truncated());
    EXPECT_EQ(frameError<QSSharingFrame>(hex("08 01 12 08 08 01 12 04 0A 02 0B 00")),
              QSProtoError::unsupportedWireType(3));
}

TEST(QSFrames, WhatWeWriteIsReadByProtocWithTheNesting) {
    if (!testing::haveTool("protoc"))
        GTEST_SKIP() << "protoc (protobuf-compiler) is not installed";
    // protoc decodes without a schema and prints a block only where the bytes parse as a message.
    // "abc" stays a string because 61 is a tag for an eight-byte value and only two bytes follow.
    EXPECT_EQ(testing::decodeRaw(QSOfflineFrame{bytesChunk()}.serialized()),
              "1: 1\n"
              "2 {\n"
              "  1: 3\n"
              "  4 {\n"
              "    1: 1\n"
              "    2 {\n      1: 5\n      2: 1\n      3: 3\n      4: 0\n    }\n"
              "    3 {\n      1: 0\n      2: 0\n      3: \"abc\"\n    }\n"
              "  }\n"
              "}\n");
    // The empty third member still appears as field 6 with an empty string, and the single medium
    // as field 5.
    QSConnectionRequest request{"AbC1", "Desk", {}, {5}};
    EXPECT_EQ(testing::decodeRaw(QSOfflineFrame{request}.serialized()),
              "1: 1\n2 {\n  1: 1\n  2 {\n    1: \"AbC1\"\n    2: \"Desk\"\n    5: 5\n    6: \"\"\n  }\n}\n");
    QSIntroduction introduction = oneFileOneText();
    introduction.texts.clear();
    EXPECT_EQ(testing::decodeRaw(QSSharingFrame{introduction}.serialized()),
              "1: 1\n"
              "2 {\n"
              "  1: 1\n"
              "  2 {\n"
              "    1 {\n      1: \"a.jpg\"\n      2: 1\n      3: 100\n      4: 2048\n"
              "      5: \"image/jpeg\"\n      6: 7\n    }\n"
              "  }\n"
              "}\n");
}

}  // namespace
}  // namespace tidewick
