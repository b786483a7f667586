/*
 * Runs HTTPS GETs as coroutines, with a new connection for each request, and delivers a 200 body
 * in memory or to a file. Both public functions enter through fetchWithin, which adds the optional
 * overall limit; fetchFollowing below it loops over redirects, and getOnce makes one exchange from
 * lookup to last read. The network waits in getOnce run under withDeadline. A BodySink, when set,
 * carries the body from the response parser to the file while it arrives.
 */
#include "app/updates/update_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

#include "kit/http/http_response.h"
#include "kit/transport/tls_stream.h"

namespace tidewick::app {

namespace {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

// What a step ended with: a failure travels as a value, so that the race below ends with the
// step's own error rather than waiting for the timer (the race waits for the first success).
template <typename T>
struct StepOutcome {
    std::exception_ptr error;
    // Filled when the step succeeded, and empty when error is set. An optional cannot hold void,
    // so a void step stores std::monostate.
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
};

template <typename T>
asio::awaitable<StepOutcome<T>> captured(asio::awaitable<T> work) {
    StepOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            outcome.value.emplace();
        } else {
            outcome.value.emplace(co_await std::move(work));
        }
    } catch (...) {
        // A cancelled step ends here too: when the timer wins, the aborted operation's error is
        // stored and dropped with the result.
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Races the step against a timer. The loser is cancelled and the race returns only after both have
// ended, so the step no longer uses the caller's socket or buffer when this returns.
template <typename T>
asio::awaitable<T> withDeadline(asio::awaitable<T> work, std::chrono::duration<double> limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    // Index 0 is the step, ended with a value or an error; index 1 is the timer.
    auto result = co_await (captured(std::move(work)) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 1)
        throw UpdateFetchError("The update server did not answer in time.");
    auto& outcome = std::get<0>(result);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

// The host name is sent for virtual hosting once OpenSSL starts the handshake: the stream makes
// the connection object, the context knows the host.
void sendServerName(const SSL* ssl, int where, int) {
    // The handshake's start comes before the ClientHello is built, so the name can still go into
    // it.
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    auto* connection = const_cast<SSL*>(ssl);
    // This is the host webContext stored in the context's verify parameters, which the connection
    // inherits, so the name sent is the name checked.
    if (const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(connection), 0))
        SSL_set_tlsext_host_name(connection, host);
}

std::shared_ptr<TLSContext> webContext(const QString& host, const UpdateFetchOptions& options) {
    auto context = TLSContext::client();
    SSL_CTX* native = context->native();
    // The web's rules instead of the peers' fingerprints: a chain to a trusted authority and a
    // certificate for this host.
    SSL_CTX_set_cert_verify_callback(native, nullptr, nullptr);
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    // A given PEM file is loaded instead of the system's store, not in addition to it.
    const bool loaded =
        options.trustedCertificates
            ? SSL_CTX_load_verify_locations(native, options.trustedCertificates->c_str(), nullptr) == 1
            : SSL_CTX_set_default_verify_paths(native) == 1;
    if (!loaded)
        throw UpdateFetchError("The trusted certificate authorities could not be loaded.");
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(native);
    const QByteArray name = host.toUtf8();
    asio::error_code error;
    (void)asio::ip::make_address(name.toStdString(), error);
    // A numeric address parses without error and is matched against the certificate's IP entries.
    // A name fails to parse and is matched as a host name; only then is the server name sent,
    // since that extension does not carry IP addresses.
    if (!error) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    } else {
        X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<std::size_t>(name.size()));
        SSL_CTX_set_info_callback(native, sendServerName);
    }
    return context;
}

struct Answer {
    int status = 0;
    QByteArray location;
    QByteArray body;
};

// Where a streamed 200 body goes.
using BodySink = std::function<void(ByteView)>;

// With a sink, a 200 answer's body goes there and the answer's own stays empty.
asio::awaitable<Answer> getOnce(const QUrl& url, const UpdateFetchOptions& options,
                                const BodySink& sink) {
    const auto executor = co_await asio::this_coro::executor;
    const QString host = url.host(QUrl::FullyEncoded);
    const int port = url.port(443);
    auto context = webContext(host, options);

    tcp::resolver resolver(executor);
    tcp::socket socket(executor);
    try {
        // Lookup and connecting each get a full stepTimeout, so at 30 s the two may take 60 s. A
        // timeout throws UpdateFetchError, which is no std::system_error and passes the handler
        // below with its own message.
        auto endpoints = co_await withDeadline(
            resolver.async_resolve(host.toStdString(), std::to_string(port), asio::use_awaitable),
            options.stepTimeout);
        co_await withDeadline(asio::async_connect(socket, endpoints, asio::use_awaitable),
                              options.stepTimeout);
    } catch (const std::system_error& failure) {
        throw UpdateFetchError("The update server could not be reached (" +
                               std::string(failure.what()) + ").");
    }
    TLSStream stream(std::move(socket), context);
    try {
        co_await withDeadline(stream.handshake(), options.stepTimeout);
    } catch (const TLSStreamError& failure) {
        throw UpdateFetchError("The update server's identity could not be verified (" +
                               std::string(failure.what()) + ").");
    } catch (const std::system_error& failure) {
        throw UpdateFetchError("The secure connection to the update server failed (" +
                               std::string(failure.what()) + ").");
    }
    QString target = url.path(QUrl::FullyEncoded);
    // The request line needs a path, so an address with only the query x=1 is asked for as /?x=1.
    if (target.isEmpty())
        target = QStringLiteral("/");
    if (url.hasQuery())
        target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    const QString hostHeader = url.port() >= 0 ? host + QLatin1Char(':') + QString::number(port) : host;
    const std::string head = "GET " + target.toStdString() + " HTTP/1.1\r\nHost: " +
                             hostHeader.toStdString() +
                             "\r\nUser-Agent: Tidewick\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    HTTPResponseParser parser;
    // The status test keeps the body of a redirect or an error page out of the sink. The sink may
    // be captured by reference because fetchFollowing owns it and waits for this exchange to end.
    if (sink)
        parser.streamBodyTo([&sink](int status, ByteView bytes) {
            if (status == 200)
                sink(bytes);
        });
    std::optional<HTTPResponseParser::Response> response;
    try {
        co_await withDeadline(stream.writeAll(ByteView(reinterpret_cast<const std::uint8_t*>(head.data()),
                                                       head.size())),
                              options.stepTimeout);
        std::vector<std::uint8_t> buffer(65536);
        // Each read has its own deadline, so a slow but steady body can take longer than
        // stepTimeout. A read of 0 bytes means the connection ended; finish() then decides whether
        // the bytes so far make a whole answer.
        while (!response) {
            const std::size_t received =
                co_await withDeadline(stream.readSome(buffer), options.stepTimeout);
            response = received == 0 ? parser.finish()
                                     : parser.append(ByteView(buffer.data(), received));
            if (received == 0 && !response)
                throw UpdateFetchError("The update server closed the connection early.");
        }
    } catch (const UpdateFetchError&) {
        // Caught first because it is a std::exception too, and the last handler would replace its
        // message.
        stream.close();
        throw;
    } catch (const std::system_error& failure) {
        stream.close();
        throw UpdateFetchError("The connection to the update server failed (" +
                               std::string(failure.what()) + ").");
    } catch (const std::exception&) {
        stream.close();
        throw UpdateFetchError("The update server's answer could not be read.");
    }
    stream.close();
    Answer answer;
    answer.status = response->status;
    if (auto location = response->headers.find("location"); location != response->headers.end())
        answer.location = QByteArray::fromStdString(location->second);
    answer.body = QByteArray(reinterpret_cast<const char*>(response->body.data()),
                             static_cast<qsizetype>(response->body.size()));
    co_return answer;
}

// Follows redirects to the 200 answer.
asio::awaitable<QByteArray> fetchFollowing(QUrl url, UpdateFetchOptions options, BodySink sink) {
    // Counts the redirects already followed. With maxRedirects at 5 there are at most 6 requests:
    // the first five answers may redirect, and a redirect in the sixth throws.
    for (int redirects = 0;; ++redirects) {
        // Tested inside the loop, so each redirect target passes it before a connection is made.
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
            throw UpdateFetchError("Updates are only read over https: " +
                                   url.toString().toStdString());
        const Answer answer = co_await getOnce(url, options, sink);
        if (answer.status == 200)
            co_return answer.body;
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                              answer.status == 307 || answer.status == 308;
        if (!redirect || answer.location.isEmpty())
            throw UpdateFetchError("The update server answered with status " +
                                   std::to_string(answer.status) + ".");
        if (redirects >= options.maxRedirects)
            throw UpdateFetchError("The update server redirected too often.");
        // A relative Location such as /new/feed.xml keeps the current scheme, host and port.
        url = url.resolved(QUrl::fromEncoded(answer.location));
    }
}

asio::awaitable<QByteArray> fetchWithin(QUrl url, UpdateFetchOptions options, BodySink sink) {
    if (!options.totalTimeout)
        co_return co_await fetchFollowing(std::move(url), options, std::move(sink));
    const auto limit = *options.totalTimeout;
    // This limit runs around those of the single steps: with 60 s in total, two steps of 29 s
    // leave the third only 2 s.
    co_return co_await withDeadline(fetchFollowing(std::move(url), options, std::move(sink)), limit);
}

}  // namespace

asio::awaitable<QByteArray> fetchOverHTTPS(QUrl url, UpdateFetchOptions options) {
    // With an empty sink the parser is given no stream target, so the body comes back in the
    // answer.
    co_return co_await fetchWithin(std::move(url), std::move(options), {});
}

asio::awaitable<std::int64_t> downloadOverHTTPS(QUrl url, std::filesystem::path destination,
                                                UpdateFetchOptions options) {
    ::unlink(destination.c_str());
    // The unlink has removed an older file; O_EXCL makes the open fail if something stands at the
    // path again, so the bytes go only into a file this call created.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw UpdateFetchError("The update could not be saved in " + destination.parent_path().string() + ".");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::int64_t length = 0;
    // The captured references point into this coroutine's frame, which lives until fetchWithin has
    // ended.
    BodySink sink = [fd, &length, &destination](ByteView bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, or the loop could repeat without progress.
            if (n <= 0)
                throw UpdateFetchError("The update could not be saved in " +
                                       destination.parent_path().string() + ".");
            // A write may take less than asked: if 6 of 10 bytes go out, the next turn offers the
            // last 4.
            written += static_cast<std::size_t>(n);
        }
        length += static_cast<std::int64_t>(bytes.size());
    };
    std::exception_ptr failure;
    try {
        co_await fetchWithin(std::move(url), std::move(options), std::move(sink));
        // Written data may still be in the system's cache; fsync brings late disk errors out while
        // the file can still be removed.
        if (::fsync(fd) != 0)
            throw UpdateFetchError("The update could not be saved in " + destination.parent_path().string() + ".");
    } catch (...) {
        // Held until the partial file is unlinked, then rethrown unchanged.
        failure = std::current_exception();
    }
    if (failure) {
        ::unlink(destination.c_str());
        std::rethrow_exception(failure);
    }
    co_return length;
}

}  // namespace tidewick::app
