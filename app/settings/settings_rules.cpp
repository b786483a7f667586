/*
 * Turns paths and policies into the wording the settings views show, and tests a chosen folder
 * against the file system. Nothing here keeps state. Paths are normalised as text only, so
 * symbolic links stay as written, and folderName() supplies the name used in the picker option and
 * in the refusal messages.
 */
#include "app/settings/settings_rules.h"

#include <QDir>

#include <unistd.h>

#include <system_error>

namespace tidewick::app {
namespace fs = std::filesystem;

QString tildePath(const fs::path& path, const fs::path& home) {
    const QString text = QString::fromStdString(path.lexically_normal().string());
    QString base = QString::fromStdString(home.lexically_normal().string());
    // A home of "/home/user/" is compared as "/home/user". Then "/home/user/Docs" gives "~/Docs",
    // while "/home/user2" stays whole because the match includes the slash.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // An empty home would otherwise match the leading slash and turn "/srv" into "~/srv".
    if (base.isEmpty() || base == QStringLiteral("/"))
        return text;
    if (text == base)
        return QStringLiteral("~");
    if (text.startsWith(base + QLatin1Char('/')))
        return QStringLiteral("~") + text.mid(base.size());
    return text;
}

QString tildePath(const fs::path& path) {
    return tildePath(path, fs::path(QDir::homePath().toStdString()));
}

QString folderName(const fs::path& folder) {
    fs::path cleaned = folder.lexically_normal();
    if (cleaned.has_relative_path() && !cleaned.has_filename())
        cleaned = cleaned.parent_path();
    const auto name = cleaned.filename().string();
    return name.empty() ? QString::fromStdString(cleaned.string()) : QString::fromStdString(name);
}

QString mediaFolderOption(const std::optional<fs::path>& mediaFolder) {
    if (!mediaFolder)
        return QStringLiteral("Separate Folder\u2026");
    return QStringLiteral("In \u201C%1\u201D").arg(folderName(*mediaFolder));
}

AcceptCaption acceptCaption(AutoAcceptPolicy policy) {
    switch (policy) {
        case AutoAcceptPolicy::off:
            return {QStringLiteral("Ask before accepting, except from your paired computers."),
                    false};
        case AutoAcceptPolicy::trustedDevices:
            return {QStringLiteral("Paired devices skip the prompt when they prove who they are."),
                    false};
        case AutoAcceptPolicy::everyone:
            return {QStringLiteral("Anyone on your network can send you files without asking."),
                    true};
    }
    return {};
}

std::optional<QString> unusableFolderMessage(const fs::path& folder) {
    const QString name = folderName(folder);
    // With an error code the lookup does not throw; a status that could not be read counts as not
    // existing.
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (!folder.is_absolute() || !fs::exists(status))
        return QStringLiteral("The folder \u201C%1\u201D doesn't exist.").arg(name);
    if (!fs::is_directory(status))
        return QStringLiteral("\u201C%1\u201D isn't a folder.").arg(name);
    // Creating a file in a folder takes search permission as well as write permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return QStringLiteral(
                   "Tidewick can't save files in \u201C%1\u201D because you don't "
                   "have permission to write there.")
            .arg(name);
    return std::nullopt;
}

}  // namespace tidewick::app
