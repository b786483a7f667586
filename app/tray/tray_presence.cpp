/*
 * Puts the application's item in the desktop tray over D-Bus and ties it to a QML popover window.
 * The constructor builds the controller, then the presenter on the controller's state, then the
 * window wrapper on both; install() afterwards registers the item and hands it to the controller.
 * A click travels from the item to the controller, which shows or closes the window through the
 * PopoverSurface interface. When the window's visibility changes, the presenter is told, and a
 * hide is also reported back to the controller.
 */
#include "app/tray/tray_presence.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cstdio>

#include "app/core/app_model.h"
#include "app/core/notifications.h"
#include "app/core/preferences.h"
#include "app/onboarding/onboarding_model.h"
#include "app/tray/status_notifier_item.h"
#include "app/tray/update_availability.h"
#include "design/system_appearance.h"

namespace tidewick::app {

// Centres the popover on the anchor, below it in the upper half of the screen and above it
// otherwise, then pushes it inside the available area. With an area of 1920 by 1080 at the origin,
// a size of 320 by 400 and the anchor (1900, 10), x goes from 1740 to 1600 and y is 14.
QRect popoverGeometry(const QRect& available, QSize size, QPoint anchor) {
    const int gap = 4;
    int x = anchor.x() - size.width() / 2;
    int y = anchor.y() < available.center().y() ? anchor.y() + gap
                                                 : anchor.y() - gap - size.height();
    // QRect's right() and bottom() are the last pixel inside, hence the + 1. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp does not allow; a popover
    // larger than the area starts at its left or top edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

// The popover's frameless window; a loss of activation is the click elsewhere that closes it.
class TrayPresence::Surface final : public QObject, public PopoverSurface {
public:
    Surface(QQmlEngine& engine, MenuBarPopoverPresenter& presenter,
            StatusItemController& controller)
        : presenter_(presenter), controller_(controller) {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/tray/MenuBarPopoverWindow.qml")));
        // Creation is split in two so that the presenter is set before completeCreate() finishes
        // the component.
        auto* object = component.beginCreate(engine.rootContext());
        window_ = qobject_cast<QQuickWindow*>(object);
        if (!window_) {
            std::fprintf(stderr, "tidewick-app: MenuBarPopoverWindow.qml: %s\n",
                         component.errorString().toUtf8().constData());
            // window_ stays null from here on: isShown() is false, the other calls do nothing, and
            // install() gives the controller no popover.
            delete object;
            return;
        }
        window_->setProperty("presenter", QVariant::fromValue<QObject*>(&presenter));
        component.completeCreate();
        window_->setObjectName(QStringLiteral("trayPopover"));
        // The controller can refuse the close: just after showing, a brief loss of activation must
        // not hide the popover again.
        connect(window_, &QWindow::activeChanged, this, [this] {
            if (window_->isVisible() && !window_->isActive() && controller_.popoverShouldClose())
                window_->hide();
        });
        // Hidden, the popover's rows are not kept up to date.
        presenter_.setShown(window_->isVisible());
        // Both close() and a loss of activation end in hide(), so this one handler reports either
        // to the controller.
        connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
            presenter_.setShown(visible);
            if (!visible)
                controller_.popoverDidClose();
        });
        // Above its anchor the popover's top depends on its height, so new rows mean placing it
        // again. place() keeps the size and so does not set this off again.
        connect(window_, &QWindow::heightChanged, this, [this] {
            if (window_->isVisible() && anchor_)
                place();
        });
    }
    ~Surface() override { delete window_; }

    QQuickWindow* window() const { return window_; }

    bool isShown() const override { return window_ && window_->isVisible(); }
    void show(std::optional<QPoint> anchor, bool, bool animate) override {
        if (!window_)
            return;
        // The last anchor is kept, so a later show without a position opens at the same place.
        if (anchor)
            anchor_ = anchor;
        if (!anchor_) {
            // No position from the tray: the top right of the screen, where trays usually are.
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            anchor_ = QPoint(screen.right() - 160, screen.top());
        }
        window_->setProperty("animate", animate);
        presenter_.setShown(true);  // its rows first: they give the popover its height
        place();
        window_->show();
        window_->raise();
    }
    void close() override {
        if (window_)
            window_->hide();
    }
    void makeKey() override {
        if (window_)
            window_->requestActivate();
    }

private:
    // Needs anchor_ to be set. An anchor that lies on no screen falls back to the primary one.
    void place() {
        auto* screen = QGuiApplication::screenAt(*anchor_);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        window_->setGeometry(
            popoverGeometry(screen->availableGeometry(), window_->size(), *anchor_));
    }

    MenuBarPopoverPresenter& presenter_;
    StatusItemController& controller_;
    QQuickWindow* window_ = nullptr;
    std::optional<QPoint> anchor_;
};

TrayPresence::TrayPresence(QQmlEngine& engine, AppModel& model, OnboardingModel* onboarding,
                           UpdateAvailability& updates, PopoverActions actions)
    : controller_(std::make_unique<StatusItemController>()),
      model_(model),
      onboarding_(onboarding),
      updates_(updates) {
    auto* controller = controller_.get();
    // Replaces whatever close action the caller passed. The raw pointer stays good when the
    // unique_ptr is moved, as the controller itself does not move.
    actions.close = [controller] { controller->closePopover(); };
    presenter_ = std::make_unique<MenuBarPopoverPresenter>(model, controller_->state(),
                                                           IncomingInbox::shared(), updates,
                                                           onboarding, std::move(actions));
    surface_ = std::make_unique<Surface>(engine, *presenter_, *controller_);
}

// Defined here because Surface is a complete type in this file alone.
TrayPresence::~TrayPresence() = default;

bool TrayPresence::isShown() const {
    return item_ && item_->isRegistered();
}

QQuickWindow* TrayPresence::window() const { return surface_->window(); }

bool TrayPresence::install() {
    // The offscreen platform has no desktop to show an item on.
    std::unique_ptr<StatusNotifierItem> item;
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        item = StatusNotifierItem::watchOn(QDBusConnection::sessionBus());
    // Read before the item is moved away, and returned at the end: an item that registers later
    // still gives false here and is announced by its registered signal.
    const bool has = item && item->isRegistered();
    // A plain pointer for isShown(); ownership goes to the controller below.
    item_ = item.get();
    GeneralPreferences::shared().setTrayShown(has);
    if (item) {
        QObject::connect(item.get(), &StatusNotifierItem::registered, item.get(),
                         [] { GeneralPreferences::shared().setTrayShown(true); });
        QObject::connect(item.get(), &StatusNotifierItem::activated, controller_.get(),
                         [controller = controller_.get()](QPoint at) {
                             controller->buttonPressed(at);
                         });
        // Onboarding hears of a late registration here; when the item is registered already, the
        // caller has the return value.
        if (!has && onboarding_)
            QObject::connect(item.get(), &StatusNotifierItem::registered, onboarding_,
                             [walk = onboarding_] { walk->setTrayHosted(true); });
    }
    StatusItemController::Hooks hooks;
    // The popover takes the keyboard itself; nothing else of the application is raised.
    hooks.activate = [] {};
    hooks.reduceMotion = [] { return QuillionSystemAppearance::shared().reduceMotion(); };
    // Comes after the connections, since the move leaves item null. On the offscreen platform the
    // controller gets a null item.
    controller_->install(&model_, IncomingInbox::shared(), updates_, std::move(item),
                         surface_->window() ? surface_.get() : nullptr, std::move(hooks));
    return has;
}

}  // namespace tidewick::app
