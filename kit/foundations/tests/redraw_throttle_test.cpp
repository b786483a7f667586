/*
 * Drives RedrawThrottle with hand-picked times to check when a value is drawn at once, put off or
 * skipped, and checks the order RecipientSelection keeps. The caller passes the time to offer()
 * and flush(), and answers a Later by flushing after the given delay. Results depend on the last
 * draw and on a pending value, so the order of calls within a test matters.
 */
#include "kit/foundations/redraw_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/foundations/recipient_selection.h"

namespace tidewick {
namespace {

using Throttle = RedrawThrottle<std::string>;

TEST(RedrawThrottle, BurstCostsOneDelayedDrawOfTheNewestValue) {
    Throttle throttle(0.5);
    EXPECT_EQ(throttle.drawn(), std::nullopt);
    EXPECT_EQ(throttle.offer("A", 10.0), Throttle::Decision(Throttle::Draw{"A"}));
    auto later = throttle.offer("B", 10.1);
    ASSERT_TRUE(std::holds_alternative<Throttle::Later>(later));
    // 0.1 of the 0.5 has passed, which leaves 0.4. The tolerance covers decimals that binary
    // floating point cannot hold exactly.
    EXPECT_NEAR(std::get<Throttle::Later>(later).after, 0.4, 1e-9);
    // A flush is already owed for B, so C just takes its place as the pending value.
    EXPECT_EQ(throttle.offer("C", 10.2), Throttle::Decision(Throttle::Skip{}));
    EXPECT_EQ(throttle.flush(10.5), "C");
    EXPECT_EQ(throttle.flush(10.6), std::nullopt);
    // 10.5 was recorded as the last draw: 0.49 later is too soon, 0.5 later is not.
    EXPECT_TRUE(std::holds_alternative<Throttle::Later>(throttle.offer("D", 10.99)));
    EXPECT_EQ(throttle.offer("E", 11.0), Throttle::Decision(Throttle::Draw{"E"}));
    EXPECT_EQ(throttle.drawn(), "E");

    // Nothing drawn yet counts as drawn infinitely long ago, whatever the interval or clock.
    RedrawThrottle<int> slow(1e300);
    EXPECT_EQ(slow.interval(), 1e300);
    // If a start time such as 0 stood for "never drawn", the elapsed time here would be negative
    // and the first value would be held back.
    EXPECT_EQ(slow.offer(1, -1e300), RedrawThrottle<int>::Decision(RedrawThrottle<int>::Draw{1}));
}

TEST(RedrawThrottle, ValuesOnScreenAreNeverRedrawn) {
    Throttle throttle(0.5);
    throttle.offer("A", 0);
    EXPECT_TRUE(std::holds_alternative<Throttle::Later>(throttle.offer("B", 0.1)));
    // Offering what is drawn skips, at any time, and drops the pending value.
    EXPECT_EQ(throttle.offer("A", 0.2), Throttle::Decision(Throttle::Skip{}));
    EXPECT_EQ(throttle.flush(0.5), std::nullopt);
    EXPECT_EQ(throttle.offer("A", 100), Throttle::Decision(Throttle::Skip{}));

    // A pending value equal to the drawn one is not returned, and is cleared.
    Throttle other(0.5);
    other.offer("A", 0);
    other.offer("B", 0.1);
    EXPECT_EQ(other.offer("B", 0.2, true), Throttle::Decision(Throttle::Draw{"B"}));
    EXPECT_EQ(other.flush(0.5), std::nullopt);
}

TEST(RedrawThrottle, ImmediateDrawsAtOnceAndADroppedFlushKeepsSkipping) {
    Throttle throttle(0.5);
    throttle.offer("A", 1.0);
    EXPECT_EQ(throttle.offer("B", 1.01, true), Throttle::Decision(Throttle::Draw{"B"}));
    EXPECT_TRUE(std::holds_alternative<Throttle::Later>(throttle.offer("C", 1.02)));
    // The caller never flushes: values offered too soon are skipped without a new `later`.
    EXPECT_EQ(throttle.offer("D", 1.03), Throttle::Decision(Throttle::Skip{}));
    // The interval counts from the immediate draw of B at 1.01, so E may be drawn at 1.51 even
    // though the flush owed since C never came.
    EXPECT_EQ(throttle.offer("E", 1.51), Throttle::Decision(Throttle::Draw{"E"}));
}

struct FakePeer {
    std::string fingerprint;
    std::string alias;
};

TEST(RecipientSelection, KeepsPickingOrderWithoutDuplicates) {
    RecipientSelection selection({"a", "b", "a", "c"});
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(selection.count(), 3u);
    selection.toggle("b");
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"a", "c"}));
    // Toggling an id back on appends it, so b does not regain its old place. Setting a to true
    // below, when it is already selected, moves nothing.
    selection.toggle("b");
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_NE(selection, RecipientSelection({"a", "b", "c"}));  // order matters

    selection.set("a", true);
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"a", "c", "b"}));
    selection.set("a", false);
    EXPECT_FALSE(selection.contains("a"));

    // retain() only filters: the selection's own order stays, and the unknown z is not added.
    selection.retain({"b", "c", "z"});
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"c", "b"}));
    selection.retain({});
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_EQ(RecipientSelection(), selection);
}

TEST(RecipientSelection, PeersInSelectionOrderFirstMatchWins) {
    // c matches no peer and is passed over, so one result is left.
    RecipientSelection selection({"c", "a"});
    std::vector<FakePeer> peers = {{"a", "first"}, {"b", "other"}, {"a", "second"}};
    auto picked = selection.peers(peers);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].alias, "first");
    selection.toggle("b");
    picked = selection.peers(peers);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1].alias, "other");
}

}  // namespace
}  // namespace tidewick
