#pragma once
// What the sending interface's floating windows and texts share: making a window of the module by
// its type name with its presenter, and the shown name of a file or folder.

#include <QString>

#include <filesystem>
#include <functional>
#include <string>

class QObject;
class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

// The last component of a path, a trailing "/" ignored.
std::string displayName(const std::filesystem::path& path);
QString displayNameText(const std::filesystem::path& path);

// A window of the module's type `typeName` with `presenter` in its property `property`, adopted by
// the window and shown in front. `onHidden` runs when the window is hidden (its close button
// included). Null, with the error on standard error, when the window cannot be made; the presenter
// is then deleted.
QQuickWindow* showSendingWindow(QQmlEngine& engine, const char* typeName, const char* property,
                                QObject* presenter, std::function<void()> onHidden);

}  // namespace tidewick::app
