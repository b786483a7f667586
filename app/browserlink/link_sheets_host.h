#pragma once
// Puts the browser link into the running application: the controller's hooks read the
// application model's save folder and device name, links run on the model's engine threads,
// and the main window gets the link sheets and their two File menu commands; the transfer
// hub's link way opens them too.

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

class AppModel;

// The sheets' host item inside `mainWindow`; null when the window has no content to attach to
// (its error is printed).
QObject* installBrowserLinkSheets(QQmlEngine& engine, QQuickWindow* mainWindow, AppModel& model);

}  // namespace tidewick::app
