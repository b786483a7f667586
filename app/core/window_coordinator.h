#pragma once
// Whether the application shows a main window or lives in the tray only, and bringing its
// windows forward. "Regular" is the application with its main window on the taskbar; "accessory"
// is the tray icon alone (or the background, without a tray): a Linux desktop shows a running
// application only through its windows, so there is no launcher icon to keep without one. A start
// as a login item ("--autostart") after the first run keeps the main window out of sight until the
// user asks for it.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>

#include <functional>
#include <optional>

#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

class AppModel;

enum class ActivationPolicy { regular, accessory };

// The decisions, apart from any window.
namespace window_policy {

struct Preparation {
    bool suppressMainWindow = false;
    // nullopt leaves the policy as it is (accessory follows when the main window attaches).
    std::optional<ActivationPolicy> policy;
    friend bool operator==(const Preparation&, const Preparation&) = default;
};
Preparation prepare(bool discoveryIntroduced, bool launchedAsLoginItem);

struct MainWindow {
    bool exists = false;
    bool visible = false;
    bool minimized = false;
    bool exposed = false;
};
// Whether the main window counts as hidden; `visible` given overrides what the window says.
bool hidden(std::optional<bool> visible, const MainWindow& window, bool suppressMainWindow);
ActivationPolicy policy(bool hidden);
bool onScreen(const MainWindow& window, bool suppressMainWindow);

// The frame of a window made `extra` wider inside `available` (the screen's free area), moved
// left when it would pass the right edge; nullopt when it cannot grow.
std::optional<QRect> widened(const QRect& frame, const QRect& available, double extra);

}  // namespace window_policy

// Whether the main window is really on screen; main-window views observe it.
class MainWindowState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOnScreen READ isOnScreen NOTIFY changed)

public:
    using QObject::QObject;
    static MainWindowState& shared();
    bool isOnScreen() const { return isOnScreen_; }
    void setOnScreen(bool on);

signals:
    void changed();

private:
    bool isOnScreen_ = false;
};

class WindowCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool suppressMainWindow READ suppressMainWindow NOTIFY changed)

public:
    using OpenWindow = std::function<void(const QString& identifier)>;
    struct Options {
        UserDefaults* defaults = nullptr;
        // Told whether the main window is on screen (the application model's discovery).
        std::function<void(bool)> mainWindowOnScreen;
        // The application's own way to front itself.
        std::function<void()> activate;
        MainWindowState* state = nullptr;
    };

    explicit WindowCoordinator(Options options, QObject* parent = nullptr);
    static WindowCoordinator& shared();

    void prepareActivationPolicy(bool launchedAsLoginItem);
    // The main window as it appears, with how to open scenes ("main", "history", "about") and
    // the settings window.
    void attach(QWindow* window, OpenWindow openWindow, std::function<void()> openSettings);
    Q_INVOKABLE void showMain();
    void showAbout(const OpenWindow& fallback);
    Q_INVOKABLE void showAbout() { showAbout(OpenWindow{}); }
    Q_INVOKABLE void showSettings();
    void updateActivationPolicy(std::optional<bool> mainWindowVisible = std::nullopt);
    void updateOnScreenState();
    bool widenMainWindow(double extra);

    bool suppressMainWindow() const { return suppressMainWindow_; }
    std::optional<ActivationPolicy> activationPolicy() const { return policy_; }
    QWindow* mainWindow() const { return mainWindow_; }

    // "--autostart" among the program's arguments: the login item started it.
    static bool launchedAsLoginItem(const QStringList& arguments);

signals:
    void changed();
    // The person closed the main window (the application runs on).
    void mainWindowClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    window_policy::MainWindow windowFacts() const;
    void setPolicy(ActivationPolicy policy, bool activate);
    void front();

    Options options_;
    QPointer<QWindow> mainWindow_;
    OpenWindow openWindowAction_;
    std::function<void()> openSettingsAction_;
    QList<QMetaObject::Connection> observers_;
    bool suppressMainWindow_ = false;
    std::optional<ActivationPolicy> policy_;
};

}  // namespace tidewick::app
