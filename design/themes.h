#pragma once
// The built-in colour themes, the appearance modes, and the process-wide current theme that
// colours resolved outside a view tree read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/common/raw_value.h"

namespace tidewick {

enum class QuillionAppearanceMode { system, light, dark };
std::string_view rawValue(QuillionAppearanceMode mode);
std::string_view title(QuillionAppearanceMode mode);
std::span<const QuillionAppearanceMode> allAppearanceModes();
template <>
std::optional<QuillionAppearanceMode> fromRaw<QuillionAppearanceMode>(std::string_view text);

// An appearance forced on the application's windows.
enum class QuillionAppearance { light, dark };

struct QuillionPalette {
    bool isDark = false;
    // 0xRRGGBB, opaque sRGB; absent means the platform's colour for the role.
    std::optional<std::uint32_t> background;
    std::optional<std::uint32_t> sidebar;
    std::optional<std::uint32_t> surface;
    std::optional<std::uint32_t> elevated;
    std::optional<std::uint32_t> text;
    std::optional<std::uint32_t> textSecondary;
    std::optional<std::uint32_t> textTertiary;
    std::optional<std::uint32_t> accent;
    double separatorOpacity = 0.1;

    bool operator==(const QuillionPalette&) const = default;
};

class QuillionTheme {
public:
    static constexpr std::string_view defaultID = "system";

    // At least one palette; a theme with neither is refused (std::invalid_argument).
    QuillionTheme(std::string id, std::string name, std::optional<QuillionPalette> light,
                  std::optional<QuillionPalette> dark);

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::optional<QuillionPalette>& light() const { return light_; }
    const std::optional<QuillionPalette>& dark() const { return dark_; }

    // A light-only or dark-only theme, which forces its appearance.
    bool isFixedAppearance() const { return !light_ || !dark_; }
    // The palette of the wanted appearance, else the other one.
    const QuillionPalette& palette(bool darkAppearance) const;

    static const QuillionTheme& system();
    static const QuillionTheme& graphite();
    static const QuillionTheme& rosePine();
    static const QuillionTheme& paper();
    static const QuillionTheme& solarizedLight();
    static const QuillionTheme& midnight();
    static const QuillionTheme& nord();
    static const QuillionTheme& solarizedDark();
    // The eight built-in themes, in the order of the swatches.
    static std::span<const QuillionTheme* const> catalog();
    // The built-in theme with exactly this ID (case-sensitive), else `system`.
    static const QuillionTheme& named(std::string_view id);

    // The current theme: set by the theme store and, while it renders, the screenshot harness.
    // Always one of the built-in themes; readable from any thread.
    static const QuillionTheme& current();
    static void setCurrent(const QuillionTheme& theme);

    bool operator==(const QuillionTheme&) const = default;

private:
    std::string id_;
    std::string name_;
    std::optional<QuillionPalette> light_;
    std::optional<QuillionPalette> dark_;
};

// A fixed-appearance theme wins over the mode; otherwise the mode decides (system forces none).
std::optional<QuillionAppearance> forcedAppearance(const QuillionTheme& theme,
                                                   QuillionAppearanceMode mode);

}  // namespace tidewick
