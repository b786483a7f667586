#include "app/updates/update_wiring.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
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
import Tidewick.Design
import Tidewick.App
BrandThemed {
    id: scene
    property var driver
    signal closeRequested()
    width: panel.implicitWidth
    height: panel.implicitHeight
    focus: true
    Keys.onEscapePressed: scene.closeRequested()
    Keys.onReturnPressed: panel.activate()
    Keys.onEnterPressed: panel.activate()
    UpdatePanel {
        id: panel
        objectName: "updatePanel"
        anchors.fill: parent
        driver: scene.driver
        environment: scene.environment
        onCloseRequested: scene.closeRequested()
    }
}
)";

void present(QQmlEngine& engine, UpdateUserDriver& driver, QPointer<QQuickView>& window) {
    if (!window) {
        QQmlComponent component(&engine);
        component.setData(updateSceneQml, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/updates/UpdateScene.qml")));
        auto* object = component.beginCreate(engine.rootContext());
        auto* root = qobject_cast<QQuickItem*>(object);
        if (!root) {
            std::fprintf(stderr, "tidewick-app: the updater's window: %s\n",
                         component.errorString().toUtf8().constData());
            delete object;
            return;
        }
        root->setProperty("driver", QVariant::fromValue<QObject*>(&driver));
        component.completeCreate();
        window = new QQuickView(&engine, nullptr);
        static_cast<QObject*>(window.data())->setParent(&engine);
        window->setObjectName(QStringLiteral("updateWindow"));
        window->setTitle(QStringLiteral("Software Update"));
        window->setFlag(Qt::Dialog);
        window->setResizeMode(QQuickView::SizeViewToRootObject);
        window->setContent(QUrl(), nullptr, root);
        root->setParent(window.data());
        QObject::connect(root, SIGNAL(closeRequested()), window.data(), SLOT(close()));
        // Closed by any path: the session ends.
        QObject::connect(window.data(), &QWindow::visibleChanged, &driver, [&driver](bool visible) {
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
    QPointer<QQmlEngine> scene(&engine);
    updater.frameworkFactory = [info, scene](UpdaterDelegate& feed, UserDriverDelegate& reminders) {
        auto framework = AppcastUpdater::factory(info)(feed, reminders);
        auto* appcast = static_cast<AppcastUpdater*>(framework.get());
        auto window = std::make_shared<QPointer<QQuickView>>();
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
    std::optional<QUrl> feed;
    if (const auto base = QuillionUpdateFeed::defaultBase())
        feed = QuillionUpdateFeed::url(QStringLiteral("tidewick"), *base);
    QuillionUpdater::start(feed);
}

}  // namespace tidewick::app
