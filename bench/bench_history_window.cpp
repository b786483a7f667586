// The history window over a journal of 50,000 records, each figure printed beside the journal's
// own load time measured in the same run ("journal_load_ms"):
// - opening the window once the journal is loaded: the query, the first model reset and the
//   first frame of rows (goal: under 300 ms);
// - one keystroke of search: the main thread's CPU time from the keystroke to the next frame
//   with the new rows, the pause and the off-thread query excluded (goal: under 30 ms);
// - the process's resident memory once 1,000 rows with picture thumbnails have been shown
//   (goal: under 150 MB).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "app/history/history_retention.h"
#include "app/history/history_window_model.h"
#include "kit/common/json.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

namespace {

using namespace tidewick;
using namespace tidewick::app;
namespace fs = std::filesystem;

const Timestamp benchNow = timestampFromUnix(1'750'000'000.0);

fs::path scratch() {
    static const fs::path folder = [] {
        std::string name = (fs::temp_directory_path() / "tidewick-bench-history-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        return fs::path(name);
    }();
    return folder;
}

// 50,000 records over 300 days, a fifth of them texts, the rest one to four files.
fs::path journalOf(int count) {
    const auto file = scratch() / ("history-" + std::to_string(count) + ".jsonl");
    if (fs::exists(file))
        return file;
    const char* aliases[] = {"Ada's Pixel", "Studio iMac", "Kitchen Tablet", "Bo's Phone",
                             "Office Desktop", "Cy's Laptop"};
    const char* names[] = {"IMG_2041.HEIC", "Quarterly report.pdf", "notes.txt", "holiday.mov",
                           "Trip/day1/beach.jpg", "slides.odp", "budget.ods", "song.mp3"};
    std::ofstream out(file);
    for (int i = 0; i < count; ++i) {
        HistoryEntry entry;
        entry.id = Uuid::random();
        entry.direction = i % 3 ? TransferDirection::incoming : TransferDirection::outgoing;
        entry.peerAlias = aliases[i % 6];
        entry.peerFingerprint = "FP-" + std::to_string(i % 6);
        entry.peerType = LSDeviceType::mobile;
        entry.date = benchNow - Seconds(i * 518.4);
        if (i % 5 == 0) {
            entry.text = "Message number " + std::to_string(i) + " about dinner and the tickets";
        } else {
            for (int f = 0; f <= i % 4; ++f) {
                HistoryFile file;
                file.id = std::to_string(f);
                file.name = names[(i + f) % 8];
                file.size = 1000 * (i % 977 + 1);
                file.path = "/home/ada/Downloads/" + std::to_string(i) + "-" + file.name;
                file.succeeded = true;
                entry.files.push_back(file);
            }
        }
        out << Json{{"op", "put"}, {"entry", Json(entry)}}.dump() << '\n';
    }
    return file;
}

double journalLoadMilliseconds(const fs::path& journal) {
    HistoryStore store(journal);
    QElapsedTimer timer;
    timer.start();
    store.load(HistoryRetention::forever, benchNow);
    return timer.nsecsElapsed() / 1e6;
}

double threadCpuMilliseconds() {
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

template <typename Condition>
void spinUntil(Condition done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

// A loaded controller over the journal, and a window showing it.
struct HistoryBench {
    std::unique_ptr<HistoryController> history;
    QQmlEngine engine;
    std::unique_ptr<HistoryWindowModel> model;
    std::unique_ptr<QQuickWindow> window;
    int frames = 0;

    explicit HistoryBench(const fs::path& journal) {
        HistoryController::Options options;
        options.journal = journal;
        options.now = [] { return benchNow; };
        history = std::make_unique<HistoryController>(std::move(options));
        history->start();
        spinUntil([&] { return history->isLoaded(); });
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        installThumbnailProvider(engine);
    }
    ~HistoryBench() {
        window.reset();
        model.reset();
    }
    // From nothing to the first frame of rows.
    void open() {
        HistoryWindowModel::Options options;
        options.history = history.get();
        options.desktop = std::make_shared<SystemDesktopServices>();
        options.timeZone = [] { return std::string("UTC"); };
        options.now = [] { return benchNow; };
        model = std::make_unique<HistoryWindowModel>(std::move(options));
        engine.rootContext()->setContextProperty(QStringLiteral("benchHistory"), model.get());
        spinUntil([&] { return model->settled(); });
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Tidewick.App\nWindow { width: 780; height: 540\n"
                          " BrandThemed { anchors.fill: parent\n HistoryView { anchors.fill: parent;"
                          " history: benchHistory } } }\n",
                          QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/BenchHistory.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            std::fprintf(stderr, "%s\n", component.errorString().toUtf8().constData());
            std::abort();
        }
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; });
        window->show();
        waitForFrame();
    }
    // A window with nothing new to draw may skip the frame: give up waiting after a second.
    void waitForFrame() {
        const int seen = frames;
        window->requestUpdate();
        QElapsedTimer waited;
        waited.start();
        spinUntil([&] { return frames > seen || waited.elapsed() > 1000; });
    }
};

void BM_OpenHistoryWindow(benchmark::State& state) {
    const auto journal = journalOf(50'000);
    const double load = journalLoadMilliseconds(journal);
    HistoryBench bench(journal);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bench.open();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        bench.window.reset();
        bench.model.reset();
        state.ResumeTiming();
    }
    state.counters["journal_load_ms"] = load;
    state.counters["rows"] = 50'000;
}
BENCHMARK(BM_OpenHistoryWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchKeystrokeMainThread(benchmark::State& state) {
    const auto journal = journalOf(50'000);
    const double load = journalLoadMilliseconds(journal);
    HistoryBench bench(journal);
    bench.open();
    const char* typed[] = {"d", "di", "din", "dinn", "dinne", "dinner", "k", "ki", "kit"};
    int n = 0;
    double worst = 0;
    for (auto _ : state) {
        const QString text = QString::fromLatin1(typed[n++ % 9]);
        double cpu = threadCpuMilliseconds();
        bench.model->setSearch(text);
        double spent = threadCpuMilliseconds() - cpu;
        // The pause and the query run without the main thread; what the result costs it is
        // counted again from the moment it arrives.
        QObject guard;
        bool applied = false;
        QObject::connect(bench.model.get(), &HistoryWindowModel::sectionsApplied, &guard,
                         [&] { applied = true; });
        while (!applied) {
            QThread::usleep(200);
            cpu = threadCpuMilliseconds();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (applied)
                spent += threadCpuMilliseconds() - cpu;
        }
        cpu = threadCpuMilliseconds();
        bench.waitForFrame();
        spent += threadCpuMilliseconds() - cpu;
        worst = std::max(worst, spent);
        state.SetIterationTime(spent / 1e3);
    }
    state.counters["journal_load_ms"] = load;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_SearchKeystrokeMainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(18);

void BM_ThousandThumbnailsResident(benchmark::State& state) {
    const auto journal = journalOf(50'000);
    const double load = journalLoadMilliseconds(journal);
    // 1,000 photos of 1600 by 1200 as JPEG files, one record each, newest first.
    const auto photos = scratch() / "photos";
    fs::create_directories(photos);
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < 1000; ++i) {
        const auto file = photos / ("photo-" + std::to_string(i) + ".jpg");
        if (!fs::exists(file))
            picture.save(QString::fromStdString(file.string()), "JPEG", 80);
        HistoryEntry entry;
        entry.id = Uuid::random();
        entry.direction = TransferDirection::incoming;
        entry.peerAlias = "Ada's Pixel";
        entry.peerFingerprint = "FP";
        entry.date = benchNow - Seconds(i * 60.0);
        HistoryFile f;
        f.id = "1";
        f.name = file.filename().string();
        f.size = static_cast<std::int64_t>(fs::file_size(file));
        f.path = file.string();
        f.succeeded = true;
        entry.files.push_back(f);
        entries.push_back(entry);
    }
    for (auto _ : state) {
        HistoryBench bench(journal);
        HistoryController::List all;
        for (const auto& entry : entries)
            all.push_back(std::make_shared<const HistoryEntry>(entry));
        const auto& loaded = bench.history->entries();
        all.insert(all.end(), loaded.begin(), loaded.end());
        bench.history->setEntries(std::move(all));
        // What making the journal and the photos left in the allocator is the benchmark's own.
        ::malloc_trim(0);
        const double beforeWindow = residentMegabytes();
        bench.open();
        auto* list = bench.window->contentItem()->findChild<QQuickItem*>(QStringLiteral("entryList"));
        // Scrolled through the first 1,000 rows, a screenful at a time, each shown until its
        // thumbnail is drawn.
        int missed = 0;
        for (int row = 0; row < 1000; row += 8) {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1));
            // What the rows coming on screen ask for (again, where they did already).
            for (int shown = row; shown < row + 8; ++shown)
                bench.model->examine(shown);
            const auto path = QString::fromStdString(*entries[row].files[0].path);
            QElapsedTimer waited;
            waited.start();
            spinUntil([&] { return ThumbnailCache::shared().cached(path) || waited.elapsed() > 2000; });
            if (!ThumbnailCache::shared().cached(path))
                ++missed;
            bench.waitForFrame();
        }
        ThumbnailCache::shared().waitForWorkers();
        state.counters["rss_mb"] = residentMegabytes();
        // The journal's records are the controller's, not the window's.
        state.counters["rss_before_window_mb"] = beforeWindow;
        state.counters["thumbnails_cached"] = ThumbnailCache::shared().count();
        state.counters["thumbnails_missed"] = missed;
    }
    state.counters["journal_load_ms"] = load;
}
BENCHMARK(BM_ThousandThumbnailsResident)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("TZ", "UTC", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(scratch());
    return 0;
}
