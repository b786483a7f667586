// Decoding a peer's byte-range set: 80,000 disjoint ranges in the order that cost most before
// (descending, so every range lands in front of all others), in random order, and ascending.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "kit/http/byte_range_set.h"

namespace tidewick {
namespace {

constexpr int kRanges = 80'000;

std::string message(int order) {
    std::vector<int> index(kRanges);
    for (int i = 0; i < kRanges; ++i)
        index[static_cast<std::size_t>(i)] = i;
    if (order == 1)
        std::reverse(index.begin(), index.end());
    if (order == 2)
        std::shuffle(index.begin(), index.end(), std::mt19937(7));
    std::string text = R"({"ranges":[)";
    for (int i : index) {
        if (text.back() != '[')
            text += ',';
        const long start = static_cast<long>(i) * 10;
        text += '[' + std::to_string(start) + ',' + std::to_string(start + 5) + ']';
    }
    return text + "]}";
}

void BM_DecodeRanges(benchmark::State& state) {
    const auto text = message(static_cast<int>(state.range(0)));
    const Json parsed = parseJson(text);
    for (auto _ : state) {
        auto set = parsed.get<ByteRangeSet>();
        benchmark::DoNotOptimize(set);
    }
    state.SetItemsProcessed(state.iterations() * kRanges);
    state.SetLabel(state.range(0) == 0 ? "ascending" : state.range(0) == 1 ? "descending" : "random");
}
BENCHMARK(BM_DecodeRanges)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewick
