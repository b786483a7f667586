// Commands that other parts put into the File menu: they land before its first separator, the
// tree lists every item as the menu draws it, and every item's shortcut still does its work.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/core/tests/core_test_support.h"

namespace tidewick::app {
namespace {

// Each action only adds its name to `fired`, so a test can press Quit and carry on. `drawn` asks
// the menu for its items by index, while `listed` walks the children of its content item depth
// first and keeps those that are menu items, leaving out helper items. Separators have no text and
// appear as "-" in both, which makes the two lists directly comparable.
constexpr auto scene = R"(
import QtQuick
import QtQuick.Controls
import Tidewick.App

ApplicationWindow {
    id: window
    width: 400; height: 300
    property var fired: []
    function note(name) { fired = fired.concat([name]) }
    menuBar: MenuBar {
        CommandMenu {
            title: "&File"
            Action { text: "Pick Files"; shortcut: "Ctrl+O"; onTriggered: window.note("pick") }
            MenuSeparator {}
            Action { text: "Settings"; shortcut: "Ctrl+,"; onTriggered: window.note("settings") }
            Action { text: "Quit"; shortcut: "Ctrl+Q"; onTriggered: window.note("quit") }
        }
    }
    readonly property Action share: Action {
        text: "Share"; shortcut: "Ctrl+Shift+S"; onTriggered: window.note("share")
    }
    readonly property Action receive: Action {
        text: "Receive"; shortcut: "Ctrl+Shift+L"; onTriggered: window.note("receive")
    }
    function fileMenu() { return menuBar.menuAt(0) }
    function install() {
        FileMenu.insertCommand(menuBar.menuAt(0), share)
        FileMenu.insertCommand(menuBar.menuAt(0), receive)
    }
    // What the menu draws, top to bottom, and the order of its items in the item tree (the one a
    // screen reader reads).
    function drawn() {
        const menu = menuBar.menuAt(0)
        const names = []
        for (let i = 0; i < menu.count; ++i)
            names.push(menu.itemAt(i).text || "-")
        return names
    }
    function listed() {
        const menu = menuBar.menuAt(0)
        const entries = []
        for (let i = 0; i < menu.count; ++i)
            entries.push(menu.itemAt(i))
        const names = []
        const walk = function (item) {
            if (entries.indexOf(item) >= 0)
                names.push(item.text || "-")
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(menu.contentItem)
        return names
    }
}
)";

// The engine is declared before the window, so the window is destroyed first; QML objects must not
// outlive their engine.
struct FileMenuScene {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    FileMenuScene() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The text has no file behind it, so this name is what error messages show.
        component.setData(scene, QUrl(QStringLiteral("file_menu_test.qml")));
        // The cast gives null both when creation failed and when the root is no window. A
        // constructor cannot use ASSERT, so the failure is only recorded here and the test has to
        // check `window` before it goes on.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window)
            ADD_FAILURE() << component.errorString().toStdString();
    }
    // Untyped QML functions return a QVariant, and the return argument must name that type for the
    // call to be matched. The list is joined into one string so that a failure shows the whole
    // order.
    std::string call(const char* function) {
        QVariant result;
        QMetaObject::invokeMethod(window.get(), function, Q_RETURN_ARG(QVariant, result));
        return result.toStringList().join(", ").toStdString();
    }
    std::string fired() {
        return window->property("fired").toStringList().join(", ").toStdString();
    }
    // Waits for the end of each transition: `opened` turns true once the menu has finished
    // opening, and `visible` turns false once it has finished closing. Without the waits, the next
    // step could meet a menu that is still moving.
    void openAndClose() {
        QVariant menu;
        QMetaObject::invokeMethod(window.get(), "fileMenu", Q_RETURN_ARG(QVariant, menu));
        auto* file = menu.value<QObject*>();
        ASSERT_NE(file, nullptr);
        QMetaObject::invokeMethod(file, "open");
        testing::processEventsUntil([&] { return file->property("opened").toBool(); }, 5);
        QMetaObject::invokeMethod(file, "close");
        testing::processEventsUntil([&] { return !file->property("visible").toBool(); }, 5);
    }
};

// Installed before the window shows (as the application does) and after its menu was open once.
TEST(FileMenu, InsertedCommandsComeBeforeTheSeparatorInTheTreeAndEveryShortcutWorks) {
    for (const bool openedFirst : {false, true}) {
        SCOPED_TRACE(openedFirst ? "menu opened before" : "installed at once");
        // Built anew for each round, so the menu has no inserted commands yet and `fired` is
        // empty.
        FileMenuScene s;
        ASSERT_NE(s.window, nullptr);
        s.window->show();
        ASSERT_TRUE(testing::processEventsUntil([&] { return s.window->isExposed(); }, 10));
        if (openedFirst)
            s.openAndClose();
        QMetaObject::invokeMethod(s.window.get(), "install");
        // In both rounds the menu is opened after the insertion, so the lists below describe a
        // menu that has really been shown with the new items.
        s.openAndClose();

        // Share is inserted first and Receive second. Each lands directly before the separator, so
        // they keep the order in which they were installed.
        const std::string order = "Pick Files, Share, Receive, -, Settings, Quit";
        EXPECT_EQ(s.call("drawn"), order);
        EXPECT_EQ(s.call("listed"), order);

        // Shortcuts of a window work only while it is active, so the key presses have to wait for
        // that.
        s.window->requestActivate();
        testing::processEventsUntil([&] { return s.window->isActive(); }, 5);
        // The keys are pressed in an order that differs from the menu's, so the recorded names
        // follow the presses and not the position of the items.
        QTest::keyClick(s.window.get(), Qt::Key_Q, Qt::ControlModifier);
        QTest::keyClick(s.window.get(), Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(s.window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(s.window.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(s.window.get(), Qt::Key_Comma, Qt::ControlModifier);
        // The exact string shows that each press ran its own action once and no other, for the two
        // inserted commands as well as the built-in ones.
        EXPECT_EQ(s.fired(), "quit, pick, share, receive, settings");
    }
}

}  // namespace
}  // namespace tidewick::app
