/*
 * Lets tests see what the hub's actions ask of the system without sending, opening or launching
 * anything. The recorders count or store their calls, and HubWays bundles one set of them into the
 * services that a HubActions works with. A test can hand that bundle to a HubActions of its own,
 * or use SharedHubWays to place it in the shared one behind the QML views. Because the test and
 * the actions hold the same objects, it can switch a state beforehand and read the recorded calls
 * afterwards.
 */
#pragma once
// Recording stand-ins for the ways of the transfer hub, and a fixture that puts them into the
// application's shared hub actions for the length of a test.

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/transfer_hub_views.h"

namespace tidewick::app::testing {

class RecordingQuickShare final : public QuickShareControl {
public:
    bool isEnabled() const override { return enabled; }
    // Setting the present value again emits nothing. On a real change the field is written before
    // the signal, so a listener that asks isEnabled() gets the new value.
    void setEnabled(bool on) override {
        if (on == enabled)
            return;
        enabled = on;
        emit changed();
    }
    // Contains the same curly quotes and triangle as the caption that surrounds it, so the text
    // must pass through unaltered.
    QString deviceName() const override { return QStringLiteral("Studio \u201CDesk\u201D \u25B8"); }
    void chooseFilesAndSend() override { ++sends; }
    bool enabled = false;
    int sends = 0;
};

struct RecordingBluetooth final : BluetoothSending {
    void chooseFilesAndSend() override { ++sends; }
    int sends = 0;
};

struct RecordingBrowserLink final : BrowserLinkSheets {
    void present(const BrowserLinkSheetKind& kind) override { sheets.push_back(kind); }
    std::vector<BrowserLinkSheetKind> sheets;
};

struct RecordingSharing final : SharingService {
    bool canPerform(const std::vector<std::filesystem::path>&) const override { return able; }
    void perform(const std::vector<std::filesystem::path>& items) override {
        performed.push_back(items);
    }
    bool able = true;
    std::vector<std::vector<std::filesystem::path>> performed;
};

struct HubWays {
    std::shared_ptr<ManualMainTimers> wayTimers = std::make_shared<ManualMainTimers>();
    std::shared_ptr<RecordingDesktop> wayDesktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<ScriptedChooser> wayChooser = std::make_shared<ScriptedChooser>();
    std::shared_ptr<RecordingQuickShare> quickShare = std::make_shared<RecordingQuickShare>();
    std::shared_ptr<RecordingBluetooth> bluetooth = std::make_shared<RecordingBluetooth>();
    std::shared_ptr<RecordingBrowserLink> browserLink = std::make_shared<RecordingBrowserLink>();
    std::shared_ptr<RecordingSharing> airDrop;  // none: the desktop has no AirDrop
    std::vector<QUrl> opened;
    int settingsOpened = 0;

    // Three of the functions capture this object, so it must outlive every HubActions that holds
    // the result.
    HubActions::Services services() {
        HubActions::Services s;
        s.timers = wayTimers;
        s.desktop = wayDesktop;
        s.openURL = [this](const QUrl& url) { opened.push_back(url); };
        s.chooser = wayChooser;
        // Read at each call, so a test may set airDrop after the services have been handed over.
        s.airDrop = [this] { return std::shared_ptr<SharingService>(airDrop); };
        s.quickShare = quickShare;
        s.bluetooth = bluetooth;
        s.browserLink = browserLink;
        s.openSharingSettings = [this] {
            ++settingsOpened;
            return true;
        };
        return s;
    }
};

// The shared hub actions over recording ways; the hub's popover closed before and after.
struct SharedHubWays : HubWays {
    // Initialised before the constructor body replaces the services, so it holds the previous
    // ones.
    HubActions::Services saved = HubActions::shared().services();
    SharedHubWays() {
        HubActions::shared().setServices(services());
        TransferHub::shared().dismiss(std::function<void()>());
    }
    ~SharedHubWays() {
        TransferHub::shared().dismiss(std::function<void()>());
        // Also removes the functions that point into this object from the shared actions before it
        // is gone.
        HubActions::shared().setServices(saved);
    }
};

}  // namespace tidewick::app::testing
