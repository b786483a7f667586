/*
 * Turns the state of the main window into a policy (regular or accessory) and an on-screen flag,
 * and shows, fronts or widens the window. The rules are plain functions over a small record of
 * window facts; the coordinator gathers the facts, asks the rules and applies the answer.
 * prepareActivationPolicy() belongs before attach(), which reads the suppress flag set there to
 * choose between hiding and showing. From then on window signals and filtered events drive the two
 * update methods, and showMain() lifts the suppression.
 */
#include "app/core/window_coordinator.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cmath>

#include "app/core/app_model.h"
#include "app/core/preferences.h"

namespace tidewick::app {

// MARK: Decisions

namespace window_policy {

// Both conditions are needed: until discovery has been introduced, even a login start shows the
// window.
Preparation prepare(bool discoveryIntroduced, bool launchedAsLoginItem) {
    if (discoveryIntroduced && launchedAsLoginItem)
        return {true, std::nullopt};
    return {false, ActivationPolicy::regular};
}

// A minimized window still counts as shown unless suppressed, so minimizing does not turn the
// application into a tray-only one. With exists true, visible false, minimized true and no
// suppression the answer is false.
bool hidden(std::optional<bool> visible, const MainWindow& window, bool suppressMainWindow) {
    if (visible)
        return !*visible;
    if (!window.exists)
        return true;
    if (window.visible)
        return suppressMainWindow;
    return window.minimized ? suppressMainWindow : true;
}

ActivationPolicy policy(bool hidden) {
    return hidden ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

// Stricter than the opposite of hidden(): a minimized or unexposed window can keep the regular
// policy and still not be on screen.
bool onScreen(const MainWindow& window, bool suppressMainWindow) {
    return window.exists && !suppressMainWindow && window.visible && !window.minimized &&
           window.exposed;
}

std::optional<QRect> widened(const QRect& frame, const QRect& available, double extra) {
    // Written as !(extra > 0) so that NaN is refused too. The finite and width tests come before
    // the cast below, because converting a double too large for int is undefined.
    if (!(extra > 0) || !std::isfinite(extra) || extra > available.width())
        return std::nullopt;
    const int newWidth = frame.width() + static_cast<int>(std::ceil(extra));
    if (available.width() < newWidth)
        return std::nullopt;
    // Example: a frame at x 1000, 800 wide, with extra 200 on a free area 0 to 1920 becomes 1000
    // wide and would end at 2000, so its left edge moves to 920. The width test above keeps that
    // left edge inside the area.
    QRect result(frame.x(), frame.y(), newWidth, frame.height());
    if (result.x() + newWidth > available.x() + available.width())
        result.moveLeft(available.x() + available.width() - newWidth);
    return result;
}

}  // namespace window_policy

// MARK: On-screen state

MainWindowState& MainWindowState::shared() {
    // Never deleted, so it stays valid for code that runs while the process shuts down.
    static auto* state = new MainWindowState;
    return *state;
}

// The new value is stored before the signal goes out, so listeners read the new state; setting the
// same value again emits nothing.
void MainWindowState::setOnScreen(bool on) {
    if (std::exchange(isOnScreen_, on) != on)
        emit changed();
}

// MARK: The coordinator

WindowCoordinator::WindowCoordinator(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // With this fallback updateOnScreenState() can use the pointer without a test.
    if (!options_.state)
        options_.state = &MainWindowState::shared();
}

WindowCoordinator& WindowCoordinator::shared() {
    static auto* coordinator = [] {
        Options options;
        options.defaults = &UserDefaults::standard();
        // The model is looked up when the callback runs, not while the coordinator is being built.
        options.mainWindowOnScreen = [](bool on) { AppModel::shared().setMainWindowOnScreen(on); };
        return new WindowCoordinator(std::move(options));
    }();
    return *coordinator;
}

bool WindowCoordinator::launchedAsLoginItem(const QStringList& arguments) {
    return arguments.mid(1).contains(QStringLiteral("--autostart"));
}

void WindowCoordinator::prepareActivationPolicy(bool launchedAsLoginItem) {
    // Missing defaults or an unset value count as not introduced, which leads to a visible window.
    const bool introduced =
        options_.defaults
            ? defaultsBool(*options_.defaults, defaults_keys::discoveryIntroduced).value_or(false)
            : false;
    const auto preparation = window_policy::prepare(introduced, launchedAsLoginItem);
    suppressMainWindow_ = preparation.suppressMainWindow;
    if (preparation.policy)
        setPolicy(*preparation.policy, false);
    emit changed();
}

window_policy::MainWindow WindowCoordinator::windowFacts() const {
    window_policy::MainWindow facts;
    // The QPointer becomes null when the window is destroyed; the facts then stay false and
    // hidden() answers true.
    if (!mainWindow_)
        return facts;
    facts.exists = true;
    facts.visible = mainWindow_->isVisible();
    facts.minimized = (mainWindow_->windowStates() & Qt::WindowMinimized) != 0;
    facts.exposed = mainWindow_->isExposed();
    return facts;
}

void WindowCoordinator::attach(QWindow* window, OpenWindow openWindow,
                               std::function<void()> openSettings) {
    openWindowAction_ = std::move(openWindow);
    openSettingsAction_ = std::move(openSettings);
    // Attaching the same window again replaces the two actions above but must not add a second set
    // of connections.
    if (window == mainWindow_)
        return;
    for (const auto& connection : observers_)
        disconnect(connection);
    observers_.clear();
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = window;
    if (!window)
        return;
    window->installEventFilter(this);
    observers_ << connect(window, &QWindow::windowStateChanged, this,
                          [this] { updateOnScreenState(); });
    observers_ << connect(window, &QWindow::visibleChanged, this,
                          [this] { updateOnScreenState(); });
    observers_ << connect(window, &QWindow::activeChanged, this, [this, window] {
        if (!window->isActive())
            return;
        // Activation during suppression hides the window again. showMain() clears the flag before
        // showing, so its own activation passes.
        if (suppressMainWindow_)
            window->hide();
        else
            updateActivationPolicy();
        updateOnScreenState();
    });
    if (suppressMainWindow_)
        window->hide();  // never mapped
    else
        window->show();
    updateActivationPolicy();
    updateOnScreenState();
}

bool WindowCoordinator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainWindow_) {
        switch (event->type()) {
            case QEvent::Close:
                // Closing keeps the window object for the next showMain(), like a reopened scene.
                QTimer::singleShot(0, this, [this] {
                    // Deferred because a filter sees the event before the window acts on it. The
                    // explicit false outranks the window's own facts, such as a minimized state
                    // that would count as shown.
                    updateActivationPolicy(false);
                    updateOnScreenState();
                    emit mainWindowClosed();
                });
                break;
            case QEvent::Expose:
            case QEvent::Hide:
            case QEvent::Show:
                QTimer::singleShot(0, this, [this] { updateOnScreenState(); });
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowCoordinator::setPolicy(ActivationPolicy policy, bool activate) {
    policy_ = policy;
    emit changed();
    if (activate)
        front();
}

// Does not show a hidden window; showMain() therefore shows it first.
void WindowCoordinator::front() {
    if (options_.activate)
        options_.activate();
    if (mainWindow_ && mainWindow_->isVisible()) {
        mainWindow_->raise();
        mainWindow_->requestActivate();
    }
}

void WindowCoordinator::updateActivationPolicy(std::optional<bool> mainWindowVisible) {
    const bool isHidden =
        window_policy::hidden(mainWindowVisible, windowFacts(), suppressMainWindow_);
    const auto wanted = window_policy::policy(isHidden);
    // An empty policy_ differs from both values, so the first call applies one. Later the test
    // stops a loop: front() requests activation, and activation calls this method again.
    if (policy_ == wanted)
        return;
    setPolicy(wanted, !isHidden);
}

// setOnScreen() drops repeats, but the callback is told on each call, even when the value is
// unchanged.
void WindowCoordinator::updateOnScreenState() {
    const bool on = window_policy::onScreen(windowFacts(), suppressMainWindow_);
    options_.state->setOnScreen(on);
    if (options_.mainWindowOnScreen)
        options_.mainWindowOnScreen(on);
}

void WindowCoordinator::showMain() {
    // Cleared first: otherwise the activation handler would hide the window again and onScreen()
    // would answer false.
    suppressMainWindow_ = false;
    emit changed();
    // Kept before setPolicy() overwrites it, as it decides whether the second fronting is needed.
    const auto before = policy_;
    setPolicy(ActivationPolicy::regular, false);
    if (mainWindow_) {
        if (mainWindow_->windowStates() & Qt::WindowMinimized)
            mainWindow_->showNormal();
        mainWindow_->show();
        front();
    } else if (openWindowAction_) {
        openWindowAction_(QStringLiteral("main"));
    }
    updateOnScreenState();
    if (before == ActivationPolicy::regular)
        return;
    // A tray-only application becomes a window application: front it once more after the
    // window system has caught up.
    QPointer<WindowCoordinator> self(this);
    QTimer::singleShot(150, this, [self] {
        if (self)
            self->front();
    });
}

void WindowCoordinator::showAbout(const OpenWindow& fallback) {
    if (options_.activate)
        options_.activate();
    // The action from attach() wins over the fallback; with neither, nothing opens.
    const auto& action = openWindowAction_ ? openWindowAction_ : fallback;
    if (action)
        action(QStringLiteral("about"));
}

void WindowCoordinator::showSettings() {
    if (options_.activate)
        options_.activate();
    if (openSettingsAction_)
        openSettingsAction_();
    else if (openWindowAction_)
        openWindowAction_(QStringLiteral("settings"));
}

bool WindowCoordinator::widenMainWindow(double extra) {
    // Hidden and full-screen windows are left untouched, and without a screen there is no free
    // area to measure against.
    if (!mainWindow_ || !mainWindow_->isVisible() ||
        (mainWindow_->windowStates() & Qt::WindowFullScreen) || !mainWindow_->screen())
        return false;
    auto frame = window_policy::widened(mainWindow_->geometry(),
                                        mainWindow_->screen()->availableGeometry(), extra);
    if (!frame)
        return false;
    mainWindow_->setGeometry(*frame);
    return true;
}

}  // namespace tidewick::app
