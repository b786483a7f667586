// The hub and the device guide in the application's main window, opened as a person opens
// them: File > Send or Receive…, a chip of the hub bar, Help > Set Up Another Device….
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QJSValue>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QTest>

#include "app/core/menu_commands.h"
#include "app/core/window_coordinator.h"
#include "app/mainwindow/tests/hub_test_support.h"

namespace tidewick::app {
namespace {

// The real main window over a model on scratch settings. The order of the members matters: the
// commands refer to the model and the QML engine refers to both, so the engine comes last and is
// destroyed first. The window coordinator is shared by the whole process and is not owned here.
struct MainWindowScene : testing::SharedHubWays, testing::BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    TidewickCommands commands{*model, WindowCoordinator::shared()};
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    MainWindowScene() {
        // The hub and the three context properties are in place before the window is loaded,
        // because its bindings are evaluated during the load.
        installTransferHub(commands);
        auto* context = engine.rootContext();
        context->setContextProperty(QStringLiteral("appModel"), model.get());
        context->setContextProperty(QStringLiteral("commands"), &commands);
        context->setContextProperty(QStringLiteral("windows"), &WindowCoordinator::shared());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/MainWindow.qml")));
        // If the QML fails to load there are no root objects and the window stays null, so each
        // test asserts on it before anything else.
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
        if (window) {
            // A known size, against which the popover's position is checked later.
            window->resize(900, 640);
            window->show();
            testing::processEventsUntil([&] { return window->isExposed(); }, 10);
        }
    }

    // The menu's action with that text.
    QObject* action(const QString& text) {
        // Evaluates to a function with the window as its scope, which is where menuBar is found.
        // The text is passed as an argument and needs no quoting inside the script. It must match
        // exactly, the ellipsis character included, and submenus are not searched. Without a match
        // the result is null.
        QQmlExpression find(engine.rootContext(), window,
                            QStringLiteral("(function (text) {"
                                           "  for (let m = 0; m < menuBar.count; ++m) {"
                                           "    const menu = menuBar.menuAt(m);"
                                           "    for (let i = 0; i < menu.count; ++i) {"
                                           "      const a = menu.actionAt(i);"
                                           "      if (a && a.text === text) return a } }"
                                           "  return null })"));
        auto function = find.evaluate().value<QJSValue>();
        return function.call({QJSValue(text)}).toQObject();
    }
    QQuickItem* item(const QString& name) {
        return testing::visualChild(window->contentItem(), name);
    }
    // A chip that is missing or has no popover counts as closed, so this can be polled from the
    // start. As "opened" is used, a popover still in its transition does not count as open.
    bool popoverOpen(const QString& chip) {
        auto* found = item(chip);
        auto* popover = found ? found->property("popover").value<QObject*>() : nullptr;
        return popover && popover->property("opened").toBool();
    }
};

TEST(HubInTheMainWindow, SendOrReceiveOpensTheLastChoiceOfTheHubBar) {
    MainWindowScene s;
    ASSERT_NE(s.window, nullptr);
    ASSERT_TRUE(s.commands.sendOrReceiveEnabled());
    auto* sendOrReceive = s.action(QStringLiteral("Send or Receive\u2026"));
    ASSERT_NE(sendOrReceive, nullptr);
    EXPECT_TRUE(sendOrReceive->property("enabled").toBool());
    ASSERT_NE(s.item(QStringLiteral("hubBar")), nullptr);

    // A fresh hub opens at sending to iPhone and iPad, a moment after the window is in front.
    QMetaObject::invokeMethod(sendOrReceive, "trigger");
    // No events have been processed since the trigger, so this shows that opening is put off and
    // does not happen within the command.
    EXPECT_FALSE(s.popoverOpen(QStringLiteral("chip-send-iPhone")));
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return s.popoverOpen(QStringLiteral("chip-send-iPhone")); }, 10));

    // A chip chosen by hand becomes what the menu opens next time.
    auto* chip = s.item(QStringLiteral("chip-receive-android"));
    // The click goes to the chip's centre in window coordinates. A chip of 80 by 30 placed at
    // (100, 200) would be clicked at (140, 215).
    QTest::mouseClick(s.window, Qt::LeftButton, Qt::NoModifier,
                      chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return s.popoverOpen(QStringLiteral("chip-receive-android")); }, 5));
    // Opening one chip's popover has to close the other's; two must not be open together.
    EXPECT_FALSE(s.popoverOpen(QStringLiteral("chip-send-iPhone")));
    QTest::keyClick(s.window, Qt::Key_Escape);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return !s.popoverOpen(QStringLiteral("chip-receive-android")); }, 5));
    // Escape closed the popover but must not clear the choice, so the menu returns to the Android
    // chip and not to the first one.
    QMetaObject::invokeMethod(sendOrReceive, "trigger");
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return s.popoverOpen(QStringLiteral("chip-receive-android")); }, 10));
    // The popover fits in the window.
    auto* popover = s.item(QStringLiteral("chip-receive-android"))
                        ->property("popover")
                        .value<QObject*>();
    // The content's corners are mapped to window coordinates, so its top may not be above 0 nor
    // its bottom below the window's height. The width is not checked.
    auto* content = popover->property("contentItem").value<QQuickItem*>();
    const auto box = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
    EXPECT_GE(box.top(), 0);
    EXPECT_LE(box.bottom(), s.window->height());
}

TEST(HubInTheMainWindow, SetUpAnotherDeviceShowsTheGuideSheet) {
    MainWindowScene s;
    ASSERT_NE(s.window, nullptr);
    auto* setUp = s.action(QStringLiteral("Set Up Another Device\u2026"));
    ASSERT_NE(setUp, nullptr);
    // The sheet is a popup and not an item of the visual tree, so it is looked up through the
    // object tree.
    auto* sheet = s.window->findChild<QObject*>(QStringLiteral("deviceGuideSheet"));
    ASSERT_NE(sheet, nullptr);
    // Read from the sheet at each use, so the test does not hold on to a guide from an earlier
    // opening.
    const auto guide = [&] { return sheet->property("guide").value<QQuickItem*>(); };

    QMetaObject::invokeMethod(setUp, "trigger");
    ASSERT_TRUE(testing::processEventsUntil([&] { return sheet->property("opened").toBool(); }, 5));
    ASSERT_NE(guide(), nullptr);
    EXPECT_EQ(guide()->property("kind").toString(), QStringLiteral("iPhone"));
    // Moves the guide off its starting page. Without this, the check after the second opening
    // could not tell a reset from a guide that was never changed.
    guide()->setProperty("kind", QStringLiteral("android"));

    // Return closes it, and the model's sheet is none again.
    QTest::keyClick(s.window, Qt::Key_Return);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !sheet->property("visible").toBool(); }, 5));
    EXPECT_EQ(s.model->sheetName(), QString());

    // Opened again, it starts at iPhone and iPad; a browser link closes it and the link sheet
    // is asked for once it has gone.
    QMetaObject::invokeMethod(setUp, "trigger");
    ASSERT_TRUE(testing::processEventsUntil([&] { return sheet->property("opened").toBool(); }, 5));
    EXPECT_EQ(guide()->property("kind").toString(), QStringLiteral("iPhone"));
    auto* share = testing::visualChild(guide(), QStringLiteral("shareViaLink"));
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isVisible());
    QMetaObject::invokeMethod(share, "clicked");
    // The model gives up the guide's sheet at once, but the request for the link sheet waits on
    // the hub's timers, which move by hand in this test. Advancing them by 0.35 releases it,
    // however long the real closing animation takes.
    EXPECT_EQ(s.model->sheetName(), QString());
    EXPECT_TRUE(s.browserLink->sheets.empty());
    s.wayTimers->advance(0.35);
    ASSERT_EQ(s.browserLink->sheets.size(), 1u);
    EXPECT_EQ(s.browserLink->sheets[0].kind, BrowserLinkSheetKind::Case::share);
    // The share sheet is asked for with no files chosen yet.
    EXPECT_TRUE(s.browserLink->sheets[0].urls.empty());
    EXPECT_TRUE(testing::processEventsUntil([&] { return !sheet->property("visible").toBool(); }, 5));
}

// What a screen reader does with the menu bar: it presses a title to open the menu and a command
// to run it, through the accessibility interface's actions.
bool pressAsAScreenReader(QObject* control) {
    // Gives false when the control has no accessible interface, no actions or no press among them.
    // True means that a press was offered and sent, not that it had an effect, so callers check
    // the result themselves. The interface belongs to Qt's cache and must not be deleted.
    auto* accessible = QAccessible::queryAccessibleInterface(control);
    auto* actions = accessible ? accessible->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

TEST(HubInTheMainWindow, MenuTitlesAndCommandsAnswerAScreenReadersPress) {
    MainWindowScene s;
    ASSERT_NE(s.window, nullptr);
    auto* bar = s.window->property("menuBar").value<QObject*>();
    ASSERT_NE(bar, nullptr);
    QQuickItem* title = nullptr;
    // Index 1 is the second menu of the bar. The title is compared below, with the ampersand that
    // marks its mnemonic, so that a reordered menu bar fails there and not in a later step.
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, 1));
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->property("text").toString(), "&View");
    auto* menu = title->property("menu").value<QObject*>();
    ASSERT_NE(menu, nullptr);

    ASSERT_TRUE(pressAsAScreenReader(title)) << "the title offers no press";
    EXPECT_TRUE(testing::processEventsUntil([&] { return menu->property("opened").toBool(); }, 10));

    ASSERT_TRUE(s.commands.toggleTransfersEnabled());
    // The title is asked of the commands, which supply the wording for the current state, instead
    // of being written out here.
    auto* toggle = s.action(s.commands.transfersTitle());
    ASSERT_NE(toggle, nullptr);
    const bool shown = s.model->showTransfers();
    QQuickItem* command = nullptr;
    for (int i = 0; i < menu->property("count").toInt() && !command; ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        // Entries are matched by the action they carry and not by their text. Entries without an
        // action give null and are passed over.
        if (entry && entry->property("action").value<QObject*>() == toggle)
            command = entry;
    }
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(pressAsAScreenReader(command)) << "the command offers no press";
    // Compared with the value recorded before the press, so the test works whether transfers start
    // out shown or hidden. No events run in between, so the command must act within the press.
    EXPECT_NE(s.model->showTransfers(), shown) << "the command did not run";
    EXPECT_TRUE(testing::processEventsUntil([&] { return !menu->property("opened").toBool(); }, 10))
        << "the menu stays open after its command ran";
}

}  // namespace
}  // namespace tidewick::app
