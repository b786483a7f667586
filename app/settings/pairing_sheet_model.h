#pragma once
// The pairing sheet's state: showing this computer's code with its countdown, entering another
// computer's code, and the paired confirmation. The pairing itself is the devices model's.

#include <QtQml/qqml.h>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <exception>
#include <optional>
#include <vector>

#include "kit/common/timestamp.h"
#include "kit/foundations/pairing_code.h"
#include "kit/foundations/peer.h"
#include "kit/trust/trusted_device.h"

namespace tidewick::app {

class AppModel;

// Whole seconds up to the expiry, 0 once it passed or without one.
int secondsLeft(std::optional<Timestamp> expiresAt, Timestamp now);
QString countdownText(int left);  // "Expires in 1:05"
QString codeAccessibilityLabel(const std::optional<PairingCode>& code);
// Nearby peers that offer pairing and are not paired already.
std::vector<Peer> pairingCandidates(const std::vector<Peer>& peers,
                                    const std::vector<TrustedDevice>& trusted);
QString pairedCaption(const TrustedDevice& device, bool hasPIN);
QString fingerprintLine(const TrustedDevice& device, const std::optional<std::string>& own);
QString pairingErrorText(std::exception_ptr error);

class PairingSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* app READ app WRITE setApp NOTIFY changed)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString codeAccessibleName READ codeAccessibleName NOTIFY changed)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
    Q_PROPERTY(int secondsLeft READ secondsLeftNow NOTIFY changed)
    Q_PROPERTY(QString countdown READ countdown NOTIFY changed)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(QString targetID READ targetID WRITE setTargetID NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QString entered READ entered WRITE setEntered NOTIFY changed)
    Q_PROPERTY(bool canPair READ canPair NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool paired READ paired NOTIFY changed)
    Q_PROPERTY(QString pairedTitle READ pairedTitle NOTIFY changed)
    Q_PROPERTY(QString pairedCaption READ pairedCaptionText NOTIFY changed)
    Q_PROPERTY(QString fingerprintLine READ fingerprintLineText NOTIFY changed)
    Q_PROPERTY(QString ownFingerprintLine READ ownFingerprintLine NOTIFY changed)
    // The devices model asks for the sheet (the main window's host watches this).
    Q_PROPERTY(bool requested READ requested NOTIFY changed)

public:
    explicit PairingSheetModel(QObject* parent = nullptr);
    ~PairingSheetModel() override;

    QObject* app() const;
    void setApp(QObject* app);
    // Builds the sheet from a request: Enter Code with the target chosen, else Show Code.
    void start(const std::optional<Peer>& target);
    Q_INVOKABLE void startFromRequest();
    Q_INVOKABLE void startShowingCode() { start(std::nullopt); }
    // The sheet went away: the open code is closed.
    Q_INVOKABLE void finish();
    bool requested() const;
    Q_INVOKABLE void clearRequest();

    QString mode() const { return mode_; }
    void setMode(const QString& mode);
    QString code() const;
    QString codeAccessibleName() const { return codeAccessibilityLabel(code_); }
    bool hasCode() const { return code_.has_value(); }
    int secondsLeftNow() const { return secondsLeft(expiresAt_, now()); }
    QString countdown() const { return countdownText(secondsLeftNow()); }
    Q_INVOKABLE void showNewCode();

    QVariantList candidates() const;
    QString targetID() const { return targetID_; }
    void setTargetID(const QString& id);
    bool hasSelection() const { return selectedPeer().has_value(); }
    QString entered() const { return entered_; }
    void setEntered(const QString& text);
    bool canPair() const;
    bool working() const { return working_; }
    QString error() const { return error_; }
    Q_INVOKABLE void pair();

    bool paired() const;
    QString pairedTitle() const;
    QString pairedCaptionText() const;
    QString fingerprintLineText() const;
    QString ownFingerprintLine() const;

    std::function<Timestamp()> now = wallClockNow;
    // Whether the countdown's clock runs (only while a code is open).
    bool ticking() const { return tick_.isActive(); }

signals:
    void changed();

private:
    std::optional<Peer> selectedPeer() const;
    void openCode();

    QPointer<AppModel> app_;
    QString mode_ = QStringLiteral("showCode");
    std::optional<PairingCode> code_;
    std::optional<Timestamp> expiresAt_;
    QString targetID_;
    QString entered_;
    bool working_ = false;
    bool started_ = false;
    QString error_;
    QTimer tick_;
};

}  // namespace tidewick::app
