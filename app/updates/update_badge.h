#pragma once
// The update badge of tray icons: a small dot at the icon's top right with a transparent ring
// around it, so that it reads on any panel colour.

#include <QIcon>
#include <QImage>
#include <QString>

#include <optional>

namespace tidewick::app::QuillionUpdateBadge {

// The dot's diameter in points for an icon `height` points tall: 0.36 of it, rounded, kept
// between 5 and 6.
int dotDiameter(double height);

// A new image of the same size: the icon, the ring cleared, the dot drawn. Sizes are in points
// (the image's device pixel ratio is honoured); the description text is kept.
QImage badged(const QImage& icon);
// Every size of the icon, badged.
QIcon badged(const QIcon& icon, const QList<QSize>& sizes);

// The symbol at tray size (18 points at `devicePixelRatio`) with the badge, or nothing when the
// catalogue has no such symbol.
std::optional<QImage> image(const QString& systemSymbolName,
                            const std::optional<QString>& accessibilityDescription,
                            qreal devicePixelRatio = 1.0);

}  // namespace tidewick::app::QuillionUpdateBadge
