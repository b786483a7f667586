/*
 * Mirrors the queue's current request for QML while the queue's panel is hidden. Queue state
 * changes arrive through one callback and leave as the changed signal, upon which the properties
 * are read afresh through waiting(). Nothing about the request is cached here.
 */
#include "app/receiving/waiting_request_banner.h"

#include "app/core/app_model.h"
#include "app/core/request_queue.h"
#include "app/tray/popover_rules.h"

namespace tidewick::app {

WaitingRequestBanner::WaitingRequestBanner(QObject* parent) : QObject(parent) {}

WaitingRequestBanner::~WaitingRequestBanner() {
    // Clears the callback in the queue, which must therefore still be alive at this point.
    setQueue(nullptr);
}

QObject* WaitingRequestBanner::appModel() const {
    return model_;
}

void WaitingRequestBanner::setAppModel(QObject* model) {
    if (model_ == model)
        return;
    model_ = model;
    auto* app = qobject_cast<AppModel*>(model);
    setQueue(app ? dynamic_cast<RequestQueue*>(&app->requests()) : nullptr);
    emit appModelChanged();
}

void WaitingRequestBanner::setQueue(RequestQueue* queue) {
    if (queue_ == queue)
        return;
    // The queue has room for one callback, so a banner that attaches replaces whatever was set
    // before.
    if (queue_)
        queue_->onStateChange = nullptr;
    queue_ = queue;
    if (queue_) {
        QPointer<WaitingRequestBanner> self(this);
        queue_->onStateChange = [self] {
            if (self)
                emit self->changed();
        };
    }
    emit changed();
}

std::optional<IncomingRequest> WaitingRequestBanner::waiting() const {
    if (!queue_ || queue_->panelShown())
        return std::nullopt;
    return queue_->current();
}

QString WaitingRequestBanner::title() const {
    const auto request = waiting();
    return request ? waitingRequestTitle(*request) : QString();
}

// Seconds become milliseconds: 1700000000.5 gives 1700000000500. It is 0 when nothing waits.
double WaitingRequestBanner::expiresAt() const {
    const auto request = waiting();
    return request ? unixSeconds(request->expiresAt) * 1000.0 : 0;
}

void WaitingRequestBanner::show() {
    if (queue_)
        queue_->present();
}

void WaitingRequestBanner::accept() {
    resolve(true);
}

void WaitingRequestBanner::decline() {
    resolve(false);
}

// Asks waiting() again at the click, so a request that has gone, or whose panel has since opened,
// is not answered from here.
void WaitingRequestBanner::resolve(bool accept) {
    if (const auto request = waiting())
        queue_->resolve(request->id, accept);
}

}  // namespace tidewick::app
