#pragma once
// The tray popover's presenter: what the view shows, from the application model, the waiting
// requests, the shared tray state, the update module and the walk-through, and the popover's
// actions. Every action either hands work to the application or closes the popover first.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/mainwindow/transfer_hub.h"
#include "kit/foundations/onboarding.h"
#include "kit/foundations/peer.h"

namespace tidewick::app {

class AppModel;
class IncomingInbox;
class MenuBarState;
class OnboardingModel;
class QuickShareControl;
class UpdateAvailability;

// What the popover hands to other parts of the application.
struct PopoverActions {
    std::function<void()> close;     // closes the popover
    std::function<void()> activate;  // the application forward, its windows left behind
    std::function<void()> showMain;
    std::function<void()> showSettings;
    std::function<void()> showAbout;
    // No recipients: the model's preferred device.
    std::function<void(const std::optional<std::vector<Peer>>&)> presentSendTextPanel;
    std::function<void(HubDirection, OtherDeviceKind)> presentHub;
    std::function<void()> quit;
    // Selects the files in the file manager.
    std::function<void(const std::vector<std::filesystem::path>&)> reveal;
};

class MenuBarPopoverPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the status item")
    Q_PROPERTY(QObject* state READ stateObject CONSTANT)
    Q_PROPERTY(QObject* updates READ updatesObject CONSTANT)
    // The first waiting request: {shown, title, more}.
    Q_PROPERTY(QVariantMap waiting READ waiting NOTIFY changed)
    // The first offer from a phone that waits, or a download put out of the way: {shown, title,
    // more}.
    Q_PROPERTY(QVariantMap quickShareWaiting READ quickShareWaiting NOTIFY changed)
    Q_PROPERTY(bool hubEnabled READ hubEnabled NOTIFY changed)
    // "sendTo", "nearby" or "search".
    Q_PROPERTY(QString header READ header NOTIFY changed)
    Q_PROPERTY(QString sendToTitle READ sendToTitle NOTIFY changed)
    Q_PROPERTY(QString sendToTooltip READ sendToTooltip NOTIFY changed)
    // "list", "noMatches" or "empty".
    Q_PROPERTY(QString deviceArea READ deviceArea NOTIFY changed)
    // The two lists tell their own changes, and only real ones, and only while the popover shows:
    // a view rebuilds every row of a list it is handed again, and most changes of the
    // application (a transfer's progress, one event after another) touch neither.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool showsTroubleshooterLink READ showsTroubleshooterLink NOTIFY changed)
    Q_PROPERTY(QVariantList transfers READ transfers NOTIFY transfersChanged)
    Q_PROPERTY(QString alias READ alias NOTIFY changed)
    Q_PROPERTY(QString networkTitle READ networkTitle NOTIFY changed)
    Q_PROPERTY(QString networkSymbol READ networkSymbol NOTIFY changed)
    Q_PROPERTY(QString footerTooltip READ footerTooltip NOTIFY changed)
    Q_PROPERTY(bool sendTextEnabled READ sendTextEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList hubMenus READ hubMenus CONSTANT)

public:
    MenuBarPopoverPresenter(AppModel& model, MenuBarState& state, IncomingInbox& inbox,
                            UpdateAvailability& updates, OnboardingModel* onboarding,
                            PopoverActions actions, QObject* parent = nullptr);

    QObject* stateObject() const;
    QObject* updatesObject() const;
    QVariantMap waiting() const;
    QVariantMap quickShareWaiting() const;
    bool hubEnabled() const;
    QString header() const;
    QString sendToTitle() const;
    QString sendToTooltip() const;
    QString deviceArea() const;
    QVariantList devices() const { return shown_ ? devices_ : deviceRows(); }
    QString emptyText() const;
    bool showsTroubleshooterLink() const;
    QVariantList transfers() const { return shown_ ? transfers_ : transferRows(); }
    QString alias() const;
    QString networkTitle() const;
    QString networkSymbol() const;
    QString footerTooltip() const;
    bool sendTextEnabled() const;
    QVariantList hubMenus() const;

    // Quick Share's incoming panel, listed beside the waiting requests (none before it starts).
    void setQuickShare(QuickShareControl* quickShare);

    // Whether the popover is on screen (so until told otherwise). While it is not, its lists
    // are not rebuilt; showing it brings them up to date first.
    void setShown(bool on);

    // A device row: with files dropped on the icon, sends them; otherwise closes the popover and
    // opens the file chooser for the device.
    Q_INVOKABLE void clickDevice(const QString& fingerprint);
    // Files dropped on a device row (their URLs as the drop gives them; files only).
    Q_INVOKABLE void dropOnDevice(const QString& fingerprint, const QVariantList& urls);
    Q_INVOKABLE void sendTextTo(const QString& fingerprint);
    Q_INVOKABLE void cancelSendTo();
    Q_INVOKABLE void showWaitingRequest();
    Q_INVOKABLE void showWaitingOffer();
    Q_INVOKABLE void openTroubleshooter();
    Q_INVOKABLE void chooseHub(const QString& direction, const QString& kind);
    Q_INVOKABLE void cancelTransfer(const QString& id);
    Q_INVOKABLE void revealTransfer(const QString& id);
    Q_INVOKABLE void openUpdate();
    Q_INVOKABLE void openMain();
    Q_INVOKABLE void sendText();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void quit();
    // Escape: leaves the send-to mode, else closes the popover.
    Q_INVOKABLE void escape();

signals:
    void changed();
    void devicesChanged();
    void transfersChanged();

private:
    QVariantList deviceRows() const;
    QVariantList transferRows() const;
    // Emits `changed`, and each list's signal when its rows differ from the shown ones.
    void refresh();
    std::optional<Peer> peer(const QString& fingerprint) const;
    void send(const QList<QUrl>& urls, const Peer& to);
    void close();

    AppModel& model_;
    MenuBarState& state_;
    IncomingInbox& inbox_;
    UpdateAvailability& updates_;
    QPointer<OnboardingModel> onboarding_;
    QPointer<QuickShareControl> quickShare_;
    PopoverActions actions_;
    bool shown_ = true;
    QVariantList devices_;
    QVariantList transfers_;
};

}  // namespace tidewick::app
