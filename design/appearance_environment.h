#pragma once
// What the desktop says about appearance and accessibility. Qt 6.4 reports none of it, so the
// system appearance reads the desktop portal's settings ("org.freedesktop.appearance"
// color-scheme and contrast, the desktop's enable-animations) and lets the environment override
// each flag: TIDEWICK_APPEARANCE=light|dark, TIDEWICK_INCREASE_CONTRAST,
// TIDEWICK_REDUCE_MOTION and TIDEWICK_REDUCE_TRANSPARENCY (1/0, true/false, yes/no, on/off).

#include <functional>
#include <optional>

namespace tidewick {

struct AppearanceEnvironment {
    bool dark = false;
    bool highContrast = false;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool operator==(const AppearanceEnvironment&) const = default;
};

struct AppearanceOverrides {
    std::optional<bool> dark;
    std::optional<bool> highContrast;
    std::optional<bool> reduceMotion;
    std::optional<bool> reduceTransparency;

    // From the environment; a value that reads as neither on nor off is ignored.
    static AppearanceOverrides fromEnvironment(
        const std::function<const char*(const char*)>& lookup);
    // The overrides laid over what the desktop said.
    AppearanceEnvironment over(const AppearanceEnvironment& desktop) const;
};

}  // namespace tidewick
