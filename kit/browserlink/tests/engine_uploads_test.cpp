#include "kit/browserlink/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "kit/browserlink/tests/engine_test_support.h"
#include "kit/common/json.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using UploadState = BrowserLinkUploadBatch::State::Kind;

constexpr std::string_view uploadTestToken = "UPTOKEN4567890abcdefghijklmnopqr";
constexpr std::uint64_t uploadTestChunk = 4;

using UploadAnswer = browserlink_test::LinkAnswer;

class EngineUploadsTest : public browserlink_test::LinkEngineTest {
protected:
    EngineUploadsTest() : LinkEngineTest(uploadTestToken) {}

    void makeEngine(BrowserLinkOptions options) {
        startEngine(BrowserLinkMode::receive, "Studio", {}, options, folder_.path() / "In",
                    uploadTestChunk);
        queue_->runUntilIdle();
    }

    std::string request(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& headers = "") const {
        return method + " " + at(path) +
               " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
               headers + "\r\n" + body;
    }
    std::string announce(const Json& files) const {
        return request("POST", "api/upload/prepare", Json{{"files", files}}.dump());
    }
    // `count` files "c0", "c1", ... of `size` bytes, written as text (quicker than JSON values).
    std::string announceMany(int count, std::uint64_t size = 1) const {
        std::string text = R"({"files":[)";
        for (int i = 0; i < count; ++i)
            text += (i == 0 ? "" : ",") + std::string(R"({"id":"c)") + std::to_string(i) +
                    R"(","name":"n","size":)" + std::to_string(size) + "}";
        return request("POST", "api/upload/prepare", text + "]}");
    }
    std::string chunk(const std::string& session, const std::string& file, const std::string& index,
                      const std::string& body) const {
        return request("PUT",
                       "api/upload/chunk?session=" + session + "&file=" + file + "&index=" + index,
                       body);
    }
    // A chunk request whose body has only begun to arrive.
    std::string partialChunk(const std::string& session, const std::string& file,
                             const std::string& index, std::size_t length,
                             const std::string& start) const {
        return "PUT " +
               at("api/upload/chunk?session=" + session + "&file=" + file + "&index=" + index) +
               " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + start;
    }
    std::string poll(const std::string& id, const std::string& query = "?wait=1") const {
        return "GET " + at("api/upload/request/" + id + query) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    }
    std::string status(const std::string& session) const {
        return "GET " + at("api/upload/status?session=" + session) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    }
    // Sends every chunk of `content` for one file, in order; the last answer.
    UploadAnswer upload(const std::string& session, const std::string& file,
                        const std::string& content) {
        UploadAnswer last;
        const std::size_t chunks =
            std::max<std::size_t>(1, (content.size() + uploadTestChunk - 1) / uploadTestChunk);
        for (std::size_t i = 0; i < chunks; ++i)
            last = ask(chunk(session, file, std::to_string(i),
                             content.substr(i * uploadTestChunk, uploadTestChunk)));
        return last;
    }
    std::vector<std::string> receivedNames() const {
        std::vector<std::string> names;
        if (fs::exists(folder_ / "In"))
            for (const auto& entry : fs::directory_iterator(folder_ / "In"))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<BrowserLinkUploadBatch> batchesNow() { return engine_->currentSnapshot().uploads; }
    BrowserLinkUploadBatch batch(const std::string& id) {
        for (const auto& upload : batchesNow())
            if (upload.id == id)
                return upload;
        ADD_FAILURE() << "no batch " << id;
        return {};
    }

    testing::TempFolder folder_;
};

TEST_F(EngineUploadsTest, AnAcceptedBatchIsWrittenChunkByChunkIntoFinalFiles) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    const UploadAnswer prepared = ask(announce(Json::array({
        {{"id", "c1"}, {"name", "notes.txt"}, {"size", 10}, {"lastModified", 1'600'000'000'500.0}},
        {{"id", "c2"}, {"name", "../../etc/empty"}, {"size", 0}, {"lastModified", nullptr}},
        {{"id", "c3"}, {"name", "four"}, {"size", 4}},
    })));
    ASSERT_EQ(prepared.status, 200) << prepared.body;
    const Json state = prepared.json();
    const std::string session = state["requestId"];
    EXPECT_EQ(session.size(), 22u);
    EXPECT_EQ(state["state"], "accepted");
    EXPECT_EQ(state["sessionId"], session);
    EXPECT_EQ(state["chunkSize"], 4);
    EXPECT_EQ(state["received"], Json::parse(R"({"c1":[],"c2":[],"c3":[]})"));
    EXPECT_TRUE(fs::is_directory(folder_ / "In"));
    EXPECT_TRUE(receivedNames().empty());  // no partial file before a file's first byte

    // Out of order, one chunk twice: written again, counted once.
    EXPECT_EQ(ask(chunk(session, "c1", "2", "89")).body, R"({"batchDone":false,"fileDone":false})");
    const auto partials = receivedNames();
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_TRUE(partials[0].starts_with(".notes.txt.") &&
                partials[0].ends_with(".tidewick-partial"))
        << partials[0];
    EXPECT_EQ(ask(chunk(session, "c1", "0", "0123")).json()["fileDone"], false);
    EXPECT_EQ(ask(chunk(session, "c1", "0", "0123")).json()["fileDone"], false);
    EXPECT_EQ(batch(session).bytesReceived, 6u);
    EXPECT_EQ(ask(status(session)).json()["received"],
              Json::parse(R"({"c1":[0,2],"c2":[],"c3":[]})"));
    EXPECT_EQ(ask(chunk(session, "c1", "1", "4567")).body,
              R"({"batchDone":false,"fileDone":true})");
    EXPECT_EQ(ask(chunk(session, "c2", "0", "")).json()["fileDone"], true);
    // A chunk of a saved file is read and dropped; the file keeps its bytes.
    EXPECT_EQ(ask(chunk(session, "c1", "1", "XXXX")).body,
              R"({"batchDone":false,"fileDone":true})");
    EXPECT_EQ(upload(session, "c3", "wxyz").body, R"({"batchDone":true,"fileDone":true})");

    EXPECT_EQ(receivedNames(), (std::vector<std::string>{"empty", "four", "notes.txt"}));
    EXPECT_EQ(toString(testing::readFile(folder_ / "In" / "notes.txt")), "0123456789");
    EXPECT_EQ(fs::file_size(folder_ / "In" / "empty"), 0u);
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "In" / "notes.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
    const auto finished = batch(session);
    EXPECT_EQ(finished.state.kind, UploadState::finished);
    EXPECT_EQ(finished.bytesReceived, 14u);
    EXPECT_EQ(finished.folder, folder_ / "In");
    EXPECT_EQ(finished.savedFiles,
              (std::vector<fs::path>{folder_ / "In" / "notes.txt", folder_ / "In" / "empty",
                                     folder_ / "In" / "four"}));
    const auto visitor = engine_->currentSnapshot().visitors.at(0);
    EXPECT_EQ(visitor.activeTransfers, 0);
    EXPECT_EQ(visitor.bytesTransferred, 18u);  // the dropped chunk was never written
    EXPECT_EQ(ask(status(session)).json()["state"], "finished");
    // Cancelling a finished batch answers alike and changes nothing.
    EXPECT_EQ(ask(request("POST", "api/upload/cancel?session=" + session, "ignored")).body,
              R"({"state":"cancelled"})");
    EXPECT_EQ(batch(session).state.kind, UploadState::finished);
}

TEST_F(EngineUploadsTest, MalformedAnnouncementsAndChunksAreRefused) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = true});
    const struct {
        std::string request;
        int status;
    } announcements[] = {
        {request("POST", "api/upload/prepare", "{"), 400},
        {request("POST", "api/upload/prepare", R"({"files":[]})"), 400},
        {request("POST", "api/upload/prepare", R"({"files":[{"id":"a","name":"x","size":-1}]})"),
         400},
        {request("POST", "api/upload/prepare",
                 R"({"files":[{"id":"a","name":"x","size":1},{"id":"a","name":"y","size":1}]})"),
         400},
        {announceMany(10'001), 400},
        {announceMany(10'000), 200},
    };
    std::string waiting;
    for (const auto& row : announcements) {
        const UploadAnswer answer = ask(row.request);
        EXPECT_EQ(answer.status, row.status) << row.request.substr(0, 120);
        EXPECT_FALSE(answer.closed);
        if (row.status == 400) {
            EXPECT_EQ(answer.body, R"({"message":"Bad request"})");
        } else {
            waiting = answer.json()["requestId"];
        }
    }
    EXPECT_TRUE(receivedNames().empty());  // waiting batches create nothing
    engine_->cancelUpload(waiting);
    queue_->runUntilIdle();

    const std::string session =
        ask(announce(Json::array({{{"id", "c1"}, {"name", "a"}, {"size", 6}}})))
            .json()["requestId"];
    EXPECT_EQ(ask(chunk(session, "c1", "0", "0123")).body,
              R"({"message":"cancelled","reason":"cancelled"})");
    engine_->acceptUpload(session);
    queue_->runUntilIdle();
    const struct {
        std::string file, index, body;
    } chunks[] = {
        {"c1", "0", "012"}, {"c1", "0", "01234"},  {"c1", "1", "2345"}, {"c1", "-1", "0123"},
        {"c1", "2", ""},    {"c1", "abc", "0123"}, {"c9", "0", "0123"}, {"c1", "", "0123"},
    };
    for (const auto& row : chunks) {
        const UploadAnswer answer = ask(chunk(session, row.file, row.index, row.body));
        EXPECT_EQ(answer.status, 400) << row.file << " " << row.index;
        EXPECT_EQ(answer.body, R"({"message":"Bad chunk"})");
        EXPECT_TRUE(answer.closed);
    }
    EXPECT_EQ(
        ask(request("PUT", "api/upload/chunk?session=" + session + "&file=c1", "0123")).status,
        400);
    // A batch is only ever visible to the visitor who announced it.
    for (const auto& path : {"api/upload/status?session=" + session,
                             "api/upload/request/" + session, std::string("api/upload/status")}) {
        const UploadAnswer other = ask("GET " + at(path) + " HTTP/1.1\r\n\r\n",
                                       path.ends_with("status") ? "10.0.0.5" : "10.0.0.6");
        EXPECT_EQ(other.status, 404) << path;
        EXPECT_EQ(other.body, R"({"message":"Unknown upload"})");
    }
    const UploadAnswer stranger = ask(chunk(session, "c1", "0", "0123"), "10.0.0.6");
    EXPECT_EQ(stranger.status, 404);
    EXPECT_TRUE(stranger.closed);  // its body was never read
    // A bad chunk leaves the batch as it was: the right one still goes in.
    EXPECT_EQ(upload(session, "c1", "012345").body, R"({"batchDone":true,"fileDone":true})");
}

TEST_F(EngineUploadsTest, TheMacUsersAnswerReachesAParkedRequestAtOnce) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = "123456", .askFirst = true});
    const std::string files =
        Json{{"files", Json::array({{{"id", "c1"}, {"name", "a"}, {"size", 1}}})}}.dump();
    EXPECT_EQ(ask(request("POST", "api/upload/prepare", files)).json()["reason"], "pin");
    EXPECT_EQ(ask(request("POST", "api/upload/prepare", files, "X-Tidewick-Pin: 000000\r\n"))
                  .json()["reason"],
              "pin-wrong");
    auto prepare = [&] {
        const UploadAnswer answer =
            ask(request("POST", "api/upload/prepare", files, "X-Tidewick-Pin: 123456\r\n"));
        EXPECT_EQ(answer.json()["state"], "waiting");
        EXPECT_FALSE(answer.json().contains("sessionId"));
        return answer.json()["requestId"].get<std::string>();
    };

    const std::string accepted = prepare();
    auto parked = send(poll(accepted));
    EXPECT_EQ(parked->sent, "");
    EXPECT_EQ(ask(poll(accepted, "")).json()["state"], "waiting");  // no "wait": at once
    EXPECT_EQ(ask(poll(accepted, "?wait=true")).json()["state"], "waiting");
    engine_->setReceiveFolder(folder_ / "Chosen");
    engine_->acceptUpload(accepted);
    queue_->runUntilIdle();
    EXPECT_EQ(browserlink_test::answerOn(*parked).json()["state"], "accepted");
    EXPECT_EQ(batch(accepted).folder, folder_ / "Chosen");
    EXPECT_EQ(upload(accepted, "c1", "x").json()["batchDone"], true);
    EXPECT_TRUE(fs::exists(folder_ / "Chosen" / "a"));

    const std::string declined = prepare();
    parked = send(poll(declined));
    engine_->declineUpload(declined);
    engine_->acceptUpload(declined);  // too late: only a waiting batch can be accepted
    queue_->runUntilIdle();
    EXPECT_EQ(browserlink_test::answerOn(*parked).body,
              R"({"requestId":")" + declined + R"(","state":"declined"})");
    EXPECT_EQ(ask(chunk(declined, "c1", "0", "x")).body,
              R"({"message":"declined","reason":"declined"})");

    // Nothing for 25 s: "waiting", and the page asks again.
    const std::string quiet = prepare();
    parked = send(poll(quiet));
    queue_->advance(BrowserLinkQueue::Seconds(24.9));
    EXPECT_EQ(parked->sent, "");
    queue_->advance(BrowserLinkQueue::Seconds(0.2));
    EXPECT_EQ(browserlink_test::answerOn(*parked).json()["state"], "waiting");
    // Cancelled by the page while waiting; the Mac user's cancel of it changes nothing more.
    parked = send(poll(quiet));
    EXPECT_EQ(ask(request("POST", "api/upload/cancel?session=" + quiet, "")).body,
              R"({"state":"cancelled"})");
    EXPECT_EQ(browserlink_test::answerOn(*parked).json()["state"], "cancelled");
    engine_->cancelUpload(quiet);
    queue_->runUntilIdle();
    EXPECT_EQ(batch(quiet).state.kind, UploadState::cancelled);
    EXPECT_EQ(ask(request("POST", "api/upload/cancel?session=nope", "")).status, 404);

    // Stopping the link cancels a waiting batch and answers its parked request.
    const std::string last = prepare();
    parked = send(poll(last));
    engine_->stop();
    EXPECT_EQ(browserlink_test::answerOn(*parked).json()["state"], "cancelled");
    queue_->runUntilIdle();
}

TEST_F(EngineUploadsTest, CancellingOrFailingMidwayLeavesOnlyFinishedFiles) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    auto prepare = [&] {
        return ask(announce(Json::array({{{"id", "done"}, {"name", "done.txt"}, {"size", 2}},
                                         {{"id", "big"}, {"name", "big.bin"}, {"size", 8}}})))
            .json()["requestId"]
            .get<std::string>();
    };
    // The Mac user cancels while a chunk streams in.
    const std::string first = prepare();
    EXPECT_EQ(upload(first, "done", "ok").json()["fileDone"], true);
    auto streaming = send(partialChunk(first, "big", "0", 4, "01"));
    EXPECT_EQ(engine_->currentSnapshot().visitors.at(0).activeTransfers, 1);
    engine_->cancelUpload(first);
    queue_->runUntilIdle();
    streaming->feed("23");
    const UploadAnswer cut = browserlink_test::answerOn(*streaming);
    EXPECT_EQ(cut.status, 410);
    EXPECT_EQ(cut.body, R"({"message":"cancelled","reason":"cancelled"})");
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"done.txt"});
    EXPECT_EQ(batch(first).savedFiles, std::vector<fs::path>{folder_ / "In" / "done.txt"});
    EXPECT_EQ(engine_->currentSnapshot().visitors.at(0).activeTransfers, 0);

    // A connection lost mid-chunk gets no answer, saves nothing, and the chunk can be sent again.
    const std::string second = prepare();
    auto lost = send(partialChunk(second, "big", "0", 4, "01"));
    lost->fail();
    EXPECT_EQ(lost->sent, "");
    EXPECT_EQ(batch(second).state.kind, UploadState::receiving);
    EXPECT_EQ(engine_->currentSnapshot().visitors.at(0).activeTransfers, 0);
    EXPECT_EQ(ask(chunk(second, "big", "0", "0123")).json()["fileDone"], false);

    // A complete file that can't be moved to its name fails the whole batch.
    for (const auto& name : receivedNames())
        if (name.starts_with(".big.bin"))
            fs::remove(folder_ / "In" / name);
    const UploadAnswer failed = ask(chunk(second, "big", "1", "4567"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"message":"Tidewick couldn't save a file.","reason":"failed"})");
    EXPECT_TRUE(failed.closed);
    EXPECT_EQ(batch(second).state,
              BrowserLinkUploadBatch::State::failed("Tidewick couldn't save a file."));
    EXPECT_EQ(ask(chunk(second, "done", "0", "ok")).body,
              R"({"message":"failed","reason":"failed"})");
    EXPECT_EQ(ask(status(second)).body,
              R"({"message":"Tidewick couldn't save a file.","requestId":")" + second +
                  R"(","state":"failed"})");
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"done.txt"});

    // Sizes that no volume holds fail at once, before anything is created.
    const UploadAnswer huge =
        ask(announce(Json::array({{{"id", "a"}, {"name", "a"}, {"size", UINT64_MAX}},
                                  {{"id", "b"}, {"name", "b"}, {"size", 2}}})));
    EXPECT_EQ(huge.json()["state"], "failed");
    EXPECT_EQ(huge.json()["message"], "There isn't enough space on this computer.");
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"done.txt"});
}

TEST_F(EngineUploadsTest, AVisitorHasOneOpenBatchAndPartialFilesComeWithTheirBytes) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    const UploadAnswer big = ask(announceMany(10'000, 8));
    ASSERT_NE(big.body.find(R"("state":"accepted")"), std::string::npos) << big.body.substr(0, 200);
    const std::string first = batchesNow().at(0).id;
    EXPECT_TRUE(fs::is_directory(folder_ / "In"));
    EXPECT_TRUE(receivedNames().empty());
    EXPECT_EQ(ask(chunk(first, "c7", "0", "0123")).json()["fileDone"], false);
    EXPECT_EQ(receivedNames().size(), 1u);

    // A second batch waits for the first to end, whichever way it ends; other visitors' batches
    // are their own.
    const Json one = Json::array({{{"id", "a"}, {"name", "one.txt"}, {"size", 1}}});
    const UploadAnswer refused = ask(announce(one));
    EXPECT_EQ(refused.status, 410);
    EXPECT_EQ(refused.body, R"({"message":"busy","reason":"busy"})");
    EXPECT_FALSE(refused.closed);
    EXPECT_EQ(ask(announce(one), "10.0.0.6").json()["state"], "accepted");
    EXPECT_EQ(ask(request("POST", "api/upload/cancel?session=" + first, "")).body,
              R"({"state":"cancelled"})");
    EXPECT_TRUE(receivedNames().empty());

    const std::string second = ask(announce(one)).json()["requestId"];
    EXPECT_EQ(ask(announce(one)).status, 410);
    EXPECT_EQ(ask(chunk(second, "a", "0", "1")).json()["batchDone"], true);
    EXPECT_EQ(ask(announce(one)).json()["state"], "accepted");
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"one.txt"});
}

// A browser that dies mid-batch leaves nothing behind for good: with no byte for the idle
// limit the batch ends as cancelled, its partial files go, and the device may start anew.
TEST_F(EngineUploadsTest, ABatchLeftWithoutProgressEndsAsCancelled) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    const Json files = Json::array({{{"id", "big"}, {"name", "big.bin"}, {"size", 12}}});
    const std::string id = ask(announce(files)).json()["requestId"];
    const auto limit = BrowserLinkEngine::uploadIdleLimit;
    const BrowserLinkQueue::Seconds second{1};
    // Bytes now and then keep it going well past the limit.
    queue_->advance(limit - second);
    EXPECT_EQ(ask(chunk(id, "big", "0", "0123")).json()["fileDone"], false);
    queue_->advance(limit - second);
    auto slow = send(partialChunk(id, "big", "1", 4, "4"));
    queue_->advance(BrowserLinkQueue::Seconds(20));
    slow->feed("567");
    EXPECT_EQ(browserlink_test::answerOn(*slow).json()["fileDone"], false);
    queue_->advance(limit - second);
    EXPECT_EQ(batch(id).state.kind, UploadState::receiving);
    EXPECT_EQ(receivedNames().size(), 1u);  // the partial file

    queue_->advance(second * 2);
    EXPECT_EQ(batch(id).state.kind, UploadState::cancelled);
    EXPECT_TRUE(receivedNames().empty());
    EXPECT_EQ(ask(chunk(id, "big", "2", "89ab")).status, 410);
    EXPECT_EQ(ask(announce(files)).json()["state"], "accepted");

    // A batch that waits for the decision at this computer is left to that decision.
    engine_->update(
        {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = true});
    queue_->runUntilIdle();
    const std::string waiting = ask(announce(files), "10.0.0.6").json()["requestId"];
    queue_->advance(limit * 2);
    EXPECT_EQ(batch(waiting).state.kind, UploadState::waiting);
}

// A browser that vanished mid-batch, or that trickles a byte a second, stalls its batch by the
// main server's rule (next to nothing for the stall time): its chunk is cut, the row says so,
// and the visitor's next upload takes the batch's place. A batch that moves is left alone.
TEST_F(EngineUploadsTest, AStalledBatchIsShownAndGivesWayToTheVisitorsNextUpload) {
    constexpr std::uint64_t size = 65'536;
    startEngine(BrowserLinkMode::receive, "Studio", {},
                {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false},
                folder_.path() / "In", size);
    queue_->runUntilIdle();
    const Json files = Json::array({{{"id", "big"}, {"name", "big.bin"}, {"size", 4 * size}}});
    const BrowserLinkQueue::Seconds second{1};
    const std::string moving = ask(announce(files)).json()["requestId"];
    // Moving: 8 KiB every 20 s, then a whole chunk.
    auto steady = send(partialChunk(moving, "big", "0", size, std::string(8192, 'm')));
    for (int step = 0; step < 4; ++step) {
        queue_->advance(second * 20);
        steady->feed(std::string(8192, 'm'));
    }
    EXPECT_FALSE(steady->closed);
    EXPECT_FALSE(batch(moving).stalled);
    EXPECT_EQ(ask(announce(files)).status, 410) << "a batch that moves is not replaced";
    steady->feed(std::string(size - 5 * 8192, 'm'));
    EXPECT_EQ(browserlink_test::answerOn(*steady).json()["fileDone"], false);

    // Trickled: a byte a second is cut at the stall time, and the batch shows stalled.
    auto trickle = send(partialChunk(moving, "big", "1", size, "t"));
    int trickled = 0;
    while (!trickle->closed && trickled < 40) {
        queue_->advance(second);
        trickle->feed("t");
        ++trickled;
    }
    EXPECT_TRUE(trickle->closed) << "a chunk trickled for 40 s was not cut";
    EXPECT_LE(trickled, 31);
    EXPECT_TRUE(batch(moving).stalled);
    EXPECT_EQ(batch(moving).state.kind, UploadState::receiving);

    // Bytes again: no longer stalled.
    auto back = send(partialChunk(moving, "big", "1", size, std::string(5000, 'b')));
    queue_->runUntilIdle();
    EXPECT_FALSE(batch(moving).stalled);
    back->feed(std::string(size - 5000, 'b'));
    EXPECT_EQ(browserlink_test::answerOn(*back).json()["fileDone"], false);

    // Vanished: nothing for the stall time; the visitor's next upload replaces the batch.
    queue_->advance(BrowserLinkEngine::uploadStallTime - second);
    EXPECT_FALSE(batch(moving).stalled);
    queue_->advance(second);
    EXPECT_TRUE(batch(moving).stalled);
    EXPECT_EQ(ask(announce(files), "10.0.0.6").status, 200) << "another visitor";
    const UploadAnswer again = ask(announce(files));
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["state"], "accepted");
    EXPECT_EQ(batch(moving).state.kind, UploadState::cancelled);
    EXPECT_FALSE(batch(moving).stalled);
    EXPECT_EQ(ask(chunk(moving, "big", "2", std::string(size, 'x'))).status, 410);
}

// A page always has a question open about its batch while that waits for the decision here,
// and asks again as each answer comes. One whose browser went stops asking: once its last
// question has been answered and none follows, the visitor's next upload takes the batch's
// place instead of being refused until someone declines the forgotten one.
TEST_F(EngineUploadsTest, AWaitingBatchWhosePageHasGoneGivesWayToTheVisitorsNextUpload) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = true});
    const Json files = Json::array({{{"id", "c1"}, {"name", "a.txt"}, {"size", 1}}});
    const std::string busy = R"({"message":"busy","reason":"busy"})";
    const BrowserLinkQueue::Seconds second{1};
    const auto grace = BrowserLinkEngine::waitingPageGrace;

    // Left right after its announcement: nothing was ever asked about it.
    const std::string unasked = ask(announce(files)).json()["requestId"];
    queue_->advance(grace - second);
    EXPECT_EQ(ask(announce(files)).body, busy) << "the page may still be about to ask";
    queue_->advance(second);
    const UploadAnswer replacing = ask(announce(files));
    EXPECT_EQ(replacing.status, 200) << replacing.body;
    EXPECT_EQ(replacing.json()["state"], "waiting");
    EXPECT_EQ(batch(unasked).state.kind, UploadState::cancelled);
    const std::string left = replacing.json()["requestId"];

    // A page that keeps asking keeps its batch, however long the decision takes.
    auto parked = send(poll(left));
    for (int round = 0; round < 3; ++round) {
        queue_->advance(BrowserLinkEngine::accessWaitTimeout - second);
        EXPECT_EQ(ask(announce(files)).body, busy) << round;
        queue_->advance(second);
        EXPECT_EQ(browserlink_test::answerOn(*parked).json()["state"], "waiting") << round;
        parked = send(poll(left));
    }
    // Its browser goes with a question open: the question still counts until it is answered,
    // and the page had the grace to ask again after that.
    queue_->advance(BrowserLinkEngine::accessWaitTimeout - second);
    EXPECT_EQ(ask(announce(files)).body, busy);
    queue_->advance(second + grace - second);
    EXPECT_EQ(ask(announce(files)).body, busy);
    // Another visitor's upload was never held up by it.
    EXPECT_EQ(ask(announce(files), "10.0.0.6").json()["state"], "waiting");
    queue_->advance(second);
    const UploadAnswer next = ask(announce(files));
    EXPECT_EQ(next.json()["state"], "waiting") << next.body;
    EXPECT_EQ(batch(left).state.kind, UploadState::cancelled);
    EXPECT_EQ(ask(poll(left)).json()["state"], "cancelled");
    // The computer's answer reaches the new batch only; the old one stays cancelled.
    const std::string taken = next.json()["requestId"];
    engine_->acceptUpload(left);
    engine_->acceptUpload(taken);
    queue_->runUntilIdle();
    EXPECT_EQ(batch(left).state.kind, UploadState::cancelled);
    EXPECT_EQ(upload(taken, "c1", "x").json()["batchDone"], true);
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"a.txt"});
}

TEST_F(EngineUploadsTest, ALateCopyOfAChunkDoesNotFailTheBatch) {
    makeEngine({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    const std::string session =
        ask(announce(Json::array({{{"id", "c1"}, {"name", "a.txt"}, {"size", 4}}})))
            .json()["requestId"];
    auto slow = send(partialChunk(session, "c1", "0", 4, "01"));
    EXPECT_EQ(ask(chunk(session, "c1", "0", "0123")).body, R"({"batchDone":true,"fileDone":true})");
    slow->feed("23");
    const UploadAnswer late = browserlink_test::answerOn(*slow);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, R"({"batchDone":true,"fileDone":true})");
    EXPECT_EQ(batch(session).state.kind, UploadState::finished);
    EXPECT_EQ(toString(testing::readFile(folder_ / "In" / "a.txt")), "0123");
    EXPECT_EQ(engine_->currentSnapshot().visitors.at(0).activeTransfers, 0);
}

TEST_F(EngineUploadsTest, OneTimeLinksBelongToTheFirstVisitorWhoseBatchStarts) {
    makeEngine({.expiry = BrowserLinkExpiry::once, .pin = std::nullopt, .askFirst = true});
    const std::string files =
        Json{{"files", Json::array({{{"id", "c1"}, {"name", "a"}, {"size", 1}}})}}.dump();
    auto prepareFrom = [&](const std::string& address) {
        return ask(request("POST", "api/upload/prepare", files), address);
    };
    const std::string first = prepareFrom("10.0.0.5").json()["requestId"];
    const std::string second = prepareFrom("10.0.0.6").json()["requestId"];
    engine_->acceptUpload(first);
    engine_->acceptUpload(second);
    queue_->runUntilIdle();
    EXPECT_EQ(engine_->currentSnapshot().claimedBy, "10.0.0.5");
    EXPECT_EQ(ask(poll(second, ""), "10.0.0.6").json()["state"], "declined");
    EXPECT_EQ(prepareFrom("10.0.0.6").body, R"({"message":"used","reason":"used"})");
    // Cancelled before any file was saved: the link is free again.
    engine_->cancelUpload(first);
    queue_->runUntilIdle();
    EXPECT_FALSE(engine_->currentSnapshot().claimedBy.has_value());
    const std::string third = prepareFrom("10.0.0.6").json()["requestId"];
    engine_->acceptUpload(third);
    queue_->runUntilIdle();
    EXPECT_EQ(engine_->currentSnapshot().claimedBy, "10.0.0.6");
    EXPECT_FALSE(engine_->currentSnapshot().isExpired);
    EXPECT_EQ(ask(chunk(third, "c1", "0", "z"), "10.0.0.6").json()["batchDone"], true);
    EXPECT_TRUE(engine_->currentSnapshot().isExpired);
    EXPECT_EQ(prepareFrom("10.0.0.6").body, R"({"message":"expired","reason":"expired"})");
}

}  // namespace
}  // namespace tidewick
