/*
 * Defines the built-in themes and keeps the process-wide pointer to the current one. Each theme is
 * a function-local static, built on first use and alive until the process ends, which lets the
 * catalog and the current pointer refer to it by address. Lookups by ID go through the catalog and
 * end at the system theme when nothing matches. The current pointer is atomic, so one thread can
 * switch themes while others read.
 */
#include "design/themes.h"

#include <array>
#include <atomic>
#include <stdexcept>

#include "kit/common/raw_value.h"

namespace tidewick {

namespace {

// The order here is also the order in which allAppearanceModes() lists the modes.
constexpr RawTable<QuillionAppearanceMode, 3> kQuillionAppearanceModes{{
    {QuillionAppearanceMode::system, "system"},
    {QuillionAppearanceMode::light, "light"},
    {QuillionAppearanceMode::dark, "dark"},
}};
constexpr auto kQuillionAppearanceModeCases = raw_table::cases(kQuillionAppearanceModes);

// Plain values without optionals, so a theme written as a row supplies every role. The rows below
// are positional: swapping two numbers still compiles and swaps two roles.
struct QuillionPaletteRow {
    std::uint32_t background, sidebar, surface, elevated, text, textSecondary, textTertiary, accent;
    double separatorOpacity;
};

QuillionPalette quillionPalette(bool isDark, const QuillionPaletteRow& row) {
    return {isDark,   row.background,    row.sidebar,      row.surface, row.elevated,
            row.text, row.textSecondary, row.textTertiary, row.accent,  row.separatorOpacity};
}

// All colours stay absent, so each role falls through to the platform's. The opacity has no effect
// on the separator while the text colour is absent.
QuillionPalette emptyQuillionPalette(bool isDark) {
    QuillionPalette palette;
    palette.isDark = isDark;
    palette.separatorOpacity = 0.10;
    return palette;
}

// A local static is initialised at the first call, so the pointer is never null and does not
// depend on the order in which source files set up their globals. It starts at the system theme.
std::atomic<const QuillionTheme*>& currentQuillionTheme() {
    static std::atomic<const QuillionTheme*> current{&QuillionTheme::system()};
    return current;
}

}  // namespace

std::string_view rawValue(QuillionAppearanceMode mode) {
    return raw_table::text(kQuillionAppearanceModes, mode, "system");
}

std::string_view title(QuillionAppearanceMode mode) {
    switch (mode) {
        case QuillionAppearanceMode::system:
            return "System";
        case QuillionAppearanceMode::light:
            return "Light";
        case QuillionAppearanceMode::dark:
            return "Dark";
    }
    // Reached only by a value outside the enumerators.
    return "System";
}

std::span<const QuillionAppearanceMode> allAppearanceModes() {
    return kQuillionAppearanceModeCases;
}

template <>
std::optional<QuillionAppearanceMode> fromRaw<QuillionAppearanceMode>(std::string_view text) {
    return raw_table::match(kQuillionAppearanceModes, text);
}

QuillionTheme::QuillionTheme(std::string id, std::string name, std::optional<QuillionPalette> light,
                             std::optional<QuillionPalette> dark)
    : id_(std::move(id)), name_(std::move(name)), light_(std::move(light)), dark_(std::move(dark)) {
    // palette() and forcedAppearance() rely on this: when one palette is missing they take the
    // other to be there without checking.
    if (!light_ && !dark_)
        throw std::invalid_argument("a theme needs a light or a dark palette");
}

// The result may be of the other appearance: Paper asked for dark returns its light palette, so
// callers that care read isDark. The reference points into the theme and lives as long as it does.
const QuillionPalette& QuillionTheme::palette(bool darkAppearance) const {
    if (darkAppearance)
        return dark_ ? *dark_ : *light_;
    return light_ ? *light_ : *dark_;
}

// The ID matches defaultID, and both palettes exist although empty, so this theme is not fixed and
// leaves the appearance to the mode.
const QuillionTheme& QuillionTheme::system() {
    static const QuillionTheme theme("system", "Default", emptyQuillionPalette(false),
                                     emptyQuillionPalette(true));
    return theme;
}

// In the light row 0xF5F5F6 is the background, 0x1D1D1F the text and 0x5B5B66 the accent; the
// separator becomes 0x1D1D1F at 0.10.
const QuillionTheme& QuillionTheme::graphite() {
    static const QuillionTheme theme(
        "graphite", "Graphite",
        quillionPalette(false, {0xF5F5F6, 0xECECEE, 0xFFFFFF, 0xFFFFFF, 0x1D1D1F, 0x505057,
                                0x8A8A92, 0x5B5B66, 0.10}),
        quillionPalette(true, {0x1A1A1C, 0x202023, 0x26262A, 0x2E2E33, 0xECECEE, 0xA6A6AD, 0x74747C,
                               0xA8A8B3, 0.10}));
    return theme;
}

const QuillionTheme& QuillionTheme::rosePine() {
    static const QuillionTheme theme(
        "rose-pine", "Ros\u00E9 Pine",
        quillionPalette(false, {0xFAF4ED, 0xF2E9E1, 0xFFFAF3, 0xFFFFFF, 0x464261, 0x55516C,
                                0x8F8AA3, 0x907AA9, 0.11}),
        quillionPalette(true, {0x232136, 0x1F1D30, 0x2A273F, 0x393552, 0xE0DEF4, 0xB1ADCA, 0x8682A0,
                               0xC4A7E7, 0.10}));
    return theme;
}

// The missing dark palette is what makes the theme light-only: forcedAppearance() then returns
// light in every mode.
const QuillionTheme& QuillionTheme::paper() {
    static const QuillionTheme theme(
        "paper", "Paper",
        quillionPalette(false, {0xFBF8F1, 0xF3EEE2, 0xFFFDF8, 0xFFFFFF, 0x2B2722, 0x5B554C,
                                0x968E82, 0xB4572E, 0.11}),
        std::nullopt);
    return theme;
}

const QuillionTheme& QuillionTheme::solarizedLight() {
    static const QuillionTheme theme(
        "solarized-light", "Solarized Light",
        quillionPalette(false, {0xFDF6E3, 0xEEE8D5, 0xFFFBEF, 0xFFFDF5, 0x073642, 0x45585E,
                                0x7D8B8C, 0x268BD2, 0.12}),
        std::nullopt);
    return theme;
}

const QuillionTheme& QuillionTheme::midnight() {
    static const QuillionTheme theme(
        "midnight", "Midnight", std::nullopt,
        quillionPalette(true, {0x0B0E14, 0x0F131B, 0x141924, 0x1A2030, 0xE2E8F4, 0xA3AEC2, 0x6B768C,
                               0x7AA2FF, 0.10}));
    return theme;
}

// Dark-only: even palette(false) returns this palette.
const QuillionTheme& QuillionTheme::nord() {
    static const QuillionTheme theme(
        "nord", "Nord", std::nullopt,
        quillionPalette(true, {0x2E3440, 0x292E39, 0x343B49, 0x3B4252, 0xECEFF4, 0xB8C0CE, 0x8590A6,
                               0x88C0D0, 0.10}));
    return theme;
}

const QuillionTheme& QuillionTheme::solarizedDark() {
    static const QuillionTheme theme(
        "solarized-dark", "Solarized Dark", std::nullopt,
        quillionPalette(true, {0x002B36, 0x00252F, 0x073642, 0x0B3F4C, 0xEEE8D5, 0xA8B5B6, 0x7A8D90,
                               0x2AA198, 0.12}));
    return theme;
}

// Holds addresses of the static themes, so the span and its pointers stay valid for the life of
// the process. A theme left out of this array can be neither found by named() nor made current.
std::span<const QuillionTheme* const> QuillionTheme::catalog() {
    static const std::array<const QuillionTheme*, 8> themes{
        &system(),         &graphite(), &rosePine(), &paper(),
        &solarizedLight(), &midnight(), &nord(),     &solarizedDark()};
    return themes;
}

// A linear search by exact text: "nord" finds Nord, while "Nord" or an empty ID gives the system
// theme.
const QuillionTheme& QuillionTheme::named(std::string_view id) {
    for (const QuillionTheme* theme : catalog()) {
        if (theme->id() == id)
            return *theme;
    }
    return system();
}

const QuillionTheme& QuillionTheme::current() {
    // Acquire pairs with the release in setCurrent, so a reader that sees the new pointer also
    // sees the finished theme behind it.
    return *currentQuillionTheme().load(std::memory_order_acquire);
}

// Only the ID of the argument counts. A caller's own theme with the ID "nord" makes the built-in
// Nord current, and one with an unknown ID makes the system theme current; the argument itself may
// be destroyed afterwards.
void QuillionTheme::setCurrent(const QuillionTheme& theme) {
    // Only built-in themes live long enough to be shared this way.
    currentQuillionTheme().store(&named(theme.id()), std::memory_order_release);
}

std::optional<QuillionAppearance> forcedAppearance(const QuillionTheme& theme,
                                                   QuillionAppearanceMode mode) {
    // The palettes are tested before the mode, so Paper in dark mode still gives light. The switch
    // below is reached only when both palettes exist.
    if (!theme.light())
        return QuillionAppearance::dark;
    if (!theme.dark())
        return QuillionAppearance::light;
    switch (mode) {
        case QuillionAppearanceMode::system:
            return std::nullopt;
        case QuillionAppearanceMode::light:
            return QuillionAppearance::light;
        case QuillionAppearanceMode::dark:
            return QuillionAppearance::dark;
    }
    return std::nullopt;
}

}  // namespace tidewick
