#include "app/app_start.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include "app/core/app_model.h"
#include "design/theme_store.h"

Q_IMPORT_QML_PLUGIN(Tidewick_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Tidewick_AppPlugin)

namespace tidewick::app {

namespace {

bool appVariableSet(const std::function<const char*(const char*)>& lookup, const char* name) {
    const char* value = lookup(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool needsOffscreenPlatform(const std::function<const char*(const char*)>& lookup) {
    return !appVariableSet(lookup, "QT_QPA_PLATFORM") && !appVariableSet(lookup, "DISPLAY") &&
           !appVariableSet(lookup, "WAYLAND_DISPLAY");
}

void chooseOffscreenPlatformWhenHeadless() {
    if (!needsOffscreenPlatform(&std::getenv))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No OpenGL without a display: Qt Quick draws in software.
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    std::fputs(
        "tidewick-app: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
        "starting on the offscreen platform, so no window is shown\n",
        stderr);
}

int run(QGuiApplication& application) {
    QGuiApplication::setApplicationName(QStringLiteral("Tidewick"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tidewick"));
    QuillionThemeStore::shared().apply();

    // The application model hosts the transfer engine for the life of the process. Until the
    // onboarding exists to introduce discovery, starting the application introduces it (for
    // this run only; nothing is stored).
    auto& model = AppModel::shared();
    model.setDiscoveryIntroduced(true);
    model.start();
    QObject::connect(&application, &QGuiApplication::aboutToQuit, &model,
                     [&model] { model.stopForQuit(); });

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appModel"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("receivingPreferences"),
                                             &model.receiving());
    engine.rootContext()->setContextProperty(QStringLiteral("devicesModel"), &model.devices());
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Until the application core exists, its one window is the design catalogue.
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/CatalogWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return application.exec();
}

}  // namespace tidewick::app
