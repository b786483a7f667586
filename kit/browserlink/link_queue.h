#pragma once
// The one serial queue everything of a browser link runs on: its connections, their timers and
// the engine. An Asio strand in the program; a queue with a hand-driven clock in tests, so that
// a 30 s time-out passes without waiting.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

namespace tidewick {

class BrowserLinkQueue {
public:
    using Seconds = std::chrono::duration<double>;

    // A job scheduled for later; once cancelled it never runs.
    class DelayedJob {
    public:
        virtual ~DelayedJob() = default;
        virtual void cancel() = 0;
    };

    virtual ~BrowserLinkQueue() = default;
    virtual void post(std::function<void()> job) = 0;
    virtual std::shared_ptr<DelayedJob> postAfter(Seconds delay, std::function<void()> job) = 0;
    // The queue's own steady clock, on which its delays run; only differences mean anything.
    virtual Seconds now() const = 0;
};

class AsioLinkQueue final : public BrowserLinkQueue, public std::enable_shared_from_this<AsioLinkQueue> {
public:
    explicit AsioLinkQueue(const asio::any_io_executor& executor);
    void post(std::function<void()> job) override;
    std::shared_ptr<DelayedJob> postAfter(Seconds delay, std::function<void()> job) override;
    Seconds now() const override;
    const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

private:
    asio::strand<asio::any_io_executor> strand_;
};

// Runs jobs only when the test says so; time moves only through `advance`.
class ManualLinkQueue final : public BrowserLinkQueue {
public:
    void post(std::function<void()> job) override;
    std::shared_ptr<DelayedJob> postAfter(Seconds delay, std::function<void()> job) override;
    // Runs posted jobs (and the jobs they post) until none is left.
    void runUntilIdle();
    // Moves the clock, running every delayed job that falls due, in order, and what they post.
    void advance(Seconds by);
    Seconds now() const override { return now_; }
    std::size_t pendingDelayedJobs() const;

private:
    struct Delayed;
    std::vector<std::function<void()>> ready_;
    std::multimap<double, std::shared_ptr<Delayed>> delayed_;
    Seconds now_{0};
};

}  // namespace tidewick
