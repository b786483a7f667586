#include <gtest/gtest.h>

#include "kit/transport/http_server.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

// A client that sent "Expect: 100-continue" holds its body back until the server answers
// "100 Continue" (or gives its final answer): without it, curl waits a second per upload.
class ExpectContinueTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<NWHTTPServer>(runtime.executor(), nullptr);
        HTTPServerTransport::Handler handler =
            [](HTTPRequestHead head, HTTPBodyReader& body,
               std::string) -> asio::awaitable<HTTPResponse> {
            if (head.path() == "/refuse")
                co_return HTTPResponse{403, {}, HTTPResponse::DataBody{toBytes("no")}};
            auto bytes = co_await body.collect(1024);
            co_return HTTPResponse{200, {}, HTTPResponse::DataBody{bytes}};
        };
        runBlocking(runtime.executor(), server->start(0, std::move(handler)));
        port = *server->localPort();
    }

    Runtime runtime{2};
    std::unique_ptr<NWHTTPServer> server;
    int port = 0;
};

TEST_F(ExpectContinueTest, TheBodyIsAskedForOnlyWhenTheHandlerReadsIt) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    {
        testing::RawClient client(port, 5);
        ASSERT_TRUE(client.send(
            "PUT /echo HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
        ASSERT_EQ(client.read(interim.size()), interim);
        ASSERT_TRUE(client.send("hello"));
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello";
        EXPECT_EQ(client.read(answer.size()), answer);
    }
    {
        // The handler answers without reading: the final answer, no interim one.
        testing::RawClient client(port, 5);
        ASSERT_TRUE(client.send(
            "PUT /refuse HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
        EXPECT_EQ(client.readAll(),
                  "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    }
    {
        // An HTTP/1.0 client sends its body anyway and gets no interim answer.
        testing::RawClient client(port, 5);
        ASSERT_TRUE(client.send(
            "PUT /echo HTTP/1.0\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nab"));
        EXPECT_EQ(client.readAll(),
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
    }
}

}  // namespace
}  // namespace tidewick
