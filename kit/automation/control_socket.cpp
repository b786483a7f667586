/*
 * Answers requests on a local socket, one request line per connection followed by events, and
 * holds the blocking client for the other end. start prepares the folder, clears a leftover socket
 * file, listens and spawns the accept loop. The loop checks the peer's user and gives each
 * connection a strand of its own, where the request line is read under a time-out. The socket then
 * moves into a ControlConnection, through which the handler emits events until it is closed.
 * Server and loop share the Listener, which stop closes before it removes the socket file.
 */
#include "kit/automation/control_socket.h"

#include <asio/experimental/as_tuple.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include "kit/common/cancellation.h"

namespace tidewick {

namespace {

using Protocol = asio::local::stream_protocol;
// Makes an awaited operation return its error as the first tuple element instead of throwing, so
// the loops can treat an aborted accept or read as an ordinary result.
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string systemText(std::int32_t errorNumber) {
    return std::generic_category().message(errorNumber);
}

// Closes a raw descriptor, keeping errno for the caller.
void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    if (path.size() > kControlSocketMaxPathBytes)
        return false;
    // The copy below brings no terminator; the zeroed structure supplies it, which holds only
    // while kControlSocketMaxPathBytes is smaller than sun_path.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Creates the missing folders of `folder`, each 0700, then sets the folder itself to 0700 (this
// also tightens one that existed).
void makePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return;
    std::vector<std::filesystem::path> missing;
    // Climbs to the nearest ancestor that exists. For /a/b/c with only /a present, `missing`
    // becomes /a/b/c, /a/b, and the reversed loop below creates /a/b first. The root is its own
    // parent, hence the second break.
    for (auto at = folder; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0)
            break;
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may create the folder between the lstat and
        // this call.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw std::filesystem::filesystem_error("Couldn't create the folder", *it,
                                                    std::error_code(errno, std::generic_category()));
    }
    // Needed even for a folder just made, since the umask can take bits away from the mode given
    // to mkdir.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

bool isSocketFile(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a socket does not count as one.
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Whether a server answers on the socket file at `path`.
bool someoneListens(const std::string& path) {
    // A socket file outlives its process, so its presence proves nothing; a connect succeeds only
    // while someone listens. A running server sees this probe as a connection that ends without
    // data.
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return false;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    int result = 0;
    do {
        result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    ::close(probe);
    return result == 0;
}

// The kernel records these credentials when the peer connects; they do not depend on anything the
// peer sends.
std::optional<std::uint32_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

}  // namespace

ControlSocketError ControlSocketError::system(std::string call, std::int32_t errorNumber) {
    // Built before the return, where `call` is moved into the error.
    auto message = call + " failed: " + systemText(errorNumber);
    return ControlSocketError(Kind::system, std::move(message), std::move(call), errorNumber);
}

ControlSocketError ControlSocketError::pathTooLong() {
    return ControlSocketError(Kind::pathTooLong, "The control socket path is too long.");
}

ControlSocketError ControlSocketError::inUse() {
    return ControlSocketError(Kind::inUse, "Another copy of Tidewick is already running.");
}

ControlSocketError ControlSocketError::closed() {
    return ControlSocketError(Kind::closed, "Tidewick closed the connection.");
}

// ---- ControlConnection ----

ControlConnection::ControlConnection(Socket socket, std::chrono::milliseconds writeTimeout)
    : socket_(std::move(socket)), writeTimeout_(writeTimeout) {}

ControlConnection::~ControlConnection() = default;

bool ControlConnection::emit(const ControlEvent& event) {
    Bytes line;
    // Encoded before the lock is taken. An event that cannot be encoded is reported as false, but
    // leaves the connection open for others.
    try {
        line = ControlLine::encode(event);
    } catch (...) {
        return false;
    }
    // Held for the whole write, so that lines emitted from several threads do not mix.
    std::lock_guard guard(lock_);
    if (!open_)
        return false;
    // A failed write may have sent part of a line. Clearing open_ refuses later events, which
    // would otherwise continue that broken line.
    if (!writeAll(line))
        open_ = false;
    return open_;
}

// The caller holds lock_. There is one deadline for the whole line: each wait for room gets only
// what the earlier ones left.
bool ControlConnection::writeAll(const Bytes& line) {
    const int fd = socket_.native_handle();
    const auto deadline = std::chrono::steady_clock::now() + writeTimeout_;
    std::size_t written = 0;
    while (written < line.size()) {
        const auto count = ::send(fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is non-blocking once it has been read asynchronously: wait for room,
            // but never longer than the time-out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast cuts to whole milliseconds, so less than one counts as none. The test also
            // keeps a negative value from poll, which would take it as no limit.
            if (left.count() <= 0)
                return false;
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            continue;
        }
        // A peer that has gone arrives here as EPIPE, because MSG_NOSIGNAL suppresses the signal.
        return false;
    }
    return true;
}

bool ControlConnection::isOpen() const {
    std::lock_guard guard(lock_);
    return open_;
}

void ControlConnection::close() {
    std::lock_guard guard(lock_);
    // Tests closed_ and not open_: after a failed write open_ is already false, yet the socket
    // still has to be closed. Taking the lock also means waiting for a write in progress.
    if (closed_)
        return;
    open_ = false;
    closed_ = true;
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// ---- ControlSocketServer ----

struct ControlSocketServer::Shared {
    Handler handler;
    Executor executor;
    Options options;
};

// Shared by the server and the accept loop, so it lives until both have let go. The strand must be
// declared before the acceptor, which is constructed from it.
struct ControlSocketServer::Listener {
    asio::strand<Executor> strand;
    Protocol::acceptor acceptor;
    std::mutex closing;
    explicit Listener(const Executor& executor)
        : strand(asio::make_strand(executor)), acceptor(strand) {}
};

namespace {

// Cancels the read of `socket` when the sleep ends before `done` is cancelled. Runs on the
// connection's strand, as the read does, so the two never overlap.
asio::awaitable<void> readWatchdog(std::shared_ptr<Sleeper> sleeper, Seconds timeout,
                                   CancellationToken done, Protocol::socket* socket) {
    try {
        co_await sleeper->sleep(timeout, done);
    } catch (const CancelledError&) {
        co_return;
    }
    if (done.isCancelled())
        co_return;  // the read finished first; the socket may be gone
    std::error_code ignored;
    // Makes the pending read complete with an error, upon which serveConnection closes the socket
    // and ends.
    socket->cancel(ignored);
}

// The parameters are taken by value because the coroutine outlives the call that spawns it: its
// frame keeps the handler alive while the handler's own awaitable runs.
asio::awaitable<void> runHandler(ControlSocketServer::Handler handler, ControlRequest request,
                                 std::shared_ptr<ControlConnection> connection) {
    try {
        auto work = handler(std::move(request), connection);
        co_await std::move(work);
    } catch (...) {
        // The handler owns its errors; the connection ends either way.
    }
    connection->close();
}

}  // namespace

ControlSocketServer::ControlSocketServer(std::filesystem::path path, Handler handler, Executor executor)
    : ControlSocketServer(std::move(path), std::move(handler), std::move(executor), Options{}) {}

ControlSocketServer::ControlSocketServer(std::filesystem::path path, Handler handler,
                                         Executor executor, Options options)
    : path_(std::move(path)),
      shared_(std::make_shared<Shared>(Shared{std::move(handler), std::move(executor), std::move(options)})) {}

ControlSocketServer::~ControlSocketServer() {
    stop();
}

bool ControlSocketServer::admits(std::uint32_t peerUser) {
    // Only the user running this process is admitted. For a process of user 1000, even user 0 is
    // refused.
    return peerUser == ::getuid();
}

namespace {

asio::awaitable<void> serveConnection(Protocol::socket socket,
                                      std::shared_ptr<const ControlSocketServer::Handler> handler,
                                      Executor handlerExecutor, ControlSocketServer::Options options) {
    LineBuffer buffer;
    std::vector<std::uint8_t> chunk(ControlSocketServer::readChunkBytes);
    std::optional<Bytes> line;
    while (!line) {
        // Each read has its own token and watchdog, so readTimeout starts anew with every chunk.
        CancellationToken done;
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, readWatchdog(options.sleeper, options.readTimeout, done, &socket),
                       asio::detached);
        auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), asTuple);
        // Must come before the socket is closed or moved, since the watchdog holds a plain pointer
        // to it. Both run on one strand, so a watchdog that wakes later finds the token cancelled.
        done.cancel();
        if (error || count == 0) {
            std::error_code ignored;
            socket.close(ignored);
            co_return;
        }
        try {
            auto lines = buffer.append(std::span<const std::uint8_t>(chunk.data(), count));
            if (!lines.empty())
                line = std::move(lines.front());
        } catch (const LineBuffer::Overflow&) {
            std::error_code ignored;
            socket.close(ignored);
            co_return;
        }
    }
    // The socket belongs to the connection from here on; the local one is moved from and must not
    // be used.
    auto connection = std::make_shared<ControlConnection>(std::move(socket), options.writeTimeout);
    std::optional<ControlRequest> request;
    try {
        request = ControlLine::decode<ControlRequest>(*line);
    } catch (...) {
    }
    if (!request) {
        connection->emit(ControlEvent::error(std::string(ControlSocketServer::badRequestMessage),
                                             CLIExitCode::usage));
        connection->close();
        co_return;
    }
    // The handler runs on the server's executor, not on this connection's strand, and gets its own
    // copy of the handler object. This coroutine ends without waiting for it.
    asio::co_spawn(handlerExecutor, runHandler(*handler, std::move(*request), connection), asio::detached);
}

}  // namespace

void ControlSocketServer::start() {
    // listener_ is set as the last step, so a start that threw can simply be called again.
    if (listener_)
        return;
    const std::string path = path_.string();
    // Done before bind creates the file, so that the folder already keeps other ordinary users out
    // in the moment before chmod sets the file's own mode.
    makePrivateFolder(path_.parent_path());

    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        // Anything that is not a socket is left in place and reported as bind would report an
        // occupied path.
        if (!S_ISSOCK(info.st_mode))
            throw ControlSocketError::system("bind", EEXIST);
        if (someoneListens(path))
            throw ControlSocketError::inUse();
        ::unlink(path.c_str());  // left behind by a copy that ended without cleaning up
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ControlSocketError::system("socket", errno);
    // Linux has no per-socket no-SIGPIPE switch: every write passes MSG_NOSIGNAL.
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        ::close(fd);
        throw ControlSocketError::pathTooLong();
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw ControlSocketError::system("bind", error);
    }
    ::chmod(path.c_str(), 0600);
    // The file is ours once bind has succeeded, so failures from here on remove it as well; after
    // a failed bind it is left alone.
    if (::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw ControlSocketError::system("listen", error);
    }

    auto listener = std::make_shared<Listener>(shared_->executor);
    std::error_code assigned;
    listener->acceptor.assign(Protocol(), fd, assigned);
    // The acceptor owns the descriptor only if assign succeeds; otherwise it is still ours to
    // close.
    if (assigned) {
        closeKeepingErrno(fd);
        ::unlink(path.c_str());
        throw ControlSocketError::system("listen", assigned.value());
    }

    // The loop holds what it needs, never the server: releasing the server stops it.
    auto handler = std::make_shared<const Handler>(shared_->handler);
    // Captures nothing on purpose: parameters are copied into the coroutine's frame, while
    // captures would stay in the lambda object, which is gone once start returns.
    auto acceptLoop = [](std::shared_ptr<Listener> listener, std::shared_ptr<const Handler> handler,
                         Executor executor, Options options) -> asio::awaitable<void> {
        for (;;) {
            auto [error, socket] = co_await listener->acceptor.async_accept(asTuple);
            if (error) {
                // A closed acceptor is how stop ends this loop; other errors are retried.
                if (error == asio::error::operation_aborted || !listener->acceptor.is_open())
                    co_return;
                // Out of descriptors or a similar pressure: give it a moment instead of spinning.
                asio::steady_timer pause(listener->strand, std::chrono::milliseconds(100));
                co_await pause.async_wait(asTuple);
                continue;
            }
            // Checked before a single byte is read from the peer.
            const auto user = peerUser(socket.native_handle());
            if (!user || !admits(*user)) {
                std::error_code ignored;
                socket.close(ignored);
                continue;
            }
            // With a strand each, connections can progress side by side while the read and the
            // watchdog of one connection stay in sequence.
            asio::co_spawn(asio::make_strand(executor),
                           serveConnection(std::move(socket), handler, executor, options), asio::detached);
        }
    };
    asio::co_spawn(listener->strand, acceptLoop(listener, handler, shared_->executor, shared_->options),
                   asio::detached);
    listener_ = std::move(listener);
}

void ControlSocketServer::stop() {
    // Taking the pointer out makes a second stop return at once, such as the destructor's after an
    // explicit call. Connections already accepted are not touched and run to their end.
    auto listener = std::exchange(listener_, nullptr);
    if (!listener)
        return;
    // Holds the listener by value, so a job that runs late still finds it. The mutex keeps such a
    // job and the fallback below from closing the acceptor at the same time.
    auto closeAcceptor = [listener] {
        std::lock_guard guard(listener->closing);
        std::error_code ignored;
        listener->acceptor.close(ignored);
    };
    // Close the acceptor on its strand, so that no accept is in flight when the file goes.
    // A context that no longer runs cannot take the job: then nothing else touches the
    // acceptor and it is closed here.
    const auto* io = shared_->executor.target<asio::io_context::executor_type>();
    // Waiting on the strand from within it would block the very job being waited for. `io` is null
    // for an executor that is not an io_context's; the job is then posted unless we are on the
    // strand.
    if ((io != nullptr && io->context().stopped()) || listener->strand.running_in_this_thread()) {
        closeAcceptor();
    } else {
        // Shared because the job may set it after the wait has given up and stop has returned.
        auto closed = std::make_shared<std::promise<void>>();
        asio::post(listener->strand, [closed, closeAcceptor] {
            closeAcceptor();
            closed->set_value();
        });
        if (closed->get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            closeAcceptor();
    }
    const std::string path = path_.string();
    // Looked at again, so that an item of another kind that has taken the path stays.
    if (isSocketFile(path))
        ::unlink(path.c_str());
}

// ---- ControlSocketClient ----

ControlSocketClient::ControlSocketClient(const std::filesystem::path& path) : socket_(context_) {
    std::error_code error;
    socket_.open(Protocol(), error);
    if (error)
        throw ControlSocketError::system("socket", error.value());
    const std::string text = path.string();
    // Tested before the endpoint is built, because Asio's endpoint throws its own exception for an
    // overlong path.
    if (text.size() > kControlSocketMaxPathBytes) {
        socket_.close(error);
        throw ControlSocketError::pathTooLong();
    }
    socket_.connect(Protocol::endpoint(text), error);
    if (error) {
        const int number = error.value();
        std::error_code ignored;
        socket_.close(ignored);
        throw ControlSocketError::system("connect", number);
    }
}

ControlSocketClient::~ControlSocketClient() {
    std::error_code ignored;
    socket_.close(ignored);
}

void ControlSocketClient::send(const ControlRequest& request) {
    const auto line = ControlLine::encode(request);
    std::error_code error;
    asio::write(socket_, asio::buffer(line), error);  // MSG_NOSIGNAL: a gone server is an error
    // Whatever the cause, a failed write is reported as a closed connection.
    if (error)
        throw ControlSocketError::closed();
}

// Blocks until an event is complete; nullopt means the server ended the stream. A read that brings
// two and a half events queues two, and the half waits in buffer_ for the next read. A half line
// still there at the end is dropped.
std::optional<ControlEvent> ControlSocketClient::nextEvent() {
    while (nextPending_ >= pending_.size()) {
        pending_.clear();
        nextPending_ = 0;
        std::uint8_t chunk[ControlSocketServer::readChunkBytes];
        std::error_code error;
        const auto count = socket_.read_some(asio::buffer(chunk), error);
        if (error == asio::error::eof)
            return std::nullopt;
        if (error)
            throw ControlSocketError::system("read", error.value());
        // May be empty when no line was finished; the loop then reads on.
        pending_ = buffer_.append(std::span<const std::uint8_t>(chunk, count));
    }
    // The index moves before decoding, so a line that fails to decode is not tried again by the
    // next call.
    const Bytes line = std::move(pending_[nextPending_++]);
    return ControlLine::decode<ControlEvent>(line);
}

}  // namespace tidewick
