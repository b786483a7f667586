/*
 * Puts incoming requests and texts before the user one at a time and returns each request's
 * decision through its callback. New items join queue_; showNext moves the first one to current_
 * when that is free, then opens a panel or leaves a request to a notification. Ending the current
 * item goes through finishCurrent, which answers, closes the panel and brings up the next, while a
 * request still in the queue is answered and erased in place. Nothing here takes a lock, so calls
 * must not overlap across threads.
 */
#include "app/core/request_queue.h"

#include <algorithm>

namespace tidewick::app {

std::optional<std::string> IncomingItem::message() const {
    if (request)
        return request->text();
    return text;
}

void RequestQueue::decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) {
    IncomingItem item;
    item.serial = nextSerial_++;
    // Copied before the next line moves the request away.
    item.sender = request.sender;
    item.request = std::move(request);
    queue_.push_back({std::move(item), std::move(answer)});
    showNext();
    notifyWaiting();
}

void RequestQueue::presentText(const std::string& text, const TransferPeer& sender) {
    IncomingItem item;
    item.serial = nextSerial_++;
    item.text = text;
    item.sender = sender;
    // A text expects no decision, so its callback is empty and finishCurrent skips it.
    queue_.push_back({std::move(item), {}});
    showNext();
}

void RequestQueue::expire(const Uuid& requestID) {
    if (current_ && current_->request && current_->request->id == requestID) {
        finishCurrent(IncomingDecision::decline());
        return;
    }
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& entry) {
        return entry.item.request && entry.item.request->id == requestID;
    });
    if (it == queue_.end())
        return;
    // The callback is moved out and the entry erased before the call, so a callback that re-enters
    // the queue cannot find this request and answer it twice.
    auto answer = std::move(it->answer);
    queue_.erase(it);
    answer(IncomingDecision::decline());
    notifyWaiting();
}

void RequestQueue::resolve(const Uuid& requestID, bool accept) {
    auto decisionFor = [&](const IncomingRequest& request) {
        if (!accept)
            return IncomingDecision::decline();
        // Accepting a request that carries text also passes the text to noteText; declining does
        // not.
        if (auto text = request.text(); text && noteText)
            noteText(*text);
        return IncomingDecision::acceptAll(request);
    };
    if (current_ && current_->request && current_->request->id == requestID) {
        finishCurrent(decisionFor(*current_->request));
        return;
    }
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& entry) {
        return entry.item.request && entry.item.request->id == requestID;
    });
    if (it == queue_.end())
        return;
    auto decision = decisionFor(*it->item.request);
    auto answer = std::move(it->answer);
    queue_.erase(it);
    answer(std::move(decision));
    notifyWaiting();
}

void RequestQueue::finish(std::uint64_t serial, IncomingDecision decision) {
    // A late answer must not decide the wrong item: if item 4 has expired and 5 is current,
    // finish(4) does nothing.
    if (!current_ || current_->serial != serial)
        return;
    finishCurrent(std::move(decision));
}

void RequestQueue::finishCurrent(IncomingDecision decision) {
    // Callback and item are taken out before answering, so expiring the same request from inside
    // the callback has no effect.
    auto answer = std::exchange(currentAnswer_, {});
    current_.reset();
    aside_ = false;
    if (answer)
        answer(std::move(decision));
    // A deferred request has no open panel, so closePanel is not called for it.
    if (std::exchange(panelOpen_, false) && closePanel)
        closePanel();
    showNext();
    notifyWaiting();
}

void RequestQueue::showNext() {
    if (current_ || queue_.empty())
        return;
    auto entry = std::move(queue_.front());
    queue_.erase(queue_.begin());
    current_ = std::move(entry.item);
    currentAnswer_ = std::move(entry.answer);
    // A text always gets a panel; a request may be handed to a notification instead.
    if (current_->request && shouldDefer && shouldDefer(*current_->request))
        return;
    show();
}

// Raises a panel that is already open, or opens one for a current request that was deferred.
void RequestQueue::present() {
    if (panelOpen_) {
        aside_ = false;
        if (frontPanel)
            frontPanel();
        notifyState();
        return;
    }
    if (current_)
        show();
}

void RequestQueue::putAside() {
    // The exchange marks the panel as aside and detects a repeat, so a second call sends no
    // notice.
    if (!panelOpen_ || std::exchange(aside_, true))
        return;
    notifyState();
}

void RequestQueue::show() {
    panelOpen_ = true;
    aside_ = false;
    if (showPanel)
        showPanel(*current_);
    notifyState();
}

std::optional<IncomingRequest> RequestQueue::current() const {
    if (current_ && current_->request)
        return current_->request;
    return std::nullopt;
}

// Lists the current request first and the queued ones in arrival order, leaving out texts.
std::vector<IncomingRequest> RequestQueue::waiting() const {
    std::vector<IncomingRequest> requests;
    if (current_ && current_->request)
        requests.push_back(*current_->request);
    for (const auto& entry : queue_)
        if (entry.item.request)
            requests.push_back(*entry.item.request);
    return requests;
}

void RequestQueue::notifyWaiting() {
    if (onWaitingChange)
        onWaitingChange(waiting());
    notifyState();
}

void RequestQueue::notifyState() {
    if (onStateChange)
        onStateChange();
}

}  // namespace tidewick::app
