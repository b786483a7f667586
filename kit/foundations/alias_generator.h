#pragma once
// Friendly random device names ("Calm Otter") and the cleaning every alias gets before it
// is announced.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/random.h"

namespace tidewick {

struct AliasGenerator {
    static const std::array<std::string_view, 40> adjectives;
    static const std::array<std::string_view, 40> animals;
    // Longest possible alias, in characters; also the announced limit.
    static constexpr std::size_t maxCharacters = 48;

    // Adjective, one space, animal; the adjective is drawn first.
    static std::string random();  // secure source
    static std::string random(RandomGenerator& generator);

    // Control and format characters (Cc, Cf) removed wherever they stand, white space and
    // line breaks trimmed from both ends, then at most 48 characters. Nothing left: nullopt.
    static std::optional<std::string> sanitize(std::string_view text);
};

}  // namespace tidewick
