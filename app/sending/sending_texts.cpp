/*
 * Looks up the shared sentences in the "Sending" translation context; the device's name replaces
 * %1 only after translation, so the lookup key stays the same for each device.
 */
#include "app/sending/sending_texts.h"

#include <QCoreApplication>

namespace tidewick::app {

QString couldNotSendTitle(const std::string& alias) {
    return QCoreApplication::translate("Sending", "Couldn't send to %1")
        .arg(QString::fromStdString(alias));
}

QString notSetUpText() {
    return QCoreApplication::translate(
        "Sending", "Open Tidewick once and allow it to find devices on your network.");
}

QString nothingToSendText() {
    return QCoreApplication::translate("Sending", "There's nothing to send.");
}

}  // namespace tidewick::app
