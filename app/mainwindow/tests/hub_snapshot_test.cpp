// The hub bar, each popover of ways and the device guide in light and dark, written to the
// build folder ("snapshots") for review.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/mainwindow/tests/hub_test_support.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// The text opens the root Rectangle and leaves it open; view() appends a test's own items and the
// closing brace. Those items can therefore refer to the ids backdrop and named. The environment is
// null until somebody sets it, as in heightOf(), so both the colour and the change handler have to
// cope with null.
constexpr const char* kBackdrop =
    "Rectangle { id: backdrop; property QuillionEnvironment environment\n"
    "  color: environment ? environment.windowBackground : 'white'\n"
    "  onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;"
    "    environment.accentDark = Brand.accentDark }\n"
    // The alias in the ways' captions.
    "  QtObject { id: named; property string alias: 'Otter' }\n";

class HubSnapshotTest : public ::testing::Test {
protected:
    // The generated files import Tidewick modules, so the resource path has to be known to the
    // engine before a view is loaded.
    void SetUp() override { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    // Runs while engine_ is still alive, unlike the dismissal in the destructor of ways_, which
    // comes after the engine has gone.
    void TearDown() override { TransferHub::shared().dismiss(std::function<void()>()); }

    // The name becomes the file name, so a repeated name within one test overwrites the earlier
    // view. The unnamed stream is closed at the end of its statement, so the text is complete on
    // disk before the URL is handed out.
    QUrl view(const std::string& name, const std::string& body) {
        const fs::path file = work_.path() / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << kBackdrop << body << "\n}\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Measures with a throwaway instance that is in no window and is destroyed on return. If the
    // view cannot be created, the failure is recorded with the QML errors and the height is 0, so
    // the caller still goes on.
    double heightOf(const QUrl& url, double width) {
        QQmlComponent component(&engine_, url);
        std::unique_ptr<QObject> root(component.create());
        auto* item = qobject_cast<QQuickItem*>(root.get());
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        if (item == nullptr)
            return 0;
        // The width comes first because the height depends on it: a bar too narrow for two cards
        // stacks them and grows taller.
        item->setWidth(width);
        return item->implicitHeight();
    }
    // Nothing is compared with a stored picture: the checks are that both files can be read back
    // and that they differ. For "hub-bar-wide" these are hub-bar-wide-light.png and
    // hub-bar-wide-dark.png. A failed ASSERT leaves just this helper, so a loop in the caller
    // continues with its next view.
    void render(const QUrl& url, const std::string& name, QSizeF size) {
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, url, size, name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        ASSERT_FALSE(dark.isNull()) << name;
        // Equal pictures would mean that the colour scheme never reached the view.
        EXPECT_NE(light, dark) << name;
    }

    // Members are destroyed from the last to the first: the engine goes before the recording
    // services that its views may still use.
    testing::SharedHubWays ways_;
    tidewick::testing::ScratchFolder work_{"hub-shots"};
    QQmlEngine engine_;
};

TEST_F(HubSnapshotTest, HubBarWideAndNarrow) {
    for (const auto& [name, width] : {std::pair<std::string, double>{"hub-bar-wide", 760},
                                      std::pair<std::string, double>{"hub-bar-narrow", 400}}) {
        // The root passes on the bar's implicitHeight, since heightOf() reads the height from the
        // root alone.
        const auto url = view(name,
                              "  implicitHeight: bar.implicitHeight\n"
                              "  HubBar { id: bar; width: parent.width; "
                              "environment: backdrop.environment }");
        render(url, name, QSizeF(width, heightOf(url, width)));
    }
}

TEST_F(HubSnapshotTest, EveryPopoverOfWays) {
    // Two directions by four devices give eight popovers and, in light and dark, sixteen pictures.
    for (const char* direction : {"send", "receive"})
        for (const char* device : {"iPhone", "android", "windowsLinux", "mac"}) {
            const auto name = std::string("hub-popover-") + direction + "-" + device;
            const auto url = view(name, std::string("  implicitHeight: ways.implicitHeight\n"
                                                    "  HubWaysPopover { id: ways; width: 384; "
                                                    "environment: backdrop.environment;"
                                                    "appModel: named; direction: '") +
                                            direction + "'; device: '" + device + "' }");
            render(url, name, QSizeF(384, heightOf(url, 384)));
        }
    // Quick Share on: the easiest way to receive from Android is the instruction.
    ways_.quickShare->setEnabled(true);
    // The same choice as receive and android in the loop, which had to run first to show it with
    // Quick Share off. The separate picture name keeps that earlier pair from being overwritten.
    const auto url = view("quick-share-on",
                          "  implicitHeight: ways.implicitHeight\n"
                          "  HubWaysPopover { id: ways; width: 384; "
                          "environment: backdrop.environment; appModel: named; direction: 'receive'; "
                          "device: 'android' }");
    render(url, "hub-popover-receive-android-quick-share-on", QSizeF(384, heightOf(url, 384)));
}

TEST_F(HubSnapshotTest, PopoverOpenAboveItsChip) {
    // The bar at the foot of a window: the popover rises above its chip.
    // The chip is clicked once the window is laid out.
    const auto url = view("hub-open",
                          "  HubBar { id: bar; width: parent.width; y: parent.height - height;"
                          "    environment: backdrop.environment; appModel: named }\n"
                          "  Timer { interval: 50; running: true;"
                          "    onTriggered: TransferHub.choose('receive', 'windowsLinux') }");
    // The timer calls the hub's choose() directly, without a mouse event. The size is fixed
    // instead of measured, because the space above the bar is what the popover needs.
    render(url, "hub-open-above", QSizeF(760, 520));
}

// The main window's content at its opening size: the bar under the board.
TEST_F(HubSnapshotTest, HubBarInTheMainWindow) {
    testing::BoardModelFixture fixture;
    AppModel model(fixture.environment());
    // Has to be set before the view is loaded and under the very name that the QML text uses, as
    // appModel is bound to windowModel.
    engine_.rootContext()->setContextProperty(QStringLiteral("windowModel"), &model);
    const auto url = view("content", "  ContentView { anchors.fill: parent; appModel: windowModel;"
                                     "    environment: backdrop.environment }");
    render(url, "hub-in-main-window", QSizeF(780, 540));
}

TEST_F(HubSnapshotTest, DeviceGuideForEachKindAndItsSheet) {
    // The guide starts at x 24 and is 48 narrower than its parent, so in the 520 wide frame it is
    // 472 wide with equal margins.
    for (const char* kind : {"iPhone", "android", "windowsLinux", "mac"}) {
        const auto name = std::string("device-guide-") + kind;
        const auto url = view(name, std::string("  DeviceGuide { id: guide; x: 24; y: 24; "
                                                "width: parent.width - 48; showsRadar: true;"
                                                "offersBrowserLink: true;"
                                                "environment: backdrop.environment; kind: '") +
                                        kind + "' }");
        // Its height settles only once laid out in a window: a fixed frame with room to spare.
        render(url, name, QSizeF(520, 540));
    }
    // The small object asking stands in for the application model and offers the sheet a sheetName
    // and a showSheet().
    const auto url = view("device-guide-sheet",
                          "  QtObject { id: asking; property string sheetName: 'setUpDevice';"
                          "    function showSheet(name) { sheetName = name } }\n"
                          "  DeviceGuideSheet { environment: backdrop.environment;"
                          "    appModel: asking }");
    render(url, "device-guide-sheet", QSizeF(600, 720));
}

}  // namespace
}  // namespace tidewick::app
