// Initial values of the engine's records, as stored files and callers expect them.
#include <gtest/gtest.h>

#include "kit/engine/completion_texts.h"
#include "kit/engine/engine_identity.h"
#include "kit/engine/engine_status.h"
#include "kit/common/event_hub.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick {
namespace {

// Optional fields must start as nullopt, not zero or empty text, so that "not known yet" stays
// distinct from a real value.
TEST(EngineDefaults, NewRecordsStartNeutral) {
    const TransferSnapshot snapshot;
    EXPECT_EQ(snapshot.finishedAt, std::nullopt);
    EXPECT_EQ(snapshot.bytesPerSecond, std::nullopt);
    EXPECT_EQ(snapshot.secondsRemaining, std::nullopt);
    EXPECT_EQ(snapshot.saveFolder, std::nullopt);
    EXPECT_EQ(snapshot.text, std::nullopt);
    EXPECT_EQ(snapshot.pause, std::nullopt);
    EXPECT_TRUE(snapshot.warnings.empty());
    EXPECT_EQ(snapshot.peer.deviceModel, std::nullopt);
    EXPECT_EQ(TransferFileSnapshot{}.localURL, std::nullopt);

    const TransferFileGroup group;
    EXPECT_TRUE(group.fileIDs.empty());
    // One sum checks five counters at once, so a failure here does not tell which of them started
    // off zero.
    EXPECT_EQ(group.fileCount + group.doneCount + group.failedCount + group.skippedCount +
                  group.verifiedCount,
              0);
    EXPECT_EQ(group.size, 0);
    EXPECT_EQ(group.transferred, 0);

    // A meter without samples has no estimate, which must not read as zero seconds left.
    const ThroughputMeter meter(5);
    EXPECT_TRUE(meter.samples().empty());
    EXPECT_EQ(meter.smoothedETA(), std::nullopt);

    const EngineStatus status;
    // Compares the whole record: a new status claims neither a running server nor working
    // multicast.
    EXPECT_EQ(status, (EngineStatus{EngineStatus::Server::stopped(),
                                    EngineStatus::Multicast::stopped(), std::nullopt, false}));
    EXPECT_EQ(EngineIdentity{}.tidewick, std::nullopt);
    EXPECT_EQ(EventHub<int>{}.subscriberCount(), 0u);

    // The same state that StatusIconState::make gives for no transfers and nothing pending.
    EXPECT_EQ(StatusIconState{}.progress, std::nullopt);
    EXPECT_FALSE(StatusIconState{}.badge);
    EXPECT_EQ(CompletionSummary::Text{}.body, std::nullopt);
    // Choosing a step records no key; only an update does.
    EXPECT_EQ(ProgressMilestones<int>(10).trackedCount(), 0u);
}

}  // namespace
}  // namespace tidewick
