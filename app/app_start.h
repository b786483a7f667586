#pragma once
// Starting the application: the display it runs on, then its windows.

#include <functional>
#include <string>

class QGuiApplication;

namespace tidewick::app {

// Whether to run on the offscreen platform: no platform was chosen (QT_QPA_PLATFORM) and there
// is no display server to draw on (neither DISPLAY nor WAYLAND_DISPLAY).
bool needsOffscreenPlatform(const std::function<const char*(const char*)>& lookup);

// Before the application object exists: without a display, chooses the offscreen platform
// (with the software scene graph) and says so on standard error.
void chooseOffscreenPlatformWhenHeadless();

// Applies the stored theme and opens the windows; gives the exit code.
int run(QGuiApplication& application);

}  // namespace tidewick::app
