#pragma once
// A periodic job of an object held only weakly, so a pending tick never keeps it alive.

#include <asio.hpp>

#include <memory>
#include <utility>

#include "kit/common/cancellation.h"
#include "kit/common/clock.h"

namespace tidewick {

// Every `interval`, awaits `tick(owner)`, which gives whether to go on. Ends when `token` is
// cancelled (the sleep throws only then), when the owner is gone, or when a tick gives false.
// The owner is held for the length of one tick only.
template <typename Owner, typename Tick>
asio::awaitable<void> tickWhileAlive(std::weak_ptr<Owner> owner, Seconds interval,
                                     std::shared_ptr<Sleeper> sleeper, CancellationToken token,
                                     Tick tick) {
    for (;;) {
        if (token.isCancelled())
            co_return;
        try {
            co_await sleeper->sleep(interval, token);
        } catch (...) {
            co_return;
        }
        if (token.isCancelled())
            co_return;
        auto strong = owner.lock();
        if (!strong)
            co_return;
        if (!co_await tick(*strong))
            co_return;
    }
}

}  // namespace tidewick
