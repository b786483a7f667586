// The update badge's geometry and pixels, and the Updates section and update row as QML draws
// them over the updater's states; light and dark snapshots of each go to "snapshots".
#include <gtest/gtest.h>

#include <QAccessible>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <fstream>

#include "app/core/disabled_state.h"
#include "app/updates/appcast_updater.h"
#include "app/updates/pending_update_link.h"
#include "app/updates/quillion_updater.h"
#include "app/updates/update_badge.h"
#include "app/updates/update_setup.h"
#include "app/updates/tests/updates_test_support.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// The diameter is 0.36 of the height, rounded and then held to 5..6. A height of 12 gives 4.32,
// which rounds to 4 and is raised to 5; 16 gives 5.76, so 6; 22 gives 7.92, which rounds to 8 and
// is lowered to 6.
TEST(UpdateBadge, DotDiameterByIconHeight) {
    const std::pair<double, int> cases[] = {{12, 5}, {14, 5}, {16, 6}, {18, 6}, {22, 6}};
    for (auto [height, diameter] : cases)
        EXPECT_EQ(QuillionUpdateBadge::dotDiameter(height), diameter) << height;
}

TEST(UpdateBadge, ClearsARingAndDrawsTheDotAtTheTopRight) {
    for (const qreal ratio : {1.0, 2.0}) {
        // An 18 point icon is 18 pixels wide at ratio 1 and 36 at ratio 2, so the same point
        // positions are checked on two pixel grids.
        const int pixels = static_cast<int>(18 * ratio);
        QImage icon(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        icon.setDevicePixelRatio(ratio);
        icon.fill(QColor(200, 30, 30));
        icon.setText(QStringLiteral("Description"), QStringLiteral("Tidewick"));
        const QImage out = QuillionUpdateBadge::badged(icon);
        ASSERT_EQ(out.size(), icon.size());
        EXPECT_EQ(out.text(QStringLiteral("Description")), QStringLiteral("Tidewick"));
        // In points: the dot is 6 across at (12..18, 0..6); the cleared circle 8.5 across.
        const auto at = [&](double x, double y) {
            // Turns points into a pixel by truncating: x = 11.2 reads pixel 11 at ratio 1 and
            // pixel 22 at ratio 2.
            return out.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
        };
        const QColor centre = at(15, 3);
        EXPECT_EQ(centre.alpha(), 255) << ratio;
        EXPECT_LT(centre.red(), 10) << ratio;  // black
        // 3.8 lies between the dot's radius of 3 and the cleared circle's radius of 4.25, so the
        // sample stays in the ring even after truncation.
        EXPECT_EQ(at(15 - 3.8, 3).alpha(), 0) << ratio;  // in the ring, left of the dot
        EXPECT_EQ(at(15, 3 + 3.8).alpha(), 0) << ratio;  // in the ring, below the dot
        EXPECT_EQ(at(2, 16), QColor(200, 30, 30)) << ratio;  // far corner untouched
        EXPECT_EQ(at(15 - 6, 3), QColor(200, 30, 30)) << ratio;  // just outside the ring
    }
    EXPECT_EQ(QuillionUpdateBadge::image(QStringLiteral("no.such.symbol"), std::nullopt), std::nullopt);
    const auto tray = QuillionUpdateBadge::image(QStringLiteral("arrow.down.circle.fill"),
                                                 QStringLiteral("Tidewick"));
    ASSERT_TRUE(tray.has_value());
    // This call leaves out the pixel ratio, so 18 pixels also pins the default ratio to 1.
    EXPECT_EQ(tray->size(), QSize(18, 18));
    EXPECT_EQ(tray->text(QStringLiteral("Description")), QStringLiteral("Tidewick"));
}

// The section and the row over a test updater, in a QML scene.
class UpdateViews : public ::testing::Test {
protected:
    // Installs the fake but does not start the updater, so a test sees the not-started state until
    // it calls startRunning(). The context property has to be set before a scene that names
    // testUpdater is created.
    void SetUp() override {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("testUpdater"), &updater);
        updater.log = std::make_shared<testing::RecordingLog>();
        testing::useFakeFramework(updater, framework);
    }
    // Writes the body under the shared imports into the scratch folder and returns its address.
    // The temporary stream closes at the end of its statement, so the file is complete before QML
    // reads it. Using the same name again overwrites the earlier scene.
    QUrl view(const std::string& name, const std::string& body) {
        const fs::path file = work.path() / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << body << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Hands the created root to the caller. A QML error is reported here with the engine's text
    // but does not stop the test, so callers assert on the root before using it.
    std::unique_ptr<QObject> make(const QUrl& url) {
        QQmlComponent component(&engine, url);
        std::unique_ptr<QObject> made(component.create());
        EXPECT_TRUE(made) << component.errorString().toStdString();
        return made;
    }
    // Searches the descendants, not the root itself, and gives null when no object has both the
    // name and the type. The names passed in must match the objectNames in the QML.
    template <typename T = QQuickItem>
    T* child(QObject* root, const char* name) {
        return root->findChild<T*>(QString::fromUtf8(name));
    }
    // The feed address is passed as the caller's argument, so the info object needs to hold just
    // the public key.
    void startRunning() {
        QJsonObject info;
        info.insert(updatePublicKeyKey, QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="));
        updater.start(QUrl(QStringLiteral("https://h.example/appcast.xml")), info);
    }
    // Renders the scene twice, then reads both files back from disk. The two images must differ: a
    // scene that ignores its environment's colours would come out the same in light and dark. The
    // assertion leaves this helper, not the calling test.
    void snapshot(const QUrl& url, const std::string& name, QSizeF size) {
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine, url, size, name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        EXPECT_NE(light, dark) << name;
    }

    tidewick::testing::ScratchFolder work{"updates-views"};
    QuillionUpdater updater{nullptr};
    // Not owned: the updater receives the object, and this stays null until a start gets as far as
    // running the factory.
    testing::FakeFramework* framework = nullptr;
    // Declared last so that it is destroyed first, while the updater named in its root context
    // still exists.
    QQmlEngine engine;
};

// The root holds the environment and the section binds to it, so one property changes the look of
// the whole scene. The default lets the scene work when make() creates it directly; the scenes
// written inside Snapshots leave the property unset, which is why the colour falls back to white.
const char* sectionScene =
    "Rectangle { id: r; width: 460; height: 200\n  property QuillionEnvironment environment: QuillionLooks.defaultEnvironment\n"
    "  color: environment ? environment.windowBackground : 'white'\n"
    "  UpdatesSettingsView { id: section; objectName: 'section'; x: 20; y: 16; width: 420\n"
    "    environment: r.environment; updater: testUpdater } }";

// One scene is kept through the start, so the second half checks that its bindings react to the
// updater, not merely that a new scene reads the right values.
TEST_F(UpdateViews, SectionBeforeStartShowsTheReasonAndDisabledControls) {
    tidewick::app::installDisabledState();
    auto root = make(view("section", sectionScene));
    ASSERT_TRUE(root);
    // Drawn disabled, they are disabled to a screen reader too; the note is no Tab stop.
    for (const char* name : {"automaticChecksToggle", "checkNowButton"}) {
        auto* face = QAccessible::queryAccessibleInterface(child(root.get(), name));
        ASSERT_NE(face, nullptr) << name;
        EXPECT_TRUE(face->state().disabled) << name;
        EXPECT_FALSE(face->state().focusable) << name;
    }
    EXPECT_FALSE(child(root.get(), "unavailableNote")->activeFocusOnTab());
    EXPECT_EQ(child(root.get(), "lastChecked")->property("text").toString(),
              QStringLiteral("Last checked: never"));
    EXPECT_FALSE(child(root.get(), "automaticChecksToggle")->isEnabled());
    EXPECT_FALSE(child(root.get(), "checkNowButton")->isEnabled());
    auto* note = child(root.get(), "unavailableNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->property("text").toString(), QStringLiteral("Updates aren't available in this build."));
    // The updater's own reason (a developer's text) reaches no one: no tooltip.
    EXPECT_EQ(root->findChild<QObject*>(QStringLiteral("unavailableReason")), nullptr);
    // An object without a text property yields an empty string here, so walking all descendants
    // needs no filter by type.
    for (auto* tip : root->findChildren<QObject*>())
        EXPECT_NE(tip->property("text").toString(), QStringLiteral("Updater not started."));

    startRunning();
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(child(root.get(), "automaticChecksToggle")->isEnabled());
    EXPECT_TRUE(child(root.get(), "checkNowButton")->isEnabled());
    // Emits the button's signal by name, without a mouse event. The fake can check by default, so
    // the click reaches it and the count becomes 1.
    QMetaObject::invokeMethod(child(root.get(), "checkNowButton"), "clicked");
    EXPECT_EQ(framework->checks, 1);
    // Emitting toggled(false) does not itself move the switch. The handler has to write to the
    // updater, and checked then has to follow the updater's value.
    QMetaObject::invokeMethod(child(root.get(), "automaticChecksToggle"), "toggled", Q_ARG(bool, false));
    EXPECT_FALSE(updater.automaticChecksEnabled());
    EXPECT_FALSE(child(root.get(), "automaticChecksToggle")->property("checked").toBool());
}

TEST_F(UpdateViews, TrayRowFollowsThePendingUpdateAndOpensIt) {
    // Declared before the root so that it outlives the scene bound to it.
    PendingUpdateLink link(updater);
    engine.rootContext()->setContextProperty(QStringLiteral("testLink"), &link);
    // The handler counts the row's open signal and then asks the link to install. Keeping the two
    // apart lets the test see a click that reached the popover but led to no check.
    auto root = make(view("row",
                          "Item { width: 260; height: 40; property int opens: 0\n"
                          "  PopoverUpdateRow { objectName: 'row'; width: 260; updates: testLink\n"
                          "    environment: QuillionLooks.defaultEnvironment\n"
                          "    onOpen: { parent.opens += 1; testLink.installPendingUpdate() } } }"));
    ASSERT_TRUE(root);
    auto* row = child(root.get(), "row");
    EXPECT_FALSE(row->isVisible());

    // Much too long for a row 260 wide, so the text must be cut to one line. The text property
    // still holds the full sentence; just the drawing is shortened.
    updater.setPendingUpdateVersion(QStringLiteral("2.0.0-long-build-name-that-goes-on-and-on-1234"));
    EXPECT_TRUE(row->isVisible());
    auto* text = child(root.get(), "updateText");
    EXPECT_EQ(text->property("lineCount").toInt(), 1);
    EXPECT_TRUE(text->property("truncated").toBool());
    EXPECT_EQ(text->property("text").toString(),
              QStringLiteral("Version 2.0.0-long-build-name-that-goes-on-and-on-1234 is available"));

    // No controller: the check does nothing, the popover's action still ran.
    QMetaObject::invokeMethod(child(root.get(), "updateButton"), "clicked");
    EXPECT_EQ(root->property("opens").toInt(), 1);
    startRunning();
    // With checks refused, the second click gets through because an update is pending. The first
    // click came before the fake existed, so the fake's count ends at 1 while opens is 2.
    framework->canCheck = false;
    QMetaObject::invokeMethod(child(root.get(), "updateButton"), "clicked");
    EXPECT_EQ(root->property("opens").toInt(), 2);
    EXPECT_EQ(framework->checks, 1);  // pending: the framework shows it
}

// The same activate() call does a different thing in each state shown: it installs when an update
// is available, does nothing during a download and asks to close when up to date.
TEST_F(UpdateViews, PanelInstallsAnOfferedUpdateAndOtherwiseCloses) {
    UpdateUserDriver driver(nullptr);
    engine.rootContext()->setContextProperty(QStringLiteral("testDriver"), &driver);
    auto root = make(view("panel-keys",
                          "UpdatePanel { width: 440; driver: testDriver\n"
                          "  environment: QuillionLooks.defaultEnvironment\n"
                          "  property int closes: 0; onCloseRequested: closes += 1 }"));
    ASSERT_TRUE(root);
    int installs = 0;
    QObject::connect(&driver, &UpdateUserDriver::installRequested, [&installs] { ++installs; });
    driver.show(UpdateUserDriver::State::available, QStringLiteral("A new version"), QString());
    QMetaObject::invokeMethod(root.get(), "activate");
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(root->property("closes").toInt(), 0);
    driver.show(UpdateUserDriver::State::downloading, QStringLiteral("Downloading"), QString());
    QMetaObject::invokeMethod(root.get(), "activate");  // busy: neither
    driver.show(UpdateUserDriver::State::upToDate, QStringLiteral("You're up to date!"), QString());
    QMetaObject::invokeMethod(root.get(), "activate");
    // The download step is checked here too: a stray install there would make installs 2, and a
    // stray close would make closes 2.
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(root->property("closes").toInt(), 1);
}

// The order matters: the section is drawn disabled before startRunning(), and each later picture
// builds on the state left by the one before.
TEST_F(UpdateViews, Snapshots) {
    // The timer gives keyboard focus to the section's third child shortly after loading, so the
    // picture includes a focused item. The index follows the order of the children in
    // UpdatesSettingsView, so reordering them moves the focus.
    snapshot(view("section-disabled",
                  "Rectangle { id: r; property QuillionEnvironment environment\n"
                  "  color: environment ? environment.windowBackground : 'white'\n"
                  "  UpdatesSettingsView { id: s; x: 20; y: 16; width: 420; environment: r.environment\n"
                  "    updater: testUpdater }\n"
                  "  Timer { running: true; interval: 10; onTriggered: s.children[2].forceActiveFocus() } }"),
             "updates-section-disabled", QSizeF(460, 230));
    startRunning();
    snapshot(view("section-never", std::string(sectionScene)), "updates-section-running", QSizeF(460, 150));
    // The fake's fields are plain values that announce nothing, so the change signal is emitted by
    // hand after setting one.
    framework->lastCheck = QDateTime(QDate(2026, 12, 17), QTime(9, 41));
    emit framework->lastUpdateCheckDateChanged();
    framework->canCheck = false;
    emit framework->canCheckForUpdatesChanged();
    snapshot(view("section-checking", std::string(sectionScene)), "updates-section-checking", QSizeF(460, 150));
    // The updater's window: an update offered, then a refused download.
    UpdateUserDriver driver(nullptr);
    engine.rootContext()->setContextProperty(QStringLiteral("testDriver"), &driver);
    // One scene file serves both window pictures; the state last shown by the driver decides what
    // is drawn, so show() comes before each snapshot.
    const auto panel = view("panel",
                            "Rectangle { id: r; property QuillionEnvironment environment\n"
                            "  color: environment ? environment.windowBackground : 'white'\n"
                            "  UpdatePanel { objectName: 'panel'; width: 440; driver: testDriver\n"
                            "    environment: r.environment } }");
    driver.show(UpdateUserDriver::State::available,
                QStringLiteral("A new version of Tidewick is available"),
                QStringLiteral("Tidewick 2.0 is available; you have 0.1.0. Install it now?"));
    snapshot(panel, "update-window-available", QSizeF(440, 150));
    driver.show(UpdateUserDriver::State::failed, QStringLiteral("Update Error!"),
                QStringLiteral("The update is improperly signed and could not be verified. "
                               "It was deleted and nothing was installed."));
    snapshot(panel, "update-window-refused", QSizeF(440, 150));

    updater.setPendingUpdateVersion(QStringLiteral("2.0"));
    // Created after the version is set, so the link must pick up an update that is already pending
    // and not wait for a change.
    PendingUpdateLink link(updater);
    engine.rootContext()->setContextProperty(QStringLiteral("testLink"), &link);
    snapshot(view("row",
                  "Rectangle { id: r; property QuillionEnvironment environment\n"
                  "  color: environment ? environment.windowBackground : 'white'\n"
                  "  PopoverUpdateRow { x: 12; y: 2; width: 276; environment: r.environment\n"
                  "    updates: testLink } }"),
             "update-row", QSizeF(300, 48));
}

}  // namespace
}  // namespace tidewick::app
