#pragma once
// What the windows draw, for the accessibility walk to hold against the accessibility tree: when
// TIDEWICK_SCENE_REPORT names a folder, each file named "ask" that appears in it is answered with
// "scene.json" (written whole, then the ask removed). For every shown window it lists its title,
// the texts drawn on screen and the controls drawn disabled. Never started in a normal run; a
// password field's text is never listed.

#include <QJsonObject>
#include <QString>

class QQuickWindow;

namespace tidewick::app {

// The shown window's drawn texts and disabled controls.
QJsonObject describeScene(QQuickWindow& window);

// Starts answering asks when the variable is set; does nothing otherwise.
void startSceneReport();

}  // namespace tidewick::app
