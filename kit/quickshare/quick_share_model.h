#pragma once
// What Quick Share reports to the application: offered files and texts, transfer statuses and
// phases, the errors with their texts, the incoming request that is answered once, and the
// formatting of sizes and summaries.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/error.h"
#include "kit/common/uuid.h"
#include "kit/quickshare/endpoint_info.h"
#include "kit/quickshare/sharing_frame.h"

namespace tidewick {

enum class QuickShareDirection { incoming, outgoing };

struct QuickShareFile {
    enum class Kind { image, video, audio, document, app, other };

    std::int64_t id = 0;
    std::string name;
    std::int64_t size = 0;
    std::string mimeType;
    Kind kind = Kind::other;

    // The kind from the file type the phone states, never from the MIME type.
    static Kind kindFrom(QSFileMetadata::Kind kind);
    bool operator==(const QuickShareFile&) const = default;
};

struct QuickShareText {
    enum class Kind { text, url, address, phoneNumber };

    std::int64_t id = 0;
    std::string title;
    Kind kind = Kind::text;
    std::int64_t size = 0;
    std::optional<std::string> content;  // present once the text's payload has arrived

    static Kind kindFrom(QSTextMetadata::Kind kind);
    bool operator==(const QuickShareText&) const = default;
};

enum class QuickShareErrorKind {
    writeFailed,
    readFailed,
    advertisingFailed,
    handshakeFailed,
    timedOut,
    connectionLost,
    cancelledByPeer,
    declinedByPeer,
    notEnoughSpaceOnPeer,
    unsupportedContent,
};

// what() is the text the user is shown.
class QuickShareError : public KindError<QuickShareErrorKind> {
public:
    static QuickShareError writeFailed(std::string detail);
    static QuickShareError readFailed(std::string fileName);
    static QuickShareError advertisingFailed(std::string detail);
    static QuickShareError handshakeFailed();
    static QuickShareError timedOut();
    static QuickShareError connectionLost();
    static QuickShareError cancelledByPeer();
    static QuickShareError declinedByPeer();
    static QuickShareError notEnoughSpaceOnPeer();
    static QuickShareError unsupportedContent();

    // The detail or file name of the three cases that carry one.
    const std::string& payload() const { return payload_; }
    const std::string& errorDescription() const { return message(); }

    friend bool operator==(const QuickShareError& a, const QuickShareError& b) {
        return a.kind() == b.kind() && a.payload_ == b.payload_;
    }

private:
    QuickShareError(QuickShareErrorKind kind, std::string message, std::string payload)
        : KindError(kind, std::move(message)), payload_(std::move(payload)) {}
    std::string payload_;
};

struct QuickShareTransferPhase {
    enum class Kind {
        waitingForScan,
        connecting,
        awaitingAcceptance,
        transferring,
        completed,
        declined,
        cancelled,
        failed,
    };
    Kind kind = Kind::connecting;
    std::optional<QuickShareError> error;  // only for failed

    static QuickShareTransferPhase of(Kind kind) { return {kind, std::nullopt}; }
    static QuickShareTransferPhase failed(QuickShareError error) { return {Kind::failed, std::move(error)}; }

    bool isFinished() const;
    friend bool operator==(const QuickShareTransferPhase&, const QuickShareTransferPhase&) = default;
};

struct QuickShareTransferStatus {
    Uuid id;
    QuickShareDirection direction = QuickShareDirection::incoming;
    std::string peerName;
    QuickShareDeviceType deviceType = QuickShareDeviceType::unknown;
    std::optional<std::string> pin;
    QuickShareTransferPhase phase;
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    std::int64_t fileCount = 0;
    std::int64_t completedFileCount = 0;
    std::optional<std::string> currentFileName;
    std::vector<std::filesystem::path> savedFiles;
    std::vector<QuickShareText> receivedTexts;

    double fractionCompleted() const;
    bool operator==(const QuickShareTransferStatus&) const = default;
};

// An incoming transfer waiting for the user's answer. Shared by the application and the service;
// only the first answer reaches the service, from whichever thread gives it.
class QuickShareIncomingRequest {
public:
    using Responder = std::function<void(bool accepted)>;
    // The time the user has to answer, in seconds.
    static constexpr double timeout = 60.0;

    QuickShareIncomingRequest(Uuid id, std::string senderName, QuickShareDeviceType deviceType,
                              std::string pin, std::vector<QuickShareFile> files,
                              std::vector<QuickShareText> texts, Responder responder);

    const Uuid id;
    const std::string senderName;
    const QuickShareDeviceType deviceType;
    const std::string pin;
    const std::vector<QuickShareFile> files;
    const std::vector<QuickShareText> texts;

    void accept();
    void decline();
    bool isAnswered() const;
    // The offered file and text sizes added up, saturating: the sizes are the peer's word.
    std::int64_t totalBytes() const;
    // The service's deadline: takes the responder without calling it, so later answers do nothing.
    Responder takeResponder();

private:
    void answer(bool accepted);

    mutable std::mutex lock_;
    Responder responder_;
};

namespace QuickShareFormatting {

std::string bytes(std::int64_t count);
std::string summary(const std::vector<QuickShareFile>& files,
                    const std::vector<QuickShareText>& texts);
std::string progress(const QuickShareTransferStatus& status);
std::string_view symbolName(QuickShareDeviceType type);
std::string_view symbolName(QuickShareFile::Kind kind);
std::string_view symbolName(QuickShareText::Kind kind);

}  // namespace QuickShareFormatting

}  // namespace tidewick
