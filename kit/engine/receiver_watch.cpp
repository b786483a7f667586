#include "kit/engine/receiver_watch.h"

#include <algorithm>

#include "kit/engine/outgoing_context.h"

namespace tidewick::receiver_watch {

namespace {

// One slow answer is load on the receiver's side; three in a row is nobody there.
constexpr int kMissesInARow = 3;
// As long as a device that is away gets to answer when the engine polls for it.
constexpr double kAskTimeout = 2;

}  // namespace

asio::awaitable<void> watch(ReceiverWatch watch, CancellationToken stop,
                            std::function<void()> gone) {
    const Seconds interval(std::max(watch.interval, 0.01));
    int missed = 0;
    for (;;) {
        try {
            co_await watch.sleeper->sleep(interval, stop);
        } catch (...) {
        }
        if (stop.isCancelled())
            co_return;
        try {
            co_await cancellable(stop, watch.client->info(watch.peer.host, watch.peer.port,
                                                          watch.peer.scheme,
                                                          LocalSendClient::Seconds(kAskTimeout)));
            missed = 0;
        } catch (...) {
            if (stop.isCancelled())
                co_return;
            // Any answer, a refusal too, says somebody is there.
            if (!isInterruption(std::current_exception())) {
                missed = 0;
                continue;
            }
            if (++missed >= kMissesInARow) {
                gone();
                co_return;
            }
        }
    }
}

TransportError goneError(const Peer& peer) {
    return TransportError::unreachable(peer.alias + " stopped answering");
}

}  // namespace tidewick::receiver_watch
