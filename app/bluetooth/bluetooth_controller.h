#pragma once
// The application's side of Bluetooth Object Push: the chosen files, the paired devices that
// can take them, the radio's and the network's state, and at most one running send (service
// lookup, then the RFCOMM channel, then the kit's push over it, with a one-second ticker).
// Lives on the main thread; a send here is shown only in its own panel.

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bluetooth/bluetooth_device_directory.h"
#include "app/bluetooth/bluez_client.h"
#include "app/bluetooth/rfcomm_byte_channel.h"
#include "app/mainwindow/hub_services.h"
#include "kit/common/clock.h"
#include "kit/obex/bluetooth_push_transfer.h"

class QJSEngine;
class QQmlEngine;

namespace tidewick::app {

class FileChooser;

// Where the desktop's settings open: the Bluetooth panel, the place where this program may use
// Bluetooth, and where receiving files is switched on.
enum class BluetoothSettingsPane { bluetooth, privacy, sharing };

class BluetoothController : public QObject, public BluetoothSending {
    Q_OBJECT
    QML_NAMED_ELEMENT(BluetoothController)
    QML_SINGLETON

public:
    using RadioState = BluetoothRadioState;

    // What the controller asks of the stack and the desktop; tests hand in their own.
    struct Services {
        // A monitor that calls `onChange` with the radio's state now and after every change.
        std::function<std::unique_ptr<QObject>(std::function<void(RadioState)> onChange)> makeRadioMonitor;
        std::function<std::vector<BluetoothDeviceInfo>()> pairedDevices;
        std::function<bool(const std::string& address)> knowsDevice;
        std::function<std::unique_ptr<BluetoothServiceLookup>(const std::string& address)> makeLookup;
        std::function<std::shared_ptr<RFCOMMByteChannel>(const std::string& address)> makeChannel;
        // Calls back with whether a network path over Wi-Fi or wired Ethernet exists, now and
        // after every change.
        std::function<void(QObject* owner, std::function<void(bool)>)> watchNetwork;
        std::shared_ptr<FileChooser> chooser;
        std::function<void(BluetoothSettingsPane)> openSettings;
        std::shared_ptr<const Clock> clock;
    };

    // BlueZ on the system bus, SDP through libbluetooth, RFCOMM sockets, the desktop's chooser.
    static Services standardServices();

    explicit BluetoothController(Services services, QObject* parent = nullptr);
    ~BluetoothController() override;
    static BluetoothController& shared();
    static BluetoothController* create(QQmlEngine*, QJSEngine*);

    // The panel's window: shown by present(), closed by dismiss(). Its user's close comes back
    // through panelClosedByUser().
    struct PanelHost {
        std::function<void()> show;
        std::function<void()> close;
    };
    void setPanelHost(PanelHost host) { panel_ = std::move(host); }

    RadioState radio() const { return radio_; }
    const std::vector<BluetoothDeviceInfo>& devices() const { return devices_; }
    const std::vector<std::filesystem::path>& files() const { return files_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    const std::optional<BluetoothTransferStatus>& status() const { return status_; }
    const std::optional<std::string>& selectedAddress() const { return selectedAddress_; }
    void setSelectedAddress(std::optional<std::string> address);
    bool networkAvailable() const { return networkAvailable_; }
    const std::optional<BluetoothDeviceInfo>& lastTarget() const { return lastTarget_; }
    // Installed by the browser link: the same files, offered by link instead.
    std::function<void(const std::vector<std::filesystem::path>&)> openBrowserLink;

    bool isBusy() const { return status_ && !status_->phase.isFinished(); }
    std::optional<BluetoothDeviceInfo> selectedDevice() const;
    // The running push, for the view's Cancel.
    BluetoothPushTransfer* transfer() const { return transfer_.get(); }
    Timestamp now() const { return services_.clock->now(); }

    // The file chooser, then the panel.
    Q_INVOKABLE void chooseFiles();
    void chooseFilesAndSend() override { chooseFiles(); }
    void present(const std::vector<std::filesystem::path>& files);
    void refreshDevices();
    void send(const std::vector<std::filesystem::path>& files, const BluetoothDeviceInfo& device);
    void reset();
    void dismiss();
    Q_INVOKABLE void openSharingSettings();
    void openSettings(BluetoothSettingsPane pane);
    // Once a second while a send runs.
    void tick();
    // The user closed the panel's window.
    void panelClosedByUser() { reset(); }
    bool hasLookup() const { return lookup_ != nullptr; }
    bool hasChannel() const { return channel_ != nullptr; }

    // A push item: the name, the size, the modification time and a MIME type (the content's,
    // else the extension's, else "application/octet-stream").
    static OBEXPushItem pushItem(const std::filesystem::path& file);

signals:
    void changed();

private:
    void setRadio(RadioState state);
    void apply(const BluetoothTransferStatus& status);
    void tearDown();
    void failTransfer(BluetoothTransferError error);
    void serviceFound(const std::shared_ptr<BluetoothPushTransfer>& transfer, const BluetoothDeviceInfo& target,
                      BluetoothServiceResult result);

    Services services_;
    PanelHost panel_;
    RadioState radio_ = RadioState::unknown;
    std::vector<BluetoothDeviceInfo> devices_;
    std::vector<std::filesystem::path> files_;
    std::int64_t totalBytes_ = 0;
    std::optional<BluetoothTransferStatus> status_;
    std::optional<std::string> selectedAddress_;
    bool networkAvailable_ = false;
    std::unique_ptr<QObject> radioMonitor_;
    std::shared_ptr<BluetoothPushTransfer> transfer_;
    std::unique_ptr<BluetoothServiceLookup> lookup_;
    std::shared_ptr<RFCOMMByteChannel> channel_;
    std::unique_ptr<QTimer> ticker_;
    std::optional<Timestamp> connectDeadline_;
    std::optional<BluetoothDeviceInfo> lastTarget_;
};

}  // namespace tidewick::app
