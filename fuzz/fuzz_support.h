#pragma once
// Shared by the fuzz targets: the input's split points, a script read from the input, and a
// check that stops the run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// A script read byte by byte: past its end every byte is 0 and every text empty.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Two bytes, most significant first.
    std::size_t number() {
        const std::size_t high = byte();
        return high << 8 | byte();
    }
    // The next `length` bytes, or what is left.
    std::string_view text(std::size_t length) {
        length = std::min(length, size_ - std::min(at_, size_));
        const std::string_view out(reinterpret_cast<const char*>(data_) + at_, length);
        at_ += length;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// Fills a placeholder of the script with what only the run knows (a session's ID, a token).
inline void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace tidewick::fuzz
