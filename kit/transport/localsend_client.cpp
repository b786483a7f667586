#include "kit/transport/localsend_client.h"

#include "kit/common/ascii.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "kit/common/blocking_io.h"
#include "kit/common/json.h"
#include "kit/http/tidewick_extension.h"

// g++ 12 pairs Asio's recycling frame allocator with the frame's own operator delete once a
// coroutine's ramp is inlined, and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tidewick {
namespace {

using tcp = asio::ip::tcp;
using Strand = asio::strand<Executor>;

constexpr std::size_t responsePieceSize = 262'144;
constexpr std::int64_t largeFile = 67'108'864;
constexpr std::int64_t hugeFile = 1'073'741'824;

// A LocalSend fingerprint is the SHA-256 of the device's certificate when it serves HTTPS.
bool isCertificateHash(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lastComponent(const std::filesystem::path& file) {
    return file.filename().string();
}

// One exchange: its connection and its deadline. Touched only on its strand.
struct Call : std::enable_shared_from_this<Call> {
    Call(Strand strand, double timeout)
        : strand(strand), timer(strand), socket(strand), timeout(timeout) {}

    Strand strand;
    asio::steady_timer timer;
    tcp::socket socket;
    std::unique_ptr<TLSStream> stream;
    double timeout;
    bool timedOut = false;
    std::uint64_t generation = 0;

    // Each step (connecting, one send, the wait for the next bytes) gets the whole timeout.
    void arm() {
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeout)));
        auto armed = ++generation;
        timer.async_wait([weak = weak_from_this(), armed](std::error_code error) {
            auto self = weak.lock();
            if (error || !self || self->generation != armed)
                return;
            self->timedOut = true;
            if (self->stream) {
                self->stream->cancel();
            } else {
                std::error_code ignored;
                self->socket.cancel(ignored);
            }
        });
    }
    void disarm() {
        ++generation;
        timer.cancel();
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

template <typename T>
T decodeAnswer(const Bytes& body) {
    try {
        return decodeJson<T>(toString(body));
    } catch (...) {
        throw TransportError::invalidResponse();
    }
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

asio::awaitable<std::vector<tcp::endpoint>> resolve(std::string host, std::uint16_t port) {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (!error)
        co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
    auto lookup = [host, port](const CancelProbe&) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* results = nullptr;
        std::vector<tcp::endpoint> endpoints;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0)
            return endpoints;
        for (auto* entry = results; entry; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET) {
                auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
                endpoints.emplace_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), port);
            } else if (entry->ai_family == AF_INET6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(entry->ai_addr);
                asio::ip::address_v6::bytes_type bytes;
                std::copy_n(in6->sin6_addr.s6_addr, 16, bytes.begin());
                endpoints.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id), port);
            }
        }
        ::freeaddrinfo(results);
        return endpoints;
    };
    auto endpoints = co_await BlockingIO::run(std::move(lookup));
    if (endpoints.empty())
        throw TransportError::unreachable("Unknown host");
    co_return endpoints;
}

struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Sends the file range as the body. A failed send is kept, not thrown: the peer may already
// have answered (a receiver that refuses early), and that answer is the exchange's result.
asio::awaitable<std::exception_ptr> sendFile(std::shared_ptr<Call> call, std::filesystem::path file,
                                             std::int64_t fileSize, std::int64_t lower,
                                             std::int64_t upper,
                                             LocalSendClient::Progress progress) {
    if (upper <= lower)
        co_return nullptr;
    OpenFile handle{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (handle.fd < 0)
        throw TransportError::other("Couldn't read " + lastComponent(file));
    std::size_t chunk = fileSize >= largeFile ? 4'194'304 : 1'048'576;
    bool bypassCache = fileSize >= hugeFile;
    if (bypassCache)
        ::posix_fadvise(handle.fd, lower, upper - lower, POSIX_FADV_SEQUENTIAL);
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(upper - lower, chunk)));
    std::int64_t offset = lower;
    std::int64_t sent = 0;
    while (offset < upper) {
        if (co_await isCancelled())
            throw CancelledError();
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(upper - offset, chunk));
        ssize_t read = 0;
        do {
            read = ::pread(handle.fd, buffer.data(), want, offset);
        } while (read < 0 && errno == EINTR);
        if (read < 0)
            throw TransportError::other("Couldn't read " + lastComponent(file));
        if (read == 0)
            throw TransportError::other(lastComponent(file) + " changed while sending");
        // Large files are streamed once; keep them from pushing everything else out of the
        // page cache.
        if (bypassCache)
            ::posix_fadvise(handle.fd, offset, read, POSIX_FADV_DONTNEED);
        try {
            co_await call->write(ByteView(buffer.data(), static_cast<std::size_t>(read)));
        } catch (...) {
            co_return std::current_exception();
        }
        offset += read;
        sent += read;
        if (progress)
            progress(sent);
    }
    co_return nullptr;
}

asio::awaitable<HTTPResponseParser::Response> readResponse(std::shared_ptr<Call> call) {
    HTTPResponseParser parser;
    std::vector<std::uint8_t> buffer(responsePieceSize);
    for (;;) {
        call->arm();
        std::size_t received = 0;
        try {
            received = co_await call->stream->readSome(buffer);
        } catch (...) {
            call->disarm();
            throw;
        }
        call->disarm();
        try {
            if (received == 0) {
                if (auto response = parser.finish())
                    co_return std::move(*response);
                throw TransportError::invalidResponse();
            }
            if (auto response = parser.append(ByteView(buffer.data(), received)))
                co_return std::move(*response);
        } catch (const TransportError&) {
            throw;
        } catch (...) {
            throw TransportError::invalidResponse();
        }
    }
}

asio::awaitable<HTTPResponseParser::Response> runExchange(
    std::shared_ptr<Call> call, std::shared_ptr<TLSContext> tls, std::string host,
    std::uint16_t port, std::string head, NWLocalSendClient::Body body, std::int64_t fileSize,
    std::optional<std::string> expectedCertificate,
    std::shared_ptr<CertificateObservation> observation) {
    // A cancelled exchange still has to map its failure; Asio would throw before that.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    try {
        call->arm();
        auto endpoints = co_await resolve(host, port);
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
            if (observation)
                check.observe = [observation](const std::optional<std::string>& fingerprint) {
                    std::lock_guard guard(observation->lock);
                    observation->value = fingerprint;
                };
            call->stream =
                std::make_unique<TLSStream>(std::move(call->socket), tls, std::move(check));
        } else {
            call->stream = std::make_unique<TLSStream>(std::move(call->socket));
        }
        co_await call->stream->handshake();
        call->disarm();

        Bytes bytes = toBytes(head);
        auto* data = std::get_if<NWLocalSendClient::Body::Data>(&body.kind);
        if (data && data->bytes.size() <= kCoalesceLimit)
            bytes.insert(bytes.end(), data->bytes.begin(), data->bytes.end());
        co_await call->write(bytes);
        if (data && data->bytes.size() > kCoalesceLimit)
            co_await call->write(data->bytes);

        std::exception_ptr writeFailure;
        if (auto* file = std::get_if<NWLocalSendClient::Body::File>(&body.kind))
            writeFailure =
                co_await sendFile(call, file->file, fileSize, 0, fileSize, file->progress);
        else if (auto* range = std::get_if<NWLocalSendClient::Body::FileRange>(&body.kind))
            writeFailure = co_await sendFile(call, range->file, fileSize, range->lower,
                                             range->upper, range->progress);
        if (!writeFailure)
            co_return co_await readResponse(call);
        try {
            co_return co_await readResponse(call);
        } catch (...) {
        }
        failure = writeFailure;
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    call->disarm();
    bool cancelled = co_await isCancelled();
    auto error = mapFailure(failure, cancelled, call->timedOut);
    throw error;
}

}  // namespace

NWLocalSendClient::NWLocalSendClient(const Executor& executor) : executor_(executor) {}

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
                                           const Body& body, std::int64_t bodyLength) {
    std::string head = method + " " + target + " HTTP/1.1\r\n";
    head += "Host: ";
    head += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    head += ":" + std::to_string(port) + "\r\n";
    head += "User-Agent: Tidewick\r\nAccept: */*\r\nConnection: close\r\n";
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
    std::shared_ptr<CertificateObservation> observation) {
    auto clamped = static_cast<std::uint16_t>(std::clamp<std::int64_t>(port, 0, 65535));
    std::string target = query.empty() ? path : path + "?" + encodeQuery(query);

    std::int64_t bodyLength = 0;
    std::int64_t fileSize = 0;
    auto sizeOf = [](const std::filesystem::path& file) {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0)
            throw TransportError::other("Couldn't read " + lastComponent(file));
        return static_cast<std::int64_t>(info.st_size);
    };
    if (auto* data = std::get_if<Body::Data>(&body.kind)) {
        bodyLength = static_cast<std::int64_t>(data->bytes.size());
    } else if (auto* file = std::get_if<Body::File>(&body.kind)) {
        fileSize = sizeOf(file->file);
        bodyLength = fileSize;
    } else if (auto* range = std::get_if<Body::FileRange>(&body.kind)) {
        fileSize = sizeOf(range->file);
        if (range->lower < 0 || range->upper > fileSize || range->upper < range->lower)
            throw TransportError::other(lastComponent(range->file) + " changed while sending");
        bodyLength = range->upper - range->lower;
    }
    auto head = requestHead(method, host, port, target, body, bodyLength);

    static const auto clientContext = TLSContext::client();
    auto tls = scheme == LSScheme::https ? clientContext : nullptr;
    auto strand = asio::make_strand(executor_);
    auto call = std::make_shared<Call>(strand, std::max(timeout, 0.001));
    auto work = runExchange(call, tls, std::move(host), clamped, std::move(head), std::move(body),
                            fileSize, std::move(expectedCertificate), std::move(observation));
    co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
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
    Json json = info.withoutAnnounce();
    Body body{Body::Data{toBytes(writeJson(json, JsonStyle::sorted))}};
    std::map<std::string, std::string> noQuery;
    auto response = co_await exchange("POST", std::move(host), port, scheme,
                                      "/api/localsend/v2/register", std::move(noQuery),
                                      std::move(body), timeout.count(), std::nullopt, nullptr);
    if (response.status != 200)
        throw TransportError::http(response.status);
    co_return decodeAnswer<LSDeviceInfo>(response.body);
}

asio::awaitable<LSDeviceInfo> NWLocalSendClient::info(std::string host, std::int64_t port,
                                                      LSScheme scheme, Seconds timeout) {
    std::map<std::string, std::string> noQuery;
    Body none;
    auto response = co_await exchange("GET", std::move(host), port, scheme,
                                      "/api/localsend/v2/info", std::move(noQuery), std::move(none),
                                      timeout.count(), std::nullopt, nullptr);
    if (response.status != 200)
        throw TransportError::http(response.status);
    co_return decodeAnswer<LSDeviceInfo>(response.body);
}

asio::awaitable<PrepareUploadResult> NWLocalSendClient::prepareUpload(
    const Peer& peer, LSPrepareUploadRequest request, std::optional<std::string> pin) {
    if (requestSigner)
        request = co_await requestSigner(std::move(request), peer);
    Json json = request;
    auto encoded = toBytes(writeJson(json, JsonStyle::sorted));
    std::map<std::string, std::string> query;
    if (pin)
        query["pin"] = *pin;
    auto operation = [this, &peer, &encoded, &query](
                         std::optional<std::string> expected,
                         std::shared_ptr<CertificateObservation> observation)
        -> asio::awaitable<HTTPResponseParser::Response> {
        Body body{Body::Data{encoded}};
        co_return co_await exchange("POST", peer.host, peer.port, peer.scheme,
                                    "/api/localsend/v2/prepare-upload", query, std::move(body),
                                    prepareTimeout, std::move(expected), std::move(observation));
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    if (response.status == 204)
        co_return PrepareUploadFinished{};
    if (response.status != 200)
        throw TransportError::http(response.status);
    co_return PrepareUploadAccepted{decodeAnswer<LSPrepareUploadResponse>(response.body)};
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
            std::move(body), uploadStallTimeout, std::move(expected), std::move(observation));
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    if (response.status != 200)
        throw TransportError::http(response.status);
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
    std::map<std::string, std::string> query{{"sessionId", sessionID},
                                             {"fileId", fileID},
                                             {"token", token},
                                             {"offset", std::to_string(range.start)}};
    auto operation = [this, &peer, &query, &file, &range, &progress](
                         std::optional<std::string> expected,
                         std::shared_ptr<CertificateObservation> observation)
        -> asio::awaitable<HTTPResponseParser::Response> {
        Body body{Body::FileRange{file, range.start, range.end, progress}};
        co_return co_await exchange(
            "POST", peer.host, peer.port, peer.scheme, "/api/localsend/v2/upload", query,
            std::move(body), uploadStallTimeout, std::move(expected), std::move(observation));
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    auto reply = decodeReply(response.body);
    if (response.status == 200)
        co_return RangeUploadStored{reply && reply->received ? *reply->received : range.end};
    if (response.status == 507)
        co_return RangeUploadInsufficientStorage{reply && reply->needBytes ? *reply->needBytes : 0};
    throw TransportError::http(response.status);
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
        co_return co_await exchange("POST", peer.host, peer.port, peer.scheme,
                                    "/api/tidewick/v1/finish", query, std::move(none),
                                    finishTimeout, std::move(expected), std::move(observation));
    };
    auto response =
        co_await withCertificatePin<HTTPResponseParser::Response>(peer, std::move(operation));
    if (response.status != 200)
        throw TransportError::http(response.status);
    auto reply = decodeReply(response.body);
    co_return FinishUploadResult{reply && reply->verified.value_or(false)};
}

asio::awaitable<std::optional<bool>> NWLocalSendClient::probeCaptivePortal(Seconds timeout) {
    std::optional<HTTPResponseParser::Response> response;
    try {
        std::map<std::string, std::string> noQuery;
        Body none;
        response = co_await exchange("GET", captivePortalHost, 80, LSScheme::http,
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
