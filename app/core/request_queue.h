#pragma once
// The incoming-request presenter's queue: requests and received texts wait in arrival order;
// the first is the current item and is shown in the floating panel, unless the notifier takes
// a current request over while the application is in the background. The panel itself belongs
// to the receiving interface, which plugs in through the panel hooks and answers through
// `finish` with the serial of the item it shows, so that a late answer (after an expiry or an
// answer from a notification) never lands on the item shown next.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_model.h"

namespace tidewick::app {

// One item of the queue: a request that waits for an answer, or a received text (no answer).
struct IncomingItem {
    std::uint64_t serial = 0;
    std::optional<IncomingRequest> request;
    std::string text;  // a received text; empty for a request
    TransferPeer sender;

    // The text the card shows: a received text, or a request that is one text message.
    std::optional<std::string> message() const;
};

class RequestQueue final : public IncomingRequestPresenter {
public:
    // Asked each time a request becomes the current one: true keeps the panel closed.
    std::function<bool(const IncomingRequest&)> shouldDefer;
    // After every change of the waiting list: the current request first, then the queue.
    std::function<void(const std::vector<IncomingRequest>&)> onWaitingChange;
    // Opens a new panel for the current item; the receiving interface sets it.
    std::function<void(const IncomingItem&)> showPanel;
    // Orders the current panel out (it is answered, expired or answered elsewhere).
    std::function<void()> closePanel;
    // Brings the open panel forward.
    std::function<void()> frontPanel;
    // Notes a text accepted in a prompt, so the finished transfer does not show it again.
    std::function<void(const std::string&)> noteText;
    // After every change of what waits or of whether its panel is on screen.
    std::function<void()> onStateChange;

    void decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) override;
    void expire(const Uuid& requestID) override;
    void presentText(const std::string& text, const TransferPeer& sender) override;

    // Answers a waiting request with all its files or a decline; an unknown ID is ignored.
    void resolve(const Uuid& requestID, bool accept);
    // Brings the panel forward, or opens it for the current item.
    void present();
    // The person put the open panel out of the way (Escape): its item keeps waiting.
    void putAside();
    // The panel's answer for the item with `serial`; dropped unless that item is current.
    void finish(std::uint64_t serial, IncomingDecision decision);

    std::optional<IncomingRequest> current() const;
    const std::optional<IncomingItem>& currentItem() const { return current_; }
    bool panelOpen() const { return panelOpen_; }
    // Whether the current item's panel is on screen: open and not put aside.
    bool panelShown() const { return panelOpen_ && !aside_; }
    std::vector<IncomingRequest> waiting() const;
    std::size_t queued() const { return queue_.size(); }

private:
    struct Entry {
        IncomingItem item;
        std::function<void(IncomingDecision)> answer;  // requests only
    };
    void finishCurrent(IncomingDecision decision);
    void showNext();
    void show();
    void notifyWaiting();
    void notifyState();

    std::vector<Entry> queue_;
    std::optional<IncomingItem> current_;
    std::function<void(IncomingDecision)> currentAnswer_;
    bool panelOpen_ = false;
    bool aside_ = false;
    std::uint64_t nextSerial_ = 1;
};

}  // namespace tidewick::app
