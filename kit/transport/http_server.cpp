#include "kit/transport/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <asio/experimental/awaitable_operators.hpp>

#include "kit/common/blocking_io.h"
#include "kit/common/byte_pool.h"
#include "kit/foundations/host_address.h"

namespace tidewick {
namespace {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using Strand = asio::strand<Executor>;

using SteadyClock = std::chrono::steady_clock;

// Heads and the gaps between requests are read in small pieces: an idle or head-reading
// connection holds no more than this beyond its TLS state. Bodies are read in large pieces,
// each handed on whole to the handler (no copy), so the large buffer exists only while a
// body streams.
constexpr std::size_t headPieceSize = 4096;
constexpr std::size_t bodyPieceSize = 1'048'576;
// A request whose peer moves fewer bytes than this within the eviction grace time is
// trickling: a sender on the slowest working link moves far more, one holding a slot on
// purpose far less.
constexpr std::uint64_t trickleBytes = 4096;
constexpr std::size_t filePieceSize = 1'048'576;

SteadyClock::duration toSteady(std::chrono::duration<double> duration) {
    return std::chrono::duration_cast<SteadyClock::duration>(duration);
}

std::int64_t steadyNanoseconds(SteadyClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// One accepted connection. Everything in it is touched only on its strand, except the
// atomics, which the accept loop reads to choose a connection to evict.
struct Connection : std::enable_shared_from_this<Connection> {
    enum class Phase { handshake, idle, head, request };

    Connection(Strand strand, tcp::socket accepted, std::string host,
               const NWHTTPServer::Options& options)
        : strand(std::move(strand)),
          socket(std::move(accepted)),
          host(std::move(host)),
          watchdog(this->strand),
          stall(toSteady(options.stallTimeout)),
          headLimit(toSteady(options.headTimeout)),
          idleLimit(toSteady(options.idleTimeout)) {
        // The watchdog looks a few times per shortest limit; one look a second is plenty for
        // limits of many seconds.
        auto shortest = std::min({stall, headLimit, idleLimit}) / 4;
        tick = std::clamp<SteadyClock::duration>(shortest, std::chrono::milliseconds(5),
                                                 std::chrono::seconds(1));
        enter(Phase::handshake);
    }

    Strand strand;
    // The accepted socket until its first byte arrives; then the stream owns it. A silent
    // connection costs no TLS state and no receive buffer.
    tcp::socket socket;
    const std::string host;  // the peer's address, normalised
    std::unique_ptr<TLSStream> stream;
    asio::steady_timer watchdog;
    SteadyClock::duration stall;
    SteadyClock::duration headLimit;
    SteadyClock::duration idleLimit;
    SteadyClock::duration tick{};
    HTTPRequestParser parser;
    Bytes headBuffer;  // made on the first read
    // Only while a body streams. Body pieces come from the byte pool and go back to it once
    // the handler is done with them: a fresh piece would be zero-filled by its allocation
    // first, a pass over a megabyte for every read.
    Bytes bodyBuffer;
    bool inBody = false;
    bool eof = false;
    bool closed = false;
    // A read failed after some bytes of it arrived; thrown by the next read.
    std::exception_ptr failure;
    // A read or write on the peer is pending.
    bool waiting = false;
    // How long the server has waited on the peer since it last moved `trickleBytes` (or the
    // phase changed), summed over the watchdog's looks: a peer that moves a byte now and then
    // never restarts it, so a trickle ends like silence does.
    SteadyClock::duration stalledFor{};
    std::uint64_t progressMark = 0;  // the stream's byte count when `stalledFor` restarted
    std::int64_t stallPhase = 0;     // the phase's start `stalledFor` belongs to
    SteadyClock::time_point lastLook = SteadyClock::now();
    // The request asked for "100 Continue" before it sends its body, and it is not sent yet.
    bool expectsContinue = false;

    // While a request waits on its peer: since when the peer has moved fewer than
    // `trickleBytes` (0 otherwise). Such a request may give up its slot to a newcomer.
    std::uint64_t trickleMark = 0;
    std::atomic<std::int64_t> tricklingSince{0};

    std::atomic<Phase> phase{Phase::handshake};
    std::atomic<std::int64_t> phaseSince{0};
    std::atomic<bool> evicted{false};
    // The handler cut its request short: the body ends, and no answer goes out.
    std::atomic<bool> aborted{false};
    // Bytes read from the peer so far; a handler watches a body arrive before it fills a piece.
    std::atomic<std::uint64_t> bytesIn{0};
    std::atomic<std::size_t> bufferBytes{0};
    // The largest body piece the request's handler takes (HTTPBodyReader::limitPieces).
    std::atomic<std::size_t> pieceLimit{bodyPieceSize};
    // The socket's descriptor while the stream owns it, for a look at whether the peer left
    // from another thread; -1 once it is closed.
    std::atomic<int> descriptor{-1};

    void enter(Phase next) {
        phaseSince.store(steadyNanoseconds(SteadyClock::now()));
        phase.store(next);
    }

    // Ends the connection when a limit is passed: the stall while waiting on the peer, the
    // whole handshake or head, the idle time between requests. Cancelling the stream makes
    // the pending wait throw; the serving coroutine then closes the connection (after a
    // stalled body, the handler still answers).
    asio::awaitable<void> watch() {
        auto self = shared_from_this();
        for (;;) {
            watchdog.expires_after(tick);
            std::error_code error;
            co_await watchdog.async_wait(asio::redirect_error(asio::use_awaitable, error));
            if (closed)
                co_return;
            auto now = SteadyClock::now();
            const auto moved = stream ? stream->bytesMoved() : 0;
            if (moved - progressMark >= trickleBytes || phaseSince.load() != stallPhase) {
                progressMark = moved;
                stallPhase = phaseSince.load();
                stalledFor = {};
            } else if (waiting) {
                stalledFor += now - lastLook;
            }
            lastLook = now;
            if (!waiting || phase.load() != Phase::request) {
                tricklingSince.store(0);
            } else if (tricklingSince.load() == 0 || moved - trickleMark >= trickleBytes) {
                trickleMark = moved;
                tricklingSince.store(steadyNanoseconds(now));
            }
            bool expired = false;
            if (waiting && stalledFor >= stall)
                expired = true;
            auto inPhase = now.time_since_epoch() - std::chrono::nanoseconds(phaseSince.load());
            switch (phase.load()) {
                case Phase::handshake:
                case Phase::head:
                    expired = expired || inPhase >= headLimit;
                    break;
                case Phase::idle:
                    expired = expired || inPhase >= idleLimit;
                    break;
                case Phase::request:
                    break;
            }
            // An evicted connection is cancelled again on every look, in case the first cancel
            // found it between two waits.
            if (expired || evicted.load())
                cancel();
        }
    }

    void closeTransport() {
        descriptor.store(-1);
        std::error_code ignored;
        if (stream)
            stream->close();
        else
            socket.close(ignored);
    }

    // Makes the pending wait on the peer throw.
    void cancel() {
        std::error_code ignored;
        if (stream)
            stream->cancel();
        else
            socket.cancel(ignored);
    }

    // Before the first byte, nothing is allocated for the peer's stream.
    asio::awaitable<void> awaitFirstByte() {
        waiting = true;
        std::error_code error;
        co_await socket.async_wait(tcp::socket::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
        waiting = false;
        if (error)
            throw std::system_error(error);
    }

    void noteBuffers() { bufferBytes.store(headBuffer.size() + bodyBuffer.capacity()); }

    void endBody() {
        inBody = false;
        BytePool::shared().give(std::exchange(bodyBuffer, Bytes()));
        noteBuffers();
    }

    asio::awaitable<void> receive() {
        if (headBuffer.empty())
            headBuffer.resize(headPieceSize);
        std::span<std::uint8_t> target = headBuffer;
        if (inBody) {
            if (bodyBuffer.empty()) {
                // A body of known length shorter than a piece gets a piece of its own length:
                // filling a whole piece for each small file costs more than the file.
                auto pieceSize = std::min(bodyPieceSize, pieceLimit.load());
                if (auto toCome = parser.fixedBodyBytesToCome(); toCome && *toCome > 0)
                    pieceSize = static_cast<std::size_t>(
                        std::min<std::int64_t>(*toCome, static_cast<std::int64_t>(pieceSize)));
                bodyBuffer = BytePool::shared().take(pieceSize);
            }
            target = bodyBuffer;
        }
        noteBuffers();
        if (evicted.load() || aborted.load())
            throw std::system_error(asio::error::make_error_code(asio::error::shut_down));
        if (failure)
            std::rethrow_exception(std::exchange(failure, nullptr));
        // A body of known length fills the piece before it is handed on (or takes what is left
        // of the body): one hand-off per piece, not one per burst the socket happens to hold.
        std::size_t enough = 1;
        if (inBody)
            if (auto toCome = parser.fixedBodyBytesToCome(); toCome && *toCome > 0)
                enough = static_cast<std::size_t>(
                    std::min<std::int64_t>(*toCome, static_cast<std::int64_t>(target.size())));
        waiting = true;
        std::size_t received = 0;
        try {
            while (received < enough) {
                auto read = co_await stream->readSome(target.subspan(received));
                if (read == 0) {
                    eof = true;
                    break;
                }
                received += read;
                bytesIn.fetch_add(read, std::memory_order_relaxed);
            }
        } catch (...) {
            waiting = false;
            // What arrived before the failure is handed over first; the next read reports it.
            if (received == 0)
                throw;
            failure = std::current_exception();
        }
        waiting = false;
        if (received == 0) {
            eof = true;
        } else if (inBody && received >= bodyBuffer.size() / 2) {
            // Mostly full: the buffer itself becomes the body piece (no copy); the next read
            // makes a new one.
            bodyBuffer.resize(received);
            parser.append(std::move(bodyBuffer));
            bodyBuffer = Bytes();
        } else {
            parser.append(ByteView(target.data(), received));
        }
    }

    asio::awaitable<std::optional<HTTPRequestHead>> nextHead() {
        for (;;) {
            auto event = parser.nextEvent();
            if (!event) {
                if (eof)
                    co_return std::nullopt;
                // The head's deadline runs from its first byte.
                if (phase.load() == Phase::idle && parser.bufferedCount() > 0)
                    enter(Phase::head);
                co_await receive();
                continue;
            }
            if (event->kind != HTTPRequestParser::Event::Kind::head)
                continue;  // left over from an earlier body
            enter(Phase::request);
            inBody = true;
            pieceLimit.store(bodyPieceSize);
            auto head = std::move(event->head);
            expectsContinue = head.expectsContinue();
            auto length = head.contentLength();
            if (head.isChunked() || (length && *length != 0))
                co_return head;
            if (auto end = parser.nextEvent();
                end && end->kind == HTTPRequestParser::Event::Kind::end)
                endBody();
            co_return head;
        }
    }

    asio::awaitable<std::optional<Bytes>> nextBodyChunk() {
        if (aborted.load())
            throw HTTPError(HTTPErrorKind::connectionClosed);
        if (!inBody)
            co_return std::nullopt;
        for (;;) {
            auto event = parser.nextEvent();
            if (event) {
                switch (event->kind) {
                    case HTTPRequestParser::Event::Kind::body:
                        co_return std::move(event->body);
                    case HTTPRequestParser::Event::Kind::end:
                        endBody();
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
        waiting = true;
        try {
            co_await stream->writeAll(bytes);
        } catch (...) {
            waiting = false;
            throw;
        }
        waiting = false;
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

    // One piece of the file, read on the blocking pool; shorter only where the file ends.
    static asio::awaitable<Bytes> readPiece(int fd, std::int64_t offset, std::size_t want) {
        auto work = [fd, offset, want](const CancelProbe&) {
            Bytes piece(want);
            std::size_t filled = 0;
            while (filled < want) {
                ssize_t read = ::pread(fd, piece.data() + filled, want - filled,
                                       offset + static_cast<std::int64_t>(filled));
                if (read < 0 && errno == EINTR)
                    continue;
                if (read < 0)
                    throw std::system_error(errno, std::generic_category(), "read");
                if (read == 0)
                    break;
                filled += static_cast<std::size_t>(read);
            }
            piece.resize(filled);
            return piece;
        };
        co_return co_await BlockingIO::run(std::move(work));
    }

    // The next piece is read while the current one is written.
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
        std::int64_t offset = body.offset;
        const std::int64_t end = body.offset + body.length;
        auto pieceAt = [&](std::int64_t at) {
            return static_cast<std::size_t>(std::min<std::int64_t>(end - at, filePieceSize));
        };
        Bytes current = co_await readPiece(fd, offset, pieceAt(offset));
        for (;;) {
            std::int64_t nextOffset = offset + static_cast<std::int64_t>(current.size());
            if (nextOffset >= end) {
                co_await write(current);
                co_return;
            }
            if (current.size() < pieceAt(offset)) {
                // A file shorter than announced: what there is goes out, then the connection
                // ends, so the peer does not wait for bytes that never come.
                co_await write(current);
                throw std::system_error(EIO, std::generic_category(), "file ended early");
            }
            auto writing = write(current);
            auto reading = readPiece(fd, nextOffset, pieceAt(nextOffset));
            auto both = co_await (std::move(writing) && std::move(reading));
            current = std::move(both);
            offset = nextOffset;
        }
    }

    void close() {
        closed = true;
        descriptor.store(-1);
        watchdog.cancel();
        bodyBuffer = Bytes();
        bufferBytes.store(0);
        if (stream) {
            stream->shutdownSend();
            stream->close();
        }
        std::error_code ignored;
        socket.close(ignored);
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

    std::optional<std::uint64_t> arrivedBytes() const override { return io_->bytesIn.load(); }
    void limitPieces(std::size_t bytes) override {
        io_->pieceLimit.store(std::max<std::size_t>(bytes, 1));
    }
    void abort() override {
        io_->aborted.store(true);
        asio::post(io_->strand, [io = io_] {
            if (io->stream)
                io->stream->cancel();
        });
    }
    // The kernel reports a peer's FIN (RDHUP) even with bytes still unread, and a reset as an
    // error: neither needs a read, which belongs to the connection's strand.
    bool peerHasLeft() const override {
        const int fd = io_->descriptor.load();
        if (fd < 0)
            return true;
        pollfd look{fd, POLLRDHUP, 0};
        int ready;
        do {
            ready = ::poll(&look, 1, 0);
        } while (ready < 0 && errno == EINTR);
        return ready > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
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
            // With every slot held by connections that may not be evicted (yet), newcomers
            // wait in the listen backlog, first come first served, rather than being turned
            // away: a flood of reconnecting attackers then cannot keep a peer out for longer
            // than the slots ahead of it take to turn over.
            if (!co_await waitForRoom(pause, listener))
                co_return;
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
            std::error_code unknown;
            auto remote = socket.remote_endpoint(unknown);
            std::string host =
                unknown ? std::string() : HostAddress::normalize(remote.address().to_string());
            // The slot seen free may have been taken meanwhile (an idle connection got a
            // request): the accepted peer then waits for the next one.
            std::shared_ptr<Connection> connection;
            std::shared_ptr<Connection> victim;
            std::uint64_t id = 0;
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    if (auto own = ownDisplaceable(host); own != connections.end()) {
                        victim = own->second;
                        connections.erase(own);
                    } else if (connections.size() >= options.maxConnections) {
                        auto found = evictable();
                        if (found == connections.end())
                            found = largestHoldersOldest(&host);
                        if (found != connections.end()) {
                            victim = found->second;
                            connections.erase(found);
                        }
                    }
                    if (connections.size() < options.maxConnections) {
                        connection = std::make_shared<Connection>(strand, std::move(socket),
                                                                  std::move(host), options);
                        id = ++nextID;
                        connections.emplace(id, connection);
                    }
                }
                if (victim)
                    evict(std::exchange(victim, nullptr));
                if (connection)
                    break;
                bool listening = co_await waitForRoom(pause, listener);
                if (!listening)
                    break;
            }
            if (!connection)
                co_return;
            asio::co_spawn(strand, serve(std::move(connection), id, handler), asio::detached);
        }
    }

    // Waits until a slot is free or may be taken; false once the listener is gone.
    asio::awaitable<bool> waitForRoom(asio::steady_timer& pause,
                                      const std::shared_ptr<tcp::acceptor>& listener) {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopped || listener != acceptor)
                    co_return false;
                if (connections.size() < options.maxConnections ||
                    evictable() != connections.end() ||
                    largestHoldersOldest(nullptr) != connections.end())
                    co_return true;
            }
            std::error_code ignored;
            pause.expires_after(std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

    // The connection to give up its slot, under the mutex: the one idle longest between
    // requests, else the one longest in its handshake or head, or trickling its request,
    // past the grace time, else none.
    std::map<std::uint64_t, std::shared_ptr<Connection>>::iterator evictable() {
        using Phase = Connection::Phase;
        auto now = steadyNanoseconds(SteadyClock::now());
        auto grace = std::chrono::duration_cast<std::chrono::nanoseconds>(options.evictionGrace);
        auto idlest = connections.end();
        auto slowest = connections.end();
        std::int64_t slowestSince = 0;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            auto phase = it->second->phase.load();
            auto since = phase == Phase::request ? it->second->tricklingSince.load()
                                                 : it->second->phaseSince.load();
            if (phase == Phase::idle) {
                if (idlest == connections.end() || since < idlest->second->phaseSince.load())
                    idlest = it;
            } else if (since != 0 && now - since >= grace.count()) {
                if (slowest == connections.end() || since < slowestSince) {
                    slowest = it;
                    slowestSince = since;
                }
            }
        }
        return idlest != connections.end() ? idlest : slowest;
    }

    // Under the mutex, with every slot taken: the oldest connection outside requests (in the
    // handshake, in or before a head, idle between requests) of the address holding the most
    // of them, when that is at least two and at least an even share of the table among the
    // addresses holding such connections and `host` (a newcomer from an address not yet seen,
    // when null); else none. A flood from many addresses then turns its own places over at
    // once, instead of holding every slot for the grace time while a peer with none waits
    // behind it in the listen backlog.
    std::map<std::uint64_t, std::shared_ptr<Connection>>::iterator largestHoldersOldest(
        const std::string* host) {
        struct Held {
            std::size_t count = 0;
            std::map<std::uint64_t, std::shared_ptr<Connection>>::iterator oldest;
        };
        std::map<std::string, Held> held;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (it->second->phase.load() == Connection::Phase::request)
                continue;
            auto& entry = held[it->second->host];
            if (entry.count++ == 0 ||
                it->second->phaseSince.load() < entry.oldest->second->phaseSince.load())
                entry.oldest = it;
        }
        const std::size_t addresses = held.size() + (host && held.contains(*host) ? 0 : 1);
        const std::size_t share = options.maxConnections / addresses;
        const Held* largest = nullptr;
        for (const auto& [address, entry] : held)
            if (!largest || entry.count > largest->count)
                largest = &entry;
        if (!largest || largest->count < 2 || largest->count < share)
            return connections.end();
        return largest->oldest;
    }

    // Under the mutex: when `host` holds its share of connections outside requests, the
    // oldest of them (in the handshake, in or before a head, idle between requests), else
    // none. Its requests in progress are neither counted nor taken.
    std::map<std::uint64_t, std::shared_ptr<Connection>>::iterator ownDisplaceable(
        const std::string& host) {
        auto oldest = connections.end();
        std::size_t waiting = 0;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (it->second->host != host || it->second->phase.load() == Connection::Phase::request)
                continue;
            ++waiting;
            if (oldest == connections.end() ||
                it->second->phaseSince.load() < oldest->second->phaseSince.load())
                oldest = it;
        }
        return waiting >= options.maxWaitingPerAddress ? oldest : connections.end();
    }

    static void evict(const std::shared_ptr<Connection>& victim) {
        victim->evicted.store(true);
        asio::post(victim->strand, [victim] { victim->cancel(); });
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> io, std::uint64_t id, Handler handler) {
        auto self = shared_from_this();
        auto shutDown = [] {
            return std::system_error(asio::error::make_error_code(asio::error::shut_down));
        };
        try {
            {
                std::lock_guard lock(mutex);
                if (stopped)
                    throw shutDown();
            }
            asio::co_spawn(io->strand, io->watch(), asio::detached);
            if (io->evicted.load())
                throw shutDown();
            co_await io->awaitFirstByte();
            if (io->evicted.load())
                throw shutDown();
            io->descriptor.store(io->socket.native_handle());
            io->stream = identity ? std::make_unique<TLSStream>(std::move(io->socket), identity)
                                  : std::make_unique<TLSStream>(std::move(io->socket));
            co_await io->stream->handshake();
            // Waiting for the first head: a new connection is never idle in the sense of
            // eviction, which would hand its slot to the next newcomer at once.
            io->enter(Connection::Phase::head);
            co_await serveRequests(io, io->host, handler);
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
            if (io->aborted.load())
                co_return;
            if (failed)
                response = HTTPResponse::fromStatus(500);
            bool keep = !failed && head->keepAlive() && !io->inBody && !io->evicted.load();
            co_await io->respond(response, keep);
            if (!keep)
                co_return;
            io->enter(Connection::Phase::idle);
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

namespace {

// Opens, binds and listens; the error of the first step that failed.
std::error_code openListener(tcp::acceptor& listener, std::uint16_t port) {
    std::error_code error;
    // One dual-stack socket: IPv4 peers arrive as mapped addresses, which the host
    // normalisation unwraps. Without IPv6 the server listens on IPv4 only.
    listener.open(tcp::v6(), error);
    if (!error)
        listener.set_option(asio::ip::v6_only(false), error);
    tcp::endpoint endpoint(tcp::v6(), port);
    if (error) {
        std::error_code ignored;
        listener.close(ignored);
        endpoint = tcp::endpoint(tcp::v4(), port);
        error.clear();
        listener.open(tcp::v4(), error);
    }
    if (!error)
        listener.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        listener.bind(endpoint, error);
    if (!error)
        listener.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

}  // namespace

asio::awaitable<void> NWHTTPServer::start(std::int64_t port, Handler handler) {
    auto shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->started)
            throw TransportError::other("The server is already running");
        shared->started = true;
        shared->stopped = false;
    }
    // A stop just before posted the old listener's close to the accept strand; until it ran
    // the port is still taken.
    co_await listenerClosed();
    auto clamped = static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 0, 65535));
    std::shared_ptr<tcp::acceptor> listener;
    std::error_code error;
    // The kernel may still refuse a port its listener let go of a moment ago (seen under load,
    // with only the old connections' TIME_WAIT sockets left on it): a taken port is asked again
    // a few times before it counts as in use.
    for (auto wait = std::chrono::milliseconds(10);; wait *= 2) {
        listener = std::make_shared<tcp::acceptor>(shared->acceptStrand);
        error = openListener(*listener, clamped);
        if (error != asio::error::address_in_use || wait > std::chrono::milliseconds(80))
            break;
        std::error_code ignored;
        listener->close(ignored);
        co_await shared->options.sleeper->sleep(wait);
    }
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
        asio::post(connection->strand, [connection] { connection->closeTransport(); });
    }
}

asio::awaitable<void> NWHTTPServer::listenerClosed() {
    // The close is posted to the accept strand, which runs in order.
    co_await asio::post(shared_->acceptStrand, asio::use_awaitable);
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

std::size_t NWHTTPServer::idleConnectionCount() const {
    std::lock_guard lock(shared_->mutex);
    return std::size_t(std::count_if(
        shared_->connections.begin(), shared_->connections.end(),
        [](const auto& entry) { return entry.second->phase.load() == Connection::Phase::idle; }));
}

std::size_t NWHTTPServer::receiveBufferBytes() const {
    std::lock_guard lock(shared_->mutex);
    std::size_t total = 0;
    for (const auto& entry : shared_->connections)
        total += entry.second->bufferBytes.load();
    return total;
}

}  // namespace tidewick
