#pragma once
// The pictures in the file tiles: the sender's preview, decoded off the GUI thread with bounded
// memory, once per file and only for the tiles on screen; else the theme icon of the file's
// type. Both reach QML as image providers ("incoming-preview", "incoming-icon").

#include <QQuickImageProvider>
#include <QString>

#include <optional>
#include <string>

class QQmlEngine;

namespace tidewick::app {

namespace incoming_previews {
// Keeps a preview under a new key for as long as the card lives; gives the key.
QString add(const std::string& preview);
void remove(const QString& key);
// "image://incoming-preview/<key>", or empty for a preview that is no picture at all.
QString source(const QString& key, const std::optional<std::string>& preview);
}  // namespace incoming_previews

// The theme icon name for a file name's extension ("image-jpeg", …; "application-octet-stream"
// for none).
QString typeIconName(const QString& fileName);

// Adds both providers to the engine (once).
void installIncomingImageProviders(QQmlEngine& engine);

}  // namespace tidewick::app
