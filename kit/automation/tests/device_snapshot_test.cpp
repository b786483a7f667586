/*
 * Checks a device list that is rebuilt from nearby peers, trusted devices and the previous list,
 * then stored as JSON between runs. DeviceSnapshot::make does the merge: nearby rows come first,
 * remembered ones after them, and its result can be passed back in as the next previous list. The
 * other tests cover what is done with a finished list: comparing it, splitting it for display,
 * labelling its rows, and writing and reading its file. Times derive from one fixed moment passed
 * in as an argument, so the age limits can be tested to the second without depending on the clock.
 */
#include "kit/automation/device_snapshot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "kit/automation/handoff_inbox.h"
#include "kit/automation/tests/history_test_support.h"

namespace tidewick::device_snapshot_test {
namespace {

using testing::readText;
using testing::writeText;
using Device = DeviceSnapshot::Device;

const Timestamp kNow = timestampFromUnix(1'715'000'000.0);

// The lastSeen set here differs from kNow on purpose: the merge tests expect nearby rows to carry
// kNow, so a peer's own time leaking into a row would show. Tests that need a particular sighting
// time overwrite it.
Peer peer(std::string fingerprint, std::string alias, LSDeviceType type = LSDeviceType::desktop) {
    Peer result;
    result.fingerprint = std::move(fingerprint);
    result.alias = std::move(alias);
    result.deviceType = type;
    result.lastSeen = kNow - Seconds(1000);  // never used
    return result;
}

// The alias is moved into the result before the model is built, so the model has to read
// result.alias; the parameter no longer holds the text by then. A model such as "Model of Never
// seen" shows that a row was filled from the trust list.
TrustedDevice trusted(std::string fingerprint, std::string alias, double addedAt) {
    TrustedDevice result;
    result.fingerprint = std::move(fingerprint);
    result.alias = std::move(alias);
    result.deviceModel = "Model of " + result.alias;
    result.deviceType = LSDeviceType::desktop;
    result.addedAt = timestampFromUnix(addedAt);
    return result;
}

// Builds a stored row without a model and leaves its host and port at their defaults, so such rows
// cannot be matched by address. The trusted flag is the last parameter here but comes before the
// nearby flag in Device.
Device row(std::string fingerprint, std::string alias, bool nearby, double lastSeen,
           bool isTrusted = false) {
    return Device{std::move(fingerprint),     std::move(alias), std::nullopt,
                  LSDeviceType::mobile,       isTrusted,        nearby,
                  timestampFromUnix(lastSeen)};
}

// Seven days are 7 * 86,400 = 604,800 seconds. A row exactly that old is kept and one a second
// older is dropped, unless its device is trusted: "old-trusted" is 90,000,000 seconds old and
// stays.
TEST(DeviceSnapshotTest, NearbyPeersTrustedDevicesAndTheSevenDayWindow) {
    const double now = unixSeconds(kNow);
    // "edge" appears twice, and the later row has the newer time and another alias. The checks
    // below expect one row with the alias of the first, so a repeated fingerprint in a stored list
    // must not produce two entries.
    DeviceSnapshot previous{
        timestampFromUnix(now - 100),
        {row("near", "Old name", true, now - 100), row("edge", "Edge", false, now - 604'800),
         row("gone", "Gone", false, now - 604'801),
         row("old-trusted", "Old trusted", false, now - 9e7),
         row("edge", "Edge again", false, now)}};
    const std::vector<TrustedDevice> trust{trusted("near", "Near", 5),
                                           trusted("old-trusted", "T", 6),
                                           trusted("never", "Never seen", 7)};
    auto snapshot = DeviceSnapshot::make(
        {peer("near", "Phone 10", LSDeviceType::mobile), peer("p9", "Phone 9")}, trust, previous,
        kNow, true);
    EXPECT_EQ(snapshot.writtenAt, kNow);
    // Two nearby rows plus three remembered ones; "gone" is the row that fell out of the window.
    ASSERT_EQ(snapshot.devices.size(), 5u);
    // "Phone 9" comes before "Phone 10" although it was passed in second: numbers inside an alias
    // compare by value, where a plain text order would put the 1 of 10 first.
    EXPECT_EQ(snapshot.devices[0],
              (Device{"p9", "Phone 9", std::nullopt, LSDeviceType::desktop, false, true, kNow}));
    // The live peer supplies the alias, beating both "Near" from the trust list and "Old name"
    // from the previous list. The trust list adds only the flag here; its model is not copied into
    // the row.
    EXPECT_EQ(snapshot.devices[1],
              (Device{"near", "Phone 10", std::nullopt, LSDeviceType::mobile, true, true, kNow}));
    // Remembered, by alias: Edge, Never seen, Old trusted.
    EXPECT_EQ(snapshot.devices[2].fingerprint, "edge");
    EXPECT_EQ(snapshot.devices[2].alias, "Edge");
    EXPECT_FALSE(snapshot.devices[2].isNearby);
    // This device is known from the trust list alone, so with no sighting to go by, its lastSeen
    // is the time it was added, 7.
    EXPECT_EQ(snapshot.devices[3],
              (Device{"never", "Never seen", "Model of Never seen", LSDeviceType::mobile, true,
                      false, timestampFromUnix(7)}));
    EXPECT_EQ(snapshot.devices[4].fingerprint, "old-trusted");
    EXPECT_TRUE(snapshot.devices[4].isTrusted);
}

// A row stored as nearby whose device is no longer among the peers turns into a remembered one.
// The last argument of make picks its time: false uses the time the previous list was written,
// true uses the current time.
TEST(DeviceSnapshotTest, ANearbyDeviceThatLeftIsRememberedFromTheRightTime) {
    const double now = unixSeconds(kNow);
    const double written = now - 3600;
    DeviceSnapshot previous{timestampFromUnix(written), {row("a", "A", true, written - 50)}};
    // The stored sighting is 50 seconds older than the file itself. As the device still counted as
    // nearby when the file was written, the writing time replaces it.
    auto fromFile = DeviceSnapshot::make({}, {}, previous, kNow, false);
    ASSERT_EQ(fromFile.devices.size(), 1u);
    EXPECT_EQ(fromFile.devices[0].lastSeen, timestampFromUnix(written));
    EXPECT_FALSE(fromFile.devices[0].isNearby);

    auto live = DeviceSnapshot::make({}, {}, previous, kNow, true);
    EXPECT_EQ(live.devices[0].lastSeen, kNow);

    // A later sighting than the reference is kept.
    DeviceSnapshot ahead{timestampFromUnix(written), {row("a", "A", true, written + 10)}};
    // The row's time, written + 10, is later than the reference, written, so the larger of the two
    // wins and the time never moves backwards.
    EXPECT_EQ(DeviceSnapshot::make({}, {}, ahead, kNow, false).devices[0].lastSeen,
              timestampFromUnix(written + 10));
}

// A LocalSend app that restarted twice with a new fingerprint, heard at the same address and
// port each time, is listed once: under the fingerprint heard there last, as the favourites
// follow it. Another port of the same address is another listener, and a trusted row keeps its
// place.
TEST(DeviceSnapshotTest, ADeviceBackUnderANewFingerprintIsListedOnce) {
    const double now = unixSeconds(kNow);
    // Every peer gets the same alias, so only the fingerprint, the address, the port and the time
    // can tell the entries apart.
    auto heard = [](std::string fingerprint, std::string host, std::int64_t port, double at) {
        auto result = peer(std::move(fingerprint), "Pixel");
        result.host = std::move(host);
        result.port = port;
        result.lastSeen = timestampFromUnix(at);
        return result;
    };
    auto snapshot = DeviceSnapshot::make({heard("first", "192.0.2.7", 53317, now - 600)}, {},
                                         std::nullopt, timestampFromUnix(now - 600), true);
    // Each result is the previous list of the next call. That is how a remembered row brings its
    // old address and port along to be compared with those of the new peers.
    snapshot = DeviceSnapshot::make({heard("second", "192.0.2.7", 53317, now - 300)}, {}, snapshot,
                                    timestampFromUnix(now - 300), true);
    // The address heard again before the old identity expired: both are in the directory.
    const std::vector<Peer> peers{heard("second", "192.0.2.7", 53317, now - 300),
                                  heard("third", "192.0.2.7", 53317, now - 5),
                                  heard("other-port", "192.0.2.7", 53318, now - 400)};
    // "second" was heard 300 seconds ago and "third" 5 seconds ago at the same address and port,
    // so "third" replaces it even though both are passed in as current peers. "other-port" is
    // older than either but has no rival on port 53318.
    snapshot = DeviceSnapshot::make(peers, {}, snapshot, kNow, true);
    std::vector<std::string> listed;
    for (const auto& device : snapshot.devices)
        listed.push_back(device.fingerprint + (device.isNearby ? " nearby" : ""));
    EXPECT_EQ(listed, (std::vector<std::string>{"third nearby", "other-port nearby"}));
    EXPECT_EQ(snapshot.devices[0].host, "192.0.2.7");
    EXPECT_EQ(snapshot.devices[0].port, 53317);

    // Written and read back, the endpoints are still there for the next snapshot.
    auto reread = decodeJson<DeviceSnapshot>(writeJson(Json(snapshot), JsonStyle::platformDefault));
    EXPECT_EQ(reread, snapshot);
    // The device gone again: one remembered row, the last one; a trusted old identity stays.
    const std::vector<TrustedDevice> trust{trusted("first", "Pixel", 1)};
    // "first" left the list two snapshots ago and comes back only because the trust list names it.
    // "second" is not trusted and must not reappear.
    auto later = DeviceSnapshot::make({}, trust, reread, kNow + Seconds(60), true);
    listed.clear();
    for (const auto& device : later.devices)
        listed.push_back(device.fingerprint);
    // All three aliases are "Pixel", so the alias cannot order these rows; sorting limits the
    // check to which rows are present.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"first", "other-port", "third"}));
}

// The limit is filled by trusted rows before recent ones: fp25 to fp29 take 5 of the 24 places,
// which leaves 19 for the most recently seen others, fp0 to fp18. The six from fp19 to fp24 are
// dropped.
TEST(DeviceSnapshotTest, AtMost24RememberedTrustedFirst) {
    const double now = unixSeconds(kNow);
    DeviceSnapshot previous{kNow, {}};
    std::vector<TrustedDevice> trust;
    for (int i = 0; i < 30; ++i) {
        const auto fingerprint = "fp" + std::to_string(i);
        // A higher number means an older sighting, so without the preference for trusted rows fp24
        // to fp29 would be the ones cut.
        previous.devices.push_back(row(fingerprint, "Device " + std::to_string(i), false, now - i));
        if (i >= 25)  // the five oldest are trusted
            trust.push_back(trusted(fingerprint, "T", 0));
    }
    auto snapshot = DeviceSnapshot::make({}, trust, previous, kNow, true);
    ASSERT_EQ(snapshot.devices.size(), 24u);
    std::set<std::string> kept;
    for (const auto& device : snapshot.devices)
        kept.insert(device.fingerprint);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(kept.contains("fp" + std::to_string(i)), i < 19 || i >= 25) << i;
    // Listed by alias with numbers by value.
    EXPECT_EQ(snapshot.devices[0].alias, "Device 0");
    EXPECT_EQ(snapshot.devices[1].alias, "Device 1");
    EXPECT_EQ(snapshot.devices[2].alias, "Device 2");
    // Index and number agree up to 18 because the first gap is at 19. Sorted as plain text,
    // "Device 10" would sit at index 2, right after "Device 1".
    EXPECT_EQ(snapshot.devices[10].alias, "Device 10");
}

// hasSameDevices compares the rows in order and skips what does not count as a change: when the
// list was written, when a device was seen, and its type. Order, the trusted flag and the number
// of rows do count.
TEST(DeviceSnapshotTest, SameDevicesIgnoresTimesTypesAndEmptyModels) {
    DeviceSnapshot a{kNow, {row("1", "A", true, 10), row("2", "B", false, 20)}};
    DeviceSnapshot b = a;
    b.writtenAt = kNow + Seconds(5);
    b.devices[0].lastSeen = kNow;
    b.devices[0].deviceType = LSDeviceType::server;
    // The original row has no model at all, and an empty one must compare equal to that.
    b.devices[1].deviceModel = "";
    EXPECT_TRUE(a.hasSameDevices(b));
    // The same rows in another order make a different list. The edits above were just shown to be
    // ignored, so the swap alone causes the mismatch.
    std::swap(b.devices[0], b.devices[1]);
    EXPECT_FALSE(a.hasSameDevices(b));
    DeviceSnapshot c = a;
    c.devices[1].isTrusted = true;
    EXPECT_FALSE(a.hasSameDevices(c));
    // Starting again from a clears the trusted flag set above, so the missing row is the only
    // difference left.
    c = a;
    c.devices.pop_back();
    EXPECT_FALSE(a.hasSameDevices(c));
}

TEST(DeviceSnapshotTest, DisplaySplit) {
    DeviceSnapshot snapshot{
        kNow, {row("1", "A", true, 10), row("2", "B", false, 20), row("3", "C", true, 30)}};
    // The split goes by each row's own nearby flag and keeps the order of the list within both
    // halves.
    auto running = snapshot.displayDevices(true);
    EXPECT_EQ(running.nearby, (std::vector<Device>{snapshot.devices[0], snapshot.devices[2]}));
    EXPECT_EQ(running.remembered, std::vector<Device>{snapshot.devices[1]});
    // With false nothing may be shown as nearby: all three rows move to the remembered half, in
    // list order and with their flags cleared, so "3" is still last.
    auto stopped = snapshot.displayDevices(false);
    EXPECT_TRUE(stopped.nearby.empty());
    ASSERT_EQ(stopped.remembered.size(), 3u);
    for (const auto& device : stopped.remembered)
        EXPECT_FALSE(device.isNearby);
    EXPECT_EQ(stopped.remembered[2].fingerprint, "3");
}

TEST(DeviceSnapshotTest, SymbolsAndSubtitles) {
    struct Case {
        std::optional<std::string> model;
        LSDeviceType type;
        std::string symbol;
        std::string subtitle;
    };
    // A known model decides before the type does: "Fedora" gives "pc" although its type is server,
    // which alone gives "server.rack". An empty model counts as absent, so the desktop row with ""
    // falls back to "Computer" for its subtitle.
    const std::vector<Case> cases{
        {"iPad Pro", LSDeviceType::mobile, "ipad", "iPad Pro"},
        {std::nullopt, LSDeviceType::web, "globe", "Any browser"},
        {std::nullopt, LSDeviceType::mobile, "smartphone", "Phone"},
        {"", LSDeviceType::desktop, "desktopcomputer", "Computer"},
        {std::nullopt, LSDeviceType::headless, "terminal", "Command line"},
        {std::nullopt, LSDeviceType::server, "server.rack", "Server"},
        {"MacBook Air", LSDeviceType::desktop, "laptopcomputer", "MacBook Air"},
        {"iPhone 15", LSDeviceType::mobile, "iphone", "iPhone 15"},
        {"Pixel 8", LSDeviceType::mobile, "smartphone", "Pixel 8"},
        {"Windows", LSDeviceType::desktop, "pc", "Windows"},
        {"Fedora", LSDeviceType::server, "pc", "Fedora"},
    };
    for (const auto& c : cases) {
        Device device{"fp", "x", c.model, c.type, false, false, kNow};
        EXPECT_EQ(device.symbolName(), c.symbol) << c.model.value_or("-");
        EXPECT_EQ(device.subtitle(), c.subtitle) << c.model.value_or("-");
    }
}

TEST(DeviceSnapshotTest, FileRoundTripAndForeignFiles) {
    testing::HistoryTempFolder folder;
    const auto file = HandoffInbox(folder / "group").snapshotURL();
    // The values are chosen to stress the file format: fractions of a second must survive, and
    // slashes and quotes in names need escaping. The second row has no model, to see how an absent
    // value is stored.
    DeviceSnapshot snapshot{timestampFromUnix(1'715'000'000.123),
                            {Device{"fp/1", "Ann's \"Phone\"", "Pixel/8", LSDeviceType::mobile,
                                    true, true, timestampFromUnix(1'714'999'999.5)},
                             row("fp2", "Desk", false, 1'700'000'000.25)}};
    // The "group" folder does not exist yet, so write has to create it, and with access for the
    // owner only, like the file.
    snapshot.write(file);
    EXPECT_EQ(testing::permissions(file), 0600u);
    EXPECT_EQ(testing::permissions(file.parent_path()), 0700u);
    const auto text = readText(file);
    EXPECT_NE(text.find("\"Pixel\\/8\""), std::string::npos);
    // An absent model is left out of the file instead of being written as null.
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(DeviceSnapshot::read(file), snapshot);

    // The script stands in for another program that writes the same format. It derives two files
    // from ours, and the second differs from the first only in lacking one isNearby key.
    const auto python = testing::runPython(
        folder.path(), R"(
import json, sys
data = json.load(open(sys.argv[1]))
assert data['devices'][0]['deviceModel'] == 'Pixel/8'
assert 'deviceModel' not in data['devices'][1]
data['devices'][1]['deviceType'] = 'SmartWatch'
data['devices'][1]['deviceModel'] = None
data['devices'][0]['deviceType'] = 'MOBILE'
data['extra'] = [1, 2]
open(sys.argv[2], 'w').write(json.dumps(data))
del data['devices'][1]['isNearby']
open(sys.argv[3], 'w').write(json.dumps(data))
print('ok')
)",
        {file.string(), (folder / "foreign.json").string(), (folder / "broken.json").string()});
    ASSERT_EQ(python.output, "ok\n");
    auto foreign = DeviceSnapshot::read(folder / "foreign.json");
    ASSERT_TRUE(foreign);
    // Type names are matched without regard to case, and an unknown one such as "SmartWatch"
    // becomes desktop instead of spoiling the file. A null model reads as absent, and the extra
    // key is ignored.
    EXPECT_EQ(foreign->devices[0].deviceType, LSDeviceType::mobile);
    EXPECT_EQ(foreign->devices[1].deviceType, LSDeviceType::desktop);
    EXPECT_FALSE(foreign->devices[1].deviceModel);
    // One row without a required key rejects the whole file; the rest of the list is not returned
    // without it. foreign.json holds the same other edits and was accepted, so the missing key is
    // the cause.
    EXPECT_FALSE(DeviceSnapshot::read(folder / "broken.json"));
    EXPECT_FALSE(DeviceSnapshot::read(folder / "missing.json"));
    writeText(folder / "torn.json", text.substr(0, text.size() - 3));
    EXPECT_FALSE(DeviceSnapshot::read(folder / "torn.json"));

    writeText(folder / "plain", "x");
    // The parent of this path is a regular file, so no folder can be made there. Writing reports
    // that with an exception, whereas reading reports its failures as an empty result.
    EXPECT_THROW(snapshot.write(folder / "plain" / "devices.json"), HandoffError);
}

TEST(DeviceSnapshotTest, OnlyAnOwnRegularFileOfBoundedSizeIsRead) {
    testing::HistoryTempFolder folder;
    const auto file = folder / "devices.json";
    DeviceSnapshot snapshot{timestampFromUnix(1'715'000'000.0), {row("fp", "Desk", true, 1.0)}};
    snapshot.write(file);
    const auto text = readText(file);
    // Padding is white space the JSON reader skips: only the size differs.
    writeText(folder / "largest.json",
              text + std::string(DeviceSnapshot::maxFileSize - text.size(), ' '));
    // maxFileSize itself is still accepted; the file below is one byte longer and is refused.
    EXPECT_EQ(DeviceSnapshot::read(folder / "largest.json"), snapshot);
    writeText(folder / "huge.json",
              text + std::string(DeviceSnapshot::maxFileSize + 1 - text.size(), ' '));
    EXPECT_FALSE(DeviceSnapshot::read(folder / "huge.json"));
    // The link leads to a file that reads well by its own name, so only the fact that it is a link
    // can cause the refusal.
    std::filesystem::create_symlink(file, folder / "link.json");
    EXPECT_FALSE(DeviceSnapshot::read(folder / "link.json"));
    // A pipe with no writer would block an ordinary open for good. A read that blocks there is
    // fed the list, so it fails the check instead of hanging the test.
    const auto pipe = folder / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The async policy is required: a deferred task would never report ready to wait_for, and the
    // loop below would not end.
    auto reading = std::async(std::launch::async, [&pipe] { return DeviceSnapshot::read(pipe); });
    while (reading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Opening a pipe for writing without blocking fails while nobody has it open for reading.
        // A successful open therefore means that the read really is waiting on the pipe.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    EXPECT_FALSE(reading.get());
}

}  // namespace
}  // namespace tidewick::device_snapshot_test
