#pragma once
// The information dictionary the updater reads: the application's own (app_info.json) with the
// update settings of this build (update_info.json) laid over it.

#include <QJsonObject>

namespace tidewick::app {

QJsonObject updaterInfoDictionary();

}  // namespace tidewick::app
