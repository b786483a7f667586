/*
 * Sets a flag on the first press and lets a timer clear it, announcing both changes through
 * copiedChanged.
 */
#include "app/mainwindow/copy_confirmation.h"

#include <utility>

#include "app/core/engine_bridge.h"

namespace tidewick::app {

CopyConfirmation::CopyConfirmation(QObject* parent)
    : CopyConfirmation(QtMainTimers::shared(), parent) {}

CopyConfirmation::CopyConfirmation(std::shared_ptr<MainTimers> timers, QObject* parent)
    : QObject(parent), timers_(std::move(timers)) {}

CopyConfirmation::~CopyConfirmation() {
    // The pending callback captures this, so it must be cancelled before the object goes.
    if (cancel_)
        cancel_();
}

QString CopyConfirmation::title() const {
    return copied_ ? tr("Copied") : tr("Copy");
}

QStringList CopyConfirmation::titles() const {
    return {tr("Copy"), tr("Copied")};
}

void CopyConfirmation::confirm() {
    if (copied_)
        return;
    copied_ = true;
    cancel_ = timers_->after(seconds, [this] {
        // The timer has fired, so the destructor has nothing left to cancel.
        cancel_ = nullptr;
        copied_ = false;
        emit copiedChanged();
    });
    emit copiedChanged();
}

}  // namespace tidewick::app
