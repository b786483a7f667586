/*
 * Turns the environment's text settings into optional flags and lays them over what the desktop
 * reported. An empty optional means "no opinion" all the way through, so unset and unreadable
 * values both leave the desktop's in force.
 */
#include "design/appearance_environment.h"

#include <string_view>

namespace tidewick {

namespace {

// The match is exact and minds case: "on" gives true, "ON" gives nothing.
std::optional<bool> appearanceSwitch(const char* value) {
    if (value == nullptr)
        return std::nullopt;
    const std::string_view text(value);
    for (std::string_view on : {"1", "true", "yes", "on"}) {
        if (text == on)
            return true;
    }
    for (std::string_view off : {"0", "false", "no", "off"}) {
        if (text == off)
            return false;
    }
    return std::nullopt;
}

}  // namespace

AppearanceOverrides AppearanceOverrides::fromEnvironment(
    const std::function<const char*(const char*)>& lookup) {
    AppearanceOverrides overrides;
    if (const char* scheme = lookup("TIDEWICK_APPEARANCE")) {
        if (std::string_view(scheme) == "dark")
            overrides.dark = true;
        else if (std::string_view(scheme) == "light")
            overrides.dark = false;
    }
    overrides.highContrast = appearanceSwitch(lookup("TIDEWICK_INCREASE_CONTRAST"));
    overrides.reduceMotion = appearanceSwitch(lookup("TIDEWICK_REDUCE_MOTION"));
    overrides.reduceTransparency = appearanceSwitch(lookup("TIDEWICK_REDUCE_TRANSPARENCY"));
    return overrides;
}

// A flag set to false still counts as set: with TIDEWICK_APPEARANCE=light the result is light even
// on a dark desktop.
AppearanceEnvironment AppearanceOverrides::over(const AppearanceEnvironment& desktop) const {
    return {dark.value_or(desktop.dark), highContrast.value_or(desktop.highContrast),
            reduceMotion.value_or(desktop.reduceMotion),
            reduceTransparency.value_or(desktop.reduceTransparency)};
}

}  // namespace tidewick
