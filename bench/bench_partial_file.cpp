// Partial files: writing a file in pieces (in order, or from the last piece back) and the finish
// step's digest. In order, the running hash covers everything and the digest reads nothing
// back; out of order, the digest reads back what came after the gap.
// Counters: MiB/s of the writes and of the digest.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "kit/receive/partial_file.h"

namespace {
namespace fs = std::filesystem;
using tidewick::PartialFile;

constexpr std::int64_t kPiece = 4 * 1024 * 1024;

void BM_PartialFile(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const bool reversed = state.range(1) != 0;
    const auto folder = fs::temp_directory_path() / ("tidewick-bench-partial-" + std::to_string(getpid()));
    tidewick::LSFile file;
    file.id = "bench";
    file.fileName = "bench.bin";
    file.size = size;
    file.tidewick = tidewick::TidewickFileInfo{};
    tidewick::Bytes piece(static_cast<std::size_t>(kPiece), 0x5A);
    double writing = 0, hashing = 0;
    for (auto _ : state) {
        file.tidewick->key = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        auto partial = PartialFile::open(folder, "bench", file, 604'800);
        auto handle = partial->openForWriting();
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t pieces = size / kPiece;
        for (std::int64_t i = 0; i < pieces; ++i) {
            const auto index = reversed ? pieces - 1 - i : i;
            partial->write(piece, index * kPiece, handle);
        }
        const auto written = std::chrono::steady_clock::now();
        auto digest = partial->finalHash([] { return false; });
        const auto done = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(digest);
        writing += std::chrono::duration<double>(written - start).count();
        hashing += std::chrono::duration<double>(done - written).count();
        partial->discard();
    }
    fs::remove_all(folder);
    const double mib = static_cast<double>(size) * static_cast<double>(state.iterations()) / 1048576.0;
    state.counters["write_MiB/s"] = mib / writing;
    state.counters["digest_MiB/s"] = mib / hashing;
}

// 256 MiB, in order and in reverse order.
BENCHMARK(BM_PartialFile)->Args({256 << 20, 0})->Args({256 << 20, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
