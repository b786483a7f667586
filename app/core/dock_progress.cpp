/*
 * Carries transfer progress to the launcher and can also paint it into an image.
 * DockProgress::update either draws at once or keeps the newest fraction in pending_ for a timer,
 * and both routes end in draw, which calls the tile. LauncherEntryTile then sends the value over
 * D-Bus. dockBarGeometry and drawDockProgress stand apart from that path: the first computes the
 * bar's shape, the second paints it.
 */
#include "app/core/dock_progress.h"

#include <QDBusMessage>
#include <QPainter>
#include <QPainterPath>
#include <QVariantMap>

#include <algorithm>

namespace tidewick::app {

LauncherEntryTile::LauncherEntryTile(QDBusConnection bus, QString desktopFile)
    : bus_(std::move(bus)), appURI_(QStringLiteral("application://") + desktopFile) {}

void LauncherEntryTile::show(double fraction) {
    update(fraction, true);
}
void LauncherEntryTile::clear() {
    update(0, false);
}

void LauncherEntryTile::update(double fraction, bool visible) {
    if (!bus_.isConnected())
        return;
    auto signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/tidewick"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << appURI_ << properties;
    bus_.send(signal);
}

DockProgress::DockProgress(std::shared_ptr<DockTile> tile, std::shared_ptr<MainTimers> timers)
    : tile_(std::move(tile)), timers_(std::move(timers)) {}

void DockProgress::update(std::optional<double> fraction) {
    if (!fraction) {
        draw(std::nullopt);
        return;
    }
    if (!lastDraw_ || (timers_->now() - *lastDraw_).count() >= redrawInterval) {
        draw(fraction);
        return;
    }
    // Only the newest value waits. After a draw at 10.0 s, updates at 10.2 and 10.4 share one
    // timer, due at 10.7, which draws the value from 10.4.
    pending_ = fraction;
    if (scheduled_)
        return;
    scheduled_ = true;
    // The timer can fire after this object is gone; the expired pointer, or the false set by the
    // destructor, then keeps the callback from touching it.
    std::weak_ptr<bool> alive = alive_;
    timers_->after(redrawInterval, [this, alive] {
        if (auto live = alive.lock(); live && *live)
            flushPending();
    });
}

void DockProgress::flushPending() {
    scheduled_ = false;
    if (!pending_)
        return;
    auto value = *pending_;
    pending_.reset();
    draw(value);
}

void DockProgress::draw(std::optional<double> fraction) {
    lastDraw_ = timers_->now();
    // A value still waiting is older than this draw; left in place, it would bring back a bar just
    // removed.
    pending_.reset();
    if (!fraction) {
        if (showing_) {
            showing_ = false;
            tile_->clear();
        }
        return;
    }
    showing_ = true;
    tile_->show(std::clamp(*fraction, 0.0, 1.0));
}

DockBarGeometry dockBarGeometry(double width, double height, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    DockBarGeometry geometry;
    const double barHeight = std::max(0.1 * height, 8.0);
    geometry.trackRadius = barHeight / 2;
    geometry.track = QRectF(0.12 * width, 0.08 * height, width - 2 * 0.12 * width, barHeight);
    // In a 128 by 128 tile the track is 97.28 wide and 12.8 high, so a fraction of 0.5 fills
    // 47.64. At 0 the fill is still 12.8 wide, enough for its round ends.
    const double fillWidth = std::max((geometry.track.width() - 2) * fraction, barHeight);
    geometry.bar = QRectF(geometry.track.x() + 1, geometry.track.y() + 1, fillWidth,
                          geometry.track.height() - 2);
    geometry.barRadius = geometry.trackRadius - 1;
    return geometry;
}

QImage drawDockProgress(const QImage& icon, QSize size, double fraction) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, which would show around the bar.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!icon.isNull())
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), icon);
    // The geometry's origin is the lower left; the image's is the upper left.
    const double height = size.height();
    // With a height of 128, a track at y 10.24 and 12.8 high gets its top edge at 104.96.
    auto flipped = [height](QRectF rect) {
        return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
    };
    const auto geometry = dockBarGeometry(size.width(), height, fraction);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(flipped(geometry.track), geometry.trackRadius, geometry.trackRadius);
    painter.setBrush(QColor::fromRgbF(1.0f, 154.0f / 255, 107.0f / 255, 1.0f));
    painter.drawRoundedRect(flipped(geometry.bar), geometry.barRadius, geometry.barRadius);
    return image;
}

}  // namespace tidewick::app
