// SHA-256 throughput: the OpenSSL-backed hasher the hot paths use against our self-contained
// one, over the same buffers in the same run.

#include <benchmark/benchmark.h>

#include "kit/common/random.h"
#include "kit/common/sha256.h"

namespace {

using tidewick::Bytes;
using tidewick::ByteView;

// The fixed seed gives both hashers identical bytes for a given size, on each run. Each byte keeps
// the low 8 bits of one random number.
Bytes input(std::size_t size) {
    tidewick::SeededRandom random(1);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random.next());
    return bytes;
}

void OpenSSLStreaming(benchmark::State& state) {
    const Bytes bytes = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new hasher per pass: setup and finishing are timed too, which weighs most at 64 bytes.
        tidewick::StreamingSHA256 hasher;
        hasher.update(bytes);
        benchmark::DoNotOptimize(hasher.digest());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Portable(benchmark::State& state) {
    const Bytes bytes = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        tidewick::PortableSHA256 hasher;
        hasher.update(bytes);
        // Using the digest keeps the compiler from removing the hashing as dead code.
        benchmark::DoNotOptimize(hasher.finalize());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Sizes are 64 bytes, 4 KiB, 1 MiB and 4 MiB; keep both lists equal so the rows compare.
BENCHMARK(OpenSSLStreaming)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(Portable)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace
