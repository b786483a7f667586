#pragma once
// When the application cannot start, it says so where the person who started it looks: on
// standard error, and (started from the desktop, with no terminal in sight) in a desktop
// notification, or without a notification service in an alert box on the display.

#include <QDBusConnection>
#include <QString>

namespace tidewick::app {

struct StartFailure {
    QString title;
    QString message;
};

// The main window could not be made; `errors` are the QML engine's. A missing QML module is
// named with the package that brings it.
StartFailure mainWindowFailure(const QString& errors);

enum class StartFailureShown { standardErrorOnly, notification, alertBox };

// Writes the failure to standard error, then posts it through org.freedesktop.Notifications on
// `bus` when the service is there, else shows an alert box when there is a display to show it.
StartFailureShown reportStartFailure(const StartFailure& failure, QDBusConnection bus,
                                     bool display);

}  // namespace tidewick::app
