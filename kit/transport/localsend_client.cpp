#include "kit/transport/localsend_client.h"

#include "kit/common/ascii.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>

#include "kit/common/blocking_io.h"
#include "kit/common/byte_pool.h"
#include "kit/common/json.h"
#include "kit/common/one_shot.h"
#include "kit/http/tidewick_extension.h"

// g++ 12 pairs Asio's recycling frame allocator with the frame's own operator delete once a
// coroutine's ramp is inlined, and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tidewick {
namespace {

using tcp = asio::ip::tcp;
using Strand = asio::strand<Executor>;

// Answers are small JSON; a TLS read gives at most one 16 KiB record anyway.
constexpr std::size_t responsePieceSize = 16'384;
// Each stream reads one piece ahead of the one it writes; larger reads saved no measurable
// time and multiplied the sender's buffers by the streams.
constexpr std::int64_t readPieceSize = 1'048'576;
constexpr std::int64_t hugeFile = 1'073'741'824;

std::string lastComponent(const std::filesystem::path& file) {
    return file.filename().string();
}

using Endpoints = std::vector<tcp::endpoint>;

// One exchange: its connection and its deadline. Touched only on its strand.
struct Call : std::enable_shared_from_this<Call> {
    Call(Strand strand, NWLocalSendClient::HostLookup lookup)
        : strand(strand), socket(strand), lookup(std::move(lookup)) {}

    static std::shared_ptr<Call> make(Strand strand, std::shared_ptr<Sleeper> sleeper,
                                      double timeout, NWLocalSendClient::HostLookup lookup) {
        auto call = std::make_shared<Call>(strand, std::move(lookup));
        auto expire = [weak = std::weak_ptr(call)] {
            if (auto self = weak.lock())
                self->expire();
        };
        call->deadline = std::make_shared<StepDeadline>(strand, sleeper, Seconds(timeout), expire);
        call->answerDeadline =
            std::make_shared<StepDeadline>(strand, std::move(sleeper), Seconds(timeout), expire);
        return call;
    }

    Strand strand;
    tcp::socket socket;
    std::unique_ptr<TLSStream> stream;
    NWLocalSendClient::HostLookup lookup;
    std::shared_ptr<StepDeadline> deadline;
    // Every read of the answer restarts the step's deadline, so a peer that drips its answer
    // would never run out: the answer as a whole, from its first byte, has the timeout too.
    std::shared_ptr<StepDeadline> answerDeadline;
    asio::cancellation_signal stepSignal;
    // The host-name lookup being waited for, which the deadline may abandon.
    std::shared_ptr<OneShot<Endpoints>> pendingLookup;
    // The certificate the peer showed on this connection, recorded in the handshake.
    std::shared_ptr<std::optional<std::string>> presented =
        std::make_shared<std::optional<std::string>>();
    bool reused = false;    // the connection carried an earlier request
    bool answered = false;  // the peer sent a byte of its answer
    bool reusable = false;  // the answer leaves the connection fit for the next request

    // Cuts the running step short. Cancelling the socket alone is not enough: a composed write
    // between two of its sends has nothing pending to cancel and would go on.
    void expire() {
        if (pendingLookup)
            pendingLookup->fail(
                std::make_exception_ptr(std::system_error(asio::error::operation_aborted)));
        stepSignal.emit(asio::cancellation_type::terminal);
    }

    // Runs one step under the deadline, with the caller's cancellation passed on to it.
    template <typename T>
    asio::awaitable<T> step(asio::awaitable<T> work) {
        auto state = co_await asio::this_coro::cancellation_state;
        auto outer = state.slot();
        if (outer.is_connected())
            // The caller may cancel from any thread: the step's signal is only touched on
            // the strand, where its slot is connected and cleared.
            outer.assign([self = shared_from_this()](asio::cancellation_type type) {
                asio::post(self->strand, [self, type] { self->stepSignal.emit(type); });
            });
        // A cancellation that came between two steps is only recorded: honour it here.
        if (state.cancelled() != asio::cancellation_type::none) {
            if (outer.is_connected())
                outer.clear();
            throw std::system_error(asio::error::operation_aborted);
        }
        auto cancellable = asio::bind_cancellation_slot(stepSignal.slot(), asio::use_awaitable);
        deadline->start();
        std::exception_ptr failure;
        std::optional<blocking_detail::Stored<T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await asio::co_spawn(strand, std::move(work), cancellable);
                value.emplace();
            } else {
                value.emplace(co_await asio::co_spawn(strand, std::move(work), cancellable));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (outer.is_connected())
            outer.clear();
        deadline->finish(!failure);
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*value);
    }

    asio::awaitable<void> write(ByteView bytes) { return step(stream->writeAll(bytes)); }

    bool timedOut() const { return deadline->expired() || answerDeadline->expired(); }

    ~Call() {
        if (stream)
            stream->close();
    }
};

TransportError mapFailure(std::exception_ptr failure, bool cancelled, bool timedOut) {
    if (cancelled)
        return TransportError::cancelled();
    if (timedOut)
        return TransportError::timeout();
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError& error) {
        return error;
    } catch (const TLSStreamError& error) {
        return TransportError::tlsFailure(error.what());
    } catch (const std::system_error& error) {
        auto code = error.code();
        if (code == asio::error::operation_aborted)
            return TransportError::cancelled();
        if (code.category() == std::system_category() ||
            code.category() == asio::error::get_system_category()) {
            switch (code.value()) {
                case ENETUNREACH:
                case EHOSTUNREACH:
                    return TransportError::unreachable("No route to the device");
                case ETIMEDOUT:
                    return TransportError::timeout();
                case ECONNREFUSED:
                    return TransportError::unreachable(
                        "Connection refused: the app isn't running or the port is wrong");
                case ECANCELED:
                    return TransportError::cancelled();
                default:
                    break;
            }
        }
        return TransportError::unreachable(code.message());
    } catch (const std::exception& error) {
        return TransportError::other(error.what());
    }
}

// What `read` makes of the body's text, read in place; invalidResponse when it cannot.
template <typename Read>
auto readAnswer(const Bytes& body, const Read& read) {
    try {
        return read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    } catch (...) {
        throw TransportError::invalidResponse();
    }
}

template <typename T>
T decodeAnswer(const Bytes& body) {
    return readAnswer(body, [](std::string_view text) { return decodeJson<T>(text); });
}

// A refusal, with the answer's "message" when it has one: a 403 may say the session is
// unknown (ask again) or the transfer was cancelled (stop).
TransportError refusal(const HTTPResponseParser::Response& response) {
    std::string message;
    try {
        const auto json = parseJson(toString(response.body));
        if (const auto* found = json.is_object() ? jsonMember(json, "message") : nullptr;
            found && found->is_string())
            message = found->get<std::string>();
    } catch (...) {
    }
    return TransportError::http(response.status, std::move(message));
}

// An unreadable reply counts as none.
std::optional<TidewickUploadReply> decodeReply(const Bytes& body) {
    try {
        return decodeJson<TidewickUploadReply>(toString(body));
    } catch (...) {
        return std::nullopt;
    }
}

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The lookup runs on the pool, detached: a hung resolver cannot hold the exchange past its
// deadline, which fails the wait instead.
asio::awaitable<Endpoints> resolve(std::shared_ptr<Call> call, std::string host,
                                   std::uint16_t port) {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (!error)
        co_return Endpoints{tcp::endpoint(address, port)};
    auto result = OneShot<Endpoints>::make();
    call->pendingLookup = result;
    BlockingIO::detach([result, lookup = call->lookup, host, port]() noexcept {
        try {
            Endpoints endpoints;
            for (const auto& address : lookup(host))
                endpoints.emplace_back(address, port);
            result->complete(std::move(endpoints));
        } catch (...) {
            result->fail(std::current_exception());
        }
    });
    Endpoints endpoints;
    try {
        endpoints = co_await result->wait();
    } catch (...) {
        call->pendingLookup.reset();
        throw;
    }
    call->pendingLookup.reset();
    if (endpoints.empty())
        throw TransportError::unreachable("Unknown host");
    co_return endpoints;
}

// An open file shared with the reads in flight on the pool, so that an exchange that ends
// early never leaves a read on a closed descriptor.
struct SourceFile {
    int fd = -1;
    std::filesystem::path path;
    bool bypassCache = false;
    ~SourceFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Read buffers come from the byte pool: a file sent in pieces makes a request per piece, and
// fresh buffers would be zeroed and faulted in every time. The tap may keep a piece (the hash
// waits for the bytes before it), so each read takes a buffer of its own, and the buffer goes
// back when its last owner lets go.
using Piece = std::shared_ptr<Bytes>;

Piece takePiece(std::size_t size) {
    return BytePool::share(BytePool::shared().take(size));
}

std::shared_ptr<SourceFile> openSource(const std::filesystem::path& file, std::int64_t fileSize,
                                       std::int64_t lower, std::int64_t upper) {
    auto source = std::make_shared<SourceFile>();
    source->path = file;
    source->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0)
        throw TransportError::other("Couldn't read " + lastComponent(file));
    // Large files are streamed once; keep them from pushing everything else out of the page
    // cache.
    source->bypassCache = fileSize >= hugeFile;
    if (source->bypassCache)
        ::posix_fadvise(source->fd, lower, upper - lower, POSIX_FADV_SEQUENTIAL);
    return source;
}

// Reads `want` bytes at `offset` (fewer only at the end of the file) on the pool.
std::size_t readPiece(const SourceFile& source, std::vector<std::uint8_t>& buffer,
                      std::int64_t offset, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        ssize_t read = ::pread(source.fd, buffer.data() + got, want - got,
                               offset + static_cast<std::int64_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw TransportError::other("Couldn't read " + lastComponent(source.path));
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    if (got == 0)
        throw TransportError::other(lastComponent(source.path) + " changed while sending");
    if (source.bypassCache)
        ::posix_fadvise(source.fd, offset, static_cast<off_t>(got), POSIX_FADV_DONTNEED);
    return got;
}

// Starts reading the piece on the pool. The read owns what it touches and posts nothing back
// unless someone waits, so an exchange that ends early may leave it running.
// The tap sees the piece on the pool too, so whatever it does overlaps the sending.
std::shared_ptr<OneShot<std::size_t>> startRead(std::shared_ptr<SourceFile> source, Piece piece,
                                                std::int64_t offset, std::size_t want,
                                                const LocalSendClient::ReadTap& tap) {
    auto result = OneShot<std::size_t>::make();
    BlockingIO::detach([result, source = std::move(source), piece = std::move(piece), offset, want,
                        tap]() noexcept {
        try {
            const auto got = readPiece(*source, *piece, offset, want);
            if (tap)
                tap(offset, ByteView(piece->data(), got), piece);
            result->complete(got);
        } catch (...) {
            result->fail(std::current_exception());
        }
    });
    return result;
}

// Sends the file range as the body, reading the next piece on the pool while the current one
// is written. A failed send is kept, not thrown: the peer may already have answered (a
// receiver that refuses early), and that answer is the exchange's result.
asio::awaitable<std::exception_ptr> sendFile(std::shared_ptr<Call> call,
                                             std::shared_ptr<SourceFile> source, std::int64_t lower,
                                             std::int64_t upper, LocalSendClient::Progress progress,
                                             LocalSendClient::ReadTap tap = {}) {
    if (upper <= lower)
        co_return nullptr;
    const std::int64_t chunk = readPieceSize;
    auto size = static_cast<std::size_t>(std::min(upper - lower, chunk));
    Piece pieces[2] = {takePiece(size), nullptr};
    auto want = [&](std::int64_t at) {
        return static_cast<std::size_t>(std::min(upper - at, chunk));
    };
    auto pending = startRead(source, pieces[0], lower, want(lower), tap);
    std::int64_t offset = lower;
    std::int64_t sent = 0;
    for (int current = 0; offset < upper; current ^= 1) {
        if (co_await isCancelled())
            throw CancelledError();
        std::size_t read = co_await pending->wait();
        std::int64_t next = offset + static_cast<std::int64_t>(read);
        if (next < upper) {
            pieces[current ^ 1] = takePiece(size);
            pending = startRead(source, pieces[current ^ 1], next, want(next), tap);
        }
        try {
            co_await call->write(ByteView(pieces[current]->data(), read));
        } catch (...) {
            co_return std::current_exception();
        }
        offset = next;
        sent += static_cast<std::int64_t>(read);
        if (progress)
            progress(sent);
    }
    co_return nullptr;
}

// A peer that closes before the first byte of its answer went away (a restart, a crash, a
// dropped link): that interrupts the exchange like a reset does. Only what it did send can be
// an unexpected answer.
asio::awaitable<HTTPResponseParser::Response> receiveResponse(std::shared_ptr<Call> call) {
    HTTPResponseParser parser;
    std::vector<std::uint8_t> buffer(responsePieceSize);
    for (int reads = 0;; ++reads) {
        // Armed once the first read brought part of the answer, not for the answers it brings
        // whole; run out between two reads, it had no read to cut short.
        if (reads == 1)
            call->answerDeadline->start();
        else if (call->answerDeadline->expired())
            throw TransportError::timeout();
        std::size_t received = co_await call->step(call->stream->readSome(buffer));
        if (received == 0 && !call->answered)
            throw TransportError::unreachable("The connection closed before the device answered");
        call->answered = true;
        try {
            if (received == 0) {
                if (auto response = parser.finish())
                    co_return std::move(*response);
                throw TransportError::invalidResponse();
            }
            if (auto response = parser.append(ByteView(buffer.data(), received))) {
                call->reusable = parser.allowsReuse();
                co_return std::move(*response);
            }
        } catch (const TransportError&) {
            throw;
        } catch (...) {
            throw TransportError::invalidResponse();
        }
    }
}

asio::awaitable<HTTPResponseParser::Response> readResponse(std::shared_ptr<Call> call) {
    std::optional<HTTPResponseParser::Response> response;
    try {
        response.emplace(co_await receiveResponse(call));
    } catch (...) {
        call->answerDeadline->finish(false);
        throw;
    }
    call->answerDeadline->finish(true);
    co_return std::move(*response);
}

asio::awaitable<void> connect(std::shared_ptr<Call> call, std::shared_ptr<TLSContext> tls,
                              std::string host, std::uint16_t port,
                              std::optional<std::string> expectedCertificate,
                              std::shared_ptr<CertificateObservation> observation) {
    auto endpoints = co_await resolve(call, host, port);
    std::error_code lastError = asio::error::host_not_found;
    for (const auto& endpoint : endpoints) {
        std::error_code error;
        call->socket.close(error);
        co_await call->socket.async_connect(endpoint,
                                            asio::redirect_error(asio::use_awaitable, error));
        if (!error) {
            lastError.clear();
            break;
        }
        lastError = error;
        if (error == asio::error::operation_aborted)
            break;
    }
    if (lastError)
        throw std::system_error(lastError);
    if (tls) {
        PeerCertificateCheck check;
        check.expected = expectedCertificate;
        check.observe = [observation, presented = call->presented](
                            const std::optional<std::string>& fingerprint) {
            *presented = fingerprint;
            if (observation) {
                std::lock_guard guard(observation->lock);
                observation->value = fingerprint;
            }
        };
        // Sessions are resumed per host and port: a full handshake per request would cost
        // every small file a certificate exchange and a signature.
        call->stream = std::make_unique<TLSStream>(std::move(call->socket), tls, std::move(check),
                                                   host + ":" + std::to_string(port));
    } else {
        call->stream = std::make_unique<TLSStream>(std::move(call->socket));
    }
    co_await call->stream->handshake();
}

asio::awaitable<HTTPResponseParser::Response> runExchange(
    std::shared_ptr<Call> call, std::shared_ptr<TLSContext> tls, std::string host,
    std::uint16_t port, std::string head, std::shared_ptr<const NWLocalSendClient::Body> body,
    std::shared_ptr<SourceFile> source, std::int64_t fileSize,
    std::optional<std::string> expectedCertificate,
    std::shared_ptr<CertificateObservation> observation) {
    // A cancelled exchange still has to map its failure; Asio would throw before that.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    // The send ran out of time: the look for an early answer after it is a step with a
    // deadline of its own, and whatever it meets leaves the failure a time-out.
    bool sendTimedOut = false;
    try {
        // The lookup, the connection and the handshake are one step.
        if (!call->stream)
            co_await call->step(connect(call, std::move(tls), std::move(host), port,
                                        std::move(expectedCertificate), std::move(observation)));

        Bytes bytes = toBytes(head);
        auto* data = std::get_if<NWLocalSendClient::Body::Data>(&body->kind);
        if (data && data->bytes.size() <= kCoalesceLimit)
            bytes.insert(bytes.end(), data->bytes.begin(), data->bytes.end());
        co_await call->write(bytes);
        if (data && data->bytes.size() > kCoalesceLimit)
            co_await call->write(data->bytes);

        std::exception_ptr writeFailure;
        if (auto* file = std::get_if<NWLocalSendClient::Body::File>(&body->kind))
            writeFailure = co_await sendFile(call, source, 0, fileSize, file->progress);
        else if (auto* range = std::get_if<NWLocalSendClient::Body::FileRange>(&body->kind))
            writeFailure = co_await sendFile(call, source, range->lower, range->upper,
                                             range->progress, range->tap);
        // Sent: the answer may take minutes (a prepare-upload waits for the receiver's user),
        // and only an exchange that may be sent again still holds the body besides this one.
        body.reset();
        if (!writeFailure)
            co_return co_await readResponse(call);
        sendTimedOut = call->deadline->expired();
        try {
            auto early = co_await readResponse(call);
            call->reusable = false;  // the rest of the body is still owed on this connection
            co_return early;
        } catch (...) {
        }
        failure = writeFailure;
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    bool cancelled = co_await isCancelled();
    auto error = mapFailure(failure, cancelled, sendTimedOut || call->timedOut());
    throw error;
}

// An idle connection kept for the next request to the same peer.
struct KeptConnection {
    Strand strand;
    std::unique_ptr<TLSStream> stream;
    std::optional<std::string> presented;
    std::chrono::steady_clock::time_point since;
};

// A kept connection is only worth trying while the peer has neither closed it nor sent
// anything unasked.
bool quietAndOpen(TLSStream& stream) {
    pollfd watched{};
    watched.fd = stream.socket().native_handle();
    watched.events = POLLIN | POLLRDHUP;
    return ::poll(&watched, 1, 0) == 0;
}

std::string keptKey(LSScheme scheme, const std::string& host, std::uint16_t port,
                    const std::optional<std::string>& expectedCertificate) {
    std::string key = scheme == LSScheme::https ? "https " : "http ";
    key += host + " " + std::to_string(port);
    // A connection checked against one certificate never serves a request held to another.
    key += expectedCertificate ? " =" + *expectedCertificate : " -";
    return key;
}

}  // namespace

struct NWLocalSendClient::KeptConnections {
    using Clock = std::chrono::steady_clock;
    mutable std::mutex lock;
    std::map<std::string, std::vector<KeptConnection>> idle;  // oldest first

    // The newest idle connection under `key` the peer has not closed.
    std::optional<KeptConnection> take(const std::string& key) {
        std::vector<KeptConnection> dropped;
        std::optional<KeptConnection> found;
        {
            std::lock_guard guard(lock);
            dropStale(dropped);
            auto entry = idle.find(key);
            while (entry != idle.end() && !entry->second.empty() && !found) {
                auto connection = std::move(entry->second.back());
                entry->second.pop_back();
                if (quietAndOpen(*connection.stream))
                    found = std::move(connection);
                else
                    dropped.push_back(std::move(connection));
            }
            if (entry != idle.end() && entry->second.empty())
                idle.erase(entry);
        }
        closeAll(dropped);
        return found;
    }

    void put(const std::string& key, KeptConnection connection) {
        std::vector<KeptConnection> dropped;
        {
            std::lock_guard guard(lock);
            dropStale(dropped);
            auto& kept = idle[key];
            if (kept.size() >= keptPerPeer) {
                dropped.push_back(std::move(kept.front()));
                kept.erase(kept.begin());
            }
            kept.push_back(std::move(connection));
        }
        closeAll(dropped);
    }

    std::size_t count() const {
        std::lock_guard guard(lock);
        std::size_t total = 0;
        for (const auto& [key, kept] : idle)
            total += kept.size();
        return total;
    }

private:
    void dropStale(std::vector<KeptConnection>& dropped) {
        const auto limit = Clock::now() - keptIdle;
        for (auto entry = idle.begin(); entry != idle.end();) {
            auto& kept = entry->second;
            auto fresh = std::find_if(kept.begin(), kept.end(),
                                      [&](const KeptConnection& c) { return c.since > limit; });
            std::move(kept.begin(), fresh, std::back_inserter(dropped));
            kept.erase(kept.begin(), fresh);
            entry = kept.empty() ? idle.erase(entry) : std::next(entry);
        }
    }
    static void closeAll(std::vector<KeptConnection>& dropped) {
        for (auto& connection : dropped)
            connection.stream->close();
    }
};

StepDeadline::StepDeadline(asio::strand<Executor> strand, std::shared_ptr<Sleeper> sleeper,
                           Seconds timeout, std::function<void()> onExpiry)
    : strand_(std::move(strand)),
      sleeper_(std::move(sleeper)),
      timeout_(timeout),
      onExpiry_(std::move(onExpiry)) {}

void StepDeadline::start() {
    running_.cancel();
    running_ = CancellationToken();
    expired_ = false;
    spawnDetached(strand_, watch(weak_from_this(), sleeper_, timeout_, running_, ++step_));
}

void StepDeadline::finish(bool completed) {
    running_.cancel();
    ++step_;
    // Work that completed while its deadline ran out was not cut short by it.
    if (completed)
        expired_ = false;
}

asio::awaitable<void> StepDeadline::watch(std::weak_ptr<StepDeadline> weak,
                                          std::shared_ptr<Sleeper> sleeper, Seconds timeout,
                                          CancellationToken token, std::uint64_t step) {
    co_await sleeper->sleep(timeout, token);
    auto self = weak.lock();
    if (!self || token.isCancelled() || self->step_ != step)
        co_return;
    self->expired_ = true;
    if (self->onExpiry_)
        self->onExpiry_();
}

std::vector<asio::ip::address> NWLocalSendClient::systemHostLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    std::vector<asio::ip::address> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
        return addresses;
    for (auto* entry = results; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
            addresses.emplace_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (entry->ai_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(in6->sin6_addr.s6_addr, 16, bytes.begin());
            addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
        }
    }
    ::freeaddrinfo(results);
    return addresses;
}

NWLocalSendClient::NWLocalSendClient(const Executor& executor)
    : executor_(executor), kept_(std::make_shared<KeptConnections>()) {}

std::size_t NWLocalSendClient::keptConnectionCount() const {
    return kept_->count();
}

std::string NWLocalSendClient::encodeQuery(const std::map<std::string, std::string>& query) {
    std::string out;
    for (const auto& [key, value] : query) {  // std::map: sorted by key
        if (!out.empty())
            out += '&';
        out += percentEncoded(key) + "=" + percentEncoded(value);
    }
    return out;
}

std::string NWLocalSendClient::requestHead(const std::string& method, const std::string& host,
                                           std::int64_t port, const std::string& target,
                                           const Body& body, std::int64_t bodyLength,
                                           bool keepAlive) {
    std::string head = method + " " + target + " HTTP/1.1\r\n";
    head += "Host: ";
    head += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    head += ":" + std::to_string(port) + "\r\n";
    head += "User-Agent: Tidewick\r\nAccept: */*\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    if (std::holds_alternative<Body::Data>(body.kind))
        head += "Content-Type: application/json\r\n";
    else if (!std::holds_alternative<Body::None>(body.kind))
        head += "Content-Type: application/octet-stream\r\n";
    head += "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
    return head;
}

asio::awaitable<HTTPResponseParser::Response> NWLocalSendClient::exchange(
    std::string method, std::string host, std::int64_t port, LSScheme scheme, std::string path,
    std::map<std::string, std::string> query, Body body, double timeout,
    std::optional<std::string> expectedCertificate,
    std::shared_ptr<CertificateObservation> observation, bool keepAlive) {
    auto clamped = static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 0, 65535));
    std::string target = query.empty() ? path : path + "?" + encodeQuery(query);

    std::int64_t bodyLength = 0;
    std::int64_t fileSize = 0;
    std::shared_ptr<SourceFile> source;
    // Opens the file on the pool: a slow disk or network folder must not hold a network thread.
    auto open = [](std::filesystem::path file, std::int64_t lower,
                   std::optional<std::int64_t> upper)
        -> asio::awaitable<std::pair<std::shared_ptr<SourceFile>, std::int64_t>> {
        auto work = [file, lower, upper](const CancelProbe&) {
            struct stat info {};
            if (::stat(file.c_str(), &info) != 0)
                throw TransportError::other("Couldn't read " + lastComponent(file));
            auto size = static_cast<std::int64_t>(info.st_size);
            auto end = upper.value_or(size);
            if (lower < 0 || end > size || end < lower)
                throw TransportError::other(lastComponent(file) + " changed while sending");
            return std::make_pair(openSource(file, size, lower, end), size);
        };
        co_return co_await BlockingIO::run(std::move(work));
    };
    if (auto* data = std::get_if<Body::Data>(&body.kind)) {
        bodyLength = static_cast<std::int64_t>(data->bytes.size());
    } else if (auto* file = std::get_if<Body::File>(&body.kind)) {
        std::tie(source, fileSize) = co_await open(file->file, 0, std::nullopt);
        bodyLength = fileSize;
    } else if (auto* range = std::get_if<Body::FileRange>(&body.kind)) {
        std::tie(source, fileSize) = co_await open(range->file, range->lower, range->upper);
        bodyLength = range->upper - range->lower;
    }
    auto head = requestHead(method, host, port, target, body, bodyLength, keepAlive);
    auto shared = std::make_shared<const Body>(std::move(body));

    static const auto clientContext = TLSContext::client();
    auto tls = scheme == LSScheme::https ? clientContext : nullptr;
    const auto key = keepAlive ? keptKey(scheme, host, clamped, expectedCertificate) : "";
    for (bool retried = false;; retried = true) {
        std::optional<KeptConnection> idle;
        if (keepAlive && !retried)
            idle = kept_->take(key);
        auto strand = idle ? idle->strand : asio::make_strand(executor_);
        auto call = Call::make(strand, sleeper, std::max(timeout, 0.001), hostLookup);
        if (idle) {
            call->stream = std::move(idle->stream);
            call->reused = true;
            *call->presented = idle->presented;
            if (observation) {
                std::lock_guard guard(observation->lock);
                observation->value = idle->presented;
            }
        }
        // Only a request on a kept connection is sent again (below): on a fresh one the body
        // is this attempt's alone, and goes once it is sent.
        auto work = runExchange(call, tls, host, clamped, head, idle ? shared : std::move(shared),
                                source, fileSize, expectedCertificate, observation);
        try {
            auto response = co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
            if (keepAlive && call->reusable)
                kept_->put(key, KeptConnection{strand, std::move(call->stream), *call->presented,
                                               std::chrono::steady_clock::now()});
            co_return response;
        } catch (const TransportError& error) {
            // A kept connection the peer closed meanwhile: the request never reached it.
            const bool stale = call->reused && !call->answered &&
                               error.kind() != TransportErrorKind::cancelled &&
                               error.kind() != TransportErrorKind::timeout;
            if (!stale)
                throw;
        }
    }
}

template <typename T, typename Operation>
asio::awaitable<T> NWLocalSendClient::withCertificatePin(const Peer& peer, Operation operation) {
    std::optional<std::string> pin;
    if (certificatePin)
        pin = certificatePin(peer.fingerprint);
    auto observation = std::make_shared<CertificateObservation>();
    if (pin && peer.scheme != LSScheme::https) {
        if (onCertificateMismatch)
            onCertificateMismatch(peer.fingerprint);
        throw TransportError::tlsFailure(identityChangedText);
    }
    // Without a pin, an HTTPS peer is still held to the fingerprint it announced: that is the
    // hash of its certificate, so a stranger in the middle cannot take its place.
    std::optional<std::string> expected = pin;
    if (!expected && peer.scheme == LSScheme::https && isCertificateHash(peer.fingerprint))
        expected = peer.fingerprint;
    std::exception_ptr failure;
    try {
        co_return co_await operation(expected, observation);
    } catch (...) {
        failure = std::current_exception();
    }
    auto presented = observation->read();
    if (expected && presented && ascii::lowercased(*presented) != ascii::lowercased(*expected)) {
        if (pin) {
            if (onCertificateMismatch)
                onCertificateMismatch(peer.fingerprint);
            throw TransportError::tlsFailure(identityChangedText);
        }
        throw TransportError::tlsFailure("the device's certificate doesn't match its fingerprint");
    }
    std::rethrow_exception(failure);
}

asio::awaitable<LSDeviceInfo> NWLocalSendClient::register_(std::string host, std::int64_t port,
                                                           LSScheme scheme, LSDeviceInfo info,
                                                           Seconds timeout) {
    co_return (
        co_await askDevice(std::move(host), port, scheme, std::move(info), timeout, std::nullopt))
        .info;
}

asio::awaitable<LSDeviceInfo> NWLocalSendClient::info(std::string host, std::int64_t port,
                                                      LSScheme scheme, Seconds timeout) {
    co_return (
        co_await askDevice(std::move(host), port, scheme, std::nullopt, timeout, std::nullopt))
        .info;
}

asio::awaitable<LocalSendClient::CheckedInfo> NWLocalSendClient::registerChecked(
    std::string host, std::int64_t port, LSScheme scheme, LSDeviceInfo info, Seconds timeout,
    std::string certificate) {
    co_return co_await askDevice(std::move(host), port, scheme, std::move(info), timeout,
                                 std::move(certificate));
}

asio::awaitable<LocalSendClient::CheckedInfo> NWLocalSendClient::infoChecked(
    std::string host, std::int64_t port, LSScheme scheme, Seconds timeout,
    std::string certificate) {
    co_return co_await askDevice(std::move(host), port, scheme, std::nullopt, timeout,
                                 std::move(certificate));
}

asio::awaitable<LocalSendClient::CheckedInfo> NWLocalSendClient::askDevice(
    std::string host, std::int64_t port, LSScheme scheme, std::optional<LSDeviceInfo> own,
    Seconds timeout, std::optional<std::string> certificate) {
    Body body;
    if (own) {
        Json json = own->withoutAnnounce();
        body.kind = Body::Data{toBytes(writeJson(json, JsonStyle::sorted))};
    }
    // The TLS handshake fails on another certificate than the one asked for, and a resumed
    // session is only offered under the pin it was verified with.
    auto expected = scheme == LSScheme::https ? certificate : std::nullopt;
    std::map<std::string, std::string> noQuery;
    auto response =
        co_await exchange(own ? "POST" : "GET", std::move(host), port, scheme,
                          own ? "/api/localsend/v2/register" : "/api/localsend/v2/info",
                          std::move(noQuery), std::move(body), timeout.count(), expected, nullptr);
    if (response.status != 200)
        throw TransportError::http(response.status);
    CheckedInfo answer{decodeAnswer<LSDeviceInfo>(response.body), false};
    answer.certificateVerified =
        expected && ascii::equalsIgnoringCase(answer.info.fingerprint, *expected);
    co_return answer;
}

asio::awaitable<PrepareUploadResult> NWLocalSendClient::prepareUpload(
    const Peer& peer, LSPrepareUploadOffer request, std::optional<std::string> pin) {
    if (requestSigner)
        request = co_await requestSigner(std::move(request), peer);
    auto encoded = encodedSorted(request);
    const auto asked = request.files.size();
    // Let go once encoded: the exchange may wait minutes for the peer's answer.
    request = {};
    std::map<std::string, std::string> query;
    if (pin)
        query["pin"] = *pin;
    auto operation = [this, &peer, &encoded, &query](
                         std::optional<std::string> expected,
                         std::shared_ptr<CertificateObservation> observation)
        -> asio::awaitable<HTTPResponseParser::Response> {
        Body body{Body::Data{std::move(encoded)}};  // the operation runs once
        co_return co_await exchange(
            "POST", peer.host, peer.port, peer.scheme, "/api/localsend/v2/prepare-upload", query,
            std::move(body), prepareTimeout, std::move(expected), std::move(observation), true);
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    if (response.status == 204)
        co_return PrepareUploadFinished{};
    if (response.status != 200)
        throw refusal(response);
    // Token by token: the tree of a large answer beside its tokens would hold every file twice.
    auto read = [asked](std::string_view text) { return readPrepareUploadResponse(text, asked); };
    co_return PrepareUploadAccepted{readAnswer(response.body, read)};
}

asio::awaitable<void> NWLocalSendClient::upload(const Peer& peer, std::string sessionID,
                                                std::string fileID, std::string token,
                                                std::filesystem::path file, Progress progress) {
    std::map<std::string, std::string> query{
        {"sessionId", sessionID}, {"fileId", fileID}, {"token", token}};
    auto operation = [this, &peer, &query, &file, &progress](
                         std::optional<std::string> expected,
                         std::shared_ptr<CertificateObservation> observation)
        -> asio::awaitable<HTTPResponseParser::Response> {
        Body body{Body::File{file, progress}};
        co_return co_await exchange(
            "POST", peer.host, peer.port, peer.scheme, "/api/localsend/v2/upload", query,
            std::move(body), uploadStallTimeout, std::move(expected), std::move(observation), true);
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    if (response.status != 200)
        throw refusal(response);
}

asio::awaitable<void> NWLocalSendClient::cancel(const Peer& peer, std::string sessionID) {
    try {
        std::map<std::string, std::string> query;
        query["sessionId"] = sessionID;
        Body none;
        co_await exchange("POST", peer.host, peer.port, peer.scheme, "/api/localsend/v2/cancel",
                          std::move(query), std::move(none), cancelTimeout, std::nullopt, nullptr);
    } catch (...) {
        // Best effort: the peer may be gone already.
    }
}

asio::awaitable<RangeUploadResult> NWLocalSendClient::uploadRange(
    const Peer& peer, std::string sessionID, std::string fileID, std::string token,
    std::filesystem::path file, ByteRange range, Progress progress) {
    co_return co_await uploadRangeTapped(peer, std::move(sessionID), std::move(fileID),
                                         std::move(token), std::move(file), range,
                                         std::move(progress), {});
}

asio::awaitable<RangeUploadResult> NWLocalSendClient::uploadRangeTapped(
    const Peer& peer, std::string sessionID, std::string fileID, std::string token,
    std::filesystem::path file, ByteRange range, Progress progress, ReadTap tap) {
    std::map<std::string, std::string> query{{"sessionId", sessionID},
                                             {"fileId", fileID},
                                             {"token", token},
                                             {"offset", std::to_string(range.start)}};
    auto operation = [this, &peer, &query, &file, &range, &progress, &tap](
                         std::optional<std::string> expected,
                         std::shared_ptr<CertificateObservation> observation)
        -> asio::awaitable<HTTPResponseParser::Response> {
        // Pieces keep their connection too, and a request sent again on a fresh one (the kept
        // one was closed meanwhile) shows the tap its bytes again: the hash takes bytes it
        // already has as no change.
        Body body{Body::FileRange{file, range.start, range.end, progress, tap}};
        co_return co_await exchange("POST", peer.host, peer.port, peer.scheme,
                                    "/api/localsend/v2/upload", query, std::move(body),
                                    uploadStallTimeout, std::move(expected), std::move(observation),
                                    true);
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    auto reply = decodeReply(response.body);
    if (response.status == 200)
        co_return RangeUploadStored{reply && reply->received ? *reply->received : range.end};
    if (response.status == 507)
        co_return RangeUploadInsufficientStorage{reply && reply->needBytes ? *reply->needBytes : 0};
    throw refusal(response);
}

asio::awaitable<FinishUploadResult> NWLocalSendClient::finishUpload(
    const Peer& peer, std::string sessionID, std::string fileID, std::string token,
    std::optional<std::string> sha256) {
    std::map<std::string, std::string> query{
        {"sessionId", sessionID}, {"fileId", fileID}, {"token", token}};
    if (sha256)
        query["sha256"] = *sha256;
    auto operation = [this, &peer, &query](std::optional<std::string> expected,
                                           std::shared_ptr<CertificateObservation> observation)
        -> asio::awaitable<HTTPResponseParser::Response> {
        Body none;
        co_return co_await exchange(
            "POST", peer.host, peer.port, peer.scheme, "/api/tidewick/v1/finish", query,
            std::move(none), finishTimeout, std::move(expected), std::move(observation), true);
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    if (response.status != 200)
        throw refusal(response);
    auto reply = decodeReply(response.body);
    co_return FinishUploadResult{reply && reply->verified.value_or(false)};
}

asio::awaitable<std::optional<bool>> NWLocalSendClient::probeCaptivePortal(Seconds timeout) {
    std::optional<HTTPResponseParser::Response> response;
    try {
        std::map<std::string, std::string> noQuery;
        Body none;
        response = co_await exchange("GET", captivePortalHost, captivePortalPort, LSScheme::http,
                                     "/hotspot-detect.html", std::move(noQuery), std::move(none),
                                     timeout.count(), std::nullopt, nullptr);
    } catch (...) {
        co_return std::nullopt;
    }
    if (response->status != 200)
        co_return false;
    co_return toString(response->body).find("Success") != std::string::npos;
}

asio::awaitable<TidewickHTTPResult> NWLocalSendClient::tidewickPost(
    std::string host, std::int64_t port, LSScheme scheme, std::string path, Bytes body,
    std::optional<std::string> expectedCertificate, double timeout) {
    auto observation = std::make_shared<CertificateObservation>();
    Body request;
    request.kind = Body::Data{std::move(body)};
    std::map<std::string, std::string> noQuery;
    std::exception_ptr failure;
    try {
        auto response = co_await exchange("POST", std::move(host), port, scheme, std::move(path),
                                          std::move(noQuery), std::move(request), timeout,
                                          expectedCertificate, observation);
        TidewickHTTPResult result;
        result.status = response.status;
        result.body = std::move(response.body);
        result.certificateFingerprint = observation->read();
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    auto observed = observation->read();
    if (expectedCertificate && observed &&
        !ascii::equalsIgnoringCase(*observed, *expectedCertificate))
        throw PairingError(PairingErrorKind::identityMismatch);
    std::rethrow_exception(failure);
}

}  // namespace tidewick
