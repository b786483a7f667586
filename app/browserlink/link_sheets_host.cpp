#include "app/browserlink/link_sheets_host.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

#include "app/browserlink/browser_link_controller.h"
#include "app/browserlink/browser_link_presenter.h"
#include "app/core/app_model.h"
#include "app/core/preferences.h"
#include "app/mainwindow/hub_services.h"
#include "app/mainwindow/transfer_hub_views.h"
#include "design/environment.h"

namespace tidewick::app {

namespace {

// The themed environment of the window's content, so the sheets follow the window's looks and
// its brand accent: the theme root's own (it sets the accent pair), else the first one found.
QObject* windowEnvironment(QQuickItem* root) {
    QObject* first = nullptr;
    for (auto* item : root->findChildren<QQuickItem*>()) {
        const auto value = item->property("environment");
        auto* environment = qobject_cast<QuillionEnvironment*>(value.value<QObject*>());
        if (!environment)
            continue;
        if (item->property("accentLight").isValid())
            return environment;
        if (!first)
            first = environment;
    }
    return first;
}

// The transfer hub and the device guide open the link sheets through the presenter.
class PresenterLinkSheets final : public BrowserLinkSheets {
public:
    void present(const BrowserLinkSheetKind& kind) override {
        if (kind.kind == BrowserLinkSheetKind::Case::receive)
            BrowserLinkPresenter::shared().startReceiveLink();
        else
            BrowserLinkPresenter::shared().startShareLink(kind.urls);
    }
};

}  // namespace

QObject* installBrowserLinkSheets(QQmlEngine& engine, QQuickWindow* mainWindow, AppModel& model) {
    QPointer<AppModel> owner(&model);
    BrowserLinkController::currentSaveFolder = [owner] {
        if (owner && owner->receiving().saveFolder())
            return *owner->receiving().saveFolder();
        return ReceivingPreferences::defaultSaveFolder();
    };
    BrowserLinkController::currentMacName = [owner] {
        return owner ? owner->alias() : browserLinkComputerName();
    };
    BrowserLinkController::services().executor = [owner]() -> Executor {
        static Runtime spare(1);
        return owner ? owner->bridge().executor() : spare.executor();
    };
    if (!mainWindow || !mainWindow->contentItem())
        return nullptr;
    auto hubServices = HubActions::shared().services();
    hubServices.browserLink = std::make_shared<PresenterLinkSheets>();
    HubActions::shared().setServices(std::move(hubServices));
    QQmlComponent component(&engine);
    // The window's content may not be made yet: until it is found, the sheets take a theme of
    // their own with the brand's accent, as every window's content does.
    component.setData("import Tidewick.App\nBrowserLinkSheets {\n"
                      "    environment: ownTheme.environment\n"
                      "    BrandThemed { id: ownTheme; visible: false; paintsWindow: false }\n}\n",
                      QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/BrowserLinkScene.qml")));
    auto* host = component.beginCreate(engine.rootContext());
    if (!host) {
        std::fprintf(stderr, "tidewick-app: BrowserLinkSheets.qml: %s\n", component.errorString().toUtf8().constData());
        return nullptr;
    }
    host->setProperty("window", QVariant::fromValue<QObject*>(mainWindow));
    if (auto* environment = windowEnvironment(mainWindow->contentItem()))
        host->setProperty("environment", QVariant::fromValue(environment));
    auto* item = qobject_cast<QQuickItem*>(host);
    if (item)
        item->setParentItem(mainWindow->contentItem());
    host->setParent(mainWindow);
    component.completeCreate();
    return host;
}

}  // namespace tidewick::app
