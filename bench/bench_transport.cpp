// Loopback HTTPS upload throughput: our client streaming a 1 GiB file to our server, beside a
// plain OpenSSL TLS pipe moving the same bytes between two threads in the same run. The
// counters give MB/s and the process CPU seconds each transfer cost.

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <thread>

#include "bench/openssl_pipe.h"
#include "kit/common/runtime.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

constexpr std::int64_t bodySize = 1LL << 30;

double cpuSeconds() {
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

const std::filesystem::path& bodyFile() {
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

const testing::TestIdentity& identity() {
    static testing::TempFolder folder;
    static const testing::TestIdentity made = testing::TestIdentity::make(folder.path());
    return made;
}

void report(benchmark::State& state, double cpu, std::int64_t bytes) {
    state.SetBytesProcessed(bytes);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_HTTPSUpload(benchmark::State& state) {
    Runtime runtime(4);
    NWHTTPServer server(runtime.executor(),
                        TLSContext::server(identity().keyPEM, identity().certificateDER));
    HTTPServerTransport::Handler handler = [](HTTPRequestHead, HTTPBodyReader& body,
                                              std::string) -> asio::awaitable<HTTPResponse> {
        std::int64_t received = 0;
        while (auto piece = co_await body.next())
            received += static_cast<std::int64_t>(piece->size());
        co_return HTTPResponse{received == bodySize ? 200 : 400, {}, HTTPResponse::EmptyBody{}};
    };
    runBlocking(runtime.executor(), server.start(0, handler));
    NWLocalSendClient client(runtime.executor());
    Peer peer;
    peer.fingerprint = identity().fingerprint;
    peer.host = "127.0.0.1";
    peer.port = *server.localPort();
    peer.scheme = LSScheme::https;
    const auto& file = bodyFile();

    double cpu = 0;
    for (auto _ : state) {
        double before = cpuSeconds();
        runBlocking(runtime.executor(), client.upload(peer, "s", "f", "t", file, {}));
        cpu += cpuSeconds() - before;
    }
    report(state, cpu, state.iterations() * bodySize);
    server.stop();
}

// The same bytes through OpenSSL on two blocking loopback sockets: the ceiling for this machine.
void BM_PlainOpenSSLPipe(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        double before = cpuSeconds();
        bench::pipeThroughOpenSSL(bodyFile(), bodySize, identity());
        cpu += cpuSeconds() - before;
    }
    report(state, cpu, state.iterations() * bodySize);
}

BENCHMARK(BM_PlainOpenSSLPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HTTPSUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tidewick
