#pragma once
// The application's owner of the kit's Quick Share service: whether phones see this computer,
// the folder received files go to, the offers waiting for the user and every transfer's latest
// status, the send to a phone up to its QR-code offer, and the two floating panels (the
// incoming panel and the send panel) in which the user answers and follows them. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/mainwindow/hub_services.h"
#include "kit/quickshare/mdns.h"
#include "kit/quickshare/quick_share_service.h"

class QQmlEngine;

namespace tidewick {
class UserDefaults;
}

namespace tidewick::app {

class AppModel;
class DesktopServices;
class FileChooser;
class QuickShareFolderBox;

// What the controller uses of the kit's service. Callbacks run on the main thread.
class QuickShareServicing {
public:
    struct Callbacks {
        std::function<void(std::shared_ptr<QuickShareIncomingRequest>)> onRequest;
        std::function<void(QuickShareTransferStatus)> onUpdate;
        std::function<void(QuickShareService::AdvertisingState)> onAdvertisingStateChange;
    };
    virtual ~QuickShareServicing() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual void startAdvertising() = 0;
    virtual void stopAdvertising() = 0;
    // Throws QuickShareError when no file can be offered.
    virtual QuickShareService::SendOffer prepareSend(const std::vector<std::filesystem::path>& files) = 0;
    virtual void cancel(const Uuid& transferID) = 0;
    // Phones see the new name from now on; a running announcement is made again.
    virtual void setDeviceName(const std::string& name) = 0;
};

// The kit's service on threads of its own, announced through `discovery`, its callbacks brought
// to the main thread in the order it made them.
std::shared_ptr<QuickShareServicing> kitQuickShareService(std::string deviceName,
                                                          std::function<std::filesystem::path()> folder,
                                                          QSDiscovery discovery);

// One floating panel: a tool window made from a QML window type on first show, dropped when it
// closes. A close by the user (the window manager's close) runs `onUserClose`.
class QuickSharePanel : public QObject {
    Q_OBJECT

public:
    enum class Chrome { window, glassHUD };
    QuickSharePanel(QString title, Chrome chrome, QString windowType, QObject* parent = nullptr);

    void setEngine(QQmlEngine* engine) { engine_ = engine; }
    // Makes the window if needed, brings it to the front and gives it the keyboard.
    void show(QObject* controller);
    // Closes the window without running `onUserClose`.
    void close();
    // A close by the user: the window goes, then `onUserClose` runs.
    void userClosed();
    // Out of the way without a close: the window hides and what it shows keeps waiting until
    // `show` brings it back.
    void putAway();
    bool isPutAway() const { return shown_ && window_ && !window_->isVisible(); }

    bool isShown() const { return shown_; }
    QQuickWindow* window() const { return window_; }
    const QString& title() const { return title_; }
    Chrome chrome() const { return chrome_; }

    std::function<void()> onUserClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString title_;
    Chrome chrome_;
    QString windowType_;
    QQmlEngine* engine_ = nullptr;
    QPointer<QQuickWindow> window_;
    bool shown_ = false;
};

class QuickShareController : public QuickShareControl {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's one controller")
    Q_PROPERTY(QVariantMap incoming READ incoming NOTIFY changed)
    Q_PROPERTY(QVariantMap sendView READ sendView NOTIFY changed)
    Q_PROPERTY(QVariantMap footer READ footer NOTIFY changed)

public:
    struct Dependencies {
        UserDefaults* defaults = nullptr;
        QString deviceName;
        QuickShareFolderBox* folder = nullptr;
        std::function<std::shared_ptr<QuickShareServicing>(std::string deviceName,
                                                           std::function<std::filesystem::path()> folder)>
            makeService;
        std::shared_ptr<FileChooser> chooser;
        std::shared_ptr<DesktopServices> desktop;
        std::function<void(const QUrl&)> openURL;
    };
    static constexpr const char* enabledKey = "quickShare.enabled";

    explicit QuickShareController(Dependencies dependencies, QObject* parent = nullptr);
    ~QuickShareController() override;
    // The application's: the standard defaults, the computer's name, the shared folder box, the
    // kit's service over Avahi, the desktop's chooser.
    static QuickShareController& shared();

    // The switch.
    bool isEnabled() const override { return isEnabled_; }
    void setEnabled(bool on) override;
    QString deviceName() const override { return deviceName_; }
    QString advertising() const override;
    // What phones are shown: this computer's alias, followed as it is renamed. Empty names
    // are ignored.
    void setDeviceName(const QString& name);
    void chooseFilesAndSend() override { chooseFilesToSend(); }

    // Start-up: the folder in use, then advertising as the switch says (the first time only).
    void start(const std::filesystem::path& receiveFolder);
    void setReceiveFolder(const std::optional<std::filesystem::path>& folder);

    Q_INVOKABLE void chooseFilesToSend();
    void send(const std::vector<std::filesystem::path>& files);
    Q_INVOKABLE void tryAgain() { send(lastSendFiles_); }
    Q_INVOKABLE void cancelSend();
    Q_INVOKABLE void closeSendPanel();
    void declineAllRequests();
    void closeIncomingPanelIfIdle();
    // Escape or Ctrl+W on the incoming panel: it steps aside, its offers keep waiting unanswered
    // and its download goes on.
    Q_INVOKABLE void putIncomingPanelAway();
    // Brings back an incoming panel that has offers or a transfer to show; false if none.
    Q_INVOKABLE bool showWaitingIncoming() override;
    std::optional<WaitingIncoming> waitingIncoming() const override;

    // The incoming panel's actions, by transfer ID.
    Q_INVOKABLE void acceptRequest(const QString& id);
    Q_INVOKABLE void declineRequest(const QString& id);
    Q_INVOKABLE void cancelIncoming(const QString& id);
    Q_INVOKABLE void finishIncoming();
    Q_INVOKABLE void showSavedFiles(const QString& id);
    Q_INVOKABLE void openText(const QString& content);
    Q_INVOKABLE void copyText(const QString& content);

    // The state the views show.
    QVariantMap incoming() const;
    QVariantMap sendView() const;
    QVariantMap footer() const;

    const QuickShareService::AdvertisingState& advertisingState() const { return advertisingState_; }
    const std::vector<std::shared_ptr<QuickShareIncomingRequest>>& requests() const { return requests_; }
    const std::map<Uuid, QuickShareTransferStatus>& transfers() const { return transfers_; }
    const std::optional<Uuid>& focusedIncomingID() const { return focusedIncomingID_; }
    const std::optional<QuickShareService::SendOffer>& sendOffer() const { return sendOffer_; }
    const std::optional<QString>& sendError() const { return sendError_; }
    const std::vector<std::filesystem::path>& lastSendFiles() const { return lastSendFiles_; }
    std::optional<QuickShareTransferStatus> sendStatus() const;

    QuickSharePanel& incomingPanel() { return incomingPanel_; }
    QuickSharePanel& sendPanel() { return sendPanel_; }
    // The QML engine the panels are made in.
    void setEngine(QQmlEngine* engine);

private:
    void onRequest(std::shared_ptr<QuickShareIncomingRequest> request);
    void onUpdate(QuickShareTransferStatus status);
    void removeRequests(const Uuid& id);
    std::shared_ptr<QuickShareIncomingRequest> request(const QString& id) const;

    Dependencies deps_;
    bool isEnabled_ = true;
    QuickShareService::AdvertisingState advertisingState_;
    std::vector<std::shared_ptr<QuickShareIncomingRequest>> requests_;
    std::map<Uuid, QuickShareTransferStatus> transfers_;
    std::optional<Uuid> focusedIncomingID_;
    std::optional<QuickShareService::SendOffer> sendOffer_;
    std::optional<QString> sendError_;
    QString deviceName_;
    std::shared_ptr<QuickShareServicing> service_;
    bool started_ = false;
    std::vector<std::filesystem::path> lastSendFiles_;
    QuickSharePanel incomingPanel_;
    QuickSharePanel sendPanel_;
};

// The running application's Quick Share: the shared controller's panels in `engine`, started
// with the save folder in use and named as the model's alias, in the transfer hub's place of
// the stand-in; "quickShare" in the engine's root context for the menu and the settings.
void installQuickShare(QQmlEngine& engine, const std::filesystem::path& receiveFolder,
                       AppModel& model);

}  // namespace tidewick::app
