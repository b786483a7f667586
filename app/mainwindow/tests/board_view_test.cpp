// The content view in a window: Tab reaches the cards, arrows move, Return and Space act, the
// menu key opens the card's menu; and the screenshots of the board for review.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <fstream>
#include <functional>
#include <memory>

#include "app/mainwindow/device_board_presenter.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/sending/send_tray.h"
#include "app/troubleshooter/troubleshooter.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::boardPeer;
using testing::visualChild;

struct ViewFixture : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    QQmlEngine engine;

    ViewFixture() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("boardModel"), model.get());
        // The radar reads the program's model by its context name.
        engine.rootContext()->setContextProperty(QStringLiteral("appModel"), model.get());
    }
    QUrl view(const std::string& name, const std::string& object) {
        const fs::path file = folder.path() / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport Tidewick.App\n" << object << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    void publish(std::vector<Peer> peers) { model->handle(EngineEvent::peers(std::move(peers))); }
    // The content view in a window that is shown and asked to be active.
    std::unique_ptr<QQuickView> showContent(const std::string& name) {
        auto shown = std::make_unique<QQuickView>(&engine, nullptr);
        shown->setSource(
            view(name, "ContentView { width: 800; height: 560; appModel: boardModel }"));
        EXPECT_EQ(shown->status(), QQuickView::Ready)
            << shown->errors().value(0).toString().toStdString();
        shown->show();
        shown->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        return shown;
    }
};

QQuickItem* activeCard(QQuickView& view) {
    auto* item = view.activeFocusItem();
    while (item && !item->objectName().startsWith(QLatin1String("card-")))
        item = item->parentItem();
    return item;
}

TEST(BoardView, KeyboardReachesAndMovesBetweenCards) {
    ViewFixture f;
    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron"), boardPeer("c", "Crane")});
    QQuickView view(&f.engine, nullptr);
    view.setSource(f.view("keys", "ContentView { width: 800; height: 560; appModel: boardModel }"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* board = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("deviceBoard"));
    ASSERT_NE(board, nullptr);
    auto* presenter = qvariant_cast<DeviceBoardPresenter*>(board->property("presenter"));
    ASSERT_NE(presenter, nullptr);
    presenter->setTimers(f.timers);
    presenter->setDesktop(f.desktop);
    EXPECT_EQ(presenter->arrangement(), "diruziz");

    // The window's own buttons (the transfers toggle) come first in the Tab order; the first
    // card Tab reaches is the first device's.
    QQuickItem* card = nullptr;
    for (int presses = 0; presses < 8 && !card; ++presses) {
        QTest::keyClick(&view, Qt::Key_Tab);
        card = activeCard(view);
    }
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), "card-a");
    EXPECT_EQ(f.model->focusedPeerID, "a");

    QTest::keyClick(&view, Qt::Key_Right);
    ASSERT_NE(activeCard(view), nullptr);
    EXPECT_EQ(activeCard(view)->objectName(), "card-b");
    QTest::keyClick(&view, Qt::Key_Up);  // one row: stays
    EXPECT_EQ(activeCard(view)->objectName(), "card-b");
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(activeCard(view)->objectName(), "card-c");
    EXPECT_EQ(f.model->focusedPeerID, "c");

    // Focus set elsewhere in the application moves to that card.
    f.model->setFocusedPeerID("a");
    QCoreApplication::processEvents();
    EXPECT_EQ(activeCard(view)->objectName(), "card-a");

    // Return picks files for the focused device; Space with an empty tray does nothing.
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(f.chooser->requests.size(), 1u);
    EXPECT_EQ(f.chooser->requests.back(), "Choose files or folders to send to Otter.");
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(f.chooser->requests.size(), 1u);

    // The menu key opens the card's menu with its entries and their states.
    QTest::keyClick(&view, Qt::Key_Menu);
    auto* menu = board->findChild<QObject*>(QStringLiteral("cardMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->property("visible").toBool());
    QStringList titles;
    QList<bool> enabled;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && !item->property("text").toString().isEmpty()) {
            titles << item->property("text").toString();
            enabled << item->property("enabled").toBool();
        }
    }
    EXPECT_EQ(titles,
              (QStringList{"Send Files…", "Send Text…", "Add to Favourites", "Copy Address"}));
    EXPECT_EQ(enabled, (QList<bool>{false, false, true, true}));  // no engine runs here
    // From the keyboard it opens on its first enabled item, where Down goes on from.
    QQuickItem* current = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, current),
                              Q_ARG(int, menu->property("currentIndex").toInt()));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->property("text").toString(), QStringLiteral("Add to Favourites"));

    // A screen reader presses every item through its action, as the keyboard does: Copy Address
    // copies the device's address and closes the menu.
    QQuickItem* copy = nullptr;
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (!item || item->property("text").toString().isEmpty())
            continue;
        auto* face = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr) << item->property("text").toString().toStdString();
        EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            << item->property("text").toString().toStdString();
        if (item->property("text").toString() == QStringLiteral("Copy Address"))
            copy = item;
    }
    ASSERT_NE(copy, nullptr);
    const auto copiedBefore = f.desktop->copied.size();
    QAccessible::queryAccessibleInterface(copy)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    EXPECT_EQ(f.desktop->copied.size(), copiedBefore + 1);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !menu->property("visible").toBool(); }, 10));
}

// Focus leaving the board clears the model's mirror; moving between cards never does.
TEST(BoardView, FocusLeavingTheBoardClearsTheMirror) {
    ViewFixture f;
    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron")});
    QQuickView view(&f.engine, nullptr);
    view.setSource(f.view("leave",
                          "Item { width: 800; height: 600\n"
                          "  ContentView { width: 800; height: 560; appModel: boardModel }\n"
                          "  TextInput { objectName: \"outside\"; y: 570; width: 100 }\n"
                          "}"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(testing::processEventsUntil([&] { return view.isActive(); }, 5));

    f.model->setFocusedPeerID("a");
    ASSERT_TRUE(testing::processEventsUntil([&] { return activeCard(view) != nullptr; }, 5));
    QTest::keyClick(&view, Qt::Key_Right);
    QCoreApplication::processEvents();
    ASSERT_NE(activeCard(view), nullptr);
    EXPECT_EQ(activeCard(view)->objectName(), "card-b");
    EXPECT_EQ(f.model->focusedPeerID, "b");

    auto* outside = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("outside"));
    ASSERT_NE(outside, nullptr);
    outside->forceActiveFocus();
    EXPECT_TRUE(testing::processEventsUntil([&] { return !f.model->focusedPeerID; }, 5));
    EXPECT_EQ(activeCard(view), nullptr);
}

// A device arriving on the diruziz fades its card in, one leaving fades a still copy out; the
// grid brings its new cards in the same way.
TEST(BoardView, CardsEnterAndLeaveTheBoard) {
    ViewFixture f;
    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron")});
    QQuickView view(&f.engine, nullptr);
    view.setSource(
        f.view("enter", "ContentView { width: 800; height: 560; appModel: boardModel }"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(100);
    auto* first = visualChild(view.contentItem(), QStringLiteral("card-a"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->opacity(), 1);  // present from the start: no entrance

    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron"), boardPeer("c", "Crane")});
    QCoreApplication::processEvents();
    auto* entering = visualChild(view.contentItem(), QStringLiteral("card-c"));
    ASSERT_NE(entering, nullptr);
    EXPECT_LT(entering->opacity(), 1);
    EXPECT_TRUE(testing::processEventsUntil([&] { return entering->opacity() >= 1; }, 5));

    f.publish({boardPeer("a", "Otter"), boardPeer("c", "Crane")});
    QCoreApplication::processEvents();
    EXPECT_EQ(visualChild(view.contentItem(), QStringLiteral("card-b")), nullptr);
    QQuickItem* leaving = nullptr;
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            leaving = visualChild(view.contentItem(), QStringLiteral("leavingCard"));
            return leaving != nullptr;
        },
        5));
    EXPECT_EQ(leaving->property("alias").toString(), "Heron");
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return visualChild(view.contentItem(), QStringLiteral("leavingCard")) == nullptr; },
        5));

    // In the grid a new card scales and fades in the same way.
    std::vector<Peer> many;
    for (const auto* id : {"a", "c", "d", "e", "f"})
        many.push_back(boardPeer(id, id));
    f.publish(many);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            auto* card = visualChild(view.contentItem(), QStringLiteral("card-f"));
            return card && card->opacity() >= 1;
        },
        5));
    many.push_back(boardPeer("g", "g"));
    f.publish(many);
    QCoreApplication::processEvents();
    auto* added = visualChild(view.contentItem(), QStringLiteral("card-g"));
    ASSERT_NE(added, nullptr);
    EXPECT_LT(added->property("appear").toDouble(), 1);
    EXPECT_EQ(QQmlListReference(added, "transform").count(), 1);
    EXPECT_TRUE(testing::processEventsUntil([&] { return added->opacity() >= 1; }, 5));
    // Once in, the card keeps no transform: one would stop the renderer batching its drawing.
    EXPECT_EQ(QQmlListReference(added, "transform").count(), 0);
}

// Staged files open the picker at the board; Escape in it drops them and closes it.
TEST(BoardView, PickerOpensWithStagedFilesAndEscapeCancels) {
    ViewFixture f;
    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron")});
    QQuickView view(&f.engine, nullptr);
    view.setSource(
        f.view("picker", "ContentView { width: 800; height: 560; appModel: boardModel }"));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* popup = view.rootObject()->findChild<QObject*>(QStringLiteral("devicePickerPopup"));
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->property("visible").toBool());

    f.model->stage({f.folder.path() / "one.txt", f.folder.path() / "two.txt"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return popup->property("opened").toBool(); }, 5));
    auto* title = visualChild(view.contentItem(), QStringLiteral("pickerTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "Send 2 files to…");
    EXPECT_NE(visualChild(view.contentItem(), QStringLiteral("pickerRow-b")), nullptr);

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(f.model->stagedURLs().empty());
    EXPECT_FALSE(f.model->showDevicePicker());
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return !popup->property("visible").toBool(); }, 5));
}

// The sheets the model asks for come on screen over the content: the troubleshooter from each
// place that asks for it, and the pairing sheet from a card's menu; Escape closes each and
// clears the request.
TEST(BoardView, SheetsAskedOfTheModelComeOnScreen) {
    ViewFixture f;
    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron")});
    // The troubleshooter's checks stay on this machine: the captive probe asks the loopback and
    // no firewall tool answers.
    auto& checks = TroubleshooterEnvironment::shared();
    const auto savedChecks = checks;
    checks.captiveHost = "127.0.0.1";
    checks.captivePort = 9;
    checks.run = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<ToolOutput>();
    };
    checks.firewallRoot = "/nonexistent";
    const auto shown = f.showContent("sheets");
    ASSERT_FALSE(HasFailure());
    auto& view = *shown;
    auto* board = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("deviceBoard"));
    ASSERT_NE(board, nullptr);
    auto* presenter = qvariant_cast<DeviceBoardPresenter*>(board->property("presenter"));
    ASSERT_NE(presenter, nullptr);
    auto* troubleshooter =
        view.rootObject()->findChild<QObject*>(QStringLiteral("troubleshooterSheet"));
    ASSERT_NE(troubleshooter, nullptr);

    const std::vector<std::pair<const char*, std::function<void()>>> askers{
        {"help menu and radar", [&] { f.model->showTroubleshooter(); }},
        {"device picker", [&] { presenter->pickerTroubleshooter(); }},
    };
    for (const auto& [where, ask] : askers) {
        ask();
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return troubleshooter->property("opened").toBool(); }, 5))
            << where;
        EXPECT_NE(visualChild(view.contentItem(), QStringLiteral("troubleshooterView")), nullptr)
            << where;
        QTest::keyClick(&view, Qt::Key_Escape);
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return !troubleshooter->property("visible").toBool(); }, 5))
            << where;
        EXPECT_EQ(f.model->sheetName(), "") << where;
    }

    auto* host = visualChild(view.rootObject(), QStringLiteral("pairingSheetHost"));
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->isVisible());
    presenter->triggerMenuItem(QStringLiteral("a"), QStringLiteral("pair"));
    ASSERT_TRUE(testing::processEventsUntil([&] { return host->isVisible(); }, 5));
    auto* sheet = host->findChild<QObject*>(QStringLiteral("pairingSheetModel"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->property("mode").toString(), "enterCode");
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !host->isVisible(); }, 5));
    EXPECT_FALSE(f.model->devices().pairingRequest.has_value());
    checks = savedChecks;
}

// Names from the network stay inside their cards, one line each, and the cards never overlap.
TEST(BoardView, HostileNamesStayInTheirCards) {
    ViewFixture f;
    f.publish({boardPeer("empty", ""), boardPeer("long", std::string(2000, 'W')),
               boardPeer("rtl", "\u05E9\u05DC\u05D5\u05DD \u202Eevil"),
               boardPeer("ctl", "a\x01\x07<b>bold</b><img src=\"http://example.invalid/x.png\">")});
    QQuickView view(&f.engine, nullptr);
    view.setSource(
        f.view("hostile", "ContentView { width: 800; height: 560; appModel: boardModel }"));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QList<QRectF> frames;
    for (const char* id : {"empty", "long", "rtl", "ctl"}) {
        auto* card = visualChild(view.rootObject(), QStringLiteral("card-") + id);
        ASSERT_NE(card, nullptr) << id;
        EXPECT_EQ(card->width(), 150) << id;
        const QRectF frame = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        for (const auto& other : frames)
            EXPECT_FALSE(frame.intersects(other)) << id;
        frames << frame;
        // Every text in the card is plain and fits its width.
        std::vector<QQuickItem*> items{card};
        for (std::size_t i = 0; i < items.size(); ++i)
            for (auto* child : items[i]->childItems())
                items.push_back(child);
        for (auto* text : items) {
            if (!text->inherits("QQuickText"))
                continue;
            EXPECT_EQ(text->property("textFormat").toInt(), 0) << id;  // Text.PlainText
            EXPECT_LE(text->width(), 150) << id;
        }
    }
}

// Screenshots of the board, light and dark, in the build folder's "snapshots".
TEST(BoardView, Snapshots) {
    ViewFixture f;
    const fs::path folder = fs::current_path() / "snapshots";
    const auto url = f.view("board", "ContentView { appModel: boardModel }");
    const QSizeF size(780, 540);
    auto shoot = [&](const std::string& name) {
        QuillionSnapshot::renderBoth(f.engine, url, size, name, folder);
        EXPECT_TRUE(fs::exists(folder / (name + "-light.png"))) << name;
        EXPECT_TRUE(fs::exists(folder / (name + "-dark.png"))) << name;
    };
    shoot("board-empty");
    f.publish({boardPeer("a", "Otter", "Pixel 8"),
               boardPeer("b", "Studio", "Mac mini", LSDeviceType::desktop),
               boardPeer("c", "A very long name for the kitchen tablet by the window", std::nullopt,
                         LSDeviceType::web)});
    shoot("board-3");
    f.model->handle(EngineEvent::transfer(testing::runningTransfer("a", 0.42)));
    // The transfers column opened with the transfer; the boards show without it.
    f.model->setShowTransfers(false);
    // Something waits in the tray, with Studio picked as its recipient.
    auto& tray = SendTray::shared();
    tray.setContent(SendTray::Content{SendTray::Content::Kind::text, {}, "hello"});
    tray.toggleRecipient("b");
    shoot("board-transfer");
    tray.toggleRecipient("b");
    tray.setContent(std::nullopt);
    f.publish(testing::manyPeers(12));
    shoot("board-12");
    f.publish(testing::manyPeers(60));
    shoot("board-60");
    f.publish({boardPeer("a", "Otter", "Pixel 8"),
               boardPeer("b", "Studio", "Mac mini", LSDeviceType::desktop),
               boardPeer("c", "Heron", "Ubuntu", LSDeviceType::desktop)});
    f.model->stage({f.folder.path() / "one.txt", f.folder.path() / "two.txt"});
    shoot("board-picker");
}

}  // namespace
}  // namespace tidewick::app
