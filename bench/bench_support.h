#pragma once
// What the loopback benchmarks share: a 1 GiB body in memory-backed storage, the identity of
// the server, process CPU seconds, and the plain OpenSSL TLS pipe that is the ceiling for
// moving those bytes on this machine.

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kit/foundations/peer.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick::bench {

constexpr std::int64_t bodySize = 1LL << 30;

inline double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The 1 GiB body, made once in memory-backed storage so the disk does not take part, and
// removed when the program exits (its owner is destroyed then, not an atexit handler that
// would run after the path is gone and leave a gibibyte of shared memory behind).
struct BodyFile {
    std::filesystem::path path;
    ~BodyFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

inline const std::filesystem::path& bodyFile() {
    static const BodyFile made = [] {
        std::filesystem::path folder = std::filesystem::exists("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
        auto file = folder / ("tidewick-bench-" + std::to_string(::getpid()) + ".bin");
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131);
        for (std::int64_t written = 0; written < bodySize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return BodyFile{file};
    }();
    return made.path;
}

inline const testing::TestIdentity& identity() {
    static testing::TempFolder folder;
    static const testing::TestIdentity made = testing::TestIdentity::make(folder.path());
    return made;
}

// Our client's view of a loopback HTTPS server with the benchmark identity.
inline Peer loopbackPeer(std::uint16_t port) {
    Peer peer;
    peer.fingerprint = identity().fingerprint;
    peer.host = "127.0.0.1";
    peer.port = port;
    peer.scheme = LSScheme::https;
    return peer;
}

inline void report(benchmark::State& state, double cpu, std::int64_t bytes) {
    state.SetBytesProcessed(bytes);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// The same bytes through OpenSSL on two blocking loopback sockets: the ceiling for this machine.
inline void BM_PlainOpenSSLPipe(benchmark::State& state) {
    auto serverContext = TLSContext::server(identity().keyPEM, identity().certificateDER);
    auto clientContext = TLSContext::client();
    double cpu = 0;
    for (auto _ : state) {
        asio::io_context context;
        asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
        asio::ip::tcp::socket client(context), accepted(context);
        client.connect(acceptor.local_endpoint());
        acceptor.accept(accepted);
        double before = cpuSeconds();
        std::thread reader([&] {
            SSL* ssl = SSL_new(serverContext->native());
            SSL_set_fd(ssl, accepted.native_handle());
            SSL_accept(ssl);
            std::vector<char> buffer(1 << 20);
            std::int64_t total = 0;
            std::size_t read = 0;
            while (total < bodySize && SSL_read_ex(ssl, buffer.data(), buffer.size(), &read) == 1)
                total += static_cast<std::int64_t>(read);
            SSL_free(ssl);
        });
        SSL* ssl = SSL_new(clientContext->native());
        SSL_set_fd(ssl, client.native_handle());
        SSL_connect(ssl);
        std::ifstream in(bodyFile(), std::ios::binary);
        std::vector<char> chunk(4 << 20);
        for (std::int64_t sent = 0; sent < bodySize;) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            std::size_t written = 0;
            std::size_t offset = 0;
            while (offset < static_cast<std::size_t>(in.gcount()) &&
                   SSL_write_ex(ssl, chunk.data() + offset, in.gcount() - offset, &written) == 1)
                offset += written;
            sent += in.gcount();
        }
        reader.join();
        cpu += cpuSeconds() - before;
        SSL_free(ssl);
    }
    report(state, cpu, state.iterations() * bodySize);
}

}  // namespace tidewick::bench
