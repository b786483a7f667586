/*
 * Connects the shared Bluetooth controller to the QML interface. The controller receives two
 * closures that show and hide its panel, and the hub receives the controller as its Bluetooth
 * service. The panel is built on the first show and kept in a holder that both closures share. The
 * menu commands come last and are created only when there is a main window.
 */
#include "app/bluetooth/bluetooth_install.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>

#include "app/bluetooth/bluetooth_controller.h"
#include "app/bluetooth/bluetooth_send_view.h"
#include "app/browserlink/browser_link_presenter.h"
#include "app/mainwindow/transfer_hub_views.h"

namespace tidewick::app {

namespace {

const QString panelFile = QStringLiteral("qrc:/qt/qml/Tidewick/App/bluetooth/BluetoothPanel.qml");

// A close by the user (the window's close button, the window manager) cancels the send.
class PanelCloseWatch final : public QObject {
public:
    PanelCloseWatch(QObject* parent, BluetoothController& controller) : QObject(parent), controller_(&controller) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false lets the close go on, so the window still closes after the controller
        // has reset.
        if (event->type() == QEvent::Close && controller_)
            controller_->panelClosedByUser();
        return false;
    }

private:
    QPointer<BluetoothController> controller_;
};

// The hub holds the shared controller without owning it.
std::shared_ptr<BluetoothSending> sharedSending() {
    // The empty deleter keeps the hub's last reference from deleting the shared controller.
    return std::shared_ptr<BluetoothSending>(&BluetoothController::shared(), [](BluetoothSending*) {});
}

}  // namespace

void installBluetooth(QQmlEngine& engine, QQuickWindow* mainWindow) {
    auto& controller = BluetoothController::shared();
    // Made on first show; the window stays when closed, only hidden.
    auto window = std::make_shared<QPointer<QQuickWindow>>();
    // The closure is stored in the controller and may outlive the engine, so the engine is held by
    // a pointer that clears itself.
    QPointer<QQmlEngine> owner(&engine);
    controller.setPanelHost(
        {[window, owner, &controller] {
             if (!*window && owner) {
                 QQmlComponent component(owner.data(), QUrl(panelFile));
                 // beginCreate() holds back completion, so `presenter` is set before the panel's
                 // onCompleted handlers run.
                 auto* object = component.beginCreate(owner->rootContext());
                 auto* made = qobject_cast<QQuickWindow*>(object);
                 // The cast fails for a null object and for a root that is not a window. The
                 // holder stays empty in both cases, so the next show tries again.
                 if (!made) {
                     std::fprintf(stderr, "tidewick-app: BluetoothPanel.qml: %s\n",
                                  component.errorString().toUtf8().constData());
                     delete object;
                     return;
                 }
                 auto* presenter = new BluetoothSendPresenter(made);
                 made->setProperty("presenter", QVariant::fromValue<QObject*>(presenter));
                 component.completeCreate();
                 // The cast reaches QObject's setParent(), which QWindow hides with its own; the
                 // engine then owns the panel.
                 static_cast<QObject*>(made)->setParent(owner.data());
                 made->setObjectName(QStringLiteral("bluetoothPanel"));
                 // dismiss() only hides the window, so this hears the user alone.
                 made->installEventFilter(new PanelCloseWatch(made, controller));
                 if (auto* screen = QGuiApplication::primaryScreen()) {
                     const auto area = screen->availableGeometry();
                     // Runs once per window, so later shows keep the place the user chose. A 400
                     // by 300 panel in a 1920 by 1040 area at the origin goes to (759, 369).
                     made->setPosition(area.center() - QPoint(made->width() / 2, made->height() / 2));
                 }
                 *window = made;
             }
             if (auto* shown = window->data()) {
                 shown->show();
                 shown->raise();
                 shown->requestActivate();
             }
         },
         [window] {
             if (auto* shown = window->data())
                 shown->hide();
         }});
    controller.openBrowserLink = [](const std::vector<std::filesystem::path>& files) {
        BrowserLinkPresenter::shared().startShareLink(files);
    };
    // The hub's services are copied and set back whole, so the other entries keep their values.
    auto services = HubActions::shared().services();
    services.bluetooth = sharedSending();
    HubActions::shared().setServices(std::move(services));

    if (!mainWindow)
        return;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/bluetooth/BluetoothCommands.qml")));
    auto* commands = component.beginCreate(engine.rootContext());
    if (!commands) {
        std::fprintf(stderr, "tidewick-app: BluetoothCommands.qml: %s\n", component.errorString().toUtf8().constData());
        return;
    }
    commands->setProperty("window", QVariant::fromValue<QObject*>(mainWindow));
    // The main window owns the commands object, which is destroyed with it.
    commands->setParent(mainWindow);
    component.completeCreate();
}

}  // namespace tidewick::app
