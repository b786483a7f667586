/*
 * Checks the messages and equality of TransportError, and what LocalSendClient does for a client
 * that lacks the resumable calls. PlainClient overrides the plain calls and counts them, so a test
 * can tell whether a call was refused or passed on to one of them. The calls are coroutines, and
 * runOnce drives them to a result or an exception.
 */
#include "kit/http/transport.h"

#include <gtest/gtest.h>

#include "kit/common/runtime.h"

namespace tidewick {
namespace {

TEST(TransportError, Descriptions) {
    // Some HTTP statuses have a text of their own; others, such as 404 and 507, show their number.
    // A detail replaces the standard text for unreachable but is appended to it for tlsFailure.
    // other() shows its text as given, even when that is empty.
    const std::pair<TransportError, std::string> cases[] = {
        {TransportError::http(401), "PIN required or wrong PIN"},
        {TransportError::http(403), "Declined"},
        {TransportError::http(409), "The device is busy with another transfer"},
        {TransportError::http(422), "Checksum mismatch"},
        {TransportError::http(429), "Too many attempts; try again in a minute"},
        {TransportError::http(404), "The device answered with error 404"},
        {TransportError::http(507), "The device answered with error 507"},
        {TransportError::unreachable(), "Couldn't reach the device"},
        {TransportError::unreachable("No route to host"), "No route to host"},
        {TransportError::tlsFailure(), "Secure connection failed"},
        {TransportError::tlsFailure("certificate changed"),
         "Secure connection failed: certificate changed"},
        {TransportError::portInUse(53317), "Port 53317 is already in use"},
        {TransportError::other(""), ""},
        {TransportError::other("Disk full"), "Disk full"},
        {TransportError::timeout(), "Timed out"},
        {TransportError::invalidResponse(), "Unexpected answer from the device"},
        {TransportError::cancelled(), "Cancelled"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.what(), text);

    // Equality covers both the kind of error and what it carries: two kinds with the same text "x"
    // differ, and so do two unreachable errors with different texts.
    EXPECT_EQ(TransportError::http(401), TransportError::http(401));
    EXPECT_FALSE(TransportError::http(401) == TransportError::http(403));
    EXPECT_FALSE(TransportError::unreachable("a") == TransportError::unreachable("b"));
    EXPECT_FALSE(TransportError::other("x") == TransportError::unreachable("x"));
    EXPECT_EQ(TransportError::portInUse(80).number(), 80);
    EXPECT_EQ(TransportError::tlsFailure("d").text(), "d");
}

// A client that only speaks plain LocalSend: it counts every call that would reach a peer.
class PlainClient : public LocalSendClient {
public:
    // Raised inside the coroutine bodies, which start when the awaitable is run, so merely
    // creating a call doesn't count.
    int calls = 0;
    asio::awaitable<LSDeviceInfo> register_(std::string, std::int64_t, LSScheme, LSDeviceInfo info,
                                            Seconds) override {
        ++calls;
        co_return info;
    }
    asio::awaitable<LSDeviceInfo> info(std::string, std::int64_t, LSScheme, Seconds) override {
        ++calls;
        co_return LSDeviceInfo{.alias = "peer", .version = "2.1"};
    }
    asio::awaitable<PrepareUploadResult> prepareUpload(const Peer&, LSPrepareUploadOffer,
                                                       std::optional<std::string>) override {
        ++calls;
        co_return PrepareUploadFinished{};
    }
    asio::awaitable<void> upload(const Peer&, std::string, std::string, std::string,
                                 std::filesystem::path, Progress) override {
        ++calls;
        co_return;
    }
    asio::awaitable<void> cancel(const Peer&, std::string) override {
        ++calls;
        co_return;
    }
};

TEST(LocalSendClient, ResumableCallsFailWithoutSupport) {
    PlainClient client;
    // The calls under test never look at the peer, so none is built here.
    alignas(std::max_align_t) const unsigned char storage[512] = {};
    const Peer& peer = *reinterpret_cast<const Peer*>(storage);
    // Generic because the calls return different awaitable types, and it moves the work on because
    // an awaitable can't be copied. Finishing without an exception is reported as a failure, and
    // an exception of another type escapes and fails the test.
    auto expectUnsupported = [&](auto work) {
        try {
            runOnce(std::move(work));
            ADD_FAILURE() << "succeeded";
        } catch (const TransportError& error) {
            EXPECT_EQ(error, TransportError::other("Resumable uploads aren't supported"));
        }
    };
    // The path names no real file, yet the expected error is the one about support, so the refusal
    // must not depend on reading the file.
    expectUnsupported(client.uploadRange(peer, "s", "f", "t", "/nonexistent", {0, 10}, {}));
    expectUnsupported(client.finishUpload(peer, "s", "f", "t", std::nullopt));
    // Still zero, so the refused calls weren't quietly turned into a plain upload.
    EXPECT_EQ(client.calls, 0);

    const auto result = runOnce(client.prepareUpload(peer, {}, std::nullopt));
    EXPECT_TRUE(std::holds_alternative<PrepareUploadFinished>(result));
    // Both results hold 5, but comparison also looks at which alternative is present, so stored
    // bytes can't be mistaken for a lack of space.
    EXPECT_EQ(RangeUploadResult(RangeUploadStored{5}), RangeUploadResult(RangeUploadStored{5}));
    EXPECT_NE(RangeUploadResult(RangeUploadStored{5}),
              RangeUploadResult(RangeUploadInsufficientStorage{5}));
}

}  // namespace
}  // namespace tidewick
