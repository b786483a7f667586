#pragma once
// The application's one central state object: it hosts the transfer engine (built from the
// stored settings once discovery has been introduced), feeds it the receive settings, the
// network and whether a discovery surface shows, answers its incoming requests through the
// presenter, turns its events into the state every window reads, and carries the actions the
// interface invokes. Main thread only; the engine is reached through the one bridge.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "app/core/devices_model.h"
#include "app/core/dock_progress.h"
#include "app/core/engine_bridge.h"
#include "app/core/file_chooser.h"
#include "app/core/preferences.h"
#include "kit/common/uuid.h"
#include "kit/engine/engine_event.h"
#include "kit/engine/transfer_engine.h"
#include "kit/engine/transfer_snapshot_list.h"
#include "kit/receive/incoming_request.h"

namespace tidewick::app {

// Shows incoming requests and received texts; the receiving interface's presenter.
class IncomingRequestPresenter {
public:
    virtual ~IncomingRequestPresenter() = default;
    // Calls `answer` once with the user's decision.
    virtual void decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) = 0;
    virtual void expire(const Uuid& requestID) = 0;
    virtual void presentText(const std::string& text, const TransferPeer& sender) = 0;
};

// The media rule's step for a finished incoming transfer: gives the files left for the
// after-receive action. `savedFiles` is every saved file of a transfer.
using MediaFollowUp = std::function<std::vector<std::filesystem::path>(const TransferSnapshot&)>;
std::vector<std::filesystem::path> savedFiles(const TransferSnapshot& snapshot);

// The engine's transfer operations (sending, cancelling, retrying, dismissing), as the
// application calls them; tests put their own in between.
class TransferOperations {
public:
    virtual ~TransferOperations() = default;
    virtual asio::awaitable<Uuid> send(std::shared_ptr<TransferEngine> engine,
                                       std::vector<std::filesystem::path> files, Peer peer) = 0;
    virtual asio::awaitable<Uuid> sendText(std::shared_ptr<TransferEngine> engine, std::string text,
                                           Peer peer, std::filesystem::path directory) = 0;
    virtual asio::awaitable<void> cancel(std::shared_ptr<TransferEngine> engine, Uuid id) = 0;
    virtual asio::awaitable<void> retryFailed(std::shared_ptr<TransferEngine> engine, Uuid id) = 0;
    virtual asio::awaitable<void> dismiss(std::shared_ptr<TransferEngine> engine, Uuid id) = 0;
};
// The engine's own operations.
std::shared_ptr<TransferOperations> engineTransferOperations();

// Picks files to send; `done` runs once with the chooser's answer (no paths: cancelled).
using FilePicker =
    std::function<void(const QString& message, std::function<void(ChooserAnswer)> done)>;
// Several files at once from the chooser, with the message as its title.
FilePicker filePicker(std::shared_ptr<FileChooser> chooser);

class AppModel;

struct EngineInputs {
    std::string alias;
    ReceiveSettings settings;
    std::shared_ptr<TrustedDeviceStore> trust;
    NetworkConfiguration network;
    std::string deviceID;
    std::string deviceModel;
};
using EngineFactory =
    std::function<std::shared_ptr<TransferEngine>(const Executor&, const EngineInputs&)>;

// Everything the model talks to; `standard()` gives the real desktop.
struct AppEnvironment {
    UserDefaults* defaults = nullptr;
    std::shared_ptr<MainTimers> timers;
    std::shared_ptr<DesktopServices> desktop;
    std::shared_ptr<DockTile> dockTile;
    std::shared_ptr<TrustedDeviceStore> trust;
    std::optional<std::filesystem::path> favouritesFile;
    EngineFactory makeEngine;
    std::shared_ptr<IncomingRequestPresenter> presenter;
    MediaFollowUp media;
    std::shared_ptr<TransferOperations> operations;
    FilePicker pickFiles;
    Confirm confirm;
    unsigned engineThreads = 2;
    // Installs the network path and power observers, the first time an engine is built.
    std::function<void(AppModel&)> installMonitors;
    // Runs once before the engine's threads start (tests put them in a network namespace).
    std::function<std::unique_ptr<Runtime>(unsigned)> makeRuntime;

    static AppEnvironment standard();
};

struct AddressParts {
    std::string host;
    std::int64_t port = 53317;
    friend bool operator==(const AddressParts&, const AddressParts&) = default;
};

class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString alias READ aliasText WRITE setAliasText NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool discoveryIntroduced READ discoveryIntroduced WRITE setDiscoveryIntroduced NOTIFY
                   changed)
    Q_PROPERTY(bool showTransfers READ showTransfers WRITE setShowTransfers NOTIFY changed)
    Q_PROPERTY(bool showDevicePicker READ showDevicePicker WRITE setShowDevicePicker NOTIFY changed)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY changed)
    Q_PROPERTY(int transferCount READ transferCount NOTIFY changed)
    Q_PROPERTY(QString networkTitle READ networkTitle NOTIFY changed)
    Q_PROPERTY(QString networkShortTitle READ networkShortTitle NOTIFY changed)
    Q_PROPERTY(QString serverStatus READ serverStatusText NOTIFY changed)
    Q_PROPERTY(QString sheetName READ sheetName NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)

public:
    struct NetworkKind {
        enum class Kind { wifi, wired, other, none };
        Kind kind = Kind::none;
        std::optional<std::string> name;  // the Wi-Fi network's, or the wired connection's
        friend bool operator==(const NetworkKind&, const NetworkKind&) = default;
    };
    enum class Sheet { addByAddress, troubleshooter, setUpDevice };

    explicit AppModel(AppEnvironment environment, QObject* parent = nullptr);
    ~AppModel() override;
    static AppModel& shared();

    // Published state.
    const std::vector<Peer>& peers() const { return peers_; }
    const TransferSnapshotList& transfers() const { return transfers_; }
    const EngineStatus& status() const { return status_; }
    const std::string& alias() const { return alias_; }
    const NetworkKind& network() const { return network_; }
    const std::set<std::string>& trustedFingerprints() const { return trustedFingerprints_; }
    bool discoveryIntroduced() const { return discoveryIntroduced_; }
    bool isRunning() const { return isRunning_; }
    bool showTransfers() const { return showTransfers_; }
    bool showDevicePicker() const { return showDevicePicker_; }
    const std::vector<std::filesystem::path>& stagedURLs() const { return stagedURLs_; }
    std::optional<Sheet> sheet;
    std::optional<std::string> focusedPeerID;

    void setDiscoveryIntroduced(bool on);
    void setShowTransfers(bool on);
    void setShowDevicePicker(bool on);
    // Files without a destination wait here and the device picker opens; empty: they are
    // dropped and it closes.
    void stage(std::vector<std::filesystem::path> files);
    // The sheet the main window presents ("addByAddress", "troubleshooter", "setUpDevice"; an
    // empty or unknown name: none).
    Q_INVOKABLE void showSheet(const QString& name);
    Q_INVOKABLE void showTroubleshooter() { showSheet(QStringLiteral("troubleshooter")); }
    QString sheetName() const;
    bool isSearching() const { return status_.isSearching; }
    void setFocusedPeerID(std::optional<std::string> fingerprint);

    ReceivingPreferences& receiving() { return *receiving_; }
    DevicesModel& devices() { return *devices_; }
    IncomingRequestPresenter& requests() { return *presenter_; }
    const std::shared_ptr<TransferEngine>& engine() const { return engine_; }
    EngineBridge& bridge() { return *bridge_; }

    // Engine host.
    Q_INVOKABLE void start();
    Q_INVOKABLE void restart();
    // When the application quits: stops the engine and waits for it.
    void stopForQuit();
    // Where the network path monitor reports.
    void networkChanged(NetworkKind kind);
    void powerSavingChanged(bool on);

    // Event handling.
    void handle(const EngineEvent& event);
    void noteTextSeenInPrompt(const std::string& text);

    // Actions.
    void send(const std::vector<std::filesystem::path>& files, const Peer& to);
    void send(const std::vector<std::filesystem::path>& files, const std::vector<Peer>& recipients);
    void sendText(const std::string& text, const std::vector<Peer>& to);
    void chooseFiles(const std::optional<Peer>& peer);
    std::optional<Peer> preferredPeer() const;
    std::optional<TransferSnapshot> activeTransfer(std::string_view peerID) const;
    void setAlias(const std::string& text);
    // `done` runs on the main thread with the error, if any, else the added peer.
    void addPeer(const std::string& address,
                 std::function<void(std::exception_ptr, const Peer&)> done);
    Q_INVOKABLE void refresh();
    void cancel(const Uuid& transfer);
    void retryFailed(const Uuid& transfer);
    void dismiss(const Uuid& transfer);
    Q_INVOKABLE void clearFinished();
    void setMainWindowOnScreen(bool on);
    void setPopoverVisible(bool on);
    void updateDiscoveryActivity();
    const std::optional<Timestamp>& lastFavouriteProbe() const { return lastFavouriteProbe_; }
    QString networkTitle() const;
    QString networkShortTitle() const;

    // Bracketed IPv6 with an optional port, host:port, or a whole host (a bare IPv6 literal
    // included) on the default port 53317.
    static AddressParts parseAddress(std::string_view text);

    // Properties for QML.
    QString aliasText() const { return QString::fromStdString(alias_); }
    void setAliasText(const QString& text) { setAlias(text.toStdString()); }
    int peerCount() const { return static_cast<int>(peers_.size()); }
    int transferCount() const { return static_cast<int>(transfers_.size()); }
    QString serverStatusText() const;

signals:
    void changed();
    // One transfer was listed, replaced or removed in `transfers`; sent before `changed`, so
    // that views can update that one entry instead of walking every file of every transfer.
    void transferChanged(const tidewick::Uuid& id);

private:
    void pushReceiveSettings();
    ReceiveSettings currentSettings() const;
    void handleFinished(const TransferSnapshot& snapshot, bool firstSighting);
    void updateDock(const TransferSnapshot* changed, const Uuid& id);
    void refreshTrustedFingerprints();
    void reportSendFailure(const Peer& peer, std::exception_ptr error);
    void startEngineTasks();

    AppEnvironment env_;
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<ReceivingPreferences> receiving_;
    std::unique_ptr<DevicesModel> devices_;
    std::shared_ptr<IncomingRequestPresenter> presenter_;
    std::unique_ptr<DockProgress> dock_;
    std::shared_ptr<TransferEngine> engine_;

    std::vector<Peer> peers_;
    TransferSnapshotList transfers_;
    // Bytes (total, done) of each transferring transfer, kept per event so that the dock's sum
    // does not walk every file of every transfer.
    std::map<Uuid, std::pair<std::int64_t, std::int64_t>> dockShares_;
    EngineStatus status_{};
    std::string alias_;
    NetworkKind network_{};
    std::set<std::string> trustedFingerprints_;
    bool discoveryIntroduced_ = false;
    bool isRunning_ = false;
    bool showTransfers_ = false;
    bool showDevicePicker_ = false;
    std::vector<std::filesystem::path> stagedURLs_;

    std::set<Uuid> finishedHandled_;
    std::set<Uuid> knownTransferIDs_;
    std::vector<std::string> textsSeenInPrompt_;
    bool mainWindowOnScreen_ = false;
    bool popoverVisible_ = false;
    bool powerSaving_ = false;
    std::optional<Timestamp> lastFavouriteProbe_;
    // The event task of the running engine: its generation and how to end it.
    std::uint64_t eventGeneration_ = 0;
    std::function<void()> cancelEvents_;
    // While an old engine stops: a start waits for the stop instead of racing it for the port.
    bool restarting_ = false;
    bool monitorsInstalled_ = false;
};

// The text of a failed operation, and the warning alert that shows it.
QString errorMessage(std::exception_ptr error);

}  // namespace tidewick::app
