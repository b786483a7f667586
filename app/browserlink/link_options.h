#pragma once
// A browser link's options as remembered per link mode in the user defaults. The PIN itself is
// never stored, only whether one is required.

#include <string>
#include <string_view>

#include "kit/browserlink/model.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

// "browserLink." + mode + "." + option ("expiry", "askFirst" or "requirePIN").
std::string defaultsKey(BrowserLinkMode mode, std::string_view option);

// Unknown or mistyped values fall back to the mode's defaults; a required PIN is a fresh one.
BrowserLinkOptions loadOptions(BrowserLinkMode mode, const UserDefaults& defaults);
void saveOptions(const BrowserLinkOptions& options, BrowserLinkMode mode, UserDefaults& defaults);

}  // namespace tidewick::app
