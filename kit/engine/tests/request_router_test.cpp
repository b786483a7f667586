// The router the engine installs in its server, called directly with in-memory bodies.
#include <gtest/gtest.h>

#include "kit/common/json.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/tests/loopback_engine.h"
#include "kit/engine/transfer_engine.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/trusted_device.h"

namespace tidewick {
namespace {

using testing::EngineRig;

// A body that records whether the route read it.
struct WatchedBody final : HTTPBodyReader {
    // The flag is set when the coroutine body runs, and asio awaitables start lazily, so a route
    // counts as reading only once it awaits next. Answering nullopt at once means a route that
    // does read shows up as a failed expectation, not as a test that hangs.
    asio::awaitable<std::optional<Bytes>> next() override {
        read = true;
        co_return std::nullopt;
    }
    bool read = false;
};

// The parts of a response that the tests compare, copied out so they can be checked on the test
// thread after the coroutine has ended.
struct Routed {
    int status = 0;
    HTTPHeaders headers;
    std::string body;
};

// Runs the handler on the rig's runtime and blocks until it has answered. The default host stands
// for the sender's address, and the route table test later looks for it in the peer list.
Routed routeThrough(EngineRig& rig, const HTTPServerTransport::Handler& router, std::string method,
                    std::string target, std::string body = {}, std::string host = "10.0.0.20") {
    // The GET given here is only a placeholder for the assignment below it. The lower-case "post"
    // row depends on the method reaching the router unchanged.
    HTTPRequestHead head("GET", std::move(target), "HTTP/1.1", {});
    head.method = std::move(method);  // as given, letter case included
    // Everything the coroutine needs comes in as by-value parameters, which are moved into its
    // frame. The reader is passed to the route by reference and is built over the body, so both
    // have to stay alive in that frame until the route has finished.
    auto work = [](HTTPServerTransport::Handler route, HTTPRequestHead head, std::string body,
                   std::string host) -> asio::awaitable<HTTPResponse> {
        DataBodyReader reader(asBytes(body), 1024);
        co_return co_await route(std::move(head), reader, std::move(host));
    };
    auto response = rig.run(work(router, std::move(head), std::move(body), std::move(host)));
    return {response.status, response.headers, toString(response.bodyData())};
}

// The alias is the same for all senders, so only the fingerprint tells them apart in the peer
// list.
std::string registerBody(const std::string& fingerprint) {
    return writeJson(Json(testing::deviceInfo("Sender", fingerprint)), JsonStyle::sorted);
}

// All rows go through one engine and one router, so what one row records is still there for the
// next. The peer check at the end relies on this: it counts what the whole table left behind.
TEST(RequestRouter, AnswersEveryRouteAsTheTableSays) {
    EngineRig rig;
    auto router = rig.engine->makeRouter();
    // Written with the same sorted style that the answers are expected in, because the rows
    // compare whole bodies as text and a different key order would fail them.
    const std::string ownInfo =
        writeJson(Json(rig.run(rig.engine->currentIdentity()).info()), JsonStyle::sorted);
    const std::string json = "application/json";
    // The status of a "*" row is never compared, which is why those rows carry 0.
    struct Case {
        std::string method, target, body;
        int status;
        std::string answer;  // the exact body, or "*" for "not the router's own"
    };
    // The rows pin these rules. Info answers whatever the method, and trailing slashes and a query
    // do not change the route: "/info//?x=1" with DELETE still gives the record. Paths and methods
    // are matched with their letter case, so "/Info" is unknown and "post" is refused. A known
    // path with the wrong method gets a bare 405, while an unknown path gets 404 with a message.
    // The download paths give their own 404 for either method shown. A body of nothing but spaces
    // is refused just like malformed JSON.
    const std::vector<Case> cases{
        {"GET", "/api/localsend/v2/info", "", 200, ownInfo},
        {"DELETE", "/api/localsend/v2/info//?x=1", "ignored", 200, ownInfo},
        {"POST", "/api/localsend/v2/register", registerBody("s1"), 200, ownInfo},
        {"GET", "/api/localsend/v2/register", "", 405, ""},
        {"post", "/api/localsend/v2/register", registerBody("s1"), 405, ""},
        {"POST", "/api/localsend/v2/register", "{not json", 400, R"({"message":"Invalid body"})"},
        {"POST", "/api/localsend/v2/register", std::string(65'537, ' '), 400,
         R"({"message":"Invalid body"})"},
        {"GET", "/api/localsend/v2/prepare-upload", "", 405, ""},
        {"PUT", "/api/localsend/v2/upload", "", 405, ""},
        {"GET", "/api/localsend/v2/cancel", "", 405, ""},
        {"POST", "/api/localsend/v2/cancel?sessionId=none", "", 0, "*"},
        {"POST", "/api/localsend/v2/download", "", 404, R"({"message":"Download API not active"})"},
        {"GET", "/api/localsend/v2/prepare-download/", "", 404,
         R"({"message":"Download API not active"})"},
        {"GET", "/api/localsend/v2/Info", "", 404, R"({"message":"Not found"})"},
        {"GET", "/", "", 404, R"({"message":"Not found"})"},
        {"GET", "/api/tidewick/v1/finish", "", 405, ""},
        {"POST", "/api/tidewick/v1/finish/", "", 0, "*"},
        // No pairing service: the extension's other routes are unknown.
        {"POST", "/api/tidewick/v1/pair", "{}", 404, R"({"message":"Not found"})"},
    };
    for (const auto& c : cases) {
        auto routed = routeThrough(rig, router, c.method, c.target, c.body);
        const auto label = c.method + " " + c.target;
        // These routes are answered by code behind the router, so the row only proves that the
        // request got past the router's own "Not found" and 405 answers.
        if (c.answer == "*") {
            EXPECT_NE(routed.body, R"({"message":"Not found"})") << label;
            EXPECT_NE(routed.status, 405) << label;
            continue;
        }
        EXPECT_EQ(routed.status, c.status) << label;
        EXPECT_EQ(routed.body, c.answer) << label;
        // An empty answer must come without a single header, and a JSON answer with exactly one.
        // Comparing the whole header set also catches extra headers.
        if (c.answer.empty()) {
            EXPECT_TRUE(routed.headers.empty()) << label;
        } else {
            EXPECT_EQ(routed.headers, (HTTPHeaders{{"Content-Type", json}})) << label;
        }
    }
    // The info answer carries no announce field and no download support.
    EXPECT_EQ(ownInfo.find("announce"), std::string::npos);
    // These searches match compact JSON, so a writer that put a space after the colon would fail
    // them although the values were right.
    EXPECT_NE(ownInfo.find(R"("download":false)"), std::string::npos);
    EXPECT_NE(ownInfo.find(R"("version":"2.1")"), std::string::npos);
    // The register sender was recorded, under the address it came from.
    auto peers = rig.run(rig.engine->currentPeers());
    // Only one row registers with success, so the malformed and refused requests must not have
    // added a peer. The assertion stops the test before an empty list is indexed.
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].host, "10.0.0.20");
}

// Being hidden and being recorded are separate: the stranger's register is answered with 403, yet
// its fingerprint ends up in the peer list next to the trusted one.
TEST(RequestRouter, TrustedOnlyHidesFromStrangersButRecordsThem) {
    EngineRig rig;
    TrustedDevice friendDevice;
    friendDevice.fingerprint = "friend";
    friendDevice.alias = "Friend";
    rig.trust->trust(friendDevice);
    rig.engine->visibility()->set({VisibilityMode::trustedOnly, std::nullopt});
    auto router = rig.engine->makeRouter();
    const std::string hidden = R"({"message":"Hidden"})";
    // This request has an empty body and so names no fingerprint that could be matched with a
    // trusted device. It gets the hidden answer.
    EXPECT_EQ(routeThrough(rig, router, "GET", "/api/localsend/v2/info").body, hidden);
    auto stranger = routeThrough(rig, router, "POST", "/api/localsend/v2/register",
                                 registerBody("stranger"), "10.0.0.21");
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.body, hidden);
    auto known = routeThrough(rig, router, "POST", "/api/localsend/v2/register",
                              registerBody("friend"), "10.0.0.22");
    EXPECT_EQ(known.status, 200);
    // The stranger registered first but is expected second, so this list does not follow the order
    // of arrival.
    EXPECT_EQ(rig.peerFingerprints(), (std::vector<std::string>{"friend", "stranger"}));
}

// The engine is built by hand here, not through the rig, so that the test holds the engine pointer
// itself and can drop it while the runtime, the trust store and the pairing service live on.
TEST(RequestRouter, PairingRoutesReachThePairingServiceAndTheRouterOutlivesTheEngine) {
    Runtime runtime(2);
    auto trust = std::make_shared<TrustedDeviceStore>();
    auto identity = testing::testIdentity();
    auto pairing = std::make_shared<PairingService>(
        runtime.executor(), trust, PairingService::Identity::fromEngine(identity, "device-1"),
        nullptr);
    // There is no discovery channel and the interface list is empty. The router is called
    // directly, so this test needs neither.
    auto engine = TransferEngine::make(
        runtime.executor(), identity, ReceiveSettings{}, trust,
        std::make_shared<testing::RecordingServer>(), nullptr,
        std::make_shared<testing::ScriptedClient>(), [] { return std::vector<NetworkInterface>{}; },
        {}, pairing);
    auto router = engine->makeRouter();
    engine.reset();  // the router keeps the receiver and the pairing service, not the engine

    // The counterpart of routeThrough for a test without a rig: it blocks on this test's own
    // runtime, and every call comes from the same host.
    auto call = [&](std::string method, std::string target, std::string body) {
        HTTPRequestHead head(std::move(method), std::move(target), "HTTP/1.1", {});
        auto work = [](HTTPServerTransport::Handler route, HTTPRequestHead head,
                       std::string body) -> asio::awaitable<HTTPResponse> {
            DataBodyReader reader(asBytes(body), 1024);
            co_return co_await route(std::move(head), reader, "10.0.0.30");
        };
        return runBlocking(runtime.executor(), work(router, std::move(head), std::move(body)));
    };
    // The pairing service answers its own routes (a closed code window, a bad body).
    auto pair = call("POST", "/api/tidewick/v1/pair", "{}");
    EXPECT_NE(toString(pair.bodyData()), R"({"message":"Not found"})");
    // Info from a router whose engine is gone: the bare record.
    auto info = call("GET", "/api/localsend/v2/info", "");
    // Without an engine there is no identity to report, so the alias and fingerprint are empty
    // strings, but the route still answers 200 with all four keys.
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(toString(info.bodyData()),
              R"({"alias":"","download":false,"fingerprint":"","version":"2.1"})");
    // A sender still gets a normal answer although no engine is left to take it into a peer list.
    auto registered = call("POST", "/api/localsend/v2/register", registerBody("late"));
    EXPECT_EQ(registered.status, 200);

    // Routes that need no body answer without reading it, however long it would take to come.
    const std::pair<std::string, std::string> unread[] = {
        {"GET", "/api/tidewick/v1/pair"},      {"POST", "/api/tidewick/v1/other"},
        {"POST", "/api/localsend/v2/info"},    {"POST", "/nothing"},
        {"PUT", "/api/localsend/v2/download"}, {"POST", "/api/localsend/v2/cancel"},
        {"POST", "/api/tidewick/v1/finish"},
    };
    // Only the reading matters here. The answers are dropped because the rows mix unknown paths,
    // refused methods and routes that do their work without a body.
    for (const auto& [method, target] : unread) {
        auto work = [](HTTPServerTransport::Handler route, HTTPRequestHead head,
                       std::shared_ptr<WatchedBody> body) -> asio::awaitable<HTTPResponse> {
            co_return co_await route(std::move(head), *body, "10.0.0.30");
        };
        // The body is shared with the coroutine by value, so it outlives the route call and its
        // flag can still be read afterwards.
        auto body = std::make_shared<WatchedBody>();
        runBlocking(runtime.executor(),
                    work(router, HTTPRequestHead(method, target, "HTTP/1.1", {}), body));
        EXPECT_FALSE(body->read) << method << " " << target;
    }
    // The runtime is declared first and would be destroyed last, after the router and the services
    // its threads work for, so it is stopped here while they still exist.
    runtime.stop();
}

// Over the live server: a 404 to an upload of a huge announced body goes out at once, and the
// connection closes right after it instead of waiting for bytes that may never come.
TEST(RequestRouter, AnErrorAnswerClosesTheConnectionInsteadOfReadingOn) {
    // Declared before the engine that uses the folder, so it is destroyed after it.
    testing::TempFolder folder;
    testing::LoopbackEngine receiver(folder.path(), "Receiver");
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Both ways to announce a body are tried. The chunk size 7fffffffffff is hexadecimal for
    // 140,737,488,355,327 bytes and the other length is 10,000,000,000, but just the three bytes
    // "abc" are sent. A server that tried to read the body to its end would wait on both.
    for (const char* framing : {"Transfer-Encoding: chunked\r\n\r\n7fffffffffff\r\nabc",
                                "Content-Length: 10000000000\r\n\r\nabc"}) {
        // Each framing needs a connection of its own, since the server is expected to close it
        // after the answer.
        testing::TLSTestClient client(context, receiver.port, nullptr, 10);
        ASSERT_TRUE(client.ready());
        ASSERT_TRUE(client.send(std::string("POST /nothing HTTP/1.1\r\n") + framing));
        bool closed = false;
        const auto answer = client.readAll(&closed);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << framing << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << framing;
        EXPECT_TRUE(closed) << framing;
    }
    SSL_CTX_free(context);
}

}  // namespace
}  // namespace tidewick
