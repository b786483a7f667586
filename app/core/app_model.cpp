/*
 * Holds the application's state on the main thread and drives the transfer engine, which runs on
 * the bridge's threads. start() builds an engine from stored preferences, and startEngineTasks()
 * subscribes to its events and sets it up. Events come back through handle(), which updates peers,
 * transfers, status and dock progress and emits changed(). User actions go the other way: they
 * hand the engine's coroutines to the bridge and return without waiting. With no engine, most of
 * them do nothing, while settings are kept for the next start(). An event generation counter
 * separates a running engine's events from those of one already stopped.
 */
#include "app/core/app_model.h"

#include <QCoreApplication>

#include "app/core/alerts.h"
#include "app/core/request_queue.h"
#include "app/core/system_monitors.h"
#include "app/receiving/media_receive.h"
#include "kit/common/error.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/engine/outgoing_text.h"
#include "kit/foundations/alias_generator.h"
#include "kit/foundations/favourites.h"
#include "kit/http/transport.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace fs = std::filesystem;

// MARK: The media follow-up

std::vector<fs::path> savedFiles(const TransferSnapshot& snapshot) {
    std::vector<fs::path> files;
    // Completed files without a local path are left out, so the result can be shorter than the
    // list of completed files.
    for (const auto& file : snapshot.completedFiles())
        if (file.localURL)
            files.push_back(*file.localURL);
    return files;
}

// MARK: Transfer operations

namespace {

// The live engine's own operations; the application sends with no PIN.
class LiveEngineOperations final : public TransferOperations {
public:
    // The engine is taken by value: the coroutine's frame then keeps it alive while suspended,
    // even if the model lets go of it meanwhile. The other operations do the same.
    asio::awaitable<Uuid> send(std::shared_ptr<TransferEngine> engine, std::vector<fs::path> files,
                               Peer peer) override {
        co_return co_await engine->send(std::move(files), std::move(peer));
    }
    asio::awaitable<Uuid> sendText(std::shared_ptr<TransferEngine> engine, std::string text,
                                   Peer peer, fs::path directory) override {
        co_return co_await engine->send(std::move(text), std::move(peer), std::nullopt,
                                        std::move(directory));
    }
    asio::awaitable<void> cancel(std::shared_ptr<TransferEngine> engine, Uuid id) override {
        co_await engine->cancel(id);
    }
    asio::awaitable<void> retryFailed(std::shared_ptr<TransferEngine> engine, Uuid id) override {
        co_await engine->retryFailed(id);
    }
    asio::awaitable<void> dismiss(std::shared_ptr<TransferEngine> engine, Uuid id) override {
        co_await engine->dismiss(id);
    }
};

}  // namespace

std::shared_ptr<TransferOperations> engineTransferOperations() {
    return std::make_shared<LiveEngineOperations>();
}

// MARK: Environment

FilePicker filePicker(std::shared_ptr<FileChooser> chooser) {
    // The returned function shares ownership of the chooser, so the chooser lives as long as the
    // picker does.
    return [chooser](const QString& message, std::function<void(ChooserAnswer)> done) {
        ChooserRequest request;
        request.title = message;
        request.multiple = true;
        chooser->choose(request, std::move(done));
    };
}

AppEnvironment AppEnvironment::standard() {
    AppEnvironment env;
    env.defaults = &UserDefaults::standard();
    env.timers = QtMainTimers::shared();
    env.desktop = std::make_shared<SystemDesktopServices>();
    env.dockTile = std::make_shared<LauncherEntryTile>();
    env.trust = std::make_shared<TrustedDeviceStore>(TrustedDeviceStore::defaultFileURL());
    env.favouritesFile = FavouritesStore::defaultFileURL();
    env.makeEngine = [](const Executor& executor, const EngineInputs& in) {
        // Named, not a temporary: g++ 12 at -O2 takes the temporary's members for uninitialised.
        const TransferEngine::Configuration configuration;
        return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                    in.deviceID, in.deviceModel, configuration);
    };
    env.presenter = std::make_shared<RequestQueue>();
    env.media = mediaFollowUp();
    env.operations = engineTransferOperations();
    env.pickFiles = filePicker(desktopFileChooser());
    // The application's own alert window, which answers later: the main thread runs on.
    env.confirm = [](const QString& message, const QString& informative, const QString& button,
                     std::function<void(bool)> answered) {
        // The confirming button is index 0 and Cancel index 1. Without a sink the answer is the
        // last index, 1, so an alert nobody could see counts as refused.
        askAlertLater({message,
                       informative,
                       {button, QCoreApplication::translate("Alerts", "Cancel")},
                       AlertKind::warning},
                      [answered = std::move(answered)](int index) { answered(index == 0); });
    };
    env.installMonitors = installSystemMonitors;
    return env;
}

// MARK: Creation

namespace app_model_detail {
// The engine gets exactly one answer per request: a reply dropped unanswered (the model or the
// presenter went away) declines.
struct DecisionReply {
    explicit DecisionReply(Resume<IncomingDecision> resume) : resume(std::move(resume)) {}
    // Not copyable, because the destructor answers: the copy that went first would decline a
    // request still being decided. Holders share one instance through a shared_ptr instead.
    DecisionReply(const DecisionReply&) = delete;
    DecisionReply& operator=(const DecisionReply&) = delete;
    ~DecisionReply() {
        if (!answered)
            resume(nullptr, IncomingDecision::decline());
    }
    void answer(IncomingDecision decision) {
        // The flag is set before resuming, so a second answer is ignored and the destructor no
        // longer declines.
        if (std::exchange(answered, true))
            return;
        resume(nullptr, std::move(decision));
    }
    Resume<IncomingDecision> resume;
    bool answered = false;
};
}  // namespace app_model_detail

AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // Read from env_, since the parameter has already been moved from.
    auto& defaults = *env_.defaults;
    // The bridge comes before devices_, which takes a reference to it. An environment may supply
    // its own runtime; otherwise one is made with the same thread count.
    bridge_ = std::make_unique<EngineBridge>(env_.makeRuntime
                                                 ? env_.makeRuntime(env_.engineThreads)
                                                 : std::make_unique<Runtime>(env_.engineThreads));
    alias_ = network_preferences::alias(defaults);
    discoveryIntroduced_ =
        defaultsBool(defaults, defaults_keys::discoveryIntroduced).value_or(false);
    receiving_ = std::make_unique<ReceivingPreferences>(defaults, this);
    presenter_ = env_.presenter;
    dock_ = std::make_unique<DockProgress>(env_.dockTile, env_.timers);
    // Filled before the changed() handler below is connected, so that handler compares with the
    // stored devices and not with an empty set.
    for (const auto& device : env_.trust->all())
        trustedFingerprints_.insert(device.fingerprint);
    devices_ = std::make_unique<DevicesModel>(env_.trust, *bridge_, defaults, env_.timers,
                                              env_.favouritesFile, env_.confirm, this);
    devices_->onPINChange = [this] { pushReceiveSettings(); };
    connect(devices_.get(), &DevicesModel::changed, this, [this] {
        // Passes the signal on only when the set of trusted fingerprints differs; other changes in
        // the devices model don't emit changed() from here.
        std::set<std::string> fingerprints;
        for (const auto& device : devices_->trusted())
            fingerprints.insert(device.fingerprint);
        if (fingerprints != trustedFingerprints_) {
            trustedFingerprints_ = std::move(fingerprints);
            emit changed();
        }
    });
    connect(receiving_.get(), &ReceivingPreferences::changed, this,
            [this] { pushReceiveSettings(); });
}

// Runs at quit and again from the destructor; the second call finds no engine and stops nothing.
// It blocks the calling thread until the engine has stopped.
void AppModel::stopForQuit() {
    if (cancelEvents_)
        std::exchange(cancelEvents_, {})();
    // Events already queued for the main thread carry the old number and are dropped when they get
    // there.
    ++eventGeneration_;
    if (engine_) {
        devices_->detach();
        auto engine = std::exchange(engine_, nullptr);
        isRunning_ = false;
        // The engine's threads end with the bridge; stop it first so no socket outlives it.
        runBlocking(bridge_->executor(), engine->stop());
    }
}

AppModel::~AppModel() {
    stopForQuit();
    // Everything that holds the engine's strands goes before the threads and the context.
    devices_.reset();
    engine_.reset();
    bridge_.reset();
}

AppModel& AppModel::shared() {
    // Made at first use and not deleted here, so at quit it is stopForQuit(), not the destructor,
    // that ends the engine.
    static auto* model = new AppModel(AppEnvironment::standard());
    return *model;
}

void AppModel::setDiscoveryIntroduced(bool on) {
    discoveryIntroduced_ = on;
    emit changed();
}
void AppModel::setShowTransfers(bool on) {
    showTransfers_ = on;
    emit changed();
}
void AppModel::setShowDevicePicker(bool on) {
    showDevicePicker_ = on;
    emit changed();
}

void AppModel::stage(std::vector<std::filesystem::path> files) {
    // Looked at before the move empties `files`. Staging an empty list clears the staged files and
    // closes the device picker.
    showDevicePicker_ = !files.empty();
    stagedURLs_ = std::move(files);
    emit changed();
}

// A name that matches none of the three, the empty one included, closes the open sheet.
// sheetName() is the inverse and returns an empty string when no sheet is open.
void AppModel::showSheet(const QString& name) {
    if (name == QLatin1String("addByAddress"))
        sheet = Sheet::addByAddress;
    else if (name == QLatin1String("troubleshooter"))
        sheet = Sheet::troubleshooter;
    else if (name == QLatin1String("setUpDevice"))
        sheet = Sheet::setUpDevice;
    else
        sheet.reset();
    emit changed();
}

QString AppModel::sheetName() const {
    if (!sheet)
        return {};
    switch (*sheet) {
        case Sheet::addByAddress:
            return QStringLiteral("addByAddress");
        case Sheet::troubleshooter:
            return QStringLiteral("troubleshooter");
        case Sheet::setUpDevice:
            return QStringLiteral("setUpDevice");
    }
    return {};
}

void AppModel::setFocusedPeerID(std::optional<std::string> fingerprint) {
    // An unchanged focus emits nothing, so setting it again from a changed() handler doesn't loop.
    if (focusedPeerID == fingerprint)
        return;
    focusedPeerID = std::move(fingerprint);
    emit changed();
}

// The PIN belongs to the devices model and the rest to the receiving preferences; this is where
// the two are joined, both for start() and for later changes.
ReceiveSettings AppModel::currentSettings() const {
    auto settings = receiving_->receiveSettings();
    settings.pin = devices_->receivePIN();
    return settings;
}

void AppModel::pushReceiveSettings() {
    // Nothing is lost without an engine: start() reads the settings afresh.
    if (!engine_)
        return;
    bridge_->start(this, engine_->setReceiveSettings(currentSettings()));
}

// MARK: Engine host

void AppModel::start() {
    // The network and power are watched from the start: what the windows say of them holds
    // while the walk-through still keeps the engine off.
    if (env_.installMonitors && !std::exchange(monitorsInstalled_, true))
        env_.installMonitors(*this);
    // Also called when restart() completes. `restarting_` keeps a call made in between from
    // creating a second engine while the old one is still stopping.
    if (!discoveryIntroduced_ || engine_ || restarting_)
        return;
    auto& defaults = *env_.defaults;
    // The inputs are collected anew at each start, which is how a restart picks up a changed
    // network configuration or device kind. A missing or undecodable configuration falls back to
    // the defaults.
    EngineInputs inputs;
    inputs.alias = alias_;
    inputs.settings = currentSettings();
    inputs.trust = env_.trust;
    inputs.network =
        decodeDefaultsJSON<NetworkConfiguration>(defaults, defaults_keys::networkConfiguration)
            .value_or(NetworkConfiguration::defaults())
            .sanitized();
    inputs.deviceID = network_preferences::deviceID(defaults);
    inputs.deviceModel =
        network_preferences::deviceModel(network_preferences::deviceKind(defaults));
    engine_ = env_.makeEngine(bridge_->executor(), inputs);
    // Attached before the engine is asked to start, so the devices model already has it when the
    // first peer lists arrive.
    devices_->attach(engine_);
    isRunning_ = true;
    emit changed();
    startEngineTasks();
}

void AppModel::startEngineTasks() {
    // The event subscription is made now, before the engine is asked to start.
    const auto generation = ++eventGeneration_;
    auto stream = std::make_shared<EventStream<EngineEvent>>(engine_->events());
    cancelEvents_ = stream->canceller();
    QPointer<AppModel> model(this);
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine's
    // frame, while captures would die with this local lambda at the end of the function.
    auto consume = [](std::shared_ptr<EventStream<EngineEvent>> events, QPointer<AppModel> owner,
                      std::uint64_t generation) -> asio::awaitable<void> {
        while (auto event = co_await events->next()) {
            EngineBridge::toMain(owner, [owner, generation, event = std::move(*event)] {
                // Checked on the main thread, when the event is delivered and not when it is
                // queued, so an event from before a restart can't change the new state.
                if (owner && owner->eventGeneration_ == generation)
                    owner->handle(event);
            });
        }
    };
    bridge_->start(this, consume(stream, model, generation));

    // The request handler asks the presenter on the main thread.
    TransferEngine::DecisionHandler handler =
        [model](IncomingRequest request) -> asio::awaitable<IncomingDecision> {
        auto registrar = [model, request = std::move(request)](Resume<IncomingDecision> resume) {
            // Shared by the queued call and the presenter's callback. Whichever lets go last
            // without an answer triggers the decline, so the engine's coroutine is not left
            // waiting.
            auto reply = std::make_shared<app_model_detail::DecisionReply>(std::move(resume));
            // Posted to the application object and not to the model, as the model may be gone by
            // then; the check inside deals with that.
            EngineBridge::toMain(QCoreApplication::instance(), [model, request, reply] {
                if (!model)
                    return;  // the reply declines as it goes
                model->presenter_->decide(request, [reply](IncomingDecision decision) {
                    reply->answer(std::move(decision));
                });
            });
        };
        co_return co_await suspend<IncomingDecision>(std::move(registrar));
    };
    // The handler, the discovery state and power saving are in place before start(), so the first
    // incoming request already finds someone to decide it.
    auto setUp = [](std::shared_ptr<TransferEngine> engine, TransferEngine::DecisionHandler handler,
                    bool discoveryActive, bool powerSaving) -> asio::awaitable<void> {
        co_await engine->setRequestHandler(std::move(handler));
        co_await engine->setDiscoveryActive(discoveryActive);
        co_await engine->setPowerSaving(powerSaving);
        co_await engine->start();
    };
    bridge_->start(this, setUp(engine_, std::move(handler), mainWindowOnScreen_ || popoverVisible_,
                               powerSaving_));
}

// Replaces the engine without blocking: the old one is detached and stopped in the background, and
// the completion starts the new one. Does nothing when no engine runs.
void AppModel::restart() {
    if (!engine_)
        return;
    if (cancelEvents_)
        std::exchange(cancelEvents_, {})();
    ++eventGeneration_;
    devices_->detach();
    auto old = std::exchange(engine_, nullptr);
    isRunning_ = false;
    // Peers and status belonged to the old engine and are dropped; the transfer list is kept.
    peers_.clear();
    status_ = EngineStatus{};
    restarting_ = true;
    emit changed();
    // Capturing `old` keeps the engine alive until its stop has completed. An error from stopping
    // is ignored and the new engine starts all the same.
    bridge_->start(this, old->stop(), [this, old](std::exception_ptr) {
        restarting_ = false;
        start();
    });
}

void AppModel::networkChanged(NetworkKind kind) {
    // Compared before the move below overwrites the old value. A repeated report of the same
    // network still emits changed() but causes no new search.
    const bool changedKind = network_ != kind;
    network_ = std::move(kind);
    emit changed();
    // Nothing goes out before the engine may run.
    if (network_.kind == NetworkKind::Kind::none || !changedKind || !engine_)
        return;
    bridge_->start(this, engine_->refresh());
    devices_->probeFavourites();
}

void AppModel::powerSavingChanged(bool on) {
    // Stored even without an engine, because startEngineTasks() hands the value to the next one.
    powerSaving_ = on;
    if (engine_)
        bridge_->start(this, engine_->setPowerSaving(on));
}

// MARK: Events

void AppModel::handle(const EngineEvent& event) {
    if (auto* list = event.peerList()) {
        peers_ = *list;
        devices_->updatePeers(peers_);
        // A focused peer that has left the list loses the focus, so later sends don't aim at a
        // device that is gone.
        if (focusedPeerID) {
            bool present = false;
            for (const auto& peer : peers_)
                present = present || peer.fingerprint == *focusedPeerID;
            if (!present)
                focusedPeerID.reset();
        }
    } else if (auto shared = event.sharedTransferSnapshot()) {
        // Stays valid after `shared` is moved, because the list entry then owns the same object.
        const auto* snapshot = shared.get();
        // True only for the first snapshot with this id. The ids outlive removal from the list, so
        // a dismissed transfer reported again is not new.
        const bool firstSighting = knownTransferIDs_.insert(snapshot->id).second;
        auto& items = transfers_.items();
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const auto& t) { return t->id == snapshot->id; });
        if (it != items.end()) {
            *it = std::move(shared);
        } else {
            // New transfers go to the front; later snapshots replace the entry in place and so
            // keep its position.
            items.insert(items.begin(), std::move(shared));
            // A text transfer doesn't open the transfer list; handleFinished() takes care of
            // received texts.
            if (!snapshot->text)
                showTransfers_ = true;
        }
        emit transferChanged(snapshot->id);
        handleFinished(*snapshot, firstSighting);
        updateDock(snapshot, snapshot->id);
    } else if (auto* removed = event.removedTransferID()) {
        std::erase_if(transfers_.items(), [&](const auto& t) { return t->id == *removed; });
        emit transferChanged(*removed);
        updateDock(nullptr, *removed);
    } else if (auto* status = event.engineStatus()) {
        status_ = *status;
    } else if (auto* expired = event.expiredRequestID()) {
        presenter_->expire(*expired);
    }
    // No signal of its own is needed, as changed() follows for each event.
    refreshTrustedFingerprints();
    emit changed();
}

void AppModel::refreshTrustedFingerprints() {
    std::set<std::string> fingerprints;
    for (const auto& device : env_.trust->all())
        fingerprints.insert(device.fingerprint);
    if (fingerprints != trustedFingerprints_)
        trustedFingerprints_ = std::move(fingerprints);
}

// The follow-up to a received transfer: copying or showing a text, revealing or opening files.
// Outgoing transfers and states other than finished, with or without errors, are passed over.
void AppModel::handleFinished(const TransferSnapshot& snapshot, bool firstSighting) {
    using Kind = TransferState::Kind;
    if (snapshot.direction != TransferDirection::incoming ||
        (snapshot.state.kind != Kind::finished && snapshot.state.kind != Kind::finishedWithErrors))
        return;
    // A finished transfer can be reported again; the set lets its follow-up run once.
    if (!finishedHandled_.insert(snapshot.id).second)
        return;
    if (snapshot.text) {
        if (receiving_->copyTextToClipboard())
            env_.desktop->copyText(QString::fromStdString(*snapshot.text));
        // A text already read in the request prompt isn't presented again. One entry is used up
        // per transfer, so the same text sent later is shown. Copying to the clipboard has
        // happened by then either way.
        auto seen = std::find(textsSeenInPrompt_.begin(), textsSeenInPrompt_.end(), *snapshot.text);
        if (seen != textsSeenInPrompt_.end()) {
            textsSeenInPrompt_.erase(seen);
            return;
        }
        // Presented only if the transfer was already finished when first seen.
        if (firstSighting)
            presenter_->presentText(*snapshot.text, snapshot.peer);
        return;
    }
    auto files = env_.media(snapshot);
    if (files.empty())
        return;
    switch (receiving_->afterReceive()) {
        case AfterReceiveAction::nothing:
            return;
        case AfterReceiveAction::revealInFinder:
            env_.desktop->reveal(files);
            return;
        case AfterReceiveAction::open: {
            // Ten files are still opened one by one; from eleven on they are revealed together,
            // which avoids a flood of windows.
            if (files.size() > 10) {
                env_.desktop->reveal(files);
                return;
            }
            // Files a peer chose are opened only when they are plain data; the rest are shown.
            std::vector<fs::path> shown;
            for (const auto& file : files) {
                if (safeToOpenAutomatically(file))
                    env_.desktop->open(file);
                else
                    shown.push_back(file);
            }
            if (!shown.empty())
                env_.desktop->reveal(shown);
            return;
        }
    }
}

// Keeps a share of total and transferred bytes per running transfer and shows their sum. A null
// `changed`, or a state other than transferring, takes the transfer out of the sum.
void AppModel::updateDock(const TransferSnapshot* changed, const Uuid& id) {
    if (changed && changed->state.kind == TransferState::Kind::transferring)
        dockShares_[id] = {changed->totalBytes(), changed->transferredBytes()};
    else
        dockShares_.erase(id);
    std::int64_t total = 0, done = 0;
    for (const auto& [_, share] : dockShares_) {
        total += share.first;
        done += share.second;
    }
    // With no running transfer the progress is removed. Otherwise shares of 50 of 100 and 100 of
    // 300 bytes give 150 / 400 = 0.375, and a total of zero shows 0.0 instead of dividing by it.
    if (dockShares_.empty())
        dock_->update(std::nullopt);
    else
        dock_->update(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0);
}

void AppModel::noteTextSeenInPrompt(const std::string& text) {
    // Holds at most 20 texts: the 21st pushes out the oldest, so prompts whose transfer never
    // finishes don't pile up.
    if (textsSeenInPrompt_.size() >= 20)
        textsSeenInPrompt_.erase(textsSeenInPrompt_.begin());
    textsSeenInPrompt_.push_back(text);
}

// MARK: Actions

void AppModel::reportSendFailure(const Peer& peer, std::exception_ptr error) {
    env_.desktop->alert(tr("Couldn't send to %1").arg(QString::fromStdString(peer.alias)),
                        errorMessage(error));
}

// Starts one send and clears the staged files at once, without waiting for the outcome. With no
// engine or no files it returns before that, so the staging is kept.
void AppModel::send(const std::vector<fs::path>& chosen, const Peer& to) {
    if (!engine_ || chosen.empty())
        return;
    // The caller may hand in the staged files themselves, which are cleared next.
    auto files = chosen;
    stagedURLs_.clear();
    showDevicePicker_ = false;
    emit changed();
    bridge_->start(this, env_.operations->send(engine_, files, to),
                   [this, to](std::exception_ptr error, Uuid) {
                       // A failure ends in an alert naming the peer; only success opens the
                       // transfer list from here.
                       if (error) {
                           reportSendFailure(to, error);
                           return;
                       }
                       setShowTransfers(true);
                   });
}

void AppModel::send(const std::vector<fs::path>& chosen, const std::vector<Peer>& recipients) {
    if (chosen.empty() || recipients.empty())
        return;
    const auto files = chosen;  // the staged files are cleared by the first send
    // The sends are started back to back and don't wait for one another, unlike those of
    // sendText().
    for (const auto& peer : recipients)
        send(files, peer);
}

void AppModel::sendText(const std::string& text, const std::vector<Peer>& to) {
    if (!engine_ || to.empty() || text.empty())
        return;
    // One peer after the other; a failure is reported and the next peer still gets the text.
    struct Run {
        std::vector<Peer> peers;
        std::size_t next = 0;
        std::string text;
    };
    // Shared by all the steps, since each one runs from the completion of the one before, long
    // after this function has returned.
    auto run = std::make_shared<Run>(Run{to, 0, text});
    // The function holds a pointer to itself so that a completion can call it again. It also keeps
    // the engine from the start of the run, so a restart in between doesn't switch engines
    // halfway.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, run, step, engine = engine_] {
        // With two peers the step runs three times: for index 0, for index 1, and once more with
        // `next` at 2 to finish.
        if (run->next == run->peers.size()) {
            // The size counts bytes, not characters. Only a text above the limit opens the
            // transfer list, which handle() leaves closed for texts.
            if (run->text.size() > OutgoingText::inlineLimit)
                setShowTransfers(true);
            *step = nullptr;  // ends the cycle
            return;
        }
        const auto peer = run->peers[run->next++];
        bridge_->start(
            this,
            env_.operations->sendText(engine, run->text, peer, OutgoingText::defaultDirectory()),
            [this, peer, step](std::exception_ptr error, Uuid) {
                // The error is reported and the run goes on to the next peer.
                if (error)
                    reportSendFailure(peer, error);
                if (*step)
                    (*step)();
            });
    };
    (*step)();
}

void AppModel::chooseFiles(const std::optional<Peer>& peer) {
    // Settled before the dialog opens, so moving the focus meanwhile doesn't redirect the files.
    // Unlike preferredPeer(), a single unfocused peer is not taken as the target.
    auto target = peer;
    if (!target && focusedPeerID)
        for (const auto& candidate : peers_)
            if (candidate.fingerprint == *focusedPeerID) {
                target = candidate;
                break;
            }
    const auto message = target ? tr("Choose files or folders to send to %1.")
                                      .arg(QString::fromStdString(target->alias))
                                : tr("Choose files or folders to send.");
    QPointer<AppModel> self(this);
    env_.pickFiles(message, [self, target](ChooserAnswer answer) {
        // The dialog may outlast the model, hence the guarded pointer.
        if (!self)
            return;
        if (!answer.error.isEmpty()) {
            self->env_.desktop->alert(answer.error, QString());
            return;
        }
        // No error and no paths means nothing was chosen; files staged earlier stay as they are.
        if (answer.paths.empty())
            return;
        if (target) {
            self->send(answer.paths, *target);
            return;
        }
        // Without a target the files are staged and the device picker asks for one.
        self->stagedURLs_ = std::move(answer.paths);
        self->showDevicePicker_ = true;
        emit self->changed();
    });
}

std::optional<Peer> AppModel::preferredPeer() const {
    if (focusedPeerID)
        for (const auto& peer : peers_)
            if (peer.fingerprint == *focusedPeerID)
                return peer;
    // Reached also when the focused peer is no longer listed. A lone peer is an unambiguous
    // choice; with several there is no preference.
    if (peers_.size() == 1)
        return peers_.front();
    return std::nullopt;
}

std::optional<TransferSnapshot> AppModel::activeTransfer(std::string_view peerID) const {
    // The list has the newest first, so the most recently added active transfer with this peer
    // wins.
    for (const auto& transfer : transfers_)
        if (transfer.peer.fingerprint == peerID && transfer.state.isActive())
            return transfer;
    return std::nullopt;
}

void AppModel::setAlias(const std::string& text) {
    auto clean = AliasGenerator::sanitize(text);
    // A name the sanitizer rejects and one equal to the current alias change nothing, not even the
    // stored value.
    if (!clean || *clean == alias_)
        return;
    alias_ = *clean;
    env_.defaults->set(defaults_keys::alias, alias_);
    emit changed();
    // Without an engine the new alias reaches the next one through start().
    if (engine_)
        bridge_->start(this, engine_->setAlias(alias_));
}

// Splits an address into host and port without judging either. Text whose port can't be read is
// kept whole as the host, with the default port: "nas:abc" gives host "nas:abc" and 53317.
AddressParts AppModel::parseAddress(std::string_view input) {
    const auto trimmed =
        QString::fromUtf8(input.data(), static_cast<int>(input.size())).trimmed().toStdString();
    auto parsePort = [](std::string_view text) -> std::optional<std::int64_t> {
        if (text.empty())
            return std::nullopt;
        std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
        // Eighteen digits at most always fit into 64 bits, so the loop below can't overflow. A
        // sign alone is no number.
        if (start == text.size() || text.size() - start > 18)
            return std::nullopt;
        std::int64_t value = 0;
        for (std::size_t i = start; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        // Negative and oversized numbers are passed on, so that addPeer() can report the range
        // instead of the text being taken for a host.
        return text[0] == '-' ? -value : value;
    };
    AddressParts parts{trimmed, 53317};
    if (!trimmed.empty() && trimmed[0] == '[' && trimmed.find(']') != std::string::npos) {
        const auto close = trimmed.find(']');
        // For "[fe80::1]:8080" the bracket closes at index 8, so seven characters from index 1
        // give "fe80::1", and the rest, ":8080", gives the port.
        parts.host = trimmed.substr(1, close - 1);
        const auto rest = std::string_view(trimmed).substr(close + 1);
        if (!rest.empty() && rest[0] == ':')
            if (auto port = parsePort(rest.substr(1)))
                parts.port = *port;
        return parts;
    }
    // Exactly one colon carries a port; more than one is a bare IPv6 literal, taken whole.
    if (std::count(trimmed.begin(), trimmed.end(), ':') == 1) {
        const auto colon = trimmed.find(':');
        const auto host = trimmed.substr(0, colon);
        // ":8080" has no host before the colon, so the text stays whole with the default port.
        if (!host.empty())
            if (auto port = parsePort(std::string_view(trimmed).substr(colon + 1))) {
                parts.host = host;
                parts.port = *port;
            }
    }
    return parts;
}

// Calls `done` before returning when no engine runs or the port is out of range, with an empty
// peer; otherwise later, when the engine has answered.
void AppModel::addPeer(const std::string& address,
                       std::function<void(std::exception_ptr, const Peer&)> done) {
    if (!engine_) {
        done(std::make_exception_ptr(TransportError::other("Tidewick isn't running yet")), {});
        return;
    }
    const auto parts = parseAddress(address);
    // "nas:70000" parses to port 70000 and is refused here, before the engine sees it.
    if (parts.port < 1 || parts.port > 65535) {
        done(std::make_exception_ptr(TransportError::other(
                 tr("The port must be a number from 1 to 65535.").toStdString())),
             {});
        return;
    }
    bridge_->start(this, engine_->addPeer(parts.host, parts.port),
                   [this, done = std::move(done)](std::exception_ptr error, Peer peer) {
                       if (!error) {
                           // Focused before `done` runs, so the callback already finds the new
                           // peer selected. A later peer list without it clears the focus again.
                           focusedPeerID = peer.fingerprint;
                           emit changed();
                       }
                       done(error, peer);
                   });
}

void AppModel::refresh() {
    if (!engine_)
        return;
    bridge_->start(this, engine_->refresh());
    // Neither announcements nor the subnet search reach a favourite at a port of its own:
    // searching again asks each favourite at its address too.
    devices_->probeFavourites();
}
// This and the next two go through env_.operations, so an environment can replace them;
// clearFinished() talks to the engine's store directly.
void AppModel::cancel(const Uuid& transfer) {
    if (engine_)
        bridge_->start(this, env_.operations->cancel(engine_, transfer));
}
void AppModel::retryFailed(const Uuid& transfer) {
    if (engine_)
        bridge_->start(this, env_.operations->retryFailed(engine_, transfer));
}
void AppModel::dismiss(const Uuid& transfer) {
    if (engine_)
        bridge_->start(this, env_.operations->dismiss(engine_, transfer));
}
void AppModel::clearFinished() {
    if (engine_)
        bridge_->start(this, engine_->store()->removeFinished());
}

void AppModel::setMainWindowOnScreen(bool on) {
    // exchange() returns the old value, so repeating the same state does nothing.
    if (std::exchange(mainWindowOnScreen_, on) != on)
        updateDiscoveryActivity();
}
void AppModel::setPopoverVisible(bool on) {
    if (std::exchange(popoverVisible_, on) != on)
        updateDiscoveryActivity();
}

// Discovery is active while the main window or the popover is visible; closing one of them leaves
// it active for the other.
void AppModel::updateDiscoveryActivity() {
    // The two flags are kept meanwhile, and startEngineTasks() passes them on.
    if (!engine_)
        return;
    const bool active = mainWindowOnScreen_ || popoverVisible_;
    const auto now = env_.timers->now();
    // Opening and closing windows in quick succession doesn't probe each time: after a probe at
    // count 0, showing a window at 40 skips it and at 61 repeats it. Probes from refresh() and
    // networkChanged() don't move this mark.
    if (active && (!lastFavouriteProbe_ || (now - *lastFavouriteProbe_).count() > 60)) {
        lastFavouriteProbe_ = now;
        devices_->probeFavourites();
    }
    bridge_->start(this, engine_->setDiscoveryActive(active));
}

QString AppModel::networkTitle() const {
    switch (network_.kind) {
        case NetworkKind::Kind::wifi:
            // The network's own name is preferred; the general title stands in when the name is
            // unknown.
            return network_.name ? QString::fromStdString(*network_.name) : tr("Wi-Fi");
        case NetworkKind::Kind::wired:
            return network_.name ? QString::fromStdString(*network_.name) : tr("Wired network");
        case NetworkKind::Kind::other:
            return tr("Local network");
        case NetworkKind::Kind::none:
            break;
    }
    return tr("No network");
}

QString AppModel::networkShortTitle() const {
    // Wired, other and absent networks share the general word.
    return network_.kind == NetworkKind::Kind::wifi ? tr("Wi-Fi") : tr("Network");
}

QString AppModel::serverStatusText() const {
    using Kind = EngineStatus::Server::Kind;
    switch (status_.server.kind) {
        case Kind::listening:
            return QStringLiteral("listening on port %1").arg(status_.server.port);
        case Kind::portInUse:
            return QStringLiteral("port %1 in use").arg(status_.server.port);
        case Kind::failed:
            // The server's own message is shown as it is.
            return QString::fromStdString(status_.server.message);
        case Kind::starting:
            return QStringLiteral("starting");
        case Kind::stopped:
            break;
    }
    return QStringLiteral("stopped");
}

// Turns an exception into text for an alert by rethrowing it and sorting by type. `error` must not
// be null, as rethrowing a null pointer is undefined; reportSendFailure() is called only after
// that check.
QString errorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        return QString::fromStdString(transport.what());
    } catch (const OutgoingPlanner::PlanError& plan) {
        // Only an unreadable item is named; the other plan errors share the message about an empty
        // selection.
        if (plan.kind() == OutgoingPlanner::PlanErrorKind::unreadable)
            return QCoreApplication::translate("AppModel", "Couldn't read \u201C%1\u201D.")
                .arg(QString::fromStdString(plan.name()));
        return QCoreApplication::translate("AppModel",
                                           "There's nothing to send in that selection.");
    } catch (const std::exception& other) {
        return QString::fromStdString(other.what());
    } catch (...) {
        return QCoreApplication::translate("AppModel", "Something went wrong.");
    }
}

}  // namespace tidewick::app
