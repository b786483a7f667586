// The board over the running application model with two more live engines on loopback, inside
// a private network namespace: cards with names and kinds, a file dropped on a card arrives
// whole while the route and the card show it, the picker sends and cancels, and a device that
// goes away mid-transfer leaves the board sound.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <fstream>

#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/device_board_presenter.h"
#include "app/mainwindow/tests/live_model_fixture.h"
#include "app/sending/send_tray.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/identity_store.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::visualChild;

std::string sha256Of(const fs::path& file) {
    // sha256sum prints 64 hex digits and then the file name; the cut drops the name, so files in
    // different folders can be compared.
    return tidewick::testing::commandOutput("sha256sum '" + file.string() + "'").substr(0, 64);
}

QUrl urlOf(const fs::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

struct LiveBoard : testing::LiveModelFixture {
    LiveBoard() : LiveModelFixture(53517) {}
    // Both are needed: the engines run in the namespace, and the received files are compared by
    // checksum.
    bool ready() const { return lan.ready() && tidewick::testing::haveTool("sha256sum"); }
};

// The steps share one run and depend on their order: outgoing transfers are counted from the
// start, the first to Otter, the second to Heron and the third to Heron as it leaves.
TEST(BoardLive, CardsDropsPickerAndADeviceThatLeaves) {
    LiveBoard f;
    if (!f.ready())
        GTEST_SKIP() << "needs root, `ip netns` and sha256sum: " << f.lan.error();
    // Declared before the engines, so the folders are removed only after the engines that use them
    // are gone.
    tidewick::testing::ScratchFolder otterFolder("board-otter"), heronFolder("board-heron");
    app::testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "MacBook");
    app::testing::LanEngine heron(f.lan, heronFolder.path(), f.port + 2, "Heron", "Ubuntu");

    AppModel model(f.environment());
    SendTray tray;
    // Declared after the model and the tray it points to, so it is destroyed before them.
    DeviceBoardPresenter board;
    // These timers move only when the test advances them, so the arrival mark cannot expire during
    // a slow step.
    board.setTimers(f.timers);
    board.setDesktop(f.desktop);
    board.setTray(&tray);
    board.setAppModel(&model);
    board.setBoardWidth(780);
    board.setBoardHeight(480);

    model.setDiscoveryIntroduced(true);
    model.start();
    // The start completes through the event loop; peers are added only once the server listens.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(f.port); }));
    EXPECT_TRUE(board.running());
    for (int port : {f.port + 1, f.port + 2}) {
        // Three states: no value while the answer is pending, an empty string for success, else
        // the error text, which the assertion below then prints.
        std::optional<QString> added;
        model.addPeer("127.0.0.1:" + std::to_string(port),
                      [&](std::exception_ptr error, const Peer&) {
                          added = error ? errorMessage(error) : "";
                      });
        ASSERT_TRUE(testing::processEventsUntil([&] { return added.has_value(); }));
        ASSERT_EQ(*added, "");
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return board.cards()->count() == 2; }));
    EXPECT_EQ(board.arrangement(), "diruziz");
    // Looked up by alias, so the test does not depend on the order of the cards.
    std::map<QString, BoardCard> cards;
    for (const auto& card : board.cards()->rows())
        cards[card.alias] = card;
    ASSERT_EQ(cards.count("Otter"), 1u);
    ASSERT_EQ(cards.count("Heron"), 1u);
    EXPECT_EQ(cards["Otter"].platformLabel, "MacBook");
    EXPECT_EQ(cards["Otter"].symbolName, "laptopcomputer");
    EXPECT_EQ(cards["Heron"].platformLabel, "Ubuntu");
    EXPECT_EQ(cards["Heron"].symbolName, "pc");
    const auto otterID = QString::fromStdString(cards["Otter"].fingerprint);
    const auto heronID = QString::fromStdString(cards["Heron"].fingerprint);

    // A file dropped on Otter's card: the route sails and the ring fills while it runs.
    const auto big = f.folder.path() / "big.bin";
    // 96 << 20 is 96 MiB, enough work for the board to report progress before the transfer ends.
    testing::writeScratchBytes(big, 96 << 20);
    bool sailed = false, ringShown = false;
    // Sailing and the ring are passing states, gone again when the wait below returns. The flags
    // therefore latch: once seen, they stay true.
    auto watch = [&] {
        for (const auto& route : board.routes()->rows())
            if (route.id == otterID.toStdString() &&
                std::holds_alternative<DiruzizRouteInfo::Traffic::Sailing>(route.traffic.value))
                sailed = true;
        // A card that is absent has a negative row, and a negative progress means that no ring is
        // shown.
        const auto row = board.cards()->indexOf(otterID);
        if (row >= 0 && board.cards()->rows()[static_cast<std::size_t>(row)].progress >= 0)
            ringShown = true;
    };
    // Connected before the drop, so that the first updates are not missed.
    QObject::connect(board.routes(), &QAbstractItemModel::dataChanged, &board, watch);
    QObject::connect(board.cards(), &QAbstractItemModel::dataChanged, &board, watch);
    ASSERT_TRUE(board.dropOnCard(otterID, {urlOf(big)}));
    // Counts transfers that ended in any way, failures included, so the final state is checked
    // separately after each wait.
    auto outgoingEnded = [&](std::size_t count) {
        std::size_t ended = 0;
        for (const auto& transfer : model.transfers())
            if (transfer.direction == TransferDirection::outgoing && !transfer.state.isActive())
                ++ended;
        return ended >= count;
    };
    ASSERT_TRUE(testing::processEventsUntil([&] { return outgoingEnded(1); }, 120));
    EXPECT_EQ(model.transfers().front().state.kind, TransferState::Kind::finished);
    EXPECT_TRUE(sailed);
    EXPECT_TRUE(ringShown);
    EXPECT_EQ(sha256Of(otter.inbox / "big.bin"), sha256Of(big));
    // The arrival mark, then idle again after 1.6 s.
    auto trafficOf = [&](const QString& id) {
        // A device without a route gives an empty string, which matches neither of the names
        // expected below.
        for (const auto& route : board.routes()->rows())
            if (route.id == id.toStdString())
                return DiruzizRoutesModel::trafficName(route.traffic);
        return QString();
    };
    EXPECT_EQ(trafficOf(otterID), "arrived");
    EXPECT_LT(
        board.cards()->rows()[static_cast<std::size_t>(board.cards()->indexOf(otterID))].progress,
        0);
    // Just past the 1.6 s of the mark, without waiting in real time.
    f.timers->advance(1.7);
    EXPECT_EQ(trafficOf(otterID), "idle");

    // The picker sends staged files to the device picked; Cancel drops them.
    const auto small = f.folder.path() / "notes.txt";
    testing::writeScratchBytes(small, 300'000);
    // A drop on the board itself names no device, so the files are staged and the picker asks for
    // one.
    board.dropOnBoard({urlOf(small)});
    EXPECT_TRUE(board.showDevicePicker());
    EXPECT_EQ(board.pickerTitle(), "Send 1 file to…");
    board.pickerSend(heronID);
    EXPECT_FALSE(board.showDevicePicker());
    // Sending takes the files out of the staging area; left there, they would show up in the next
    // send.
    EXPECT_TRUE(model.stagedURLs().empty());
    ASSERT_TRUE(testing::processEventsUntil([&] { return outgoingEnded(2); }, 60));
    EXPECT_EQ(sha256Of(heron.inbox / "notes.txt"), sha256Of(small));
    // Taken before the cancelled round, to show that Cancel starts no transfer.
    const auto sentCount = model.transfers().size();
    board.dropOnBoard({urlOf(small)});
    board.pickerCancel();
    EXPECT_TRUE(model.stagedURLs().empty());
    EXPECT_FALSE(board.showDevicePicker());
    EXPECT_EQ(model.transfers().size(), sentCount);

    // Heron goes away while a transfer to it runs: the transfer ends, or, once Heron holds a
    // part of the file, waits for Heron to come back with it; the board stays sound.
    const auto huge = f.folder.path() / "huge.bin";
    testing::writeScratchBytes(huge, 256 << 20);
    ASSERT_TRUE(board.dropOnCard(heronID, {urlOf(huge)}));
    // Waits for the ring, so that Heron stops in the middle of the transfer and not before it
    // began.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        const auto row = board.cards()->indexOf(heronID);
        return row >= 0 && board.cards()->rows()[static_cast<std::size_t>(row)].progress >= 0;
    }));
    heron.stop();
    // Which of the two happens depends on how far Heron got. A paused transfer may still count as
    // active, so waiting for the third end alone could run into the time limit.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return outgoingEnded(3) || model.transfers().front().pause.has_value(); }, 300));
    // A copy, so the checks below all look at the same moment; the transfer started last is
    // expected at the front.
    const auto sending = model.transfers().front();
    EXPECT_NE(sending.state.kind, TransferState::Kind::finished);
    if (sending.pause) {
        EXPECT_EQ(sending.pause->kind, TransferPause::Kind::waitingForDevice);
        EXPECT_NE(sending.files.at(0).state, TransferFileState::done());
    }
    const auto row = board.cards()->indexOf(heronID);
    // The card may have left with its device, and a waiting transfer may keep its ring, so the
    // ring must be gone only when the transfer has ended and the card remains.
    if (!sending.pause && row >= 0) {
        EXPECT_LT(board.cards()->rows()[static_cast<std::size_t>(row)].progress, 0);
    }
    // The board still answers a focus move after the loss.
    EXPECT_TRUE(board.moveFocus(3));
}

// The same board in a window on a real X display (run by the Xvfb script): the card shows, a
// file dragged onto it through the window arrives whole, and the route shows the arrival mark.
TEST(BoardLive, OnARealDisplay) {
    // Checked before the fixture is built, so other platforms skip without setting up a network.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs on an X display (board_live_xvfb.sh)";
    LiveBoard f;
    if (!f.ready())
        GTEST_SKIP() << "needs root, `ip netns` and sha256sum: " << f.lan.error();
    tidewick::testing::ScratchFolder otterFolder("board-window-otter");
    app::testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "MacBook");

    AppModel model(f.environment());
    // A fatal assertion inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(testing::startWithPeer(model, f, f.port + 1));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The window's root binds its own appModel property to this name. Written as "appModel:
    // appModel" the binding would refer to itself. Both names are set before the source loads, so
    // they resolve at once.
    engine.rootContext()->setContextProperty(QStringLiteral("boardModel"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("appModel"), &model);
    const auto qml = f.folder.path() / "window.qml";
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // view reads it.
    std::ofstream(qml) << "import QtQuick\nimport Tidewick.App\n"
                          "ContentView { width: 800; height: 560; appModel: boardModel }\n";
    QQuickView view(&engine, nullptr);
    view.setSource(urlOf(qml));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* boardItem = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("deviceBoard"));
    ASSERT_NE(boardItem, nullptr);
    // QML creates this presenter, so the test fetches it from the item and swaps in its own timers
    // and desktop before anything is dropped.
    auto* board = qvariant_cast<DeviceBoardPresenter*>(boardItem->property("presenter"));
    ASSERT_NE(board, nullptr);
    board->setTimers(f.timers);
    board->setDesktop(f.desktop);
    ASSERT_TRUE(testing::processEventsUntil([&] { return board->cards()->count() == 1; }));
    EXPECT_EQ(board->arrangement(), "diruziz");
    const auto otterID = QString::fromStdString(board->cards()->rows().front().fingerprint);

    QQuickItem* card = nullptr;
    // Searched again on each round, because the card is created and faded in while events run.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        card = visualChild(view.contentItem(), "card-" + otterID);
        return card && card->isVisible() && card->opacity() == 1;
    }));
    EXPECT_EQ(card->property("alias").toString(), "Otter");

    // Dragged through the window onto the card's centre.
    const auto file = f.folder.path() / "dragged.bin";
    testing::writeScratchBytes(file, 4 << 20);
    QMimeData data;
    data.setUrls({urlOf(file)});
    // Drag events sent to the window carry scene coordinates, so the card's local centre is mapped
    // first.
    const auto at = card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint();
    // The order matters: the window finds the item under the pointer on enter, and move and drop
    // then follow that item. sendEvent delivers at once, so the highlight can be checked without
    // waiting.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_TRUE(card->property("targeted").toBool());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    // The list may still be empty just after the drop, so that is tested before front() is read.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return !model.transfers().empty() && !model.transfers().front().state.isActive(); },
        60));
    EXPECT_EQ(model.transfers().front().state.kind, TransferState::Kind::finished);
    EXPECT_EQ(sha256Of(otter.inbox / "dragged.bin"), sha256Of(file));

    auto* route = visualChild(view.contentItem(), "route-" + otterID);
    ASSERT_NE(route, nullptr);
    // Searched inside Otter's route, so a mark of some other route cannot match.
    auto* mark = visualChild(route, QStringLiteral("arrivalMark"));
    ASSERT_NE(mark, nullptr);
    // Full opacity means that the fade-in, which runs in real time, is over.
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return mark->isVisible() && mark->opacity() == 1; }, 5));
    // Advancing the timers ends the mark's time; its disappearance still needs events to run,
    // hence the wait.
    f.timers->advance(1.7);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !mark->isVisible(); }, 5));
}

}  // namespace
}  // namespace tidewick::app
