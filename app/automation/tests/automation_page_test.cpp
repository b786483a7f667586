// The Automation settings page over a real installer in temporary folders: its two states, the
// tool's path, and pictures in light and dark (written under the build folder, "snapshots").
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <fstream>

#include "app/automation/cli_installer.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Runs a real CLIInstaller on scratch folders and hands it to QML. Members are destroyed in
// reverse order, so the engine goes before the installer its pages point to, and the folder that
// the paths are built from goes last.
struct AutomationPageTest : ::testing::Test {
    tidewick::testing::ScratchFolder folder{"automation-page"};
    fs::path home = folder.path() / "home" / "a-rather-long-user-name-for-this-computer";
    fs::path tool = folder.path() / "copy" / "tidewick";
    std::vector<InstallerAlert> shown;
    std::unique_ptr<CLIInstaller> installer;
    QQmlEngine engine;

    AutomationPageTest() {
        fs::create_directories(home);
        fs::create_directories(tool.parent_path());
        fs::create_directories(folder.path() / "bin");
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before its permissions change.
        std::ofstream(tool) << "#!/bin/sh\n";
        fs::permissions(tool, fs::perms::owner_all);
        CLIInstaller::Options options;
        options.systemDirectory = (folder.path() / "bin").string();
        options.home = home.string();
        options.toolPath = tool.string();
        // A system folder that cannot be written keeps the installer from linking there directly,
        // so pressing Install has to raise an alert.
        options.writable = [](const std::string&) { return false; };
        options.systemLinkAllowed = [](const std::string&) { return true; };
        options.dialogs = [this](const InstallerAlert& alert) {
            shown.push_back(alert);
            // The index of the last button: three buttons give 2. The alert is recorded first, so
            // a test can read it even though the answer changes nothing on disk.
            return static_cast<int>(alert.buttons.size()) - 1;  // Cancel
        };
        installer = std::make_unique<CLIInstaller>(options);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine gets a bare pointer and the fixture keeps ownership. The name must match the
        // one used in the QML that view() writes.
        engine.rootContext()->setContextProperty(QStringLiteral("pageInstaller"), installer.get());
    }
    // Writes the same small page on each call and returns its URL. The stream is closed before the
    // URL is made, so the engine reads a finished file.
    QUrl view() {
        const auto file = folder.path() / "page.qml";
        std::ofstream(file) << "import QtQuick\nimport Tidewick.App\n"
                               "AutomationSettingsSection { installer: pageInstaller; width: 520 }\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Makes the link behind the installer's back, as a terminal would, so the installer knows of
    // it only after looking again. create_symlink throws if the link exists, so call this once per
    // test.
    void installForUser() {
        fs::create_directories(home / ".local" / "bin");
        fs::create_symlink(tool, home / ".local" / "bin" / "tidewick");
    }
};

TEST_F(AutomationPageTest, ShowsTheStateItFindsOnShow) {
    QQmlComponent component(&engine, view());
    std::unique_ptr<QObject> page(component.create());
    ASSERT_TRUE(page) << component.errorString().toStdString();
    EXPECT_TRUE(page->findChild<QObject*>(QStringLiteral("installButton")));
    EXPECT_EQ(page->findChild<QObject*>(QStringLiteral("exampleCommand"))->property("text").toString(),
              QStringLiteral("tidewick send --to \"Pixel 9\" report.pdf"));
    // "Install…" asks where (and is cancelled here), once the press has returned: the installer
    // waits in its alerts, and a screen reader's press must not wait with it.
    QMetaObject::invokeMethod(page->findChild<QObject*>(QStringLiteral("installButton")), "clicked");
    // Checked before the event loop runs again: an alert already recorded here would mean that the
    // click handler ran the installer inside the press.
    EXPECT_TRUE(shown.empty()) << "the press waits for the installer's alert";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Install the tidewick command");

    // A link made in a terminal is seen the next time the page is shown.
    installForUser();
    // The test does not call refresh() itself, so the new page finds the link only if showing it
    // makes the installer look again.
    std::unique_ptr<QObject> again(component.create());
    auto* path = again->findChild<QObject*>(QStringLiteral("installedPath"));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->property("text").toString(), QStringLiteral("~/.local/bin/tidewick"));
    EXPECT_TRUE(again->findChild<QObject*>(QStringLiteral("uninstallButton")));
}

TEST_F(AutomationPageTest, PicturesLightAndDark) {
    const fs::path shots = fs::current_path() / "snapshots";
    // The order matters: the link made in the second round is not removed, so the picture without
    // it has to come first.
    for (const bool installed : {false, true}) {
        if (installed)
            installForUser();
        installer->refresh();
        QQmlComponent component(&engine, view());
        std::unique_ptr<QObject> page(component.create());
        // This page is loaded for its implicit height, which sets the picture size below. The cast
        // also gives null for a page that failed to load, so the assertion covers both cases.
        auto* item = qobject_cast<QQuickItem*>(page.get());
        ASSERT_TRUE(item) << component.errorString().toStdString();
        // The second round, for example, yields automation-settings-installed-light.png and its
        // dark partner.
        const auto name = std::string("automation-settings") + (installed ? "-installed" : "");
        QuillionSnapshot::renderBoth(engine, view(), QSizeF(520, item->implicitHeight()), name, shots);
        const QImage light(QString::fromStdString((shots / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((shots / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull());
        EXPECT_NE(light, dark);
    }
}

}  // namespace
}  // namespace tidewick::app
