// The peer list: sorting it in display order, and what a flood of 4,000 forged announcements
// costs the engine, from one address and from 4,000, with one subscriber that reads nothing
// meanwhile (its buffer keeps what is published).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "kit/common/runtime.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/transfer_engine.h"
#include "kit/foundations/peer.h"
#include "kit/trust/trusted_device_store.h"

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

LSDeviceInfo forgedInfo(int i) {
    LSDeviceInfo info;
    info.alias = "Forged " + std::to_string(i);
    info.version = "2.1";
    info.fingerprint = "forged-" + std::to_string(i) + std::string(56, 'f');
    info.deviceModel = "Pixel";
    info.deviceType = LSDeviceType::mobile;
    info.port = 53317;
    return info;
}

// Resident memory now, in MiB.
double residentMiB() {
    long pages = 0, resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

constexpr int kForged = 4000;

// Arg 0: every datagram from one address; arg 1: each from its own address.
void BM_FourThousandForgedAnnouncements(benchmark::State& state) {
    const bool manySources = state.range(0) == 1;
    std::size_t stored = 0;
    double growth = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        Runtime runtime(2);
        auto engine = TransferEngine::make(
            runtime.executor(),
            EngineIdentity{"Studio", std::string(64, 'a'), "Linux", LSDeviceType::desktop, 53317,
                           LSScheme::https, std::nullopt},
            ReceiveSettings{}, std::make_shared<TrustedDeviceStore>(),
            std::make_shared<testing::RecordingServer>(), nullptr,
            std::make_shared<testing::ScriptedClient>(),  // nobody answers
            [] { return std::vector<NetworkInterface>{}; }, {});
        auto idle = engine->hub()->subscribe();
        for (int i = 0; i < kForged; ++i) {
            const auto host =
                manySources ? "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"
                            : std::string("10.0.0.66");
            runBlocking(runtime.executor(), engine->handleAnnouncement(forgedInfo(i), host));
        }
        stored = runBlocking(runtime.executor(), engine->currentPeers()).size();
        growth = residentMiB() - before;  // the idle subscriber still holds its buffer
        runBlocking(runtime.executor(), engine->stop());
        runtime.stop();
    }
    state.counters["stored_peers"] = static_cast<double>(stored);
    state.counters["resident_growth_MiB"] = growth;
    state.SetItemsProcessed(state.iterations() * kForged);
}
BENCHMARK(BM_FourThousandForgedAnnouncements)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
