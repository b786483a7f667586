#pragma once
// The hub bar and its popovers of ways: the chips' names, symbols and looks, the bar's
// arrangement, and carrying out a way's action through the ways' services.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/mainwindow/hub_services.h"
#include "app/mainwindow/transfer_hub.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick::app {

class DesktopServices;
class FileChooser;
class MainTimers;
class TidewickCommands;

QString hubChipName(OtherDeviceKind kind);
// The name as the chip draws it: a long one in two lines broken at its middle space.
QString hubChipLabel(OtherDeviceKind kind);
QString hubChipSymbol(OtherDeviceKind kind);
QString hubLongName(OtherDeviceKind kind);
// "Send to …" or "Receive from …" with the long name.
QString hubChoiceTitle(const HubChoice& choice);

// How a chip is drawn: the symbol and border in the brand colour or the primary colour at an
// opacity, the fill likewise, and the name's weight.
struct HubChipLook {
    bool brandSymbol = false;
    bool semibold = false;
    bool brandFill = false;
    double fillOpacity = 0.03;
    bool brandBorder = false;
    double borderWidth = 1;
    double borderOpacity = 0.65;
    friend bool operator==(const HubChipLook&, const HubChipLook&) = default;
};
HubChipLook hubChipLook(bool presented, bool hovering, bool increasedContrast);

// Whether the two group cards stand side by side (spacing 12) in the width offered, less the
// bar's padding of 16 on each side; else they are stacked.
bool hubBarSideBySide(double offered, double sendWidth, double receiveWidth);

// The hub's actions and the services they use.
class HubActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QObject* quickShare READ quickShareObject NOTIFY servicesChanged)

public:
    struct Services {
        std::shared_ptr<MainTimers> timers;
        std::shared_ptr<DesktopServices> desktop;
        std::function<void(const QUrl&)> openURL;
        std::shared_ptr<FileChooser> chooser;
        // The AirDrop service, or nullptr where the desktop has none.
        std::function<std::shared_ptr<SharingService>()> airDrop;
        std::shared_ptr<QuickShareControl> quickShare;
        std::shared_ptr<BluetoothSending> bluetooth;
        std::shared_ptr<BrowserLinkSheets> browserLink;
        std::function<bool()> openSharingSettings;
    };

    HubActions(TransferHub& hub, Services services, QObject* parent = nullptr);
    // The application's: the shared hub, Qt timers, the real desktop and chooser, and
    // stand-ins for the ways that are not available.
    static HubActions& shared();
    static HubActions* create(QQmlEngine*, QJSEngine*);
    static Services standardServices();

    const Services& services() const { return services_; }
    void setServices(Services services);

    // Carries out a way's action (a raw action kind; the app kind for "getApp").
    void perform(const HubMethod::Action& action);
    Q_INVOKABLE void perform(const QString& action, const QString& appKind);

    // The AirDrop path: a file chooser, then the sharing service or its alert.
    void chooseFilesForAirDrop();
    void sendWithAirDrop(const std::vector<std::filesystem::path>& items);

    // The browser-link sheet of the given kind ("share" with no files, or "receive"), `delay`
    // seconds from now (the device guide's hand-off after its sheet closes).
    Q_INVOKABLE void presentBrowserLink(const QString& kind, double delay = 0);
    Q_INVOKABLE void openDownloadPage();
    Q_INVOKABLE QString downloadPage() const;

    Q_INVOKABLE QString chipLabel(const QString& device) const;
    Q_INVOKABLE QString chipSymbol(const QString& device) const;
    Q_INVOKABLE QString choiceTitle(const QString& direction, const QString& device) const;
    Q_INVOKABLE QVariantMap chipLook(bool presented, bool hovering, bool increasedContrast) const;
    Q_INVOKABLE bool sideBySide(double offered, double sendWidth, double receiveWidth) const;

signals:
    void servicesChanged();

private:
    QObject* quickShareObject() const { return services_.quickShare.get(); }

    TransferHub& hub_;
    Services services_;
};

// The menu's "Send or Receive…" opens the hub of the application's main window.
void installTransferHub(TidewickCommands& commands);

}  // namespace tidewick::app
