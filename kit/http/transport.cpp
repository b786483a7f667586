/*
 * Builds the errors the engine shows to users and supplies the default bodies of the client calls
 * an implementation need not override. Each factory settles two things: the sentence for what(),
 * and the payload in number() and text() that equality compares along with the kind. The checked
 * calls fall back on their plain counterparts, the tapped upload falls back on uploadRange, and
 * the resumable calls fail.
 */
#include "kit/http/transport.h"

namespace tidewick {
namespace {

// A status without its own sentence still shows its number: 507 gives "The device answered with
// error 507".
std::string httpDescription(int status) {
    switch (status) {
        case 401:
            return "PIN required or wrong PIN";
        case 403:
            return "Declined";
        case 409:
            return "The device is busy with another transfer";
        case 422:
            return "Checksum mismatch";
        case 429:
            return "Too many attempts; try again in a minute";
        default:
            return "The device answered with error " + std::to_string(status);
    }
}

}  // namespace

TransportError::TransportError(TransportErrorKind kind, std::string message, std::int64_t number,
                               std::string text)
    : KindError(kind, std::move(message)), number_(number), text_(std::move(text)) {}

// The user sees the sentence chosen by status; the peer's own message goes only into text(), where
// callers can compare it.
TransportError TransportError::http(int status, std::string message) {
    return {TransportErrorKind::http, httpDescription(status), status, std::move(message)};
}

TransportError TransportError::unreachable(std::string reason) {
    // The reason is copied here because the next line moves it into the payload. With an empty
    // reason the user gets the general sentence while text() stays empty.
    auto message = reason.empty() ? std::string("Couldn't reach the device") : reason;
    return {TransportErrorKind::unreachable, std::move(message), 0, std::move(reason)};
}

TransportError TransportError::tlsFailure(std::string detail) {
    // The detail must be read into the message before it is moved into the payload below.
    auto message = detail.empty() ? std::string("Secure connection failed")
                                  : "Secure connection failed: " + detail;
    return {TransportErrorKind::tlsFailure, std::move(message), 0, std::move(detail)};
}

TransportError TransportError::portInUse(std::int64_t port) {
    return {TransportErrorKind::portInUse,
            "Port " + std::to_string(port) + " is already in use",
            port,
            {}};
}

TransportError TransportError::other(std::string text) {
    // The same text serves as message and payload, so it is copied for both.
    return {TransportErrorKind::other, text, 0, text};
}

TransportError TransportError::timeout() {
    return {TransportErrorKind::timeout, "Timed out", 0, {}};
}

TransportError TransportError::invalidResponse() {
    return {TransportErrorKind::invalidResponse, "Unexpected answer from the device", 0, {}};
}

TransportError TransportError::cancelled() {
    return {TransportErrorKind::cancelled, "Cancelled", 0, {}};
}

// The unnamed last argument is the expected certificate hash, which goes unused here; the false in
// the result tells the caller so. An implementation that can compare certificates has to override
// this and infoChecked().
asio::awaitable<LocalSendClient::CheckedInfo> LocalSendClient::registerChecked(
    std::string host, std::int64_t port, LSScheme scheme, LSDeviceInfo info, Seconds timeout,
    std::string) {
    co_return CheckedInfo{
        co_await register_(std::move(host), port, scheme, std::move(info), timeout), false};
}

asio::awaitable<LocalSendClient::CheckedInfo> LocalSendClient::infoChecked(std::string host,
                                                                           std::int64_t port,
                                                                           LSScheme scheme,
                                                                           Seconds timeout,
                                                                           std::string) {
    co_return CheckedInfo{co_await info(std::move(host), port, scheme, timeout), false};
}

asio::awaitable<RangeUploadResult> LocalSendClient::uploadRange(const Peer&, std::string,
                                                                std::string, std::string,
                                                                std::filesystem::path, ByteRange,
                                                                Progress) {
    throw TransportError::other("Resumable uploads aren't supported");
    // Never reached, but co_return is what makes this function a coroutine. Without it the throw
    // would happen at the call itself instead of when the result is awaited.
    co_return RangeUploadStored{};
}

// The tap is dropped. uploadRange is virtual, so an implementation that overrides only that one
// still gets its own upload here. The peer is held by reference and must outlive the awaited call.
asio::awaitable<RangeUploadResult> LocalSendClient::uploadRangeTapped(
    const Peer& peer, std::string sessionID, std::string fileID, std::string token,
    std::filesystem::path file, ByteRange range, Progress progress, ReadTap) {
    co_return co_await uploadRange(peer, std::move(sessionID), std::move(fileID),
                                   std::move(token), std::move(file), range,
                                   std::move(progress));
}

asio::awaitable<FinishUploadResult> LocalSendClient::finishUpload(const Peer&, std::string,
                                                                  std::string, std::string,
                                                                  std::optional<std::string>) {
    throw TransportError::other("Resumable uploads aren't supported");
    // Unreachable like the one in uploadRange, and needed for the same reason.
    co_return FinishUploadResult{};
}

}  // namespace tidewick
