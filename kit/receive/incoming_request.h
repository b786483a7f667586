#pragma once
// The whole contract between the receiver and the application about one incoming transfer:
// the request the user decides on, and the decision that comes back. Plain values.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/http/localsend.h"
#include "kit/trust/trust_policy.h"

namespace tidewick {

struct IncomingRequest {
    struct File {
        std::string id{};  // the sender's file ID, the key of the decision's `fileIDs`
        std::string fileName{};
        std::int64_t size = 0;
        std::string mimeType{};
        std::optional<std::string> preview{};  // a text message's text

        friend bool operator==(const File&, const File&) = default;
    };

    Uuid id{};
    TransferPeer sender{};
    std::vector<File> files{};
    bool isTrusted = false;
    SenderVerification verification = SenderVerification::none;
    Timestamp expiresAt{};

    // The sender proved itself (PIN or pairing), so it may be accepted automatically later.
    bool canAlwaysAccept() const { return verification != SenderVerification::none; }
    bool isFromMyMac() const { return verification == SenderVerification::tidewickPair; }
    // The announced sizes summed; saturates instead of overflowing.
    std::int64_t totalSize() const;
    // The text of a text message: one file whose type starts with "text/plain".
    std::optional<std::string> text() const;

    // The entries the user decides on, from announced files: folders of a tree left out, the
    // rest in the Finder-like order of their names.
    static std::vector<File> filesFrom(const std::map<std::string, LSFile>& announced);

    friend bool operator==(const IncomingRequest&, const IncomingRequest&) = default;
};

struct IncomingDecision {
    enum class Kind { accept, decline };
    Kind kind = Kind::decline;
    // accept: the files to receive (the others are skipped), a folder that replaces the
    // receive folder, and whether to trust the sender from now on.
    std::set<std::string> fileIDs{};
    std::optional<std::filesystem::path> saveFolder{};
    bool alwaysAcceptFromSender = false;

    static IncomingDecision decline() { return {}; }
    static IncomingDecision accept(std::set<std::string> fileIDs,
                                   std::optional<std::filesystem::path> saveFolder = std::nullopt,
                                   bool alwaysAcceptFromSender = false) {
        return {Kind::accept, std::move(fileIDs), std::move(saveFolder), alwaysAcceptFromSender};
    }
    // Every file of the request, the configured folder, no lasting trust.
    static IncomingDecision acceptAll(const IncomingRequest& request);

    bool isAccept() const { return kind == Kind::accept; }

    // Two declines are equal whatever else they hold.
    friend bool operator==(const IncomingDecision& a, const IncomingDecision& b);
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::IncomingRequest::File> {
    std::size_t operator()(const tidewick::IncomingRequest::File& file) const noexcept;
};
template <>
struct std::hash<tidewick::IncomingRequest> {
    std::size_t operator()(const tidewick::IncomingRequest& request) const noexcept;
};
template <>
struct std::hash<tidewick::IncomingDecision> {
    std::size_t operator()(const tidewick::IncomingDecision& decision) const noexcept;
};
