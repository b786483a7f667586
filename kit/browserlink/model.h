#pragma once
// The plain values that describe one browser link from outside: its mode, its expiry, the user's
// options, and the state the engine publishes (visitors, upload batches, download counts).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/browserlink/upload_writer.h"
#include "kit/common/raw_value.h"
#include "kit/common/timestamp.h"

namespace tidewick {

enum class BrowserLinkMode { share, receive };
std::string_view rawValue(BrowserLinkMode mode);
template <>
std::optional<BrowserLinkMode> fromRaw<BrowserLinkMode>(std::string_view text);

enum class BrowserLinkExpiry { once, tenMinutes, untilClosed };
std::string_view rawValue(BrowserLinkExpiry expiry);
template <>
std::optional<BrowserLinkExpiry> fromRaw<BrowserLinkExpiry>(std::string_view text);
template <>
std::span<const BrowserLinkExpiry> allCases<BrowserLinkExpiry>();

namespace BrowserLinkExpiryRules {
// The entry's identity in a picker: its raw text.
inline std::string_view id(BrowserLinkExpiry expiry) {
    return rawValue(expiry);
}
inline constexpr std::chrono::duration<double> tenMinuteInterval{600.0};
}  // namespace BrowserLinkExpiryRules

struct BrowserLinkOptions {
    BrowserLinkExpiry expiry = BrowserLinkExpiry::tenMinutes;
    std::optional<std::string> pin;
    bool askFirst = false;

    friend bool operator==(const BrowserLinkOptions&, const BrowserLinkOptions&) = default;
};

struct BrowserLinkVisitor {
    enum class Access { pending, allowed, blocked };

    std::string id;  // the remote address
    std::string name = "Unknown Device";
    Access access = Access::pending;
    Timestamp firstSeen{};
    std::uint64_t bytesTransferred = 0;
    std::int64_t activeTransfers = 0;
    std::int64_t filesCompleted = 0;

    const std::string& address() const { return id; }
    friend bool operator==(const BrowserLinkVisitor&, const BrowserLinkVisitor&) = default;
};

struct BrowserLinkUploadBatch {
    struct State {
        enum class Kind { failed, waiting, receiving, finished, declined, cancelled };
        Kind kind = Kind::waiting;
        std::string message;  // only for failed

        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static State waiting() { return {Kind::waiting, {}}; }
        static State receiving() { return {Kind::receiving, {}}; }
        static State finished() { return {Kind::finished, {}}; }
        static State declined() { return {Kind::declined, {}}; }
        static State cancelled() { return {Kind::cancelled, {}}; }

        bool isActive() const { return kind == Kind::waiting || kind == Kind::receiving; }
        friend bool operator==(const State&, const State&) = default;
    };

    std::string id;
    std::string visitorID;
    std::string visitorName;
    std::vector<BrowserLinkIncomingFile> files;
    State state;
    Timestamp created{};
    std::uint64_t bytesReceived = 0;
    std::vector<std::filesystem::path> savedFiles;
    std::optional<std::filesystem::path> folder;
    // A receiving batch whose browser sent next to nothing for the link's stall time: it has
    // probably gone, and a new upload from the same visitor takes its place.
    bool stalled = false;

    // The announced sizes added up, saturating at the top of the range instead of wrapping.
    std::uint64_t totalBytes() const;
    // In 0...1; a batch without bytes is complete only once finished.
    double fractionCompleted() const;

    friend bool operator==(const BrowserLinkUploadBatch&, const BrowserLinkUploadBatch&) = default;
};

struct BrowserLinkSnapshot {
    std::vector<BrowserLinkVisitor> visitors;     // oldest first
    std::vector<BrowserLinkUploadBatch> uploads;  // oldest first
    std::map<std::string, std::int64_t> downloadCounts;
    bool isExpired = false;
    std::optional<Timestamp> expiresAt;
    std::optional<std::string> claimedBy;

    friend bool operator==(const BrowserLinkSnapshot&, const BrowserLinkSnapshot&) = default;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::BrowserLinkMode> {
    std::size_t operator()(tidewick::BrowserLinkMode mode) const noexcept {
        return std::hash<std::string_view>()(rawValue(mode));
    }
};
template <>
struct std::hash<tidewick::BrowserLinkExpiry> {
    std::size_t operator()(tidewick::BrowserLinkExpiry expiry) const noexcept {
        return std::hash<std::string_view>()(rawValue(expiry));
    }
};
