#include "kit/receive/incoming_request.h"

#include <algorithm>

#include "kit/common/ascii.h"
#include "kit/common/checked.h"
#include "kit/common/hash_combine.h"
#include "kit/common/text.h"

namespace tidewick {

std::int64_t IncomingRequest::totalSize() const {
    std::int64_t total = 0;
    for (const auto& file : files)
        total = saturatingAdd(total, file.size);
    return total;
}

std::optional<std::string> IncomingRequest::text() const {
    if (files.size() != 1 || !ascii::startsWithIgnoringCase(files.front().mimeType, "text/plain"))
        return std::nullopt;
    return files.front().preview;
}

std::vector<IncomingRequest::File> IncomingRequest::filesFrom(
    const std::map<std::string, LSFile>& announced) {
    std::vector<File> result;
    for (const auto& [id, file] : announced) {
        if (file.tidewick && file.tidewick->kind == TidewickItemKind::folder)
            continue;
        result.push_back({id, file.fileName, file.size, file.fileType, file.preview});
    }
    // Ties (names the collator calls equal) keep the order of their IDs.
    std::stable_sort(result.begin(), result.end(), [](const File& a, const File& b) {
        return localizedStandardCompare(a.fileName, b.fileName) < 0;
    });
    return result;
}

IncomingDecision IncomingDecision::acceptAll(const IncomingRequest& request) {
    std::set<std::string> ids;
    for (const auto& file : request.files)
        ids.insert(file.id);
    return accept(std::move(ids));
}

bool operator==(const IncomingDecision& a, const IncomingDecision& b) {
    if (a.kind != b.kind)
        return false;
    if (a.kind == IncomingDecision::Kind::decline)
        return true;
    return a.fileIDs == b.fileIDs && a.saveFolder == b.saveFolder &&
           a.alwaysAcceptFromSender == b.alwaysAcceptFromSender;
}

}  // namespace tidewick

std::size_t std::hash<tidewick::IncomingRequest::File>::operator()(
    const tidewick::IncomingRequest::File& file) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, file.id);
    tidewick::hashCombine(seed, file.fileName);
    tidewick::hashCombine(seed, file.size);
    tidewick::hashCombine(seed, file.mimeType);
    tidewick::hashCombine(seed, file.preview.value_or(std::string("\x01")));
    return seed;
}

std::size_t std::hash<tidewick::IncomingRequest>::operator()(
    const tidewick::IncomingRequest& request) const noexcept {
    std::size_t seed = 0;
    for (auto byte : request.id.bytes)
        tidewick::hashCombine(seed, byte);
    tidewick::hashCombine(seed, request.sender.fingerprint);
    tidewick::hashCombine(seed, request.sender.alias);
    tidewick::hashCombine(seed, request.sender.host);
    for (const auto& file : request.files)
        tidewick::hashCombine(seed, file);
    tidewick::hashCombine(seed, request.isTrusted);
    tidewick::hashCombine(seed, static_cast<int>(request.verification));
    tidewick::hashCombine(seed, tidewick::unixSeconds(request.expiresAt));
    return seed;
}

std::size_t std::hash<tidewick::IncomingDecision>::operator()(
    const tidewick::IncomingDecision& decision) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, static_cast<int>(decision.kind));
    if (decision.kind == tidewick::IncomingDecision::Kind::decline)
        return seed;
    for (const auto& id : decision.fileIDs)
        tidewick::hashCombine(seed, id);
    tidewick::hashCombine(seed, decision.saveFolder ? decision.saveFolder->string() : std::string("\x01"));
    tidewick::hashCombine(seed, decision.alwaysAcceptFromSender);
    return seed;
}
