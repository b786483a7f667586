#pragma once
// The paired devices as send targets, and the search for a device's Object Push channel. The
// stack's answers come from BlueZ (bluez_client.h) and from SDP queries; the channel numbers
// that queries found are kept per device, as the stack's record cache.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/obex/bluetooth_peer.h"

namespace tidewick::app {

// One device as BlueZ describes it (org.bluez.Device1).
struct BluezDevice {
    std::string address;
    std::optional<std::string> name;  // Alias, else Name
    std::uint32_t deviceClass = 0;    // the Class of Device
    std::optional<std::string> modalias;
    std::vector<std::string> uuids;  // the services of its cached records
    bool paired = false;

    friend bool operator==(const BluezDevice&, const BluezDevice&) = default;
};

// The RFCOMM channels of Object Push that earlier queries found, by device address.
class ObjectPushChannelCache {
public:
    static std::shared_ptr<ObjectPushChannelCache> shared();
    std::optional<std::uint8_t> channel(const std::string& address) const;
    // 0 forgets the device's channel (its record has none).
    void record(const std::string& address, std::uint8_t channelID);

private:
    std::map<std::string, std::uint8_t> channels_;
};

struct BluetoothServiceResult {
    enum class Kind { found, noObjectPush, unreachable };
    Kind kind = Kind::unreachable;
    std::uint8_t channelID = 0;  // of `found`

    static BluetoothServiceResult found(std::uint8_t channel) { return {Kind::found, channel}; }
    static BluetoothServiceResult of(Kind kind) { return {kind, 0}; }
    friend bool operator==(const BluetoothServiceResult&, const BluetoothServiceResult&) = default;
};

struct BluetoothDeviceDirectory {
    // Whether a 128-bit service UUID text is the Bluetooth base UUID with this 16-bit value.
    static bool isServiceClass(const std::string& uuid, std::uint16_t serviceClass);
    // "bluetooth:v004Cp…" gives source 1, "usb:v05ACp…" source 2; anything else gives nothing.
    static std::optional<std::pair<std::uint16_t, std::uint16_t>> vendor(const std::string& modalias);
    // The paired devices that convert, in the stack's order.
    static std::vector<BluetoothDeviceInfo> pairedDevices(const std::vector<BluezDevice>& devices);
    // Nothing for a device without an address.
    static std::optional<BluetoothDeviceInfo> deviceInfo(const BluezDevice& device);
    // From the cache only: `found` or `noObjectPush`, never `unreachable`.
    static BluetoothServiceResult objectPushChannel(const std::string& address,
                                                    const ObjectPushChannelCache& cache);
};

// A fresh SDP query of one device; the stack's half of a lookup. `done` runs later on the main
// thread with 0 or a failure status; a successful query has recorded the channel (or its
// absence) in the cache by then.
class SDPQueries {
public:
    virtual ~SDPQueries() = default;
    // A failure code when the query cannot be started; `done` then never runs.
    virtual int perform(const std::string& address, std::function<void(int status)> done) = 0;
};

// SDP over libbluetooth: sdp_connect to the device and a search for Object Push's RFCOMM
// channel, on a thread of its own; the answer comes back on the main thread.
class LibBluetoothSDP final : public SDPQueries {
public:
    explicit LibBluetoothSDP(std::shared_ptr<ObjectPushChannelCache> cache);
    int perform(const std::string& address, std::function<void(int status)> done) override;

private:
    std::shared_ptr<ObjectPushChannelCache> cache_;
    QPointer<QObject> context_;
};

// One query with a single result.
class BluetoothServiceLookup {
public:
    using Completion = std::function<void(BluetoothServiceResult)>;

    BluetoothServiceLookup(std::string address, std::shared_ptr<SDPQueries> queries,
                           std::shared_ptr<const ObjectPushChannelCache> cache);
    ~BluetoothServiceLookup();

    // Set before start(); cleared to cancel.
    Completion completion;
    void start();
    // Delivers the result once.
    void finish(int status);
    const std::string& address() const { return address_; }

private:
    std::string address_;
    std::shared_ptr<SDPQueries> queries_;
    std::shared_ptr<const ObjectPushChannelCache> cache_;
    std::shared_ptr<bool> alive_;
};

}  // namespace tidewick::app
