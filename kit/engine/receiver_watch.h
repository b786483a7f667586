#pragma once
// A long wait on the receiver's answer (its user deciding on an offer, a large file being
// checked) is watched from the side: the receiver is asked for its info now and then on
// connections of their own. A receiver that keeps leaving these unanswered has gone (it froze,
// or left the network without closing anything), and the wait is cut short instead of running
// out its whole deadline.

#include <asio.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "kit/common/cancellation.h"
#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/common/task_group.h"
#include "kit/foundations/peer.h"
#include "kit/http/transport.h"

namespace tidewick {

struct ReceiverWatch {
    std::shared_ptr<LocalSendClient> client{};
    Peer peer{};
    std::shared_ptr<Sleeper> sleeper{};
    double interval = 5;  // seconds between two asks; below 0.01 is 0.01
};

namespace receiver_watch {

// Asks until `stop` is cancelled; calls `gone` (once, then returns) when several asks in a row
// went unanswered.
asio::awaitable<void> watch(ReceiverWatch watch, CancellationToken stop,
                            std::function<void()> gone);
// What a wait cut short by the watch fails with: the connection broke off, as when the
// receiver closes it.
TransportError goneError(const Peer& peer);

}  // namespace receiver_watch

// Awaits `work` while `watch` asks the receiver; a receiver that stopped answering cancels the
// work, which then fails with `receiver_watch::goneError`. Cancelling `task` cancels the work.
template <typename T>
asio::awaitable<T> whileReceiverAnswers(ReceiverWatch watch, CancellationToken task,
                                        asio::awaitable<T> work) {
    const auto peer = watch.peer;
    CancellationToken cut;
    auto relay = task.onCancel([cut]() mutable { cut.cancel(); });
    auto gone = std::make_shared<std::atomic<bool>>(false);
    CancellationToken watching;
    auto onGone = [cut, gone]() mutable {
        gone->store(true);
        cut.cancel();
    };
    spawnDetached(co_await asio::this_coro::executor,
                  receiver_watch::watch(std::move(watch), watching, std::move(onGone)));
    std::exception_ptr error;
    std::optional<T> value;
    try {
        value.emplace(co_await cancellable(cut, std::move(work)));
    } catch (...) {
        error = std::current_exception();
    }
    watching.cancel();
    if (gone->load() && !task.isCancelled())
        throw receiver_watch::goneError(peer);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*value);
}

}  // namespace tidewick
