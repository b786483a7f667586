#include "app/automation/handoff_controller.h"

#include <QDBusConnection>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/automation/automation_center.h"
#include "app/core/engine_bridge.h"
#include "kit/foundations/paths.h"

namespace tidewick::app {

namespace fs = std::filesystem;

// One thread for the controller's file work, in the order it was asked for: snapshot writes
// never overtake each other, so the file always ends with the newest snapshot.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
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
    std::thread thread_;
};

namespace {

// The signal names are the product's identifier plus a last part: on the bus the identifier is
// the interface and the last part the member.
std::pair<QString, QString> busSignal(const std::string& full) {
    const auto dot = full.rfind('.');
    return {QString::fromStdString(full.substr(0, dot)), QString::fromStdString(full.substr(dot + 1))};
}

}  // namespace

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
    worker_.reset();
}

void HandoffController::start(QDBusConnection bus) {
    if (started_)
        return;
    started_ = true;
    center_.observeHost([this] { hostChanged(); });
    hostChanged();  // the current values count as the first change
    if (bus.isConnected()) {
        const auto queued = busSignal(TidewickSignals::handoffQueued());
        const auto discovery = busSignal(TidewickSignals::wantsDiscovery());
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
    if (lastInputs_ && *lastInputs_ == inputs)
        return;
    lastInputs_ = std::move(inputs);
    if (cancelDebounce_)
        cancelDebounce_();
    std::weak_ptr<bool> alive = alive_;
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
    if (lastSnapshot_ && hasWritten_ && snapshot.hasSameDevices(*lastSnapshot_))
        return;
    lastSnapshot_ = snapshot;
    hasWritten_ = true;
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
    // Every request goes to the picker on its own: none replaces another, and no staging
    // folder is deleted here (the picker reads the copies; old ones go with the start-up purge).
    for (const auto& request : requests) {
        SendPickerRequest picker;
        // The device was chosen in the share program's list.
        picker.source = SendPickerRequest::Source::handoff;
        for (const auto& path : request.paths)
            picker.files.emplace_back(path);
        if (picker.files.empty())
            picker.text = request.text;
        picker.device = request.deviceFingerprint;
        center_.presentSendPicker(std::move(picker));
    }
}

void HandoffController::waitForFileWork() {
    worker_->wait();
}

void HandoffController::handoffQueued() {
    drainInbox();
}

void HandoffController::wantsDiscovery() {
    auto& host = center_.host();
    if (!host.discoveryIntroduced())
        return;
    host.start();
    if (host.hasEngine())
        host.refresh();
}

}  // namespace tidewick::app
