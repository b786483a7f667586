#pragma once
// The one place where an engine's live transfers live. Every change goes through the store,
// which publishes the new snapshot through the engine's hub, fills in speed and time left
// while a transfer is active, stamps the finishing time, and throttles byte progress and file
// states to one immediate publish per progress interval per transfer (the rest goes out in one
// delayed publish). Changes of the transfer itself (insert, update, pause) go out at once.

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/common/unique_function.h"
#include "kit/common/uuid.h"
#include "kit/engine/engine_event.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick {

// Seconds on a clock that never goes backwards.
using MonotonicClock = std::function<double()>;

struct TransferStoreOptions {
    double progressInterval = 0.25;  // minimum spacing of progress publishes
    MonotonicClock now;              // throttling and speed; none: the uptime clock
    std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();  // delayed publishes
    std::shared_ptr<Clock> dateClock = SystemClock::shared();  // finishedAt
};

class TransferStore final : public Actor, public std::enable_shared_from_this<TransferStore> {
    struct Private {};

public:
    // Applied in place; it must not block, suspend or call back into the store.
    using Mutation = UniqueFunction<void(TransferSnapshot&)>;
    static constexpr double meterWindow = 5.0;
    // A delayed publish never sleeps less than this.
    static constexpr double minimumDelay = 0.01;

    using Options = TransferStoreOptions;

    static std::shared_ptr<TransferStore> make(const Executor& executor,
                                               std::shared_ptr<EngineEventHub> hub,
                                               Options options = {});
    TransferStore(Private, const Executor& executor, std::shared_ptr<EngineEventHub> hub,
                  Options options);

    // Every transfer, in the order of first insertion.
    asio::awaitable<std::vector<TransferSnapshot>> all();
    // The same, shared with the store rather than copied.
    asio::awaitable<std::vector<std::shared_ptr<const TransferSnapshot>>> allShared();
    asio::awaitable<std::optional<TransferSnapshot>> snapshot(Uuid id);
    // The same, shared with the store rather than copied; null when there is no such transfer.
    asio::awaitable<std::shared_ptr<const TransferSnapshot>> shared(Uuid id);

    asio::awaitable<void> insert(TransferSnapshot snapshot);
    asio::awaitable<void> update(Uuid id, Mutation mutation);
    // `localURL` and `verified` change the file only when given.
    asio::awaitable<void> setFileState(Uuid id, std::string fileID, TransferFileState state,
                                       std::optional<std::filesystem::path> localURL = std::nullopt,
                                       std::optional<bool> verified = std::nullopt);
    asio::awaitable<void> setPause(Uuid id, std::optional<TransferPause> pause);
    asio::awaitable<void> setProgress(Uuid id, std::string fileID, std::int64_t transferred);
    asio::awaitable<void> remove(Uuid id);
    asio::awaitable<void> removeFinished();

    // The live bookkeeping the store holds beside the snapshots: speed meters, file indexes and
    // publish times, one of each per transfer at most. An ended transfer keeps none of it.
    struct Bookkeeping {
        std::size_t meters = 0;
        std::size_t fileIndexes = 0;
        std::size_t publishTimes = 0;
        friend bool operator==(const Bookkeeping&, const Bookkeeping&) = default;
    };
    asio::awaitable<Bookkeeping> bookkeeping();

    // Seconds since an arbitrary start on the monotonic clock (the default `now`).
    static double uptimeSeconds();

private:
    // Runs `body` on the strand and gives its result.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> perform(F body);

    void insertNow(TransferSnapshot snapshot);
    void updateNow(const Uuid& id, Mutation mutation);
    void setPauseNow(const Uuid& id, std::optional<TransferPause> pause);
    void setFileStateNow(const Uuid& id, const std::string& fileID, TransferFileState state,
                         std::optional<std::filesystem::path> localURL,
                         std::optional<bool> verified);
    void setProgressNow(const Uuid& id, const std::string& fileID, std::int64_t transferred);
    // At once when the last publish is one interval old, else in one delayed publish. The
    // interval grows with the files beyond this many.
    static constexpr double kFilesPerInterval = 10'000;
    void publishPaced(const Uuid& id);
    TransferFileSnapshot* findFile(const Uuid& id, TransferSnapshot& snapshot,
                                   const std::string& fileID);
    void removeNow(const Uuid& id);
    void publishScheduled(const Uuid& id);
    void publishTransfer(const Uuid& id);
    void scheduleDelayedPublish(const Uuid& id, double delay);
    static asio::awaitable<void> delayedPublish(std::weak_ptr<TransferStore> store,
                                                std::shared_ptr<Sleeper> sleeper, Uuid id,
                                                double delay);

    // Each transfer's snapshot is published without a copy and then shared with its
    // subscribers; the first change after that works on a copy of its own (copy on write)
    // while any of them still holds it, and on the snapshot itself once none does. The copy
    // shares the files in chunks: a change copies only the chunks of the files it changes.
    struct Held {
        std::shared_ptr<TransferSnapshot> snapshot;
        bool lent = false;
    };
    // The held snapshot, ready to change.
    static TransferSnapshot& writable(Held& held);

    std::map<Uuid, Held> transfers_;
    std::vector<Uuid> order_;
    std::map<Uuid, ThroughputMeter> meters_;
    std::map<Uuid, double> lastPublish_;
    std::set<Uuid> scheduled_;
    // Each transfer's file positions in the order of their IDs: a lookup is a binary search,
    // at four bytes a file rather than a tree node and a copy of the ID.
    std::map<Uuid, std::vector<std::uint32_t>> fileIndex_;
    std::shared_ptr<EngineEventHub> hub_;
    double progressInterval_;
    MonotonicClock now_;
    std::shared_ptr<Sleeper> sleeper_;
    std::shared_ptr<Clock> dateClock_;
};

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> TransferStore::perform(F body) {
    std::shared_ptr<const void> self = shared_from_this();  // alive until the work is done
    co_return co_await performOnStrand(std::move(self), std::move(body));
}

}  // namespace tidewick
