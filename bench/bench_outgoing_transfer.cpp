// A whole transfer from one engine to another over loopback HTTPS, the receiving engine saving
// every file and checking its SHA-256: one 1 GiB file beside a plain OpenSSL pipe moving the
// same bytes in the same run, and 10,000 files of 10 KiB (files per second; every request opens
// its own connection, as the protocol has it). Counters: MB/s, the process CPU seconds per
// transfer (both engines), and files per second.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/openssl_pipe.h"
#include "kit/common/runtime.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/loopback_engine.h"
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
    SendSet() {
        folder = memoryFolder() / ("tidewick-bench-send-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "many");
        big = folder / "big.bin";
        std::ofstream out(big, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::int64_t written = 0; written < bigSize; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 64)
                block[i] = static_cast<char>(written / 4096 + i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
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

// A sending and a receiving engine, each with its own runtime, TLS identity and server. The
// receiver saves into memory-backed storage and checks every file's SHA-256; what it saved is
// removed after each transfer.
struct Bench {
    testing::ScratchFolder scratch{"bench-engines"};
    std::filesystem::path inbox =
        memoryFolder() / ("tidewick-bench-inbox-" + std::to_string(::getpid()));
    std::unique_ptr<testing::LoopbackEngine> sender;
    std::unique_ptr<testing::LoopbackEngine> receiver;
    Peer peer;

    Bench() {
        sender = std::make_unique<testing::LoopbackEngine>(scratch.path(), "Sender");
        receiver = std::make_unique<testing::LoopbackEngine>(scratch.path(), "Receiver");
        std::filesystem::create_directories(inbox);
        ReceiveSettings settings;
        settings.saveFolder = inbox;
        receiver->run(receiver->engine->setReceiveSettings(settings));
        peer = receiver->peerFor(*sender);
    }
    ~Bench() {
        sender.reset();
        receiver.reset();
        std::error_code ignored;
        std::filesystem::remove_all(inbox, ignored);
    }
    TransferSnapshot send(std::vector<std::filesystem::path> urls) {
        auto id = sender->run(sender->engine->send(std::move(urls), peer));
        for (;;) {
            auto snapshot = sender->snapshot(id);
            if (!snapshot->state.isActive()) {
                sender->run(sender->engine->dismiss(id));
                for (const auto& incoming : receiver->transfers())
                    receiver->run(receiver->engine->dismiss(incoming.id));
                for (const auto& entry : std::filesystem::directory_iterator(inbox))
                    std::filesystem::remove_all(entry.path());
                return *snapshot;
            }
            // Each look copies the snapshot, every file of it: not too often.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

bool allVerified(const TransferSnapshot& snapshot) {
    return std::all_of(snapshot.files.begin(), snapshot.files.end(),
                       [](const TransferFileSnapshot& file) { return file.verified; });
}

void BM_EngineSendsOneGiB(benchmark::State& state) {
    const auto& files = sendSet();
    Bench bench;
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        auto snapshot = bench.send({files.big});
        cpu += processCPUSeconds() - before;
        if (snapshot.state != TransferState::finished() || !allVerified(snapshot))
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
        if (snapshot.state != TransferState::finished() || snapshot.files.size() != smallCount ||
            !allVerified(snapshot))
            state.SkipWithError("not every file arrived intact");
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
