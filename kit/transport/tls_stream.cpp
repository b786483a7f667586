#include "kit/transport/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "kit/common/ascii.h"
#include "kit/common/sha256.h"

namespace tidewick {

// The most payload OpenSSL puts in one record.
constexpr std::size_t kRecordBytes = 16'384;

// What one read from the socket may take at most: four full records.
constexpr std::size_t kReadAheadBytes = 4 * (kRecordBytes + 256);

// The socket the BIO moves records on. While `more` is set, the records sent are followed at
// once by others (MSG_MORE): the kernel sends them in full segments instead of one packet each.
struct TLSSocketLink {
    int fd = -1;
    bool more = false;
};

namespace {

std::string takeOpenSSLError(std::string_view fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : buffer;  // the last one is the most specific
    }
    return text.empty() ? std::string(fallback) : text;
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer that vanished must give EPIPE, never
// SIGPIPE, and OpenSSL's own socket BIO writes with write(2).
int bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const auto* link = static_cast<const TLSSocketLink*>(BIO_get_data(bio));
    const int flags = MSG_NOSIGNAL | (link->more ? MSG_MORE : 0);
    ssize_t sent = ::send(link->fd, data, static_cast<std::size_t>(length), flags);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const auto* link = static_cast<const TLSSocketLink*>(BIO_get_data(bio));
    ssize_t received = ::recv(link->fd, data, static_cast<std::size_t>(length), 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    // Remembered for BIO_CTRL_EOF: only then does OpenSSL take a TCP close without
    // close_notify as the end of the stream (SSL_OP_IGNORE_UNEXPECTED_EOF) instead of a
    // failure. Peers that end a response by closing (HTTP/1.0, no Content-Length) do that.
    if (received == 0 && length > 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(received);
}

int bioPuts(BIO* bio, const char* text) {
    return bioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long bioControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tidewick socket");
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_puts(made, bioPuts);
        BIO_meth_set_ctrl(made, bioControl);
        return made;
    }();
    return method;
}

int tlsClientIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::optional<std::string> tlsLeafFingerprint(X509* leaf) {
    if (!leaf)
        return std::nullopt;
    unsigned char* der = nullptr;
    int length = i2d_X509(leaf, &der);
    if (length <= 0)
        return std::nullopt;
    auto fingerprint = certificateFingerprint(ByteView(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return fingerprint;
}

// Tells the observer what the peer showed; true when that passes the check.
bool tlsCheckPasses(const PeerCertificateCheck& check, X509* leaf) {
    const auto fingerprint = tlsLeafFingerprint(leaf);
    if (check.observe)
        check.observe(fingerprint);
    if (!check.expected)
        return true;
    return fingerprint && *fingerprint == ascii::lowercased(*check.expected);
}

// Replaces chain validation: the leaf's fingerprint is the only thing that is checked.
int verifyPeer(X509_STORE_CTX* store, void*) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* client =
        ssl ? static_cast<TLSStream::ClientSide*>(SSL_get_ex_data(ssl, tlsClientIndex())) : nullptr;
    if (!client)
        return 1;
    if (tlsCheckPasses(client->check, X509_STORE_CTX_get0_cert(store)))
        return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

}  // namespace

// The newest session of each peer, bounded: a client talks to a handful of devices.
class TLSSessionCache {
public:
    static constexpr std::size_t capacity = 256;

    ~TLSSessionCache() {
        for (auto& entry : sessions_)
            SSL_SESSION_free(entry.second);
    }
    // A reference the caller frees, or none.
    SSL_SESSION* find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(key);
        if (found == sessions_.end())
            return nullptr;
        if (!SSL_SESSION_is_resumable(found->second)) {
            SSL_SESSION_free(found->second);
            sessions_.erase(found);
            return nullptr;
        }
        SSL_SESSION_up_ref(found->second);
        return found->second;
    }
    // Takes the caller's reference.
    void keep(const std::string& key, SSL_SESSION* session) {
        std::lock_guard lock(mutex_);
        auto [entry, added] = sessions_.try_emplace(key, session);
        if (!added) {
            SSL_SESSION_free(entry->second);
            entry->second = session;
        } else if (sessions_.size() > capacity) {
            auto evicted = entry == sessions_.begin() ? std::next(entry) : sessions_.begin();
            SSL_SESSION_free(evicted->second);
            sessions_.erase(evicted);
        }
    }
    void forget(const std::string& key) {
        std::lock_guard lock(mutex_);
        if (auto found = sessions_.find(key); found != sessions_.end()) {
            SSL_SESSION_free(found->second);
            sessions_.erase(found);
        }
    }

private:
    std::mutex mutex_;
    std::map<std::string, SSL_SESSION*> sessions_;
};

namespace {

// A session (or, in TLS 1.3, a ticket arriving after the handshake) of a verified peer.
int keepTLSSession(SSL* ssl, SSL_SESSION* session) {
    auto* client = static_cast<TLSStream::ClientSide*>(SSL_get_ex_data(ssl, tlsClientIndex()));
    if (!client || client->sessionKey.empty() || !client->sessions)
        return 0;
    // A copy: OpenSSL marks the connection's own session unusable when the connection ends
    // without close_notify, as these connections do once their one answer is read.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy)
        client->sessions->keep(client->sessionKey, copy);
    return 0;  // OpenSSL keeps its reference to the original
}

SSL_CTX* newContext(bool server) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context)
        throw TLSStreamError(takeOpenSSLError("Couldn't create a TLS context"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Peers often close without close_notify; HTTP framing tells truncation apart.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    // Records are read several at a time instead of a header and a body each: a quarter of
    // the reads. Every read goes through SSL_read first, so nothing waits on the socket for
    // bytes OpenSSL already holds.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, kReadAheadBytes);
    return context;
}

}  // namespace

TLSContext::~TLSContext() {
    SSL_CTX_free(context_);
}

std::shared_ptr<TLSContext> TLSContext::server(EVP_PKEY* key, X509* certificate) {
    SSL_CTX* context = newContext(true);
    std::shared_ptr<TLSContext> made(new TLSContext(context, true));
    if (!certificate || SSL_CTX_use_certificate(context, certificate) != 1)
        throw TLSStreamError(takeOpenSSLError("Couldn't use the certificate"));
    if (!key || SSL_CTX_use_PrivateKey(context, key) != 1 ||
        SSL_CTX_check_private_key(context) != 1)
        throw TLSStreamError(takeOpenSSLError("The private key doesn't match the certificate"));
    return made;
}

std::shared_ptr<TLSContext> TLSContext::server(std::string_view privateKeyPEM,
                                               ByteView certificateDER) {
    const unsigned char* cursor = certificateDER.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificateDER.size())), X509_free);
    if (!certificate)
        throw TLSStreamError(takeOpenSSLError("Couldn't read the certificate"));
    BIO* keyBio = BIO_new_mem_buf(privateKeyPEM.data(), static_cast<int>(privateKeyPEM.size()));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr,
        EVP_PKEY_free);
    BIO_free(keyBio);
    if (!key)
        throw TLSStreamError(takeOpenSSLError("Couldn't read the private key"));
    return server(key.get(), certificate.get());
}

std::shared_ptr<TLSContext> TLSContext::server(const TLSIdentityStore::Loaded& identity) {
    return server(identity.identity.privateKey.get(), identity.identity.certificate.get());
}

std::shared_ptr<TLSContext> TLSContext::client() {
    SSL_CTX* context = newContext(false);
    std::shared_ptr<TLSContext> made(new TLSContext(context, false));
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyPeer, nullptr);
    made->sessions_ = std::make_shared<TLSSessionCache>();
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, keepTLSSession);
    return made;
}

TLSStream::TLSStream(Socket socket) : socket_(std::move(socket)) {
    socket_.set_option(asio::ip::tcp::no_delay(true));
}

TLSStream::TLSStream(Socket socket, std::shared_ptr<TLSContext> context, PeerCertificateCheck check,
                     std::string peer)
    : socket_(std::move(socket)), context_(std::move(context)) {
    socket_.set_option(asio::ip::tcp::no_delay(true));
    socket_.native_non_blocking(true);
    ssl_ = SSL_new(context_->native());
    if (!ssl_)
        throw TLSStreamError(takeOpenSSLError("Couldn't start TLS"));
    BIO* bio = BIO_new(socketMethod());
    if (!bio)
        throw TLSStreamError(takeOpenSSLError("Couldn't start TLS"));
    link_ = std::make_unique<TLSSocketLink>();
    link_->fd = socket_.native_handle();
    BIO_set_data(bio, link_.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    if (context_->isServer()) {
        SSL_set_accept_state(ssl_);
    } else {
        client_ = std::make_unique<ClientSide>();
        client_->sessions = context_->sessions();
        if (!peer.empty() && client_->sessions) {
            // A session is only offered to the peer it came from, under the same pin.
            client_->sessionKey = peer + "|" + ascii::lowercased(check.expected.value_or(""));
            if (SSL_SESSION* session = client_->sessions->find(client_->sessionKey)) {
                SSL_set_session(ssl_, session);
                SSL_SESSION_free(session);
            }
        }
        client_->check = std::move(check);
        SSL_set_ex_data(ssl_, tlsClientIndex(), client_.get());
        SSL_set_connect_state(ssl_);
    }
}

TLSStream::~TLSStream() {
    if (ssl_)
        SSL_free(ssl_);
}

asio::awaitable<void> TLSStream::waitFor(int sslResult, int sslError, const char* operation) {
    switch (sslError) {
        case SSL_ERROR_WANT_READ:
            co_await socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
            co_return;
        case SSL_ERROR_WANT_WRITE:
            co_await socket_.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
            co_return;
        case SSL_ERROR_SYSCALL: {
            int error = errno;
            ERR_clear_error();
            if (sslResult == 0 || error == 0)
                throw std::system_error(asio::error::make_error_code(asio::error::eof));
            throw std::system_error(error, std::system_category(), operation);
        }
        case SSL_ERROR_ZERO_RETURN:
            throw std::system_error(asio::error::make_error_code(asio::error::eof));
        default:
            throw TLSStreamError(takeOpenSSLError("TLS failed"));
    }
}

asio::awaitable<void> TLSStream::handshake() {
    throwIfClosed();
    if (!ssl_)
        co_return;
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            // A resumed session skips the certificate exchange and so the verify callback:
            // the certificate the session remembers is held to the same check.
            if (client_ && SSL_session_reused(ssl_) &&
                !tlsCheckPasses(client_->check, SSL_get0_peer_certificate(ssl_))) {
                if (client_->sessions)
                    client_->sessions->forget(client_->sessionKey);
                throw TLSStreamError("certificate verify failed");
            }
            co_return;
        }
        co_await waitFor(result, SSL_get_error(ssl_, result), "handshake");
        throwIfClosed();
    }
}

asio::awaitable<std::size_t> TLSStream::readSome(std::span<std::uint8_t> buffer) {
    if (buffer.empty())
        co_return 0;
    throwIfClosed();
    if (!ssl_) {
        std::error_code error;
        auto read =
            co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                             asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::eof)
            co_return 0;
        if (error)
            throw std::system_error(error);
        moved_ += read;
        co_return read;
    }
    std::size_t total = 0;
    for (;;) {
        ERR_clear_error();
        std::size_t read = 0;
        int result = SSL_read_ex(ssl_, buffer.data() + total, buffer.size() - total, &read);
        if (result == 1) {
            total += read;
            moved_ += read;
            // Drain what is already here: one record is 16 KiB, the caller's buffer larger.
            if (total == buffer.size())
                co_return total;
            continue;
        }
        int error = SSL_get_error(ssl_, result);
        if (total > 0) {
            // What arrived before the peer went away (a reset, an end without close_notify)
            // is handed over first; the next read meets the failure again.
            ERR_clear_error();
            co_return total;
        }
        if (error == SSL_ERROR_ZERO_RETURN)
            co_return 0;
        co_await waitFor(result, error, "read");
        throwIfClosed();
    }
}

asio::awaitable<void> TLSStream::writeAll(ByteView bytes) {
    throwIfClosed();
    if (!ssl_) {
        for (std::size_t offset = 0; offset < bytes.size();) {
            auto written = co_await socket_.async_write_some(
                asio::buffer(bytes.data() + offset, bytes.size() - offset), asio::use_awaitable);
            offset += written;
            moved_ += written;
        }
        co_return;
    }
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        ERR_clear_error();
        std::size_t written = 0;
        // Everything but the last record goes with MSG_MORE; the last one pushes what the
        // kernel held back. The split depends only on `offset`, so a retry after
        // SSL_ERROR_WANT_WRITE passes the same length, as OpenSSL asks.
        const std::size_t left = bytes.size() - offset;
        const bool more = left > kRecordBytes;
        link_->more = more;
        int result =
            SSL_write_ex(ssl_, bytes.data() + offset, more ? left - kRecordBytes : left, &written);
        link_->more = false;
        if (result == 1) {
            offset += written;
            moved_ += written;
            continue;
        }
        co_await waitFor(result, SSL_get_error(ssl_, result), "write");
        throwIfClosed();
    }
}

void TLSStream::shutdownSend() noexcept {
    if (!socket_.is_open())
        return;
    if (ssl_ && SSL_is_init_finished(ssl_)) {
        ERR_clear_error();
        SSL_shutdown(ssl_);  // one non-blocking attempt; the peer's reply is not awaited
        ERR_clear_error();
    }
    std::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_send, ignored);
}

void TLSStream::cancel() noexcept {
    std::error_code ignored;
    socket_.cancel(ignored);
}

void TLSStream::close() noexcept {
    // The BIO knows the descriptor by number: forget it before the number can be reused.
    if (link_)
        link_->fd = -1;
    std::error_code ignored;
    socket_.close(ignored);
}

void TLSStream::throwIfClosed() const {
    if (!socket_.is_open())
        throw std::system_error(asio::error::make_error_code(asio::error::bad_descriptor));
}

bool TLSStream::resumedSession() const {
    return ssl_ && SSL_session_reused(ssl_) == 1;
}

std::string TLSStream::protocolVersion() const {
    return ssl_ ? SSL_get_version(ssl_) : "";
}

}  // namespace tidewick
