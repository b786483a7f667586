#pragma once
// Randomness: the system's secure source and an unbiased integer in a range. Code that draws
// random choices takes a `RandomGenerator&` so tests can pass a seeded one.

#include <cstddef>
#include <cstdint>

#include "kit/common/bytes.h"

namespace tidewick {

class RandomGenerator {
public:
    virtual ~RandomGenerator() = default;
    virtual std::uint64_t next() = 0;  // 64 uniformly random bits
};

// The cryptographically secure source (OpenSSL's RAND_bytes). Thread-safe.
class SystemRandom final : public RandomGenerator {
public:
    std::uint64_t next() override;
    static SystemRandom& shared();
};

// Deterministic, for tests only (splitmix64).
class SeededRandom final : public RandomGenerator {
public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() override;

private:
    std::uint64_t state_;
};

// `count` bytes from the secure source. Throws std::runtime_error if the source fails.
Bytes secureRandomBytes(std::size_t count);

// A uniformly distributed integer in [low, high] (both included), without modulo bias.
// Requires low <= high.
std::int64_t randomInt(std::int64_t low, std::int64_t high, RandomGenerator& generator);
std::int64_t randomInt(std::int64_t low, std::int64_t high);  // secure source

}  // namespace tidewick
