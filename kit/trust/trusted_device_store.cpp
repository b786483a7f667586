/*
 * Keeps trusted devices and removed pairings in two maps keyed by fingerprint, loads them from one
 * JSON file at construction and rewrites that file whole after changes. Lookups return copies made
 * under `mutex_`, so callers hold no references into the maps. Mutators change the maps under
 * `mutex_`, release it and then call save(), which takes `saveMutex_` first and `mutex_` inside
 * it; new code must keep that order to avoid deadlock. `preserveUnreadableFile_` carries the
 * outcome of load() to the next save(), which moves a file that was not fully read aside before
 * writing.
 */
#include "kit/trust/trusted_device_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include "kit/foundations/paths.h"
#include "kit/common/text.h"
#include "kit/common/private_file.h"

namespace tidewick {

void to_json(Json& json, const TrustedDeviceStore::Unpaired& record) {
    json = Json::object();
    json["fingerprint"] = record.fingerprint;
    json["pairKey"] = record.pairKey;
    json["removedAt"] = referenceDateJson(record.removedAt);
}

// All three fields are required, so a record lacking one is skipped by decodeEach() and marks the
// file as incompletely read.
void from_json(const Json& json, TrustedDeviceStore::Unpaired& record) {
    record.fingerprint = required<std::string>(json, "fingerprint");
    record.pairKey = required<std::string>(json, "pairKey");
    record.removedAt = timestampFromReferenceDate(required<double>(json, "removedAt"));
}

std::filesystem::path TrustedDeviceStore::defaultFileURL() {
    return TidewickPaths::supportDirectory() / fileName;
}

TrustedDeviceStore::TrustedDeviceStore(std::optional<std::filesystem::path> fileURL,
                                       NotificationCenter& notifications, ClockFunction clock)
    : fileURL_(std::move(fileURL)), notifications_(notifications), clock_(std::move(clock)) {
    // Without a path the store lives in memory only: nothing is loaded, and save() just posts the
    // notification.
    if (fileURL_)
        load();
}

namespace {

// Decodes each element on its own: one bad record costs that record, not the others.
template <typename T>
bool decodeEach(const Json& array, std::vector<T>& out) {
    bool complete = true;
    for (const auto& element : array) {
        try {
            out.push_back(jsonValue<T>(element));
        } catch (const JsonError&) {
            complete = false;
        }
    }
    return complete;
}

// Devices without "addedAt" were added at the moment of reading, by the store's clock.
bool decodeEach(const Json& array, std::vector<TrustedDevice>& out, Timestamp now) {
    bool complete = true;
    for (const auto& element : array) {
        try {
            auto device = jsonValue<TrustedDevice>(element);
            // from_json() has already filled in the wall clock for a missing date; this puts the
            // store's clock in its place, so an injected clock governs loaded records too.
            if (!jsonMember(element, "addedAt"))
                device.addedAt = now;
            out.push_back(std::move(device));
        } catch (const JsonError&) {
            complete = false;
        }
    }
    return complete;
}

bool isArrayMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_array();
}

}  // namespace

void TrustedDeviceStore::load() {
    std::ifstream input(*fileURL_, std::ios::binary);
    if (!input) {
        // Nothing to keep when there is no file; anything else is kept for the user.
        std::error_code error;
        preserveUnreadableFile_ = std::filesystem::exists(*fileURL_, error);
        return;
    }
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // A read error part-way leaves truncated text, which must not be taken for the whole content,
    // so nothing is parsed and the file is marked to be kept.
    if (input.bad()) {
        preserveUnreadableFile_ = true;
        return;
    }
    // An empty file holds nothing worth moving aside, so it is treated as an empty store.
    if (text.empty())
        return;

    auto document = tryParseJson(text);
    std::vector<TrustedDevice> devices;
    std::vector<Unpaired> unpaired;
    // Stays false when the text is not JSON or has neither accepted shape, which makes the next
    // save() keep the old file.
    bool complete = false;
    if (document && document->is_object() && isArrayMember(*document, "devices") &&
        isArrayMember(*document, "unpaired")) {
        complete = decodeEach((*document)["devices"], devices, clock_());
        // decodeEach() must stand on the left: with `complete` first, one bad device would
        // short-circuit the expression and no unpaired record would be read.
        complete = decodeEach((*document)["unpaired"], unpaired) && complete;
    } else if (document && document->is_array()) {
        // A bare array is accepted as a list of devices with no unpaired records.
        complete = decodeEach(*document, devices, clock_());
    }

    auto cutoff = clock_() - Seconds(unpairedLifetime);
    std::lock_guard lock(mutex_);
    // For a repeated fingerprint the first record wins, since try_emplace leaves an existing entry
    // alone.
    for (auto& device : devices)
        devices_.try_emplace(device.fingerprint, std::move(device));
    for (auto& record : unpaired) {
        // Old removals expire here, at load; a record removed exactly at the cutoff is dropped as
        // well. Expiry does not count as an incomplete read.
        if (record.removedAt > cutoff)
            unpaired_.try_emplace(record.fingerprint, std::move(record));
    }
    preserveUnreadableFile_ = !complete;
}

// The caller must hold `mutex_`. Both all() and save() use this order, so the list and the file do
// not depend on the map's iteration order.
std::vector<TrustedDevice> TrustedDeviceStore::sortedDevicesLocked() const {
    std::vector<TrustedDevice> result;
    result.reserve(devices_.size());
    for (const auto& [key, device] : devices_)
        result.push_back(device);
    std::sort(result.begin(), result.end(), [](const TrustedDevice& a, const TrustedDevice& b) {
        // Paired devices come first, then the rest, each group sorted by alias.
        if (a.isMyMac() != b.isMyMac())
            return a.isMyMac();
        if (int order = localizedStandardCompare(a.alias, b.alias); order != 0)
            return order < 0;
        return a.fingerprint < b.fingerprint;  // a stable order for equal aliases
    });
    return result;
}

std::vector<TrustedDevice> TrustedDeviceStore::all() const {
    std::lock_guard lock(mutex_);
    return sortedDevicesLocked();
}

std::optional<TrustedDevice> TrustedDeviceStore::device(std::string_view fingerprint) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(std::string(fingerprint));
    if (it == devices_.end())
        return std::nullopt;
    return it->second;
}

bool TrustedDeviceStore::isTrusted(std::string_view fingerprint) const {
    std::lock_guard lock(mutex_);
    return devices_.contains(std::string(fingerprint));
}

std::optional<std::string> TrustedDeviceStore::pinnedCertificate(
    std::string_view fingerprint) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(std::string(fingerprint));
    if (it == devices_.end())
        return std::nullopt;
    return it->second.pinnedCertificate;
}

// Adds the device or replaces the whole record with the same fingerprint. Dropping the unpaired
// entry in the same locked step means no reader sees the device as both trusted and removed.
void TrustedDeviceStore::trust(const TrustedDevice& device) {
    {
        std::lock_guard lock(mutex_);
        devices_.insert_or_assign(device.fingerprint, device);
        unpaired_.erase(device.fingerprint);
    }
    save();
}

// Returns the stored record after the change, or nullopt for an unknown fingerprint. `change` runs
// with `mutex_` held, so it must not call back into this store.
std::optional<TrustedDevice> TrustedDeviceStore::update(
    std::string_view fingerprint, const std::function<void(TrustedDevice&)>& change) {
    std::optional<TrustedDevice> result;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(std::string(fingerprint));
        if (it == devices_.end())
            return std::nullopt;
        // Working on a copy leaves the stored record untouched if `change` throws, and allows the
        // comparison below, which avoids a file write and a notification when nothing differs.
        TrustedDevice copy = it->second;
        change(copy);
        // The key and the record's own fingerprint must never part ways.
        copy.fingerprint = it->first;
        if (copy != it->second) {
            it->second = copy;
            changed = true;
        }
        result = it->second;
    }
    if (changed)
        save();
    return result;
}

void TrustedDeviceStore::setAutoAccept(bool autoAccept, std::string_view fingerprint) {
    update(fingerprint, [autoAccept](TrustedDevice& device) { device.autoAccept = autoAccept; });
}

void TrustedDeviceStore::markIdentityChanged(std::string_view fingerprint) {
    update(fingerprint, [](TrustedDevice& device) { device.identityChanged = true; });
}

void TrustedDeviceStore::markSeen(std::string_view fingerprint,
                                  const std::optional<std::string>& alias, Timestamp at) {
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(std::string(fingerprint));
        if (it == devices_.end())
            return;
        auto& device = it->second;
        bool newAlias = alias && !alias->empty() && *alias != device.alias;
        // Limits file writes for a device that is seen often: without a new alias, a sighting
        // within `seenInterval` of the last one is ignored. A time before `lastSeen` gives a
        // negative difference and is ignored too. A new alias is recorded at once.
        if (!newAlias && device.lastSeen && (at - *device.lastSeen).count() < seenInterval)
            return;
        device.lastSeen = at;
        if (newAlias)
            device.alias = *alias;
    }
    save();
}

void TrustedDeviceStore::remove(std::string_view fingerprint) {
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(std::string(fingerprint));
        if (it != devices_.end()) {
            auto removed = std::move(it->second);
            devices_.erase(it);
            // Only a paired device with a key leaves an unpaired record, which keeps that key
            // available through unpairedRecord() after the device stops being trusted.
            if (removed.verification == TrustVerification::tidewickPair && removed.pairKey) {
                unpaired_.insert_or_assign(
                    removed.fingerprint, Unpaired{removed.fingerprint, *removed.pairKey, clock_()});
            }
        }
    }
    save();
}

// Unlike remove(), leaves no trace: the device and any unpaired record for it both go, and with
// them the pair key.
void TrustedDeviceStore::forget(std::string_view fingerprint) {
    {
        std::lock_guard lock(mutex_);
        devices_.erase(std::string(fingerprint));
        unpaired_.erase(std::string(fingerprint));
    }
    save();
}

std::optional<TrustedDeviceStore::Unpaired> TrustedDeviceStore::unpairedRecord(
    std::string_view fingerprint) const {
    std::lock_guard lock(mutex_);
    auto it = unpaired_.find(std::string(fingerprint));
    if (it == unpaired_.end())
        return std::nullopt;
    return it->second;
}

// The result says whether a record existed, not whether the file was written; for that, see
// lastSaveError().
bool TrustedDeviceStore::discardUnpaired(std::string_view fingerprint) {
    {
        std::lock_guard lock(mutex_);
        if (unpaired_.erase(std::string(fingerprint)) == 0)
            return false;
    }
    save();
    return true;
}

// Returns true when the file was written or when the store has no file.
bool TrustedDeviceStore::save() {
    bool written = true;
    if (fileURL_) {
        // Held from the snapshot to the end of the write, so that two concurrent saves cannot
        // finish in the wrong order and leave the older snapshot on disk.
        std::lock_guard saveLock(saveMutex_);
        Json document = Json::object();
        {
            std::lock_guard lock(mutex_);
            Json devices = Json::array();
            for (const auto& device : sortedDevicesLocked())
                devices.push_back(device);
            // Pointers into the map avoid copying the records for sorting; they stay valid because
            // `mutex_` is held until the end of this block.
            std::vector<const Unpaired*> records;
            for (const auto& [key, record] : unpaired_)
                records.push_back(&record);
            std::sort(records.begin(), records.end(), [](const Unpaired* a, const Unpaired* b) {
                return a->fingerprint < b->fingerprint;
            });
            Json unpaired = Json::array();
            for (const auto* record : records)
                unpaired.push_back(*record);
            document["devices"] = std::move(devices);
            document["unpaired"] = std::move(unpaired);
        }
        if (preserveUnreadableFile_) {
            // Keep what could not be read for the user instead of overwriting it.
            auto aside = *fileURL_;
            // At Unix time 1800000000.7 the suffix is ".unreadable-1800000000".
            aside += ".unreadable-" +
                     std::to_string(static_cast<long long>(std::floor(unixSeconds(clock_()))));
            std::error_code error;
            std::filesystem::rename(*fileURL_, aside, error);
            if (!error) {
                // It may hold pair keys: owner-only, whatever mode it had.
                std::filesystem::permissions(
                    aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                    error);
                preserveUnreadableFile_ = false;
            } else if (error == std::errc::no_such_file_or_directory) {
                // The file is already gone, so there is nothing left to keep and the write may go
                // ahead. After any other rename error the flag stays set, this write is skipped,
                // and the next save() tries the move again.
                preserveUnreadableFile_ = false;
            }
        }
        auto bytes = writeJson(document, JsonStyle::platformDefault);
        lastSaveError_ = preserveUnreadableFile_
                             ? std::optional<std::string>("Cannot move the unreadable " +
                                                          fileURL_->string() + " aside")
                             : writePrivateFileAtomically(*fileURL_, asBytes(bytes));
        written = !lastSaveError_;
    }
    // Posted after both locks are released, so an observer can query the store. It goes out even
    // if the write failed, because the change in memory stands.
    notifications_.post(didChangeNotification, this);
    return written;
}

std::optional<std::string> TrustedDeviceStore::lastSaveError() const {
    // `saveMutex_` guards this value, so a call made during a save waits for that save's outcome.
    std::lock_guard lock(saveMutex_);
    return lastSaveError_;
}

}  // namespace tidewick
