#pragma once
// The one bridge between the kit and Qt: it owns the engine's io_context threads, starts
// engine coroutines there and hands their results to the Qt main thread as queued calls,
// only while the receiving QObject lives. Nothing else in the application crosses threads.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "kit/common/runtime.h"
#include "kit/common/timestamp.h"

namespace tidewick::app {

class EngineBridge {
public:
    explicit EngineBridge(unsigned threads = 2) : runtime_(std::make_unique<Runtime>(threads)) {}
    explicit EngineBridge(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
    ~EngineBridge() { runtime_->stop(); }
    EngineBridge(const EngineBridge&) = delete;
    EngineBridge& operator=(const EngineBridge&) = delete;

    Executor executor() { return runtime_->executor(); }

    // Runs `work` on the Qt main thread, later, if `context` still lives then. Any thread.
    static void toMain(QObject* context, std::function<void()> work) {
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, work = std::move(work)] {
                if (guard)
                    work();
            },
            Qt::QueuedConnection);
    }

    // Starts `work` on the engine's executor; `done(error)` or `done(error, value)` runs on the
    // main thread once it ends, unless `context` is gone by then.
    template <typename T, typename Done>
    void start(QObject* context, asio::awaitable<T> work, Done done) {
        QPointer<QObject> guard(context);
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(executor(), std::move(work),
                           [guard, done = std::move(done)](std::exception_ptr error) mutable {
                               toMain(guard,
                                      [done = std::move(done), error]() mutable { done(error); });
                           });
        } else {
            asio::co_spawn(
                executor(), std::move(work),
                [guard, done = std::move(done)](std::exception_ptr error, T value) mutable {
                    toMain(guard,
                           [done = std::move(done), error, value = std::move(value)]() mutable {
                               done(error, std::move(value));
                           });
                });
        }
    }
    // Fire and forget: a failure is dropped (the engine reports its own problems as events).
    void start(QObject* context, asio::awaitable<void> work) {
        start(context, std::move(work), [](std::exception_ptr) {});
    }

private:
    std::unique_ptr<Runtime> runtime_;
};

// Main-thread time: "now" and delayed calls. Tests replace it to drive time by hand.
class MainTimers {
public:
    virtual ~MainTimers() = default;
    virtual Timestamp now() const = 0;
    // Calls `work` on the main thread after `seconds`; calling the result cancels it.
    virtual std::function<void()> after(double seconds, std::function<void()> work) = 0;
};

class QtMainTimers final : public MainTimers {
public:
    Timestamp now() const override { return wallClockNow(); }
    std::function<void()> after(double seconds, std::function<void()> work) override {
        auto live = std::make_shared<bool>(true);
        QTimer::singleShot(static_cast<int>(seconds * 1000.0 + 0.5), QCoreApplication::instance(),
                           [live, work = std::move(work)] {
                               if (*live)
                                   work();
                           });
        return [live] { *live = false; };
    }
    static std::shared_ptr<QtMainTimers> shared() {
        static auto timers = std::make_shared<QtMainTimers>();
        return timers;
    }
};

}  // namespace tidewick::app
