#pragma once
// The colours the toolkit's own controls (menu bar, menus, pop-up lists, dialogs) draw with in
// a themed window, so that they follow the theme and its scheme instead of the desktop's
// palette, which knows nothing of either.

#include <string_view>

#include "design/colour.h"

namespace tidewick {

struct WindowPaletteColors {
    Color window;
    Color windowText;
    Color base;
    Color alternateBase;
    Color text;
    Color button;
    Color buttonText;
    Color highlight;
    Color highlightedText;
    Color placeholderText;
    Color toolTipBase;
    Color toolTipText;
    // Text of disabled controls.
    Color disabledText;
    // Fusion draws frames and bevels from these.
    Color light;
    Color mid;
    Color dark;
    Color shadow;

    bool operator==(const WindowPaletteColors&) const = default;
};

// The palette for a window whose content is themed with `themeID` in the given scheme, its
// selection drawn in `tint` (the theme's accent, else the window's accent pair).
WindowPaletteColors windowPaletteColors(std::string_view themeID, bool dark, const Color& tint);

// White on `background` where it keeps a 3:1 contrast (WCAG), else black.
Color readableOn(const Color& background);

}  // namespace tidewick
