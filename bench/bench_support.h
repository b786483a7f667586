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

#include "bench/openssl_pipe.h"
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
    double cpu = 0;
    for (auto _ : state) {
        double before = cpuSeconds();
        pipeThroughOpenSSL(bodyFile(), bodySize, identity());
        cpu += cpuSeconds() - before;
    }
    report(state, cpu, state.iterations() * bodySize);
}

}  // namespace tidewick::bench
