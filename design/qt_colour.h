/*
 * Converts between the design system's Color and QColor channel by channel, opacity included.
 */
#pragma once
// The design system's colours as Qt colours.

#include <QColor>

#include "design/colour.h"

namespace tidewick {

inline QColor toQColor(const Color& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.opacity));
}

// QColor stores channels with less precision than a double, so a round trip may change values
// slightly.
inline Color fromQColor(const QColor& colour) {
    return {colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF()};
}

}  // namespace tidewick
