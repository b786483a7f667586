#pragma once
// Devices the user added by address, kept in "favourites.json" in the support directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/foundations/notification_center.h"

namespace tidewick {

struct Peer;

struct FavouriteDevice {
    std::string host;
    std::int64_t port = 0;
    std::string alias;
    std::optional<std::string> fingerprint{};  // the certificate fingerprint, once known

    FavouriteDevice() = default;
    // Stores the host normalised (decoding keeps the host exactly as written in the file).
    FavouriteDevice(std::string_view host, std::int64_t port, std::string alias,
                    std::optional<std::string> fingerprint = std::nullopt);

    // Normalised host, ":", port: two favourites with the same id are the same device.
    std::string id() const;
    // "host:port" for display, IPv6 in brackets, the port left out when it is 53317.
    std::string addressText() const;

    friend bool operator==(const FavouriteDevice&, const FavouriteDevice&) = default;
};
void to_json(Json& json, const FavouriteDevice& device);
void from_json(const Json& json, FavouriteDevice& device);

std::string favouriteID(std::string_view host, std::int64_t port);

// The favourites in the order they were first added. Any thread may call it: one lock guards
// the list; files are written and the change posted outside it.
class FavouritesStore {
public:
    static constexpr std::string_view didChangeNotification = "TidewickFavouritesDidChange";
    static constexpr std::string_view fileName = "favourites.json";

    // Absent file: the store lives in memory only. A missing or unreadable file gives an
    // empty list; a record that does not decode is skipped, the others are kept.
    explicit FavouritesStore(
        std::optional<std::filesystem::path> fileURL,
        NotificationCenter& notifications = NotificationCenter::defaultCenter());
    // The support directory's "favourites.json" (beside "trusted-devices.json"); never a
    // shared temporary folder.
    static std::filesystem::path defaultFileURL();

    std::vector<FavouriteDevice> all() const;
    bool contains(std::string_view host, std::int64_t port) const;
    // Adds, or replaces in place the favourite with the same id; then saves. Gives what kept
    // the file from being written (the list in memory has the change all the same).
    std::optional<std::string> add(const FavouriteDevice& device);
    // Removes every favourite with that id; then saves, also when none matched.
    void remove(std::string_view id);
    // Brings the matching favourite's alias and fingerprint up to date; saves only on a change.
    void refresh(const Peer& peer);

    const std::optional<std::filesystem::path>& fileURL() const noexcept { return fileURL_; }

private:
    std::optional<std::string> save();

    mutable std::mutex lock_;
    std::vector<FavouriteDevice> items_;
    // Held from the snapshot to the rename, so the file always ends with the newest list.
    std::mutex saveLock_;
    const std::optional<std::filesystem::path> fileURL_;
    NotificationCenter& notifications_;
};

}  // namespace tidewick

// Consistent with ==: every field counts.
template <>
struct std::hash<tidewick::FavouriteDevice> {
    std::size_t operator()(const tidewick::FavouriteDevice& value) const noexcept;
};
