/*
 * Places a window when it is shown and records its geometry when it hides or closes. An event
 * filter drives both: Show leads to place(), which reads the remembered frame, picks a screen and
 * lets placed() settle the rectangle, while Hide and Close store the geometry under the window's
 * name. The instances share one defaults pointer, so setDefaults() redirects them together.
 */
#include "app/core/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <vector>

#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

namespace {

// Before a window is first mapped its frame is not known: room for a title bar is kept.
constexpr int kPlacementTitleBarGuess = 40;

// Not owned: the object must outlive its use here. Null selects the standard defaults.
UserDefaults* placementDefaults = nullptr;

UserDefaults& defaultsForPlacement() {
    return placementDefaults != nullptr ? *placementDefaults : UserDefaults::standard();
}

}  // namespace

namespace window_placement {

QRect placed(QSize wanted, const std::optional<QRect>& last, const QRect& available,
             const QMargins& frame) {
    // Example: a free area of 1920 by 1080 at the origin with a top margin of 40 leaves 1040 rows
    // from y 40. A wanted size of 2000 by 800 is cut to 1920 by 800 and centred at y 160.
    const QRect room = available.marginsRemoved(frame);
    if (last && last->isValid() && room.contains(*last))
        return *last;
    const QSize size(std::min(wanted.width(), room.width()),
                     std::min(wanted.height(), room.height()));
    QRect result(QPoint(0, 0), size);
    result.moveCenter(room.center());
    return result;
}

std::string frameKey(const QString& name) {
    return "window." + name.toStdString() + ".frame";
}

std::optional<QRect> rememberedFrame(const UserDefaults& defaults, const QString& name) {
    const auto values = defaults.get<std::vector<int>>(frameKey(name));
    // A wrong count or an empty size reads as nothing remembered, so the window is centred.
    // Negative x and y are accepted, since a screen left of or above the primary one has such
    // coordinates.
    if (!values || values->size() != 4 || (*values)[2] <= 0 || (*values)[3] <= 0)
        return std::nullopt;
    return QRect((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
}

void rememberFrame(UserDefaults& defaults, const QString& name, const QRect& frame) {
    defaults.set(frameKey(name),
                 Json::array({frame.x(), frame.y(), frame.width(), frame.height()}));
}

}  // namespace window_placement

WindowPlacement::WindowPlacement(QObject* parent) : QObject(parent) {}

void WindowPlacement::setWindow(QWindow* window) {
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        // A window already visible has had its Show event, so it is placed at once.
        if (window_->isVisible())
            place();
    }
    emit changed();
}

void WindowPlacement::setName(const QString& name) {
    if (name_ == name)
        return;
    name_ = name;
    emit changed();
}

void WindowPlacement::setDefaults(UserDefaults* defaults) {
    placementDefaults = defaults;
}

void WindowPlacement::place() {
    if (!window_)
        return;
    std::optional<QRect> last;
    if (!name_.isEmpty())
        last = window_placement::rememberedFrame(defaultsForPlacement(), name_);
    // A window of one size keeps it; only its place is taken from last time.
    if (last && window_->minimumSize() == window_->maximumSize())
        last->setSize(window_->size());
    // If the remembered centre lies on no present screen, as after a monitor is unplugged, the
    // window's own screen is used, then the primary one.
    const QScreen* screen = last ? QGuiApplication::screenAt(last->center()) : nullptr;
    if (screen == nullptr)
        screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QMargins frame = window_->frameMargins();
    if (frame.isNull())
        frame = QMargins(0, kPlacementTitleBarGuess, 0, 0);
    const QRect where =
        window_placement::placed(window_->size(), last, screen->availableGeometry(), frame);
    window_->setGeometry(where);
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    // Hide and Close can both arrive for one closing; the second write replaces the first under
    // the same key.
    if (watched == window_) {
        // A show event comes before the window is mapped: the window server gets the place.
        if (event->type() == QEvent::Show)
            place();
        else if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) &&
                 !name_.isEmpty() && window_->geometry().isValid())
            window_placement::rememberFrame(defaultsForPlacement(), name_, window_->geometry());
    }
    // The base filter returns false, so the window still receives the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace tidewick::app
