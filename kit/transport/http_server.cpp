#include "kit/transport/http_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kit/foundations/host_address.h"

namespace tidewick {
namespace {

using tcp = asio::ip::tcp;
using Strand = asio::strand<Executor>;

constexpr std::size_t receiveSize = 1'048'576;
constexpr std::size_t filePieceSize = 1'048'576;

// One accepted connection. Everything in it is touched only on its strand.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Strand strand, std::chrono::duration<double> stall)
        : strand(std::move(strand)), timer(this->strand), stall(stall) {}

    Strand strand;
    std::unique_ptr<TLSStream> stream;
    asio::steady_timer timer;
    std::chrono::duration<double> stall;
    std::uint64_t generation = 0;
    HTTPRequestParser parser;
    bool inBody = false;
    bool eof = false;
    // The request asked for "100 Continue" before it sends its body, and it is not sent yet.
    bool expectsContinue = false;
    std::vector<std::uint8_t> buffer;

    // Every wait on the peer is bounded by the stall time-out; the timer cancels the stream.
    void arm() {
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(stall));
        auto armed = ++generation;
        timer.async_wait([weak = weak_from_this(), armed](std::error_code error) {
            auto self = weak.lock();
            if (error || !self || self->generation != armed)
                return;
            self->stream->cancel();
        });
    }
    void disarm() {
        ++generation;
        timer.cancel();
    }

    asio::awaitable<void> receive() {
        if (buffer.empty())
            buffer.resize(receiveSize);
        arm();
        std::size_t received = 0;
        try {
            received = co_await stream->readSome(buffer);
        } catch (...) {
            disarm();
            throw;
        }
        disarm();
        if (received == 0)
            eof = true;
        else
            parser.append(ByteView(buffer.data(), received));
    }

    asio::awaitable<std::optional<HTTPRequestHead>> nextHead() {
        for (;;) {
            auto event = parser.nextEvent();
            if (!event) {
                if (eof)
                    co_return std::nullopt;
                co_await receive();
                continue;
            }
            if (event->kind != HTTPRequestParser::Event::Kind::head)
                continue;  // left over from an earlier body
            inBody = true;
            auto head = std::move(event->head);
            expectsContinue = head.expectsContinue();
            auto length = head.contentLength();
            if (head.isChunked() || (length && *length != 0))
                co_return head;
            if (auto end = parser.nextEvent();
                end && end->kind == HTTPRequestParser::Event::Kind::end)
                inBody = false;
            co_return head;
        }
    }

    asio::awaitable<std::optional<Bytes>> nextBodyChunk() {
        if (!inBody)
            co_return std::nullopt;
        for (;;) {
            auto event = parser.nextEvent();
            if (event) {
                switch (event->kind) {
                    case HTTPRequestParser::Event::Kind::body:
                        co_return std::move(event->body);
                    case HTTPRequestParser::Event::Kind::end:
                        inBody = false;
                        co_return std::nullopt;
                    case HTTPRequestParser::Event::Kind::head:
                        throw HTTPError(HTTPErrorKind::malformedRequest);
                }
            }
            if (eof)
                throw HTTPError(HTTPErrorKind::connectionClosed);
            try {
                if (expectsContinue) {
                    // The client holds the body back until this interim answer (or the final one).
                    expectsContinue = false;
                    const auto interim = toBytes("HTTP/1.1 100 Continue\r\n\r\n");
                    co_await write(interim);
                }
                co_await receive();
            } catch (const HTTPError&) {
                throw;
            } catch (...) {
                // A reset, a stall or the server stopping: to the handler the body is cut off.
                throw HTTPError(HTTPErrorKind::connectionClosed);
            }
        }
    }

    asio::awaitable<void> write(ByteView bytes) {
        arm();
        try {
            co_await stream->writeAll(bytes);
        } catch (...) {
            disarm();
            throw;
        }
        disarm();
    }

    asio::awaitable<void> respond(const HTTPResponse& response, bool keepAlive) {
        auto head = response.serializedHead(keepAlive);
        if (const auto* data = std::get_if<HTTPResponse::DataBody>(&response.body)) {
            if (data->bytes.size() <= kCoalesceLimit) {
                head.insert(head.end(), data->bytes.begin(), data->bytes.end());
                co_await write(head);
            } else {
                co_await write(head);
                co_await write(data->bytes);
            }
        } else if (const auto* file = std::get_if<HTTPResponse::FileBody>(&response.body)) {
            co_await write(head);
            co_await writeFile(*file);
        } else {
            co_await write(head);
        }
    }

    asio::awaitable<void> writeFile(const HTTPResponse::FileBody& body) {
        if (body.length <= 0)
            co_return;
        if (body.offset < 0)
            throw std::system_error(EINVAL, std::generic_category(), "negative file offset");
        int fd = ::open(body.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "open");
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        std::vector<std::uint8_t> piece(
            static_cast<std::size_t>(std::min<std::int64_t>(body.length, filePieceSize)));
        std::int64_t offset = body.offset;
        std::int64_t remaining = body.length;
        while (remaining > 0) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, filePieceSize));
            ssize_t read = ::pread(fd, piece.data(), want, offset);
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0)
                throw std::system_error(errno, std::generic_category(), "read");
            // A file shorter than announced: the peer must not wait for bytes that never come.
            if (read == 0)
                throw std::system_error(EIO, std::generic_category(), "file ended early");
            co_await write(ByteView(piece.data(), static_cast<std::size_t>(read)));
            offset += read;
            remaining -= read;
        }
    }

    void close() {
        disarm();
        if (stream) {
            stream->shutdownSend();
            stream->close();
        }
    }
};

// The handler's view of the request body; reads always happen on the connection's strand.
class ConnectionBodyReader final : public HTTPBodyReader {
public:
    explicit ConnectionBodyReader(std::shared_ptr<Connection> io) : io_(std::move(io)) {}
    asio::awaitable<std::optional<Bytes>> next() override {
        if (io_->strand.running_in_this_thread())
            co_return co_await io_->nextBodyChunk();
        co_return co_await asio::co_spawn(io_->strand, io_->nextBodyChunk(), asio::use_awaitable);
    }

private:
    std::shared_ptr<Connection> io_;
};

bool isTransientAcceptError(const std::error_code& error) {
    static const int transient[] = {EMFILE,      ENFILE,    ENOBUFS, ENOMEM,       ECONNABORTED,
                                    EPROTO,      EPERM,     EINTR,   EAGAIN,       ENETDOWN,
                                    ENOPROTOOPT, EHOSTDOWN, ENONET,  EHOSTUNREACH, ENETUNREACH};
    if (error.category() != asio::error::get_system_category())
        return false;
    return std::find(std::begin(transient), std::end(transient), error.value()) !=
           std::end(transient);
}

}  // namespace

struct NWHTTPServer::Shared : std::enable_shared_from_this<Shared> {
    Shared(const Executor& executor, std::shared_ptr<TLSContext> identity, Options options)
        : executor(executor),
          identity(std::move(identity)),
          options(options),
          acceptStrand(asio::make_strand(executor)) {}

    Executor executor;
    std::shared_ptr<TLSContext> identity;
    Options options;
    Strand acceptStrand;

    mutable std::mutex mutex;  // guards everything below
    bool started = false;
    bool stopped = false;
    std::shared_ptr<tcp::acceptor> acceptor;
    std::optional<std::uint16_t> port;
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
    ListenerFailure onFailure;

    void forget(std::uint64_t id) {
        std::lock_guard lock(mutex);
        connections.erase(id);
    }

    asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> listener, Handler handler) {
        auto self = shared_from_this();
        asio::steady_timer pause(acceptStrand);
        for (;;) {
            auto strand = asio::make_strand(executor);
            tcp::socket socket(strand);
            std::error_code error;
            co_await listener->async_accept(socket,
                                            asio::redirect_error(asio::use_awaitable, error));
            {
                std::lock_guard lock(mutex);
                if (stopped || listener != acceptor)
                    co_return;
            }
            if (error == asio::error::operation_aborted)
                co_return;
            if (error) {
                if (isTransientAcceptError(error)) {
                    // Out of descriptors or a connection that died in the backlog: the
                    // listener is fine, try again shortly.
                    pause.expires_after(std::chrono::milliseconds(50));
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                    continue;
                }
                ListenerFailure report;
                {
                    std::lock_guard lock(mutex);
                    report = onFailure;
                }
                if (report)
                    report(TransportError::other(error.message()));
                co_return;
            }
            std::shared_ptr<Connection> connection;
            std::uint64_t id = 0;
            {
                std::lock_guard lock(mutex);
                if (connections.size() < options.maxConnections) {
                    connection = std::make_shared<Connection>(strand, options.stallTimeout);
                    id = ++nextID;
                    connections.emplace(id, connection);
                }
            }
            if (!connection) {
                std::error_code ignored;
                socket.close(ignored);
                continue;
            }
            asio::co_spawn(strand, serve(std::move(connection), id, std::move(socket), handler),
                           asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> io, std::uint64_t id,
                                tcp::socket socket, Handler handler) {
        auto self = shared_from_this();
        std::error_code ignored;
        auto remote = socket.remote_endpoint(ignored);
        std::string remoteHost =
            ignored ? std::string() : HostAddress::normalize(remote.address().to_string());
        try {
            io->stream = identity ? std::make_unique<TLSStream>(std::move(socket), identity)
                                  : std::make_unique<TLSStream>(std::move(socket));
            {
                std::lock_guard lock(mutex);
                if (stopped)
                    throw std::system_error(asio::error::make_error_code(asio::error::shut_down));
            }
            io->arm();
            co_await io->stream->handshake();
            io->disarm();
            co_await serveRequests(io, remoteHost, handler);
        } catch (...) {
            // The connection ends; nothing is owed to a peer whose connection failed.
        }
        io->close();
        forget(id);
    }

    asio::awaitable<void> serveRequests(std::shared_ptr<Connection> io, std::string remoteHost,
                                        Handler handler) {
        for (;;) {
            std::optional<HTTPRequestHead> head;
            int refusal = 0;
            try {
                head = co_await io->nextHead();
            } catch (const HTTPError& error) {
                if (error.kind() == HTTPErrorKind::headTooLarge)
                    refusal = 431;
                else if (error.kind() == HTTPErrorKind::malformedRequest)
                    refusal = 400;
                else
                    co_return;
            }
            if (refusal != 0) {
                try {
                    co_await io->respond(HTTPResponse::fromStatus(refusal), false);
                } catch (...) {
                }
                co_return;
            }
            if (!head)
                co_return;

            ConnectionBodyReader body(io);
            HTTPResponse response;
            bool failed = false;
            try {
                response = co_await handler(*head, body, remoteHost);
            } catch (...) {
                failed = true;  // handlers answer every outcome; this is a fault of theirs
            }
            if (failed)
                response = HTTPResponse::fromStatus(500);
            bool keep = !failed && head->keepAlive() && !io->inBody;
            co_await io->respond(response, keep);
            if (!keep)
                co_return;
        }
    }
};

NWHTTPServer::NWHTTPServer(const Executor& executor, std::shared_ptr<TLSContext> identity)
    : NWHTTPServer(executor, std::move(identity), Options{}) {}

NWHTTPServer::NWHTTPServer(const Executor& executor, std::shared_ptr<TLSContext> identity,
                           Options options)
    : shared_(std::make_shared<Shared>(executor, std::move(identity), options)) {}

NWHTTPServer::~NWHTTPServer() {
    stop();
}

asio::awaitable<void> NWHTTPServer::start(std::int64_t port, Handler handler) {
    auto shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->started)
            throw TransportError::other("The server is already running");
        shared->started = true;
        shared->stopped = false;
    }
    auto clamped = static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 0, 65535));
    auto listener = std::make_shared<tcp::acceptor>(shared->acceptStrand);
    std::error_code error;
    // One dual-stack socket: IPv4 peers arrive as mapped addresses, which the host
    // normalisation unwraps. Without IPv6 the server listens on IPv4 only.
    listener->open(tcp::v6(), error);
    if (!error)
        listener->set_option(asio::ip::v6_only(false), error);
    tcp::endpoint endpoint(tcp::v6(), clamped);
    if (error) {
        std::error_code ignored;
        listener->close(ignored);
        endpoint = tcp::endpoint(tcp::v4(), clamped);
        error.clear();
        listener->open(tcp::v4(), error);
    }
    if (!error)
        listener->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        listener->bind(endpoint, error);
    if (!error)
        listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        {
            std::lock_guard lock(shared->mutex);
            shared->started = false;
        }
        if (error == asio::error::address_in_use)
            throw TransportError::portInUse(port);
        throw TransportError::other(error.message());
    }
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) {
            shared->started = false;
            throw TransportError::cancelled();
        }
        shared->acceptor = listener;
        shared->port = listener->local_endpoint(error).port();
    }
    asio::co_spawn(shared->acceptStrand, shared->acceptLoop(listener, std::move(handler)),
                   asio::detached);
    co_return;
}

void NWHTTPServer::stop() {
    std::shared_ptr<tcp::acceptor> listener;
    std::map<std::uint64_t, std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
        shared_->started = false;
        shared_->port.reset();
        listener = std::move(shared_->acceptor);
        open.swap(shared_->connections);
    }
    if (listener)
        asio::post(shared_->acceptStrand, [listener] {
            std::error_code ignored;
            listener->close(ignored);
        });
    for (auto& entry : open) {
        auto connection = entry.second;
        asio::post(connection->strand, [connection] {
            if (connection->stream)
                connection->stream->close();
        });
    }
}

void NWHTTPServer::setListenerFailureHandler(ListenerFailure onFailure) {
    std::lock_guard lock(shared_->mutex);
    shared_->onFailure = std::move(onFailure);
}

std::optional<std::uint16_t> NWHTTPServer::localPort() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->port;
}

std::size_t NWHTTPServer::connectionCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->connections.size();
}

}  // namespace tidewick
