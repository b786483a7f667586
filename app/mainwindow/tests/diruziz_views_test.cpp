// The diruziz views in an offscreen window: what each draws for the traffic, progress and
// accessibility settings it is given, and that none of them warns while it loads or changes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>

#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/diruziz_geometry.h"
#include "app/mainwindow/render_device.h"
#include "app/mainwindow/tests/diruziz_views_scene.h"

namespace tidewick::app {
namespace {

using testing::joined;
using testing::processEventsUntil;
using testing::ViewScene;

// Four routes as the board gives them: one of each traffic kind.
const char* const routesScene = R"(
Item {
    property alias routes: routes
    property int boardClicks: 0
    MouseArea {
        anchors.fill: parent
        onClicked: boardClicks += 1
    }
    ListModel { id: routes; dynamicRoles: true }
    DiruzizRoutesLayer {
        objectName: "layer"
        anchors.fill: parent
        model: routes
        environment: testEnvironment
    }
    function route(id, end, traffic, progress, outgoing) {
        const start = Qt.point(300, 440)
        routes.append({ routeId: id, start: start, end: end, traffic: traffic,
                        progress: progress, outgoing: outgoing,
                        control: Qt.point(start.x + 0.2 * (end.x - start.x),
                                          end.y + 0.25 * (start.y - end.y)) })
    }
    Component.onCompleted: {
        route("idle", Qt.point(80, 200), "idle", 0, false)
        route("waiting", Qt.point(220, 90), "waiting", 0, true)
        route("out", Qt.point(380, 90), "sailing", 0.4, true)
        route("in", Qt.point(520, 200), "sailing", 0.4, false)
        route("done", Qt.point(560, 330), "arrived", 1, false)
    }
}
)";

// The start must match the one in the `route` function of routesScene, and the positions agree
// only while `from` bends the curve as that function's control point does. For the end (380, 90)
// the scene computes x = 300 + 0.2 * 80 = 316 and y = 90 + 0.25 * 350 = 177.5.
DiruzizRoute routeTo(double x, double y) {
    return DiruzizRoute::from({300, 440}, {x, y});
}

// The tolerance of 0.01 absorbs rounding between the QML drawing and the C++ curve. Both checks
// are EXPECTs, so a wrong x still lets y be reported, and `what` tells the calls apart.
void expectAt(QPointF actual, Point expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x, 0.01) << what;
    EXPECT_NEAR(actual.y(), expected.y, 0.01) << what;
}

// Reads the views as they stand after loading, with no progress change in between, so no animation
// has to be waited for. The renderer switch and the click come last because they alter state that
// the earlier checks rely on.
TEST(DiruzizViews, RoutesDrawEachTrafficAndBoatsSailAtTheHeadOfTheCoveredPart) {
    ViewScene scene(QString::fromUtf8(routesScene), {600, 500});
    auto* idle = scene.item("route-idle");
    auto* waiting = scene.item("route-waiting");
    auto* out = scene.item("route-out");
    auto* in = scene.item("route-in");
    auto* done = scene.item("route-done");

    // Idle and waiting: the dashed route only, faint or brand at 0.55, no boat either way.
    const auto base = [&](QQuickItem* route) {
        // The stroke is looked up afresh at each call, by object name within the given route,
        // since every route has a child of that name.
        return scene.item(route, "routeBase")->property("strokeColor").value<QColor>();
    };
    EXPECT_NEAR(base(idle).alphaF(), 0.12, 0.01);
    EXPECT_NEAR(base(waiting).alphaF(), 0.55, 0.01);
    // rgb() leaves the alpha out, so the brand colour drawn at 0.55 still equals the opaque one.
    EXPECT_EQ(base(waiting).rgb(), QColor(224, 68, 42).rgb());
    for (auto* still : {idle, waiting}) {
        EXPECT_FALSE(scene.item(still, "routeCovered")->isVisible());
        EXPECT_FALSE(scene.item(still, "routeBoat")->isVisible());
        EXPECT_FALSE(scene.item(still, "arrivalMark")->isVisible());
    }

    // Sailing: boat where the covered part ends, outgoing 0.4 along, incoming 0.6.
    const auto outRoute = routeTo(380, 90);
    // An incoming route is covered from the device end, which is parameter 1 of the curve.
    // Progress 0.4 therefore puts the boat at 1 - 0.4 = 0.6.
    const auto inRoute = routeTo(520, 200);
    expectAt(scene.centreOf(scene.item(out, "routeBoat")), outRoute.point(0.4), "outgoing boat");
    expectAt(scene.centreOf(scene.item(in, "routeBoat")), inRoute.point(0.6), "incoming boat");
    // `start` and `end` follow the direction of the curve, not that of travel. The head of the
    // covered part is thus its `end` when outgoing (0 to 0.4) and its `start` when incoming (0.6
    // to 1).
    const auto covered = [&](QQuickItem* route, const char* end) {
        return scene.item(route, "routeCovered")->property(end).toPointF();
    };
    expectAt(covered(out, "end"), outRoute.point(0.4), "outgoing covered head");
    expectAt(covered(out, "start"), outRoute.start, "outgoing covered from the diruziz");
    expectAt(covered(in, "start"), inRoute.point(0.6), "incoming covered head");
    expectAt(covered(in, "end"), inRoute.end, "incoming covered from the device");

    // Arrived: the whole route solid, the check mark at the device end.
    EXPECT_FALSE(scene.item(done, "routeBase")->isVisible());
    // The route is incoming with progress 1, so the covered part spans the whole curve and its
    // `end` is the device's end, where the mark sits.
    EXPECT_TRUE(scene.item(done, "routeCovered")->isVisible());
    expectAt(covered(done, "end"), routeTo(560, 330).end, "arrived route");
    expectAt(scene.centreOf(scene.item(done, "routeArrival")), routeTo(560, 330).end, "mark");

    // The routes are multisampled only where a graphics card draws the window.
    auto* layer = scene.item("layer");
    const auto multisampled = [&] {
        // `layer.enabled` is a grouped property. QObject::property() does not resolve dotted
        // names, so the read goes through QQmlProperty.
        return QQmlProperty::read(layer, QStringLiteral("layer.enabled")).toBool();
    };
    // The device is shared by the whole process. The first check below relies on no earlier test
    // having left a graphics card set, and the last call here puts it back to software drawing for
    // the tests that follow.
    auto& device = RenderDevice::shared();
    EXPECT_FALSE(multisampled());
    device.setRenderer(QStringLiteral("Mesa Intel(R) UHD Graphics 620"), true);
    EXPECT_TRUE(multisampled());
    device.setRenderer(QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"), false);
    EXPECT_FALSE(multisampled());

    // The layer takes no pointer: a click on a boat reaches the board below.
    EXPECT_FALSE(layer->isEnabled());
    // The boat's centre lies on the covered route as well, so a count of one shows that neither of
    // them kept the click from the MouseArea underneath.
    QTest::mouseClick(&scene.window, Qt::LeftButton, {},
                      scene.centreOf(scene.item(out, "routeBoat")).toPoint());
    EXPECT_EQ(scene.root->property("boardClicks").toInt(), 1);
    // Checked at the end so that warnings from every step above are caught, not just those from
    // loading. The other tests of the views close in the same way.
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

// Works on one route through four states in turn: an animated change, a jump under reduce motion,
// a value below the range, and increased contrast. Each step starts from where the one before left
// the route.
TEST(DiruzizViews, ProgressChangesKeepTheRouteAndSailAlongTheCurve) {
    ViewScene scene(QString::fromUtf8(routesScene), {600, 500});
    // The alias on the scene's root exposes the ListModel, whose rows are addressed by index in
    // the order the scene adds them: 2 is "out" and 3 is "in".
    auto* routes = scene.root->property("routes").value<QObject*>();
    auto* out = scene.item("route-out");
    auto* boat = scene.item(out, "routeBoat");
    const auto route = routeTo(380, 90);

    // The row changes in place: the same view animates to 0.9, passing over the curve's own
    // points (not the chord between the two positions).
    QMetaObject::invokeMethod(routes, "setProperty", Q_ARG(int, 2), Q_ARG(QString, "progress"),
                              Q_ARG(QVariant, 0.9));
    std::vector<QPointF> seen;
    processEventsUntil(
        [&] {
            // The condition doubles as the sampler: each poll records where the boat is before it
            // decides whether the animation is over.
            seen.push_back(scene.centreOf(boat));
            return std::abs(out->property("shownProgress").toDouble() - 0.9) < 1e-9;
        },
        5);
    // A row that was removed and added again would get a new item, and that item would have no old
    // position to animate from.
    EXPECT_EQ(scene.item("route-out"), out);
    expectAt(scene.centreOf(boat), route.point(0.9), "arrived at 0.9");
    for (const auto& at : seen) {
        // Every position lies on the curve: some parameter reaches it.
        double best = 1e9;
        // The distance to the curve is approximated by the nearest of 1001 samples. The route's
        // ends are about 359 apart, so neighbouring samples lie roughly 0.4 apart and the limit of
        // 0.5 leaves room for that gap.
        for (int i = 0; i <= 1000; ++i) {
            const auto p = route.point(i / 1000.0);
            best = std::min(best, std::hypot(p.x - at.x(), p.y - at.y()));
        }
        EXPECT_LT(best, 0.5) << at.x() << "," << at.y();
    }
    // A jump would be over after a poll or two. More samples than that show that the boat was seen
    // under way, without which the loop above would prove little.
    EXPECT_GT(seen.size(), 2u);

    // Under reduce motion the boat is gone and progress jumps.
    scene.environment.setReduceMotion(true);
    QMetaObject::invokeMethod(routes, "setProperty", Q_ARG(int, 2), Q_ARG(QString, "progress"),
                              Q_ARG(QVariant, 0.2));
    // A single pass of events instead of a wait: if progress were still animating, it would not be
    // exactly 0.2 here.
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(out->property("shownProgress").toDouble(), 0.2);
    EXPECT_FALSE(boat->isVisible());

    // Progress 0 shows the faint route alone; out of range draws clamped.
    scene.environment.setReduceMotion(false);
    QMetaObject::invokeMethod(routes, "setProperty", Q_ARG(int, 2), Q_ARG(QString, "progress"),
                              Q_ARG(QVariant, -3.0));
    // Reduce motion is off again, so the value animates down from 0.2. It comes to rest at exactly
    // 0 because shownProgress is clamped, though the model keeps -3.
    processEventsUntil([&] { return out->property("shownProgress").toDouble() == 0; }, 5);
    EXPECT_FALSE(scene.item(out, "routeCovered")->isVisible());
    expectAt(scene.centreOf(boat), route.start, "outgoing boat at the diruziz");

    // Increased contrast strengthens the faint route.
    scene.environment.setHighContrast(true);
    // The idle route's stroke has an alpha of 0.12 at normal contrast, as the first test checks.
    EXPECT_NEAR(scene.item(out, "routeBase")->property("strokeColor").value<QColor>().alphaF(),
                0.35, 0.01);
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

// Takes the incoming route from sailing to arrived with motion allowed, then on to idle under
// reduce motion. Both ways of showing the mark are thus seen on the same item.
TEST(DiruzizViews, ArrivalMarkFadesAndScalesInAndOnlyFadesUnderReduceMotion) {
    ViewScene scene(QString::fromUtf8(routesScene), {600, 500});
    auto* routes = scene.root->property("routes").value<QObject*>();
    auto* mark = scene.item(scene.item("route-in"), "arrivalMark");
    EXPECT_DOUBLE_EQ(mark->opacity(), 0);
    // Only the traffic changes; progress stays at 0.4, so the mark must depend on the traffic and
    // not on a full route.
    QMetaObject::invokeMethod(routes, "setProperty", Q_ARG(int, 3), Q_ARG(QString, "traffic"),
                              Q_ARG(QVariant, QStringLiteral("arrived")));
    QCoreApplication::processEvents();
    // Mid-way it is both partly faded and scaled down.
    processEventsUntil([&] { return mark->opacity() > 0.05; }, 5);
    // Read as soon as the fade has begun, since later the scale may already have reached 1.
    EXPECT_LT(mark->scale(), 1);
    // Waits for both values, because the fade and the scaling need not end together, and the next
    // part has to start from a mark at rest.
    processEventsUntil([&] { return mark->opacity() == 1 && mark->scale() == 1; }, 5);

    scene.environment.setReduceMotion(true);
    QMetaObject::invokeMethod(routes, "setProperty", Q_ARG(int, 3), Q_ARG(QString, "traffic"),
                              Q_ARG(QVariant, QStringLiteral("idle")));
    QCoreApplication::processEvents();
    // The scale is checked right after the change and again once the fade is over, to show that
    // the fade ran without any shrinking.
    EXPECT_DOUBLE_EQ(mark->scale(), 1);
    processEventsUntil([&] { return mark->opacity() == 0; }, 5);
    EXPECT_DOUBLE_EQ(mark->scale(), 1);
    // An opacity of 0 does not by itself make isVisible() false in Qt Quick, so this checks that
    // the view hides the mark as well.
    EXPECT_FALSE(mark->isVisible());
}

// Goes from a bar without progress through a table of settled states, then to sizes, animation and
// contrast. The accessible name and description are checked along with the geometry, as they
// derive from the same two properties.
TEST(DiruzizViews, RouteBarDrawsAndReadsItsProgress) {
    ViewScene scene(QStringLiteral(R"(
Item {
    DiruzizRouteBar {
        objectName: "bar"
        width: 200
        barHeight: 24
        environment: testEnvironment
    }
})"),
                    {240, 40});
    auto* bar = scene.item("bar");
    auto* boat = scene.item("routeBarBoat");
    auto* fill = scene.item("routeBarFill");
    // An item without an accessible interface gives an empty string, so the comparison fails with
    // a message instead of dereferencing null.
    const auto spoken = [&](QAccessible::Text text) {
        auto* face = QAccessible::queryAccessibleInterface(bar);
        return face ? face->text(text) : QString();
    };
    EXPECT_DOUBLE_EQ(bar->height(), 24);

    // Absent progress: the track only, read as waiting.
    EXPECT_FALSE(fill->isVisible());
    EXPECT_FALSE(boat->isVisible());
    // The scene sets neither progress nor direction, so this also fixes the defaults: absent
    // progress, and incoming.
    EXPECT_EQ(spoken(QAccessible::Name), QStringLiteral("Receiving"));
    EXPECT_EQ(spoken(QAccessible::Description), QStringLiteral("Waiting"));

    // One settled state of the bar: the first two fields go in and the rest are expected.
    // Positions are in pixels from the left edge of the 200 wide bar.
    struct Case {
        double progress;
        bool outgoing;
        double fillFrom, fillTo, boatCentre;
        const char* value;
    };
    // The head lies at 200 * progress when outgoing and 200 * (1 - progress) when incoming, and
    // the boat's centre is held at least 12 from either end. Progress 1.2 fills up to 200 with the
    // boat at 188, yet is spoken unclamped as 120 percent. Incoming 0.999 puts the head at 0.2 and
    // the boat at 12, and is spoken as 99 percent because the number is cut off, not rounded.
    for (const auto& c :
         {Case{0.5, true, 0, 100, 100, "50 percent"}, Case{0.5, false, 100, 200, 100, "50 percent"},
          Case{0, true, 0, 0, 12, "0 percent"}, Case{0, false, 200, 200, 188, "0 percent"},
          Case{1.2, true, 0, 200, 188, "120 percent"},
          Case{0.999, false, 0.2, 200, 12, "99 percent"}}) {
        SCOPED_TRACE(::testing::Message() << c.progress << " " << c.outgoing);
        // Under reduce motion progress jumps, so the table needs no waiting.
        scene.environment.setReduceMotion(true);
        bar->setProperty("progress", c.progress);
        bar->setProperty("outgoing", c.outgoing);
        QCoreApplication::processEvents();
        EXPECT_FALSE(boat->isVisible());
        // The boat is hidden under reduce motion, so it has to be allowed again before the boat
        // checks. Progress has already settled by then, and nothing animates.
        scene.environment.setReduceMotion(false);
        QCoreApplication::processEvents();
        const auto geometry = bar->property("geometry").toMap();
        EXPECT_NEAR(geometry["fillFrom"].toDouble(), c.fillFrom, 1e-9);
        EXPECT_NEAR(geometry["fillTo"].toDouble(), c.fillTo, 1e-9);
        // An empty range, as at progress 0 in both directions, must hide the fill altogether.
        EXPECT_EQ(fill->isVisible(), c.fillTo > c.fillFrom);
        ASSERT_TRUE(boat->isVisible());
        EXPECT_DOUBLE_EQ(boat->width(), 18);
        // Centres are measured in the scene, so the bar's own x is added. The check of y below
        // adds nothing, as the bar sits at the top and half its height is 12.
        EXPECT_NEAR(scene.centreOf(boat).x(), bar->x() + c.boatCentre, 1e-6);
        EXPECT_NEAR(scene.centreOf(boat).y(), 12, 1e-6);
        // Faces the way it sails: only the ferry turns, the round discs stay as they are.
        EXPECT_EQ(boat->property("mirrored").toBool(), !c.outgoing);
        // Flipping the whole boat with a transform would turn the discs too, so there must be none
        // on the item.
        EXPECT_EQ(QQmlListReference(boat, "transform").count(), 0);
        EXPECT_EQ(spoken(QAccessible::Name),
                  c.outgoing ? QStringLiteral("Sending") : QStringLiteral("Receiving"));
        EXPECT_EQ(spoken(QAccessible::Description), QString::fromUtf8(c.value));
    }

    // A low bar draws a boat no taller than itself; no boat when the caller asks for none.
    bar->setProperty("barHeight", 12);
    // Property bindings are evaluated within setProperty, so the new width can be read without
    // processing events.
    EXPECT_DOUBLE_EQ(boat->width(), 12);
    bar->setProperty("showsBoat", false);
    EXPECT_FALSE(boat->isVisible());

    // Changes animate: half way through, the covered part is between the old and new ends.
    bar->setProperty("showsBoat", true);
    // The table leaves progress at 0.999. Coming to rest at 0 first gives the next change the
    // whole range to run through.
    bar->setProperty("progress", 0.0);
    processEventsUntil([&] { return bar->property("shownProgress").toDouble() == 0; }, 5);
    bar->setProperty("progress", 1.0);
    processEventsUntil(
        [&] {
            const double shown = bar->property("shownProgress").toDouble();
            return shown > 0.1 && shown < 0.9;
        },
        5);
    processEventsUntil([&] { return bar->property("shownProgress").toDouble() == 1; }, 5);

    // Increased contrast strengthens the track.
    EXPECT_NEAR(bar->property("trackColor").value<QColor>().alphaF(), 0.12, 0.01);
    scene.environment.setHighContrast(true);
    EXPECT_NEAR(bar->property("trackColor").value<QColor>().alphaF(), 0.35, 0.01);
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

// One fills object lives through all the changes and each colour is read again after a switch, so
// the test shows that the colours follow the environment without a reload.
TEST(DiruzizViews, PaletteFillsFollowTheSchemeAndTheme) {
    ViewScene scene(QStringLiteral("Item { property DiruzizFills fills: DiruzizFills { "
                                   "environment: testEnvironment } }"),
                    {10, 10});
    auto* fills = scene.root->property("fills").value<QObject*>();
    const auto colour = [&](const char* name) { return fills->property(name).value<QColor>(); };
    EXPECT_EQ(colour("paperFill"), QColor(0xFB, 0xF7, 0xF2));
    EXPECT_EQ(colour("surfaceFill"), QColor(Qt::white));
    scene.environment.setDark(true);
    EXPECT_EQ(colour("paperFill"), QColor(0x1D, 0x1B, 0x19));
    EXPECT_EQ(colour("surfaceFill"), QColor(0x2A, 0x27, 0x24));
    scene.environment.setHighContrast(true);
    EXPECT_NEAR(colour("hairline").alphaF(), 0.3, 0.01);
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

// The frame is the root of the scene here, so its size and border are read from scene.root and its
// parts by object name.
TEST(DiruzizViews, CardFrameBorderFollowsHighlightAndContrast) {
    ViewScene scene(QStringLiteral(R"(
DiruzizCardFrame {
    cornerRadius: 14
    environment: testEnvironment
    Item { x: 12; y: 12; width: 120; height: 80 }
})"),
                    {200, 200});
    auto* fill = scene.item("cardFill");
    EXPECT_EQ(scene.item("cardBorder")->property("radius").toDouble(), 14);
    // The content keeps its own size and place: the frame is as large as it asks.
    EXPECT_DOUBLE_EQ(scene.root->implicitWidth(), 132);
    EXPECT_DOUBLE_EQ(scene.root->implicitHeight(), 92);
    EXPECT_DOUBLE_EQ(fill->property("radius").toDouble(), 14);
    EXPECT_EQ(fill->property("color").value<QColor>(), QColor(Qt::white));

    // A combination of settings with the border it must give; `brand` tells whether the colour is
    // the brand one, whatever its alpha.
    struct Case {
        bool highlighted, contrast, dark;
        double width, alpha;
        bool brand;
    };
    // Without highlight, contrast raises the alpha from 0.08 to 0.32 and leaves the width at 1.
    // With highlight the border is already opaque and 1.5 wide, so contrast and the dark scheme
    // change nothing.
    for (const auto& c :
         {Case{false, false, false, 1, 0.08, false}, Case{false, true, false, 1, 0.32, false},
          Case{true, false, false, 1.5, 1, true}, Case{true, true, true, 1.5, 1, true}}) {
        SCOPED_TRACE(::testing::Message() << c.highlighted << c.contrast << c.dark);
        scene.root->setProperty("highlighted", c.highlighted);
        scene.environment.setHighContrast(c.contrast);
        scene.environment.setDark(c.dark);
        EXPECT_DOUBLE_EQ(scene.root->property("borderWidth").toDouble(), c.width);
        const auto colour = scene.root->property("borderColor").value<QColor>();
        EXPECT_NEAR(colour.alphaF(), c.alpha, 0.01);
        // Comparing the match with `brand` tests both directions: a plain border that takes the
        // brand colour fails too.
        EXPECT_EQ(colour.rgb() == QColor(224, 68, 42).rgb(), c.brand);
    }
    // Relies on the last row of the table having left the dark scheme on; a light row added at the
    // end would break it.
    EXPECT_EQ(fill->property("color").value<QColor>(), QColor(0x2A, 0x27, 0x24));
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

TEST(DiruzizViews, EmptyStateWrapsItsCaptionAndShowsOnlyTheActionsGiven) {
    ViewScene scene(QStringLiteral(R"(
DiruzizEmptyState {
    symbol: "tray"
    title: "No Transfers Yet"
    caption: "Short."
    environment: testEnvironment
})"),
                    {600, 500});
    auto* caption = scene.item("emptyCaption");
    // Measured while the caption is still "Short.", as the unit for counting lines after the text
    // is replaced.
    const double oneLine = caption->height();
    EXPECT_FALSE(scene.item("emptyActions")->isVisible());

    scene.root->setProperty(
        "caption", QStringLiteral("Drop files on a device to send them. What you send and "
                                  "receive shows up here, with its progress and its files."));
    // The window is 600 wide, so the limit of 280 is the view's own and not due to a lack of room.
    EXPECT_LE(caption->width(), 280);
    EXPECT_GE(caption->height(), 3 * oneLine);

    // Actions: one button each, and a click runs its own function.
    scene.root->setProperty("actions", QVariant());
    // The action's handler is a JavaScript function, which has to come from QML. It is created in
    // the engine that runs the view, because JavaScript values cannot be shared between engines.
    QQmlComponent component(qmlEngine(scene.root));
    component.setData(
        "import QtQuick\nQtObject { property int runs: 0\n"
        "property var actions: [{ text: 'Pick Files…', onTriggered: () => runs++ }] }",
        QUrl());
    // The handler counts on this object, so it has to stay alive as long as the button may be
    // pressed. It has no parent, hence the unique_ptr.
    std::unique_ptr<QObject> actions(component.create());
    ASSERT_NE(actions, nullptr) << component.errorString().toStdString();
    scene.root->setProperty("actions", actions->property("actions"));
    // Lets the row lay out its new button before its centre is used as the place to click.
    QCoreApplication::processEvents();
    auto* row = scene.item("emptyActions");
    EXPECT_TRUE(row->isVisible());
    auto* button = row->childItems().first();
    QTest::mouseClick(&scene.window, Qt::LeftButton, {}, scene.centreOf(button).toPoint());
    EXPECT_EQ(actions->property("runs").toInt(), 1);
    // Space goes to the item with active focus, so the button needs it first. The count then rises
    // from 1 to 2, one run for each way of pressing.
    button->forceActiveFocus();
    QTest::keyClick(&scene.window, Qt::Key_Space);
    EXPECT_EQ(actions->property("runs").toInt(), 2);
    EXPECT_TRUE(joined(scene.messages).empty()) << joined(scene.messages);
}

}  // namespace
}  // namespace tidewick::app
