/*
 * Reads the application's JSON information resource and composes the version text from it.
 */
#include "app/onboarding/about_info.h"

#include <QFile>
#include <QJsonDocument>

namespace tidewick::app {

std::optional<QString> infoPlistString(const QJsonObject& info, const QString& key) {
    const auto value = info.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString versionLine(const QJsonObject& info) {
    const QString shortVersion =
        infoPlistString(info, QStringLiteral("CFBundleShortVersionString"))
            .value_or(QStringLiteral("1.0"));
    const auto build = infoPlistString(info, QStringLiteral("CFBundleVersion"));
    // Short "1.2" with build "345" gives "Version 1.2 (345)"; with build "1.2" or none it gives
    // "Version 1.2".
    if (build && *build != shortVersion)
        return QStringLiteral("Version %1 (%2)").arg(shortVersion, *build);
    return QStringLiteral("Version ") + shortVersion;
}

QJsonObject applicationInfo() {
    // Read and parsed on the first call, then kept for the process. A failed open or unparsable
    // JSON also ends as an empty object and is not retried.
    static const QJsonObject info = [] {
        QFile file(QStringLiteral(":/tidewick/app_info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

}  // namespace tidewick::app
