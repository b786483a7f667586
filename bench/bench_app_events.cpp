// The application model's handling of one engine event on the main thread, with a long transfer
// list and many trusted devices: every event re-reads the trusted devices, and every snapshot
// finds its transfer and sums the dock's progress over the whole list.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/core/app_model.h"
#include "app/core/request_queue.h"
#include "app/core/tests/core_test_support.h"
#include "kit/trust/trusted_device_store.h"

namespace {

using namespace tidewick;
using namespace tidewick::app;

struct SilentTile final : DockTile {
    void show(double) override {}
    void clear() override {}
};

// A model with `transfers` transfers in its list (half of them running) and `trusted` devices.
struct EventBench {
    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::unique_ptr<AppModel> model;
    std::vector<TransferSnapshot> snapshots;

    EventBench(int transfers, int trusted) {
        char name[] = "/tmp/tidewick-bench-app-XXXXXX";
        folder = ::mkdtemp(name);
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        for (int i = 0; i < trusted; ++i) {
            TrustedDevice device;
            device.fingerprint = "device-" + std::to_string(i);
            device.alias = "Device " + std::to_string(i);
            trust->trust(device);
        }
        AppEnvironment env;
        env.defaults = defaults.get();
        env.timers = std::make_shared<testing::ManualMainTimers>();
        env.desktop = std::make_shared<testing::RecordingDesktop>();
        env.dockTile = std::make_shared<SilentTile>();
        env.trust = trust;
        env.favouritesFile = folder / "favourites.json";
        env.presenter = std::make_shared<RequestQueue>();
        env.media = savedFiles;
        env.engineThreads = 1;
        model = std::make_unique<AppModel>(std::move(env));
        for (int i = 0; i < transfers; ++i) {
            TransferSnapshot snapshot;
            snapshot.id = Uuid::random();
            snapshot.direction = TransferDirection::outgoing;
            snapshot.state = i % 2 == 0 ? TransferState::transferring() : TransferState::finished();
            snapshot.peer.fingerprint = "device-" + std::to_string(i % 10);
            TransferFileSnapshot file;
            file.id = "f";
            file.name = "file.bin";
            file.size = 1'000'000;
            file.transferred = 1000;
            snapshot.files.push_back(file);
            model->handle(EngineEvent::transfer(snapshot));
            snapshots.push_back(std::move(snapshot));
        }
    }
    ~EventBench() {
        model.reset();
        std::filesystem::remove_all(folder);
    }
};

// A progress snapshot of the oldest running transfer (at the end of the list).
void BM_AppModelProgressEvent(benchmark::State& state) {
    EventBench bench(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    auto snapshot = bench.snapshots.front();
    for (auto _ : state) {
        snapshot.files[0].transferred = (snapshot.files[0].transferred + 4096) % 1'000'000;
        bench.model->handle(EngineEvent::transfer(snapshot));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppModelProgressEvent)->Args({20, 10})->Args({200, 100});

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
