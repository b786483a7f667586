/*
 * Checks the transfers column from the inside out: first the plain rule functions that turn a
 * transfer snapshot into texts, flags and figures, then the list model fed by engine events, then
 * the QML view in a window. Small builders make the snapshots; a test plays an update by changing
 * its snapshot and publishing it again under the same id. Publishing goes through the application
 * model, which passes the change on to the attached lists, and the view fixture binds its window
 * to that same model. Copy confirmation is tested apart, on timers moved by hand. View tests let
 * the event loop run before they look at items, because cards and their parts are built and
 * dropped as transfers change.
 */
#include "app/mainwindow/transfer_list.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow/copy_confirmation.h"
#include "app/mainwindow/tests/board_test_support.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using D = TransferDirection;
using S = TransferState;
using F = TransferFileState;

// The defaults give an unverified file of 1,000,000 bytes with nothing moved yet and no local
// path. State and byte count are independent here, so a done file needs its bytes passed as well,
// as in tf("1", F::done(), 10, 10).
TransferFileSnapshot tf(std::string id, F state, std::int64_t size = 1'000'000,
                        std::int64_t transferred = 0, bool verified = false,
                        std::optional<fs::path> local = std::nullopt) {
    TransferFileSnapshot file;
    file.id = id;
    file.name = "file-" + id + ".bin";
    file.size = size;
    file.transferred = transferred;
    file.state = std::move(state);
    file.verified = verified;
    file.localURL = std::move(local);
    return file;
}

// Each call draws a new random id, so two snapshots built from the same arguments are two
// different transfers. To play an update, a test must publish the same object, or a copy of it,
// again. The fixed alias is what the expected texts name.
TransferSnapshot tr(D direction, S state, std::vector<TransferFileSnapshot> files = {}) {
    TransferSnapshot transfer;
    transfer.id = Uuid::random();
    transfer.direction = direction;
    transfer.state = std::move(state);
    transfer.peer.alias = "Otter";
    transfer.peer.fingerprint = "fp-otter";
    transfer.files = std::move(files);
    return transfer;
}

// Works on a copy, so the caller's transfer keeps its own fields, but the copy keeps the id:
// published together, the two would be one card.
TransferSnapshot withText(TransferSnapshot transfer, std::string text) {
    transfer.text = std::move(text);
    return transfer;
}
TransferSnapshot withPause(TransferSnapshot transfer, TransferPause pause) {
    transfer.pause = pause;
    return transfer;
}
TransferSnapshot withFolder(TransferSnapshot transfer, fs::path folder) {
    transfer.saveFolder = std::move(folder);
    return transfer;
}

// 2 done, 1 failed, 1 skipped: three counted files.
std::vector<TransferFileSnapshot> mixedFiles() {
    // The done files stand first and last and carry a path, so a reveal result of /in/1 then /in/4
    // shows both that file order is kept and that the failed and skipped files between them are
    // left out.
    return {tf("1", F::done(), 1'000'000, 1'000'000, true, "/in/1"),
            tf("2", F::failed("Connection lost")), tf("3", F::skipped()),
            tf("4", F::done(), 1'000'000, 1'000'000, true, "/in/4")};
}

// While a transfer runs, its pause replaces the text of its state, and the direction decides who
// has to act: an incoming transfer asks this device to free space, an outgoing one names the peer.
TEST(TransferListRules, TitleAndStatusTexts) {
    const auto one = std::vector{tf("1", F::transferring(), 1'000'000, 10)};
    // One of the three files is skipped and does not count, so the texts below say 2 files and not
    // 3.
    const auto finishedTwo = std::vector{tf("1", F::done(), 10, 10), tf("2", F::done(), 10, 10),
                                         tf("3", F::skipped(), 10, 0)};
    const auto running = tr(D::outgoing, S::transferring(), one);
    struct Case {
        TransferSnapshot transfer;
        std::string status;
    };
    // Sizes read in decimal units, so 2,000,000 bytes is 2 MB. The failed case carries %1 and %2
    // in its reason because chained QString::arg calls would replace markers that arrive inside a
    // text; here they must come out as they went in.
    const std::vector<Case> cases = {
        {running, "Sending 1 file"},
        {tr(D::incoming, S::transferring(), finishedTwo), "Receiving 2 files"},
        {tr(D::outgoing, S::waitingForAcceptance(), one), "Waiting for Otter to accept\u2026"},
        {withPause(running, TransferPause::waitingForDevice({})), "Paused, waiting for Otter"},
        {withPause(tr(D::incoming, S::transferring(), one), TransferPause::needsSpace(2'000'000)),
         "Free 2 MB to continue"},
        {withPause(running, TransferPause::needsSpace(2'000'000)),
         "Otter needs 2 MB more free space"},
        // A device that refuses for space without saying how much.
        {withPause(running, TransferPause::needsSpace(0)), "Otter needs more free space"},
        {withPause(tr(D::incoming, S::transferring(), one), TransferPause::needsSpace(0)),
         "Free up space to continue"},
        // A pause left on an ended transfer is not shown.
        {withPause(tr(D::outgoing, S::finished(), finishedTwo),
                   TransferPause::waitingForDevice({})),
         "Sent 2 files"},
        {tr(D::incoming, S::finished(), finishedTwo), "Received 2 files"},
        {tr(D::outgoing, S::finished(), {tf("1", F::skipped())}), "Nothing to transfer"},
        {tr(D::incoming, S::finished()), "Nothing to transfer"},
        {withText(tr(D::incoming, S::finished()), "hi"), "Message"},
        {withText(tr(D::outgoing, S::finished()), "hi"), "Message sent"},
        {tr(D::outgoing, S::finishedWithErrors(), mixedFiles()), "2 of 3 sent \u00B7 1 failed"},
        {tr(D::incoming, S::finishedWithErrors(), mixedFiles()), "2 of 3 received \u00B7 1 failed"},
        {tr(D::outgoing, S::failed("Otter isn't reachable (%1 %2)"), one),
         "Otter isn't reachable (%1 %2)"},
        {tr(D::incoming, S::declined(), one), "Declined by Otter"},
        {tr(D::outgoing, S::cancelled(), one), "Cancelled"},
    };
    // All cases fail at the same statement, so the expected text is added to the message to tell
    // them apart.
    for (const auto& c : cases)
        EXPECT_EQ(transferStatusText(c.transfer).toStdString(), c.status) << c.status;
    EXPECT_EQ(transferCardTitle(running), "To Otter");
    auto named = tr(D::incoming, S::finished());
    named.peer.alias = "Ada's %1 phone";  // inserted verbatim
    EXPECT_EQ(transferCardTitle(named), "From Ada's %1 phone");
    EXPECT_EQ(transferStatusText(withPause(named, TransferPause::waitingForDevice({}))),
              "Nothing to transfer");  // ended: the pause is not shown
    // The alias now stands in the middle of a sentence with words after it, and its %1 has to
    // survive there too.
    named.state = S::waitingForAcceptance();
    EXPECT_EQ(transferStatusText(named), "Waiting for Ada's %1 phone to accept\u2026");
}

// The detail line joins up to three parts: bytes, rate and time left. The skipped file's 5,000,000
// bytes stay out of it, so 500,000 of 1,000,000 reads "500 KB of 1 MB" and not "of 6 MB".
TEST(TransferListRules, DetailLineLeavesOutWhatIsMissingAndSkippedFiles) {
    auto running =
        tr(D::outgoing, S::transferring(),
           {tf("1", F::transferring(), 1'000'000, 500'000), tf("2", F::skipped(), 5'000'000, 0)});
    running.bytesPerSecond = 1'500'000;
    running.secondsRemaining = 42;
    // The optional values go into the snapshot, the two flags say what the caller has room for. A
    // part appears only when its flag is set and its value is there; in the fourth case zeros
    // count as missing.
    struct Case {
        std::optional<double> rate, left;
        bool includeRate, includeLeft;
        std::string text;
    };
    const std::vector<Case> cases = {
        {1'500'000, 42, true, true, "500 KB of 1 MB \u00B7 1.5 MB/s \u00B7 about 42 s left"},
        {1'500'000, 42, false, true, "500 KB of 1 MB \u00B7 about 42 s left"},
        {1'500'000, 42, false, false, "500 KB of 1 MB"},
        {0, 0, true, true, "500 KB of 1 MB"},
        {std::nullopt, 42, true, true, "500 KB of 1 MB \u00B7 about 42 s left"},
        {1'500'000, std::nullopt, true, true, "500 KB of 1 MB \u00B7 1.5 MB/s"},
    };
    // One snapshot serves all cases, so both values are written on each pass, empty ones included,
    // or a case would inherit those of the one before.
    for (const auto& c : cases) {
        running.bytesPerSecond = c.rate;
        running.secondsRemaining = c.left;
        EXPECT_EQ(transferDetailText(running, c.includeRate, c.includeLeft).toStdString(), c.text);
    }
    // Only while transferring: waiting for acceptance shows the byte counts alone.
    auto waiting = running;
    waiting.state = S::waitingForAcceptance();
    // The loop left the snapshot with a rate but no time left. Both are set again so that only the
    // state can be the reason they are missing from the text.
    waiting.bytesPerSecond = 1'500'000;
    waiting.secondsRemaining = 42;
    EXPECT_EQ(transferDetailText(waiting, true, true), "500 KB of 1 MB");

    // The file list's label counts every file and every byte, skipped ones included.
    EXPECT_EQ(transferFileListLabel(running), "2 files \u00B7 6 MB");

    // The longest text that fits, else the last one (which the view cuts).
    struct Fit {
        // Widths go from the longest text to the shortest, and the chosen value is an index into
        // them.
        std::vector<double> widths;
        double available;
        int chosen;
    };
    // A text exactly as wide as the space fits: 200 in 200 gives index 0, while 199 moves on to
    // the 150 wide one, index 1. At 10 nothing fits and the last index, 2, comes back. An empty
    // list gives 0, so the result alone does not prove that there is a text.
    for (const auto& fit : std::vector<Fit>{{{200, 150, 90}, 250, 0},
                                            {{200, 150, 90}, 200, 0},
                                            {{200, 150, 90}, 199, 1},
                                            {{200, 150, 90}, 100, 2},
                                            {{200, 150, 90}, 10, 2},
                                            {{}, 10, 0}})
        EXPECT_EQ(firstFittingText(fit.widths, fit.available), fit.chosen) << fit.available;
}

// A card reads as it shows: its state, then the progress with its speed and time left while it
// runs, then why files failed, in a person's words; the same reason is drawn on the card.
TEST(TransferListRules, ACardReadsItsStateProgressAndWhyFilesFailed) {
    auto running =
        tr(D::outgoing, S::transferring(), {tf("1", F::transferring(), 30'000'000, 6'000'000)});
    running.bytesPerSecond = 2'000'000;
    running.secondsRemaining = 12;
    // The same transfer before a rate has been measured. Both values are empty, so its description
    // has to end after the byte counts with no trailing comma.
    auto slowStart = running;
    slowStart.bytesPerSecond.reset();
    slowStart.secondsRemaining.reset();
    // This reason already reads as a sentence for a person and must pass through unchanged, while
    // "Connection lost", "Timed out" and the refused connection are each replaced by plainer
    // words.
    const auto full = "No space left in the save folder: it needs 24 MB more";
    // The failure is the reason drawn for failed files, the description is the whole line that is
    // read out. When the transfer itself failed, its reason is already the status, so the failure
    // stays empty and is not said twice.
    struct Case {
        const char* what;
        TransferSnapshot transfer;
        std::string failure;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"sending", running, "", "Sending 1 file, 6 MB of 30 MB, 2 MB/s, about 12 s left"},
        {"no rate yet", slowStart, "", "Sending 1 file, 6 MB of 30 MB"},
        {"paused", withPause(running, TransferPause::needsSpace(2'000'000)), "",
         "Otter needs 2 MB more free space, 6 MB of 30 MB, 2 MB/s, about 12 s left"},
        {"a full disk", tr(D::incoming, S::finishedWithErrors(), {tf("1", F::failed(full))}), full,
         std::string("0 of 1 received, 1 failed, ") + full},
        {"a lost connection", tr(D::outgoing, S::finishedWithErrors(), mixedFiles()),
         "The connection to the device was lost",
         "2 of 3 sent, 1 failed, The connection to the device was lost"},
        {"refused",
         tr(D::outgoing, S::finishedWithErrors(),
            {tf("1", F::failed("Connection refused: the app isn't running or the port "
                               "is wrong"))}),
         "The device refused the connection: its app isn\u2019t open, or the port is wrong",
         "0 of 1 sent, 1 failed, The device refused the connection: its app isn\u2019t open, or "
         "the port is wrong"},
        {"the transfer failed", tr(D::outgoing, S::failed("Timed out")), "",
         "The device stopped answering"},
        {"sent", tr(D::outgoing, S::finished(), {tf("1", F::done(), 10, 10)}), "", "Sent 1 file"},
        {"a message", withText(tr(D::incoming, S::finished()), "hi"), "", "Message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = transferCardRow(c.transfer);
        EXPECT_EQ(row.failure.toStdString(), c.failure);
        EXPECT_EQ(row.description.toStdString(), c.description);
    }
}

// What a card shows and offers, per direction and state.
TEST(TransferListRules, CardPartsAndActionsPerState) {
    const auto one = std::vector{tf("1", F::transferring(), 1'000'000, 250'000)};
    // The second file adds 1,000,000 bytes and no progress, so the same 250,000 moved bytes give
    // 0.125 here and 0.25 with one file.
    const auto two = std::vector{tf("1", F::transferring(), 1'000'000, 250'000),
                                 tf("2", F::queued(), 1'000'000, 0)};
    // The skipped file is not verified, yet the transfer is expected to count as verified: only
    // the counted files decide.
    const auto verifiedFiles =
        std::vector{tf("1", F::done(), 10, 10, true, "/in/1"), tf("2", F::skipped(), 10, 0)};
    const auto failedOnly = std::vector{tf("1", F::failed("Gone"))};
    // Retry needs an outgoing transfer with a failed file, reveal an incoming one with a written
    // file. In the table, actions is true exactly where the card can retry, can reveal or has a
    // save folder to offer.
    struct Case {
        std::string name;
        TransferSnapshot transfer;
        bool active, brand, fileList, retry, reveal, actions, verified;
        double progress;  // below 0: none
    };
    // A running transfer gets a file list from two files on, an ended one even for a single file.
    // The symbol loses the brand colour flag for failed, cancelled and declined transfers, but
    // keeps it when only some files failed. A text turns off list, actions and verified mark, even
    // though the sent text here carries verified files.
    const std::vector<Case> cases = {
        {"sending one file", tr(D::outgoing, S::transferring(), one), true, true, false, false,
         false, false, false, 0.25},
        {"sending two files", tr(D::outgoing, S::transferring(), two), true, true, true, false,
         false, false, false, 0.125},
        {"paused", withPause(tr(D::outgoing, S::transferring(), two), TransferPause::needsSpace(1)),
         true, true, true, false, false, false, false, -1},
        {"waiting", tr(D::outgoing, S::waitingForAcceptance(), one), true, true, false, false,
         false, false, false, -1},
        {"sent, verified", tr(D::outgoing, S::finished(), verifiedFiles), false, true, true, false,
         false, false, true, -1},
        {"received, verified", tr(D::incoming, S::finished(), verifiedFiles), false, true, true,
         false, true, true, true, -1},
        {"received, one not verified",
         tr(D::incoming, S::finished(),
            {tf("1", F::done(), 10, 10, true, "/in/1"), tf("2", F::done(), 10, 10, false)}),
         false, true, true, false, true, true, false, -1},
        {"nothing counted", tr(D::outgoing, S::finished(), {tf("1", F::skipped())}), false, true,
         true, false, false, false, false, -1},
        {"sent with errors", tr(D::outgoing, S::finishedWithErrors(), mixedFiles()), false, true,
         true, true, false, true, false, -1},
        {"received with errors", tr(D::incoming, S::finishedWithErrors(), mixedFiles()), false,
         true, true, false, true, true, false, -1},
        // Retry follows the failed files, not the state.
        {"failed", tr(D::outgoing, S::failed("Refused"), failedOnly), false, false, true, true,
         false, true, false, -1},
        {"cancelled", tr(D::outgoing, S::cancelled(), failedOnly), false, false, true, true, false,
         true, false, -1},
        {"cancelled, nothing failed", tr(D::outgoing, S::cancelled(), {tf("1", F::skipped())}),
         false, false, true, false, false, false, false, -1},
        {"declined", tr(D::incoming, S::declined(), one), false, false, true, false, false, false,
         false, -1},
        {"incoming, folder only",
         withFolder(tr(D::incoming, S::transferring(), two), "/home/al/Downloads"), true, true,
         true, false, false, true, false, 0.125},
        {"received text", withText(tr(D::incoming, S::transferring()), "hi"), true, true, false,
         false, false, false, false, -1},
        {"sent text", withText(tr(D::outgoing, S::finished(), verifiedFiles), "hi"), false, true,
         false, false, false, false, false, -1},
    };
    for (const auto& c : cases) {
        const auto row = transferCardRow(c.transfer);
        EXPECT_EQ(row.active, c.active) << c.name;
        EXPECT_EQ(row.symbolInBrand, c.brand) << c.name;
        EXPECT_EQ(row.showsFileList, c.fileList) << c.name;
        EXPECT_EQ(row.canRetry, c.retry) << c.name;
        EXPECT_EQ(row.canReveal, c.reveal) << c.name;
        EXPECT_EQ(row.showsActions, c.actions) << c.name;
        EXPECT_EQ(row.verified, c.verified) << c.name;
        // The row must repeat the snapshot's own answer, so that the card and other users of the
        // snapshot cannot disagree about the mark.
        EXPECT_EQ(row.verified, c.transfer.isVerified()) << c.name;
        EXPECT_DOUBLE_EQ(row.progress, c.progress) << c.name;
        // Paused and waiting cards still show the progress part although their figure is -1. Only
        // an ended transfer or a text has none.
        EXPECT_EQ(row.showsProgress, c.active && !c.transfer.text) << c.name;
        // The plain functions agree with the row.
        EXPECT_EQ(transferShowsFileList(c.transfer), c.fileList) << c.name;
        EXPECT_EQ(transferCanRetry(c.transfer), c.retry) << c.name;
        EXPECT_EQ(transferShowsActions(c.transfer), c.actions) << c.name;
        EXPECT_EQ(!transferRevealURLs(c.transfer).empty(), c.reveal) << c.name;
    }
    // Only the done files that were written, in file order; never for a sent transfer.
    EXPECT_EQ(transferRevealURLs(tr(D::incoming, S::finishedWithErrors(), mixedFiles())),
              (std::vector<fs::path>{"/in/1", "/in/4"}));
    EXPECT_TRUE(transferRevealURLs(tr(D::outgoing, S::finished(), mixedFiles())).empty());
    // An outgoing transfer saves nothing on this device, so a folder set on its snapshot must not
    // reach the row.
    EXPECT_EQ(
        transferCardRow(withFolder(tr(D::outgoing, S::finished(), mixedFiles()), "/x")).saveFolder,
        QString());
    // A receive that ended with nothing kept offers no folder (nothing was saved there); one
    // that kept a file does.
    for (auto state : {S::failed("The sender stopped answering"), S::cancelled()}) {
        // The folder is present on the snapshot, so an empty one in the row can only come from the
        // rule: the single file failed and none was kept.
        const auto nothingKept =
            withFolder(tr(D::incoming, state, {tf("1", F::failed("Connection lost"))}), "/in");
        EXPECT_EQ(transferCardRow(nothingKept).saveFolder, QString());
        EXPECT_FALSE(transferCardRow(nothingKept).showsActions);
        EXPECT_FALSE(transferShowsActions(nothingKept));
    }
    EXPECT_EQ(transferCardRow(withFolder(tr(D::incoming, S::cancelled(), mixedFiles()), "/in"))
                  .saveFolder,
              "/in");
    // A received link can be opened; other texts only copied.
    EXPECT_EQ(transferCardRow(withText(tr(D::incoming, S::finished()), " https://example.org/a "))
                  .textLink,
              "https://example.org/a");
    // The link above loses its outer spaces. This text has a scheme as well, but not one the card
    // offers to open, so the link stays empty.
    EXPECT_EQ(
        transferCardRow(withText(tr(D::incoming, S::finished()), "javascript:alert(1)")).textLink,
        QString());
}

// The list over the application model: newest first, updates in place, removals, the bar.
struct ListFixture : testing::BoardModelFixture {
    // Declared before the list on purpose: members are destroyed in reverse order, so the list
    // goes first and never outlives the application model it is attached to.
    AppModel model{environment()};
    TransferListModel list;
    ListFixture() {
        list.setDesktop(desktop);
        list.setAppModel(&model);
    }
    // Hands the model the event an engine would send. The same call adds a card for an unknown id
    // and updates the card of a known one.
    void publish(const TransferSnapshot& transfer) {
        model.handle(EngineEvent::transfer(transfer));
    }
    // Removal arrives as an engine event too. The list's own remove only asks the engine, and with
    // none attached it would take nothing away.
    void remove(const Uuid& id) { model.handle(EngineEvent::transferRemoved(id)); }
    std::vector<Uuid> order() const {
        std::vector<Uuid> ids;
        for (const auto& row : list.rows())
            ids.push_back(row.id);
        return ids;
    }
};

// Two running transfers are published, then the older one is updated, ended and removed. The spies
// show that each step touches only the rows it concerns: in the whole run nothing is moved and the
// model is never reset.
TEST(TransferListModel, NewestFirstUpdatesInPlaceAndTheClearBarFollowsEndedTransfers) {
    ListFixture f;
    EXPECT_EQ(f.list.rowCount(), 0);
    EXPECT_FALSE(f.list.hasFinished());
    auto first = tr(D::outgoing, S::transferring(), {tf("1", F::transferring(), 100, 10)});
    auto second = tr(D::incoming, S::transferring(), {tf("1", F::transferring(), 100, 10)});
    f.publish(first);
    f.publish(second);
    EXPECT_EQ(f.order(), (std::vector<Uuid>{second.id, first.id}));
    EXPECT_FALSE(f.list.hasFinished());  // only active ones: no bar

    // The spies are attached after the first two inserts, so the single insert counted below
    // belongs to the third transfer.
    QSignalSpy moved(&f.list, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(&f.list, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&f.list, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&f.list, &QAbstractItemModel::dataChanged);
    // Reads through data() with a role, the way a view does, and not through rows(), so that both
    // ways are checked.
    const auto progressOf = [&](int row) {
        return f.list.data(f.list.index(row), TransferListModel::ProgressRole).toDouble();
    };
    // This read comes before the update on purpose: if data() kept the row it made here, the check
    // for 0.6 further down would still see 0.1.
    EXPECT_EQ(progressOf(1), 0.1);
    first.files[0].transferred = 60;
    f.publish(first);
    EXPECT_EQ(f.order(), (std::vector<Uuid>{second.id, first.id}));
    // Stops the test on a wrong count, since the next check indexes the first recorded signal.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(f.list.rows()[1].progress, 0.6);
    EXPECT_EQ(progressOf(1), 0.6);  // the row read last is made again for the new snapshot
    f.publish(first);               // the same snapshot again: nothing to redraw
    EXPECT_EQ(changed.size(), 1);

    // State and file are changed together, as a snapshot of an ended transfer would have them.
    // Ending does not move the card: it stays below the one that still runs.
    first.state = S::finished();
    first.files[0] = tf("1", F::done(), 100, 100);
    f.publish(first);
    EXPECT_TRUE(f.list.hasFinished());
    EXPECT_EQ(f.list.rows()[1].status, "Sent 1 file");
    const auto third = tr(D::outgoing, S::waitingForAcceptance());
    f.publish(third);
    EXPECT_EQ(f.order(), (std::vector<Uuid>{third.id, second.id, first.id}));
    EXPECT_EQ(inserted.size(), 1);
    // rowsInserted carries the parent, the first row and the last row, so argument 1 is the first
    // new row, here the top one.
    EXPECT_EQ(inserted[0][1].toInt(), 0);

    f.remove(first.id);  // as "Clear Finished" leaves it
    EXPECT_EQ(f.order(), (std::vector<Uuid>{third.id, second.id}));
    // The two cards left are waiting and running, so there is nothing to clear any more.
    EXPECT_FALSE(f.list.hasFinished());
    EXPECT_EQ(moved.size(), 0);
    EXPECT_EQ(reset.size(), 0);

    // A list attached late starts from what the model holds.
    TransferListModel late;
    late.setAppModel(&f.model);
    EXPECT_EQ(late.rowCount(), 2);
    EXPECT_EQ(late.data(late.index(0), TransferListModel::StatusRole).toString(),
              "Waiting for Otter to accept\u2026");
    EXPECT_EQ(late.indexOf(QString::fromStdString(second.id.toString())), 1);
}

// The card's figure never goes back while its transfer runs: the bytes of a piece the receiver
// refused (out of space in the middle of a file) and those sent again after the pause were
// counted once already. A new run (a retry) starts from what it has.
TEST(TransferListModel, TheProgressFigureNeverGoesBackWhileTheTransferRuns) {
    // One published snapshot and what the card must show for it. During a pause the bar has no
    // figure, but the byte text keeps the highest count reached.
    struct Step {
        S state;
        std::int64_t transferred;  // of 1,000,000 bytes
        bool pausedForSpace;
        double bar;         // below 0: none
        std::string bytes;  // the detail line's figure, when the card shows one
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const auto running = S::transferring();
    // In the second case the count falls from 960,000 to 500,000 and climbs to 520,000, but 960 KB
    // stays on show until 970,000 passes it. In the third, the ended state drops the kept figure,
    // so the next run shows 0.1 and not the earlier 0.6.
    const std::vector<Case> cases = {
        {"moving on",
         {{running, 100'000, false, 0.1, "100 KB of 1 MB"},
          {running, 500'000, false, 0.5, "500 KB of 1 MB"}}},
        {"space runs out in the middle of the file",
         {{running, 960'000, false, 0.96, "960 KB of 1 MB"},
          {running, 500'000, false, 0.96, "960 KB of 1 MB"},  // the refused piece taken off
          {running, 500'000, true, -1, "960 KB of 1 MB"},     // paused: only the track
          {running, 520'000, false, 0.96, "960 KB of 1 MB"},  // sent again after the pause
          {running, 970'000, false, 0.97, "970 KB of 1 MB"}}},
        {"a retry after it ended",
         {{running, 600'000, false, 0.6, "600 KB of 1 MB"},
          {S::finishedWithErrors(), 0, false, -1, ""},
          {running, 100'000, false, 0.1, "100 KB of 1 MB"}}},
    };
    for (const auto& c : cases) {
        ListFixture f;
        // All steps of a case reuse this one snapshot and so its id. A new id would be a new card
        // with no earlier figure to hold on to.
        auto transfer = tr(D::outgoing, running, {tf("1", F::transferring(), 1'000'000)});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(c.name + ", step " + std::to_string(i + 1));
            const auto& step = c.steps[i];
            transfer.state = step.state;
            transfer.files[0].transferred = step.transferred;
            transfer.files[0].state = step.state.isActive() ? F::transferring() : F::failed("Gone");
            // Assigned on each step, so the pause of one step is cleared by the next. The explicit
            // optional gives both branches of the conditional a common type.
            transfer.pause = step.pausedForSpace ? std::optional(TransferPause::needsSpace(40'000))
                                                 : std::nullopt;
            f.publish(transfer);
            const auto row = f.list.rows().at(0);
            EXPECT_DOUBLE_EQ(row.progress, step.bar);
            // The row list and data() have to give the same figure; the kept maximum must not show
            // in one of them alone.
            EXPECT_DOUBLE_EQ(
                f.list.data(f.list.index(0), TransferListModel::ProgressRole).toDouble(), step.bar);
            EXPECT_EQ(row.detailBytes.toStdString(), step.bytes);
        }
    }
}

// The model of a card's files is made on request and then follows the published snapshots: changes
// within the same list arrive as a changed range, a different list as a reset.
TEST(TransferListModel, FilesOfAnOpenedCardUpdateRowByRow) {
    ListFixture f;
    std::vector<TransferFileSnapshot> files;
    for (int i = 0; i < 50; ++i)
        files.push_back(tf(std::to_string(i), F::queued(), 1000, 0));
    auto transfer = tr(D::incoming, S::transferring(), files);
    f.publish(transfer);
    const auto id = QString::fromStdString(transfer.id.toString());
    auto* model = f.list.files(id);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(f.list.files(id), model);  // one per card
    EXPECT_EQ(model->rowCount(), 50);
    EXPECT_EQ(f.list.files(QStringLiteral("not an id")), nullptr);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // Rows 7 and 9 change and row 8 does not, yet one signal is expected, spanning the first to
    // the last changed row. A single update of a long list therefore costs the view one
    // notification.
    transfer.files[7].state = F::done();
    transfer.files[7].transferred = 1000;
    transfer.files[7].localURL = "/in/file-7.bin";
    transfer.files[9].state = F::transferring();
    f.publish(transfer);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 7);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 9);
    const auto row = model->data(model->index(7), TransferFilesModel::FileRole).toMap();
    EXPECT_EQ(row.value("stateText").toString(), "done");
    EXPECT_EQ(row.value("localPath").toString(), "/in/file-7.bin");

    transfer.files.pop_back();  // a different list: rebuilt whole
    f.publish(transfer);
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model->rowCount(), 49);

    // The open state belongs to the transfer, not to the card that shows it.
    f.list.setExpanded(id, true);
    EXPECT_TRUE(f.list.data(f.list.index(0), TransferListModel::ExpandedRole).toBool());
    // Publishing again must not close a card that was opened.
    f.publish(transfer);
    EXPECT_TRUE(f.list.isExpanded(transfer.id));

    // A QPointer turns null when its object is destroyed, so the end of the model can be checked
    // without touching freed memory.
    QPointer<TransferFilesModel> guard(model);
    f.remove(transfer.id);
    EXPECT_FALSE(f.list.isExpanded(transfer.id));
    // Objects given to deleteLater go only when their posted event is handled. No event loop runs
    // in this test, so those events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());  // gone with its card
}

// The three transfers stand for written files, a link and a plain text, so each action meets one
// card it applies to and one it must pass over.
TEST(TransferListModel, ActionsRevealCopyAndOpenAndDoNothingWithoutAnEngine) {
    ListFixture f;
    std::vector<QUrl> opened;
    // Records the links in place of opening them, so the test starts no browser and can count the
    // calls.
    f.list.setOpenLink([&](const QUrl& url) { opened.push_back(url); });
    const auto received = tr(D::incoming, S::finishedWithErrors(), mixedFiles());
    const auto link = withText(tr(D::incoming, S::finished()), "https://example.org/x");
    const auto note = withText(tr(D::incoming, S::finished()), "call me");
    for (const auto& transfer : {received, link, note})
        f.publish(transfer);
    auto idOf = [](const TransferSnapshot& t) { return QString::fromStdString(t.id.toString()); };

    f.list.reveal(idOf(received));
    f.list.reveal(idOf(note));  // nothing written: nothing shown
    ASSERT_EQ(f.desktop->revealed.size(), 1u);
    EXPECT_EQ(f.desktop->revealed[0], (std::vector<fs::path>{"/in/1", "/in/4"}));
    f.list.copyText(idOf(note));
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{"call me"});
    // The note is not a link, so this call must do nothing; the one URL recorded comes from the
    // call after it.
    f.list.openLink(idOf(note));
    f.list.openLink(idOf(link));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/x"));

    // No engine: the engine's actions change nothing.
    for (const auto& transfer : {received, link, note}) {
        f.list.cancel(idOf(transfer));
        f.list.remove(idOf(transfer));
        f.list.retryFailed(idOf(transfer));
    }
    f.list.clearFinished();
    // Lets queued work run before the count, so that a removal put off to the event loop would
    // show up too.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.list.rowCount(), 3);
}

// The transfers column in a window of its own, on the fixture's application model.
// "Copied" lasts 1.5 s from the first press of a run; a press meanwhile does not postpone it;
// the state goes with the card.
TEST(CopyConfirmation, CopiedTurnsBackToCopyOneAndAHalfSecondsAfterTheFirstPress) {
    // Time moves only through advance(), so the test can stop just before and exactly at the limit
    // without waiting for real.
    auto timers = std::make_shared<testing::ManualMainTimers>();
    auto copy = std::make_unique<CopyConfirmation>(timers);
    QSignalSpy changes(copy.get(), &CopyConfirmation::copiedChanged);
    EXPECT_EQ(copy->title(), "Copy");
    EXPECT_EQ(copy->titles(), (QStringList{"Copy", "Copied"}));
    copy->confirm();
    EXPECT_TRUE(copy->copied());
    EXPECT_EQ(copy->title(), "Copied");
    timers->advance(1.0);
    // A second press 1.0 s into the run. The steps after it reach 1.49 s, still "Copied", and then
    // 1.5 s, back to "Copy"; had this press restarted the time, the state would last until 2.5 s.
    copy->confirm();
    EXPECT_TRUE(copy->copied());
    timers->advance(0.49);
    EXPECT_TRUE(copy->copied());
    timers->advance(0.01);
    EXPECT_FALSE(copy->copied());
    EXPECT_EQ(copy->title(), "Copy");
    // One change to "Copied" and one back: the press made while it was already copied signals
    // nothing.
    EXPECT_EQ(changes.count(), 2);
    // A new run after it: 1.5 s again; a card that goes while "Copied" leaves nothing behind.
    copy->confirm();
    timers->advance(1.5);
    EXPECT_FALSE(copy->copied());
    copy->confirm();
    // One timer is waiting for the end of this run. Destroying the object has to cancel it, or the
    // timer would outlive what it belongs to.
    EXPECT_EQ(timers->pending(), 1u);
    copy.reset();
    EXPECT_EQ(timers->pending(), 0u);
}

// Shows the view in a 320 by 600 window. If the window cannot be created or exposed, its pointer
// is null, so a test checks that first and prints the error. The view has a list model of its own,
// reached with findChild; the inherited list hangs on the same application model but is not the
// one on screen.
struct ListViewFixture : ListFixture {
    // Reverse destruction matters here as well: the root and its items go before the engine that
    // made them, and both before the application model in the base.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    // Points into the object held by root and owns nothing.
    QQuickWindow* window = nullptr;
    QString error;
    ListViewFixture() {
        // The engine looks for the Tidewick.App module under this path in the built-in resources;
        // without it the import in the component's source could not be resolved from there.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The alias puts the view's appModel on the root object, so the fixture can set it without
        // finding the view first.
        component.setData(
            "import QtQuick\nimport QtQuick.Window\nimport Tidewick.App\n"
            "Window { width: 320; height: 600; visible: true\n"
            "  property alias appModel: view.appModel\n"
            "  TransferListView { id: view; objectName: 'view'; anchors.fill: parent } }",
            QUrl());
        root.reset(component.create());
        error = component.errorString();
        window = qobject_cast<QQuickWindow*>(root.get());
        // A failed create leaves a null window, which skips both the wait and the use of root. The
        // model is passed as a plain QObject pointer inside the variant, and only once the window
        // is exposed.
        if (window && QTest::qWaitForWindowExposed(window))
            root->setProperty("appModel", QVariant::fromValue<QObject*>(&model));
        else
            window = nullptr;
    }
};

// The view: the empty state, the cards' texts, the bar, and a file list of 1,000 rows that
// builds only the rows in view.
TEST(TransferListView, EmptyStateCardsBarAndALazyFileList) {
    ListViewFixture f;
    ASSERT_NE(f.window, nullptr) << f.error.toStdString();
    auto* root = f.root.get();
    auto* window = f.window;
    // The list the view made for itself. It gets the fixture's desktop so that the reveal click
    // below is recorded where the test can read it.
    auto* transfers = root->findChild<TransferListModel*>();
    ASSERT_NE(transfers, nullptr);
    transfers->setDesktop(f.desktop);
    auto* content = window->contentItem();
    // Looks the item up anew on each call, since pointers kept from earlier may belong to parts
    // that have been dropped.
    auto find = [&](const QString& name) { return testing::visualChild(content, name); };
    ASSERT_NE(find("transfersEmpty"), nullptr);
    EXPECT_TRUE(find("transfersEmpty")->isVisible());
    EXPECT_FALSE(find("clearFinishedBar")->isVisible());

    std::vector<TransferFileSnapshot> files;
    for (int i = 0; i < 1000; ++i)
        files.push_back(tf(std::to_string(i), F::done(), 1000, 1000, false,
                           "/in/file-" + std::to_string(i) + ".bin"));
    auto big = withFolder(tr(D::incoming, S::finished(), files), "/in");
    f.publish(big);
    // Gives the event loop 50 ms to build and lay out the card before its parts are looked up.
    QTest::qWait(50);
    EXPECT_FALSE(find("transfersEmpty")->isVisible());
    EXPECT_TRUE(find("clearFinishedBar")->isVisible());
    auto* status = find("statusText");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), "Received 1000 files");
    EXPECT_EQ(find("cardTitle")->property("text").toString(), "From Otter");
    EXPECT_TRUE(find("removeButton") != nullptr);
    EXPECT_TRUE(find("showInFolder")->isVisible());
    EXPECT_TRUE(find("saveFolder")->isVisible());
    // The container for the rows exists before the card is opened and is only hidden, so the
    // lookup still finds it.
    EXPECT_FALSE(find("fileRows")->isVisible());

    auto* show = find("showInFolder");
    // The button's middle is mapped to scene coordinates, so the click passes through the window's
    // own event delivery and would miss a covered or misplaced button.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      show->mapToScene(QPointF(show->width() / 2, show->height() / 2)).toPoint());
    ASSERT_EQ(f.desktop->revealed.size(), 1u);
    EXPECT_EQ(f.desktop->revealed[0].size(), 1000u);
    EXPECT_EQ(f.desktop->revealed[0][999], fs::path("/in/file-999.bin"));

    auto* toggle = find("fileListToggle");
    QTest::mouseClick(window, Qt::LeftButton, {},
                      toggle->mapToScene(QPointF(20, toggle->height() / 2)).toPoint());
    QTest::qWait(50);
    auto* rows = find("fileRows");
    ASSERT_TRUE(rows->isVisible());
    // The area is as tall as all 1,000 rows together, more than 16,000 px, although few of them
    // are built. The scroll range depends on that height.
    EXPECT_GT(rows->height(), 1000 * 16);
    // The names of the file rows built now.
    auto builtNames = [&] {
        std::vector<std::string> names;
        // Held in a std::function because the walk calls itself, which a lambda stored in an auto
        // variable cannot do by name.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // A file row is recognised by having both properties; an item with only one of them is
            // passed over. A hidden item is not counted, but its children are still visited.
            if (item->isVisible() && item->property("revealable").isValid() &&
                item->property("file").isValid())
                names.push_back(
                    item->property("file").toMap().value("name").toString().toStdString());
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(rows);
        return names;
    };
    auto names = builtNames();
    ASSERT_FALSE(names.empty());
    // With more than 16 px a row on average, a window 600 px high shows fewer than 40 at once. The
    // limit of 100 leaves room for rows built beyond the edges and is still far from 1,000.
    EXPECT_LT(names.size(), 100u);
    EXPECT_NE(std::find(names.begin(), names.end(), "file-0.bin"), names.end());
    // Scrolled half way: the rows there are built, the first ones are not.
    auto* cards = find("transferCards");
    cards->setProperty("contentY", 10'000);
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // rows let go
    names = builtNames();
    EXPECT_LT(names.size(), 100u);
    EXPECT_EQ(std::find(names.begin(), names.end(), "file-0.bin"), names.end())
        << names.size() << " " << names.front() << " " << names.back();
    // The division gives 496, so file-496.bin has to be among the rows built at this offset.
    const auto middle = "file-" + std::to_string((10'000 - 80) / 20) + ".bin";
    EXPECT_NE(std::find(names.begin(), names.end(), middle), names.end()) << names.front();
}

// New transfers arrive at the top: no card becomes current, so nothing follows the first card
// down the list (an invisible highlight doing so kept the window redrawing long after the
// transfers ended) and it is not kept built once scrolled out of view.
TEST(TransferListView, NoCurrentCardAndNoHighlightAsTransfersArrive) {
    ListViewFixture f;
    ASSERT_NE(f.window, nullptr) << f.error.toStdString();
    auto* cards = testing::visualChild(f.window->contentItem(), "transferCards");
    ASSERT_NE(cards, nullptr);
    // Each pass makes a new id and so a new card. Events are handled after each one, so the cards
    // arrive one by one at the top of a list already on screen and not as a single batch.
    for (int i = 0; i < 30; ++i) {
        f.publish(tr(D::incoming, S::finished(), {tf("1", F::done(), 10, 10)}));
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    EXPECT_EQ(cards->property("count").toInt(), 30);
    // -1 is how a list view says that it has no current item. Left to itself it makes its first
    // item current, and that item then moves down as others are inserted above it.
    EXPECT_EQ(cards->property("currentIndex").toInt(), -1);
    EXPECT_EQ(cards->property("currentItem").value<QQuickItem*>(), nullptr);
    EXPECT_EQ(cards->property("highlightItem").value<QQuickItem*>(), nullptr);
}

// A card builds the parts it shows: the route bar only while the transfer runs, the message
// only for a text, and a tooltip only while the pointer rests on its text.
TEST(TransferListView, CardsBuildProgressMessageAndTooltipsOnlyWhenShown) {
    ListViewFixture f;
    ASSERT_NE(f.window, nullptr) << f.error.toStdString();
    auto* content = f.window->contentItem();
    auto find = [&](const QString& name) { return testing::visualChild(content, name); };
    // Waits for the view to react and then flushes deferred deletions, so that a null lookup
    // afterwards means the part is gone and not merely on its way out.
    auto settle = [] {
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The tooltips built: each card's texts and buttons hold a holder that builds one on hover.
    auto tooltips = [&] {
        int count = 0;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // A holder is known by its "shown" property. Its item stays null until a tooltip is
            // built, so the sum counts built tooltips and not the texts that could have one.
            if (item->property("shown").isValid()) {
                auto* tip = item->property("item").value<QObject*>();
                count += tip && tip->inherits("QQuickToolTip");
            }
            for (auto* child : item->childItems())
                walk(child);
        };
        walk(content);
        return count;
    };

    auto running = tr(D::incoming, S::transferring(), {tf("1", F::transferring(), 1000, 400)});
    f.publish(running);
    settle();
    ASSERT_NE(find("routeBar"), nullptr);
    EXPECT_TRUE(find("routeBar")->isVisible());
    EXPECT_FALSE(find("detailText")->property("text").toString().isEmpty());
    EXPECT_EQ(find("messageText"), nullptr);
    EXPECT_EQ(tooltips(), 0);

    // The id stays the same, so the card already on screen turns from running to ended. The route
    // bar and the detail text must then be missing altogether, not just hidden.
    running.state = S::finished();
    running.files = {tf("1", F::done(), 1000, 1000, false, "/in/1")};
    f.publish(running);
    settle();
    EXPECT_EQ(find("routeBar"), nullptr);
    EXPECT_EQ(find("detailText"), nullptr);
    EXPECT_TRUE(find("showInFolder")->isVisible());

    f.publish(withText(tr(D::incoming, S::finished()), "call me"));
    settle();
    auto* message = find("messageText");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("text").toString(), "call me");
    auto* copy = find("copyText");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_EQ(find("routeBar"), nullptr);
    // Copy: "Copied" in its place and in the accessible name, at the same width, unclipped.
    f.root->findChild<TransferListModel*>()->setDesktop(f.desktop);
    const auto width = copy->width();
    // Emits the button's signal directly and leaves the pointer where it is, so the press itself
    // hovers nothing that could build a tooltip.
    QMetaObject::invokeMethod(copy, "clicked");
    settle();
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{"call me"});
    EXPECT_EQ(copy->property("text").toString(), "Copied");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(copy)->text(QAccessible::Name), "Copied");
    EXPECT_EQ(copy->width(), width);
    auto* label = testing::visualChild(copy, "capsuleLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->property("truncated").toBool());
    // The implicit width is what the whole text would need, so it must not exceed the label's
    // width; 0.01 allows for rounding.
    EXPECT_LE(label->property("implicitWidth").toDouble(), label->width() + 0.01);

    // The pointer on the newest card's title: its tooltip is built; away again: it goes.
    auto* title = find("cardTitle");
    ASSERT_NE(title, nullptr);
    const auto onTitle = title->mapToScene(QPointF(4, title->height() / 2)).toPoint();
    // The pointer arrives one pixel to the left and then moves onto the point, so the title sees a
    // move within itself and not only the pointer's arrival.
    QTest::mouseMove(f.window, onTitle - QPoint(1, 0));
    QTest::mouseMove(f.window, onTitle);
    // Polls for up to 5 s, since a tooltip need not appear at the moment the pointer comes to
    // rest.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooltips() == 1; }, 5000));
    // The lower right corner is still inside the window, so the window receives the move, and it
    // is well away from the title.
    QTest::mouseMove(f.window, QPoint(f.window->width() - 2, f.window->height() - 2));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A tooltip may be let go by deferred deletion, so each poll flushes those events
            // before it counts.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return tooltips() == 0;
        },
        5000));
}

}  // namespace
}  // namespace tidewick::app
