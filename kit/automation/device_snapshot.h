#pragma once
// "devices.json" in the shared container: the devices the application knows, so that the
// share program can offer targets without running an engine of its own. It lists the devices
// nearby now and those worth remembering: trusted ones, and others seen in the last seven days.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/common/timestamp.h"
#include "kit/foundations/peer.h"
#include "kit/http/localsend.h"
#include "kit/trust/trusted_device.h"

namespace tidewick {

// The symbol that stands for a device of this platform (when one was guessed) and device type;
// every view that shows a device by its kind takes it from here.
std::string_view deviceSymbolName(std::optional<PeerPlatform> platform, LSDeviceType type);

struct DeviceSnapshot {
    static constexpr std::string_view fileName = "devices.json";
    static constexpr double rememberFor = 604'800.0;  // seven days, in seconds
    static constexpr std::size_t maxRemembered = 24;
    // A file larger than this is not read: hundreds of devices take a few hundred KiB.
    static constexpr std::size_t maxFileSize = 4 * 1024 * 1024;

    struct Device {
        std::string fingerprint;
        std::string alias;
        std::optional<std::string> deviceModel{};
        LSDeviceType deviceType = LSDeviceType::desktop;
        bool isTrusted = false;
        bool isNearby = false;
        Timestamp lastSeen{};  // when the device was last known to be nearby
        // Where it was last heard, when over the network. One address and port hold one
        // listener: another fingerprint heard there later is the same device come back under a
        // new identity (an app reinstalled or restarted with a new key), and it takes the row.
        std::optional<std::string> host{};
        std::optional<std::int64_t> port{};

        const std::string& id() const { return fingerprint; }
        // The name of the symbol shown for the row ("laptopcomputer", "smartphone", …).
        std::string symbolName() const;
        // The model, else a word for the device type ("Phone", "Computer", …).
        std::string subtitle() const;

        friend bool operator==(const Device&, const Device&) = default;
    };

    struct Display {
        std::vector<Device> nearby;
        std::vector<Device> remembered;
        friend bool operator==(const Display&, const Display&) = default;
    };

    Timestamp writtenAt{};
    std::vector<Device> devices{};  // nearby first, then remembered

    // A new snapshot from the current peers, the trusted devices and the previous snapshot.
    // `previousIsLive`: the previous snapshot was made by this run (else it was read from the
    // file at start, and its nearby devices count as seen when it was written).
    static DeviceSnapshot make(const std::vector<Peer>& peers,
                               const std::vector<TrustedDevice>& trusted,
                               const std::optional<DeviceSnapshot>& previous, Timestamp now,
                               bool previousIsLive);

    // The same devices in the same order, ignoring times and device types.
    bool hasSameDevices(const DeviceSnapshot& other) const;

    // Replaces the file atomically (owner-only; missing folders created 0700). Throws
    // HandoffError.
    void write(const std::filesystem::path& file) const;
    // nullopt when the file is missing, unreadable or malformed.
    static std::optional<DeviceSnapshot> read(const std::filesystem::path& file);

    // The rows for the share program's list; when the application is not running nothing
    // counts as nearby.
    Display displayDevices(bool appRunning) const;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// Dates as seconds since 1970; "deviceType" read in any letter case, unknown words as desktop.
void to_json(Json& json, const DeviceSnapshot::Device& device);
void from_json(const Json& json, DeviceSnapshot::Device& device);
void to_json(Json& json, const DeviceSnapshot& snapshot);
void from_json(const Json& json, DeviceSnapshot& snapshot);

}  // namespace tidewick

template <>
struct std::hash<tidewick::DeviceSnapshot::Device> {
    std::size_t operator()(const tidewick::DeviceSnapshot::Device& device) const noexcept;
};
