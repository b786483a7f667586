#pragma once
// Shared by the fuzz targets: the input's split points, and a check that stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tidewick::fuzz {

// The first byte of the input chooses how the rest is cut into pieces: each further byte of
// a small generator seeded by it gives the next piece's length (1 to 64 bytes, or the rest).
struct Split {
    std::string_view data;
    std::vector<std::string_view> pieces;
};

inline Split split(const std::uint8_t* bytes, std::size_t size) {
    Split result;
    if (size == 0)
        return result;
    std::uint32_t state = bytes[0] * 2654435761u + 1;
    result.data = std::string_view(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    std::string_view rest = result.data;
    while (!rest.empty()) {
        state = state * 1664525u + 1013904223u;
        const std::size_t length = (state >> 24) % 65 == 64 ? rest.size() : 1 + (state >> 24) % 64;
        const std::size_t take = length < rest.size() ? length : rest.size();
        result.pieces.push_back(rest.substr(0, take));
        rest.remove_prefix(take);
    }
    return result;
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace tidewick::fuzz
