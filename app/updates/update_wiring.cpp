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

// Shows the updater's window, made once.
void present(QQmlEngine& engine, UpdateUserDriver& driver, QPointer<QQuickWindow>& window) {
    if (!window) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/updates/UpdateWindow.qml")));
        auto* object = component.beginCreate(engine.rootContext());
        window = qobject_cast<QQuickWindow*>(object);
        if (!window) {
            std::fprintf(stderr, "tidewick-app: UpdateWindow.qml: %s\n",
                         component.errorString().toUtf8().constData());
            delete object;
            return;
        }
        window->setProperty("driver", QVariant::fromValue<QObject*>(&driver));
        component.completeCreate();
        static_cast<QObject*>(window.data())->setParent(&engine);
        window->setObjectName(QStringLiteral("updateWindow"));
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
        auto window = std::make_shared<QPointer<QQuickWindow>>();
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
