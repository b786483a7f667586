/*
 * Drives the settings window with clicks and keys, then compares what it shows with what the
 * defaults file on disk holds and what the scripted chooser and recording desktop were asked to
 * do. The fixture loads the QML window over preferences backed by a private file; stored() reads
 * that file through a fresh object, and reopen() rebuilds preferences and window from it, so a
 * value kept in memory alone does not pass. Folder panels take their answers from a queue that a
 * test fills before it picks the menu entry. The folder chooser, theme store and placement
 * defaults are process-wide: the fixture puts the first back, and the tests that set the others do
 * so themselves.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/preferences.h"
#include "app/core/tests/core_test_support.h"
#include "app/core/window_placement.h"
#include "app/settings/folder_chooser.h"
#include "app/settings/network_settings_model.h"
#include "app/settings/quick_share_folder.h"
#include "app/settings/receiving_settings_model.h"
#include "app/settings/settings_rules.h"
#include "design/environment.h"
#include "design/qml_tests/design_qt_test_support.h"
#include "design/qt_colour.h"
#include "design/theme_store.h"
#include "design/window_palette_rules.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::RecordingDesktop;

// Answers each panel with the next scripted choice and remembers the panel's message.
class ScriptedFolderChooser final : public FolderChooser {
public:
    // `done` runs before this returns, so the outcome of a panel is in place as soon as the click
    // that opened it has been handled. No test has to wait for an answer.
    void choose(const QString& message, const fs::path& current,
                std::function<void(FolderChoice)> done) override {
        messages.push_back(message);
        folders.push_back(current);
        // With no answer queued, the default choice goes back, carrying neither a folder nor an
        // error text. The tests use this as a cancelled panel.
        FolderChoice choice;
        if (!answers.empty()) {
            choice = answers.front();
            answers.pop_front();
        }
        done(choice);
    }
    // Taken from the front, one for each panel. An answer that is not used stays queued for the
    // next panel.
    std::deque<FolderChoice> answers;
    std::vector<QString> messages;
    std::vector<fs::path> folders;  // where each panel opened
};

using tidewick::testing::findDesignItem;

// A settings window over preferences kept in a private defaults file, with a scripted folder
// chooser and a desktop that records what it is asked to show.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps tests within one run
        // apart. Anything left under the same name is deleted first, so each test starts with no
        // defaults file.
        folder_ = fs::temp_directory_path() /
                  ("tidewick-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        chooser_ = std::make_shared<ScriptedFolderChooser>();
        // Installed before the window is made, so that no choice in the window can bring up a
        // desktop panel and wait for a person.
        setSharedFolderChooser(chooser_);
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        open();
    }
    void TearDown() override {
        // The window goes first, since it still points at the preferences and works on files in
        // the folder deleted below.
        close();
        setSharedFolderChooser(std::make_shared<PortalFolderChooser>());
        // This reaches the top folder alone, not what is in it. That is enough for a
        // write-protected empty subfolder, because deleting an entry needs write permission on its
        // parent.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder_);
    }

    fs::path defaultsFile() const {
        // An empty path means the usual file inside the private folder. A test that sets
        // `defaultsFile_` must call reopen() before the window uses the new path; stored() follows
        // it at once.
        return defaultsFile_.empty() ? folder_ / "defaults.json" : defaultsFile_;
    }

    // A new window over preferences read afresh from the defaults file.
    void open() {
        // When a window already exists, close() has to come first: the window holds a plain
        // pointer to the preferences object, and the assignments here destroy the old one.
        defaults_ = std::make_unique<UserDefaults>(defaultsFile());
        preferences_ = std::make_unique<ReceivingPreferences>(*defaults_);
        QQmlComponent component(
            &engine_, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/settings/SettingsWindow.qml")));
        // The properties are set while the object is being created, so the window never runs
        // without its preferences. Index 1 is the Receiving page, counting from General at 0,
        // which is why most tests find their controls without changing tabs.
        window_.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("receiving"), QVariant::fromValue<QObject*>(preferences_.get())},
             {QStringLiteral("currentIndex"), 1}})));
        // A QML error leaves the window null, and the component's error text is the useful part of
        // the failure. When SetUp() makes the call, a fatal failure here also keeps the test body
        // from running.
        ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
        window_->show();
        QCoreApplication::processEvents();
        // The model belongs to the window's object tree, so this pointer dies with the window and
        // is looked up again on each open.
        model_ = window_->findChild<ReceivingSettingsModel*>();
        ASSERT_NE(model_, nullptr);
        // Has to be repeated for each new model. Without it, "Show in Folder" would not reach the
        // recorder that the tests read.
        model_->setDesktop(desktop_);
    }
    void close() {
        window_.reset();
        // Lets events queued while the window was going away be handled before a new window or the
        // next test starts.
        QCoreApplication::processEvents();
    }
    void reopen() {
        close();
        open();
    }

    QQuickItem* item(const QString& name) {
        // A missing item is recorded as a failure and returned as null; click() then stops at its
        // own null check.
        QQuickItem* found = findDesignItem(window_->contentItem(), name);
        if (found == nullptr)
            ADD_FAILURE() << "no item " << name.toStdString();
        return found;
    }
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        // The mouse event wants window coordinates, while the item knows its own. An item 40 wide
        // and 20 high is hit at its local point (20, 10), mapped through all its parents. The item
        // must therefore be laid out and in view for the click to land on it.
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
    // The menu of a pop-up picker or of the folder row, opened by a click on `opener`.
    QObject* openMenu(const QString& control, const QString& opener) {
        // `control` is the item that has the `menu` property and `opener` the one that takes the
        // click. A picker is both, so its name is passed twice; the folder row has its menu on
        // "folderPicker" and its button in "chooseButton".
        click(item(opener));
        auto* menu = item(control)->property("menu").value<QObject*>();
        EXPECT_TRUE(menu && menu->property("opened").toBool());
        return menu;
    }
    QQuickItem* menuItem(QObject* menu, const QString& name) {
        // Walks the menu by index and asks for each entry by method name, so no C++ type for the
        // menu is needed. Hidden entries are returned as well, which lets a test check that one is
        // hidden; null means that no entry has the name.
        const int count = menu->property("count").toInt();
        for (int index = 0; index < count; ++index) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry),
                                      Q_ARG(int, index));
            if (entry && entry->objectName() == name)
                return entry;
        }
        return nullptr;
    }
    void chooseInMenu(const QString& control, const QString& opener, const QString& entry) {
        // After the click the menu must have closed again, so calls can follow one another without
        // a stray open menu swallowing the next click.
        QObject* menu = openMenu(control, opener);
        ASSERT_NE(menu, nullptr);
        QQuickItem* target = menuItem(menu, entry);
        ASSERT_NE(target, nullptr) << entry.toStdString();
        // A frame lays out the menu's items; until then they all sit at its top.
        window_->grabWindow();
        click(target);
        EXPECT_FALSE(menu->property("opened").toBool());
    }
    // What the defaults file holds under a key, read back from disk.
    std::optional<Json> stored(std::string_view key) const {
        // A new object reads the file again, so a change that reached memory but not the disk is
        // caught. A missing key gives nullopt, which differs from a stored false: resetting a
        // folder must give the first, switching a toggle off the second.
        return UserDefaults(defaultsFile()).value(key);
    }
    fs::path makeFolder(const std::string& name) {
        fs::create_directories(folder_ / name);
        return folder_ / name;
    }
    QString shownFolder() {
        return item(QStringLiteral("folderName"))->property("text").toString();
    }

    fs::path folder_;
    fs::path defaultsFile_;
    // Members are destroyed in reverse order, so the window goes before the preferences, the
    // desktop and the engine it was built with. Keep `window_` below them.
    QQmlEngine engine_;
    std::shared_ptr<ScriptedFolderChooser> chooser_;
    RecordingDesktop desktop_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<ReceivingPreferences> preferences_;
    std::unique_ptr<QQuickWindow> window_;
    ReceivingSettingsModel* model_ = nullptr;
};

// Each control writes its key at once, and a window over preferences read back from the file
// shows the stored value.
TEST_F(SettingsWindowTest, ControlsWriteTheirKeysAndShowTheStoredValues) {
    // `shownProperty` is null for the segment, because the chosen value is read from the picker
    // around it after the reopen, not from the segment itself.
    struct Case {
        const char* control;
        std::string_view key;
        Json written;
        const char* shownProperty;
        QVariant shown;
    };
    // Each value is the opposite of what a fresh file shows, so one click must produce it. The
    // dates switch starts on and is therefore expected to be false, while the other two switches
    // start off.
    const Case cases[] = {
        {"subfolderToggle", defaults_keys::subfolderPerDevice, true, "checked", true},
        {"modificationDatesToggle", defaults_keys::keepModificationDates, false, "checked", false},
        {"clipboardToggle", defaults_keys::copyTextToClipboard, true, "checked", true},
        {"segment-trustedDevices", defaults_keys::autoAccept, "trustedDevices", nullptr, {}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.control);
        click(item(QString::fromLatin1(entry.control)));
        EXPECT_EQ(stored(entry.key), entry.written);
    }
    chooseInMenu(QStringLiteral("afterReceivePicker"), QStringLiteral("afterReceivePicker"),
                 QStringLiteral("option-open"));
    EXPECT_EQ(stored(defaults_keys::afterReceive), Json("open"));

    // From here the window can know the values from the file alone, as both the preferences and
    // the window are new.
    reopen();
    for (const auto& entry : cases) {
        if (entry.shownProperty != nullptr) {
            EXPECT_EQ(item(QString::fromLatin1(entry.control))->property(entry.shownProperty),
                      entry.shown)
                << entry.control;
        }
    }
    EXPECT_EQ(item(QStringLiteral("acceptPicker"))->property("current").toString(),
              QStringLiteral("trustedDevices"));
    EXPECT_EQ(item(QStringLiteral("afterReceivePicker"))->property("currentTitle").toString(),
              QStringLiteral("Open Files"));
    // Clicking the chosen segment writes nothing new; clicking a toggle again turns it back.
    click(item(QStringLiteral("segment-trustedDevices")));
    EXPECT_EQ(stored(defaults_keys::autoAccept), Json("trustedDevices"));
    click(item(QStringLiteral("subfolderToggle")));
    // Turning a switch back stores an explicit false; the key is not removed.
    EXPECT_EQ(stored(defaults_keys::subfolderPerDevice), Json(false));
}

TEST_F(SettingsWindowTest, AcceptanceCaptionFollowsThePolicy) {
    QQuickItem* caption = item(QStringLiteral("acceptCaption"));
    // Taken before the policy changes, so the test need not name the normal colour. The last check
    // makes sure it differs from the warning colour, without which the comparisons would prove
    // nothing.
    const QColor secondary = caption->property("color").value<QColor>();
    EXPECT_EQ(caption->property("text").toString(),
              QStringLiteral("Ask before accepting, except from your paired computers."));
    click(item(QStringLiteral("segment-everyone")));
    EXPECT_EQ(stored(defaults_keys::autoAccept), Json("everyone"));
    EXPECT_EQ(caption->property("text").toString(),
              QStringLiteral("Anyone on your network can send you files without asking."));
    EXPECT_EQ(caption->property("color").value<QColor>(), brandRed);
    click(item(QStringLiteral("segment-trustedDevices")));
    EXPECT_EQ(caption->property("text").toString(),
              QStringLiteral("Paired devices skip the prompt when they prove who they are."));
    EXPECT_EQ(caption->property("color").value<QColor>(), secondary);
    EXPECT_NE(secondary, brandRed);
}

// Choosing, showing and resetting the save folder; the Quick Share folder follows each change.
TEST_F(SettingsWindowTest, SaveFolderIsChosenShownAndReset) {
    // A made-up path serves as a marker in the shared box. If opening the window wrote to the box,
    // the marker would be gone.
    QuickShareFolderBox::shared().setURL("/untouched");
    reopen();
    EXPECT_EQ(QuickShareFolderBox::shared().url(), fs::path("/untouched"));  // opening alone
    EXPECT_EQ(shownFolder(), QStringLiteral("Tidewick"));
    QObject* menu = openMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"));
    // The reset entry and its divider are in the menu all along and are merely hidden while the
    // default folder is in use, so they are found first and then tested for visibility.
    EXPECT_FALSE(menuItem(menu, QStringLiteral("resetItem"))->isVisible());
    EXPECT_FALSE(menuItem(menu, QStringLiteral("resetDivider"))->isVisible());
    // Closed without a choice, so that the next click on the button opens the menu afresh.
    QMetaObject::invokeMethod(menu, "close");

    const fs::path inbox = makeFolder("Inbox");
    // The appended empty part gives a path ending in a slash, such as ".../Inbox/", whose file
    // name is empty. The stored path and the shown name must come out as if the slash were not
    // there.
    chooser_->answers.push_back({inbox / "", {}});
    chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                 QStringLiteral("chooseFolderItem"));
    EXPECT_EQ(chooser_->messages.back(), QStringLiteral("Choose where received files are saved."));
    EXPECT_EQ(chooser_->folders.back(), ReceivingPreferences::defaultSaveFolder())
        << "the panel opens at the folder in use";
    EXPECT_EQ(stored(defaults_keys::saveFolder), Json(inbox.string()));
    EXPECT_EQ(shownFolder(), QStringLiteral("Inbox"));
    EXPECT_EQ(item(QStringLiteral("folderPicker"))->property("tooltip").toString(),
              tildePath(inbox));
    QAccessibleInterface* row =
        QAccessible::queryAccessibleInterface(item(QStringLiteral("folderPicker")));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Save to Inbox"));
    EXPECT_EQ(QuickShareFolderBox::shared().url(), inbox);
    // "Change…" again opens where the files now go.
    chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                 QStringLiteral("chooseFolderItem"));
    // No answer was queued for this second panel, so it counts as cancelled. It still records
    // where it opened, which is all that is needed here.
    EXPECT_EQ(chooser_->folders.back(), inbox);
    menu = openMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"));
    EXPECT_TRUE(menuItem(menu, QStringLiteral("resetItem"))->isVisible());
    QMetaObject::invokeMethod(menu, "close");

    // "Show in Folder" makes a folder that went missing, then shows it.
    fs::remove(inbox);
    chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                 QStringLiteral("showItem"));
    // The folder was empty, so the plain remove above did delete it, and its presence now means
    // that the menu action made it again.
    EXPECT_TRUE(fs::is_directory(inbox));
    ASSERT_EQ(desktop_.revealed.size(), 1u);
    // The outer list has one entry for each request to the desktop, the inner one the paths in
    // that request.
    EXPECT_EQ(desktop_.revealed[0], std::vector<fs::path>{inbox});

    // Cancelling the panel changes nothing.
    chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                 QStringLiteral("chooseFolderItem"));
    EXPECT_EQ(stored(defaults_keys::saveFolder), Json(inbox.string()));

    chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                 QStringLiteral("resetItem"));
    // Reset removes the key and does not store the default path, so a later run works out the
    // default anew.
    EXPECT_EQ(stored(defaults_keys::saveFolder), std::nullopt);
    EXPECT_EQ(shownFolder(), QStringLiteral("Tidewick"));
    EXPECT_EQ(QuickShareFolderBox::shared().url(), ReceiveSettings::defaultSaveFolder());
    EXPECT_EQ(item(QStringLiteral("folderPicker"))->property("isDefault"), QVariant(true));
}

// A folder that cannot take files is refused with a message, and the chosen one stays.
TEST_F(SettingsWindowTest, UnusableFoldersAreRefusedAndLoseNothing) {
    const fs::path kept = makeFolder("Kept");
    // Set through the preferences and not the panel, which gives the refusals below a folder to
    // fall back on that differs from the default.
    preferences_->setSaveFolder(kept);
    const fs::path file = folder_ / "notes.txt";
    std::ofstream(file) << "x";
    const fs::path locked = makeFolder("Locked");
    // Read and search rights remain, so the folder exists and can be listed; writing is the one
    // thing that fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        FolderChoice choice;
        QString message;
    };
    // The first two carry a path that the model must turn down. The third carries no path but an
    // error text, as when the chooser itself fails, and that text must be shown word for word.
    std::vector<Case> cases = {
        {{folder_ / "Missing", {}},
         QStringLiteral("The folder \u201CMissing\u201D doesn't exist.")},
        {{file, {}}, QStringLiteral("\u201Cnotes.txt\u201D isn't a folder.")},
        {{std::nullopt, QStringLiteral("Couldn't open the folder chooser.")},
         QStringLiteral("Couldn't open the folder chooser.")},
    };
    // Permissions do not bind the superuser.
    if (::geteuid() != 0)
        cases.push_back({{locked, {}},
                         QStringLiteral("Tidewick can't save files in \u201CLocked\u201D because "
                                        "you don't have permission to write there.")});
    QQuickItem* message = item(QStringLiteral("folderMessage"));
    // The message of one case is still showing when the next begins, so the text is compared as
    // well as the visibility. Stored key and shown name must both stay at "Kept" throughout.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message.toStdString());
        chooser_->answers.push_back(entry.choice);
        chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                     QStringLiteral("chooseFolderItem"));
        EXPECT_EQ(stored(defaults_keys::saveFolder), Json(kept.string()));
        EXPECT_EQ(shownFolder(), QStringLiteral("Kept"));
        EXPECT_EQ(message->property("text").toString(), entry.message);
        EXPECT_TRUE(message->isVisible());
    }
    // A usable choice clears the message.
    const fs::path good = makeFolder("Good");
    chooser_->answers.push_back({good, {}});
    chooseInMenu(QStringLiteral("folderPicker"), QStringLiteral("chooseButton"),
                 QStringLiteral("chooseFolderItem"));
    EXPECT_EQ(stored(defaults_keys::saveFolder), Json(good.string()));
    EXPECT_FALSE(message->isVisible());
}

// A stored folder that is gone reads as the default; a setting that cannot be written is shown
// for this run and says so.
TEST_F(SettingsWindowTest, StoredFolderGoneAndFailedWrites) {
    const fs::path gone = makeFolder("Gone");
    preferences_->setSaveFolder(gone);
    // Removed after it was stored, so the file names a folder that no longer exists when the
    // window is built again.
    fs::remove(gone);
    reopen();
    EXPECT_EQ(shownFolder(), QStringLiteral("Tidewick"));
    EXPECT_EQ(item(QStringLiteral("folderPicker"))->property("isDefault"), QVariant(true));

    // A plain file stands where the path below needs a directory. Creating anything beneath it
    // fails for the superuser too, which a permission bit would not ensure.
    std::ofstream(folder_ / "blocker") << "x";
    defaultsFile_ = folder_ / "blocker" / "defaults.json";
    reopen();
    click(item(QStringLiteral("clipboardToggle")));
    // The switch keeps its new position although nothing was written. Jumping back would hide the
    // choice that is in force for this run.
    EXPECT_EQ(item(QStringLiteral("clipboardToggle"))->property("checked"), QVariant(true));
    QQuickItem* message = item(QStringLiteral("folderMessage"));
    EXPECT_TRUE(message->isVisible());
    // Just the start is compared, since the reason that follows comes from the failure and may
    // differ between systems.
    EXPECT_TRUE(message->property("text").toString().startsWith(
        QStringLiteral("The setting couldn't be saved: ")))
        << message->property("text").toString().toStdString();
}

TEST_F(SettingsWindowTest, PhotosAndVideosFolder) {
    // One name serves as control and opener. In its menu, "option-true" asks for a separate folder
    // through the panel and "option-false" goes back to the save folder.
    const QString picker = QStringLiteral("mediaPicker");
    EXPECT_EQ(item(picker)->property("currentTitle").toString(), QStringLiteral("Same Folder"));
    // Cancelling the panel keeps "Same Folder" and stores nothing.
    chooseInMenu(picker, picker, QStringLiteral("option-true"));
    EXPECT_EQ(chooser_->messages.back(),
              QStringLiteral("Choose where photos and videos should go."));
    EXPECT_EQ(stored(defaults_keys::mediaFolder), std::nullopt);
    EXPECT_EQ(item(picker)->property("currentTitle").toString(), QStringLiteral("Same Folder"));
    EXPECT_EQ(item(picker)->property("tooltip").toString(), QString());

    const fs::path photos = makeFolder("Photos");
    chooser_->answers.push_back({photos, {}});
    chooseInMenu(picker, picker, QStringLiteral("option-true"));
    EXPECT_EQ(stored(defaults_keys::mediaFolder), Json(photos.string()));
    // The title is built from the last part of the path, so a choice of ".../Photos" reads as In
    // “Photos”, while the tooltip has the whole path.
    EXPECT_EQ(item(picker)->property("currentTitle").toString(),
              QStringLiteral("In \u201CPhotos\u201D"));
    EXPECT_EQ(item(picker)->property("tooltip").toString(), tildePath(photos));

    chooseInMenu(picker, picker, QStringLiteral("option-false"));
    EXPECT_EQ(stored(defaults_keys::mediaFolder), std::nullopt);
    EXPECT_EQ(item(picker)->property("currentTitle").toString(), QStringLiteral("Same Folder"));
}

// The keyboard alone: Tab walks the tabs, then the page's controls in reading order, each named
// and showing its focus ring; Space and Return flip a switch, the arrows step a segmented control
// and a pop-up, Ctrl+PageDown, Ctrl+Tab, Ctrl+PageUp and Ctrl+Shift+Tab change tabs, an open menu
// takes Escape for itself, and Escape and Ctrl+W close the window.
TEST_F(SettingsWindowTest, KeyboardReachesAndWorksEveryControl) {
    // Focus and focus rings depend on the window being active, so the test waits for that before
    // it sends keys.
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto key = [&](int code, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window_.get(), Qt::Key(code), modifiers);
        QCoreApplication::processEvents();
    };
    std::vector<QString> stops;
    QQuickItem* first = nullptr;
    // The walk ends when focus comes back to the item it started on. The limit of 60 stops it if
    // focus never returns there.
    for (int press = 0; press < 60; ++press) {
        key(Qt::Key_Tab);
        QQuickItem* focus = window_->activeFocusItem();
        ASSERT_NE(focus, nullptr);
        if (focus == first)
            break;
        if (first == nullptr)
            first = focus;
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(reader, nullptr);
        const QString name = reader->text(QAccessible::Name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.isEmpty()) << focus->objectName().toStdString();
        EXPECT_TRUE(reader->state().focused);
        auto* ring = focus->property("focusRing").value<QQuickItem*>();
        ASSERT_NE(ring, nullptr) << "no focus ring on " << focus->objectName().toStdString();
        EXPECT_TRUE(ring->isVisible());
        // Items without an object name are listed by their spoken name, so they still appear among
        // the stops.
        stops.push_back(focus->objectName().isEmpty() ? name : focus->objectName());
    }
    const std::vector<QString> order = {
        "tab-General",        "tab-Receiving",           "tab-Devices",
        "tab-Network",        "tab-Automation",          "tab-Nearby",
        "chooseButton",       "subfolderToggle",         "mediaPicker",
        "segment-off",        "segment-trustedDevices",  "segment-everyone",
        "afterReceivePicker", "modificationDatesToggle", "clipboardToggle"};
    // Each search starts where the last one ended, so an item that comes too early is not found.
    // Further stops between the expected ones are allowed.
    auto next = stops.begin();
    for (const auto& expected : order) {
        next = std::find(next, stops.end(), expected);
        ASSERT_NE(next, stops.end())
            << "Tab never reaches " << expected.toStdString() << " (or reaches it out of order)";
    }

    auto focusOn = [&](const char* name) {
        // Focus is given with the Tab reason, so the control behaves as if Tab had reached it.
        item(QString::fromLatin1(name))->forceActiveFocus(Qt::TabFocusReason);
    };
    focusOn("subfolderToggle");
    key(Qt::Key_Space);
    EXPECT_EQ(stored(defaults_keys::subfolderPerDevice), Json(true));
    key(Qt::Key_Return);
    EXPECT_EQ(stored(defaults_keys::subfolderPerDevice), Json(false));

    focusOn("segment-off");
    // One arrow press moves the focus and the choice together: from "off" to "trustedDevices",
    // stored at once.
    key(Qt::Key_Right);
    EXPECT_EQ(stored(defaults_keys::autoAccept), Json("trustedDevices"));
    EXPECT_TRUE(item(QStringLiteral("segment-trustedDevices"))->hasActiveFocus());
    key(Qt::Key_Space);  // the chosen segment stays chosen
    EXPECT_EQ(stored(defaults_keys::autoAccept), Json("trustedDevices"));

    focusOn("afterReceivePicker");
    // The menu stays closed here. Down steps from "nothing" to the next value and Up steps back,
    // each stored at once; Space is what opens the menu.
    key(Qt::Key_Down);
    EXPECT_EQ(stored(defaults_keys::afterReceive), Json("revealInFinder"));
    key(Qt::Key_Up);
    EXPECT_EQ(stored(defaults_keys::afterReceive), Json("nothing"));
    key(Qt::Key_Space);
    auto* menu = item(QStringLiteral("afterReceivePicker"))->property("menu").value<QObject*>();
    ASSERT_TRUE(menu && menu->property("opened").toBool());
    key(Qt::Key_Escape);
    // `visible` is checked and not `opened`, so the menu must be gone and not merely on its way
    // out.
    EXPECT_FALSE(menu->property("visible").toBool());
    EXPECT_TRUE(window_->isVisible()) << "Escape in an open menu closed the window";

    QQuickItem* view = item(QStringLiteral("settingsView"));
    // The steps run from tab 1: forward to 2 and 3, back to 2, 1 and 0, and one more step back
    // wraps round to 5. Shift+Tab arrives as its own key code, Backtab, so that code is sent.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int tab;
    } steps[] = {{Qt::Key_PageDown, Qt::ControlModifier, 2},
                 {Qt::Key_Tab, Qt::ControlModifier, 3},
                 {Qt::Key_PageUp, Qt::ControlModifier, 2},
                 {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
                 {Qt::Key_PageUp, Qt::ControlModifier, 0},
                 {Qt::Key_PageUp, Qt::ControlModifier, 5}};
    for (const auto& step : steps) {
        key(step.key, step.modifiers);
        EXPECT_EQ(view->property("currentIndex").toInt(), step.tab);
    }

    key(Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
    // The closed window cannot show that a second shortcut closes it, so Ctrl+W gets a new one,
    // which must be made active again.
    reopen();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window_->isVisible());
}

// The lowest edge of the texts and fills `item` draws (shadows may spill), in `page`'s
// coordinates.
double drawnBottom(QQuickItem* page, QQuickItem* item) {
    // Zero is the floor, so an item that draws nothing adds nothing to the result.
    double bottom = 0;
    // `item` moves down the tree while `page` stays the same, so all edges are measured from one
    // origin. A hidden, fully transparent or shadow item is skipped together with all it contains.
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || child->opacity() == 0 ||
            QString::fromLatin1(child->metaObject()->className()).contains(u"Shadow"))
            continue;
        // The types are matched by class name, which needs no private Qt headers. Plain containers
        // do not count themselves, as their box may be larger than what is drawn in it.
        const bool drawn = child->inherits("QQuickText") || child->inherits("QQuickTextInput") ||
                           child->inherits("QQuickRectangle");
        if (drawn && child->width() > 0 && child->height() > 0)
            bottom = std::max(bottom, child->mapRectToItem(page, child->boundingRect()).bottom());
        // A child may reach below its parent, so children are looked at even when the parent
        // counted. A fill ending at 100 with a text inside it ending at 110 gives 110.
        bottom = std::max(bottom, drawnBottom(page, child));
    }
    return bottom;
}

// Room for the title bar, as the window's placement keeps it.
QMargins frameOf(const QWindow& window) {
    // Where the platform reports no frame, 40 is reserved at the top.
    return window.frameMargins().isNull() ? QMargins(0, 40, 0, 0) : window.frameMargins();
}

// One size on every tab, known before the window first shows: the tallest page as it is really
// drawn (or what the screen holds of it, scrolling past that), every page's drawing within its
// measure, and the window on the screen.
TEST_F(SettingsWindowTest, EveryTabKeepsOneSizeAndShowsItsWholePage) {
    QQuickItem* view = item(QStringLiteral("settingsView"));
    QQuickItem* scroller = item(QStringLiteral("settingsScroller"));
    // Taken before any tab is clicked, so a window that grows on the first visit to a tall page
    // fails.
    const QSize size = window_->size();
    double tallest = 0;
    // The second pass visits pages that have been shown before, which catches a size that changes
    // on a return visit.
    for (int pass = 0; pass < 2; ++pass)
        for (const char* tab :
             {"General", "Receiving", "Devices", "Network", "Automation", "Nearby"}) {
            SCOPED_TRACE(tab);
            click(item(QStringLiteral("tab-") + QString::fromLatin1(tab)));
            window_->grabWindow();  // a frame lays the page out
            EXPECT_EQ(window_->size(), size);
            auto* page = view->property("page").value<QQuickItem*>();
            ASSERT_NE(page, nullptr);
            // Half a point is allowed for rounding in the layout.
            EXPECT_LE(drawnBottom(page, page), page->implicitHeight() + 0.5);
            tallest = std::max(tallest, page->implicitHeight());
            // A page taller than the view must scroll over its full height, or its end could not
            // be reached.
            if (page->implicitHeight() > scroller->height()) {
                EXPECT_TRUE(scroller->property("interactive").toBool());
                EXPECT_EQ(scroller->property("contentHeight").toDouble(), page->implicitHeight());
            }
        }
    const QRect screen = window_->screen()->availableGeometry();
    // All of the window's height that is not the scrolling area. With 60 of it and a tallest page
    // of 600.2, a screen 900 high gives min(601, 800) = 601, and one 600 high gives min(601, 500)
    // = 500, where the page scrolls.
    const double chrome = size.height() - scroller->height();
    EXPECT_EQ(scroller->height(), std::min(std::ceil(tallest), screen.height() - 40 - chrome))
        << "tallest page " << tallest << " on a screen " << screen.height() << " high";
    EXPECT_TRUE(screen.contains(window_->geometry()));

    // On a lower screen the window is cut to it, a page that grows past the window scrolls, and
    // a control reached with Tab below the fold is scrolled into view.
    view->setProperty("heightAllowed", 400);
    EXPECT_EQ(window_->height(), 400);
    const QSize lower = window_->size();
    click(item(QStringLiteral("tab-Network")));
    // Opening the disclosure makes the page longer than the lowered window, and the window must
    // not grow with it.
    click(item(QStringLiteral("advancedDisclosure")));
    window_->grabWindow();
    EXPECT_EQ(window_->size(), lower);
    EXPECT_GT(scroller->property("contentHeight").toDouble(), scroller->height());
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QQuickItem* last = item(QStringLiteral("encryptionToggle"));
    last->forceActiveFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // Both rectangles are mapped to the scene, because the switch moves with the scrolled content
    // while the scroller stays in place.
    const QRectF shown = scroller->mapRectToScene(scroller->boundingRect());
    EXPECT_TRUE(shown.contains(last->mapRectToScene(last->boundingRect())))
        << "the focused switch is out of sight";
}

// Settings ▸ Network ▸ "Use" offers what a Linux computer has, in its words; a stored choice of
// every kind shows as its entry, and choosing an entry stores its kind.
TEST_F(SettingsWindowTest, NetworkUseOffersLinuxInterfacesAndShowsTheStoredOne) {
    click(item(QStringLiteral("tab-Network")));
    window_->grabWindow();
    QQuickItem* picker = item(QStringLiteral("interfacePicker"));
    ASSERT_NE(picker, nullptr);
    // Filled in step, so the title and the value at one index belong to the same entry.
    QStringList titles, values;
    for (const auto& option : picker->property("options").toList()) {
        titles << option.toMap().value(QStringLiteral("title")).toString();
        values << option.toMap().value(QStringLiteral("value")).toString();
    }
    EXPECT_EQ(titles,
              (QStringList{"All Networks", "Wi-Fi Only", "Ethernet Only", "Network Bridge Only"}));
    EXPECT_EQ(values, (QStringList{"", "wifi", "ethernet", "thunderboltBridge"}));

    auto* network = window_->findChild<NetworkSettingsModel*>();
    ASSERT_NE(network, nullptr);
    // A null leaves `allowedInterfaces` as the default configuration has it. A list of two kinds
    // has no entry of its own in the picker and shows as "All Networks".
    const struct {
        Json stored;
        const char* shown;
    } cases[] = {
        {Json::array({"thunderboltBridge"}), "Network Bridge Only"},
        {Json::array({"wifi"}), "Wi-Fi Only"},
        {Json::array({"ethernet", "wifi"}), "All Networks"},
        {Json::array(), "All Networks"},
        {nullptr, "All Networks"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.stored.dump());
        Json configuration = NetworkConfiguration::defaults();
        configuration["port"] = 53999;
        if (!entry.stored.is_null())
            configuration["allowedInterfaces"] = entry.stored;
        defaults_->set(defaults_keys::networkConfiguration, configuration);
        // The model is handed the same defaults again to make it read the configuration just
        // stored.
        network->setDefaults(*defaults_);
        QCoreApplication::processEvents();
        EXPECT_EQ(picker->property("currentTitle").toString(), QString::fromUtf8(entry.shown));
        EXPECT_EQ(network->portText(), "53999");  // the rest of the stored settings read too
        // Loading stored values must not count as an edit.
        EXPECT_FALSE(network->hasPendingChanges());
    }
    network->setInterfaceChoice(QStringLiteral("thunderboltBridge"));
    EXPECT_EQ(picker->property("currentTitle").toString(), "Network Bridge Only");
    // The picker follows the choice before this call; the stored configuration is compared after
    // it.
    network->apply();
    EXPECT_EQ(storedNetworkConfiguration(*defaults_).allowedInterfaces,
              (std::set<InterfaceKind>{InterfaceKind::thunderboltBridge}));
}

// Settings opens wholly on the screen: centred the first time, then where it was last, and
// centred again when that place is no longer on the screen.
TEST_F(SettingsWindowTest, OpensOnTheScreenWhereItWasLastOrCentred) {
    // Placement is pointed at the private file, so the test neither reads nor changes the places
    // of a real user's windows.
    WindowPlacement::setDefaults(defaults_.get());
    // On a screen of 800 by 600 at (0, 0) with no reported frame, the room is 560 high from y = 40
    // and its centre is (399, 319).
    const QRect room = window_->screen()->availableGeometry().marginsRemoved(frameOf(*window_));
    const QSize size = window_->size();
    window_->hide();
    // Removed after hiding, because by then the window's place may have been remembered, and an
    // earlier removal would be undone.
    defaults_->remove(window_placement::frameKey(QStringLiteral("settings")));
    window_->show();
    EXPECT_EQ(window_->geometry().center(), room.center());
    EXPECT_EQ(window_->size(), size);

    window_->setPosition(room.left() + 10, room.top() + 20);
    window_->hide();
    // The hidden window is moved away, so showing it at the old place proves that the place was
    // restored and not just kept.
    window_->setPosition(0, 0);
    window_->show();
    EXPECT_EQ(window_->geometry(), QRect(QPoint(room.left() + 10, room.top() + 20), size));

    window_->hide();
    // This frame starts about 100 points from the right edge while the window is 520 wide, so most
    // of it would lie off the screen.
    window_placement::rememberFrame(*defaults_, QStringLiteral("settings"),
                                    QRect(QPoint(room.right() - 100, room.top()), size));
    window_->show();
    EXPECT_EQ(window_->geometry().center(), room.center());
    // The defaults object is destroyed with this test, so the process-wide pointer must not
    // outlive it.
    WindowPlacement::setDefaults(nullptr);
}

// Six tabs, 520 points wide on each, the height following the page; the tint is the theme's
// accent, else the brand colour.
TEST_F(SettingsWindowTest, TabsWidthAndTint) {
    QQuickItem* view = item(QStringLiteral("settingsView"));
    for (const char* tab : {"General", "Receiving", "Devices", "Network", "Automation", "Nearby"}) {
        SCOPED_TRACE(tab);
        click(item(QStringLiteral("tab-") + QString::fromLatin1(tab)));
        EXPECT_EQ(window_->width(), 520);
        EXPECT_EQ(view->width(), 520);
        // The window has whole-number sizes while the page's height may be a fraction, hence the
        // rounding.
        EXPECT_EQ(window_->height(), qRound(view->implicitHeight()));
        EXPECT_GT(window_->height(), 62);
    }
    click(item(QStringLiteral("tab-Receiving")));
    EXPECT_GT(window_->height(), 300);

    // Reads the colour from the switch's inner "track" item. The dates switch is used because it
    // starts on, and so shows the tint without a click.
    auto trackOf = [&](const QString& toggle) {
        return findDesignItem(item(toggle), QStringLiteral("track"))
            ->property("color")
            .value<QColor>();
    };
    EXPECT_EQ(trackOf(QStringLiteral("modificationDatesToggle")), brandRed);
    // The chosen segment is filled with the tint as deep as its white label needs.
    EXPECT_EQ(item(QStringLiteral("segment-off"))->property("color").value<QColor>(),
              toQColor(filledColours(fromQColor(brandRed)).fill));

    // A separate environment works out the expected accent without touching the window.
    QuillionEnvironment nord;
    nord.setThemeID(QStringLiteral("nord"));
    nord.setDark(true);
    // If this theme's accent equalled the brand colour, the check below would pass even when the
    // window ignored the theme, so the test stops here.
    ASSERT_NE(nord.colorOr(QStringLiteral("accent"), brandRed), brandRed);
    // The window is not reopened: the open one must take on the new tint by itself.
    QuillionThemeStore::shared().setThemeID("nord");
    QCoreApplication::processEvents();
    EXPECT_EQ(trackOf(QStringLiteral("modificationDatesToggle")),
              nord.colorOr(QStringLiteral("accent"), brandRed));
    // The store outlives the test, so the theme is set back for the tests that follow.
    QuillionThemeStore::shared().setThemeID("system");
}

}  // namespace
}  // namespace tidewick::app
