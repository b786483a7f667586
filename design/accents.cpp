/*
 * Supplies the accent pairs and the flat colours and shadows that component looks are put together
 * from. The functions choose by the flags they are given and remember none of them, so a change of
 * appearance or contrast means asking again.
 */
#include "design/accents.h"

namespace tidewick {

// The wash is made from the deep tone in both appearances and only its opacity moves: in a dark
// appearance 0.25, or 0.35 with high contrast.
Color QuillionAccent::tint(bool darkAppearance, bool highContrast) const {
    if (highContrast)
        return dark.withOpacity(darkAppearance ? 0.35 : 0.2);
    return dark.withOpacity(darkAppearance ? 0.25 : 0.12);
}

// Each palette is built on the first call of its function and lives until the program ends, so the
// returned reference stays valid and static initialisation elsewhere can't meet an unbuilt one.
#define TIDEWICK_ACCENT_PALETTE(name, lightHex, darkHex)                                        \
    const QuillionAccent& QuillionAccent::name() {                                              \
        static const QuillionAccent palette{Color::fromHex(lightHex), Color::fromHex(darkHex)}; \
        return palette;                                                                         \
    }
TIDEWICK_ACCENT_PALETTE(lumiquay, 0xFF86B8, 0xE62E72)
TIDEWICK_ACCENT_PALETTE(orrandel, 0x9384FF, 0x5636E6)
TIDEWICK_ACCENT_PALETTE(vesperin, 0x45E3D3, 0x0B92AE)
TIDEWICK_ACCENT_PALETTE(quorrel, 0x6FC3FF, 0x2457E6)
TIDEWICK_ACCENT_PALETTE(talvenne, 0xFFB547, 0xFF6417)
TIDEWICK_ACCENT_PALETTE(serrowin, 0x8AE36E, 0x17A653)
TIDEWICK_ACCENT_PALETTE(ambrisk, 0xFF6B6B, 0xD81E5B)
TIDEWICK_ACCENT_PALETTE(hollivar, 0xD77BFF, 0x8F25DB)
#undef TIDEWICK_ACCENT_PALETTE

namespace QuillionFlat {

Color card(bool dark) {
    return dark ? Color::fromHex(0x27272A) : Color::white();
}
// In dark a group has the card's own colour; only in light do the two differ.
Color group(bool dark) {
    return Color::fromHex(dark ? 0x27272A : 0xF4F4F5);
}

Color quiet(bool dark, bool hovering) {
    if (dark)
        return Color::fromHex(hovering ? 0x52525B : 0x3F3F46);
    return Color::fromHex(hovering ? 0xE4E4E7 : 0xF4F4F5);
}

Color hairline(bool dark, bool highContrast) {
    return dark ? Color::white(highContrast ? 0.3 : 0.08)
                : Color::black(highContrast ? 0.25 : 0.07);
}

Color outline(bool dark, bool highContrast) {
    return dark ? Color::white(highContrast ? 0.7 : 0.45) : Color::black(highContrast ? 0.7 : 0.5);
}

Color hairlineHover(bool dark, bool highContrast) {
    return dark ? Color::white(highContrast ? 0.45 : 0.14)
                : Color::black(highContrast ? 0.4 : 0.12);
}

SoftShadow shadow(bool dark, bool lifted) {
    // The layers stay when not lifted, drawing nothing, so a change animates instead of jumping.
    const double contact = lifted ? (dark ? 0.2 : 0.04) : 0;
    const double ambient = lifted ? (dark ? 0.35 : 0.09) : 0;
    return {{contact, 2, 1}, {ambient, 32, 12}};
}

}  // namespace QuillionFlat

}  // namespace tidewick
