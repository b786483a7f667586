// The display order of the peer list: rebuilt whenever a peer that listeners see changes.

#include <benchmark/benchmark.h>

#include <string>

#include "kit/foundations/peer.h"

namespace {

using namespace tidewick;

PeerDirectory directoryOf(int count) {
    PeerDirectory directory("self");
    for (int i = 0; i < count; ++i) {
        LSDeviceInfo info;
        info.alias = (i % 3 == 0   ? "Laptop "
                      : i % 3 == 1 ? "phone "
                                   : "Studio ") +
                     std::to_string(i);
        info.fingerprint = "fingerprint-" + std::to_string(i * 7919 % 1000);
        directory.upsert(
            Peer::fromInfo(info, "192.168.1." + std::to_string(i % 250), 53317, Timestamp{}));
    }
    return directory;
}

void BM_PeerDirectorySorted(benchmark::State& state) {
    const auto directory = directoryOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(directory.sorted());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerDirectorySorted)->Arg(20)->Arg(200);

}  // namespace
