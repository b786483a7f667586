#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string>

#include "app/core/brand.h"
#include "design/environment.h"
#include "design/theme_store.h"

namespace tidewick::app {
namespace {

// Every window of the application: its content carries the brand's accent pair, and the
// window's own controls (menu bar, menus) draw in the themed colours with the accent as their
// selection.
TEST(WindowTheme, EveryWindowHasTheBrandAccentAndThemedControls) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // What the windows bind to; their values do not matter here.
    QObject stub;
    engine.rootContext()->setContextProperty(QStringLiteral("commands"), &stub);
    engine.rootContext()->setContextProperty(QStringLiteral("windows"), &stub);
    auto& store = QuillionThemeStore::shared();
    const QColor brandLight = QColor::fromRgb(255, 154, 107);
    const QColor brandDeep = QColor::fromRgb(224, 68, 42);

    for (const char* file :
         {"MainWindow.qml", "AboutWindow.qml", "AlertWindow.qml", "history/HistoryWindow.qml",
          "settings/SettingsWindow.qml", "CatalogWindow.qml"}) {
        SCOPED_TRACE(file);
        store.setThemeID("system");
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/") + QLatin1String(file)));
        std::unique_ptr<QObject> object(component.create());
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        auto* environment = window->findChild<QuillionEnvironment*>();
        ASSERT_NE(environment, nullptr);
        EXPECT_EQ(environment->accentLight(), brandLight);
        EXPECT_EQ(environment->accentDark(), brandDeep);

        auto* palette = window->property("palette").value<QObject*>();
        ASSERT_NE(palette, nullptr);
        auto role = [&](const char* name) { return palette->property(name).value<QColor>(); };
        // The Default theme has no accent: selections take the brand's coral.
        EXPECT_EQ(role("highlight"), brandDeep);
        EXPECT_EQ(role("window"), environment->background());

        // A dark theme turns the window's controls dark, the menu bar among them.
        store.setThemeID("nord");
        EXPECT_EQ(role("window"), QColor(0x2E3440));
        EXPECT_EQ(role("text"), QColor(0xECEFF4));
        EXPECT_EQ(role("base"), QColor(0x343B49));
        EXPECT_EQ(role("highlight"), QColor(0x88C0D0));
        if (auto* menuBar = window->property("menuBar").value<QQuickItem*>()) {
            auto* background = menuBar->property("background").value<QQuickItem*>();
            ASSERT_NE(background, nullptr);
            EXPECT_EQ(background->property("color").value<QColor>(), QColor(0x2E3440));
            // As drawn (the pictures of every window are the window appearance test's).
            window->show();
            for (const char* theme : {"system", "nord"}) {
                store.setThemeID(theme);
                QTest::qWait(300);
                const QImage image = window->grabWindow();
                const QColor bar = image.pixelColor(4, 4);
                EXPECT_EQ(bar.lightness() < 80, std::string(theme) == "nord")
                    << bar.name().toStdString();
            }
            window->hide();
        }
    }
    store.setThemeID("system");
}

}  // namespace
}  // namespace tidewick::app
