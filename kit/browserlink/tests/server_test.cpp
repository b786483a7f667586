#include "kit/browserlink/server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kit/common/json.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

// A live link on loopback, its queue on a thread of its own, driven by curl.
class BrowserLinkServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveTool("curl"))
            GTEST_SKIP() << "curl missing";
        thread_ = std::thread([this] { context_.run(); });
        testing::writeFile(folder_ / "a.txt", toBytes("0123456789"));
    }
    void TearDown() override {
        if (server_)
            server_->stop();
        work_.reset();
        context_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    std::string startServer(const std::string& netmask) {
        auto queue = std::make_shared<AsioLinkQueue>(context_.get_executor());
        engine_ = BrowserLinkEngine::make(BrowserLinkMode::share, "Studio",
                                          BrowserLinkFileCatalog::files({folder_ / "a.txt"}),
                                          {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false},
                                          folder_.path(), "SERVERTOKEN7890abcdefghijklmnopq", queue,
                                          BrowserLinkEngine::uploadChunkSize, wallClockNow);
        server_ = std::make_shared<BrowserLinkServer>(engine_, BrowserLinkInterface{"lo", "127.0.0.1", netmask},
                                                      context_.get_executor());
        std::promise<BrowserLinkServer::Result> started;
        int calls = 0;
        server_->start([&](BrowserLinkServer::Result result) {
            ++calls;
            started.set_value(std::move(result));
        });
        const auto result = started.get_future().get();
        EXPECT_EQ(calls, 1);
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : std::string();
    }

    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
    std::thread thread_;
    testing::TempFolder folder_;
    std::shared_ptr<BrowserLinkEngine> engine_;
    std::shared_ptr<BrowserLinkServer> server_;
};

TEST_F(BrowserLinkServerTest, CurlReachesTheLinkOnLoopback) {
    const std::string url = startServer("255.0.0.0");
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_TRUE(url.ends_with("/SERVERTOKEN7890abcdefghijklmnopq/"));
    EXPECT_EQ(testing::commandOutput("curl -s -o /dev/null -w '%{http_code}' " + url), "200");
    const Json prepared = Json::parse(testing::commandOutput(
        "curl -s -X POST " + url + "api/localsend/v2/prepare-download"));
    const std::string session = prepared["sessionId"];
    const std::string id = prepared["files"].begin().key();
    EXPECT_EQ(testing::commandOutput("curl -s -r 2-5 '" + url + "api/localsend/v2/download?sessionId=" + session +
                                     "&fileId=" + id + "'"),
              "2345");
    // The zip arrives whole: every byte Content-Length announced.
    const std::string zip = testing::commandOutput("curl -s -D - -o /dev/null -w 'got=%{size_download}' '" + url +
                                                   "api/zip?sessionId=" + session + "'");
    const auto lengthAt = zip.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << zip;
    EXPECT_EQ(std::stoull(zip.substr(lengthAt + 16)), std::stoull(zip.substr(zip.find("got=") + 4)));
    server_->stop();
    EXPECT_NE(testing::runCommand("curl -s -o /dev/null " + url).status, 0);
    EXPECT_TRUE(engine_->currentSnapshot().isExpired);
    server_.reset();
}

TEST_F(BrowserLinkServerTest, PeersOutsideTheInterfaceAreDropped) {
    const std::string url = startServer("255.255.255.255");
    ASSERT_FALSE(url.empty());
    if (testing::runCommand("curl -s -o /dev/null --interface 127.0.0.2 " + url).status == 45)
        GTEST_SKIP() << "127.0.0.2 not usable here";
    const auto refused = testing::runCommand("curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 " + url);
    EXPECT_EQ(refused.output, "000");
    EXPECT_TRUE(engine_->currentSnapshot().visitors.empty());
}

}  // namespace
}  // namespace tidewick
