#pragma once
// The rules behind the settings window's views: texts, tooltips and the checks on a chosen
// folder. Plain functions, so the views stay thin and the rules are tested without QML.

#include <QColor>
#include <QString>

#include <filesystem>
#include <optional>

#include "app/core/brand.h"
#include "kit/receive/auto_accept_policy.h"

namespace tidewick::app {

// The application's brand colour, the tint of controls under a theme without an accent.
inline const QColor brandRed = brandColor;

// The path with the home folder written as "~" (only a whole leading component is replaced).
QString tildePath(const std::filesystem::path& path, const std::filesystem::path& home);
QString tildePath(const std::filesystem::path& path);  // the user's home

// The last component of a folder's path; "/" for the root.
QString folderName(const std::filesystem::path& folder);

// The second option of the photos-and-videos picker: "In “Name”" with a media folder, else
// "Separate Folder…".
QString mediaFolderOption(const std::optional<std::filesystem::path>& mediaFolder);

// The footer under the acceptance picker, and whether it is drawn as a warning.
struct AcceptCaption {
    QString text;
    bool warning = false;
};
AcceptCaption acceptCaption(AutoAcceptPolicy policy);

// Why a chosen folder cannot take received files (it is missing, not a folder, or not
// writable by this user); nullopt when it can.
std::optional<QString> unusableFolderMessage(const std::filesystem::path& folder);

}  // namespace tidewick::app
