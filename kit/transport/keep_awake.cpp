/*
 * Reduces engine events to whether the machine must stay awake, and separately holds or drops one
 * assertion on request; the set of ids belongs to the caller.
 */
#include "kit/transport/keep_awake.h"

#include "platform/idle_inhibitor.h"

namespace tidewick {

SystemSleepAssertion::SystemSleepAssertion(std::string reason, Acquire acquire)
    : reason_(std::move(reason)), acquire_(std::move(acquire)) {}

void SystemSleepAssertion::setPreventingSleep(bool prevent) {
    // Declared before the guard and so destroyed after it, once the mutex is free.
    Assertion released;  // let go outside the lock
    std::lock_guard lock(mutex_);
    if (prevent && !assertion_) {
        // Runs under the mutex so that concurrent calls cannot acquire twice; the callback must
        // not call back into this object.
        assertion_ = acquire_(reason_);
    } else if (!prevent && assertion_) {
        released = std::move(assertion_);
        assertion_.reset();
    }
}

bool SystemSleepAssertion::held() const {
    std::lock_guard lock(mutex_);
    return assertion_ != nullptr;
}

SystemSleepAssertion::Acquire SystemSleepAssertion::logindIdleInhibitor() {
    return [](const std::string& reason) -> Assertion {
        return platform::IdleInhibitor::acquire("Tidewick", reason);
    };
}

bool trackKeepAwakeTransfers(const EngineEvent& event, std::set<Uuid>& awake) {
    if (const auto* snapshot = event.transferSnapshot()) {
        if (snapshot->state.isActive() && !snapshot->pause)
            awake.insert(snapshot->id);
        else
            awake.erase(snapshot->id);
    } else if (const auto* removed = std::get_if<EngineEvent::TransferRemoved>(&event.payload)) {
        awake.erase(removed->id);
    }
    // Other events leave the set unchanged. With two active ids, pausing one gives true; removing
    // the other then gives false.
    return !awake.empty();
}

}  // namespace tidewick
