/*
 * Paints the radar's rings and decides when they move. Setters that affect motion, window events
 * and scene changes all lead to reconsider(), which alone starts and ends the motion; the other
 * setters just ask for a repaint. While moving, a single-shot timer runs tick(), which requests a
 * frame when the pacing allows and arms the timer again.
 */
#include "app/mainwindow/radar_rings.h"

#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace tidewick::app {

RadarRingsCanvas::RadarRingsCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RadarRingsCanvas::tick);
}

void RadarRingsCanvas::setAnimating(bool on) {
    if (std::exchange(animating_, on) == on)
        return;
    emit changed();
    reconsider();
}

void RadarRingsCanvas::setOnScreen(bool on) {
    if (std::exchange(onScreen_, on) == on)
        return;
    emit changed();
    reconsider();
}

void RadarRingsCanvas::setMinRadius(double radius) {
    if (std::exchange(minRadius_, radius) == radius)
        return;
    emit changed();
    update();
}

void RadarRingsCanvas::setIncreasedContrast(bool on) {
    if (std::exchange(increasedContrast_, on) == on)
        return;
    emit changed();
    update();
}

void RadarRingsCanvas::setColor(const QColor& color) {
    if (std::exchange(color_, color) == color)
        return;
    emit changed();
    update();
}

double RadarRingsCanvas::now() const {
    if (clock_)
        return clock_();
    // Unix time: its epoch is a whole number of 3 s cycles before the reference date of 2001.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

void RadarRingsCanvas::reconsider() {
    const auto* shownIn = window();
    // Any one of these turning false stops the timer, so a hidden radar costs no wakeups.
    const bool move =
        animating_ && onScreen_ && shownIn != nullptr && shownIn->isExposed() && isVisible();
    if (move == moving_)
        return;
    moving_ = move;
    // Each start and stop begins with fresh pacing, so nothing remembered from an earlier run
    // affects the first frame.
    pacing_.reset();
    if (moving_)
        timer_.start(0);
    else
        timer_.stop();
    // One frame of the still rings, or the first of the moving ones.
    update();
    emit movingChanged();
}

void RadarRingsCanvas::tick() {
    if (!moving_)
        return;
    const double at = now();
    if (pacing_.tryFrame(at)) {
        ++redrawsRequested_;
        update();
    }
    // Rounded up so that the timer does not fire before the frame is due: 0.0123 s becomes 13 ms.
    // A delay of zero or less falls back to the minimum interval, since a zero timer would spin.
    const double delay = pacing_.delayUntilNext(at);
    timer_.start(
        static_cast<int>(std::ceil((delay > 0 ? delay : RadarPacing::minInterval) * 1000)));
}

void RadarRingsCanvas::paint(QPainter* painter) {
    ++framesPainted_;
    painter->setRenderHint(QPainter::Antialiasing);
    // The clock is read again here, not taken from tick(), so a late frame still shows the right
    // phase. Still rings use time 0.
    const auto rings =
        radarRings(moving_ ? now() : 0, moving_, minRadius_, width(), height(), increasedContrast_);
    const QPointF centre(width() / 2, height() / 2);
    for (const auto& ring : rings) {
        if (ring.radius <= 0 || ring.opacity <= 0)
            continue;
        QColor stroke = color_;
        // Ring opacity scales the colour's own alpha, 0.5 * 0.5 giving 0.25; the cap keeps the
        // product within what setAlphaF accepts.
        stroke.setAlphaF(static_cast<float>(std::min(1.0, stroke.alphaF() * ring.opacity)));
        painter->setPen(QPen(stroke, kRadarLineWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(centre, ring.radius, ring.radius);
    }
}

bool RadarRingsCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && (event->type() == QEvent::Expose || event->type() == QEvent::Show ||
                                event->type() == QEvent::Hide))
        QMetaObject::invokeMethod(this, &RadarRingsCanvas::reconsider, Qt::QueuedConnection);
    return QQuickPaintedItem::eventFilter(watched, event);
}

void RadarRingsCanvas::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    // The filter moves to the new window before the state is worked out; leaving a scene passes
    // null, which just removes it.
    if (change == ItemSceneChange)
        watchWindow(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        reconsider();
}

void RadarRingsCanvas::watchWindow(QWindow* window) {
    if (watched_)
        watched_->removeEventFilter(this);
    watched_ = window;
    if (watched_)
        watched_->installEventFilter(this);
}

}  // namespace tidewick::app
