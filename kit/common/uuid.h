#pragma once
// Random (version 4) UUIDs and their texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/json.h"
#include "kit/common/random.h"

namespace tidewick {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();                            // secure source
    static Uuid random(RandomGenerator& generator);  // for tests
    // "8-4-4-4-12" hexadecimal groups in either case; anything else gives nullopt.
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;       // upper case, the default text
    std::string lowercased() const;     // for places that ask for lower case

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// JSON coding as the upper-case text; either case reads, anything else is a JsonError.
void to_json(Json& json, const Uuid& uuid);
void from_json(const Json& json, Uuid& uuid);

}  // namespace tidewick
