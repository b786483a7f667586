// File hashing throughput of FileHasher against `sha256sum` on the same file in the same run.
// Counters: MiB/s of each and `ratio` (ours / sha256sum; above 1 means faster).
// From 1 GiB on, FileHasher drops what it read from the page cache by design, so the 1 GiB
// case measures its uncached path while the smaller one runs from a warm cache for both.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kit/foundations/file_io.h"
#include "kit/common/random.h"

namespace {
namespace fs = std::filesystem;
using tidewick::FileHasher;

fs::path makeFile(std::int64_t size) {
    auto path = fs::temp_directory_path() /
                ("tidewick-bench-hash-" + std::to_string(getpid()) + "-" + std::to_string(size));
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size)
        return path;
    tidewick::SeededRandom random(size);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::int64_t written = 0; written < size;) {
        for (auto& word : block)
            word = random.next();
        auto n =
            std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        written += n;
    }
    return path;
}

std::string sha256sum(const fs::path& path) {
    std::string command = "sha256sum '" + path.string() + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output.substr(0, 64);
}

void BM_FileHasherVsSha256sum(benchmark::State& state) {
    const auto size = state.range(0);
    auto path = makeFile(size);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto digest = FileHasher::sha256(path);
        auto middle = std::chrono::steady_clock::now();
        auto reference = sha256sum(path);
        auto end = std::chrono::steady_clock::now();
        if (digest != reference)
            state.SkipWithError("digests differ");
        ours += std::chrono::duration<double>(middle - start).count();
        theirs += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double mib =
        static_cast<double>(size) * static_cast<double>(state.iterations()) / (1 << 20);
    state.counters["FileHasher_MiBps"] = mib / ours;
    state.counters["sha256sum_MiBps"] = mib / theirs;
    state.counters["ratio"] = theirs / ours;
    state.SetBytesProcessed(size * state.iterations());
    fs::remove(path);
}

}  // namespace

BENCHMARK(BM_FileHasherVsSha256sum)
    ->Arg(512LL << 20)
    ->Arg(1LL << 30)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
