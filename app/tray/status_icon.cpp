/*
 * Paints the tray icon and words the same state for screen readers. renderStatusIcon works in
 * points on a canvas scaled to pixels and paints the symbol, then the ring, then the request dot;
 * the dot comes last because it erases what lies under it. badgedImage and tintedImage take an
 * already finished image and return a changed copy.
 */
#include "app/tray/status_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/updates/update_badge.h"
#include "design/symbol_catalog.h"

namespace tidewick::app {

namespace {

// The symbol at `points`, centred on the canvas.
void drawFerry(QPainter& painter, double points, double pixelRatio) {
    // Rendered at its final pixel size so it stays sharp: 13 points at ratio 2 ask for 26 pixels.
    // The floor of 1 avoids an empty size at very small ratios.
    const int pixels = std::max(1, static_cast<int>(std::lround(points * pixelRatio)));
    QImage symbol = SymbolCatalog::shared().render(QStringLiteral("ferry"), QSize(pixels, pixels),
                                                   Qt::black);
    if (symbol.isNull())
        return;
    const double origin = (statusIconSide - points) / 2;
    painter.drawImage(QRectF(origin, origin, points, points), symbol);
}

}  // namespace

QImage renderStatusIcon(const StatusIconState& state, double pixelRatio) {
    const int pixels = static_cast<int>(std::lround(statusIconSide * pixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(pixelRatio, pixelRatio);

    // The symbol shrinks from 13 to 9 points to leave room for the ring.
    drawFerry(painter, state.progress ? 9.0 : 13.0, pixelRatio);

    if (state.progress) {
        // The radius is 9 - 1.25 = 7.75. The pen, 1.5 wide, reaches 0.75 further, to 8.5, which
        // leaves half a point to the canvas edge.
        const double r = statusIconSide / 2 - 1.25;
        const QRectF circle(statusIconSide / 2 - r, statusIconSide / 2 - r, 2 * r, 2 * r);
        QPen track(QColor(0, 0, 0, 77), 1.5);
        painter.setPen(track);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
        // A progress that is not finite counts as 0, and the floor of 0.02 still draws an arc of
        // 7.2 degrees. At 0.25 the span is -90 degrees, from the top to three o'clock.
        const double shown = std::clamp(std::isfinite(*state.progress) ? *state.progress : 0.0,
                                        0.02, 1.0);
        QPen arc(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(arc);
        // From the top, clockwise (negative spans turn clockwise).
        QPainterPath path;
        // Without this move arcTo would first draw a line from the path's origin to the start of
        // the arc.
        path.arcMoveTo(circle, 90);
        path.arcTo(circle, 90, -360.0 * shown);
        painter.drawPath(path);
    }

    if (state.badge) {
        const QRectF dot(statusIconSide - 6.5, 0.5, 6, 6);
        painter.setPen(Qt::NoPen);
        // Clear mode wipes a circle 1.5 points wider than the dot on each side, so a gap parts it
        // from the ring. The mode must be set back before the dot is drawn, or that would erase as
        // well.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawEllipse(dot);
    }
    painter.end();
    // Set only after painting: a painter opened on an image that already has a ratio scales by it
    // itself, and the scale call above would then count twice.
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

QImage badgedImage(const QImage& image) {
    return QuillionUpdateBadge::badged(image);
}

QString statusItemAccessibilityLabel(const StatusIconState& state, bool hasPendingUpdate) {
    QString label = QStringLiteral("Tidewick");
    if (state.badge)
        label += QStringLiteral(", request waiting");
    if (state.progress) {
        const auto percent = static_cast<long long>(std::trunc(*state.progress * 100));
        label += QStringLiteral(", transferring %1 percent").arg(percent);
    }
    if (hasPendingUpdate)
        label += QStringLiteral(", update available");
    return label;
}

QImage tintedImage(const QImage& image, const QColor& colour) {
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // SourceIn keeps the alpha already in the image and replaces its colour, so the fill shows
    // only where the template is drawn.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
    painter.end();
    tinted.setDevicePixelRatio(image.devicePixelRatio());
    return tinted;
}

}  // namespace tidewick::app
