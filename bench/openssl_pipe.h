#pragma once
// This machine's ceiling for a loopback TLS transfer: OpenSSL on two blocking sockets moving
// the first `size` bytes of a file from this thread to another; and the floor of sending many
// small files one connection each. The caller times them.

#include <openssl/ssl.h>

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "kit/transport/tests/test_support.h"
#include "kit/transport/tls_stream.h"

namespace tidewick::bench {

inline void pipeThroughOpenSSL(const std::filesystem::path& file, std::int64_t size,
                               const testing::TestIdentity& identity) {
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
        while (total < size && SSL_read_ex(ssl, buffer.data(), buffer.size(), &read) == 1)
            total += static_cast<std::int64_t>(read);
        SSL_free(ssl);
    });
    SSL* ssl = SSL_new(clientContext->native());
    SSL_set_fd(ssl, client.native_handle());
    SSL_connect(ssl);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(4 << 20);
    for (std::int64_t sent = 0; sent < size;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() <= 0)
            break;
        std::size_t written = 0;
        std::size_t offset = 0;
        while (offset < static_cast<std::size_t>(in.gcount()) &&
               SSL_write_ex(ssl, chunk.data() + offset, in.gcount() - offset, &written) == 1)
            offset += written;
        sent += in.gcount();
    }
    reader.join();
    SSL_free(ssl);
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
