#include "kit/foundations/pairing_code.h"

#include <cstdio>

namespace tidewick {

std::optional<PairingCode> PairingCode::parse(std::string_view text) {
    // Working on bytes gives the same answer as walking grapheme clusters: a cluster that holds
    // a space or "-" together with anything else also holds a non-ASCII scalar, which fails the
    // digit test whether or not the space is dropped.
    std::string kept;
    for (char c : text) {
        if (c == ' ' || c == '-')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        kept += c;
        if (kept.size() > 6)
            return std::nullopt;
    }
    if (kept.size() != 6)
        return std::nullopt;
    return PairingCode(std::move(kept));
}

PairingCode PairingCode::random() {
    return random(SystemRandom::shared());
}

PairingCode PairingCode::random(RandomGenerator& generator) {
    const auto value = randomInt(0, 999'999, generator);
    char text[8];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(value));
    return *parse(text);
}

std::string PairingCode::description() const {
    return digits_.substr(0, 3) + " " + digits_.substr(3);
}

}  // namespace tidewick
