#pragma once
// What the transfer hub and the device guide need of the ways they offer: the Quick Share
// switch and its file chooser, the Bluetooth file chooser, the browser-link sheets, the AirDrop
// sharing service, and the desktop's Bluetooth sharing settings. The application starts with
// stand-ins that say the way is unavailable; the ways' own controllers take their place.

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/browserlink/browser_link_sheet_kind.h"

namespace tidewick::app {

class DesktopServices;

// What the tray lists of the phones' offers: a title and "N more waiting" (empty for none).
struct WaitingIncoming {
    QString title;
    QString more;
    friend bool operator==(const WaitingIncoming&, const WaitingIncoming&) = default;
};

// The Quick Share switch, the name phones show for this computer, a send to a phone, and what
// waits in the incoming panel.
class QuickShareControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString advertising READ advertising NOTIFY changed)

public:
    using QObject::QObject;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual QString deviceName() const = 0;
    // "on", "starting", "failed" or "off": whether phones can see this computer now.
    virtual QString advertising() const {
        return isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
    }
    // Asks for files, then offers them to a phone; cancelling does nothing.
    virtual void chooseFilesAndSend() = 0;
    // The oldest offer waiting for an answer, or the received transfer the person put out of
    // the way; none when nothing waits.
    virtual std::optional<WaitingIncoming> waitingIncoming() const { return std::nullopt; }
    // Brings the incoming panel back; false when it has nothing to show.
    virtual bool showWaitingIncoming() { return false; }

signals:
    void changed();
};

class BluetoothSending {
public:
    virtual ~BluetoothSending() = default;
    // Asks for files, then shows the Bluetooth send panel; cancelling does nothing.
    virtual void chooseFilesAndSend() = 0;
};

class BrowserLinkSheets {
public:
    virtual ~BrowserLinkSheets() = default;
    virtual void present(const BrowserLinkSheetKind& kind) = 0;
};

// A sharing service of the desktop that sends files by itself (its own window).
class SharingService {
public:
    virtual ~SharingService() = default;
    virtual bool canPerform(const std::vector<std::filesystem::path>& items) const = 0;
    virtual void perform(const std::vector<std::filesystem::path>& items) = 0;
};

// This computer's name as people know it: the pretty host name of /etc/machine-info, else the
// host name, else "Computer".
QString computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// "<way> Isn’t Available", the alert of a way this computer cannot offer.
QString wayUnavailableTitle(const QString& way);
QString wayUnavailableMessage();

// Stand-ins until the ways' own controllers exist: the switch stays off, and each action says
// that the way is not available here.
class UnavailableQuickShare final : public QuickShareControl {
public:
    explicit UnavailableQuickShare(std::shared_ptr<DesktopServices> desktop,
                                   QString deviceName = computerName(), QObject* parent = nullptr);
    bool isEnabled() const override { return false; }
    void setEnabled(bool on) override;
    QString deviceName() const override { return name_; }
    void chooseFilesAndSend() override;

private:
    std::shared_ptr<DesktopServices> desktop_;
    QString name_;
};

class UnavailableBluetooth final : public BluetoothSending {
public:
    explicit UnavailableBluetooth(std::shared_ptr<DesktopServices> desktop)
        : desktop_(std::move(desktop)) {}
    void chooseFilesAndSend() override;

private:
    std::shared_ptr<DesktopServices> desktop_;
};

class UnavailableBrowserLink final : public BrowserLinkSheets {
public:
    explicit UnavailableBrowserLink(std::shared_ptr<DesktopServices> desktop)
        : desktop_(std::move(desktop)) {}
    void present(const BrowserLinkSheetKind& kind) override;

private:
    std::shared_ptr<DesktopServices> desktop_;
};

// Opens the desktop's Bluetooth settings, where receiving files is switched on: the first of
// the known settings programs found on PATH, started on its own. False when none is there.
bool openBluetoothSharingSettings();

}  // namespace tidewick::app
