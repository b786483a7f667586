/*
 * Ties a peer's device kind to its raw text, its display name and the transfer routes that reach
 * it, then chooses a route. One constexpr table feeds the raw texts, the list of cases and the
 * parse from text, so the three cannot drift apart. The route choice reads its candidates from
 * supportedRoutes.
 */
#include "kit/foundations/peer_platform.h"

#include <algorithm>
#include <string>

namespace tidewick {

namespace {

// A new platform needs a row here with the 7 raised, and a case in both switches below.
constexpr RawTable<PeerPlatform, 7> kPlatforms{{
    {PeerPlatform::mac, "mac"},
    {PeerPlatform::iPhone, "iPhone"},
    {PeerPlatform::iPad, "iPad"},
    {PeerPlatform::android, "android"},
    {PeerPlatform::windows, "windows"},
    {PeerPlatform::linux, "linux"},
    {PeerPlatform::browser, "browser"},
}};
constexpr auto kPlatformCases = raw_table::cases(kPlatforms);

}  // namespace

std::string_view rawValue(PeerPlatform platform) {
    return raw_table::text(kPlatforms, platform);
}

template <>
std::span<const PeerPlatform> allCases<PeerPlatform>() {
    return kPlatformCases;
}

template <>
std::optional<PeerPlatform> fromRaw<PeerPlatform>(std::string_view text) {
    return raw_table::match(kPlatforms, text);
}

std::string_view displayName(PeerPlatform platform) {
    switch (platform) {
        case PeerPlatform::mac:
            return "Mac";
        case PeerPlatform::iPhone:
            return "iPhone";
        case PeerPlatform::iPad:
            return "iPad";
        case PeerPlatform::android:
            return "Android";
        case PeerPlatform::windows:
            return "Windows";
        case PeerPlatform::linux:
            return "Linux";
        case PeerPlatform::browser:
            return "Any browser";
    }
    // Reached only by a value outside the enumeration, which shows as empty text.
    return {};
}

const std::vector<TransferRoute>& supportedRoutes(PeerPlatform platform) {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<TransferRoute> apple = {TransferRoute::localNetwork,
                                                     TransferRoute::browserLink};
    static const std::vector<TransferRoute> withBluetooth = {
        TransferRoute::localNetwork, TransferRoute::browserLink, TransferRoute::bluetooth};
    static const std::vector<TransferRoute> browserOnly = {TransferRoute::browserLink};
    switch (platform) {
        case PeerPlatform::mac:
        case PeerPlatform::iPhone:
        case PeerPlatform::iPad:
            return apple;
        case PeerPlatform::android:
        case PeerPlatform::windows:
        case PeerPlatform::linux:
            return withBluetooth;
        case PeerPlatform::browser:
            return browserOnly;
    }
    return browserOnly;
}

std::optional<TransferRoute> preferredRoute(PeerPlatform platform, bool hasTidewick,
                                            bool sameNetwork) {
    const auto& routes = supportedRoutes(platform);
    auto holds = [&](TransferRoute route) {
        return std::find(routes.begin(), routes.end(), route) != routes.end();
    };
    if (sameNetwork) {
        // A browser peer has no localNetwork in its list, so even with hasTidewick set it falls
        // through to browserLink.
        if (hasTidewick && holds(TransferRoute::localNetwork))
            return TransferRoute::localNetwork;
        if (holds(TransferRoute::browserLink))
            return TransferRoute::browserLink;
    }
    // Every list holds browserLink, so a peer on the same network has returned by now. Away from
    // it, android gives bluetooth, while iPhone gives nullopt.
    if (holds(TransferRoute::bluetooth))
        return TransferRoute::bluetooth;
    return std::nullopt;
}

void to_json(Json& json, PeerPlatform platform) {
    rawToJson(json, platform);
}

void from_json(const Json& json, PeerPlatform& platform) {
    platform = rawFromJson<PeerPlatform>(json, "peer platform");
}

}  // namespace tidewick
