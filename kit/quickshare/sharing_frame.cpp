/*
 * Converts a sharing frame to field-numbered bytes and back. Writing visits the variant, puts a
 * type number into field 1 of an inner message and the body into the field that belongs to that
 * type, then hands the result to versionOneEnvelope. Reading opens the envelope, switches on the
 * same number and decodes the matching body. The two directions are written out separately, so a
 * field number changed in one must be changed in the other. Absent bodies and fields read as
 * defaults, not as errors.
 */
#include "kit/quickshare/sharing_frame.h"

#include "kit/quickshare/proto_fields.h"

namespace tidewick {

namespace {

// These are wire values, compared directly with field 1 of the inner message. The number 5 has no
// name here, so a frame of type 5 takes the default branch of fromData and becomes Unhandled{5}.
enum SharingV1Type : std::uint64_t {
    introductionFrameType = 1,
    responseFrameType = 2,
    pairedKeyEncryptionFrameType = 3,
    pairedKeyResultFrameType = 4,
    cancelFrameType = 6,
};

Bytes encodeFileMetadata(const QSFileMetadata& file) {
    Bytes out;
    appendField(out, 1, asBytes(file.name));
    appendVarintField(out, 2, static_cast<std::uint64_t>(file.kind));
    // The signed members pass through varintPattern on the way out and signed64 on the way in; use
    // the pair together.
    appendVarintField(out, 3, varintPattern(file.payloadID));
    appendVarintField(out, 4, varintPattern(file.size));
    appendField(out, 5, asBytes(file.mimeType));
    appendVarintField(out, 6, varintPattern(file.id));
    return out;
}

// The numbering is one higher than for files: the title is field 2, the kind 3, and field 1 is not
// written. Copying numbers from the file encoder would misplace every member except id, which is
// field 6 in both.
Bytes encodeTextMetadata(const QSTextMetadata& text) {
    Bytes out;
    appendField(out, 2, asBytes(text.title));
    appendVarintField(out, 3, static_cast<std::uint64_t>(text.kind));
    appendVarintField(out, 4, varintPattern(text.payloadID));
    appendVarintField(out, 5, varintPattern(text.size));
    appendVarintField(out, 6, varintPattern(text.id));
    return out;
}

QSFileMetadata decodeFileMetadata(const QSProtoFields& fields) {
    QSFileMetadata file;
    file.name = utf8Field(fields, 1).value_or("");
    // The second argument is the highest kind accepted, so a raw 7 ends up as unknown. A kind
    // added after contactCard needs this bound moved too.
    file.kind = enumFromRaw(fields.varint(2).value_or(0), QSFileMetadata::Kind::contactCard)
                    .value_or(QSFileMetadata::Kind::unknown);
    file.payloadID = signed64(fields.varint(3).value_or(0));
    file.size = signed64(fields.varint(4).value_or(0));
    // Only an absent field gets the generic type here; a QSFileMetadata built in code starts with
    // an empty string.
    file.mimeType = utf8Field(fields, 5).value_or(std::string(QSFileMetadata::defaultMimeType));
    file.id = signed64(fields.varint(6).value_or(0));
    return file;
}

QSTextMetadata decodeTextMetadata(const QSProtoFields& fields) {
    QSTextMetadata text;
    text.title = utf8Field(fields, 2).value_or("");
    text.kind = enumFromRaw(fields.varint(3).value_or(0), QSTextMetadata::Kind::phoneNumber)
                    .value_or(QSTextMetadata::Kind::unknown);
    text.payloadID = signed64(fields.varint(4).value_or(0));
    text.size = signed64(fields.varint(5).value_or(0));
    text.id = signed64(fields.varint(6).value_or(0));
    return text;
}

// A missing nested message reads as one without fields, so the callers' defaults take over: an
// introduction frame without field 2 decodes to an empty introduction.
QSProtoFields sharingNested(const QSProtoFields& fields, std::uint64_t field) {
    const auto bytes = fields.bytes(field);
    return bytes ? QSProtoFields::fromData(*bytes) : QSProtoFields{};
}

QSIntroduction decodeIntroduction(const QSProtoFields& fields) {
    QSIntroduction introduction;
    for (const auto& file : fields.messages(1))
        introduction.files.push_back(decodeFileMetadata(file));
    for (const auto& text : fields.messages(2))
        introduction.texts.push_back(decodeTextMetadata(text));
    // Each occurrence counts as one item and its content is not decoded: two entries under 4 and
    // one under 7 add 3. serialized() does not write the count, so it is lost when a frame is read
    // and written again.
    for (const std::uint64_t field : {4, 5, 7})
        introduction.unsupportedItemCount += static_cast<std::int64_t>(fields.allBytes(field).size());
    return introduction;
}

}  // namespace

Bytes QSSharingFrame::serialized() const {
    Bytes v1;
    std::visit(
        [&](const auto& frame) {
            using T = std::decay_t<decltype(frame)>;
            // T has lost its const and reference, otherwise none of these comparisons would match.
            if constexpr (std::is_same_v<T, QSIntroduction>) {
                appendVarintField(v1, 1, introductionFrameType);
                // The body gets its own buffer because a nested message is preceded by its length,
                // which is known only once the body is complete.
                Bytes introduction;
                for (const auto& file : frame.files)
                    appendField(introduction, 1, encodeFileMetadata(file));
                for (const auto& text : frame.texts)
                    appendField(introduction, 2, encodeTextMetadata(text));
                appendField(v1, 2, introduction);
            } else if constexpr (std::is_same_v<T, Response>) {
                appendVarintField(v1, 1, responseFrameType);
                Bytes response;
                appendVarintField(response, 1, static_cast<std::uint64_t>(frame.status));
                appendField(v1, 3, response);
            } else if constexpr (std::is_same_v<T, PairedKeyEncryption>) {
                appendVarintField(v1, 1, pairedKeyEncryptionFrameType);
                Bytes encryption;
                // Field 1 is signedData and field 2 is secretIDHash, the reverse of their order in
                // the struct.
                appendField(encryption, 1, frame.signedData);
                appendField(encryption, 2, frame.secretIDHash);
                // Written only when set, so an absent value comes back as nullopt after a round
                // trip.
                if (frame.qrCodeHandshakeData)
                    appendField(encryption, 4, *frame.qrCodeHandshakeData);
                appendField(v1, 4, encryption);
            } else if constexpr (std::is_same_v<T, PairedKeyResult>) {
                appendVarintField(v1, 1, pairedKeyResultFrameType);
                Bytes result;
                appendVarintField(result, 1, static_cast<std::uint64_t>(frame.status));
                appendField(v1, 5, result);
            } else if constexpr (std::is_same_v<T, Unhandled>) {
                // Only the type number was kept on reading, so the frame goes out without a body.
                appendVarintField(v1, 1, varintPattern(frame.type));
            } else {
                // Cancel is the one alternative left for this branch. A new alternative without a
                // branch of its own would compile and be sent as a cancel.
                appendVarintField(v1, 1, cancelFrameType);
            }
        },
        value);
    return versionOneEnvelope(v1);
}

QSSharingFrame QSSharingFrame::fromData(ByteView data) {
    const auto v1 = openVersionOneEnvelope(data, "Frame.v1");
    // A frame without a type reads as 0, which matches no case and becomes Unhandled{0}.
    const std::uint64_t type = v1.varint(1).value_or(0);
    switch (type) {
        case introductionFrameType:
            return {decodeIntroduction(sharingNested(v1, 2))};
        case responseFrameType: {
            const auto response = sharingNested(v1, 3);
            // Only 1 to 5 name an answer; 0 is unknown too.
            return {Response{enumFromRaw(response.varint(1).value_or(0), QSShareResponse::timedOut)
                                 .value_or(QSShareResponse::unknown)}};
        }
        case pairedKeyEncryptionFrameType: {
            const auto encryption = sharingNested(v1, 4);
            // The initializer follows the struct's member order, hence field 2 before field 1.
            return {PairedKeyEncryption{encryption.bytes(2).value_or(Bytes{}),
                                        encryption.bytes(1).value_or(Bytes{}), encryption.bytes(4)}};
        }
        case pairedKeyResultFrameType: {
            const auto result = sharingNested(v1, 5);
            return {PairedKeyResult{enumFromRaw(result.varint(1).value_or(0), QSPairedKeyResult::unable)
                                        .value_or(QSPairedKeyResult::unknown)}};
        }
        case cancelFrameType:
            return {Cancel{}};
        default:
            return {Unhandled{signed64(type)}};
    }
}

}  // namespace tidewick
