#pragma once
// The tray icon's image, drawn in code from the icon state: the ferry, a progress ring while
// transfers run, a dot while a request waits, and the update dot. Images are black on
// transparent (a template the tray colours); sizes are in points at a given pixel ratio.

#include <QColor>
#include <QImage>
#include <QString>

#include "kit/engine/completion_texts.h"

namespace tidewick::app {

inline constexpr double statusIconSide = 18.0;

// The icon of `state`, 18 by 18 points at `pixelRatio`.
QImage renderStatusIcon(const StatusIconState& state, double pixelRatio = 1.0);
// A copy of `image` with the update dot in its top-right corner, cut free of what is under it.
QImage badgedImage(const QImage& image);
// "Tidewick", then ", request waiting", ", transferring N percent", ", update available".
QString statusItemAccessibilityLabel(const StatusIconState& state, bool hasPendingUpdate);
// The template's shape in `colour`, its transparency kept.
QImage tintedImage(const QImage& image, const QColor& colour);

}  // namespace tidewick::app
