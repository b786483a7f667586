#pragma once
// A link engine on a hand-driven queue, reached through scripted connections: the common ground
// of the tests of the link's routes, downloads and uploads.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/browserlink/engine.h"
#include "kit/browserlink/tests/scripted_connection.h"
#include "kit/common/json.h"

namespace tidewick::browserlink_test {

// An answer as its connection received it, and whether the link closed that connection.
struct LinkAnswer : SentAnswer {
    bool closed = false;
    Json json() const { return body.empty() ? Json() : Json::parse(body); }
};

inline LinkAnswer answerOn(const ScriptedConnection& connection) {
    return {parseSentAnswer(connection.sent), connection.closed};
}

class LinkEngineTest : public ::testing::Test {
protected:
    explicit LinkEngineTest(std::string_view token) : token_(token) {}

    // The engine's clock starts at a fixed date and moves with the queue. The queue is not run:
    // a test may first watch the engine's changes.
    void startEngine(BrowserLinkMode mode, std::string macName, std::vector<BrowserLinkFile> files,
                     BrowserLinkOptions options, std::filesystem::path receiveFolder,
                     std::uint64_t chunkSize = BrowserLinkEngine::uploadChunkSize) {
        engine_ = BrowserLinkEngine::make(
            mode, std::move(macName), std::move(files), options, std::move(receiveFolder), token_,
            queue_, chunkSize, [this] { return timestampFromUnix(1'000'000) + queue_->now(); });
    }

    // Sends one request on a new connection from `address` and returns the connection.
    std::shared_ptr<ScriptedConnection> send(const std::string& request,
                                             const std::string& address = "10.0.0.5") {
        auto connection = std::make_shared<ScriptedConnection>(queue_, address);
        engine_->accept(connection);
        queue_->runUntilIdle();
        connection->feed(request);
        return connection;
    }
    LinkAnswer ask(const std::string& request, const std::string& address = "10.0.0.5") {
        return answerOn(*send(request, address));
    }
    // A path below the link's secret one.
    std::string at(const std::string& rest) const { return "/" + token_ + "/" + rest; }

    std::shared_ptr<ManualLinkQueue> queue_ = std::make_shared<ManualLinkQueue>();
    std::shared_ptr<BrowserLinkEngine> engine_;

private:
    std::string token_;
};

}  // namespace tidewick::browserlink_test
