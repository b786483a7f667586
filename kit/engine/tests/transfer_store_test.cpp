#include "kit/engine/transfer_store.h"

#include <gtest/gtest.h>

#include "kit/engine/tests/manual_store_harness.h"
#include "kit/engine/tests/snapshot_fixtures.h"

namespace tidewick {
namespace {

using testing::file;
using testing::snapshot;
using FS = TransferFileState;

constexpr double kStart = 1000.0;
constexpr double kEpsilon = 1e-9;

class TransferStoreTest : public ::testing::Test, protected testing::ManualStoreHarness {
protected:
    TransferStoreTest() : ManualStoreHarness(kStart) {}

    void SetUp() override { startStore(); }
    void TearDown() override { finishEvents(); }

    void at(double seconds) {
        time->set(timestampFromUnix(seconds));
        pollReady(context);
    }

    std::vector<TransferSnapshot> published() const {
        return collected([](const EngineEvent& event) { return event.transferSnapshot(); });
    }

    TransferSnapshot inserted(std::vector<TransferFileSnapshot> files,
                              TransferState state = TransferState::waitingForAcceptance()) {
        auto s = snapshot(std::move(state), std::move(files));
        run(store->insert(s));
        return s;
    }
};

TEST_F(TransferStoreTest, ProgressWithinTheIntervalGoesOutOnceDelayedWithTheLastValue) {
    auto s = inserted({file("f", "a.bin", 1000)});
    ASSERT_EQ(published().size(), 1u);  // insert publishes at once

    for (int i = 1; i <= 10; ++i) {
        at(kStart + 0.01 * i);
        run(store->setProgress(s.id, "f", 10 * i));
    }
    EXPECT_EQ(published().size(), 1u);
    EXPECT_EQ(time->sleeperCount(), 1u);  // one delayed publish pending

    at(kStart + 0.25 - kEpsilon);
    EXPECT_EQ(published().size(), 1u);
    at(kStart + 0.25 + kEpsilon);  // one interval after the insert's publish
    ASSERT_EQ(published().size(), 2u);
    const auto delayed = published().back();
    EXPECT_EQ(delayed.files[0].transferred, 100);
    EXPECT_EQ(delayed.files[0].state, FS::transferring());
    EXPECT_EQ(delayed.state, TransferState::transferring());
    EXPECT_EQ(time->sleeperCount(), 0u);

    // The mark cleared: a call one interval later publishes at once.
    at(kStart + 0.5 + kEpsilon);
    run(store->setProgress(s.id, "f", 200));
    ASSERT_EQ(published().size(), 3u);
    EXPECT_EQ(published().back().files[0].transferred, 200);
    EXPECT_EQ(time->sleeperCount(), 0u);
}

// Every publish copies every file: 30,000 files are published a third as often as 10,000.
TEST_F(TransferStoreTest, ATransferOfVeryManyFilesIsPublishedLessOften) {
    std::vector<TransferFileSnapshot> files;
    for (int i = 0; i < 30'000; ++i)
        files.push_back(file("f" + std::to_string(i), "a.bin", 10));
    auto s = inserted(std::move(files));
    at(kStart + 0.3);
    run(store->setProgress(s.id, "f7", 5));
    EXPECT_EQ(published().size(), 1u);
    at(kStart + 0.75 - kEpsilon);
    EXPECT_EQ(published().size(), 1u);
    at(kStart + 0.75 + kEpsilon);
    ASSERT_EQ(published().size(), 2u);
    EXPECT_EQ(published().back().files[7].transferred, 5);
}

TEST_F(TransferStoreTest, ShortDelayStillSleepsTheMinimum) {
    auto s = inserted({file("f", "a.bin", 1000)});
    at(kStart + 0.245);
    run(store->setProgress(s.id, "f", 1));  // 0.005 s left in the interval
    at(kStart + 0.255 - kEpsilon);
    EXPECT_EQ(published().size(), 1u);
    at(kStart + 0.255 + kEpsilon);
    EXPECT_EQ(published().size(), 2u);
}

TEST_F(TransferStoreTest, ProgressChangesFileAndTransferStates) {
    auto s = inserted({file("q", "q", 100), file("d", "d", 100, 100, FS::done())});
    at(kStart + 1);
    run(store->setProgress(s.id, "q", 40));
    auto now = *run(store->snapshot(s.id));
    EXPECT_EQ(now.state, TransferState::transferring());
    EXPECT_EQ(now.files[0].state, FS::transferring());
    EXPECT_EQ(now.files[0].transferred, 40);

    at(kStart + 2);
    run(store->setProgress(s.id, "d", 150));  // not clamped; a done file stays done
    now = *run(store->snapshot(s.id));
    EXPECT_EQ(now.files[1].state, FS::done());
    EXPECT_EQ(now.files[1].transferred, 150);

    const auto before = events.size();
    at(kStart + 3);
    run(store->setProgress(s.id, "missing", 1));
    run(store->setProgress(Uuid::random(), "q", 1));
    EXPECT_EQ(events.size(), before);
    EXPECT_EQ(run(store->snapshot(s.id)), now);
}

TEST_F(TransferStoreTest, ActivePublishesCarrySpeedAndTimeLeft) {
    auto s = inserted({file("f", "a.bin", 1000)}, TransferState::transferring());
    at(kStart + 1);
    run(store->setProgress(s.id, "f", 500));
    const auto last = published().back();
    ASSERT_TRUE(last.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*last.bytesPerSecond, 500.0);
    ASSERT_TRUE(last.secondsRemaining);
    EXPECT_DOUBLE_EQ(*last.secondsRemaining, 1.0);
}

TEST_F(TransferStoreTest, FinalUpdateStampsFinishedAtOnceAndClearsLiveFields) {
    auto s = inserted({file("f", "a.bin", 1000)}, TransferState::transferring());
    at(kStart + 1);
    run(store->setProgress(s.id, "f", 500));
    run(store->setPause(s.id, TransferPause::waitingForDevice(timestampFromUnix(kStart))));

    TransferStore::Mutation stillActive = [](TransferSnapshot& x) { x.warnings.push_back("note"); };
    run(store->update(s.id, std::move(stillActive)));
    EXPECT_EQ(published().back().finishedAt, std::nullopt);

    at(kStart + 5);
    TransferStore::Mutation cancel = [](TransferSnapshot& x) {
        x.state = TransferState::cancelled();
    };
    run(store->update(s.id, std::move(cancel)));
    auto last = published().back();
    EXPECT_EQ(last.finishedAt, timestampFromUnix(kStart + 5));
    EXPECT_EQ(last.pause, std::nullopt);
    EXPECT_EQ(last.bytesPerSecond, std::nullopt);
    EXPECT_EQ(last.secondsRemaining, std::nullopt);

    at(kStart + 9);
    TransferStore::Mutation again = [](TransferSnapshot& x) {
        x.state = TransferState::failed("x");
    };
    run(store->update(s.id, std::move(again)));
    EXPECT_EQ(published().back().finishedAt, timestampFromUnix(kStart + 5));  // the first one stays

    // Every update is published, changed or not; an unknown id runs nothing.
    const auto before = events.size();
    bool ran = false;
    TransferStore::Mutation nothing = [](TransferSnapshot&) {};
    run(store->update(s.id, std::move(nothing)));
    TransferStore::Mutation unknown = [&ran](TransferSnapshot&) { ran = true; };
    run(store->update(Uuid::random(), std::move(unknown)));
    EXPECT_EQ(events.size(), before + 1);
    EXPECT_FALSE(ran);
}

// Subscribers keep what the store publishes without copying it: a published snapshot never
// changes afterwards, and an ended transfer is held once by the store and every list.
TEST_F(TransferStoreTest, PublishedSnapshotsAreSharedAndNeverChangeAfterwards) {
    auto s = inserted({file("f", "a.bin", 1000)}, TransferState::transferring());
    const auto first = events.back().sharedTransferSnapshot();
    ASSERT_NE(first, nullptr);

    at(kStart + 1);
    run(store->setProgress(s.id, "f", 400));
    run(store->setFileState(s.id, "f", FS::failed("disk")));
    at(kStart + 2);
    const auto second = events.back().sharedTransferSnapshot();
    ASSERT_NE(second, first);
    EXPECT_EQ(first->files[0].transferred, 0);
    EXPECT_EQ(first->files[0].state, FS::queued());
    EXPECT_EQ(first->bytesPerSecond, std::nullopt);
    EXPECT_EQ(second->files[0].transferred, 400);

    TransferStore::Mutation finish = [](TransferSnapshot& x) {
        x.state = TransferState::finishedWithErrors();
    };
    run(store->update(s.id, std::move(finish)));
    const auto ended = events.back().sharedTransferSnapshot();
    EXPECT_EQ(second->state, TransferState::transferring());
    EXPECT_EQ(second->finishedAt, std::nullopt);

    // At rest the store hands out the very snapshot it published, as often as asked.
    for (int round = 0; round < 2; ++round) {
        const auto held = run(store->allShared());
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0], ended);
    }
    // A later change (a file moved after saving) makes a new snapshot; the held one stays.
    run(store->setFileState(s.id, "f", FS::done(), std::filesystem::path("/tmp/a.bin")));
    at(kStart + 3);
    const auto moved = events.back().sharedTransferSnapshot();
    ASSERT_NE(moved, ended);
    EXPECT_EQ(ended->files[0].localURL, std::nullopt);
    EXPECT_EQ(moved->files[0].localURL, std::filesystem::path("/tmp/a.bin"));
    EXPECT_EQ(*run(store->snapshot(s.id)), *moved);
}

// Once nobody holds the published snapshot any more, the next change is made in it rather than
// in a copy of every file; a snapshot still held is copied and keeps what it showed.
TEST_F(TransferStoreTest, ASnapshotNobodyHoldsIsChangedWhereItIs) {
    auto s =
        inserted({file("f", "a.bin", 1000), file("g", "b.bin", 10)}, TransferState::transferring());
    const TransferSnapshot* published = events.back().sharedTransferSnapshot().get();
    events.clear();

    run(store->setFileState(s.id, "g", FS::done()));
    const auto held = run(store->shared(s.id));
    EXPECT_EQ(held.get(), published);
    EXPECT_EQ(held->files[1].state, FS::done());

    run(store->setFileState(s.id, "f", FS::failed("disk")));
    const auto next = run(store->shared(s.id));
    EXPECT_NE(next.get(), held.get());
    EXPECT_EQ(held->files[0].state, FS::queued());
    EXPECT_EQ(next->files[0].state, FS::failed("disk"));
    EXPECT_EQ(next->files[1].state, FS::done());
    EXPECT_EQ(run(store->shared(Uuid::random())), nullptr);
    at(kStart + 1);  // the paced publish goes out
    EXPECT_EQ(events.back().sharedTransferSnapshot()->files, next->files);
}

// While a reader holds a snapshot, a change copies only the chunk of files it touches: the
// reader's files stay as they were, and the store's new snapshot shares every other chunk. An
// ended transfer's file is found without its index, the same way.
TEST_F(TransferStoreTest, AChangeWhileASnapshotIsHeldCopiesOnlyTheChangedFilesChunk) {
    constexpr std::size_t chunk = TransferFileList::chunkFiles;
    constexpr std::size_t count = 2 * chunk + chunk / 2;
    const std::size_t changed = chunk + 5;
    const std::string changedID = "f" + std::to_string(changed);
    double later = kStart;
    for (auto state : {TransferState::transferring(), TransferState::finished()}) {
        std::vector<TransferFileSnapshot> files;
        for (std::size_t i = 0; i < count; ++i)
            files.push_back(file("f" + std::to_string(i), "a.bin", 10));
        const TransferFileList before = files;
        auto s = inserted(std::move(files), state);
        const auto held = run(store->shared(s.id));

        if (state.isActive())
            run(store->setProgress(s.id, changedID, 5));
        run(store->setFileState(s.id, changedID, FS::done(), std::filesystem::path("/in/x")));
        const auto next = run(store->shared(s.id));
        ASSERT_NE(next.get(), held.get());
        EXPECT_EQ(held->files, before) << "the reader's snapshot changed";
        EXPECT_EQ(next->files[changed].state, FS::done());
        EXPECT_EQ(next->files[changed].localURL, std::filesystem::path("/in/x"));
        for (std::size_t i = 0; i < count; i += chunk / 2) {
            const bool copied = i / chunk == changed / chunk;
            EXPECT_EQ(&next->files[i] != &held->files[i], copied) << "file " << i;
        }
        at(later += 1);  // the paced publish goes out
    }
}

// A long day of transfers: what stays listed is the snapshot, not the meters, file indexes and
// publish times kept while a transfer runs.
TEST_F(TransferStoreTest, AnEndedTransferKeepsNoBookkeeping) {
    using Held = TransferStore::Bookkeeping;
    auto s = inserted({file("a", "a.bin", 1000), file("b", "b.bin", 1000)},
                      TransferState::transferring());
    run(store->setProgress(s.id, "a", 500));
    EXPECT_EQ(run(store->bookkeeping()), (Held{1, 1, 1}));

    TransferStore::Mutation finish = [](TransferSnapshot& x) {
        x.state = TransferState::finished();
    };
    run(store->update(s.id, std::move(finish)));
    EXPECT_EQ(run(store->bookkeeping()), (Held{0, 0, 0}));
    // A file moved after the end still reaches the snapshot, at once.
    run(store->setFileState(s.id, "b", FS::done(), std::filesystem::path("/moved/b.bin")));
    EXPECT_EQ(published().back().files[1].localURL, std::filesystem::path("/moved/b.bin"));
    EXPECT_EQ(run(store->bookkeeping()), (Held{0, 0, 0}));
    inserted({file("t", "note.txt", 10)}, TransferState::finished());
    EXPECT_EQ(run(store->bookkeeping()), (Held{0, 0, 0}));

    // Active again (a retry): it is measured afresh.
    TransferStore::Mutation retry = [](TransferSnapshot& x) {
        x.state = TransferState::transferring();
    };
    run(store->update(s.id, std::move(retry)));
    at(kStart + 1);
    run(store->setProgress(s.id, "a", 800));
    EXPECT_EQ(run(store->bookkeeping()), (Held{1, 1, 1}));
    at(kStart + 2);  // the paced publish goes out
    EXPECT_EQ(published().back().files[0].transferred, 800);
    EXPECT_TRUE(published().back().bytesPerSecond.has_value());
}

TEST_F(TransferStoreTest, FileStateSetsOnlyWhatIsGiven) {
    auto s = inserted({file("f", "a.bin", 1000, 10)}, TransferState::transferring());
    run(store->setFileState(s.id, "f", FS::transferring(), std::filesystem::path("/tmp/a.bin"),
                            true));
    run(store->setFileState(s.id, "f", FS::done()));
    auto now = *run(store->snapshot(s.id));
    EXPECT_EQ(now.files[0].state, FS::done());
    EXPECT_EQ(now.files[0].transferred, 1000);
    EXPECT_EQ(now.files[0].localURL, std::filesystem::path("/tmp/a.bin"));
    EXPECT_TRUE(now.files[0].verified);

    at(kStart + 1);  // the paced publish of those two goes out
    at(kStart + 2);
    const auto before = events.size();
    run(store->setFileState(s.id, "missing", FS::skipped()));
    EXPECT_EQ(events.size(), before + 1);  // published unchanged
    EXPECT_EQ(published().back().files, now.files);
}

// Files of a large transfer move one after another; each move republishing every file would
// cost the subscribers a copy of the whole list per file. Changes of the transfer itself
// still go out at once.
TEST_F(TransferStoreTest, FileStatesArePacedLikeProgressButTransferChangesAreNot) {
    auto s = inserted({file("a", "a.bin", 10), file("b", "b.bin", 20), file("c", "c.bin", 30)},
                      TransferState::transferring());
    ASSERT_EQ(published().size(), 1u);
    at(kStart + 0.01);
    run(store->setFileState(s.id, "a", FS::transferring()));
    run(store->setFileState(s.id, "a", FS::done(), std::nullopt, true));
    at(kStart + 0.02);
    run(store->setFileState(s.id, "b", FS::failed("Declined")));
    EXPECT_EQ(published().size(), 1u);
    EXPECT_EQ(time->sleeperCount(), 1u);

    at(kStart + 0.25 + kEpsilon);
    ASSERT_EQ(published().size(), 2u);
    const auto together = published().back();
    EXPECT_EQ(together.files[0].state, FS::done());
    EXPECT_EQ(together.files[0].transferred, 10);
    EXPECT_TRUE(together.files[0].verified);
    EXPECT_EQ(together.files[1].state, FS::failed("Declined"));
    EXPECT_EQ(together.files[2].state, FS::queued());

    at(kStart + 0.3);
    run(store->setFileState(s.id, "c", FS::done()));
    TransferStore::Mutation finish = [](TransferSnapshot& x) {
        x.state = TransferState::finishedWithErrors();
    };
    run(store->update(s.id, std::move(finish)));
    ASSERT_EQ(published().size(), 3u);  // at once, with the paced file state in it
    EXPECT_EQ(published().back().files[2].state, FS::done());
    EXPECT_EQ(published().back().state, TransferState::finishedWithErrors());
    at(kStart + 1);  // the paced publish of "c" still pending: nothing may wait past the test
    EXPECT_EQ(time->sleeperCount(), 0u);
}

TEST_F(TransferStoreTest, PauseChangesPublishOnceAndRestartTheMeter) {
    auto s = inserted({file("f", "a.bin", 1000)}, TransferState::transferring());
    at(kStart + 1);
    run(store->setProgress(s.id, "f", 500));
    ASSERT_TRUE(published().back().bytesPerSecond);

    const auto pause = TransferPause::waitingForDevice(timestampFromUnix(kStart + 1));
    const auto before = events.size();
    run(store->setPause(s.id, pause));
    run(store->setPause(s.id, pause));
    EXPECT_EQ(events.size(), before + 1);
    EXPECT_EQ(published().back().pause, pause);
    EXPECT_EQ(published().back().bytesPerSecond, std::nullopt);  // the meter started afresh

    at(kStart + 2);
    run(store->setPause(s.id, std::nullopt));
    EXPECT_EQ(published().back().pause, std::nullopt);
    EXPECT_EQ(published().back().bytesPerSecond, std::nullopt);

    TransferStore::Mutation finish = [](TransferSnapshot& x) {
        x.state = TransferState::finished();
    };
    run(store->update(s.id, std::move(finish)));
    const auto afterFinish = events.size();
    run(store->setPause(s.id, pause));
    EXPECT_EQ(events.size(), afterFinish);
    EXPECT_EQ(run(store->snapshot(s.id))->pause, std::nullopt);
}

TEST_F(TransferStoreTest, RemoveAnnouncesOnceAndPendingPublishEndsQuietly) {
    auto s = inserted({file("f", "a.bin", 1000)});
    at(kStart + 0.1);
    run(store->setProgress(s.id, "f", 1));  // a delayed publish is pending

    const auto before = events.size();
    run(store->remove(Uuid::random()));
    EXPECT_EQ(events.size(), before);
    run(store->remove(s.id));
    run(store->remove(s.id));
    ASSERT_EQ(events.size(), before + 1);
    ASSERT_NE(events.back().removedTransferID(), nullptr);
    EXPECT_EQ(*events.back().removedTransferID(), s.id);
    EXPECT_EQ(run(store->snapshot(s.id)), std::nullopt);

    at(kStart + 1);
    EXPECT_EQ(events.size(), before + 1);  // the delayed publish found nothing
    EXPECT_TRUE(run(store->all()).empty());
}

TEST_F(TransferStoreTest, RemoveFinishedKeepsActiveTransfersInOrder) {
    auto a = inserted({}, TransferState::finished());
    auto b = inserted({}, TransferState::waitingForAcceptance());
    auto c = inserted({}, TransferState::failed("x"));
    auto d = inserted({}, TransferState::transferring());
    auto e = inserted({}, TransferState::declined());
    events.clear();
    run(store->removeFinished());
    std::vector<Uuid> removed;
    for (const auto& event : events)
        removed.push_back(*event.removedTransferID());
    EXPECT_EQ(removed, (std::vector<Uuid>{a.id, c.id, e.id}));
    std::vector<Uuid> kept;
    for (const auto& x : run(store->all()))
        kept.push_back(x.id);
    EXPECT_EQ(kept, (std::vector<Uuid>{b.id, d.id}));
}

TEST_F(TransferStoreTest, InsertingAgainKeepsThePlaceAndRestartsTheMeter) {
    auto a = inserted({file("f", "a.bin", 1000)}, TransferState::transferring());
    auto b = inserted({});
    at(kStart + 1);
    run(store->setProgress(a.id, "f", 500));
    ASSERT_TRUE(published().back().bytesPerSecond);

    auto replacement = a;
    replacement.peer.alias = "Renamed";
    replacement.files[0].transferred = 600;
    run(store->insert(replacement));
    const auto all = run(store->all());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, a.id);
    EXPECT_EQ(all[0].peer.alias, "Renamed");
    EXPECT_EQ(all[1].id, b.id);
    EXPECT_EQ(published().back().bytesPerSecond, std::nullopt);
}

TEST_F(TransferStoreTest, PendingDelayDoesNotKeepTheStoreAlive) {
    auto s = inserted({file("f", "a.bin", 1000)});
    at(kStart + 0.1);
    run(store->setProgress(s.id, "f", 1));
    std::weak_ptr<TransferStore> weak = store;
    store.reset();
    EXPECT_TRUE(weak.expired());
    const auto before = events.size();
    at(kStart + 1);
    EXPECT_EQ(events.size(), before);
    EXPECT_EQ(time->sleeperCount(), 0u);
}

}  // namespace
}  // namespace tidewick
