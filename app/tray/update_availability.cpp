/*
 * Turns the optional pending version into one display sentence; an absent version gives an empty
 * string.
 */
#include "app/tray/update_availability.h"

namespace tidewick::app {

QString UpdateAvailability::availableText() const {
    const auto version = pendingUpdateVersion();
    if (!version)
        return {};
    return QStringLiteral("Version ") + *version + QStringLiteral(" is available");
}

}  // namespace tidewick::app
