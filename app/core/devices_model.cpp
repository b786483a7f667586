/*
 * Keeps the state about devices that the interface reads: trusted devices, favourites, visibility,
 * the PIN and the device last paired. Settings and lists come from the defaults and the two
 * stores; store changes return as notifications that reload the copies on the main thread and emit
 * `changed`. The engine is held weakly and may be absent, so settings are saved locally first and
 * reach an engine when `attach` is called or while one is attached. Engine work runs as coroutines
 * started through the bridge, with results handed back to this object. Pairing results arrive both
 * as the answer to `pair` and as events from the attached engine's pairing service.
 */
#include "app/core/devices_model.h"

#include <QPointer>

#include "app/core/preferences.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_engine.h"
#include "kit/foundations/host_address.h"
#include "kit/trust/pairing_messages.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {

DevicesModel::DevicesModel(std::shared_ptr<TrustedDeviceStore> trust, EngineBridge& bridge,
                           UserDefaults& defaults, std::shared_ptr<MainTimers> timers,
                           std::optional<std::filesystem::path> favouritesFile, Confirm confirm,
                           QObject* parent)
    : QObject(parent),
      trust_(std::move(trust)),
      bridge_(bridge),
      defaults_(defaults),
      timers_(std::move(timers)),
      confirm_(std::move(confirm)),
      favouritesStore_(std::make_unique<FavouritesStore>(std::move(favouritesFile))) {
    // With nothing usable stored under the key, the default state applies.
    visibility_ = decodeDefaultsJSON<VisibilityState>(defaults_, defaults_keys::visibility)
                      .value_or(VisibilityState{});
    receivePIN_ = network_preferences::receivePIN(defaults_);
    trusted_ = trust_->all();
    favourites_ = favouritesStore_->all();
    // The stores post on whatever thread changed them; the lists are reloaded on the main one.
    observers_.push_back(NotificationCenter::defaultCenter().observe(
        std::string(TrustedDeviceStore::didChangeNotification),
        [this](const void*) {
            // The list is read when the posted call runs, not when the notification arrives, so
            // after several quick changes the last reload still shows the store's latest contents.
            EngineBridge::toMain(this, [this] {
                trusted_ = trust_->all();
                emit changed();
            });
        },
        trust_.get()));
    observers_.push_back(NotificationCenter::defaultCenter().observe(
        std::string(FavouritesStore::didChangeNotification),
        [this](const void*) {
            EngineBridge::toMain(this, [this] {
                favourites_ = favouritesStore_->all();
                emit changed();
            });
        },
        favouritesStore_.get()));
    // A temporary window restored from the defaults has no timer in this process yet.
    scheduleVisibilityExpiry();
}

DevicesModel::~DevicesModel() {
    // The observers capture a plain `this`, so they go before anything they use is destroyed.
    observers_.clear();
    if (cancelPairingEvents_)
        cancelPairingEvents_();
    if (cancelVisibilityExpiry_)
        cancelVisibilityExpiry_();
}

// Null both when no engine is attached (or it has been destroyed) and when the engine has no
// pairing service; callers treat the two alike.
std::shared_ptr<PairingService> DevicesModel::attachedPairing() const {
    auto engine = engine_.lock();
    return engine ? engine->pairing() : nullptr;
}

void DevicesModel::attach(std::shared_ptr<TransferEngine> engine) {
    engine_ = engine;
    // Visibility chosen while no engine was attached lives only in `visibility_` and the defaults,
    // so the new engine is given it before any other work starts.
    engine->visibility()->set(visibility_);
    bridge_.start(this, engine->currentIdentity(),
                  [this](std::exception_ptr error, EngineIdentity identity) {
                      if (error)
                          return;
                      ownFingerprint_ = identity.fingerprint;
                      emit changed();
                  });
    // Attaching again without `detach` would otherwise leave the earlier loop writing
    // `lastPaired_` beside the new one. The exchange empties the member before the canceller runs,
    // so it is called once.
    if (cancelPairingEvents_)
        std::exchange(cancelPairingEvents_, {})();
    if (!engine->pairing())
        return;
    listenToPairing(engine->pairing());
    probeFavourites();
}

void DevicesModel::listenToPairing(std::shared_ptr<PairingService> pairing) {
    auto stream =
        std::make_shared<EventStream<PairingService::Event>>(pairing->events().subscribe());
    cancelPairingEvents_ = stream->canceller();
    QPointer<DevicesModel> model(this);
    // This lambda is a coroutine that outlives the function, so it captures nothing: parameters
    // are kept in the coroutine's frame, while captures would vanish with the lambda object. The
    // shared stream stays alive the same way until `next()` gives no event.
    auto loop = [](std::shared_ptr<EventStream<PairingService::Event>> events,
                   QPointer<DevicesModel> owner) -> asio::awaitable<void> {
        while (auto event = co_await events->next()) {
            if (auto* paired = std::get_if<PairingService::Paired>(&*event)) {
                auto device = paired->device;
                // The pointer is tested inside the posted call, because the model may be destroyed
                // between the event and that call.
                EngineBridge::toMain(owner, [owner, device] {
                    if (owner) {
                        owner->lastPaired_ = device;
                        emit owner->changed();
                    }
                });
            }
        }
    };
    bridge_.start(this, loop(stream, model));
}

void DevicesModel::detach() {
    // Only the link to the engine is dropped; lists, visibility, PIN and fingerprint stay readable
    // and can still be changed.
    if (cancelPairingEvents_)
        std::exchange(cancelPairingEvents_, {})();
    engine_.reset();
}

void DevicesModel::updatePeers(const std::vector<Peer>& peers) {
    for (const auto& peer : peers)
        favouritesStore_->refresh(peer);
    // Refreshing favourites needs no engine; reconciling pairings does.
    if (auto pairing = attachedPairing())
        bridge_.start(this, pairing->reconcile(peers));
}

void DevicesModel::probeFavourites() {
    auto engine = engine_.lock();
    if (!engine || favourites_.empty())
        return;
    // Who hides this machine does not want it to introduce itself to other networks' hosts.
    if (visibility_.effectiveMode(timers_->now()) == VisibilityMode::hidden)
        return;
    for (const auto& favourite : favourites_) {
        // As in `listenToPairing`, state travels as parameters; the shared pointer keeps the
        // engine alive until the probe ends. Each favourite has its own coroutine, so a slow host
        // does not delay the others.
        auto probe = [](std::shared_ptr<TransferEngine> engine, std::string host,
                        std::int64_t port) -> asio::awaitable<void> {
            try {
                // A favourite that cannot be reached is an ordinary case, so its error is dropped.
                co_await engine->addPeer(std::move(host), port);
            } catch (...) {
            }
        };
        bridge_.start(this, probe(engine, favourite.host, favourite.port));
    }
}

// `favourites_` is not changed here; it follows through the store's notification.
std::optional<std::string> DevicesModel::addFavourite(const Peer& peer) {
    return favouritesStore_->add(FavouriteDevice(HostAddress::normalize(peer.host), peer.port,
                                                 peer.alias, peer.fingerprint));
}

// Gives a copy, which stays valid when a notification replaces `trusted_`.
std::optional<TrustedDevice> DevicesModel::trustedDevice(std::string_view fingerprint) const {
    for (const auto& device : trusted_)
        if (device.fingerprint == fingerprint)
            return device;
    return std::nullopt;
}

// A device can be trusted without being paired: only entries verified by pairing count here.
bool DevicesModel::isPaired(std::string_view fingerprint) const {
    auto device = trustedDevice(fingerprint);
    return device && device->verification == TrustVerification::tidewickPair;
}

// The callback keeps its own copy of the fingerprint, since `device` may refer to an element of
// `trusted_`, which can be reloaded while the question is open.
void DevicesModel::removeTrustedDevice(const TrustedDevice& device,
                                       const std::vector<Peer>& peers) {
    const auto alias = QString::fromStdString(device.alias);
    std::optional<Peer> reachable;
    for (const auto& peer : peers)
        if (peer.fingerprint == device.fingerprint) {
            reachable = peer;
            break;
        }
    // The answer may come after the model is gone (the question's window outlives it).
    auto remove = [self = QPointer<DevicesModel>(this), fingerprint = device.fingerprint,
                   reachable = std::move(reachable)](bool confirmed) {
        if (!confirmed || !self)
            return;
        // Looked up when the user answers, not when asked, as the engine may have changed
        // meanwhile. Without pairing only the local entry is removed. Both kinds of device take
        // this path; only the question's wording differs.
        if (auto pairing = self->attachedPairing())
            self->bridge_.start(self.data(), pairing->unpair(fingerprint, reachable));
        else
            self->trust_->remove(fingerprint);
    };
    if (device.verification == TrustVerification::tidewickPair)
        confirm_(tr("Unpair \u201C%1\u201D?").arg(alias),
                 tr("Both computers will ask before accepting files from each other again."),
                 tr("Unpair"), std::move(remove));
    else
        confirm_(tr("Remove \u201C%1\u201D?").arg(alias),
                 tr("Tidewick will ask before accepting files from this device again."),
                 tr("Remove"), std::move(remove));
}

void DevicesModel::openPairing(
    std::function<void(std::optional<PairingService::OpenedCode>)> done) {
    auto pairing = attachedPairing();
    if (!pairing) {
        done(std::nullopt);
        return;
    }
    // Cleared so that a device from an earlier pairing is not taken for the one that used this
    // code.
    lastPaired_.reset();
    bridge_.start(
        this, pairing->openPairing(),
        [done = std::move(done)](std::exception_ptr error, PairingService::OpenedCode code) {
            done(error ? std::nullopt : std::optional(code));
        });
}

void DevicesModel::clearLastPaired() {
    if (lastPaired_) {
        lastPaired_.reset();
        emit changed();
    }
}

void DevicesModel::setPairingRequest(std::optional<PairingRequest> request) {
    pairingRequest = std::move(request);
    emit changed();
}

void DevicesModel::closePairing() {
    if (auto pairing = attachedPairing())
        bridge_.start(this, pairing->closePairing());
}

void DevicesModel::pair(const Peer& peer, const PairingCode& code,
                        std::function<void(std::exception_ptr)> done) {
    auto pairing = attachedPairing();
    if (!pairing) {
        // Here `done` runs before `pair` returns; otherwise it runs when the answer arrives.
        done(std::make_exception_ptr(PairingError(PairingErrorKind::unavailable)));
        return;
    }
    lastPaired_.reset();
    // The engine's Paired event reaches this thread on a path of its own and may come after
    // the answer: the side that typed the code is paired the moment its answer says so.
    bridge_.start(this, pairing->pair(peer, code),
                  [this, done = std::move(done)](std::exception_ptr error, TrustedDevice device) {
                      if (!error) {
                          // Set before `done` runs, so `done` can already read it. The Paired
                          // event may later store the device again.
                          lastPaired_ = std::move(device);
                          emit changed();
                      }
                      done(error);
                  });
}

// The temporary window overrides a stricter mode while it lasts; an end equal to the current time
// counts as over.
bool DevicesModel::everyoneMaySee(const VisibilityState& state) const {
    return state.mode == VisibilityMode::everyone ||
           (state.everyoneUntil && *state.everyoneUntil > timers_->now());
}

void DevicesModel::setVisibility(const VisibilityState& state) {
    const bool wasVisible = everyoneMaySee(visibility_);
    visibility_ = state;
    encodeDefaultsJSON(defaults_, state, defaults_keys::visibility);
    emit changed();
    auto engine = engine_.lock();
    if (engine)
        engine->visibility()->set(state);
    // Announces only on the step from not visible to visible, and after the gate has the new
    // state. Opening a 10-minute window from hidden announces; extending that window to 20 minutes
    // does not.
    if (!wasVisible && everyoneMaySee(state) && engine)
        bridge_.start(this, engine->announceNow());
    scheduleVisibilityExpiry();
}

void DevicesModel::makeTemporarilyVisible(double minutes) {
    // Keeps the mode, which applies again once the window ends. A second call replaces the end
    // instead of adding to it: 10 minutes always means 600 seconds from now.
    setVisibility({visibility_.mode, timers_->now() + Seconds(minutes * 60)});
}

void DevicesModel::scheduleVisibilityExpiry() {
    if (cancelVisibilityExpiry_)
        std::exchange(cancelVisibilityExpiry_, {})();
    auto remaining = visibility_.temporaryRemaining(timers_->now());
    if (!remaining)
        return;
    QPointer<DevicesModel> model(this);
    // The extra half second puts the callback past the window's end: with 600 seconds left it is
    // due after 600.5.
    cancelVisibilityExpiry_ = timers_->after(*remaining + 0.5, [model] {
        if (model) {
            // Emptied first because `setVisibility` comes back to this function, which would
            // otherwise cancel the timer whose callback is running.
            model->cancelVisibilityExpiry_ = {};
            model->setVisibility({model->visibility_.mode, std::nullopt});
        }
    });
}

// Surrounding spaces are dropped, and a PIN of spaces alone counts as none: " 1234 " is stored as
// "1234", "  " clears it.
void DevicesModel::setReceivePIN(const std::optional<std::string>& pin) {
    std::optional<std::string> clean;
    if (pin) {
        auto text = QString::fromStdString(*pin).trimmed().toStdString();
        if (!text.empty())
            clean = text;
    }
    // Compared after trimming, so an unchanged PIN causes no write, signal or `onPINChange` call.
    if (clean == receivePIN_)
        return;
    receivePIN_ = clean;
    network_preferences::setReceivePIN(clean, defaults_);
    emit changed();
    if (onPINChange)
        onPINChange();
}

QString DevicesModel::visibilityModeText() const {
    // Only a pointer is passed, so the text from `rawValue` must end with a null character.
    return QString::fromUtf8(rawValue(visibility_.mode).data());
}

QString DevicesModel::ownFingerprintText() const {
    // Empty until an attached engine has given its identity.
    return ownFingerprint_ ? QString::fromStdString(*ownFingerprint_) : QString();
}

QStringList DevicesModel::trustedAliases() const {
    QStringList aliases;
    for (const auto& device : trusted_)
        aliases << QString::fromStdString(device.alias);
    return aliases;
}

}  // namespace tidewick::app
