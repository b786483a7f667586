// The history controller over a real journal in a scratch folder: retention from the
// defaults, where records go and what the journal holds after a restart, the merge with what
// was recorded while the journal loaded, deleting (with the trash), clearing and pruning.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/core/tests/core_test_support.h"
#include "app/history/history_controller.h"
#include "app/history/history_retention.h"
#include "app/history/tests/history_fixtures.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tidewick::testing::ScratchFolder;

// The folder is declared first because the defaults and the journal derive their paths from it,
// and it is destroyed last. Controllers made here hold a pointer to the defaults and callbacks
// that capture this fixture, so each must be gone before the fixture is; the tests get that by
// declaring the controller after the fixture.
struct ControllerFixture {
    ScratchFolder folder{"history-controller"};
    UserDefaults defaults{folder.path() / "defaults.json"};
    fs::path journal = folder.path() / "Tidewick" / "history.jsonl";
    std::vector<std::vector<fs::path>> recycled;
    Timestamp now = historyNow;

    std::unique_ptr<HistoryController> make() {
        HistoryController::Options options;
        options.journal = journal;
        options.defaults = &defaults;
        // Read through the fixture on each call, so a test can move the clock of a controller that
        // already exists by assigning `now`.
        options.now = [this] { return now; };
        // Stands in for the trash by noting the request only: the files stay on disk, and each
        // call adds one inner list, so a test can count calls as well as paths.
        options.recycle = [this](const std::vector<fs::path>& files) { recycled.push_back(files); };
        return std::make_unique<HistoryController>(std::move(options));
    }
    // A controller that has loaded the journal.
    std::unique_ptr<HistoryController> started() {
        auto history = make();
        history->start();
        // The load is finished by an event on this thread, so it cannot complete unless events are
        // processed. A timeout is reported but does not stop the test, and the controller is still
        // returned.
        EXPECT_TRUE(processEventsUntil([&] { return history->isLoaded(); }));
        return history;
    }
    // What a fresh start reads back from disk.
    HistoryController::List reread(HistoryController& history) {
        // A second controller reads the same file, so pending writes of the first must be finished
        // before it starts. The list is returned by value, which copies it before the temporary
        // controller is destroyed.
        history.waitForJournal();
        return started()->entries();
    }
};

TEST(HistoryController, RetentionStartsFromTheDefaults) {
    // A missing value and a text that names no known retention both fall back to one year, so a
    // damaged setting neither fails nor keeps records forever.
    const std::pair<std::optional<std::string>, HistoryRetention> cases[] = {
        {"thirtyDays", HistoryRetention::thirtyDays},
        {"forever", HistoryRetention::forever},
        {std::nullopt, HistoryRetention::oneYear},
        {"weekly", HistoryRetention::oneYear},
    };
    for (const auto& [stored, expected] : cases) {
        ControllerFixture f;
        if (stored)
            f.defaults.set(HistoryController::retentionKey, Json(*stored));
        // The retention is already known after construction; nothing here starts the controller or
        // loads a journal.
        EXPECT_EQ(f.make()->retention(), expected) << stored.value_or("(missing)");
    }
}

TEST(HistoryController, RecordsKeepNewestFirstAndReachTheJournal) {
    ControllerFixture f;
    auto history = f.started();
    const auto base = historyNow - Seconds(3600);
    // A transfer that is still moving is no history yet: recording it must add no entry and leave
    // the version where the load put it.
    auto running = finishedSnapshot(TransferDirection::incoming, "Ada", base, {});
    running.state = TransferState::transferring();
    history->record(running);
    EXPECT_EQ(history->version(), 1);  // the load only
    EXPECT_TRUE(history->entries().empty());

    auto middle = finishedSnapshot(TransferDirection::incoming, "Ada", base, {});
    auto newer = finishedSnapshot(TransferDirection::outgoing, "Bo", base + Seconds(60), {});
    auto older = finishedSnapshot(TransferDirection::outgoing, "Cy", base - Seconds(60), {});
    // Has the same date as the first record but is recorded after it. Equal dates keep the order
    // of recording, so "Di" lands behind "Ada" and still ahead of the older "Cy".
    auto sameDate = finishedSnapshot(TransferDirection::outgoing, "Di", base, {});
    for (const auto* s : {&middle, &newer, &older, &sameDate})
        history->record(*s);
    auto order = [&] {
        std::vector<std::string> aliases;
        for (const auto& e : history->entries())
            aliases.push_back(e->peerAlias);
        return aliases;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"Bo", "Ada", "Di", "Cy"}));
    // One version for the load and one for each of the four records: 1 + 4 = 5.
    EXPECT_EQ(history->version(), 5);

    // The same transfer again, later: one record, same place, one more version.
    f.now = historyNow;
    // The new date is 540 seconds later than the one of "Bo" (base + 600 against base + 60), yet
    // the record keeps its second place, because a known id is replaced where it stands and the
    // list is not sorted again.
    middle.finishedAt = base + Seconds(600);
    history->record(middle);
    EXPECT_EQ(order(), (std::vector<std::string>{"Bo", "Ada", "Di", "Cy"}));
    EXPECT_EQ(history->version(), 6);

    // Loading does sort, so "Ada" at base + 600 now comes before "Bo" at base + 60. Four records,
    // not five, show that the repeated id replaced its earlier line of history.
    const auto back = f.reread(*history);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0]->peerAlias, "Ada");  // sorted by date on load
    EXPECT_EQ(back[0]->date, base + Seconds(600));
}

// A held snapshot never sees later changes; while none is held, a record changes the list in
// place instead of copying the whole history.
TEST(HistoryController, HeldSnapshotsStayAsTheyWereAndUnheldListsChangeInPlace) {
    ControllerFixture f;
    auto history = f.started();
    const auto base = historyNow - Seconds(3600);
    history->record(finishedSnapshot(TransferDirection::incoming, "Ada", base, {}));
    // The address is what matters: with no snapshot held, the next record must reach this same
    // list object, not a copy.
    const auto* list = &history->entries();
    history->record(finishedSnapshot(TransferDirection::incoming, "Bo", base + Seconds(1), {}));
    EXPECT_EQ(&history->entries(), list);
    ASSERT_EQ(history->entries().size(), 2u);

    const auto held = history->snapshot();
    // The ids come from the held snapshot, where "Bo" is the front and "Ada" the back, so they
    // stay valid however the live list changes. The steps build on each other: Bo, Ada, Cy after
    // the record, then Ada, Cy after the deletion, then Renamed, Cy after the update.
    const auto changes = std::vector<std::function<void()>>{
        [&] { history->record(finishedSnapshot(TransferDirection::outgoing, "Cy", base, {})); },
        [&] { history->deleteEntries({held->front()->id}, false); },
        [&] { history->update(held->back()->id, [](HistoryEntry& e) { e.peerAlias = "Renamed"; }); },
    };
    for (const auto& change : changes) {
        const auto before = history->version();
        change();
        EXPECT_EQ(history->version(), before + 1);
        // The held list must be detached from the live one at the first change and stay so through
        // the later ones.
        EXPECT_NE(&history->entries(), held.get());
        ASSERT_EQ(held->size(), 2u);
        EXPECT_EQ(held->front()->peerAlias, "Bo");
        EXPECT_EQ(held->back()->peerAlias, "Ada");
    }
    std::vector<std::string> aliases;
    for (const auto& e : history->entries())
        aliases.push_back(e->peerAlias);
    EXPECT_EQ(aliases, (std::vector<std::string>{"Renamed", "Cy"}));
}

// One object per record, held by the list and the journal's store alike; a change makes a new
// object in both, and a reader's snapshot keeps the old one untouched.
TEST(HistoryController, TheListAndTheJournalShareEachRecord) {
    ControllerFixture f;
    // Compares pointers, not contents, so two equal copies would fail. The counts are compared
    // first because the loop walks the list only and would not notice an extra record in the
    // store. Each use comes after waitForJournal(), so that queued work has reached the store.
    auto sameObjects = [](const HistoryController& history) {
        if (history.entries().size() != history.journalStore().count())
            return false;
        for (const auto& entry : history.entries())
            if (history.journalStore().record(entry->id) != entry)
                return false;
        return true;
    };
    auto history = f.started();
    const auto file = f.folder.path() / "in" / "a.jpg";
    writeFile(file);
    const auto snapshot = finishedSnapshot(TransferDirection::incoming, "Ada", historyNow, {file});
    history->record(snapshot);
    // Same date as the record before it, so it goes behind, and the record under test stays at the
    // front for the checks below.
    history->record(finishedSnapshot(TransferDirection::outgoing, "Bo", historyNow, {}));
    history->waitForJournal();
    EXPECT_TRUE(sameObjects(*history));

    const auto held = history->snapshot();
    const auto before = held->front();
    ASSERT_EQ(before->id, snapshot.id);
    // Two different ways of changing a record, both of which must replace the shared object
    // instead of writing into it; `before` would otherwise show the new alias and the mark.
    history->markImportedToPhotos(snapshot.id, {file.string()});
    history->update(snapshot.id, [](HistoryEntry& e) { e.peerAlias = "Ada's Pixel"; });
    history->waitForJournal();
    EXPECT_TRUE(sameObjects(*history));
    EXPECT_EQ(held->front(), before);
    EXPECT_EQ(before->peerAlias, "Ada");
    EXPECT_FALSE(before->files[0].importedToPhotos);
    const auto after = history->entries().front();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->peerAlias, "Ada's Pixel");
    EXPECT_TRUE(after->files[0].importedToPhotos);

    // The same end state again changes nothing: the record stays the object it was.
    const auto cySnapshot = finishedSnapshot(TransferDirection::outgoing, "Cy", historyNow, {});
    // Again the same date, so this record is the last in the list and back() finds it.
    history->record(cySnapshot);
    const auto cy = history->entries().back();
    history->record(cySnapshot);
    history->update(cy->id, [](HistoryEntry&) {});
    EXPECT_EQ(history->entries().back(), cy);

    // After a restart, with one record changed before the journal had loaded.
    history->waitForJournal();
    // The old controller is destroyed before the new one opens the same journal, so that only one
    // is at work on it.
    history.reset();
    history = f.make();
    history->start();
    auto failed = snapshot;
    failed.state = TransferState::failed("Connection lost");
    // No events have been processed since start(), so the load has not been applied yet. The
    // failed state therefore has to be merged with the journal's record of the same id: three
    // records remain, not four, and list and store must again share them.
    history->record(failed);
    ASSERT_TRUE(processEventsUntil([&] { return history->isLoaded(); }));
    history->waitForJournal();
    ASSERT_EQ(history->entries().size(), 3u);
    EXPECT_TRUE(sameObjects(*history));
}

TEST(HistoryController, PicturesMarkSurvivesARecordAndUpdatesOnlyWhenSomethingChanges) {
    ControllerFixture f;
    auto history = f.started();
    const auto file = f.folder.path() / "IMG_1.HEIC";
    writeFile(file);
    auto snapshot = finishedSnapshot(TransferDirection::incoming, "Ada", historyNow, {file});
    history->record(snapshot);
    const int before = history->version();
    // Three calls that match nothing: no paths, a path the record does not have, and an id that is
    // not in the history. None may raise the version, since views would then refresh for no
    // change.
    history->markImportedToPhotos(snapshot.id, {});
    history->markImportedToPhotos(snapshot.id, {"/elsewhere/x.jpg"});
    history->markImportedToPhotos(Uuid::random(), {file.string()});
    EXPECT_EQ(history->version(), before);

    history->markImportedToPhotos(snapshot.id, {file.string()});
    EXPECT_EQ(history->version(), before + 1);
    // The snapshot carries no import mark, so a plain replacement would lose it; the mark has to
    // be taken over from the record already there, in the list and in the journal.
    history->record(snapshot);
    EXPECT_TRUE(history->entries().front()->files.front().importedToPhotos);
    EXPECT_TRUE(f.reread(*history).front()->files.front().importedToPhotos);
}

TEST(HistoryController, WhatIsRecordedDuringTheLoadWinsOverTheJournal) {
    ControllerFixture f;
    auto snapshot = finishedSnapshot(TransferDirection::incoming, "Ada", historyNow - Seconds(50), {});
    auto other = finishedSnapshot(TransferDirection::incoming, "Bo", historyNow - Seconds(10), {});
    {
        auto first = f.started();
        first->record(snapshot);
        first->record(other);
        first->waitForJournal();
    }
    auto history = f.make();
    history->start();
    // Same id as the journal's finished record, but with another end state, so the merge has to
    // choose between the two.
    snapshot.state = TransferState::failed("Connection lost");
    history->record(snapshot);  // before the load is applied
    ASSERT_TRUE(processEventsUntil([&] { return history->isLoaded(); }));
    ASSERT_EQ(history->entries().size(), 2u);
    // "Bo" was not touched during the load and comes from the journal. It is 10 seconds old
    // against 50 for the other record, so it is first, and the failed one follows at index 1.
    EXPECT_EQ(history->entries()[0]->peerAlias, "Bo");
    EXPECT_EQ(history->entries()[1]->status, HistoryStatus::failed);
}

TEST(HistoryController, ChangesMadeWhileTheJournalLoadsAreNotUndoneByIt) {
    const auto day = 86'400.0;
    struct Case {
        const char* name;
        std::function<void(HistoryController&, const Uuid& middle)> change;
        std::vector<std::string> left;  // aliases, newest first
    };
    // The journal holds Old (40 days), Middle (10 days) and New (1 day). Clearing drops all three,
    // deleting drops Middle, and a limit of thirty days drops Old because 40 > 30. "Late" is
    // recorded after each change, so it is in every result, even after clearing.
    const Case cases[] = {
        {"clear", [](HistoryController& h, const Uuid&) { h.clear(); }, {"Late"}},
        {"delete",
         [](HistoryController& h, const Uuid& middle) { h.deleteEntries({middle}, false); },
         {"Late", "New", "Old"}},
        {"prune",
         [](HistoryController& h, const Uuid&) { h.setRetention(HistoryRetention::thirtyDays); },
         {"Late", "New", "Middle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        const auto middle = finishedSnapshot(TransferDirection::incoming, "Middle",
                                             historyNow - Seconds(10 * day), {});
        {
            auto first = f.started();
            first->record(finishedSnapshot(TransferDirection::incoming, "Old",
                                           historyNow - Seconds(40 * day), {}));
            first->record(middle);
            first->record(finishedSnapshot(TransferDirection::outgoing, "New",
                                           historyNow - Seconds(day), {}));
            first->waitForJournal();
        }
        auto history = f.make();
        history->start();
        // The loaded records reach this thread only as a queued call: all of this comes first.
        c.change(*history, middle.id);
        history->record(finishedSnapshot(TransferDirection::incoming, "Late", historyNow, {}));
        ASSERT_TRUE(processEventsUntil([&] { return history->isLoaded(); }));
        // What is shown and what a restart reads are compared separately, because a change applied
        // only to the list in memory would bring the old records back at the next start.
        std::vector<std::string> shown, kept;
        for (const auto& entry : history->entries())
            shown.push_back(entry->peerAlias);
        for (const auto& entry : f.reread(*history))
            kept.push_back(entry->peerAlias);
        EXPECT_EQ(shown, c.left);
        EXPECT_EQ(kept, c.left);
    }
}

TEST(HistoryController, DeleteMovesOnlyReceivedFilesAndTheJournalForgetsBoth) {
    ControllerFixture f;
    auto history = f.started();
    const auto sentFile = f.folder.path() / "out" / "report.pdf";
    const auto receivedFile = f.folder.path() / "in" / "photo.jpg";
    const auto goneFile = f.folder.path() / "in" / "gone.jpg";
    // Something else now lies where a received file was: another file, a link to one.
    const auto replacedFile = f.folder.path() / "in" / "notes.txt";
    const auto linkedFile = f.folder.path() / "in" / "clip.mov";
    const auto personal = f.folder.path() / "home" / "taxes.ods";
    // Ten bytes match the size that finishedSnapshot() gives every file. The replaced file holds
    // 18 bytes and so no longer fits its record. The link leads to a file of exactly ten bytes, so
    // size alone would accept it; it must be left alone for being a link.
    const std::string recordedSize(10, 'x');  // what the snapshots record
    writeFile(sentFile, recordedSize);
    writeFile(receivedFile, recordedSize);
    writeFile(replacedFile, "written over since");
    writeFile(personal, recordedSize);
    fs::create_symlink(personal, linkedFile);
    auto sent = finishedSnapshot(TransferDirection::outgoing, "Ada", historyNow, {sentFile});
    auto received = finishedSnapshot(TransferDirection::incoming, "Bo", historyNow,
                                     {receivedFile, goneFile, replacedFile, linkedFile});
    auto kept = finishedSnapshot(TransferDirection::incoming, "Cy", historyNow, {});
    for (const auto* s : {&sent, &received, &kept})
        history->record(*s);

    history->deleteEntries({sent.id, received.id}, true);
    // One call for both records, with one path: the sent file is the user's own original, one
    // received file is gone, and two are no longer what was received. The records go away all the
    // same.
    ASSERT_EQ(f.recycled.size(), 1u);
    EXPECT_EQ(f.recycled[0], std::vector<fs::path>{receivedFile});
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries()[0]->id, kept.id);
    const auto back = f.reread(*history);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->id, kept.id);

    // Deleting nothing still counts as a change and raises the version by one, unlike a mark or an
    // update that has no effect.
    const int version = history->version();
    history->deleteEntries({}, false);
    EXPECT_EQ(history->version(), version + 1);
}

TEST(HistoryController, ClearEmptiesTheJournalAndLeavesFiles) {
    ControllerFixture f;
    auto history = f.started();
    const auto file = f.folder.path() / "in" / "keep.txt";
    writeFile(file);
    history->record(finishedSnapshot(TransferDirection::incoming, "Ada", historyNow, {file}));
    // Clearing forgets the records only: the received file stays where it is and the recycle
    // callback is not called.
    history->clear();
    EXPECT_TRUE(history->entries().empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(f.recycled.empty());
    EXPECT_TRUE(f.reread(*history).empty());
}

TEST(HistoryController, RetentionChangesStoreAndPrune) {
    ControllerFixture f;
    auto history = f.started();
    const auto day = 86'400.0;
    history->record(finishedSnapshot(TransferDirection::incoming, "Old", historyNow - Seconds(40 * day), {}));
    history->record(finishedSnapshot(TransferDirection::incoming, "New", historyNow - Seconds(2 * day), {}));
    const int version = history->version();

    // Keeping everything can drop nothing, so the choice is stored in the defaults while the
    // version stays, also when it is set a second time.
    history->setRetention(HistoryRetention::forever);
    EXPECT_EQ(f.defaults.get<std::string>(HistoryController::retentionKey), "forever");
    EXPECT_EQ(history->version(), version);
    history->setRetention(HistoryRetention::forever);
    EXPECT_EQ(history->version(), version);

    // With the clock at historyNow the cutoff lies 30 days back: the record of 40 days goes, the
    // one of 2 days stays, and the whole pruning is one version.
    history->setRetention(HistoryRetention::thirtyDays);
    EXPECT_EQ(history->version(), version + 1);
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries()[0]->peerAlias, "New");
    const auto back = f.reread(*history);
    ASSERT_EQ(back.size(), 1u);

    history->setRetention(HistoryRetention::oneYear);  // nothing older: still a new version
    EXPECT_EQ(history->version(), version + 2);
}

TEST(HistoryController, RelocatingAFileChangesOnlyThatFile) {
    HistoryEntry entry = historyEntry(TransferDirection::incoming, "Ada", historyNow,
                                      {historyFile("1", "a.jpg", 1, "/old/a.jpg"),
                                       historyFile("2", "b.jpg", 1, "/old/b.jpg")});
    auto moved = entry;
    // Files are matched by id, not by name or old path; an id the entry does not have leaves the
    // entry equal to what it was.
    relocateFile(moved, "2", "/new/b.jpg");
    EXPECT_EQ(moved.files[0].path, "/old/a.jpg");
    EXPECT_EQ(moved.files[1].path, "/new/b.jpg");
    auto unchanged = entry;
    relocateFile(unchanged, "9", "/new/x.jpg");
    EXPECT_EQ(unchanged, entry);
}

}  // namespace
}  // namespace tidewick::app
