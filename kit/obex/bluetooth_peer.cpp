/*
 * Decides from what a Bluetooth device reports which kind and platform it is and whether files can
 * be sent to it, and words the expected duration of a transfer. The classifier works in layers:
 * isPhoneLike() and isApple() feed kind() and platform(), these feed eligibility(), and
 * sendTargets() filters and sorts by that. The estimate turns bytes into seconds and seconds into
 * a short text. Nothing here keeps state between calls.
 */
#include "kit/obex/bluetooth_peer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "kit/common/text.h"

namespace tidewick {

namespace {

constexpr RawTable<BluetoothPeerKind, 4> kKinds{{
    {BluetoothPeerKind::phone, "phone"},
    {BluetoothPeerKind::tablet, "tablet"},
    {BluetoothPeerKind::computer, "computer"},
    {BluetoothPeerKind::other, "other"},
}};

// Class of Device numbers of the Bluetooth assigned numbers.
constexpr std::uint32_t kMajorComputer = 1;
constexpr std::uint32_t kMajorPhone = 2;
// The minor numbers have a meaning only within their major class, so they are tested only together
// with kMajorComputer.
constexpr std::uint32_t kMinorHandheld = 4;
constexpr std::uint32_t kMinorPalmSize = 5;
constexpr std::uint32_t kMinorTablet = 7;

// The same vendor has a different number in each registry, so a vendor ID can be compared only
// once its source is known.
constexpr std::uint16_t kAppleBluetoothVendor = 0x004C;
constexpr std::uint16_t kAppleUSBVendor = 0x05AC;
constexpr std::uint16_t kSourceBluetoothSIG = 1;
constexpr std::uint16_t kSourceUSB = 2;

// Handheld and palm-size computers count as phones: major 1 with minor 5 is phone-like, major 1
// with minor 7 is not.
bool isPhoneLike(const BluetoothDeviceInfo& device) {
    return device.majorClass == kMajorPhone ||
           (device.majorClass == kMajorComputer &&
            (device.minorClass == kMinorHandheld || device.minorClass == kMinorPalmSize));
}

// Case-sensitive, so callers pass text that is already lowercased and needles in lower case.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [text](std::string_view needle) { return text.find(needle) != text.npos; });
}

}  // namespace

std::string_view rawValue(BluetoothPeerKind kind) {
    return raw_table::text(kKinds, kind);
}

template <>
std::optional<BluetoothPeerKind> fromRaw<BluetoothPeerKind>(std::string_view text) {
    return raw_table::match(kKinds, text);
}

BluetoothPeerKind BluetoothPeerClassifier::kind(const BluetoothDeviceInfo& device) {
    // Must come before the computer test, since handhelds share the computer major class and would
    // otherwise be reported as computers.
    if (isPhoneLike(device))
        return BluetoothPeerKind::phone;
    if (device.majorClass == kMajorComputer)
        return device.minorClass == kMinorTablet ? BluetoothPeerKind::tablet
                                                 : BluetoothPeerKind::computer;
    return BluetoothPeerKind::other;
}

bool BluetoothPeerClassifier::isApple(const BluetoothDeviceInfo& device) {
    // The name is only a fallback: once a vendor ID is present it decides alone, whatever the
    // device is called.
    if (!device.vendorID) {
        return containsAny(lowercased(device.name),
                           {"iphone", "ipad", "ipod", "macbook", "imac", "mac mini", "mac pro",
                            "mac studio", "apple watch", "airpods", "vision pro"});
    }
    // A missing source is read as the Bluetooth registry. A vendor ID of 0x05AC without a source
    // is therefore compared with 0x004C and does not match.
    const std::uint16_t source = device.vendorIDSource.value_or(kSourceBluetoothSIG);
    if (source == kSourceUSB)
        return *device.vendorID == kAppleUSBVendor;
    if (source == kSourceBluetoothSIG)
        return *device.vendorID == kAppleBluetoothVendor;
    return false;
}

std::optional<PeerPlatform> BluetoothPeerClassifier::platform(const BluetoothDeviceInfo& device) {
    if (!isApple(device)) {
        // Any other vendor's phone or tablet is taken for Android; its computers and remaining
        // devices get no platform.
        if (isPhoneLike(device) ||
            (device.majorClass == kMajorComputer && device.minorClass == kMinorTablet))
            return PeerPlatform::android;
        return std::nullopt;
    }
    switch (kind(device)) {
    case BluetoothPeerKind::phone:
        return PeerPlatform::iPhone;
    case BluetoothPeerKind::tablet:
        return PeerPlatform::iPad;
    case BluetoothPeerKind::computer:
        return PeerPlatform::mac;
    case BluetoothPeerKind::other:
        break;
    }
    // Reached only when the device class says neither phone, tablet nor computer, so the name is
    // the last hint.
    const std::string name = lowercased(device.name);
    if (containsAny(name, {"ipad"}))
        return PeerPlatform::iPad;
    if (containsAny(name, {"iphone", "ipod"}))
        return PeerPlatform::iPhone;
    return std::nullopt;
}

// The order matters: a platform without a Bluetooth route is ruled out before the device's own
// claims are looked at, and the device class counts only when nothing is known about object push.
BluetoothPeerClassifier::Eligibility BluetoothPeerClassifier::eligibility(
    const BluetoothDeviceInfo& device) {
    if (const auto found = platform(device)) {
        const auto& routes = supportedRoutes(*found);
        if (std::find(routes.begin(), routes.end(), TransferRoute::bluetooth) == routes.end())
            return Eligibility::ineligible;
    }
    // Also catches devices for which platform() found nothing, such as earphones recognised by
    // name.
    if (isApple(device))
        return Eligibility::ineligible;
    // The outer test asks whether the answer is known, the inner one what it is.
    if (device.offersObjectPush)
        return *device.offersObjectPush ? Eligibility::eligible : Eligibility::ineligible;
    if (device.majorClass == kMajorComputer || device.majorClass == kMajorPhone)
        return Eligibility::needsCheck;
    return Eligibility::ineligible;
}

// Devices that still need a check are kept as well, so a caller has to ask eligibility() again
// before sending.
std::vector<BluetoothDeviceInfo> BluetoothPeerClassifier::sendTargets(
    std::span<const BluetoothDeviceInfo> devices) {
    std::vector<BluetoothDeviceInfo> kept;
    for (const auto& device : devices) {
        if (eligibility(device) != Eligibility::ineligible)
            kept.push_back(device);
    }
    // A stable sort keeps devices with equal names in the order they came in.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a.name, b.name) < 0;
    });
    return kept;
}

std::string BluetoothPeerClassifier::subtitle(const BluetoothDeviceInfo& device) {
    if (isPhoneLike(device))
        return platform(device) == PeerPlatform::android ? "Android phone" : "Phone";
    if (device.majorClass == kMajorComputer)
        return device.minorClass == kMinorTablet ? "Tablet" : "Computer";
    return "Device";
}

// A negative size counts as zero and the result is at least one second. With a speed of zero, no
// bytes give NaN and so 1, while a positive size gives infinity, which duration() clamps.
double BluetoothEstimate::seconds(std::int64_t bytes, double bytesPerSecond) {
    const double result = static_cast<double>(std::max<std::int64_t>(bytes, 0)) / bytesPerSecond;
    if (std::isnan(result) || result < 1.0)
        return 1.0;
    return result;
}

// A transfer of exactly the threshold is not large yet.
bool BluetoothEstimate::isLarge(std::int64_t bytes) {
    return bytes > largeTransferThreshold;
}

std::string BluetoothEstimate::duration(double seconds) {
    // Keeps the rounding within the int64 range whatever comes in; NaN reads as one second.
    constexpr double kLongest = 1e15;
    if (std::isnan(seconds))
        seconds = 1.0;
    // The unit is chosen from the rounded number: 59.6 becomes 60 and reads "1 min", not "60 s".
    // Zero and negative values end up as "1 s".
    const auto n = static_cast<std::int64_t>(std::round(std::clamp(seconds, -kLongest, kLongest)));
    if (n <= 59)
        return std::to_string(std::max<std::int64_t>(n, 1)) + " s";
    if (n < 3600)
        return std::to_string(static_cast<std::int64_t>(std::round(static_cast<double>(n) / 60.0))) +
               " min";
    const double hours = static_cast<double>(n) / 3600.0;
    if (hours < 10) {
        // One decimal with a full stop whatever the locale says.
        std::array<char, 32> text{};
        // A value below ten with one decimal needs only a few characters, so the buffer cannot run
        // out and the error code is not looked at. 5400 seconds give "1.5 h".
        const auto end = std::to_chars(text.data(), text.data() + text.size(), hours,
                                       std::chars_format::fixed, 1);
        return std::string(text.data(), end.ptr) + " h";
    }
    // From ten hours on the decimal is dropped: 37800 seconds are 10.5 hours and read "11 h".
    return std::to_string(static_cast<std::int64_t>(std::round(hours))) + " h";
}

std::string BluetoothEstimate::text(std::int64_t bytes) {
    return "\u2248 " + duration(seconds(bytes, typicalBytesPerSecond)) + " at Bluetooth speed";
}

}  // namespace tidewick
