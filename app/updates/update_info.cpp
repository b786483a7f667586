/*
 * Merges two JSON objects for the updater; keys from the embedded resource replace the
 * application's own.
 */
#include "app/updates/update_info.h"

#include <QFile>
#include <QJsonDocument>

#include "app/onboarding/about_info.h"

namespace tidewick::app {

QJsonObject updaterInfoDictionary() {
    QJsonObject info = applicationInfo();
    QFile file(QStringLiteral(":/tidewick/update_info.json"));
    // If the resource cannot be opened or holds no JSON object, the application's values stay
    // unchanged.
    if (file.open(QIODevice::ReadOnly)) {
        const auto settings = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            info.insert(it.key(), it.value());
    }
    return info;
}

}  // namespace tidewick::app
