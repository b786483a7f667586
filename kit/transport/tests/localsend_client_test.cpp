/*
 * Drives the LocalSend client against real loopback sockets and checks the bytes it sends, the
 * results or errors it makes of answers, its deadlines, its reuse of connections and its
 * certificate checks. One scripted listener serves a single connection per call, another serves
 * many connections with many requests each, and the TLS tests use `openssl s_server` or the
 * project's own server. A fixture owns the runtime, the client and a listener. Tests of deadlines
 * mostly put a hand-moved clock into the client, wait until it sleeps on a step, and then advance
 * the clock.
 */
#include "kit/transport/localsend_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kit/common/ascii.h"
#include "kit/common/blocking_io.h"
#include "kit/common/clock.h"
#include "kit/transport/http_server.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

using testing::eventually;

using testing::runCommand;

// A raw loopback listener: takes one connection at a time, records the request bytes exactly
// as they arrived, and answers with a scripted response. With `drip`, the response is followed
// by one more byte every `dripEvery`, until it is destroyed or hangs up.
class RawListener {
public:
    // `answer` reads the whole request before replying, `answerEarly` replies once the head is in
    // and leaves the body unread, and `neverRead` accepts and then waits without reading or
    // replying.
    enum class Mode { answer, answerEarly, neverRead, drip };
    static constexpr std::chrono::milliseconds dripEvery{100};

    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 in the zeroed address, so the kernel picks a free one at bind;
        // `getsockname` then tells which. Tests running side by side therefore don't collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 16);
    }
    ~RawListener() {
        {
            // The flag is set under the mutex the serving thread waits with. Set outside it, the
            // change could fall between that thread's check and its sleep, and the notification
            // would be missed.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown above wakes a thread still blocked in `accept`, which then returns with an
        // error, so this join ends even when no client ever connected.
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return port_; }

    // Serves the next connection in the background.
    void serve(std::string response, Mode mode = Mode::answer) {
        // A previous connection must be over before its request and flag are reset, so a second
        // call blocks until the first connection was served.
        if (thread_.joinable())
            thread_.join();
        request_.clear();
        accepted_ = false;
        thread_ = std::thread([this, response, mode] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            accepted_ = true;
            // The client's bytes pile up in the socket buffers until its sends block. The
            // connection stays open until `hangUp` or the destructor ends the wait.
            if (mode == Mode::neverRead) {
                std::unique_lock lock(mutex_);
                stopped_.wait(lock, [this] { return stopping_.load() || hangingUp_.load(); });
                ::close(client);
                return;
            }
            std::string data;
            char buffer[65536];
            // Stays `npos` until the head is complete, then holds the size of the whole request,
            // head and body together.
            std::size_t need = std::string::npos;
            while (need == std::string::npos || data.size() < need) {
                if (need == std::string::npos) {
                    auto end = data.find("\r\n\r\n");
                    if (end != std::string::npos) {
                        auto at = data.find("Content-Length: ");
                        // 4 is the length of the blank-line mark and 16 that of "Content-Length:
                        // ". With the mark found at 96 and a body of 10 bytes, the request is
                        // complete at 96 + 4 + 10 = 110 bytes.
                        need = end + 4 + std::stoull(data.substr(at + 16));
                        if (mode == Mode::answerEarly)
                            break;
                        // Goes back to the loop condition before reading again: the body may have
                        // arrived together with the head, and another `recv` would then wait for
                        // bytes that never come.
                        continue;
                    }
                }
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                // The client closed or the connection broke; what arrived so far is still
                // recorded, and the response is still attempted.
                if (n <= 0)
                    break;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                request_ = data;
            }
            ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            if (mode == Mode::drip) {
                std::unique_lock lock(mutex_);
                // Waits on the condition variable instead of sleeping, so that a stop or a hang-up
                // ends the drip at once rather than after the next interval.
                while (!stopped_.wait_for(lock, dripEvery,
                                          [this] { return stopping_.load() || hangingUp_.load(); }))
                    if (::send(client, "x", 1, MSG_NOSIGNAL) != 1)
                        break;
            }
            ::shutdown(client, SHUT_WR);
            // Closing a socket with unread data resets the connection, which can destroy an answer
            // the client has not read yet. The pause gives it time to pick the answer up.
            if (mode == Mode::answerEarly)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::close(client);
        });
    }
    bool accepted() const { return accepted_; }
    // A connection it never reads is closed now.
    void hangUp() {
        {
            // Nothing clears this flag again, so after a hang-up a later `neverRead` or `drip`
            // connection on the same listener ends its wait immediately.
            std::lock_guard lock(mutex_);
            hangingUp_ = true;
        }
        stopped_.notify_all();
    }
    std::string request() {
        // Joining first makes the recorded request complete. With a connection that is never read
        // this blocks until `hangUp`, so such tests ask `accepted` instead.
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mutex_);
        return request_;
    }

protected:
    // Protected rather than private so that the keep-alive listener can borrow the bound,
    // listening socket through a small derived struct.
    int fd_ = -1;

private:
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
    std::condition_variable stopped_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> hangingUp_ = false;
    std::atomic<bool> accepted_ = false;
};

// The length is computed from the body, so `answer(200, "{}")` gives "HTTP/1.1 200 X",
// "Content-Length: 2", a blank line and the two bytes. A reply that must lie about its length has
// to be written out by hand.
std::string answer(int status, const std::string& body = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A loopback listener that serves every connection it accepts, request after request, until
// the client closes it. `script` answers the n-th request of the m-th connection (both from 0)
// with the bytes to send, and whether to close afterwards; an empty answer closes at once.
class KeepAliveListener {
public:
    struct Reply {
        std::string bytes;
        bool close = false;
    };
    using Script = std::function<Reply(int connection, int request)>;

    explicit KeepAliveListener(Script script) : script_(std::move(script)) {
        // Started in the constructor body, not in the initializer list: the thread uses the mutex
        // and the lists, which are declared after it and would not exist yet.
        accepter_ = std::thread([this] {
            for (int connection = 0;; ++connection) {
                int client = ::accept(raw_.fd(), nullptr, nullptr);
                if (client < 0)
                    return;
                // Held while the new server thread is stored, so the client list, the thread list
                // and the connection count change together for whoever takes the lock.
                std::lock_guard lock(mutex_);
                clients_.push_back(client);
                ++connections_;
                servers_.emplace_back([this, client, connection] { serve(client, connection); });
            }
        });
    }
    ~KeepAliveListener() {
        ::shutdown(raw_.fd(), SHUT_RDWR);
        // Once the accepting thread is gone, no further client or server thread can be added, and
        // the lists below can be walked to their end.
        accepter_.join();
        std::lock_guard lock(mutex_);
        // Shutting down wakes a server thread blocked in `recv`. The descriptors are closed only
        // after the joins; closed earlier, a number could be reused by another socket while a
        // thread still works with it.
        for (int client : clients_)
            ::shutdown(client, SHUT_RDWR);
        for (auto& server : servers_)
            server.join();
        for (int client : clients_)
            ::close(client);
    }
    int port() const { return raw_.port(); }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int closed() const { return closed_; }

private:
    // Only the listening socket of a RawListener is used.
    struct Socket : RawListener {
        int fd() const { return fd_; }
    };

    // Runs on its own thread for one connection. `data` outlives a single request, so bytes that
    // arrive beyond the end of one request are kept as the beginning of the next.
    void serve(int client, int connection) {
        std::string data;
        char buffer[65536];
        for (int request = 0;; ++request) {
            std::size_t end;
            // The head must be complete before its length can be read, which the order of the two
            // conditions ensures: `end` is assigned by the first and used by the second.
            while ((end = data.find("\r\n\r\n")) == std::string::npos ||
                   data.size() < end + 4 + length(data.substr(0, end))) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            const auto size = end + 4 + length(data.substr(0, end));
            {
                std::lock_guard lock(mutex_);
                // Recorded before the script answers, so a request that the script drops
                // unanswered still shows up in `requests`.
                requests_.push_back(data.substr(0, size));
            }
            data.erase(0, size);
            auto reply = script_(connection, request);
            ::send(client, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            // Only shut down here: the descriptor stays in `clients_`, and the destructor closes
            // it.
            if (reply.close || reply.bytes.empty()) {
                ::shutdown(client, SHUT_RDWR);
                // Counted after the shutdown, so a test that sees the count rise knows the
                // connection has already been shut down on this side.
                ++closed_;
                return;
            }
        }
    }
    // A head without the line counts as having no body. The number ends at the first non-digit, so
    // the rest of the head behind it does no harm.
    static std::size_t length(const std::string& head) {
        auto at = head.find("Content-Length: ");
        return at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
    }

    Socket raw_;
    Script script_;
    std::thread accepter_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> servers_;
    int connections_ = 0;
    std::vector<std::string> requests_;
    std::atomic<int> closed_ = 0;
};

class LocalSendClientTest : public ::testing::Test {
protected:
    Peer peerAt(int port, LSScheme scheme = LSScheme::http, std::string fingerprint = "peer-fp") {
        Peer peer;
        peer.fingerprint = std::move(fingerprint);
        peer.host = "127.0.0.1";
        peer.port = port;
        peer.scheme = scheme;
        return peer;
    }
    template <typename T>
    T run(asio::awaitable<T> work) {
        return runBlocking(runtime.executor(), std::move(work));
    }
    // The error a call fails with.
    template <typename T>
    TransportError failure(asio::awaitable<T> work) {
        // Only a `TransportError` is turned into a result; an exception of another type passes
        // through and fails the test under its own message.
        try {
            run(std::move(work));
        } catch (const TransportError& error) {
            return error;
        }
        // Marks the test as failed without ending it; the returned error then also fails the
        // caller's comparison, unless it expects exactly this one.
        ADD_FAILURE() << "the call succeeded";
        return TransportError::other("none");
    }

    // Drives the client's deadlines by hand: waits until `call` is waiting on a step, then
    // moves time past the step's timeout, until `call` ends.
    template <typename T>
    void expireStepsUntilDone(std::future<T>& call, Seconds timeout) {
        // One call may wait on several steps in turn, such as a send and then the look for an
        // early answer, hence a loop and not a single advance.
        while (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // A failed ASSERT leaves just this helper, not the test that called it. The second
            // half of the condition covers a call that ends without starting another step.
            ASSERT_TRUE(eventually([&] {
                return time->sleeperCount() > 0 ||
                       call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            time->advance(timeout);
        }
    }

    // A file of about 3.5 MB whose every megabyte differs: "0,1,2,…"; gives its content.
    static std::string writeCountingFile(const std::filesystem::path& file) {
        std::string content;
        // Stops at the first number that reaches the limit, which gives exactly 3,500,001 bytes:
        // three pieces of 1,048,576 and a last one of 354,273.
        for (int i = 0; content.size() < 3'500'000; ++i)
            content += std::to_string(i) + ",";
        testing::writeFile(file, content);
        return content;
    }

    // Declared before the client and the listener, so it is destroyed after them: the client works
    // on this runtime's executor.
    Runtime runtime{2};
    NWLocalSendClient client{runtime.executor()};
    // Has no effect until a test assigns it to `client.sleeper`; the other tests run on the
    // client's own clock. It moves only through `advance`.
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    testing::TempFolder folder;
    RawListener listener;
};

TEST_F(LocalSendClientTest, QueriesAndHostLines) {
    // The expected text is in name order although the parameters are given in another, which keeps
    // the request lines below predictable.
    EXPECT_EQ(NWLocalSendClient::encodeQuery({{"token", "t"}, {"sessionId", "s"}, {"fileId", "f"}}),
              "fileId=f&sessionId=s&token=t");
    // A space becomes %20 rather than a plus sign, the four marks "-._~" stay as they are, and "é"
    // is escaped as its two UTF-8 bytes.
    EXPECT_EQ(NWLocalSendClient::encodeQuery({{"v", "a b/c"}, {"w", "-._~aZ9"}, {"x", "é"}}),
              "v=a%20b%2Fc&w=-._~aZ9&x=%C3%A9");
    EXPECT_EQ(NWLocalSendClient::encodeQuery({}), "");
    NWLocalSendClient::Body empty{NWLocalSendClient::Body::Data{}};
    // An IPv6 address is put in brackets, since its colons would otherwise run into the port. An
    // empty data body still announces its type and a length of 0, unlike a request without a body,
    // such as the finish below.
    EXPECT_EQ(NWLocalSendClient::requestHead("POST", "fe80::1", 53317, "/p", empty, 0),
              "POST /p HTTP/1.1\r\nHost: [fe80::1]:53317\r\nUser-Agent: Tidewick\r\nAccept: */*\r\n"
              "Connection: close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(LocalSendClientTest, RequestsAreWrittenByteForByte) {
    auto file = folder / "photo.jpg";
    testing::writeFile(file, "0123456789");
    const std::string fixed = "User-Agent: Tidewick\r\nAccept: */*\r\nConnection: close\r\n";
    // The requests of a send offer to keep their connection.
    const std::string kept = "User-Agent: Tidewick\r\nAccept: */*\r\nConnection: keep-alive\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(listener.port()) + "\r\n";
    auto peer = peerAt(listener.port());
    std::vector<std::int64_t> progress;

    // The listener is armed before each call and serves one connection, so every request below
    // needs a `serve` of its own.
    listener.serve(answer(200));
    run(client.upload(peer, "s 1", "f/1", "t", file,
                      [&](std::int64_t sent) { progress.push_back(sent); }));
    EXPECT_EQ(listener.request(),
              "POST /api/localsend/v2/upload?fileId=f%2F1&sessionId=s%201&token=t HTTP/1.1\r\n" +
                  host + kept +
                  "Content-Type: application/octet-stream\r\nContent-Length: 10\r\n\r\n0123456789");
    // The file fits into one piece, so progress is reported once, with the total sent so far.
    EXPECT_EQ(progress, std::vector<std::int64_t>{10});

    listener.serve(answer(200));
    // The range excludes its end: 3 to 7 is four bytes, "3456", and its start travels as the
    // `offset` parameter.
    run(client.uploadRange(peer, "s", "f", "t", file, ByteRange{3, 7}, {}));
    EXPECT_EQ(listener.request(),
              "POST /api/localsend/v2/upload?fileId=f&offset=3&sessionId=s&token=t HTTP/1.1\r\n" +
                  host + kept +
                  "Content-Type: application/octet-stream\r\nContent-Length: 4\r\n\r\n3456");

    listener.serve(answer(200));
    // Without a checksum the finish request has neither a body nor a content type, but still
    // states a length of 0. Its path is the app's own, not LocalSend's.
    run(client.finishUpload(peer, "s", "f", "t", std::nullopt));
    EXPECT_EQ(listener.request(),
              "POST /api/tidewick/v1/finish?fileId=f&sessionId=s&token=t HTTP/1.1\r\n" + host +
                  kept + "Content-Length: 0\r\n\r\n");

    listener.serve(answer(204));
    LSPrepareUploadRequest request;
    request.info.alias = "Mac";
    request.info.version = "2.1";
    request.info.fingerprint = "abc";
    // The pin is escaped like any other parameter, so the space in "12 34" arrives as %20. The
    // session and token are missing because this request is what asks for them.
    run(client.prepareUpload(peer, LSPrepareUploadOffer::of(request), "12 34"));
    auto prepared = listener.request();
    EXPECT_EQ(prepared.substr(0, prepared.find("\r\n")),
              "POST /api/localsend/v2/prepare-upload?pin=12%2034 HTTP/1.1");
    EXPECT_NE(prepared.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(prepared.find("Connection: keep-alive\r\n"), std::string::npos);

    LSDeviceInfo info;
    info.alias = "Mac";
    info.version = "2.1";
    info.fingerprint = "abc";
    // Set so that the check of the body can show it is left out: a register request carries no
    // `announce` key.
    info.announce = true;
    info.deviceModel = "a/b";
    listener.serve(answer(200, R"({"alias":"Phone","version":"2.1","fingerprint":"p"})"));
    auto answered = run(client.register_("127.0.0.1", listener.port(), LSScheme::http, info,
                                         std::chrono::seconds(5)));
    EXPECT_EQ(answered.alias, "Phone");
    auto registered = listener.request();
    // The keys are written in sorted order, unset fields are omitted and the slash in "a/b" is not
    // escaped.
    EXPECT_EQ(registered.substr(registered.find("\r\n\r\n") + 4),
              R"({"alias":"Mac","deviceModel":"a/b","fingerprint":"abc","version":"2.1"})");

    listener.serve(answer(200));
    run(client.cancel(peer, "s"));
    // A cancel asks to close its connection, while the upload, prepare and finish requests ask to
    // keep theirs.
    EXPECT_EQ(listener.request(), "POST /api/localsend/v2/cancel?sessionId=s HTTP/1.1\r\n" + host +
                                      fixed + "Content-Length: 0\r\n\r\n");
}

TEST_F(LocalSendClientTest, AnswersBecomeResultsOrErrors) {
    auto file = folder / "f.bin";
    // Large enough that the ranges asked for below lie inside the file; otherwise they would fail
    // on reading rather than on the answer.
    testing::writeFile(file, std::string(3'000'000, 'x'));
    auto peer = peerAt(listener.port());
    LSPrepareUploadRequest request;

    listener.serve(answer(204));
    EXPECT_TRUE(std::holds_alternative<PrepareUploadFinished>(
        run(client.prepareUpload(peer, LSPrepareUploadOffer::of(request), std::nullopt))));
    // A 200 must carry a usable session: an empty object is rejected as an invalid response,
    // whereas the 204 before it means there is nothing to send.
    listener.serve(answer(200, "{}"));
    EXPECT_EQ(failure(client.prepareUpload(peer, LSPrepareUploadOffer::of(request), std::nullopt)),
              TransportError::invalidResponse());
    listener.serve(answer(401));
    EXPECT_EQ(failure(client.prepareUpload(peer, LSPrepareUploadOffer::of(request), std::nullopt)),
              TransportError::http(401));

    struct RangeCase {
        std::string response;
        RangeUploadResult result;
    };
    // An empty 200 counts the range as stored up to its end, 2,097,152. A `received` value in the
    // body overrides that, here with 5,000, and a 507 that names no amount reports 0 missing
    // bytes.
    const RangeCase ranges[] = {
        {answer(200), RangeUploadStored{2'097'152}},
        {answer(200, R"({"received":5000})"), RangeUploadStored{5000}},
        {answer(507, R"({"needBytes":123})"), RangeUploadInsufficientStorage{123}},
        {answer(507), RangeUploadInsufficientStorage{0}},
    };
    for (const auto& c : ranges) {
        listener.serve(c.response);
        EXPECT_EQ(
            run(client.uploadRange(peer, "s", "f", "t", file, ByteRange{1'048'576, 2'097'152}, {})),
            c.result)
            << c.response;
    }
    // The same status is an ordinary HTTP error for a whole-file upload; just the range upload
    // turns it into a result of its own.
    listener.serve(answer(507));
    EXPECT_EQ(failure(client.upload(peer, "s", "f", "t", file, {})), TransportError::http(507));

    listener.serve(answer(200, R"({"received":10,"verified":true})"));
    EXPECT_TRUE(run(client.finishUpload(peer, "s", "f", "t", "ab")).verified);
    // A missing `verified` key reads as false: the file arrived, but the receiver did not confirm
    // its checksum.
    listener.serve(answer(200, R"({"received":10})"));
    EXPECT_FALSE(run(client.finishUpload(peer, "s", "f", "t", std::nullopt)).verified);
    listener.serve(answer(422));
    EXPECT_EQ(failure(client.finishUpload(peer, "s", "f", "t", std::nullopt)),
              TransportError::http(422));
    // A refusal keeps its message: a forgotten session and a cancelled one both answer 403.
    listener.serve(answer(403, R"({"message":"Invalid session"})"));
    EXPECT_EQ(failure(client.finishUpload(peer, "s", "f", "t", std::nullopt)),
              TransportError::http(403, "Invalid session"));
    listener.serve(answer(403, R"({"message":"Cancelled"})"));
    EXPECT_EQ(failure(client.uploadRange(peer, "s", "f", "t", file, ByteRange{0, 1'048'576}, {})),
              TransportError::http(403, "Cancelled"));

    // Promises 100 bytes and closes after 5. A body cut short is an invalid response, unlike a
    // connection closed before its first byte, which the last case of this test covers.
    listener.serve("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    EXPECT_EQ(
        failure(client.info("127.0.0.1", listener.port(), LSScheme::http, std::chrono::seconds(5))),
        TransportError::invalidResponse());

    // A receiver killed after taking the whole piece closes without a word: it went away (the
    // sender waits for it), it did not answer wrongly (the sender would give the file up).
    listener.serve("");
    EXPECT_EQ(
        failure(client.uploadRange(peer, "s", "f", "t", file, ByteRange{0, 1'048'576}, {})).kind(),
        TransportErrorKind::unreachable);
}

TEST_F(LocalSendClientTest, AnEarlyAnswerWinsOverTheFailedSend) {
    auto file = folder / "big.bin";
    // The comma expression creates the empty file and then yields its path to be stretched to 64
    // MiB. That is meant to exceed what the socket buffers hold, so the send is still going when
    // the answer comes.
    std::filesystem::resize_file((testing::writeFile(file, ""), file), 64 << 20);
    listener.serve(answer(507, R"({"needBytes":123})"), RawListener::Mode::answerEarly);
    auto result = run(client.uploadRange(peerAt(listener.port()), "s", "f", "t", file,
                                         ByteRange{0, 64 << 20}, {}));
    // The listener stops reading after the head and then closes, so the send fails; the client
    // must still look for the answer already received and return that.
    EXPECT_EQ(result, RangeUploadResult(RangeUploadInsufficientStorage{123}));
}

TEST_F(LocalSendClientTest, FileTroubles) {
    auto peer = peerAt(listener.port());
    // The message holds the file's name alone, not the folder it lies in.
    EXPECT_EQ(failure(client.upload(peer, "s", "f", "t", folder / "missing.bin", {})).what(),
              std::string("Couldn't read missing.bin"));
    auto file = folder / "short.bin";
    testing::writeFile(file, "abc");
    // The file holds 3 bytes and the range asks for 10. Coming up short counts as the file having
    // changed since the range was planned.
    EXPECT_EQ(failure(client.uploadRange(peer, "s", "f", "t", file, ByteRange{0, 10}, {})).what(),
              std::string("short.bin changed while sending"));
}

// The peer stops reading the body: the send runs out of time, and so does the look for an
// early answer after it, or the peer closes the connection meanwhile; a time-out either way,
// never a cancellation nobody asked for.
TEST_F(LocalSendClientTest, APeerThatNeverReadsTimesOut) {
    auto file = folder / "big.bin";
    // 256 MiB cannot vanish into the loopback buffers, so with a peer that never reads the send is
    // bound to block.
    std::filesystem::resize_file((testing::writeFile(file, ""), file), 256 << 20);
    client.sleeper = time;
    for (bool hangsUp : {false, true}) {
        SCOPED_TRACE(hangsUp ? "closes after the send ran out" : "stays silent");
        RawListener silent;
        silent.serve("", RawListener::Mode::neverRead);
        // The call keeps a reference to its peer: it must outlive the call.
        auto peer = peerAt(silent.port());
        // Atomic because the progress callback runs on the runtime's threads while this one polls
        // the value.
        std::atomic<std::int64_t> sent{0};
        auto progress = [&sent](std::int64_t bytes) { sent = bytes; };
        auto call =
            spawnFuture(runtime.executor(), client.upload(peer, "s", "f", "t", file, progress));
        if (hangsUp) {
            // Stuck in a send once the buffers between the two are full.
            std::int64_t seen = -1;
            int still = 0;
            ASSERT_TRUE(eventually([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // Counts polls in a row without progress. Ten of them, 20 ms apart, mean about 200
                // ms of standstill after at least one report, which is taken as the send being
                // blocked.
                still = sent == seen && sent > 0 ? still + 1 : 0;
                seen = sent;
                return still >= 10 && time->sleeperCount() == 1;
            }));
            // Ends the send's deadline. Advancing before the send was stuck would let the time-out
            // hit an earlier step, and the case would no longer test what it names.
            time->advance(Seconds(client.uploadStallTimeout));
            // The look for an early answer waits on a step of its own.
            ASSERT_TRUE(eventually([&] { return time->sleeperCount() == 1; }));
            // Must come after the new sleeper appears: the peer then closes during the look for an
            // early answer, and the error must still be the send's time-out.
            silent.hangUp();
            ASSERT_TRUE(eventually([&] {
                return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
        } else {
            // Here the peer stays silent, so the clock has to run out for the send and again for
            // the look after it.
            expireStepsUntilDone(call, Seconds(client.uploadStallTimeout));
        }
        try {
            call.get();
            ADD_FAILURE() << "the upload succeeded";
        } catch (const TransportError& error) {
            EXPECT_EQ(error, TransportError::timeout()) << error.what();
        }
    }
}

// A peer that sends its answer a byte at a time, each well within the timeout, never ends:
// the answer as a whole, head or body, runs out of time like a silent one.
TEST_F(LocalSendClientTest, AnAnswerDrippedByteByByteTimesOut) {
    // Real time is used here. A byte comes every 0.1 s, so several arrive within one 0.4 s step,
    // and a timeout restarted by each byte would never fire.
    const double step = 0.4;
    client.prepareTimeout = client.uploadStallTimeout = client.finishTimeout = step;
    auto file = folder / "small.bin";
    testing::writeFile(file, "0123456789");
    // The dripped bytes extend the padding header, so the blank line that ends the head never
    // comes.
    const std::string endlessHead = "HTTP/1.1 200 OK\r\nX-Padding: ";
    // At ten bytes a second the promised million would take over a day, so the body cannot
    // complete within the test.
    const std::string endlessBody = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    using Send = std::function<asio::awaitable<void>(const Peer&)>;
    struct Case {
        const char* what;
        std::string response;
        Send send;
    };
    // The entries are lambda coroutines that reach the client and the file through their closures.
    // A closure must outlive its coroutine, which holds because the table lives until the test
    // ends.
    const Case cases[] = {
        {"info, its head", endlessHead,
         [&](const Peer& peer) -> asio::awaitable<void> {
             co_await client.info(peer.host, peer.port, LSScheme::http, Seconds(step));
         }},
        {"prepare-upload, its head", endlessHead,
         [&](const Peer& peer) -> asio::awaitable<void> {
             LSPrepareUploadRequest request;
             auto offer = LSPrepareUploadOffer::of(request);
             co_await client.prepareUpload(peer, std::move(offer), std::nullopt);
         }},
        {"piece, its body", endlessBody,
         [&](const Peer& peer) -> asio::awaitable<void> {
             co_await client.uploadRange(peer, "s", "f", "t", file, ByteRange{0, 10}, {});
         }},
        {"finish, its body", endlessBody,
         [&](const Peer& peer) -> asio::awaitable<void> {
             co_await client.finishUpload(peer, "s", "f", "t", std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawListener dripping;
        dripping.serve(c.response, RawListener::Mode::drip);
        auto peer = peerAt(dripping.port());
        auto call = spawnFuture(runtime.executor(), c.send(peer));
        // Three steps are 1.2 s, well beyond the 0.4 s limit, which leaves room for connecting and
        // for a slow machine.
        const bool ended =
            call.wait_for(std::chrono::duration<double>(3 * step)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "still answering after three times its timeout";
        // Frees a call that failed to end by itself, as `get` would otherwise block on an endless
        // answer.
        dripping.hangUp();
        try {
            call.get();
            ADD_FAILURE() << "the call succeeded";
        } catch (const TransportError& error) {
            // A call ended by the hang-up may report another error; it has already failed the
            // check above, so its kind is not compared as well.
            if (ended) {
                EXPECT_EQ(error, TransportError::timeout()) << error.what();
            }
        }
    }
}

TEST_F(LocalSendClientTest, AStepThatRanOutOnlyNamesItsOwnFailure) {
    // A context of its own that no thread runs: handlers execute only inside `pollReady`, so the
    // test decides exactly when the deadline's work happens.
    asio::io_context context;
    auto strand = asio::make_strand(Executor(context.get_executor()));
    int expiries = 0;
    auto deadline = std::make_shared<StepDeadline>(strand, time, Seconds(5), [&] { ++expiries; });
    auto settle = [&] { pollReady(context); };

    deadline->start();
    // The wait has to reach the manual clock before time moves. Advanced too early, the clock
    // would have no sleeper to wake.
    settle();
    time->advance(Seconds(4));
    settle();
    EXPECT_FALSE(deadline->expired());
    // 4 s plus 1 s reaches the 5 s limit, so the deadline fires at the limit itself and not only
    // beyond it.
    time->advance(Seconds(1));
    settle();
    EXPECT_TRUE(deadline->expired());
    EXPECT_EQ(expiries, 1);
    deadline->finish(false);  // the step failed because of it: still a time-out
    EXPECT_TRUE(deadline->expired());

    // Re-armed: the next step's own failure keeps its kind.
    deadline->start();
    EXPECT_FALSE(deadline->expired());
    // The step fails with no time having passed, so `expired` must not be left over from the
    // previous round; otherwise the failure would be reported as a time-out.
    deadline->finish(false);
    EXPECT_FALSE(deadline->expired());

    // A step whose work completed as its deadline ran out was not cut short.
    deadline->start();
    settle();
    time->advance(Seconds(5));
    settle();
    EXPECT_TRUE(deadline->expired());
    // Success overrules an expiry that has already fired, although the callback has run and its
    // count stays at 2.
    deadline->finish(true);
    EXPECT_FALSE(deadline->expired());
    EXPECT_EQ(expiries, 2);

    // A finished step's deadline never fires.
    deadline->start();
    settle();
    deadline->finish(true);
    settle();
    time->advance(Seconds(60));
    settle();
    EXPECT_FALSE(deadline->expired());
    EXPECT_EQ(expiries, 2);
    // Finishing also withdraws the wait from the clock, so no sleeper is left behind by a
    // completed step.
    EXPECT_EQ(time->sleeperCount(), 0u);
}

TEST_F(LocalSendClientTest, HostLookupsRunUnderTheStepDeadline) {
    client.sleeper = time;
    std::promise<void> release;
    // Shared so that the lookup can hold a copy and wait on it; a plain future could not be copied
    // into the callback.
    auto released = release.get_future().share();
    std::atomic<int> lookups = 0;
    client.hostLookup = [&, released](const std::string& host) {
        ++lookups;
        // Blocks the thread that performs the lookup until the test releases it, as a name server
        // that does not reply would.
        if (host == "stuck.test")
            released.wait();
        return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
    };

    // A name that resolves is served like an address, and the Host line keeps the name.
    listener.serve(answer(200, R"({"alias":"Phone","version":"2.1","fingerprint":"p"})"));
    EXPECT_EQ(
        run(client.info("peer.test", listener.port(), LSScheme::http, std::chrono::seconds(5)))
            .alias,
        "Phone");
    EXPECT_NE(listener.request().find("\r\nHost: peer.test:"), std::string::npos);

    // A lookup that hangs ends as the deadline's time-out; its late answer is dropped.
    listener.serve(answer(200));
    auto call = spawnFuture(
        runtime.executor(),
        client.info("stuck.test", listener.port(), LSScheme::http, std::chrono::seconds(5)));
    // The second lookup has begun and its deadline is the one sleeper, so advancing now hits the
    // lookup and no other step. The first lookup was the call for "peer.test".
    ASSERT_TRUE(eventually([&] { return lookups == 2 && time->sleeperCount() == 1; }));
    time->advance(Seconds(5));
    try {
        call.get();
        ADD_FAILURE() << "the call succeeded";
    } catch (const TransportError& error) {
        EXPECT_EQ(error, TransportError::timeout());
    }
    // Released only after the time-out was seen. The lookup must be let go before the test ends,
    // because its thread is still waiting.
    release.set_value();
    EXPECT_FALSE(listener.accepted());
}

TEST_F(LocalSendClientTest, FileBodiesAreReadOnTheBlockingPool) {
    auto file = folder / "pieces.bin";
    const auto content = writeCountingFile(file);

    // With every pool thread held, the upload cannot read a byte of the file.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Counts the pool threads that are occupied; the test goes on once it equals `threadCount`.
    std::atomic<unsigned> holding = 0;
    std::vector<std::future<void>> holders;
    for (unsigned i = 0; i < BlockingIO::threadCount; ++i) {
        // Takes `released` by value: each job waits on its own copy of the shared future.
        auto hold = [&holding, released](const CancelProbe&) {
            ++holding;
            released.wait();
        };
        holders.push_back(spawnFuture(runtime.executor(), BlockingIO::run(std::move(hold))));
    }
    ASSERT_TRUE(eventually([&] { return holding == BlockingIO::threadCount; }));
    listener.serve(answer(200));
    std::vector<std::int64_t> progress;
    auto peer = peerAt(listener.port());
    auto call = spawnFuture(runtime.executor(),
                            client.upload(peer, "s", "f", "t", file,
                                          [&](std::int64_t sent) { progress.push_back(sent); }));
    // The upload must make no headway while the pool is full. Were the file read on a runtime
    // thread, it could finish within these 300 ms.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The client has not even connected, so the first piece is read before the connection is
    // opened.
    EXPECT_FALSE(listener.accepted());
    release.set_value();
    for (auto& holder : holders)
        holder.get();

    call.get();
    auto request = listener.request();
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), content);
    // The values are running totals at piece boundaries: one, two and three times 1,048,576, then
    // the whole 3,500,001 bytes.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1'048'576, 2'097'152, 3'145'728,
                                                   static_cast<std::int64_t>(content.size())}));
}

// A tap that keeps every piece it is shown (as the hash does with early pieces) still holds
// the bytes it was shown once later pieces were read: no read reuses a buffer it keeps.
TEST_F(LocalSendClientTest, PiecesATapKeepsStayAsTheyWereRead) {
    auto file = folder / "pieces.bin";
    const auto content = writeCountingFile(file);
    // `bytes` is a view that owns nothing; `keeper` holds on to the memory behind it, so the two
    // must be stored together.
    struct Kept {
        std::int64_t offset;
        ByteView bytes;
        std::shared_ptr<const void> keeper;
    };
    std::mutex lock;
    std::vector<Kept> kept;
    auto tap = [&](std::int64_t offset, ByteView bytes, const std::shared_ptr<const void>& keeper) {
        // This thread is blocked in `run` while the tap is called from another one, hence the lock
        // around the list.
        std::lock_guard guard(lock);
        kept.push_back({offset, bytes, keeper});
    };
    // Starts at 100 so that offsets in the file and positions within the range differ; a mix-up of
    // the two would show in the checks below.
    const ByteRange range{100, static_cast<std::int64_t>(content.size())};
    listener.serve(answer(200));
    run(client.uploadRangeTapped(peerAt(listener.port()), "s", "f", "t", file, range, {}, tap));

    // 3,499,901 bytes in pieces of at most 1,048,576 make four.
    ASSERT_EQ(kept.size(), 4u);
    std::int64_t next = range.start;
    for (const auto& piece : kept) {
        // The pieces must come in order, without gap or overlap, and carry offsets counted from
        // the start of the file.
        EXPECT_EQ(piece.offset, next);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a megabyte
        // each.
        EXPECT_TRUE(toString(piece.bytes) ==
                    content.substr(static_cast<std::size_t>(piece.offset), piece.bytes.size()))
            << "the piece at " << piece.offset << " changed";
        next += static_cast<std::int64_t>(piece.bytes.size());
    }
    EXPECT_EQ(next, range.end);
}

TEST_F(LocalSendClientTest, CaptivePortalProbeOutcomes) {
    // The probe's target is replaced by the loopback listener, so the test needs no internet
    // access.
    client.captivePortalHost = "127.0.0.1";
    client.captivePortalPort = listener.port();
    struct Case {
        std::string response;
        std::optional<bool> result;
    };
    // True needs both status 200 and the expected page: a login page or a redirect gives false
    // even when the body says "Success". An answer cut short, 4 bytes of 50, gives no verdict at
    // all.
    const Case cases[] = {
        {answer(200, "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>"), true},
        {answer(200, "<html><body>Sign in to the hotel network</body></html>"), false},
        {answer(302, "Success"), false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nSucc", std::nullopt},
    };
    for (const auto& c : cases) {
        listener.serve(c.response);
        EXPECT_EQ(run(client.probeCaptivePortal(std::chrono::seconds(5))), c.result) << c.response;
        auto request = listener.request();
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /hotspot-detect.html HTTP/1.1");
    }

    // Nobody listening, or nobody answering in time: no verdict.
    {
        // Bound merely to learn a port. It is closed at the end of the block, so the probe's
        // connection is refused.
        RawListener temporary;
        client.captivePortalPort = temporary.port();
    }
    EXPECT_EQ(run(client.probeCaptivePortal(std::chrono::seconds(5))), std::nullopt);
    client.captivePortalPort = listener.port();
    // The manual clock is set only now because the cases above finish by themselves and need no
    // time to pass.
    client.sleeper = time;
    listener.serve("", RawListener::Mode::neverRead);
    auto probe =
        spawnFuture(runtime.executor(), client.probeCaptivePortal(std::chrono::seconds(5)));
    expireStepsUntilDone(probe, Seconds(5));
    EXPECT_EQ(probe.get(), std::nullopt);
}

TEST_F(LocalSendClientTest, ConnectionFailuresAndCancellation) {
    int closedPort = listener.port();
    {
        // The same way to get a port with nobody behind it: the listener is destroyed before the
        // client connects.
        RawListener temporary;
        closedPort = temporary.port();
    }
    EXPECT_EQ(failure(client.info("127.0.0.1", closedPort, LSScheme::http, std::chrono::seconds(2)))
                  .what(),
              std::string("Connection refused: the app isn't running or the port is wrong"));
    // A lookup that succeeds with no addresses is reported like a name that does not exist. The
    // loopback calls in this test use a literal address.
    client.hostLookup = [](const std::string&) { return std::vector<asio::ip::address>{}; };
    EXPECT_EQ(
        failure(client.info("no-such-host.invalid", 1, LSScheme::http, std::chrono::seconds(2)))
            .what(),
        std::string("Unknown host"));

    // Cancelled while waiting for the answer: cancelled, not a time-out.
    client.sleeper = time;
    // Accepts the connection but never answers, so the call is certain to be waiting when it is
    // cancelled.
    listener.serve("", RawListener::Mode::neverRead);
    asio::cancellation_signal signal;
    std::promise<std::exception_ptr> outcome;
    asio::co_spawn(
        runtime.executor(),
        client.info("127.0.0.1", listener.port(), LSScheme::http, std::chrono::seconds(30)),
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, LSDeviceInfo) {
            outcome.set_value(error);
        }));
    // Waiting for both conditions places the cancellation after connecting. The manual clock is
    // never advanced here, so no deadline can fire and be mistaken for it.
    ASSERT_TRUE(eventually([&] { return listener.accepted() && time->sleeperCount() == 1; }));
    asio::post(runtime.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
    auto error = outcome.get_future().get();
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        EXPECT_EQ(transport, TransportError::cancelled());
    }
}

// Pins and fingerprints against `openssl s_server`: one server per call, answering every
// request with a fixed 200 from its standard input.
TEST_F(LocalSendClientTest, AConnectionIsKeptOnlyWhereTheAnswerAllowsIt) {
    struct Case {
        const char* what;
        KeepAliveListener::Reply reply;
        int connections;  // for two requests
    };
    // One connection for two requests means it was kept. A body without a length ends only at the
    // close, so it rules out reuse. Stray bytes after an answer do too, because they would be
    // taken for the start of the next one.
    const Case cases[] = {
        {"kept", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}, 1},
        {"close asked",
         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
         2},
        {"no length", {"HTTP/1.1 200 OK\r\n\r\n{}", true}, 2},
        {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, 2},
        {"bytes past the answer", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nxyz"}, 2},
    };
    auto file = folder / "small.bin";
    testing::writeFile(file, "0123456789");
    for (const auto& c : cases) {
        KeepAliveListener server([&](int, int) { return c.reply; });
        auto peer = peerAt(server.port());
        run(client.upload(peer, "s", "f1", "t", file, {}));
        run(client.upload(peer, "s", "f2", "t", file, {}));
        EXPECT_EQ(server.connections(), c.connections) << c.what;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << c.what;
        // The second request must name the second file and carry its full body, whichever
        // connection it used.
        EXPECT_TRUE(requests[1].find("fileId=f2") != std::string::npos &&
                    requests[1].ends_with("\r\n\r\n0123456789"))
            << c.what;
    }

    // Requests outside a send neither take a kept connection nor leave theirs.
    KeepAliveListener server([](int, int) {
        return KeepAliveListener::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
    });
    auto peer = peerAt(server.port());
    run(client.finishUpload(peer, "s", "f", "t", std::nullopt));
    // Compared as a difference, not with a set number, because the same client has already talked
    // to the servers of the cases above.
    const auto keptBefore = client.keptConnectionCount();
    run(client.cancel(peer, "s"));
    // The finish left one connection behind, and the cancel opened a second instead of taking it.
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(client.keptConnectionCount(), keptBefore);
    run(client.finishUpload(peer, "s", "f", "t", std::nullopt));
    // Still two: this finish rode on the first connection again.
    EXPECT_EQ(server.connections(), 2);
}

// A peer may close a kept connection at any time, also just as the next request goes out:
// the request is sent again on a fresh connection, once.
TEST_F(LocalSendClientTest, AKeptConnectionThePeerDroppedIsReplacedOnce) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    {
        // The first connection's second request is dropped unanswered.
        KeepAliveListener server([&](int connection, int request) {
            // The empty reply makes the listener shut the connection down after reading the
            // request, which the client sees as a kept connection dying without an answer.
            return KeepAliveListener::Reply{connection == 0 && request == 1 ? "" : ok};
        });
        auto peer = peerAt(server.port());
        run(client.finishUpload(peer, "s", "f1", "t", std::nullopt));
        run(client.finishUpload(peer, "s", "f2", "t", std::nullopt));
        EXPECT_EQ(server.connections(), 2);
        auto requests = server.requests();
        // The first finish, the second one dropped on the old connection, and the second one again
        // on the new.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_NE(requests[2].find("fileId=f2"), std::string::npos);
    }
    {
        // The fresh connection is dropped too: that failure stands.
        KeepAliveListener server([&](int connection, int request) {
            // Only the very first request is answered, so the second finish fails on the kept
            // connection and again on its replacement.
            return KeepAliveListener::Reply{connection == 0 && request == 0 ? ok : ""};
        });
        auto peer = peerAt(server.port());
        run(client.finishUpload(peer, "s", "f1", "t", std::nullopt));
        EXPECT_EQ(failure(client.finishUpload(peer, "s", "f2", "t", std::nullopt)).kind(),
                  TransportErrorKind::unreachable);
        // Two and not three: a failure on the fresh connection is not followed by another attempt.
        EXPECT_EQ(server.connections(), 2);
    }
    {
        // A request with a body goes again whole: the attempt on the kept connection lets go of
        // its body once sent, and the body stays for the fresh one.
        const std::string none = "HTTP/1.1 204 No Content\r\n\r\n";
        KeepAliveListener server([&](int connection, int request) {
            // The first connection answers the finish and drops the prepare-upload; the second one
            // answers 204, which is complete without a length line.
            return KeepAliveListener::Reply{connection == 0 ? (request == 0 ? ok : "") : none};
        });
        auto peer = peerAt(server.port());
        LSPrepareUploadRequest request;
        request.info.alias = "Mac";
        // A long file name makes the body larger than the listener's 64 KiB read buffer, so it
        // arrives over several reads.
        request.files["f"] = LSFile{"f", std::string(300'000, 'n'), 1, "text/plain"};
        run(client.finishUpload(peer, "s", "f1", "t", std::nullopt));
        EXPECT_TRUE(std::holds_alternative<PrepareUploadFinished>(
            run(client.prepareUpload(peer, LSPrepareUploadOffer::of(request), std::nullopt))));
        EXPECT_EQ(server.connections(), 2);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        // The repeat must equal the first attempt byte for byte, which fails if the body was given
        // away with the first send.
        EXPECT_EQ(requests[2], requests[1]);
        EXPECT_TRUE(requests[2].ends_with(toString(encodedSorted(request))));
    }
    {
        // An answer that had begun when the kept connection broke: the request reached the
        // peer and is not sent again, or a prepare-upload, a piece or a finish lands twice.
        KeepAliveListener server([&](int connection, int request) {
            // Closes in the middle of a header line, so the client has received the beginning of
            // an answer but can never complete it.
            if (connection == 0 && request == 1)
                return KeepAliveListener::Reply{"HTTP/1.1 200 OK\r\nContent-Le", true};
            return KeepAliveListener::Reply{ok};
        });
        auto peer = peerAt(server.port());
        run(client.finishUpload(peer, "s", "f1", "t", std::nullopt));
        // The kind differs from the dropped case: bytes did arrive, so the peer counts as having
        // answered wrongly and not as having gone away.
        EXPECT_EQ(failure(client.finishUpload(peer, "s", "f2", "t", std::nullopt)).kind(),
                  TransportErrorKind::invalidResponse);
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(server.requests().size(), 2u);
    }
    {
        // A connection the peer closed while it was kept is not tried at all.
        KeepAliveListener server([&](int, int) { return KeepAliveListener::Reply{ok, true}; });
        auto peer = peerAt(server.port());
        run(client.finishUpload(peer, "s", "f1", "t", std::nullopt));
        // Waits until the listener has shut the connection down; otherwise the second finish could
        // go out first and test the resend instead.
        ASSERT_TRUE(eventually([&] { return server.closed() == 1; }));
        run(client.finishUpload(peer, "s", "f2", "t", std::nullopt));
        EXPECT_EQ(server.connections(), 2);
        // Two requests in all: had the dead connection been tried and the request read there, a
        // third would have been recorded.
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

// The pieces of a file the hash watches keep their connection like every request of a send;
// one sent again on a fresh connection shows the tap its bytes again, as they were.
TEST_F(LocalSendClientTest, WatchedPiecesKeepTheirConnectionAndAResentOneIsShownAgain) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    // The first connection's second request is dropped unanswered.
    KeepAliveListener server([&](int connection, int request) {
        return KeepAliveListener::Reply{connection == 0 && request == 1 ? "" : ok};
    });
    auto file = folder / "pieces.bin";
    testing::writeFile(file, "0123456789");
    std::mutex lock;
    std::vector<std::pair<std::int64_t, std::string>> shown;
    auto tap = [&](std::int64_t offset, ByteView bytes, const std::shared_ptr<const void>&) {
        std::lock_guard guard(lock);
        shown.emplace_back(offset, toString(bytes));
    };
    auto peer = peerAt(server.port());
    run(client.uploadRangeTapped(peer, "s", "f", "t", file, ByteRange{0, 5}, {}, tap));
    run(client.uploadRangeTapped(peer, "s", "f", "t", file, ByteRange{5, 10}, {}, tap));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 3u);
    using Shown = std::vector<std::pair<std::int64_t, std::string>>;
    // The second range appears twice with the same offset and bytes, so a tap must cope with being
    // shown a piece again.
    EXPECT_EQ(shown, (Shown{{0, "01234"}, {5, "56789"}, {5, "56789"}}));
}

class LocalSendClientTLSTest : public LocalSendClientTest {
protected:
    struct OneServer {
        std::unique_ptr<testing::BackgroundCommand> command;
        pid_t pid = -1;
        ~OneServer() {
            // The pid stays -1 if the server never reported one, and `kill` with -1 would signal
            // every process this user may signal.
            if (pid > 0)
                ::kill(pid, SIGTERM);
        }
    };

    // Starts a server for one connection, answering `body`, and gives the port it listens on.
    int serveOnce(const std::string& body = R"({"received":1})") {
        int port = 0;
        {
            // Learns a free port by binding and releasing it, since openssl has to be told its
            // port in advance.
            RawListener free;  // a port nobody holds
            port = free.port();
        }
        auto response = folder / "response.txt";
        testing::writeFile(response, answer(200, body));
        auto server = std::make_unique<OneServer>();
        // The answer is fed on standard input; the pipe stays open a while so that the server
        // does not hang up before the request has arrived.
        server->command = std::make_unique<testing::BackgroundCommand>(
            "sh -c '(cat " + response.string() +
            "; sleep 3) | openssl s_server -naccept 1 -accept 127.0.0.1:" + std::to_string(port) +
            " -cert " + identity.certFile.string() + " -key " + identity.keyFile.string() +
            " 2>&1 & echo PID $!'");
        bool accepting = false;
        // The pid and the ACCEPT line may come in either order, so both are awaited. `$!` names
        // the last process of the background pipeline, which is openssl. Twenty lines bound the
        // wait if it fails to start.
        for (int line = 0; line < 20 && (server->pid < 0 || !accepting); ++line) {
            auto text = server->command->readLine();
            if (text.rfind("PID ", 0) == 0)
                server->pid = std::atoi(text.c_str() + 4);
            accepting |= text == "ACCEPT";
        }
        // Kept until the test ends, as destroying the entry would kill the server before the
        // client connects.
        servers.push_back(std::move(server));
        return port;
    }
    // The peer is passed on by reference and must outlive the call. A temporary is enough inside
    // one expression with `run`, which blocks until the call is over.
    asio::awaitable<FinishUploadResult> finish(const Peer& peer) {
        return client.finishUpload(peer, "s", "f", "t", std::nullopt);
    }
    // Empty when the call succeeds, else its error text.
    std::string outcome(const Peer& peer) {
        try {
            run(finish(peer));
            return "";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    testing::TestIdentity identity = testing::TestIdentity::make(folder.path());
    std::vector<std::unique_ptr<OneServer>> servers;
};

TEST_F(LocalSendClientTLSTest, PinsDecideAndMismatchesAreReported) {
    std::string upper = ascii::uppercased(identity.fingerprint);
    std::optional<std::string> pin;
    std::vector<std::string> mismatches;
    // Reads `pin` anew at every call, so assigning the variable changes what the next connection
    // is held to.
    client.certificatePin = [&](const std::string&) { return pin; };
    client.onCertificateMismatch = [&](const std::string& fingerprint) {
        mismatches.push_back(fingerprint);
    };
    // Starts a new server each time, because one accepts a single connection. The announced
    // fingerprint is not a hash here, so only the pin can decide.
    auto peer = [&] { return peerAt(serveOnce(), LSScheme::https, "trusted-peer"); };

    pin = identity.fingerprint;
    EXPECT_EQ(outcome(peer()), "");
    // Hex digits are compared without regard to case.
    pin = upper;
    EXPECT_EQ(outcome(peer()), "");
    pin = std::string(64, 'a');
    EXPECT_EQ(failure(finish(peer())).what(),
              "Secure connection failed: " + NWLocalSendClient::identityChangedText);
    // The callback receives the fingerprint the peer announced, which tells the caller which
    // device it was, and not that of the certificate presented.
    EXPECT_EQ(mismatches, std::vector<std::string>{"trusted-peer"});

    // A pinned peer that now announces plain HTTP is refused before any connection.
    pin = identity.fingerprint;
    EXPECT_EQ(failure(finish(peerAt(listener.port(), LSScheme::http, "trusted-peer"))).what(),
              "Secure connection failed: " + NWLocalSendClient::identityChangedText);
    // The refusal over plain HTTP is reported as a mismatch too, although no certificate was ever
    // seen.
    EXPECT_EQ(mismatches.size(), 2u);
}

TEST_F(LocalSendClientTLSTest, AnUnpinnedPeerIsHeldToItsAnnouncedFingerprint) {
    // No pin is set in this test, so the announced fingerprint takes its place in the check.
    EXPECT_EQ(outcome(peerAt(serveOnce(), LSScheme::https, identity.fingerprint)), "");
    EXPECT_EQ(
        failure(finish(peerAt(serveOnce(), LSScheme::https, std::string(64, 'b')))).what(),
        std::string(
            "Secure connection failed: the device's certificate doesn't match its fingerprint"));
    // A fingerprint that is no certificate hash cannot be checked; the call goes ahead.
    EXPECT_EQ(outcome(peerAt(serveOnce(), LSScheme::https, "random-device-id")), "");
}

// A device is verified only when the certificate it presents is the one its answer names.
TEST_F(LocalSendClientTLSTest, CheckedInfoIsVerifiedOnlyByTheNamedCertificate) {
    auto infoNaming = [](const std::string& fingerprint) {
        return R"({"alias":"Phone","version":"2.1","fingerprint":")" + fingerprint + R"("})";
    };
    auto ask = [&](int port, std::string certificate) {
        return run(client.infoChecked("127.0.0.1", port, LSScheme::https,
                                      LocalSendClient::Seconds(5), std::move(certificate)));
    };
    // Verified needs two matches: the certificate equals the expected one, and the answer names
    // that same fingerprint.
    EXPECT_TRUE(
        ask(serveOnce(infoNaming(identity.fingerprint)), identity.fingerprint).certificateVerified);
    // The right certificate, but the answer claims another device: not verified.
    const std::string other(64, 'd');
    EXPECT_FALSE(ask(serveOnce(infoNaming(other)), identity.fingerprint).certificateVerified);
    // Held to another certificate: the handshake fails.
    try {
        ask(serveOnce(infoNaming(other)), other);
        // Reached only if the call returns normally; a certificate other than the expected one
        // must end in a TLS failure and not in an unverified result.
        ADD_FAILURE() << "a device with another certificate was accepted";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::tlsFailure);
    }
}

TEST_F(LocalSendClientTLSTest, PairingPostsReportTheCertificateAndMismatches) {
    auto post = [&](int port, std::optional<std::string> expected) {
        return client.tidewickPost("127.0.0.1", port, LSScheme::https, "/api/tidewick/v1/pair",
                                   toBytes("{}"), std::move(expected), 5);
    };
    // With no expected fingerprint any certificate is accepted, and the result reports which one
    // was presented so that the caller can judge it.
    auto result = run(post(serveOnce(), std::nullopt));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(toString(result.body), R"({"received":1})");
    EXPECT_EQ(result.certificateFingerprint, identity.fingerprint);

    std::string upper = ascii::uppercased(identity.fingerprint);
    EXPECT_EQ(run(post(serveOnce(), upper)).status, 200);

    try {
        // A mismatch becomes a `PairingError` here, where the other calls of this client raise a
        // transport error.
        run(post(serveOnce(), std::string(64, 'c')));
        ADD_FAILURE() << "a peer with another certificate was accepted";
    } catch (const PairingError& error) {
        EXPECT_EQ(error.kind(), PairingErrorKind::identityMismatch);
    }
    // Nobody listening: no certificate was seen, so the transport's own error stands.
    int closed = 0;
    {
        RawListener free;
        closed = free.port();
    }
    // The expected fingerprint alone must not turn a refused connection into an identity mismatch.
    EXPECT_THROW(run(post(closed, std::string(64, 'c'))), TransportError);
}

// The requests of a send share one TLS connection with our own server, which keeps it; a
// request held to another certificate never rides on it.
TEST_F(LocalSendClientTLSTest, ASendKeepsOneConnectionToOurServer) {
    std::atomic<int> requests = 0;
    std::atomic<std::size_t> bodyBytes = 0;
    NWHTTPServer server(runtime.executor(),
                        TLSContext::server(identity.keyPEM, identity.certificateDER));
    auto handler = [&](HTTPRequestHead head, HTTPBodyReader& body,
                       std::string) -> asio::awaitable<HTTPResponse> {
        ++requests;
        const auto path = head.path();
        // Reads the body to its end for every path but counts bytes for uploads alone, so the
        // total below is 3 × 10 = 30.
        while (auto piece = co_await body.next())
            if (path == "/api/localsend/v2/upload")
                bodyBytes += piece->size();
        if (path == "/api/localsend/v2/prepare-upload")
            co_return HTTPResponse::fromStatus(204);
        co_return HTTPResponse{200, {}, HTTPResponse::DataBody{toBytes(R"({"received":10})")}};
    };
    // Port 0 lets the system choose; `localPort` tells which one it was.
    run(server.start(0, handler));
    auto peer = peerAt(*server.localPort(), LSScheme::https, identity.fingerprint);
    auto file = folder / "small.bin";
    testing::writeFile(file, "0123456789");

    EXPECT_TRUE(std::holds_alternative<PrepareUploadFinished>(
        run(client.prepareUpload(peer, LSPrepareUploadOffer{}, std::nullopt))));
    for (int i = 0; i < 3; ++i)
        run(client.upload(peer, "s", "f" + std::to_string(i), "t", file, {}));
    run(client.finishUpload(peer, "s", "f0", "t", std::nullopt));
    // One prepare-upload, three uploads and one finish, all over the single connection checked
    // below.
    EXPECT_EQ(requests.load(), 5);
    EXPECT_EQ(bodyBytes.load(), 30u);
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(client.keptConnectionCount(), 1u);

    // Pinned to another certificate: a connection of its own, refused in the handshake.
    std::vector<std::string> mismatches;
    // The client still holds a connection to this very peer. It was opened under another expected
    // certificate, so the new pin must not be satisfied by reusing it.
    client.certificatePin = [](const std::string&) { return std::string(64, 'e'); };
    client.onCertificateMismatch = [&](const std::string& fingerprint) {
        mismatches.push_back(fingerprint);
    };
    EXPECT_EQ(failure(finish(peer)).kind(), TransportErrorKind::tlsFailure);
    EXPECT_EQ(mismatches.size(), 1u);
    // The count has not moved: the refused request never reached the handler.
    EXPECT_EQ(requests.load(), 5);
    server.stop();
}

}  // namespace
}  // namespace tidewick
