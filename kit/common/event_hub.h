#pragma once
// Fans events of one type out to any number of asynchronous subscribers. Each subscriber has
// its own stream that keeps the newest `bufferSize` undelivered events (older ones are dropped),
// so a slow consumer never holds up a publisher or the other subscribers. A hub may be given a
// rule by which a newer event replaces an undelivered older one (a whole list replacing the
// previous list), so that a lagging subscriber holds one of them, not 256.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/common/event_stream.h"

namespace tidewick {

template <typename Event>
class EventHub {
public:
    static constexpr std::size_t bufferSize = 256;

    // (buffered, incoming): true when the incoming event makes the buffered one worthless.
    using Supersedes = std::function<bool(const Event&, const Event&)>;

    explicit EventHub(Supersedes supersedes = {}) : supersedes_(std::move(supersedes)) {}
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // A new subscriber: it receives `initial` first, then every event published from now on.
    // Dropping the stream (the consumer stops reading) removes the subscriber.
    EventStream<Event> subscribe(std::vector<Event> initial = {}) {
        auto [stream, continuation] = EventStream<Event>::make({bufferSize, supersedes_});
        for (auto& event : initial)
            continuation.yield(std::move(event));
        std::uint64_t key;
        {
            std::lock_guard lock(shared_->mutex);
            key = shared_->nextKey++;
            shared_->continuations.emplace(key, continuation);
        }
        // Outside the lock: the callback runs at once when the stream has already ended.
        std::weak_ptr<Shared> weak = shared_;
        continuation.setOnTermination([weak, key] {
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->continuations.erase(key);
            }
        });
        return std::move(stream);
    }

    // Hands `event` to every current subscriber; never blocks on one of them.
    void publish(const Event& event) {
        auto targets = currentContinuations();
        for (const auto& continuation : targets)
            continuation.yield(event);
    }

    // Ends every current stream (after what each has buffered) and forgets the subscribers.
    // The hub stays usable.
    void finish() {
        std::vector<typename EventStream<Event>::Continuation> targets;
        {
            std::lock_guard lock(shared_->mutex);
            targets.reserve(shared_->continuations.size());
            for (auto& [key, continuation] : shared_->continuations)
                targets.push_back(continuation);
            shared_->continuations.clear();
        }
        for (const auto& continuation : targets)
            continuation.finish();
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->continuations.size();
    }

private:
    // Held apart from the hub so a subscriber's termination callback can hold it weakly.
    struct Shared {
        std::mutex mutex;
        std::uint64_t nextKey = 0;
        std::map<std::uint64_t, typename EventStream<Event>::Continuation> continuations;
    };

    std::vector<typename EventStream<Event>::Continuation> currentContinuations() const {
        std::lock_guard lock(shared_->mutex);
        std::vector<typename EventStream<Event>::Continuation> targets;
        targets.reserve(shared_->continuations.size());
        for (const auto& [key, continuation] : shared_->continuations)
            targets.push_back(continuation);
        return targets;
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    const Supersedes supersedes_;
};

}  // namespace tidewick
