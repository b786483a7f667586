/*
 * Checks the alias generator from three sides: the fixed word lists, the random pairs drawn from
 * them, and the cleaning of names that come from elsewhere. The list test establishes 40 different
 * words on each side, on which the count of 1600 pairs in the random test rests.
 */
#include "kit/foundations/alias_generator.h"

#include <gtest/gtest.h>

#include <set>

#include "kit/common/text.h"

namespace tidewick {
namespace {

// Pins the first, one inner and the last word of each list, so that inserting, dropping or moving
// words shows up.
TEST(AliasGenerator, WordListsKeepTheirOrder) {
    EXPECT_EQ(AliasGenerator::adjectives.front(), "Brave");
    EXPECT_EQ(AliasGenerator::adjectives[20], "Plucky");
    EXPECT_EQ(AliasGenerator::adjectives.back(), "Cheery");
    EXPECT_EQ(AliasGenerator::animals.front(), "Otter");
    EXPECT_EQ(AliasGenerator::animals[15], "Hedgehog");
    EXPECT_EQ(AliasGenerator::animals.back(), "Tapir");
    // A set drops repeats, so a size of 40 means 40 different words.
    EXPECT_EQ(std::set(AliasGenerator::adjectives.begin(), AliasGenerator::adjectives.end()).size(),
              40u);
    EXPECT_EQ(std::set(AliasGenerator::animals.begin(), AliasGenerator::animals.end()).size(), 40u);
}

TEST(AliasGenerator, RandomAliasesAreOneAdjectiveAndOneAnimal) {
    // Equal seeds must give equal aliases at each of the 20 steps, so the result may depend on
    // nothing but the generator passed in.
    SeededRandom first(7), second(7);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(AliasGenerator::random(first), AliasGenerator::random(second));

    std::set<std::string_view> adjectives(AliasGenerator::adjectives.begin(),
                                          AliasGenerator::adjectives.end());
    std::set<std::string_view> animals(AliasGenerator::animals.begin(),
                                       AliasGenerator::animals.end());
    std::set<std::string> seen;
    for (int i = 0; i < 4000; ++i) {
        auto alias = AliasGenerator::random();
        auto space = alias.find(' ');
        // Stops the test here, because with npos the substr calls below would both take the whole
        // alias.
        ASSERT_NE(space, std::string::npos) << alias;
        EXPECT_TRUE(adjectives.count(alias.substr(0, space))) << alias;
        EXPECT_TRUE(animals.count(alias.substr(space + 1))) << alias;
        EXPECT_LE(alias.size(), 16u);
        // An even draw would leave about 1470 different aliases, so the limit of 1000 has ample
        // room for chance.
        seen.insert(alias);
    }
    // 4000 draws over 1600 pairs: a fixed or badly biased draw would show far fewer.
    EXPECT_GT(seen.size(), 1000u);
}

// Built out of line: g++ 12 warns wrongly about inlined concatenations of temporaries.
[[gnu::noinline]] std::string repeated(std::string_view piece, int count,
                                       std::string_view tail = {}) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text.append(piece);
    text.append(tail);
    return text;
}

// A row expecting nullopt is a name with nothing left after cleaning.
TEST(AliasGenerator, Sanitize) {
    const std::string sixty = repeated("x", 60);
    const std::string fortyEight = repeated("x", 48);
    const struct {
        std::string input;
        std::optional<std::string> expected;
    } table[] = {
        {"", std::nullopt},
        {" \t\n\r\u2028 ", std::nullopt},
        {"\u200B\u200D", std::nullopt},
        {"Ada\tLaptop", "AdaLaptop"},
        {"Ada\nLaptop", "AdaLaptop"},
        {"  Ada's  Laptop \n", "Ada's  Laptop"},
        {"\u202EevilName", "evilName"},  // a direction override is removed
        {"A\x7F\xC2\x85Z", "AZ"},        // DEL and NEL (C1) are controls
        {sixty, fortyEight},
        {fortyEight, fortyEight},
        {repeated("x", 47, " yz"), repeated("x", 47, " ")},  // the cut is not trimmed
        // Man, zero-width joiner, woman: the joiner goes, the emoji fall apart.
        {"\U0001F468\u200D\U0001F469", "\U0001F468\U0001F469"},
        {"\xFF"
         "Ada",
         "\uFFFD"
         "Ada"},
    };
    for (const auto& row : table)
        EXPECT_EQ(AliasGenerator::sanitize(row.input), row.expected) << row.input;

    // A combining accent or an emoji counts as one character.
    const std::string accented = repeated("e\u0301", 50);
    auto cut = AliasGenerator::sanitize(accented);
    ASSERT_TRUE(cut);
    EXPECT_EQ(graphemeCount(*cut), 48u);
    // Each character is one byte for the letter and two for the accent, so 48 characters take 144
    // bytes. A cut that counted bytes or code points would keep fewer.
    EXPECT_EQ(cut->size(), 48u * 3);
    const std::string emoji = repeated("\U0001F600", 49);
    EXPECT_EQ(graphemeCount(AliasGenerator::sanitize(emoji).value()), 48u);
}

}  // namespace
}  // namespace tidewick
