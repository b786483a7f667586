/*
 * Pins down three things about the receive settings: the defaults, the JSON form and the choice of
 * folder for an incoming file. The defaults come from the environment and from user-dirs.dirs, so
 * that test runs inside a temporary home; the other two work on plain values. The last test fixes
 * the order of choice: an override, then the media folder, then the save folder, with the device's
 * subfolder put below whichever one won.
 */
#include "kit/receive/receive_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kit/common/tests/scoped_environment.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

using testing::TempFolder;

// Points XDG_CONFIG_HOME and HOME at a folder for one scope.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        environment_.set("HOME", home.c_str());
        // Set along with HOME, because a value already in the process environment would lead the
        // search for user-dirs.dirs away from the temporary home.
        environment_.set("XDG_CONFIG_HOME", (home / ".config").c_str());
    }

private:
    testing::ScopedEnvironment environment_;
};

LSFile announced(std::string name, std::string type) {
    LSFile file;
    file.id = "f1";
    file.fileName = std::move(name);
    file.size = 10;
    file.fileType = std::move(type);
    return file;
}

TEST(ReceiveSettings, DefaultsSaveIntoTheDownloadFolder) {
    TempFolder home;
    ScopedHome scoped(home.path());
    const auto settings = ReceiveSettings::defaults();
    // No user-dirs.dirs exists yet at this point, so this is the fallback below HOME.
    EXPECT_EQ(settings.saveFolder, home.path() / "Downloads" / "Tidewick");
    EXPECT_FALSE(settings.subfolderPerDevice);
    EXPECT_FALSE(settings.mediaFolder);
    EXPECT_EQ(settings.autoAccept, AutoAcceptPolicy::off);
    EXPECT_EQ(settings.afterReceive, AfterReceiveAction::nothing);
    EXPECT_TRUE(settings.keepModificationDates);
    EXPECT_FALSE(settings.copyTextToClipboard);
    EXPECT_FALSE(settings.pin);

    // The desktop's own download folder wins over ~/Downloads.
    std::filesystem::create_directories(home.path() / ".config");
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // defaultSaveFolder reads it. The comment line and the desktop entry must be passed over,
    // $HOME expanded and the space kept.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"\n";
    EXPECT_EQ(ReceiveSettings::defaultSaveFolder(), home.path() / "Fetched Files" / "Tidewick");
}

TEST(ReceiveSettings, JsonLeavesOutAbsentValuesAndFailsWholeOnBadInput) {
    ReceiveSettings settings;
    settings.saveFolder = "/home/ada/In box";
    const Json written = settings;
    EXPECT_EQ(written["saveFolder"], "file:///home/ada/In%20box/");
    EXPECT_FALSE(written.contains("mediaFolder"));
    EXPECT_FALSE(written.contains("pin"));
    EXPECT_EQ(jsonValue<ReceiveSettings>(written), settings);

    settings.mediaFolder = "/media/photos";
    settings.pin = "1234";
    settings.autoAccept = AutoAcceptPolicy::trustedDevices;
    settings.afterReceive = AfterReceiveAction::revealInFinder;
    const Json full = settings;
    EXPECT_EQ(jsonValue<ReceiveSettings>(full), settings);

    // The pin is absent in one document and an explicit null in the other; both must read as no
    // pin.
    Json noPin = written;
    noPin.erase("pin");
    EXPECT_FALSE(jsonValue<ReceiveSettings>(noPin).pin);
    Json nullPin = written;
    nullPin["pin"] = nullptr;
    EXPECT_FALSE(jsonValue<ReceiveSettings>(nullPin).pin);

    // Each bad document differs from a valid one in a single key, so a throw can come from that
    // key alone.
    Json missing = written;
    missing.erase("copyTextToClipboard");
    EXPECT_THROW(jsonValue<ReceiveSettings>(missing), JsonError);
    Json sometimes = written;
    sometimes["autoAccept"] = "sometimes";
    EXPECT_THROW(jsonValue<ReceiveSettings>(sometimes), JsonError);
    Json notURL = written;
    notURL["saveFolder"] = "relative/folder";
    EXPECT_THROW(jsonValue<ReceiveSettings>(notURL), JsonError);
    Json wrongType = written;
    wrongType["subfolderPerDevice"] = "yes";
    EXPECT_THROW(jsonValue<ReceiveSettings>(wrongType), JsonError);

    EXPECT_EQ(fromRaw<AfterReceiveAction>("open"), AfterReceiveAction::open);
    EXPECT_FALSE(fromRaw<AfterReceiveAction>("Open"));
}

TEST(ReceiveSettings, BaseFolderPicksOverrideMediaAndDeviceSubfolder) {
    ReceiveSettings settings;
    settings.saveFolder = "/in";
    settings.mediaFolder = "/media";
    const auto jpeg = announced("IMG_1.JPG", "image/jpeg");
    const auto text = announced("notes.txt", "text/plain");
    const std::filesystem::path override = "/chosen";

    EXPECT_EQ(settings.baseFolder(jpeg, "Phone", std::nullopt), "/media");
    EXPECT_EQ(settings.baseFolder(text, "Phone", std::nullopt), "/in");
    EXPECT_EQ(settings.baseFolder(jpeg, "Phone", override), "/chosen");

    settings.subfolderPerDevice = true;
    EXPECT_EQ(settings.baseFolder(text, "Office laptop", std::nullopt), "/in/Office laptop");
    EXPECT_EQ(settings.baseFolder(jpeg, "Office laptop", override), "/chosen/Office laptop");
    // The slash becomes a dash, which keeps the alias one folder deep. An alias of nothing but
    // control characters, or one that would climb out of the folder, falls back to a fixed name.
    EXPECT_EQ(settings.baseFolder(jpeg, "a/b", std::nullopt), "/media/a-b");
    EXPECT_EQ(settings.baseFolder(text, "\x01\x02\t", std::nullopt), "/in/Unknown Device");
    EXPECT_EQ(settings.baseFolder(text, "..", std::nullopt), "/in/Unknown Device");
}

}  // namespace
}  // namespace tidewick
