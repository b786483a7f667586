#pragma once
// The application's tray presence: one controller for the whole run owns the tray item (its
// image drawn from the transfers, the waiting requests and the update flag, redrawn at most
// twice a second while progress moves), the popover beside it with the close guard, and the
// files dropped for the popover's send-to mode. Main thread only; time is the steady clock's.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/tray/menu_bar_state.h"
#include "kit/engine/completion_texts.h"
#include "kit/foundations/redraw_throttle.h"

namespace tidewick::app {

class AppModel;
class IncomingInbox;
class UpdateAvailability;

// The icon as drawn: its state, and whether the update dot is added (only without a request dot).
struct StatusImage {
    StatusIconState state;
    bool updateDot = false;
    friend bool operator==(const StatusImage&, const StatusImage&) = default;
};
QImage renderStatusImage(const StatusImage& image, double pixelRatio);

// The item in the desktop's tray.
class StatusButton {
public:
    virtual ~StatusButton() = default;
    virtual void setImage(const StatusImage& image) = 0;
    virtual void setAccessibilityLabel(const QString& label) = 0;
    virtual void setHighlighted(bool on) = 0;
};

// The popover's window.
class PopoverSurface {
public:
    virtual ~PopoverSurface() = default;
    virtual bool isShown() const = 0;
    // Beside `anchor` (screen coordinates; none: where it was last shown).
    virtual void show(std::optional<QPoint> anchor, bool activate, bool animate) = 0;
    virtual void close() = 0;
    // Gives the popover the keyboard.
    virtual void makeKey() = 0;
};

class StatusItemController : public QObject {
    Q_OBJECT

public:
    static constexpr double redrawInterval = 0.5;
    static constexpr double closeGuard = 0.45;

    struct Clock {
        std::function<double()> uptime;
        // Runs the work on the main thread after the seconds.
        std::function<void(double, std::function<void()>)> after;
        static Clock steady();
    };
    struct Hooks {
        // The application forward without raising its windows.
        std::function<void()> activate;
        std::function<bool()> reduceMotion;
    };

    explicit StatusItemController(Clock clock = Clock::steady(), QObject* parent = nullptr);
    ~StatusItemController() override;

    MenuBarState& state() { return state_; }

    // Once: the item (none when the desktop has no tray), the popover and the subscriptions.
    // A second call does nothing.
    void install(AppModel* model, IncomingInbox& inbox, UpdateAvailability& updates,
                 std::unique_ptr<StatusButton> button, PopoverSurface* popover, Hooks hooks);
    bool installed() const { return installed_; }
    bool hasItem() const { return button_ != nullptr; }

    // A click on the item (left or right), at a screen position when the tray gives one.
    void buttonPressed(std::optional<QPoint> at = std::nullopt);
    // The popover's transient close (a click elsewhere): allowed on purpose or after the guard.
    bool popoverShouldClose() const;
    // Every close of the popover ends here.
    void popoverDidClose();
    // The popover's own close action.
    void closePopover();
    // Files to send from the popover's send-to mode.
    void handleDrop(const QList<QUrl>& urls);
    void showPopover(bool activate, std::optional<QPoint> at = std::nullopt);

    void offerIcon(const StatusIconState& state);
    const std::optional<StatusIconState>& drawnIcon() const { return drawnIcon_; }
    bool hasPendingUpdate() const { return hasPendingUpdate_; }

private:
    void drawIcon(const StatusIconState& state);
    void flushIcon();
    void iconInputsChanged();
    void updateFlagChanged();

    Clock clock_;
    MenuBarState state_;
    std::unique_ptr<StatusButton> button_;
    PopoverSurface* popover_ = nullptr;
    QPointer<AppModel> model_;
    QPointer<IncomingInbox> inbox_;
    QPointer<UpdateAvailability> updates_;
    Hooks hooks_;
    bool installed_ = false;
    RedrawThrottle<StatusIconState> throttle_{redrawInterval};
    bool flushScheduled_ = false;
    std::optional<StatusIconState> drawnIcon_;
    bool hasPendingUpdate_ = false;
    double shownAt_ = 0;
    bool closingOnPurpose_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tidewick::app
