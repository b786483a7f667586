/*
 * Runs a link's jobs one at a time, now or after a delay, behind one interface with two
 * implementations. The Asio one puts both posted jobs and timer callbacks on a single strand; the
 * manual one holds them in containers until runUntilIdle() or advance() is called. In both, a
 * delayed job checks its cancelled flag just before it would run.
 */
#include "kit/browserlink/link_queue.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace tidewick {

namespace link_queue_detail {

class TimerJob final : public BrowserLinkQueue::DelayedJob {
public:
    explicit TimerJob(const asio::strand<asio::any_io_executor>& strand) : timer(strand) {}
    void cancel() override {
        // The timer may have expired with its callback already queued, and then cancel() cannot
        // turn it into an error. The flag stops the job in that case.
        cancelled = true;
        timer.cancel();
    }
    asio::steady_timer timer;
    bool cancelled = false;  // touched only on the strand
};

}  // namespace link_queue_detail

AsioLinkQueue::AsioLinkQueue(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}

void AsioLinkQueue::post(std::function<void()> job) { asio::post(strand_, std::move(job)); }

std::shared_ptr<BrowserLinkQueue::DelayedJob> AsioLinkQueue::postAfter(Seconds delay, std::function<void()> job) {
    auto timerJob = std::make_shared<link_queue_detail::TimerJob>(strand_);
    timerJob->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
    // The callback holds the job object, so the timer lives until it fires. Dropping the returned
    // handle does not cancel anything.
    timerJob->timer.async_wait([timerJob, job = std::move(job)](const std::error_code& error) {
        // A cancelled timer still calls back (operation_aborted): the job must not run then.
        if (!error && !timerJob->cancelled)
            job();
    });
    return timerJob;
}

BrowserLinkQueue::Seconds AsioLinkQueue::now() const {
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch());
}

struct ManualLinkQueue::Delayed final : BrowserLinkQueue::DelayedJob {
    std::function<void()> job;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

void ManualLinkQueue::post(std::function<void()> job) { ready_.push_back(std::move(job)); }

std::shared_ptr<BrowserLinkQueue::DelayedJob> ManualLinkQueue::postAfter(Seconds delay, std::function<void()> job) {
    auto delayed = std::make_shared<Delayed>();
    delayed->job = std::move(job);
    // Keyed by absolute due time; entries with equal times keep the order they were added in.
    delayed_.emplace((now_ + delay).count(), delayed);
    return delayed;
}

void ManualLinkQueue::runUntilIdle() {
    while (!ready_.empty()) {
        // Taken out before it runs, since the job may post and make the vector reallocate.
        auto job = std::move(ready_.front());
        ready_.erase(ready_.begin());
        job();
    }
}

void ManualLinkQueue::advance(Seconds by) {
    const double until = (now_ + by).count();
    runUntilIdle();
    while (!delayed_.empty() && delayed_.begin()->first <= until) {
        auto [at, delayed] = *delayed_.begin();
        delayed_.erase(delayed_.begin());
        // The clock stands at the due time while the job runs, so new delays count from there. In
        // advance(10), a job due at 4 that schedules another after 3 gets it run at 7, within the
        // same call.
        now_ = Seconds(at);
        if (!delayed->cancelled)
            delayed->job();
        runUntilIdle();
    }
    now_ = Seconds(until);
}

std::size_t ManualLinkQueue::pendingDelayedJobs() const {
    std::size_t count = 0;
    for (const auto& [at, delayed] : delayed_)
        count += delayed->cancelled ? 0 : 1;
    return count;
}

}  // namespace tidewick
