#pragma once
// The incoming-request presenter's queue: requests wait in arrival order, the first is the
// current one and is shown in the request panel, unless the notifier takes it over while the
// application is in the background. The panel itself belongs to the receiving interface,
// which plugs in through `showPanel`; until it exists, a request waits for `resolve` (from a
// notification action).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_model.h"

namespace tidewick::app {

class RequestQueue final : public IncomingRequestPresenter {
public:
    // Asked each time a request becomes the current one: true keeps the panel closed.
    std::function<bool(const IncomingRequest&)> shouldDefer;
    // After every change of the waiting list: the current request first, then the queue.
    std::function<void(const std::vector<IncomingRequest>&)> onWaitingChange;
    // Opens (or fronts) the panel for a request; the receiving interface sets it.
    std::function<void(const IncomingRequest&)> showPanel;

    void decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) override;
    void expire(const Uuid& requestID) override;
    void presentText(const std::string& text, const TransferPeer& sender) override;

    // Answers a waiting request with all its files or a decline; an unknown ID is ignored.
    void resolve(const Uuid& requestID, bool accept);
    // Opens the panel for the current request.
    void present();
    std::optional<IncomingRequest> current() const;
    bool panelOpen() const { return panelOpen_; }
    std::vector<IncomingRequest> waiting() const;
    // Received texts shown as message cards (never in the waiting list).
    std::vector<std::string> texts;

private:
    struct Waiting {
        IncomingRequest request;
        std::function<void(IncomingDecision)> answer;
    };
    void remove(const Uuid& requestID, IncomingDecision decision);
    void advance();
    void notifyWaiting();

    std::vector<Waiting> waiting_;
    bool panelOpen_ = false;
};

}  // namespace tidewick::app
