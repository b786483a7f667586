#pragma once
// Fixtures shared by the transport tests: a temporary folder, a self-signed identity made with
// OpenSSL's API, and a helper to run shell tools.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "kit/common/bytes.h"
#include "kit/common/sha256.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/temp_folder.h"
#include "kit/transport/tls_stream.h"

namespace tidewick::testing {

// A self-signed P-256 identity, in the forms the kit and the outside tools read.
struct TestIdentity {
    std::string keyPEM;
    Bytes certificateDER;
    std::filesystem::path keyFile;   // PEM
    std::filesystem::path certFile;  // PEM
    std::string fingerprint;

    static TestIdentity make(const std::filesystem::path& folder, const std::string& name = "id") {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
        X509_set_pubkey(cert, key);
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert, subject);
        X509_sign(cert, key, EVP_sha256());

        TestIdentity identity;
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        identity.keyPEM.assign(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        unsigned char* der = nullptr;
        int derLength = i2d_X509(cert, &der);
        identity.certificateDER.assign(der, der + derLength);
        OPENSSL_free(der);
        bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        length = BIO_get_mem_data(bio, &data);
        std::string certPEM(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        X509_free(cert);
        EVP_PKEY_free(key);

        identity.keyFile = folder / (name + "-key.pem");
        identity.certFile = folder / (name + "-cert.pem");
        writeFile(identity.keyFile, identity.keyPEM);
        writeFile(identity.certFile, certPEM);
        identity.fingerprint = certificateFingerprint(identity.certificateDER);
        return identity;
    }
};

// A blocking loopback client for exact bytes on the wire.
class RawClient {
public:
    // `source` picks the loopback address it connects from (127.0.0.1 when empty).
    explicit RawClient(int port, int timeoutSeconds = 10, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{timeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the peer closes (or the time-out); `closed` tells which.
    std::string readAll(bool* closed = nullptr) {
        std::string all;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed)
                    *closed = n == 0;
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads until `count` bytes arrived or the connection ends.
    std::string read(std::size_t count) {
        std::string all;
        char buffer[65536];
        while (all.size() < count) {
            ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - all.size()), 0);
            if (n <= 0)
                break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A blocking TLS client on a loopback connection, from a given source address.
class TLSTestClient {
public:
    TLSTestClient(SSL_CTX* context, int port, const char* source = nullptr, int timeoutSeconds = 30)
        : raw_(port, timeoutSeconds, source), ssl_(SSL_new(context)) {
        SSL_set_fd(ssl_, raw_.fd());
        ready_ = raw_.connected() && SSL_connect(ssl_) == 1;
    }
    ~TLSTestClient() { SSL_free(ssl_); }
    TLSTestClient(const TLSTestClient&) = delete;
    TLSTestClient& operator=(const TLSTestClient&) = delete;
    bool ready() const { return ready_; }

    bool send(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }
    // Everything until the peer closes (or the time-out); `closed` tells which.
    std::string readAll(bool* closed = nullptr) {
        std::string all;
        char buffer[16384];
        for (;;) {
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0) {
                if (closed)
                    *closed = SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ||
                              (SSL_get_error(ssl_, n) == SSL_ERROR_SYSCALL && errno == 0);
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // One request on the connection: the answer's body, or "" when the exchange fails.
    std::string exchange(const std::string& request) {
        if (!send(request))
            return {};
        std::string answer;
        char buffer[16384];
        for (;;) {
            auto end = answer.find("\r\n\r\n");
            auto at = answer.find("Content-Length: ");
            if (end != std::string::npos && at != std::string::npos && at < end) {
                auto length = std::stoul(answer.substr(at + 16));
                if (answer.size() >= end + 4 + length)
                    return answer.substr(end + 4, length);
            }
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    RawClient raw_;
    SSL* ssl_;
    bool ready_ = false;
};

// A command running in the background whose standard output is read line by line.
class BackgroundCommand {
public:
    explicit BackgroundCommand(const std::string& command) : pipe_(::popen(command.c_str(), "r")) {}
    ~BackgroundCommand() { finish(); }
    std::string readLine() {
        char buffer[65536];
        if (!pipe_ || !std::fgets(buffer, sizeof buffer, pipe_))
            return {};
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    std::string readAll() {
        std::string all;
        char buffer[4096];
        std::size_t n;
        while (pipe_ && (n = std::fread(buffer, 1, sizeof buffer, pipe_)) > 0)
            all.append(buffer, n);
        return all;
    }
    int finish() {
        if (!pipe_)
            return status_;
        int status = ::pclose(pipe_);
        pipe_ = nullptr;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    FILE* pipe_;
    int status_ = -1;
};

// Waits (bounded) for something another thread does; the outcome never depends on how long.
template <typename Condition>
bool eventually(Condition condition) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A loopback port that was free a moment ago (for a server that must come back on it). It is
// taken below the kernel's range of outgoing ports: a port from that range can become the local
// end of a parallel test's connection before the server binds it.
inline std::uint16_t freeLoopbackPort() {
    thread_local std::mt19937 random{std::random_device{}()};
    asio::io_context context;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port =
            static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20'000, 32'000)(random));
        asio::ip::tcp::acceptor probe(context);
        asio::error_code error;
        probe.open(asio::ip::tcp::v4(), error);
        if (!error)
            probe.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
        if (!error)
            return port;
    }
    asio::ip::tcp::acceptor probe(context,
                                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

}  // namespace tidewick::testing
