#pragma once
// What the application knows about devices beyond the current peer list: the trusted devices,
// the favourites added by address, who may see this machine (with a temporary window for
// everyone), the receive PIN, pairing, and this machine's own certificate fingerprint. It
// persists what it owns and hands changes to the attached engine through the bridge.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/engine_bridge.h"
#include "kit/foundations/favourites.h"
#include "kit/foundations/notification_center.h"
#include "kit/foundations/peer.h"
#include "kit/foundations/user_defaults.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/trusted_device.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {
class TransferEngine;
class TrustedDeviceStore;
}  // namespace tidewick

namespace tidewick::app {

// Asks the user a yes-or-no question (a warning alert with the button and Cancel) and calls
// `answered` once, at once or when the user has answered: true for the first button.
using Confirm =
    std::function<void(const QString& message, const QString& informative,
                       const QString& confirmButton, std::function<void(bool)> answered)>;

class DevicesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString visibilityMode READ visibilityModeText NOTIFY changed)
    Q_PROPERTY(bool hasReceivePIN READ hasReceivePIN NOTIFY changed)
    Q_PROPERTY(QString ownFingerprint READ ownFingerprintText NOTIFY changed)
    Q_PROPERTY(QStringList trustedAliases READ trustedAliases NOTIFY changed)
    Q_PROPERTY(bool hasPairingRequest READ hasPairingRequest NOTIFY changed)

public:
    struct PairingRequest {
        std::string id;  // a fresh UUID per request
        std::optional<Peer> target;
    };

    DevicesModel(std::shared_ptr<TrustedDeviceStore> trust, EngineBridge& bridge,
                 UserDefaults& defaults, std::shared_ptr<MainTimers> timers,
                 std::optional<std::filesystem::path> favouritesFile, Confirm confirm,
                 QObject* parent = nullptr);
    ~DevicesModel() override;

    const std::vector<TrustedDevice>& trusted() const { return trusted_; }
    const std::vector<FavouriteDevice>& favourites() const { return favourites_; }
    const VisibilityState& visibility() const { return visibility_; }
    const std::optional<std::string>& receivePIN() const { return receivePIN_; }
    const std::optional<std::string>& ownFingerprint() const { return ownFingerprint_; }
    const std::optional<TrustedDevice>& lastPaired() const { return lastPaired_; }
    void clearLastPaired();
    const std::shared_ptr<TrustedDeviceStore>& trust() const { return trust_; }
    FavouritesStore& favouritesStore() { return *favouritesStore_; }
    std::optional<PairingRequest> pairingRequest;
    // Sets or clears `pairingRequest` and tells the pairing sheet's host.
    void setPairingRequest(std::optional<PairingRequest> request);
    bool hasPairingRequest() const { return pairingRequest.has_value(); }
    Q_INVOKABLE void clearPairingRequest() { setPairingRequest(std::nullopt); }

    void attach(std::shared_ptr<TransferEngine> engine);
    void detach();
    void updatePeers(const std::vector<Peer>& peers);
    void probeFavourites();
    // Gives what kept the favourites file from being written, if anything did.
    std::optional<std::string> addFavourite(const Peer& peer);
    std::optional<TrustedDevice> trustedDevice(std::string_view fingerprint) const;
    bool isPaired(std::string_view fingerprint) const;
    // Asks first; unpairs or removes once the user has confirmed.
    void removeTrustedDevice(const TrustedDevice& device, const std::vector<Peer>& peers);

    // Pairing: `done` runs on the main thread.
    void openPairing(std::function<void(std::optional<PairingService::OpenedCode>)> done);
    void closePairing();
    void pair(const Peer& peer, const PairingCode& code,
              std::function<void(std::exception_ptr)> done);

    void setVisibility(const VisibilityState& state);
    Q_INVOKABLE void makeTemporarilyVisible(double minutes);
    void setReceivePIN(const std::optional<std::string>& pin);

    std::function<void()> onPINChange;

    QString visibilityModeText() const;
    bool hasReceivePIN() const { return receivePIN_.has_value(); }
    QString ownFingerprintText() const;
    QStringList trustedAliases() const;

signals:
    void changed();

private:
    bool everyoneMaySee(const VisibilityState& state) const;
    void scheduleVisibilityExpiry();
    void listenToPairing(std::shared_ptr<PairingService> pairing);
    std::shared_ptr<PairingService> attachedPairing() const;

    std::shared_ptr<TrustedDeviceStore> trust_;
    EngineBridge& bridge_;
    UserDefaults& defaults_;
    std::shared_ptr<MainTimers> timers_;
    Confirm confirm_;
    std::unique_ptr<FavouritesStore> favouritesStore_;
    std::weak_ptr<TransferEngine> engine_;
    std::vector<TrustedDevice> trusted_;
    std::vector<FavouriteDevice> favourites_;
    VisibilityState visibility_;
    std::optional<std::string> receivePIN_;
    std::optional<std::string> ownFingerprint_;
    std::optional<TrustedDevice> lastPaired_;
    std::function<void()> cancelPairingEvents_;
    std::function<void()> cancelVisibilityExpiry_;
    std::vector<NotificationCenter::Observation> observers_;
};

}  // namespace tidewick::app
