/*
 * Checks the design components as a user meets them: scenes written in QML are shown in a window,
 * driven with simulated mouse and keyboard input, and read back through item properties or grabbed
 * pixels. Each test builds its own DesignScene and finds items by objectName, so the names in the
 * QML strings and in the lookups must agree. Whatever depends on a timer or an animation is polled
 * with a time limit, while starting states are read before the first wait. The last test also
 * scans the module's QML sources and renders one page to image files in both appearances.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <functional>

#include "design/qml_tests/design_qt_test_support.h"
#include "design/snapshot.h"

namespace tidewick {
namespace {

using testing::DesignScene;

// The colour at the centre-left of an item, inside its rounded corners.
QColor componentPixel(DesignScene& scene, const QImage& image, const QString& name, double dx = 3) {
    // The point is taken in scene coordinates and used directly as an image position, which fits
    // only while the grabbed image has one pixel per scene unit. A small dx stays left of a
    // button's centred label.
    QQuickItem* item = scene.item(name);
    const QPointF point = item->mapToScene(QPointF(dx, item->height() / 2));
    return image.pixelColor(point.toPoint());
}

// Runs the event loop until the condition holds, so timers and animations advance meanwhile. It
// returns as soon as that happens, and false when the time runs out, so a generous limit costs
// nothing on success.
bool waitForComponents(const std::function<bool()>& condition, int milliseconds = 2000) {
    return QTest::qWaitFor(condition, milliseconds);
}

// Colours and opacities as drawn: on a red page, so any translucency shows.
TEST(DesignComponents, PixelsMatchTheLooks) {
    DesignScene scene(R"(
        import QtQuick
        import Tidewick.Design
        Rectangle {
            color: "#FF0000"
            QuillionEnvironment { id: reduced; reduceTransparency: true }
            QuillionButton { objectName: "prominent"; x: 10; y: 10; text: "Go" }
            QuillionButton { objectName: "disabled"; x: 100; y: 10; text: "Go"; enabled: false }
            ZovuVivarPanel { objectName: "solidPanel"; environment: reduced; x: 10; y: 80; width: 120; height: 60 }
            ZovuVivarPanel { objectName: "materialPanel"; x: 160; y: 80; width: 120; height: 60; elevation: "flat" }
            Item { id: shape; objectName: "shape"; x: 80; y: 240; width: 60; height: 40 }
            SoftShadowOnly {
                objectName: "shadowOnly"
                anchors.fill: shape
                anchors.margins: -margin
                cornerRadius: 8
                shadow: ({ contactOpacity: 0, contactRadius: 0, contactY: 0,
                           ambientOpacity: 0.8, ambientRadius: 10, ambientY: -5 })
            }
        }
    )",
                      QSize(420, 320));
    // The window has to be exposed before the grab, or there may be no drawn frame to read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window()));
    const QImage image = scene.window().grabWindow();

    // A prominent button with no accent above it: the default deep tone.
    EXPECT_EQ(componentPixel(scene, image, "prominent").rgb(), QColor("#5636E6").rgb());
    // Disabled: the same fill at 0.45 over the red page.
    const QColor disabled = componentPixel(scene, image, "disabled");
    // Over the red page this is 0.45 * 86 + 0.55 * 255, about 179. The page has no blue, so the
    // blue channel below is only 0.45 * 230, about 103. The tolerance of 2 absorbs rounding in the
    // blend.
    EXPECT_NEAR(disabled.red(), 0.45 * 0x56 + 0.55 * 255, 2);
    EXPECT_NEAR(disabled.blue(), 0.45 * 0xE6, 2);
    // Reduce transparency: the opaque palette surface; otherwise the page shows through.
    const QColor solid = componentPixel(scene, image, "solidPanel", 30);
    EXPECT_EQ(solid.rgb(), QColor("#F6F6F5").rgb());
    const QColor material = componentPixel(scene, image, "materialPanel", 30);
    // The solid surface has 246 in red and green. Red page showing through must lift red above
    // that and pull green below 226; an opaque panel would fail both.
    EXPECT_GT(material.red(), solid.red());
    EXPECT_LT(material.green(), solid.green() - 20);

    // The shadow-only view keeps the shadow outside the shape and nothing inside it.
    QQuickItem* shadow = scene.item("shadowOnly");
    // The scene anchors the view with a negative margin, so it reaches 39 beyond the shape on
    // every side and leaves the shadow room outside the shape.
    EXPECT_DOUBLE_EQ(shadow->property("margin").toDouble(), 39);
    const QPointF origin = scene.item("shape")->mapToScene(QPointF(0, 0));
    // The shape covers 60 by 40, so this is its centre, where the page must remain pure red.
    EXPECT_EQ(image.pixelColor((origin + QPointF(30, 20)).toPoint()).rgb(),
              QColor("#FF0000").rgb());
    // Six above the shape's top edge, on the side to which the ambientY of -5 shifts the shadow.
    // The shadow darkens the page there, so red drops clearly from 255.
    EXPECT_LT(image.pixelColor((origin + QPointF(30, -6)).toPoint()).red(), 240);
}

TEST(DesignComponents, SegmentedWritesOnlyANewChoice) {
    DesignScene scene(R"(
        import QtQuick
        import Tidewick.Design
        Item {
            property int writes: 0
            SoftSegmented {
                objectName: "control"
                options: ["Day", "Week", "Month"]
                selection: "Day"
                onSelectionChanged: parent.writes++
            }
        }
    )",
                      QSize(300, 60));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window()));
    QQuickItem* control = scene.item("control");
    QObject* root = control->parentItem();
    // The signal is named by string because it is declared in QML and has no C++ member to point
    // to. The spy is attached before the first click so that it counts them all.
    QSignalSpy activated(control, SIGNAL(activated(QVariant)));
    auto click = [&](const QString& segment) {
        QQuickItem* item = scene.item(segment);
        QTest::mouseClick(
            &scene.window(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    };
    // Day is already selected, so this click must neither write the selection nor report an
    // activation. The zero counts also show that the initial value was not counted as a write.
    click("segment-Day");
    EXPECT_EQ(root->property("writes").toInt(), 0);
    EXPECT_EQ(activated.count(), 0);
    click("segment-Week");
    EXPECT_EQ(root->property("writes").toInt(), 1);
    EXPECT_EQ(control->property("selection").toString(), "Week");
    EXPECT_EQ(activated.count(), 1);
    // The selected segment takes no hover fill; the others do.
    EXPECT_FALSE(scene.item("segment-Week")->property("isEnabled").toBool());
    EXPECT_TRUE(scene.item("segment-Day")->property("isEnabled").toBool());
    // A selection that is not among the options shows no pill.
    control->setProperty("selection", "Year");
    EXPECT_FALSE(scene.item("segmentPill")->isVisible());
}

TEST(DesignComponents, DockSubmitsOnceAndKeepsTheText) {
    DesignScene scene(R"(
        import QtQuick
        import Tidewick.Design
        Item {
            property int submits: 0
            property string note: ""
            SoftInputDock {
                surface: "inset"
                width: 320
                field: SoftDockTextField {
                    objectName: "field"
                    width: 280
                    text: note
                    placeholder: "Note"
                    onTextChanged: note = text
                    onSubmitted: submits++
                }
            }
        }
    )",
                      QSize(360, 140));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window()));
    QQuickItem* input = scene.item("dockInput");
    // Keys sent to the window go to the item with active focus, so without this line the text
    // would never reach the field.
    input->forceActiveFocus();
    QTest::keyClick(&scene.window(), Qt::Key_H);
    QTest::keyClick(&scene.window(), Qt::Key_I);
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    QObject* root = scene.item("field")->parentItem();
    // The field's visual parent lies inside the dock, so the search climbs the QObject parents to
    // the item that declares submits. An undeclared property reads as an invalid variant, which is
    // null, whereas a count of 0 is not; the walk therefore stops at the right item even if
    // nothing was submitted.
    while (root->parent() != nullptr && root->property("submits").isNull())
        root = root->parent();
    // One Return gives exactly one submit, and the note bound to the field still holds the typed
    // text afterwards.
    EXPECT_EQ(root->property("submits").toInt(), 1);
    EXPECT_EQ(root->property("note").toString(), "hi");
}

TEST(DesignComponents, HoverFollowsThePointerOnlyWhenEnabled) {
    DesignScene scene(R"(
        import QtQuick
        import Tidewick.Design
        Item {
            SoftCapsuleButton { objectName: "off"; x: 10; y: 10; text: "Disabled"; prominence: "secondary"; enabled: false }
            SoftCapsuleButton { objectName: "on"; x: 10; y: 60; text: "Enabled"; prominence: "secondary" }
            SoftHover { objectName: "lift"; x: 160; y: 10; width: 60; height: 30; liftScale: 1.05 }
            property int clicks: 0
            SoftIconButton { objectName: "icon"; x: 160; y: 60; systemImage: "plus"; onClicked: parent.clicks++ }
        }
    )",
                      QSize(260, 110));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window()));
    auto hoverOver = [&](const QString& name) {
        QQuickItem* item = scene.item(name);
        // The corner lies outside every item in the scene, so each hover begins with the pointer
        // leaving the previous item and then entering the new one.
        QTest::mouseMove(&scene.window(), QPoint(0, 0));
        QTest::mouseMove(
            &scene.window(),
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return item;
    };
    QQuickItem* off = hoverOver("off");
    // The pointer is over the button, yet a disabled one must not report hovering. Its opacity is
    // the same 0.45 as in the pixel test.
    EXPECT_FALSE(off->property("hovering").toBool());
    EXPECT_DOUBLE_EQ(off->opacity(), 0.45);
    QQuickItem* on = hoverOver("on");
    EXPECT_TRUE(on->property("hovering").toBool());
    QQuickItem* lift = hoverOver("lift");
    // The scene asks for a scale of 1.05, but the expected resting value is 1.02. The scale is
    // animated, so it is polled until it arrives rather than read once.
    EXPECT_TRUE(waitForComponents([&] { return std::abs(lift->scale() - 1.02) < 1e-6; }));

    // A circular icon button without a fill is hit anywhere in its circle, not in the corners.
    QQuickItem* icon = scene.item("icon");
    QObject* root = icon->parentItem();
    // This point is inside the item's bounding square but in its corner, outside the circle. The
    // second click is almost as close to the left edge, but far enough down to fall within the
    // circle.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      icon->mapToScene(QPointF(2, 2)).toPoint());
    EXPECT_EQ(root->property("clicks").toInt(), 0);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                      icon->mapToScene(QPointF(3, 14)).toPoint());
    EXPECT_EQ(root->property("clicks").toInt(), 1);
}

// The staggered entrances: their delays, the motion they run, and reduce motion showing at once.
TEST(DesignComponents, AppearDelaysAndReduceMotion) {
    // Started before the views exist, so it never runs behind their timers.
    QElapsedTimer created;
    created.start();
    DesignScene scene(R"(
        import QtQuick
        import Tidewick.Design
        Item {
            QuillionEnvironment { id: still; reduceMotion: true }
            QuillionAppear { objectName: "first"; index: 0; width: 10; height: 10 }
            QuillionAppear { objectName: "sixth"; index: 5; width: 10; height: 10 }
            QuillionAppear { objectName: "late"; index: 40; width: 10; height: 10 }
            QuillionAppear { objectName: "still"; index: 12; environment: still; width: 10; height: 10 }
            SoftAppear { objectName: "soft"; delay: 0.12; width: 10; height: 10 }
            SoftAppear { objectName: "softStill"; delay: 0.12; environment: still; width: 10; height: 10 }
            QuillionPulseDot { objectName: "dot"; size: 8 }
            QuillionCheckPop { objectName: "pop" }
            QuillionSectionHeader { objectName: "header"; title: "Recent files" }
        }
    )",
                      QSize(100, 100));
    // The delay grows by 40 ms per index and stops at 480 ms: index 5 gives 200, index 12 gives
    // exactly 480, and index 40 gives 480 instead of 1600. Reduce motion leaves the delay itself
    // unchanged, as the item named still shows.
    EXPECT_EQ(scene.item("first")->property("delay").toInt(), 0);
    EXPECT_EQ(scene.item("sixth")->property("delay").toInt(), 200);
    EXPECT_EQ(scene.item("late")->property("delay").toInt(), 480);
    EXPECT_EQ(scene.item("still")->property("delay").toInt(), 480);

    // Reduce motion: in place at once, before any delay has passed.
    EXPECT_EQ(scene.item("appearContent")->parentItem(), scene.item("first"));
    // An appear item keeps its own place and moves its first child, so opacity and offset are read
    // from that child.
    auto content = [&](const char* name) { return scene.item(name)->childItems().first(); };
    EXPECT_DOUBLE_EQ(content("still")->opacity(), 1);
    EXPECT_DOUBLE_EQ(content("still")->y(), 0);
    // These starting values must be read before the first wait below: once the event loop runs for
    // 480 ms, this item begins to enter and the values change.
    EXPECT_DOUBLE_EQ(content("late")->opacity(), 0);
    EXPECT_DOUBLE_EQ(content("late")->y(), 10);
    EXPECT_DOUBLE_EQ(scene.item("softStill")->property("look").toMap().value("scale").toDouble(),
                     1);
    EXPECT_DOUBLE_EQ(scene.item("soft")->property("look").toMap().value("scale").toDouble(), 0.96);

    // A check pop shows nothing until its trigger changes, then hides itself 1.2 s later.
    QQuickItem* pop = scene.item("pop");
    EXPECT_FALSE(pop->property("shown").toBool());
    QElapsedTimer popped;
    // Started before the trigger changes, so the measured time can only be longer than the pop was
    // shown, never shorter.
    popped.start();
    pop->setProperty("trigger", 1);
    EXPECT_TRUE(pop->property("shown").toBool());

    // The first enters at once; the one delayed 0.12 s enters no earlier than that.
    QQuickItem* soft = scene.item("soft");
    // Both waits run the event loop, which is what lets the entrance timers fire at all.
    EXPECT_TRUE(waitForComponents([&] { return scene.item("first")->property("shown").toBool(); }));
    EXPECT_TRUE(waitForComponents([&] { return soft->property("shown").toBool(); }));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(created.elapsed(), 114);
    // Exact equality is safe to wait for because the animation ends on its target value. The 2 s
    // limit has to cover the 480 ms delay and the fade together.
    EXPECT_TRUE(waitForComponents([&] { return content("late")->opacity() == 1; }));
    EXPECT_TRUE(waitForComponents([&] { return !pop->property("shown").toBool(); }));
    // By the same allowance, 1200 ms less 5 % is 1140.
    EXPECT_GE(popped.elapsed(), 1140);

    // The item takes up twice the dot's size of 8 in each direction, which matters to layouts that
    // place it.
    EXPECT_EQ(scene.item("dot")->size(), QSizeF(16, 16));
    EXPECT_EQ(scene.item("headerTitle")->property("text").toString(), "RECENT FILES");
}

// Every page the module draws loads and renders in light and dark, and no view of the module
// animates with a Bezier spline: Qt 6.4's overruns memory when an animation copies it. Motions
// come from ZovuVivarStyle, whose descriptions use Qt's own easings only.
TEST(DesignComponents, PagesRenderWithoutBezierSplines) {
    QDirIterator views(QStringLiteral(":/qt/qml/Tidewick/Design"), {QStringLiteral("*.qml")});
    int count = 0;
    while (views.hasNext()) {
        QFile file(views.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        ++count;
        // A plain text search, so either word fails the test even inside a QML comment.
        EXPECT_FALSE(text.contains("BezierSpline") || text.contains("bezierCurve"))
            << file.fileName().toStdString();
    }
    // Guards the scan itself: with a wrong resource path the loop would run zero times and every
    // check in it would pass unnoticed.
    EXPECT_GT(count, 25);
    {
        DesignScene catalog("import Tidewick.Design\nZovuVivarCatalog {}\n", QSize(640, 760));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&catalog.window()));
        // The catalogue starts on "Day" with its transition panel shown; the toggle hides it.
        EXPECT_EQ(catalog.item("segmented")->property("selection").toString(), "Day");
        QQuickItem* toggle = catalog.item("transitionToggle");
        QQuickItem* panel = catalog.item("transitionContent");
        EXPECT_EQ(toggle->property("text").toString(), "Hide");
        EXPECT_TRUE(panel->isVisible());
        // Emits the button's signal directly, without a mouse click. The label changes at once,
        // while the panel stays visible until its transition ends, hence the wait below.
        QMetaObject::invokeMethod(toggle, "clicked");
        EXPECT_EQ(toggle->property("text").toString(), "Show");
        EXPECT_TRUE(waitForComponents([&] { return !panel->isVisible(); }));
    }

    // The snapshot renderer takes an engine from its caller, and this one needs the module's
    // import path just as a scene's engine does.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const std::filesystem::path folder = std::filesystem::current_path() / "snapshots";
    QuillionSnapshot::renderBoth(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/Design/ComponentStates.qml")),
        QSizeF(720, 900), "component-states", folder);
    const QImage light(QString::fromStdString((folder / "component-states-light.png").string()));
    const QImage dark(QString::fromStdString((folder / "component-states-dark.png").string()));
    // An image that failed to load has size 0 by 0, so these checks also prove that both files
    // were written and can be read. The comparison after them catches a page that ignores the
    // appearance.
    EXPECT_EQ(light.size(), QSize(720, 900));
    EXPECT_EQ(dark.size(), QSize(720, 900));
    EXPECT_NE(light, dark);
}

}  // namespace
}  // namespace tidewick
