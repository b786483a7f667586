#pragma once
// The history in the running application: the one controller, loading its journal and
// following the application model's transfers, and the window's model, handed to QML as
// "historyModel" with the thumbnail images.

class QQmlApplicationEngine;

namespace tidewick::app {

class AppModel;
class HistoryWindowModel;

HistoryWindowModel& installHistory(QQmlApplicationEngine& engine, AppModel& model);

}  // namespace tidewick::app
