// The transfers column's main-thread work per engine update: 50 transfers of 1,000 files each,
// one progress snapshot of one of them applied to the application model and from there to the
// transfer list (its card row, and the file rows of a card whose file list is open). Beside it,
// the same update with no list attached (the anchor), the list's own share alone and a transfer
// being removed and listed again.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <stdlib.h>

#include <string>

#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/transfer_list.h"

namespace {

using namespace tidewick;
using namespace tidewick::app;

struct ListBench {
    tidewick::app::testing::BoardModelFixture fixture;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<TransferListModel> list;
    std::vector<TransferSnapshot> transfers;

    ListBench(int count, int files, bool openLists, bool withList = true) {
        model = std::make_unique<AppModel>(fixture.environment());
        list = std::make_unique<TransferListModel>();
        if (withList)
            list->setAppModel(model.get());
        for (int i = 0; i < count; ++i) {
            TransferSnapshot snapshot;
            snapshot.id = Uuid::random();
            snapshot.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
            snapshot.state = TransferState::transferring();
            snapshot.peer.fingerprint = "device-" + std::to_string(i);
            snapshot.peer.alias = "Device " + std::to_string(i);
            snapshot.bytesPerSecond = 12'500'000;
            snapshot.secondsRemaining = 80;
            snapshot.saveFolder = "/home/al/Downloads";
            for (int f = 0; f < files; ++f) {
                TransferFileSnapshot file;
                file.id = std::to_string(f);
                file.name = "Holiday/day " + std::to_string(f % 7) + "/IMG_" +
                            std::to_string(1000 + f) + ".HEIC";
                file.size = 2'000'000;
                file.transferred = f < files / 2 ? 2'000'000 : 0;
                file.state =
                    f < files / 2 ? TransferFileState::done() : TransferFileState::queued();
                if (f < files / 2)
                    file.localURL = "/home/al/Downloads/" + file.name;
                snapshot.files.push_back(file);
            }
            model->handle(EngineEvent::transfer(snapshot));
            transfers.push_back(std::move(snapshot));
        }
        if (openLists)
            for (const auto& transfer : transfers)
                list->files(QString::fromStdString(transfer.id.toString()));
    }
    ~ListBench() {
        list.reset();
        model.reset();
    }
};

// One progress snapshot of a transfer in the middle of the list: the model's handling (it
// copies the snapshot in) and the list's update.
void publishProgress(benchmark::State& state, ListBench& bench) {
    auto snapshot = bench.transfers[25];
    snapshot.files[600].state = TransferFileState::transferring();
    for (auto _ : state) {
        // Reached afresh each time: the model's copy shares the file's chunk until it changes.
        auto& file = snapshot.files[600];
        file.transferred = (file.transferred + 65'536) % 2'000'000;
        bench.model->handle(EngineEvent::transfer(snapshot));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TransferListProgressSnapshot(benchmark::State& state) {
    ListBench bench(50, 1000, state.range(0) != 0);
    publishProgress(state, bench);
}
BENCHMARK(BM_TransferListProgressSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The anchor: the same snapshot through the application model with no list attached.
void BM_ModelOnlyProgressSnapshot(benchmark::State& state) {
    ListBench bench(50, 1000, false, false);
    publishProgress(state, bench);
}
BENCHMARK(BM_ModelOnlyProgressSnapshot)->Unit(benchmark::kMicrosecond);

// The list's share alone: the card row made again and compared, and the open file list's
// rows compared (the signal the application model sends after each snapshot).
void BM_TransferListUpdateOnly(benchmark::State& state) {
    ListBench bench(50, 1000, true);
    const auto id = bench.transfers[25].id;
    for (auto _ : state)
        emit bench.model->transferChanged(id);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransferListUpdateOnly)->Unit(benchmark::kMicrosecond);

// A model-wide change that is not about transfers (a peer list, the status): the list only
// checks that it is still in step.
void BM_TransferListOtherChange(benchmark::State& state) {
    ListBench bench(50, 1000, true);
    for (auto _ : state)
        emit bench.model->changed();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransferListOtherChange)->Unit(benchmark::kMicrosecond);

// A transfer removed and published again: a row out and a row in at the top.
void BM_TransferListRemoveAndInsert(benchmark::State& state) {
    ListBench bench(50, 1000, false);
    const auto snapshot = bench.transfers[10];
    for (auto _ : state) {
        bench.model->handle(EngineEvent::transferRemoved(snapshot.id));
        bench.model->handle(EngineEvent::transfer(snapshot));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransferListRemoveAndInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
