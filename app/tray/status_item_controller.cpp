/*
 * Drives the tray item from two sides. Model and inbox changes become an icon state that passes
 * through the throttle and is drawn at once or by a later flush, while a change of the update flag
 * redraws the last icon directly. Clicks and drops lead to the popover, whose closing ends in
 * popoverDidClose, where highlight, dropped files and the model's visibility are reset. Until
 * install has supplied a button and a popover, clicks do nothing.
 */
#include "app/tray/status_item_controller.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

#include "app/core/app_model.h"
#include "app/core/notifications.h"
#include "app/core/request_queue.h"
#include "app/tray/status_icon.h"
#include "app/tray/update_availability.h"

namespace tidewick::app {

QImage renderStatusImage(const StatusImage& image, double pixelRatio) {
    QImage drawn = renderStatusIcon(image.state, pixelRatio);
    // The request dot and the update dot share a corner: the request dot wins.
    if (image.updateDot && !image.state.badge)
        return badgedImage(drawn);
    return drawn;
}

StatusItemController::Clock StatusItemController::Clock::steady() {
    Clock clock;
    clock.uptime = [] {
        using namespace std::chrono;
        // The starting point is arbitrary, so only differences between two readings mean anything;
        // changes of the wall clock do not affect them.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    clock.after = [](double seconds, std::function<void()> work) {
        // Rounds to the nearest millisecond: 0.4996 s becomes 500, not 499. The application object
        // as context makes the work run on its thread.
        QTimer::singleShot(static_cast<int>(seconds * 1000.0 + 0.5), QCoreApplication::instance(),
                           std::move(work));
    };
    return clock;
}

StatusItemController::StatusItemController(Clock clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)) {}

// Delayed work may still be queued on the application and outlive this object; the flag tells it
// to leave the controller alone.
StatusItemController::~StatusItemController() { *alive_ = false; }

void StatusItemController::install(AppModel* model, IncomingInbox& inbox,
                                   UpdateAvailability& updates,
                                   std::unique_ptr<StatusButton> button, PopoverSurface* popover,
                                   Hooks hooks) {
    if (installed_)
        return;
    installed_ = true;
    model_ = model;
    inbox_ = &inbox;
    updates_ = &updates;
    hooks_ = std::move(hooks);
    // The button must be in place before the first iconInputsChanged below, since drawIcon does
    // nothing without one.
    button_ = std::move(button);
    popover_ = popover;
    if (button_) {
        const StatusIconState rest;
        button_->setImage(StatusImage{rest, false});
        button_->setAccessibilityLabel(QStringLiteral("Tidewick"));
    }
    if (model)
        connect(model, &AppModel::changed, this, &StatusItemController::iconInputsChanged);
    connect(&inbox, &IncomingInbox::changed, this, &StatusItemController::iconInputsChanged);
    // The signals report only later changes, so what already runs or waits is picked up here; the
    // update flag is read the same way below.
    iconInputsChanged();
    connect(&updates, &UpdateAvailability::pendingUpdateVersionChanged, this,
            &StatusItemController::updateFlagChanged);
    updateFlagChanged();
}

void StatusItemController::iconInputsChanged() {
    // Stands in for the transfers when no model was given or it has since been destroyed, which
    // clears the QPointer.
    static const TransferSnapshotList none;
    const auto& transfers = model_ ? model_->transfers() : none;
    const auto waiting = inbox_ ? static_cast<std::int64_t>(inbox_->waiting().size()) : 0;
    offerIcon(StatusIconState::make(transfers, waiting));
}

void StatusItemController::updateFlagChanged() {
    const bool pending = updates_ && updates_->updatePending();
    if (pending == hasPendingUpdate_)
        return;
    hasPendingUpdate_ = pending;
    // Goes round the throttle, as the icon state is unchanged. If nothing has been drawn yet, the
    // stored flag is applied by the first drawIcon.
    if (drawnIcon_)
        drawIcon(*drawnIcon_);
}

void StatusItemController::offerIcon(const StatusIconState& state) {
    const auto& last = throttle_.drawn();
    // Only a progress step may be held back. The first icon, the end of progress and a request dot
    // that appears or goes are offered as immediate.
    const bool immediate = !state.progress || !last || state.badge != last->badge;
    const auto decision = throttle_.offer(state, clock_.uptime(), immediate);
    if (const auto* draw = std::get_if<RedrawThrottle<StatusIconState>::Draw>(&decision)) {
        drawIcon(draw->value);
    } else if (const auto* later = std::get_if<RedrawThrottle<StatusIconState>::Later>(&decision)) {
        // One pending timer is enough: flushIcon asks the throttle what to draw when it runs,
        // instead of carrying a state from here.
        if (flushScheduled_)
            return;
        flushScheduled_ = true;
        std::weak_ptr<bool> alive = alive_;
        clock_.after(later->after, [this, alive] {
            if (auto held = alive.lock(); held && *held)
                flushIcon();
        });
    }
}

void StatusItemController::flushIcon() {
    // Cleared even if the flush yields nothing, or no later redraw could be scheduled again.
    flushScheduled_ = false;
    if (const auto state = throttle_.flush(clock_.uptime()))
        drawIcon(*state);
}

void StatusItemController::drawIcon(const StatusIconState& state) {
    if (!button_)
        return;
    // Stays empty without a tray item, so drawnIcon tells what was really put on the button.
    drawnIcon_ = state;
    button_->setImage(StatusImage{state, hasPendingUpdate_});
    button_->setAccessibilityLabel(statusItemAccessibilityLabel(state, hasPendingUpdate_));
}

void StatusItemController::showPopover(bool activate, std::optional<QPoint> at) {
    if (!button_ || !popover_)
        return;
    state_.setSearch(QString());
    if (activate && hooks_.activate)
        hooks_.activate();
    // Noted before the surface is shown, so the guard already holds if showing it provokes a
    // request to close.
    shownAt_ = clock_.uptime();
    const bool animate = !(hooks_.reduceMotion && hooks_.reduceMotion());
    popover_->show(at, activate, animate);
    if (activate)
        popover_->makeKey();
    button_->setHighlighted(true);
    if (model_)
        model_->setPopoverVisible(true);
}

void StatusItemController::buttonPressed(std::optional<QPoint> at) {
    if (!button_ || !popover_)
        return;
    const bool shown = popover_->isShown();
    if (model_ && !shown) {
        // A request whose panel was not shown (a notification went out instead) comes first.
        if (auto* queue = dynamic_cast<RequestQueue*>(&model_->requests());
            queue && queue->currentItem() && !queue->panelOpen()) {
            queue->present();
            return;
        }
    }
    if (shown) {
        // A click soon after opening is ignored: with the popover shown at 10.0 s, one at 10.3
        // does nothing and one at 10.5 closes it.
        if (clock_.uptime() - shownAt_ > closeGuard)
            closePopover();
        return;
    }
    showPopover(true, at);
}

bool StatusItemController::popoverShouldClose() const {
    return closingOnPurpose_ || clock_.uptime() - shownAt_ > closeGuard;
}

void StatusItemController::closePopover() {
    if (!popover_ || !popover_->isShown())
        return;
    // Raised only around close(), so popoverShouldClose answers yes to a surface that asks during
    // it, even within the guard time.
    closingOnPurpose_ = true;
    popover_->close();
    closingOnPurpose_ = false;
}

void StatusItemController::popoverDidClose() {
    if (button_)
        button_->setHighlighted(false);
    // Files left without a recipient are forgotten on every close, so the next opening does not
    // start in send-to mode.
    state_.setDroppedURLs({});
    if (model_)
        model_->setPopoverVisible(false);
}

void StatusItemController::handleDrop(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const auto& url : urls)
        if (url.isLocalFile())
            files << url;
    // A drop with no local files changes nothing, not even files that wait from an earlier drop;
    // otherwise the new files replace them.
    if (files.isEmpty())
        return;
    // Stored before the popover opens, so it comes up in send-to mode. One already open is only
    // brought forward, keeping its search text and guard time.
    state_.setDroppedURLs(files);
    if (popover_ && popover_->isShown()) {
        if (hooks_.activate)
            hooks_.activate();
        popover_->makeKey();
    } else {
        showPopover(true);
    }
}

}  // namespace tidewick::app
