#include "kit/common/random.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "kit/common/uuid.h"

namespace tidewick {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Plays back fixed draws, to drive randomInt through its rejection path.
class ScriptedRandom final : public RandomGenerator {
public:
    explicit ScriptedRandom(std::vector<std::uint64_t> draws) : draws_(std::move(draws)) {}
    std::uint64_t next() override { return draws_.at(index_++); }
    std::size_t used() const { return index_; }

private:
    std::vector<std::uint64_t> draws_;
    std::size_t index_ = 0;
};

TEST(SeededRandom, IsSplitMix64) {
    // Reference outputs of splitmix64 seeded with 0 and with 1234567.
    SeededRandom zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(zero.next(), 0x06C45D188009454FULL);
    SeededRandom other(1234567);
    EXPECT_EQ(other.next(), 6457827717110365317ULL);
    EXPECT_EQ(other.next(), 3203168211198807973ULL);
}

TEST(RandomInt, BoundsAreInclusive) {
    SeededRandom random(42);
    std::array<int, 3> seen{};
    for (int i = 0; i < 300; ++i) {
        const auto value = randomInt(-1, 1, random);
        ASSERT_GE(value, -1);
        ASSERT_LE(value, 1);
        ++seen[static_cast<std::size_t>(value + 1)];
    }
    for (const int count : seen) {
        EXPECT_GT(count, 0);
    }
    EXPECT_EQ(randomInt(5, 5, random), 5);
    EXPECT_EQ(randomInt(kMax, kMax, random), kMax);
    EXPECT_EQ(randomInt(kMin, kMin, random), kMin);
}

TEST(RandomInt, ExtremeRanges) {
    // The whole int64 range passes the draw through, so both ends are reachable.
    ScriptedRandom full({0, ~0ULL, 1ULL << 63});
    EXPECT_EQ(randomInt(kMin, kMax, full), 0);
    EXPECT_EQ(randomInt(kMin, kMax, full), -1);
    EXPECT_EQ(randomInt(kMin, kMax, full), kMin);

    // Ranges wider than int64 can express as a difference.
    SeededRandom random(9);
    bool sawNegative = false;
    bool sawPositive = false;
    for (int i = 0; i < 200; ++i) {
        const auto value = randomInt(kMin + 1, kMax - 1, random);
        ASSERT_GT(value, kMin);
        ASSERT_LT(value, kMax);
        sawNegative |= value < 0;
        sawPositive |= value > 0;
    }
    EXPECT_TRUE(sawNegative);
    EXPECT_TRUE(sawPositive);

    ScriptedRandom top({~0ULL});
    EXPECT_EQ(randomInt(kMax - 9, kMax, top), kMax - 9 + static_cast<std::int64_t>(~0ULL % 10));
}

TEST(RandomInt, RejectsDrawsThatWouldBias) {
    // For 3 values, 2^64 mod 3 = 1: the draw 0 alone would favour the low end and is redrawn.
    ScriptedRandom random({0, 0, 4});
    EXPECT_EQ(randomInt(10, 12, random), 10 + 4 % 3);
    EXPECT_EQ(random.used(), 3u);

    // A span of 2^63 + 1 values rejects nearly half of all draws.
    const std::int64_t low = -(1LL << 62);
    const std::int64_t high = 1LL << 62;  // low + 2^63
    ScriptedRandom wide({5, ~0ULL});
    EXPECT_EQ(randomInt(low, high, wide), high - 2);
    EXPECT_EQ(wide.used(), 2u);
}

TEST(RandomInt, NoVisibleBias) {
    // A chi-square test over 10 buckets: 9 degrees of freedom, 99.9% critical value 27.88.
    SeededRandom random(20240601);
    constexpr int kBuckets = 10;
    constexpr int kDraws = 100'000;
    std::array<int, kBuckets> counts{};
    for (int i = 0; i < kDraws; ++i) {
        ++counts[static_cast<std::size_t>(randomInt(1, kBuckets, random) - 1)];
    }
    double chiSquare = 0;
    const double expected = static_cast<double>(kDraws) / kBuckets;
    for (const int count : counts) {
        chiSquare += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(chiSquare, 27.88);

    // A range of 3 * 2^62 values: plain modulo would put the lower third of it twice as often
    // as the rest, so each third must get about a third of the draws.
    const std::int64_t low = kMin;
    const std::int64_t high = (1LL << 62) - 1;  // low + 3 * 2^62 - 1
    std::array<int, 3> thirds{};
    for (int i = 0; i < 30'000; ++i) {
        const auto offset = static_cast<std::uint64_t>(randomInt(low, high, random)) -
                            static_cast<std::uint64_t>(low);
        ++thirds[static_cast<std::size_t>(offset >> 62)];
    }
    for (const int count : thirds) {
        EXPECT_NEAR(count, 10'000, 400);
    }
}

TEST(RandomInt, RejectsAnEmptyRange) {
    SeededRandom random(1);
    EXPECT_THROW(randomInt(2, 1, random), std::invalid_argument);
}

TEST(SystemRandom, GivesFreshBytes) {
    EXPECT_TRUE(secureRandomBytes(0).empty());
    const Bytes a = secureRandomBytes(32);
    const Bytes b = secureRandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_NE(SystemRandom::shared().next(), SystemRandom::shared().next());
    const auto value = randomInt(-3, 3);
    EXPECT_GE(value, -3);
    EXPECT_LE(value, 3);
}

TEST(Uuid, RandomIsVersion4AndRoundTrips) {
    SeededRandom random(3);
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid uuid = Uuid::random(random);
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] >> 6, 2);
        const std::string text = uuid.toString();
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text), uuid);
        EXPECT_EQ(Uuid::parse(uuid.lowercased()), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_NE(Uuid::random(), Uuid::random());
}

TEST(Uuid, Texts) {
    const auto uuid = Uuid::parse("123e4567-E89B-42d3-a456-426614174000");
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->toString(), "123E4567-E89B-42D3-A456-426614174000");
    EXPECT_EQ(uuid->lowercased(), "123e4567-e89b-42d3-a456-426614174000");
    EXPECT_EQ(uuid->bytes[0], 0x12);
    EXPECT_EQ(uuid->bytes[15], 0x00);
    EXPECT_EQ(Uuid{}.toString(), "00000000-0000-0000-0000-000000000000");

    for (const std::string_view bad : {
             "",
             "123e4567e89b42d3a456426614174000",        // no dashes
             "{123e4567-e89b-42d3-a456-426614174000}",  // braces
             "123e4567-e89b-42d3-a456-42661417400",     // short
             "123e4567-e89b-42d3-a456-4266141740000",   // long
             "123e4567-e89b-42d3-a4564-26614174000",    // dash misplaced
             "123e4567-e89b-42d3-a456-42661417400g",    // not hex
             " 123e4567-e89b-42d3-a456-42661417400",    // space
             "123e4567+e89b-42d3-a456-426614174000",
         }) {
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << '"' << bad << '"';
    }
}

}  // namespace
}  // namespace tidewick
