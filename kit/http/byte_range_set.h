#pragma once
// Which bytes of one file are present: half-open ranges [start, end), kept sorted and merged
// wherever they overlap or touch. On the wire a list of [start, end] pairs, end excluded.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "kit/common/json.h"

namespace tidewick {

struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    // end - start, saturated (ranges from outside may span the whole int64 line).
    std::int64_t length() const;
    bool isEmpty() const { return start >= end; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class ByteRangeSet {
public:
    // The most ranges one message or sidecar may carry; decoding more fails like other bad
    // input. A receiver holds one range per contiguous run it has written, and its few upload
    // streams and their interruptions leave it with a handful per file, so honest messages stay
    // far below this even for many files; without a bound a 32 MiB answer could make the
    // sender build millions of ranges.
    static constexpr std::size_t maxDecodedRanges = 100'000;

    ByteRangeSet() = default;
    // Inserts each range in the given order, so the result is normalised.
    explicit ByteRangeSet(const std::vector<ByteRange>& ranges);
    // Wire pairs: a pair is taken only when it has exactly two numbers and 0 <= first < second.
    static ByteRangeSet fromPairs(const std::vector<std::vector<std::int64_t>>& pairs);

    // Sorted, neither overlapping nor touching.
    std::vector<ByteRange> ranges() const;

    // O(log n) amortised: each stored range is merged away at most once. Empty (and reversed)
    // ranges change nothing.
    void insert(ByteRange range);

    std::vector<std::vector<std::int64_t>> pairs() const;
    // Bytes held (saturated).
    std::int64_t count() const;
    bool isEmpty() const { return ranges_.empty(); }
    // Every byte of a file of `size` is held.
    bool covers(std::int64_t size) const;
    // The set cut to [0, size).
    ByteRangeSet clamped(std::int64_t size) const;
    // The gaps of [0, size), ascending.
    std::vector<ByteRange> missing(std::int64_t size) const;
    // Each non-empty range cut into consecutive pieces of at most pieceSize bytes (at least 1).
    static std::vector<ByteRange> split(const std::vector<ByteRange>& ranges,
                                        std::int64_t pieceSize);

    friend bool operator==(const ByteRangeSet&, const ByteRangeSet&) = default;

private:
    // Inserts many ranges at once: sorted first, so that n ranges cost n log n even when they
    // arrive in the worst order.
    void insertAll(std::vector<ByteRange> ranges);

    // start -> end, for every stored range.
    std::map<std::int64_t, std::int64_t> ranges_{};
};

// {"ranges": [[start, end], ...]}. Decoding normalises what it reads (see the .cpp).
void to_json(Json& json, const ByteRangeSet& set);
void from_json(const Json& json, ByteRangeSet& set);

}  // namespace tidewick

template <>
struct std::hash<tidewick::ByteRangeSet> {
    std::size_t operator()(const tidewick::ByteRangeSet& set) const noexcept;
};
