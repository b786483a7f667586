// The file chooser on a private session bus: the desktop portal's file chooser for files and
// for folders, and where no portal answers, Qt's own file dialog; the application model's Pick
// Files staging what was chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFileDialog>
#include <QLineEdit>

#include <algorithm>
#include <fstream>
#include <optional>

#include "app/core/file_chooser.h"
#include "app/core/tests/core_test_support.h"
#include "app/settings/folder_chooser.h"
#include "app/tests/portal_test_support.h"
#include "design/theme_store.h"
#include "design/themes.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using tidewick::testing::ScratchFolder;

using testing::FakeFileChooserPortal;
using testing::PrivateBus;

// Choosers answer through a callback, so these tests start a choice and then pump Qt's event loop
// until the answer is there. chooseThrough does this for choices that need no further input;
// openDialog waits for a dialog that the test must then operate itself. The first test scripts a
// portal and reads back what the call carried, the second keeps the bus without one so that a
// QFileDialog opens, and the third checks the start folder rule alone. Steps build on each other:
// the missing portal is tried before the name is registered, and the second dialog depends on the
// first one's choice.
std::optional<ChooserAnswer> chooseThrough(FileChooser& chooser, const ChooserRequest& request) {
    std::optional<ChooserAnswer> result;
    int answers = 0;
    chooser.choose(request, [&](ChooserAnswer answer) {
        result = std::move(answer);
        ++answers;
    });
    // The wait's own result is not used: if it runs out, `result` stays empty and the caller's
    // ASSERT_TRUE reports it.
    testing::processEventsUntil([&] { return answers > 0; }, 10);
    // One more turn of the loop gives a second answer that is already queued the chance to arrive
    // and be counted.
    QCoreApplication::processEvents();
    EXPECT_LE(answers, 1);
    return result;
}

// The Qt file dialog that is open, once it is.
QFileDialog* openDialog() {
    QFileDialog* found = nullptr;
    testing::processEventsUntil(
        [&] {
            // The list also holds hidden widgets, so a dialog that was closed earlier must not
            // count as the open one.
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(widget);
                    dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        },
        10);
    // Null when no dialog appeared in time, so callers assert on it before use.
    return found;
}

TEST(FileChooser, ThePortalChoosesFilesAndFolders) {
    PrivateBus bus;
    if (!bus.running())
        GTEST_SKIP() << "needs dbus-daemon";
    auto client = bus.connect(QStringLiteral("chooser-client"));
    // Client and portal are separate connections, so each call really crosses the bus. Both are
    // served from this thread, and the loop that waits for the answer also lets the fake portal
    // handle the call.
    auto service = bus.connect(QStringLiteral("chooser-portal"));
    ASSERT_TRUE(client.isConnected() && service.isConnected());
    PortalFileChooser chooser(client);

    // No portal on the bus: the chooser says so instead of acting as if cancelled.
    auto missing = chooseThrough(chooser, {QStringLiteral("Send"), false, true, {}, {}});
    // An empty optional would mean that no answer came at all; a failure to open must still come
    // as an answer, with its error set.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->paths.empty());
    EXPECT_EQ(missing->error, QStringLiteral("Couldn't open the file chooser."));

    FakeFileChooserPortal portal(service);
    ASSERT_TRUE(
        service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    // The name is taken after the object is in place, so a call that finds the service also finds
    // its file chooser. `chooser` was made before this, so it has to notice a portal that appears
    // later.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    // Several files; what is not a local file is left out.
    portal.uris = {QStringLiteral("file:///srv/a.txt"), QStringLiteral("https://host/x"),
                   QStringLiteral("file:///srv/In%20Box/b%C3%A9.png")};
    auto files =
        chooseThrough(chooser, {QStringLiteral("Choose files to send."), false, true, {}, {}});
    ASSERT_TRUE(files);
    // Three URIs give two paths: the https one is dropped, and percent escapes are decoded as
    // UTF-8, so %20 becomes a space and %C3%A9 becomes é.
    EXPECT_EQ(files->paths, (std::vector<fs::path>{"/srv/a.txt", "/srv/In Box/bé.png"}));
    EXPECT_TRUE(files->error.isEmpty());
    EXPECT_EQ(portal.title, QStringLiteral("Choose files to send."));
    EXPECT_EQ(portal.options.value(QStringLiteral("directory")), QVariant(false));
    EXPECT_EQ(portal.options.value(QStringLiteral("multiple")), QVariant(true));
    EXPECT_EQ(portal.options.value(QStringLiteral("modal")), QVariant(true));
    // The request gives no label, and the option is then left out rather than sent empty.
    EXPECT_FALSE(portal.options.contains(QStringLiteral("accept_label")));

    // One folder, through the settings' folder chooser.
    portal.uris = {QStringLiteral("file:///srv/In%20Box")};
    std::optional<FolderChoice> folder;
    FileFolderChooser folders(std::make_shared<PortalFileChooser>(client));
    folders.choose(QStringLiteral("Choose where received files are saved."), "/srv/Current",
                   [&](FolderChoice choice) { folder = std::move(choice); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return folder.has_value(); }, 10));
    EXPECT_EQ(folder->folder, fs::path("/srv/In Box"));
    // The folder travels as bytes with a closing zero: "/srv/Current" has 12 characters, which
    // makes 13 bytes.
    EXPECT_EQ(portal.options.value(QStringLiteral("current_folder")),
              QVariant(QByteArray("/srv/Current", 13)));
    EXPECT_TRUE(folder->error.isEmpty());
    EXPECT_EQ(portal.options.value(QStringLiteral("directory")), QVariant(true));
    EXPECT_EQ(portal.options.value(QStringLiteral("multiple")), QVariant(false));
    EXPECT_EQ(portal.options.value(QStringLiteral("accept_label")), QVariant("Choose"));

    // Cancelled (response 1), or nothing local: no paths, no error.
    struct Case {
        uint answer;
        QStringList uris;
    };
    // The second case reports success (0), yet its only URI is filtered out, so it must look the
    // same to the caller as a cancelled choice.
    for (const auto& entry : {Case{1, {}}, Case{0, {QStringLiteral("https://host/x")}}}) {
        portal.answer = entry.answer;
        portal.uris = entry.uris;
        auto none = chooseThrough(chooser, {QStringLiteral("Send"), false, true, {}, {}});
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->paths.empty());
        EXPECT_TRUE(none->error.isEmpty());
    }

    // With the portal there, the desktop's chooser never opens Qt's dialog.
    portal.answer = 0;
    portal.uris = {QStringLiteral("file:///srv/a.txt")};
    auto desktop = desktopFileChooser(client);
    auto viaPortal = chooseThrough(*desktop, {QStringLiteral("Send"), false, true, {}, {}});
    // If Qt's dialog had opened instead, nobody would accept it here, the wait would run out and
    // this would fail.
    ASSERT_TRUE(viaPortal);
    EXPECT_EQ(viaPortal->paths, std::vector<fs::path>{"/srv/a.txt"});
    // `portal` is destroyed before `bus` disconnects the connection, so it is taken off the
    // connection while it still exists.
    service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

TEST(FileChooser, WithoutAPortalQtsOwnDialogChooses) {
    PrivateBus bus;
    if (!bus.running())
        GTEST_SKIP() << "needs dbus-daemon";
    ScratchFolder scratch("chooser-dialog");
    fs::create_directories(scratch.path() / "Inbox");
    // The files must exist, because the dialog accepts only existing ones in the mode used for
    // sending.
    for (const auto* name : {"a.txt", "b.txt"})
        std::ofstream(scratch.path() / name) << name;
    const auto here = QString::fromStdString(scratch.path().string());
    auto desktop = desktopFileChooser(bus.connect(QStringLiteral("chooser-no-portal")));

    // Folders: the settings' "Choose…" opens Qt's dialog for one folder, at the folder in use,
    // in the colours of the windows' theme and scheme.
    auto& store = QuillionThemeStore::shared();
    store.setMode(QuillionAppearanceMode::dark);
    std::optional<FolderChoice> folder;
    FileFolderChooser folders(desktop);
    folders.choose(QStringLiteral("Choose where received files are saved."),
                   scratch.path() / "Inbox",
                   [&](FolderChoice choice) { folder = std::move(choice); });
    auto* dialog = openDialog();
    // The store is shared by the whole process, so it is set back before the first assertion that
    // could leave the test. The dialog is expected to keep the dark palette it opened with.
    store.setMode(QuillionAppearanceMode::system);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), here + QStringLiteral("/Inbox"));
    // Lightness runs from 0 to 1; wide bounds tell dark from light without fixing the theme's
    // exact colours.
    EXPECT_LT(dialog->palette().color(QPalette::Window).lightnessF(), 0.3);
    EXPECT_GT(dialog->palette().color(QPalette::WindowText).lightnessF(), 0.7);
    fs::create_directories(fs::current_path() / "snapshots");
    dialog->grab().save(QString::fromStdString(
        (fs::current_path() / "snapshots" / "file-chooser-dark.png").string()));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose where received files are saved."));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    dialog->setDirectory(here + QStringLiteral("/Inbox"));
    // QFileDialog declares accept() protected, while QDialog has it public; the call is virtual,
    // so the file dialog's own version still runs. With no name typed, it returns the folder it
    // shows.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(testing::processEventsUntil([&] { return folder.has_value(); }, 10));
    EXPECT_EQ(folder->folder, scratch.path() / "Inbox");
    EXPECT_TRUE(folder->error.isEmpty());

    // Files: several at once; cancelling gives nothing and no error.
    // It opens where the last choice was made, and light in the light scheme.
    std::optional<ChooserAnswer> files;
    store.setMode(QuillionAppearanceMode::light);
    desktop->choose({QStringLiteral("Choose files to send."), false, true, {}, {}},
                    [&](ChooserAnswer answer) { files = std::move(answer); });
    dialog = openDialog();
    store.setMode(QuillionAppearanceMode::system);
    ASSERT_NE(dialog, nullptr);
    // This request names no folder, so Inbox can only come from the choice made above through the
    // same `desktop`.
    EXPECT_EQ(dialog->directory().absolutePath(), here + QStringLiteral("/Inbox"));
    EXPECT_GT(dialog->palette().color(QPalette::Window).lightnessF(), 0.7);
    dialog->grab().save(QString::fromStdString(
        (fs::current_path() / "snapshots" / "file-chooser-light.png").string()));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(here);
    // This is the object name inside Qt's own widget dialog; a native dialog would have no such
    // child.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Quoted names separated by spaces are how the dialog takes several files; they are resolved
    // against the folder set just above.
    name->setText(QStringLiteral("\"a.txt\" \"b.txt\""));
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(testing::processEventsUntil([&] { return files.has_value(); }, 10));
    // Sorted because the order in which the dialog returns the names is not what is tested.
    std::sort(files->paths.begin(), files->paths.end());
    EXPECT_EQ(files->paths,
              (std::vector<fs::path>{scratch.path() / "a.txt", scratch.path() / "b.txt"}));

    // Without this the previous answer would end the next wait at once.
    files.reset();
    desktop->choose({QStringLiteral("Choose files to send."), false, true, {}, {}},
                    [&](ChooserAnswer answer) { files = std::move(answer); });
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(testing::processEventsUntil([&] { return files.has_value(); }, 10));
    EXPECT_TRUE(files->paths.empty());
    EXPECT_TRUE(files->error.isEmpty());
}

// Where a chooser opens: the folder asked for, else the last one used, else home; a folder that
// is gone, or a relative one, is passed over.
TEST(FileChooser, OpensAtTheFolderAskedForElseTheLastUsedElseHome) {
    ScratchFolder scratch("chooser-start");
    const fs::path asked = scratch.path() / "Asked";
    const fs::path last = scratch.path() / "Last";
    fs::create_directories(asked);
    fs::create_directories(last);
    const fs::path gone = scratch.path() / "Gone";
    // Nothing is created at this path: the last resort is expected back as given, whether or not
    // it exists.
    const fs::path home = "/home/someone";
    struct Case {
        fs::path requested, lastUsed, expected;
    };
    // "Asked" is also the name of a folder that exists in the scratch folder, yet as a relative
    // path it gives way to `last`. With `gone` in both places, only home remains.
    const Case cases[] = {
        {asked, last, asked},  {gone, last, last}, {{}, last, last},
        {"Asked", last, last}, {gone, gone, home}, {{}, {}, home},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(chooserStartFolder(entry.requested, entry.lastUsed, home), entry.expected)
            << entry.requested << " / " << entry.lastUsed;
}

}  // namespace
}  // namespace tidewick::app
