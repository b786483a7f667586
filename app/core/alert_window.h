#pragma once
// The application's own alert window asking a question: themed as every window is, its icon
// by the kind, the default button focused, Escape and closing the window answering with the
// last button.

#include <functional>

#include "app/core/alerts.h"

class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

// Shows `question` in AlertWindow.qml, application-modal, and returns at once; `answered` runs
// once with the index of the chosen button, the last one when the window is closed otherwise,
// goes away, or cannot be made (then at once, and the result is nullptr).
QQuickWindow* showAlertWindow(QQmlEngine& engine, const AlertQuestion& question,
                              std::function<void(int)> answered);

// As showAlertWindow(), waiting for the answer.
int askInAlertWindow(QQmlEngine& engine, const AlertQuestion& question);

// The icon's symbol for the kind.
QString alertSymbol(AlertKind kind);

}  // namespace tidewick::app
