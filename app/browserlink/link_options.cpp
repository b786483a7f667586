/*
 * Keeps each mode's link options as three separate defaults entries and checks each one alone, so
 * a bad value leaves the others in force. Saving and then loading keeps the demand for a PIN but
 * not the PIN itself, since loading makes a new one.
 */
#include "app/browserlink/link_options.h"

#include "kit/browserlink/secrets.h"

namespace tidewick::app {

std::string defaultsKey(BrowserLinkMode mode, std::string_view option) {
    return "browserLink." + std::string(rawValue(mode)) + "." + std::string(option);
}

BrowserLinkOptions loadOptions(BrowserLinkMode mode, const UserDefaults& defaults) {
    BrowserLinkOptions options;
    options.expiry = BrowserLinkExpiry::tenMinutes;
    if (const auto stored = defaults.value(defaultsKey(mode, "expiry")); stored && stored->is_string()) {
        // A string that names no known expiry leaves the ten minutes set above.
        if (const auto expiry = fromRaw<BrowserLinkExpiry>(stored->get<std::string>()))
            options.expiry = *expiry;
    }
    const auto askFirst = defaults.value(defaultsKey(mode, "askFirst"));
    // Without a stored boolean, a receive link asks first and a share link does not.
    options.askFirst = askFirst && askFirst->is_boolean() ? askFirst->get<bool>() : mode == BrowserLinkMode::receive;
    const auto requirePIN = defaults.value(defaultsKey(mode, "requirePIN"));
    if (requirePIN && requirePIN->is_boolean() && requirePIN->get<bool>())
        options.pin = BrowserLinkSecrets::pin();
    return options;
}

void saveOptions(const BrowserLinkOptions& options, BrowserLinkMode mode, UserDefaults& defaults) {
    defaults.set(defaultsKey(mode, "expiry"), std::string(rawValue(options.expiry)));
    defaults.set(defaultsKey(mode, "askFirst"), options.askFirst);
    defaults.set(defaultsKey(mode, "requirePIN"), options.pin.has_value());
}

}  // namespace tidewick::app
