/*
 * Starts the shared history controller, builds the window's model over it, and publishes the model
 * and the open command to QML under the names the QML code looks up.
 */
#include "app/history/history_wiring.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include "app/core/app_model.h"
#include "app/history/history_window_model.h"

namespace tidewick::app {

HistoryWindowModel& installHistory(QQmlApplicationEngine& engine, AppModel& model,
                                   std::function<void()> openWindow) {
    // The automation centre records the ended transfers (see AutomationFrontEnds).
    auto& history = HistoryController::shared();
    history.start();
    // Journal writes can still be pending when the application ends, so quitting blocks here until
    // they are done; without this the last records could miss the file. Using the controller as
    // context drops the connection if the controller goes first.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &history,
                     [&history] { history.waitForJournal(); });
    HistoryWindowModel::Options options;
    options.history = &history;
    options.model = &model;
    options.desktop = std::make_shared<SystemDesktopServices>();
    options.chooser = desktopFileChooser();
    options.displayScale = qApp->devicePixelRatio();
    options.active = false;  // until the window shows
    auto* windowModel = new HistoryWindowModel(std::move(options), &engine);
    installThumbnailProvider(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("historyModel"), windowModel);
    engine.rootContext()->setContextProperty(
        QStringLiteral("historyCommands"), new HistoryCommands(std::move(openWindow), &engine));
    return *windowModel;
}

}  // namespace tidewick::app
