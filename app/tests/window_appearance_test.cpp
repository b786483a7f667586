// The application's windows in every appearance: each window started in light and in dark, and
// switched while it shows, in both directions and to every theme. A switch draws what a start
// in that appearance draws, and every text keeps its contrast against what is drawn behind it.
// The pictures go to the contact sheet, each light one beside its dark twin.
#include <gtest/gtest.h>

#include <QImage>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/preferences.h"
#include "app/history/history_controller.h"
#include "app/history/history_window_model.h"
#include "app/history/tests/history_fixtures.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "design/snapshot.h"
#include "design/theme_store.h"
#include "design/themes.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::boardPeer;

// The main window with three devices on its board, History with a day of transfers, Settings
// and About, over an application model that runs no engine.
struct AppWindows : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    std::unique_ptr<HistoryController> history;
    std::unique_ptr<HistoryWindowModel> historyModel;
    std::shared_ptr<testing::ManualMainTimers> historyTimers =
        std::make_shared<testing::ManualMainTimers>();
    // What the windows' menus bind to; their values do not matter here.
    QObject commands;
    QObject windows;
    QQmlEngine engine;

    AppWindows() {
        model->handle(
            EngineEvent::peers({boardPeer("a", "Otter", "Pixel 8"),
                                boardPeer("b", "Heron", std::nullopt, LSDeviceType::desktop),
                                boardPeer("c", "Crane")}));
        HistoryController::Options options;
        options.now = [] { return testing::historyNow; };
        options.recycle = [](const std::vector<fs::path>&) {};
        history = std::make_unique<HistoryController>(std::move(options));
        history->start();
        EXPECT_TRUE(testing::processEventsUntil([&] { return history->isLoaded(); }));
        using testing::historyEntry;
        using testing::historyFile;
        const auto hoursAgo = [](double hours) {
            return testing::historyNow - Seconds(hours * 3600);
        };
        history->setEntries(std::vector<HistoryEntry>{
            historyEntry(TransferDirection::incoming, "Otter", hoursAgo(1),
                         {historyFile("1", "harbour-map.pdf", 420'000)}),
            historyEntry(TransferDirection::outgoing, "Heron", hoursAgo(3),
                         {historyFile("1", "tide-tables.txt", 2'100),
                          historyFile("2", "IMG_0042.jpg", 3'400'000)}),
            historyEntry(TransferDirection::incoming, "Crane", hoursAgo(30), {},
                         std::string("Meet at the quay at six")),
        });
        HistoryWindowModel::Options windowOptions;
        windowOptions.history = history.get();
        windowOptions.desktop = desktop;
        windowOptions.timers = historyTimers;
        windowOptions.timeZone = [] { return std::string("UTC"); };
        windowOptions.now = [] { return testing::historyNow; };
        historyModel = std::make_unique<HistoryWindowModel>(std::move(windowOptions));

        // The same paths as every other engine of this program: QML's plugins are process-wide,
        // and an engine that looks elsewhere finds a module whose plugin another already loaded.
        engine.setImportPathList(
            {QLibraryInfo::path(QLibraryInfo::QmlImportsPath), QStringLiteral("qrc:/qt/qml")});
        auto* context = engine.rootContext();
        context->setContextProperty(QStringLiteral("appModel"), model.get());
        context->setContextProperty(QStringLiteral("commands"), &commands);
        context->setContextProperty(QStringLiteral("windows"), &windows);
        context->setContextProperty(QStringLiteral("historyCommands"), &commands);
        context->setContextProperty(QStringLiteral("historyModel"), historyModel.get());
    }

    std::unique_ptr<QQuickWindow> open(const QString& file) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/") + file));
        QVariantMap initial;
        if (file.startsWith(QLatin1String("settings/")))
            initial = {
                {QStringLiteral("receiving"), QVariant::fromValue<QObject*>(&model->receiving())},
                {QStringLiteral("app"), QVariant::fromValue<QObject*>(model.get())},
                {QStringLiteral("general"),
                 QVariant::fromValue<QObject*>(&GeneralPreferences::shared())}};
        // A component that failed to load cannot be created: say why instead of crashing.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        if (!component.isReady())
            return nullptr;
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties(initial)));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        if (!window)
            return nullptr;
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(*window);
        return window;
    }

    void settle(QQuickWindow& window) {
        historyTimers->advance(1);
        QuillionSnapshot::settle(window);
    }
};

struct Appearance {
    std::string name;  // in the pictures' names
    std::string themeID;
    QuillionAppearanceMode mode;
};

// Light and dark first (the contrast is checked in these), then every other theme in each of
// its schemes.
std::vector<Appearance> appearances() {
    std::vector<Appearance> all{{"light", "system", QuillionAppearanceMode::light},
                                {"dark", "system", QuillionAppearanceMode::dark}};
    for (const QuillionTheme* theme : QuillionTheme::catalog()) {
        if (theme->id() == "system")
            continue;
        for (const auto mode : {QuillionAppearanceMode::light, QuillionAppearanceMode::dark})
            if (theme->palette(mode == QuillionAppearanceMode::dark).isDark ==
                (mode == QuillionAppearanceMode::dark))
                all.push_back({theme->id() + "-" + std::string(rawValue(mode)), theme->id(), mode});
    }
    return all;
}

void choose(const Appearance& appearance) {
    auto& store = QuillionThemeStore::shared();
    store.setThemeID(appearance.themeID);
    store.setMode(appearance.mode);
}

// The number of pixels two pictures of the same window differ in.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return a.width() * a.height();
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            count += first.pixel(x, y) != second.pixel(x, y) ? 1 : 0;
    return count;
}

void expectReadable(QQuickWindow& window, const std::string& what) {
    const auto faults = QuillionSnapshot::contrastFaults(window);
    EXPECT_TRUE(faults.empty()) << what << ":\n" << QuillionSnapshot::describe(faults);
}

const struct WindowCase {
    const char* picture;
    const char* file;
} kWindows[] = {
    {"main-window", "MainWindow.qml"},
    {"history-window", "history/HistoryWindow.qml"},
    {"settings-window", "settings/SettingsWindow.qml"},
    {"about-window", "AboutWindow.qml"},
};

TEST(WindowAppearance, ASwitchWhileShownDrawsWhatAStartDrawsAndEveryTextIsReadable) {
    AppWindows f;
    const fs::path folder = fs::current_path() / "snapshots";
    fs::create_directories(folder);
    const auto save = [&](const QImage& image, const std::string& name) {
        image.save(QString::fromStdString((folder / (name + ".png")).string()));
    };
    const auto all = appearances();
    for (const auto& window : kWindows) {
        SCOPED_TRACE(window.picture);
        const QString file = QString::fromLatin1(window.file);
        std::vector<QImage> started;
        for (std::size_t i = 0; i < all.size(); ++i) {
            choose(all[i]);
            auto shown = f.open(file);
            ASSERT_NE(shown, nullptr);
            started.push_back(shown->grabWindow());
            if (i < 2) {
                save(started.back(), std::string(window.picture) + "-" + all[i].name);
                expectReadable(*shown, "started " + all[i].name);
            }
        }
        // Started in light, then switched while shown: to dark, through every theme and back to
        // light; each time as a start in that appearance draws.
        choose(all[0]);
        auto shown = f.open(file);
        ASSERT_NE(shown, nullptr);
        for (std::size_t i = 1; i <= all.size(); ++i) {
            const std::size_t at = i % all.size();
            choose(all[at]);
            f.settle(*shown);
            const QImage picture = shown->grabWindow();
            EXPECT_EQ(differingPixels(picture, started[at]), 0)
                << "switched to " << all[at].name << ": " << picture.width() << "x"
                << picture.height() << " against a start's " << started[at].width() << "x"
                << started[at].height();
            if (at < 2) {
                save(picture, std::string(window.picture) + "-switched-" + all[at].name);
                expectReadable(*shown, "switched to " + all[at].name);
            }
        }
    }
    choose({"system", "system", QuillionAppearanceMode::system});
}

}  // namespace
}  // namespace tidewick::app
