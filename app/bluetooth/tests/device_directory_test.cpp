// BlueZ's device records as send targets, and the Object Push lookup's single result from a
// fresh query and the cache of earlier ones.
#include <gtest/gtest.h>

#include "app/bluetooth/tests/bluetooth_test_support.h"

namespace tidewick::app {
namespace {

using Kind = BluetoothServiceResult::Kind;
// Bluetooth's base UUID with the 16-bit service number in the first group: 0x1105 is Object Push,
// and 0x111E below is Hands-Free.
const std::string objectPush = "00001105-0000-1000-8000-00805f9b34fb";
const std::string handsFree = "0000111e-0000-1000-8000-00805f9b34fb";

TEST(BluetoothDeviceDirectory, ConvertsBluezRecords) {
    struct Case {
        const char* what;
        BluezDevice device;
        // Empty when the record is to be dropped altogether.
        std::optional<BluetoothDeviceInfo> want;
    };
    const auto info = [](std::string address, std::string name, std::uint32_t major, std::uint32_t minor,
                         std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> source,
                         std::optional<bool> push) {
        return BluetoothDeviceInfo{std::move(address), std::move(name), major, minor, vendor, source, push};
    };
    // The major class is bits 8 to 12 of the class number and the minor class bits 2 to 7:
    // 0x240404 gives 4 and 1, 0x10010c gives 1 and 3. A service list without Object Push means
    // false, whereas an empty list means unknown. UUIDs match in either case, and a modalias with
    // an unfamiliar prefix yields no vendor.
    const Case cases[] = {
        // Class 0x5a020c: phone (2), smartphone (3).
        {"a phone with records", {"AA:00:00:00:00:01", "Pixel", 0x5a020c, "bluetooth:v00E0p1200d1436", {handsFree, objectPush}, true},
         info("AA:00:00:00:00:01", "Pixel", 2, 3, 0x00E0, 1, true)},
        {"records without Object Push", {"AA:00:00:00:00:02", "Buds", 0x240404, std::nullopt, {handsFree}, true},
         info("AA:00:00:00:00:02", "Buds", 4, 1, std::nullopt, std::nullopt, false)},
        {"no cached records", {"AA:00:00:00:00:03", "Laptop", 0x10010c, "usb:v05ACp8290d0100", {}, true},
         info("AA:00:00:00:00:03", "Laptop", 1, 3, 0x05AC, 2, std::nullopt)},
        {"no name: listed under its address", {"AA:00:00:00:00:04", std::nullopt, 0, std::nullopt, {}, true},
         info("AA:00:00:00:00:04", "AA:00:00:00:00:04", 0, 0, std::nullopt, std::nullopt, std::nullopt)},
        {"an empty name too", {"AA:00:00:00:00:05", "", 0, std::nullopt, {}, true},
         info("AA:00:00:00:00:05", "AA:00:00:00:00:05", 0, 0, std::nullopt, std::nullopt, std::nullopt)},
        {"an upper-case UUID", {"AA:00:00:00:00:06", "PC", 0x10010c, "bad:v004C", {"00001105-0000-1000-8000-00805F9B34FB"}, true},
         info("AA:00:00:00:00:06", "PC", 1, 3, std::nullopt, std::nullopt, true)},
        {"no address", {"", "Ghost", 0x5a020c, std::nullopt, {}, true}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BluetoothDeviceDirectory::deviceInfo(c.device), c.want) << c.what;

    std::vector<BluezDevice> known;
    for (const auto& c : cases)
        known.push_back(c.device);
    // Index 1 is "Buds". It and the record without an address drop out, so five of the seven
    // remain.
    known[1].paired = false;
    const auto paired = BluetoothDeviceDirectory::pairedDevices(known);
    std::vector<std::string> addresses;
    for (const auto& device : paired)
        addresses.push_back(device.address);
    EXPECT_EQ(addresses, (std::vector<std::string>{"AA:00:00:00:00:01", "AA:00:00:00:00:03", "AA:00:00:00:00:04",
                                                   "AA:00:00:00:00:05", "AA:00:00:00:00:06"}))
        << "in the stack's order, the unpaired and the address-less left out";
}

// The prefix gives the vendor's source, 1 for bluetooth and 2 for usb, and the four hex digits
// after the v give its number. Three digits, characters that are not hex or another bus yield no
// vendor at all, not a partial one.
TEST(BluetoothDeviceDirectory, VendorFromModalias) {
    using Vendor = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    EXPECT_EQ(BluetoothDeviceDirectory::vendor("bluetooth:v004Cp7000d0001"), Vendor({0x004C, 1}));
    EXPECT_EQ(BluetoothDeviceDirectory::vendor("usb:v05ACp8290d0100"), Vendor({0x05AC, 2}));
    EXPECT_EQ(BluetoothDeviceDirectory::vendor("usb:v05A"), Vendor());
    EXPECT_EQ(BluetoothDeviceDirectory::vendor("usb:vZZZZp0001"), Vendor());
    EXPECT_EQ(BluetoothDeviceDirectory::vendor("pci:v8086"), Vendor());
}

// Joins a lookup to a scripted query and gathers each result in a list, so a second completion
// would show up as a second entry. The cache is declared first because the query's initializer
// uses it, and the lookup shares the same one.
struct LookupRig {
    std::shared_ptr<ObjectPushChannelCache> cache = std::make_shared<ObjectPushChannelCache>();
    std::shared_ptr<testing::ScriptedSDP> sdp = std::make_shared<testing::ScriptedSDP>(cache);
    std::vector<BluetoothServiceResult> results;
    std::unique_ptr<BluetoothServiceLookup> lookup;

    LookupRig() {
        lookup = std::make_unique<BluetoothServiceLookup>("00:11:22:33:44:55", sdp, cache);
        // Captures the rig's own address, so a rig must stay where it was built; the tests keep it
        // as a local variable.
        lookup->completion = [this](BluetoothServiceResult result) { results.push_back(result); };
    }
};

TEST(BluetoothServiceLookup, OneResultFromTheQueryAndTheCache) {
    struct Case {
        const char* what;
        std::optional<std::uint8_t> cachedBefore;
        int status;
        std::uint8_t found;  // by a successful query
        BluetoothServiceResult want;
    };
    // The cache is a fallback for a failed query alone. With channel 4 cached, a failure still
    // gives 4, but a successful query without a record gives noObjectPush, because the device's
    // fresh answer outweighs the older one.
    const Case cases[] = {
        {"found", std::nullopt, 0, 12, BluetoothServiceResult::found(12)},
        {"no Object Push record", std::nullopt, 0, 0, BluetoothServiceResult::of(Kind::noObjectPush)},
        {"failed, nothing cached", std::nullopt, -112, 0, BluetoothServiceResult::of(Kind::unreachable)},
        {"failed, a channel cached", 4, -112, 0, BluetoothServiceResult::found(4)},
        {"a fresh answer replaces the cache", 4, 0, 0, BluetoothServiceResult::of(Kind::noObjectPush)},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so a channel cached in one cannot leak into the next.
        LookupRig rig;
        if (c.cachedBefore)
            rig.cache->record("00:11:22:33:44:55", *c.cachedBefore);
        rig.lookup->start();
        // Starting must not complete the lookup by itself, not even when a channel is cached; the
        // query is given its chance first.
        EXPECT_TRUE(rig.results.empty()) << c.what;
        rig.sdp->answer(c.status, c.found);
        EXPECT_EQ(rig.results, std::vector<BluetoothServiceResult>{c.want}) << c.what;
        rig.lookup->finish(0);  // a second completion
        EXPECT_EQ(rig.results.size(), 1u) << c.what;
    }
}

TEST(BluetoothServiceLookup, AQueryThatCannotStartAnswersBeforeStartReturns) {
    for (const bool cached : {true, false}) {
        LookupRig rig;
        if (cached)
            rig.cache->record("00:11:22:33:44:55", 7);
        // Makes the query fail to start. No answer is scripted after it, so the result has to be
        // there when start() returns: the cached channel 7, or unreachable without one.
        rig.sdp->startResult = -19;
        rig.lookup->start();
        EXPECT_EQ(rig.results, std::vector<BluetoothServiceResult>{cached ? BluetoothServiceResult::found(7)
                                                                          : BluetoothServiceResult::of(Kind::unreachable)});
    }
}

TEST(BluetoothServiceLookup, ALateAnswerAfterCancellingOrDroppingIsIgnored) {
    LookupRig rig;
    rig.lookup->start();
    // Clearing the completion is how an owner cancels: the query keeps running, and its late
    // answer must find nobody to call.
    rig.lookup->completion = nullptr;
    rig.sdp->answer(0, 5);
    EXPECT_TRUE(rig.results.empty());

    LookupRig dropped;
    dropped.lookup->start();
    // Destroys the lookup while its query is still pending. The results list belongs to the rig,
    // which lives on, so it can still be checked after the late answer.
    dropped.lookup.reset();
    dropped.sdp->answer(0, 5);  // must not reach the freed lookup
    EXPECT_TRUE(dropped.results.empty());
}

}  // namespace
}  // namespace tidewick::app
