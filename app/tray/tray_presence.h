#pragma once
// The tray in the running application: the status item controller, the item on the session
// bus (when the desktop has a tray), the popover's window and its presenter.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/tray/menu_bar_popover.h"
#include "app/tray/status_item_controller.h"

class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

class AppModel;
class OnboardingModel;
class StatusNotifierItem;
class UpdateAvailability;

// Where the popover goes for a click at `anchor`: centred under it, or over it when the click
// is in the lower half of the screen (a tray at the bottom), kept inside `available`.
QRect popoverGeometry(const QRect& available, QSize size, QPoint anchor);

class TrayPresence {
public:
    TrayPresence(QQmlEngine& engine, AppModel& model, OnboardingModel* onboarding,
                 UpdateAvailability& updates, PopoverActions actions);
    ~TrayPresence();

    // The item on the session bus; gives whether the desktop shows it now. Without a tray yet
    // the item waits for one, and the walk-through hears when a tray takes it.
    bool install();
    // Whether a tray host shows the item now (it may come later than the application).
    bool isShown() const;

    StatusItemController& controller() { return *controller_; }
    MenuBarPopoverPresenter& presenter() { return *presenter_; }
    QQuickWindow* window() const;

private:
    class Surface;
    StatusNotifierItem* item_ = nullptr;  // owned by the controller
    std::unique_ptr<StatusItemController> controller_;
    std::unique_ptr<MenuBarPopoverPresenter> presenter_;
    std::unique_ptr<Surface> surface_;
    AppModel& model_;
    OnboardingModel* onboarding_;
    UpdateAvailability& updates_;
};

}  // namespace tidewick::app
