/*
 * Keeps a list of devices in memory and mirrors it to a JSON file. The constructor fills the list
 * from the file; add, remove and refresh change it under lock_, release that lock, and then call
 * save, which writes a snapshot and posts the change notification. save takes lock_ itself through
 * all, and std::mutex is not recursive, so calling it with lock_ held would deadlock. Records are
 * matched by favouriteID, which normalises the host, so different spellings of one address meet in
 * one entry.
 */
#include "kit/foundations/favourites.h"

#include "kit/common/hash_combine.h"

#include "kit/common/private_file.h"
#include "kit/foundations/host_address.h"
#include "kit/foundations/paths.h"
#include "kit/foundations/peer.h"

#include <fstream>
#include <iterator>

namespace tidewick {

namespace fs = std::filesystem;

// Normalising here lets raw input be compared directly: "[::1]" and "::1" with port 8080 both give
// "::1:8080".
std::string favouriteID(std::string_view host, std::int64_t port) {
    return HostAddress::normalize(host) + ":" + std::to_string(port);
}

FavouriteDevice::FavouriteDevice(std::string_view host, std::int64_t port, std::string alias,
                                 std::optional<std::string> fingerprint)
    : host(HostAddress::normalize(host)),
      port(port),
      alias(std::move(alias)),
      fingerprint(std::move(fingerprint)) {}

std::string FavouriteDevice::id() const {
    return favouriteID(host, port);
}

std::string FavouriteDevice::addressText() const {
    // An IPv6 host has colons of its own, so brackets keep the port apart: fe80::1 with port 8080
    // gives "[fe80::1]:8080", and with 53317 just "[fe80::1]".
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 53317)
        text += ":" + std::to_string(port);
    return text;
}

void to_json(Json& json, const FavouriteDevice& device) {
    json = Json::object();
    json["host"] = device.host;
    json["port"] = device.port;
    json["alias"] = device.alias;
    putOptional(json, "fingerprint", device.fingerprint);
}

void from_json(const Json& json, FavouriteDevice& device) {
    // The fields are assigned directly, past the normalising constructor; id still matches because
    // favouriteID normalises on each call.
    device.host = required<std::string>(json, "host");
    device.port = required<std::int64_t>(json, "port");
    device.alias = required<std::string>(json, "alias");
    device.fingerprint = optional<std::string>(json, "fingerprint");
}

namespace {

std::vector<FavouriteDevice> load(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return {};
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
    auto document = tryParseJson(text);
    if (!document || !document->is_array())
        return {};
    std::vector<FavouriteDevice> items;
    // One record the reader does not understand costs that record, not the whole list (the
    // next save would otherwise write the empty list over every favourite).
    for (const auto& element : *document) {
        try {
            items.push_back(jsonValue<FavouriteDevice>(element));
        } catch (const JsonError&) {
        }
    }
    return items;
}

}  // namespace

FavouritesStore::FavouritesStore(std::optional<fs::path> fileURL, NotificationCenter& notifications)
    : fileURL_(std::move(fileURL)), notifications_(notifications) {
    if (fileURL_)
        items_ = load(*fileURL_);
}

fs::path FavouritesStore::defaultFileURL() {
    return TidewickPaths::supportDirectory() / std::string(fileName);
}

std::vector<FavouriteDevice> FavouritesStore::all() const {
    std::lock_guard guard(lock_);
    return items_;
}

bool FavouritesStore::contains(std::string_view host, std::int64_t port) const {
    const auto id = favouriteID(host, port);
    std::lock_guard guard(lock_);
    for (const auto& item : items_) {
        if (item.id() == id)
            return true;
    }
    return false;
}

std::optional<std::string> FavouritesStore::add(const FavouriteDevice& device) {
    {
        const auto id = device.id();
        std::lock_guard guard(lock_);
        bool replaced = false;
        for (auto& item : items_) {
            if (item.id() == id) {
                // Assigning the whole record keeps its place in the list but replaces alias and
                // fingerprint too, even when the new fingerprint is absent.
                item = device;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            items_.push_back(device);
    }
    return save();
}

void FavouritesStore::remove(std::string_view id) {
    {
        std::lock_guard guard(lock_);
        // The id is compared as given, so it must already have the form favouriteID produces.
        std::erase_if(items_, [&](const FavouriteDevice& item) { return item.id() == id; });
    }
    (void)save();
}

void FavouritesStore::refresh(const Peer& peer) {
    const auto id = favouriteID(peer.host, peer.port);
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        for (auto& item : items_) {
            if (item.id() != id)
                continue;
            if (item.alias != peer.alias || item.fingerprint != peer.fingerprint) {
                item.alias = peer.alias;
                item.fingerprint = peer.fingerprint;
                changed = true;
            }
            break;
        }
    }
    if (changed)
        (void)save();
}

std::optional<std::string> FavouritesStore::save() {
    std::optional<std::string> failure;
    if (fileURL_) {
        // Locks are taken in the order saveLock_, then lock_ inside all; code that took them the
        // other way round could deadlock with this.
        std::lock_guard saving(saveLock_);
        Json list = Json::array();
        for (const auto& item : all())
            list.push_back(item);
        const auto text = writeJson(list, JsonStyle::platformDefault);
        // Failures leave the old file in place; the list in memory keeps the change.
        failure = writePrivateFileAtomically(*fileURL_, asBytes(text));
    }
    // Both locks are free here, so an observer may call back into the store. The post happens even
    // when the write failed or there is no file, since the list in memory may have changed.
    notifications_.post(didChangeNotification, this);
    return failure;
}

}  // namespace tidewick

std::size_t std::hash<tidewick::FavouriteDevice>::operator()(
    const tidewick::FavouriteDevice& value) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, value.host);
    tidewick::hashCombine(seed, value.port);
    tidewick::hashCombine(seed, value.alias);
    tidewick::hashCombine(seed, value.fingerprint);
    return seed;
}
