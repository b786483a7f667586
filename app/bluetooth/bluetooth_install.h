#pragma once
// Puts Bluetooth sending into the running application: the shared controller gets its panel
// window, the transfer hub's Bluetooth way and the File menu's "Send via Bluetooth…" reach it,
// and a large send can move to a browser link.

class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

void installBluetooth(QQmlEngine& engine, QQuickWindow* mainWindow);

}  // namespace tidewick::app
