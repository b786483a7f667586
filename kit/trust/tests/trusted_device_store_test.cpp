/*
 * Exercises the trusted device store through real files: what it writes, what it accepts when
 * reading, and when it saves and posts a change. Most tests change a store and then open a second
 * one on the same path, which sees only what reached the disk. The fixture supplies the clock, so
 * ages and dates are exact and no test waits for time to pass. Changes go from a call such as
 * `trust` into memory, then to the file, and observers are told even if the save fails. Devices
 * removed after pairing may leave an unpaired record, whose life several tests follow.
 */
#include "kit/trust/trusted_device_store.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <poll.h>
#include <atomic>
#include <thread>

#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

using testing::TempFolder;

// The fixture's starting time, in whole seconds. The same number reappears in the name of the file
// set aside in ABadRecordLosesNothing.
const Timestamp kNow = timestampFromUnix(1'800'000'000.0);

// A device pinned by default and added at kNow; the fields not set here keep the defaults of
// TrustedDevice, so autoAccept starts false.
TrustedDevice makeDevice(std::string fingerprint, std::string alias,
                         TrustVerification verification = TrustVerification::pin) {
    TrustedDevice device;
    device.fingerprint = std::move(fingerprint);
    device.alias = std::move(alias);
    device.addedAt = kNow;
    device.verification = verification;
    return device;
}

// Counts the store's change notifications.
struct ChangeCounter {
    // The callback holds `this`, so a counter must stay where it was built. The tests read `count`
    // straight after a store call and so rely on the callback having run by the time that call
    // returns.
    explicit ChangeCounter(const TrustedDeviceStore& store)
        : observation(NotificationCenter::defaultCenter().observe(
              std::string(TrustedDeviceStore::didChangeNotification),
              [this](const void*) { ++count; }, &store)) {}
    // Declared before the observation so that it is zero before a callback can arrive, and still
    // exists while the observation is being ended.
    int count = 0;
    NotificationCenter::Observation observation;
};

class StoreTest : public ::testing::Test {
protected:
    // Opens a store on the fixture's path, reading whatever is there now. The clock lambda looks
    // at `now` on each call, so a test can move time forward under a store that is already open.
    std::unique_ptr<TrustedDeviceStore> open() {
        return std::make_unique<TrustedDeviceStore>(file, NotificationCenter::defaultCenter(),
                                                    [this] { return now; });
    }
    void writeText(const std::string& text) { testing::writeFile(file, asBytes(text)); }
    std::string readText() { return toString(testing::readFile(file)); }

    TempFolder folder;
    // Built from `folder`, which must therefore be declared first. The "Tidewick" folder does not
    // exist at the start; a save has to create it.
    std::filesystem::path file = folder / "Tidewick" / "trusted-devices.json";
    Timestamp now = kNow;
};

// Writes a file and has Python's JSON reader check it, so the format is judged by something other
// than the code that wrote it. Names, key order, number form and the absence of unset fields are
// all part of what is checked.
TEST_F(StoreTest, FileIsReadByPythonInThePlatformForm) {
    ::umask(022);
    auto store = open();
    // The fingerprint, alias and key contain slashes because those are escaped in the file and
    // must come back unchanged.
    auto paired = makeDevice("ab/cd", "Desk/Mac", TrustVerification::tidewickPair);
    // The fractions .25 and .5 are exact in binary, so the script can compare with ==. Dates are
    // stored as seconds since the script's epoch, which is 978307200 in Unix time: 1678307200.25
    // becomes 700000000.25.
    paired.addedAt = timestampFromUnix(1'678'307'200.25);
    paired.lastSeen = timestampFromReferenceDate(700'000'123.5);
    paired.deviceType = LSDeviceType::desktop;
    paired.pairKey = "AAAA/+==";
    paired.autoAccept = true;
    store->trust(paired);
    store->trust(makeDevice("ef01", "Phone"));
    store->remove("ab/cd");  // keeps an unpaired record
    store->trust(paired);    // and drops it again
    store->trust(makeDevice("9999", "Tablet", TrustVerification::tidewickPair));
    ASSERT_EQ(store->lastSaveError(), std::nullopt);

    EXPECT_EQ(testing::modeOf(file), 0600u);
    auto text = readText();
    // Slashes are written as \/, unset optional fields are left out instead of written as null,
    // and the document is one line.
    EXPECT_NE(text.find(R"("fingerprint":"ab\/cd")"), std::string::npos) << text;
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // Paired devices come first, sorted by alias, which puts Desk/Mac and Tablet before the pinned
    // Phone. `list(first)` also checks the order of the keys, since Python keeps the order of the
    // file. The phone shows which fields are written when the optional ones are unset.
    auto script = R"PY(
import json, sys, datetime
doc = json.load(open(sys.argv[1]))
assert set(doc) == {"devices", "unpaired"}, doc
assert doc["unpaired"] == [], doc["unpaired"]
devices = doc["devices"]
assert [d["fingerprint"] for d in devices] == ["ab/cd", "9999", "ef01"], devices
first = devices[0]
assert list(first) == ["fingerprint", "alias", "deviceType", "addedAt", "lastSeen",
                       "verification", "autoAccept", "pairKey", "identityChanged"], list(first)
epoch = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
added = epoch + datetime.timedelta(seconds=first["addedAt"])
assert added.timestamp() == 1678307200.25, added.isoformat()
assert first["lastSeen"] == 700000123.5
assert first["alias"] == "Desk/Mac" and first["pairKey"] == "AAAA/+=="
assert first["verification"] == "tidewickPair" and first["autoAccept"] is True
phone = devices[2]
assert set(phone) == {"fingerprint", "alias", "addedAt", "verification", "autoAccept",
                      "identityChanged"}, phone
print("ok")
)PY";
    auto scriptFile = folder / "check.py";
    testing::writeFile(scriptFile, asBytes(script));
    // With stderr sent to the same place, a failed assertion's traceback appears in the test's
    // message. "ok" is printed only after the last assertion.
    auto result = testing::runCommand("python3 " + testing::quoted(scriptFile) + " " +
                               testing::quoted(file) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "ok\n");
}

// Watches the folder while the store saves and looks at every file as soon as it appears:
// none, temporary or final, may ever be readable by others, whatever the umask.
TEST_F(StoreTest, FileIsOwnerOnlyFromTheMomentItExists) {
    ::umask(022);
    // The folder must exist before inotify can watch it.
    std::filesystem::create_directories(file.parent_path());
    // Fills the store before the watch begins, so the saves under watch each write a hundred
    // records.
    auto store = open();
    for (int i = 0; i < 100; ++i)
        store->trust(makeDevice("fp-" + std::to_string(i), "Device " + std::to_string(i)));

    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_CREATE reports names newly made in the folder. A file renamed into place raises a
    // different event, so its mode is checked at the end instead.
    ASSERT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE), 0);
    std::atomic<bool> done = false;
    std::atomic<int> seen = 0, wide = 0;
    std::thread watcher([&] {
        // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        while (!done) {
            pollfd ready{watch, POLLIN, 0};
            // The 10 ms limit lets the loop look at `done` again even when no event comes; an
            // endless poll could keep the join below waiting.
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            auto length = ::read(watch, buffer, sizeof buffer);
            // One read can return several events of different lengths. Each is a fixed header
            // followed by `len` bytes of name with its padding, so both are added to reach the
            // next.
            for (char* p = buffer; length > 0 && p < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                struct stat info {};
                // An event without a name has a `len` of zero. A temporary file may already be
                // gone when stat runs; it is then skipped and not counted as seen.
                if (event->len > 0 &&
                    ::stat((file.parent_path() / event->name).c_str(), &info) == 0) {
                    ++seen;
                    // 0077 covers the permission bits of group and others.
                    if ((info.st_mode & 0077) != 0)
                        ++wide;
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
    });
    // The value alternates because setting the same one again saves nothing; i = 0 turns
    // autoAccept on, i = 1 turns it off. The loop ends after 20 sightings or 300 saves.
    for (int i = 0; i < 300 && seen < 20; ++i)
        store->setAutoAccept(i % 2 == 0, "fp-1");
    // Must be set before the join, or the watcher would never leave its loop. The watch is closed
    // only after the thread has stopped using it.
    done = true;
    watcher.join();
    ::close(watch);
    // Without at least one sighting, the zero below would prove nothing.
    EXPECT_GT(seen.load(), 0) << "the watcher never caught a file";
    EXPECT_EQ(wide.load(), 0);
    EXPECT_EQ(testing::modeOf(file), 0600u);
}

TEST_F(StoreTest, LoadingCases) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file
        std::vector<std::string> fingerprints;
        std::vector<std::string> unpaired;
    };
    // The `removedAt` text for a record removed this many seconds before kNow, counted from the
    // reference date as in the file.
    auto removed = [](double secondsBeforeNow) {
        return std::to_string(secondsSinceReferenceDate(kNow) - secondsBeforeNow);
    };
    const std::string device = R"({"fingerprint":"a","alias":"A"})";
    // A bare array is read as the list of devices, but an object needs both keys: without
    // "unpaired" its devices are not taken. The cutoff for unpaired records is 15,552,000 s, or
    // 180 days of 86,400 s. A record of exactly that age goes, and one a second younger stays.
    std::vector<Case> cases = {
        {"no file", std::nullopt, {}, {}},
        {"empty file", "", {}, {}},
        {"devices without unpaired", "{\"devices\":[" + device + "]}", {}, {}},
        {"legacy bare array", "[" + device + "]", {"a"}, {}},
        {"object form", "{\"devices\":[" + device + "],\"unpaired\":[]}", {"a"}, {}},
        {"first duplicate wins",
         R"({"devices":[{"fingerprint":"a","alias":"first"},{"fingerprint":"a","alias":"second"}],"unpaired":[]})",
         {"a"},
         {}},
        {"unpaired at the cutoff is dropped, a second younger stays",
         R"({"devices":[],"unpaired":[{"fingerprint":"old","pairKey":"k","removedAt":)" +
             removed(15'552'000) + R"(},{"fingerprint":"young","pairKey":"k","removedAt":)" +
             removed(15'551'999) + "}]}",
         {},
         {"young"}},
        {"not JSON", "{devices", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file with its folder, so the case without text really starts
        // with no file.
        std::filesystem::remove_all(file.parent_path());
        if (c.text) {
            std::filesystem::create_directories(file.parent_path());
            writeText(*c.text);
        }
        auto store = open();
        std::vector<std::string> fingerprints;
        for (const auto& d : store->all())
            fingerprints.push_back(d.fingerprint);
        EXPECT_EQ(fingerprints, c.fingerprints);
        for (const auto& fp : c.unpaired)
            EXPECT_TRUE(store->unpairedRecord(fp));
        EXPECT_FALSE(store->unpairedRecord("old"));
        // This holds for unreadable text too: opening a store leaves the file as it was until
        // something is changed.
        if (c.text) {
            EXPECT_EQ(readText(), *c.text);  // loading never writes
        }
    }
    // Absent fields take their defaults; the first duplicate kept its alias.
    writeText(
        R"({"devices":[{"fingerprint":"a","alias":"first","deviceType":"PHONE"},{"fingerprint":"a","alias":"x"}],"unpaired":[]})");
    // The write above relies on the folder left by the last case, which had text and so created
    // it.
    auto store = open();
    auto a = store->device("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->alias, "first");
    EXPECT_EQ(a->addedAt, kNow);  // the moment of reading
    EXPECT_EQ(a->verification, TrustVerification::none);
    EXPECT_FALSE(a->autoAccept);
    EXPECT_FALSE(a->identityChanged);
    // An unknown device type falls back to desktop and the record is kept, unlike an unknown
    // verification, which costs the record.
    EXPECT_EQ(a->deviceType, LSDeviceType::desktop);
}

// One record that cannot be read costs that record only, and the file as it was is kept
// beside the new one instead of being overwritten.
TEST_F(StoreTest, ABadRecordLosesNothing) {
    std::filesystem::create_directories(file.parent_path());
    const std::string original =
        R"({"devices":[{"fingerprint":"good","alias":"Good","verification":"tidewickPair","pairKey":"AAAA"},)"
        R"({"fingerprint":"bad","alias":"Bad","verification":"Pin"}],"unpaired":[]})";
    writeText(original);
    auto store = open();
    ASSERT_TRUE(store->device("good"));
    EXPECT_FALSE(store->device("bad"));

    // A real change, and so the first save after loading. This is the point where the unreadable
    // record would be lost if the old file were not kept.
    store->setAutoAccept(true, "good");
    ASSERT_EQ(store->lastSaveError(), std::nullopt);
    // The name is the file's own path plus ".unreadable-" and the clock's Unix seconds, here those
    // of kNow.
    auto aside = file;
    aside += ".unreadable-1800000000";
    ASSERT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(toString(testing::readFile(aside)), original);
    // The copy holds pair keys just as the original does, so group and others get no access to it.
    EXPECT_EQ(testing::modeOf(aside) & 0077, 0u);
    EXPECT_TRUE(open()->device("good")->autoAccept);
}

TEST_F(StoreTest, FailedSaveIsReportedAndRetriedByTheNextSave) {
    // A regular file where the folder should be: the folder cannot be made.
    testing::writeFile(file.parent_path(), asBytes("in the way"));
    auto store = open();
    ChangeCounter changes(*store);
    store->trust(makeDevice("a", "A"));
    // Observers follow the state in memory, which did change.
    EXPECT_EQ(changes.count, 1);  // posted all the same
    ASSERT_TRUE(store->lastSaveError());
    EXPECT_TRUE(store->device("a"));  // the change stays in memory

    std::filesystem::remove(file.parent_path());
    store->trust(makeDevice("b", "B"));
    EXPECT_EQ(store->lastSaveError(), std::nullopt);
    // A save writes the whole state and not just the latest change, so "a" reaches the disk
    // together with "b".
    EXPECT_EQ(open()->all().size(), 2u);
}

// Saves from many threads at once: the file always ends with the newest state.
TEST_F(StoreTest, ConcurrentSavesLeaveTheNewestStateOnDisk) {
    auto store = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i)
                store->trust(makeDevice(std::to_string(t) + "-" + std::to_string(i), "D"));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(open()->all().size(), 200u);
}

TEST_F(StoreTest, MemoryOnlyStorePostsAndNeverWrites) {
    // Built without a path, so there is no file behind it. Saving then counts as success, and
    // removing an unknown device still posts.
    TrustedDeviceStore store;
    ChangeCounter changes(store);
    store.trust(makeDevice("a", "A"));
    store.remove("missing");
    EXPECT_EQ(changes.count, 2);
    EXPECT_TRUE(store.save());
}

TEST_F(StoreTest, SeenMarks) {
    auto store = open();
    auto device = makeDevice("a", "Old");
    device.lastSeen = kNow;
    store->trust(device);
    ChangeCounter changes(*store);

    // Less than 60 s after the last mark nothing is saved or posted, which spares a write for each
    // contact. No alias, the same alias and an empty alias all count as no new name.
    store->markSeen("a", std::nullopt, kNow + Seconds(59));
    store->markSeen("a", "Old", kNow + Seconds(59));
    store->markSeen("a", "", kNow + Seconds(59));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(store->device("a")->lastSeen, kNow);

    // At exactly 60 s the new date is taken.
    store->markSeen("a", std::nullopt, kNow + Seconds(60));
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(store->device("a")->lastSeen, kNow + Seconds(60));

    // A new alias is taken at once, and so is its date even when it is earlier.
    store->markSeen("a", "New", kNow - Seconds(10));
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(store->device("a")->alias, "New");
    EXPECT_EQ(store->device("a")->lastSeen, kNow - Seconds(10));

    // An unknown fingerprint is ignored; being seen does not create a record.
    store->markSeen("unknown", "X", kNow);
    EXPECT_EQ(changes.count, 2);
}

// A removed device leaves an unpaired record only if it was verified by pairing and had a pair
// key. `keyless` lacks the key and `pin` lacks the pairing, so neither leaves one.
TEST_F(StoreTest, RemovalKeepsUnpairedRecordsOnlyForPairedDevicesWithKeys) {
    auto store = open();
    auto paired = makeDevice("paired", "P", TrustVerification::tidewickPair);
    paired.pairKey = "a2V5";
    auto keyless = makeDevice("keyless", "K", TrustVerification::tidewickPair);
    auto pin = makeDevice("pin", "Q");
    pin.pairKey = "a2V5";
    for (const auto& d : {paired, keyless, pin})
        store->trust(d);

    // Moves the clock so that the removal time in the record can be told apart from the time the
    // device was added.
    now = kNow + Seconds(5);
    for (const char* fp : {"paired", "keyless", "pin"})
        store->remove(fp);
    EXPECT_EQ(store->unpairedRecord("paired"),
              (TrustedDeviceStore::Unpaired{"paired", "a2V5", kNow + Seconds(5)}));
    EXPECT_FALSE(store->unpairedRecord("keyless"));
    EXPECT_FALSE(store->unpairedRecord("pin"));
    EXPECT_TRUE(open()->unpairedRecord("paired"));  // and it is on disk

    ChangeCounter changes(*store);
    store->remove("nothing-here");
    EXPECT_EQ(changes.count, 1);

    // Trusting the device again drops its unpaired record, so a fingerprint is not in both lists.
    store->trust(paired);
    EXPECT_FALSE(store->unpairedRecord("paired"));
    store->remove("paired");
    // Returns whether there was a record to discard, hence false the second time.
    EXPECT_TRUE(store->discardUnpaired("paired"));
    EXPECT_FALSE(store->discardUnpaired("paired"));
    store->remove("paired");  // no record: nothing more to keep
    store->trust(paired);
    // Unlike `remove`, `forget` leaves no unpaired record, even for a paired device with a key.
    store->forget("paired");
    EXPECT_FALSE(store->device("paired"));
    EXPECT_FALSE(store->unpairedRecord("paired"));
}

TEST_F(StoreTest, UpdatesSaveOnlyRealChangesAndNeverRekey) {
    auto store = open();
    store->trust(makeDevice("a", "A"));
    ChangeCounter changes(*store);
    // autoAccept is already false, so this changes nothing and posts nothing.
    store->setAutoAccept(false, "a");
    store->markIdentityChanged("missing");
    EXPECT_EQ(changes.count, 0);
    store->markIdentityChanged("a");
    store->markIdentityChanged("a");
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(store->device("a")->identityChanged);

    // The fingerprint is the key of the record, so the store puts back "a" after the edit while
    // the new alias is kept.
    auto result = store->update("a", [](TrustedDevice& d) {
        d.fingerprint = "b";
        d.alias = "Renamed";
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fingerprint, "a");
    EXPECT_EQ(open()->device("a")->alias, "Renamed");
    EXPECT_FALSE(store->device("b"));
    // The FAIL shows that the edit is not called when there is no such device.
    EXPECT_FALSE(store->update("b", [](TrustedDevice&) { FAIL(); }));
}

TEST_F(StoreTest, LookupsAndOrder) {
    auto store = open();
    store->trust(makeDevice("ABC", "Mac 10"));
    store->trust(makeDevice("d", "mac 9"));
    store->trust(makeDevice("e", "Zed", TrustVerification::tidewickPair));
    auto pinned = makeDevice("f", "Air", TrustVerification::tidewickPair);
    pinned.pinnedCertificate = "cert";
    store->trust(pinned);

    std::vector<std::string> order;
    for (const auto& d : store->all())
        order.push_back(d.alias);
    // Paired devices come before the others. Within each group aliases are compared without regard
    // to case and with numbers by value, so "mac 9" precedes "Mac 10".
    EXPECT_EQ(order, (std::vector<std::string>{"Air", "Zed", "mac 9", "Mac 10"}));
    EXPECT_TRUE(store->isTrusted("ABC"));
    EXPECT_FALSE(store->isTrusted("abc"));
    EXPECT_EQ(store->pinnedCertificate("f"), "cert");
    // A device without a certificate and an unknown device both give nullopt, so the answer alone
    // does not tell whether the device is known.
    EXPECT_EQ(store->pinnedCertificate("e"), std::nullopt);
    EXPECT_EQ(store->pinnedCertificate("zz"), std::nullopt);
}

TEST(TrustedDevice, DerivedValues) {
    struct Case {
        std::string fingerprint;
        std::string expected;
    };
    // The short form drops separators, upper-cases the rest and shows at most eight characters,
    // with a middle dot after the fourth if more follow. "abcdef" gives ABCD·EF, and a 64-digit
    // fingerprint gives its first eight digits. The last row shows that characters are counted and
    // not bytes, as Ä takes two bytes.
    for (const auto& [fingerprint, expected] : std::vector<Case>{
             {"", ""},
             {"ab-12", "AB12"},
             {"abcdef", "ABCD\u00B7EF"},
             {"3fa94c0e" + std::string(56, '0'), "3FA9\u00B74C0E"},
             {"ä:b:c:d:e", "\u00C4BCD\u00B7E"},
         }) {
        EXPECT_EQ(TrustedDevice::shortFingerprint(fingerprint), expected) << fingerprint;
    }
    auto device = makeDevice("f", "A", TrustVerification::pin);
    EXPECT_TRUE(device.canAcceptAutomatically());
    EXPECT_FALSE(device.isMyMac());
    // A changed identity rules out automatic acceptance although the verification is still pin.
    device.identityChanged = true;
    EXPECT_FALSE(device.canAcceptAutomatically());
    device.pairKey = "AAAA";
    // Four base64 characters carry 24 bits, which makes three bytes. The decoder is strict: a
    // space inside the key gives nullopt instead of being skipped.
    EXPECT_EQ(device.pairKeyData(), Bytes({0, 0, 0}));
    device.pairKey = "AA AA";
    EXPECT_EQ(device.pairKeyData(), std::nullopt);
    EXPECT_EQ(fromRaw<TrustVerification>("tidewickPair"), TrustVerification::tidewickPair);
    EXPECT_EQ(fromRaw<TrustVerification>("Pin"), std::nullopt);
    EXPECT_LT(TrustVerification::none, TrustVerification::pin);
}

}  // namespace
}  // namespace tidewick
