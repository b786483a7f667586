// The radar: its rings' frame pacing, and the empty state's arrangements, texts and actions.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/core/app_model.h"
#include "app/core/tests/core_test_support.h"
#include "app/core/window_coordinator.h"
#include "app/mainwindow/radar_empty_state.h"
#include "app/mainwindow/radar_rings.h"
#include "app/mainwindow/tests/diruziz_views_scene.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

using testing::joined;
using testing::processEventsUntil;
using testing::ViewScene;

// Rings in a window of their own, on a clock the test moves.
struct RingsFixture {
    // The window comes before the rings, so it is destroyed after them; the rings are a child item
    // of its content item while both exist.
    QQuickWindow window;
    RadarRingsCanvas rings;
    // The fake time in seconds. Moving the clock means changing this field, and the tests do it
    // through redrawsOver.
    double now = 978307200;

    // Puts the canvas straight into the window's content item, with no QML engine. The clock
    // lambda captures this fixture and reads `now` at every call, so the fixture has to stay where
    // it was built.
    RingsFixture() {
        window.resize(200, 200);
        rings.setParentItem(window.contentItem());
        rings.setSize({128, 128});
        rings.setMinRadius(30);
        rings.setClock([this] { return now; });
    }
    // The timer's steps over `seconds` of the fake clock, one every millisecond: the redraws
    // they ask for.
    int redrawsOver(double seconds) {
        // The counter keeps growing, so the result is the difference over these steps and calls
        // can follow one another in a test.
        const int before = rings.redrawsRequested();
        // Two seconds make 2000 steps of 0.001. Each step calls tick() directly, even when the
        // real timer is stopped, so a result of 0 shows that the canvas itself refuses to draw and
        // not merely that nothing called it.
        for (int ms = 0; ms < seconds * 1000; ++ms) {
            now += 0.001;
            rings.tick();
        }
        return rings.redrawsRequested() - before;
    }
    // Exposure arrives through the event loop, so this waits for it and for the movement to agree
    // with `animating`. The second condition lets the same helper serve rings that should stay
    // still. The outcome of the wait is not returned, so callers check moving() themselves.
    void show() {
        window.show();
        processEventsUntil(
            [&] { return window.isExposed() && rings.moving() == rings.animating(); }, 10);
    }
};

// Follows one set of rings through hidden, shown and hidden again. Animating stays on throughout,
// so exposure alone decides whether they move.
TEST(RadarRings, NoFramesWhileTheWindowIsNotExposed) {
    RingsFixture f;
    f.rings.setAnimating(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.rings.moving());
    EXPECT_FALSE(f.rings.timerActive());
    EXPECT_EQ(f.redrawsOver(2), 0);

    // Shown: moving, at most 30 redraws a second of the clock however often the timer fires.
    f.show();
    ASSERT_TRUE(f.rings.moving());
    EXPECT_TRUE(f.rings.timerActive());
    // 1000 ticks cover one second of the fake clock. No events are processed meanwhile, so the
    // real timer adds no steps of its own. The lower bound of 29 leaves room for one frame at the
    // edge of the second, while still failing if the pacing drops frames.
    const int shown = f.redrawsOver(1);
    EXPECT_LE(shown, 30);
    EXPECT_GE(shown, 29);

    // Hidden again: the timer stops and steps draw nothing.
    f.window.hide();
    // Hiding reaches the rings through window events too, hence the wait before the timer is
    // checked.
    processEventsUntil([&] { return !f.rings.moving(); }, 10);
    EXPECT_FALSE(f.rings.timerActive());
    EXPECT_EQ(f.redrawsOver(1), 0);
}

// The window stays exposed here, so what stops the rings is in turn the animating flag, the main
// window's state and the item's own visibility.
TEST(RadarRings, StillWhileTheCallerOrTheMainWindowStops) {
    RingsFixture f;
    // Animating is still off, so show() returns with the window exposed and the rings still.
    f.show();
    EXPECT_FALSE(f.rings.moving());
    EXPECT_EQ(f.redrawsOver(1), 0);

    // With the window already exposed, the switches take effect within the call; no events are
    // processed between a setter and its check.
    f.rings.setAnimating(true);
    EXPECT_TRUE(f.rings.moving());
    // The main window off screen stops rings anywhere.
    f.rings.setOnScreen(false);
    EXPECT_FALSE(f.rings.moving());
    EXPECT_FALSE(f.rings.timerActive());
    EXPECT_EQ(f.redrawsOver(1), 0);
    f.rings.setOnScreen(true);
    // Being greater than 0 is enough to show that the rings resumed; the frame rate has its own
    // tests.
    EXPECT_GT(f.redrawsOver(1), 0);
    f.rings.setVisible(false);
    EXPECT_FALSE(f.rings.moving());
}

TEST(RadarRings, PaintsAtMostThirtyFramesASecondOnTheRealClock) {
    RingsFixture f;
    // An empty function takes the fixture's fake clock away again, so pacing follows real time.
    f.rings.setClock({});
    f.rings.setAnimating(true);
    f.show();
    ASSERT_TRUE(f.rings.moving());
    // Counts frames really painted, not redraws asked for as in redrawsOver. Painting needs the
    // event loop and an exposed window.
    const int before = f.rings.framesPainted();
    QElapsedTimer elapsed;
    elapsed.start();
    // Stops at ten frames or when the wait runs out; in the second case the last check of this
    // test fails.
    processEventsUntil([&] { return f.rings.framesPainted() - before >= 10; }, 20);
    // Read after the loop, so the time covers every frame counted. Ten frames in 0.4 s stay below
    // 0.4 * 30 + 2 = 14, but ten in 0.2 s would break the limit of 8.
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000;
    // An upper bound only: the frames of a slow machine can come late, never early.
    EXPECT_LE(f.rings.framesPainted() - before, seconds * 30 + 2);
    EXPECT_GE(f.rings.framesPainted() - before, 10);
}

// The same rules seen from QML, where the main window's state comes from a context property and
// not from a call on the canvas.
TEST(RadarRings, QmlRingsFollowTheMainWindowState) {
    MainWindowState state;
    ViewScene scene(QStringLiteral(R"(
RadarRings {
    objectName: "rings"
    animating: true
    minRadius: 40
    environment: testEnvironment
})"),
                    {240, 240}, true, {{QStringLiteral("mainWindowState"), &state}});
    // The QML component wraps the C++ canvas, so the canvas is looked up by object name and cast.
    // A null result means the name or the type no longer matches, and the test stops before using
    // it.
    auto* canvas = qobject_cast<RadarRingsCanvas*>(scene.item("radarCanvas"));
    ASSERT_NE(canvas, nullptr);
    // Animating is true in the scene, so a main window state that has not been put on screen is
    // what holds the rings still.
    EXPECT_FALSE(canvas->moving());
    state.setOnScreen(true);
    EXPECT_TRUE(canvas->moving());
    // The component passes the canvas's state on under its own `moving` property, which is what
    // the dock and empty state tests read.
    EXPECT_TRUE(scene.root->property("moving").toBool());
    EXPECT_FALSE(canvas->increasedContrast());
    scene.environment.setHighContrast(true);
    EXPECT_TRUE(canvas->increasedContrast());
    // The scene collects messages while the component runs; a single one fails the test and is
    // printed.
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

TEST(DiruzizDock, RingsMoveWhileSearchingInTheActiveWindowWithoutReduceMotion) {
    ViewScene scene(QStringLiteral(R"(
DiruzizDock {
    searching: false
    environment: testEnvironment
})"),
                    {200, 200});
    // Activation is granted by the platform later, so the test has to wait for it; the rings would
    // otherwise be still for want of focus.
    scene.window.requestActivate();
    ASSERT_TRUE(processEventsUntil([&] { return scene.window.isActive(); }, 10));
    auto* rings = scene.item("dockRings");
    const auto moving = [&] { return rings->property("moving").toBool(); };
    EXPECT_FALSE(moving());
    // The property changes are followed by checks with no wait, so `moving` has to be bound
    // directly to searching and to reduce motion.
    scene.root->setProperty("searching", true);
    EXPECT_TRUE(moving());
    scene.environment.setReduceMotion(true);
    EXPECT_FALSE(moving());
    scene.environment.setReduceMotion(false);
    EXPECT_TRUE(moving());

    // Another window takes the focus: still rings, though the search goes on.
    QQuickWindow other;
    // A real second window takes the focus, which changes the active state without touching
    // `searching`. Both directions need a wait, as focus moves through events.
    other.resize(50, 50);
    other.show();
    other.requestActivate();
    EXPECT_TRUE(processEventsUntil([&] { return !moving(); }, 10));
    scene.window.requestActivate();
    EXPECT_TRUE(processEventsUntil(moving, 10));
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

TEST(RadarEmptyState, TitleSaysWhetherItStillLooks) {
    struct Case {
        bool isRunning, isSearching, searching;
        const char* title;
    };
    // Only an engine that runs and is not searching counts as finished. One that does not run yet
    // counts as searching, so the first thing shown is not "No devices found".
    for (const auto& c : {Case{false, false, true, "Looking for devices on Home…"},
                          Case{true, true, true, "Looking for devices on Home…"},
                          Case{true, false, false, "No devices found on Home"}}) {
        const bool searching = radarSearching(c.isRunning, c.isSearching);
        EXPECT_EQ(searching, c.searching);
        EXPECT_EQ(radarTitle(searching, QStringLiteral("Home")), QString::fromUtf8(c.title));
        // Without a network, never "… on No network".
        EXPECT_EQ(radarTitle(searching, QString()), "Not connected to a network");
    }
}

// Shared by the tests below. Each picks the window's size and whether an application model is in
// the context, so the same component is tried with and without one.
const char* const emptyScene = R"(
RadarEmptyState {
    environment: testEnvironment
})";

// The scene is rebuilt for each height at a fixed width of 560, so the arrangement depends on the
// height alone.
TEST(RadarEmptyState, ShowsTheFirstArrangementThatFits) {
    struct Case {
        int height;
        int arrangement;
        // 0 means that no exact size is expected; the general limits of 140 to 240 still apply.
        double graphic;  // side of the radar graphic in the large arrangement
    };
    // Heights 700 and 420 both give the large arrangement, the first with the graphic at its full
    // 240. Then come the medium one at 300 and the scroller at 160 and 80.
    for (const auto& c :
         {Case{700, 0, 240}, Case{420, 0, 0}, Case{300, 1, 0}, Case{160, 2, 0}, Case{80, 3, 0}}) {
        SCOPED_TRACE(c.height);
        ViewScene scene(QString::fromUtf8(emptyScene), {560, c.height});
        EXPECT_EQ(scene.root->property("arrangement").toInt(), c.arrangement);
        EXPECT_EQ(scene.item("radarLarge")->isVisible(), c.arrangement == 0);
        EXPECT_EQ(scene.item("radarMedium")->isVisible(), c.arrangement == 1);
        // Arrangements 2 and 3 share one item. They differ in whether it can be scrolled, which
        // only 3 allows, so content that fits does not move under the pointer.
        EXPECT_EQ(scene.item("radarScroller")->isVisible(), c.arrangement >= 2);
        EXPECT_EQ(scene.item("radarScroller")->property("interactive").toBool(),
                  c.arrangement == 3);
        const double side = scene.item("radarGraphic")->height();
        if (c.graphic > 0) {
            EXPECT_DOUBLE_EQ(side, c.graphic);
        }
        EXPECT_GE(side, 140);
        EXPECT_LE(side, 240);
        // The arrangement shown fits, or scrolls.
        if (c.arrangement == 0) {
            EXPECT_LE(scene.item("radarLarge")->height(), c.height);
        } else if (c.arrangement == 1) {
            EXPECT_LE(scene.item("radarMedium")->height(), c.height);
        }
        EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
    }
}

// No application model is in the context here, so this shows what the component falls back to on
// its own.
TEST(RadarEmptyState, BeforeTheEngineStartsItLooksAndCannotSearchAgain) {
    ViewScene scene(QString::fromUtf8(emptyScene), {560, 700});
    scene.window.requestActivate();
    ASSERT_TRUE(processEventsUntil([&] { return scene.window.isActive(); }, 10));
    EXPECT_TRUE(scene.root->property("searching").toBool());
    auto* large = scene.item("radarLarge");
    // The lookup starts inside the large arrangement, so an item of the same name in another
    // arrangement cannot be picked by mistake.
    auto* title = scene.item(large, "radarTitle");
    EXPECT_EQ(title->property("text").toString(),
              QStringLiteral("Not connected to a network"));
    EXPECT_FALSE(scene.item(large, "searchAgain")->isEnabled());
    EXPECT_TRUE(scene.item(large, "cantSeeDevice")->isEnabled());
    // Searching in the active window: the rings move, until reduce motion stops them.
    auto* rings = scene.item(large, "radarRings");
    EXPECT_TRUE(rings->property("moving").toBool());
    scene.environment.setReduceMotion(true);
    EXPECT_FALSE(rings->property("moving").toBool());
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

// The fake model counts calls in `asked`, so one key press and one click have to bring it to
// exactly 1 and then 2.
TEST(RadarEmptyState, ActionsWorkFromTheKeyboard) {
    // A model that has not started, with the troubleshooter the board provides.
    ViewScene scene(QString::fromUtf8(emptyScene), {560, 700}, true, {},
                    {{QStringLiteral("appModel"),
                      "QtObject { property bool isRunning: false; property int asked: 0;\n"
                      "function showTroubleshooter() { asked += 1 } }"}});
    scene.window.requestActivate();
    ASSERT_TRUE(processEventsUntil([&] { return scene.window.isActive(); }, 10));
    auto* large = scene.item("radarLarge");
    // Search Again is off while searching, so Tab goes straight to the link after it.
    scene.root->forceActiveFocus();
    QTest::keyClick(&scene.window, Qt::Key_Tab);
    EXPECT_TRUE(scene.item(large, "cantSeeDevice")->hasActiveFocus());
    QTest::keyClick(&scene.window, Qt::Key_Space);
    EXPECT_EQ(scene.contextObject(QStringLiteral("appModel"))->property("asked").toInt(), 1);
    QTest::mouseClick(&scene.window, Qt::LeftButton, {},
                      scene.centreOf(scene.item(large, "cantSeeDevice")).toPoint());
    EXPECT_EQ(scene.contextObject(QStringLiteral("appModel"))->property("asked").toInt(), 2);
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

TEST(RadarEmptyState, FollowsTheApplicationModel) {
    tidewick::testing::ScratchFolder folder{"radar-model"};
    // The environment keeps a plain pointer to these settings, so they are declared before it and
    // the model and outlive both.
    UserDefaults defaults(folder.path() / "defaults.json");
    AppEnvironment environment;
    environment.defaults = &defaults;
    // These timers move only when a test advances them. This one never does, so no timed work of
    // the model can change the title between checks.
    environment.timers = std::make_shared<testing::ManualMainTimers>();
    environment.trust = std::make_shared<TrustedDeviceStore>();
    environment.favouritesFile = folder.path() / "favourites.json";
    AppModel model(environment);

    // Declared after the model, so the scene and its bindings are gone before the model is
    // destroyed.
    ViewScene scene(QString::fromUtf8(emptyScene), {560, 700}, true,
                    {{QStringLiteral("appModel"), &model}});
    auto* title = scene.item(scene.item("radarLarge"), "radarTitle");
    EXPECT_EQ(title->property("text").toString(),
              QStringLiteral("Not connected to a network"));
    // The same title item is read again without processing events, so the change has to reach the
    // binding during this call.
    model.networkChanged({AppModel::NetworkKind::Kind::wifi, "Home Wi-Fi"});
    EXPECT_EQ(title->property("text").toString(),
              QStringLiteral("Looking for devices on Home Wi-Fi…"));
    // Not started: still searching, and Search Again stays off (it would find no engine).
    EXPECT_TRUE(scene.root->property("searching").toBool());
    EXPECT_FALSE(scene.item(scene.item("radarLarge"), "searchAgain")->isEnabled());
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

}  // namespace
}  // namespace tidewick::app
