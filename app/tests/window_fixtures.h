#pragma once
// What the tests that open the application's windows share: History's window model at the
// history fixtures' fixed time in UTC, and one QML engine set up as the program sets up its own.

#include <QLibraryInfo>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>
#include <string>

#include "app/core/app_model.h"
#include "app/history/history_controller.h"
#include "app/history/history_window_model.h"
#include "app/history/tests/history_fixtures.h"

namespace tidewick::app::testing {

inline std::unique_ptr<HistoryWindowModel> fixedTimeHistoryWindow(
    HistoryController& history, std::shared_ptr<DesktopServices> desktop,
    std::shared_ptr<MainTimers> timers, AppModel* model = nullptr) {
    HistoryWindowModel::Options options;
    options.history = &history;
    options.model = model;
    options.desktop = std::move(desktop);
    options.timers = std::move(timers);
    options.timeZone = [] { return std::string("UTC"); };
    options.now = [] { return historyNow; };
    return std::make_unique<HistoryWindowModel>(std::move(options));
}

// The main window's and History's context. The import paths are those of every other engine of
// the program: QML's plugins are process-wide, and an engine that looks elsewhere finds a module
// whose plugin another already loaded.
inline void setUpWindowEngine(QQmlEngine& engine, AppModel& model, QObject& commands,
                              QObject& windows, HistoryWindowModel& history) {
    engine.setImportPathList(
        {QLibraryInfo::path(QLibraryInfo::QmlImportsPath), QStringLiteral("qrc:/qt/qml")});
    auto* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("appModel"), &model);
    context->setContextProperty(QStringLiteral("commands"), &commands);
    context->setContextProperty(QStringLiteral("windows"), &windows);
    context->setContextProperty(QStringLiteral("historyCommands"), &commands);
    context->setContextProperty(QStringLiteral("historyModel"), &history);
}

}  // namespace tidewick::app::testing
