// A paste of 10,000 file URLs as a file manager copies them: reading the clipboard into the
// tray, and the tray bar's texts (headline, tooltip, recipient line, send title, thumbnail) that
// follow on the main thread. Goal: under 50 ms together.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <stdlib.h>

#include "app/mainwindow/tests/board_test_support.h"
#include "app/sending/send_tray.h"
#include "app/sending/send_tray_bar.h"

namespace {

using namespace tidewick;
using namespace tidewick::app;

// The clipboard carries the same files twice: as a URL list, and as text made of "copy" plus a
// line break before each URL, so none follows the last. The caller owns the result.
std::unique_ptr<QMimeData> copiedFiles(int count) {
    QList<QUrl> urls;
    QByteArray gnome = "copy";
    for (int i = 0; i < count; ++i) {
        // The number is padded to five digits: 42 gives IMG_00042.HEIC.
        const auto url =
            QUrl::fromLocalFile(QStringLiteral("/home/ada/Pictures/Holiday 2026/IMG_%1.HEIC")
                                    .arg(i, 5, 10, QLatin1Char('0')));
        urls.append(url);
        gnome += "\n" + url.toEncoded();
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    return data;
}

void BM_PasteFilesIntoTrayAndBar(benchmark::State& state) {
    tidewick::app::testing::BoardModelFixture fixture;
    AppModel model(fixture.environment());
    model.handle(EngineEvent::peers(tidewick::app::testing::manyPeers(20)));
    SendTray tray;
    SendTrayBarPresenter bar;
    // The bar gets plain pointers. Declared after the tray and the model, it is destroyed before
    // them.
    bar.setTray(&tray);
    bar.setAppModel(&model);
    // Built before the loop, so making the clipboard is not timed.
    const auto board = copiedFiles(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tray.setContent(SendTray::Content::fromPasteboard(*board, "/nonexistent", wallClockNow()));
        tray.toggleRecipient("fp-1");
        // Joining the texts and using their size keeps the compiler from dropping the calls.
        const auto texts = bar.summary() + bar.detailText() + bar.recipientLine() +
                           bar.sendTitle() + bar.accessibleLabel() + bar.thumbnailKind() +
                           bar.thumbnailSymbol();
        benchmark::DoNotOptimize(texts.size());
        // Emptying the tray is inside the loop and so counts towards the time.
        tray.clear();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PasteFilesIntoTrayAndBar)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform while this is constructed, so the variable must be set first; the 0
    // keeps a value the caller already set.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
