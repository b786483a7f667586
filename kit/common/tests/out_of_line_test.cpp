/*
 * Checks that the wrapper, a single pointer in size, behaves like std::optional in its reads,
 * comparisons, copies and assignments.
 */
#include "kit/common/out_of_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tidewick {
namespace {

using Names = std::map<std::string, std::string>;

// The value itself must not be stored inline: a large member costs its holder one pointer, even
// when absent.
static_assert(sizeof(OutOfLine<Names>) == sizeof(void*));

TEST(OutOfLineTest, ReadsComparesAndCopiesAsAnOptional) {
    OutOfLine<std::string> absent;
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(absent.value_or("fallback"), "fallback");
    EXPECT_THROW((void)absent.value(), std::bad_optional_access);
    EXPECT_EQ(std::optional<std::string>(absent), std::nullopt);

    OutOfLine<std::string> text = "hello";
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(text, std::optional<std::string>("hello"));
    EXPECT_FALSE(text == absent);
    EXPECT_EQ(text->size(), 5u);

    // A deep copy: changing or resetting it must leave text alone, which sharing the pointer would
    // break.
    auto copy = text;
    *copy += " there";
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(copy, "hello there");
    copy = text;
    EXPECT_EQ(copy, text);
    copy.reset();
    EXPECT_EQ(copy, std::nullopt);
    EXPECT_EQ(text, "hello");

    // From the inside out, the braces are one entry, the map and the wrapper.
    const OutOfLine<Names> braced{{{"user.x", "AAEC"}}};
    EXPECT_EQ(braced, (Names{{"user.x", "AAEC"}}));
    OutOfLine<Names> fromOptional = std::optional<Names>(Names{{"a", "b"}});
    EXPECT_EQ(fromOptional, (Names{{"a", "b"}}));
    // Assigning an empty optional clears the value already held.
    fromOptional = std::optional<Names>();
    EXPECT_FALSE(fromOptional.has_value());
    EXPECT_EQ(fromOptional.emplace(Names{{"c", "d"}}).size(), 1u);
}

}  // namespace
}  // namespace tidewick
