/*
 * Holds one sharing message as plain values. A QSSharingFrame carries exactly one alternative of
 * its variant, and the introduction in turn lists the offered files and texts. The enum numbers
 * are cast straight to and from the wire, so existing ones must not be renumbered. All the structs
 * compare member by member, which lets whole frames be checked with ==.
 */
#pragma once
// The application-level messages of Quick Share, carried as bytes payloads once the secure
// channel is up: introduction, answer, paired-key exchange and cancel.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick {

// timedOut is the upper bound used when reading, so a value added after it is read as unknown
// until that bound moves as well.
enum class QSShareResponse { unknown = 0, accept = 1, reject = 2, notEnoughSpace = 3, unsupportedAttachmentType = 4, timedOut = 5 };
enum class QSPairedKeyResult { unknown = 0, success = 1, fail = 2, unable = 3 };

struct QSFileMetadata {
    enum class Kind { unknown = 0, image = 1, video = 2, androidApp = 3, audio = 4, document = 5, contactCard = 6 };
    static constexpr std::string_view defaultMimeType = "application/octet-stream";

    std::string name;
    Kind kind = Kind::unknown;
    // Chunks are matched to the file by this number, not by id: the receiver test offers payloadID
    // 11 and then writes its bytes under 11.
    std::int64_t payloadID = 0;
    std::int64_t size = 0;
    std::string mimeType;
    std::int64_t id = 0;
    bool operator==(const QSFileMetadata&) const = default;
};

struct QSTextMetadata {
    enum class Kind { unknown = 0, text = 1, url = 2, address = 3, phoneNumber = 4 };

    std::string title;
    Kind kind = Kind::unknown;
    std::int64_t payloadID = 0;
    std::int64_t size = 0;
    std::int64_t id = 0;
    bool operator==(const QSTextMetadata&) const = default;
};

struct QSIntroduction {
    std::vector<QSFileMetadata> files;
    std::vector<QSTextMetadata> texts;
    // Items under fields 4, 5 and 7 (kinds we do not take); only filled when reading.
    std::int64_t unsupportedItemCount = 0;
    bool operator==(const QSIntroduction&) const = default;
};

struct QSSharingFrame {
    struct Response {
        QSShareResponse status = QSShareResponse::unknown;
        bool operator==(const Response&) const = default;
    };
    struct PairedKeyEncryption {
        Bytes secretIDHash;
        Bytes signedData;
        // nullopt means the field was absent, which is kept apart from present but empty.
        std::optional<Bytes> qrCodeHandshakeData;
        bool operator==(const PairedKeyEncryption&) const = default;
    };
    struct PairedKeyResult {
        QSPairedKeyResult status = QSPairedKeyResult::unknown;
        bool operator==(const PairedKeyResult&) const = default;
    };
    struct Unhandled {
        // The number as it arrived, kept as a signed value; 0 also stands for a frame that named
        // no type.
        std::int64_t type = 0;
        bool operator==(const Unhandled&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    using Value =
        std::variant<QSIntroduction, Response, PairedKeyEncryption, PairedKeyResult, Unhandled, Cancel>;

    // A default-constructed frame is an empty introduction, because that is the variant's first
    // alternative.
    Value value;

    // Reads one sharing frame; throws QSProtoError.
    static QSSharingFrame fromData(ByteView data);
    Bytes serialized() const;

    bool operator==(const QSSharingFrame&) const = default;
};

}  // namespace tidewick
