/*
 * Runs a control socket server and its client against each other and against raw sockets, over
 * real Unix sockets in a temporary folder. The fixture's handler records each request under a
 * mutex and emits fixed events, so a test can compare both what comes back and which requests got
 * through. A raw client, a scripted server and a clock moved by hand produce what the real pair
 * would not: silence, partial lines, bad answers and expired limits. A server has to be started
 * before a client connects, and an answer read before the record is checked, because the handler
 * works on the runtime's executor and not on the test's thread.
 */
#include "kit/automation/control_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kit/automation/command_line_install.h"
#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using testing::haveTool;
using testing::runCommand;

// Answers are compared byte for byte, so the alphabetical order of the keys and the closing
// newline are part of what is tested.
const std::string kPong = "{\"kind\":\"pong\"}\n";
const std::string kBadRequest =
    "{\"exitCode\":2,\"kind\":\"error\",\"message\":\"Tidewick didn't understand the request. "
    "Update the tidewick command.\"}\n";
const std::string kPingLine = "{\"command\":\"ping\",\"paths\":[],\"wait\":false}\n";

// A short private folder: socket paths are limited to 103 bytes.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/twk-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Looks at the entry itself, never at the target of a link. The mask drops the file type: a socket
// with mode 0140600 gives 0600. If lstat fails, the zeroed struct gives 0, which matches none of
// the expected modes.
unsigned fileMode(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The count includes the descriptor that the directory iterator itself holds open, so only the
// comparison of two calls means something.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// A plain blocking client, for what the real client never does (stay silent, send in pieces).
class RawClient {
public:
    explicit RawClient(const fs::path& path) {
        // With close-on-exec, programs that a test starts do not inherit the descriptor and so
        // cannot keep the connection open after this object closes it.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the array holds into a zeroed struct keeps the path
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    // One send may take only part of the bytes, so the loop drops what was taken and goes on.
    // MSG_NOSIGNAL turns a closed peer into a false result where SIGPIPE would end the whole test
    // program.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

    // Everything until the end of the stream (or a reset); nullopt when nothing ends in 5 s.
    std::optional<std::string> readToEnd() {
        std::string result;
        for (;;) {
            // The 5 seconds start anew before each read, so they limit the silence between two
            // chunks and not the whole transfer.
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 5000) <= 0)
                return std::nullopt;
            char chunk[4096];
            const auto count = ::read(fd_, chunk, sizeof chunk);
            // An orderly end (0) and a reset (-1) both return what has arrived so far. An empty
            // result therefore means closed without an answer, while nullopt means still open.
            if (count <= 0)
                return result;
            result.append(chunk, static_cast<std::size_t>(count));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class ControlSocketTest : public ::testing::Test {
protected:
    // ping: pong. devices: two devices. send: a status, a progress and the end, with the
    // request's device in the message.
    static ControlSocketServer::Handler testHandler(std::shared_ptr<std::vector<ControlRequest>> seen,
                                                    std::shared_ptr<std::mutex> mutex) {
        // The lambda shares ownership of the list and the mutex, so they live as long as any copy
        // of the handler. The parameters are taken by value, which places them in the coroutine's
        // own frame.
        return [seen, mutex](ControlRequest request,
                             std::shared_ptr<ControlConnection> connection) -> asio::awaitable<void> {
            {
                // The inner block releases the mutex before any event is emitted. Since the
                // request is recorded first, a test that has read the answer will find it in
                // seen().
                std::lock_guard guard(*mutex);
                seen->push_back(request);
            }
            switch (request.command) {
            case ControlRequest::Command::ping:
                connection->emit(ControlEvent{ControlEvent::Kind::pong});
                break;
            case ControlRequest::Command::devices: {
                ControlEvent event{ControlEvent::Kind::devices};
                event.devices = std::vector<ControlDevice>{
                    {"Pixel 9", "Pixel 9 Pro", "192.168.1.7", "ab12cd", true},
                    {"Desk/Top", std::nullopt, "192.168.1.9", "ef34", false}};
                connection->emit(event);
                break;
            }
            case ControlRequest::Command::send: {
                ControlEvent status{ControlEvent::Kind::status};
                status.message = "Waiting for " + request.device.value_or("?");
                connection->emit(status);
                ControlEvent progress{ControlEvent::Kind::progress};
                progress.fraction = 0.5;
                connection->emit(progress);
                ControlEvent finished{ControlEvent::Kind::finished};
                finished.message = "Sent 1 file to " + request.device.value_or("?") + ".";
                finished.exitCode = 0;
                connection->emit(finished);
                break;
            }
            }
            // Nothing is awaited here, but this statement is what makes the lambda a coroutine.
            co_return;
        };
    }

    // The server comes back unstarted. Servers made within one test share the same record, so
    // seen() covers them all.
    std::unique_ptr<ControlSocketServer> makeServer(const fs::path& path,
                                                    ControlSocketServer::Options options = {}) {
        return std::make_unique<ControlSocketServer>(path, testHandler(seen_, mutex_), runtime_.executor(),
                                                     std::move(options));
    }

    // Returns a copy made under the lock, so the caller can examine it while handlers go on
    // recording.
    std::vector<ControlRequest> seen() {
        std::lock_guard guard(*mutex_);
        return *seen_;
    }

    // Quoting and printf %s pass the input through unchanged, percent signs and backslashes
    // included. The option -t 5 makes socat wait up to 5 seconds for the answer after its input
    // has ended.
    std::string socat(const fs::path& socket, const std::string& input) {
        return runCommand("printf %s " + CLIInstall::shellQuote(input) + " | socat -t 5 - UNIX-CONNECT:" +
                          CLIInstall::shellQuote(socket.string()))
            .output;
    }

    // Declared first and therefore destroyed last, after the other members. The folder in turn has
    // to precede the socket path, whose initializer reads it.
    Runtime runtime_{2};
    TempFolder folder_;
    // The "support" folder does not exist yet: start() creates it, and tests that put something
    // there beforehand create it themselves.
    fs::path socket_ = folder_.path() / "support" / "control.sock";
    std::shared_ptr<std::vector<ControlRequest>> seen_ = std::make_shared<std::vector<ControlRequest>>();
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

TEST_F(ControlSocketTest, AnswersSocatLinesAsTheProtocolSays) {
    if (!haveTool("socat"))
        GTEST_SKIP() << "socat is not installed";
    auto server = makeServer(socket_);
    server->start();

    EXPECT_EQ(socat(socket_, kPingLine), kPong);
    // Malformed JSON, a request without "wait", an unknown command: one error line, then the end.
    for (const std::string line : {"{\"command\":", "{\"command\":\"ping\",\"paths\":[]}",
                                   "{\"command\":\"reboot\",\"paths\":[],\"wait\":true}", ""}) {
        EXPECT_EQ(socat(socket_, line + "\n"), kBadRequest) << line;
    }
    // A request in CR LF form is still one request; only the first line of a stream counts.
    EXPECT_EQ(socat(socket_, "{\"command\":\"ping\",\"paths\":[],\"wait\":false}\r\n"), kPong);
    // The lone pong shows that the second line gets no answer, and the count of requests below
    // shows that it never reaches the handler.
    EXPECT_EQ(socat(socket_, kPingLine + "{\"command\":\"devices\",\"paths\":[],\"wait\":false}\n"), kPong);
    EXPECT_EQ(socat(socket_, "{\"command\":\"send\",\"device\":\"Pixel\",\"paths\":[\"/tmp/a b.jpg\"],"
                             "\"wait\":true,\"acceptTimeout\":30}\n"),
              "{\"kind\":\"status\",\"message\":\"Waiting for Pixel\"}\n"
              "{\"fraction\":0.5,\"kind\":\"progress\"}\n"
              "{\"exitCode\":0,\"kind\":\"finished\",\"message\":\"Sent 1 file to Pixel.\"}\n");

    const auto requests = seen();
    // Four requests got through: the plain ping, the CR LF ping, the first line of the two-line
    // stream and the send. The malformed lines were answered without the handler, so the send has
    // index 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3], (ControlRequest{ControlRequest::Command::send, "Pixel", {"/tmp/a b.jpg"},
                                           std::nullopt, true, 30.0}));
}

TEST_F(ControlSocketTest, KeepsTheSocketPrivateAndRemovesItWhenStopped) {
    // An existing folder with loose permissions is tightened.
    fs::create_directories(socket_.parent_path());
    // Replacing the mode sets exactly 0755 whatever the umask is, so that start() has something to
    // tighten.
    fs::permissions(socket_.parent_path(), fs::perms(0755), fs::perm_options::replace);
    auto server = makeServer(socket_);
    server->start();
    server->start();  // harmless
    EXPECT_EQ(fileMode(socket_.parent_path()), 0700u);
    EXPECT_EQ(fileMode(socket_), 0600u);
    EXPECT_TRUE(fs::is_socket(socket_));
    EXPECT_EQ(runCommand("stat -c %a " + socket_.parent_path().string() + " " + socket_.string()).output,
              "700\n600\n");

    server->stop();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
    server->stop();  // harmless

    // Missing folders are made private too, and a stopped server starts again.
    auto nested = folder_.path() / "a" / "b" / "control.sock";
    auto other = makeServer(nested);
    other->start();
    EXPECT_EQ(fileMode(folder_.path() / "a"), 0700u);
    EXPECT_EQ(fileMode(folder_.path() / "a" / "b"), 0700u);
    // The same object starts again after two stops. The ping below proves that it really serves,
    // which the mere presence of the file would not.
    server->start();
    ControlSocketClient client(socket_);
    client.send(ControlRequest{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt, false, std::nullopt});
    EXPECT_EQ(client.nextEvent(), ControlEvent{ControlEvent::Kind::pong});
}

TEST_F(ControlSocketTest, ASecondServerOnThePathFailsAndTheFirstKeepsWorking) {
    auto first = makeServer(socket_);
    first->start();
    auto second = makeServer(socket_);
    try {
        second->start();
        // FAIL returns from the test, so the checks after the catch run only when start() has
        // thrown.
        FAIL() << "the second server started";
    } catch (const ControlSocketError& error) {
        EXPECT_EQ(error, ControlSocketError::inUse());
        EXPECT_STREQ(error.what(), "Another copy of Tidewick is already running.");
    }
    EXPECT_FALSE(second->isListening());
    EXPECT_TRUE(fs::is_socket(socket_));
    second.reset();  // destroying the failed one leaves the file of the first
    ControlSocketClient client(socket_);
    client.send(ControlRequest{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt, false, std::nullopt});
    EXPECT_EQ(client.nextEvent(), ControlEvent{ControlEvent::Kind::pong});
    // The stream ends after the single pong, because the server closes the connection once the
    // request is handled.
    EXPECT_EQ(client.nextEvent(), std::nullopt);
}

TEST_F(ControlSocketTest, ReplacesAStaleSocketButNeverAnotherFile) {
    fs::create_directories(socket_.parent_path());
    {
        // A socket file whose server is gone, as a crash leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        // bind creates the file and closing the descriptor does not remove it, so the path remains
        // with nobody listening behind it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto server = makeServer(socket_);
    server->start();
    ControlSocketClient client(socket_);
    client.send(ControlRequest{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt, false, std::nullopt});
    EXPECT_EQ(client.nextEvent(), ControlEvent{ControlEvent::Kind::pong});
    // stop() removes the socket file, which frees the path for the plain file and the folder that
    // the loop puts there.
    server->stop();

    for (const bool folder : {false, true}) {
        if (folder)
            fs::create_directory(socket_);
        else
            std::ofstream(socket_) << "keep me";
        auto blocked = makeServer(socket_);
        try {
            blocked->start();
            FAIL() << "started over a " << (folder ? "folder" : "file");
        } catch (const ControlSocketError& error) {
            // The error has to be EEXIST from bind and not inUse(): something is in the way, but
            // no server is running.
            EXPECT_EQ(error, ControlSocketError::system("bind", EEXIST));
            EXPECT_STREQ(error.what(), "bind failed: File exists");
        }
        EXPECT_TRUE(fs::exists(socket_));
        // Clears the path for the next round, whether a file or a folder stands there.
        fs::remove_all(socket_);
    }
}

TEST_F(ControlSocketTest, PathsUpTo103BytesWork) {
    const auto base = folder_.path().string() + "/";
    // The base "/tmp/twk-XXXXXX/" has 16 bytes, so 87 letters are added to reach 103. One more
    // letter makes 104, the shortest length that is refused.
    const auto exact = base + std::string(103 - base.size(), 's');
    const auto tooLong = exact + "s";

    auto server = makeServer(exact);
    server->start();
    ControlSocketClient client(exact);
    client.send(ControlRequest{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt, false, std::nullopt});
    EXPECT_EQ(client.nextEvent(), ControlEvent{ControlEvent::Kind::pong});
    EXPECT_EQ(client.nextEvent(), std::nullopt);  // the server has closed its side

    // Taken while the working server and its client are still open, so their descriptors are in
    // both counts and only those of the failed attempts could add to the second.
    const auto before = openDescriptors();
    auto longServer = makeServer(tooLong);
    // The inner catch checks which error it is and throws it on, so that EXPECT_THROW still sees
    // the type.
    EXPECT_THROW(
        try { longServer->start(); } catch (const ControlSocketError& error) {
            EXPECT_EQ(error, ControlSocketError::pathTooLong());
            throw;
        },
        ControlSocketError);
    // The client connects in its constructor, so a path that is too long fails there, before any
    // request is sent.
    EXPECT_THROW(
        try { ControlSocketClient other(tooLong); } catch (const ControlSocketError& error) {
            EXPECT_EQ(error, ControlSocketError::pathTooLong());
            EXPECT_STREQ(error.what(), "The control socket path is too long.");
            throw;
        },
        ControlSocketError);
    EXPECT_LE(openDescriptors(), before);  // nothing leaked (the server may still be closing its side)
    EXPECT_FALSE(fs::exists(tooLong));
}

// Counts the sleeps it starts, so that a test knows which read the server is waiting in.
class CountingSleeper final : public Sleeper {
public:
    explicit CountingSleeper(std::shared_ptr<ManualTime> time) : time_(std::move(time)) {}
    // This is no coroutine: the count rises as soon as sleep() is called, before the returned
    // awaitable is waited on.
    asio::awaitable<void> sleep(Seconds duration, CancellationToken token) override {
        ++started_;
        return time_->sleep(duration, std::move(token));
    }
    // Waits (for real, briefly) until `count` sleeps were started and one of them waits.
    bool waitForSleep(int count) const {
        // 500 tries of 10 ms give about 5 seconds. The count has to match exactly, so a sleep too
        // many also makes this return false.
        for (int tries = 0; tries < 500; ++tries) {
            // Both conditions are needed. The count can rise before the sleep is registered with
            // the clock, and moving the clock in that gap would not count towards the sleep.
            if (started_ == count && time_->sleeperCount() == 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::shared_ptr<ManualTime> time_;
    // Atomic because the runtime's threads raise it while the test's thread reads it.
    std::atomic<int> started_{0};
};

TEST_F(ControlSocketTest, ASilentClientIsDroppedWhenTheReadLimitPasses) {
    auto time = std::make_shared<ManualTime>();
    auto sleeper = std::make_shared<CountingSleeper>(time);
    // Reads are limited to 10 seconds on the manual clock, so no real time has to pass. The 1000
    // ms are the limit for writes.
    auto server = makeServer(socket_, {Seconds(10.0), std::chrono::milliseconds(1000), sleeper});
    server->start();

    RawClient silent(socket_);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(sleeper->waitForSleep(1));
    // At 9.9 seconds the sleep is still pending, and the further 0.1 completes the 10 seconds that
    // end the connection.
    time->advance(Seconds(9.9));
    EXPECT_EQ(time->sleeperCount(), 1u);
    time->advance(Seconds(0.1));
    EXPECT_EQ(silent.readToEnd(), "");

    // The limit counts from each read: a client that sends a piece within it is served.
    RawClient slow(socket_);
    // The count runs on across connections: the silent client used the first sleep, so this
    // client's first read is the second.
    ASSERT_TRUE(sleeper->waitForSleep(2));
    time->advance(Seconds(9.0));
    ASSERT_TRUE(slow.write("{\"command\":\"ping\","));
    ASSERT_TRUE(sleeper->waitForSleep(3));
    // By now 18 seconds have passed since the client connected, more than the limit of 10, but
    // each read waited only 9.
    time->advance(Seconds(9.0));
    ASSERT_TRUE(slow.write("\"paths\":[],\"wait\":false}\n"));
    EXPECT_EQ(slow.readToEnd(), kPong);
}

TEST_F(ControlSocketTest, EarlyEndsAndOverlongLinesCloseWithoutAnswer) {
    auto server = makeServer(socket_);
    server->start();

    RawClient early(socket_);
    // The line has no newline and so is not complete. Shutting down only the sending side lets the
    // client still see how the server ends the connection.
    ASSERT_TRUE(early.write("{\"command\":\"ping\""));
    ::shutdown(early.fd(), SHUT_WR);
    EXPECT_EQ(early.readToEnd(), "");

    RawClient overlong(socket_);
    const std::string block(1 << 20, 'x');
    // Five blocks make 5 MiB without a newline. The loop stops sooner when the server has closed,
    // since write() then returns false.
    for (int i = 0; i < 5 && overlong.write(block); ++i) {
    }
    // Closing with unread data can reset the connection, which readToEnd() treats like an ordinary
    // end.
    EXPECT_EQ(overlong.readToEnd(), "");
    EXPECT_TRUE(seen().empty());
}

TEST_F(ControlSocketTest, RefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    auto server = makeServer(socket_);
    server->start();
    // Open the way for the other user, so that only the peer check stands between it and us.
    fs::permissions(folder_.path(), fs::perms(0711), fs::perm_options::replace);
    // Execute permission lets the other user pass through the folders, and write permission on the
    // socket is needed to connect. This has to follow start(), which sets 0700 and 0600.
    fs::permissions(socket_.parent_path(), fs::perms(0711), fs::perm_options::replace);
    fs::permissions(socket_, fs::perms(0666), fs::perm_options::replace);

    // 0: the connection ended without a byte; 1: an answer came; 2: no connection; 3: setup.
    const auto connectAs = [&](uid_t user) {
        const std::string path = socket_.string();
        // The child has only the forking thread, and a lock held by another thread would stay
        // locked in it. The path string is therefore built beforehand, and the child keeps to
        // plain system calls and leaves with _exit.
        const pid_t child = ::fork();
        if (child == 0) {
            // The groups have to go first: once the user is changed, the process may no longer
            // change them. Setting the real, effective and saved ids leaves no way back to root.
            if (user != ::getuid() &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                 ::setresuid(user, user, user) != 0))
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.data(), path.size());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            // The length leaves out the terminating zero, which is not part of the request.
            const char line[] = "{\"command\":\"ping\",\"paths\":[],\"wait\":false}\n";
            (void)::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
            char answer[64];
            // A reset gives -1 and counts like an end without a byte, as the server may close
            // before it has read the ping.
            const auto count = ::read(fd, answer, sizeof answer);
            ::_exit(count > 0 ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal gives -1, which matches neither expected result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The same user goes first to prove that the route works. For the other user, blocked
    // permissions would give 2, so a 0 means that the server accepted the connection and then
    // dropped it.
    EXPECT_EQ(connectAs(::getuid()), 1);
    EXPECT_EQ(connectAs(65534), 0);
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_TRUE(ControlSocketServer::admits(::getuid()));
    EXPECT_FALSE(ControlSocketServer::admits(65534));
}

TEST_F(ControlSocketTest, ConnectionsStopWritingWhenClosedOrWhenTheToolStopsReading) {
    // The handler holds this by reference, so it is declared before the server and outlives it.
    std::promise<std::vector<bool>> results;
    auto handler = [&results](ControlRequest request,
                              std::shared_ptr<ControlConnection> connection) -> asio::awaitable<void> {
        std::vector<bool> outcome;
        if (request.command == ControlRequest::Command::ping) {
            outcome.push_back(connection->emit(ControlEvent{ControlEvent::Kind::pong}));
            connection->close();
            outcome.push_back(connection->emit(ControlEvent{ControlEvent::Kind::pong}));
            outcome.push_back(connection->isOpen());
        } else {
            // The tool never reads: the socket fills up and the write gives up at its limit.
            ControlEvent big{ControlEvent::Kind::status};
            big.message = std::string(65'536, 'm');
            bool open = true;
            // The loop could send 10,000 times 65,536 bytes, about 655 MB. That is far more than a
            // socket buffers, so it is a failed write that ends it.
            for (int i = 0; i < 10'000 && open; ++i)
                open = connection->emit(big);
            outcome.push_back(open);
            outcome.push_back(connection->isOpen());
        }
        results.set_value(outcome);
        co_return;
    };
    // This test uses the real clock, and the write limit of 100 ms keeps the wait for the stuck
    // client short.
    ControlSocketServer server(socket_, handler, runtime_.executor(),
                               {Seconds(10.0), std::chrono::milliseconds(100), AsioSleeper::shared()});
    server.start();

    RawClient client(socket_);
    ASSERT_TRUE(client.write(kPingLine));
    EXPECT_EQ(client.readToEnd(), kPong);
    EXPECT_EQ(results.get_future().get(), (std::vector<bool>{true, false, false}));

    // A promise can be set and hand out its future only once, so the second connection needs a new
    // one, in place before its request is sent.
    results = {};
    RawClient stuck(socket_);
    ASSERT_TRUE(stuck.write("{\"command\":\"devices\",\"paths\":[],\"wait\":false}\n"));
    auto future = results.get_future();
    // The wait is bounded, and the assertion leaves the test on a timeout, because get() would
    // otherwise block.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<bool>{false, false}));
}

// A scripted server for the client's side: answers every connection with fixed bytes.
class ScriptedServer {
public:
    // The socket is bound and listening before the constructor returns, so a client can connect at
    // once. The folder must exist already, and the thread serves a single connection.
    ScriptedServer(const fs::path& path, std::string answer) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char chunk[4096];
            // Waiting for the request first means that the answer never precedes it. What this one
            // read returns, at most 4096 bytes, is all that is kept.
            const auto count = ::read(client, chunk, sizeof chunk);
            received_.assign(chunk, count > 0 ? static_cast<std::size_t>(count) : 0);
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~ScriptedServer() {
        // The thread may still be waiting in accept, so a test has to connect a client before this
        // object goes away.
        thread_.join();
        ::close(fd_);
    }
    const std::string& received() {
        // Joining makes sure that the thread has finished writing the text, so no lock is needed.
        thread_.join();
        // Joining a finished and already joined thread would throw, so an empty one takes its
        // place for the next join here or in the destructor.
        thread_ = std::thread([] {});
        return received_;
    }

private:
    int fd_ = -1;
    std::thread thread_;
    std::string received_;
};

TEST_F(ControlSocketTest, TheClientReadsQueuedLinesAndReportsBadOnes) {
    fs::create_directories(socket_.parent_path());
    // All three lines go out in one send, so the client has to split them itself and keep the rest
    // for later calls.
    ScriptedServer server(socket_, "{\"kind\":\"status\",\"message\":\"a/b\"}\nnot json\n{\"kind\":\"pong\"}\n");
    ControlSocketClient client(socket_);
    client.send(ControlRequest{ControlRequest::Command::send, "Desk", {"/x/y"}, std::nullopt, true, 120.0});
    auto status = client.nextEvent();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message, "a/b");
    EXPECT_THROW(client.nextEvent(), JsonError);
    // The bad line was used up when it threw, so the next call goes on with the line after it.
    EXPECT_EQ(client.nextEvent(), ControlEvent{ControlEvent::Kind::pong});
    EXPECT_EQ(client.nextEvent(), std::nullopt);
    EXPECT_EQ(server.received(),
              "{\"acceptTimeout\":120.0,\"command\":\"send\",\"device\":\"Desk\",\"paths\":[\"/x/y\"],"
              "\"wait\":true}\n");
}

TEST_F(ControlSocketTest, TheClientNamesTheFailingCall) {
    try {
        ControlSocketClient client(folder_.path() / "nobody.sock");
        FAIL() << "connected to nothing";
    } catch (const ControlSocketError& error) {
        EXPECT_EQ(error, ControlSocketError::system("connect", ENOENT));
        EXPECT_STREQ(error.what(), "connect failed: No such file or directory");
    }
    // A server that is gone: the write fails as "closed" once the socket is reset, and the
    // read ends.
    fs::create_directories(socket_.parent_path());
    {
        ScriptedServer server(socket_, "");
        ControlSocketClient client(socket_);
        client.send(ControlRequest{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt, false, std::nullopt});
        // Reading to the end first makes sure that the server has closed its side before the
        // writes below begin.
        EXPECT_EQ(client.nextEvent(), std::nullopt);
        EXPECT_THROW(
            try {
                // An early send may still succeed, so it is repeated. The first failure leaves the
                // loop by its exception.
                for (int i = 0; i < 100; ++i)
                    client.send(ControlRequest{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt,
                                               false, std::nullopt});
            } catch (const ControlSocketError& error) {
                EXPECT_EQ(error, ControlSocketError::closed());
                throw;
            },
            ControlSocketError);
    }
}

}  // namespace
}  // namespace tidewick
