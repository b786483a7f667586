// The browser link's streamed zip: 1 GiB streamed as a zip (headers, CRC-32 of every byte, data
// descriptor, trailer) against a plain read of the same file in the same 1 MiB pieces; and the
// kit's CRC-32 against zlib's on the same buffer, in the same run (zlib only as the yardstick).
// Counters: bytes per second of each.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "kit/browserlink/crc32.h"
#include "kit/browserlink/tests/zip_stream_support.h"
#include "kit/browserlink/zip_layout.h"
#include "kit/common/random.h"

namespace {
namespace fs = std::filesystem;
using namespace tidewick;

constexpr std::uint64_t kFileSize = 1ULL << 30;

// One 1 GiB file for the whole run, removed at exit.
const fs::path& bigFile() {
    static const fs::path path = [] {
        const fs::path file = fs::temp_directory_path() / ("tidewick-bench-zip-" + std::to_string(::getpid()));
        Bytes block = secureRandomBytes(1 << 20);
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t written = 0; written < kFileSize; written += block.size())
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        std::atexit([] {
            std::error_code ignored;
            fs::remove(fs::temp_directory_path() / ("tidewick-bench-zip-" + std::to_string(::getpid())), ignored);
        });
        return file;
    }();
    return path;
}

void BM_PlainRead(benchmark::State& state) {
    bigFile();  // made before the clock runs
    Bytes buffer(1 << 20);
    for (auto _ : state) {
        FileHandle file = FileHandle::openForReading(bigFile());
        std::uint64_t total = 0;
        ssize_t got = 0;
        while ((got = ::read(file.fd(), buffer.data(), buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer.data());
            total += static_cast<std::uint64_t>(got);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_ZipStream(benchmark::State& state) {
    bigFile();
    const ZipLayout layout({{"big.bin", kFileSize, timestampFromUnix(1.7e9)}}, ZipLayout::standardThreshold, "UTC");
    for (auto _ : state) {
        const auto streamed = testing::streamZip(layout, {bigFile()}, [](ByteView piece) {
            benchmark::DoNotOptimize(piece.data());
        });
        benchmark::DoNotOptimize(streamed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layout.totalSize));
}

const Bytes& crcBuffer() {
    static const Bytes buffer = secureRandomBytes(1 << 20);
    return buffer;
}

void BM_CRC32(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(CRC32::checksum(crcBuffer()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crcBuffer().size()));
}

void BM_ZlibCRC32(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, crcBuffer().data(), static_cast<uInt>(crcBuffer().size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crcBuffer().size()));
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ZipStream)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_CRC32);
BENCHMARK(BM_ZlibCRC32);
