#pragma once
// The application's own menu commands: About, the File entries that start a transfer, the View
// entries of the main window and the Help entries for device setup and troubleshooting. Their
// enabled states follow the model, the onboarding and which window has the focus.

#include <QObject>
#include <QString>

#include <functional>

namespace tidewick::app {

class AppModel;
class WindowCoordinator;

struct MenuInputs {
    bool isRunning = false;
    bool onboardingFinished = false;
    bool mainWindowFocused = false;
    bool showTransfers = false;
};

struct MenuState {
    bool about = true;
    bool pickFiles = false;
    bool addByIP = false;
    bool sendText = false;
    bool sendOrReceive = false;
    bool searchAgain = false;
    bool toggleTransfers = false;
    bool setUpDevice = false;
    bool cantSeeDevice = false;
    QString transfersTitle;
    friend bool operator==(const MenuState&, const MenuState&) = default;
};

MenuState menuState(const MenuInputs& inputs);

class TidewickCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pickFilesEnabled READ pickFilesEnabled NOTIFY changed)
    Q_PROPERTY(bool addByIPEnabled READ addByIPEnabled NOTIFY changed)
    Q_PROPERTY(bool sendTextEnabled READ sendTextEnabled NOTIFY changed)
    Q_PROPERTY(bool sendOrReceiveEnabled READ sendOrReceiveEnabled NOTIFY changed)
    Q_PROPERTY(bool searchAgainEnabled READ searchAgainEnabled NOTIFY changed)
    Q_PROPERTY(bool toggleTransfersEnabled READ toggleTransfersEnabled NOTIFY changed)
    Q_PROPERTY(bool setUpDeviceEnabled READ setUpDeviceEnabled NOTIFY changed)
    Q_PROPERTY(bool cantSeeDeviceEnabled READ cantSeeDeviceEnabled NOTIFY changed)
    Q_PROPERTY(QString transfersTitle READ transfersTitle NOTIFY changed)
    Q_PROPERTY(bool checkForUpdatesEnabled READ checkForUpdatesEnabled NOTIFY changed)
    Q_PROPERTY(
        bool mainWindowFocused READ mainWindowFocused WRITE setMainWindowFocused NOTIFY changed)

public:
    TidewickCommands(AppModel& model, WindowCoordinator& windows, QObject* parent = nullptr);

    // Onboarding counts as finished when this says so.
    std::function<bool()> onboardingFinished;
    // The panels of other parts of the interface; an item whose panel is missing stays off.
    std::function<void()> presentSendTextPanel;
    std::function<void()> presentTransferHub;
    // Pick Files…: where the chosen files go; without it they wait for the main window's picker.
    std::function<void()> presentFilePicker;
    // Check for Updates…: the updater's manual check and whether it can run now (emit changed()
    // when that changes); without them the item stays off.
    std::function<void()> checkForUpdatesAction;
    std::function<bool()> canCheckForUpdates;

    MenuState state() const;
    bool mainWindowFocused() const { return mainWindowFocused_; }
    void setMainWindowFocused(bool focused);

    Q_INVOKABLE void about();
    Q_INVOKABLE void pickFiles();
    Q_INVOKABLE void addByIP();
    Q_INVOKABLE void sendText();
    Q_INVOKABLE void sendOrReceive();
    Q_INVOKABLE void searchAgain();
    Q_INVOKABLE void toggleTransfers();
    Q_INVOKABLE void setUpDevice();
    Q_INVOKABLE void cantSeeDevice();
    Q_INVOKABLE void checkForUpdates();
    // Brings back the panel of the request that waits for an answer (one put out of the way, or
    // handed to a notification); nothing when none waits.
    Q_INVOKABLE void showWaitingRequest();
    // Ends the application: the model stops its engine, then the event loop ends.
    Q_INVOKABLE void quit();

    bool pickFilesEnabled() const { return state().pickFiles; }
    bool addByIPEnabled() const { return state().addByIP; }
    bool sendTextEnabled() const { return state().sendText && presentSendTextPanel != nullptr; }
    bool sendOrReceiveEnabled() const {
        return state().sendOrReceive && presentTransferHub != nullptr;
    }
    bool searchAgainEnabled() const { return state().searchAgain; }
    bool toggleTransfersEnabled() const { return state().toggleTransfers; }
    bool setUpDeviceEnabled() const { return state().setUpDevice; }
    bool cantSeeDeviceEnabled() const { return state().cantSeeDevice; }
    QString transfersTitle() const { return state().transfersTitle; }
    bool checkForUpdatesEnabled() const {
        return checkForUpdatesAction && canCheckForUpdates && canCheckForUpdates();
    }

signals:
    void changed();

private:
    AppModel& model_;
    WindowCoordinator& windows_;
    bool mainWindowFocused_ = false;
};

}  // namespace tidewick::app
