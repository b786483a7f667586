#pragma once
// The application's one back end for everything that drives transfers from outside its
// windows: the command-line tool, the scripted actions on the session bus, "Send to" from the
// file manager and the share program's hand-off queue. It resolves a device named by text,
// sends and follows transfers, keeps the outbox of staged copies, records ended transfers in
// the history and opens the send picker for callers that name no device. Main thread only.

#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/engine_bridge.h"
#include "app/core/url_handler.h"
#include "kit/automation/control_messages.h"
#include "kit/automation/device_matcher.h"
#include "kit/automation/device_snapshot.h"
#include "kit/automation/history_entry.h"
#include "kit/common/error.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_snapshot_list.h"
#include "kit/foundations/peer.h"
#include "kit/trust/trusted_device.h"

namespace tidewick::app {

class AppModel;

// The failures every automation front end reports, each with its text and the exit code of the
// command-line tool.
class AutomationError : public Error {
public:
    enum class Kind {
        deviceNotFound,
        away,
        ambiguous,
        notAccepted,
        unreadable,
        engine,
        notSetUp,
        nothingToSend,
        noSpace
    };

    static AutomationError deviceNotFound(std::string name);
    static AutomationError ambiguous(std::string name, std::vector<std::string> names);
    // A known device the query names is not nearby.
    static AutomationError away(std::string alias);
    // Devices nearby share the name: each is told by its address (or its fingerprint where
    // two share an address), strangers set apart from the known ones.
    static AutomationError sameName(std::string name, const DeviceResolution& resolution);
    static AutomationError notAccepted(std::string name);
    static AutomationError unreadable(std::string name);
    static AutomationError engine(std::string message);
    static AutomationError notSetUp();
    static AutomationError nothingToSend();
    // The device lacked free space for longer than the caller waits; `need` is what the
    // transfer's card says ("Pixel needs 2 MB more free space").
    static AutomationError noSpace(std::string name, std::string need);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    const std::vector<std::string>& names() const { return names_; }
    CLIExitCode exitCode() const;

    friend bool operator==(const AutomationError& a, const AutomationError& b) {
        return a.kind_ == b.kind_ && a.name_ == b.name_ && a.names_ == b.names_;
    }

private:
    AutomationError(Kind kind, std::string text, std::string name = {},
                    std::vector<std::string> names = {})
        : Error(std::move(text)), kind_(kind), name_(std::move(name)), names_(std::move(names)) {}
    Kind kind_;
    std::string name_;
    std::vector<std::string> names_;
};

// The exit code an error gives the tool: the automation error's own, else 1.
std::int32_t automationExitCode(std::exception_ptr error);
// The user-facing text of any error.
std::string automationMessage(std::exception_ptr error);

// What device resolution and the waiting sends report to a caller that shows progress.
struct AutomationProgress {
    enum class Kind { lookingFor, waitingFor, progress, waitingForSpace };
    Kind kind = Kind::lookingFor;
    // The query (lookingFor), the peer's alias (waitingFor), what the device lacks as the
    // transfer's card says it (waitingForSpace).
    std::string text;
    double fraction = 0.0;  // progress, in whole hundredths
    friend bool operator==(const AutomationProgress&, const AutomationProgress&) = default;
};

// What the centre needs of the application and its engine; tests put their own in between.
class AutomationHost {
public:
    virtual ~AutomationHost() = default;
    virtual bool discoveryIntroduced() const = 0;
    // Builds and starts the engine once (nothing before discovery was introduced).
    virtual void start() = 0;
    virtual bool hasEngine() const = 0;
    virtual std::vector<Peer> peers() const = 0;
    virtual std::set<std::string> trustedFingerprints() const = 0;
    virtual std::vector<TrustedDevice> trusted() const = 0;
    // The devices this computer knows: trusted, favourites, sent to before.
    virtual std::vector<DeviceCandidate> knownDevices() const = 0;
    // Read on every change of the application: handed as it is kept, never copied.
    virtual const TransferSnapshotList& transfers() const = 0;
    // Announces and searches again; not awaited.
    virtual void refresh() = 0;
    // `done` runs on the main thread with the new transfer's ID or the engine's error.
    virtual void send(std::vector<std::filesystem::path> files, Peer peer,
                      std::function<void(std::exception_ptr, Uuid)> done) = 0;
    virtual void sendText(std::string text, Peer peer,
                          std::function<void(std::exception_ptr, Uuid)> done) = 0;
    virtual void cancel(Uuid id, std::function<void()> done) = 0;
    // The transfer store's current snapshot of `id` (none once it was removed).
    virtual void snapshot(Uuid id, std::function<void(std::optional<TransferSnapshot>)> done) = 0;
    // Called after every change of the peers, the trusted devices or the transfers.
    std::function<void()> changed;
};

// The application model as host; `history` gives History's records, newest first.
using HistorySource = std::function<std::shared_ptr<const std::vector<SharedHistoryEntry>>()>;
std::shared_ptr<AutomationHost> modelAutomationHost(AppModel& model, HistorySource history = {});

// One file handed over by a scripted action: where it lies, or its bytes, and its name.
struct StagingItem {
    std::optional<std::filesystem::path> file;
    std::optional<Bytes> data;
    std::string name;
};

class AutomationCenter : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(const AutomationProgress&)>;
    using IsCancelled = std::function<bool()>;
    using PeerDone = std::function<void(std::exception_ptr, Peer)>;
    using SendDone = std::function<void(std::exception_ptr, std::optional<TransferOutcome>)>;

    struct Options {
        std::filesystem::path outbox;  // "Outbox" in the support directory
        std::string homeDirectory;
        std::string temporaryDirectory;
        std::shared_ptr<MainTimers> timers;
        // The send picker; the user chooses (and confirms) there. It takes over the cleanup
        // folder: deleted when the picker closes unsent, or once what it sent is over.
        std::function<void(SendPickerRequest, std::optional<std::filesystem::path> cleanup)>
            presentSendPicker;
        std::function<void(const QString& title, const QString& message)> presentAlert;
        // Creates or replaces the history record of an ended transfer.
        std::function<void(const TransferSnapshot&)> recordHistory;
        // The devices remembered from earlier runs (the hand-off controller's last snapshot).
        std::function<std::optional<DeviceSnapshot>()> rememberedDevices;
    };

    static constexpr double pollInterval = 0.25;
    static constexpr double refreshInterval = 4.0;
    static constexpr double outboxLifetime = 86'400.0;

    AutomationCenter(std::shared_ptr<AutomationHost> host, Options options, QObject* parent = nullptr);
    ~AutomationCenter() override;

    AutomationHost& host() { return *host_; }
    MainTimers& timers() { return *options_.timers; }
    const Options& options() const { return options_; }
    void setRememberedDevices(std::function<std::optional<DeviceSnapshot>()> source) {
        options_.rememberedDevices = std::move(source);
    }

    // The launch hook: records ended transfers from now on and purges the outbox. Once.
    void didFinishLaunching();
    // `observer` runs after every change of the host's peers, trusted devices or transfers.
    void observeHost(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // Looks at the peer list up to `looks` times, 250 ms apart, and calls `done` at the first
    // look that finds a peer or after the last one.
    void waitForPeers(int looks, std::function<void()> done);

    // Device resolution and the waiting sends.
    std::vector<DeviceCandidate> deviceCandidates() const;
    void resolvePeer(std::string query, double timeout, Progress progress, PeerDone done);
    void sendFiles(std::vector<std::filesystem::path> files, Peer peer, bool wait,
                   std::optional<double> acceptTimeout,
                   std::optional<std::filesystem::path> cleanup, Progress progress,
                   IsCancelled isCancelled, SendDone done);
    void sendText(std::string text, Peer peer, bool wait, std::optional<double> acceptTimeout,
                  Progress progress, IsCancelled isCancelled, SendDone done);

    // Outbox.
    void registerCleanup(const std::filesystem::path& folder, const Uuid& transfer);
    // Copies items that cannot be sent from where they are into a new outbox folder (named in
    // `cleanup`); gives the files to send. Throws AutomationError or filesystem_error.
    std::vector<std::filesystem::path> stageItems(const std::vector<StagingItem>& items,
                                                  std::optional<std::filesystem::path>& cleanup);
    void purgeOutbox();
    void recordEndedTransfers(const TransferSnapshotList& transfers);

    // For callers with something to send and no device: the picker, where the user confirms.
    // A `cleanup` folder goes with it, and is deleted at once when no picker opens.
    void presentSendPicker(SendPickerRequest request,
                           std::optional<std::filesystem::path> cleanup = std::nullopt);

    // The text that tells two end states of a transfer apart.
    static std::string endSignature(const TransferSnapshot& snapshot);

private:
    struct Follow;
    void follow(std::shared_ptr<Follow> run);
    void sweepCleanupFolders(const TransferSnapshotList& transfers);

    std::shared_ptr<AutomationHost> host_;
    Options options_;
    bool launched_ = false;
    std::map<Uuid, std::string> recordedStates_;
    std::map<Uuid, std::filesystem::path> cleanupFolders_;
    std::set<Uuid> listedCleanupIDs_;
    std::vector<std::function<void()>> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Removes a folder tree without following any link inside it or in its place; errors ignored.
void removeTreeNoFollow(const std::filesystem::path& folder);

}  // namespace tidewick::app
