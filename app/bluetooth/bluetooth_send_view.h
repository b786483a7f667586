#pragma once
// What the Bluetooth send panel shows, as a function of the controller's state: the choosing
// screen (summary, size warning, devices or why there are none), the progress stage and the
// outcome, and the buttons of each state. The rules are plain functions; the presenter hands
// them to the QML view and carries out its buttons.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/bluetooth/bluetooth_controller.h"

namespace tidewick::app {

// "name · 1.2 MB" for one file, "3 files · 1.2 MB" for more.
QString bluetoothFilesSummary(const std::vector<std::filesystem::path>& files, std::int64_t totalBytes);

struct BluetoothSizeWarning {
    QString text;
    bool offersLink = false;
};
// Only above the large-transfer threshold.
std::optional<BluetoothSizeWarning> bluetoothSizeWarning(std::int64_t totalBytes, bool networkAvailable,
                                                         bool hasLinkAction);

// The device area of the choosing screen.
struct BluetoothDeviceArea {
    enum class Kind { spinner, list, message };
    Kind kind = Kind::spinner;
    QString message;
    QString buttonTitle;  // empty: no button
    BluetoothSettingsPane pane = BluetoothSettingsPane::bluetooth;
};
BluetoothDeviceArea bluetoothDeviceArea(BluetoothRadioState radio, bool hasDevices);

// The symbol of a device kind.
QString bluetoothDeviceSymbol(BluetoothPeerKind kind);

enum class BluetoothOutcomeTone { success, neutral, failure };
QString rawValue(BluetoothOutcomeTone tone);
struct BluetoothOutcome {
    QString text;
    BluetoothOutcomeTone tone = BluetoothOutcomeTone::neutral;
    friend bool operator==(const BluetoothOutcome&, const BluetoothOutcome&) = default;
};
// Nothing while the push runs.
std::optional<BluetoothOutcome> bluetoothOutcome(const BluetoothTransferStatus& status);
// "1.2 MB of 4 MB · 150 kB/s · about 20 s left".
QString bluetoothProgressDetails(const BluetoothTransferStatus& status);
// "Connecting to Lab Phone…" and "Waiting for Lab Phone to accept…"; empty in other phases.
QString bluetoothPhaseText(const BluetoothTransferStatus& status);

// The buttons, leading to trailing: each with its title, its action and its key ("return",
// "escape" or nothing).
struct BluetoothButton {
    enum class Action { dismiss, send, cancelTransfer, retry };
    QString title;
    Action action;
    QString key;
    friend bool operator==(const BluetoothButton&, const BluetoothButton&) = default;
};
std::vector<BluetoothButton> bluetoothButtons(const std::optional<BluetoothTransferStatus>& status);

class BluetoothSendPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Null: the shared controller.
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY changed)
    Q_PROPERTY(bool choosing READ choosing NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString summaryHelp READ summaryHelp NOTIFY changed)
    Q_PROPERTY(QString estimate READ estimate NOTIFY changed)
    Q_PROPERTY(bool warningShown READ warningShown NOTIFY changed)
    Q_PROPERTY(QString warningText READ warningText NOTIFY changed)
    Q_PROPERTY(bool linkOffered READ linkOffered NOTIFY changed)
    Q_PROPERTY(QString area READ area NOTIFY changed)
    Q_PROPERTY(QString areaMessage READ areaMessage NOTIFY changed)
    Q_PROPERTY(QString areaButton READ areaButton NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(QString selectedAddress READ selectedAddress WRITE setSelectedAddress NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(QString peerName READ peerName NOTIFY changed)
    Q_PROPERTY(QString peerSymbol READ peerSymbol NOTIFY changed)
    Q_PROPERTY(QString peerDetail READ peerDetail NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY changed)
    Q_PROPERTY(QString progressDetails READ progressDetails NOTIFY changed)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)
    Q_PROPERTY(QString outcomeTone READ outcomeTone NOTIFY changed)
    Q_PROPERTY(QVariantList buttons READ buttons NOTIFY changed)

public:
    explicit BluetoothSendPresenter(QObject* parent = nullptr);

    BluetoothController& controller() const;
    QObject* controllerObject() const { return controller_; }
    void setControllerObject(QObject* controller);

    bool choosing() const { return !controller().status(); }
    QString summary() const;
    QString summaryHelp() const;
    QString estimate() const;
    bool warningShown() const;
    QString warningText() const;
    bool linkOffered() const;
    QString area() const;
    QString areaMessage() const;
    QString areaButton() const;
    QVariantList devices() const;
    QString selectedAddress() const;
    void setSelectedAddress(const QString& address);
    bool sendEnabled() const;
    QString peerName() const;
    QString peerSymbol() const;
    QString peerDetail() const;
    QString phase() const;
    QString phaseText() const;
    double fraction() const;
    QString percentText() const;
    QString currentFileName() const;
    QString progressDetails() const;
    QString outcomeText() const;
    QString outcomeTone() const;
    QVariantList buttons() const;

    // A button of `buttons` by its action name: "dismiss", "send", "cancelTransfer", "retry".
    Q_INVOKABLE void perform(const QString& action);
    // Return: the default button; Escape: the cancelling one.
    Q_INVOKABLE void pressKey(const QString& key);
    Q_INVOKABLE void useLink();
    Q_INVOKABLE void openAreaSettings();

signals:
    void changed();

private:
    QPointer<BluetoothController> controller_;
    QMetaObject::Connection connection_;
};

}  // namespace tidewick::app
