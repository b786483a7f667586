/*
 * Decides how the first-run guide moves between its pages and what it can offer for each kind of
 * other device. Page moves go through the raw integer and one range check, so walking off the end
 * yields nullopt. Device answers come from fixed tables and switches; the Bluetooth and
 * browser-link ones are derived from the routes of the platforms behind a kind.
 */
#include "kit/foundations/onboarding.h"

#include <algorithm>

namespace tidewick {

std::optional<OnboardingStep> onboarding_step::fromRawValue(int raw) {
    if (raw < 0 || raw >= count)
        return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

std::optional<OnboardingStep> onboarding_step::initial(bool networkIntroduced, bool completed) {
    // Completion is tested first, so it wins even when the network was never introduced.
    if (completed)
        return std::nullopt;
    return networkIntroduced ? OnboardingStep::otherDevices : OnboardingStep::name;
}

std::optional<OnboardingStep> onboarding_step::next(OnboardingStep step) {
    // The range check ends the guide: from permissions 2 + 1 gives otherDevices, while from
    // otherDevices 3 + 1 = 4 is refused and becomes nullopt.
    return fromRawValue(rawValue(step) + 1);
}

std::optional<OnboardingStep> onboarding_step::previous(OnboardingStep step) {
    // The range check alone would not do here: otherDevices would give 3 - 1 = 2, a valid step,
    // and lead back to permissions.
    if (step == OnboardingStep::folder || step == OnboardingStep::permissions)
        return fromRawValue(rawValue(step) - 1);
    return std::nullopt;
}

namespace {

constexpr RawTable<OtherDeviceKind, 4> kOtherDeviceKinds{{
    {OtherDeviceKind::iPhone, "iPhone"},
    {OtherDeviceKind::android, "android"},
    {OtherDeviceKind::windowsLinux, "windowsLinux"},
    {OtherDeviceKind::mac, "mac"},
}};
// The comparison includes order, so a kind added to or moved in only one of the two lists stops
// the build.
static_assert(raw_table::cases(kOtherDeviceKinds) == other_device_kind::allCases);

}  // namespace

std::string_view rawValue(OtherDeviceKind kind) {
    return raw_table::text(kOtherDeviceKinds, kind, "mac");
}

template <>
std::optional<OtherDeviceKind> fromRaw<OtherDeviceKind>(std::string_view text) {
    return raw_table::match(kOtherDeviceKinds, text);
}

namespace other_device_kind {
namespace {

bool everyPlatformSupports(OtherDeviceKind kind, TransferRoute route) {
    const auto& all = platforms(kind);
    // One platform without the route is enough to refuse it: windowsLinux offers a route only if
    // both windows and linux list it.
    return std::all_of(all.begin(), all.end(), [&](PeerPlatform platform) {
        const auto& routes = supportedRoutes(platform);
        return std::find(routes.begin(), routes.end(), route) != routes.end();
    });
}

}  // namespace

const std::vector<PeerPlatform>& platforms(OtherDeviceKind kind) {
    // Static storage keeps the returned references valid after the call.
    static const std::vector<PeerPlatform> apple = {PeerPlatform::iPhone, PeerPlatform::iPad};
    static const std::vector<PeerPlatform> android = {PeerPlatform::android};
    static const std::vector<PeerPlatform> pc = {PeerPlatform::windows, PeerPlatform::linux};
    static const std::vector<PeerPlatform> mac = {PeerPlatform::mac};
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return apple;
        case OtherDeviceKind::android:
            return android;
        case OtherDeviceKind::windowsLinux:
            return pc;
        case OtherDeviceKind::mac:
            return mac;
    }
    return mac;
}

std::string_view appURL(OtherDeviceKind kind) {
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return "https://apps.apple.com/app/localsend/id1661733229";
        case OtherDeviceKind::android:
            return "https://play.google.com/store/apps/details?id=org.localsend.localsend_app";
        case OtherDeviceKind::windowsLinux:
            return "https://localsend.org/download";
        case OtherDeviceKind::mac:
            return "https://tidewick.app/";
    }
    return "https://tidewick.app/";
}

bool hasBuiltInSharing(OtherDeviceKind kind) {
    return kind == OtherDeviceKind::android;
}

bool showsQRCode(OtherDeviceKind kind) {
    return kind != OtherDeviceKind::mac;
}

bool offersBluetooth(OtherDeviceKind kind) {
    return everyPlatformSupports(kind, TransferRoute::bluetooth);
}

bool offersBrowserLink(OtherDeviceKind kind) {
    return everyPlatformSupports(kind, TransferRoute::browserLink);
}

}  // namespace other_device_kind
}  // namespace tidewick
