#pragma once
// This machine's ceiling for a loopback TLS transfer: OpenSSL on two blocking sockets moving
// the first `size` bytes of a file from this thread to another; the same doing a verified
// transfer's work (both ends hash what they carry, the receiver writes the file); and the floor
// of sending many small files one connection each. The caller times them.

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/common/sha256.h"
#include "kit/transport/tests/test_support.h"
#include "kit/transport/tls_stream.h"

namespace tidewick::bench {

// What the pipe does besides moving the bytes. With `saveTo`, the receiving thread writes
// what it reads into that file, and both threads hash what they carry with the hasher the
// engine uses; the digests are compared.
struct PipeWork {
    std::optional<std::filesystem::path> saveTo;
};

// False when a hashed pipe's two digests differ or its file could not be written.
inline bool pipeThroughOpenSSL(const std::filesystem::path& file, std::int64_t size,
                               const testing::TestIdentity& identity, const PipeWork& work = {}) {
    const bool hashed = work.saveTo.has_value();
    std::string received, sent;
    bool written = true;
    auto serverContext = TLSContext::server(identity.keyPEM, identity.certificateDER);
    auto clientContext = TLSContext::client();
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(context), accepted(context);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(accepted);
    std::thread reader([&] {
        SSL* ssl = SSL_new(serverContext->native());
        SSL_set_fd(ssl, accepted.native_handle());
        SSL_accept(ssl);
        std::vector<char> buffer(1 << 20);
        std::int64_t total = 0;
        std::size_t read = 0;
        StreamingSHA256 hasher;
        const int out =
            hashed ? ::open(work.saveTo->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                   : -1;
        written = !hashed || out >= 0;
        while (total < size && SSL_read_ex(ssl, buffer.data(), buffer.size(), &read) == 1) {
            total += static_cast<std::int64_t>(read);
            if (!hashed)
                continue;
            const auto bytes = ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), read);
            hasher.update(bytes);
            for (std::size_t put = 0; written && put < read;) {
                const auto n = ::write(out, buffer.data() + put, read - put);
                written = n > 0;
                put += written ? static_cast<std::size_t>(n) : 0;
            }
        }
        if (out >= 0)
            ::close(out);
        received = hasher.finalizeHex();
        SSL_free(ssl);
    });
    SSL* ssl = SSL_new(clientContext->native());
    SSL_set_fd(ssl, client.native_handle());
    SSL_connect(ssl);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(4 << 20);
    StreamingSHA256 hasher;
    for (std::int64_t total = 0; total < size;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() <= 0)
            break;
        const auto got = static_cast<std::size_t>(in.gcount());
        if (hashed)
            hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), got));
        std::size_t put = 0;
        std::size_t offset = 0;
        while (offset < got && SSL_write_ex(ssl, chunk.data() + offset, got - offset, &put) == 1)
            offset += put;
        total += static_cast<std::int64_t>(got);
    }
    sent = hasher.finalizeHex();
    reader.join();
    SSL_free(ssl);
    return written && sent == received;
}

// Sends the files "f0" to "f<count - 1>" of `folder`, `size` bytes each, from this thread to
// another over one loopback TLS connection per file, each resuming the session of the one
// before; the receiving side reads the file and answers one byte, as an upload is answered.
inline void connectionPerFile(const std::filesystem::path& folder, int count, std::int64_t size,
                              const testing::TestIdentity& identity) {
    auto serverContext = TLSContext::server(identity.keyPEM, identity.certificateDER);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread receiver([&] {
        std::vector<char> buffer(size);
        for (int i = 0; i < count; ++i) {
            asio::ip::tcp::socket accepted(context);
            acceptor.accept(accepted);
            SSL* ssl = SSL_new(serverContext->native());
            SSL_set_fd(ssl, accepted.native_handle());
            if (SSL_accept(ssl) == 1) {
                std::int64_t total = 0;
                std::size_t read = 0;
                while (total < size && SSL_read_ex(ssl, buffer.data(), buffer.size(), &read) == 1)
                    total += static_cast<std::int64_t>(read);
                const char answer = 1;
                std::size_t written = 0;
                SSL_write_ex(ssl, &answer, 1, &written);
            }
            SSL_free(ssl);
        }
    });
    SSL_SESSION* session = nullptr;
    std::vector<char> content(size);
    for (int i = 0; i < count; ++i) {
        std::ifstream in(folder / ("f" + std::to_string(i)), std::ios::binary);
        in.read(content.data(), static_cast<std::streamsize>(size));
        asio::ip::tcp::socket socket(context);
        socket.connect(acceptor.local_endpoint());
        SSL* ssl = SSL_new(clientContext.get());
        SSL_set_fd(ssl, socket.native_handle());
        if (session)
            SSL_set_session(ssl, session);
        if (SSL_connect(ssl) == 1) {
            std::size_t done = 0;
            for (std::size_t offset = 0; offset < content.size(); offset += done)
                if (SSL_write_ex(ssl, content.data() + offset, content.size() - offset, &done) != 1)
                    break;
            char answer = 0;
            SSL_read_ex(ssl, &answer, 1, &done);  // the tickets come before it
            SSL_SESSION_free(session);
            session = SSL_get1_session(ssl);
        }
        SSL_free(ssl);
    }
    SSL_SESSION_free(session);
    receiver.join();
}

}  // namespace tidewick::bench
