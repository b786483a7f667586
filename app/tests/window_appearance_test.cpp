// The application's windows in every appearance: each window started in light and in dark, and
// switched while it shows, in both directions and to every theme. A switch draws what a start
// in that appearance draws, and every text keeps its contrast against what is drawn behind it.
// The pictures go to the contact sheet, each light one beside its dark twin.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/automation/cli_installer.h"
#include "app/browserlink/browser_link_presenter.h"
#include "app/browserlink/link_sheets_host.h"
#include "app/core/alert_window.h"
#include "app/core/menu_commands.h"
#include "app/core/notifications.h"
#include "app/core/preferences.h"
#include "app/core/request_queue.h"
#include "app/core/window_coordinator.h"
#include "app/history/history_controller.h"
#include "app/history/history_window_model.h"
#include "app/history/tests/history_fixtures.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/transfer_hub.h"
#include "app/onboarding/onboarding_model.h"
#include "app/receiving/incoming_panel.h"
#include "app/sending/send_text_panel.h"
#include "app/tests/window_fixtures.h"
#include "app/tray/menu_bar_popover.h"
#include "app/tray/menu_bar_state.h"
#include "app/tray/tests/tray_test_support.h"
#include "design/qt_colour.h"
#include "design/snapshot.h"
#include "design/theme_store.h"
#include "design/themes.h"
#include "design/window_palette_rules.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::boardPeer;

// Trusted devices whose names test a row's layout: 60 characters (paired, so its badge follows
// the name), CJK and emoji.
bool trustLongNames(TrustedDeviceStore& store) {
    const std::pair<const char*, TrustVerification> devices[] = {
        {"Workshop computer on the second floor of the harbor office 7",
         TrustVerification::tidewickPair},
        {"\u5C71\u7530\u3055\u3093\u306E\u30CE\u30FC\u30C8\u30D1\u30BD\u30B3\u30F3\uFF08"
         "\u4F1A\u8B70\u5BA4\u30FB\u4E09\u968E\u306E\u7A93\u969B\u306B\u3042\u308B\u5171"
         "\u7528\u7AEF\u672B\uFF09",
         TrustVerification::pin},
        {"\U0001F419 Octopus \U0001F30A phone \U0001F4F1 with \U0001F389\U0001F389\U0001F389 "
         "many emoji \u2728\u2728 in its name \U0001F680",
         TrustVerification::none},
    };
    int index = 0;
    for (const auto& [alias, verification] : devices) {
        TrustedDevice device;
        device.fingerprint = "trusted-" + std::to_string(++index);
        device.alias = alias;
        device.verification = verification;
        device.autoAccept = verification != TrustVerification::none;
        store.trust(device);
    }
    return true;
}

// The main window with three devices on its board, History with a day of transfers, Settings
// (three trusted devices with long names) and About, over an application model that runs no
// engine.
struct AppWindows : testing::BoardModelFixture {
    const bool trusted = trustLongNames(*trust);
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    std::unique_ptr<HistoryController> history;
    std::unique_ptr<HistoryWindowModel> historyModel;
    std::shared_ptr<testing::ManualMainTimers> historyTimers =
        std::make_shared<testing::ManualMainTimers>();
    std::unique_ptr<OnboardingModel> walk = std::make_unique<OnboardingModel>(
        *defaults, OnboardingEffects{[] {}, [] {}, [](const QString&) {}});
    std::unique_ptr<SendTextPanel> sendText =
        std::make_unique<SendTextPanel>(*model, std::string(), RecipientSelection{}, [] {});
    // The tray popover's sources; none of its actions is taken here.
    IncomingInbox inbox;
    MenuBarState trayState;
    testing::PendingUpdate updates;
    std::unique_ptr<MenuBarPopoverPresenter> tray = std::make_unique<MenuBarPopoverPresenter>(
        *model, trayState, inbox, updates, nullptr, PopoverActions{});
    // What the windows' menus bind to: the program's own commands, so that a menu shows its
    // real titles.
    TidewickCommands commands{*model, WindowCoordinator::shared()};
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
        historyModel = testing::fixedTimeHistoryWindow(*history, desktop, historyTimers);
        testing::setUpWindowEngine(engine, *model, commands, windows, *historyModel);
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
        if (file.startsWith(QLatin1String("sending/")))
            initial = {{QStringLiteral("panel"), QVariant::fromValue<QObject*>(sendText.get())}};
        if (file.startsWith(QLatin1String("tray/")))
            initial = {{QStringLiteral("presenter"), QVariant::fromValue<QObject*>(tray.get())},
                       {QStringLiteral("animate"), false}};
        // A component that failed to load cannot be created: say why instead of crashing.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        if (!component.isReady())
            return nullptr;
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow*>(component.createWithInitialProperties(initial)));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        if (!window)
            return nullptr;
        return shown(std::move(window));
    }

    std::unique_ptr<QQuickWindow> shown(std::unique_ptr<QQuickWindow> window) {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(*window);
        return window;
    }

    // The main window with the walk-through under way in place of its board.
    std::unique_ptr<QQuickWindow> openWalkThrough() {
        engine.rootContext()->setContextProperty(QStringLiteral("onboardingModel"), walk.get());
        engine.rootContext()->setContextProperty(QStringLiteral("receivingPreferences"),
                                                 &model->receiving());
        return open(QStringLiteral("MainWindow.qml"));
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

// The item of the window with this object name, popups included; null when there is none.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

QQuickItem* findItem(QQuickWindow& window, const QString& name) {
    QQuickItem* found = findItem(window.contentItem(), name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}

void expectInView(QQuickWindow& window, const std::string& what) {
    const auto faults = QuillionSnapshot::geometryFaults(window);
    EXPECT_TRUE(faults.empty()) << what << ":\n" << QuillionSnapshot::describe(faults);
}

// A state a person brings a window to from its first one: a sheet, a tab, a page, a popover.
struct WindowState {
    std::string picture;
    const char* file;  // "onboarding": the main window during the walk-through
    std::function<void(AppWindows&, QQuickWindow&)> reach;  // none: the window as it opens
    bool atScreenSize = false;  // also filling a 1366x768 screen (the main window)
    bool inEveryTheme = false;  // also checked in every other theme
};

void press(QQuickWindow& window, const char* name) {
    if (QQuickItem* item = findItem(window, QString::fromLatin1(name)))
        QMetaObject::invokeMethod(item, "activate");
}

void click(QQuickWindow& window, const char* name) {
    if (QQuickItem* button = findItem(window, QString::fromLatin1(name)))
        QMetaObject::invokeMethod(button, "clicked");
}

// The menu bar's menu at `index`, opened as its title opens it.
void openMenu(QQuickWindow& window, int index) {
    auto* bar = window.property("menuBar").value<QQuickItem*>();
    ASSERT_NE(bar, nullptr) << "no menu bar";
    QQuickItem* title = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, index));
    ASSERT_NE(title, nullptr) << "no menu " << index;
    QMetaObject::invokeMethod(title, "triggered");
}

// The question the command-line installer asks where /usr/local/bin needs an administrator, in
// its own words, recorded instead of shown.
AlertQuestion installerQuestion() {
    tidewick::testing::ScratchFolder folder("installer-question");
    const fs::path tool = folder.path() / "tidewick";
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    fs::create_directories(folder.path() / "bin");
    CLIInstaller::Options options;
    options.systemDirectory = (folder.path() / "bin").string();
    options.home = folder.path().string();
    options.toolPath = tool.string();
    options.systemLinkAllowed = [](const std::string&) { return true; };
    options.writable = [](const std::string&) { return false; };
    std::optional<InstallerAlert> asked;
    options.dialogs = [&asked](const InstallerAlert& alert) {
        asked = alert;
        return static_cast<int>(alert.buttons.size()) - 1;
    };
    CLIInstaller(std::move(options)).install();
    EXPECT_TRUE(asked.has_value());
    if (!asked)
        return {};
    return {asked->message, asked->informative, asked->buttons, asked->kind};
}

void showQuestion(QQuickWindow& window, const AlertQuestion& question) {
    window.setProperty("alertTitle", question.title);
    window.setProperty("message", question.message);
    window.setProperty("buttons", question.buttons);
    window.setProperty("symbol", alertSymbol(question.kind));
}

// A request of two files from `alias`, waiting in the application's queue; its answers are
// noted in `answers`.
Uuid ask(AppModel& model, const std::string& alias, std::vector<std::string>& answers) {
    IncomingRequest request;
    request.id = Uuid::random();
    request.sender.alias = alias;
    request.sender.fingerprint = "FP-" + alias;
    request.sender.deviceType = LSDeviceType::mobile;
    request.files = {{"1", "tide-tables.txt", 2'100, "text/plain", std::nullopt},
                     {"2", "harbour-map.pdf", 420'000, "application/pdf", std::nullopt}};
    request.expiresAt = wallClockNow() + Seconds(60);
    auto* queue = dynamic_cast<RequestQueue*>(&model.requests());
    EXPECT_NE(queue, nullptr);
    if (queue)
        queue->decide(request, [&answers, alias](IncomingDecision decision) {
            answers.push_back(alias + (decision.isAccept() ? " accept" : " decline"));
        });
    return request.id;
}

// What a state leaves in the program's shared presenters goes, so the next starts afresh.
void leave() {
    BrowserLinkPresenter::shared().dismiss();
    for (const char* direction : {"send", "receive"})
        for (const char* device : {"iPhone", "android", "windowsLinux", "mac"})
            TransferHub::shared().popoverClosed(QString::fromLatin1(direction),
                                                QString::fromLatin1(device));
}

// The main window's sheet of this name brought up.
std::function<void(AppWindows&, QQuickWindow&)> sheet(const char* name) {
    return [name](AppWindows& f, QQuickWindow&) { f.model->showSheet(QString::fromLatin1(name)); };
}

std::vector<WindowState> windowStates() {
    std::vector<WindowState> states{
        {"main-window", "MainWindow.qml", {}, true, true},
        {"main-window-add-by-address", "MainWindow.qml", sheet("addByAddress"), true},
        {"main-window-troubleshooter", "MainWindow.qml", sheet("troubleshooter"), true},
        {"main-window-pairing", "MainWindow.qml",
         [](AppWindows& f, QQuickWindow&) {
             f.model->devices().setPairingRequest(
                 DevicesModel::PairingRequest{"pairing", std::nullopt});
         },
         true, true},
        {"main-window-share-link", "MainWindow.qml",
         [](AppWindows& f, QQuickWindow& window) {
             installBrowserLinkSheets(f.engine, &window, *f.model);
             BrowserLinkPresenter::shared().startShareLink(QStringList{});
         },
         true, true},
        {"main-window-send-windowsLinux-popover", "MainWindow.qml",
         [](AppWindows&, QQuickWindow& window) { press(window, "chip-send-windowsLinux"); }, true},
        {"main-window-receive-android-popover", "MainWindow.qml",
         [](AppWindows&, QQuickWindow& window) { press(window, "chip-receive-android"); }, true},
        // A request whose panel Escape put out of the way.
        {"main-window-waiting-request", "MainWindow.qml",
         [](AppWindows& f, QQuickWindow&) {
             static std::vector<std::string> answers;
             ask(*f.model, "Otter", answers);
             dynamic_cast<RequestQueue&>(f.model->requests()).putAside();
         },
         true, true},
        {"history-window", "history/HistoryWindow.qml", {}, false, true},
        {"history-window-options-menu", "history/HistoryWindow.qml",
         [](AppWindows&, QQuickWindow& window) { click(window, "optionsButton"); }},
        {"about-window", "AboutWindow.qml", {}, false, true},
        {"send-text-window", "sending/SendTextWindow.qml", {}, false, true},
        // A text for a device: Send is on, with its shortcut hint.
        {"send-text-window-ready", "sending/SendTextWindow.qml",
         [](AppWindows& f, QQuickWindow&) {
             f.sendText->setText(QStringLiteral("Meet at the quay at six"));
             f.sendText->toggle(QStringLiteral("a"));
         },
         false, true},
        {"installer-question", "AlertWindow.qml",
         [](AppWindows&, QQuickWindow& window) { showQuestion(window, installerQuestion()); },
         false, true},
        {"tray-popover", "tray/MenuBarPopoverWindow.qml", {}},
        {"tray-popover-more-menu", "tray/MenuBarPopoverWindow.qml",
         [](AppWindows&, QQuickWindow& window) { click(window, "moreButton"); }, false, true},
        {"tray-popover-send-menu", "tray/MenuBarPopoverWindow.qml",
         [](AppWindows&, QQuickWindow& window) { click(window, "hubMenu-send"); }},
    };
    const char* const menus[] = {"file", "view", "help"};
    for (int menu = 0; menu < 3; ++menu)
        states.push_back({std::string("main-window-") + menus[menu] + "-menu", "MainWindow.qml",
                          [menu](AppWindows&, QQuickWindow& window) { openMenu(window, menu); },
                          false, menu == 0});
    const char* const kinds[] = {"iPhone", "android", "windowsLinux", "mac"};
    for (const char* kind : kinds)
        states.push_back({std::string("main-window-set-up-device-") + kind, "MainWindow.qml",
                          [kind](AppWindows& f, QQuickWindow& window) {
                              f.model->showSheet(QStringLiteral("setUpDevice"));
                              f.settle(window);
                              if (QQuickItem* guide =
                                      findItem(window, QStringLiteral("deviceGuide")))
                                  guide->setProperty("kind", QString::fromLatin1(kind));
                          },
                          true, std::string_view(kind) == "android"});
    const char* const tabs[] = {"general", "receiving",  "devices",
                                "network", "automation", "nearby"};
    for (int tab = 0; tab < 6; ++tab)
        states.push_back(
            {std::string("settings-window-") + tabs[tab], "settings/SettingsWindow.qml",
             [tab](AppWindows&, QQuickWindow& window) { window.setProperty("currentIndex", tab); },
             false, tab == 0});
    const char* const pages[] = {"name", "folder", "permissions"};
    for (int page = 0; page < 3; ++page)
        states.push_back({std::string("walk-through-") + pages[page], "onboarding",
                          [page](AppWindows& f, QQuickWindow&) {
                              for (int i = 0; i < page; ++i)
                                  f.walk->advance();
                          },
                          true, page == 0});
    for (const char* kind : kinds)
        states.push_back({std::string("walk-through-other-devices-") + kind, "onboarding",
                          [kind](AppWindows& f, QQuickWindow& window) {
                              for (int i = 0; i < 3; ++i)
                                  f.walk->advance();
                              f.settle(window);
                              if (QQuickItem* guide =
                                      findItem(window, QStringLiteral("onboardingGuide")))
                                  guide->setProperty("kind", QString::fromLatin1(kind));
                          },
                          true, std::string_view(kind) == "android"});
    return states;
}

// The state's window as it opens, its state not yet reached.
std::unique_ptr<QQuickWindow> openState(AppWindows& f, const WindowState& state) {
    return std::string_view(state.file) == "onboarding" ? f.openWalkThrough()
                                                        : f.open(QString::fromLatin1(state.file));
}

// Every state in light and dark, at its window's size and, for the main window, at 1366x768:
// pictured, every control wholly in view and clear of the others, every text readable. Then,
// switched while shown (which draws what a start draws), in every other theme: the same rules
// for a few states of each window.
TEST(WindowAppearance, EveryStateAPersonReachesFitsItsWindowAndReadsInEveryTheme) {
    const fs::path folder = fs::current_path() / "snapshots";
    fs::create_directories(folder);
    const auto all = appearances();
    for (const auto& state : windowStates())
        for (const bool atScreenSize : {false, true}) {
            if (atScreenSize && !state.atScreenSize)
                continue;
            const std::string shownAs = state.picture + (atScreenSize ? "-1366x768" : "");
            SCOPED_TRACE(shownAs);
            AppWindows f;
            choose(all[0]);
            auto shown = openState(f, state);
            ASSERT_NE(shown, nullptr);
            if (atScreenSize) {
                shown->resize(1366, 768);
                f.settle(*shown);
            }
            if (state.reach) {
                state.reach(f, *shown);
                f.settle(*shown);
            }
            const std::size_t checked = state.inEveryTheme && !atScreenSize ? all.size() : 2;
            for (std::size_t i = 0; i < checked; ++i) {
                const std::string name = shownAs + "-" + all[i].name;
                if (i > 0) {
                    choose(all[i]);
                    f.settle(*shown);
                }
                if (i < 2)
                    shown->grabWindow().save(
                        QString::fromStdString((folder / (name + ".png")).string()));
                expectInView(*shown, name);
                expectReadable(*shown, name);
            }
            leave();
        }
    choose({"system", "system", QuillionAppearanceMode::system});
}

void expectFocusShown(QQuickWindow& window, const std::string& what) {
    const auto faults = QuillionSnapshot::focusFaults(window);
    EXPECT_TRUE(faults.empty()) << what << ":\n" << QuillionSnapshot::describe(faults);
}

// Every control Tab reaches, in every state of every window, in light and dark, shows that it
// has the focus: pixels in and just around it change, and the strongest change reaches 3:1
// against what was drawn there before.
TEST(WindowAppearance, EveryControlTabReachesShowsItsFocusAt3To1InLightAndDark) {
    const auto all = appearances();
    for (const auto& state : windowStates()) {
        SCOPED_TRACE(state.picture);
        AppWindows f;
        choose(all[0]);
        auto shown = openState(f, state);
        ASSERT_NE(shown, nullptr);
        if (state.reach) {
            state.reach(f, *shown);
            f.settle(*shown);
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (i > 0) {
                choose(all[i]);
                f.settle(*shown);
            }
            expectFocusShown(*shown, state.picture + "-" + all[i].name);
        }
        leave();
    }
    choose({"system", "system", QuillionAppearanceMode::system});
}

QString textOf(QQuickWindow& window, const char* name) {
    QQuickItem* item = findItem(window, QString::fromLatin1(name));
    return item ? item->property("text").toString() : QString();
}

// A request put out of the way with Escape stays in sight in the main window, with its
// countdown, until it is answered there, brought back, or expires.
TEST(MainWindowWaitingRequest, PutAsideWithEscapeItShowsInTheMainWindowUntilDecided) {
    AppWindows f;
    auto& queue = dynamic_cast<RequestQueue&>(f.model->requests());
    IncomingPanelHost::Options options;
    options.isActive = [] { return true; };
    options.armDelay = 0;
    IncomingPanelHost panels(f.engine, queue, std::move(options));
    auto main = f.open(QStringLiteral("MainWindow.qml"));
    ASSERT_NE(main, nullptr);
    QQuickItem* bar = findItem(*main, QStringLiteral("waitingRequestBar"));
    ASSERT_NE(bar, nullptr);
    const auto panelShown = [&] { return panels.panel() && panels.panel()->isVisible(); };
    const auto escape = [&] {
        // Escape goes to the window in front, as a person's key press does.
        panels.panel()->requestActivate();
        if (!testing::processEventsUntil(
                [&] { return QGuiApplication::focusWindow() == panels.panel(); }))
            return false;
        QTest::keyClick(panels.panel(), Qt::Key_Escape);
        return testing::processEventsUntil([&] { return !panelShown() && bar->isVisible(); });
    };
    std::vector<std::string> answers;

    ask(*f.model, "Otter", answers);
    ASSERT_TRUE(testing::processEventsUntil(panelShown));
    EXPECT_FALSE(bar->isVisible()) << "the panel itself is in sight";
    ASSERT_TRUE(escape());
    EXPECT_EQ(textOf(*main, "waitingRequestTitle").toStdString(), "Otter wants to send 2 files");
    EXPECT_TRUE(textOf(*main, "waitingRequestCountdown").startsWith("Declines in "))
        << textOf(*main, "waitingRequestCountdown").toStdString();
    EXPECT_TRUE(answers.empty());
    f.settle(*main);
    expectInView(*main, "the main window with a request put aside");

    // Show brings the panel back; the strip goes while it is in sight.
    click(*main, "showWaitingRequest");
    ASSERT_TRUE(testing::processEventsUntil([&] { return panelShown() && !bar->isVisible(); }));
    // Put aside again and accepted from the main window.
    ASSERT_TRUE(escape());
    click(*main, "acceptWaitingRequest");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !bar->isVisible(); }));
    EXPECT_EQ(answers, std::vector<std::string>{"Otter accept"});

    // Declined from the main window, and one that expires while put aside: both go.
    ask(*f.model, "Heron", answers);
    ASSERT_TRUE(testing::processEventsUntil(panelShown));
    ASSERT_TRUE(escape());
    click(*main, "declineWaitingRequest");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !bar->isVisible(); }));
    const Uuid crane = ask(*f.model, "Crane", answers);
    ASSERT_TRUE(testing::processEventsUntil(panelShown));
    ASSERT_TRUE(escape());
    queue.expire(crane);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !bar->isVisible(); }));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"Otter accept", "Heron decline", "Crane decline"}));
}

// The installer asks in the application's own window: its words and question icon, the default
// button focused (Return takes it), Escape and the window's close button answering Cancel.
TEST(InstallerQuestion, AsksInTheApplicationsOwnWindowWithItsDefaultButtonFocused) {
    AppWindows f;
    const AlertQuestion question = installerQuestion();
    ASSERT_EQ(question.buttons.size(), 3);
    EXPECT_EQ(question.kind, AlertKind::question);
    struct Case {
        const char* what;
        std::function<void(QQuickWindow&)> act;
        int answer;
    };
    const Case cases[] = {
        {"Return", [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Return); }, 0},
        {"Escape", [](QQuickWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 2},
        {"the second button", [](QQuickWindow& w) { click(w, "alertButton-1"); }, 1},
        {"closing the window", [](QQuickWindow& w) { w.close(); }, 2},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        bool focused = false;
        QString icon;
        QTimer::singleShot(0, [&] {
            QQuickWindow* shown = nullptr;
            testing::processEventsUntil([&] {
                for (QWindow* window : QGuiApplication::topLevelWindows())
                    if (window->isVisible() && window->title() == question.title)
                        shown = qobject_cast<QQuickWindow*>(window);
                return shown != nullptr && shown->isActive();
            });
            if (shown == nullptr)
                return;
            testing::processEventsUntil([&] {
                return shown->activeFocusItem() != nullptr &&
                       shown->activeFocusItem()->objectName() == "alertButton-0";
            });
            focused = shown->activeFocusItem() != nullptr &&
                      shown->activeFocusItem()->objectName() == "alertButton-0";
            if (QQuickItem* symbol = findItem(*shown, QStringLiteral("alertIcon")))
                icon = symbol->property("name").toString();
            entry.act(*shown);
        });
        EXPECT_EQ(askInAlertWindow(f.engine, question), entry.answer);
        EXPECT_TRUE(focused) << "the default button has the focus";
        EXPECT_EQ(icon, QStringLiteral("questionmark.circle"));
    }
}

// The tooltip the window shows now, from the popups drawn over its content; null when none is
// open.
QObject* openToolTip(QQuickItem* item) {
    if (item->inherits("QQuickPopupItem") && item->parent() != nullptr &&
        item->parent()->inherits("QQuickToolTip") && item->parent()->property("opened").toBool())
        return item->parent();
    for (QQuickItem* child : item->childItems())
        if (QObject* found = openToolTip(child))
            return found;
    return nullptr;
}

QObject* openToolTip(QQuickWindow& window) {
    return openToolTip(window.contentItem());
}

// The pointer rests on the item as a person's does, until its tooltip opens.
QObject* hoverForToolTip(QQuickWindow& window, const char* name) {
    QQuickItem* item = findItem(window, QString::fromLatin1(name));
    if (item == nullptr)
        return nullptr;
    // From outside it, as a pointer comes: a move to where the pointer already is moves nothing.
    QTest::mouseMove(&window, QPoint(1, 1));
    QTest::mouseMove(&window, item->mapToScene(item->boundingRect().center()).toPoint());
    testing::processEventsUntil([&] { return openToolTip(window) != nullptr; });
    return openToolTip(window);
}

// A shown tooltip's box is drawn in the scheme's side of the scale (dark in a dark scheme) and
// its text reads on it.
void expectThemedToolTip(QQuickWindow& window, QObject* tip, bool dark, const std::string& what) {
    SCOPED_TRACE(what);
    auto* box = tip->property("background").value<QQuickItem*>();
    auto* text = tip->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(text, nullptr);
    const QRectF area = box->mapRectToScene(box->boundingRect());
    const QImage drawn = window.grabWindow();
    // Inside the edge, before the text's padding.
    const QColor fill =
        drawn.pixelColor(static_cast<int>(area.left()) + 3, static_cast<int>(area.center().y()));
    const QColor ink = text->property("color").value<QColor>();
    const double luminance = relativeLuminance(fromQColor(fill));
    if (dark)
        EXPECT_LT(luminance, 0.18) << "a light box " << fill.name().toStdString();
    else
        EXPECT_GT(luminance, 0.18) << "a dark box " << fill.name().toStdString();
    EXPECT_GE(contrastRatio(fromQColor(ink), fromQColor(fill)), 4.5)
        << ink.name().toStdString() << " on " << fill.name().toStdString();
    expectReadable(window, what);
}

// A tooltip takes its window's theme: opened in dark it draws a dark box with light text, and a
// switch of the appearance while it shows redraws it in the new scheme, both ways. One declared
// with its item, and the shared one Qt makes for an item's attached tooltip, in two sheets
// and in the tray.
TEST(Tooltips, ATooltipDrawsInItsWindowsThemeAndFollowsASwitchWhileItShows) {
    const Appearance light{"light", "system", QuillionAppearanceMode::light};
    const Appearance dark{"dark", "system", QuillionAppearanceMode::dark};
    const struct {
        const char* what;
        const char* file;
        std::function<void(AppWindows&, QQuickWindow&)> reach;  // none: as the window opens
        const char* item;
        const char* text;  // none: the presenter's
    } cases[] = {
        {"the main window's network label",
         "MainWindow.qml",
         {},
         "networkLabel",
         "Not on a network"},
        {"the add-by-address sheet's favourites", "MainWindow.qml", sheet("addByAddress"),
         "favouritesRow",
         "Favourites are checked directly at launch and whenever the network changes"},
        {"the share link's Copy Link", "MainWindow.qml",
         [](AppWindows& f, QQuickWindow& window) {
             installBrowserLinkSheets(f.engine, &window, *f.model);
             BrowserLinkPresenter::shared().startShareLink(QStringList{});
         },
         "copyButton", nullptr},
        {"the tray popover's footer",
         "tray/MenuBarPopoverWindow.qml",
         {},
         "footerSummary",
         nullptr},
    };
    for (const auto& entry : cases)
        for (const bool startDark : {true, false}) {
            SCOPED_TRACE(std::string(entry.what) + (startDark ? " from dark" : " from light"));
            AppWindows f;
            choose(startDark ? dark : light);
            auto shown = f.open(QString::fromLatin1(entry.file));
            ASSERT_NE(shown, nullptr);
            if (entry.reach) {
                entry.reach(f, *shown);
                f.settle(*shown);
            }
            QObject* tip = hoverForToolTip(*shown, entry.item);
            ASSERT_NE(tip, nullptr) << "no tooltip over " << entry.item;
            if (entry.text) {
                EXPECT_EQ(tip->property("text").toString().toStdString(), entry.text);
            }
            expectThemedToolTip(*shown, tip, startDark, "opened");
            choose(startDark ? light : dark);
            f.settle(*shown);
            ASSERT_EQ(openToolTip(*shown), tip);
            expectThemedToolTip(*shown, tip, !startDark, "switched");
            leave();
        }
    choose({"system", "system", QuillionAppearanceMode::system});
}

}  // namespace
}  // namespace tidewick::app
