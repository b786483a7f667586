// The device board's main-thread work per engine update: 200 nearby devices and 20 running
// transfers, one progress snapshot (or one republished peer list) applied to the application
// model and from there to the board's card and route models. Beside it, what copying that
// state (the peer list and the transfer list) costs by itself.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <stdlib.h>

#include <string>

#include "app/mainwindow/device_board_presenter.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/sending/send_tray.h"

namespace {

using namespace tidewick;
using namespace tidewick::app;

struct BoardBench {
    tidewick::app::testing::BoardModelFixture fixture;
    std::unique_ptr<AppModel> model;
    SendTray tray;
    std::unique_ptr<DeviceBoardPresenter> board;
    std::vector<Peer> peers;
    std::vector<TransferSnapshot> transfers;

    BoardBench(int peerCount, int running, double width, double height) {
        for (int i = 0; i < 10; ++i) {
            TrustedDevice device;
            device.fingerprint = "device-" + std::to_string(i * 7);
            device.alias = "Device";
            device.verification = i % 2 ? TrustVerification::tidewickPair : TrustVerification::pin;
            fixture.trust->trust(device);
        }
        model = std::make_unique<AppModel>(fixture.environment());
        board = std::make_unique<DeviceBoardPresenter>();
        board->setTimers(fixture.timers);
        board->setTray(&tray);
        board->setAppModel(model.get());
        board->setBoardWidth(width);
        board->setBoardHeight(height);
        for (int i = 0; i < peerCount; ++i) {
            Peer peer;
            peer.fingerprint = "device-" + std::to_string(i);
            peer.alias = "Device " + std::to_string(i);
            peer.deviceModel = i % 3 ? std::optional<std::string>("Pixel 8") : std::nullopt;
            peer.deviceType = i % 2 ? LSDeviceType::mobile : LSDeviceType::desktop;
            peer.host = "192.168.1." + std::to_string(i % 250);
            peer.port = 53317;
            peers.push_back(peer);
        }
        model->handle(EngineEvent::peers(peers));
        for (int i = 0; i < running; ++i) {
            TransferSnapshot snapshot;
            snapshot.id = Uuid::random();
            snapshot.direction = TransferDirection::outgoing;
            snapshot.state = TransferState::transferring();
            snapshot.peer.fingerprint = "device-" + std::to_string(i * 3);
            for (int f = 0; f < 4; ++f) {
                TransferFileSnapshot file;
                file.id = std::to_string(f);
                file.name = "file.bin";
                file.size = 1'000'000;
                file.transferred = 1000;
                snapshot.files.push_back(file);
            }
            model->handle(EngineEvent::transfer(snapshot));
            transfers.push_back(std::move(snapshot));
        }
    }
    ~BoardBench() {
        board.reset();
        model.reset();
    }
};

// One progress snapshot of a running transfer: the model's handling and the board's update.
void BM_BoardProgressSnapshot(benchmark::State& state) {
    BoardBench bench(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1000, 700);
    auto snapshot = bench.transfers.back();
    for (auto _ : state) {
        snapshot.files[0].transferred = (snapshot.files[0].transferred + 4096) % 1'000'000;
        bench.model->handle(EngineEvent::transfer(snapshot));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardProgressSnapshot)->Args({200, 20})->Args({4, 2});

// The same snapshot on the diruziz (four devices docked): routes change in place.
void BM_BoardProgressSnapshotDocked(benchmark::State& state) {
    BoardBench bench(4, 2, 1000, 700);
    auto snapshot = bench.transfers.back();
    for (auto _ : state) {
        snapshot.files[0].transferred = (snapshot.files[0].transferred + 4096) % 1'000'000;
        bench.model->handle(EngineEvent::transfer(snapshot));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardProgressSnapshotDocked);

// The whole peer list republished with one name changed.
void BM_BoardPeerList(benchmark::State& state) {
    BoardBench bench(200, 20, 1000, 700);
    auto peers = bench.peers;
    int turn = 0;
    for (auto _ : state) {
        peers[50].alias = "Device " + std::to_string(++turn);
        bench.model->handle(EngineEvent::peers(peers));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardPeerList);

// The board's own share: rebuilding its rows and comparing them with what is shown.
void BM_BoardUpdateOnly(benchmark::State& state) {
    BoardBench bench(200, 20, 1000, 700);
    for (auto _ : state)
        bench.board->update();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardUpdateOnly);

// Copying the state one update carries: the peer list and the transfer list.
void BM_CopyEngineState(benchmark::State& state) {
    BoardBench bench(200, 20, 1000, 700);
    for (auto _ : state) {
        auto peers = bench.model->peers();
        auto transfers = bench.model->transfers();
        benchmark::DoNotOptimize(peers.data());
        benchmark::DoNotOptimize(transfers.items().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyEngineState);

// Copying one transfer snapshot, as one progress event does.
void BM_CopyTransferSnapshot(benchmark::State& state) {
    BoardBench bench(200, 20, 1000, 700);
    const auto& snapshot = bench.transfers.back();
    for (auto _ : state) {
        auto copy = snapshot;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyTransferSnapshot);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
