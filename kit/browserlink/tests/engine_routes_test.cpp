/*
 * Drives a link engine with whole HTTP requests written out as text and checks the statuses,
 * bodies, closed connections and snapshots that come back. Fixture tests start the engine with
 * makeEngine, then use ask for an answer that is due at once, or send when the connection must be
 * watched or fed further. Time stands still until a test advances queue_, so limits can be checked
 * just before and just after they pass. Calls such as allow, block and update need a run of the
 * queue before their effect is checked. The closing test renders the page without an engine.
 */
#include "kit/browserlink/engine.h"

#include <gtest/gtest.h>

#include "kit/browserlink/page.h"
#include "kit/browserlink/tests/engine_test_support.h"
#include "kit/common/json.h"

namespace tidewick {
namespace {

using browserlink_test::ScriptedConnection;
using Access = BrowserLinkVisitor::Access;

// The secret first segment of the link's path. It ends in a lower-case q, which the first test
// swaps for Q to show that case counts.
constexpr std::string_view routeTestToken = "TOKEN1234567890abcdefghijklmnopq";

using RouteAnswer = browserlink_test::LinkAnswer;

// Adds one shared file, a log of published snapshots and builders for request text to the common
// engine fixture.
class EngineRoutesTest : public browserlink_test::LinkEngineTest {
protected:
    EngineRoutesTest() : LinkEngineTest(routeTestToken) {}

    // Call this before ask or send, which use engine_. A second call after stop replaces the
    // engine, as the PIN test does to change mode. The name holds < and > so that the page and the
    // JSON can be checked for how they write them.
    void makeEngine(BrowserLinkMode mode, BrowserLinkOptions options) {
        BrowserLinkFile file;
        file.id = "f1";
        file.relativePath = "Trip/9.jpg";
        file.size = 10;
        file.modified = timestampFromUnix(1'700'000'000);
        file.mimeType = "image/jpeg";
        startEngine(mode, "Studio <Mac>", {file}, options, "/tmp");
        // The observer is set before the queue first runs, so whatever the engine publishes from
        // work queued at its start is logged too.
        engine_->setOnChange([this](const BrowserLinkSnapshot& snapshot) { published_.push_back(snapshot); });
        queue_->runUntilIdle();
    }

    // Extra headers must be whole lines, each with its own \r\n, because they are placed directly
    // before the blank line that ends the head.
    static std::string get(const std::string& path, const std::string& headers = "") {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + headers + "\r\n";
    }
    // The zero Content-Length makes the request complete with its head. The Host line is what the
    // Origin rows of the cross-site test are compared with, port included.
    static std::string post(const std::string& path, const std::string& headers = "") {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\n" + headers + "\r\n";
    }
    // The query is appended as given, so it must bring its own question mark.
    std::string prepare(const std::string& query = "") const {
        return at("api/localsend/v2/prepare-download" + query);
    }

    // Snapshots in the order they were published. Tests mostly compare its size before and after a
    // step, and read the last entry for the newest state.
    std::vector<BrowserLinkSnapshot> published_;
};

TEST_F(EngineRoutesTest, TheSecretPathLeadsToThePageAndNothingElseDoes) {
    makeEngine(BrowserLinkMode::share, {});
    // The secret works with and without its final slash, but at("/") makes a double slash and is
    // refused. A wrong method on the page itself gives 405, while these unknown or other-mode API
    // paths give 404.
    const struct {
        std::string request;
        int status;
    } rows[] = {
        {get("/" + std::string(routeTestToken)), 200},
        {get(at("")), 200},
        {get(at("/")), 404},
        {get("/TOKEN1234567890abcdefghijklmnopQ/"), 404},
        {get("/"), 404},
        {post(at("")), 405},
        {post(at("api/zip")), 404},
        {get(at("api/upload/prepare")), 404},
        {get(at("API/localsend/v2/prepare-download")), 404},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ask(row.request, "10.0.0.9").status, row.status) << row.request;

    // A wrong token records no visitor; the right one records one per address.
    ask(get("/nope/"), "10.0.0.77");
    const auto snapshot = engine_->currentSnapshot();
    ASSERT_EQ(snapshot.visitors.size(), 1u);
    EXPECT_EQ(snapshot.visitors[0].id, "10.0.0.9");

    const RouteAnswer page = ask(get(at(""), "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Safari/604.1\r\n"));
    // Searching for the headers as one run of text fixes their order and adjacency as well as
    // their presence.
    EXPECT_TRUE(page.head.find("\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
                               "X-Frame-Options: DENY\r\nCross-Origin-Resource-Policy: same-origin\r\n"
                               "Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: default-src 'none'") !=
                std::string::npos)
        << page.head;
    EXPECT_NE(page.body.find("\"state\":\"ready\""), std::string::npos);
    EXPECT_NE(page.body.find("Files from Studio &lt;Mac&gt;"), std::string::npos);
    const auto visitors = engine_->currentSnapshot().visitors;
    ASSERT_EQ(visitors.size(), 2u);
    // The order of visitors is not relied on: the entry is picked by its address.
    EXPECT_EQ(visitors[0].id == "10.0.0.5" ? visitors[0].name : visitors[1].name, "iPhone · Safari");

    // An unread body after a refusal closes the connection; 405 keeps it.
    EXPECT_TRUE(ask("POST /x/ HTTP/1.1\r\nContent-Length: 5\r\n\r\n").closed);
    // With a zero-length body nothing is left on the connection that could be taken for the start
    // of the next request, so it can be kept.
    EXPECT_FALSE(ask(post(at(""))).closed);
    // A stopped link answers 404 everywhere.
    engine_->stop();
    EXPECT_EQ(ask(get(at(""))).status, 0);  // the connection is closed on arrival
}

TEST_F(EngineRoutesTest, WritesFromOtherSitesAreRefused) {
    makeEngine(BrowserLinkMode::share, {});
    const struct {
        std::string headers;
        int status;
    } rows[] = {
        {"", 200},
        {"Origin: http://127.0.0.1:8080\r\n", 200},
        {"Origin: HTTP://127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n", 200},
        {"Origin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", 403},
        {"Sec-Fetch-Site: Cross-Site\r\n", 403},
        {"Origin: https://127.0.0.1:8080\r\n", 403},
        {"Origin: http://127.0.0.1:9090\r\n", 403},
        {"Origin: http://evil.example\r\n", 403},
    };
    for (const auto& row : rows) {
        const RouteAnswer answer = ask(post(prepare(), row.headers));
        EXPECT_EQ(answer.status, row.status) << row.headers;
        if (row.status == 403) {
            // This refusal is plain text, unlike the JSON bodies of the PIN and link-state
            // refusals, so json() can't be used on it.
            EXPECT_EQ(answer.body, "Forbidden");
        }
    }
    // No host with an origin fails; a read is never checked.
    EXPECT_EQ(ask("POST " + prepare() + " HTTP/1.1\r\nOrigin: http://a\r\nContent-Length: 0\r\n\r\n").status, 403);
    // The same cross-site header that refuses a POST passes on a GET of the same path.
    EXPECT_EQ(ask(get(prepare(), "Sec-Fetch-Site: cross-site\r\n")).status, 200);
}

TEST_F(EngineRoutesTest, PinFailuresBlockAfterFiveInARow) {
    makeEngine(BrowserLinkMode::share, {.expiry = BrowserLinkExpiry::untilClosed, .pin = "123456", .askFirst = false});
    auto pinAnswer = [&](const std::string& extra, const std::string& query = "") {
        return ask(post(prepare(query), extra));
    };
    // A request without a PIN is told to give one. It is not a wrong guess and doesn't add to the
    // count.
    EXPECT_EQ(pinAnswer("").json()["reason"], "pin");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pinAnswer("X-Tidewick-Pin: 000000\r\n").json()["reason"], "pin-wrong");
    // Three wrong PINs stand at this point and the right one clears them. Otherwise the four wrong
    // ones further down would pass the limit of five early.
    EXPECT_EQ(pinAnswer("X-Tidewick-Pin: 123456\r\n").status, 200);
    // The query wins over the header, and an empty query PIN counts as none.
    EXPECT_EQ(pinAnswer("X-Tidewick-Pin: 000000\r\n", "?pin=123456").status, 200);
    // The empty query PIN hides the right one in the header instead of falling back to it.
    const RouteAnswer empty = pinAnswer("X-Tidewick-Pin: 123456\r\n", "?pin=");
    EXPECT_EQ(empty.status, 401);
    EXPECT_EQ(empty.json()["message"], "PIN required");
    // These bring the count from zero to four, all still 401. Had the empty PIN above counted, the
    // fourth would have been the fifth failure and a block.
    for (int i = 0; i < 4; ++i) {
        const RouteAnswer wrong = pinAnswer("", "?pin=1");
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(wrong.body, R"({"message":"Invalid PIN","reason":"pin-wrong"})");
    }
    const std::size_t publishedBefore = published_.size();
    // A second is longer than the publishing interval, so the block that follows is published
    // during its own request and is the last entry in the log.
    queue_->advance(BrowserLinkQueue::Seconds(1));
    // The fifth wrong PIN in a row: the answer turns from 401 to 403 in the very request that
    // reaches the limit.
    const RouteAnswer blocked = pinAnswer("", "?pin=1");
    EXPECT_EQ(blocked.status, 403);
    EXPECT_EQ(blocked.body, R"({"message":"Blocked","reason":"blocked"})");
    EXPECT_GT(published_.size(), publishedBefore);
    EXPECT_EQ(published_.back().visitors[0].access, Access::blocked);
    // The right PIN passes the check, but the link state refuses; the page says so too.
    EXPECT_EQ(pinAnswer("", "?pin=123456").json()["reason"], "blocked");
    // The page needs no PIN, yet it carries the link state in both its status and its
    // configuration.
    const RouteAnswer page = ask(get(at("")));
    EXPECT_EQ(page.status, 403);
    EXPECT_NE(page.body.find("\"state\":\"blocked\""), std::string::npos);

    // Allowed again, the count was reset by the right PIN: it takes five more wrong ones.
    engine_->allow("10.0.0.5");
    queue_->runUntilIdle();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pinAnswer("", "?pin=1").status, 401);
    // Four wrong ones were just answered 401, so this is the fifth since the reset.
    EXPECT_EQ(pinAnswer("", "?pin=1").status, 403);
    // Allowed again without a right PIN in between: one more wrong one blocks at once.
    engine_->allow("10.0.0.5");
    queue_->runUntilIdle();
    // Allowing lifts the block but leaves the count at five, so this sixth wrong PIN is over the
    // limit already. Only a right PIN clears the count.
    EXPECT_EQ(pinAnswer("", "?pin=1").status, 403);
}

TEST_F(EngineRoutesTest, AskFirstHoldsPrepareDownloadUntilTheDecision) {
    makeEngine(BrowserLinkMode::share, {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = true});
    // send is used because no answer is due yet: an empty sent text shows that the request is
    // parked rather than refused.
    auto waiting = send(post(prepare()));
    EXPECT_EQ(waiting->sent, "");
    // A visitor's id is its address, so the decision reaches every parked request from 10.0.0.5.
    engine_->allow("10.0.0.5");
    queue_->runUntilIdle();
    const RouteAnswer granted = browserlink_test::answerOn(*waiting);
    ASSERT_EQ(granted.status, 200);
    const Json body = granted.json();
    const std::string session = body["sessionId"];
    EXPECT_EQ(session.size(), 22u);
    EXPECT_EQ(body["info"]["alias"], "Studio <Mac>");
    EXPECT_EQ(body["info"]["version"], "2.1");
    EXPECT_EQ(body["info"]["deviceModel"], "Linux");
    EXPECT_EQ(body["info"]["deviceType"], "desktop");
    EXPECT_EQ(body["files"]["f1"]["fileName"], "Trip/9.jpg");
    EXPECT_EQ(body["files"]["f1"]["thumbnail"], false);
    // Checked on the raw body, since parsing the JSON would undo the escaped slash.
    EXPECT_NE(granted.body.find("\"fileType\":\"image\\/jpeg\""), std::string::npos);
    // Same visitor, same session.
    EXPECT_EQ(ask(post(prepare())).json()["sessionId"], session);

    // Another visitor waits; nothing for 25 s answers 202, a block answers 403.
    auto second = send(post(prepare()), "10.0.0.6");
    // 24.9 s and then 0.2 s more put the checks on either side of the 25 s limit, at 24.9 and
    // 25.1.
    queue_->advance(BrowserLinkQueue::Seconds(24.9));
    EXPECT_EQ(second->sent, "");
    queue_->advance(BrowserLinkQueue::Seconds(0.2));
    EXPECT_EQ(browserlink_test::answerOn(*second).body, R"({"message":"Waiting","reason":"waiting"})");
    EXPECT_EQ(browserlink_test::answerOn(*second).status, 202);
    auto third = send(post(prepare()), "10.0.0.6");
    engine_->block("10.0.0.6");
    queue_->runUntilIdle();
    EXPECT_EQ(browserlink_test::answerOn(*third).status, 403);
    // The timer of a resumed waiter finds nothing to resume.
    queue_->advance(BrowserLinkQueue::Seconds(30));
    EXPECT_EQ(browserlink_test::answerOn(*third).status, 403);

    // Stopping answers a waiter with "expired".
    auto fourth = send(post(prepare()), "10.0.0.7");
    engine_->stop();
    queue_->runUntilIdle();
    EXPECT_EQ(browserlink_test::answerOn(*fourth).json()["reason"], "expired");
}

TEST_F(EngineRoutesTest, OnceLinksBelongToTheFirstGrantedVisitor) {
    makeEngine(BrowserLinkMode::share, {.expiry = BrowserLinkExpiry::once, .pin = std::nullopt, .askFirst = false});
    EXPECT_EQ(ask(post(prepare()), "10.0.0.5").status, 200);
    // The granted prepare-download is what claims the link for its visitor.
    EXPECT_EQ(engine_->currentSnapshot().claimedBy, "10.0.0.5");
    const RouteAnswer used = ask(post(prepare()), "10.0.0.6");
    EXPECT_EQ(used.status, 410);
    EXPECT_EQ(used.body, R"({"message":"Already used","reason":"used"})");
    const RouteAnswer page = ask(get(at("")), "10.0.0.6");
    EXPECT_EQ(page.status, 410);
    // The page gives the refused visitor the same 410 as the API, with the reason as its state.
    EXPECT_NE(page.body.find("\"state\":\"used\""), std::string::npos);
    EXPECT_EQ(ask(get(at("")), "10.0.0.5").status, 200);
    // Blocking the claimant releases the link.
    engine_->block("10.0.0.5");
    // The claim is released by work on the queue, so it is read only after that has run.
    queue_->runUntilIdle();
    EXPECT_FALSE(engine_->currentSnapshot().claimedBy.has_value());
    EXPECT_EQ(ask(post(prepare()), "10.0.0.6").status, 200);
}

TEST_F(EngineRoutesTest, TenMinuteLinksExpireByTheClock) {
    // Empty options give the default expiry, which is the ten-minute one tested here.
    makeEngine(BrowserLinkMode::share, {});
    EXPECT_EQ(ask(get(at(""))).status, 200);
    // The engine's clock is a fixed date plus the queue's time, so this moves both together. It
    // lands exactly on 600 s, which already counts as expired.
    queue_->advance(BrowserLinkQueue::Seconds(600));
    const RouteAnswer page = ask(get(at("")));
    EXPECT_EQ(page.status, 410);
    EXPECT_NE(page.body.find("\"state\":\"expired\""), std::string::npos);
    EXPECT_EQ(ask(post(prepare())).body, R"({"message":"Expired","reason":"expired"})");
    // A new expiry kind makes the link usable again.
    engine_->update({.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    queue_->runUntilIdle();
    const auto snapshot = engine_->currentSnapshot();
    EXPECT_FALSE(snapshot.isExpired);
    // A link open until closed has no deadline at all, rather than one moved further out.
    EXPECT_FALSE(snapshot.expiresAt.has_value());
    EXPECT_EQ(ask(post(prepare())).status, 200);
}

TEST_F(EngineRoutesTest, ReceiveModeRefusesOversizedAnnouncementsAndAllowsEveryone) {
    makeEngine(BrowserLinkMode::receive, {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = true});
    // One byte over 4 MiB (4 x 1024 x 1024 = 4194304). No body is sent: the announced length alone
    // decides, and the connection closes because that body would still be to come.
    const RouteAnswer tooLarge = ask("POST " + at("api/upload/prepare") +
                                     " HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n");
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.body, R"({"message":"Too large"})");
    EXPECT_TRUE(tooLarge.closed);
    // Cancelling has a much smaller limit: 65536 bytes pass, 65537 don't.
    const RouteAnswer largeCancel =
        ask("POST " + at("api/upload/cancel") + " HTTP/1.1\r\nContent-Length: 65537\r\n\r\n");
    EXPECT_EQ(largeCancel.status, 413);
    EXPECT_TRUE(largeCancel.closed);
    // askFirst is on, yet the visitor is allowed without a decision, since in receive mode the
    // question is asked per upload batch. The entry exists although both requests so far were
    // refused for size.
    EXPECT_EQ(engine_->currentSnapshot().visitors.at(0).access, Access::allowed);
    EXPECT_EQ(ask(post(prepare())).status, 404);
    const RouteAnswer page = ask(get(at("")));
    // makeEngine passes no chunk size, so the engine's default shows here: 8 x 1024 x 1024 =
    // 8388608. The slashes are escaped in the page's JSON.
    EXPECT_NE(page.body.find(R"("base":"\/TOKEN1234567890abcdefghijklmnopq\/","chunkSize":8388608)"), std::string::npos);
    EXPECT_NE(page.body.find("Send to Studio"), std::string::npos);
}

// The same fixture under a second suite name, for tests of publishing and of connection limits
// rather than single routes.
class EngineCoreTest : public EngineRoutesTest {};

TEST_F(EngineCoreTest, PublishingIsThrottledToFourTimesASecond) {
    makeEngine(BrowserLinkMode::share, {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    // Lets the interval after the start's own publishing run out, so that the first visit below
    // falls into a quiet spell and the log counts from zero.
    queue_->advance(BrowserLinkQueue::Seconds(5));
    published_.clear();
    // Each visit uses a new address so that it changes the visitor list and gives the engine
    // something to publish.
    ask(get(at("")), "10.0.0.1");
    ASSERT_EQ(published_.size(), 1u);  // at once after a quiet spell
    queue_->advance(BrowserLinkQueue::Seconds(0.1));
    ask(get(at("")), "10.0.0.2");
    queue_->advance(BrowserLinkQueue::Seconds(0.1));
    ask(get(at("")), "10.0.0.3");
    EXPECT_EQ(published_.size(), 1u);
    // Time since the first snapshot is now 0.1 + 0.1 + 0.04 = 0.24 s, just short of the quarter
    // second. The next step reaches 0.26 s.
    queue_->advance(BrowserLinkQueue::Seconds(0.04));
    EXPECT_EQ(published_.size(), 1u);
    queue_->advance(BrowserLinkQueue::Seconds(0.02));
    // The two visits held back are merged into one snapshot that shows the state at the time of
    // publishing, with all three visitors.
    ASSERT_EQ(published_.size(), 2u);
    EXPECT_EQ(published_.back().visitors.size(), 3u);

    // Thumbnails and the receive folder publish nothing; stop publishes once.
    queue_->advance(BrowserLinkQueue::Seconds(5));
    engine_->setThumbnail(toBytes("png"), "f1");
    engine_->setReceiveFolder("/tmp/x");
    queue_->runUntilIdle();
    EXPECT_EQ(published_.size(), 2u);
    engine_->stop();
    engine_->stop();
    // Read without running the queue: stop publishes before it returns, and the second stop adds
    // nothing.
    EXPECT_EQ(published_.size(), 3u);
    EXPECT_TRUE(published_.back().isExpired);
    EXPECT_TRUE(engine_->currentSnapshot().isExpired);
}

TEST_F(EngineCoreTest, ConnectionsThatOnlyHoldAPlaceGiveItUp) {
    makeEngine(BrowserLinkMode::share, {});
    // Opens a connection without sending anything, and runs the queue so that the engine has taken
    // it in before a test feeds it.
    auto connectFrom = [&](const std::string& address) {
        auto connection = std::make_shared<ScriptedConnection>(queue_, address);
        engine_->accept(connection);
        queue_->runUntilIdle();
        return connection;
    };
    // Nine body bytes are announced and two sent, so the request stays open with seven missing.
    const std::string stalledBody = "POST " + prepare() + " HTTP/1.1\r\nContent-Length: 9\r\n\r\nab";
    // 64 connections inside a request: the 65th is closed on arrival.
    std::vector<std::shared_ptr<ScriptedConnection>> busy;
    for (int i = 0; i < 64; ++i) {
        busy.push_back(connectFrom("10.1." + std::to_string(i / 10) + "." + std::to_string(i % 10)));
        busy.back()->feed(stalledBody);
    }
    EXPECT_EQ(engine_->openConnectionCount(), 64u);
    // One of them sends only part of its next head: a newcomer takes its place, before any
    // body gives way.
    busy[5]->feed("ghijklm");
    // The seven bytes just fed complete the body of nine, so this request is answered and its
    // connection is free for another.
    EXPECT_EQ(browserlink_test::answerOn(*busy[5]).status, 200);
    // An unfinished head makes this the one connection not inside a request, and so the first to
    // give up its place.
    busy[5]->feed("GET /");
    const auto newcomer = connectFrom("10.9.9.9");
    EXPECT_FALSE(newcomer->closed);
    EXPECT_TRUE(busy[5]->closed);
    EXPECT_EQ(std::count_if(busy.begin(), busy.end(), [](const auto& c) { return c->closed; }), 1);
    // A body that brings next to nothing closes its connection 30 s after it began, a byte now
    // and then or not.
    queue_->advance(BrowserLinkQueue::Seconds(29));
    busy[0]->feed("c");
    EXPECT_FALSE(busy[0]->closed);
    // 31 s after the bodies began. The byte fed at 29 s did not start the 30 s afresh.
    queue_->advance(BrowserLinkQueue::Seconds(2));
    EXPECT_TRUE(busy[0]->closed);
    EXPECT_TRUE(busy[1]->closed);
    // A stalled body is cut off without any answer.
    EXPECT_EQ(busy[1]->sent, "");
    engine_->stop();
    queue_->runUntilIdle();  // the reads that closing ended
    EXPECT_EQ(engine_->openConnectionCount(), 0u);
}

TEST_F(EngineCoreTest, OneAddressHoldsAtMostSixteenConnections) {
    makeEngine(BrowserLinkMode::share, {});
    std::vector<std::shared_ptr<ScriptedConnection>> idle;
    // One more than an address may hold. None sends anything, so age alone decides which one goes.
    for (int i = 0; i < 17; ++i) {
        idle.push_back(std::make_shared<ScriptedConnection>(queue_, "10.0.0.8"));
        engine_->accept(idle.back());
        queue_->runUntilIdle();
    }
    // The oldest of that address made room; other addresses are untouched.
    EXPECT_TRUE(idle[0]->closed);
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [](const auto& c) { return c->closed; }), 1);
    EXPECT_EQ(engine_->openConnectionCount(), 16u);
    auto other = std::make_shared<ScriptedConnection>(queue_, "10.0.0.9");
    engine_->accept(other);
    queue_->runUntilIdle();
    EXPECT_EQ(engine_->openConnectionCount(), 17u);
    // Sixteen inside requests: the seventeenth from that address takes the place of the one
    // whose body came slowest.
    for (int i = 1; i < 17; ++i)
        idle[i]->feed("POST " + prepare() + " HTTP/1.1\r\nContent-Length: 9\r\n\r\n" +
                      (i == 9 ? "" : "a"));
    // idle[1] to idle[16] are now inside requests. All sent one body byte except idle[9], which
    // sent none and is therefore the slowest.
    auto newcomer = std::make_shared<ScriptedConnection>(queue_, "10.0.0.8");
    engine_->accept(newcomer);
    queue_->runUntilIdle();
    EXPECT_FALSE(newcomer->closed);
    EXPECT_TRUE(idle[9]->closed);
    // idle[0] from the first round and idle[9] from this one; the others kept their places.
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [](const auto& c) { return c->closed; }), 2);
    engine_->stop();
    queue_->runUntilIdle();
}

// 64 prepare-download requests, 16 from each of four addresses, that announce a large body
// and send a byte of it every 5 s: a fifth address still gets in, taking the place of the
// slowest body, not that of a body that moves.
TEST_F(EngineCoreTest, AtTheCapTheSlowestBodyGivesWay) {
    makeEngine(BrowserLinkMode::share,
               {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    // 60000 is below the 65536 limit for this route, so the body is waited for instead of being
    // refused with 413.
    const std::string trickle =
        "POST " + prepare() + " HTTP/1.1\r\nContent-Length: 60000\r\n\r\nx";
    std::vector<std::shared_ptr<ScriptedConnection>> held;
    for (int i = 0; i < 64; ++i)
        held.push_back(send(trickle, "10.4.0." + std::to_string(i / 16)));
    ASSERT_EQ(engine_->requestsInProgressCount(), 64u);
    // Five steps of 5 s make 25 s, which stays under the 30 s after which a slow body is cut.
    // Connection 40 has then sent 1 + 5 x 1000 = 5001 bytes, the others 6 each.
    for (int step = 0; step < 5; ++step) {
        queue_->advance(BrowserLinkQueue::Seconds(5));
        for (int i = 0; i < 64; ++i)
            held[i]->feed(i == 40 ? std::string(1000, 'y') : "x");
    }
    ASSERT_EQ(engine_->requestsInProgressCount(), 64u);
    // The answered connection of each visit stays open and idle, so the next visit replaces that
    // one and no further body has to go.
    for (int visit = 0; visit < 3; ++visit) {
        const RouteAnswer answer = ask(post(prepare()), "10.5.0.1");
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.json().contains("sessionId"));
    }
    // The first newcomer displaced one trickling body; the next ones the kept-alive newcomer
    // before them.
    EXPECT_EQ(engine_->openConnectionCount(), BrowserLinkEngine::maximumDrivers);
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const auto& c) { return c->closed; }), 1);
    EXPECT_FALSE(held[40]->closed);
    engine_->stop();
    queue_->runUntilIdle();
}

// Without the PIN a request is answered before its body is read: it never holds a connection
// by sending that body slowly.
TEST_F(EngineRoutesTest, APrepareDownloadBodyOverItsLimitIsRefusedUnread) {
    makeEngine(BrowserLinkMode::share, {.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false});
    // One byte over the limit, with no PIN and no question to answer first, so that size is the
    // only ground for refusal.
    const RouteAnswer large =
        ask("POST " + prepare() + " HTTP/1.1\r\nContent-Length: 65537\r\n\r\n");
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.body, R"({"message":"Too large"})");
    EXPECT_TRUE(large.closed);
    EXPECT_EQ(ask("POST " + prepare() + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}").status, 200);
}

TEST_F(EngineRoutesTest, ThePinIsCheckedBeforeABodyIsRead) {
    makeEngine(BrowserLinkMode::share,
               {.expiry = BrowserLinkExpiry::untilClosed, .pin = "123456", .askFirst = false});
    // 100000 is also over the prepare-download limit, yet the answer below is 401 and not 413: the
    // PIN is checked before the size.
    const std::string slowBody = " HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nx";
    const RouteAnswer refused = browserlink_test::answerOn(*send("POST " + prepare() + slowBody));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json()["reason"], "pin");
    // 99,999 announced bytes are still to come, so the connection can't be used for another
    // request.
    EXPECT_TRUE(refused.closed);
    // A body that came whole with its head is dropped, and the connection stays.
    const RouteAnswer whole = ask("POST " + prepare() +
                                  " HTTP/1.1\r\nHost: h\r\nX-Tidewick-Pin: 1\r\n"
                                  "Content-Length: 3\r\n\r\nabc");
    EXPECT_EQ(whole.status, 401);
    EXPECT_EQ(whole.json()["reason"], "pin-wrong");
    EXPECT_FALSE(whole.closed);
    // With the PIN the body is read as before.
    auto right = send("POST " + prepare() +
                      " HTTP/1.1\r\nHost: h\r\nX-Tidewick-Pin: 123456\r\n"
                      "Content-Length: 5\r\n\r\nab");
    // Two of five bytes have arrived. The right PIN passed, and the engine now waits for the rest
    // before answering.
    EXPECT_EQ(right->sent, "");
    right->feed("cde");
    EXPECT_EQ(browserlink_test::answerOn(*right).status, 200);

    // The same for an upload announcement.
    engine_->stop();
    // Lets the stopped engine finish its queued work before makeEngine replaces it on the same
    // queue.
    queue_->runUntilIdle();
    makeEngine(BrowserLinkMode::receive,
               {.expiry = BrowserLinkExpiry::untilClosed, .pin = "123456", .askFirst = false});
    const RouteAnswer announce =
        browserlink_test::answerOn(*send("POST " + at("api/upload/prepare") + slowBody));
    EXPECT_EQ(announce.status, 401);
    EXPECT_TRUE(announce.closed);
}

TEST(BrowserLinkPageTest, RenderingEscapesTheTitleAndTheConfiguration) {
    // The name holds characters that matter in HTML, a closing script tag and the line separator
    // U+2028, so one value exercises both ways of escaping.
    const BrowserLinkPage::Config config{"share", "/t/", "<&\"'></script>\u2028", "ready", true, 8};
    const std::string page = BrowserLinkPage::render(config, "NONCE22charactersxxxxx");
    EXPECT_NE(page.find("<title>Files from &lt;&amp;&quot;&#39;&gt;&lt;/script&gt;\u2028</title>"), std::string::npos);
    EXPECT_NE(page.find(R"({"base":"\/t\/","chunkSize":8,"macName":"\u003c\u0026\"'\u003e\u003c\/script\u003e\u2028","mode":"share","pinRequired":true,"state":"ready"})"),
              std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
    // A browser applies the inline style and script only if their nonce equals the one in the
    // policy header.
    EXPECT_NE(page.find("<style nonce=\"NONCE22charactersxxxxx\">"), std::string::npos);
    EXPECT_NE(page.find("<script nonce=\"NONCE22charactersxxxxx\">"), std::string::npos);
    EXPECT_EQ(BrowserLinkPage::contentSecurityPolicy("n"),
              "default-src 'none'; script-src 'nonce-n'; style-src 'nonce-n'; img-src 'self' data:; connect-src "
              "'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // The configuration reads back to the same values.
    std::string json = BrowserLinkPage::configJSON(config);
    BrowserLinkPage::Config back;
    // Parsing undoes the escapes, so equality shows that they change only how the values are
    // written and that no field is lost.
    BrowserLinkPage::from_json(Json::parse(json), back);
    EXPECT_EQ(back, config);
    EXPECT_EQ(BrowserLinkPage::render({"receive", "/t/", "M", "ready", false, 1}, "n").find("<title>Send to M</title>") !=
                  std::string::npos,
              true);
}

}  // namespace
}  // namespace tidewick
