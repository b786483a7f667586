/*
 * Checks what a transfer snapshot works out from its files, and how speed and time left are
 * estimated from progress samples. Byte totals, verification, file lists and folder groups are
 * derived from the transfer's state and its files, with skipped files counted in some results and
 * left out of others. The meter tests feed byte totals with explicit times, so their order
 * matters: each expectation depends on the samples and estimates before it. The rest covers
 * display texts, equality and hashing, state queries, JSON conversion and the copy of a peer kept
 * with a transfer.
 */
#include "kit/engine/transfer_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/engine/tests/snapshot_fixtures.h"

namespace tidewick {
namespace {

using testing::file;
using testing::snapshot;
using FS = TransferFileState;

// Two sizes of this value cannot be added in 64 bits, which makes it the input for the saturation
// cases.
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// The fraction is moved bytes over total bytes, with skipped files in neither: 100 of 300 plus 0
// of 100 gives 100 / 400 = 0.25. When nothing is counted the total is 0 and the state decides
// instead, giving 1 for a finished transfer and 0 for an active or failed one. A file reporting
// 250 of 100 bytes adds only 100, so the fraction stays within 1.
TEST(TransferSnapshot, TotalsAndFraction) {
    struct Case {
        const char* label;
        TransferState state;
        std::vector<TransferFileSnapshot> files;
        std::int64_t total;
        std::int64_t moved;
        double fraction;
    };
    const Case cases[] = {
        {"no files, active", TransferState::transferring(), {}, 0, 0, 0.0},
        {"no files, finished", TransferState::finished(), {}, 0, 0, 1.0},
        {"all skipped, finished",
         TransferState::finished(),
         {file("a", "a", 100, 0, FS::skipped())},
         0,
         0,
         1.0},
        {"all skipped, failed",
         TransferState::failed("x"),
         {file("a", "a", 100, 0, FS::skipped())},
         0,
         0,
         0.0},
        {"skipped ignored",
         TransferState::transferring(),
         {file("a", "a", 100, 50), file("b", "b", 300, 300, FS::skipped())},
         100,
         50,
         0.5},
        {"over-reported counts as size",
         TransferState::transferring(),
         {file("a", "a", 100, 250)},
         100,
         100,
         1.0},
        {"two files",
         TransferState::transferring(),
         {file("a", "a", 300, 100), file("b", "b", 100, 0)},
         400,
         100,
         0.25},
        // Sizes a sender chose near the int64 limit saturate instead of overflowing.
        {"huge sizes",
         TransferState::transferring(),
         {file("a", "a", kHighest, kHighest), file("b", "b", kHighest, 0)},
         kHighest,
         kHighest,
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto s = snapshot(c.state, c.files);
        EXPECT_EQ(s.totalBytes(), c.total);
        EXPECT_EQ(s.transferredBytes(), c.moved);
        EXPECT_DOUBLE_EQ(s.fractionCompleted(), c.fraction);
    }
}

// A true result needs the plain finished state, no text, and at least one file that was not
// skipped, with those files both done and verified. Each false case breaks one of these
// conditions.
TEST(TransferSnapshot, VerificationNeedsEveryCountedFileDoneAndVerified) {
    const auto verifiedDone = file("a", "a", 10, 10, FS::done(), true);
    struct Case {
        const char* label;
        TransferSnapshot snapshot;
        bool verified;
    };
    // Starts from the files of the passing case, so the text alone is what turns the result to
    // false.
    auto text = snapshot(TransferState::finished(), {verifiedDone});
    text.text = "hello";
    const Case cases[] = {
        {"all verified", snapshot(TransferState::finished(), {verifiedDone}), true},
        {"skipped files do not matter",
         snapshot(TransferState::finished(), {verifiedDone, file("b", "b", 5, 0, FS::skipped())}),
         true},
        {"text transfer", text, false},
        {"finished with errors", snapshot(TransferState::finishedWithErrors(), {verifiedDone}),
         false},
        {"no files", snapshot(TransferState::finished(), {}), false},
        {"only skipped", snapshot(TransferState::finished(), {file("b", "b", 5, 0, FS::skipped())}),
         false},
        {"one done but unverified",
         snapshot(TransferState::finished(),
                  {verifiedDone, file("b", "b", 5, 5, FS::done(), false)}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.snapshot.isVerified(), c.verified);
    }
}

// File 4 fails with an empty message and must still be listed as failed, so the state decides and
// not the message. File 5 is skipped and belongs to neither list.
TEST(TransferSnapshot, FailedAndCompletedKeepFileOrder) {
    auto s =
        snapshot(TransferState::finishedWithErrors(),
                 {file("1", "a", 1, 1, FS::done()), file("2", "b", 1, 0, FS::failed("Disk full")),
                  file("3", "c", 1, 1, FS::done()), file("4", "d", 1, 0, FS::failed("")),
                  file("5", "e", 1, 0, FS::skipped())});
    std::vector<std::string> failed, completed;
    for (const auto& f : s.failedFiles())
        failed.push_back(f.id);
    for (const auto& f : s.completedFiles())
        completed.push_back(f.id);
    EXPECT_EQ(failed, (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"1", "3"}));
}

// A path is grouped by the part before its first separator, with slash and backslash treated
// alike. A path with no second part, such as "/a.jpg", "a.jpg/" or an empty one, stays a single
// file under its unaltered name. The prefix d: or f: in the id keeps the folder docs apart from a
// file called docs.
TEST(TransferSnapshot, GroupsByTopFolder) {
    auto s =
        snapshot(TransferState::transferring(),
                 {
                     file("1", "docs/a.txt", 100, 100, FS::done(), true),
                     file("2", "docs\\b.txt", 50, 80, FS::transferring()),
                     file("3", "docs", 7, 0, FS::queued()),  // a single file named like the folder
                     file("4", "/a.jpg", 10, 0, FS::skipped()),
                     file("5", "a.jpg/", 20, 0, FS::failed("x")),
                     file("6", "", 1, 0),
                     file("7", "x//y", 3, 0, FS::skipped()),
                     file("8", "docs/sub/c.txt", 1000, 0, FS::skipped()),
                 });
    const auto groups = s.groups();
    struct Expected {
        std::string id;
        std::vector<std::string> fileIDs;
        std::int64_t size;
        std::int64_t transferred;
        int done, failed, skipped, verified;
    };
    // Groups come in the order of their first file. For docs the size is 100 + 50 + 1000 = 1150,
    // and the transferred bytes are 100 + 50 + 0 = 150, because file 2 reports 80 but counts only
    // up to its size of 50.
    const std::vector<Expected> expected = {
        {"d:docs", {"1", "2", "8"}, 1150, 150, 1, 0, 1, 1},
        {"f:docs", {"3"}, 7, 0, 0, 0, 0, 0},
        {"f:/a.jpg", {"4"}, 10, 0, 0, 0, 1, 0},
        {"f:a.jpg/", {"5"}, 20, 0, 0, 1, 0, 0},
        {"f:", {"6"}, 1, 0, 0, 0, 0, 0},
        {"d:x", {"7"}, 3, 0, 0, 0, 1, 0},
    };
    // Stops the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(groups[i].id(), expected[i].id);
        EXPECT_EQ(groups[i].fileIDs, expected[i].fileIDs);
        EXPECT_EQ(groups[i].fileCount, static_cast<int>(expected[i].fileIDs.size()));
        EXPECT_EQ(groups[i].size, expected[i].size);  // skipped members included
        EXPECT_EQ(groups[i].transferred, expected[i].transferred);
        EXPECT_EQ(groups[i].doneCount, expected[i].done);
        EXPECT_EQ(groups[i].failedCount, expected[i].failed);
        EXPECT_EQ(groups[i].skippedCount, expected[i].skipped);
        EXPECT_EQ(groups[i].verifiedCount, expected[i].verified);
    }
    EXPECT_EQ(groups[0].name, "docs");
    EXPECT_TRUE(groups[0].isFolder);
    EXPECT_EQ(groups[2].name, "/a.jpg");
    EXPECT_FALSE(groups[2].isFolder);
    // The snapshot's total leaves skipped files out; the group's size does not.
    EXPECT_EQ(s.totalBytes(), 100 + 50 + 7 + 20 + 1);
}

// Both sums would pass the int64 limit, size by kHighest + kHighest and transferred by kHighest +
// 5, and signed overflow is undefined in C++. They must stop at the limit.
TEST(TransferSnapshot, GroupSumsSaturate) {
    auto s = snapshot(TransferState::transferring(),
                      {file("1", "d/a", kHighest, kHighest), file("2", "d/b", kHighest, 5)});
    const auto groups = s.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size, kHighest);
    EXPECT_EQ(groups[0].transferred, kHighest);
}

TEST(TransferSnapshot, TextsForGroupsAndPauses) {
    TransferFileGroup folder;
    folder.name = "Holiday";
    folder.isFolder = true;
    // Sizes are shown in decimal units: 1,500,000 bytes read as 1.5 MB, and 999 bytes stay below
    // the first unit.
    folder.size = 1'500'000;
    folder.fileCount = 1234;
    EXPECT_EQ(folder.summary(), "Holiday \u00B7 1.5 MB \u00B7 1,234 files");
    folder.fileCount = 1;
    EXPECT_EQ(folder.summary(), "Holiday \u00B7 1.5 MB \u00B7 1 file");
    // isFolder is left at its default here, and the summary then drops the file count.
    TransferFileGroup single;
    single.name = "a.jpg";
    single.size = 999;
    EXPECT_EQ(single.summary(), "a.jpg \u00B7 999 bytes");

    EXPECT_EQ(TransferFileGroup::fileCountText(0), "0 files");
    EXPECT_EQ(TransferFileGroup::fileCountText(1), "1 file");
    EXPECT_EQ(TransferFileGroup::fileCountText(2), "2 files");

    // Waiting reads the same in both directions. For missing space the direction tells whose
    // storage is short: this device's when receiving, the peer's when sending.
    const auto away = TransferPause::waitingForDevice(timestampFromUnix(5));
    const auto space = TransferPause::needsSpace(2'000'000);
    EXPECT_EQ(away.message("Phone", TransferDirection::incoming), "Paused, waiting for Phone");
    EXPECT_EQ(away.message("Phone", TransferDirection::outgoing), "Paused, waiting for Phone");
    EXPECT_EQ(space.message("Phone", TransferDirection::incoming), "Free 2 MB to continue");
    EXPECT_EQ(space.message("Phone", TransferDirection::outgoing),
              "Phone needs 2 MB more free space");
}

TEST(TransferSnapshot, EqualityAndHashCoverEveryField) {
    auto a = snapshot(TransferState::finished(), {file("1", "a", 1, 1, FS::done(), true)});
    auto b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike. Unequal hashes are not asserted below, because different
    // values may collide.
    EXPECT_EQ(std::hash<TransferSnapshot>{}(a), std::hash<TransferSnapshot>{}(b));
    b.warnings.push_back("Skipped 2 symbolic links");
    EXPECT_NE(a, b);
    // Starting again from a before each change leaves one difference at a time, so each inequality
    // is due to that field alone.
    b = a;
    b.files[0].verified = false;
    EXPECT_NE(a, b);
    b = a;
    b.pause = TransferPause::needsSpace(1);
    EXPECT_NE(a, b);
    // Two states or pauses of the same kind still differ when their message or time does.
    EXPECT_NE(TransferState::failed("a"), TransferState::failed("b"));
    EXPECT_NE(TransferPause::waitingForDevice(timestampFromUnix(1)),
              TransferPause::waitingForDevice(timestampFromUnix(2)));
}

TEST(TransferSnapshot, StatesAndDirection) {
    EXPECT_TRUE(TransferState::waitingForAcceptance().isActive());
    EXPECT_TRUE(TransferState::transferring().isActive());
    for (const auto& state :
         {TransferState::finished(), TransferState::finishedWithErrors(), TransferState::declined(),
          TransferState::cancelled(), TransferState::failed("x")})
        EXPECT_FALSE(state.isActive());
    EXPECT_FALSE(FS::queued().isFinal());
    EXPECT_FALSE(FS::transferring().isFinal());
    EXPECT_TRUE(FS::done().isFinal());
    EXPECT_TRUE(FS::failed("x").isFinal());
    EXPECT_TRUE(FS::skipped().isFinal());
    EXPECT_EQ(rawValue(TransferDirection::incoming), "incoming");
    // Raw names are matched with their case: an unknown spelling gives nullopt here, while
    // decoding JSON throws, both for an unknown name and for a value that is not a string.
    EXPECT_EQ(fromRaw<TransferDirection>("outgoing"), TransferDirection::outgoing);
    EXPECT_EQ(fromRaw<TransferDirection>("Outgoing"), std::nullopt);
    EXPECT_EQ(writeJson(Json(TransferDirection::incoming), JsonStyle::sorted), "\"incoming\"");
    EXPECT_EQ(decodeJson<TransferDirection>("\"outgoing\""), TransferDirection::outgoing);
    EXPECT_THROW(decodeJson<TransferDirection>("\"sideways\""), JsonError);
    EXPECT_THROW(decodeJson<TransferDirection>("1"), JsonError);
}

TEST(ThroughputMeter, SamplesAndRate) {
    // The window is 5 seconds, and record takes the running byte total and then the time, not the
    // bytes since the last call.
    ThroughputMeter meter(5);
    EXPECT_EQ(meter.bytesPerSecond(), std::nullopt);
    meter.record(100, 10.0);
    meter.record(200, 10.0);  // same time: replaces
    ASSERT_EQ(meter.samples().size(), 1u);
    EXPECT_EQ(meter.samples()[0].bytes, 200);
    EXPECT_EQ(meter.bytesPerSecond(), std::nullopt);  // one sample
    meter.record(300, 10.4);
    EXPECT_EQ(meter.bytesPerSecond(), std::nullopt);  // span below 0.5 s
    meter.record(400, 11.0);
    // The rate runs from the oldest to the newest sample: (400 - 200) / (11.0 - 10.0) = 200. It
    // starts at 200 bytes because the second record replaced the first.
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 200.0);

    // The window keeps the last sample at or before its start as the oldest.
    meter.record(1400, 16.0);
    // The window now starts at 16 - 5 = 11, so the sample at 11 is kept as the oldest and those at
    // 10 and 10.4 are dropped.
    ASSERT_EQ(meter.samples().size(), 2u);
    EXPECT_EQ(meter.samples().front().time, 11.0);
    meter.record(1500, 20.0);
    EXPECT_EQ(meter.samples().front().time, 11.0);  // 16 > 20 - 5: keep 11
    // The start moves to 21 - 5 = 16, which the sample at 16 meets exactly, so the one at 11 is no
    // longer needed.
    meter.record(1600, 21.0);
    EXPECT_EQ(meter.samples().front().time, 16.0);

    // A falling total gives speed 0, and the time left stays at the previous estimate.
    ThroughputMeter falling(5);
    falling.record(1000, 0);
    falling.record(2000, 1);
    // 1000 bytes in one second, with 1000 left, gives 1 second. This call also stores the estimate
    // that the last check expects back.
    EXPECT_DOUBLE_EQ(*falling.secondsRemaining(1000), 1.0);
    // The change since the oldest sample is 500 - 1000, which is negative; the rate is held at 0
    // and no division by it may follow.
    falling.record(500, 2);  // below the oldest sample
    EXPECT_DOUBLE_EQ(*falling.bytesPerSecond(), 0.0);
    EXPECT_DOUBLE_EQ(*falling.secondsRemaining(1000), 1.0);
}

TEST(ThroughputMeter, SmoothedTimeLeft) {
    ThroughputMeter meter(5);
    EXPECT_EQ(meter.secondsRemaining(100), std::nullopt);  // no rate yet
    meter.record(0, 0);
    meter.record(100, 1);  // 100 B/s
    EXPECT_DOUBLE_EQ(*meter.secondsRemaining(1000), 10.0);
    meter.record(300, 2);  // 150 B/s over the window
    // 300 bytes in 2 seconds is 150 B/s, so 600 bytes need 4 seconds. Blending 0.3 of that with
    // 0.7 of the previous 10 gives 8.2.
    EXPECT_DOUBLE_EQ(*meter.secondsRemaining(600), 0.3 * 4.0 + 0.7 * 10.0);  // blended
    // This 0 becomes the previous estimate, which is why the next call returns the plain 600 / 150
    // = 4.
    EXPECT_DOUBLE_EQ(*meter.secondsRemaining(0), 0.0);
    EXPECT_DOUBLE_EQ(*meter.secondsRemaining(600), 4.0);  // a previous 0 is not blended

    // Samples and the smoothed estimate go, the window length stays. Without clearing the
    // estimate, the 100 / 50 = 2 seconds below would be blended with the old 4.
    meter.reset();
    EXPECT_EQ(meter.window(), 5.0);
    EXPECT_TRUE(meter.samples().empty());
    EXPECT_EQ(meter.smoothedETA(), std::nullopt);
    meter.record(0, 100);
    meter.record(50, 101);
    EXPECT_DOUBLE_EQ(*meter.secondsRemaining(100), 2.0);  // unsmoothed again

    // A rate of 1 B/s or less gives no new estimate.
    ThroughputMeter slow(5);
    slow.record(0, 0);
    // One byte in one second is exactly the limit of 1 B/s, and with no earlier estimate to fall
    // back on the result is empty.
    slow.record(1, 1);
    EXPECT_EQ(slow.secondsRemaining(100), std::nullopt);
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

// The port is set on the peer but has no place among the five values compared, so it does not
// reach the copy. A missing device model must stay missing and not turn into an empty string.
TEST(TransferPeer, CopiesTheFiveFieldsOfAPeer) {
    Peer peer;
    peer.fingerprint = "ff00";
    peer.alias = "Phone";
    peer.deviceModel = "Pixel";
    peer.deviceType = LSDeviceType::mobile;
    peer.host = "10.0.0.5";
    peer.port = 1234;
    const auto copy = TransferPeer::fromPeer(peer);
    EXPECT_EQ(copy, (TransferPeer{"ff00", "Phone", "Pixel", LSDeviceType::mobile, "10.0.0.5"}));
    peer.deviceModel.reset();
    EXPECT_EQ(TransferPeer::fromPeer(peer).deviceModel, std::nullopt);
}

}  // namespace
}  // namespace tidewick
