#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QTest>

#include "design/qml_tests/design_qt_test_support.h"
#include "design/theme_store.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {
namespace {

using testing::DesignScene;

void clickDesignItem(DesignScene& scene, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centre.toPoint());
}

// The settings page inside a themed window: choosing a theme or a mode there changes the
// colours every view in the window is bound to, and the choice is stored.
TEST(QuillionAppearanceSettings, ChoosingThemesAndModesRecoloursTheWindow) {
    auto& store = QuillionThemeStore::shared();
    store.setThemeID("system");
    store.setMode(QuillionAppearanceMode::system);
    DesignScene scene(R"(
        import QtQuick
        import Tidewick.Design
        Themed {
            id: themed
            Rectangle { objectName: "probe"; width: 10; height: 10; color: themed.environment.background }
            AppearanceSettings { y: 20; width: 480; environment: themed.environment }
        })",
                      QSize(520, 420));
    QQuickItem* probe = scene.item(QStringLiteral("probe"));
    QQuickItem* picker = scene.item(QStringLiteral("appearancePicker"));
    QQuickItem* footer = scene.item(QStringLiteral("appearanceFooter"));
    auto probeColour = [&] { return probe->property("color").value<QColor>(); };
    EXPECT_EQ(probeColour(), QColor(0xECECEC));  // the platform's light window
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_FALSE(footer->isVisible());

    clickDesignItem(scene, scene.item(QStringLiteral("swatch-midnight")));
    EXPECT_EQ(store.themeID(), "midnight");
    EXPECT_EQ(probeColour(), QColor(0x0B0E14));
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_TRUE(footer->isVisible());
    EXPECT_EQ(footer->property("text").toString(),
              QStringLiteral("Midnight is a dark-only theme."));
    EXPECT_EQ(UserDefaults(UserDefaults::standard().file()).get<std::string>("quillion.theme"),
              "midnight");

    // A disabled picker takes no clicks.
    clickDesignItem(scene, scene.item(QStringLiteral("mode-light")));
    EXPECT_EQ(store.mode(), QuillionAppearanceMode::system);

    clickDesignItem(scene, scene.item(QStringLiteral("swatch-graphite")));
    EXPECT_EQ(probeColour(), QColor(0xF5F5F6));
    EXPECT_TRUE(picker->isEnabled());
    // The chosen swatch is ringed in the window's tint, 2 wide; the others in the text colour
    // at 0.12, 1 wide.
    auto border = [&](const char* theme) {
        QQuickItem* swatch = scene.item(QStringLiteral("swatch-") + QLatin1String(theme));
        return testing::findDesignItem(swatch, QStringLiteral("selectionBorder"));
    };
    ASSERT_NE(border("graphite"), nullptr);
    ASSERT_NE(border("nord"), nullptr);
    EXPECT_EQ(QQmlProperty::read(border("graphite"), QStringLiteral("border.width")).toDouble(), 2);
    EXPECT_EQ(
        QQmlProperty::read(border("graphite"), QStringLiteral("border.color")).value<QColor>(),
        QColor(0x5B5B66));
    EXPECT_EQ(QQmlProperty::read(border("nord"), QStringLiteral("border.width")).toDouble(), 1);
    QColor faintText(0x1D1D1F);
    faintText.setAlphaF(0.12f);
    EXPECT_EQ(
        QQmlProperty::read(border("nord"), QStringLiteral("border.color")).value<QColor>().rgba(),
        faintText.rgba());
    clickDesignItem(scene, scene.item(QStringLiteral("mode-dark")));
    EXPECT_EQ(store.mode(), QuillionAppearanceMode::dark);
    EXPECT_EQ(probeColour(), QColor(0x1A1A1C));
    EXPECT_EQ(UserDefaults(UserDefaults::standard().file()).get<std::string>("quillion.appearance"),
              "dark");

    // Paper has no dark palette: the window turns light whatever the mode.
    clickDesignItem(scene, scene.item(QStringLiteral("swatch-paper")));
    EXPECT_EQ(probeColour(), QColor(0xFBF8F1));
    EXPECT_EQ(footer->property("text").toString(), QStringLiteral("Paper is a light-only theme."));

    // Swatches show their own palettes: Paper's light one in any window.
    QQuickItem* paperPreview = testing::findDesignItem(scene.item(QStringLiteral("swatch-paper")),
                                                       QStringLiteral("preview"));
    ASSERT_NE(paperPreview, nullptr);
    EXPECT_EQ(paperPreview->property("color").value<QColor>(), QColor(0xFBF8F1));

    store.setThemeID("system");
    store.setMode(QuillionAppearanceMode::system);
    EXPECT_EQ(probeColour(), QColor(0xECECEC));
}

}  // namespace
}  // namespace tidewick
