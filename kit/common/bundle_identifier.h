#pragma once
// The application's bundle identifier, which labels the kit's queues and every product path.
// It lives here so that the language-level helpers can name their queues without reaching up.

#include <string_view>

namespace tidewick {

inline constexpr std::string_view kBundleIdentifier = "app.tidewick.Tidewick";

}  // namespace tidewick
