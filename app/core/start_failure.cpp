/*
 * Turns a failed start into a title and a message and reports them by the best means at hand.
 * Standard error is written first in every case; then a desktop notification is tried, and the
 * alert box is the last resort. The returned value names the furthest means that worked.
 */
#include "app/core/start_failure.h"

#include <QDBusMessage>
#include <QMessageBox>
#include <QVariantMap>

#include <cstdio>

#include "app/core/qml_modules.h"

namespace tidewick::app {

StartFailure mainWindowFailure(const QString& errors) {
    StartFailure failure;
    failure.title = QStringLiteral("Tidewick can't start");
    failure.message = QStringLiteral("Its main window could not be created.");
    // Advice about missing modules comes first; without it the first line of the trimmed errors
    // serves as the cause, and with no errors the general sentence stands alone.
    auto cause = missingQmlModulesAdvice(errors);
    if (cause.isEmpty())
        cause = errors.trimmed().section(QLatin1Char('\n'), 0, 0);
    if (!cause.isEmpty())
        failure.message += QLatin1Char(' ') + cause;
    return failure;
}

StartFailureShown reportStartFailure(const StartFailure& failure, QDBusConnection bus,
                                     bool display) {
    std::fprintf(stderr, "tidewick-app: %s: %s\n", failure.title.toUtf8().constData(),
                 failure.message.toUtf8().constData());
    if (bus.isConnected()) {
        const auto service = QStringLiteral("org.freedesktop.Notifications");
        auto call = QDBusMessage::createMethodCall(service,
                                                   QStringLiteral("/org/freedesktop/Notifications"),
                                                   service, QStringLiteral("Notify"));
        // The notification service expects the urgency as a byte, hence uchar; 2 is critical. In
        // the call below, 0 replaces no earlier notification and -1 leaves the duration to the
        // service.
        const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tidewick")},
                                {QStringLiteral("urgency"), QVariant::fromValue(uchar(2))}};
        call << QStringLiteral("Tidewick") << uint(0) << QStringLiteral("tidewick") << failure.title
             << failure.message << QStringList() << hints << int(-1);
        // The program ends next: the notification is handed over before it does.
        if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage)
            return StartFailureShown::notification;
    }
    if (!display)
        return StartFailureShown::standardErrorOnly;
    // Blocks until the box is dismissed.
    QMessageBox::critical(nullptr, failure.title, failure.message);
    return StartFailureShown::alertBox;
}

}  // namespace tidewick::app
