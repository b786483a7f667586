#pragma once
// The devices the user trusts, and the pair keys of removed paired devices kept until the
// other side has heard of the removal. One store is shared by the whole process; every
// operation may be called from any thread.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/foundations/notification_center.h"
#include "kit/common/timestamp.h"
#include "kit/trust/trusted_device.h"

namespace tidewick {

class TrustedDeviceStore {
public:
    using ClockFunction = std::function<Timestamp()>;

    // What is kept of a removed paired device.
    struct Unpaired {
        std::string fingerprint;
        std::string pairKey;
        Timestamp removedAt;
        bool operator==(const Unpaired&) const = default;
    };

    static constexpr std::string_view didChangeNotification = "TidewickTrustedDevicesDidChange";
    static constexpr std::string_view fileName = "trusted-devices.json";
    // Unpaired records older than this are dropped when the file is loaded.
    static constexpr double unpairedLifetime = 15'552'000;  // 180 days
    // A device seen again within this many seconds is not written again.
    static constexpr double seenInterval = 60;

    // "trusted-devices.json" in the per-user support directory.
    static std::filesystem::path defaultFileURL();

    // Loads `fileURL` when given (never writes); without one the store lives in memory only.
    explicit TrustedDeviceStore(
        std::optional<std::filesystem::path> fileURL = std::nullopt,
        NotificationCenter& notifications = NotificationCenter::defaultCenter(),
        ClockFunction clock = wallClockNow);
    TrustedDeviceStore(const TrustedDeviceStore&) = delete;
    TrustedDeviceStore& operator=(const TrustedDeviceStore&) = delete;

    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }

    // Paired devices first, then by alias in the Finder-like order.
    std::vector<TrustedDevice> all() const;
    std::optional<TrustedDevice> device(std::string_view fingerprint) const;
    bool isTrusted(std::string_view fingerprint) const;
    std::optional<std::string> pinnedCertificate(std::string_view fingerprint) const;

    // Stores the record under its own fingerprint and drops any unpaired record of it.
    void trust(const TrustedDevice& device);
    // Applies `change` (under the store's lock; it must not call the store) to a copy of the
    // record and stores it when anything changed. The record stays filed under its
    // fingerprint: a change of the fingerprint field itself is not taken.
    std::optional<TrustedDevice> update(std::string_view fingerprint,
                                        const std::function<void(TrustedDevice&)>& change);
    void setAutoAccept(bool autoAccept, std::string_view fingerprint);
    void markIdentityChanged(std::string_view fingerprint);
    void markSeen(std::string_view fingerprint, const std::optional<std::string>& alias,
                  Timestamp at);
    // Keeps an unpaired record when the device was paired and had a pair key.
    void remove(std::string_view fingerprint);
    // Removes the device and its unpaired record; nothing is kept.
    void forget(std::string_view fingerprint);
    std::optional<Unpaired> unpairedRecord(std::string_view fingerprint) const;
    bool discardUnpaired(std::string_view fingerprint);

    // Writes the file and posts `didChangeNotification` (also when the write fails). Gives
    // whether the file now holds the current state.
    bool save();
    // Why the last save could not write the file; nullopt after a successful one.
    std::optional<std::string> lastSaveError() const;

private:
    void load();
    std::vector<TrustedDevice> sortedDevicesLocked() const;

    const std::optional<std::filesystem::path> fileURL_;
    NotificationCenter& notifications_;
    const ClockFunction clock_;

    mutable std::mutex mutex_;  // guards the two maps
    std::unordered_map<std::string, TrustedDevice> devices_;
    std::unordered_map<std::string, Unpaired> unpaired_;

    // Held from snapshot to rename, so saves land in the order of their snapshots and the
    // newest state is what stays on disk. Taken before `mutex_`, never after.
    mutable std::mutex saveMutex_;
    std::optional<std::string> lastSaveError_;  // guarded by saveMutex_
    // A file that could not be read whole is moved aside before it is first overwritten.
    bool preserveUnreadableFile_ = false;  // guarded by saveMutex_
};

void to_json(Json& json, const TrustedDeviceStore::Unpaired& record);
void from_json(const Json& json, TrustedDeviceStore::Unpaired& record);

}  // namespace tidewick
