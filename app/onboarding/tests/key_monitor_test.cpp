// The key monitor on a real (offscreen) window: it takes the arrows and Escape only when no
// control needs them, no modifier is held, no modal pop-up is open and its window has the
// keyboard; a taken key goes no further, any other reaches the focused item unchanged.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/tests/board_test_support.h"

namespace tidewick::app {
namespace {

const char* const kKeyScene = R"(
import QtQuick
import QtQuick.Controls
import Tidewick.App

Window {
    id: root
    width: 400; height: 300; visible: true
    property var actions: []
    property var passed: []
    property alias monitor: monitor
    property alias popup: popup
    QuillionOnboardingKeyMonitor {
        id: monitor
        page: 1; pageCount: 3
        onPerform: action => root.actions = root.actions.concat([action])
    }
    Column {
        Item {
            objectName: "plain"; width: 50; height: 20; focus: true
            // The keys that matter here (QTest also presses the modifier keys themselves).
            Keys.onPressed: event => {
                if ([Qt.Key_Left, Qt.Key_Right, Qt.Key_Escape].includes(event.key))
                    root.passed = root.passed.concat(["plain:" + event.key]) }
        }
        Slider { objectName: "slider"; from: 0; to: 10; value: 5; stepSize: 1 }
        TextField {
            objectName: "field"; width: 100
            Keys.onEscapePressed: event => {
                root.passed = root.passed.concat(["field:escape"]); event.accepted = false }
        }
    }
    Popup { id: popup; modal: true; width: 50; height: 50 }
}
)";

struct KeyScene {
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    KeyScene() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.loadData(kKeyScene);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window) {
            window->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
    }
    QQuickItem* item(const char* name) {
        return testing::visualChild(window->contentItem(), QString::fromLatin1(name));
    }
    QStringList actions() { return window->property("actions").toStringList(); }
    QStringList passed() { return window->property("passed").toStringList(); }
    void focus(const char* name) {
        item(name)->forceActiveFocus();
        QCoreApplication::processEvents();
    }
    QObject* monitor() { return window->property("monitor").value<QObject*>(); }
};

TEST(OnboardingKeyMonitor, TakesArrowsOnlyWhereNothingElseNeedsThem) {
    KeyScene s;
    ASSERT_NE(s.window, nullptr);
    s.focus("plain");
    QTest::keyClick(s.window, Qt::Key_Right);
    QTest::keyClick(s.window, Qt::Key_Left);
    QTest::keyClick(s.window, Qt::Key_Escape);
    EXPECT_EQ(s.actions(), (QStringList{"next", "back", "dismiss"}));
    EXPECT_TRUE(s.passed().isEmpty());  // taken keys go no further

    // Modifiers: the key passes on; the keypad flag of arrow keys does not count.
    QTest::keyClick(s.window, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(s.window, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(s.passed(), (QStringList{QStringLiteral("plain:%1").arg(Qt::Key_Left),
                                       QStringLiteral("plain:%1").arg(Qt::Key_Right)}));
    QTest::keyClick(s.window, Qt::Key_Right, Qt::KeypadModifier);
    EXPECT_EQ(s.actions().size(), 4);

    // A slider moves and the page stays.
    s.focus("slider");
    auto* slider = s.item("slider");
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_EQ(slider->property("value").toDouble(), 6);
    EXPECT_EQ(s.actions().size(), 4);

    // Escape while a text field is edited reaches the field.
    s.focus("field");
    QTest::keyClick(s.window, Qt::Key_Escape);
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_EQ(s.actions().size(), 4);
    EXPECT_TRUE(s.passed().contains(QStringLiteral("field:escape")));
}

TEST(OnboardingKeyMonitor, SwitchesPagesPopupsAndOtherWindows) {
    KeyScene s;
    ASSERT_NE(s.window, nullptr);
    s.focus("plain");
    const auto passedRight = QStringLiteral("plain:%1").arg(Qt::Key_Right);

    // On the last page the right arrow is not taken.
    s.monitor()->setProperty("page", 2);
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_EQ(s.passed(), QStringList{passedRight});
    s.monitor()->setProperty("page", 1);

    // Escape kept for the window.
    s.monitor()->setProperty("escapeDismisses", false);
    QTest::keyClick(s.window, Qt::Key_Escape);
    EXPECT_EQ(s.passed().size(), 2);
    s.monitor()->setProperty("escapeDismisses", true);

    // Switched off: nothing is taken.
    s.monitor()->setProperty("isEnabled", false);
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_EQ(s.passed().size(), 3);
    s.monitor()->setProperty("isEnabled", true);

    // A modal pop-up open over the page.
    auto* popup = s.window->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(testing::processEventsUntil([&] { return popup->property("opened").toBool(); }, 5));
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_TRUE(s.actions().isEmpty());
    QMetaObject::invokeMethod(popup, "close");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !popup->property("visible").toBool(); }, 5));
    s.focus("plain");

    // Another window has the keyboard: keys there, and keys sent to this one, are left alone.
    QQuickWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_Right);
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_TRUE(s.actions().isEmpty());

    // Back in front, the monitor works again.
    s.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.window));
    s.focus("plain");
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_EQ(s.actions(), QStringList{"next"});
}

}  // namespace
}  // namespace tidewick::app
