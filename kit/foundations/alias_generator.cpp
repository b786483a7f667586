/*
 * Builds two-word device names from fixed tables and cleans names given as text. Both random
 * overloads end in the same draw, and the one without arguments merely supplies the shared system
 * generator. Cleaning is separate from drawing: it strips, trims and then cuts, and reports an
 * empty result as no alias.
 */
#include "kit/foundations/alias_generator.h"


#include "kit/common/text.h"

namespace tidewick {

const std::array<std::string_view, 40> AliasGenerator::adjectives = {
    "Brave",  "Calm",  "Clever", "Cosy",  "Curious", "Daring", "Eager",  "Fancy",
    "Gentle", "Glad",  "Golden", "Happy", "Jolly",   "Kind",   "Lively", "Lucky",
    "Mellow", "Merry", "Nimble", "Noble", "Plucky",  "Proud",  "Quick",  "Quiet",
    "Rapid",  "Shiny", "Sleek",  "Smart", "Snappy",  "Sunny",  "Swift",  "Tidy",
    "Warm",   "Wise",  "Witty",  "Zesty", "Bold",    "Bright", "Breezy", "Cheery"};

const std::array<std::string_view, 40> AliasGenerator::animals = {
    "Otter",    "Fox",    "Heron",   "Badger",  "Puffin",  "Seal",    "Walrus",  "Beaver",
    "Lynx",     "Owl",    "Panda",   "Koala",   "Falcon",  "Dolphin", "Penguin", "Hedgehog",
    "Squirrel", "Rabbit", "Gecko",   "Crane",   "Moose",   "Bison",   "Marten",  "Pelican",
    "Tortoise", "Wombat", "Lemur",   "Ibex",    "Orca",    "Swan",    "Robin",   "Finch",
    "Sparrow",  "Raven",  "Kestrel", "Narwhal", "Manatee", "Alpaca",  "Yak",     "Tapir"};

std::string AliasGenerator::random() {
    return random(SystemRandom::shared());
}

std::string AliasGenerator::random(RandomGenerator& generator) {
    // The bound 39 is the last index of both tables and must change with their size. Separate
    // statements fix the order of the draws, so a seeded generator gives repeatable names.
    auto adjective = adjectives[static_cast<std::size_t>(randomInt(0, 39, generator))];
    auto animal = animals[static_cast<std::size_t>(randomInt(0, 39, generator))];
    std::string alias(adjective);
    alias.push_back(' ');
    alias.append(animal);
    return alias;
}

std::optional<std::string> AliasGenerator::sanitize(std::string_view text) {
    // Stripping comes before trimming because an invisible character at the edge would shield the
    // space behind it. Cutting comes last, so removed characters do not use up the 48.
    auto kept = removingControlCharacters(text, AlsoRemoved::formatCharacters);
    auto trimmed = trimWhitespaceAndNewlines(kept);
    if (trimmed.empty())
        return std::nullopt;
    return truncateGraphemes(trimmed, maxCharacters);
}

}  // namespace tidewick
