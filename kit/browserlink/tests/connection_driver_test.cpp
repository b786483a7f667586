/*
 * Runs HTTPConnectionDriver against a scripted connection and a queue whose clock moves only when
 * a test advances it. A test feeds raw request bytes, the driver hands parsed requests to the
 * test's handler as exchanges, and the test then compares the exact bytes sent and whether the
 * connection closed. The fixture holds one driver with its connection and queue; tests that need a
 * second driver build their own set, so that state from one does not leak into the other.
 */
#include "kit/browserlink/connection_driver.h"

#include <gtest/gtest.h>

#include "kit/browserlink/tests/scripted_connection.h"

namespace tidewick {
namespace {

using browserlink_test::ScriptedConnection;

class DriverTest : public ::testing::Test {
protected:
    // Must come before the first feed. The close callback only counts, which lets a test show that
    // closing is announced once.
    void start(HTTPConnectionDriver::Handler handler) {
        driver_ = HTTPConnectionDriver::make(connection_, queue_, std::move(handler),
                                             [this](HTTPConnectionDriver&) { ++closes_; });
        driver_->start();
        queue_->runUntilIdle();
    }
    // Answers every request with its path as the body.
    void startEcho() {
        start([this](std::shared_ptr<HTTPExchange> exchange) {
            heads_.push_back(exchange->head());
            // front() needs at least one path segment, so requests that reach this handler must
            // name one, such as "/a" for the body "a".
            exchange->respond(200, {{"Content-Type", "text/plain"}}, toBytes(exchange->head().pathSegments.front()));
        });
    }

    std::shared_ptr<ManualLinkQueue> queue_ = std::make_shared<ManualLinkQueue>();
    std::shared_ptr<ScriptedConnection> connection_ = std::make_shared<ScriptedConnection>(queue_);
    std::shared_ptr<HTTPConnectionDriver> driver_;
    std::vector<BLRequestHead> heads_;
    int closes_ = 0;
};

// Both requests arrive in a single read, so the driver has to keep the bytes after the first head
// and parse them once the first answer is out.
TEST_F(DriverTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    startEcho();
    connection_->feed("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connection_->sent,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\na"
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nb");
    EXPECT_FALSE(connection_->closed);
    connection_->feed("GET /c HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(connection_->sent.ends_with("Content-Length: 1\r\nConnection: close\r\n\r\nc"));
    EXPECT_TRUE(connection_->closed);
    EXPECT_EQ(closes_, 1);
    // The connection closed by itself after the third answer, so this call must not announce the
    // close again.
    driver_->close();
    EXPECT_EQ(closes_, 1);
}

TEST_F(DriverTest, AnswersFollowTheRequest) {
    const struct {
        std::string request;
        std::string expectedEnd;
        bool closes;
    } rows[] = {
        // HEAD announces the body's length and sends none.
        {"HEAD /x HTTP/1.1\r\n\r\n", "Content-Length: 1000\r\n\r\n", false},
        // HTTP/1.0 without keep-alive gets "Connection: close" last.
        {"GET /x HTTP/1.0\r\n\r\n", "Content-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(1000, 'z'), true},
        {"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "Content-Length: 1000\r\n\r\n" + std::string(1000, 'z'), false},
        // A body the handler left unread closes the connection.
        {"POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "Connection: close\r\n\r\n" + std::string(1000, 'z'), true},
    };
    // The handler never reads a body. In the POST row ten announced bytes are still due, and on a
    // connection kept open they would be parsed as the next request.
    for (const auto& row : rows) {
        auto queue = std::make_shared<ManualLinkQueue>();
        auto connection = std::make_shared<ScriptedConnection>(queue);
        auto driver = HTTPConnectionDriver::make(connection, queue, [](std::shared_ptr<HTTPExchange> exchange) {
            // The caller's own Content-Length is replaced by the real one.
            exchange->respond(200, {{"content-length", "5"}}, Bytes(1000, 'z'));
        }, nullptr);
        driver->start();
        connection->feed(row.request);
        // Compares only the end of the output, which covers the last headers and the whole body.
        // The message is cut to 200 characters to leave out most of the body.
        EXPECT_TRUE(connection->sent.ends_with(row.expectedEnd)) << row.request << connection->sent.substr(0, 200);
        // The search is case-sensitive: the driver writes "Content-Length", so a lower-case match
        // could only be the handler's own header with the wrong value 5.
        EXPECT_EQ(connection->sent.find("content-length"), std::string::npos);
        EXPECT_EQ(connection->closed, row.closes) << row.request;
    }
}

// Each refusal is a complete answer made by the driver itself, and the handler must not see the
// request. A repeated length such as "1, 1" is refused even though both values agree, and an
// unsupported transfer coding is refused even with a length beside it.
TEST_F(DriverTest, MalformedRequestsGetErrorAnswersAndClose) {
    const struct {
        std::vector<std::string> pieces;
        std::string statusLine;
        std::string body;
    } rows[] = {
        {{"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}, "HTTP/1.1 411 Length Required", "Length Required"},
        {{"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc"}, "HTTP/1.1 400 Bad Request", "Bad Request"},
        {{"GET / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n"}, "HTTP/1.1 400 Bad Request", "Bad Request"},
        {{"get / HTTP/1.1\r\n\r\n"}, "HTTP/1.1 400 Bad Request", "Bad Request"},
        {{"GET / HTTP/1.1\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n"}, "HTTP/1.1 431 Request Header Fields Too Large",
         "Request Header Fields Too Large"},
    };
    for (const auto& row : rows) {
        auto queue = std::make_shared<ManualLinkQueue>();
        auto connection = std::make_shared<ScriptedConnection>(queue);
        bool handled = false;
        auto driver = HTTPConnectionDriver::make(connection, queue, [&](auto) { handled = true; }, nullptr);
        driver->start();
        for (const auto& piece : row.pieces)
            connection->feed(piece);
        // Comparing the whole output also shows that nothing follows the one answer. The length
        // comes from the row's body: 11 for "Bad Request", 15 for "Length Required".
        EXPECT_EQ(connection->sent, row.statusLine + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                        std::to_string(row.body.size()) + "\r\nConnection: close\r\n\r\n" + row.body);
        EXPECT_TRUE(connection->closed);
        EXPECT_FALSE(handled);
    }
    // The big head in a hundred reads is refused as soon as it passes the limit.
    startEcho();
    const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n";
    // The head has 20,023 bytes and would take 101 pieces of up to 200. The loop stops at the
    // piece that closes the connection.
    for (std::size_t at = 0; at < head.size() && !connection_->closed; at += 200)
        connection_->feed(head.substr(at, 200));
    EXPECT_TRUE(connection_->sent.starts_with("HTTP/1.1 431 "));
    EXPECT_TRUE(connection_->closed);
}

TEST_F(DriverTest, QuietConnectionsClose) {
    startEcho();
    // The two steps bracket the limit: still open at 29.9 seconds, closed by 30.1, and without any
    // answer because no request had begun.
    queue_->advance(BrowserLinkQueue::Seconds(29.9));
    EXPECT_FALSE(connection_->closed);
    queue_->advance(BrowserLinkQueue::Seconds(0.2));
    EXPECT_TRUE(connection_->closed);
    EXPECT_EQ(connection_->sent, "");

    // Between requests the clock starts again after each answer.
    auto queue = std::make_shared<ManualLinkQueue>();
    auto connection = std::make_shared<ScriptedConnection>(queue);
    auto driver = HTTPConnectionDriver::make(connection, queue, [](std::shared_ptr<HTTPExchange> exchange) {
        exchange->respond(204, {}, {});
    }, nullptr);
    driver->start();
    queue->advance(BrowserLinkQueue::Seconds(20));
    connection->feed("GET / HTTP/1.1\r\n\r\n");
    // 40 seconds have passed since the start but only 20 since the answer, so the connection must
    // still be open.
    queue->advance(BrowserLinkQueue::Seconds(20));
    EXPECT_FALSE(connection->closed);
    // A head that stalls half-way is dropped without an answer once its time is up.
    connection->feed("GET / HT");
    // Now 49 seconds after the answer but 29 after the half head, so the first bytes of a request
    // must have started a new period. Two more seconds pass the limit.
    queue->advance(BrowserLinkQueue::Seconds(29));
    EXPECT_FALSE(connection->closed);
    queue->advance(BrowserLinkQueue::Seconds(2));
    EXPECT_TRUE(connection->closed);
    // The one expected answer starts at position 0. Searching from 10 skips it, so a match would
    // be a second answer.
    EXPECT_EQ(connection->sent.find("HTTP/1.1", 10), std::string::npos);
}

// An unfinished head is dropped without an answer when the peer ends, and a receive error closes
// the driver too.
TEST_F(DriverTest, PeerEndAndErrorsClose) {
    startEcho();
    connection_->feed("GET / HT");
    connection_->finishSending();
    EXPECT_TRUE(connection_->closed);
    EXPECT_EQ(connection_->sent, "");

    auto queue = std::make_shared<ManualLinkQueue>();
    auto connection = std::make_shared<ScriptedConnection>(queue);
    auto driver = HTTPConnectionDriver::make(connection, queue, [](auto) {}, nullptr);
    driver->start();
    connection->fail();
    EXPECT_TRUE(driver->isClosed());
}

TEST_F(DriverTest, BodiesArriveInBoundedPieces) {
    std::vector<std::size_t> pieces;
    bool ended = false;
    std::shared_ptr<HTTPExchange> current;
    // Declared before it is assigned so that the lambda can pass itself on for the next piece. An
    // empty piece marks the end of the body and no value would mean that the body was lost.
    std::function<void(std::optional<Bytes>)> next;
    next = [&](std::optional<Bytes> piece) {
        ASSERT_TRUE(piece);
        if (piece->empty()) {
            ended = true;
            current->respond(200, {}, {});
            return;
        }
        pieces.push_back(piece->size());
        current->readBodyChunk(HTTPConnectionDriver::receiveSize, next);
    };
    start([&](std::shared_ptr<HTTPExchange> exchange) {
        current = exchange;
        exchange->readBodyChunk(HTTPConnectionDriver::receiveSize, next);
    });
    // 1,048,576 bytes: 1,000 arrive with the head, then three feeds of 300,000 and one of 147,576.
    // The feeds are larger or smaller than the pieces the handler may get, so the driver has to
    // cut or pass them on within the limit.
    const std::size_t size = 1 << 20;
    connection_->feed("PUT /u HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(1000, 'x'));
    for (std::size_t fed = 1000; fed < size; fed += 300'000)
        connection_->feed(std::string(std::min<std::size_t>(300'000, size - fed), 'x'));
    EXPECT_TRUE(ended);
    std::size_t total = 0;
    for (auto length : pieces) {
        EXPECT_LE(length, HTTPConnectionDriver::receiveSize);
        total += length;
    }
    EXPECT_EQ(total, size);
    // The body was read to its end, so the connection stays usable, unlike one with an unread
    // body.
    EXPECT_FALSE(connection_->closed);
    EXPECT_TRUE(connection_->sent.starts_with("HTTP/1.1 200 OK"));
}

TEST_F(DriverTest, BodyReadersReportLossAndCollect) {
    // The outer optional tells whether the callback has run, the inner one whether the whole body
    // arrived. A single optional could not tell "not called yet" from "lost".
    std::optional<std::optional<Bytes>> collected;
    std::optional<bool> discarded;
    start([&](std::shared_ptr<HTTPExchange> exchange) {
        if (exchange->head().method == "GET") {
            exchange->discardBody([&, exchange](bool ok) {
                discarded = ok;
                exchange->respond(204, {}, {});
            });
        } else {
            exchange->collectBody([&](std::optional<Bytes> body) { collected = std::move(body); });
        }
    });
    connection_->feed("GET / HTTP/1.1\r\n\r\n");
    // A request without a body counts as fully discarded, so the callback reports success.
    EXPECT_EQ(discarded, true);
    // Only 300,003 of the 600,000 announced bytes come in, so collecting must still be waiting
    // before the peer leaves.
    connection_->feed("POST / HTTP/1.1\r\nContent-Length: 600000\r\n\r\nabc");
    connection_->feed(std::string(300'000, 'd'));
    EXPECT_FALSE(collected.has_value());
    connection_->finishSending();  // the peer leaves half-way
    ASSERT_TRUE(collected.has_value());
    // The part that did arrive is not handed over, so a cut body cannot pass for a complete one.
    EXPECT_EQ(*collected, std::nullopt);
    EXPECT_TRUE(connection_->closed);
}

TEST_F(DriverTest, SecondFinishDoesNothing) {
    std::shared_ptr<HTTPExchange> kept;
    start([&](std::shared_ptr<HTTPExchange> exchange) {
        kept = exchange;
        // The handler writes a raw answer, head included, and ends the request only after the
        // write has been reported.
        exchange->write(toBytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), [exchange](bool ok) {
            EXPECT_TRUE(ok);
            exchange->finish();
        });
    });
    connection_->feed("GET / HTTP/1.1\r\n\r\n");
    // Taken after the first finish. A repeated finish that started another read would raise this
    // count, and two reads on one connection would compete for the same bytes.
    const int receivesBefore = connection_->receives;
    kept->finish();
    kept->finish(true);
    queue_->runUntilIdle();
    EXPECT_FALSE(connection_->closed);
    EXPECT_EQ(connection_->receives, receivesBefore);
    // A respond on a closed connection sends nothing and ends the request.
    driver_->close();
    // Built by hand around the closed driver, since a closed connection would deliver no further
    // request.
    auto late = std::make_shared<HTTPExchange>(BLRequestHead{}, driver_, 0);
    late->respond(200, {}, toBytes("x"));
    EXPECT_TRUE(late->isFinished());
    EXPECT_EQ(connection_->sent, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

}  // namespace
}  // namespace tidewick
