#pragma once
// Paired Bluetooth devices as the sending side sees them: what each one is, whether it can take
// an Object Push, the order they are offered in, and how long a push roughly takes. Pure
// functions of their arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/raw_value.h"
#include "kit/foundations/peer_platform.h"

namespace tidewick {

enum class BluetoothPeerKind { phone, tablet, computer, other };

std::string_view rawValue(BluetoothPeerKind kind);
template <>
std::optional<BluetoothPeerKind> fromRaw<BluetoothPeerKind>(std::string_view text);

// One paired device, identified by its address.
struct BluetoothDeviceInfo {
    std::string address;
    std::string name;  // the address when the device has no name
    std::uint32_t majorClass = 0;
    std::uint32_t minorClass = 0;
    // The Device ID vendor and who assigned it (1 the Bluetooth SIG, 2 the USB-IF).
    std::optional<std::uint16_t> vendorID{};
    std::optional<std::uint16_t> vendorIDSource{};
    // Whether the cached service records include Object Push; absent when none are cached.
    std::optional<bool> offersObjectPush{};

    const std::string& id() const { return address; }
    friend bool operator==(const BluetoothDeviceInfo&, const BluetoothDeviceInfo&) = default;
};

struct BluetoothPeerClassifier {
    static constexpr std::uint16_t objectPushServiceClass = 0x1105;
    static constexpr std::uint16_t pnpInformationServiceClass = 0x1200;
    static constexpr std::uint16_t vendorIDAttribute = 0x0201;
    static constexpr std::uint16_t vendorIDSourceAttribute = 0x0205;

    enum class Eligibility { eligible, needsCheck, ineligible };

    static BluetoothPeerKind kind(const BluetoothDeviceInfo& device);
    static bool isApple(const BluetoothDeviceInfo& device);
    static std::optional<PeerPlatform> platform(const BluetoothDeviceInfo& device);
    static Eligibility eligibility(const BluetoothDeviceInfo& device);
    // The eligible and possibly eligible devices, by name in the Finder-like order (stable).
    static std::vector<BluetoothDeviceInfo> sendTargets(std::span<const BluetoothDeviceInfo> devices);
    // The second line of a device row.
    static std::string subtitle(const BluetoothDeviceInfo& device);
};

struct BluetoothEstimate {
    static constexpr double typicalBytesPerSecond = 150'000.0;
    static constexpr std::int64_t largeTransferThreshold = 50'000'000;

    // Never below one second.
    static double seconds(std::int64_t bytes, double bytesPerSecond);
    // Above the threshold.
    static bool isLarge(std::int64_t bytes);
    // "12 s", "3 min", "1.9 h", "10 h".
    static std::string duration(double seconds);
    // "≈ 10 s at Bluetooth speed".
    static std::string text(std::int64_t bytes);
};

}  // namespace tidewick
