#include "app/core/request_queue.h"

namespace tidewick::app {

void RequestQueue::decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) {
    waiting_.push_back({std::move(request), std::move(answer)});
    const bool becameCurrent = waiting_.size() == 1;
    notifyWaiting();
    if (becameCurrent)
        advance();
}

void RequestQueue::expire(const Uuid& requestID) {
    remove(requestID, IncomingDecision::decline());
}

void RequestQueue::presentText(const std::string& text, const TransferPeer&) {
    texts.push_back(text);
}

void RequestQueue::resolve(const Uuid& requestID, bool accept) {
    for (const auto& entry : waiting_)
        if (entry.request.id == requestID) {
            remove(requestID, accept ? IncomingDecision::acceptAll(entry.request)
                                     : IncomingDecision::decline());
            return;
        }
}

void RequestQueue::remove(const Uuid& requestID, IncomingDecision decision) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const Waiting& entry) { return entry.request.id == requestID; });
    if (it == waiting_.end())
        return;
    const bool wasCurrent = it == waiting_.begin();
    auto answer = std::move(it->answer);
    waiting_.erase(it);
    if (wasCurrent)
        panelOpen_ = false;
    notifyWaiting();
    // The answer goes out after the list is consistent: it may lead straight to new events.
    answer(std::move(decision));
    if (wasCurrent && !waiting_.empty())
        advance();
}

void RequestQueue::advance() {
    const auto request = waiting_.front().request;
    if (shouldDefer && shouldDefer(request))
        return;
    present();
}

void RequestQueue::present() {
    if (waiting_.empty())
        return;
    panelOpen_ = true;
    if (showPanel)
        showPanel(waiting_.front().request);
}

std::optional<IncomingRequest> RequestQueue::current() const {
    if (waiting_.empty())
        return std::nullopt;
    return waiting_.front().request;
}

std::vector<IncomingRequest> RequestQueue::waiting() const {
    std::vector<IncomingRequest> requests;
    for (const auto& entry : waiting_)
        requests.push_back(entry.request);
    return requests;
}

void RequestQueue::notifyWaiting() {
    if (onWaitingChange)
        onWaitingChange(waiting());
}

}  // namespace tidewick::app
