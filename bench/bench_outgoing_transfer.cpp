// A whole transfer from one engine to another over loopback HTTPS, the receiving engine saving
// every file and checking its SHA-256: one 1 GiB or 4 GiB file beside a plain OpenSSL pipe
// moving the same bytes and the same pipe doing the same work (both ends hash what they carry,
// the receiver writes the file) in the same run, after one SHA-256 pass over the file (the
// floor where each side hashes on a core of its own), and 1,000, 10,000 and 50,000 files of 10 KiB
// in one send (every request opens its own connection, as the protocol has it) beside plain
// OpenSSL moving the same files over one resumed TLS connection each. Counters: MB/s, the
// process CPU seconds per transfer (both engines), files per second and CPU milliseconds per
// file, and the process's peak resident memory above what it held before the transfer (both
// engines together). The 1 GiB and 4 GiB files and 10,000 and 50,000 small files also go from a
// sending engine in this process to a receiving engine in a process of its own, which gives
// each side's peak memory (per file for the small files) and CPU.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>

#include "bench/openssl_pipe.h"
#include "kit/common/runtime.h"
#include "kit/common/sha256.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/loopback_engine.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

constexpr std::int64_t bigSize = 1LL << 30;
constexpr std::int64_t smallSize = 10'240;

double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory in KiB from /proc/self/status: "VmRSS" now, "VmHWM" the peak.
double residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atof(line.c_str() + prefix.size());
    return 0;
}

// The peak resident memory above the figure when it was made, in MiB; the peak starts over.
struct PeakMemory {
    double idle;
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        idle = residentKiB("VmRSS");
    }
    double aboveIdleMiB() const { return (residentKiB("VmHWM") - idle) / 1024; }
};

std::filesystem::path memoryFolder() {
    return std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
}

// The files to send, in memory-backed storage, each made when a benchmark first needs it and
// removed when the program ends.
struct SendSet {
    std::filesystem::path folder =
        memoryFolder() / ("tidewick-bench-send-" + std::to_string(::getpid()));
    SendSet() { std::filesystem::create_directories(folder); }
    ~SendSet() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path big(std::int64_t size = bigSize) {
        const auto path = folder / ("big-" + std::to_string(size) + ".bin");
        if (std::filesystem::exists(path))
            return path;
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::int64_t written = 0; written < size; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 64)
                block[i] = static_cast<char>(written / 4096 + i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return path;
    }
    // A folder of `count` files of 10 KiB, each with its own first bytes.
    std::filesystem::path many(int count) {
        const auto path = folder / ("many-" + std::to_string(count));
        if (std::filesystem::exists(path))
            return path;
        std::filesystem::create_directories(path);
        std::string content(smallSize, 'x');
        for (int i = 0; i < count; ++i) {
            std::memcpy(content.data(), &i, sizeof i);
            std::ofstream small(path / ("f" + std::to_string(i)), std::ios::binary);
            small << content;
        }
        return path;
    }
};

SendSet& sendSet() {
    static SendSet made;
    return made;
}

const testing::TestIdentity& benchIdentity() {
    static testing::TempFolder folder;
    static const testing::TestIdentity made = testing::TestIdentity::make(folder.path());
    return made;
}

std::filesystem::path freshInbox() {
    auto inbox = memoryFolder() / ("tidewick-bench-inbox-" + std::to_string(::getpid()));
    std::filesystem::create_directories(inbox);
    return inbox;
}

// A receiving engine that saves into `inbox`.
std::unique_ptr<testing::LoopbackEngine> makeReceiver(const std::filesystem::path& folder,
                                                      const std::filesystem::path& inbox) {
    auto receiver = std::make_unique<testing::LoopbackEngine>(folder, "Receiver");
    ReceiveSettings settings;
    settings.saveFolder = inbox;
    receiver->run(receiver->engine->setReceiveSettings(settings));
    return receiver;
}

// Forgets what the receiver got and removes the files: not part of a transfer (the pipe
// writes no file), so callers do it with the clock paused.
void forgetReceived(testing::LoopbackEngine& receiver, const std::filesystem::path& inbox) {
    for (const auto& incoming : receiver.transfers())
        receiver.run(receiver.engine->dismiss(incoming.id));
    for (const auto& entry : std::filesystem::directory_iterator(inbox))
        std::filesystem::remove_all(entry.path());
}

// Sends `urls` and waits for the transfer's end; the snapshot at its end, as the store shares
// it: looking copies no file of it.
std::shared_ptr<const TransferSnapshot> sendAndWait(testing::LoopbackEngine& sender,
                                                    const Peer& peer,
                                                    std::vector<std::filesystem::path> urls) {
    auto id = sender.run(sender.engine->send(std::move(urls), peer));
    for (;;) {
        std::shared_ptr<const TransferSnapshot> snapshot;
        for (auto& shared : sender.run(sender.engine->store()->allShared()))
            if (shared->id == id)
                snapshot = std::move(shared);
        if (!snapshot->state.isActive()) {
            sender.run(sender.engine->dismiss(id));
            return snapshot;
        }
        // Let go before waiting: a snapshot held keeps the store's next change from being made
        // in place. The more files, the less often it looks.
        const auto files = static_cast<int>(snapshot->files.size());
        snapshot.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(500, 20 + files / 100)));
    }
}

// A sending and a receiving engine, each with its own runtime, TLS identity and server. The
// receiver saves into memory-backed storage and checks every file's SHA-256; what it saved is
// removed after each transfer.
struct Bench {
    testing::ScratchFolder scratch{"bench-engines"};
    std::filesystem::path inbox = freshInbox();
    std::unique_ptr<testing::LoopbackEngine> sender;
    std::unique_ptr<testing::LoopbackEngine> receiver;
    Peer peer;

    explicit Bench(TransferEngineConfiguration senderConfig = {}) {
        sender = std::make_unique<testing::LoopbackEngine>(scratch.path(), "Sender",
                                                           std::move(senderConfig));
        receiver = makeReceiver(scratch.path(), inbox);
        peer = receiver->peerFor(*sender);
    }
    ~Bench() {
        sender.reset();
        receiver.reset();
        std::error_code ignored;
        std::filesystem::remove_all(inbox, ignored);
    }
    void cleanUp() { forgetReceived(*receiver, inbox); }
    std::shared_ptr<const TransferSnapshot> send(std::vector<std::filesystem::path> urls) {
        return sendAndWait(*sender, peer, std::move(urls));
    }
};

bool allVerified(const TransferSnapshot& snapshot) {
    return std::all_of(snapshot.files.begin(), snapshot.files.end(),
                       [](const TransferFileSnapshot& file) { return file.verified; });
}

// The argument is the size of the pieces the parallel streams send.
void BM_EngineSendsOneGiB(benchmark::State& state) {
    const auto big = sendSet().big();
    TransferEngineConfiguration config;
    config.rangePieceSize = state.range(0);
    Bench bench(config);
    double cpu = 0;
    double peak = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        PeakMemory memory;
        auto snapshot = bench.send({big});
        cpu += processCPUSeconds() - before;
        peak = std::max(peak, memory.aboveIdleMiB());
        state.PauseTiming();
        bench.cleanUp();
        state.ResumeTiming();
        if (snapshot->state != TransferState::finished() || !allVerified(*snapshot))
            state.SkipWithError("the file did not arrive intact");
    }
    state.SetBytesProcessed(state.iterations() * bigSize);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["peak_mib"] = peak;
}

// The receiving side of the two-process case: this program started again with
// `--receiving-side`. It prints its server's port, then answers each line it reads: "mark"
// (its resident memory now is the idle figure, and the peak starts over), "peak" (the peak
// above the idle figure, MiB), "rss" (resident memory now, MiB), "cpu" (process CPU seconds),
// "clean" (forgets what it received). It ends when its input does.
int receivingSide() {
    testing::ScratchFolder scratch{"bench-receiving-side"};
    const auto inbox = freshInbox();
    auto receiver = makeReceiver(scratch.path(), inbox);
    std::cout << receiver->port << std::endl;
    std::optional<PeakMemory> memory;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "mark") {
            memory.emplace();
            std::cout << "ok" << std::endl;
        } else if (line == "peak") {
            std::cout << (memory ? memory->aboveIdleMiB() : 0.0) << std::endl;
        } else if (line == "rss") {
            std::cout << residentKiB("VmRSS") / 1024 << std::endl;
        } else if (line == "cpu") {
            std::cout << processCPUSeconds() << std::endl;
        } else if (line == "clean") {
            forgetReceived(*receiver, inbox);
            std::cout << "ok" << std::endl;
        }
    }
    receiver.reset();
    std::error_code ignored;
    std::filesystem::remove_all(inbox, ignored);
    return 0;
}

// The receiving side in its own process, spoken to through its standard input and output.
class ReceivingSide {
public:
    ReceivingSide() {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::string self = "/proc/self/exe";
        std::string flag = "--receiving-side";
        char* argv[] = {self.data(), flag.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = ::fdopen(toChild[1], "w");
        output_ = ::fdopen(fromChild[0], "r");
        port = static_cast<std::uint16_t>(std::stoi(readLine()));
    }
    ~ReceivingSide() {
        std::fclose(input_);  // its input ends: it cleans up and exits
        ::waitpid(pid_, nullptr, 0);
        std::fclose(output_);
    }
    ReceivingSide(const ReceivingSide&) = delete;
    ReceivingSide& operator=(const ReceivingSide&) = delete;

    std::string ask(const std::string& line) {
        std::fputs((line + "\n").c_str(), input_);
        std::fflush(input_);
        return readLine();
    }
    double number(const std::string& line) { return std::stod(ask(line)); }

    std::uint16_t port = 0;

private:
    std::string readLine() {
        char buffer[256];
        if (!std::fgets(buffer, sizeof buffer, output_))
            throw std::runtime_error("the receiving side ended");
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }

    pid_t pid_ = -1;
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

// What a send to a receiving engine in a process of its own cost each side.
struct SidesFigures {
    double senderPeakMiB = 0;
    double receiverPeakMiB = 0;
};

// Sends `what` once per iteration from an engine in this process to a receiving side, each
// transfer cold, and checks that `files` files arrived intact. Each side's peak resident memory
// above its figure just before the transfer, each side's CPU seconds, and what each holds once
// the transfer is over and it was left alone for a while (`*_kept_mib`, above its figure before
// the first transfer). Run such a case alone: what other cases in this process leave behind
// counts in the sender's figures.
SidesFigures sendToReceivingSide(benchmark::State& state, const std::filesystem::path& what,
                                 std::size_t files) {
    ReceivingSide receiving;
    testing::ScratchFolder scratch{"bench-sending-side"};
    testing::LoopbackEngine sender(scratch.path(), "Sender");
    const auto peer = sender.run(sender.engine->addPeer("127.0.0.1", receiving.port));
    const double senderStart = residentKiB("VmRSS") / 1024;
    const double receiverStart = receiving.number("rss");
    double senderCPU = 0;
    double receiverCPU = 0;
    SidesFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        // Each transfer starts cold: past the byte pool's quiet spell, both sides hold no
        // buffers of the one before.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        receiving.ask("mark");
        const double receiverBefore = receiving.number("cpu");
        state.ResumeTiming();
        const double before = processCPUSeconds();
        PeakMemory memory;
        auto snapshot = sendAndWait(sender, peer, {what});
        senderCPU += processCPUSeconds() - before;
        figures.senderPeakMiB = std::max(figures.senderPeakMiB, memory.aboveIdleMiB());
        state.PauseTiming();
        receiverCPU += receiving.number("cpu") - receiverBefore;
        figures.receiverPeakMiB = std::max(figures.receiverPeakMiB, receiving.number("peak"));
        receiving.ask("clean");
        state.ResumeTiming();
        if (snapshot->state != TransferState::finished() || snapshot->files.size() != files ||
            !allVerified(*snapshot))
            state.SkipWithError("not every file arrived intact");
    }
    // Past the byte pool's quiet spell, what a finished transfer left behind.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["sender_peak_mib"] = figures.senderPeakMiB;
    state.counters["receiver_peak_mib"] = figures.receiverPeakMiB;
    state.counters["sender_cpu_s"] = senderCPU / iterations;
    state.counters["receiver_cpu_s"] = receiverCPU / iterations;
    state.counters["sender_kept_mib"] = residentKiB("VmRSS") / 1024 - senderStart;
    state.counters["receiver_kept_mib"] = receiving.number("rss") - receiverStart;
    return figures;
}

// The argument is the file's size.
void BM_TwoProcessesSendOneFile(benchmark::State& state) {
    const auto size = state.range(0);
    sendToReceivingSide(state, sendSet().big(size), 1);
    state.SetBytesProcessed(state.iterations() * size);
}

// One send of a folder of `state.range(0)` small files to a receiving side: each side's peak
// per announced file, which should not grow with the count.
void BM_TwoProcessesSendSmallFiles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto figures =
        sendToReceivingSide(state, sendSet().many(count), static_cast<std::size_t>(count));
    state.counters["sender_peak_kib_per_file"] = 1024 * figures.senderPeakMiB / count;
    state.counters["receiver_peak_kib_per_file"] = 1024 * figures.receiverPeakMiB / count;
}

// One send of a folder of `state.range(0)` small files.
void BM_EngineSendsSmallFiles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto many = sendSet().many(count);
    Bench bench;
    double cpu = 0;
    double peak = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        PeakMemory memory;
        auto snapshot = bench.send({many});
        cpu += processCPUSeconds() - before;
        peak = std::max(peak, memory.aboveIdleMiB());
        state.PauseTiming();
        bench.cleanUp();
        state.ResumeTiming();
        if (snapshot->state != TransferState::finished() ||
            snapshot->files.size() != static_cast<std::size_t>(count) || !allVerified(*snapshot))
            state.SkipWithError("not every file arrived intact");
    }
    const double files = static_cast<double>(state.iterations()) * count;
    state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_file"] = benchmark::Counter(1000 * cpu / files);
    state.counters["peak_kib_per_file"] = benchmark::Counter(1024 * peak / count);
}

// The floor of one connection per file: plain OpenSSL sending each of the same files over a
// connection of its own that resumes the TLS session of the one before, one at a time.
void BM_OpenSSLConnectionPerSmallFile(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto many = sendSet().many(count);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        bench::connectionPerFile(many, count, smallSize, benchIdentity());
        cpu += processCPUSeconds() - before;
    }
    const double files = static_cast<double>(state.iterations()) * count;
    state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_file"] = benchmark::Counter(1000 * cpu / files);
}

// The same bytes through OpenSSL on two blocking loopback sockets: this run's ceiling. The
// argument is the file's size.
void BM_OpenSSLPipe(benchmark::State& state) {
    const auto size = state.range(0);
    const auto big = sendSet().big(size);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        bench::pipeThroughOpenSSL(big, size, benchIdentity());
        cpu += processCPUSeconds() - before;
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// The same pipe doing the work of a verified transfer: the sending thread hashes what it
// reads, the receiving thread hashes what it reads and writes it into a file beside the
// receiving engine's, and the two digests must agree. Each end does its work in line, as a
// plain program would; the engine's floor is one hash pass where the two sides hash on cores
// of their own.
void BM_OpenSSLHashedPipe(benchmark::State& state) {
    const auto size = state.range(0);
    const auto big = sendSet().big(size);
    const auto saved = freshInbox() / "hashed-pipe.bin";
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        const bool intact = bench::pipeThroughOpenSSL(big, size, benchIdentity(), {saved});
        cpu += processCPUSeconds() - before;
        state.PauseTiming();
        std::filesystem::remove(saved);
        state.ResumeTiming();
        if (!intact)
            state.SkipWithError("the digests differ");
    }
    // The folder goes too, unless a receiving engine of this process still saves into it.
    std::error_code ignored;
    std::filesystem::remove(saved.parent_path(), ignored);
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// One SHA-256 pass over the file on this thread, read in the engine's 1 MiB pieces: the floor
// of the engine's wall time, where each side hashes on a core of its own beside the bytes.
void BM_OneHashPass(benchmark::State& state) {
    const auto size = state.range(0);
    const auto big = sendSet().big(size);
    double cpu = 0;
    std::vector<std::uint8_t> piece(1 << 20);
    for (auto _ : state) {
        const double before = processCPUSeconds();
        const int in = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
        StreamingSHA256 hasher;
        std::int64_t total = 0;
        for (ssize_t got; total < size && (got = ::read(in, piece.data(), piece.size())) > 0;) {
            hasher.update(ByteView(piece.data(), static_cast<std::size_t>(got)));
            total += got;
        }
        ::close(in);
        benchmark::DoNotOptimize(hasher.finalizeHex());
        cpu += processCPUSeconds() - before;
        if (total != size)
            state.SkipWithError("the file could not be read");
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// Each size's engine figures right after both pipes of that size, so one run gives them
// side by side ("Pass/|Pipe/|TwoProcessesSendOneFile/" picks exactly those), after one
// SHA-256 pass over the same file.
void pipesAndEngines(std::int64_t size) {
    benchmark::RegisterBenchmark("BM_OneHashPass", &BM_OneHashPass)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    for (auto* pipe : {&BM_OpenSSLPipe, &BM_OpenSSLHashedPipe}) {
        const char* name = pipe == &BM_OpenSSLPipe ? "BM_OpenSSLPipe" : "BM_OpenSSLHashedPipe";
        benchmark::RegisterBenchmark(name, pipe)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    if (size == bigSize)
        benchmark::RegisterBenchmark("BM_EngineSendsOneGiB", &BM_EngineSendsOneGiB)
            ->Arg(TransferEngineConfiguration{}.rangePieceSize)
            ->Arg(67'108'864)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    benchmark::RegisterBenchmark("BM_TwoProcessesSendOneFile", &BM_TwoProcessesSendOneFile)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
}

[[maybe_unused]] const bool registered = [] {
    pipesAndEngines(bigSize);
    pipesAndEngines(4 * bigSize);
    return true;
}();

BENCHMARK(BM_TwoProcessesSendSmallFiles)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// Each count beside its anchor; the filter picks sizes (for example "SmallFiles?/1000/").
BENCHMARK(BM_OpenSSLConnectionPerSmallFile)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_EngineSendsSmallFiles)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tidewick

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--receiving-side")
        return tidewick::receivingSide();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
