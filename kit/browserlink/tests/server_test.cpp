/*
 * Runs the real server on loopback and drives it from outside with curl and raw sockets. The
 * fixture runs an io_context on its own thread; startServer builds the engine and the server on
 * that context and waits for the address, and each test then works through that URL. Tests also
 * act as the Mac user by calling the engine directly, and they read its snapshot and counters to
 * see what the requests caused. The upload fixture adds helpers for the announce, wait and chunk
 * steps, which have to run in that order.
 */
#include "kit/browserlink/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kit/common/json.h"
#include "kit/common/random.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

// A live link on loopback, its queue on a thread of its own, driven by curl.
class BrowserLinkServerTest : public ::testing::Test {
protected:
    // Skipping here skips the test body, but TearDown still runs, so TearDown must cope with a
    // server and a thread that were never created.
    void SetUp() override {
        if (!testing::haveTool("curl"))
            GTEST_SKIP() << "curl missing";
        // run() does not return while idle, because work_ holds a work guard on the context from
        // construction on.
        thread_ = std::thread([this] { context_.run(); });
        testing::writeFile(folder_ / "a.txt", toBytes("0123456789"));
    }
    // The server is stopped while the context thread still runs; only then is the guard released,
    // the context stopped and the thread joined. Destroying a thread that is still joinable would
    // terminate the process.
    void TearDown() override {
        if (server_)
            server_->stop();
        work_.reset();
        context_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    // Returns the link's URL, or an empty string when the start reported something other than an
    // address. It blocks until the server has answered, so it must not be called on the context
    // thread. The netmask decides which loopback peers are let in.
    std::string startServer(const std::string& netmask, BrowserLinkMode mode = BrowserLinkMode::share,
                            BrowserLinkOptions options = {.expiry = BrowserLinkExpiry::untilClosed,
                                                          .pin = std::nullopt,
                                                          .askFirst = false},
                            std::uint64_t chunkSize = BrowserLinkEngine::uploadChunkSize) {
        // The engine's queue and the server use the same executor, so their work runs on the
        // fixture's single thread.
        auto queue = std::make_shared<AsioLinkQueue>(context_.get_executor());
        engine_ = BrowserLinkEngine::make(mode, "Studio", BrowserLinkFileCatalog::files({folder_ / "a.txt"}),
                                          std::move(options), folder_ / "in", "SERVERTOKEN7890abcdefghijklmnopq",
                                          queue, chunkSize, wallClockNow);
        server_ = std::make_shared<BrowserLinkServer>(engine_, BrowserLinkInterface{"lo", "127.0.0.1", netmask},
                                                      context_.get_executor());
        // The callback writes to these locals from the context thread. Waiting on the future keeps
        // them alive until it has run, and also makes the increment of calls visible before it is
        // read below.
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

    // The order of the members matters: work_ is built from context_, and since members are
    // destroyed in reverse, the server and the engine are gone before the context they run on.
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
    // The files object is keyed by file id, so the first key is what the download request needs.
    const std::string id = prepared["files"].begin().key();
    // Both ends of a range count: bytes 2 to 5 of "0123456789" are "2345".
    EXPECT_EQ(testing::commandOutput("curl -s -r 2-5 '" + url + "api/localsend/v2/download?sessionId=" + session +
                                     "&fileId=" + id + "'"),
              "2345");
    // The zip arrives whole: every byte Content-Length announced.
    const std::string zip = testing::commandOutput("curl -s -D - -o /dev/null -w 'got=%{size_download}' '" + url +
                                                   "api/zip?sessionId=" + session + "'");
    // curl writes the headers and then the received size into one output, while the body itself is
    // thrown away. The offsets 16 and 4 skip "Content-Length: " and "got=", and stoull stops at
    // the first character that is not a digit.
    const auto lengthAt = zip.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << zip;
    EXPECT_EQ(std::stoull(zip.substr(lengthAt + 16)), std::stoull(zip.substr(zip.find("got=") + 4)));
    server_->stop();
    EXPECT_NE(testing::runCommand("curl -s -o /dev/null " + url).status, 0);
    EXPECT_TRUE(engine_->currentSnapshot().isExpired);
    // Leaves TearDown nothing to stop a second time.
    server_.reset();
}

TEST_F(BrowserLinkServerTest, PeersOutsideTheInterfaceAreDropped) {
    const std::string url = startServer("255.255.255.255");
    ASSERT_FALSE(url.empty());
    // curl exits with 45 when it cannot use the given source address. That says something about
    // the machine and not about the server, hence the skip.
    if (testing::runCommand("curl -s -o /dev/null --interface 127.0.0.2 " + url).status == 45)
        GTEST_SKIP() << "127.0.0.2 not usable here";
    const auto refused = testing::runCommand("curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 " + url);
    // curl prints 000 when no HTTP answer arrived at all: the peer is dropped without even an
    // error page, and it does not show up as a visitor.
    EXPECT_EQ(refused.output, "000");
    EXPECT_TRUE(engine_->currentSnapshot().visitors.empty());
}

// curl plays the page: announce, wait for the Mac user's answer, send the chunks.
class BrowserLinkUploadServerTest : public BrowserLinkServerTest {
protected:
    // Small chunks, so that a short file needs several of them. The same value must go to
    // startServer, since sendChunk cuts the content with it and the server works out positions
    // from the index.
    static constexpr std::uint64_t liveChunk = 65'536;

    // The empty Expect header keeps curl from asking for a "100 Continue" before it sends a larger
    // body. The PIN must match the one the link was started with.
    std::string curl(const std::string& arguments) {
        return testing::commandOutput("curl -s -H 'Expect:' -H 'X-Tidewick-Pin: 246810' " + arguments);
    }
    // The body stands between single quotes on the command line, so it must not contain an
    // apostrophe.
    Json announce(const std::string& body) {
        return Json::parse(curl("-X POST --data-binary '" + body + "' " + url_ + "api/upload/prepare"));
    }
    // Cuts one chunk out of the content and uploads it through a file. Index 3 of 200,000 bytes
    // starts at 196,608 and holds the remaining 3,392. The index must not start past the end of
    // the content; empty content with index 0 sends an empty body.
    Json sendChunk(const std::string& session, const std::string& file, std::uint64_t index, const Bytes& content) {
        const std::uint64_t start = index * liveChunk;
        const Bytes piece(content.begin() + static_cast<std::ptrdiff_t>(start),
                          content.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(start + liveChunk, content.size())));
        // Lies beside the receive folder and not inside it, so received() does not count it.
        const auto part = folder_ / "part";
        testing::writeFile(part, piece);
        const std::string answer = curl("-X PUT --data-binary @" + part.string() + " '" + url_ +
                                        "api/upload/chunk?session=" + session + "&file=" + file +
                                        "&index=" + std::to_string(index) + "'");
        // No answer at all becomes a null value, because parsing an empty text would throw.
        return answer.empty() ? Json() : Json::parse(answer);
    }
    // Blocks while the request is undecided: the wait parameter makes the server hold its answer
    // until the user has chosen.
    std::string waitForAnswer(const std::string& id) {
        return Json::parse(curl("'" + url_ + "api/upload/request/" + id + "?wait=1'"))["state"];
    }
    std::vector<std::string> received() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "in"))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string sha256Of(const std::filesystem::path& path) {
        // sha256sum prints the hash followed by the path. Only the hash is kept, since the two
        // files compared have different paths.
        return testing::commandOutput("sha256sum " + testing::quoted(path) + " | cut -d' ' -f1");
    }

    std::string url_;
};

TEST_F(BrowserLinkUploadServerTest, CurlUploadsAfterApprovalAndNothingElseLands) {
    if (!testing::haveTool("sha256sum"))
        GTEST_SKIP() << "sha256sum missing";
    url_ = startServer("255.0.0.0", BrowserLinkMode::receive,
                       {.expiry = BrowserLinkExpiry::untilClosed, .pin = "246810", .askFirst = true}, liveChunk);
    ASSERT_FALSE(url_.empty());
    const Bytes content = secureRandomBytes(200'000);  // four chunks, the last one short
    testing::writeFile(folder_ / "a.bin", content);
    // The sizes are part of the agreement: 200,000 must match the content above, and the second
    // file is empty on purpose.
    const std::string files =
        R"({"files":[{"id":"a","name":"a.bin","size":200000,"lastModified":null},{"id":"e","name":"empty.txt","size":0}]})";

    // Written out in full because curl() would add the correct PIN.
    const std::string wrongPin = testing::commandOutput(
        "curl -s -w ' %{http_code}' -H 'X-Tidewick-Pin: 000000' --data-binary '" + files + "' " + url_ + "api/upload/prepare");
    EXPECT_EQ(wrongPin, R"({"message":"Invalid PIN","reason":"pin-wrong"} 401)");

    // Pending: the answer to a parked request waits for the Mac user.
    const Json waiting = announce(files);
    ASSERT_EQ(waiting["state"], "waiting");
    const std::string id = waiting["requestId"];
    // A chunk sent before the user has agreed is refused, even though the request id is already
    // known.
    EXPECT_EQ(sendChunk(id, "e", 0, {})["reason"], "cancelled");
    // The request runs on another thread, since it would block this one before acceptUpload can be
    // called. Still having no answer after 300 milliseconds shows that it is really parked.
    auto parked = std::async(std::launch::async, [&] { return waitForAnswer(id); });
    EXPECT_EQ(parked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    engine_->acceptUpload(id);
    EXPECT_EQ(parked.get(), "accepted");
    // Chunks may arrive in any order. The file is done when the last gap closes, here with index
    // 1, and not when the highest index arrives.
    for (std::uint64_t index : {3, 0, 2, 1})
        EXPECT_EQ(sendChunk(id, "a", index, content)["fileDone"], index == 1) << index;
    // An empty file still needs one chunk, without content, to be completed. It is the last open
    // file here, so it completes the batch too.
    EXPECT_EQ(sendChunk(id, "e", 0, {}), Json::parse(R"({"batchDone":true,"fileDone":true})"));
    EXPECT_EQ(sha256Of(folder_ / "in" / "a.bin"), sha256Of(folder_ / "a.bin"));
    EXPECT_EQ(received(), (std::vector<std::string>{"a.bin", "empty.txt"}));

    // Declined.
    const std::string declined = announce(files)["requestId"];
    engine_->declineUpload(declined);
    EXPECT_EQ(waitForAnswer(declined), "declined");

    // Cancelled by the page after one chunk: its partial files go.
    const std::string cancelled = announce(files)["requestId"];
    engine_->acceptUpload(cancelled);
    EXPECT_EQ(waitForAnswer(cancelled), "accepted");
    EXPECT_EQ(received().size(), 2u);  // no partial file before a file's first byte
    EXPECT_EQ(sendChunk(cancelled, "a", 0, content)["fileDone"], false);
    // The third entry is the partial file, which has to be gone again after the cancel.
    EXPECT_EQ(received().size(), 3u);
    EXPECT_EQ(curl("-X POST '" + url_ + "api/upload/cancel?session=" + cancelled + "'"), R"({"state":"cancelled"})");
    EXPECT_EQ(received(), (std::vector<std::string>{"a.bin", "empty.txt"}));

    // The disk fills up midway: the batch fails, and nothing half-written stays behind.
    const std::string full = announce(files)["requestId"];
    engine_->acceptUpload(full);
    EXPECT_EQ(waitForAnswer(full), "accepted");
    // A limit on file size plays the full disk, which works because the server runs in this same
    // process. The old limit is kept so that it can be restored.
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error that the server can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // The first chunk ends at 65,536 and fits; the second would reach 131,072 and does not. The
    // chunk file written by sendChunk stays below the limit. Only the soft limit is lowered, so it
    // can be raised again without privileges.
    small.rlim_cur = 100'000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(sendChunk(full, "a", 0, content)["fileDone"], false);
    const Json failed = sendChunk(full, "a", 1, content);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and signal handler are both back in place before the checks, so a failing check cannot
    // leave them changed for later tests.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failed["message"], "Tidewick couldn't write to the receive folder.");
    EXPECT_EQ(engine_->currentSnapshot().uploads.back().state.kind, BrowserLinkUploadBatch::State::Kind::failed);
    EXPECT_EQ(received(), (std::vector<std::string>{"a.bin", "empty.txt"}));
}

// Raw client sockets from a chosen loopback address, left hanging as a slow client leaves them.
int connectStalledClient(const std::string& from, std::uint16_t port, const std::string& bytes) {
    // Close-on-exec keeps the curl processes started later from inheriting the socket, which would
    // hold the connection open after this process closed it. The caller owns the descriptor and
    // must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one and only the source address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        // Callers take -1 as a sign that the machine does not offer this loopback address.
        return -1;
    }
    // If the server has already closed the connection, MSG_NOSIGNAL turns the failed write into an
    // error instead of a SIGPIPE that would end the test.
    if (!bytes.empty())
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

// Looks without waiting. An open, silent connection has nothing to report; a closed one is
// readable and recv then gives 0, or an error after a reset. Each call takes one byte if there is
// one, so a connection with an unread answer still counts as open.
bool stalledClientWasClosed(int fd) {
    char byte = 0;
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(BrowserLinkServerTest, SlowClientsDoNotLockOthersOut) {
    const std::string url = startServer("255.0.0.0");
    ASSERT_FALSE(url.empty());
    // The last colon stands before the port, and stoi stops at the slash after it.
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    const std::string path = url.substr(url.find('/', 7));
    std::vector<int> partialHeads;
    std::vector<int> stalledBodies;
    // Slow bodies inside requests from one address, then more half-sent heads than the link
    // has places, from several addresses and from the address the real client uses.
    for (int i = 0; i < 12; ++i)
        stalledBodies.push_back(connectStalledClient(
            "127.0.0.3", port, "POST " + path + "api/localsend/v2/prepare-download HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"));
    if (stalledBodies.front() < 0)
        GTEST_SKIP() << "127.0.0.3 not usable here";
    for (int address = 10; address < 15; ++address)
        for (int i = 0; i < 16; ++i)
            partialHeads.push_back(connectStalledClient("127.0.0." + std::to_string(address), port, "GET /"));
    for (int i = 0; i < 20; ++i)
        partialHeads.push_back(connectStalledClient("127.0.0.1", port, "GET / HTTP/1.1\r\nHost"));
    EXPECT_EQ(std::count(partialHeads.begin(), partialHeads.end(), -1), 0);

    // The time limit turns a lockout into a failed test instead of one that hangs.
    const Json prepared = Json::parse(
        testing::commandOutput("curl -s --max-time 20 -X POST " + url + "api/localsend/v2/prepare-download"));
    const std::string download = url + "api/localsend/v2/download?sessionId=" + prepared["sessionId"].get<std::string>() +
                                 "&fileId=" + prepared["files"].begin().key();
    EXPECT_EQ(testing::commandOutput("curl -s --max-time 20 '" + download + "'"), "0123456789");

    // The link stayed within its places by closing half-sent heads, oldest first.
    EXPECT_LE(engine_->openConnectionCount(), BrowserLinkEngine::maximumDrivers);
    // The first half-sent head is the oldest and had to give way, while the last one opened keeps
    // its place.
    EXPECT_TRUE(stalledClientWasClosed(partialHeads.front()));
    EXPECT_FALSE(stalledClientWasClosed(partialHeads.back()));
    for (const int fd : partialHeads)
        ::close(fd);
    for (const int fd : stalledBodies)
        ::close(fd);
}

// 64 prepare-download requests, 16 from each of four addresses, announce 100,000 bytes of
// body and send one: a fifth address still downloads, each of its connections taking the place
// of a stalled body.
TEST_F(BrowserLinkServerTest, TricklingBodiesDoNotLockOutAFifthAddress) {
    const std::string url = startServer("255.0.0.0");
    ASSERT_FALSE(url.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    const std::string path = url.substr(url.find('/', 7));
    // Announces 60,000 bytes and sends a single one: the head is complete, so the request is in
    // progress, but its body never ends.
    const std::string trickle =
        "POST " + path +
        "api/localsend/v2/prepare-download HTTP/1.1\r\nContent-Length: 60000\r\n\r\nx";
    std::vector<int> trickling;
    for (int address = 20; address < 24; ++address)
        for (int i = 0; i < 16; ++i)
            trickling.push_back(
                connectStalledClient("127.0.0." + std::to_string(address), port, trickle));
    if (trickling.front() < 0)
        GTEST_SKIP() << "127.0.0.20 not usable here";
    ASSERT_EQ(std::count(trickling.begin(), trickling.end(), -1), 0);
    // Every one of them inside its request before the fifth address comes.
    for (int wait = 0; wait < 500 && engine_->requestsInProgressCount() < 64; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Connecting does not mean that the server has read the head, so the loop above polls for up
    // to 500 * 10 milliseconds, about five seconds. Going on with fewer than 64 would test a link
    // that still has room.
    ASSERT_EQ(engine_->requestsInProgressCount(), 64u);

    // The loop above uses the addresses ending in 20 to 23, so 24 has no connection of its own
    // yet.
    const std::string fifth = "curl -s --max-time 20 --interface 127.0.0.24 ";
    const std::string prepared =
        testing::commandOutput(fifth + "-X POST " + url + "api/localsend/v2/prepare-download");
    ASSERT_FALSE(prepared.empty()) << "the fifth address was turned away";
    const Json session = Json::parse(prepared);
    const std::string download =
        url + "api/localsend/v2/download?sessionId=" + session["sessionId"].get<std::string>() +
        "&fileId=" + session["files"].begin().key();
    EXPECT_EQ(testing::commandOutput(fifth + "'" + download + "'"), "0123456789");
    EXPECT_LE(engine_->openConnectionCount(), BrowserLinkEngine::maximumDrivers);
    // The exact number of displaced clients is left open; at least one must have made room.
    EXPECT_GE(std::count_if(trickling.begin(), trickling.end(), stalledClientWasClosed), 1);
    for (const int fd : trickling)
        ::close(fd);
}

}  // namespace
}  // namespace tidewick
