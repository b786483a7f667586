#pragma once
// One byte stream over a TCP socket, plain or TLS, for the HTTP server, the LocalSend client
// and every other TLS user of the kit.
//
// TLS runs OpenSSL directly on the socket's descriptor: the descriptor is non-blocking,
// SSL_read_ex/SSL_write_ex move the bytes and Asio only waits for readiness. Going through a
// memory BIO (asio::ssl::stream) costs one reactor round trip per 16 KiB record, about six
// times slower on loopback.
//
// A stream is driven by one coroutine at a time (reads and writes never overlap); `cancel()`
// must run on the executor the stream's waits run on.

#include <openssl/ssl.h>
#include <asio.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/trust/identity_store.h"

namespace tidewick {

// A failure of the TLS layer itself (handshake refused, bad record, rejected certificate).
// The text is OpenSSL's reason, for diagnostics; callers map it to their area's error.
// A body this small leaves in one write with its head: one TLS record, one segment.
inline constexpr std::size_t kCoalesceLimit = 65'536;

class TLSStreamError : public Error {
public:
    using Error::Error;
};

// What the client checks of the peer's certificate. The fingerprint of the presented leaf is
// handed to `observe` (when set) during the handshake; with `expected` set, a leaf whose
// fingerprint differs (ignoring case) fails the handshake.
struct PeerCertificateCheck {
    std::optional<std::string> expected;
    std::function<void(const std::optional<std::string>&)> observe;
};

class TLSSessionCache;
struct TLSSocketLink;

// A shared OpenSSL context: TLS 1.2 at least, no client certificates asked for. A server
// context hands out session tickets; a client context keeps the sessions it was given, so the
// next connection to the same peer skips the certificate exchange and the signature.
class TLSContext {
public:
    ~TLSContext();
    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    // Presents the given identity. Throws TLSStreamError when the key or the certificate
    // cannot be read or do not belong together.
    static std::shared_ptr<TLSContext> server(std::string_view privateKeyPEM,
                                              ByteView certificateDER);
    // Presents the device identity as the identity store loaded it, without a detour
    // through PEM text.
    static std::shared_ptr<TLSContext> server(const TLSIdentityStore::Loaded& identity);
    // Checks the peer's certificate only through the per-connection PeerCertificateCheck.
    static std::shared_ptr<TLSContext> client();

    SSL_CTX* native() const { return context_; }
    bool isServer() const { return isServer_; }
    // A client's resumable sessions; none for a server.
    const std::shared_ptr<TLSSessionCache>& sessions() const { return sessions_; }

private:
    TLSContext(SSL_CTX* context, bool isServer) : context_(context), isServer_(isServer) {}
    static std::shared_ptr<TLSContext> server(EVP_PKEY* key, X509* certificate);
    SSL_CTX* context_;
    bool isServer_;
    std::shared_ptr<TLSSessionCache> sessions_;
};

class TLSStream {
public:
    using Socket = asio::ip::tcp::socket;

    // Plain TCP.
    explicit TLSStream(Socket socket);
    // TLS on the socket, in the context's role; `check` applies to client streams. A client
    // stream with a `peer` name (host and port) resumes that peer's last session when the
    // context holds one; the resumed peer's certificate is held to `check` all the same.
    TLSStream(Socket socket, std::shared_ptr<TLSContext> context, PeerCertificateCheck check = {},
              std::string peer = {});
    ~TLSStream();
    TLSStream(const TLSStream&) = delete;
    TLSStream& operator=(const TLSStream&) = delete;

    bool isTLS() const { return ssl_ != nullptr; }
    Socket& socket() { return socket_; }

    // Runs the TLS handshake (nothing for plain TCP). Throws TLSStreamError when TLS fails
    // and std::system_error for socket errors (operation_aborted after cancel()).
    asio::awaitable<void> handshake();
    // Reads what is available, at least one byte; 0 means the peer finished sending.
    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> buffer);
    // Writes every byte before returning.
    asio::awaitable<void> writeAll(ByteView bytes);
    // Sends TLS close_notify (best effort) and the TCP FIN; never throws.
    void shutdownSend() noexcept;

    // Aborts pending waits; they throw operation_aborted. Call on the stream's executor.
    void cancel() noexcept;
    void close() noexcept;

    // Payload bytes moved either way so far, counted as they go (also in the middle of a
    // long writeAll): a watchdog compares it to tell a slow peer from a silent one.
    std::uint64_t bytesMoved() const { return moved_; }

    // The negotiated protocol ("TLSv1.3"), empty for plain TCP.
    std::string protocolVersion() const;
    // True when the handshake resumed an earlier session.
    bool resumedSession() const;

    // What a client stream keeps for OpenSSL's callbacks.
    struct ClientSide {
        PeerCertificateCheck check;
        std::string sessionKey;  // empty: sessions are neither resumed nor kept
        std::shared_ptr<TLSSessionCache> sessions;
    };

private:
    // Waits for what OpenSSL asked for; throws for anything that is not a retry.
    asio::awaitable<void> waitFor(int sslResult, int sslError, const char* operation);
    void throwIfClosed() const;

    Socket socket_;
    std::shared_ptr<TLSContext> context_;
    SSL* ssl_ = nullptr;
    std::unique_ptr<ClientSide> client_;
    std::unique_ptr<TLSSocketLink> link_;  // what the socket BIO sends on; outlives `ssl_`
    std::uint64_t moved_ = 0;
};

}  // namespace tidewick
