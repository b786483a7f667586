#pragma once
// A transfer store on a single-threaded context and a clock moved by hand, with every event its
// hub publishes collected in order: for tests that drive the store's delays (and whatever works
// on it) step by step.

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/engine/transfer_store.h"

namespace tidewick::testing {

class ManualStoreHarness {
protected:
    explicit ManualStoreHarness(double startUnixSeconds)
        : time(std::make_shared<ManualTime>(timestampFromUnix(startUnixSeconds))) {}

    // Makes the store and starts collecting its events; for SetUp.
    void startStore() {
        TransferStoreOptions options;
        options.now = [time = time] { return unixSeconds(time->now()); };
        options.sleeper = time;
        options.dateClock = time;
        store = TransferStore::make(executor(), hub, options);
        collector = spawnFuture(executor(), collect(hub->subscribe()));
        pollReady(context);
    }

    // Ends the collection; for TearDown.
    void finishEvents() {
        hub->finish();
        pollReady(context);
        collector.get();
    }

    Executor executor() { return context.get_executor(); }

    // Runs `work` as far as it goes without the clock moving; it must finish.
    template <typename T>
    T run(asio::awaitable<T> work) {
        auto result = spawnFuture(executor(), std::move(work));
        pollReady(context);
        if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            throw std::runtime_error("the operation is still waiting");
        return result.get();
    }

    // What `pick` finds in the collected events, in order; it gives a pointer, or null to skip.
    template <typename Pick>
    auto collected(Pick pick) const {
        using Value = std::remove_cvref_t<decltype(*pick(std::declval<const EngineEvent&>()))>;
        std::vector<Value> values;
        for (const auto& event : events)
            if (const auto* value = pick(event))
                values.push_back(*value);
        return values;
    }

    asio::io_context context;
    std::shared_ptr<ManualTime> time;
    std::shared_ptr<EngineEventHub> hub = std::make_shared<EngineEventHub>();
    std::shared_ptr<TransferStore> store;
    std::vector<EngineEvent> events;
    std::future<void> collector;

private:
    asio::awaitable<void> collect(EventStream<EngineEvent> stream) {
        while (auto event = co_await stream.next())
            events.push_back(std::move(*event));
    }
};

}  // namespace tidewick::testing
