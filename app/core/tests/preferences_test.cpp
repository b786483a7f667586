// The preferences as stored in the JSON defaults: what each stored value reads as, what each
// change writes, the login item's autostart entry and the device kind from sysfs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "app/core/preferences.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace keys = defaults_keys;
namespace np = network_preferences;
using tidewick::testing::ScratchFolder;

// folder is declared before defaults because members are built in that order: the initializer of
// defaults calls file(), which needs the folder to exist. In teardown the order is reversed, so
// the defaults go before their folder does.
struct PreferencesFolder {
    ScratchFolder folder{"preferences"};
    std::filesystem::path file() const { return folder.path() / "defaults.json"; }
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(file());
    // The defaults as a new process would read them.
    UserDefaults& reopened() {
        // The new object is built before the assignment destroys the old one, so a value reaches
        // it only if the change had already been written to the file. References to the old
        // *defaults dangle afterwards; callers take the returned reference or read store.defaults
        // again.
        defaults = std::make_unique<UserDefaults>(file());
        return *defaults;
    }
};

TEST(Preferences, EmptyDomainGivesTheDocumentedStartingValues) {
    PreferencesFolder store;
    auto& defaults = *store.defaults;
    ReceivingPreferences receiving(defaults);
    EXPECT_EQ(receiving.saveFolder(), std::nullopt);
    EXPECT_EQ(receiving.mediaFolder(), std::nullopt);
    EXPECT_FALSE(receiving.subfolderPerDevice());
    EXPECT_EQ(receiving.autoAccept(), AutoAcceptPolicy::off);
    EXPECT_EQ(receiving.afterReceive(), AfterReceiveAction::nothing);
    EXPECT_TRUE(receiving.keepModificationDates());
    EXPECT_FALSE(receiving.copyTextToClipboard());
    EXPECT_EQ(receiving.receiveSettings().saveFolder, ReceiveSettings::defaultSaveFolder());
    EXPECT_EQ(ReceiveSettings::defaultSaveFolder().filename(), "Tidewick");
    MediaReceivePreferences media(defaults);
    EXPECT_EQ(media.rule(), MediaReceiveRule::justSave);
    EXPECT_FALSE(media.trashAfterImport());
    EXPECT_EQ(np::receivePIN(defaults), std::nullopt);
    // Reading made nothing: the file does not exist yet.
    EXPECT_FALSE(std::filesystem::exists(store.file()));

    // Unlike the reads above, a device ID has to be kept: the first read yields one and a reopened
    // file must give the same one back, or the computer would change its identity at each start.
    const auto id = np::deviceID(defaults);
    // 36 characters are the 32 lowercase hex digits and four hyphens of a UUID without braces. The
    // pattern checks length and characters, not where the hyphens stand.
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f-]{36}$"))) << id;
    EXPECT_EQ(np::deviceID(store.reopened()), id);
    // Taken from store.defaults again, because the local reference above points to the object that
    // reopened() has just destroyed.
    const auto alias = np::alias(*store.defaults);
    EXPECT_FALSE(alias.empty());
    EXPECT_EQ(np::alias(store.reopened()), alias);
}

// Key, stored raw value, what the preference reads.
TEST(Preferences, StoredValuesReadAsTheTableSays) {
    // Each row carries its own reader, so preferences of different types share one table: every
    // reader turns its result into a string to compare with expected.
    struct Row {
        std::string_view key;
        Json stored;
        std::function<std::string(UserDefaults&)> read;
        std::string expected;
    };
    auto autoAccept = [](UserDefaults& d) {
        return std::string(rawValue(ReceivingPreferences(d).autoAccept()));
    };
    auto afterReceive = [](UserDefaults& d) {
        return std::string(rawValue(ReceivingPreferences(d).afterReceive()));
    };
    auto keepDates = [](UserDefaults& d) {
        return std::string(ReceivingPreferences(d).keepModificationDates() ? "true" : "false");
    };
    auto subfolder = [](UserDefaults& d) {
        return std::string(ReceivingPreferences(d).subfolderPerDevice() ? "true" : "false");
    };
    auto rule = [](UserDefaults& d) {
        return std::string(rawValue(MediaReceivePreferences(d).rule()));
    };
    // The placeholder keeps "no PIN" apart from a PIN that is an empty string; the folder readers
    // below use theirs for the same reason.
    auto pin = [](UserDefaults& d) { return np::receivePIN(d).value_or("<none>"); };
    auto kind = [](UserDefaults& d) { return std::string(np::rawValue(np::deviceKind(d))); };
    auto alias = [](UserDefaults& d) { return np::alias(d); };
    auto saveFolder = [](UserDefaults& d) {
        auto folder = ReceivingPreferences(d).saveFolder();
        return folder ? folder->string() : std::string("<default>");
    };
    auto mediaFolder = [](UserDefaults& d) {
        auto folder = ReceivingPreferences(d).mediaFolder();
        return folder ? folder->string() : std::string("<with the files>");
    };
    auto copyText = [](UserDefaults& d) {
        return std::string(ReceivingPreferences(d).copyTextToClipboard() ? "true" : "false");
    };
    auto trash = [](UserDefaults& d) {
        return std::string(MediaReceivePreferences(d).trashAfterImport() ? "true" : "false");
    };
    // An unknown stored kind falls back to detection, so the expected text of that row depends on
    // the machine the test runs on and has to be computed here.
    const std::string detected(np::rawValue(np::detectedDeviceKind()));
    // A value that is unknown, in the wrong case or of the wrong JSON type reads as the starting
    // value. "no" and 0 therefore both leave keepModificationDates true: only a real false
    // switches it off. A missing folder or a relative one reads as none set, and the alias loses
    // its control character and the spaces at its ends but keeps the one inside.
    const std::vector<Row> rows = {
        {keys::autoAccept, "trustedDevices", autoAccept, "trustedDevices"},
        {keys::autoAccept, "everyone", autoAccept, "everyone"},
        {keys::autoAccept, "Everyone", autoAccept, "off"},
        {keys::autoAccept, 3, autoAccept, "off"},
        {keys::afterReceive, "revealInFinder", afterReceive, "revealInFinder"},
        {keys::afterReceive, "reveal", afterReceive, "nothing"},
        {keys::afterReceive, "open", afterReceive, "open"},
        {keys::copyTextToClipboard, true, copyText, "true"},
        {keys::trashAfterImport, true, trash, "true"},
        {keys::keepModificationDates, false, keepDates, "false"},
        {keys::keepModificationDates, "no", keepDates, "true"},
        {keys::keepModificationDates, 0, keepDates, "true"},
        {keys::subfolderPerDevice, true, subfolder, "true"},
        {keys::mediaRule, "openInViewer", rule, "openInViewer"},
        {keys::mediaRule, "photos", rule, "justSave"},
        {keys::receivePIN, "4711", pin, "4711"},
        {keys::receivePIN, "", pin, "<none>"},
        {keys::deviceKind, "laptop", kind, "laptop"},
        {keys::deviceKind, "desktop", kind, "desktop"},
        {keys::deviceKind, "tablet", kind, detected},
        {keys::alias, "  Studio\x07 Mac  ", alias, "Studio Mac"},
        {keys::saveFolder, "/definitely/not/here", saveFolder, "<default>"},
        {keys::saveFolder, "relative/folder", saveFolder, "<default>"},
        {keys::saveFolder, "/tmp", saveFolder, "/tmp"},
        {keys::mediaFolder, "/tmp", mediaFolder, "/tmp"},
        {keys::mediaFolder, "/definitely/not/here", mediaFolder, "<with the files>"},
    };
    // A fresh folder for each row keeps an earlier row's key from influencing a later one, and
    // reading through reopened() sends the value through the file and not just through memory.
    for (const auto& row : rows) {
        PreferencesFolder store;
        store.defaults->set(row.key, row.stored);
        EXPECT_EQ(row.read(store.reopened()), row.expected)
            << row.key << " = " << writeJson(row.stored, JsonStyle::sorted);
    }
}

TEST(Preferences, ChangesAreWrittenTypedReadableByPythonAndOwnerOnly) {
    PreferencesFolder store;
    ReceivingPreferences receiving(*store.defaults);
    // Three setters follow, each with a value that differs from the starting one, and each must
    // signal exactly once. The PIN is set by a free function after the count is checked, so it
    // plays no part in it.
    int changes = 0;
    QObject::connect(&receiving, &ReceivingPreferences::changed, [&] { ++changes; });
    receiving.setAutoAccept(AutoAcceptPolicy::trustedDevices);
    receiving.setKeepModificationDates(false);
    receiving.setSaveFolder(store.folder.path());
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(receiving.lastWriteError().isEmpty());
    np::setReceivePIN("1234", *store.defaults);

    // A second JSON reader checks the file from outside. Python prints False only for a JSON
    // false; the string "false" or a 0 would print differently. The keys are spelled out here, so
    // renaming a constant in defaults_keys without regard to existing files fails this test.
    const auto python = tidewick::testing::commandOutput(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(d[\"tidewick.receive.autoAccept\"], d[\"tidewick.receive.keepModificationDates\"], "
        "d[\"tidewick.receive.pin\"])' " +
        store.file().string());
    EXPECT_EQ(python, "trustedDevices False 1234\n");
    struct stat info {};
    ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others, since the file holds the PIN in plain text.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // receiving was built on the defaults that reopened() destroys here, so it must not be used
    // from this point on.
    ReceivingPreferences again(store.reopened());
    EXPECT_EQ(again.saveFolder(), store.folder.path());
    EXPECT_EQ(again.receiveSettings().saveFolder, store.folder.path());
    // The PIN never rides along in the assembled settings.
    EXPECT_EQ(again.receiveSettings().pin, std::nullopt);

    // Choosing no folder takes the key out of the file, and the assembled settings then fill in
    // the default folder.
    again.setSaveFolder(std::nullopt);
    EXPECT_EQ(store.reopened().value(keys::saveFolder), std::nullopt);
    EXPECT_EQ(ReceivingPreferences(*store.defaults).receiveSettings().saveFolder,
              ReceiveSettings::defaultSaveFolder());

    // An empty PIN means no PIN: the key goes away instead of holding an empty string.
    np::setReceivePIN(std::string(), *store.defaults);
    EXPECT_EQ(store.reopened().value(keys::receivePIN), std::nullopt);
    // An empty stored ID counts as none, so the read makes a full one of 36 characters.
    store.defaults->set(keys::deviceID, "");
    EXPECT_EQ(np::deviceID(*store.defaults).size(), 36u);
}

TEST(Preferences, AFailedWriteIsReportedAndTheValueHoldsForThisRun) {
    ScratchFolder folder("preferences-ro");
    // The defaults file's folder is a file: no write can succeed.
    std::ofstream(folder.path() / "blocker") << "x";
    // A path that leads through a regular file fails for every user. Removing write permission
    // from a folder would not do, because root could still write there and the test would fail
    // when run as root.
    UserDefaults defaults(folder.path() / "blocker" / "defaults.json");
    ReceivingPreferences receiving(defaults);
    receiving.setSaveFolder(folder.path());
    // The setter keeps the new value in memory although the write failed, and the failure shows
    // only in lastWriteError().
    EXPECT_EQ(receiving.saveFolder(), folder.path());
    EXPECT_FALSE(receiving.lastWriteError().isEmpty());
}

// The General page says where Tidewick goes when its window closes: the tray only where one
// shows its icon.
TEST(Preferences, TheClosedWindowCaptionFollowsTheTray) {
    // Stands in for the real login item so that the test leaves the user's autostart folder alone;
    // its status stays notRegistered whatever is called.
    struct NoLoginItem final : LoginItem {
        Status status() const override { return Status::notRegistered; }
        void registerItem() override {}
        void unregisterItem() override {}
    };
    PreferencesFolder store;
    GeneralPreferences general(*store.defaults, std::make_shared<NoLoginItem>());
    int changes = 0;
    QObject::connect(&general, &GeneralPreferences::changed, [&] { ++changes; });
    EXPECT_FALSE(general.trayShown());
    EXPECT_EQ(general.closedWindowCaption(),
              "Tidewick keeps receiving in the background when its window is closed. Open "
              "Tidewick again from your applications to bring its window back.");
    // The second call sets the value already held and must not signal, which is why the count
    // below is 1 and not 2.
    general.setTrayShown(true);
    general.setTrayShown(true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(general.closedWindowCaption(),
              "Tidewick keeps receiving from the system tray when its window is closed.");
}

TEST(Preferences, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    ScratchFolder folder("autostart");
    PreferencesFolder store;
    // The test does not create the inner autostart folder, so registering the item has to make it
    // along with the file.
    const auto file = folder.path() / "autostart" / "tidewick.desktop";
    // The space in the program's path makes the quotes in the Exec line necessary: without them
    // the path would be read as two arguments.
    auto item = std::make_shared<AutostartLoginItem>(file, "/opt/Tide wick/tidewick-app");
    GeneralPreferences general(*store.defaults, item);
    EXPECT_FALSE(general.launchAtLogin());
    general.setLaunchAtLogin(true);
    EXPECT_TRUE(general.launchAtLogin());
    EXPECT_FALSE(general.launchAtLoginNeedsApproval());
    EXPECT_TRUE(general.launchAtLoginError().isEmpty());
    std::ifstream in(file);
    const std::string entry((std::istreambuf_iterator<char>(in)), {});
    // The closing quote comes before --autostart, so the flag stays an argument of its own, and
    // the line end in the search text proves that nothing follows it.
    EXPECT_NE(entry.find("Exec=\"/opt/Tide wick/tidewick-app\" --autostart\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    general.setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(general.launchAtLogin());

    // A folder that cannot be made: the fixed text, and the real state afterwards.
    std::ofstream(folder.path() / "blocked") << "x";
    // The parent of a.desktop is a regular file, so neither the folder nor the entry can be made.
    // launchAtLogin() must then report what is really registered, not what was asked for.
    GeneralPreferences failing(*store.defaults, std::make_shared<AutostartLoginItem>(
                                                    folder.path() / "blocked" / "a.desktop", "/x"));
    failing.setLaunchAtLogin(true);
    EXPECT_EQ(failing.launchAtLoginError(), "Couldn't add Tidewick to your login items.");
    EXPECT_FALSE(failing.launchAtLogin());
}

// The expected texts are raw strings, so they show the file's characters exactly. In /opt/a\b/app
// the argument's quoting turns the one backslash into two, and the string escapes double those to
// four. A "$" first becomes \$ and then \\$. A line end or a tab gets no quoting backslash, only
// its escape, so it ends up as one backslash and a letter.
TEST(Preferences, AutostartExecQuotesTheProgramForBothReadingsOfTheValue) {
    // What the entry's file holds: the string escapes (a backslash doubled, line ends written out)
    // over the argument's quoting, and "%" doubled so that no field code is read.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/tidewick-app", R"("/usr/bin/tidewick-app")"},
        {"/opt/Tide wick/app", R"("/opt/Tide wick/app")"},
        {"/opt/100%u/app", R"("/opt/100%%u/app")"},
        {"/opt/a\\b/app", R"("/opt/a\\\\b/app")"},
        {"/opt/\"q\"/app", R"("/opt/\\"q\\"/app")"},
        {"/opt/$HOME/`id`", R"("/opt/\\$HOME/\\`id\\`")"},
        {"/opt/a\nb\tc", R"("/opt/a\nb\tc")"},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(desktopExecArgument(program), expected) << program;
}

TEST(Preferences, DeviceKindComesFromTheSystemBattery) {
    // A scope of nullopt means that no scope file is written, which differs from a file that says
    // System.
    struct Supply {
        std::string name, type;
        std::optional<std::string> scope;
    };
    struct Row {
        std::vector<Supply> supplies;
        np::DeviceKind expected;
    };
    // Only a battery that powers the computer makes it a laptop. A UPS is not of type Battery, and
    // a battery with scope Device belongs to an attached device such as a mouse. A battery without
    // a scope file, as in the last row, counts as the system's.
    const std::vector<Row> rows = {
        {{}, np::DeviceKind::desktop},
        {{{"ups", "UPS", std::nullopt}}, np::DeviceKind::desktop},
        {{{"AC", "Mains", std::nullopt}, {"hidpp_battery_0", "Battery", "Device"}},
         np::DeviceKind::desktop},
        {{{"AC", "Mains", std::nullopt}, {"BAT0", "Battery", "System"}}, np::DeviceKind::laptop},
        {{{"BAT1", "Battery", std::nullopt}}, np::DeviceKind::laptop},
    };
    for (const auto& row : rows) {
        ScratchFolder root("power");
        // Copies the layout of sysfs: one folder per supply, with small files that end in a line
        // end, so the reader has to cope with that line end when it compares the text.
        for (const auto& supply : row.supplies) {
            std::filesystem::create_directories(root.path() / supply.name);
            std::ofstream(root.path() / supply.name / "type") << supply.type << "\n";
            if (supply.scope)
                std::ofstream(root.path() / supply.name / "scope") << *supply.scope << "\n";
        }
        EXPECT_EQ(np::detectedDeviceKind(root.path()), row.expected) << row.supplies.size();
    }
    // A machine without the power supply folder is a desktop, not an error.
    EXPECT_EQ(np::detectedDeviceKind("/nonexistent/power"), np::DeviceKind::desktop);
    // What this computer is, laptop or not.
    EXPECT_EQ(np::deviceModel(np::DeviceKind::desktop), "Linux");
    EXPECT_EQ(np::deviceModel(np::DeviceKind::laptop), "Linux");
}

}  // namespace
}  // namespace tidewick::app
