/*
 * Decides whether this machine announces itself, answers other devices and accepts their
 * transfers. Each question first reduces the stored state to one effective mode at the current
 * clock time, and where that mode is not open to everyone it may ask the trust store about the
 * fingerprint. The state is copied out under the mutex, so a concurrent set takes effect from the
 * next question on. The JSON functions convert the same state to and from its saved form.
 */
#include "kit/trust/visibility_gate.h"

#include "kit/common/raw_value.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {

namespace {

// These texts are written to JSON and matched on reading, so changing one makes earlier saved
// states unreadable.
constexpr RawTable<VisibilityMode, 3> kVisibilityModes{{
    {VisibilityMode::everyone, "everyone"},
    {VisibilityMode::trustedOnly, "trustedOnly"},
    {VisibilityMode::hidden, "hidden"},
}};

}  // namespace

std::string_view rawValue(VisibilityMode mode) {
    return raw_table::text(kVisibilityModes, mode, "everyone");
}

template <>
std::optional<VisibilityMode> fromRaw<VisibilityMode>(std::string_view text) {
    return raw_table::match(kVisibilityModes, text);
}

VisibilityMode VisibilityState::effectiveMode(Timestamp at) const {
    // The window can only open things up, never restrict them. An end that has passed is ignored,
    // not cleared: with an end of 100, time 99 gives everyone and time 100 gives the mode.
    if (everyoneUntil && *everyoneUntil > at)
        return VisibilityMode::everyone;
    return mode;
}

std::optional<double> VisibilityState::temporaryRemaining(Timestamp at) const {
    // A window over a mode that is already everyone changes nothing and reports none. With hidden
    // and an end of 100, time 40 gives 60.
    if (mode == VisibilityMode::everyone || !everyoneUntil || !(*everyoneUntil > at))
        return std::nullopt;
    return (*everyoneUntil - at).count();
}

void to_json(Json& json, const VisibilityState& state) {
    json = Json::object();
    json["mode"] = std::string(rawValue(state.mode));
    if (state.everyoneUntil)
        json["everyoneUntil"] = referenceDateJson(*state.everyoneUntil);
}

void from_json(const Json& json, VisibilityState& state) {
    auto text = required<std::string>(json, "mode");
    auto mode = fromRaw<VisibilityMode>(text);
    // Thrown before the state is assigned, so an unknown mode leaves the target as it was.
    if (!mode)
        throw JsonError("Unknown visibility mode \"" + text + "\"");
    state.mode = *mode;
    auto until = optional<double>(json, "everyoneUntil");
    // A missing key clears a window the target already held.
    state.everyoneUntil = until ? std::optional(timestampFromReferenceDate(*until)) : std::nullopt;
}

VisibilityGate::VisibilityGate(std::shared_ptr<const TrustedDeviceStore> trust,
                               VisibilityState state, ClockFunction clock)
    : trust_(std::move(trust)), clock_(std::move(clock)), state_(std::move(state)) {}

VisibilityState VisibilityGate::current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void VisibilityGate::set(const VisibilityState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

VisibilityMode VisibilityGate::effectiveMode() const {
    // Works on a copy, so the clock runs without the mutex held and may itself call into the gate.
    auto state = current();
    return state.effectiveMode(clock_());
}

bool VisibilityGate::isTrusted(std::string_view fingerprint) const {
    // Without a store no device is trusted.
    return trust_ && trust_->isTrusted(fingerprint);
}

bool VisibilityGate::shouldAnnounce() const {
    return effectiveMode() == VisibilityMode::everyone;
}

bool VisibilityGate::shouldAnswerInfo() const {
    return shouldAnnounce();
}

bool VisibilityGate::shouldAnswerAnnouncement(std::string_view fingerprint) const {
    switch (effectiveMode()) {
        case VisibilityMode::everyone:
            return true;
        case VisibilityMode::trustedOnly:
            return isTrusted(fingerprint);
        // Even a trusted device's announcement goes unanswered here, unlike in
        // shouldAnswerRegister.
        case VisibilityMode::hidden:
            return false;
    }
    return false;
}

bool VisibilityGate::shouldAnswerRegister(std::string_view fingerprint) const {
    if (effectiveMode() == VisibilityMode::everyone)
        return true;
    // Reached for both trustedOnly and hidden, so a trusted fingerprint passes in either mode.
    return isTrusted(fingerprint);
}

bool VisibilityGate::mayRequestTransfer(std::string_view fingerprint) const {
    return shouldAnswerRegister(fingerprint);
}

}  // namespace tidewick
