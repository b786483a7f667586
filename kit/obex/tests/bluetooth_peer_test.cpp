/*
 * Checks the rules that turn a device's class numbers, name, vendor and offered service into a
 * kind, a platform and a verdict on whether files can be pushed to it, and the texts that estimate
 * how long a push takes. Most of it is tables: one loop runs every row through the same functions,
 * so a new case is usually a new row. The list of send targets is checked both for what it leaves
 * out and for its order.
 */
#include "kit/obex/bluetooth_peer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tidewick {
namespace {

using Eligibility = BluetoothPeerClassifier::Eligibility;

// Arguments left out stay empty, which is not the same as push = false: for a phone, empty gives
// needsCheck and false gives ineligible. The address ends in the first two characters of the name,
// so "phone 9" and "Phone 10" differ (ph and Ph), but two names with the same start would share
// one.
BluetoothDeviceInfo device(std::string name, std::uint32_t major, std::uint32_t minor,
                           std::optional<std::uint16_t> vendor = std::nullopt,
                           std::optional<std::uint16_t> source = std::nullopt,
                           std::optional<bool> push = std::nullopt) {
    return {"00:11:22:33:44:" + name.substr(0, 2), name, major, minor, vendor, source, push};
}

TEST(BluetoothPeerKindTest, RawValues) {
    EXPECT_EQ(rawValue(BluetoothPeerKind::tablet), "tablet");
    EXPECT_EQ(fromRaw<BluetoothPeerKind>("computer"), BluetoothPeerKind::computer);
    // Matching is exact, so a capital letter is enough to find nothing.
    EXPECT_EQ(fromRaw<BluetoothPeerKind>("Phone"), std::nullopt);
}

TEST(BluetoothPeerClassifierTest, ClassifiesDevices) {
    struct Case {
        BluetoothDeviceInfo device;
        BluetoothPeerKind kind;
        bool apple;
        std::optional<PeerPlatform> platform;
        Eligibility eligibility;
        std::string subtitle;
    };
    using K = BluetoothPeerKind;
    // Being Apple decides first and makes a device ineligible even with push = true. The vendor
    // number counts only together with its source: 0x05AC is Apple with source 2 but not with 1,
    // and 0x004C is Apple without a source but not with 3. For the rest, an explicit push answer
    // settles it; without one, phones, tablets and computers need a check and other devices are
    // ineligible.
    const Case cases[] = {
        {device("Pixel", 2, 3), K::phone, false, PeerPlatform::android, Eligibility::needsCheck,
         "Android phone"},
        {device("Pixel", 2, 3, std::nullopt, std::nullopt, false), K::phone, false,
         PeerPlatform::android, Eligibility::ineligible, "Android phone"},
        {device("PDA", 1, 4), K::phone, false, PeerPlatform::android, Eligibility::needsCheck,
         "Android phone"},
        {device("Palm", 1, 5, 0x0001, 1, true), K::phone, false, PeerPlatform::android,
         Eligibility::eligible, "Android phone"},
        {device("Tab", 1, 7), K::tablet, false, PeerPlatform::android, Eligibility::needsCheck,
         "Tablet"},
        {device("Desktop", 1, 1, std::nullopt, std::nullopt, true), K::computer, false,
         std::nullopt, Eligibility::eligible, "Computer"},
        {device("Wearable", 1, 6), K::computer, false, std::nullopt, Eligibility::needsCheck,
         "Computer"},
        {device("Odd", 1, 9), K::computer, false, std::nullopt, Eligibility::needsCheck, "Computer"},
        // Apple by vendor, whatever the device offers.
        {device("Phone", 2, 3, 0x004C, std::nullopt, true), K::phone, true, PeerPlatform::iPhone,
         Eligibility::ineligible, "Phone"},
        {device("Thing", 2, 3, 0x05AC, 1, true), K::phone, false, PeerPlatform::android,
         Eligibility::eligible, "Android phone"},
        {device("Thing", 2, 3, 0x05AC, 2), K::phone, true, PeerPlatform::iPhone,
         Eligibility::ineligible, "Phone"},
        {device("Thing", 2, 3, 0x004C, 3), K::phone, false, PeerPlatform::android,
         Eligibility::needsCheck, "Android phone"},
        // Apple by name only without a vendor.
        {device("Anna's IPHONE", 2, 3), K::phone, true, PeerPlatform::iPhone,
         Eligibility::ineligible, "Phone"},
        {device("Anna's iPhone", 2, 3, 0x0075, 1), K::phone, false, PeerPlatform::android,
         Eligibility::needsCheck, "Android phone"},
        {device("MacBook Pro", 1, 3), K::computer, true, PeerPlatform::mac,
         Eligibility::ineligible, "Computer"},
        {device("Kids iPad", 1, 7), K::tablet, true, PeerPlatform::iPad, Eligibility::ineligible,
         "Tablet"},
        {device("Old iPod", 4, 1), K::other, true, PeerPlatform::iPhone, Eligibility::ineligible,
         "Device"},
        {device("AirPods", 4, 1), K::other, true, std::nullopt, Eligibility::ineligible, "Device"},
        // An audio device: no platform, so only what it offers counts.
        {device("Speaker", 4, 1), K::other, false, std::nullopt, Eligibility::ineligible, "Device"},
        {device("Speaker", 4, 1, std::nullopt, std::nullopt, true), K::other, false, std::nullopt,
         Eligibility::eligible, "Device"},
    };
    // The device name is printed with a failure to lead back to the row.
    for (const auto& c : cases) {
        const auto& d = c.device;
        EXPECT_EQ(BluetoothPeerClassifier::kind(d), c.kind) << d.name;
        EXPECT_EQ(BluetoothPeerClassifier::isApple(d), c.apple) << d.name;
        EXPECT_EQ(BluetoothPeerClassifier::platform(d), c.platform) << d.name;
        EXPECT_EQ(BluetoothPeerClassifier::eligibility(d), c.eligibility) << d.name;
        EXPECT_EQ(BluetoothPeerClassifier::subtitle(d), c.subtitle) << d.name;
    }
}

TEST(BluetoothPeerClassifierTest, SendTargetsInNameOrder) {
    EXPECT_TRUE(BluetoothPeerClassifier::sendTargets({}).empty());
    // Six devices go in and four should come out: the iPhone is Apple by name, and the speaker
    // offers nothing. The last entry is spelled out with its own address, so that the two phones
    // numbered 9 can be told apart below.
    const std::vector<BluetoothDeviceInfo> devices = {
        device("Phone 10", 2, 3), device("iPhone", 2, 3), device("phone 9", 2, 3),
        device("Speaker", 4, 1), device("Laptop", 1, 3, std::nullopt, std::nullopt, true),
        {"AA", "Phone 9", 2, 3, std::nullopt, std::nullopt, std::nullopt},
    };
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    for (const auto& target : BluetoothPeerClassifier::sendTargets(devices)) {
        names.push_back(target.name);
        addresses.push_back(target.address);
    }
    // Case is ignored and digits compare as numbers, so 9 comes before 10; plain byte order would
    // put "Phone 10" before both.
    EXPECT_EQ(names, (std::vector<std::string>{"Laptop", "phone 9", "Phone 9", "Phone 10"}));
    EXPECT_EQ(addresses[1], devices[2].address);  // equal names keep their input order
}

TEST(BluetoothEstimateTest, DurationsAndTexts) {
    struct Case {
        double seconds;
        std::string text;
    };
    // The rows sit on either side of each change of unit or rounding. 59.5 seconds is already a
    // minute, and 90 is 1.5 minutes, rounded up to 2. Hours start at exactly 3600, so 3599 still
    // reads "60 min". One decimal is shown below ten hours: 35,999 gives "10.0 h" and 36,000 "10
    // h", while 37,800 is 10.5 hours and becomes 11.
    const Case durations[] = {
        {0.4, "1 s"},     {-3, "1 s"},         {59.4, "59 s"},       {59.5, "1 min"},
        {89, "1 min"},    {90, "2 min"},       {3599, "60 min"},     {3600, "1.0 h"},
        {6667, "1.9 h"},  {35'999, "10.0 h"},  {36'000, "10 h"},     {37'800, "11 h"},
        {std::nan(""), "1 s"},
    };
    for (const auto& c : durations)
        EXPECT_EQ(BluetoothEstimate::duration(c.seconds), c.text) << c.seconds;
    // Whatever comes in, the program goes on.
    EXPECT_FALSE(BluetoothEstimate::duration(INFINITY).empty());
    // Negative infinity meets the same one-second floor as -3; for positive infinity only a
    // non-empty text is required.
    EXPECT_EQ(BluetoothEstimate::duration(-INFINITY), "1 s");

    struct Bytes {
        std::int64_t count;
        std::string text;
    };
    // The figures fit 150,000 bytes a second: 1,500,000 bytes take 10 seconds, and 1,000,000,000
    // take about 6667, the "1.9 h" of the table above.
    for (const auto& c : {Bytes{0, "1 s"}, Bytes{-5, "1 s"}, Bytes{1'500'000, "10 s"},
                          Bytes{9'000'000, "1 min"}, Bytes{1'000'000'000, "1.9 h"},
                          Bytes{5'400'000'000, "10 h"}}) {
        EXPECT_EQ(BluetoothEstimate::text(c.count), "\u2248 " + c.text + " at Bluetooth speed");
    }
    // A rate of zero must not lead to a division by zero: no bytes at no speed still gives the
    // floor of one second.
    EXPECT_EQ(BluetoothEstimate::seconds(0, 0.0), 1.0);
    EXPECT_EQ(BluetoothEstimate::seconds(300, 100.0), 3.0);
    // The limit itself doesn't count as large; one byte more does.
    EXPECT_FALSE(BluetoothEstimate::isLarge(50'000'000));
    EXPECT_TRUE(BluetoothEstimate::isLarge(50'000'001));
}

}  // namespace
}  // namespace tidewick
