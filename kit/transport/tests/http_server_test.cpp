#include "kit/transport/http_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <thread>

#include "kit/common/sha256.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/identity_store.h"

namespace tidewick {
namespace {

using testing::eventually;

using testing::RawClient;
using testing::runCommand;
using testing::TLSTestClient;

// What the test handler saw, for the assertions.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> hosts;
    std::vector<std::string> bodyErrors;
    int holding = 0;

    void note(std::vector<std::string>& list, std::string value) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(value));
        changed.notify_all();
    }
    template <typename Predicate>
    bool waitUntil(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), predicate);
    }
};

class HTTPServerTest : public ::testing::Test {
protected:
    // Routes: /echo answers the body; /small answers one of at most 1000 bytes, else 413;
    // /sha answers "size sha256" of the body; /ignore reads nothing; /file answers a range of
    // `bigFile`; /hold reads until the body fails.
    HTTPServerTransport::Handler handler() {
        return [this](HTTPRequestHead head, HTTPBodyReader& body,
                      std::string host) -> asio::awaitable<HTTPResponse> {
            seen.note(seen.hosts, host);
            auto path = head.path();
            if (path == "/echo") {
                auto bytes = co_await body.collect(1 << 20);
                co_return HTTPResponse{200, {}, HTTPResponse::DataBody{bytes}};
            }
            if (path == "/small") {
                std::optional<Bytes> bytes;
                try {
                    bytes = co_await body.collect(1000);
                } catch (const HTTPError&) {
                }
                co_return bytes ? HTTPResponse{200, {}, HTTPResponse::DataBody{*bytes}}
                                : HTTPResponse::fromStatus(413);
            }
            if (path == "/sha") {
                StreamingSHA256 hash;
                std::int64_t size = 0;
                while (auto piece = co_await body.next()) {
                    hash.update(*piece);
                    size += static_cast<std::int64_t>(piece->size());
                }
                co_return HTTPResponse{200,
                                       {},
                                       HTTPResponse::DataBody{toBytes(std::to_string(size) + " " +
                                                                      hash.finalizeHex())}};
            }
            if (path == "/file") {
                auto query = head.query();
                co_return HTTPResponse{200,
                                       {},
                                       HTTPResponse::FileBody{bigFile, std::stoll(query["offset"]),
                                                              std::stoll(query["length"])}};
            }
            if (path == "/hold") {
                {
                    std::lock_guard lock(seen.mutex);
                    ++seen.holding;
                    seen.changed.notify_all();
                }
                try {
                    while (co_await body.next()) {
                    }
                    seen.note(seen.bodyErrors, "ended");
                } catch (const HTTPError& error) {
                    seen.note(seen.bodyErrors, error.what());
                }
                co_return HTTPResponse::fromStatus(200);
            }
            co_return HTTPResponse{200, {}, HTTPResponse::DataBody{toBytes(path)}};
        };
    }

    int start(std::shared_ptr<TLSContext> identity = nullptr, NWHTTPServer::Options options = {}) {
        server = std::make_unique<NWHTTPServer>(runtime.executor(), std::move(identity), options);
        runBlocking(runtime.executor(), server->start(0, handler()));
        return *server->localPort();
    }

    void makeBigFile(std::size_t size) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 7919) >> 3);
        testing::writeFile(bigFile, content);
    }

    // Handlers still running when a test ends must not outlive what they touch.
    void TearDown() override { runtime.stop(); }

    Runtime runtime{4};
    testing::TempFolder folder;
    std::filesystem::path bigFile = folder / "big.bin";
    Seen seen;
    std::unique_ptr<NWHTTPServer> server;
};

TEST_F(HTTPServerTest, CurlReusesTheConnectionAndSeesTheSenderAsIPv4) {
    int port = start();
    auto url = "http://127.0.0.1:" + std::to_string(port);
    auto result = runCommand("curl -sv " + url + "/a " + url + "/b 2>&1");
    EXPECT_NE(result.output.find("Re-using existing connection"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("/a"), std::string::npos);
    EXPECT_NE(result.output.find("/b"), std::string::npos);
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST_F(HTTPServerTest, AChunkedUploadArrivesDechunked) {
    int port = start();
    makeBigFile(3'000'017);
    auto expected =
        std::to_string(std::filesystem::file_size(bigFile)) + " " +
        runCommand("sha256sum " + bigFile.string() + " | cut -c1-64").output.substr(0, 64);
    auto result =
        runCommand("curl -s -H 'Transfer-Encoding: chunked' --data-binary @" + bigFile.string() +
                   " http://127.0.0.1:" + std::to_string(port) + "/sha");
    EXPECT_EQ(result.output, expected);
}

TEST_F(HTTPServerTest, FramingTable) {
    int port = start();
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
        bool closes;
    };
    const std::string bigHead = "GET / HTTP/1.1\r\nX-Pad: " + std::string(40'000, 'a');
    const Case cases[] = {
        {"head too large", bigHead,
         "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
         "close\r\n\r\n",
         true},
        {"bad request line", "NONSENSE\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
        // Refused at once, not after the head time-out.
        {"lines ending in bare LF", "GET /x HTTP/1.1\nHost: a\n\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
        {"unread body", "POST /ignore HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789",
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n/ignore", true},
        {"connection close", "GET /x HTTP/1.1\r\nConnection: Close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n/x", true},
        {"HTTP/1.0", "GET /x HTTP/1.0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n/x", true},
        {"two requests in one packet",
         "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /second HTTP/1.1\r\nConnection: "
         "close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc"
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n/second",
         true},
        {"chunked in any case",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: "
         "ChUnKeD\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nabcde", false},
        {"GET without length stays open", "GET /open HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n/open", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port, 2);
        ASSERT_TRUE(client.send(c.request));
        bool closed = false;
        EXPECT_EQ(client.readAll(&closed), c.answer);
        EXPECT_EQ(closed, c.closes);
    }
}

TEST_F(HTTPServerTest, AFileRangeEqualsDdOfTheSameRange) {
    int port = start();
    makeBigFile(3'500'000);
    auto out = folder / "out.bin";
    auto expected = folder / "expected.bin";
    auto result = runCommand("curl -s -D " + (folder / "head.txt").string() + " -o " +
                             out.string() + " 'http://127.0.0.1:" + std::to_string(port) +
                             "/file?offset=100&length=3000000'");
    ASSERT_EQ(result.status, 0);
    runCommand("dd if=" + bigFile.string() + " of=" + expected.string() +
               " iflag=skip_bytes,count_bytes skip=100 count=3000000 bs=1M 2>/dev/null");
    EXPECT_EQ(std::filesystem::file_size(out), 3'000'000u);
    EXPECT_EQ(runCommand("cmp " + out.string() + " " + expected.string()).status, 0);
    EXPECT_NE(testing::readText(folder / "head.txt").find("Content-Length: 3000000\r\n"),
              std::string::npos);

    // A file shorter than the announced length ends the connection instead of leaving the
    // peer waiting for bytes that never come.
    RawClient client(port, 5);
    client.send("GET /file?offset=3499000&length=5000 HTTP/1.1\r\n\r\n");
    bool closed = false;
    auto answer = client.readAll(&closed);
    EXPECT_TRUE(closed);
    EXPECT_NE(answer.find("Content-Length: 5000\r\n"), std::string::npos);
    EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, 1000u);
}

std::string plainAnswer(const std::string& body, bool keepAlive = true) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n" + body;
}

TEST_F(HTTPServerTest, WhenFullTheLongestIdleConnectionGivesUpItsSlot) {
    NWHTTPServer::Options options;
    options.maxConnections = 4;
    options.evictionGrace = std::chrono::seconds(60);
    // Only eviction may end a connection here, however slowly a loaded machine runs the test.
    options.headTimeout = std::chrono::minutes(10);
    options.idleTimeout = std::chrono::minutes(10);
    int port = start(nullptr, options);
    RawClient uploading(port, 30);
    uploading.send("POST /hold HTTP/1.1\r\nContent-Length: 100\r\n\r\nsome");
    ASSERT_TRUE(seen.waitUntil([&] { return seen.holding == 1; }));
    RawClient inHead(port, 30);
    inHead.send("GET /slow HTTP/1.1\r\nHost: x");
    RawClient idleFirst(port, 30);
    idleFirst.send("GET /a HTTP/1.1\r\n\r\n");
    ASSERT_EQ(idleFirst.read(plainAnswer("/a").size()), plainAnswer("/a"));
    // The server turns a connection idle only after its answer is written, which a loaded
    // machine may do after the client has read it: wait, so the idle order is the test's.
    ASSERT_TRUE(eventually([&] { return server->idleConnectionCount() == 1; }));
    RawClient idleSecond(port, 30);
    idleSecond.send("GET /b HTTP/1.1\r\n\r\n");
    ASSERT_EQ(idleSecond.read(plainAnswer("/b").size()), plainAnswer("/b"));
    ASSERT_TRUE(eventually([&] { return server->idleConnectionCount() == 2; }));
    ASSERT_EQ(server->connectionCount(), 4u);

    // Idle connections go first, the one idle longest before the other (a newcomer, once
    // answered, is idle too, but for a shorter time).
    bool closed = false;
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (auto* evicted : {&idleFirst, &idleSecond}) {
        newcomers.push_back(std::make_unique<RawClient>(port, 30));
        newcomers.back()->send("GET /new HTTP/1.1\r\n\r\n");
        EXPECT_EQ(newcomers.back()->read(plainAnswer("/new").size()), plainAnswer("/new"));
        EXPECT_EQ(evicted->readAll(&closed), "");
        EXPECT_TRUE(closed);
    }
    newcomers.clear();
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 2; }));

    // Requests in progress and a head within its grace time keep their slots: with nothing
    // else to take, a newcomer waits in the listen backlog.
    RawClient secondUpload(port, 30);
    secondUpload.send("POST /hold HTTP/1.1\r\nContent-Length: 4\r\n\r\n");
    RawClient thirdUpload(port, 30);
    thirdUpload.send("POST /hold HTTP/1.1\r\nContent-Length: 4\r\n\r\n");
    ASSERT_TRUE(seen.waitUntil([&] { return seen.holding == 3; }));
    RawClient waiting(port, 1);
    waiting.send("GET /waited HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(waiting.readAll(&closed), "");
    EXPECT_FALSE(closed);
    EXPECT_EQ(server->connectionCount(), 4u);
    // Once an upload ends its connection is idle, and the waiting newcomer takes its slot.
    secondUpload.send("done");
    ASSERT_EQ(secondUpload.read(plainAnswer("").size()), plainAnswer(""));
    EXPECT_EQ(waiting.readAll(), plainAnswer("/waited", false));
    EXPECT_EQ(secondUpload.readAll(&closed), "");
    EXPECT_TRUE(closed);
}

// Silent connections from a few addresses fill the table: a peer with no place takes the
// place of the oldest connection of the address holding the most, at once, instead of waiting
// in the listen backlog for the grace time.
TEST_F(HTTPServerTest, AtTheCapAPeerWithNoPlaceTakesOneFromTheAddressHoldingMost) {
    NWHTTPServer::Options options;
    options.maxConnections = 8;
    options.evictionGrace = std::chrono::minutes(10);
    options.headTimeout = std::chrono::minutes(10);
    options.idleTimeout = std::chrono::minutes(10);
    int port = start(nullptr, options);
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 8; ++i) {
        flood.push_back(std::make_unique<RawClient>(port, 30, sources[i % 4]));
        ASSERT_TRUE(eventually([&] { return server->connectionCount() == std::size_t(i + 1); }));
    }
    RawClient honest(port, 30);
    honest.send("GET /honest HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(honest.readAll(), plainAnswer("/honest", false));
    bool closed = false;
    EXPECT_EQ(flood[0]->readAll(&closed), "");
    EXPECT_TRUE(closed) << "the oldest of the first address holding most went";
}

// Senders that trickle their bodies (here: a few bytes, then nothing, well within the stall
// time) would otherwise hold every slot for as long as they like: once the server is full and
// the grace time has passed, the one trickling longest gives its slot to the newcomer.
TEST_F(HTTPServerTest, WhenFullATricklingRequestGivesUpItsSlot) {
    NWHTTPServer::Options options;
    options.maxConnections = 2;
    options.evictionGrace = std::chrono::milliseconds(300);
    options.stallTimeout = std::chrono::minutes(10);
    options.headTimeout = std::chrono::minutes(10);
    int port = start(nullptr, options);
    RawClient first(port, 30);
    first.send("POST /hold HTTP/1.1\r\nContent-Length: 100000\r\n\r\nx");
    ASSERT_TRUE(seen.waitUntil([&] { return seen.holding == 1; }));
    RawClient second(port, 30);
    second.send("POST /hold HTTP/1.1\r\nContent-Length: 100000\r\n\r\nx");
    ASSERT_TRUE(seen.waitUntil([&] { return seen.holding == 2; }));
    RawClient newcomer(port, 30);
    newcomer.send("GET /new HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(newcomer.readAll(), plainAnswer("/new", false));
    ASSERT_TRUE(seen.waitUntil([&] { return !seen.bodyErrors.empty(); }));
    EXPECT_EQ(seen.bodyErrors[0], HTTPError(HTTPErrorKind::connectionClosed).what());
    bool closed = false;
    first.readAll(&closed);
    EXPECT_TRUE(closed) << "the longest trickling request went first";
}

// One address may keep only so many connections outside requests: its newcomers take the
// slots of its own oldest silent or idle ones at once, while its uploads and other addresses'
// connections keep theirs.
TEST_F(HTTPServerTest, AnAddressWithTooManyWaitingConnectionsGivesUpItsOwnOldest) {
    NWHTTPServer::Options options;
    options.maxWaitingPerAddress = 4;
    // Only displacement may end a connection here.
    options.headTimeout = std::chrono::minutes(10);
    options.idleTimeout = std::chrono::minutes(10);
    options.evictionGrace = std::chrono::minutes(10);
    int port = start(nullptr, options);
    RawClient other(port, 30, "127.0.0.2");
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
    RawClient uploading(port, 30);
    uploading.send("POST /hold HTTP/1.1\r\nContent-Length: 8\r\n\r\nsome");
    ASSERT_TRUE(seen.waitUntil([&] { return seen.holding == 1; }));
    RawClient idle(port, 30);
    idle.send("GET /a HTTP/1.1\r\n\r\n");
    ASSERT_EQ(idle.read(plainAnswer("/a").size()), plainAnswer("/a"));
    ASSERT_TRUE(eventually([&] { return server->idleConnectionCount() == 1; }));

    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<RawClient>(port, 30));
        // The server takes them from its backlog in this order, so the ages are the test's.
        ASSERT_TRUE(eventually(
            [&] { return server->connectionCount() == std::size_t(std::min(4 + i, 6)); }));
    }
    // The idle connection and the two oldest silent ones made room for the last three.
    bool closed = false;
    for (auto* gone : {&idle, silent[0].get(), silent[1].get()}) {
        EXPECT_EQ(gone->readAll(&closed), "");
        EXPECT_TRUE(closed);
    }
    silent[5]->send("GET /last HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(silent[5]->readAll(), plainAnswer("/last", false));
    other.send("GET /other HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(other.readAll(), plainAnswer("/other", false));
    uploading.send("more");
    EXPECT_EQ(uploading.read(plainAnswer("").size()), plainAnswer(""));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.bodyErrors, std::vector<std::string>{"ended"});
}

TEST_F(HTTPServerTest, ASilentPeerLosesItsSlotAfterTheStallTimeOut) {
    NWHTTPServer::Options options;
    options.stallTimeout = std::chrono::milliseconds(300);
    int port = start(nullptr, options);
    RawClient partialHead(port, 5);
    partialHead.send("GET / HTTP/1.1\r\nHost: x");
    RawClient partialBody(port, 5);
    partialBody.send("POST /hold HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly a little");
    bool closed = false;
    EXPECT_EQ(partialHead.readAll(&closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(seen.waitUntil([&] { return !seen.bodyErrors.empty(); }));
    EXPECT_EQ(seen.bodyErrors[0], HTTPError(HTTPErrorKind::connectionClosed).what());
    EXPECT_NE(partialBody.readAll(&closed).find("Connection: close"), std::string::npos);
    for (int i = 0; i < 500 && server->connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server->connectionCount(), 0u);
}

// A byte now and then is no progress: a peer that drips its body loses its slot as a silent
// one does, however often it sends.
TEST_F(HTTPServerTest, APeerThatTricklesItsBodyLosesItsSlotAfterTheStallTimeOut) {
    NWHTTPServer::Options options;
    options.stallTimeout = std::chrono::milliseconds(300);
    int port = start(nullptr, options);
    RawClient trickler(port, 5);
    ASSERT_TRUE(trickler.send("POST /hold HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"));
    std::atomic<bool> ended{false};
    std::thread dripping([&] {
        while (!ended.load() && trickler.send("x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const bool cut = seen.waitUntil([&] { return !seen.bodyErrors.empty(); });
    ended.store(true);
    dripping.join();
    ASSERT_TRUE(cut);
    EXPECT_EQ(seen.bodyErrors[0], HTTPError(HTTPErrorKind::connectionClosed).what());
}

TEST_F(HTTPServerTest, APeerThatStopsReadingTheAnswerLosesItsSlotAfterTheStallTimeOut) {
    NWHTTPServer::Options options;
    options.stallTimeout = std::chrono::milliseconds(300);
    int port = start(nullptr, options);
    // More than loopback's socket buffers hold, so the server's writes must wait.
    const std::size_t size = 48 << 20;
    makeBigFile(size);
    RawClient reader(port, 5);
    reader.send("GET /file?offset=0&length=" + std::to_string(size) + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 1; }));
    EXPECT_TRUE(eventually([&] { return server->connectionCount() == 0; }));
    bool closed = false;
    auto received = reader.readAll(&closed);
    EXPECT_LT(received.size(), size);
    EXPECT_NE(received.find("Content-Length: " + std::to_string(size)), std::string::npos);
}

// A body its handler takes only up to a limit is read into pieces within it, of known length
// or not: a peer trickling a large one holds no large buffer.
TEST_F(HTTPServerTest, ABoundedBodyIsReadIntoPiecesWithinItsBound) {
    int port = start();
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "of known length");
        RawClient client(port, 5);
        client.send(std::string("POST /small HTTP/1.1\r\n") +
                    (chunked ? "Transfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n"
                             : "Content-Length: 1000000\r\n\r\nfirst"));
        ASSERT_TRUE(eventually([&] { return server->receiveBufferBytes() > 4096; }));
        EXPECT_LT(server->receiveBufferBytes(), 128u << 10) << "the head's and a small piece";
        const std::string more(2000, 'm');
        client.send(chunked ? "7d0\r\n" + more + "\r\n" : more);
        EXPECT_EQ(client.read(12), "HTTP/1.1 413");
    }
}

TEST_F(HTTPServerTest, OnlyAStreamingBodyHoldsALargeReceiveBuffer) {
    int port = start();
    // Heads arrive a piece at a time and the gaps between requests cost a small buffer each.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(port, 5));
        if (i % 2 == 0) {
            clients.back()->send("GET /x HTTP/1.1\r\n\r\n");
            ASSERT_EQ(clients.back()->read(plainAnswer("/x").size()), plainAnswer("/x"));
        } else {
            clients.back()->send("GET /x HTTP/1.1\r\nHost: unfinished");
        }
    }
    ASSERT_TRUE(eventually([&] { return server->connectionCount() == 8; }));
    const std::size_t small = 8 * 8192;
    EXPECT_TRUE(eventually([&] { return server->receiveBufferBytes() > 0; }));
    EXPECT_LE(server->receiveBufferBytes(), small);

    // While a long body streams its connection reads in large pieces; afterwards it is small
    // again. A short body of known length gets a buffer of its own length.
    {
        RawClient uploader(port, 5);
        uploader.send("POST /echo HTTP/1.1\r\nContent-Length: 3000000\r\n\r\nfirst");
        EXPECT_TRUE(eventually([&] { return server->receiveBufferBytes() > (1u << 20); }));
    }
    EXPECT_TRUE(eventually([&] { return server->receiveBufferBytes() <= small + 8192; }));
    RawClient shortBody(port, 5);
    shortBody.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nfirst");
    ASSERT_TRUE(eventually([&] { return server->receiveBufferBytes() > small / 2; }));
    EXPECT_LE(server->receiveBufferBytes(), small + 8192 + 10);
    shortBody.send("-last");
    auto answer = plainAnswer("first-last");
    EXPECT_EQ(shortBody.read(answer.size()), answer);
}

TEST_F(HTTPServerTest, StopFailsARunningUploadAndRefusesNewConnections) {
    int port = start();
    RawClient uploader(port, 5);
    uploader.send("POST /hold HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nfirst bytes");
    ASSERT_TRUE(seen.waitUntil([&] { return seen.holding == 1; }));
    server->stop();
    ASSERT_TRUE(seen.waitUntil([&] { return !seen.bodyErrors.empty(); }));
    EXPECT_EQ(seen.bodyErrors[0], HTTPError(HTTPErrorKind::connectionClosed).what());
    bool closed = false;
    uploader.readAll(&closed);
    EXPECT_TRUE(closed);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(100));  // the posted close of the listener
    RawClient late(port, 1);
    EXPECT_FALSE(late.connected());
}

// The port lies below the ephemeral range, so no client elsewhere on this machine takes it as
// its own while it is free between a stop and a start.
TEST_F(HTTPServerTest, AStoppedServersPortIsFreeForItselfAndForAnotherAtOnce) {
    const int port = testing::freeLoopbackPort();
    server = std::make_unique<NWHTTPServer>(runtime.executor(), nullptr);
    NWHTTPServer other(runtime.executor(), nullptr);
    runBlocking(runtime.executor(), server->start(port, handler()));
    for (int round = 0; round < 30; ++round) {
        RawClient idle(port, 5);  // a kept connection, closed by the stop
        ASSERT_TRUE(idle.connected()) << "round " << round;
        server->stop();
        if (round % 2 == 0) {
            // The same server again: its start waits for the close on its own.
            ASSERT_NO_THROW(runBlocking(runtime.executor(), server->start(port, handler())))
                << "round " << round;
        } else {
            // Another listener, once the stopped one says its listener is closed.
            runBlocking(runtime.executor(), server->listenerClosed());
            ASSERT_NO_THROW(runBlocking(runtime.executor(), other.start(port, handler())))
                << "round " << round;
            other.stop();
            runBlocking(runtime.executor(), other.listenerClosed());
            ASSERT_NO_THROW(runBlocking(runtime.executor(), server->start(port, handler())))
                << "round " << round;
        }
        RawClient client(port, 5);
        client.send("GET /again HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_NE(client.readAll().find("/again"), std::string::npos) << "round " << round;
    }
}

// A port the kernel refuses is asked again after short pauses before it counts as in use; a
// port free at once takes no pause and no second bind.
TEST_F(HTTPServerTest, APortStillRefusedIsAskedAgainAndAFreeOneAtOnce) {
    auto time = std::make_shared<ManualTime>();
    NWHTTPServer::Options options;
    options.sleeper = time;
    const int port = testing::freeLoopbackPort();
    auto settled = [](auto& future) {
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    NWHTTPServer first(runtime.executor(), nullptr, options);
    auto free = spawnFuture(runtime.executor(), first.start(port, handler()));
    ASSERT_TRUE(settled(free)) << "a free port's start waited on a pause";
    ASSERT_NO_THROW(free.get());
    EXPECT_EQ(time->sleepsBegun(), 0u);

    // Let go while the second server pauses after its first ask.
    NWHTTPServer second(runtime.executor(), nullptr, options);
    auto freed = spawnFuture(runtime.executor(), second.start(port, handler()));
    ASSERT_TRUE(eventually([&] { return time->sleepingSince(0); })) << "the first pause";
    first.stop();
    runBlocking(runtime.executor(), first.listenerClosed());
    time->advance(Seconds(0.01));
    ASSERT_TRUE(settled(freed)) << "the ask after the pause";
    ASSERT_NO_THROW(freed.get());
    EXPECT_EQ(second.localPort(), port);
    EXPECT_EQ(time->sleepsBegun(), 1u);

    // Taken for good: in use after a few asks.
    NWHTTPServer third(runtime.executor(), nullptr, options);
    auto refused = spawnFuture(runtime.executor(), third.start(port, handler()));
    for (std::uint64_t pause = 1; pause < 5; ++pause) {
        ASSERT_TRUE(eventually([&] { return time->sleepingSince(pause); })) << "pause " << pause;
        time->advance(Seconds(0.08));
    }
    ASSERT_TRUE(settled(refused)) << "more than four pauses";
    try {
        refused.get();
        FAIL() << "a taken port";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::portInUse);
    }
    EXPECT_EQ(time->sleepsBegun(), 5u);
}

// Only a port in use is asked again: another listener error (here no descriptor left for its
// socket) is reported at once, without a pause.
TEST_F(HTTPServerTest, AListenerErrorOtherThanAPortInUseIsReportedAtOnce) {
    start();  // the runtime's reactor is made with its own descriptors before they run out
    auto time = std::make_shared<ManualTime>();
    NWHTTPServer::Options options;
    options.sleeper = time;
    NWHTTPServer second(runtime.executor(), nullptr, options);
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit tight = original;
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;)
        fillers.push_back(fd);
    auto started = spawnFuture(runtime.executor(), second.start(0, handler()));
    const bool settled = started.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_TRUE(settled) << "the start paused";
    EXPECT_EQ(time->sleepsBegun(), 0u);
    while (started.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        time->advance(Seconds(1));
    try {
        started.get();
        FAIL() << "started without a descriptor";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::other);
    }
}

TEST_F(HTTPServerTest, PortsInUseAndClamping) {
    int port = start();
    NWHTTPServer second(runtime.executor(), nullptr);
    try {
        runBlocking(runtime.executor(), second.start(port, handler()));
        FAIL() << "a taken port";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::portInUse);
        EXPECT_EQ(error.number(), port);
    }
    // Started twice: refused rather than leaking the first listener.
    EXPECT_THROW(runBlocking(runtime.executor(), server->start(0, handler())), TransportError);

    NWHTTPServer high(runtime.executor(), nullptr);
    try {
        runBlocking(runtime.executor(), high.start(70000, handler()));
        EXPECT_EQ(high.localPort(), 65535);
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::portInUse);
        EXPECT_EQ(error.number(), 70000);
    }
}

TEST_F(HTTPServerTest, TheListenerOutlivesRunningOutOfDescriptors) {
    int port = start();
    std::atomic<int> failures = 0;
    server->setListenerFailureHandler([&](const TransportError&) { ++failures; });
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit tight = original;
    tight.rlim_cur = 64;
    std::vector<int> fillers;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    {
        // Connect until the process has no descriptor left: the server's accepts fail too.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 64; ++i) {
            auto client = std::make_unique<RawClient>(port, 2);
            if (!client->connected())
                break;
            clients.push_back(std::move(client));
        }
        for (int fd; (fd = ::dup(0)) >= 0;)
            fillers.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &original);
    }
    RawClient after(port, 5);
    after.send("GET /after HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(after.readAll().find("/after"), std::string::npos);
    EXPECT_EQ(failures, 0);
}

class HTTPSServerTest : public HTTPServerTest {
protected:
    testing::TestIdentity identity = testing::TestIdentity::make(folder.path());
    int startTLS() { return start(TLSContext::server(identity.keyPEM, identity.certificateDER)); }
};

TEST_F(HTTPSServerTest, OutsideClientsSeeTheIdentityOverTLS12And13Only) {
    int port = startTLS();
    auto connect = "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port);
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        auto result = runCommand(connect + " " + version +
                                 " 2>/dev/null | openssl x509 -outform DER | sha256sum");
        EXPECT_EQ(result.output.substr(0, 64), identity.fingerprint) << version;
    }
    auto old = runCommand(connect + " -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' 2>&1");
    EXPECT_NE(old.status, 0) << old.output;
    EXPECT_EQ(old.output.find("BEGIN CERTIFICATE"), std::string::npos);

    auto script = folder / "client.py";
    testing::writeFile(script, R"(
import socket, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
with socket.create_connection(('127.0.0.1', int(sys.argv[1]))) as raw:
    with context.wrap_socket(raw) as tls:
        tls.sendall(b'POST /echo HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello')
        data = b''
        while chunk := tls.recv(65536):
            data += chunk
print(data.decode().split('\r\n\r\n', 1)[1])
)");
    EXPECT_EQ(runCommand("python3 " + script.string() + " " + std::to_string(port)).output,
              "hello\n");
}

TEST_F(HTTPSServerTest, CurlUploadsOverTLS) {
    int port = startTLS();
    makeBigFile(5'000'000);
    auto expected = "5000000 " + runCommand("sha256sum " + bigFile.string()).output.substr(0, 64);
    auto result = runCommand("curl -sk --data-binary @" + bigFile.string() +
                             " https://127.0.0.1:" + std::to_string(port) + "/sha");
    EXPECT_EQ(result.output, expected);
}

TEST_F(HTTPSServerTest, ServesTheStoredDeviceIdentity) {
    TLSIdentityStore::Options options;
    options.keychainFolders = {folder / "keychain"};
    options.applicationTag = "test.device-identity";
    auto loaded = TLSIdentityStore::loadOrCreate(options);
    int port = start(TLSContext::server(loaded));
    auto result = runCommand("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                             " 2>/dev/null | openssl x509 -outform DER | sha256sum");
    EXPECT_EQ(result.output.substr(0, 64), loaded.fingerprint());
}

// Attackers for the availability test, each on its own threads until `stop`: TLS peers that
// finish the handshake and then trickle out a head that never ends, and bare TCP
// connections that never say anything. Both reconnect whenever the server lets go. Each
// trickler has an address of its own, the silent ones share ten, as a crowd of machines.
class Attack {
public:
    // A blocking loopback connection from 127.0.0.`source` (-1 when refused) whose reads give
    // up after a second.
    static int connectTo(int port, int source) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(source - 1));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    Attack(int port, int tricklers, int idlers) : port_(port) {
        context_ = SSL_CTX_new(TLS_client_method());
        for (int i = 0; i < tricklers; ++i)
            threads_.emplace_back([this, i] { trickle(10 + i); });
        threads_.emplace_back([this, idlers] { idle(idlers); });
    }
    ~Attack() {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
        SSL_CTX_free(context_);
    }

private:
    void trickle(int source) {
        while (!stop_) {
            int fd = connectTo(port_, source);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1 && SSL_write(ssl, "GET / HTTP/1.1\r\n", 16) == 16) {
                while (!stop_ && SSL_write(ssl, "X", 1) == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }
    void idle(int count) {
        std::vector<int> clients(static_cast<std::size_t>(count), -1);
        while (!stop_) {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                int& fd = clients[i];
                pollfd ready{fd, POLLIN, 0};
                if (fd >= 0 && ::poll(&ready, 1, 0) > 0) {  // closed by the server
                    ::close(fd);
                    fd = -1;
                }
                if (fd < 0)
                    fd = connectTo(port_, 200 + static_cast<int>(i % 10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int fd : clients)
            if (fd >= 0)
                ::close(fd);
    }

    int port_;
    SSL_CTX* context_;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

// 64 slow heads and 200 silent connections at once, from many addresses, filling a table of
// 64: a well-behaved client is still answered, every time, while the attack goes on.
TEST_F(HTTPSServerTest, AWellBehavedClientIsAnsweredDuringASlowHeadAndIdleConnectionAttack) {
    auto previous = ::signal(SIGPIPE, SIG_IGN);  // the attackers write with OpenSSL's BIO
    NWHTTPServer::Options options;
    options.headTimeout = std::chrono::seconds(2);
    options.idleTimeout = std::chrono::seconds(5);
    options.evictionGrace = std::chrono::milliseconds(300);
    options.maxConnections = 64;
    int port = start(TLSContext::server(identity.keyPEM, identity.certificateDER), options);
    {
        Attack attack(port, 64, 200);
        ASSERT_TRUE(eventually([&] { return server->connectionCount() == 64; }));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < 3; ++i) {
            auto answer = runCommand(
                "curl -sk --max-time 15 https://127.0.0.1:" + std::to_string(port) + "/good");
            EXPECT_EQ(answer.output, "/good") << "attempt " << i;
        }
        EXPECT_TRUE(eventually([&] { return server->connectionCount() == 64; }));
    }
    ::signal(SIGPIPE, previous);
}

// Raises the descriptor limit for a test that holds many connections, and restores it.
class DescriptorRoom {
public:
    explicit DescriptorRoom(rlim_t wanted) {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        rlimit raised = original_;
        raised.rlim_cur = std::min(std::max(original_.rlim_cur, wanted), original_.rlim_max);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0 && raised.rlim_cur >= wanted;
    }
    ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &original_); }
    bool ok() const { return ok_; }

private:
    rlimit original_{};
    bool ok_ = false;
};

// Connections from one loopback source address that connect and never send a byte, all
// opened at once (the kernel completes them; the server takes them from its backlog).
class IdleFlood {
public:
    IdleFlood(const char* source, int port, int count) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
                 errno != EINPROGRESS)) {
                ::close(fd);
                break;
            }
            fds_.push_back(fd);
        }
    }
    ~IdleFlood() {
        for (int fd : fds_)
            ::close(fd);
    }
    std::size_t size() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};

// Thousands of silent connections from one address at once: a client behind them in the
// listen backlog is still answered, and soon. Were each silent one to keep a slot until its
// head time-out or the eviction grace ran out, the client would wait a minute or more.
TEST_F(HTTPSServerTest, AClientIsAnsweredBehindThousandsOfIdleConnectionsFromOneAddress) {
    constexpr int silent = 3000;
    DescriptorRoom room(8192);
    if (!room.ok())
        GTEST_SKIP() << "needs 8192 descriptors";
    int port = startTLS();
    IdleFlood flood("127.0.0.2", port, silent);
    ASSERT_EQ(flood.size(), std::size_t(silent)) << "127.0.0.2 not usable here";
    auto begin = std::chrono::steady_clock::now();
    auto answer =
        runCommand("curl -sk --max-time 60 https://127.0.0.1:" + std::to_string(port) + "/good");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    std::printf("answered behind %d idle connections in %.2f s\n", silent, took.count());
    EXPECT_EQ(answer.output, "/good");
}

// Peers on four addresses, each with sixteen connections open at once (a sender's streams)
// and several requests on each, are all served, while another address holds a thousand
// silent connections.
TEST_F(HTTPSServerTest, PeersOnSeveralAddressesAreServedBesideAnIdleFlood) {
    DescriptorRoom room(4096);
    if (!room.ok())
        GTEST_SKIP() << "needs 4096 descriptors";
    int port = startTLS();
    IdleFlood flood("127.0.0.2", port, 1000);
    ASSERT_EQ(flood.size(), 1000u) << "127.0.0.2 not usable here";
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const char* sources[] = {"127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    constexpr int streams = 16;
    std::latch allOpen(std::size(sources) * streams);
    std::atomic<int> served = 0;
    std::vector<std::thread> peers;
    for (const char* source : sources) {
        for (int stream = 0; stream < streams; ++stream) {
            peers.emplace_back([&, source, stream] {
                TLSTestClient client(context, port, source);
                allOpen.count_down();
                allOpen.wait();
                if (!client.ready())
                    return;
                for (int i = 0; i < 3; ++i) {
                    auto body = std::string(source) + "/" + std::to_string(stream) + "/" +
                                std::to_string(i);
                    auto request =
                        "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
                    if (client.exchange(request) == body)
                        ++served;
                }
            });
        }
    }
    for (auto& peer : peers)
        peer.join();
    SSL_CTX_free(context);
    EXPECT_EQ(served, int(std::size(sources)) * streams * 3);
}

}  // namespace
}  // namespace tidewick
