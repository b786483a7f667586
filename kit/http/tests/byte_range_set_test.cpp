/*
 * Checks ByteRangeSet from three sides: fixed tables for inserting and querying, the JSON form
 * with its bounds, and a randomised comparison with a plain bitset. Ranges are half-open, so {0,
 * 5} holds bytes 0 to 4 and its length is end minus start. Most expectations rest on one normal
 * form, in which ranges are sorted, non-empty and separated by at least one missing byte. Because
 * of that form, two sets holding the same bytes compare equal and can be checked through ranges().
 * The tests share no state and can run in any order.
 */
#include "kit/http/byte_range_set.h"

#include <gtest/gtest.h>

#include <bitset>
#include <limits>
#include <random>

namespace tidewick {
namespace {

using Ranges = std::vector<ByteRange>;

// Each row builds a fresh set, inserts one range and compares the whole list, so a neighbour that
// was wrongly merged or dropped shows up as well.
TEST(ByteRangeSetInsert, Table) {
    struct Case {
        Ranges start;
        ByteRange inserted;
        Ranges expected;
    };
    // {5, 9} joins {0, 5} because the two touch, while {10, 12} stays apart from {0, 9} because
    // byte 9 is missing. In the row that inserts {2, 20}, the new range overlaps {0, 3}, swallows
    // {5, 6} and touches {20, 30}, which gives {0, 30}; {40, 50} lies beyond it and stays.
    // Negative positions are accepted by insert.
    const Case cases[] = {
        {{{0, 5}}, {7, 7}, {{0, 5}}},
        {{{0, 5}}, {5, 9}, {{0, 9}}},
        {{{0, 9}}, {10, 12}, {{0, 9}, {10, 12}}},
        {{}, {3, 4}, {{3, 4}}},
        {{{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
        {{{10, 20}, {30, 40}}, {0, 100}, {{0, 100}}},
        {{{0, 3}, {5, 6}, {20, 30}, {40, 50}}, {2, 20}, {{0, 30}, {40, 50}}},
        {{{0, 3}, {40, 50}}, {10, 20}, {{0, 3}, {10, 20}, {40, 50}}},
        {{{0, 3}}, {-5, -1}, {{-5, -1}, {0, 3}}},
    };
    for (const auto& c : cases) {
        ByteRangeSet set(c.start);
        set.insert(c.inserted);
        EXPECT_EQ(set.ranges(), c.expected);
    }
    // The constructor normalises too: three touching ranges given out of order become one.
    EXPECT_EQ(ByteRangeSet({{20, 30}, {0, 10}, {10, 20}}).ranges(), (Ranges{{0, 30}}));
}

TEST(ByteRangeSetOperations, Table) {
    // fromPairs skips entries it can't use instead of failing: one or three numbers, a negative
    // start, an empty range and a reversed one all vanish here. Decoding from JSON is stricter
    // about some of these, as the coding test shows.
    EXPECT_EQ(
        ByteRangeSet::fromPairs({{0, 10}, {5}, {-1, 4}, {7, 7}, {3, 2}, {10, 20, 30}, {12, 15}})
            .ranges(),
        (Ranges{{0, 10}, {12, 15}}));
    const ByteRangeSet two({{0, 10}, {12, 15}});
    EXPECT_EQ(two.pairs(), (std::vector<std::vector<std::int64_t>>{{0, 10}, {12, 15}}));
    EXPECT_EQ(ByteRangeSet::fromPairs(two.pairs()), two);

    // covers(n) asks whether bytes 0 to n - 1 are all held, so zero bytes are covered even by an
    // empty set.
    EXPECT_TRUE(ByteRangeSet().covers(0));
    EXPECT_TRUE(ByteRangeSet({{0, 10}}).covers(10));
    EXPECT_TRUE(ByteRangeSet({{0, 12}}).covers(10));
    EXPECT_FALSE(ByteRangeSet({{1, 10}}).covers(10));
    EXPECT_FALSE(ByteRangeSet({{0, 9}}).covers(10));

    EXPECT_EQ(ByteRangeSet({{0, 10}, {20, 25}}).count(), 15);
    EXPECT_EQ(ByteRangeSet().count(), 0);
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ByteRangeSet({{-big, big}}).count(), big);  // saturates instead of overflowing

    EXPECT_EQ(ByteRangeSet().missing(10), (Ranges{{0, 10}}));
    // {6, 20} runs past the size of 10, so nothing after byte 6 is missing; the gaps left are 0 to
    // 2 and 4 to 6.
    EXPECT_EQ(ByteRangeSet({{2, 4}, {6, 20}}).missing(10), (Ranges{{0, 2}, {4, 6}}));
    EXPECT_TRUE(ByteRangeSet({{0, 10}}).missing(10).empty());
    EXPECT_TRUE(ByteRangeSet({{2, 4}}).missing(0).empty());
    EXPECT_TRUE(ByteRangeSet().missing(-3).empty());

    const ByteRangeSet wide({{-5, 3}, {5, 12}, {20, 30}});
    // Clamping to 8 cuts {-5, 3} at zero and {5, 12} at 8, and drops {20, 30} entirely.
    EXPECT_EQ(wide.clamped(8).ranges(), (Ranges{{0, 3}, {5, 8}}));
    EXPECT_TRUE(wide.clamped(0).isEmpty());
    EXPECT_TRUE(wide.clamped(-1).isEmpty());

    EXPECT_EQ(ByteRangeSet::split({{0, 10}}, 4), (Ranges{{0, 4}, {4, 8}, {8, 10}}));
    // A piece size of 0 is taken as 1; the next case shows that empty and reversed input ranges
    // yield no pieces.
    EXPECT_EQ(ByteRangeSet::split({{0, 3}}, 0), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(ByteRangeSet::split({{5, 5}, {7, 3}, {0, 2}}, 8), (Ranges{{0, 2}}));
    // Near the top of the int64 line the piece end never overflows.
    EXPECT_EQ(ByteRangeSet::split({{big - 3, big}}, big), (Ranges{{big - 3, big}}));
}

TEST(ByteRangeSetCoding, WireFormAndNormalisedDecoding) {
    const ByteRangeSet set({{0, 10}, {12, 15}});
    EXPECT_EQ(Json(set).dump(), R"({"ranges":[[0,10],[12,15]]})");
    EXPECT_EQ(decodeJson<ByteRangeSet>(Json(set).dump()), set);
    // Unsorted, overlapping and empty ranges are normalised on reading, so that count and
    // missing stay right for a set that someone else wrote badly.
    const auto messy =
        decodeJson<ByteRangeSet>(R"({"ranges":[[10,20],[0,12],[30,30],[25,28,99]]})");
    // {10, 20} and {0, 12} merge into {0, 20}, {30, 30} vanishes, and of [25,28,99] just the first
    // two numbers are used. The count is then 20 + 3 = 23.
    EXPECT_EQ(messy.ranges(), (Ranges{{0, 20}, {25, 28}}));
    EXPECT_EQ(messy.count(), 23);
    // Here the whole message fails: a missing key, a value that isn't an array, a range with one
    // number, a reversed range, and bounds that are a string or a fraction.
    for (const char* bad :
         {R"({})", R"({"ranges":5})", R"({"ranges":[[1]]})", R"({"ranges":[[3,2]]})",
          R"({"ranges":[[0,"1"]]})", R"({"ranges":[[0,1.5]]})"}) {
        EXPECT_THROW(decodeJson<ByteRangeSet>(bad), JsonError) << bad;
    }
    // Equal sets must hash alike, also when one is rebuilt from the other's ranges.
    EXPECT_EQ(std::hash<ByteRangeSet>{}(set),
              std::hash<ByteRangeSet>{}(ByteRangeSet(set.ranges())));
}

// A message may carry at most maxDecodedRanges ranges; one more fails like other bad input.
TEST(ByteRangeSetCoding, RangeCountIsBounded) {
    // Writes the ranges {3i, 3i + 1} from the highest i down to 0. Two bytes lie between
    // neighbours, so none merge and the decoded set keeps exactly `count` ranges.
    auto message = [](std::size_t count) {
        std::string text = R"({"ranges":[)";
        for (std::size_t i = count; i-- > 0;) {
            text += "[" + std::to_string(i * 3) + "," + std::to_string(i * 3 + 1) + "]";
            if (i != 0)
                text += ",";
        }
        return text + "]}";
    };
    const auto full = decodeJson<ByteRangeSet>(message(ByteRangeSet::maxDecodedRanges));
    EXPECT_EQ(full.ranges().size(), ByteRangeSet::maxDecodedRanges);
    // {0, 1} is the last range in the text, so finding it at the front shows that the decoder
    // sorted them.
    EXPECT_EQ(full.ranges().front(), (ByteRange{0, 1}));
    EXPECT_THROW(decodeJson<ByteRangeSet>(message(ByteRangeSet::maxDecodedRanges + 1)),
                 JsonError);
}

// The set against a plain bitset of held bytes, over random insert sequences.
TEST(ByteRangeSetModel, AgreesWithBitset) {
    constexpr int kSize = 96;
    std::mt19937 random(20240611);
    // Both ends are inclusive: 96 is a valid exclusive end, and equal draws insert an empty range
    // that must change nothing.
    std::uniform_int_distribution<int> position(0, kSize);
    for (int round = 0; round < 400; ++round) {
        ByteRangeSet set;
        std::bitset<kSize> held;
        const int inserts = 1 + round % 12;
        for (int i = 0; i < inserts; ++i) {
            int a = position(random);
            int b = position(random);
            if (a > b)
                std::swap(a, b);
            set.insert({a, b});
            for (int k = a; k < b; ++k)
                held.set(k);

            // Invariants: non-empty, sorted, neither overlapping nor touching.
            const auto& ranges = set.ranges();
            for (std::size_t r = 0; r < ranges.size(); ++r) {
                ASSERT_LT(ranges[r].start, ranges[r].end);
                if (r > 0) {
                    // Strictly less, because ranges where one ends at the other's start should
                    // have been merged.
                    ASSERT_LT(ranges[r - 1].end, ranges[r].start);
                }
            }
            // Equal counts, together with the loop below finding each listed byte in the bitset,
            // prove that both hold the same bytes.
            ASSERT_EQ(set.count(), static_cast<std::int64_t>(held.count()));
            for (const auto& range : ranges) {
                for (auto k = range.start; k < range.end; ++k)
                    ASSERT_TRUE(held.test(k));
            }
        }
        const int size = position(random);
        std::bitset<kSize> inFile;
        for (int k = 0; k < size; ++k)
            inFile.set(k);
        // covers() answers for a set that lies within the file; beyond it, only "yes" is sure.
        const bool full = (held & inFile) == inFile;
        EXPECT_EQ(set.clamped(size).covers(size), full);
        EXPECT_TRUE(!set.covers(size) || full);

        std::bitset<kSize> gaps;
        for (const auto& gap : set.missing(size)) {
            for (auto k = gap.start; k < gap.end; ++k)
                gaps.set(k);
        }
        EXPECT_EQ(gaps, inFile & ~held);

        const auto clamped = set.clamped(size);
        EXPECT_EQ(clamped.count(), static_cast<std::int64_t>((held & inFile).count()));
        // Bytes held beyond `size` must not influence which gaps are reported.
        EXPECT_EQ(clamped.missing(size), set.missing(size));

        const int piece = 1 + round % 7;
        const auto pieces = ByteRangeSet::split(set.ranges(), piece);
        ByteRangeSet rebuilt;
        for (const auto& p : pieces) {
            ASSERT_LE(p.length(), piece);
            rebuilt.insert(p);
        }
        // Split pieces touch one another, so inserting them again has to merge them back into the
        // same set, with no byte lost or added.
        EXPECT_EQ(rebuilt, set);
    }
}

}  // namespace
}  // namespace tidewick
