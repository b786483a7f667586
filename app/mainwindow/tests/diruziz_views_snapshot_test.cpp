// The diruziz views in light and dark, written to the build folder ("snapshots") for review:
// the radar empty state at the main window's sizes, the four kinds of traffic on routes round
// the dock, route bars at several progresses both ways, the empty-state placeholder, and the
// same with increased contrast.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlEngine>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// The board: paper behind the view, and increased contrast when asked.
std::string board(const std::string& body, bool contrast) {
    // The body is pasted inside the root Rectangle, so it can declare properties on the root and
    // read them back as `board.cards` or `board.environment`. A QML object takes just one
    // Component.onCompleted handler. The contrast switch therefore sits on a child Item, which
    // leaves the root's handler free for bodies such as routesBody that fill their model there.
    return "Rectangle {\n"
           "    id: board\n"
           "    property QuillionEnvironment environment\n"
           "    color: DiruzizPalette.paperFill(environment)\n" +
           std::string(
               contrast
                   ? "    Item { Component.onCompleted: board.environment.highContrast = true }\n"
                   : "") +
           body + "\n}\n";
}

// Four docked cards on an arc, each route from above the dock to below its card, one of each
// kind of traffic.
const char* const routesBody = R"(
    readonly property point diruziz: Qt.point(320, 460 - 64)
    readonly property var cards: [Qt.point(110, 250), Qt.point(240, 130), Qt.point(400, 130),
                                  Qt.point(530, 250)]
    readonly property var kinds: [["idle", 0, false], ["waiting", 0, true],
                                  ["sailing", 0.55, true], ["sailing", 0.3, false],
                                  ["arrived", 1, false]]
    ListModel { id: routes; dynamicRoles: true }
    Component.onCompleted: {
        for (let i = 0; i < 4; ++i) {
            const s = Qt.point(diruziz.x, diruziz.y - 30)
            const e = Qt.point(cards[i].x, cards[i].y + 56)
            routes.append({ routeId: "r" + i, start: s, end: e,
                            control: Qt.point(s.x + 0.2 * (e.x - s.x), e.y + 0.25 * (s.y - e.y)),
                            traffic: kinds[i][0], progress: kinds[i][1], outgoing: kinds[i][2] })
        }
    }
    DiruzizRoutesLayer {
        anchors.fill: parent
        model: routes
        environment: board.environment
    }
    Repeater {
        model: board.cards
        DiruzizCardFrame {
            id: card
            required property point modelData
            required property int index
            x: modelData.x - 60
            y: modelData.y - 56
            width: 120
            height: 112
            highlighted: index === 2
            environment: board.environment
            Text {
                anchors.centerIn: parent
                text: ["Idle", "Waiting", "Sending", "Receiving"][card.index]
                color: board.environment.text
            }
        }
    }
    DiruzizDock {
        x: board.diruziz.x - width / 2
        y: board.diruziz.y - height / 2
        searching: false
        environment: board.environment
    }
)";

// Two routes leave the same point for mirrored ends, so an incoming arrived route and an outgoing
// one still sailing at progress 1 can be compared side by side. For the first, the control point
// is x = 200 + 0.2 * 130 = 226 and y = 60 + 0.25 * 110 = 87.5; for the second, x = 200 - 26 = 174
// at the same height.
const char* const arrivedBody = R"(
    ListModel { id: routes; dynamicRoles: true }
    Component.onCompleted: {
        const s = Qt.point(200, 170), e = Qt.point(330, 60)
        routes.append({ routeId: "done", start: s, end: e,
                        control: Qt.point(s.x + 0.2 * (e.x - s.x), e.y + 0.25 * (s.y - e.y)),
                        traffic: "arrived", progress: 1, outgoing: false })
        const s2 = Qt.point(200, 170), e2 = Qt.point(70, 60)
        routes.append({ routeId: "full", start: s2, end: e2,
                        control: Qt.point(s2.x + 0.2 * (e2.x - s2.x), e2.y + 0.25 * (s2.y - e2.y)),
                        traffic: "sailing", progress: 1, outgoing: true })
    }
    DiruzizRoutesLayer {
        anchors.fill: parent
        model: routes
        environment: board.environment
    }
)";

const char* const barsBody = R"(
    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Repeater {
            model: [[NaN, true, 18], [0, true, 18], [0.25, true, 18], [0.5, true, 18],
                    [1, true, 18], [NaN, false, 18], [0, false, 18], [0.25, false, 18],
                    [0.75, false, 18], [1.2, false, 18], [0.4, true, 12], [0.4, false, 24],
                    [0.6, true, 18, false]]
            Row {
                required property var modelData
                spacing: 12
                Text {
                    width: 150
                    anchors.verticalCenter: parent.verticalCenter
                    color: board.environment.textSecondary
                    font.pixelSize: 11
                    text: (parent.modelData[1] ? "out " : "in ") + parent.modelData[0]
                          + " h" + parent.modelData[2]
                }
                DiruzizRouteBar {
                    width: 300
                    progress: parent.modelData[0]
                    outgoing: parent.modelData[1]
                    barHeight: parent.modelData[2]
                    showsBoat: parent.modelData.length < 4
                    environment: board.environment
                }
            }
        }
    }
)";

// The left half has a caption long enough to wrap and two actions, the right half a short caption
// and no `actions` at all. The handlers are empty because the picture needs the buttons but
// nothing presses them.
const char* const placeholderBody = R"(
    Row {
        anchors.fill: parent
        DiruzizEmptyState {
            width: parent.width / 2
            height: parent.height
            symbol: "tray"
            title: "No Transfers Yet"
            caption: "Drop files on a device to send them. What you send and receive shows up here, with its progress and its files."
            actions: [{ text: "Pick Files…", onTriggered: function() {} },
                      { text: "Set Up a Device", onTriggered: function() {} }]
            environment: board.environment
        }
        DiruzizEmptyState {
            width: parent.width / 2
            height: parent.height
            symbol: "wifi"
            title: "Nothing Here"
            caption: "Short caption."
            environment: board.environment
        }
    }
)";

// The view fills the board, so the size given to shoot() is the size it lays itself out for.
const char* const radarBody = R"(
    RadarEmptyState {
        anchors.fill: parent
        environment: board.environment
    }
)";

// Each test gets its own fixture object, hence a fresh engine and an empty start, while the shots
// within one test share both. QML sources go to a temporary folder and pictures to the working
// directory, so cleaning up the first leaves the second in place.
class DiruzizSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from writing to, or
        // removing, each other's folder.
        work_ =
            fs::temp_directory_path() / ("tidewick-diruziz-shots-" + std::to_string(::getpid()));
        fs::create_directories(work_);
        // The written QML imports Tidewick.Design and Tidewick.App by name, so the engine must
        // know this path before the first shot is loaded.
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    // This removes the generated QML only; the pictures live under the working directory and
    // outlast the run.
    void TearDown() override { fs::remove_all(work_); }

    // Writes the body as a QML file, has it rendered in both schemes, then reads the two pictures
    // back to check them. A failed ASSERT here leaves this helper but not the calling test, so the
    // remaining shots are still taken.
    void shoot(const std::string& name, const std::string& body, QSizeF size,
               bool contrast = false) {
        const fs::path file = work_ / (name + ".qml");
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Held in a named variable, it could still have unwritten text when renderBoth loads the
        // file below.
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << board(body, contrast);
        // The folder depends on the directory the test is started from, not on where the binary
        // lies.
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, QUrl::fromLocalFile(QString::fromStdString(file)),
                                     size, name, folder);
        // When the light picture is not wanted, neither picture is checked, so a missing file does
        // not count as a failure.
        if (!QuillionSnapshot::wants(name + "-light"))
            return;
        // QImage reports a missing or unreadable file as a null image rather than an error, which
        // is why both are tested for null before anything is compared.
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        ASSERT_FALSE(dark.isNull()) << name;
        // Pixels are compared with the requested logical size, so this holds only for pictures
        // written at one pixel per unit.
        EXPECT_EQ(light.size(), size.toSize());
        // Equal pictures would mean that the colour scheme never reached the view.
        EXPECT_NE(light, dark);
    }

    fs::path work_;
    QQmlEngine engine_;
};

TEST_F(DiruzizSnapshotTest, RadarEmptyStateAtTheWindowSizes) {
    // Large with the widest radar, large at its smallest, medium, compact and scrolling.
    for (const auto& [width, height] :
         {std::pair{860, 720}, std::pair{600, 430}, std::pair{560, 300}, std::pair{560, 170},
          std::pair{560, 100}})
        shoot("radar-empty-" + std::to_string(width) + "x" + std::to_string(height), radarBody,
              QSizeF(width, height));
    // Uses the same 600 by 430 as one of the plain shots, so the two differ in contrast alone.
    shoot("radar-empty-contrast", radarBody, QSizeF(600, 430), true);
}

// The size is tied to routesBody, which puts the dock at (320, 396): the middle of a 640 wide
// board and 64 above the bottom of a 460 high one. Change the two together.
TEST_F(DiruzizSnapshotTest, RoutesWithTheDock) {
    shoot("diruziz-routes", routesBody, QSizeF(640, 460));
    shoot("diruziz-routes-contrast", routesBody, QSizeF(640, 460), true);
    // A width of 400 centres the common start of both routes, which arrivedBody fixes at x = 200.
    shoot("diruziz-arrived", arrivedBody, QSizeF(400, 220));
}

TEST_F(DiruzizSnapshotTest, RouteBars) {
    // Across, a row needs 150 for the label, 12 for the gap and 300 for the bar; with margins of
    // 20 that is 502 of the 520.
    shoot("diruziz-route-bars", barsBody, QSizeF(520, 420));
    shoot("diruziz-route-bars-contrast", barsBody, QSizeF(520, 420), true);
}

TEST_F(DiruzizSnapshotTest, EmptyStatePlaceholder) {
    // Each placeholder gets half the width, 380.
    shoot("diruziz-empty-state", placeholderBody, QSizeF(760, 400));
    shoot("diruziz-empty-state-contrast", placeholderBody, QSizeF(760, 400), true);
}

}  // namespace
}  // namespace tidewick::app
