#include "kit/engine/transfer_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

#include "kit/common/checked.h"

namespace tidewick {

std::shared_ptr<TransferStore> TransferStore::make(const Executor& executor,
                                                   std::shared_ptr<EngineEventHub> hub,
                                                   Options options) {
    return std::make_shared<TransferStore>(Private{}, executor, std::move(hub), std::move(options));
}

TransferStore::TransferStore(Private, const Executor& executor, std::shared_ptr<EngineEventHub> hub,
                             Options options)
    : Actor(executor),
      hub_(std::move(hub)),
      progressInterval_(options.progressInterval),
      now_(options.now ? std::move(options.now) : MonotonicClock(uptimeSeconds)),
      sleeper_(std::move(options.sleeper)),
      dateClock_(std::move(options.dateClock)) {}

double TransferStore::uptimeSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

asio::awaitable<std::vector<TransferSnapshot>> TransferStore::all() {
    std::vector<TransferSnapshot> result;
    for (auto& shared : co_await allShared())
        result.push_back(*shared);
    co_return result;
}

asio::awaitable<std::vector<std::shared_ptr<const TransferSnapshot>>> TransferStore::allShared() {
    auto body = [this] {
        std::vector<std::shared_ptr<const TransferSnapshot>> result;
        result.reserve(order_.size());
        for (const auto& id : order_) {
            if (auto it = transfers_.find(id); it != transfers_.end()) {
                it->second.lent = true;
                result.push_back(it->second.snapshot);
            }
        }
        return result;
    };
    co_return co_await perform(std::move(body));
}

asio::awaitable<std::optional<TransferSnapshot>> TransferStore::snapshot(Uuid id) {
    auto body = [this, id]() -> std::optional<TransferSnapshot> {
        auto it = transfers_.find(id);
        if (it == transfers_.end())
            return std::nullopt;
        return *it->second.snapshot;
    };
    co_return co_await perform(std::move(body));
}

asio::awaitable<std::shared_ptr<const TransferSnapshot>> TransferStore::shared(Uuid id) {
    auto body = [this, id]() -> std::shared_ptr<const TransferSnapshot> {
        auto it = transfers_.find(id);
        if (it == transfers_.end())
            return nullptr;
        it->second.lent = true;
        return it->second.snapshot;
    };
    co_return co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::insert(TransferSnapshot snapshot) {
    auto body = [this, snapshot = std::move(snapshot)]() mutable {
        insertNow(std::move(snapshot));
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::update(Uuid id, Mutation mutation) {
    auto body = [this, id, mutation = std::move(mutation)]() mutable {
        updateNow(id, std::move(mutation));
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::setFileState(Uuid id, std::string fileID,
                                                  TransferFileState state,
                                                  std::optional<std::filesystem::path> localURL,
                                                  std::optional<bool> verified) {
    auto body = [this, id, fileID = std::move(fileID), state = std::move(state),
                 localURL = std::move(localURL), verified]() mutable {
        setFileStateNow(id, fileID, std::move(state), std::move(localURL), verified);
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::setPause(Uuid id, std::optional<TransferPause> pause) {
    auto body = [this, id, pause = std::move(pause)]() mutable {
        setPauseNow(id, std::move(pause));
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::setProgress(Uuid id, std::string fileID,
                                                 std::int64_t transferred) {
    auto body = [this, id, fileID = std::move(fileID), transferred] {
        setProgressNow(id, fileID, transferred);
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::remove(Uuid id) {
    auto body = [this, id] { removeNow(id); };
    co_await perform(std::move(body));
}

asio::awaitable<void> TransferStore::removeFinished() {
    auto body = [this] {
        const auto ids = order_;
        for (const auto& id : ids) {
            auto it = transfers_.find(id);
            if (it != transfers_.end() && !it->second.snapshot->state.isActive())
                removeNow(id);
        }
    };
    co_await perform(std::move(body));
}

asio::awaitable<TransferStore::Bookkeeping> TransferStore::bookkeeping() {
    auto body = [this] {
        return Bookkeeping{meters_.size(), fileIndex_.size(), lastPublish_.size()};
    };
    co_return co_await perform(std::move(body));
}

TransferSnapshot& TransferStore::writable(Held& held) {
    if (held.lent) {
        // Only the store hands the snapshot out, on this strand: once the store holds the only
        // reference, nobody can read it any more, and it is changed in place. The fence orders
        // the last reader's reads before the writes that follow.
        if (held.snapshot.use_count() == 1)
            std::atomic_thread_fence(std::memory_order_acquire);
        else
            held.snapshot = std::make_shared<TransferSnapshot>(*held.snapshot);
        held.lent = false;
    }
    return *held.snapshot;
}

void TransferStore::insertNow(TransferSnapshot snapshot) {
    const Uuid id = snapshot.id;
    if (!transfers_.contains(id))
        order_.push_back(id);
    const bool active = snapshot.state.isActive();
    transfers_.insert_or_assign(id, Held{std::make_shared<TransferSnapshot>(std::move(snapshot))});
    fileIndex_.erase(id);
    if (active)
        meters_.insert_or_assign(id, ThroughputMeter(meterWindow));
    else
        meters_.erase(id);
    publishTransfer(id);
}

void TransferStore::updateNow(const Uuid& id, Mutation mutation) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    // Changed in place once it is no longer shared: a copy per change would cost a transfer of
    // many files a copy of every file for each file that moves. The mutation may not reach
    // back into the store.
    auto& snapshot = writable(it->second);
    mutation(snapshot);
    const bool ended = !snapshot.state.isActive();
    if (ended) {
        if (!snapshot.finishedAt)
            snapshot.finishedAt = dateClock_->now();
        snapshot.pause.reset();
        snapshot.bytesPerSecond.reset();
        snapshot.secondsRemaining.reset();
    }
    publishTransfer(id);
    if (ended) {
        // Nothing reads an ended transfer's meter, file index or pacing again; a transfer that
        // becomes active again (a retry) starts them afresh.
        meters_.erase(id);
        fileIndex_.erase(id);
    }
}

void TransferStore::setPauseNow(const Uuid& id, std::optional<TransferPause> pause) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    if (!it->second.snapshot->state.isActive())
        return;
    if (it->second.snapshot->pause == pause)
        return;
    if (auto meter = meters_.find(id); meter != meters_.end())
        meter->second.reset();
    Mutation mutation = [pause = std::move(pause)](TransferSnapshot& snapshot) {
        snapshot.pause = pause;
    };
    updateNow(id, std::move(mutation));
}

TransferFileSnapshot* TransferStore::findFile(const Uuid& id, TransferSnapshot& snapshot,
                                              const std::string& fileID) {
    if (!snapshot.state.isActive()) {
        // An ended transfer's files change rarely (a file moved after saving): no index is kept.
        // Searched without changing, so that only the found file's chunk is made the store's.
        const auto& files = std::as_const(snapshot.files);
        auto found =
            std::find_if(files.begin(), files.end(),
                         [&](const TransferFileSnapshot& file) { return file.id == fileID; });
        return found == files.end()
                   ? nullptr
                   : &snapshot.files[static_cast<std::size_t>(found - files.begin())];
    }
    auto& index = fileIndex_[id];
    const auto& files = snapshot.files;
    auto byID = [&files](std::uint32_t position, const std::string& wanted) {
        return files[position].id < wanted;
    };
    auto lookUp = [&]() -> TransferFileSnapshot* {
        auto found = std::lower_bound(index.begin(), index.end(), fileID, byID);
        if (found == index.end() || *found >= files.size() || files[*found].id != fileID)
            return nullptr;
        return &snapshot.files[*found];  // only this file's chunk is made the store's
    };
    // The index is rebuilt whenever it no longer matches the files (a mutation may reorder,
    // add or remove them); a lookup is then one binary search instead of a walk of every file.
    if (index.size() == files.size())
        if (auto* file = lookUp())
            return file;
    if (files.size() > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    index.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        index[i] = static_cast<std::uint32_t>(i);
    // Stable, so that of files sharing an ID the first is found, as a walk would.
    std::stable_sort(index.begin(), index.end(), [&files](std::uint32_t a, std::uint32_t b) {
        return files[a].id < files[b].id;
    });
    index.shrink_to_fit();
    return lookUp();
}

void TransferStore::setFileStateNow(const Uuid& id, const std::string& fileID,
                                    TransferFileState state,
                                    std::optional<std::filesystem::path> localURL,
                                    std::optional<bool> verified) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    if (auto* file = findFile(id, writable(it->second), fileID)) {
        file->state = std::move(state);
        if (file->state.kind == TransferFileState::Kind::done)
            file->transferred = file->size;
        if (localURL)
            file->localURL = std::move(*localURL);
        if (verified)
            file->verified = *verified;
    }
    // Still published when unchanged. A transfer of many files moves one file after another:
    // publishing its whole snapshot at once for each would cost every subscriber a copy of
    // every file per file, so file states are paced like byte progress.
    publishPaced(id);
}

void TransferStore::setProgressNow(const Uuid& id, const std::string& fileID,
                                   std::int64_t transferred) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    auto& snapshot = writable(it->second);
    auto* file = findFile(id, snapshot, fileID);
    if (!file)
        return;
    file->transferred = transferred;
    if (file->state.kind == TransferFileState::Kind::queued)
        file->state = TransferFileState::transferring();
    if (snapshot.state.kind == TransferState::Kind::waitingForAcceptance)
        snapshot.state = TransferState::transferring();
    publishPaced(id);
}

void TransferStore::publishPaced(const Uuid& id) {
    const double t = now_();
    const auto last = lastPublish_.find(id);
    const double lastTime =
        last == lastPublish_.end() ? -std::numeric_limits<double>::infinity() : last->second;
    // Each publish has every subscriber walk every file of the snapshot (totals, groups, rows):
    // a transfer of very many files is published less often, in proportion, so that the walks
    // cost each file the same.
    double interval = progressInterval_;
    if (auto it = transfers_.find(id); it != transfers_.end())
        interval *= std::max(
            1.0, static_cast<double>(it->second.snapshot->files.size()) / kFilesPerInterval);
    if (t - lastTime >= interval) {
        publishTransfer(id);
        return;
    }
    if (scheduled_.contains(id))
        return;  // the pending publish carries this value
    scheduled_.insert(id);
    scheduleDelayedPublish(id, interval - (t - lastTime));
}

void TransferStore::scheduleDelayedPublish(const Uuid& id, double delay) {
    auto task = delayedPublish(weak_from_this(), sleeper_, id, std::max(delay, minimumDelay));
    spawnDetached(strand(), std::move(task));
}

// Spawned on the strand, so it is back on it after the sleep. Holds the store only weakly:
// a pending delay never keeps a store alive.
asio::awaitable<void> TransferStore::delayedPublish(std::weak_ptr<TransferStore> store,
                                                    std::shared_ptr<Sleeper> sleeper, Uuid id,
                                                    double delay) {
    try {
        co_await sleeper->sleep(Seconds(delay));
    } catch (...) {
        // A cancelled or failed sleep still publishes.
    }
    if (auto self = store.lock())
        self->publishScheduled(id);
}

void TransferStore::publishScheduled(const Uuid& id) {
    scheduled_.erase(id);
    if (transfers_.contains(id))
        publishTransfer(id);
}

void TransferStore::publishTransfer(const Uuid& id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    const double t = now_();
    if (it->second.snapshot->state.isActive()) {
        auto& snapshot = writable(it->second);
        auto& meter = meters_.try_emplace(id, meterWindow).first->second;
        const std::int64_t moved = snapshot.transferredBytes();
        meter.record(moved, t);
        snapshot.bytesPerSecond = meter.bytesPerSecond();
        snapshot.secondsRemaining =
            meter.secondsRemaining(saturatingSub(snapshot.totalBytes(), moved));
        lastPublish_.insert_or_assign(id, t);
    } else {
        lastPublish_.erase(id);  // nothing of an ended transfer is paced
    }
    it->second.lent = true;
    hub_->publish(EngineEvent::sharedTransfer(it->second.snapshot));
}

void TransferStore::removeNow(const Uuid& id) {
    if (transfers_.erase(id) == 0)
        return;
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    meters_.erase(id);
    lastPublish_.erase(id);
    fileIndex_.erase(id);
    // `scheduled_` stays: a pending delayed publish finds no snapshot and only clears its mark.
    hub_->publish(EngineEvent::transferRemoved(id));
}

}  // namespace tidewick
