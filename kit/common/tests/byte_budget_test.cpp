#include "kit/common/byte_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidewick {
namespace {

// Claims grow within the bound and never shrink; one refused keeps what it held; when the last
// goes, the budget tells how high the claims rose since it was last empty, once.
TEST(ByteBudget, ClaimsGrowWithinTheBoundAndTheLastTellsThePeak) {
    std::vector<std::int64_t> peaks;
    auto budget = ByteBudget::make(100, [&peaks](std::int64_t peak) { peaks.push_back(peak); });
    auto first = budget->claim();
    auto second = budget->claim();
    EXPECT_TRUE(first.growTo(60));
    EXPECT_TRUE(first.growTo(10));  // already held
    EXPECT_EQ(first.held(), 60);
    EXPECT_TRUE(second.growTo(30));
    EXPECT_FALSE(second.growTo(41));
    EXPECT_EQ(second.held(), 30);
    EXPECT_TRUE(second.growTo(40));
    EXPECT_EQ(budget->inUse(), 100);

    auto moved = std::move(first);
    EXPECT_EQ(budget->inUse(), 100);
    moved.reset();
    EXPECT_TRUE(peaks.empty()) << "a claim is still held";
    second.reset();
    EXPECT_EQ(peaks, std::vector<std::int64_t>{100});
    EXPECT_EQ(budget->inUse(), 0);

    {
        auto again = budget->claim();
        EXPECT_TRUE(again.growTo(25));
    }
    EXPECT_EQ(peaks, (std::vector<std::int64_t>{100, 25}));
}

}  // namespace
}  // namespace tidewick
