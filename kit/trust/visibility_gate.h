#pragma once
// Who may see this machine and send to it: everyone, trusted devices only, or nobody, with an
// optional window during which it behaves as open to everyone.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "kit/common/json.h"
#include "kit/common/timestamp.h"
#include "kit/http/tidewick_extension.h"

namespace tidewick {

class TrustedDeviceStore;

enum class VisibilityMode { everyone, trustedOnly, hidden };

std::string_view rawValue(VisibilityMode mode);
template <>
std::optional<VisibilityMode> fromRaw<VisibilityMode>(std::string_view text);

struct VisibilityState {
    VisibilityMode mode = VisibilityMode::everyone;
    std::optional<Timestamp> everyoneUntil;

    bool operator==(const VisibilityState&) const = default;

    // `everyone` while the window is open (strictly before its end), else `mode`.
    VisibilityMode effectiveMode(Timestamp at) const;
    // Seconds left of a window over a stricter mode; nullopt when none is running.
    std::optional<double> temporaryRemaining(Timestamp at) const;
};

// {"mode": raw text, "everyoneUntil": seconds since 2001 when present}.
void to_json(Json& json, const VisibilityState& state);
void from_json(const Json& json, VisibilityState& state);

// The questions discovery and receiving ask before they show this machine or let a device in.
// "Trusted" means the store holds a record under exactly the given fingerprint: callers pass
// a fingerprint the device has proved (its TLS client certificate or a valid upload
// signature) wherever they have one.
class VisibilityGate {
public:
    using ClockFunction = std::function<Timestamp()>;

    VisibilityGate(std::shared_ptr<const TrustedDeviceStore> trust, VisibilityState state,
                   ClockFunction clock = wallClockNow);

    VisibilityState current() const;
    void set(const VisibilityState& state);
    VisibilityMode effectiveMode() const;

    bool shouldAnnounce() const;
    bool shouldAnswerInfo() const;
    bool shouldAnswerAnnouncement(std::string_view fingerprint) const;
    bool shouldAnswerRegister(std::string_view fingerprint) const;
    bool mayRequestTransfer(std::string_view fingerprint) const;

private:
    bool isTrusted(std::string_view fingerprint) const;

    const std::shared_ptr<const TrustedDeviceStore> trust_;
    const ClockFunction clock_;
    mutable std::mutex mutex_;  // guards state_
    VisibilityState state_;
};

}  // namespace tidewick
