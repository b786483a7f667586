#include "kit/common/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tidewick {

namespace {

void fillSecure(std::uint8_t* out, std::size_t count) {
    // RAND_bytes takes an int count; large requests go in pieces.
    constexpr std::size_t kChunk = 1 << 20;
    while (count > 0) {
        const std::size_t piece = std::min(count, kChunk);
        if (RAND_bytes(out, static_cast<int>(piece)) != 1) {
            throw std::runtime_error("The system's random source failed");
        }
        out += piece;
        count -= piece;
    }
}

}  // namespace

std::uint64_t SystemRandom::next() {
    std::uint8_t buffer[sizeof(std::uint64_t)];
    fillSecure(buffer, sizeof buffer);
    std::uint64_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

SystemRandom& SystemRandom::shared() {
    // Stateless: OpenSSL's generator is thread-safe, so one instance serves every thread.
    static SystemRandom instance;
    return instance;
}

std::uint64_t SeededRandom::next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Bytes secureRandomBytes(std::size_t count) {
    Bytes bytes(count);
    if (count > 0) {
        fillSecure(bytes.data(), count);
    }
    return bytes;
}

std::int64_t randomInt(std::int64_t low, std::int64_t high, RandomGenerator& generator) {
    if (low > high) {
        throw std::invalid_argument("randomInt needs low <= high");
    }
    // Work in unsigned arithmetic: high - low may not fit in int64, and wrap-around is defined.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    if (span == std::numeric_limits<std::uint64_t>::max()) {
        return static_cast<std::int64_t>(generator.next());
    }
    const std::uint64_t count = span + 1;
    // Draws below 2^64 mod count would make the low values more likely; redraw them.
    const std::uint64_t threshold = (0 - count) % count;
    std::uint64_t draw = generator.next();
    while (draw < threshold) {
        draw = generator.next();
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + draw % count);
}

std::int64_t randomInt(std::int64_t low, std::int64_t high) {
    return randomInt(low, high, SystemRandom::shared());
}

}  // namespace tidewick
