/*
 * Runs the life of one browser link: it admits connections, keeps the expiry deadline, records
 * visitor access and publishes snapshots of the result. Work from outside becomes jobs on one
 * serial queue, either posted with a weak reference or run there while the caller waits, so the
 * shared maps need no lock. An accepted connection gets a driver, which hands its exchanges to
 * `route`; changes to visitors, batches or options end in `schedulePublish`, which spaces out the
 * calls to the change handler. The engine has to be created through `make`, because its jobs
 * depend on `weak_from_this`.
 */
#include "kit/browserlink/engine.h"

#include <algorithm>
#include <future>

#include "kit/browserlink/messages.h"
#include "kit/browserlink/secrets.h"

namespace tidewick {

// Creation takes two steps because `weak_from_this` yields nothing until a shared_ptr owns the
// object. The first `restartExpiry` needs it for its timer, so it is posted here and not run in
// the constructor.
std::shared_ptr<BrowserLinkEngine> BrowserLinkEngine::make(BrowserLinkMode mode, std::string macName,
                                                           std::vector<BrowserLinkFile> files,
                                                           BrowserLinkOptions options,
                                                           std::filesystem::path receiveFolder, std::string token,
                                                           std::shared_ptr<BrowserLinkQueue> queue,
                                                           std::uint64_t chunkSize, Clock now) {
    auto engine = std::make_shared<BrowserLinkEngine>(Private{}, mode, std::move(macName), std::move(files),
                                                      std::move(options), std::move(receiveFolder),
                                                      std::move(token), std::move(queue), chunkSize, std::move(now));
    engine->queue_->post([weak = std::weak_ptr(engine)] {
        if (auto self = weak.lock())
            self->restartExpiry();
    });
    return engine;
}

BrowserLinkEngine::BrowserLinkEngine(Private, BrowserLinkMode mode, std::string macName,
                                     std::vector<BrowserLinkFile> files, BrowserLinkOptions options,
                                     std::filesystem::path receiveFolder, std::string token,
                                     std::shared_ptr<BrowserLinkQueue> queue, std::uint64_t chunkSize, Clock now)
    : mode_(mode),
      token_(std::move(token)),
      chunkSize_(chunkSize),
      queue_(std::move(queue)),
      macName_(std::move(macName)),
      fingerprint_(BrowserLinkSecrets::sessionID()),
      now_(std::move(now)),
      options_(std::move(options)),
      files_(std::move(files)),
      receiveFolder_(std::move(receiveFolder)) {}

// The job may capture the caller's locals by reference, since this does not return before the job
// has run.
void BrowserLinkEngine::runSynchronously(const std::function<void()>& job) {
    if (dynamic_cast<ManualLinkQueue*>(queue_.get()) != nullptr) {
        job();  // tests drive the queue from their own thread
        return;
    }
    // Already on the strand, posting and waiting would deadlock: the strand could not start the
    // posted job until this call returned.
    if (auto* asio = dynamic_cast<AsioLinkQueue*>(queue_.get()); asio && asio->strand().running_in_this_thread()) {
        job();
        return;
    }
    std::promise<void> done;
    queue_->post([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

BrowserLinkEngine::ChangeHandler BrowserLinkEngine::onChange() {
    ChangeHandler handler;
    runSynchronously([&] { handler = changeHandler_; });
    return handler;
}

void BrowserLinkEngine::setOnChange(ChangeHandler handler) {
    runSynchronously([&] { changeHandler_ = std::move(handler); });
}

void BrowserLinkEngine::accept(std::shared_ptr<BrowserLinkConnection> connection) {
    // The connection travels inside the job, so an engine that is gone by the time the job runs
    // can still close it.
    queue_->post([weak = weak_from_this(), connection = std::move(connection)] {
        auto self = weak.lock();
        if (!self) {
            connection->close();
            return;
        }
        if (self->stopped_ || !self->makeRoomForConnection(connection->remoteAddress())) {
            connection->close();
            return;
        }
        // Both handlers hold the engine weakly. The engine owns its drivers through `drivers_`, so
        // a strong reference here would form a cycle that keeps both alive.
        auto driver = HTTPConnectionDriver::make(
            connection, self->queue_,
            [weak](std::shared_ptr<HTTPExchange> exchange) {
                if (auto engine = weak.lock())
                    engine->route(std::move(exchange));
            },
            [weak](HTTPConnectionDriver& closed) {
                if (auto engine = weak.lock())
                    engine->drivers_.erase(&closed);
            });
        // The entry goes in before `start()`, so a close during the start finds something to
        // erase. The counter is raised first, so sequences begin at 1 and a larger one means a
        // newer connection.
        self->drivers_[driver.get()] = {driver, connection->remoteAddress(), ++self->driverCounter_};
        driver->start();
    });
}

bool BrowserLinkEngine::makeRoomForConnection(const std::string& address) {
    // When the link or this address is at its limit, the newcomer takes the place of the oldest
    // connection that is between requests or still sending its head: connections that only hold
    // a place (partial heads sent slowly, idle keep-alives) never lock others out. When every
    // place is inside a request, the request whose body arrives slowest gives way: a body sent a
    // byte now and then would otherwise hold its place for as long as its sender likes, while a
    // fixed deadline for whole bodies would cut off large uploads on slow networks. Requests
    // without a body outstanding (answers being streamed, decisions being waited for) keep
    // their places.
    auto makeRoom = [&](bool sameAddressOnly) {
        std::shared_ptr<HTTPConnectionDriver> oldest;
        std::uint64_t oldestSequence = 0;
        std::shared_ptr<HTTPConnectionDriver> slowest;
        std::pair<double, std::uint64_t> slowestRank{};
        for (const auto& [key, open] : drivers_) {
            if (sameAddressOnly && open.address != address)
                continue;
            if (!open.driver->isInExchange()) {
                if (!oldest || open.sequence < oldestSequence) {
                    oldest = open.driver;
                    oldestSequence = open.sequence;
                }
            } else if (const auto rate = open.driver->bodyRate()) {
                // Pairs compare by rate first, then by sequence, so equal rates remove the older
                // connection. Among (5.0, 9), (5.0, 3) and (2.0, 12) the last one leaves; without
                // it, (5.0, 3) would.
                const std::pair rank{*rate, open.sequence};
                if (!slowest || rank < slowestRank) {
                    slowest = open.driver;
                    slowestRank = rank;
                }
            }
        }
        // A request with a slow body is given up only if no candidate is between requests.
        // `leaving` holds its own reference, so the driver outlives its removal from the map.
        const auto leaving = oldest ? oldest : slowest;
        if (!leaving)
            return false;
        leaving->close();  // its close handler removes it from `drivers_`
        // Erasing by key does nothing if the close handler has already done it, and otherwise
        // makes sure that the size checked below has dropped.
        drivers_.erase(leaving.get());
        return true;
    };
    const auto countFrom = static_cast<std::size_t>(std::count_if(
        drivers_.begin(), drivers_.end(), [&](const auto& entry) { return entry.second.address == address; }));
    // The address limit comes first because making room there also lowers the total. With 64 open,
    // 16 of them from this address, one of the 16 leaves, 63 remain and the second check passes
    // without closing another.
    if (countFrom >= maximumDriversPerAddress && !makeRoom(true))
        return false;
    return drivers_.size() < maximumDrivers || makeRoom(false);
}

void BrowserLinkEngine::update(BrowserLinkOptions options) {
    queue_->post([weak = weak_from_this(), options = std::move(options)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        // The expiry restarts only when its setting changes; otherwise changing some other option
        // would push the running deadline back.
        const auto oldExpiry = self->options_.expiry;
        self->options_ = std::move(options);
        if (self->options_.expiry != oldExpiry)
            self->restartExpiry();
        self->schedulePublish();
    });
}

void BrowserLinkEngine::setFiles(std::vector<BrowserLinkFile> files) {
    queue_->post([weak = weak_from_this(), files = std::move(files)]() mutable {
        if (auto self = weak.lock()) {
            self->files_ = std::move(files);
            self->schedulePublish();
        }
    });
}

// Nothing is published here, as snapshots carry no thumbnails.
void BrowserLinkEngine::setThumbnail(Bytes image, std::string fileID) {
    queue_->post([weak = weak_from_this(), image = std::move(image), fileID = std::move(fileID)]() mutable {
        if (auto self = weak.lock())
            self->thumbnails_[fileID] = std::move(image);
    });
}

void BrowserLinkEngine::setReceiveFolder(std::filesystem::path folder) {
    queue_->post([weak = weak_from_this(), folder = std::move(folder)]() mutable {
        if (auto self = weak.lock())
            self->receiveFolder_ = std::move(folder);
    });
}

void BrowserLinkEngine::allow(std::string visitorID) {
    queue_->post([weak = weak_from_this(), visitorID = std::move(visitorID)] {
        if (auto self = weak.lock())
            self->setAccess(Access::allowed, visitorID);
    });
}

void BrowserLinkEngine::block(std::string visitorID) {
    queue_->post([weak = weak_from_this(), visitorID = std::move(visitorID)] {
        if (auto self = weak.lock())
            self->setAccess(Access::blocked, visitorID);
    });
}

// Waits until the link is down, so the caller can rely on it afterwards. A second call finds
// `stopped_` set and publishes nothing more.
void BrowserLinkEngine::stop() {
    runSynchronously([this] {
        if (stopped_)
            return;
        stopped_ = true;
        if (expiryTimer_) {
            expiryTimer_->cancel();
            expiryTimer_.reset();
        }
        for (auto& [id, batch] : batches_)
            if (batch->info.state.isActive())
                cancelActiveBatch(*batch);
        for (auto& [id, visitor] : visitors_) {
            // The list is emptied before its callbacks run, because a resumed request may change
            // the visitor's waiters and would disturb a loop over the live list.
            auto waiters = std::move(visitor->waiters);
            visitor->waiters.clear();
            for (auto& [waiterID, resume] : waiters)
                resume(Access::blocked);
        }
        // Closing a driver can make its handler erase from `drivers_`. Moving the map out first
        // keeps that from invalidating this loop's iterator.
        auto drivers = std::move(drivers_);
        drivers_.clear();
        for (auto& [key, open] : drivers)
            if (!open.driver->isClosed())
                open.driver->close();
        snapshot_.isExpired = true;
        // Published directly, past the throttle, so that the final state is not left to a delayed
        // job.
        publishNow();
    });
}

std::size_t BrowserLinkEngine::openConnectionCount() {
    std::size_t count = 0;
    runSynchronously([&] { count = drivers_.size(); });
    return count;
}

std::size_t BrowserLinkEngine::requestsInProgressCount() {
    std::size_t count = 0;
    runSynchronously([&] {
        count = static_cast<std::size_t>(
            std::count_if(drivers_.begin(), drivers_.end(),
                          [](const auto& entry) { return entry.second.driver->isInExchange(); }));
    });
    return count;
}

BrowserLinkSnapshot BrowserLinkEngine::currentSnapshot() {
    BrowserLinkSnapshot result;
    runSynchronously([&] { result = makeSnapshot(); });
    return result;
}

// Starts the expiry afresh under the current options. This also revives an expired link, but not a
// stopped one. The old timer is cancelled first so that two never run for one link.
void BrowserLinkEngine::restartExpiry() {
    if (expiryTimer_) {
        expiryTimer_->cancel();
        expiryTimer_.reset();
    }
    if (stopped_)
        return;
    snapshot_.isExpired = false;
    if (options_.expiry == BrowserLinkExpiry::tenMinutes) {
        const auto interval = BrowserLinkExpiryRules::tenMinuteInterval;
        snapshot_.expiresAt = now_() + interval;
        expiryTimer_ = queue_->postAfter(interval, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->expireIfDue();
        });
    } else {
        snapshot_.expiresAt.reset();
    }
    // A claim has meaning only for a link that serves one visitor once, so other expiry settings
    // drop it.
    if (options_.expiry != BrowserLinkExpiry::once)
        snapshot_.claimedBy.reset();
    schedulePublish();
}

// Tests the deadline in force now, not the one the timer was set for. If a deadline of 12:10 was
// moved to 12:15, a job still arriving at 12:10 changes nothing.
void BrowserLinkEngine::expireIfDue() {
    if (snapshot_.expiresAt && now_() >= *snapshot_.expiresAt && !snapshot_.isExpired)
        expire();
}

// Waiting requests are told they are blocked, yet the visitors' stored access stays as it was.
// Open connections and upload batches are left alone, unlike in `stop()`, so a transfer under way
// can finish.
void BrowserLinkEngine::expire() {
    snapshot_.isExpired = true;
    if (expiryTimer_) {
        expiryTimer_->cancel();
        expiryTimer_.reset();
    }
    for (auto& [id, visitor] : visitors_) {
        auto waiters = std::move(visitor->waiters);
        visitor->waiters.clear();
        for (auto& [waiterID, resume] : waiters)
            resume(Access::blocked);
    }
    schedulePublish();
}

void BrowserLinkEngine::setAccess(Access access, const std::string& visitorID) {
    const auto found = visitors_.find(visitorID);
    if (found == visitors_.end())
        return;
    auto visitor = found->second;
    // The new access is stored before the waiters resume, so whatever they read from the visitor
    // agrees with the answer they get. An unknown ID has already returned above.
    visitor->access = access;
    auto waiters = std::move(visitor->waiters);
    visitor->waiters.clear();
    for (auto& [waiterID, resume] : waiters)
        resume(access);
    if (access != Access::blocked) {
        schedulePublish();
        return;
    }
    for (auto& [id, batch] : batches_)
        if (batch->info.visitorID == visitorID && batch->info.state.isActive())
            cancelActiveBatch(*batch);
    // Giving up the claim lets a different visitor take a link that the blocked one had claimed.
    if (snapshot_.claimedBy == visitorID)
        snapshot_.claimedBy.reset();
    schedulePublish();
}

void BrowserLinkEngine::cancelActiveBatch(Batch& batch) {
    endBatch(batch, BrowserLinkUploadBatch::State::cancelled());
}

void BrowserLinkEngine::resumeWaiters(Batch& batch) {
    auto waiters = std::move(batch.waiters);
    batch.waiters.clear();
    for (auto& [waiterID, resume] : waiters)
        resume();
}

// Publishes at once if the last time is at least `publishInterval` ago, otherwise once at the end
// of that interval. After a publish at 10.00 s, a change at 10.10 s schedules one 0.15 s later;
// another at 10.20 s returns early, but is included because the snapshot is built when the job
// runs.
void BrowserLinkEngine::schedulePublish() {
    if (publishScheduled_)
        return;
    const double elapsed =
        lastPublish_ ? std::chrono::duration<double>(now_() - *lastPublish_).count() : publishInterval.count();
    if (elapsed >= publishInterval.count()) {
        publishNow();
        return;
    }
    publishScheduled_ = true;
    queue_->postAfter(publishInterval - BrowserLinkQueue::Seconds(elapsed), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // Cleared before publishing, so a change made from inside the handler can schedule the
            // next publish.
            self->publishScheduled_ = false;
            self->publishNow();
        }
    });
}

void BrowserLinkEngine::publishNow() {
    // The time is noted before the handler runs; a change made inside it then counts as recent and
    // is delayed instead of recursing.
    lastPublish_ = now_();
    if (changeHandler_)
        changeHandler_(makeSnapshot());
}

BrowserLinkSnapshot BrowserLinkEngine::makeSnapshot() const {
    BrowserLinkSnapshot result = snapshot_;
    // `snapshot_` keeps the expiry, claim and download counts, while visitors and uploads are
    // rebuilt from their maps on each call.
    result.visitors.clear();
    result.uploads.clear();
    std::vector<const Visitor*> visitors;
    for (const auto& [id, visitor] : visitors_)
        visitors.push_back(visitor.get());
    // The map yields visitors in ID order. The stable sort keeps that order for equal times, so
    // the list does not jump between snapshots.
    std::stable_sort(visitors.begin(), visitors.end(),
                     [](const Visitor* a, const Visitor* b) { return a->firstSeen < b->firstSeen; });
    for (const Visitor* visitor : visitors)
        result.visitors.push_back({visitor->id, visitor->name, visitor->access, visitor->firstSeen, visitor->bytes,
                                   visitor->active, static_cast<std::int64_t>(visitor->completedFiles.size())});
    for (const auto& [id, batch] : batches_)
        result.uploads.push_back(batch->info);
    std::stable_sort(result.uploads.begin(), result.uploads.end(),
                     [](const auto& a, const auto& b) { return a.created < b.created; });
    result.isExpired = stopped_ || snapshot_.isExpired;
    return result;
}

}  // namespace tidewick
