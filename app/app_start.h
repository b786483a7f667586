#pragma once
// Starting the application: the display it runs on, one running copy per user, then its
// services in their fixed order and its windows.

#include <functional>
#include <string>

class QApplication;

namespace tidewick::app {

// Whether to run on the offscreen platform: no platform was chosen (QT_QPA_PLATFORM) and there
// is no display server to draw on (neither DISPLAY nor WAYLAND_DISPLAY).
bool needsOffscreenPlatform(const std::function<const char*(const char*)>& lookup);

// Before the application object exists: without a display, chooses the offscreen platform
// (with the software scene graph) and says so on standard error.
void chooseOffscreenPlatformWhenHeadless();

// Hands the arguments to a running copy and ends, or starts the application; gives the exit
// code.
int run(QApplication& application);

}  // namespace tidewick::app
