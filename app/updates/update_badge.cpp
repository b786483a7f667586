/*
 * Draws a dot at the top right of an icon inside a transparent ring that sets it apart from the
 * picture. The image form of badged() does the drawing; the icon form repeats it for each
 * requested size, and image() feeds it a symbol from the catalog. Geometry is in points, so it
 * holds at any pixel ratio.
 */
#include "app/updates/update_badge.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "design/symbol_catalog.h"

namespace tidewick::app::QuillionUpdateBadge {

namespace {
constexpr double ringWidth = 1.25;
constexpr int trayIconPoints = 18;
const QString descriptionKey = QStringLiteral("Description");
}  // namespace

int dotDiameter(double height) {
    const auto rounded = static_cast<int>(std::lround(height * 0.36));
    return std::clamp(rounded, 5, 6);
}

QImage badged(const QImage& icon) {
    if (icon.isNull())
        return icon;
    const qreal ratio = icon.devicePixelRatio() > 0 ? icon.devicePixelRatio() : 1.0;
    QImage out(icon.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    const QSizeF points(icon.width() / ratio, icon.height() / ratio);
    const double d = dotDiameter(points.height());
    const QRectF dot(points.width() - d, 0, d, d);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRectF(QPointF(0, 0), points), icon);
    const auto remembered = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Clear mode erases whatever the brush colour, and must run before the dot is drawn or it
    // would erase the dot too.
    painter.drawEllipse(dot.adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawEllipse(dot);
    painter.setCompositionMode(remembered);
    painter.end();
    // The result is a new image, so the description has to be carried over by hand.
    out.setText(descriptionKey, icon.text(descriptionKey));
    return out;
}

QIcon badged(const QIcon& icon, const QList<QSize>& sizes) {
    QIcon out;
    for (const QSize& size : sizes)
        out.addPixmap(QPixmap::fromImage(badged(icon.pixmap(size).toImage())));
    return out;
}

std::optional<QImage> image(const QString& name, const std::optional<QString>& description,
                            qreal devicePixelRatio) {
    if (!SymbolCatalog::contains(name))
        return std::nullopt;
    const int pixels = static_cast<int>(std::lround(trayIconPoints * devicePixelRatio));
    QImage symbol = SymbolCatalog::shared().render(name, QSize(pixels, pixels), Qt::black);
    if (symbol.isNull())
        return std::nullopt;
    // Set before badged(), which divides by it: 36 pixels at ratio 2 must count as 18 points, or
    // the dot would come out half as large.
    symbol.setDevicePixelRatio(devicePixelRatio);
    if (description)
        symbol.setText(descriptionKey, *description);
    return badged(symbol);
}

}  // namespace tidewick::app::QuillionUpdateBadge
