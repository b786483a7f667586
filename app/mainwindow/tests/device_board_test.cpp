// The board presenter over an application model fed with engine events: arrangement, cards,
// routes, focus, clicks and keys, the picker, drops and hostile input.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>

#include "app/mainwindow/device_board_presenter.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/sending/send_tray.h"

namespace tidewick::app {
namespace {

using testing::BoardModelFixture;
using testing::boardPeer;

// The presenter holds plain pointers to the tray and the model, so both are declared before it:
// members are destroyed in reverse order and the board goes first.
struct BoardFixture : BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    SendTray tray;
    DeviceBoardPresenter board;

    BoardFixture() {
        board.setTimers(timers);
        board.setDesktop(desktop);
        board.setTray(&tray);
        board.setAppModel(model.get());
        board.setBoardWidth(780);
        board.setBoardHeight(480);
    }
    // Peers go in as an engine event on the model, never straight to the board, so each check also
    // covers the path from the model to the presenter.
    void publish(std::vector<Peer> peers) { model->handle(EngineEvent::peers(std::move(peers))); }
    std::vector<std::string> order() {
        std::vector<std::string> result;
        for (const auto& card : board.cards()->rows())
            result.push_back(card.fingerprint);
        return result;
    }
    // The fingerprint must be on the board, because its index is used unchecked. The result refers
    // into the presenter's rows; look the card up again after an update instead of keeping it.
    const BoardCard& card(const std::string& fingerprint) {
        return board.cards()->rows()[static_cast<std::size_t>(
            board.cards()->indexOf(QString::fromStdString(fingerprint)))];
    }
};

TEST(DeviceBoard, ArrangementFollowsCountAndSize) {
    BoardFixture f;
    EXPECT_EQ(f.board.arrangement(), "empty");
    f.publish(testing::manyPeers(4));
    EXPECT_EQ(f.board.arrangement(), "diruziz");
    EXPECT_EQ(f.board.routes()->count(), 4);
    for (const auto& card : f.board.cards()->rows())
        EXPECT_TRUE(card.docked);
    // At the same 780 by 480, one device more than four is enough to leave the arc. The grid has
    // no routes, so their count falls from 4 to 0.
    f.publish(testing::manyPeers(5));
    EXPECT_EQ(f.board.arrangement(), "grid");
    EXPECT_EQ(f.board.routes()->count(), 0);
    EXPECT_EQ(f.board.columns(), 4);
    // Four devices in a window too small for the arc, and back.
    f.publish(testing::manyPeers(4));
    // The width alone changes here, with still four devices, so the switch to the grid comes from
    // the size. The columns follow the width too: 4 at 780, 2 at 400.
    f.board.setBoardWidth(400);
    EXPECT_EQ(f.board.arrangement(), "grid");
    EXPECT_EQ(f.board.columns(), 2);
    f.board.setBoardWidth(780);
    EXPECT_EQ(f.board.arrangement(), "diruziz");
    // The routes run from the top of the dock to just below each card's middle.
    const auto& first = f.board.routes()->rows().front();
    // These numbers need the width to be back at 780: 390 is half of it, and the start's y is 480
    // - 64 - 30 = 386. The end is 56 below the card's centre.
    EXPECT_EQ(first.route.start, (Point{390, 480 - 64 - 30}));
    EXPECT_EQ(first.route.end.y, f.board.cards()->rows().front().center.y() + 56);
}

TEST(DeviceBoard, CardsShowOrderTrustProgressAndArrivals) {
    BoardFixture f;
    TrustedDevice mine;
    mine.fingerprint = "macA";
    mine.alias = "Studio";
    // The kind of verification separates the two devices below: the paired one becomes isMyMac,
    // while the one verified by PIN is trusted but not isMyMac.
    mine.verification = TrustVerification::tidewickPair;
    TrustedDevice pin;
    pin.fingerprint = "phone";
    pin.alias = "Otter";
    pin.verification = TrustVerification::pin;
    f.trust->trust(mine);
    f.trust->trust(pin);
    // The assignment destroys the model that the fixture gave the board, so the board gets the new
    // one on the next line, before anything is published.
    f.model = std::make_unique<AppModel>(f.environment());
    f.board.setAppModel(f.model.get());
    f.publish({boardPeer("phone", "Otter", "Pixel 8"), boardPeer("macA", "Studio", "Mac mini")});
    // The phone was published first, yet the paired computer leads. Its label also says "Paired,
    // online" where an unpaired device shows its model name.
    EXPECT_EQ(f.order(), (std::vector<std::string>{"macA", "phone"}));
    EXPECT_TRUE(f.card("macA").isMyMac);
    EXPECT_EQ(f.card("macA").symbolName, "desktopcomputer");
    EXPECT_EQ(f.card("macA").accessibleLabel, "Studio, Paired, online, Network");
    EXPECT_TRUE(f.card("phone").trusted);
    EXPECT_FALSE(f.card("phone").isMyMac);
    EXPECT_EQ(f.card("phone").platformLabel, "Pixel 8");
    // A negative progress stands for no running transfer, which keeps it apart from a transfer at
    // 0. The same holds again once the transfer has finished.
    EXPECT_LT(f.card("phone").progress, 0);

    auto transfer = testing::runningTransfer("phone", 0.427);
    f.model->handle(EngineEvent::transfer(transfer));
    EXPECT_NEAR(f.card("phone").progress, 0.427, 1e-9);
    // The percentage is cut, not rounded: 0.427 reads as 42, where rounding would give 43. The
    // card's progress and the route keep the full value.
    EXPECT_EQ(f.card("phone").accessibleLabel,
              "Otter, Pixel 8, Network, trusted, transfer 42 percent");
    // A device without a route also gives idle, so an idle result does not prove that the route
    // exists.
    const auto routeOf = [&](const std::string& id) {
        for (const auto& route : f.board.routes()->rows())
            if (route.id == id)
                return route.traffic;
        return DiruzizRouteInfo::Traffic::idle();
    };
    EXPECT_EQ(routeOf("phone"), DiruzizRouteInfo::Traffic::sailing(0.427, true));
    // Texts kept from the last update follow a new name, a new network and new progress.
    f.publish({boardPeer("phone", "Otter 2", "Pixel 8"), boardPeer("macA", "Studio", "Mac mini")});
    f.model->networkChanged({AppModel::NetworkKind::Kind::wifi, "Home"});
    // The same transfer is sent again with just its first file's byte count changed, and the label
    // moves from 42 to 51 percent. Progress therefore follows the bytes in the files.
    transfer.files[0].transferred = 510'000;
    f.model->handle(EngineEvent::transfer(transfer));
    EXPECT_EQ(f.card("phone").alias, "Otter 2");
    EXPECT_EQ(f.card("phone").accessibleLabel,
              "Otter 2, Pixel 8, Wi-Fi, trusted, transfer 51 percent");
    EXPECT_EQ(f.card("macA").accessibleLabel, "Studio, Paired, online, Wi-Fi");
    // The same fingerprints announced by devices whose certificates were not seen: no marks.
    auto claimed = [](Peer peer) {
        peer.identityVerifiedAt.reset();
        return peer;
    };
    f.publish({claimed(boardPeer("phone", "Otter 2", "Pixel 8")),
               claimed(boardPeer("macA", "Studio", "Mac mini"))});
    // The trust records are still stored, but without a verified identity they count for nothing:
    // macA loses its place at the front and its label returns to "Mac mini".
    EXPECT_EQ(f.order(), (std::vector<std::string>{"phone", "macA"}));
    EXPECT_FALSE(f.card("macA").isMyMac);
    EXPECT_FALSE(f.card("macA").trusted);
    EXPECT_FALSE(f.card("phone").trusted);
    EXPECT_EQ(f.card("macA").accessibleLabel, "Studio, Mac mini, Wi-Fi");
    // Verified peers come back before the transfer ends, so the checks that follow run on the
    // normal board again.
    f.publish({boardPeer("phone", "Otter 2", "Pixel 8"), boardPeer("macA", "Studio", "Mac mini")});

    transfer.state = TransferState::finished();
    transfer.files[0].transferred = transfer.files[0].size;
    transfer.files[0].state = TransferFileState::done();
    f.model->handle(EngineEvent::transfer(transfer));
    EXPECT_LT(f.card("phone").progress, 0);
    EXPECT_EQ(routeOf("phone"), DiruzizRouteInfo::Traffic::arrived());
    // Arrival is a passing state. It ends through the fixture's timers, without a further engine
    // event, so the test moves the time itself instead of waiting.
    f.timers->advance(1.7);
    EXPECT_EQ(routeOf("phone"), DiruzizRouteInfo::Traffic::idle());
}

TEST(DeviceBoard, FocusClicksKeysAndTheTray) {
    BoardFixture f;
    f.publish(testing::manyPeers(10));
    f.board.setBoardWidth(800);
    // The focus steps below depend on four columns, with fp-0 to fp-3 in the first row and fp-4 to
    // fp-7 in the second. With another count they would mean nothing, so the test stops here.
    ASSERT_EQ(f.board.columns(), 4);

    // Focus mirrors the model both ways.
    EXPECT_TRUE(f.board.moveFocus(3));  // nothing focused: the first card
    EXPECT_EQ(f.model->focusedPeerID, "fp-0");
    f.model->setFocusedPeerID("fp-6");
    EXPECT_EQ(f.board.focusedPeerID(), "fp-6");
    // Direction 0 goes up one row: 6 - 4 = 2. From the first row there is nowhere to go, so the
    // next call returns false.
    EXPECT_TRUE(f.board.moveFocus(0));
    EXPECT_EQ(f.board.focusedPeerID(), "fp-2");
    EXPECT_FALSE(f.board.moveFocus(0));
    // No focus is an empty optional in the model and an empty string on the board.
    f.model->setFocusedPeerID(std::nullopt);
    EXPECT_EQ(f.board.focusedPeerID(), "");

    // An empty tray: a click picks files for the device; Space passes on.
    f.chooser->picked = {};
    f.board.clickCard("fp-3");
    EXPECT_EQ(f.board.focusedPeerID(), "fp-3");
    ASSERT_EQ(f.chooser->requests.size(), 1u);
    EXPECT_EQ(f.chooser->requests.back(), "Choose files or folders to send to Device 3.");
    // Returning false hands the key on. The request count confirms it: it goes from 1 to 2 through
    // Return alone.
    EXPECT_FALSE(f.board.pressSpace());
    EXPECT_TRUE(f.board.pressReturn());
    EXPECT_EQ(f.chooser->requests.size(), 2u);

    // Something in the tray: clicks and Space select, never pick.
    f.tray.setContent(SendTray::Content{SendTray::Content::Kind::text, {}, "hello"});
    f.board.clickCard("fp-1");
    // The click on fp-1 both focused and selected it, so Space toggles it off. That leaves fp-5 as
    // the single recipient below.
    EXPECT_TRUE(f.board.pressSpace());  // the focused fp-1 again: deselected
    f.board.clickCard("fp-5");
    EXPECT_EQ(f.tray.recipients().ids(), std::vector<std::string>{"fp-5"});
    EXPECT_TRUE(f.card("fp-5").selected);
    EXPECT_FALSE(f.card("fp-1").selected);
    EXPECT_EQ(f.chooser->requests.size(), 2u);

    // A focused device that left: the keys pass on.
    f.publish(testing::manyPeers(3));
    EXPECT_EQ(f.model->focusedPeerID, std::nullopt);
    EXPECT_FALSE(f.board.pressReturn());
    EXPECT_FALSE(f.board.pressSpace());
}

TEST(DeviceBoard, PickerAndDrops) {
    BoardFixture f;
    f.publish({boardPeer("a", "Otter"), boardPeer("b", "Heron")});
    const auto file = f.folder.path() / "notes.txt";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before it is dropped.
    std::ofstream(file) << "x";
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));

    // Nothing that is a local file: nothing staged, no picker.
    f.board.dropOnBoard({QUrl("https://example.invalid/a")});
    EXPECT_FALSE(f.board.showDevicePicker());
    // The web address is left out and the repeated file is kept, so three dropped URLs give two
    // staged files, and the title counts two.
    f.board.dropOnBoard({url, QUrl("https://example.invalid/a"), url});
    EXPECT_TRUE(f.board.showDevicePicker());
    EXPECT_EQ(f.model->stagedURLs().size(), 2u);
    EXPECT_EQ(f.board.pickerTitle(), "Send 2 files to…");
    // A click outside closes the picker and keeps the files.
    f.board.setShowDevicePicker(false);
    EXPECT_EQ(f.model->stagedURLs().size(), 2u);
    // Staging opens the picker again, without which the check that the troubleshooter closes it
    // would prove nothing. It also replaces the staged files: the count stays 2 and does not grow
    // to 4.
    f.model->stage(f.model->stagedURLs());
    f.board.pickerTroubleshooter();
    EXPECT_FALSE(f.board.showDevicePicker());
    EXPECT_EQ(f.model->sheetName(), "troubleshooter");
    EXPECT_EQ(f.model->stagedURLs().size(), 2u);
    f.model->stage(f.model->stagedURLs());
    f.board.pickerCancel();
    EXPECT_FALSE(f.board.showDevicePicker());
    EXPECT_TRUE(f.model->stagedURLs().empty());

    // Without a running engine a card takes no drop and a picker row sends nothing.
    EXPECT_FALSE(f.board.dropOnCard("a", {url}));
    f.model->stage({file});
    f.board.pickerSend("a");
    EXPECT_TRUE(f.board.showDevicePicker());

    // Copy Address puts a pasteable address on the clipboard.
    auto v6 = boardPeer("c", "Crane");
    // An IPv6 address has colons of its own, so the copied text needs brackets around it to keep
    // the port apart.
    v6.host = "fe80::1";
    f.publish({v6});
    f.board.triggerMenuItem("c", "copyAddress");
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{"[fe80::1]:53317"});
    const auto items = f.board.menuItems("c");
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].toMap()["title"], "Send Files…");
    EXPECT_EQ(items[0].toMap()["enabled"], false);
    EXPECT_EQ(items[2].toMap()["action"], "addFavourite");
    f.board.triggerMenuItem("c", "addFavourite");
    // The favourite takes effect later, so the menu is asked for again while events are processed,
    // until it has shrunk from four entries to three.
    EXPECT_TRUE(testing::processEventsUntil([&] { return f.board.menuItems("c").size() == 3; }, 5));
}

TEST(DeviceBoard, HostileNamesAndCounts) {
    BoardFixture f;
    const std::string longName(2000, 'W');
    // An empty name, a very long one, a right-to-left override and control characters with markup
    // and a %1. The last would be replaced if the name passed through a further QString::arg call.
    f.publish({boardPeer("empty", ""), boardPeer("long", longName),
               boardPeer("rtl", "\u05E9\u05DC\u05D5\u05DD \u202Eevil"),
               boardPeer("ctl", "a\x01\x07<b>bold</b>%1")});
    EXPECT_EQ(f.board.cards()->count(), 4);
    // An empty name is not replaced by anything: the label simply starts with the comma that would
    // follow it.
    EXPECT_EQ(f.card("empty").accessibleLabel, ", Phone, Network");
    EXPECT_EQ(f.card("long").alias.size(), 2000);
    EXPECT_EQ(f.card("ctl").alias, QString::fromUtf8("a\x01\x07<b>bold</b>%1"));
    EXPECT_TRUE(
        f.card("ctl").accessibleLabel.startsWith(QString::fromUtf8("a\x01\x07<b>bold</b>%1, ")));

    f.publish(testing::manyPeers(200));
    EXPECT_EQ(f.board.arrangement(), "grid");
    EXPECT_EQ(f.board.cards()->count(), 200);
    f.publish({});
    EXPECT_EQ(f.board.arrangement(), "empty");
    EXPECT_EQ(f.board.cards()->count(), 0);
    // With no cards there is no first card to fall back on, so the move reports false, unlike on a
    // filled board without focus.
    EXPECT_FALSE(f.board.moveFocus(1));
}

}  // namespace
}  // namespace tidewick::app
