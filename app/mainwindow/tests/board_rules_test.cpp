/*
 * Exercises the device board's rules as plain functions and small objects, with no window or
 * engine running. Small builders make peers, trust entries, transfers and cards with just the
 * fields a rule reads, and the tests compare the results with literal values. Most rules are pure
 * calls, while arrivals, the transfers column and the list models keep state between calls, so the
 * order of the steps inside those tests is part of what they check. Time is moved by hand through
 * fake timers, and model changes are counted through Qt signals.
 */
#include "app/mainwindow/board_rules.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/board_models.h"

namespace tidewick::app {
namespace {

using testing::ManualMainTimers;

// A device whose certificate proved its fingerprint, unless `verified` is false.
Peer peerNamed(const std::string& fingerprint, bool verified = true) {
    Peer peer;
    peer.fingerprint = fingerprint;
    peer.alias = fingerprint;
    if (verified)
        peer.identityVerifiedAt = timestampFromUnix(1'714'566'896);
    return peer;
}

// The verification level is a separate argument because a trust entry can exist at level none, and
// the rules treat such an entry differently from having no entry.
TrustedDevice trustedAs(const std::string& fingerprint, TrustVerification verification) {
    TrustedDevice device;
    device.fingerprint = fingerprint;
    device.alias = fingerprint;
    device.verification = verification;
    return device;
}

// Reduces the result of boardOrder to names so that a failed comparison prints readably. The
// pointers refer to Peer objects owned elsewhere, so the peer list must still be alive when this
// runs; the tests keep it in a named vector.
std::vector<std::string> fingerprints(const std::vector<const Peer*>& peers) {
    std::vector<std::string> result;
    for (const auto* peer : peers)
        result.push_back(peer->fingerprint);
    return result;
}

TEST(BoardOrder, PairedComputersFirstOtherwiseAsPublished) {
    const std::vector<Peer> peers{peerNamed("phone1"), peerNamed("macB"), peerNamed("phone2"),
                                  peerNamed("macA"), peerNamed("phone3")};
    using V = TrustVerification;
    // The trust list names macA before macB, yet macB is expected first: trust decides who moves
    // to the front, and the published order decides the sequence within both groups.
    EXPECT_EQ(fingerprints(boardOrder(
                  peers, {trustedAs("macA", V::tidewickPair), trustedAs("macB", V::tidewickPair)})),
              (std::vector<std::string>{"macB", "macA", "phone1", "phone2", "phone3"}));
    // A PIN-trusted device stays in place; so does a pairing that is not the first entry.
    EXPECT_EQ(
        fingerprints(boardOrder(peers, {trustedAs("phone3", V::pin), trustedAs("macA", V::none),
                                        trustedAs("macA", V::tidewickPair)})),
        (std::vector<std::string>{"phone1", "macB", "phone2", "macA", "phone3"}));
    // A paired device that is not present adds nothing to the board, since the order is built from
    // peers and not from trust entries.
    EXPECT_TRUE(boardOrder({}, {trustedAs("macA", V::tidewickPair)}).empty());
    // A device that only announces a paired computer's fingerprint is not moved forward.
    const std::vector<Peer> claimed{peerNamed("phone1"), peerNamed("macA", false)};
    EXPECT_EQ(fingerprints(boardOrder(claimed, {trustedAs("macA", V::tidewickPair)})),
              (std::vector<std::string>{"phone1", "macA"}));
}

// The star and "My computer" belong to the device whose certificate proved the fingerprint.
TEST(TrustMarks, OnlyForVerifiedIdentities) {
    using V = TrustVerification;
    // Phone has two entries on purpose. The pin entry comes first and decides, so the later
    // pairing does not make it paired. Old has an entry at level none, which still counts as
    // trusted.
    const TrustMarker marker({trustedAs("mac", V::tidewickPair), trustedAs("phone", V::pin),
                              trustedAs("phone", V::tidewickPair), trustedAs("old", V::none)});
    struct Case {
        std::string fingerprint;
        bool verified;
        bool trusted;
        bool paired;
    };
    // The mac and phone rows come in pairs that differ just in the verified flag, which shows that
    // an unverified peer loses both marks whatever its trust entries say. The stranger is verified
    // but has no entry, so proof of identity alone gives no mark.
    const std::vector<Case> cases{
        {"mac", true, true, true},    {"mac", false, false, false},
        {"phone", true, true, false}, {"phone", false, false, false},
        {"old", true, true, false},   {"stranger", true, false, false},
    };
    for (const auto& c : cases) {
        const auto marks = marker.marks(peerNamed(c.fingerprint, c.verified));
        EXPECT_EQ(marks.trusted, c.trusted) << c.fingerprint << " " << c.verified;
        EXPECT_EQ(marks.paired, c.paired) << c.fingerprint << " " << c.verified;
    }
}

// Builds a transfer with one file. The defaults of 250 out of 1000 bytes give a progress of 0.25,
// which the traffic test relies on.
TransferSnapshot transferWith(const std::string& fingerprint, TransferState state,
                              TransferDirection direction = TransferDirection::outgoing,
                              std::int64_t done = 250, std::int64_t size = 1000) {
    TransferSnapshot snapshot;
    // A fresh id makes each call a different transfer, even for the same device. Copying the
    // snapshot and changing its state keeps the id, which is how the arrival test shows one
    // transfer moving on.
    snapshot.id = Uuid::random();
    snapshot.direction = direction;
    snapshot.state = state;
    snapshot.peer.fingerprint = fingerprint;
    TransferFileSnapshot file;
    file.id = "1";
    file.name = "a.bin";
    file.size = size;
    file.transferred = done;
    // The file stays in the transferring state even when the snapshot around it is finished or
    // failed, so these tests depend on the state of the transfer as a whole.
    file.state = TransferFileState::transferring();
    snapshot.files.push_back(file);
    return snapshot;
}

TEST(BoardTraffic, FromTheFirstActiveTransferOfEachDevice) {
    using Traffic = DiruzizRouteInfo::Traffic;
    const TransferSnapshotList transfers{
        transferWith("a", TransferState::finished()),
        transferWith("a", TransferState::transferring(), TransferDirection::incoming),
        transferWith("a", TransferState::waitingForAcceptance()),
        transferWith("b", TransferState::waitingForAcceptance()),
        transferWith("c", TransferState::failed("gone")),
    };
    // The result holds pointers into the transfers list, so that list has to outlive the map.
    // Device a skips its finished entry and gets index 1, not the later waiting one; b counts as
    // active while it waits for acceptance; c has failed and gets no entry. That leaves two.
    const auto active = activeTransfersByPeer(transfers);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active.at("a"), &transfers[1]);

    // The false in the expected value is the direction: this transfer is incoming, and 250 of 1000
    // bytes give 0.25.
    EXPECT_EQ(routeTraffic(active.at("a"), false), Traffic::sailing(0.25, false));
    // The second argument says that an arrival mark is held for the device. An active transfer
    // takes precedence over it, so b shows as waiting and not as arrived.
    EXPECT_EQ(routeTraffic(active.at("b"), true), Traffic::waiting(true));
    auto paused = transferWith("d", TransferState::transferring());
    // The state is still transferring here; the pause alone turns the route from sailing to
    // waiting.
    paused.pause = TransferPause{};
    EXPECT_EQ(routeTraffic(&paused, false), Traffic::waiting(true));
    // With no active transfer the arrival flag decides between idle and arrived, so a null
    // transfer is valid input.
    EXPECT_EQ(routeTraffic(nullptr, false), Traffic::idle());
    EXPECT_EQ(routeTraffic(nullptr, true), Traffic::arrived());

    // The route begins 30 above the first point, 416 - 30 = 386, and ends 56 below the second, 150
    // + 56 = 206. The vertical gap is then 386 - 206 = 180, and the control point lies a quarter
    // of it below the end, at 251. Its x of 360 is one fifth of the way from 400 to 200.
    const auto route = boardRoute({400, 416}, {200, 150});
    EXPECT_EQ(route.start, (Point{400, 386}));
    EXPECT_EQ(route.end, (Point{200, 206}));
    EXPECT_EQ(route.control, (Point{360, 206 + 0.25 * 180}));
}

TEST(BoardArrivals, HeldForOnePointSixSecondsAfterActiveThenFinished) {
    auto timers = std::make_shared<ManualMainTimers>();
    int changes = 0;
    // The callback writes to the local counter by reference, so the counter is declared before the
    // tracker and outlives it.
    ArrivalTracker tracker(timers, [&] { ++changes; });

    auto running = transferWith("otter", TransferState::transferring());
    auto alreadyDone = transferWith("heron", TransferState::finished());
    auto failing = transferWith("crane", TransferState::transferring());
    // The first update sets the baseline. An arrival needs a transfer that was seen active and is
    // later seen finished, so this call cannot produce one for any of the three.
    tracker.update({running, alreadyDone, failing});
    EXPECT_TRUE(tracker.arrivals().empty());  // first seen finished: no arrival

    // Both transfers leave the active state in the same update, but just the finished one is an
    // arrival. One update gives one change notice.
    running.state = TransferState::finished();
    failing.state = TransferState::failed("gone");
    tracker.update({running, alreadyDone, failing});
    EXPECT_EQ(tracker.arrivals(), std::set<std::string>{"otter"});
    EXPECT_EQ(changes, 1);
    tracker.update({running, alreadyDone, failing});  // republished: nothing new
    EXPECT_EQ(changes, 1);

    // A second transfer with the same device ends 1 s later; the mark ends with the first.
    timers->advance(1.0);
    // This begins 1 s into the first mark. If its finish restarted the hold, the mark would last
    // until 2.6 s and not 1.6 s.
    auto second = transferWith("otter", TransferState::transferring());
    tracker.update({second, running});
    second.state = TransferState::finished();
    tracker.update({second, running});
    EXPECT_TRUE(tracker.contains("otter"));
    // The clock now stands at 1.59 s, just before the end of the hold; the next step takes it to
    // 1.61 s, just past it. The margins avoid comparing at exactly 1.6, where rounding of the sums
    // could decide the result.
    timers->advance(0.59);
    EXPECT_TRUE(tracker.contains("otter"));
    timers->advance(0.02);
    EXPECT_FALSE(tracker.contains("otter"));
    // Moves to 3.61 s, beyond the 2.6 s at which a hold counted from the second transfer would
    // end, to show that nothing brings the mark back.
    timers->advance(2);
    EXPECT_TRUE(tracker.arrivals().empty());
}

TEST(BoardGrid, ColumnsFollowTheWidth) {
    struct Case {
        double width;
        int columns;
    };
    // The result stays between 1 and 10000. Zero, negative and NaN widths give one column, so
    // callers can divide by the count. NaN and 1e300 are here because converting such a double to
    // int is undefined in C++, so they have to be dealt with before the conversion.
    for (const auto& c : {Case{800, 4}, Case{400, 2}, Case{360, 1}, Case{100, 1}, Case{0, 1},
                          Case{-50, 1}, Case{std::nan(""), 1}, Case{1e300, 10000}})
        EXPECT_EQ(gridColumns(c.width), c.columns) << c.width;
}

TEST(BoardKeys, ArrowsMoveWithoutWrapping) {
    using D = MoveDirection;
    struct Case {
        int count;
        std::optional<int> focused;
        D direction;
        bool docked;
        int columns;
        std::optional<int> target;
    };
    // Up and down move by the column count: from index 6 with 4 columns, up gives 2, while down
    // would give 10, past the last index 9, and so has no target. Left and right move by one, and
    // stepping off either end gives no target instead of wrapping. An empty board has no target
    // even when nothing is focused.
    for (const auto& c : {
             // Grid of 4 columns and 10 devices, focus on the seventh card.
             Case{10, 6, D::up, false, 4, 2},
             Case{10, 6, D::down, false, 4, std::nullopt},
             Case{10, 6, D::left, false, 4, 5},
             Case{10, 6, D::right, false, 4, 7},
             Case{10, 1, D::up, false, 4, std::nullopt},
             Case{10, 0, D::left, false, 4, std::nullopt},
             Case{10, 9, D::right, false, 4, std::nullopt},
             // No focus, or a focus that left: the first card whatever the direction.
             Case{10, std::nullopt, D::down, false, 4, 0},
             Case{3, 7, D::left, true, 1, 0},
             // The diruziz is one row.
             Case{3, 1, D::up, true, 1, std::nullopt},
             Case{3, 1, D::down, true, 1, std::nullopt},
             Case{3, 1, D::left, true, 1, 0},
             Case{3, 1, D::right, true, 1, 2},
             Case{0, std::nullopt, D::right, false, 4, std::nullopt},
         })
        EXPECT_EQ(moveTarget(c.count, c.focused, c.direction, c.docked, c.columns), c.target)
            << c.count << " " << c.focused.value_or(-1) << " " << static_cast<int>(c.direction);
}

TEST(BoardCardTexts, SpokenLabelAndAddress) {
    // For a paired computer the label says "Paired, online" in place of the model, and the trusted
    // flag adds no word of its own.
    EXPECT_EQ(cardAccessibilityLabel("Studio", "Mac mini", true, "Wi-Fi", true, std::nullopt),
              "Studio, Paired, online, Wi-Fi");
    // The percentage is cut, not rounded: 0.427 gives 42, and 0.999 below gives 99, so 100 is not
    // announced before the transfer is complete.
    EXPECT_EQ(cardAccessibilityLabel("Otter", "Android", false, "Wi-Fi", true, 0.427),
              "Otter, Android, Wi-Fi, trusted, transfer 42 percent");
    EXPECT_EQ(cardAccessibilityLabel("Otter", "Phone", false, "Network", false, 0.999),
              "Otter, Phone, Network, transfer 99 percent");
    // NaN counts as no progress, so the spoken text still holds a number.
    EXPECT_EQ(transferPercentText(std::nan("")), "transfer 0 percent");
    // A name that looks like a placeholder stays as it is.
    EXPECT_EQ(cardAccessibilityLabel("%1 %2", "Phone", false, "Wi-Fi", false, 0.5),
              "%1 %2, Phone, Wi-Fi, transfer 50 percent");

    EXPECT_EQ(copyAddressText("192.168.1.40", 53317), "192.168.1.40:53317");
    // An IPv6 address contains colons itself, so it needs brackets to keep the port
    // distinguishable.
    EXPECT_EQ(copyAddressText("fe80::1", 53318), "[fe80::1]:53318");
}

TEST(BoardCardMenu, TrustItemFavouritesAndEnabledStates) {
    using A = CardMenuItem::Action;
    // Keeps just the actions, so the expected lists check which entries exist and in what order
    // without depending on titles or enabled states.
    auto actions = [](const std::vector<CardMenuItem>& items) {
        std::vector<A> result;
        for (const auto& item : items)
            result.push_back(item.action);
        return result;
    };
    Peer plain = peerNamed("p");
    plain.host = "192.168.1.40";
    plain.port = 53317;
    // The three peers share host and port and differ just in what they announce, so a difference
    // between their menus comes from the pairing feature, the trust entry or the favourites.
    Peer pairable = plain;
    pairable.tidewick = TidewickInfo::make(2, "id", {TidewickFeature::pairing});
    Peer withoutPairing = plain;
    withoutPairing.tidewick = TidewickInfo::make(2, "id", {TidewickFeature::resume});
    // A favourite matches by host and port together. The entry on port 53318 leaves "add to
    // favourites" in the menu, while the one on 53317 removes it.
    const FavouriteDevice otherPort("192.168.1.40", 53318, "x");
    const FavouriteDevice samePlace("192.168.1.40", 53317, "x");

    EXPECT_EQ(actions(cardMenu(plain, std::nullopt, {otherPort}, true, true)),
              (std::vector<A>{A::sendFiles, A::sendText, A::addFavourite, A::copyAddress}));
    // Announcing some feature is not enough for the pair entry: this peer has resume but not
    // pairing.
    EXPECT_EQ(actions(cardMenu(withoutPairing, std::nullopt, {samePlace}, true, true)),
              (std::vector<A>{A::sendFiles, A::sendText, A::copyAddress}));
    EXPECT_EQ(
        actions(cardMenu(pairable, std::nullopt, {}, true, true)),
        (std::vector<A>{A::sendFiles, A::sendText, A::pair, A::addFavourite, A::copyAddress}));
    // With a trust entry the third item becomes removal of trust. The action is the same for both
    // kinds of trust, and the title tells a PIN-trusted device from a paired one.
    const auto pin = cardMenu(plain, trustedAs("p", TrustVerification::pin), {}, true, true);
    EXPECT_EQ(pin[2].action, A::removeTrust);
    EXPECT_EQ(pin[2].title, "Remove from Trusted Devices…");
    EXPECT_TRUE(pin[2].separatorBefore);
    const auto paired =
        cardMenu(plain, trustedAs("p", TrustVerification::tidewickPair), {}, true, true);
    EXPECT_EQ(paired[2].title, "Unpair…");
    // Without the engine, or without a text panel, sending is offered but disabled.
    const auto stopped = cardMenu(plain, std::nullopt, {}, false, false);
    EXPECT_FALSE(stopped[0].enabled);
    EXPECT_FALSE(stopped[1].enabled);
    // Copying the address needs neither of the two, so it stays enabled.
    EXPECT_TRUE(stopped.back().enabled);
    EXPECT_TRUE(stopped[2].separatorBefore);  // the first item after the sending ones
}

TEST(TransfersColumn, WidthRule) {
    // Plays the part of the window for the rule: it keeps the shown state and logs the requests to
    // widen. The callbacks capture this, so a Recorder must stay where it was built; a copy would
    // still write to the original.
    struct Recorder {
        TransfersColumnRule rule{false};
        bool shown = false;
        std::vector<double> widenRequests;
        bool widenAnswer = true;
        Recorder() {
            rule.setShowTransfers = [this](bool on) {
                shown = on;
                // Reports the change back even when the rule itself asked for it. The rule learns
                // of openings and closings through this call, whether by hand or its own.
                rule.showTransfersChanged(on);
            };
            rule.widenWindow = [this](double extra) {
                widenRequests.push_back(extra);
                return widenAnswer;
            };
        }
        void open(bool on) { rule.setShowTransfers(on); }
    };
    {  // Before the first measurement the window counts as wide.
        Recorder r;
        r.open(true);
        EXPECT_TRUE(r.widenRequests.empty());
    }
    {  // Opening at 600 asks for 120 more; at exactly 720 for nothing; at 719.5 for half a point.
        Recorder r;
        r.rule.contentWidthChanged(600);
        r.open(true);
        EXPECT_EQ(r.widenRequests, std::vector<double>{120});
        // The window agreed to widen, so there is no need to hold the column open against the
        // width.
        EXPECT_FALSE(r.rule.transfersPinned());
        Recorder at720;
        at720.rule.contentWidthChanged(720);
        at720.open(true);
        EXPECT_TRUE(at720.widenRequests.empty());
        Recorder at7195;
        at7195.rule.contentWidthChanged(719.5);
        at7195.open(true);
        EXPECT_EQ(at7195.widenRequests, std::vector<double>{0.5});
    }
    {  // Narrowing closes an open column and widening brings it back.
        Recorder r;
        r.open(true);
        // Crossing from 800 to 600 passes the limit of 720 and closes the column, and the rule
        // remembers to reopen it. At 650 the window is still too narrow; at 760 the column returns
        // and the memory is cleared.
        r.rule.contentWidthChanged(800);
        r.rule.contentWidthChanged(600);
        EXPECT_FALSE(r.shown);
        EXPECT_TRUE(r.rule.reopenTransfers());
        r.rule.contentWidthChanged(650);
        EXPECT_FALSE(r.shown);
        r.rule.contentWidthChanged(760);
        EXPECT_TRUE(r.shown);
        EXPECT_FALSE(r.rule.reopenTransfers());
    }
    {  // A window that cannot widen pins the column; closing it clears the pin.
        Recorder r;
        r.widenAnswer = false;
        // The column is closed during both measurements, so narrowing has nothing to close or
        // remember. The later opening at 600 is what asks for more width and is refused.
        r.rule.contentWidthChanged(800);
        r.rule.contentWidthChanged(600);
        r.open(true);
        EXPECT_TRUE(r.rule.transfersPinned());
        r.rule.contentWidthChanged(900);
        // Without the pin this step from 900 to 500 would close the column, as in the block above.
        r.rule.contentWidthChanged(500);
        EXPECT_TRUE(r.shown);
        r.open(false);
        EXPECT_FALSE(r.rule.transfersPinned());
        // Closed by hand in a narrow window: widening does not reopen it.
        r.rule.contentWidthChanged(900);
        EXPECT_FALSE(r.shown);
    }
}

// Fields other than the two names keep their defaults, so cards built from the same name in
// separate calls compare as unchanged until a test alters one.
std::vector<BoardCard> cardsNamed(std::initializer_list<const char*> names) {
    std::vector<BoardCard> cards;
    for (const char* name : names) {
        BoardCard card;
        card.fingerprint = name;
        card.alias = name;
        cards.push_back(card);
    }
    return cards;
}

TEST(BoardModels, UpdatesRowByRowNeverResetting) {
    BoardCardsModel model;
    // The spies are attached before the first apply so that they see every signal. A reset makes
    // Qt views drop and rebuild their delegates, which would lose focus and running animations;
    // hence the count of zero expected below.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.apply(cardsNamed({"a", "b", "c", "d"}));
    // Four adjacent new rows arrive as one insertion signal, so later counts start from 1 and not
    // 4.
    EXPECT_EQ(inserted.count(), 1);

    auto next = cardsNamed({"a", "b", "c", "d"});
    next[2].progress = 0.5;
    model.apply(next);
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top left index, which names the row that changed.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 2);
    model.apply(next);
    EXPECT_EQ(changed.count(), 1);  // nothing changed, nothing said

    // b leaves, e arrives, d moves to the front.
    auto reordered = cardsNamed({"d", "a", "e", "c"});
    // Card c carries its progress over to its new position; without this line it would count as
    // changed as well.
    reordered[3].progress = 0.5;
    model.apply(reordered);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    // One from the initial fill and one for e.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(resets.count(), 0);
    std::vector<std::string> order;
    for (const auto& row : model.rows())
        order.push_back(row.fingerprint);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "a", "e", "c"}));
    EXPECT_EQ(model.rows()[3].progress, 0.5);
    EXPECT_EQ(model.indexOf("e"), 2);
    EXPECT_EQ(model.data(model.index(2), BoardCardsModel::AliasRole).toString(), "e");

    DiruzizRoutesModel routes;
    QSignalSpy routeChanges(&routes, &QAbstractItemModel::dataChanged);
    DiruzizRouteInfo route{"a", DiruzizRoute::from({0, 0}, {10, 10}),
                           DiruzizRouteInfo::Traffic::sailing(0.25, true)};
    routes.apply({route});
    route.traffic = DiruzizRouteInfo::Traffic::sailing(0.5, true);
    // The route keeps its key a, so the new progress updates the existing row and gives one
    // dataChanged signal.
    routes.apply({route});
    EXPECT_EQ(routeChanges.count(), 1);
    const auto index = routes.index(0);
    // The traffic value is split over several roles for QML: a name for its kind, the progress and
    // the direction.
    EXPECT_EQ(routes.data(index, DiruzizRoutesModel::TrafficRole).toString(), "sailing");
    EXPECT_EQ(routes.data(index, DiruzizRoutesModel::ProgressRole).toDouble(), 0.5);
    EXPECT_EQ(routes.data(index, DiruzizRoutesModel::OutgoingRole).toBool(), true);
    EXPECT_EQ(routes.data(index, DiruzizRoutesModel::EndRole).toPointF(), QPointF(10, 10));
    routes.apply({});
    EXPECT_EQ(routes.count(), 0);
}

}  // namespace
}  // namespace tidewick::app
