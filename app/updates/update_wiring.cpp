/*
 * Connects the shared updater to the QML scene. installUpdates fills in the application's hooks
 * and the framework factory, works out the feed and starts the updater last. The factory ties the
 * driver's signals to one window: a request to present builds it on first use and shows it, and a
 * return to idle hides it. Hiding the window in turn dismisses the driver's session.
 */
#include "app/updates/update_wiring.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>

#include "app/updates/appcast_updater.h"
#include "app/updates/quillion_updater.h"
#include "app/updates/update_info.h"
#include "app/updates/update_setup.h"

namespace tidewick::app {

namespace {

// The updater's window, made in code once and shown: its panel on the brand's theme. Return
// takes the main button; Escape, the panel's Later and OK, and closing the window dismiss it.
const char* updateSceneQml = R"(import QtQuick
import QtQuick.Window
import Tidewick.Design
import Tidewick.App
Window {
    id: window
    property var driver
    title: "Software Update"
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: panel.implicitWidth
    height: panel.implicitHeight
    color: scene.environment ? scene.environment.windowBackground : "white"
    BrandThemed {
        id: scene
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: window.close()
        Keys.onReturnPressed: panel.activate()
        Keys.onEnterPressed: panel.activate()
        UpdatePanel {
            id: panel
            objectName: "updatePanel"
            anchors.fill: parent
            driver: window.driver
            environment: scene.environment
            onCloseRequested: window.close()
        }
    }
}
)";

void present(QQmlEngine& engine, UpdateUserDriver& driver, QPointer<QQuickWindow>& window) {
    // The QPointer is null before the first use and again once the window is destroyed, so the
    // window is then built anew.
    if (!window) {
        QQmlComponent component(&engine);
        component.setData(updateSceneQml, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/updates/UpdateScene.qml")));
        auto* object = component.createWithInitialProperties(
            {{QStringLiteral("driver"), QVariant::fromValue<QObject*>(&driver)}}, engine.rootContext());
        window = qobject_cast<QQuickWindow*>(object);
        // Null when creation failed or the root object is no window; in the second case the object
        // exists and has to be deleted here.
        if (!window) {
            std::fprintf(stderr, "tidewick-app: the updater's window: %s\n",
                         component.errorString().toUtf8().constData());
            delete object;
            return;
        }
        // The engine becomes the owner and deletes the window with itself. The cast is needed
        // because QWindow has its own setParent, for a parent window, which hides the one of
        // QObject.
        static_cast<QObject*>(window.data())->setParent(&engine);
        window->setObjectName(QStringLiteral("updateWindow"));
        // Closed by any path: the session ends.
        QObject::connect(window.data(), &QWindow::visibleChanged, &driver, [&driver](bool visible) {
            // This also runs when installUpdates hides the window at idle, so dismiss() is then
            // called with the driver already idle.
            if (!visible)
                driver.dismiss();
        });
    }
    window->show();
    window->raise();
    window->requestActivate();
}

}  // namespace

void installUpdates(QQmlEngine& engine, UpdateWiring wiring) {
    auto& updater = QuillionUpdater::shared();
    updater.hasRegularActivationPolicy = std::move(wiring.hasRegularActivationPolicy);
    updater.activateApplication = std::move(wiring.activateApplication);
    const auto info = updaterInfoDictionary();
    // The shared updater keeps the factory, so the engine is held weakly and tested before each
    // use.
    QPointer<QQmlEngine> scene(&engine);
    updater.frameworkFactory = [info, scene](UpdaterDelegate& feed, UserDriverDelegate& reminders) {
        auto framework = AppcastUpdater::factory(info)(feed, reminders);
        // The cast relies on the factory called just above making an AppcastUpdater.
        auto* appcast = static_cast<AppcastUpdater*>(framework.get());
        // Both handlers below share this one slot: present fills it, and the idle handler reads
        // it. It lives as long as either connection.
        auto window = std::make_shared<QPointer<QQuickWindow>>();
        // With appcast as the context object, the connection ends when the updater is destroyed,
        // so the captured pointer is not used after that.
        QObject::connect(&appcast->driver(), &UpdateUserDriver::presentRequested, appcast,
                         [scene, appcast, window] {
                             if (scene)
                                 present(*scene, appcast->driver(), *window);
                         });
        QObject::connect(&appcast->driver(), &UpdateUserDriver::changed, appcast, [appcast, window] {
            if (*window && appcast->driver().stateValue() == UpdateUserDriver::State::idle)
                (*window)->hide();
        });
        return framework;
    };
    // Stays empty when the build has no valid update base, and start then receives no address.
    std::optional<QUrl> feed;
    if (const auto base = QuillionUpdateFeed::defaultBase())
        feed = QuillionUpdateFeed::url(QStringLiteral("tidewick"), *base);
    QuillionUpdater::start(feed);
}

}  // namespace tidewick::app
