/*
 * Turns BlueZ's device descriptions into send targets and finds the RFCOMM channel a device offers
 * for Object Push. A lookup's start() hands the address to perform(), which asks the device on a
 * thread of its own and posts the answer back to the application object's thread. There the cache
 * is written first, and the lookup's finish() then reads the channel from it. The callback carries
 * only a status, so the queries and the lookup must share one cache for a channel to be found.
 */
#include "app/bluetooth/bluetooth_device_directory.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <thread>

namespace tidewick::app {

std::shared_ptr<ObjectPushChannelCache> ObjectPushChannelCache::shared() {
    static auto cache = std::make_shared<ObjectPushChannelCache>();
    return cache;
}

std::optional<std::uint8_t> ObjectPushChannelCache::channel(const std::string& address) const {
    const auto found = channels_.find(address);
    if (found == channels_.end())
        return std::nullopt;
    return found->second;
}

void ObjectPushChannelCache::record(const std::string& address, std::uint8_t channelID) {
    // Zero is not stored, so channel() gives nothing both for a device never asked and for one
    // that answered without a channel.
    if (channelID == 0)
        channels_.erase(address);
    else
        channels_[address] = channelID;
}

bool BluetoothDeviceDirectory::isServiceClass(const std::string& uuid, std::uint16_t serviceClass) {
    // For 0x1105 this holds "00001105-0000-1000-8000-00805f9b34fb": 36 characters and the
    // terminator.
    char expected[40];
    std::snprintf(expected, sizeof(expected), "0000%04x-0000-1000-8000-00805f9b34fb", serviceClass);
    // The exact length also keeps the loop below inside the text written to `expected`.
    if (uuid.size() != 36)
        return false;
    // `expected` is already lower case, so only the device's text is folded. The cast is needed
    // because tolower is undefined for negative char values.
    for (std::size_t i = 0; i < uuid.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uuid[i])) != expected[i])
            return false;
    return true;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> BluetoothDeviceDirectory::vendor(
    const std::string& modalias) {
    std::uint16_t source = 0;
    std::string_view rest;
    if (modalias.rfind("bluetooth:v", 0) == 0) {
        source = 1;
        // 11 is the length of "bluetooth:v", as 5 is that of "usb:v" below; `rest` then starts at
        // the four hex digits.
        rest = std::string_view(modalias).substr(11);
    } else if (modalias.rfind("usb:v", 0) == 0) {
        source = 2;
        rest = std::string_view(modalias).substr(5);
    } else {
        return std::nullopt;
    }
    if (rest.size() < 4)
        return std::nullopt;
    std::uint16_t id = 0;
    const auto parsed = std::from_chars(rest.data(), rest.data() + 4, id, 16);
    // from_chars stops at the first non-hex character without an error, so the end pointer must be
    // checked too: "004Cp" gives 0x004C, while "00G1" is refused.
    if (parsed.ec != std::errc() || parsed.ptr != rest.data() + 4)
        return std::nullopt;
    return std::pair{id, source};
}

std::optional<BluetoothDeviceInfo> BluetoothDeviceDirectory::deviceInfo(const BluezDevice& device) {
    if (device.address.empty())
        return std::nullopt;
    BluetoothDeviceInfo info;
    info.address = device.address;
    info.name = device.name && !device.name->empty() ? *device.name : device.address;
    // Bits 8 to 12 hold the major class and bits 2 to 7 the minor one: 0x5A020C gives major 2 and
    // minor 3.
    info.majorClass = (device.deviceClass >> 8) & 0x1F;
    info.minorClass = (device.deviceClass >> 2) & 0x3F;
    if (device.modalias) {
        if (const auto found = vendor(*device.modalias)) {
            info.vendorID = found->first;
            info.vendorIDSource = found->second;
        }
    }
    // With no services listed the field keeps its default, since an empty list does not show that
    // the device lacks Object Push.
    if (!device.uuids.empty()) {
        bool offers = false;
        for (const auto& uuid : device.uuids)
            offers = offers || isServiceClass(uuid, BluetoothPeerClassifier::objectPushServiceClass);
        info.offersObjectPush = offers;
    }
    return info;
}

std::vector<BluetoothDeviceInfo> BluetoothDeviceDirectory::pairedDevices(const std::vector<BluezDevice>& devices) {
    std::vector<BluetoothDeviceInfo> out;
    for (const auto& device : devices) {
        if (!device.paired)
            continue;
        if (auto info = deviceInfo(device))
            out.push_back(std::move(*info));
    }
    return out;
}

BluetoothServiceResult BluetoothDeviceDirectory::objectPushChannel(const std::string& address,
                                                                   const ObjectPushChannelCache& cache) {
    const auto channel = cache.channel(address);
    if (!channel || *channel == 0)
        return BluetoothServiceResult::of(BluetoothServiceResult::Kind::noObjectPush);
    return BluetoothServiceResult::found(*channel);
}

// --- SDP through libbluetooth ---

namespace {

// Blocking: the device's Object Push record and its RFCOMM channel (0 when it has none), or
// -errno when the device could not be asked.
int queryObjectPushChannel(const std::string& address) {
    bdaddr_t target{};
    if (str2ba(address.c_str(), &target) != 0)
        return -EINVAL;
    // The all-zero address is BlueZ's wildcard for the local side, which leaves the choice of
    // adapter to the system.
    bdaddr_t any{};
    sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    // The result must be negative here, because 0 would mean that the device answered and has no
    // channel.
    if (session == nullptr)
        return errno != 0 ? -errno : -EHOSTUNREACH;
    uuid_t service;
    sdp_uuid16_create(&service, BluetoothPeerClassifier::objectPushServiceClass);
    sdp_list_t* search = sdp_list_append(nullptr, &service);
    // The high half is the first attribute ID and the low half the last, so this asks for 0x0000
    // to 0xFFFF, the full range.
    std::uint32_t range = 0x0000FFFF;
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    sdp_list_t* records = nullptr;
    const int asked = sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records);
    int channel = 0;
    if (asked == 0) {
        for (sdp_list_t* at = records; at != nullptr && channel == 0; at = at->next) {
            auto* record = static_cast<sdp_record_t*>(at->data);
            sdp_list_t* protocols = nullptr;
            if (sdp_get_access_protos(record, &protocols) == 0) {
                // A record without an RFCOMM port counts as 0, so the loop moves on to the next
                // record.
                channel = std::max(0, sdp_get_proto_port(protocols, RFCOMM_UUID));
                // `protocols` is a list of lists: the inner ones go first, then the outer. Their
                // entries belong to the record, so no free function is passed for them.
                sdp_list_foreach(
                    protocols, [](void* list, void*) { sdp_list_free(static_cast<sdp_list_t*>(list), nullptr); },
                    nullptr);
                sdp_list_free(protocols, nullptr);
            }
        }
        sdp_list_free(records, [](void* record) { sdp_record_free(static_cast<sdp_record_t*>(record)); });
    }
    // The search and attribute lists point at local variables, so just their nodes are freed.
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
    sdp_close(session);
    return asked == 0 ? channel : -EIO;
}

}  // namespace

LibBluetoothSDP::LibBluetoothSDP(std::shared_ptr<ObjectPushChannelCache> cache)
    : cache_(std::move(cache)), context_(QCoreApplication::instance()) {}

int LibBluetoothSDP::perform(const std::string& address, std::function<void(int)> done) {
    if (!context_)
        return -ENODEV;
    std::weak_ptr<ObjectPushChannelCache> cache = cache_;
    QPointer<QObject> context = context_;
    // The thread captures copies and not `this`, so the query object may be destroyed while the
    // device is still being asked.
    std::thread([address, done = std::move(done), cache, context] {
        const int answer = queryObjectPushChannel(address);
        if (!context)
            return;
        // The cache has no lock; queuing the write onto the context's thread keeps it off the
        // query thread.
        QMetaObject::invokeMethod(
            context.data(),
            [address, done, cache, answer] {
                // Recording comes before done(), because finish() reads the cache. A failed query
                // leaves an earlier channel in place.
                if (answer >= 0)
                    if (auto held = cache.lock())
                        held->record(address, static_cast<std::uint8_t>(answer));
                done(answer >= 0 ? 0 : answer);
            },
            Qt::QueuedConnection);
    }).detach();
    return 0;
}

// --- the lookup ---

BluetoothServiceLookup::BluetoothServiceLookup(std::string address, std::shared_ptr<SDPQueries> queries,
                                               std::shared_ptr<const ObjectPushChannelCache> cache)
    : address_(std::move(address)), queries_(std::move(queries)), cache_(std::move(cache)),
      alive_(std::make_shared<bool>(true)) {}

// A callback still waiting holds the flag weakly, and so finds it gone or false and leaves the
// destroyed lookup alone.
BluetoothServiceLookup::~BluetoothServiceLookup() {
    *alive_ = false;
}

void BluetoothServiceLookup::start() {
    std::weak_ptr<bool> alive = alive_;
    const int code = queries_->perform(address_, [this, alive](int status) {
        if (auto held = alive.lock(); held && *held)
            finish(status);
    });
    // On a failure code the callback never runs, so the result is delivered here, before start()
    // returns.
    if (code != 0)
        finish(code);
}

void BluetoothServiceLookup::finish(int status) {
    // Empty means cancelled or already delivered.
    if (!completion)
        return;
    auto taken = std::move(completion);
    completion = nullptr;
    // With channel 12 cached, a status of -5 still gives `found` with 12; with nothing cached, -5
    // gives `unreachable` and 0 gives `noObjectPush`.
    auto result = BluetoothDeviceDirectory::objectPushChannel(address_, *cache_);
    // A channel known from an earlier query still serves when this one failed.
    if (result.kind == BluetoothServiceResult::Kind::noObjectPush && status != 0)
        result = BluetoothServiceResult::of(BluetoothServiceResult::Kind::unreachable);
    // No member is touched after this call, so the completion may destroy the lookup.
    taken(result);
}

}  // namespace tidewick::app
