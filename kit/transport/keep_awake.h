#pragma once
// Keeping the machine awake while transfers run.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kit/engine/engine_event.h"
#include "kit/common/uuid.h"

namespace tidewick {

class SleepPreventing {
public:
    virtual ~SleepPreventing() = default;
    // True asks the machine to stay awake, false lets it sleep again; a repeated value is no
    // change.
    virtual void setPreventingSleep(bool prevent) = 0;
};

// Holds an idle-sleep inhibitor while asked to. A refused inhibitor is silent: the object
// holds nothing and the next `true` tries again.
class SystemSleepAssertion final : public SleepPreventing {
public:
    // A held assertion: releasing it lets the machine sleep.
    using Assertion = std::shared_ptr<void>;
    // Takes an assertion named `reason`; null when the system refuses or has none.
    using Acquire = std::function<Assertion(const std::string& reason)>;

    explicit SystemSleepAssertion(std::string reason, Acquire acquire = logindIdleInhibitor());
    ~SystemSleepAssertion() override = default;

    void setPreventingSleep(bool prevent) override;
    bool held() const;
    const std::string& reason() const { return reason_; }

    // A blocking idle inhibitor from systemd-logind on the system bus.
    static Acquire logindIdleInhibitor();

private:
    mutable std::mutex mutex_;
    Assertion assertion_;
    const std::string reason_;
    const Acquire acquire_;
};

// Follows the engine's events: a transfer that waits for an answer or moves data, unpaused,
// needs the machine awake; any other state (final, or paused) lets it go. Updates `awake` and
// tells whether any transfer still needs the machine.
bool trackKeepAwakeTransfers(const EngineEvent& event, std::set<Uuid>& awake);

}  // namespace tidewick
