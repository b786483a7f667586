#pragma once
// The application's own alert window asking a question: themed as every window is, its icon
// by the kind, the default button focused, Escape and closing the window answering with the
// last button.

#include "app/core/alerts.h"

class QQmlEngine;

namespace tidewick::app {

// Shows `question` in AlertWindow.qml, application-modal, and waits for the answer: the index
// of the chosen button; the last one when the window is closed otherwise or cannot be made.
int askInAlertWindow(QQmlEngine& engine, const AlertQuestion& question);

// The icon's symbol for the kind.
QString alertSymbol(AlertKind kind);

}  // namespace tidewick::app
