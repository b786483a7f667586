/*
 * Turns the devices model's visibility into the texts, symbol and button of a status control, and
 * turns menu choices back into changes of that model. visibilityPillLook derives a look from a
 * state and a time alone; the presenter keeps the result in look_, which its getters and
 * pressWindowButton read. A model change enters through rebuild, which cancels the pending timer
 * and calls tick; tick recomputes the look, arms one further tick only while a temporary window
 * runs, and emits changed. Choices are written to the model alone, so the display follows through
 * the model's own signal.
 */
#include "app/mainwindow/visibility_pill.h"

#include <QCoreApplication>

#include <array>
#include <utility>

#include "app/core/devices_model.h"
#include "app/settings/devices_settings_model.h"

namespace tidewick::app {

namespace {
QString pillText(const char* text) {
    return QCoreApplication::translate("VisibilityPill", text);
}
// The length is passed along, so the raw text need not be null-terminated.
QString modeName(VisibilityMode mode) {
    const auto raw = rawValue(mode);
    return QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}
// modes() and modeTitles() both walk this array, so index i of one belongs to index i of the
// other.
constexpr std::array pillModes{VisibilityMode::everyone, VisibilityMode::trustedOnly,
                               VisibilityMode::hidden};
}  // namespace

VisibilityPillLook visibilityPillLook(const VisibilityState& state, Timestamp now) {
    VisibilityPillLook look;
    look.temporary = state.temporaryRemaining(now).has_value();
    look.explanation = explanation(state.mode);
    if (look.temporary) {
        look.title = pillText("Visible to Everyone for Now");
        look.symbol = QStringLiteral("eye");
    } else {
        switch (state.mode) {
            case VisibilityMode::everyone:
                look.title = pillText("Visible to Everyone");
                look.symbol = QStringLiteral("eye");
                break;
            case VisibilityMode::trustedOnly:
                look.title = pillText("Visible to Trusted Devices");
                look.symbol = QStringLiteral("person.2");
                break;
            case VisibilityMode::hidden:
                look.title = pillText("Hidden");
                look.symbol = QStringLiteral("eye.slash");
                break;
        }
    }
    // The button stays none when the mode already is everyone, as a window would widen nothing.
    // Example: mode hidden with time remaining gives the title "Visible to Everyone for Now", the
    // explanation of hidden, and stopWindow.
    if (state.mode != VisibilityMode::everyone)
        look.button = look.temporary ? VisibilityWindowButton::stopWindow
                                     : VisibilityWindowButton::startWindow;
    return look;
}

QString visibilityWindowButtonTitle(VisibilityWindowButton button) {
    switch (button) {
        case VisibilityWindowButton::startWindow:
            return pillText("Visible to Everyone for 10 Minutes");
        case VisibilityWindowButton::stopWindow:
            return pillText("Stop Showing to Everyone");
        case VisibilityWindowButton::none:
            break;
    }
    return {};
}

QString visibilityPillHelp(const VisibilityPillLook& look, bool iconOnly) {
    return iconOnly ? look.title : look.explanation;
}

QString visibilityPillAccessibleName(const VisibilityPillLook& look) {
    return pillText("Visibility: %1").arg(look.title);
}

VisibilityPillPresenter::VisibilityPillPresenter(QObject* parent)
    : QObject(parent), timers_(QtMainTimers::shared()) {
    // Fills look_ before a model is attached, so the getters have something to return from the
    // start.
    rebuild();
}

VisibilityPillPresenter::~VisibilityPillPresenter() {
    stopTicking();
}

// The old timer is cancelled before the swap because cancelTick_ came from the old timers. The new
// ones must not be null: rebuild asks them for the time at once.
void VisibilityPillPresenter::setTimers(std::shared_ptr<MainTimers> timers) {
    stopTicking();
    timers_ = std::move(timers);
    rebuild();
}

void VisibilityPillPresenter::setDevices(DevicesModel* devices) {
    if (devices == devices_)
        return;
    // Without this the former model would go on triggering rebuild.
    if (devices_)
        disconnect(devices_, nullptr, this, nullptr);
    devices_ = devices;
    if (devices_)
        connect(devices_, &DevicesModel::changed, this, &VisibilityPillPresenter::rebuild);
    rebuild();
}

QObject* VisibilityPillPresenter::devicesObject() const {
    return devices_;
}

void VisibilityPillPresenter::setDevicesObject(QObject* devices) {
    // A failed cast yields null, which detaches the current model.
    setDevices(qobject_cast<DevicesModel*>(devices));
}

void VisibilityPillPresenter::setIconOnly(bool on) {
    if (on == iconOnly_)
        return;
    iconOnly_ = on;
    // Only the help text depends on this flag, so look_ and a running timer are left alone.
    emit changed();
}

QStringList VisibilityPillPresenter::modes() const {
    QStringList names;
    for (auto mode : pillModes)
        names << modeName(mode);
    return names;
}

QStringList VisibilityPillPresenter::modeTitles() const {
    QStringList titles;
    for (auto mode : pillModes)
        titles << app::title(mode);
    return titles;
}

// Names the mode underneath, so the picker keeps its selection while a window runs.
QString VisibilityPillPresenter::selectedMode() const {
    return modeName(devices_ ? devices_->visibility().mode : VisibilityMode::everyone);
}

void VisibilityPillPresenter::choose(const QString& mode) {
    const auto chosen = fromRaw<VisibilityMode>(mode.toStdString());
    if (!chosen || !devices_)
        return;
    devices_->setVisibility({*chosen, std::nullopt});
}

void VisibilityPillPresenter::pressWindowButton() {
    if (!devices_)
        return;
    // Acts on the look last shown, not on a fresh reading of the clock, so a press does what the
    // button's title said.
    switch (look_.button) {
        case VisibilityWindowButton::startWindow:
            devices_->makeTemporarilyVisible(visibilityWindowMinutes);
            break;
        case VisibilityWindowButton::stopWindow:
            // Passes the present mode back unchanged and drops only the window.
            devices_->setVisibility({devices_->visibility().mode, std::nullopt});
            break;
        case VisibilityWindowButton::none:
            break;
    }
}

// Any change of the model redraws at once and restarts the 30 s watch from now.
void VisibilityPillPresenter::rebuild() {
    stopTicking();
    tick();
}

void VisibilityPillPresenter::tick() {
    // When the timer itself called, this handle belongs to a tick already spent. Clearing it also
    // makes ticking() false unless a new one is armed below.
    cancelTick_ = {};
    const auto state = devices_ ? devices_->visibility() : VisibilityState{};
    look_ = visibilityPillLook(state, timers_->now());
    if (look_.temporary) {
        // The guarded pointer becomes null if the presenter is destroyed, so a late callback does
        // nothing.
        QPointer<VisibilityPillPresenter> self(this);
        cancelTick_ = timers_->after(visibilityPillTick, [self] {
            if (self)
                self->tick();
        });
    }
    emit changed();
}

void VisibilityPillPresenter::stopTicking() {
    // The member is emptied before the call, so each cancel function runs at most once.
    if (cancelTick_)
        std::exchange(cancelTick_, {})();
}

}  // namespace tidewick::app
