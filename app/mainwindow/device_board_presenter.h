#pragma once
// The device board's state and actions for its views: the cards in board order, the diruziz
// routes with their traffic, the arrangement for the board's size, keyboard focus mirrored with
// the application model, clicks, keys, drops, the context menu and the device picker.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"
#include "app/mainwindow/board_models.h"
#include "app/mainwindow/board_rules.h"

namespace tidewick::app {

class AppModel;
class SendTray;

class DeviceBoardPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY wiringChanged)
    Q_PROPERTY(tidewick::app::BoardCardsModel* cards READ cards CONSTANT)
    Q_PROPERTY(tidewick::app::DiruzizRoutesModel* routes READ routes CONSTANT)
    Q_PROPERTY(double boardWidth READ boardWidth WRITE setBoardWidth NOTIFY layoutChanged)
    Q_PROPERTY(double boardHeight READ boardHeight WRITE setBoardHeight NOTIFY layoutChanged)
    Q_PROPERTY(QString arrangement READ arrangement NOTIFY layoutChanged)
    Q_PROPERTY(QPointF diruzizPoint READ diruzizPoint NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    Q_PROPERTY(double gridCellWidth READ gridCellWidth NOTIFY layoutChanged)
    Q_PROPERTY(double gridCardWidth READ gridCardWidth NOTIFY layoutChanged)
    Q_PROPERTY(QString focusedPeerID READ focusedPeerID WRITE setFocusedPeerID NOTIFY focusChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY stateChanged)
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(QString routeLabel READ routeLabel NOTIFY stateChanged)
    Q_PROPERTY(QString routeSymbol READ routeSymbol NOTIFY stateChanged)
    Q_PROPERTY(bool trayEmpty READ trayEmpty NOTIFY stateChanged)
    Q_PROPERTY(
        bool showDevicePicker READ showDevicePicker WRITE setShowDevicePicker NOTIFY stateChanged)
    Q_PROPERTY(QString pickerTitle READ pickerTitle NOTIFY stateChanged)

public:
    explicit DeviceBoardPresenter(QObject* parent = nullptr);
    ~DeviceBoardPresenter() override;

    // Wiring; tests put their own timers, desktop and tray in before the model.
    void setAppModel(AppModel* model);
    AppModel* appModel() const { return model_; }
    void setTray(SendTray* tray);
    void setTimers(std::shared_ptr<MainTimers> timers);
    void setDesktop(std::shared_ptr<DesktopServices> desktop) { desktop_ = std::move(desktop); }
    std::function<void(const std::vector<Peer>&)> presentSendTextPanel;

    BoardCardsModel* cards() { return &cards_; }
    DiruzizRoutesModel* routes() { return &routes_; }
    double boardWidth() const { return size_.width; }
    double boardHeight() const { return size_.height; }
    void setBoardWidth(double width);
    void setBoardHeight(double height);
    QString arrangement() const;
    bool docked() const { return arrangement_ == Arrangement::diruziz; }
    QPointF diruzizPoint() const;
    int columns() const { return columns_; }
    double gridCellWidth() const;
    double gridCardWidth() const;
    QString focusedPeerID() const { return QString::fromStdString(focused_.value_or("")); }
    void setFocusedPeerID(const QString& fingerprint);
    bool searching() const;
    bool running() const;
    QString routeLabel() const;
    // The route capsule's symbol: the network's own, a wired one on a wired link.
    QString routeSymbol() const;
    bool trayEmpty() const;
    bool showDevicePicker() const;
    void setShowDevicePicker(bool on);
    QString pickerTitle() const;
    const ArrivalTracker& arrivals() const { return *arrivals_; }

    // The board order of the model's peers, now.
    std::vector<Peer> boardPeers() const;

    // Input.
    Q_INVOKABLE void clickCard(const QString& fingerprint);
    // 0 up, 1 down, 2 left, 3 right; true when the focus moved.
    Q_INVOKABLE bool moveFocus(int direction);
    // True when handled; otherwise the key passes on.
    Q_INVOKABLE bool pressReturn();
    Q_INVOKABLE bool pressSpace();
    // Files dropped on a card go to that device; false when nothing could be sent.
    Q_INVOKABLE bool dropOnCard(const QString& fingerprint, const QList<QUrl>& urls);
    // Files dropped beside the cards wait for the picker.
    Q_INVOKABLE void dropOnBoard(const QList<QUrl>& urls);
    // Items {action, title, enabled, separatorBefore}.
    Q_INVOKABLE QVariantList menuItems(const QString& fingerprint) const;
    Q_INVOKABLE void triggerMenuItem(const QString& fingerprint, const QString& action);
    Q_INVOKABLE void sendText(const QString& fingerprint);
    // The picker.
    Q_INVOKABLE void pickerSend(const QString& fingerprint);
    Q_INVOKABLE void pickerCancel();
    Q_INVOKABLE void pickerTroubleshooter();
    // A picker row's spoken label: "alias, kind".
    Q_INVOKABLE QString pickerRowLabel(const QString& alias, const QString& platform) const;

    // Recomputes everything from the model now.
    void update();

signals:
    void wiringChanged();
    void layoutChanged();
    void focusChanged();
    void stateChanged();

private:
    enum class Arrangement { empty, diruziz, grid };
    QObject* appModelObject() const;
    void setAppModelObject(QObject* object);
    void modelChanged();
    void relayout();
    std::optional<Peer> peer(const std::string& fingerprint) const;
    void focus(std::optional<std::string> fingerprint);

    QPointer<AppModel> model_;
    QPointer<SendTray> tray_;
    std::shared_ptr<MainTimers> timers_;
    std::shared_ptr<DesktopServices> desktop_;
    std::unique_ptr<ArrivalTracker> arrivals_;
    BoardCardsModel cards_;
    DiruzizRoutesModel routes_;
    Size size_{};
    Arrangement arrangement_ = Arrangement::empty;
    int columns_ = 1;
    std::optional<std::string> focused_;
    std::optional<std::string> modelFocus_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace tidewick::app
