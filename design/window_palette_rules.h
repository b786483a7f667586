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

// A filled control's colours: the label `readableOn` picks, on the fill darkened just enough
// for a white label to keep body text's 4.5:1 (an accent a little too light for it stays
// recognisably itself).
struct FilledColours {
    Color fill;
    Color label;
    bool operator==(const FilledColours&) const = default;
};
FilledColours filledColours(const Color& fill);

// `ink` (an accent used as text) taken toward black on a light background, toward white on a
// dark one, just far enough to keep body text's 4.5:1 against `background`.
Color readableInk(const Color& ink, const Color& background);

// A shortcut hint drawn after a label in the label's colour `ink`: at 0.55 opacity, made more
// opaque just far enough to keep secondary text's 4.7:1 as drawn (5.5:1 by its figures) against
// the opaque `background` (nearly opaque where even that falls short). It stays translucent, as
// a secondary shade.
Color readableHint(const Color& ink, const Color& background);
// What such a hint is drawn on: `background` where the hint reaches its 5.5:1 there, else a key
// a little darker (lighter under a dark `ink`) on which it does, as on a fill whose label reads
// at only 4.5:1.
Color readableHintPlate(const Color& ink, const Color& background);

// WCAG 2 relative luminance of the colour's components (its opacity ignored).
double relativeLuminance(const Color& colour);
// WCAG 2 contrast ratio of two colours' components, from 1 to 21.
double contrastRatio(const Color& a, const Color& b);
// What shows where `top`, with its opacity, is drawn over the opaque `bottom`.
Color composited(const Color& top, const Color& bottom);
// The contrast text keeps against what is drawn behind it: 4.5:1 for body text, 3:1 for large
// text (24 px and up, or 18.66 px and up when bold), as WCAG 2 AA asks.
double requiredTextContrast(double pixelSize, bool bold);

}  // namespace tidewick
