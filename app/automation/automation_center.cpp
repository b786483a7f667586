/*
 * Turns a device name plus files or text into a followed transfer, with waits built as short polls
 * on the main-thread timers rather than a blocked thread. Staging fills an outbox folder,
 * resolvePeer picks the peer, a send hands over to the host, and follow reads snapshots until an
 * outcome, a cancellation or a timeout. Independently, the host's change callback records ended
 * transfers and sweeps staged copies, but only after didFinishLaunching. Replies that would touch
 * the centre first check a weak pointer to alive_, so they do nothing once it is gone.
 */
#include "app/automation/automation_center.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "app/core/app_model.h"
#include "app/core/notifications.h"
#include "kit/automation/handoff_inbox.h"
#include "kit/automation/known_devices.h"
#include "kit/automation/safe_remove.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/transfer_engine.h"
#include "kit/engine/transfer_store.h"

namespace tidewick::app {

namespace fs = std::filesystem;

// ---- errors

AutomationError AutomationError::deviceNotFound(std::string name) {
    // The bare name travels beside the sentence because equality compares kind, name and names but
    // not the text. It is copied into the sentence before it is moved into the error; the
    // factories below keep that order.
    auto text = "Couldn\u2019t find \u201c" + name +
                "\u201d. Make sure it\u2019s on the same network with its app open.";
    return {Kind::deviceNotFound, std::move(text), std::move(name)};
}

AutomationError AutomationError::ambiguous(std::string name, std::vector<std::string> names) {
    QStringList list;
    for (const auto& each : names)
        list << QString::fromStdString(each);
    auto text = "\u201c" + name + "\u201d matches " + conjunctionList(list).toStdString() +
                ". Use the full name.";
    return {Kind::ambiguous, std::move(text), std::move(name), std::move(names)};
}

AutomationError AutomationError::away(std::string alias) {
    auto text = alias + " is away. Make sure it\u2019s on the same network with its app open.";
    return {Kind::away, std::move(text), std::move(alias)};
}

// Shares Kind::ambiguous, and so its exit code, with ambiguous(), but names() then holds the
// longer descriptions built here rather than plain aliases. Entry i of resolution.known belongs to
// entry i of resolution.devices, so the two lists must keep the same order.
AutomationError AutomationError::sameName(std::string name, const DeviceResolution& resolution) {
    const auto& devices = resolution.devices;
    // Strangers are marked only when at least one match is known. If all of them are strangers the
    // mark would sit on each entry and tell nothing apart.
    const bool someKnown =
        std::find(resolution.known.begin(), resolution.known.end(), true) != resolution.known.end();
    bool byFingerprint = false;
    QStringList list;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        const auto host = device.host.value_or(std::string());
        // The count includes the device itself, hence more than 1. Two devices without a host both
        // compare as an empty string and so count as sharing one. With three matches, two on one
        // host and the third alone on another, the third is told by its address and the first two
        // by the start of their fingerprints, provided those are certificate hashes.
        const bool sharedHost =
            std::count_if(devices.begin(), devices.end(), [&](const DeviceCandidate& other) {
                return other.host.value_or(std::string()) == host;
            }) > 1;
        std::string described = device.alias;
        if (!sharedHost || !isCertificateHash(device.fingerprint)) {
            described += " at " + host;
        } else {
            described += " with fingerprint " +
                         device.fingerprint.substr(0, DeviceMatcher::shortFingerprintLength);
            // One entry told by fingerprint is enough to change the closing advice for the whole
            // list, since an address alone would no longer pick out that device.
            byFingerprint = true;
        }
        if (someKnown && !resolution.known[i])
            described += " (a device this computer doesn\u2019t know)";
        names.push_back(described);
        list << QString::fromStdString(described);
    }
    auto text = "\u201c" + name + "\u201d matches " + conjunctionList(list).toStdString() +
                (byFingerprint ? ". Use the address or fingerprint of the one you mean."
                               : ". Use the address of the one you mean.");
    return {Kind::ambiguous, std::move(text), std::move(name), std::move(names)};
}

AutomationError AutomationError::notAccepted(std::string name) {
    auto text = name + " didn\u2019t accept in time.";
    return {Kind::notAccepted, std::move(text), std::move(name)};
}

AutomationError AutomationError::unreadable(std::string name) {
    auto text = "Couldn\u2019t read \u201c" + name + "\u201d.";
    return {Kind::unreadable, std::move(text), std::move(name)};
}

AutomationError AutomationError::engine(std::string message) {
    // The message doubles as the name, so two engine errors with different messages compare
    // unequal even though equality ignores the text.
    return {Kind::engine, message, message};
}

AutomationError AutomationError::notSetUp() {
    return {Kind::notSetUp, "Open Tidewick once and allow it to find devices on your network."};
}

AutomationError AutomationError::nothingToSend() {
    return {Kind::nothingToSend, "There\u2019s nothing to send."};
}

AutomationError AutomationError::noSpace(std::string name, std::string need) {
    // need is a clause without its full stop, which is added here. It appears only in the text:
    // two of these errors for the same device compare equal whatever amount was missing.
    return {Kind::noSpace, need + ". The transfer was cancelled.", std::move(name)};
}

CLIExitCode AutomationError::exitCode() const {
    // There is no default label, so a compiler that checks enum switches can point out a Kind
    // added without a code. The return after the switch covers a value outside the enum.
    switch (kind_) {
    case Kind::deviceNotFound:
    case Kind::away:
    case Kind::ambiguous:
        return CLIExitCode::deviceNotFound;
    case Kind::notAccepted:
        return CLIExitCode::timedOut;
    case Kind::unreadable:
    case Kind::engine:
        return CLIExitCode::failed;
    case Kind::notSetUp:
        return CLIExitCode::unavailable;
    case Kind::nothingToSend:
        return CLIExitCode::usage;
    case Kind::noSpace:
        return CLIExitCode::noSpace;
    }
    return CLIExitCode::failed;
}

// The pointer must not be null, because rethrowing a null exception_ptr is undefined. The centre's
// callbacks pass null for success, so callers test the error before asking for its code.
// Rethrowing is the way to get at the stored type; the specific handler has to stand before the
// catch-all.
std::int32_t automationExitCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AutomationError& automation) {
        return rawValue(automation.exitCode());
    } catch (...) {
        return rawValue(CLIExitCode::failed);
    }
}

// Same precondition as automationExitCode: error must not be null. An AutomationError already
// carries its finished sentence, while other exceptions go through errorMessage.
std::string automationMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AutomationError& automation) {
        return automation.message();
    } catch (...) {
        return errorMessage(error).toStdString();
    }
}

// ---- the application model as host

namespace {

// Holds the model through a QPointer, which turns null when the model is destroyed. The getters
// then answer false or an empty value, and the operations behave as they do without an engine, so
// a centre that outlives the model still gets its replies.
class ModelHost final : public AutomationHost {
public:
    ModelHost(AppModel& model, HistorySource history)
        : model_(&model), history_(std::move(history)) {
        QObject::connect(model_, &AppModel::changed, model_, [this] {
            if (changed)
                changed();
        });
    }
    bool discoveryIntroduced() const override { return model_ && model_->discoveryIntroduced(); }
    void start() override {
        if (model_)
            model_->start();
    }
    bool hasEngine() const override { return model_ && model_->engine(); }
    std::vector<Peer> peers() const override { return model_ ? model_->peers() : std::vector<Peer>{}; }
    std::set<std::string> trustedFingerprints() const override {
        return model_ ? model_->trustedFingerprints() : std::set<std::string>{};
    }
    std::vector<TrustedDevice> trusted() const override {
        return model_ && model_->devices().trust() ? model_->devices().trust()->all()
                                                   : std::vector<TrustedDevice>{};
    }
    std::vector<DeviceCandidate> knownDevices() const override {
        if (!model_)
            return {};
        // Both the source function and the list it returns may be absent; either way the history
        // counts as empty and the trusted and favourite devices still make up the answer.
        const auto history = history_ ? history_() : nullptr;
        return tidewick::knownDevices(trusted(), model_->devices().favourites(),
                                      history ? *history : std::vector<SharedHistoryEntry>{});
    }
    const TransferSnapshotList& transfers() const override {
        // The function returns a reference, so the empty list given when the model is gone has to
        // outlive the call.
        static const TransferSnapshotList none;
        return model_ ? model_->transfers() : none;
    }
    void refresh() override {
        if (auto engine = currentEngine())
            model_->bridge().start(model_, engine->refresh());
    }
    void send(std::vector<fs::path> files, Peer peer,
              std::function<void(std::exception_ptr, Uuid)> done) override {
        // The local shared pointer keeps the engine alive while the call is being set up. Without
        // an engine, done runs before send returns, with the error set and an ID that names no
        // transfer, so the error must be looked at first.
        auto engine = currentEngine();
        if (!engine) {
            done(std::make_exception_ptr(AutomationError::notSetUp()), Uuid{});
            return;
        }
        model_->bridge().start(model_, engine->send(std::move(files), std::move(peer), std::nullopt),
                               std::move(done));
    }
    void sendText(std::string text, Peer peer,
                  std::function<void(std::exception_ptr, Uuid)> done) override {
        auto engine = currentEngine();
        if (!engine) {
            done(std::make_exception_ptr(AutomationError::notSetUp()), Uuid{});
            return;
        }
        model_->bridge().start(model_,
                               engine->send(std::move(text), std::move(peer), std::nullopt,
                                            OutgoingText::defaultDirectory()),
                               std::move(done));
    }
    void cancel(Uuid id, std::function<void()> done) override {
        auto engine = currentEngine();
        if (!engine) {
            done();
            return;
        }
        // An error from the engine is dropped and done runs either way. follow depends on this: it
        // answers its own caller from inside done.
        model_->bridge().start(model_, engine->cancel(id),
                               [done = std::move(done)](std::exception_ptr) { done(); });
    }
    void snapshot(Uuid id, std::function<void(std::optional<TransferSnapshot>)> done) override {
        auto engine = currentEngine();
        if (!engine) {
            done(std::nullopt);
            return;
        }
        model_->bridge().start(model_, engine->store()->snapshot(id),
                               [done = std::move(done)](std::exception_ptr error,
                                                        std::optional<TransferSnapshot> found) {
                                   // A failed lookup and an ID the store doesn't have look the
                                   // same to the caller: no snapshot. follow reads that as the
                                   // transfer having been cancelled.
                                   done(error ? std::nullopt : std::move(found));
                               });
    }

private:
    std::shared_ptr<TransferEngine> currentEngine() const {
        return model_ ? model_->engine() : nullptr;
    }
    QPointer<AppModel> model_;
    HistorySource history_;
};

double secondsFrom(Timestamp start, Timestamp end) {
    return (end - start).count();
}

// Empty text counts as blank, because all_of holds for an empty range. Only ASCII white space is
// recognised: a no-break space in UTF-8 makes the text sendable.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

}  // namespace

std::shared_ptr<AutomationHost> modelAutomationHost(AppModel& model, HistorySource history) {
    return std::make_shared<ModelHost>(model, std::move(history));
}

void removeTreeNoFollow(const fs::path& folder) {
    // The removal works on a name beneath an already named parent, so a path without a parent,
    // such as a bare relative name or an empty path, is left alone.
    if (folder.empty() || !folder.has_parent_path())
        return;
    SafeRemove::removeBeneath(folder.parent_path(), folder.filename());
}

// ---- the centre

AutomationCenter::AutomationCenter(std::shared_ptr<AutomationHost> host, Options options,
                                   QObject* parent)
    : QObject(parent), host_(std::move(host)), options_(std::move(options)) {
    // timers() dereferences this pointer without a test, so a default is filled in before anything
    // can ask for it.
    if (!options_.timers)
        options_.timers = QtMainTimers::shared();
    // The host has a single changed slot, so it can serve only one centre at a time. Recording
    // comes before the observers, which therefore see the history callback already made for this
    // change. Before launch the observers still run, but nothing is recorded.
    host_->changed = [this] {
        if (launched_)
            recordEndedTransfers(host_->transfers());
        for (const auto& observer : observers_)
            observer();
    };
}

AutomationCenter::~AutomationCenter() {
    *alive_ = false;
    // The host is shared and may live longer than the centre; its callback captures this and has
    // to be taken out here.
    if (host_)
        host_->changed = nullptr;
}

void AutomationCenter::didFinishLaunching() {
    if (launched_)
        return;
    // Set before the list is read, so that a change reported while recording is handled as after
    // launch and a second call returns at once. Transfers that ended before launch are not lost,
    // as long as the list still holds them.
    launched_ = true;
    // The current list at once, then every change.
    recordEndedTransfers(host_->transfers());
    purgeOutbox();
}

// Combines the state, the failure reason and the numbers of files done and failed. Five files with
// one failure give "finishedWithErrors|4|1"; if a later retry delivers the last one,
// "finished|5|0" differs and the history record is written again. The state alone would miss a
// retry that ends in the same state with more files done.
std::string AutomationCenter::endSignature(const TransferSnapshot& snapshot) {
    std::string state;
    switch (snapshot.state.kind) {
    case TransferState::Kind::waitingForAcceptance: state = "waitingForAcceptance"; break;
    case TransferState::Kind::transferring: state = "transferring"; break;
    case TransferState::Kind::finished: state = "finished"; break;
    case TransferState::Kind::finishedWithErrors: state = "finishedWithErrors"; break;
    case TransferState::Kind::declined: state = "declined"; break;
    case TransferState::Kind::cancelled: state = "cancelled"; break;
    case TransferState::Kind::failed: state = "failed(" + snapshot.state.reason + ")"; break;
    }
    // Counted, not copied: every ended transfer is looked at on every change.
    const auto count = [&](TransferFileState::Kind kind) {
        return std::count_if(
            snapshot.files.begin(), snapshot.files.end(),
            [&](const TransferFileSnapshot& file) { return file.state.kind == kind; });
    };
    return state + "|" + std::to_string(count(TransferFileState::Kind::done)) + "|" +
           std::to_string(count(TransferFileState::Kind::failed));
}

void AutomationCenter::recordEndedTransfers(const TransferSnapshotList& transfers) {
    for (const auto& snapshot : transfers) {
        // Active transfers are passed over without touching their stored signature. One that
        // becomes active again and ends exactly as before is therefore not recorded a second time.
        if (snapshot.state.isActive())
            continue;
        auto signature = endSignature(snapshot);
        // For an ID seen for the first time this creates an empty string, which no signature
        // equals because each contains two bars. The first end is thus always recorded.
        auto& recorded = recordedStates_[snapshot.id];
        if (recorded == signature)
            continue;
        recorded = std::move(signature);
        if (options_.recordHistory)
            options_.recordHistory(snapshot);
    }
    // Runs on each change and not only when something new was recorded, because a transfer
    // vanishing from the list can also decide whether its copies may go.
    sweepCleanupFolders(transfers);
}

void AutomationCenter::registerCleanup(const fs::path& folder, const Uuid& transfer) {
    cleanupFolders_[transfer] = folder;
    // The transfer may have ended before its folder was registered, with no further change to
    // come, so the sweep is made at once.
    sweepCleanupFolders(host_->transfers());
}

void AutomationCenter::sweepCleanupFolders(const TransferSnapshotList& transfers) {
    if (cleanupFolders_.empty())
        return;
    // Holds pointers into transfers and is valid only during this call. Building it once avoids
    // searching the whole list again for each folder.
    std::map<Uuid, const TransferSnapshot*> byID;
    for (const auto& snapshot : transfers)
        byID.emplace(snapshot.id, &snapshot);
    for (auto it = cleanupFolders_.begin(); it != cleanupFolders_.end();) {
        const auto found = byID.find(it->first);
        std::optional<TransferSnapshot> snapshot;
        if (found != byID.end()) {
            snapshot = *found->second;
            // Remembers that the transfer has been in the list at least once. A missing snapshot
            // can mean that the list hasn't caught up with a new transfer or that the transfer was
            // removed from it; this set tells canRemoveCopies which of the two it is.
            listedCleanupIDs_.insert(it->first);
        }
        if (AutomationOutbox::canRemoveCopies(snapshot, listedCleanupIDs_.count(it->first) > 0)) {
            removeTreeNoFollow(it->second);
            listedCleanupIDs_.erase(it->first);
            // erase gives the next valid position, so the loop advances by hand in both branches.
            // The listed mark goes together with the folder, keeping the set from outgrowing the
            // map.
            it = cleanupFolders_.erase(it);
        } else {
            ++it;
        }
    }
}

// The result has one path per item, in the order given. An existing file that needs no copy is
// passed on as it lies; the rest end up in one folder shared by the whole call. If nothing needs
// staging, no folder is created and cleanup stays empty.
std::vector<fs::path> AutomationCenter::stageItems(const std::vector<StagingItem>& items,
                                                   std::optional<fs::path>& cleanup) {
    cleanup.reset();
    std::vector<fs::path> result;
    std::set<std::string> used;
    for (const auto& item : items) {
        std::error_code error;
        const bool fileExists = item.file && fs::exists(*item.file, error);
        if (fileExists && !HandoffPlanner::needsCopy(item.file->string(), options_.homeDirectory,
                                                     options_.temporaryDirectory)) {
            result.push_back(*item.file);
            continue;
        }
        if (!cleanup) {
            auto folder = options_.outbox / Uuid::random().toString();
            fs::create_directories(folder);
            // Set as soon as the folder exists, before anything is copied into it. When a later
            // item throws, the caller still learns through cleanup which half-filled folder to
            // remove.
            cleanup = folder;
        }
        // The name of the file wins over item.name, even when the file no longer exists and the
        // item's bytes are written instead.
        auto base = item.file ? item.file->filename().string() : item.name;
        // A single safe component, never "..", "/" or an empty name.
        auto name = HandoffPlanner::uniqueName(base, used);
        // All copies of one call share a folder, so each name taken must be known to the next
        // uniqueName call; otherwise two items called "photo.jpg" would aim at the same target.
        used.insert(name);
        const auto target = *cleanup / name;
        if (fileExists) {
            fs::copy(*item.file, target, fs::copy_options::recursive);
        } else if (item.data) {
            std::ofstream out(target, std::ios::binary);
            out.write(reinterpret_cast<const char*>(item.data->data()),
                      static_cast<std::streamsize>(item.data->size()));
            // The stream buffers its output, so a full disk may show only when the rest is
            // flushed. Closing before the test catches that as well as an earlier failure to open
            // or write.
            out.close();
            if (!out)
                throw fs::filesystem_error("write", target,
                                           std::make_error_code(std::errc::io_error));
        } else {
            throw AutomationError::unreadable(item.name);
        }
        result.push_back(target);
    }
    return result;
}

// Removes entries last modified more than outboxLifetime ago. With the clock at 100,000 s the
// cutoff is 13,600 s: an entry from 13,000 goes, one from exactly 13,600 stays. Younger entries
// are kept because a transfer may still be reading them.
void AutomationCenter::purgeOutbox() {
    const auto cutoff = options_.timers->now() - Seconds(outboxLifetime);
    const auto anchor = options_.outbox.parent_path();
    SafeRemove::forEachEntryBeneath(anchor, options_.outbox.filename(),
                                    [&](int folder, const char* name) {
                                        struct stat status {};
                                        // Looks the name up relative to the open folder and judges
                                        // a link by its own age, not its target's. An entry whose
                                        // status can't be read is kept.
                                        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                                            return;
                                        const auto modified = timestampFromUnix(
                                            static_cast<double>(status.st_mtim.tv_sec) +
                                            status.st_mtim.tv_nsec / 1e9);
                                        if (modified < cutoff)
                                            SafeRemove::removeAt(folder, name);
                                    });
}

void AutomationCenter::presentSendPicker(SendPickerRequest request,
                                         std::optional<fs::path> cleanup) {
    // Decided first, because the folder must have exactly one owner: the picker if it opens,
    // otherwise this function, which deletes it. Both early returns below are cases in which opens
    // is false.
    const bool opens = host_->discoveryIntroduced() && options_.presentSendPicker;
    if (!opens && cleanup)
        removeTreeNoFollow(*cleanup);
    if (!options_.presentSendPicker)
        return;
    if (!host_->discoveryIntroduced()) {
        if (options_.presentAlert)
            options_.presentAlert(
                QStringLiteral("Finish setting up Tidewick first"),
                QStringLiteral("Open the Tidewick window and allow it to find devices on your network."));
        return;
    }
    // Another program asked: the picker shows only what this person may send, each item in full.
    if (request.source == SendPickerRequest::Source::application)
        request.source = SendPickerRequest::Source::outside;
    host_->start();
    if (host_->hasEngine())
        host_->refresh();
    options_.presentSendPicker(std::move(request), std::move(cleanup));
}

// ---- device resolution

void AutomationCenter::waitForPeers(int looks, std::function<void()> done) {
    // The counter and the function live on the heap because they must outlast this call between
    // timer ticks. The function captures the pointer to itself, a cycle that keeps it alive until
    // *look is cleared, so each path that ends the wait has to clear it.
    auto count = std::make_shared<int>(0);
    auto look = std::make_shared<std::function<void()>>();
    std::weak_ptr<bool> alive = alive_;
    *look = [this, alive, looks, count, look, done] {
        if (alive.expired()) {
            *look = nullptr;
            return;
        }
        // The first look is made at once, so done can run before waitForPeers returns. With looks
        // = 4 and no peer in sight, four pauses of 0.25 s follow and done is called at the fifth
        // look, about 1 s after the first. The caller isn't told which case ended the wait and
        // reads the peer list itself.
        if (!host_->peers().empty() || *count >= looks) {
            auto reply = done;  // clearing the cycle ends this closure
            *look = nullptr;
            return reply();
        }
        ++*count;
        timers().after(pollInterval, [look] {
            if (*look)
                (*look)();
        });
    };
    (*look)();
}

// Gathers the names that could mean something: nearby peers, devices remembered from earlier runs,
// and trusted ones. A device in all three appears three times. Only peers come from the live list;
// the others carry no host. resolvePeer uses this to tell a name worth waiting for from one nobody
// knows.
std::vector<DeviceCandidate> AutomationCenter::deviceCandidates() const {
    std::vector<DeviceCandidate> candidates;
    for (const auto& peer : host_->peers())
        candidates.push_back(DeviceCandidate::fromPeer(peer));
    if (options_.rememberedDevices) {
        if (auto snapshot = options_.rememberedDevices())
            for (const auto& device : snapshot->devices)
                candidates.push_back({device.fingerprint, device.alias, std::nullopt});
    }
    for (const auto& device : host_->trusted())
        candidates.push_back({device.fingerprint, device.alias, std::nullopt});
    return candidates;
}

// Repeats one pass every 0.25 s until it has an answer. Each pass reads the peers afresh, accepts
// only a peer that is nearby now, and otherwise decides whether to give up, search again or go on
// waiting. The first pass runs before this function returns, so done may too. With a timeout of 0
// that pass is the only one, and no search or progress report follows.
void AutomationCenter::resolvePeer(std::string query, double timeout, Progress progress,
                                   PeerDone done) {
    if (!host_->discoveryIntroduced()) {
        done(std::make_exception_ptr(AutomationError::notSetUp()), Peer{});
        return;
    }
    host_->start();
    struct Run {
        std::string query;
        Timestamp deadline;
        std::optional<Timestamp> lastRefresh;
        bool first = true;
        Progress progress;
        PeerDone done;
    };
    auto run = std::make_shared<Run>(
        Run{std::move(query), timers().now() + Seconds(timeout), std::nullopt, true,
            std::move(progress), std::move(done)});
    auto pass = std::make_shared<std::function<void()>>();
    std::weak_ptr<bool> alive = alive_;
    *pass = [this, run, pass, alive] {
        if (alive.expired()) {
            *pass = nullptr;
            return;
        }
        auto finish = [&](std::exception_ptr error, Peer peer) {
            // Clearing *pass destroys the closure that is running, and its captures with it. done
            // is moved to a local first, and nothing captured may be used after the clearing.
            auto done = std::move(run->done);
            *pass = nullptr;  // ends the cycle
            done(error, std::move(peer));
        };
        const auto live = host_->peers();
        std::vector<DeviceCandidate> liveCandidates;
        for (const auto& peer : live)
            liveCandidates.push_back(DeviceCandidate::fromPeer(peer));
        const auto resolution =
            DeviceMatcher::resolve(run->query, liveCandidates, host_->knownDevices());
        using Kind = DeviceResolution::Kind;
        if (resolution.kind == Kind::found) {
            const auto found = std::find_if(live.begin(), live.end(), [&](const Peer& peer) {
                return peer.fingerprint == resolution.fingerprint;
            });
            // The fingerprint may belong to a device that isn't in the live list. The pass then
            // falls through and keeps waiting like any other without an answer.
            if (found != live.end())
                return finish(nullptr, *found);
        } else if (resolution.kind == Kind::ambiguous) {
            return finish(
                std::make_exception_ptr(AutomationError::ambiguous(run->query, resolution.aliases)),
                Peer{});
        } else if (resolution.kind == Kind::sameName) {
            return finish(
                std::make_exception_ptr(AutomationError::sameName(run->query, resolution)), Peer{});
        }
        // A known device that is away is waited for; it is never stood in for by another.
        const bool away = resolution.kind == Kind::away;
        const auto now = timers().now();
        // Unknown means that neither nearby, remembered nor trusted devices match. A name that
        // matches one of those, or several, is given the full timeout.
        const bool unknown = !away && DeviceMatcher::match(run->query, deviceCandidates()).kind ==
                                          DeviceMatch::Kind::notFound;
        // Gives up early on an unknown name once a search has had over 4 s and other devices did
        // show up. With a 30 s timeout and peers in sight, that is about 4.25 s after the start;
        // with no peers the full 30 s are used. This must stand before the refresh below, which
        // resets lastRefresh under the same condition and would keep the test from ever holding.
        if (unknown && !live.empty() && run->lastRefresh &&
            secondsFrom(*run->lastRefresh, now) > refreshInterval)
            return finish(std::make_exception_ptr(AutomationError::deviceNotFound(run->query)), Peer{});
        if (now >= run->deadline)
            return finish(
                std::make_exception_ptr(away ? AutomationError::away(resolution.alias)
                                             : AutomationError::deviceNotFound(run->query)),
                Peer{});
        if (run->first) {
            run->first = false;
            if (run->progress)
                run->progress({AutomationProgress::Kind::lookingFor, run->query, 0.0});
        }
        if (!run->lastRefresh || secondsFrom(*run->lastRefresh, now) > refreshInterval) {
            run->lastRefresh = now;
            if (host_->hasEngine())
                host_->refresh();
        }
        timers().after(pollInterval, [pass] {
            if (*pass)
                (*pass)();
        });
    };
    (*pass)();
}

// ---- the waiting sends

struct AutomationCenter::Follow {
    // The fields up to started are filled by position in sendFiles and sendText, so their order
    // matters. A new field belongs after them, with a default.
    Uuid id;
    std::string alias;
    // One limit for two separate waits: for acceptance, counted from started, and for free space,
    // counted from spaceSince. Without a value neither wait ends by itself.
    std::optional<double> acceptTimeout;
    Progress progress;
    IsCancelled isCancelled;
    SendDone done;
    Timestamp started;
    // Starts below zero so that a fraction of 0.0 is reported too.
    double lastFraction = -1.0;
    bool waiting = false;
    // Since the device first lacked space, what it held then and what was last said about it.
    // Each round that asks again clears the pause while it runs; only bytes the device took
    // since then start the wait anew.
    std::optional<Timestamp> spaceSince{};
    std::int64_t spaceHeld = 0;
    std::string spaceText{};
};

void AutomationCenter::sendFiles(std::vector<fs::path> files, Peer peer, bool wait,
                                 std::optional<double> acceptTimeout,
                                 std::optional<fs::path> cleanup, Progress progress,
                                 IsCancelled isCancelled, SendDone done) {
    if (!host_->discoveryIntroduced())
        return done(std::make_exception_ptr(AutomationError::notSetUp()), std::nullopt);
    // start comes before the hasEngine test because it is what builds the engine; the other way
    // round, the first send after launch could be refused.
    host_->start();
    if (files.empty())
        return done(std::make_exception_ptr(AutomationError::nothingToSend()), std::nullopt);
    if (!host_->hasEngine())
        return done(std::make_exception_ptr(AutomationError::notSetUp()), std::nullopt);
    std::weak_ptr<bool> alive = alive_;
    // Copied now, since peer is moved into the send and the progress and error texts need the
    // alias later.
    const auto alias = peer.alias;
    host_->send(
        std::move(files), std::move(peer),
        [this, alive, alias, wait, acceptTimeout, cleanup, progress = std::move(progress),
         isCancelled = std::move(isCancelled), done = std::move(done)](std::exception_ptr error,
                                                                        Uuid id) mutable {
            if (alive.expired())
                return;
            if (error) {
                if (cleanup)
                    removeTreeNoFollow(*cleanup);
                return done(std::make_exception_ptr(
                                AutomationError::engine(errorMessage(error).toStdString())),
                            std::nullopt);
            }
            // Done whether or not the caller waits: the engine may still be reading the copies
            // when done is called.
            if (cleanup)
                registerCleanup(*cleanup, id);
            // A null error without an outcome means that the engine took the transfer, not that it
            // arrived. With wait set, a null error comes with an outcome.
            if (!wait)
                return done(nullptr, std::nullopt);
            follow(std::make_shared<Follow>(Follow{id, alias, acceptTimeout, std::move(progress),
                                                   std::move(isCancelled), std::move(done),
                                                   timers().now()}));
        });
}

void AutomationCenter::sendText(std::string text, Peer peer, bool wait,
                                std::optional<double> acceptTimeout, Progress progress,
                                IsCancelled isCancelled, SendDone done) {
    // Tested before the host is started, so blank text never brings up the engine.
    if (blank(text))
        return done(std::make_exception_ptr(AutomationError::nothingToSend()), std::nullopt);
    if (!host_->discoveryIntroduced())
        return done(std::make_exception_ptr(AutomationError::notSetUp()), std::nullopt);
    host_->start();
    if (!host_->hasEngine())
        return done(std::make_exception_ptr(AutomationError::notSetUp()), std::nullopt);
    std::weak_ptr<bool> alive = alive_;
    const auto alias = peer.alias;
    host_->sendText(
        std::move(text), std::move(peer),
        [this, alive, alias, wait, acceptTimeout, progress = std::move(progress),
         isCancelled = std::move(isCancelled), done = std::move(done)](std::exception_ptr error,
                                                                        Uuid id) mutable {
            if (alive.expired())
                return;
            if (error)
                return done(std::make_exception_ptr(
                                AutomationError::engine(errorMessage(error).toStdString())),
                            std::nullopt);
            if (!wait)
                return done(nullptr, std::nullopt);
            follow(std::make_shared<Follow>(Follow{id, alias, acceptTimeout, std::move(progress),
                                                   std::move(isCancelled), std::move(done),
                                                   timers().now()}));
        });
}

// One round of polling: ask for a snapshot, answer or report, then set a timer for the next round.
// The timer starts only after the snapshot came back, so rounds never overlap, and run carries
// what has to be remembered between them.
void AutomationCenter::follow(std::shared_ptr<Follow> run) {
    std::weak_ptr<bool> alive = alive_;
    host_->snapshot(run->id, [this, alive, run](std::optional<TransferSnapshot> snapshot) {
        if (alive.expired())
            return;
        if (!snapshot)
            return run->done(nullptr, TransferOutcome{TransferOutcome::Cancelled{}});
        // Stands before the cancellation test, so a transfer that ended just as the caller
        // cancelled reports its real outcome.
        if (auto outcome = TransferOutcome::fromSnapshot(*snapshot))
            return run->done(nullptr, *outcome);
        if (run->isCancelled && run->isCancelled()) {
            // The reply waits for the cancel to come back. It touches only run and not the centre,
            // so it needs no alive check and the caller gets its answer even if the centre has
            // gone.
            return host_->cancel(run->id, [run] {
                run->done(nullptr, TransferOutcome{TransferOutcome::Cancelled{}});
            });
        }
        if (snapshot->state.kind == TransferState::Kind::transferring) {
            // The figure never goes back: bytes of a piece the device refused, or sent again
            // after a pause, were counted once already.
            const double fraction = std::floor(snapshot->fractionCompleted() * 100.0) / 100.0;
            if (fraction > run->lastFraction && run->progress)
                run->progress({AutomationProgress::Kind::progress, {}, fraction});
            run->lastFraction = std::max(fraction, run->lastFraction);
            const auto& pause = snapshot->pause;
            if (pause && pause->kind == TransferPause::Kind::needsSpace) {
                const auto held = snapshot->transferredBytes();
                // The clock starts at the first pause and again when a later pause finds more
                // bytes held. With a 60 s limit, a pause at 0 s and another at 40 s with more
                // bytes held, the transfer is cancelled after 100 s, not 60. Clearing the text
                // makes the same sentence be reported again for the new wait.
                if (!run->spaceSince || held > run->spaceHeld) {
                    run->spaceSince = timers().now();
                    run->spaceHeld = held;
                    run->spaceText.clear();
                }
                const auto need = pause->message(run->alias, TransferDirection::outgoing);
                // Reported only when the sentence changes, for example because the missing amount
                // did; otherwise the caller would get it four times a second.
                if (need != run->spaceText && run->progress)
                    run->progress({AutomationProgress::Kind::waitingForSpace, need, 0.0});
                run->spaceText = need;
                if (run->acceptTimeout &&
                    secondsFrom(*run->spaceSince, timers().now()) > *run->acceptTimeout) {
                    return host_->cancel(run->id, [run, need] {
                        run->done(
                            std::make_exception_ptr(AutomationError::noSpace(run->alias, need)),
                            std::nullopt);
                    });
                }
            }
        } else if (snapshot->state.kind == TransferState::Kind::waitingForAcceptance) {
            // Reported once per transfer: the flag is never reset, even if the transfer comes back
            // to this state.
            if (!run->waiting && run->progress)
                run->progress({AutomationProgress::Kind::waitingFor, run->alias, 0.0});
            run->waiting = true;
            if (run->acceptTimeout &&
                secondsFrom(run->started, timers().now()) > *run->acceptTimeout) {
                return host_->cancel(run->id, [run] {
                    run->done(std::make_exception_ptr(AutomationError::notAccepted(run->alias)),
                              std::nullopt);
                });
            }
        }
        timers().after(pollInterval, [this, alive, run] {
            if (!alive.expired())
                follow(run);
        });
    });
}

}  // namespace tidewick::app
