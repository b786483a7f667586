#pragma once
// What the Devices settings page shows and does: who may see this computer (with the
// ten-minute window), the receive PIN, and the trusted devices with their status lines. The
// page keeps only its PIN editing state and its pairing request; the rest lives in the devices
// model and the trusted-device store.

#include <QtQml/qqml.h>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "kit/common/timestamp.h"
#include "kit/foundations/peer.h"
#include "kit/trust/trusted_device.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick::app {

class AppModel;

QString title(VisibilityMode mode);
QString explanation(VisibilityMode mode);
// The count of "Visible to everyone for N more minutes": whole minutes up, at least 1.
int minutesLeft(double seconds);
// Characters as the user sees them.
int graphemeCount(const QString& text);
// A PIN the receiver can enforce: 4 to 12 characters once white space around it is trimmed.
std::optional<std::string> acceptablePIN(const QString& typed);

QString trustedStatusLine(const TrustedDevice& device, bool isOnline, Timestamp now);
QString autoAcceptHelp(const TrustedDevice& device);
// The symbol of a trusted device.
bool isDesktopModel(const std::optional<std::string>& model);
QString trustedDeviceSymbolName(const TrustedDevice& device);
// "yesterday", "3 hours ago": the relative date in named style with wide units.
QString relativeDate(Timestamp date, Timestamp now);

class DevicesSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* app READ app WRITE setApp NOTIFY changed)
    Q_PROPERTY(QString visibilityMode READ visibilityMode NOTIFY changed)
    Q_PROPERTY(QString visibilityExplanation READ visibilityExplanation NOTIFY changed)
    Q_PROPERTY(bool showsTemporaryRow READ showsTemporaryRow NOTIFY changed)
    Q_PROPERTY(bool temporaryActive READ temporaryActive NOTIFY changed)
    Q_PROPERTY(QString temporaryText READ temporaryText NOTIFY changed)
    Q_PROPERTY(bool pinOn READ pinOn WRITE setPinOn NOTIFY changed)
    Q_PROPERTY(QString pinText READ pinText WRITE setPinText NOTIFY changed)
    Q_PROPERTY(bool pinWarning READ pinWarning NOTIFY changed)
    Q_PROPERTY(QString pinFooter READ pinFooter NOTIFY changed)
    Q_PROPERTY(bool canPair READ canPair NOTIFY changed)
    Q_PROPERTY(QString pairTooltip READ pairTooltip NOTIFY changed)
    Q_PROPERTY(bool pairingShown READ pairingShown WRITE setPairingShown NOTIFY changed)
    Q_PROPERTY(QVariantList trusted READ trusted NOTIFY changed)

public:
    explicit DevicesSettingsModel(QObject* parent = nullptr);

    QObject* app() const;
    void setApp(QObject* app);

    QString visibilityMode() const;
    QString visibilityExplanation() const;
    bool showsTemporaryRow() const;
    bool temporaryActive() const;
    QString temporaryText() const;
    Q_INVOKABLE void setVisibilityMode(const QString& mode);
    Q_INVOKABLE void makeTemporarilyVisible();
    Q_INVOKABLE void stopTemporaryVisibility();

    bool pinOn() const { return pinOn_; }
    void setPinOn(bool on);
    QString pinText() const { return pinText_; }
    void setPinText(const QString& text);
    bool pinWarning() const;
    QString pinFooter() const;
    Q_INVOKABLE void commitPIN();

    bool canPair() const;
    QString pairTooltip() const;
    bool pairingShown() const { return pairingShown_; }
    void setPairingShown(bool shown);

    QVariantList trusted() const;
    Q_INVOKABLE void setAutoAccept(const QString& fingerprint, bool on);
    Q_INVOKABLE void remove(const QString& fingerprint);

    // Time, for tests.
    std::function<Timestamp()> now = wallClockNow;

signals:
    void changed();

private:
    QPointer<AppModel> app_;
    bool pinOn_ = false;
    QString pinText_;
    bool pairingShown_ = false;
    QTimer tick_;
};

}  // namespace tidewick::app
