#pragma once
// The pages of the first-run guide and the kinds of other device the interface explains how
// to reach. Titles and explanations belong to the interface.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/foundations/peer_platform.h"
#include "kit/common/raw_value.h"

namespace tidewick {

// Ordered by raw value (the built-in comparison of the enumeration).
enum class OnboardingStep { name = 0, folder = 1, permissions = 2, otherDevices = 3 };

namespace onboarding_step {
inline constexpr int count = 4;
inline constexpr std::array<OnboardingStep, 4> allCases = {
    OnboardingStep::name, OnboardingStep::folder, OnboardingStep::permissions,
    OnboardingStep::otherDevices};

constexpr int rawValue(OnboardingStep step) {
    return static_cast<int>(step);
}
// 0...3; anything else is nullopt.
std::optional<OnboardingStep> fromRawValue(int raw);
// Where the guide opens: nowhere once completed, at the other devices once the network was
// introduced, else at the start.
std::optional<OnboardingStep> initial(bool networkIntroduced, bool completed);
std::optional<OnboardingStep> next(OnboardingStep step);
// Only `folder` and `permissions` have one: the network is started on leaving permissions.
std::optional<OnboardingStep> previous(OnboardingStep step);
constexpr int number(OnboardingStep step) {
    return rawValue(step) + 1;
}
constexpr bool startsNetwork(OnboardingStep step) {
    return step == OnboardingStep::permissions;
}
}  // namespace onboarding_step

enum class OtherDeviceKind { iPhone, android, windowsLinux, mac };

namespace other_device_kind {
inline constexpr std::array<OtherDeviceKind, 4> allCases = {
    OtherDeviceKind::iPhone, OtherDeviceKind::android, OtherDeviceKind::windowsLinux,
    OtherDeviceKind::mac};

// The raw value, also the kind's identifier.
inline std::string_view id(OtherDeviceKind kind);
const std::vector<PeerPlatform>& platforms(OtherDeviceKind kind);
// The page where the kind's user gets a compatible app.
std::string_view appURL(OtherDeviceKind kind);
bool hasBuiltInSharing(OtherDeviceKind kind);
bool showsQRCode(OtherDeviceKind kind);
// Whether every platform of the kind can be reached over Bluetooth, or by a browser link.
bool offersBluetooth(OtherDeviceKind kind);
bool offersBrowserLink(OtherDeviceKind kind);
}  // namespace other_device_kind

std::string_view rawValue(OtherDeviceKind kind);
template <>
std::optional<OtherDeviceKind> fromRaw<OtherDeviceKind>(std::string_view text);

inline std::string_view other_device_kind::id(OtherDeviceKind kind) {
    return rawValue(kind);
}

}  // namespace tidewick
