/*
 * Builds the accent pair once, on first use, and converts its two tones to QColor whenever a
 * property is read.
 */
#include "app/core/brand.h"

#include "design/qt_colour.h"

namespace tidewick::app {

const QuillionAccent& brandAccent() {
    static const QuillionAccent accent{Color::fromHex(0xFF9A6B), Color::fromHex(0xE0442A)};
    return accent;
}

QColor Brand::accentLight() const {
    return toQColor(brandAccent().light);
}

QColor Brand::accentDark() const {
    return toQColor(brandAccent().dark);
}

}  // namespace tidewick::app
