#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "design/snapshot.h"
#include "design/snapshot_switches.h"
#include "design/theme_store.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

const QUrl kCatalogView(QStringLiteral("qrc:/qt/qml/Tidewick/Design/ZovuVivarCatalog.qml"));

// What the code under test writes to standard error meanwhile.
class CapturedStderr {
public:
    CapturedStderr() : file_(std::tmpfile()), saved_(::dup(2)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), 2);
    }
    std::string finish() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::rewind(file_);
        std::string text;
        char buffer[512];
        while (auto count = std::fread(buffer, 1, sizeof buffer, file_))
            text.append(buffer, count);
        std::fclose(file_);
        return text;
    }

private:
    FILE* file_;
    int saved_;
};

// The window a QML text makes, shown; its engine lives as long as it does.
struct ShownWindow {
    QQmlEngine engine;
    std::unique_ptr<QObject> object;
    QQuickWindow* window = nullptr;
    QString error;
};

std::unique_ptr<ShownWindow> showWindow(const char* qml, const char* file) {
    auto shown = std::make_unique<ShownWindow>();
    QQmlComponent component(&shown->engine);
    component.setData(
        qml, QUrl::fromLocalFile(QString::fromStdString((fs::current_path() / file).string())));
    shown->object.reset(component.create());
    shown->window = qobject_cast<QQuickWindow*>(shown->object.get());
    shown->error = component.errorString();
    if (shown->window != nullptr) {
        shown->window->show();
        if (!QTest::qWaitForWindowExposed(shown->window))
            shown->window = nullptr;
    }
    return shown;
}

// The catalogue in light and dark, written where a developer finds them: the build folder.
TEST(QuillionSnapshot, RendersTheCatalogueInLightAndDark) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const fs::path folder = fs::current_path() / "snapshots";
    fs::remove(folder / "catalog-light.png");
    fs::remove(folder / "catalog-dark.png");

    ::setenv(QuillionSnapshotSwitches::debugVariable, "1", 1);
    CapturedStderr captured;
    QuillionSnapshot::renderBoth(engine, kCatalogView, QSizeF(640, 760), "catalog", folder);
    const std::string errors = captured.finish();
    ::unsetenv(QuillionSnapshotSwitches::debugVariable);
    EXPECT_NE(errors.find("snapshot catalog-light.png: active="), std::string::npos) << errors;
    EXPECT_NE(errors.find("snapshot catalog-dark.png: active="), std::string::npos) << errors;
    EXPECT_NE(errors.find(" windowserver=false\n"), std::string::npos) << errors;

    const QImage light(QString::fromStdString((folder / "catalog-light.png").string()));
    const QImage dark(QString::fromStdString((folder / "catalog-dark.png").string()));
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_EQ(light.size(), QSize(640, 760));
    EXPECT_EQ(dark.size(), QSize(640, 760));
    EXPECT_NE(light, dark);
    // The page background: grey 0.965 in light, 0.11 in dark.
    EXPECT_NEAR(qRed(light.pixel(4, 4)), 246, 1);
    EXPECT_NEAR(qRed(dark.pixel(4, 4)), 28, 1);
}

// Any view with an environment renders: the appearance settings, for review beside the catalogue.
TEST(QuillionSnapshot, RendersTheAppearanceSettings) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const fs::path folder = fs::current_path() / "snapshots";
    QuillionThemeStore::shared().setThemeID("nord");
    QuillionSnapshot::renderBoth(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/Design/AppearanceSettings.qml")),
        QSizeF(480, 270), "appearance-settings", folder);
    QuillionThemeStore::shared().setThemeID("system");
    const QImage light(QString::fromStdString((folder / "appearance-settings-light.png").string()));
    const QImage dark(QString::fromStdString((folder / "appearance-settings-dark.png").string()));
    EXPECT_EQ(light.size(), QSize(480, 270));
    EXPECT_EQ(dark.size(), QSize(480, 270));
    EXPECT_NE(light, dark);
}

// Entrances still running when the settle time is over are waited for: the picture shows the
// view at rest, not half faded in. An endless animation beside it does not hold the picture up.
TEST(QuillionSnapshot, WaitsForEntrancesToEnd) {
    const fs::path folder = fs::current_path() / "snapshots";
    fs::create_directories(folder);
    const fs::path view = folder / "late-entrance.qml";
    std::ofstream(view) << R"(
        import QtQuick
        Rectangle {
            property var environment
            color: "white"
            Rectangle {
                id: card
                x: 10; y: 10; width: 40; height: 40
                color: "#ff0000"
                opacity: 0
                Behavior on opacity { NumberAnimation { duration: 700 } }
                Timer { interval: 300; running: true; onTriggered: card.opacity = 1 }
            }
            Rectangle {
                x: 60; y: 10; width: 10; height: 10
                color: "blue"
                RotationAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite }
            }
        })";
    QQmlEngine engine;
    const fs::path picture = folder / "late-entrance.png";
    ASSERT_TRUE(QuillionSnapshot::render(engine, QUrl::fromLocalFile(QString::fromStdString(view)),
                                         QSizeF(80, 60), picture,
                                         QuillionSnapshot::ColorScheme::light, std::nullopt, 0));
    const QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(QColor(image.pixel(30, 30)), QColor(Qt::red));
    fs::remove(view);
    fs::remove(picture);
}

TEST(QuillionSnapshot, OnlyFilterAndThemedRendering) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const fs::path folder = fs::current_path() / "snapshots";
    auto& defaults = UserDefaults::standard();

    defaults.set(QuillionSnapshotSwitches::onlyKey, "main, onboarding*");
    EXPECT_TRUE(QuillionSnapshot::wants("main-dark"));
    EXPECT_FALSE(QuillionSnapshot::wants("history"));
    fs::remove(folder / "history.png");
    EXPECT_FALSE(QuillionSnapshot::render(engine, kCatalogView, QSizeF(640, 760),
                                          folder / "history.png",
                                          QuillionSnapshot::ColorScheme::light, std::nullopt, 0));
    EXPECT_FALSE(fs::exists(folder / "history.png"));
    defaults.remove(QuillionSnapshotSwitches::onlyKey);
    EXPECT_EQ(QuillionSnapshot::onlyFilter(), std::nullopt);
    defaults.set(QuillionSnapshotSwitches::directoryKey, folder.string());
    EXPECT_EQ(QuillionSnapshot::requestedDirectory(), folder);
    defaults.remove(QuillionSnapshotSwitches::directoryKey);

    // A dark-only theme renders dark; afterwards the current theme is the store's again.
    QuillionThemeStore::shared().setThemeID("graphite");
    QuillionSnapshot::renderThemed(engine, kCatalogView, QSizeF(640, 760), "catalog-nord", "nord",
                                   folder);
    const QImage nord(QString::fromStdString((folder / "catalog-nord.png").string()));
    ASSERT_FALSE(nord.isNull());
    EXPECT_NEAR(qRed(nord.pixel(4, 4)), 28, 1);
    EXPECT_EQ(QuillionTheme::current().id(), "graphite");
    QuillionThemeStore::shared().setThemeID("system");
}

// The object name of each fault's item, in order.
template <typename Fault>
std::vector<std::string> itemsOf(const std::vector<Fault>& faults) {
    std::vector<std::string> names;
    for (const auto& fault : faults)
        names.push_back(fault.where.section(QStringLiteral(" < "), 1, 1).toStdString());
    return names;
}

// The contrast check sees what is drawn: the ink of each text against the pixels behind its
// glyphs, wherever they come from; large text needs 3:1, body text 4.5:1, disabled text nothing.
TEST(QuillionSnapshot, ContrastCheckJudgesTextsAgainstThePixelsBehindThem) {
    const auto shown = showWindow(R"(
        import QtQuick
        Window {
            width: 320; height: 200; color: "#FBF7F2"
            Text { objectName: "readable"; x: 10; y: 10; text: "Harbour Desk"; color: "#1D1B19"; font.pixelSize: 13 }
            Text { objectName: "whiteOnCream"; x: 10; y: 40; text: "No network"; color: Qt.rgba(1, 1, 1, 0.85); font.pixelSize: 13 }
            Rectangle {
                x: 0; y: 70; width: 320; height: 40; color: "#1D1B19"
                Text { objectName: "lightOnDark"; x: 10; y: 10; text: "Otter"; color: "white"; font.pixelSize: 13 }
            }
            Text { objectName: "greyBody"; x: 10; y: 120; text: "Visible to everyone"; color: "#808080"; font.pixelSize: 13 }
            Text { objectName: "greyTitle"; x: 10; y: 140; text: "Nearby"; color: "#808080"; font.pixelSize: 24 }
            Text { x: 200; y: 120; text: "Disabled"; color: "#DDDDDD"; enabled: false }
            Text { x: 200; y: 140; text: "Gone"; color: "white"; opacity: 0 }
        })",
                                  "contrast.qml");
    auto* window = shown->window;
    ASSERT_NE(window, nullptr) << shown->error.toStdString();

    const auto faults = QuillionSnapshot::contrastFaults(*window);
    EXPECT_EQ(itemsOf(faults), (std::vector<std::string>{"whiteOnCream", "greyBody"}))
        << QuillionSnapshot::describe(faults);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_LT(faults[0].ratio, 1.2);
    EXPECT_EQ(faults[0].behind, QColor(0xFBF7F2));
    EXPECT_EQ(faults[1].required, 4.5);
    // The texts are back as they were.
    auto* hidden = window->findChild<QQuickItem*>(QStringLiteral("readable"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->opacity(), 1);
}

// Thin, small text never reaches its colour on screen: its strokes as drawn are held to the
// threshold too. A grey whose figures pass reads short in thin 10-pixel strokes that fall between
// pixel rows, and passes drawn bold, whose strokes' cores reach the grey.
TEST(QuillionSnapshot, ContrastCheckMeasuresTheStrokesAsDrawn) {
    const auto shown = showWindow(R"(
        import QtQuick
        Window {
            width: 320; height: 120; color: "white"
            Text { objectName: "thin"; x: 10; y: 10.5; text: "Visible to everyone"; color: "#6E6E6E"; font.pixelSize: 10 }
            Text { objectName: "bold"; x: 10; y: 40; text: "Visible to everyone"; color: "#6E6E6E"; font.pixelSize: 13; font.bold: true }
            Text { objectName: "dark"; x: 10; y: 70; text: "Visible to everyone"; color: "#3A3A3A"; font.pixelSize: 11 }
        })",
                                  "strokes.qml");
    auto* window = shown->window;
    ASSERT_NE(window, nullptr) << shown->error.toStdString();

    const auto faults = QuillionSnapshot::contrastFaults(*window);
    ASSERT_EQ(faults.size(), 1u) << QuillionSnapshot::describe(faults);
    EXPECT_EQ(faults[0].where.section(QStringLiteral(" < "), 1, 1), QStringLiteral("thin"));
    // The grey's own figure is 5.1:1; its strokes, lighter than it, read below 4.5:1.
    EXPECT_LT(faults[0].ratio, 4.5);
    EXPECT_EQ(faults[0].required, 4.5);
    EXPECT_GT(QColor(faults[0].ink).lightness(), QColor(0x6E6E6E).lightness());
    EXPECT_EQ(faults[0].behind, QColor(Qt::white));
}

// The window in front, with the keyboard focus on the item of that name.
void activateWithFocusOn(QQuickWindow& window, const char* name) {
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(window.activeFocusItem(), nullptr);
    ASSERT_EQ(window.activeFocusItem()->objectName(), name);
}

// A control with the keyboard focus shows its ring over itself: the ring is no sheet over the
// window, so the window's other texts are still judged, and a shape is judged against what
// surrounds it without the ring around it.
TEST(QuillionSnapshot, ContrastCheckLooksPastAFocusRing) {
    const auto shown = showWindow(R"(
        import QtQuick
        Window {
            width: 320; height: 120; color: "#FBF7F2"
            Rectangle {
                objectName: "focused"; x: 10; y: 10; width: 80; height: 28; radius: 6
                color: "#1D1B19"; activeFocusOnTab: true; focus: true
                Accessible.role: Accessible.Button
                Accessible.name: "Install"
                Rectangle {
                    x: -3; y: -3; z: 100; width: parent.width + 6; height: parent.height + 6
                    radius: 9; color: "transparent"; border.width: 2; border.color: "#0A5FD6"
                    visible: parent.activeFocus
                }
            }
            Text { objectName: "readable"; x: 10; y: 60; text: "Harbour Desk"; color: "#1D1B19"; font.pixelSize: 13 }
            Text { objectName: "greyBody"; x: 10; y: 90; text: "Visible to everyone"; color: "#A09890"; font.pixelSize: 13 }
        })",
                                  "ringed.qml");
    auto* window = shown->window;
    ASSERT_NE(window, nullptr) << shown->error.toStdString();
    ASSERT_NO_FATAL_FAILURE(activateWithFocusOn(*window, "focused"));

    const auto faults = QuillionSnapshot::contrastFaults(*window);
    EXPECT_EQ(itemsOf(faults), (std::vector<std::string>{"greyBody"}))
        << QuillionSnapshot::describe(faults);
    // The ring is drawn again afterwards.
    ASSERT_EQ(window->activeFocusItem()->objectName(), "focused");
    const auto ring = window->activeFocusItem()->childItems();
    ASSERT_EQ(ring.size(), 1);
    EXPECT_EQ(ring.front()->opacity(), 1);
}

// The focus check gives each Tab stop the focus and compares it with how it was drawn unfocused:
// a ring that stands out passes, a faint square is reported at its contrast, a control that
// draws nothing as having no indicator. The ring shown at the start is not taken for a sheet over
// the window, which would hide the other controls; the focus is back where it was afterwards.
TEST(QuillionSnapshot, FocusCheckFindsControlsThatShowNoFocusOrTooFaintAOne) {
    const auto shown = showWindow(R"(
        import QtQuick
        Window {
            width: 320; height: 200; color: "#FBF7F2"
            component Stop: Rectangle {
                property color ring: "transparent"
                width: 60; height: 28; radius: 4; color: "#6B645D"
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Rectangle {
                    x: -3; y: -3; z: 100; width: parent.width + 6; height: parent.height + 6
                    radius: 7; color: "transparent"; border.width: 2; border.color: parent.ring
                    visible: parent.activeFocus
                }
            }
            Stop { objectName: "ringed"; x: 10; y: 10; ring: "#0A5FD6"; focus: true }
            Stop { objectName: "faintSquare"; x: 90; y: 10; ring: "#E3DCD4" }
            Stop { objectName: "nothing"; x: 170; y: 10 }
        })",
                                  "focus.qml");
    auto* window = shown->window;
    ASSERT_NE(window, nullptr) << shown->error.toStdString();
    ASSERT_NO_FATAL_FAILURE(activateWithFocusOn(*window, "ringed"));

    const auto faults = QuillionSnapshot::focusFaults(*window);
    EXPECT_EQ(itemsOf(faults), (std::vector<std::string>{"faintSquare", "nothing"}))
        << QuillionSnapshot::describe(faults);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_GT(faults[0].ratio, 1.05);
    EXPECT_LT(faults[0].ratio, 1.5);
    EXPECT_EQ(faults[1].ratio, 1);
    ASSERT_NE(window->activeFocusItem(), nullptr);
    EXPECT_EQ(window->activeFocusItem()->objectName(), "ringed");
}

}  // namespace
}  // namespace tidewick
