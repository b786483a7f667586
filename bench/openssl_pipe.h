#pragma once
// This machine's ceiling for a loopback TLS transfer: OpenSSL on two blocking sockets moving
// the first `size` bytes of a file from this thread to another. The caller times it.

#include <openssl/ssl.h>

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

}  // namespace tidewick::bench
