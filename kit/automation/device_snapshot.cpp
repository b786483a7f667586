/*
 * Builds, stores and reads back a list of devices: those nearby now, followed by those remembered.
 * `make` combines the current peers, the trusted devices and the previous snapshot, and drops rows
 * that another device has replaced at the same host and port. `write` and `read` carry the result
 * through a JSON file, and a snapshot read back can serve as the next `previous`. `displayDevices`
 * splits the rows for showing, depending on whether the app is running.
 */
#include "kit/automation/device_snapshot.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "kit/automation/handoff_inbox.h"
#include "kit/common/hash_combine.h"
#include "kit/common/private_file.h"
#include "kit/common/text.h"
#include "kit/foundations/file_io.h"
#include "kit/foundations/host_address.h"

namespace tidewick {

namespace device_snapshot_detail {

// The sort is stable, so rows whose aliases compare equal keep the order they came in; for
// remembered rows that is trusted first, then the latest seen.
void sortByAlias(std::vector<DeviceSnapshot::Device>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a.alias, b.alias) < 0;
    });
}

using Endpoint = std::pair<std::string, std::int64_t>;

// Both a host and a port are needed. A row without them can't be shown to share a place with
// another, so the callers leave it in.
std::optional<Endpoint> endpointOf(const DeviceSnapshot::Device& device) {
    if (!device.host || device.host->empty() || !device.port)
        return std::nullopt;
    return Endpoint{*device.host, *device.port};
}

// Of the rows heard at one endpoint, only the one heard there last; trusted rows always stay
// (their trust is theirs).
void keepLastAtEachEndpoint(std::vector<DeviceSnapshot::Device>& rows) {
    // The first pass finds the latest time at each endpoint, trusted rows included; the second
    // removes untrusted rows that are older. If a trusted row was heard at 160 and an untrusted
    // one at 100, the untrusted one goes; with the times swapped both stay. `kept` lets through a
    // single untrusted row when times are equal.
    std::map<Endpoint, Timestamp> last;
    for (const auto& row : rows)
        if (auto at = endpointOf(row)) {
            auto [found, added] = last.emplace(*at, row.lastSeen);
            if (!added)
                found->second = std::max(found->second, row.lastSeen);
        }
    std::set<Endpoint> kept;
    std::erase_if(rows, [&](const DeviceSnapshot::Device& row) {
        const auto at = endpointOf(row);
        if (!at || row.isTrusted)
            return false;
        return row.lastSeen < last.at(*at) || !kept.insert(*at).second;
    });
}

}  // namespace device_snapshot_detail

// A known platform decides first, as it is more exact than the type; without one, or with a value
// its switch doesn't name, the type decides.
std::string_view deviceSymbolName(std::optional<PeerPlatform> platform, LSDeviceType type) {
    if (platform) {
        switch (*platform) {
            case PeerPlatform::mac:
                return "laptopcomputer";
            case PeerPlatform::iPhone:
                return "iphone";
            case PeerPlatform::iPad:
                return "ipad";
            case PeerPlatform::android:
                return "smartphone";
            case PeerPlatform::windows:
            case PeerPlatform::linux:
                return "pc";
            case PeerPlatform::browser:
                return "globe";
        }
    }
    switch (type) {
        case LSDeviceType::mobile:
            return "smartphone";
        case LSDeviceType::desktop:
            return "desktopcomputer";
        case LSDeviceType::headless:
            return "terminal";
        case LSDeviceType::server:
            return "server.rack";
        case LSDeviceType::web:
            return "globe";
    }
    return "desktopcomputer";
}

std::string DeviceSnapshot::Device::symbolName() const {
    // `platform()` belongs to Peer, so a temporary one is filled with just the model and type, the
    // two values a stored row still has.
    Peer shape;
    shape.deviceModel = deviceModel;
    shape.deviceType = deviceType;
    return std::string(deviceSymbolName(shape.platform(), deviceType));
}

// An empty model counts as a missing one and falls back to a word for the type.
std::string DeviceSnapshot::Device::subtitle() const {
    if (deviceModel && !deviceModel->empty())
        return *deviceModel;
    switch (deviceType) {
        case LSDeviceType::mobile:
            return "Phone";
        case LSDeviceType::desktop:
            return "Computer";
        case LSDeviceType::web:
            return "Any browser";
        case LSDeviceType::headless:
            return "Command line";
        case LSDeviceType::server:
            return "Server";
    }
    return "Computer";
}

// The order of steps matters: nearby rows come first and claim their fingerprints and endpoints,
// then the previous rows not claimed, then trusted devices found in neither. `listed` carries the
// claims from step to step.
DeviceSnapshot DeviceSnapshot::make(const std::vector<Peer>& peers,
                                    const std::vector<TrustedDevice>& trusted,
                                    const std::optional<DeviceSnapshot>& previous, Timestamp now,
                                    bool previousIsLive) {
    std::set<std::string> trustedFingerprints;
    for (const auto& device : trusted)
        trustedFingerprints.insert(device.fingerprint);

    using device_snapshot_detail::endpointOf;
    std::vector<Device> nearby;
    std::set<std::string> listed;
    for (const auto& peer : peers) {
        Device device{peer.fingerprint,
                      peer.alias,
                      peer.deviceModel,
                      peer.deviceType,
                      trustedFingerprints.contains(peer.fingerprint),
                      true,
                      peer.lastSeen};
        // Normalizing lets two spellings of one address count as the same endpoint.
        if (!peer.host.empty()) {
            device.host = HostAddress::normalize(peer.host);
            device.port = peer.port;
        }
        nearby.push_back(std::move(device));
    }
    // Must run while the rows still hold the peers' own times. The loop below sets them all to
    // `now`, after which no row would be older than another.
    device_snapshot_detail::keepLastAtEachEndpoint(nearby);
    std::set<device_snapshot_detail::Endpoint> heardNow;
    for (auto& device : nearby) {
        device.lastSeen = now;
        // Filled only from the rows that were kept, so a peer dropped above doesn't hide its
        // earlier row; the endpoint test further down decides about that one.
        listed.insert(device.fingerprint);
        if (auto at = endpointOf(device))
            heardNow.insert(*at);
    }

    std::vector<Device> remembered;
    if (previous) {
        // How long the previous nearby rows can be taken as present: up to now if that snapshot is
        // live, otherwise up to when it was written. With a snapshot written at 1000 and `now` at
        // 5000, a nearby row last seen at 900 gets 5000 in the first case and 1000 in the second.
        const Timestamp reference = previousIsLive ? now : previous->writtenAt;
        for (auto row : previous->devices) {
            if (listed.contains(row.fingerprint))
                continue;
            if (row.isNearby)
                row.lastSeen = std::max(row.lastSeen, reference);
            row.isNearby = false;
            // Trust is taken from the current list, not from the old row, so a device that is no
            // longer trusted starts to age out like any other. Trusted rows are exempt from the
            // limit, and an age of exactly `rememberFor` still passes.
            row.isTrusted = trustedFingerprints.contains(row.fingerprint);
            if (!row.isTrusted && unixSeconds(now) - unixSeconds(row.lastSeen) > rememberFor)
                continue;
            // The device is nearby under the fingerprint it has now.
            if (const auto at = endpointOf(row); at && !row.isTrusted && heardNow.contains(*at))
                continue;
            listed.insert(row.fingerprint);
            remembered.push_back(std::move(row));
        }
        // This removes untrusted rows only, so their fingerprints staying in `listed` can't keep a
        // trusted device out of the loop below.
        device_snapshot_detail::keepLastAtEachEndpoint(remembered);
    }
    for (const auto& device : trusted) {
        if (listed.contains(device.fingerprint))
            continue;
        // Such a device has no row to take a time from, so the day it was added stands in for its
        // last sighting and ranks it in the sort below. It gets no host or port.
        remembered.push_back(Device{device.fingerprint, device.alias, device.deviceModel,
                                    LSDeviceType::mobile, true, false, device.addedAt});
        listed.insert(device.fingerprint);
    }

    // Ranks the rows for the cut: the untrusted ones seen longest ago go first, and trusted ones
    // only when they alone exceed `maxRemembered`. Sorting by alias has to wait until after the
    // cut, or the names would decide who is dropped. Nearby rows are not limited.
    std::stable_sort(remembered.begin(), remembered.end(), [](const Device& a, const Device& b) {
        if (a.isTrusted != b.isTrusted)
            return a.isTrusted;
        return a.lastSeen > b.lastSeen;
    });
    if (remembered.size() > maxRemembered)
        remembered.resize(maxRemembered);

    device_snapshot_detail::sortByAlias(nearby);
    device_snapshot_detail::sortByAlias(remembered);
    DeviceSnapshot snapshot{now, std::move(nearby)};
    snapshot.devices.insert(snapshot.devices.end(), std::make_move_iterator(remembered.begin()),
                            std::make_move_iterator(remembered.end()));
    return snapshot;
}

// Compares row by row, so the same devices in another order count as different. Times are ignored
// because `make` stamps nearby rows anew on each call; host, port and device type are ignored too,
// and a missing model equals an empty one.
bool DeviceSnapshot::hasSameDevices(const DeviceSnapshot& other) const {
    if (devices.size() != other.devices.size())
        return false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& a = devices[i];
        const auto& b = other.devices[i];
        if (a.fingerprint != b.fingerprint || a.alias != b.alias ||
            a.deviceModel.value_or(std::string()) != b.deviceModel.value_or(std::string()) ||
            a.isNearby != b.isNearby || a.isTrusted != b.isTrusted)
            return false;
    }
    return true;
}

// The folder has to exist before the file can be written into it. The error kind tells the caller
// which of the two steps failed.
void DeviceSnapshot::write(const std::filesystem::path& file) const {
    if (auto problem = createPrivateFolders(file.parent_path()))
        throw HandoffError(HandoffErrorKind::createFolder, *problem);
    const auto bytes = writeJson(Json(*this), JsonStyle::platformDefault);
    if (auto problem = writePrivateFileAtomically(file, asBytes(bytes)))
        throw HandoffError(HandoffErrorKind::write, *problem);
}

std::optional<DeviceSnapshot> DeviceSnapshot::read(const std::filesystem::path& file) {
    // Read as the inbox reads requests: the share sheet and the hand-off worker wait on this.
    const auto content = readOwnRegularFile(file, maxFileSize);
    if (!content)
        return std::nullopt;
    // A file that doesn't decode gives the same answer as one that can't be read, and `make`
    // accepts that as having no previous snapshot.
    try {
        return decodeJson<DeviceSnapshot>(*content);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

DeviceSnapshot::Display DeviceSnapshot::displayDevices(bool appRunning) const {
    Display display;
    // Works on copies, so the snapshot keeps its own flags. Without the running app nothing
    // confirms that a device is still near, so all rows go to `remembered`; they keep the
    // snapshot's order, former nearby ones first, and are not sorted again.
    for (auto row : devices) {
        if (appRunning && row.isNearby) {
            display.nearby.push_back(std::move(row));
            continue;
        }
        row.isNearby = false;
        display.remembered.push_back(std::move(row));
    }
    return display;
}

// Keys and types must stay in step with `from_json` below. Times are stored as Unix seconds.
void to_json(Json& json, const DeviceSnapshot::Device& device) {
    json = Json::object();
    json["fingerprint"] = device.fingerprint;
    json["alias"] = device.alias;
    putOptional(json, "deviceModel", device.deviceModel);
    json["deviceType"] = device.deviceType;
    json["isTrusted"] = device.isTrusted;
    json["isNearby"] = device.isNearby;
    json["lastSeen"] = unixSeconds(device.lastSeen);
    putOptional(json, "host", device.host);
    putOptional(json, "port", device.port);
}

void from_json(const Json& json, DeviceSnapshot::Device& device) {
    device.fingerprint = required<std::string>(json, "fingerprint");
    device.alias = required<std::string>(json, "alias");
    device.deviceModel = optional<std::string>(json, "deviceModel");
    device.deviceType = required<LSDeviceType>(json, "deviceType");
    device.isTrusted = required<bool>(json, "isTrusted");
    device.isNearby = required<bool>(json, "isNearby");
    device.lastSeen = timestampFromUnix(required<double>(json, "lastSeen"));
    // Host and port may be missing, as for a trusted device that was never heard; the row then has
    // no endpoint.
    device.host = optional<std::string>(json, "host");
    device.port = optional<std::int64_t>(json, "port");
}

void to_json(Json& json, const DeviceSnapshot& snapshot) {
    json = Json::object();
    json["writtenAt"] = unixSeconds(snapshot.writtenAt);
    json["devices"] = snapshot.devices;
}

void from_json(const Json& json, DeviceSnapshot& snapshot) {
    snapshot.writtenAt = timestampFromUnix(required<double>(json, "writtenAt"));
    // Each element is decoded by the Device overload above.
    snapshot.devices = required<std::vector<DeviceSnapshot::Device>>(json, "devices");
}

}  // namespace tidewick

std::size_t std::hash<tidewick::DeviceSnapshot::Device>::operator()(
    const tidewick::DeviceSnapshot::Device& device) const noexcept {
    // Host and port take no part, so rows that differ only there get the same hash. The has_value
    // term separates a missing model from an empty one.
    std::size_t seed = std::hash<std::string>{}(device.fingerprint);
    tidewick::hashCombine(seed, device.alias);
    tidewick::hashCombine(seed, device.deviceModel.value_or(std::string()));
    tidewick::hashCombine(seed, device.deviceModel.has_value());
    tidewick::hashCombine(seed, static_cast<int>(device.deviceType));
    tidewick::hashCombine(seed, device.isTrusted);
    tidewick::hashCombine(seed, device.isNearby);
    tidewick::hashCombine(seed, tidewick::unixSeconds(device.lastSeen));
    return seed;
}
