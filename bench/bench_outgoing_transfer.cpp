// A whole outgoing transfer through the engine over loopback HTTPS, to a LocalSend v2
// receiver on our own server that hashes what it gets: one 1 GiB file beside a plain OpenSSL
// pipe moving the same bytes in the same run, and 10,000 files of 10 KiB (files per second;
// every request opens its own connection, as the protocol has it). Counters: MB/s, the
// process CPU seconds per transfer, and files per second.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/openssl_pipe.h"
#include "kit/common/encoding.h"
#include "kit/common/runtime.h"
#include "kit/common/sha256.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

constexpr std::int64_t bigSize = 1LL << 30;
constexpr int smallCount = 10'000;
constexpr std::int64_t smallSize = 10'240;

double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::filesystem::path memoryFolder() {
    return std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
}

// The files to send, in memory-backed storage, removed when the program ends.
struct SendSet {
    std::filesystem::path folder;
    std::filesystem::path big;
    std::string bigDigest;
    SendSet() {
        folder = memoryFolder() / ("tidewick-bench-send-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "many");
        big = folder / "big.bin";
        std::ofstream out(big, std::ios::binary);
        std::vector<char> block(1 << 20);
        StreamingSHA256 hasher;
        for (std::int64_t written = 0; written < bigSize; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 64)
                block[i] = static_cast<char>(written / 4096 + i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
        }
        bigDigest = hexString(hasher.digest());
        std::string content(smallSize, 'x');
        for (int i = 0; i < smallCount; ++i) {
            content[0] = static_cast<char>(i);
            std::ofstream small(folder / "many" / ("f" + std::to_string(i)), std::ios::binary);
            small << content;
        }
    }
    ~SendSet() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const SendSet& sendSet() {
    static const SendSet made;
    return made;
}

const testing::TestIdentity& benchIdentity() {
    static testing::TempFolder folder;
    static const testing::TestIdentity made = testing::TestIdentity::make(folder.path());
    return made;
}

// Accepts everything, hashes each upload as it streams in and keeps the digests.
struct HashingReceiver {
    std::mutex lock;
    std::map<std::string, std::string> digests;  // file ID to hex SHA-256
    std::atomic<int> session{0};

    HTTPServerTransport::Handler handler() {
        return [this](HTTPRequestHead head, HTTPBodyReader& body,
                      std::string) -> asio::awaitable<HTTPResponse> {
            const auto path = head.path();
            if (path == "/api/localsend/v2/prepare-upload") {
                auto request = decodeJson<LSPrepareUploadRequest>(
                    toString(co_await body.collect(64 << 20)));
                LSPrepareUploadResponse response;
                response.sessionId = "s" + std::to_string(++session);
                for (const auto& [id, file] : request.files)
                    response.files[id] = "t";
                co_return HTTPResponse::json(response);
            }
            if (path == "/api/localsend/v2/upload") {
                StreamingSHA256 hasher;
                while (auto piece = co_await body.next())
                    hasher.update(*piece);
                std::lock_guard guard(lock);
                digests[head.query()["fileId"]] = hexString(hasher.digest());
                co_return HTTPResponse::fromStatus(200);
            }
            co_await body.drain();
            co_return HTTPResponse::fromStatus(404);
        };
    }
};

struct Bench {
    Runtime runtime{4};
    NWHTTPServer server{runtime.executor(),
                        TLSContext::server(benchIdentity().keyPEM, benchIdentity().certificateDER)};
    HashingReceiver receiver;
    std::shared_ptr<TransferEngine> engine;
    Peer peer;

    Bench() {
        runBlocking(runtime.executor(), server.start(0, receiver.handler()));
        const TransferEngine::Configuration config;
        engine = TransferEngine::make(
            runtime.executor(), testing::testIdentity(), ReceiveSettings{},
            std::make_shared<TrustedDeviceStore>(), std::make_shared<testing::RecordingServer>(),
            nullptr, std::make_shared<NWLocalSendClient>(runtime.executor()),
            [] { return std::vector<NetworkInterface>{}; }, config);
        peer.fingerprint = benchIdentity().fingerprint;
        peer.alias = "Receiver";
        peer.host = "127.0.0.1";
        peer.port = *server.localPort();
        peer.scheme = LSScheme::https;
    }
    ~Bench() {
        server.stop();
        runtime.stop();
    }
    TransferSnapshot send(std::vector<std::filesystem::path> urls) {
        auto id = runBlocking(runtime.executor(), engine->send(std::move(urls), peer));
        for (;;) {
            auto snapshot = runBlocking(runtime.executor(), engine->store()->snapshot(id));
            if (!snapshot->state.isActive()) {
                runBlocking(runtime.executor(), engine->dismiss(id));
                return *snapshot;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

void BM_EngineSendsOneGiB(benchmark::State& state) {
    const auto& files = sendSet();
    Bench bench;
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        auto snapshot = bench.send({files.big});
        cpu += processCPUSeconds() - before;
        std::lock_guard guard(bench.receiver.lock);
        if (snapshot.state != TransferState::finished() ||
            bench.receiver.digests.at(snapshot.files.at(0).id) != files.bigDigest)
            state.SkipWithError("the file did not arrive intact");
    }
    state.SetBytesProcessed(state.iterations() * bigSize);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_EngineSendsTenThousandSmallFiles(benchmark::State& state) {
    const auto& files = sendSet();
    Bench bench;
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        auto snapshot = bench.send({files.folder / "many"});
        cpu += processCPUSeconds() - before;
        if (snapshot.state != TransferState::finished() || snapshot.files.size() != smallCount)
            state.SkipWithError("not every file arrived");
    }
    state.counters["files_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * smallCount), benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// The same gibibyte through OpenSSL on two blocking loopback sockets: this run's ceiling.
void BM_OpenSSLPipeOneGiB(benchmark::State& state) {
    const auto& files = sendSet();
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        bench::pipeThroughOpenSSL(files.big, bigSize, benchIdentity());
        cpu += processCPUSeconds() - before;
    }
    state.SetBytesProcessed(state.iterations() * bigSize);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_OpenSSLPipeOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EngineSendsOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EngineSendsTenThousandSmallFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tidewick
