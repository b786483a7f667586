// The sending side's preparation, each against its anchor in the same run:
// - HashCache.digest of a 256 MiB file (a fresh cache per run, so it really hashes) against
//   FileHasher.sha256 called directly, the same on the blocking pool (the hop every cache job
//   makes), and plainly reading the file (the floor). Counters: MiB/s of each;
//   `cache_vs_direct` and `pool_vs_direct` (direct time / their time: 1 means no cost) and
//   `sha_vs_read` (read time / hashing time).
// - Planning a tree of 10,000 files in 100 folders, in tree mode, against a bare walk that
//   lists and stats the same tree. Counters: files/s of each, `plan_vs_walk`, and
//   `entries_per_s` for the planner's own folder walk (listing, classifying, ordering).
// The files stay warm in the page cache (below the hasher's uncached size).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/blocking_io.h"
#include "kit/common/random.h"
#include "kit/common/runtime.h"
#include "kit/engine/hash_cache.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/foundations/file_io.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path benchFolder() {
    return fs::temp_directory_path() / ("tidewick-bench-outgoing-" + std::to_string(getpid()));
}

fs::path makeBigFile(std::int64_t size) {
    const fs::path path = benchFolder() / "big.bin";
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size)
        return path;
    fs::create_directories(path.parent_path());
    tidewick::SeededRandom random(7);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::int64_t written = 0; written < size;) {
        for (auto& word : block)
            word = random.next();
        const auto n =
            std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        written += n;
    }
    return path;
}

std::int64_t readWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(tidewick::FileIO::smallChunkSize);
    std::int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += n;
    ::close(fd);
    return total;
}

void BM_HashCacheAgainstDirectHashing(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const fs::path path = makeBigFile(size);
    tidewick::Runtime runtime(2);
    double cached = 0, direct = 0, pooled = 0, plain = 0;
    int round = 0;
    for (auto _ : state) {
        // Whichever goes first runs slower here, so they take turns.
        std::optional<std::string> viaCache, viaHasher, viaPool;
        const auto viaTheCache = [&] {
            const auto start = Clock::now();
            tidewick::HashCache cache;
            viaCache = tidewick::runBlocking(runtime.executor(), cache.digest(path));
            cached += since(start);
        };
        const auto directly = [&] {
            const auto start = Clock::now();
            viaHasher = tidewick::FileHasher::sha256(path, [] { return false; });
            direct += since(start);
        };
        const auto onThePool = [&] {
            const auto start = Clock::now();
            viaPool = tidewick::runBlocking(
                runtime.executor(),
                tidewick::BlockingIO::run([&](const tidewick::CancelProbe& stop) {
                    return tidewick::FileHasher::sha256(path, stop);
                }));
            pooled += since(start);
        };
        const std::function<void()> steps[] = {viaTheCache, directly, onThePool};
        for (int i = 0; i < 3; ++i)
            steps[(round + i) % 3]();
        ++round;
        const auto start = Clock::now();
        benchmark::DoNotOptimize(readWhole(path));
        plain += since(start);
        if (viaCache != viaHasher || viaPool != viaHasher)
            state.SkipWithError("digests differ");
    }
    const double mib =
        static_cast<double>(size) * static_cast<double>(state.iterations()) / (1 << 20);
    state.counters["cache_MiBps"] = mib / cached;
    state.counters["direct_MiBps"] = mib / direct;
    state.counters["read_MiBps"] = mib / plain;
    state.counters["cache_vs_direct"] = direct / cached;
    state.counters["pool_vs_direct"] = direct / pooled;
    state.counters["sha_vs_read"] = plain / direct;
}
BENCHMARK(BM_HashCacheAgainstDirectHashing)
    ->Arg(256 << 20)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

fs::path makeTree(int folders, int filesPerFolder) {
    const fs::path root = benchFolder() / "Tree";
    if (fs::exists(root))
        return root;
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / ("folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < filesPerFolder; ++i)
            std::ofstream(folder / ("photo " + std::to_string(i) + ".jpg")) << i;
    }
    return root;
}

std::int64_t bareWalk(const fs::path& root) {
    std::int64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ++files;
    }
    return files;
}

void BM_PlanLargeTree(benchmark::State& state) {
    const fs::path root = makeTree(100, 100);
    double planning = 0, walking = 0, listing = 0;
    std::size_t planned = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto plan = tidewick::OutgoingPlanner::plan({root}, {true});
        planning += since(start);
        planned = plan.files.size();
        start = Clock::now();
        benchmark::DoNotOptimize(bareWalk(root));
        walking += since(start);
        start = Clock::now();
        benchmark::DoNotOptimize(tidewick::OutgoingPlanner::walk(root).size());
        listing += since(start);
    }
    const double files = static_cast<double>(planned) * static_cast<double>(state.iterations());
    state.counters["plan_files_per_s"] = files / planning;
    state.counters["walk_files_per_s"] = files / walking;
    state.counters["entries_per_s"] = files / listing;
    state.counters["plan_vs_walk"] = walking / planning;
}
BENCHMARK(BM_PlanLargeTree)->Iterations(3)->Unit(benchmark::kMillisecond);

// Removes the bench files when the program ends.
struct OutgoingBenchCleanup {
    ~OutgoingBenchCleanup() {
        std::error_code ignored;
        fs::remove_all(benchFolder(), ignored);
    }
} outgoingBenchCleanup;

}  // namespace
