// The about window and the Help menu of the main window, as a person uses them: the link row
// and the menu's links open their pages in the browser (recorded here). Light and dark
// snapshots of both go to the build folder ("snapshots").
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QTest>

#include <fstream>

#include "app/core/disabled_state.h"
#include "app/core/menu_commands.h"
#include "app/core/window_coordinator.h"
#include "app/mainwindow/tests/hub_test_support.h"
#include "app/onboarding/about_info.h"
#include "app/onboarding/maker_links.h"
#include "app/onboarding/tests/onboarding_test_support.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

QQuickItem* namedItem(QQuickItem* root, const QString& name) {
    return testing::visualChild(root, name);
}

void click(QQuickWindow* window, QQuickItem* item) {
    // mouseClick takes window coordinates, so the item's centre is mapped to the scene first. The
    // item must not be null, and it must already have its final size and place.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

TEST(AboutWindow, ShowsTheVersionAndOpensTheHelpLinksButTheWebsite) {
    // The recorder is made before anything can be clicked, so the links' pages are captured by it
    // and can be compared at the end.
    testing::RecordedWebPages web;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/AboutWindow.qml")));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("About Tidewick"));
    window->show();
    // The clicks below depend on real item positions, so the test first waits, for a bounded time,
    // until the window is exposed.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->isExposed(); }, 10));

    // Sized to the panel, and not resizable.
    EXPECT_EQ(window->width(), 340);
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    auto* root = window->contentItem();
    auto* version = namedItem(root, QStringLiteral("aboutVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->property("text").toString(), versionLine(applicationInfo()));
    auto* copyright = namedItem(root, QStringLiteral("aboutCopyright"));
    ASSERT_NE(copyright, nullptr);
    EXPECT_TRUE(copyright->isVisible());
    EXPECT_LE(copyright->mapToScene(QPointF(0, copyright->height())).y(), window->height());

    // Link items are found by "aboutLink-" plus the short title, for example "aboutLink-Docs".
    for (const char* title : {"Docs", "Guides", "Support", "Terms", "Privacy"})
        EXPECT_NE(namedItem(root, QStringLiteral("aboutLink-") + title), nullptr) << title;
    EXPECT_EQ(namedItem(root, QStringLiteral("aboutLink-Website")), nullptr);

    click(window, namedItem(root, QStringLiteral("aboutLink-Docs")));
    click(window, namedItem(root, QStringLiteral("aboutLink-Privacy")));
    // The whole list is compared, so a missing page, an additional page or a swapped order fails.
    EXPECT_EQ(web.opened(), (std::vector<QUrl>{QuillionLinks::docs(QStringLiteral("tidewick")),
                                                 QuillionLinks::privacy()}));
}

// A loaded main window together with the objects its QML uses. Members are destroyed in reverse
// order, so the engine and its window go first, while the model and the commands they refer to
// still exist; keep the engine declared after both. The window pointer is owned by the engine and
// stays null when loading fails, so tests assert it before use.
struct MainWindowScene : testing::SharedHubWays, testing::BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    TidewickCommands commands{*model, WindowCoordinator::shared()};
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    MainWindowScene() {
        auto* context = engine.rootContext();
        // The context properties are set before load(), because the window's bindings look these
        // names up while it is being created.
        context->setContextProperty(QStringLiteral("appModel"), model.get());
        context->setContextProperty(QStringLiteral("commands"), &commands);
        context->setContextProperty(QStringLiteral("windows"), &WindowCoordinator::shared());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/MainWindow.qml")));
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    }

    // The Help menu's entries: "-" for a separator, else the item's text.
    QStringList helpEntries() {
        // The window is the scope object, so menuBar resolves to its own property. Help is taken
        // to be the last menu. A separator has no text property, which reads as undefined and
        // becomes "-".
        QQmlExpression list(engine.rootContext(), window,
                            QStringLiteral("(function () {"
                                           "  const menu = menuBar.menuAt(menuBar.count - 1);"
                                           "  const out = [];"
                                           "  for (let i = 0; i < menu.count; ++i) {"
                                           "    const item = menu.itemAt(i);"
                                           "    out.push(item.text === undefined ? '-' : item.text) }"
                                           "  return out })()"));
        return list.evaluate().toStringList();
    }
    void triggerHelpEntry(int index) {
        // Emits the item's triggered signal directly, so the menu need not be open. The index
        // counts separators too, which makes it the same index as in helpEntries().
        QQmlExpression trigger(
            engine.rootContext(), window,
            QStringLiteral("menuBar.menuAt(menuBar.count - 1).itemAt(%1).triggered()").arg(index));
        trigger.evaluate();
    }
};

TEST(HelpMenu, EndsWithTheMakersLinks) {
    testing::RecordedWebPages web;
    MainWindowScene scene;
    ASSERT_NE(scene.window, nullptr);
    // The links follow the menu's own items a moment after it is made.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return scene.helpEntries().contains(QStringLiteral("Privacy Policy")); }, 10));
    // Read again after the wait, since the links are added late and an earlier list could lack
    // them.
    const auto entries = scene.helpEntries();
    const QStringList links{"-",
                            "Tidewick Documentation",
                            "Tidewick Guides",
                            "Contact Support",
                            "-",
                            "Quillion Website",
                            "Terms of Use",
                            "Privacy Policy"};
    // The extra one is for the "About Tidewick" entry just before the links. With 8 expected links
    // at least 9 entries are needed, so that the index size - 8 - 1 used below cannot be negative.
    ASSERT_GE(entries.size(), links.size() + 1);
    EXPECT_EQ(entries.mid(entries.size() - links.size()), links);
    EXPECT_EQ(entries[entries.size() - links.size() - 1], QStringLiteral("About Tidewick"));

    // The entries are looked up by text, so items added above the links do not break the test.
    // Triggering the website before the guides, against menu order, shows that each entry opens
    // its own page.
    scene.triggerHelpEntry(static_cast<int>(entries.indexOf(QStringLiteral("Quillion Website"))));
    scene.triggerHelpEntry(static_cast<int>(entries.indexOf(QStringLiteral("Tidewick Guides"))));
    EXPECT_EQ(web.opened(), (std::vector<QUrl>{QuillionLinks::website(),
                                                 QuillionLinks::guides(QStringLiteral("tidewick"))}));
}

// A screen reader meets each title of the menu bar as the item that opens its menu, named as
// it reads, and can press it.
TEST(MenuBar, EachTitleIsTheItemThatOpensItsMenuToAScreenReader) {
    installDisabledState();
    MainWindowScene scene;
    ASSERT_NE(scene.window, nullptr);
    auto* bar = scene.window->property("menuBar").value<QQuickItem*>();
    ASSERT_NE(bar, nullptr);
    QStringList names;
    // The search is recursive and also returns the items inside each title, so other classes are
    // skipped by name.
    for (auto* title : bar->findChildren<QQuickItem*>()) {
        if (!title->inherits("QQuickMenuBarItem"))
            continue;
        auto* face = QAccessible::queryAccessibleInterface(title);
        // Stops the test here, since the checks below would otherwise dereference a null
        // interface.
        ASSERT_NE(face, nullptr);
        names << face->text(QAccessible::Name);
        EXPECT_EQ(face->role(), QAccessible::MenuItem) << names.back().toStdString();
        EXPECT_TRUE(face->state().hasPopup) << names.back().toStdString();
        ASSERT_NE(face->actionInterface(), nullptr);
        EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    // Comparing the full list also proves that the loop found the titles; with no match, the
    // checks inside it would never have run.
    EXPECT_EQ(names, (QStringList{"File", "View", "Help"}));
}

// The about panel and an open Help menu in light and dark.
class AboutSnapshotTest : public ::testing::Test {
protected:
    // The scenes are loaded from files on disk, so the engine needs this path to find the Tidewick
    // modules they import.
    void SetUp() override { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    // Writes a small QML file holding the imports and the given object, and returns its address.
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before anyone loads it.
    QUrl view(const std::string& name, const std::string& object) {
        const fs::path file = work_.path() / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport QtQuick.Controls\nimport Tidewick.Design\n"
                               "import Tidewick.App\n"
                            << object << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Renders the scene in both appearances, then reads the pictures back from disk:
    // "about-window" gives "about-window-light.png" and "about-window-dark.png". A missing or
    // unreadable file loads as a null image. The two must differ, which catches a scene that
    // ignores the appearance.
    void render(const QUrl& url, const std::string& name, QSizeF size) {
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, url, size, name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        ASSERT_FALSE(dark.isNull()) << name;
        EXPECT_NE(light, dark) << name;
    }
    // The engine is declared last and so destroyed first, while the scratch folder object its
    // scenes were loaded from is still alive.
    testing::RecordedWebPages web_;
    tidewick::testing::ScratchFolder work_{"about-shots"};
    QQmlEngine engine_;
};

TEST_F(AboutSnapshotTest, AboutPanel) {
    // The environment property starts out null, so the colour falls back to white until it is set.
    // The change handler then copies the brand's accents into it before they are shown by the
    // view.
    render(view("about",
                "Rectangle { id: r; property QuillionEnvironment environment\n"
                "  color: environment ? environment.windowBackground : 'white'\n"
                "  onEnvironmentChanged: if (environment) { environment.accentLight = "
                "Brand.accentLight; environment.accentDark = Brand.accentDark }\n"
                "  QuillionAboutView { width: 340; environment: r.environment;\n"
                "    appName: 'Tidewick'; descriptor: 'File Transfer' } }"),
           "about-window", QSizeF(340, 330));
}

TEST_F(AboutSnapshotTest, HelpMenuOpen) {
    // A Menu starts closed, so the timer opens it 50 ms after the scene starts; without it the
    // picture would show only the background. HelpMenuItems is given the menu it belongs to by id.
    render(view("help-menu",
                "Rectangle { id: r; property QuillionEnvironment environment\n"
                "  color: environment ? environment.windowBackground : 'white'\n"
                "  Menu { id: menu; x: 8; y: 8; title: 'Help'\n"
                "    Action { text: 'Set Up Another Device\u2026' }\n"
                "    Action { text: \"Can't See a Device\u2026\" }\n"
                "    MenuSeparator {}\n"
                "    Action { text: 'About Tidewick' }\n"
                "    HelpMenuItems { menu: menu } }\n"
                "  Timer { running: true; interval: 50; onTriggered: menu.open() } }"),
           "help-menu", QSizeF(300, 340));
}

}  // namespace
}  // namespace tidewick::app
