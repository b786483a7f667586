/*
 * Keeps the device snapshot file in step with the host's peers and trusted devices, and turns
 * claimed hand-off requests into sends or send pickers. Snapshot reads, snapshot writes and inbox
 * claims are jobs of one SerialWorker, and what they find comes back through EngineBridge::toMain.
 * A host change passes through the debounce in hostChanged to publishSnapshot; a queued hand-off
 * passes through drainInbox to dispatch, then to send or the picker. start connects both paths to
 * the host and the bus. Callbacks that may come late hold a weak copy of alive_ and return once it
 * has expired.
 */
#include "app/automation/handoff_controller.h"

#include <QDBusConnection>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/automation/automation_center.h"
#include "app/core/engine_bridge.h"
#include "app/sending/sending_texts.h"
#include "kit/foundations/paths.h"

namespace tidewick::app {

namespace fs = std::filesystem;

// One thread for the controller's file work, in the order it was asked for: snapshot writes
// never overtake each other, so the file always ends with the newest snapshot.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    // Finishes the queued jobs before it joins, because loop() returns only on an empty queue. A
    // snapshot write posted just before destruction still runs.
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The job runs on the worker thread and must catch its own exceptions: one that left loop()
    // would end the process.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }
    // An empty queue is not enough, since a job is taken off before it runs; busy_ covers that
    // gap. Calling this from inside a job would block for good.
    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Reached with an empty queue only when stopping; with jobs left, the loop goes on
            // even after stopping_ was set.
            if (jobs_.empty())
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            // The lock is released while the job runs, so that post() on the main thread does not
            // wait for the disk.
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            if (jobs_.empty())
                idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool busy_ = false;
    // Declared last, because members are built in this order and loop() uses all the others as
    // soon as the thread starts.
    std::thread thread_;
};

namespace {

// The signal names are the product's identifier plus a last part: on the bus the identifier is
// the interface and the last part the member.
std::pair<QString, QString> busSignal(const std::string& full) {
    // "a.b.Queued" gives "a.b" and "Queued". Without a dot both halves are the whole string, as
    // npos + 1 wraps to 0.
    const auto dot = full.rfind('.');
    return {QString::fromStdString(full.substr(0, dot)), QString::fromStdString(full.substr(dot + 1))};
}

}  // namespace

// The read is the worker's first job, so it sees the file as it was before this controller's own
// writes.
HandoffController::HandoffController(AutomationCenter& center, const fs::path& container,
                                     QObject* parent)
    : QObject(parent), center_(center), inbox_(container), worker_(std::make_unique<SerialWorker>()) {
    // Seeds the remembered devices from the file, unless a snapshot was written meanwhile.
    const auto file = inbox_.snapshotURL();
    std::weak_ptr<bool> alive = alive_;
    worker_->post([this, alive, file] {
        auto read = DeviceSnapshot::read(file);
        EngineBridge::toMain(this, [this, alive, read = std::move(read)] {
            if (alive.expired())
                return;
            seeded_ = true;
            if (!lastSnapshot_)
                lastSnapshot_ = read;
        });
    });
}

HandoffController::~HandoffController() {
    *alive_ = false;
    if (cancelDebounce_)
        cancelDebounce_();
    // Joined here rather than with the members, so that the last jobs can still pass `this` to
    // toMain while the whole object exists.
    worker_.reset();
}

// The observer is registered before the first hostChanged call, and the signals are connected
// before the first drain, so nothing that arrives between the steps is missed. Without a bus,
// snapshots are still published and the inbox is drained once.
void HandoffController::start(QDBusConnection bus) {
    if (started_)
        return;
    started_ = true;
    center_.observeHost([this] { hostChanged(); });
    hostChanged();  // the current values count as the first change
    if (bus.isConnected()) {
        const auto queued = busSignal(TidewickSignals::handoffQueued());
        const auto discovery = busSignal(TidewickSignals::wantsDiscovery());
        // The empty service and path accept the signal from any sender and object. The slot is
        // looked up by its name at run time, so renaming it here or in the header breaks the
        // connection without a compile error.
        bus.connect(QString(), QString(), queued.first, queued.second, this, SLOT(handoffQueued()));
        bus.connect(QString(), QString(), discovery.first, discovery.second, this,
                    SLOT(wantsDiscovery()));
    }
    inbox_.purgeStaging(center_.timers().now() - Seconds(stagingLifetime));
    drainInbox();
}

void HandoffController::hostChanged() {
    auto& host = center_.host();
    auto inputs = std::make_pair(host.peers(), host.trustedFingerprints());
    // Returns before touching the timer: a notification that changes neither peers nor trusted
    // fingerprints must not put off a pending write.
    if (lastInputs_ && *lastInputs_ == inputs)
        return;
    lastInputs_ = std::move(inputs);
    if (cancelDebounce_)
        cancelDebounce_();
    std::weak_ptr<bool> alive = alive_;
    // Each real change starts the 0.5 s again: changes at 0, 0.3 and 0.6 s lead to one publish at
    // 1.1 s, with the peers as they are then.
    cancelDebounce_ = center_.timers().after(debounce, [this, alive] {
        if (alive.expired())
            return;
        cancelDebounce_ = nullptr;
        publishSnapshot(center_.host().peers());
    });
}

void HandoffController::publishSnapshot(const std::vector<Peer>& peers) {
    auto snapshot = DeviceSnapshot::make(peers, center_.host().trusted(), lastSnapshot_,
                                         center_.timers().now(), hasWritten_);
    // The first publish of a run writes even when the seeded snapshot lists the same devices,
    // because hasWritten_ is still false.
    if (lastSnapshot_ && hasWritten_ && snapshot.hasSameDevices(*lastSnapshot_))
        return;
    lastSnapshot_ = snapshot;
    hasWritten_ = true;
    // The job owns its copy of the snapshot and the path, so later changes on the main thread
    // cannot reach a write under way.
    worker_->post([snapshot = std::move(snapshot), file = inbox_.snapshotURL()] {
        try {
            snapshot.write(file);
        } catch (const std::exception&) {
            // The next change of devices writes again.
        }
    });
}

void HandoffController::drainInbox() {
    std::weak_ptr<bool> alive = alive_;
    // Taken at the call, so a claim that waits behind other jobs is still judged by the time it
    // was asked for.
    const auto now = center_.timers().now();
    worker_->post([this, alive, now, inbox = inbox_] {
        auto requests = inbox.claimAll(now);
        if (requests.empty())
            return;
        EngineBridge::toMain(this, [this, alive, requests = std::move(requests)] {
            if (!alive.expired())
                dispatch(requests);
        });
    });
}

void HandoffController::dispatch(const std::vector<HandoffRequest>& requests) {
    for (const auto& request : requests) {
        std::vector<fs::path> files(request.paths.begin(), request.paths.end());
        // The claim dropped what is missing; a folder that was never made is never deleted.
        std::optional<fs::path> cleanup;
        // symlink_status looks at the entry itself, so even a dangling link counts as present and
        // is cleaned up.
        if (const auto staging = inbox_.stagingFolder(request.id); fs::exists(fs::symlink_status(staging)))
            cleanup = staging;
        if (request.deviceFingerprint) {
            send(request, *request.deviceFingerprint, std::move(files), std::move(cleanup));
            continue;
        }
        // Each request waits for its own picker: none replaces another.
        SendPickerRequest picker;
        picker.source = SendPickerRequest::Source::handoff;
        picker.files = std::move(files);
        picker.text = request.text;
        center_.presentSendPicker(std::move(picker), std::move(cleanup));
    }
}

void HandoffController::send(const HandoffRequest& request, const std::string& fingerprint,
                             std::vector<fs::path> files, std::optional<fs::path> cleanup) {
    const auto alias = request.deviceAlias.value_or("the device");
    std::weak_ptr<bool> alive = alive_;
    center_.resolvePeer(
        fingerprint, resolveTimeout, nullptr,
        [this, alive, alias, text = request.text, files = std::move(files),
         cleanup = std::move(cleanup)](std::exception_ptr error, Peer peer) mutable {
            if (alive.expired())
                return;
            if (error)
                return fail(alias, error, cleanup);
            // Success needs no message, since the send began in another program; only an error
            // goes on to fail.
            auto done = [this, alive, alias, cleanup](std::exception_ptr error,
                                                      std::optional<TransferOutcome>) {
                if (!alive.expired() && error)
                    fail(alias, error, cleanup);
            };
            // A request with paths sends what they name and ignores its text.
            if (text && files.empty()) {
                center_.sendText(*text, std::move(peer), false, std::nullopt, nullptr, nullptr,
                                 [done, cleanup](std::exception_ptr error, auto outcome) {
                                     // sendText is not given the folder, so a successful text send
                                     // removes it here; after an error, done leaves that to fail.
                                     if (!error && cleanup)
                                         removeTreeNoFollow(*cleanup);
                                     done(error, outcome);
                                 });
                return;
            }
            // What the paths name is offered as the picker would offer it: this user's own
            // regular files and folders, each once.
            auto offered = offeredItems(files);
            // Paths were named but none may be offered, so the request ends in the alert instead
            // of an empty transfer.
            if (offered.empty() && !files.empty())
                return fail(alias, std::make_exception_ptr(AutomationError::nothingToSend()), cleanup);
            // The outbox deletes the staged copies once the transfer is over.
            center_.sendFiles(std::move(offered), std::move(peer), false, std::nullopt, cleanup,
                              nullptr, nullptr, done);
        });
}

// Removes the staged copies first, so they go even when no alert handler is set.
void HandoffController::fail(const std::string& alias, std::exception_ptr error,
                             const std::optional<fs::path>& cleanup) {
    if (cleanup)
        removeTreeNoFollow(*cleanup);
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const AutomationError& automation) {
        // Not found and away call for the same step from the user, so they share one text; other
        // automation errors bring their own.
        const bool missing = automation.kind() == AutomationError::Kind::deviceNotFound ||
                             automation.kind() == AutomationError::Kind::away;
        message = missing ? alias + " isn't on this network right now. Open its app and try again."
                          : std::string(automation.what());
    } catch (...) {
        message = automationMessage(error);
    }
    if (activate_)
        activate_();
    if (center_.options().presentAlert)
        center_.options().presentAlert(couldNotSendTitle(alias), QString::fromStdString(message));
}

// Covers the worker alone: what a job handed to toMain may still be waiting for the main thread.
void HandoffController::waitForFileWork() {
    worker_->wait();
}

void HandoffController::handoffQueued() {
    drainInbox();
}

// Does nothing until discovery was introduced, so a signal from outside cannot start it ahead of
// the user's set-up. The engine is checked after start(), which need not leave one behind.
void HandoffController::wantsDiscovery() {
    auto& host = center_.host();
    if (!host.discoveryIntroduced())
        return;
    host.start();
    if (host.hasEngine())
        host.refresh();
}

}  // namespace tidewick::app
