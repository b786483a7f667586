#pragma once
// The history in the running application: the one controller, loading its journal and
// following the application model's transfers, the window's model, handed to QML as
// "historyModel" with the thumbnail images, and the menu command that opens the window.

#include <QObject>

#include <functional>

class QQmlApplicationEngine;

namespace tidewick::app {

class AppModel;
class HistoryWindowModel;

// The menu command "Transfer History" (Ctrl+Y): opens the window, or brings it to the front.
class HistoryCommands : public QObject {
    Q_OBJECT

public:
    explicit HistoryCommands(std::function<void()> openWindow, QObject* parent = nullptr)
        : QObject(parent), openWindow_(std::move(openWindow)) {}
    Q_INVOKABLE void open() { openWindow_(); }

private:
    std::function<void()> openWindow_;
};

// Also hands QML "historyCommands".
HistoryWindowModel& installHistory(QQmlApplicationEngine& engine, AppModel& model,
                                   std::function<void()> openWindow);

}  // namespace tidewick::app
