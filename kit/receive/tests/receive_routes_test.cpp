// The sender's routes called directly with bodies in memory: admission and decision of
// prepare-upload, the session answer and resumption, the upload route's answers, hostile
// names, ranged uploads and the finish route.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <future>
#include <regex>

#include "kit/common/json.h"
#include "kit/common/one_shot.h"
#include "kit/common/sha256.h"
#include "kit/receive/tests/held_body.h"
#include "kit/receive/tests/receive_test_support.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {
namespace {

using testing::LiveReceiver;

constexpr const char* kPhoneHost = "192.168.1.20";

HTTPRequestHead postTo(const std::string& target) {
    return HTTPRequestHead("POST", target, "HTTP/1.1", {});
}

Json deviceInfo(const std::string& fingerprint, bool extension = false) {
    Json info = {{"alias", "Phone"},       {"version", "2.1"},           {"deviceModel", "Pixel"},
                 {"deviceType", "mobile"}, {"fingerprint", fingerprint}, {"port", 53317},
                 {"protocol", "https"},    {"download", false}};
    if (extension)
        info["tidewick"] = {{"version", 1},
                            {"deviceID", "phone"},
                            {"features", {"resume", "ranges", "verify", "tree"}}};
    return info;
}

Json fileEntry(const std::string& id, const std::string& name, std::int64_t size,
               std::optional<std::string> sha256 = std::nullopt, Json tidewick = nullptr) {
    Json entry = {
        {"id", id}, {"fileName", name}, {"size", size}, {"fileType", "application/octet-stream"}};
    if (sha256)
        entry["sha256"] = *sha256;
    if (!tidewick.is_null())
        entry["tidewick"] = tidewick;
    return entry;
}

std::string hexDigest(const std::string& text) {
    return StreamingSHA256::hex(asBytes(text));
}

struct Answer {
    int status = 0;
    std::string body;
    Json json() const { return body.empty() ? Json() : parseJson(body); }
    std::string message() const { return body.empty() ? "" : json().value("message", ""); }
};

class RoutesTest : public ::testing::Test {
protected:
    explicit RoutesTest(LocalSendReceiver::Configuration configuration = {})
        : live(std::move(configuration)) {}

    Answer call(asio::awaitable<HTTPResponse> work) {
        auto response = live.run(std::move(work));
        return {response.status, toString(response.bodyData())};
    }

    Answer prepare(const Json& files, const std::string& query = "", std::string host = kPhoneHost,
                   bool extension = false, const std::string& fingerprint = "fp-phone") {
        Json body = {{"info", deviceInfo(fingerprint, extension)}, {"files", files}};
        return prepareRaw(body.dump(), query, std::move(host));
    }

    Answer prepareRaw(const std::string& text, const std::string& query = "",
                      std::string host = kPhoneHost) {
        DataBodyReader reader(asBytes(text), 4096);
        return call(live.receiver->prepareUpload(postTo("/api/localsend/v2/prepare-upload" + query),
                                                 reader, std::move(host)));
    }

    Answer upload(const std::string& query, const std::string& bytes,
                  std::string host = kPhoneHost) {
        DataBodyReader reader(asBytes(bytes), 1000);
        return call(live.receiver->upload(postTo("/api/localsend/v2/upload?" + query), reader,
                                          std::move(host)));
    }

    Answer finish(const std::string& query, std::string host = kPhoneHost) {
        return call(
            live.receiver->finish(postTo("/api/tidewick/v1/finish?" + query), std::move(host)));
    }

    // "sessionId=...&fileId=...&token=..." of an accepted session's file.
    static std::string fileQuery(const Answer& accepted, const std::string& fileID) {
        auto json = accepted.json();
        return "sessionId=" + json["sessionId"].get<std::string>() + "&fileId=" + fileID +
               "&token=" + json["files"][fileID].get<std::string>();
    }

    std::filesystem::path received() const { return live.settings.saveFolder; }

    LiveReceiver live;
};

TEST_F(RoutesTest, PrepareUploadRefusalsFollowTheTable) {
    auto settings = live.settings;
    settings.pin = "1234";
    live.setSettings(settings);
    const Json one = {{"a", fileEntry("a", "a.txt", 3)}};
    struct Case {
        std::string what;
        std::string body;
        std::string query;
        int status;
        std::string message;
    };
    auto body = [](const Json& files) {
        return Json{{"info", deviceInfo("fp-phone")}, {"files", files}}.dump();
    };
    const std::vector<Case> cases = {
        {"not JSON", "{", "?pin=1234", 400, "Invalid body"},
        {"not an object", "[1]", "?pin=1234", 400, "Invalid body"},
        {"no files, even without a PIN", body(Json::object()), "", 400, "No files"},
        {"traversal", body({{"a", fileEntry("a", "../x", 1)}}), "?pin=1234", 400,
         "Invalid file name"},
        {"nothing usable", body({{"a", fileEntry("a", "/", 1)}}), "?pin=1234", 400,
         "Invalid file name"},
        {"a partial file's name",
         body({{"a", fileEntry("a", "d/.0123456789abcdef0123456789abcdef.tidewick-partial", 1)}}),
         "?pin=1234", 400, "Invalid file name"},
        {"a sidecar's temporary name",
         body({{"a", fileEntry("a", "d/.0123.tidewick-partial.json.0a1b2c3d4e5f.tmp", 1)}}),
         "?pin=1234", 400, "Invalid file name"},
        {"an upload's temporary name", body({{"a", fileEntry("a", ".tidewick-1A2B3C4D.part", 1)}}),
         "?pin=1234", 400, "Invalid file name"},
        {"no PIN", body(one), "", 401, "PIN required"},
        {"empty PIN", body(one), "?pin=", 401, "PIN required"},
        {"wrong PIN", body(one), "?pin=9999", 401, "Wrong PIN"},
    };
    for (const auto& c : cases) {
        auto answer = prepareRaw(c.body, c.query);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.message(), c.message) << c.what;
    }
    EXPECT_EQ(prepare(one, "?pin=1234").status, 200);
}

TEST_F(RoutesTest, OversizedBodyIsRefusedUnread) {
    LiveReceiver small(LocalSendReceiver::Configuration::make(60, 60, 30, 5, 1024));
    std::string text =
        Json{{"info", deviceInfo("fp")}, {"files", {{"a", fileEntry("a", "a", 1)}}}}.dump();
    text.resize(1500, ' ');
    DataBodyReader reader(asBytes(text), 100);
    auto response = small.run(small.receiver->prepareUpload(
        postTo("/api/localsend/v2/prepare-upload"), reader, kPhoneHost));
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(reader.nextPiece().has_value());  // the rest was left unread

    // A head that declares more than the limit is refused before any of the body is read:
    // 16 MiB and a byte at the default limit, 10 GB.
    const std::pair<LiveReceiver*, std::string> declarations[] = {
        {&small, "1025"}, {&live, "16777217"}, {&live, "10737418240"}};
    for (const auto& [receiving, declared] : declarations) {
        DataBodyReader unread(asBytes(text), 100);
        HTTPRequestHead head("POST", "/api/localsend/v2/prepare-upload", "HTTP/1.1",
                             {{"Content-Length", declared}});
        auto refused = receiving->run(receiving->receiver->prepareUpload(head, unread, kPhoneHost));
        EXPECT_EQ(refused.status, 400) << declared;
        EXPECT_EQ(toString(refused.bodyData()), R"({"message":"Invalid body"})") << declared;
        EXPECT_EQ(unread.nextPiece()->size(), 100u) << "nothing of the body was read";
    }
}

// A sender offering a photo library in one request: 16,000 entries of about 300 bytes each
// reach the person; padded to exactly 16 MiB the request still does, one byte more is refused.
TEST_F(RoutesTest, APhotoLibraryInOneRequestReachesThePerson) {
    auto settings = live.settings;
    settings.autoAccept = AutoAcceptPolicy::off;
    live.setSettings(settings);
    auto asked = std::make_shared<std::vector<std::size_t>>();
    LocalSendReceiver::DecisionHandler handler =
        [asked](IncomingRequest request) -> asio::awaitable<IncomingDecision> {
        asked->push_back(request.files.size());
        co_return IncomingDecision::decline();
    };
    live.run(live.receiver->setHandler(handler));

    // Written as text: a tree of 16,000 entries takes longer to build than to parse.
    std::string text = "{\"info\":" + deviceInfo("fp-phone").dump() + ",\"files\":{";
    for (int i = 0; i < 16'000; ++i) {
        const auto id = "7C0D8E5A-3B1F-4E2A-9D6C-" + std::to_string(100'000'000'000 + i);
        text += (i ? ",\"" : "\"") + id + "\":{\"id\":\"" + id + "\",\"fileName\":\"IMG_20260601_" +
                std::to_string(100'000 + i) +
                ".HEIC\",\"size\":2456789,\"fileType\":\"image/heic\",\"sha256\":null,"
                "\"preview\":null,\"metadata\":{\"modified\":\"2026-06-01T12:34:56.789Z\","
                "\"accessed\":\"2026-06-01T12:34:56.789Z\"}}";
    }
    text += "}}";
    ASSERT_GT(text.size(), 4'194'304u);
    ASSERT_LT(text.size(), 16'777'216u);
    EXPECT_EQ(prepareRaw(text).status, 403) << "without a length";
    text.resize(16'777'216, ' ');
    DataBodyReader reader(asBytes(text), 65'536);
    HTTPRequestHead head("POST", "/api/localsend/v2/prepare-upload", "HTTP/1.1",
                         {{"Content-Length", std::to_string(text.size())}});
    EXPECT_EQ(live.run(live.receiver->prepareUpload(head, reader, kPhoneHost)).status, 403);
    EXPECT_EQ(*asked, std::vector<std::size_t>(2, 16'000));
    text.push_back(' ');
    EXPECT_EQ(prepareRaw(text).status, 400) << "16 MiB and a byte, without a length";
    EXPECT_EQ(asked->size(), 2u);
}

// Large bodies are read a few at a time, so that memory stays bounded however many senders
// announce at once: a third while two arrive is refused unread; small ones pass meanwhile.
TEST_F(RoutesTest, LargeBodiesAreReadAFewAtATime) {
    const auto large = HTTPRequestHead("POST", "/api/localsend/v2/prepare-upload", "HTTP/1.1",
                                       {{"Content-Length", "5000000"}});
    auto first = std::make_unique<testing::HeldBody>();
    auto second = std::make_unique<testing::HeldBody>();
    auto a = spawnFuture(live.executor(), live.receiver->prepareUpload(large, *first, "10.0.0.1"));
    auto b = spawnFuture(live.executor(), live.receiver->prepareUpload(large, *second, "10.0.0.2"));
    while (!first->reading() || !second->reading())
        std::this_thread::yield();

    DataBodyReader unread(asBytes(std::string(100, ' ')), 100);
    auto third = live.run(live.receiver->prepareUpload(large, unread, "10.0.0.3"));
    EXPECT_EQ(third.status, 409);
    EXPECT_EQ(toString(third.bodyData()), R"({"message":"Blocked by another session"})");
    EXPECT_TRUE(unread.nextPiece().has_value()) << "the body was left unread";
    // One of unknown length becomes large as it grows: refused then, and read no further.
    testing::HeldBody chunked;
    chunked.hand(Bytes(600'000, ' '));
    chunked.hand(Bytes(600'000, ' '));
    chunked.hand(Bytes(600'000, ' '));
    chunked.hand(std::nullopt);
    auto grown = live.run(live.receiver->prepareUpload(
        HTTPRequestHead("POST", "/api/localsend/v2/prepare-upload", "HTTP/1.1",
                        {{"Transfer-Encoding", "chunked"}}),
        chunked, "10.0.0.4"));
    EXPECT_EQ(grown.status, 409);
    EXPECT_EQ(toString(grown.bodyData()), R"({"message":"Blocked by another session"})");
    const auto rest = live.run(chunked.next());
    ASSERT_TRUE(rest.has_value()) << "read past the refusal";
    EXPECT_EQ(rest->size(), 600'000u);
    EXPECT_EQ(prepare({{"a", fileEntry("a", "a.txt", 3)}}).status, 200);

    first->abort();
    second->hand(std::nullopt);
    EXPECT_EQ(a.get().status, 400);
    EXPECT_EQ(b.get().status, 400);
    DataBodyReader again(asBytes(std::string(100, ' ')), 100);
    EXPECT_EQ(live.run(live.receiver->prepareUpload(large, again, "10.0.0.3")).status, 400)
        << "read, and found short";
}

// Every body being read holds its bytes, whatever its size: senders beyond the budget are
// refused unread as busy, however small their bodies, and served again once a body ends.
TEST_F(RoutesTest, AllBodiesBeingReadShareOneBudget) {
    auto head = [](std::int64_t length) {
        return HTTPRequestHead("POST", "/api/localsend/v2/prepare-upload", "HTTP/1.1",
                               {{"Content-Length", std::to_string(length)}});
    };
    constexpr auto each = LocalSendReceiver::largeBodyBytes;  // the largest that is not large
    constexpr auto count = LocalSendReceiver::bodyBytesAtOnce / each;
    std::vector<std::unique_ptr<testing::HeldBody>> bodies;
    std::vector<std::future<HTTPResponse>> answers;
    for (std::int64_t i = 0; i < count; ++i) {
        bodies.push_back(std::make_unique<testing::HeldBody>());
        answers.push_back(spawnFuture(live.executor(),
                                      live.receiver->prepareUpload(head(each), *bodies.back(),
                                                                   "10.0.1." + std::to_string(i))));
    }
    for (const auto& body : bodies)
        while (!body->reading())
            std::this_thread::yield();

    const std::string small =
        Json{{"info", deviceInfo("fp-small")}, {"files", {{"a", fileEntry("a", "a.txt", 3)}}}}
            .dump();
    for (const auto length : {each, std::int64_t(small.size())}) {
        DataBodyReader unread(asBytes(small), 4096);
        auto refused = live.run(live.receiver->prepareUpload(head(length), unread, "10.0.2.1"));
        EXPECT_EQ(refused.status, 409) << length;
        EXPECT_EQ(toString(refused.bodyData()), R"({"message":"Blocked by another session"})");
        EXPECT_TRUE(unread.nextPiece().has_value()) << "the body was left unread";
    }

    bodies.front()->abort();
    EXPECT_EQ(answers.front().get().status, 400);
    DataBodyReader read(asBytes(small), 4096);
    EXPECT_EQ(
        live.run(live.receiver->prepareUpload(head(std::int64_t(small.size())), read, "10.0.2.1"))
            .status,
        200);
    for (std::size_t i = 1; i < bodies.size(); ++i) {
        bodies[i]->abort();
        EXPECT_EQ(answers[i].get().status, 400);
    }
}

TEST_F(RoutesTest, WrongPINsAreLimitedPerHostAndOverall) {
    auto settings = live.settings;
    settings.pin = "1234";
    live.setSettings(settings);
    const Json one = {{"a", fileEntry("a", "a.txt", 3)}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(prepare(one, "?pin=0000").message(), "Wrong PIN");
    EXPECT_EQ(prepare(one, "?pin=1234").status, 429) << "even with the right PIN";
    auto other = prepare(one, "?pin=1234", "192.168.1.21");
    EXPECT_EQ(other.status, 200) << other.body;
}

TEST_F(RoutesTest, SlotAdmitsOneWaiterAndRefusesTheThird) {
    auto settings = live.settings;
    settings.autoAccept = AutoAcceptPolicy::off;
    live.setSettings(settings);
    auto gate = OneShot<IncomingDecision>::make();
    LocalSendReceiver::DecisionHandler handler = [gate](IncomingRequest) { return gate->wait(); };
    live.run(live.receiver->setHandler(handler));
    const Json one = {{"a", fileEntry("a", "a.txt", 3)}};
    Json body = {{"info", deviceInfo("fp-1")}, {"files", one}};
    const auto text = body.dump();
    DataBodyReader first(asBytes(text), 4096), second(asBytes(text), 4096);
    auto pending = spawnFuture(
        live.executor(), live.receiver->prepareUpload(postTo("/api/localsend/v2/prepare-upload"),
                                                      first, "10.0.0.1"));
    while (!live.run(live.receiver->slotState()).taken)
        std::this_thread::yield();
    auto waiting = spawnFuture(
        live.executor(), live.receiver->prepareUpload(postTo("/api/localsend/v2/prepare-upload"),
                                                      second, "10.0.0.2"));
    while (live.run(live.receiver->slotState()).waiters == 0)
        std::this_thread::yield();
    auto third = prepare(one, "", "10.0.0.3");
    EXPECT_EQ(third.status, 409);
    EXPECT_EQ(third.message(), "Blocked by another session");
    gate->complete(IncomingDecision::decline());
    EXPECT_EQ(pending.get().status, 403);
    EXPECT_EQ(waiting.get().status, 403);
    EXPECT_EQ(live.run(live.receiver->slotState()), (LocalSendReceiver::SlotState{false, 0}));
}

TEST_F(RoutesTest, NoHandlerRejects) {
    auto settings = live.settings;
    settings.autoAccept = AutoAcceptPolicy::off;
    live.setSettings(settings);
    auto answer = prepare({{"a", fileEntry("a", "a.txt", 3)}});
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.message(), "Rejected");
    EXPECT_TRUE(live.snapshots().empty());
}

TEST(RoutesTrustTest, ClaimedFingerprintOfATrustedDeviceIsNotEnough) {
    LiveReceiver live;
    TrustedDevice device;
    device.fingerprint = "fp-mac";
    device.alias = "Mac";
    device.verification = TrustVerification::pin;
    device.autoAccept = true;
    live.trust->trust(device);
    auto gate = std::make_shared<VisibilityGate>(
        live.trust, VisibilityState{VisibilityMode::trustedOnly, std::nullopt});
    live.receiver = LocalSendReceiver::make(live.executor(), live.store, live.trust, live.hub,
                                            live.settings, {}, nullptr, gate);
    Json body = {{"info", deviceInfo("fp-mac")}, {"files", {{"a", fileEntry("a", "a.txt", 1)}}}};
    const auto text = body.dump();
    DataBodyReader reader(asBytes(text), 4096);
    auto refused = live.run(live.receiver->prepareUpload(postTo("/api/localsend/v2/prepare-upload"),
                                                         reader, kPhoneHost));
    EXPECT_EQ(refused.status, 403);
    // With the PIN it proves the claim.
    auto settings = live.settings;
    settings.pin = "4321";
    live.run(live.receiver->setSettings(settings));
    DataBodyReader again(asBytes(text), 4096);
    auto accepted = live.run(live.receiver->prepareUpload(
        postTo("/api/localsend/v2/prepare-upload?pin=4321"), again, kPhoneHost));
    EXPECT_EQ(accepted.status, 200);
}

TEST_F(RoutesTest, AcceptedSessionAnswersTokensAndSnapshot) {
    auto answer = prepare({{"a", fileEntry("a", "a.txt", 3)}, {"b", fileEntry("b", "b.txt", 4)}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto json = answer.json();
    EXPECT_TRUE(std::regex_match(
        json["sessionId"].get<std::string>(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    const auto a = json["files"]["a"].get<std::string>(), b = json["files"]["b"].get<std::string>();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(a, b);
    EXPECT_FALSE(json.contains("tidewick")) << "a plain sender gets the plain answer";
    auto snapshots = live.snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].files.size(), 2u);
    EXPECT_EQ(snapshots[0].files[0].state, TransferFileState::queued());
    EXPECT_TRUE(live.run(live.receiver->watchdogRunning()));
}

TEST_F(RoutesTest, TextMessageIsDeliveredAsText) {
    Json entry = fileEntry("t", "message.txt", 5);
    entry["fileType"] = "text/plain";
    entry["preview"] = "hello";
    auto answer = prepare({{"t", entry}});
    EXPECT_EQ(answer.status, 204);
    EXPECT_TRUE(answer.body.empty());
    auto snapshots = live.snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].text, "hello");
    EXPECT_EQ(snapshots[0].state, TransferState::finished());
    EXPECT_FALSE(live.run(live.receiver->activeSession()).has_value());
}

TEST_F(RoutesTest, UploadAnswersFollowTheTable) {
    const std::string content = "hello";
    auto accepted = prepare({{"a", fileEntry("a", "a.txt", 5, hexDigest(content))},
                             {"b", fileEntry("b", "b.txt", 5, hexDigest("other"))},
                             {"c", fileEntry("c", "c.txt", 5)},
                             {"e", fileEntry("e", "e.txt", 0, hexDigest(""))}});
    ASSERT_EQ(accepted.status, 200);
    const auto session = accepted.json()["sessionId"].get<std::string>();
    const auto qa = fileQuery(accepted, "a"), qb = fileQuery(accepted, "b"),
               qc = fileQuery(accepted, "c");
    struct Case {
        std::string what;
        std::string query;
        std::string body;
        std::string host;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing token", "sessionId=" + session + "&fileId=a", content, kPhoneHost, 400,
         "Missing parameters"},
        {"empty session", "sessionId=&fileId=a&token=x", content, kPhoneHost, 400,
         "Missing parameters"},
        {"other session", "sessionId=nope&fileId=a&token=x", content, kPhoneHost, 403,
         "Invalid session"},
        {"other host", qa, content, "192.168.1.99", 403, "Invalid token or IP address"},
        {"unknown file", "sessionId=" + session + "&fileId=z&token=x", content, kPhoneHost, 403,
         "Invalid token or IP address"},
        {"wrong token", "sessionId=" + session + "&fileId=a&token=" + std::string(32, '0'), content,
         kPhoneHost, 403, "Invalid token or IP address"},
        {"offset without resume", qa + "&offset=0", content, kPhoneHost, 400, "Invalid offset"},
        {"one byte more", qc, "hello!", kPhoneHost, 400, "More data than announced"},
        {"one byte less", qc, "hell", kPhoneHost, 400, "Incomplete file"},
        {"wrong checksum", qb, content, kPhoneHost, 422, "Checksum mismatch"},
        {"saved", qa, content, "::ffff:192.168.1.20", 200, ""},
        {"saved twice", qa, content, kPhoneHost, 409, "File already received"},
    };
    for (const auto& c : cases) {
        auto answer = upload(c.query, c.body, c.host);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(answer.message(), c.message) << c.what;
    }
    EXPECT_EQ(testing::readText(received() / "a.txt"), content);
    // Failed uploads leave nothing, not even their temporary files.
    EXPECT_EQ(LiveReceiver::listing(received()), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(upload(fileQuery(accepted, "e"), "").status, 200);
    EXPECT_EQ(upload(qc, content).status, 200) << "a failed file may be sent again";
    auto snapshot = live.snapshots().at(0);
    for (const auto& file : snapshot.files) {
        if (file.id == "a" || file.id == "c") {
            EXPECT_EQ(file.verified, file.id == "a");
        }
    }
}

TEST_F(RoutesTest, HostileNamesLandInsideTheFolderOrAreRefused) {
    const auto outside = live.folder / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(received());
    std::filesystem::create_directory_symlink(outside, received() / "linked");
    const std::string longName(300, 'n');
    struct Case {
        std::string name;
        std::optional<std::string> saved;  // relative to the folder; nullopt: refused
    };
    const std::vector<Case> cases = {
        {"../escape.txt", std::nullopt},
        {"a/../../escape.txt", std::nullopt},
        {"/etc/passwd", "etc/passwd"},
        {std::string("nul\0name.txt", 12), "nulname.txt"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"./ok.txt", "ok.txt"},
        {".0123456789abcdef0123456789abcdef.tidewick-partial.json", std::nullopt},
        {"linked/inside.txt", std::nullopt},
        {"ctl\x01\x1f.txt", "ctl.txt"},
        {"bidi\u202Egnp.exe", "bidignp.exe"},
        {longName + ".txt", std::string(251, 'n') + ".txt"},
    };
    for (const auto& c : cases) {
        auto accepted = prepare({{"f", fileEntry("f", c.name, 2)}});
        if (accepted.status == 200) {
            auto answer = upload(fileQuery(accepted, "f"), "ok");
            if (c.saved) {
                EXPECT_EQ(answer.status, 200) << c.name << ": " << answer.body;
            } else {
                EXPECT_NE(answer.status, 200) << c.name;
            }
            live.run(live.receiver->cancelLocally(live.snapshots().back().id));
        } else {
            EXPECT_EQ(accepted.status, 400) << c.name;
        }
        if (c.saved) {
            EXPECT_TRUE(std::filesystem::is_regular_file(received() / *c.saved)) << c.name;
        }
    }
    EXPECT_TRUE(LiveReceiver::listing(outside).empty());
    EXPECT_FALSE(std::filesystem::exists(live.folder / "escape.txt"));
}

class ExtensionRoutesTest : public RoutesTest {
protected:
    using RoutesTest::RoutesTest;

    // One file sent in ranges by a sender that agreed on the extension.
    Answer prepareRanged(std::int64_t size, std::optional<std::string> sha256 = std::nullopt,
                         std::string host = kPhoneHost) {
        return prepare({{"f", fileEntry("f", "big.bin", size, sha256, {{"key", "k1"}})}}, "",
                       std::move(host), true);
    }
};

TEST_F(ExtensionRoutesTest, RangesThenFinishVerifyAndPlaceTheFile) {
    std::string content(300'000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    auto accepted = prepareRanged(static_cast<std::int64_t>(content.size()));
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.json()["tidewick"]["features"],
              Json({"resume", "ranges", "verify", "tree"}));
    const auto q = fileQuery(accepted, "f");
    for (const auto* bad : {"-1", "5%20", "", "300001", "x"})
        EXPECT_EQ(upload(q + "&offset=" + bad, "").message(), "Invalid offset") << bad;
    // The end of the file with nothing after it is a range like any other.
    auto atEnd = upload(q + "&offset=300000", "");
    EXPECT_EQ(atEnd.status, 200) << atEnd.body;
    EXPECT_EQ(atEnd.json(), Json({{"received", 0}}));
    // The second half first, then the first: out of order, as two parallel writers may land.
    auto second = upload(q + "&offset=%2B150000", content.substr(150'000));
    EXPECT_EQ(second.json(), Json({{"received", 150000}}));
    auto early = finish(q);
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.json(), Json({{"received", 150000}}));
    auto first = upload(q + "&offset=0", content.substr(0, 150'000));
    EXPECT_EQ(first.json(), Json({{"received", 300000}}));
    auto wrong = finish(q + "&sha256=" + std::string(64, 'f'));
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(finish(q).json(), Json({{"received", 0}})) << "the partial file went with it";
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{});

    // Sent again whole through the ranged road, then verified with an upper-case digest.
    EXPECT_EQ(upload(q + "&offset=0", content).json(), Json({{"received", 300000}}));
    std::string upper = hexDigest(content);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    auto done = finish(q + "&sha256=" + upper);
    EXPECT_EQ(done.json(), Json({{"received", 300000}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);
    EXPECT_EQ(live.snapshots().at(0).state, TransferState::finished());
    // The record of where the file went stays for a sender that didn't hear, until the
    // receiver stops (or the retry window passes).
    EXPECT_EQ(LiveReceiver::listing(received()).size(), 2u);
    live.run(live.receiver->stop());
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{"big.bin"});
}

// A receiver killed after it moved a finished file into place, before its answer left: the
// sender comes back to the restarted receiver, is told every byte is there, and the file stays
// one copy. Killed just before the move, the file is taken up from its partial file instead.
TEST_F(ExtensionRoutesTest, AReceiverKilledAfterTheMoveTellsTheSenderAgain) {
    const std::string content(1000, 'w');
    const auto digest = hexDigest(content);
    auto restart = [this] {
        live.receiver.reset();  // no stop: as after a kill
        live.receiver = LocalSendReceiver::make(live.executor(), live.store, live.trust, live.hub,
                                                live.settings, LocalSendReceiver::Configuration{});
    };
    auto accepted = prepareRanged(1000, digest);
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content).status, 200);
    EXPECT_EQ(finish(fileQuery(accepted, "f")).status, 200);  // the answer that got lost
    restart();

    auto again = prepareRanged(1000, digest);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["tidewick"]["received"], Json({{"f", {{0, 1000}}}}));
    auto done = finish(fileQuery(again, "f"));
    EXPECT_EQ(done.json(), Json({{"received", 1000}, {"verified", true}}));
    const auto snapshot = live.snapshots().back();
    EXPECT_EQ(snapshot.state, TransferState::finished());
    EXPECT_EQ(snapshot.files.at(0).localURL, received() / "big.bin");
    live.run(live.receiver->stop());
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);

    // Killed after the record was written, before the move: the partial file is still whole
    // and is taken up.
    live.run(live.receiver->start());
    accepted = prepareRanged(1000, digest);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content).status, 200);
    restart();
    for (const auto& entry : std::filesystem::directory_iterator(received())) {
        if (!entry.path().string().ends_with(TidewickNames::sidecarSuffix))
            continue;
        auto record = parseJson(testing::readText(entry.path()));
        record["savedAs"] = "big (1).bin";
        record["savedInode"] = 1;
        testing::writeFile(entry.path(), record.dump());
    }
    again = prepareRanged(1000, digest);
    EXPECT_EQ(again.json()["tidewick"]["received"], Json({{"f", {{0, 1000}}}}));
    EXPECT_EQ(finish(fileQuery(again, "f")).json(), Json({{"received", 1000}, {"verified", true}}));
    live.run(live.receiver->stop());
    EXPECT_EQ(LiveReceiver::listing(received()),
              (std::vector<std::string>{"big (1).bin", "big.bin"}));

    // The saved file changed since (another file under its name): the record no longer holds,
    // and the file is received again beside it.
    live.run(live.receiver->start());
    accepted = prepareRanged(1000, digest);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content).status, 200);
    EXPECT_EQ(finish(fileQuery(accepted, "f")).status, 200);
    restart();
    testing::writeFile(received() / "replacement", content);  // saved over it, as editors do
    std::filesystem::rename(received() / "replacement", received() / "big (2).bin");
    again = prepareRanged(1000, digest);
    EXPECT_FALSE(again.json()["tidewick"].contains("received")) << again.body;
}

// Killed after a finish was answered, within the retry window: the record is left for a sender
// that never comes back. The next receiver takes it up and removes it at its stop (or when
// the window has passed); a pair still being received stays.
TEST_F(ExtensionRoutesTest, ARecordAKilledReceiverLeftGoesWithTheNextReceiver) {
    const std::string content(1000, 'r');
    auto accepted = prepareRanged(1000, hexDigest(content));
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content).status, 200);
    EXPECT_EQ(finish(fileQuery(accepted, "f")).status, 200);
    ASSERT_EQ(LiveReceiver::listing(received()).size(), 2u);
    LSFile other;
    other.id = "g";
    other.fileName = "other.bin";
    other.size = 10;
    other.tidewick = TidewickFileInfo{};
    other.tidewick->key = "k2";
    PartialFile::open(received(), "another sender", other, 604'800);

    live.receiver.reset();  // no stop: as after a kill
    live.receiver = LocalSendReceiver::make(live.executor(), live.store, live.trust, live.hub,
                                            live.settings, LocalSendReceiver::Configuration{});
    live.run(live.receiver->start());
    live.run(live.receiver->stop());
    auto left = LiveReceiver::listing(received());
    std::erase_if(left, [](const std::string& name) { return name.ends_with(".tmp"); });
    EXPECT_EQ(left.size(), 3u) << "the record-only sidecar should be gone";
    EXPECT_TRUE(std::ranges::count_if(left,
                                      [](const std::string& name) {
                                          return name.ends_with(TidewickNames::partialSuffix);
                                      }) == 1)
        << "the other sender's pair stays";
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);
}

// The same for a file that came in one upload: the restarted receiver tells the resuming
// sender every byte is there and answers its finish from the saved file. A sender that cannot
// resume leaves no record.
TEST_F(ExtensionRoutesTest, AReceiverKilledAfterAWholeUploadTellsTheSenderAgain) {
    const std::string content(1000, 'w');
    const auto digest = hexDigest(content);
    auto accepted = prepareRanged(1000, digest);
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "f"), content).status, 200);  // the answer got lost
    live.receiver.reset();                                             // no stop: as after a kill
    live.receiver = LocalSendReceiver::make(live.executor(), live.store, live.trust, live.hub,
                                            live.settings, LocalSendReceiver::Configuration{});
    auto again = prepareRanged(1000, digest);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["tidewick"]["received"], Json({{"f", {{0, 1000}}}}));
    EXPECT_EQ(finish(fileQuery(again, "f")).json(), Json({{"received", 1000}, {"verified", true}}));
    live.run(live.receiver->stop());
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{"big.bin"});

    live.run(live.receiver->start());
    auto plain = prepare({{"p", fileEntry("p", "plain.txt", 5)}});
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(upload(fileQuery(plain, "p"), "plain").status, 200);
    EXPECT_EQ(LiveReceiver::listing(received()),
              (std::vector<std::string>{"big.bin", "plain.txt"}));
}

// A returning sender whose file changed under the same key, name and size (another SHA-256,
// announced, or given only in the finish) is not told the file is there: the new content is
// received beside the saved one.
TEST_F(ExtensionRoutesTest, AChangedFileUnderTheSameKeyIsReceivedAgain) {
    const std::string first(1000, '1'), second(1000, '2'), third(1000, '3');
    auto accepted = prepareRanged(1000, hexDigest(first));
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", first).status, 200);
    EXPECT_EQ(finish(fileQuery(accepted, "f")).status, 200);

    auto announced = prepareRanged(1000, hexDigest(second));
    ASSERT_EQ(announced.status, 200);
    EXPECT_FALSE(announced.json()["tidewick"].contains("received")) << announced.body;
    EXPECT_EQ(upload(fileQuery(announced, "f") + "&offset=0", second).status, 200);
    EXPECT_EQ(finish(fileQuery(announced, "f")).json(),
              Json({{"received", 1000}, {"verified", true}}));

    auto unannounced = prepareRanged(1000);
    ASSERT_EQ(unannounced.status, 200);
    const auto q = fileQuery(unannounced, "f");
    auto changed = finish(q + "&sha256=" + hexDigest(third));
    EXPECT_EQ(changed.status, 409) << changed.body;
    EXPECT_EQ(changed.json(), Json({{"received", 0}}));
    EXPECT_EQ(upload(q + "&offset=0", third).status, 200);
    EXPECT_EQ(finish(q + "&sha256=" + hexDigest(third)).json(),
              Json({{"received", 1000}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), first);
    EXPECT_EQ(testing::readText(received() / "big (1).bin"), second);
    EXPECT_EQ(testing::readText(received() / "big (2).bin"), third);
}

// The hidden partial file deleted under its sidecar: the file starts over instead of failing
// at every write.
TEST_F(ExtensionRoutesTest, APartialFileDeletedUnderItsSidecarStartsOver) {
    std::string content(300'000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    auto accepted = prepareRanged(static_cast<std::int64_t>(content.size()), hexDigest(content));
    const auto q = fileQuery(accepted, "f");
    EXPECT_EQ(upload(q + "&offset=0", content.substr(0, 150'000)).status, 200);
    std::size_t deleted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(received()))
        if (entry.path().string().ends_with(TidewickNames::partialSuffix))
            deleted += std::filesystem::remove(entry.path()) ? 1 : 0;
    ASSERT_EQ(deleted, 1u);

    auto second = upload(q + "&offset=150000", content.substr(150'000));
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json(), Json({{"received", 150000}}));
    auto early = finish(q);
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.json(), Json({{"received", 150000}}));
    EXPECT_EQ(upload(q + "&offset=0", content.substr(0, 150'000)).status, 200);
    EXPECT_EQ(finish(q).json(), Json({{"received", 300000}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);

    // Deleted while the file waits for its finish: the finish starts it over too.
    accepted = prepareRanged(static_cast<std::int64_t>(content.size()), hexDigest(content));
    const auto q2 = fileQuery(accepted, "f");
    EXPECT_EQ(upload(q2 + "&offset=0", content).status, 200);
    for (const auto& entry : std::filesystem::directory_iterator(received()))
        if (entry.path().string().ends_with(TidewickNames::partialSuffix))
            std::filesystem::remove(entry.path());
    EXPECT_EQ(finish(q2).json(), Json({{"received", 0}}));
    EXPECT_EQ(upload(q2 + "&offset=0", content).status, 200);
    EXPECT_EQ(finish(q2).json(), Json({{"received", 300000}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big (1).bin"), content);
}

// Parallel streams land pieces out of order; the ones ahead are hashed from memory when the gap
// before them closes. A byte changed in such a piece is still caught by the finish.
TEST_F(ExtensionRoutesTest, PiecesOutOfOrderAreVerifiedAndACorruptedOneIsCaught) {
    constexpr std::size_t piece = 100'000;
    std::string content(4 * piece, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + (i * 7) % 26);
    auto accepted = prepareRanged(static_cast<std::int64_t>(content.size()), hexDigest(content));
    ASSERT_EQ(accepted.status, 200);
    const auto q = fileQuery(accepted, "f");
    auto sendPieces = [&](std::optional<std::size_t> corruptAt) {
        for (std::size_t start : {2 * piece, 0 * piece, 3 * piece, 1 * piece}) {
            auto bytes = content.substr(start, piece);
            if (corruptAt && *corruptAt >= start && *corruptAt < start + piece)
                bytes[*corruptAt - start] ^= 1;
            EXPECT_EQ(upload(q + "&offset=" + std::to_string(start), bytes).status, 200);
        }
    };
    sendPieces(2 * piece + 50'000);
    auto caught = finish(q);
    EXPECT_EQ(caught.status, 422);
    EXPECT_EQ(caught.message(), "Checksum mismatch");
    sendPieces(std::nullopt);
    EXPECT_EQ(finish(q).json(), Json({{"received", 400000}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);
}

TEST_F(ExtensionRoutesTest, ReturningSenderResumesFromItsOwnHostOnly) {
    const std::string content(1000, 'r');
    auto accepted = prepareRanged(1000);
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content.substr(0, 400)).status, 200);
    const auto transfer = live.snapshots().at(0).id;

    // Another host claiming the same fingerprint takes nothing over: it waits for the slot.
    Json body = {
        {"info", deviceInfo("fp-phone", true)},
        {"files", {{"f", fileEntry("f", "big.bin", 1000, std::nullopt, {{"key", "k1"}})}}}};
    const auto text = body.dump();
    DataBodyReader reader(asBytes(text), 4096);
    auto stranger = spawnFuture(
        live.executor(), live.receiver->prepareUpload(postTo("/api/localsend/v2/prepare-upload"),
                                                      reader, "10.9.9.9"));
    while (live.run(live.receiver->slotState()).waiters == 0)
        std::this_thread::yield();
    EXPECT_EQ(live.run(live.receiver->activeSession())->protocolID, accepted.json()["sessionId"]);
    live.run(live.receiver->cancelLocally(transfer));
    EXPECT_EQ(stranger.get().status, 200);  // a new transfer of its own
    auto strangerTransfer = live.snapshots().back().id;
    EXPECT_NE(strangerTransfer, transfer);
    live.run(live.receiver->cancelLocally(strangerTransfer));

    // The real sender, back from its own host, is paused and resumed with the bytes it sent.
    auto again = prepareRanged(1000);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(upload(fileQuery(again, "f") + "&offset=0", content.substr(0, 400)).status, 200);
    auto resumed = prepareRanged(1000);
    ASSERT_EQ(resumed.status, 200);
    EXPECT_NE(resumed.json()["sessionId"], again.json()["sessionId"]);
    EXPECT_EQ(resumed.json()["tidewick"]["received"], Json({{"f", {{0, 400}}}}));
    EXPECT_EQ(live.snapshots().size(), 3u) << "the same transfer continues";
    EXPECT_EQ(upload(fileQuery(again, "f") + "&offset=400", content.substr(400)).message(),
              "Invalid session");
    EXPECT_EQ(upload(fileQuery(resumed, "f") + "&offset=400", content.substr(400)).status, 200);
    EXPECT_EQ(finish(fileQuery(resumed, "f")).json(),
              Json({{"received", 1000}, {"verified", false}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);
}

// Hands on its bytes in one piece, then breaks off as a connection closed mid-body.
class BreakingBody final : public HTTPBodyReader {
public:
    explicit BreakingBody(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}
    asio::awaitable<std::optional<Bytes>> next() override {
        if (!handed_) {
            handed_ = true;
            co_return bytes_;
        }
        throw HTTPError(HTTPErrorKind::connectionClosed);
    }

private:
    Bytes bytes_;
    bool handed_ = false;
};

// A resumable sender whose connection breaks comes back: its session waits for it with every
// byte on disk, on the plain road (a small file) as on the ranged one, and the sender resumes
// from what is held.
TEST_F(ExtensionRoutesTest, ABrokenUploadOfAResumableSenderWaitsForItsResume) {
    const std::string big(1000, 'b'), small = "0123456789";
    const Json files = {{"f", fileEntry("f", "big.bin", 1000, std::nullopt, {{"key", "k1"}})},
                        {"s", fileEntry("s", "small.txt", 10, std::nullopt, {{"key", "k2"}})}};
    auto accepted = prepare(files, "", kPhoneHost, true);
    ASSERT_EQ(accepted.status, 200);
    const auto session = accepted.json()["sessionId"].get<std::string>();
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", big.substr(0, 400)).status, 200);
    auto broken = [&](const std::string& query, const std::string& bytes) {
        BreakingBody body(bytes);
        return call(
            live.receiver->upload(postTo("/api/localsend/v2/upload?" + query), body, kPhoneHost));
    };
    for (const auto& [id, query, bytes] :
         {std::tuple{"s", fileQuery(accepted, "s"), small.substr(0, 4)},
          std::tuple{"f", fileQuery(accepted, "f") + "&offset=400", big.substr(400, 100)}}) {
        SCOPED_TRACE(id == std::string("s") ? "plain" : "ranged");
        EXPECT_EQ(broken(query, bytes).message(), "Connection lost");
        const auto active = live.run(live.receiver->activeSession());
        ASSERT_TRUE(active.has_value()) << "the session ended with the broken upload";
        EXPECT_EQ(active->protocolID, session);
        const auto snapshot = live.snapshots().at(0);
        EXPECT_TRUE(snapshot.state.isActive());
        for (const auto& file : snapshot.files) {
            if (file.id == id) {
                EXPECT_EQ(file.state, TransferFileState::queued());
            }
        }
    }

    auto resumed = prepare(files, "", kPhoneHost, true);
    ASSERT_EQ(resumed.status, 200);
    EXPECT_EQ(resumed.json()["tidewick"]["received"], Json({{"f", {{0, 500}}}}))
        << "the partial file went with the session";
    EXPECT_EQ(upload(fileQuery(resumed, "f") + "&offset=500", big.substr(500)).status, 200);
    EXPECT_EQ(finish(fileQuery(resumed, "f")).status, 200);
    EXPECT_EQ(upload(fileQuery(resumed, "s"), small).status, 200);
    EXPECT_EQ(testing::readText(received() / "big.bin"), big);
    EXPECT_EQ(testing::readText(received() / "small.txt"), small);
    EXPECT_EQ(live.snapshots().size(), 1u) << "the same transfer went on";
    EXPECT_EQ(live.snapshots().at(0).state, TransferState::finished());
}

// The byte past a file's announced size ends its upload where it comes: the body is not read
// on to its end (a sender could stream any amount into the file meanwhile).
TEST_F(ExtensionRoutesTest, AByteMoreThanAnnouncedIsRefusedWhenItComes) {
    for (const bool ranged : {false, true}) {
        SCOPED_TRACE(ranged ? "ranged" : "plain");
        const auto name = std::string(ranged ? "ranged" : "plain") + ".bin";
        auto accepted = prepare({{"f", fileEntry("f", name, 5, std::nullopt, {{"key", name}})}}, "",
                                kPhoneHost, ranged, ranged ? "fp-r" : "fp-p");
        ASSERT_EQ(accepted.status, 200);
        testing::HeldBody body;
        auto answer = spawnFuture(
            live.executor(),
            live.receiver->upload(postTo("/api/localsend/v2/upload?" + fileQuery(accepted, "f") +
                                         (ranged ? "&offset=0" : "")),
                                  body, kPhoneHost));
        body.hand(Bytes(5, 'h'));
        body.hand(Bytes(1, '!'));
        const bool refused = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(refused) << "still reading past the announced size";
        if (!refused)
            body.hand(std::nullopt);  // lets the upload end all the same
        const auto response = answer.get();
        const Answer refusal{response.status, toString(response.bodyData())};
        EXPECT_EQ(refusal.status, 400);
        EXPECT_EQ(refusal.message(), "More data than announced");
        live.run(live.receiver->cancelLocally(live.snapshots().back().id));
    }
}

// A resume key names one file: a request giving two files one key is refused, or both would
// write one partial file. A sender without the extension has its keys ignored.
TEST_F(ExtensionRoutesTest, ARequestRepeatingAResumeKeyIsRefused) {
    const Json twice = {{"a", fileEntry("a", "a.bin", 100, std::nullopt, {{"key", "k"}})},
                        {"b", fileEntry("b", "b.bin", 100, std::nullopt, {{"key", "k"}})}};
    auto refused = prepare(twice, "", kPhoneHost, true);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "Invalid body");
    EXPECT_TRUE(live.snapshots().empty());
    EXPECT_EQ(prepare(twice).status, 200);
}

// A data file whose length another writer changed under its sidecar: a tail past the
// announced size is not saved with the file, and a file cut short (sent without a digest, so
// nothing reads it back) is not saved at all.
TEST_F(ExtensionRoutesTest, AFileIsSavedAtItsAnnouncedLength) {
    const std::string content(40, 'a');
    auto changeDataFile = [this](std::uintmax_t length) {
        std::size_t changed = 0;
        for (const auto& entry : std::filesystem::directory_iterator(received()))
            if (entry.path().string().ends_with(TidewickNames::partialSuffix)) {
                std::filesystem::resize_file(entry.path(), length);
                ++changed;
            }
        return changed;
    };
    auto accepted = prepareRanged(40, hexDigest(content));
    auto q = fileQuery(accepted, "f");
    EXPECT_EQ(upload(q + "&offset=0", content).status, 200);
    ASSERT_EQ(changeDataFile(100), 1u);
    EXPECT_EQ(finish(q).json(), Json({{"received", 40}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);

    accepted = prepareRanged(40);
    q = fileQuery(accepted, "f");
    EXPECT_EQ(upload(q + "&offset=0", content).status, 200);
    ASSERT_EQ(changeDataFile(20), 1u);
    auto cut = finish(q);
    EXPECT_EQ(cut.status, 500);
    EXPECT_EQ(cut.message(), "Couldn't save the file");
    EXPECT_FALSE(std::filesystem::exists(received() / "big (1).bin"));
}

// A resuming sender takes "Invalid session" as a receiver that lost track and asks again; a
// session the person cancelled here must say so, or the files would be offered again.
TEST_F(ExtensionRoutesTest, PiecesOfASessionCancelledHereAreToldCancelled) {
    const std::string content(1000, 'c');
    auto accepted = prepareRanged(1000);
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content.substr(0, 400)).status, 200);
    live.run(live.receiver->cancelLocally(live.snapshots().at(0).id));

    const auto piece = upload(fileQuery(accepted, "f") + "&offset=400", content.substr(400));
    EXPECT_EQ(piece.status, 403);
    EXPECT_EQ(piece.message(), "Cancelled");
    EXPECT_EQ(finish(fileQuery(accepted, "f")).message(), "Cancelled");
    EXPECT_EQ(upload("sessionId=nope&fileId=f&token=x&offset=0", content).message(),
              "Invalid session");
}

// A receiver killed after the last byte but before the finish holds the whole file on disk
// when it comes back: the sender has nothing left to send and asks for the finish alone,
// which must take the file up from disk instead of answering "incomplete" for ever.
TEST_F(ExtensionRoutesTest, AfterARestartAFinishAloneTakesUpTheHeldFile) {
    const std::string content(1000, 'w');
    auto accepted = prepareRanged(1000, hexDigest(content));
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "f") + "&offset=0", content).status, 200);

    live.receiver.reset();
    live.receiver = LocalSendReceiver::make(live.executor(), live.store, live.trust, live.hub,
                                            live.settings, LocalSendReceiver::Configuration{});
    auto again = prepareRanged(1000, hexDigest(content));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["tidewick"]["received"], Json({{"f", {{0, 1000}}}}));
    auto done = finish(fileQuery(again, "f"));
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json(), Json({{"received", 1000}, {"verified", true}}));
    EXPECT_EQ(testing::readText(received() / "big.bin"), content);
    live.run(live.receiver->stop());
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{"big.bin"});
}

TEST_F(ExtensionRoutesTest, TooLittleSpaceAnswers507BeforeReading) {
    live.receiver.reset();
    auto configuration = LocalSendReceiver::Configuration{};
    configuration.freeSpace = [](const std::filesystem::path&) {
        return std::optional<std::int64_t>(100);
    };
    live.receiver = LocalSendReceiver::make(live.executor(), live.store, live.trust, live.hub,
                                            live.settings, configuration);
    auto accepted = prepareRanged(1000);
    ASSERT_EQ(accepted.status, 200);
    DataBodyReader reader(asBytes(std::string(1000, 'x')), 100);
    auto response = live.run(live.receiver->upload(
        postTo("/api/localsend/v2/upload?" + fileQuery(accepted, "f") + "&offset=0"), reader,
        kPhoneHost));
    EXPECT_EQ(response.status, 507);
    EXPECT_EQ(parseJson(toString(response.bodyData())),
              Json({{"needBytes", 900}, {"received", 0}}));
    EXPECT_TRUE(reader.nextPiece().has_value()) << "the body was not read";
    auto pause = live.snapshots().at(0).pause;
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(pause->bytes, 900);
}

// On a real 2 MiB tmpfs (a mount namespace of its own: the test runs itself again inside one):
// a range that cannot fit answers 507 with what is missing, and a whole file that fills the
// disk fails as a disk error, leaving nothing behind.
TEST_F(ExtensionRoutesTest, RealFullDiskAnswers507AndFailsTheFile) {
    const char* disk = std::getenv("TIDEWICK_SMALL_DISK");
    if (disk == nullptr) {
        if (!testing::haveTool("unshare"))
            GTEST_SKIP() << "unshare is not installed";
        testing::TempFolder mountPoint;
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        const auto mounted = testing::runCommand(
            "unshare -rm sh -c 'mount -t tmpfs -o size=2m tmpfs " + mountPoint.path().string() +
            " || exit 77; TIDEWICK_SMALL_DISK=" + mountPoint.path().string() + " exec " +
            self.string() + " --gtest_filter=ExtensionRoutesTest.RealFullDisk*' 2>&1");
        if (mounted.status == 77 ||
            (mounted.status == 1 && mounted.output.find("unshare") != std::string::npos))
            GTEST_SKIP() << "no user and mount namespaces here: " << mounted.output;
        EXPECT_EQ(mounted.status, 0) << mounted.output;
        return;
    }
    auto settings = live.settings;
    settings.saveFolder = std::filesystem::path(disk) / "Received";
    live.setSettings(settings);
    constexpr std::int64_t size = 8 << 20;
    auto accepted = prepareRanged(size);
    ASSERT_EQ(accepted.status, 200);
    DataBodyReader reader(asBytes(std::string(size, 'x')), 65536);
    auto response = live.run(live.receiver->upload(
        postTo("/api/localsend/v2/upload?" + fileQuery(accepted, "f") + "&offset=0"), reader,
        kPhoneHost));
    EXPECT_EQ(response.status, 507);
    const auto free = FileIO::availableCapacity(settings.saveFolder);
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(parseJson(toString(response.bodyData())),
              Json({{"needBytes", size - *free}, {"received", 0}}));
    live.run(live.receiver->cancelLocally(live.snapshots().at(0).id));

    auto whole = prepare({{"w", fileEntry("w", "whole.bin", 3 << 20)}});
    ASSERT_EQ(whole.status, 200);
    auto failed = upload(fileQuery(whole, "w"), std::string(3 << 20, 'w'));
    EXPECT_EQ(failed.status, 500);
    // The reason says the disk is full and by how much, as the file shows it.
    const auto freeAfter = FileIO::availableCapacity(settings.saveFolder);
    ASSERT_TRUE(freeAfter.has_value());
    const auto reason = UploadOutcome::noSpace((3 << 20) - *freeAfter);
    EXPECT_EQ(failed.message(), reason);
    EXPECT_EQ(reason.rfind("No space left in the save folder: it needs ", 0), 0u) << reason;
    bool shown = false;
    for (const auto& transfer : live.snapshots())
        for (const auto& file : transfer.files)
            shown = shown || (file.state.kind == TransferFileState::Kind::failed &&
                              file.state.reason == reason);
    EXPECT_TRUE(shown) << "the file's state carries the reason";
    EXPECT_EQ(LiveReceiver::listing(settings.saveFolder), std::vector<std::string>{});
}

// A whole file reaches the disk before its final name, and the name before the answer.
struct SyncCall {
    bool folder;
    bool named;  // the final name existed at the call
    friend bool operator==(const SyncCall&, const SyncCall&) = default;
};

TEST(RoutesSyncTest, AWholeFileIsOnTheDiskBeforeItsNameAndItsNameBeforeTheAnswer) {
    using Call = SyncCall;
    auto calls = std::make_shared<std::vector<Call>>();
    auto failFile = std::make_shared<bool>(false);
    std::filesystem::path finalPath;
    LocalSendReceiver::Configuration configuration;
    configuration.sync = [calls, failFile, &finalPath](int fd) {
        struct stat info {};
        ::fstat(fd, &info);
        calls->push_back({S_ISDIR(info.st_mode), std::filesystem::exists(finalPath)});
        return S_ISDIR(info.st_mode) || !*failFile;
    };
    LiveReceiver live(configuration);
    finalPath = live.settings.saveFolder / "a.txt";
    auto send = [&live](const std::string& name) {
        Json body = {{"info", deviceInfo("fp-phone")}, {"files", {{"a", fileEntry("a", name, 5)}}}};
        const auto text = body.dump();
        DataBodyReader prepare(asBytes(text), 4096);
        auto accepted = live.run(live.receiver->prepareUpload(
            postTo("/api/localsend/v2/prepare-upload"), prepare, kPhoneHost));
        auto json = parseJson(toString(accepted.bodyData()));
        const auto query = "sessionId=" + json["sessionId"].get<std::string>() +
                           "&fileId=a&token=" + json["files"]["a"].get<std::string>();
        DataBodyReader content(asBytes(std::string("hello")), 1000);
        auto answer = live.run(live.receiver->upload(postTo("/api/localsend/v2/upload?" + query),
                                                     content, kPhoneHost));
        return std::pair(answer.status, toString(answer.bodyData()));
    };
    EXPECT_EQ(send("a.txt").first, 200);
    EXPECT_EQ(*calls, (std::vector<Call>{{false, false}, {true, true}}));

    // A file the disk would not take is no file: refused, and nothing stays.
    calls->clear();
    *failFile = true;
    finalPath = live.settings.saveFolder / "b.txt";
    auto refused = send("b.txt");
    EXPECT_EQ(refused.first, 500);
    EXPECT_EQ(parseJson(refused.second)["message"], "Couldn't save the file");
    EXPECT_EQ(*calls, (std::vector<Call>{{false, false}}));
    EXPECT_EQ(LiveReceiver::listing(live.settings.saveFolder), std::vector<std::string>{"a.txt"});

    // A file sent in ranges: the folder reaches the disk after the finish names the file.
    calls->clear();
    *failFile = false;
    finalPath = live.settings.saveFolder / "c.bin";
    Json body = {{"info", deviceInfo("fp-phone", true)},
                 {"files", {{"c", fileEntry("c", "c.bin", 5, std::nullopt, {{"key", "k-c"}})}}}};
    DataBodyReader prepare(asBytes(body.dump()), 4096);
    auto accepted = live.run(live.receiver->prepareUpload(
        postTo("/api/localsend/v2/prepare-upload"), prepare, kPhoneHost));
    ASSERT_EQ(accepted.status, 200);
    auto json = parseJson(toString(accepted.bodyData()));
    const auto query = "sessionId=" + json["sessionId"].get<std::string>() +
                       "&fileId=c&token=" + json["files"]["c"].get<std::string>();
    DataBodyReader range(asBytes(std::string("hello")), 1000);
    EXPECT_EQ(
        live.run(live.receiver->upload(postTo("/api/localsend/v2/upload?" + query + "&offset=0"),
                                       range, kPhoneHost))
            .status,
        200);
    EXPECT_EQ(live.run(live.receiver->finish(postTo("/api/tidewick/v1/finish?" + query),
                                             std::string(kPhoneHost)))
                  .status,
              200);
    ASSERT_FALSE(calls->empty());
    EXPECT_EQ(calls->back(), (Call{true, true}));
}

// A whole-file upload's hidden file that no upload writes any more (its process ended
// mid-upload) goes with the next upload into the folder; one being written stays.
TEST_F(RoutesTest, UploadFilesLeftBehindAreSweptAndLiveOnesKept) {
    const auto folder = received();
    std::filesystem::create_directories(folder);
    testing::writeFile(folder / ".tidewick-0A1B2C3D.part", "left by a process that died");
    testing::writeFile(folder / ".tidewick-00112233445566ff.part", "not this receiver's");
    const auto live = folder / ".tidewick-DEADBEEF.part";
    testing::writeFile(live, "still being written");
    FileHandle writing(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.fd(), LOCK_EX), 0);

    auto accepted = prepare({{"a", fileEntry("a", "a.txt", 2)}});
    ASSERT_EQ(accepted.status, 200);
    EXPECT_EQ(upload(fileQuery(accepted, "a"), "ok").status, 200);
    EXPECT_EQ(LiveReceiver::listing(folder),
              (std::vector<std::string>{".tidewick-00112233445566ff.part",
                                        ".tidewick-DEADBEEF.part", "a.txt"}));
}

// The watchdog at its default limits on a clock the test moves. A body's bytes arrive at a
// set rate and are handed on in whole 1 MiB pieces, as the live server hands them on.
// The first sync of a file's bytes waits while `hold` is set: its upload is then putting the
// file into place, past the point where its session's end could cut it.
struct SyncHold {
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
};

struct SyncHoldHolder {
    std::shared_ptr<SyncHold> sync = std::make_shared<SyncHold>();
};

class CommitHeldTest : protected SyncHoldHolder, public ExtensionRoutesTest {
protected:
    CommitHeldTest() : ExtensionRoutesTest(held(sync)) {}
    static LocalSendReceiver::Configuration held(const std::shared_ptr<SyncHold>& sync) {
        LocalSendReceiver::Configuration configuration;
        configuration.sync = [sync](int) {
            sync->holding = true;
            while (sync->hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sync->holding = false;
            return true;
        };
        return configuration;
    }
};

// A whole upload of a resumable sender that saves its file after the session ended: the record
// it wrote for a returning sender goes like the session's own, leaving only the file.
TEST_F(CommitHeldTest, AWholeUploadSavedAfterItsSessionEndedLeavesNoRecord) {
    const std::string content(1000, 'e');
    auto accepted = prepareRanged(1000, hexDigest(content));
    ASSERT_EQ(accepted.status, 200);
    sync->hold = true;
    DataBodyReader body(asBytes(content), 1000);
    auto answer = spawnFuture(
        live.executor(),
        live.receiver->upload(postTo("/api/localsend/v2/upload?" + fileQuery(accepted, "f")), body,
                              kPhoneHost));
    ASSERT_TRUE(testing::eventually([this] { return sync->holding.load(); }));
    live.run(live.receiver->endSession(TransferState::failed("Gone")));
    sync->hold = false;
    EXPECT_EQ(answer.get().status, 200);
    EXPECT_EQ(LiveReceiver::listing(received()).size(), 2u) << "the record, for the window";
    live.run(live.receiver->stop());
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{"big.bin"});
}

struct ManualClockHolder {
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
};

class WatchedUploadsTest : protected ManualClockHolder, public RoutesTest {
protected:
    static constexpr std::uint64_t kPiece = 1 << 20;
    static constexpr double kInterval = 5;  // the watchdog's default

    WatchedUploadsTest() : RoutesTest(watched(time)) {}
    static LocalSendReceiver::Configuration watched(const std::shared_ptr<ManualTime>& time) {
        LocalSendReceiver::Configuration configuration;
        configuration.clock = time;
        configuration.sleeper = time;
        return configuration;
    }

    // Lets `seconds` pass in watchdog intervals while `rate` bytes a second arrive (at most
    // `size` in all); `sent` counts them, and full pieces are handed on.
    void pass(double seconds, testing::HeldBody& body, std::uint64_t rate, std::uint64_t size,
              std::uint64_t& sent, std::uint64_t& handed) {
        for (double done = 0; done < seconds; done += kInterval) {
            const auto more = std::min<std::uint64_t>(rate * kInterval, size - sent);
            body.arrive(more);
            sent += more;
            while (sent - handed >= kPiece) {
                body.hand(Bytes(kPiece, 'x'));
                handed += kPiece;
            }
            tick();
        }
    }

    // Moves the clock one interval and returns once the watchdog has looked.
    void tick() {
        time->advance(Seconds(kInterval));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (time->sleeperCount() == 0 && live.run(live.receiver->watchdogRunning()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Starts the upload of file "f"; returns once it streams and the watchdog sleeps, so that
    // both count from the clock's present time.
    std::future<HTTPResponse> startUpload(const Answer& accepted, testing::HeldBody& body) {
        auto answer = spawnFuture(
            live.executor(),
            live.receiver->upload(postTo("/api/localsend/v2/upload?" + fileQuery(accepted, "f")),
                                  body, kPhoneHost));
        auto streaming = [this] {
            auto session = live.run(live.receiver->activeSession());
            return session && !session->files.at("f").streams.empty();
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!streaming() || time->sleeperCount() == 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return answer;
    }
};

TEST_F(WatchedUploadsTest, SlowButSteadyUploadsOutlastTheIdleLimit) {
    struct Case {
        std::uint64_t rate;  // bytes a second
        bool resumable;
    };
    // 20 KiB/s fills a piece in 51 s, 200 B/s none before the end; each runs for 75 s.
    for (const auto& c : {Case{20 << 10, false}, Case{200, false}, Case{200, true}}) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.resumable ? " B/s, resumable" : " B/s"));
        const std::uint64_t size = c.rate * 75;
        const auto name = "steady-" + std::to_string(c.rate) + (c.resumable ? "-r" : "") + ".bin";
        auto accepted = prepare({{"f", fileEntry("f", name, static_cast<std::int64_t>(size),
                                                 std::nullopt, {{"key", name}})}},
                                "", kPhoneHost, c.resumable);
        ASSERT_EQ(accepted.status, 200);
        testing::HeldBody body;
        auto answer = startUpload(accepted, body);
        std::uint64_t sent = 0, handed = 0;
        pass(75, body, c.rate, size, sent, handed);
        EXPECT_FALSE(body.aborted());
        ASSERT_EQ(sent, size);
        body.hand(Bytes(size - handed, 'x'));
        body.hand(std::nullopt);
        EXPECT_EQ(answer.get().status, 200);
        EXPECT_EQ(std::filesystem::file_size(received() / name), size);
        EXPECT_EQ(live.snapshots().back().state, TransferState::finished());
    }
}

// A sender that keeps an upload open with a byte a second loses it at the idle limit: the
// body is cut, nothing is saved, the slot is free, and what the snapshot says stays.
TEST_F(WatchedUploadsTest, ATrickledUploadIsCutWithItsSession) {
    for (const bool resumable : {false, true}) {
        SCOPED_TRACE(resumable ? "resumable" : "plain");
        const std::uint64_t size = 10'000'000;
        auto accepted =
            prepare({{"f", fileEntry("f", "huge.bin", size, std::nullopt, {{"key", "huge"}})}}, "",
                    kPhoneHost, resumable, resumable ? "fp-r" : "fp-p");
        ASSERT_EQ(accepted.status, 200);
        const auto transfer = live.snapshots().back().id;
        testing::HeldBody body;
        auto answer = startUpload(accepted, body);
        std::uint64_t sent = 0, handed = 0;
        pass(55, body, 1, size, sent, handed);
        EXPECT_FALSE(body.aborted());
        EXPECT_TRUE(live.run(live.receiver->activeSession()).has_value());
        pass(5, body, 1, size, sent, handed);
        EXPECT_TRUE(body.aborted());
        EXPECT_FALSE(live.run(live.receiver->activeSession()).has_value());
        EXPECT_EQ(live.run(live.receiver->slotState()), (LocalSendReceiver::SlotState{false, 0}));
        if (!body.aborted())
            body.hand(std::nullopt);  // lets the upload end all the same
        EXPECT_NE(answer.get().status, 200);
        EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{})
            << "neither the file nor its hidden upload file";
        auto snapshot = *live.run(live.store->snapshot(transfer));
        if (resumable) {
            EXPECT_EQ(snapshot.state, TransferState::transferring());
            EXPECT_EQ(snapshot.files.at(0).state, TransferFileState::queued());
            EXPECT_TRUE(snapshot.pause.has_value());
            EXPECT_EQ(live.run(live.receiver->pausedSessions()).size(), 1u);
        } else {
            EXPECT_EQ(snapshot.state, TransferState::finishedWithErrors());
            EXPECT_EQ(snapshot.files.at(0).state, TransferFileState::failed("Not received"));
        }
        // Whatever the body still brings changes nothing.
        body.hand(Bytes(100, 'x'));
        body.hand(std::nullopt);
        tick();
        EXPECT_EQ(*live.run(live.store->snapshot(transfer)), snapshot);
        live.run(live.receiver->cancelLocally(transfer));
    }
}

// A saved file's record waits out the retry window for a sender whose last answer was lost,
// through the watchdog's rounds, and goes after it without a stop, with what a killed write of
// it left behind.
TEST_F(WatchedUploadsTest, ASavedFilesRecordGoesWhenItsRetryWindowHasPassed) {
    const std::string content(1000, 's');
    auto accepted =
        prepare({{"f", fileEntry("f", "kept.bin", 1000, hexDigest(content), {{"key", "k"}})}}, "",
                kPhoneHost, true);
    ASSERT_EQ(accepted.status, 200);
    const auto q = fileQuery(accepted, "f");
    ASSERT_EQ(upload(q + "&offset=0", content).status, 200);
    ASSERT_EQ(finish(q).status, 200);  // the session ends with it, and the window starts
    auto left = LiveReceiver::listing(received());
    ASSERT_EQ(left.size(), 2u);
    std::erase(left, "kept.bin");
    testing::writeFile(received() / (left.at(0) + ".0a1b2c3d4e5f.tmp"), "{");
    for (int round = 0; round < 5; ++round)  // 25 s of the 30 s window
        tick();
    EXPECT_EQ(LiveReceiver::listing(received()).size(), 3u) << "within the window";
    tick();
    tick();
    EXPECT_EQ(LiveReceiver::listing(received()), std::vector<std::string>{"kept.bin"});
    EXPECT_EQ(testing::readText(received() / "kept.bin"), content);
}

}  // namespace
}  // namespace tidewick
