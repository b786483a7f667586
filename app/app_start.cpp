#include "app/app_start.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/browserlink/link_sheets_host.h"
#include "app/automation/automation_front_ends.h"
#include "app/bluetooth/bluetooth_install.h"
#include "app/core/alert_window.h"
#include "app/core/alerts.h"
#include "app/core/app_model.h"
#include "app/core/disabled_state.h"
#include "app/core/launch_order.h"
#include "app/core/menu_commands.h"
#include "app/core/notifications.h"
#include "app/core/request_queue.h"
#include "app/core/scene_report.h"
#include "app/core/single_instance.h"
#include "app/core/start_failure.h"
#include "app/core/url_handler.h"
#include "app/core/window_coordinator.h"
#include "app/history/history_wiring.h"
#include "app/mainwindow/progress_announcer.h"
#include "app/mainwindow/render_device.h"
#include "app/mainwindow/transfer_hub_views.h"
#include "app/onboarding/maker_links.h"
#include "app/onboarding/onboarding_model.h"
#include "app/quickshare/quick_share_controller.h"
#include "app/receiving/incoming_panel.h"
#include "app/sending/send_text_panel.h"
#include "app/sending/sending_interface.h"
#include "app/tray/tray_presence.h"
#include "app/tray/update_availability.h"
#include "app/updates/pending_update_link.h"
#include "app/updates/quillion_updater.h"
#include "app/updates/update_wiring.h"
#include "design/theme_store.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

namespace tidewick::app {

namespace {

bool appVariableSet(const std::function<const char*(const char*)>& lookup, const char* name) {
    const char* value = lookup(name);
    return value != nullptr && *value != '\0';
}

const QString appQmlFolder = QStringLiteral("qrc:/qt/qml/Tidewick/App/");

// The application's windows, each made once from its component and shown on request.
class AppScenes : public QObject {
public:
    explicit AppScenes(QQmlApplicationEngine& engine) : engine_(engine) {}

    QQuickWindow* window(const QString& identifier) {
        auto& held = windows_[identifier];
        if (held)
            return held;
        if (identifier == QLatin1String("settings"))
            held = makeSettings();
        else if (const auto file = fileFor(identifier); !file.isEmpty())
            held = make(file);
        return held;
    }

    // Handed to the settings window when it asks for them.
    QObject* receiving = nullptr;
    QObject* app = nullptr;
    // The engine's errors for the last window that could not be made.
    const QString& lastError() const { return lastError_; }

    void open(const QString& identifier) {
        if (identifier == QLatin1String("main")) {
            WindowCoordinator::shared().showMain();
            return;
        }
        if (auto* shown = window(identifier)) {
            shown->show();
            shown->raise();
            shown->requestActivate();
        }
    }

    void alert(const QString& title, const QString& message) {
        auto* shown = make(QStringLiteral("AlertWindow.qml"));
        if (!shown)
            return;
        shown->setProperty("alertTitle", title);
        shown->setProperty("message", message);
        connect(shown, &QWindow::visibleChanged, shown, [shown](bool visible) {
            if (!visible)
                shown->deleteLater();
        });
        shown->show();
        shown->requestActivate();
    }

    int ask(const AlertQuestion& question) { return askInAlertWindow(engine_, question); }
    void askLater(const AlertQuestion& question, std::function<void(int)> answered) {
        showAlertWindow(engine_, question, std::move(answered));
    }

private:
    static QString fileFor(const QString& identifier) {
        if (identifier == QLatin1String("main"))
            return QStringLiteral("MainWindow.qml");
        if (identifier == QLatin1String("history"))
            return QStringLiteral("history/HistoryWindow.qml");
        if (identifier == QLatin1String("about"))
            return QStringLiteral("AboutWindow.qml");
        return {};
    }

    // The settings window; the receiving preferences are handed in before its bindings first
    // run.
    QQuickWindow* makeSettings() {
        QQmlComponent component(&engine_);
        component.setData("import Tidewick.App\nSettingsWindow {}\n",
                          QUrl(appQmlFolder + QStringLiteral("SettingsScene.qml")));
        if (component.isError())
            return adopt(nullptr, component, QStringLiteral("SettingsWindow"));
        auto* object = component.beginCreate(engine_.rootContext());
        if (object && object->metaObject()->indexOfProperty("receiving") >= 0)
            object->setProperty("receiving", QVariant::fromValue(receiving));
        // The Devices and Network pages read the application model, the General page the
        // general preferences.
        if (object && object->metaObject()->indexOfProperty("app") >= 0)
            object->setProperty("app", QVariant::fromValue(app));
        if (object && object->metaObject()->indexOfProperty("general") >= 0)
            object->setProperty("general",
                                QVariant::fromValue<QObject*>(&GeneralPreferences::shared()));
        component.completeCreate();
        return adopt(object, component, QStringLiteral("SettingsWindow"));
    }

    QQuickWindow* make(const QString& file) {
        QQmlComponent component(&engine_, QUrl(appQmlFolder + file));
        return adopt(component.create(engine_.rootContext()), component, file);
    }

    QQuickWindow* adopt(QObject* object, const QQmlComponent& component, const QString& file) {
        auto* made = qobject_cast<QQuickWindow*>(object);
        if (!made) {
            lastError_ = component.errorString();
            std::fprintf(stderr, "tidewick-app: %s: %s\n", file.toUtf8().constData(),
                         lastError_.toUtf8().constData());
            delete object;
            return nullptr;
        }
        static_cast<QObject*>(made)->setParent(this);
        return made;
    }

    QQmlApplicationEngine& engine_;
    std::map<QString, QPointer<QQuickWindow>> windows_;
    QString lastError_;
};

class WindowAlertSink final : public AlertSink {
public:
    explicit WindowAlertSink(AppScenes& scenes) : scenes_(&scenes) {}
    void present(const QString& title, const QString& message) override {
        std::fprintf(stderr, "tidewick-app: alert: %s: %s\n", title.toUtf8().constData(),
                     message.toUtf8().constData());
        if (scenes_)
            scenes_->alert(title, message);
    }
    int ask(const AlertQuestion& question) override {
        return scenes_ ? scenes_->ask(question) : AlertSink::ask(question);
    }
    void askLater(const AlertQuestion& question, std::function<void(int)> answered) override {
        if (scenes_)
            scenes_->askLater(question, std::move(answered));
        else
            AlertSink::askLater(question, std::move(answered));
    }

private:
    QPointer<AppScenes> scenes_;
};

}  // namespace

bool needsOffscreenPlatform(const std::function<const char*(const char*)>& lookup) {
    return !appVariableSet(lookup, "QT_QPA_PLATFORM") && !appVariableSet(lookup, "DISPLAY") &&
           !appVariableSet(lookup, "WAYLAND_DISPLAY");
}

void chooseOffscreenPlatformWhenHeadless() {
    if (!needsOffscreenPlatform(&std::getenv))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No OpenGL without a display: Qt Quick draws in software.
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    std::fputs(
        "tidewick-app: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
        "starting on the offscreen platform, so no window is shown\n",
        stderr);
}

int run(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("Tidewick"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tidewick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tidewick"));
    // Closing the last window leaves the application receiving from the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto arguments = application.arguments();
    SingleInstance instance(SingleInstance::defaultSocketFile());
    switch (instance.claim(arguments.mid(1), QDir::currentPath())) {
        case SingleInstance::Role::forwarded:
            return 0;
        case SingleInstance::Role::busy:
            std::fprintf(stderr, "tidewick-app: Tidewick is running but did not answer (%s)\n",
                         instance.error().toUtf8().constData());
            return 1;
        case SingleInstance::Role::failed:
            std::fprintf(stderr,
                         "tidewick-app: cannot make sure that only one copy runs (%s); "
                         "starting anyway\n",
                         instance.error().toUtf8().constData());
            break;
        case SingleInstance::Role::primary:
            break;
    }

    // --- Maker's links: the product the help links and the about window speak for. ---
    MakerProduct::registerOnce(QStringLiteral("tidewick"), QStringLiteral("Tidewick"));
    // --- end of maker's links ---
    AppModel* model = nullptr;
    // A disabled control is disabled to a screen reader too.
    installDisabledState();
    QQmlApplicationEngine engine;
    // The menu commands outlive the windows whose menus bind to them (locals end in reverse
    // order): a window ending after them would read a null `commands` on the way out.
    std::unique_ptr<TidewickCommands> commands;
    AppScenes scenes(engine);
    auto& windows = WindowCoordinator::shared();
    // --- Updates: the updater starts while the application is built, before any window. Its
    // window raises itself, so nothing else is brought forward for a check. ---
    installUpdates(engine, {[&windows] {
                                return windows.activationPolicy() != ActivationPolicy::accessory;
                            },
                            nullptr});
    // --- end of updates ---
    TidewickURLHandling urls;
    urls.openWindow = [&scenes](const QString& identifier) { scenes.open(identifier); };
    urls.presentAlert = [](const QString& title, const QString& message) {
        presentAlert(title, message);
    };
    installAlertSink(std::make_shared<WindowAlertSink>(scenes));
    // --- Tray: the status item and its popover; the update module plugs in through `updates`. ---
    PendingUpdateLink updates;
    std::unique_ptr<TrayPresence> tray;
    // The send-text panel belongs to the sending interface, installed after launch.
    std::function<void(const std::optional<std::vector<Peer>>&)> presentSendTextPanel;
    // --- end of tray
    QQuickWindow* mainWindow = nullptr;
    std::unique_ptr<OnboardingModel> walk;
    // The walk-through's browser link: the link sheets live in the main window.
    std::function<void(const QString&)> openLinkFromWalk;

    LaunchSteps steps;
    steps.createModel = [&] {
        model = &AppModel::shared();
        // --- First run: the walk-through decides from the stored keys whether it shows. ---
        auto effects = OnboardingEffects::of(*model);
        effects.openBrowserLink = [&openLinkFromWalk](const QString& kind) {
            if (openLinkFromWalk)
                openLinkFromWalk(kind);
        };
        walk = std::make_unique<OnboardingModel>(UserDefaults::standard(), std::move(effects));
        // Without a walk-through the engine starts at once; with one, only when its
        // permissions step is left (nothing is announced before).
        if (!walk->step())
            model->setDiscoveryIntroduced(true);
        // --- end of first run ---
        commands = std::make_unique<TidewickCommands>(*model, windows);
        // The walk-through shows in the main window: its commands wait until it is over.
        commands->onboardingFinished = [&walk] { return !walk->step(); };
        QObject::connect(walk.get(), &OnboardingModel::stepChanged, commands.get(),
                         &TidewickCommands::changed);
        // --- Transfer hub: the menu's "Send or Receive…" opens it in the main window. ---
        installTransferHub(*commands);
        // --- end of transfer hub ---
        // --- Updates: Help > Check for Updates… follows the updater. ---
        commands->checkForUpdatesAction = [] { QuillionUpdater::shared().checkForUpdates(); };
        commands->canCheckForUpdates = [] { return QuillionUpdater::shared().canCheckForUpdates(); };
        QObject::connect(&QuillionUpdater::shared(), &QuillionUpdater::canCheckForUpdatesChanged,
                         commands.get(), &TidewickCommands::changed);
        // --- end of updates ---
        // Qt.quit() from the menu (File > Quit Tidewick, Ctrl+Q) ends the application as the
        // tray's Quit does.
        QObject::connect(&engine, &QQmlEngine::quit, commands.get(), &TidewickCommands::quit,
                         Qt::QueuedConnection);
    };
    steps.declareScenes = [&] {
        auto* context = engine.rootContext();
        context->setContextProperty(QStringLiteral("appModel"), model);
        context->setContextProperty(QStringLiteral("receivingPreferences"), &model->receiving());
        context->setContextProperty(QStringLiteral("devicesModel"), &model->devices());
        context->setContextProperty(QStringLiteral("onboardingModel"), walk.get());
        context->setContextProperty(QStringLiteral("commands"), commands.get());
        context->setContextProperty(QStringLiteral("windows"), &windows);
        context->setContextProperty(QStringLiteral("mainWindowState"), &MainWindowState::shared());
        context->setContextProperty(QStringLiteral("incomingInbox"), &IncomingInbox::shared());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // History: the window reads the controller; the automation centre records in it.
        installHistory(engine, *model, [&scenes] { scenes.open(QStringLiteral("history")); });
        scenes.receiving = &model->receiving();
        scenes.app = model;
        mainWindow = scenes.window(QStringLiteral("main"));
        // The board multisamples its routes only where a graphics card draws the window.
        if (mainWindow)
            RenderDevice::shared().watch(mainWindow);
        // --- browser link: hooks on the model, the link sheets and their File menu commands ---
        if (mainWindow)
            installBrowserLinkSheets(engine, mainWindow, *model);
        // --- end browser link ---
        // --- Bluetooth: the send panel, the hub's way and File > Send via Bluetooth… ---
        installBluetooth(engine, mainWindow);
        // --- end Bluetooth ---
    };
    steps.scenesReady = [&] { return mainWindow != nullptr; };
    steps.prepareActivationPolicy = [&] {
        windows.prepareActivationPolicy(WindowCoordinator::launchedAsLoginItem(arguments));
    };
    steps.applyTheme = [] { QuillionThemeStore::shared().apply(); };
    std::unique_ptr<IncomingPanelHost> incomingPanels;
    steps.startNotifier = [&] {
        if (auto* queue = dynamic_cast<RequestQueue*>(&model->requests()))
            Notifier::shared().start(*model, *queue);
        incomingPanels = installIncomingPanels(engine, *model);
    };
    steps.installStatusItem = [&] {
        PopoverActions actions;
        actions.showMain = [&windows] { windows.showMain(); };
        actions.showSettings = [&windows] { windows.showSettings(); };
        actions.showAbout = [&windows] { windows.showAbout(); };
        actions.presentSendTextPanel = [&presentSendTextPanel](const auto& recipients) {
            if (presentSendTextPanel)
                presentSendTextPanel(recipients);
        };
        actions.presentHub = [](HubDirection direction, OtherDeviceKind kind) {
            TransferHub::shared().present(direction, kind);
        };
        actions.quit = [&commands] {
            if (commands)
                commands->quit();
        };
        actions.reveal = [](const std::vector<std::filesystem::path>& files) {
            SystemDesktopServices().reveal(files);
        };
        tray = std::make_unique<TrayPresence>(engine, *model, walk.get(), updates,
                                              std::move(actions));
        const bool trayHosted = tray->install();
        if (walk)
            walk->setTrayHosted(trayHosted);
        if (!trayHosted)
            std::fputs("tidewick-app: the desktop shows no tray items; start Tidewick again "
                       "to bring its window\n",
                       stderr);
        // Without a tray, the first close of the main window says where Tidewick went.
        QObject::connect(&windows, &WindowCoordinator::mainWindowClosed, &windows,
                         [&tray] { Notifier::shared().mainWindowClosed(tray && tray->isShown()); });
    };
    steps.startModel = [&] { model->start(); };
    steps.attachMainWindow = [&] {
        // The walk-through's browser link: the link sheets come up over it in the main window.
        openLinkFromWalk = [&windows](const QString& kind) {
            windows.showMain();
            HubActions::shared().presentBrowserLink(kind, 0.35);
        };
        windows.attach(
            mainWindow, [&scenes](const QString& identifier) { scenes.open(identifier); },
            [&scenes] { scenes.open(QStringLiteral("settings")); });
    };
    runLaunch(steps);
    if (!mainWindow) {
        reportStartFailure(mainWindowFailure(scenes.lastError()), QDBusConnection::sessionBus(),
                           QGuiApplication::platformName() != QLatin1String("offscreen"));
        return 1;
    }
    QObject::connect(&application, &QApplication::aboutToQuit, model,
                     [model] { model->stopForQuit(); });
    // The start-up benchmark times the main window's first frame from the process's start.
    if (qEnvironmentVariableIsSet("TIDEWICK_REPORT_FIRST_FRAME")) {
        auto* once = new QObject(mainWindow);
        QObject::connect(mainWindow, &QQuickWindow::frameSwapped, once, [once] {
            std::fputs("tidewick-app: first frame\n", stderr);
            std::fflush(stderr);
            once->deleteLater();
        });
    }
    // Launch ends with the spoken progress of transfers for screen-reader users.
    ProgressAnnouncer::shared().start(*model);
    // The accessibility walk's view of what the windows draw (only when a test asks for it).
    startSceneReport();

    // --- Sending: the send picker (links, arguments, Pick Files…), the send-text panel and
    // Ctrl+V into the tray. The picker is opened only through `urls.presentSendPicker`.
    auto sending = installSendingInterface(engine, *model, *mainWindow, *commands);
    urls.presentSendPicker = [&sending](SendPickerRequest request) {
        sending->presentSendPicker(std::move(request));
    };
    urls.pickFiles = [&commands] { commands->pickFiles(); };
    presentSendTextPanel = [&sending, model](const std::optional<std::vector<Peer>>& recipients) {
        sending->textPanels->present(*model, recipients);
    };
    // --- end of sending
    // --- Quick Share: the controller's panels, the hub's way, the menu and the settings; phones
    // see this computer from here on when the switch is on.
    installQuickShare(engine, model->receiving().folderInUse(), *model);
    // The tray lists the phones' offers beside the waiting requests.
    if (tray)
        tray->presenter().setQuickShare(&QuickShareController::shared());
    // --- end of Quick Share
    // ---- automation front ends (begin): the control socket, hand-off, the session bus object
    // and the command-line tool's installer, all over the one send picker.
    AutomationFrontEnds automation(
        *model,
        [&sending](SendPickerRequest request, std::optional<std::filesystem::path> cleanup) {
            sending->enqueueSendPicker(std::move(request), std::move(cleanup));
        },
        [](const QString& title, const QString& message) { presentAlert(title, message); },
        [&windows] { windows.showMain(); });
    engine.rootContext()->setContextProperty(QStringLiteral("cliInstaller"), automation.installer());
    automation.start();
    QObject::connect(&application, &QApplication::aboutToQuit, &application,
                     [&automation] { automation.stop(); });
    // ---- automation front ends (end)

    // Another start of the program: its URLs and files, `--send`'s file chooser, or (with none)
    // bringing the window.
    auto handleStart = [&urls, &windows](const QStringList& given, const QString& directory) {
        if (urls.handleArguments(given, directory))
            return;
        const auto shown = QGuiApplication::topLevelWindows();
        if (std::none_of(shown.begin(), shown.end(), [](QWindow* w) { return w->isVisible(); }))
            windows.showMain();
    };
    QObject::connect(&instance, &SingleInstance::received, &application,
                     [handleStart](const QStringList& given, const QString& directory) {
                         handleStart(given, directory);
                     });
    const auto ownArguments = arguments.mid(1);
    const auto directory = QDir::currentPath();
    QTimer::singleShot(0, &application, [&urls, ownArguments, directory] {
        urls.handleArguments(ownArguments, directory);
    });
    return application.exec();
}

}  // namespace tidewick::app
