/*
 * Keeps the held bytes of a file as a map from start to end in which no two ranges overlap or
 * touch. The two insert paths establish that rule, and the queries depend on it: they walk the map
 * once in ascending order and never compare ranges for overlap. Input from outside, as pairs or
 * JSON, is filtered or checked first and then goes through the bulk insert.
 */
#include "kit/http/byte_range_set.h"

#include <algorithm>
#include <functional>

#include "kit/common/checked.h"

namespace tidewick {

std::int64_t ByteRange::length() const {
    // From -1 to the largest int64 a plain subtraction would overflow; here the result stops at
    // the limit.
    return saturatingSub(end, start);
}

ByteRangeSet::ByteRangeSet(const std::vector<ByteRange>& ranges) {
    insertAll(ranges);
}

ByteRangeSet ByteRangeSet::fromPairs(const std::vector<std::vector<std::int64_t>>& pairs) {
    std::vector<ByteRange> ranges;
    ranges.reserve(pairs.size());
    for (const auto& pair : pairs) {
        // A bad pair is skipped and the others are kept, unlike in JSON decoding, where one bad
        // range fails the whole set.
        if (pair.size() != 2 || pair[0] < 0 || pair[0] >= pair[1])
            continue;
        ranges.push_back({pair[0], pair[1]});
    }
    ByteRangeSet set;
    set.insertAll(std::move(ranges));
    return set;
}

void ByteRangeSet::insertAll(std::vector<ByteRange> ranges) {
    std::erase_if(ranges, [](const ByteRange& range) { return range.isEmpty(); });
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    // Merged in order, each run of overlapping or touching ranges becomes one insert.
    std::size_t i = 0;
    while (i < ranges.size()) {
        ByteRange merged = ranges[i++];
        // "<=" also joins ranges that only touch: [0, 5) and [5, 9) become [0, 9).
        while (i < ranges.size() && ranges[i].start <= merged.end)
            merged.end = std::max(merged.end, ranges[i++].end);
        // A range strictly past the last stored end can be appended without a search. With [10,
        // 20) stored, a new [20, 30) touches it, so it takes the slower way and gives [10, 30).
        if (ranges_.empty() || std::prev(ranges_.end())->second < merged.start)
            ranges_.emplace_hint(ranges_.end(), merged.start, merged.end);
        else
            insert(merged);
    }
}

// Widens the new range over every stored range it meets, erases those and stores the result. With
// [0, 5) and [8, 10) stored, inserting [5, 8) starts at [0, 5), lowers a to 0, then raises b to 10
// and leaves the single range [0, 10).
void ByteRangeSet::insert(ByteRange range) {
    if (range.start >= range.end)
        return;
    std::int64_t a = range.start;
    std::int64_t b = range.end;
    // The first stored range that may overlap or touch [a, b): the one before the first start
    // past a, when it reaches a.
    auto it = ranges_.upper_bound(a);
    // Looking one range back is enough: stored ranges are disjoint, so any earlier one ends before
    // this one starts.
    if (it != ranges_.begin()) {
        const auto before = std::prev(it);
        if (before->second >= a)
            it = before;
    }
    // The lower start has to be taken over before the loop erases the range that holds it.
    if (it != ranges_.end() && it->first < a)
        a = it->first;
    while (it != ranges_.end() && it->first <= b) {
        b = std::max(b, it->second);
        it = ranges_.erase(it);
    }
    // The iterator now stands at the first range past b, which is the exact place for the new
    // entry.
    ranges_.emplace_hint(it, a, b);
}

std::vector<ByteRange> ByteRangeSet::ranges() const {
    std::vector<ByteRange> result;
    result.reserve(ranges_.size());
    for (const auto& [start, end] : ranges_)
        result.push_back({start, end});
    return result;
}

std::vector<std::vector<std::int64_t>> ByteRangeSet::pairs() const {
    std::vector<std::vector<std::int64_t>> result;
    result.reserve(ranges_.size());
    for (const auto& [start, end] : ranges_)
        result.push_back({start, end});
    return result;
}

std::int64_t ByteRangeSet::count() const {
    std::int64_t total = 0;
    for (const auto& [start, end] : ranges_)
        total = saturatingAdd(total, ByteRange{start, end}.length());
    return total;
}

bool ByteRangeSet::covers(std::int64_t size) const {
    // An empty file is complete even when nothing was ever inserted.
    if (size == 0)
        return true;
    // Bytes held without a gap form one range, because touching ranges are merged on insert.
    return ranges_.size() == 1 && ranges_.begin()->first <= 0 && ranges_.begin()->second >= size;
}

ByteRangeSet ByteRangeSet::clamped(std::int64_t size) const {
    // A negative size becomes 0, as std::clamp requires a lower bound no greater than the upper
    // one.
    const std::int64_t limit = std::max<std::int64_t>(size, 0);
    ByteRangeSet result;
    for (const auto& [first, last] : ranges_) {
        const std::int64_t start = std::clamp<std::int64_t>(first, 0, limit);
        const std::int64_t end = std::clamp<std::int64_t>(last, 0, limit);
        // A range wholly outside collapses to equal ends and is dropped: with size 10, [12, 20)
        // becomes [10, 10).
        if (start != end)
            result.insert({start, end});
    }
    return result;
}

std::vector<ByteRange> ByteRangeSet::missing(std::int64_t size) const {
    std::vector<ByteRange> result;
    // The cursor is the first byte not yet accounted for. With size 10 and [2, 4) and [6, 12)
    // held, the gaps are [0, 2) and [4, 6); the cursor then stands at 12, so no tail is added.
    std::int64_t cursor = 0;
    for (const auto& [start, end] : ranges_) {
        if (start >= size)
            break;
        if (cursor < start)
            result.push_back({cursor, start});
        // The maximum keeps the cursor from moving below 0 when a stored range lies before the
        // file's start.
        cursor = std::max(cursor, end);
    }
    if (cursor < size)
        result.push_back({cursor, size});
    return result;
}

std::vector<ByteRange> ByteRangeSet::split(const std::vector<ByteRange>& ranges,
                                           std::int64_t pieceSize) {
    // A zero or negative piece size would never advance the loop, so it counts as 1. With a size
    // of 4, [0, 10) is cut into [0, 4), [4, 8) and [8, 10).
    const std::int64_t step = pieceSize >= 2 ? pieceSize : 1;
    std::vector<ByteRange> result;
    for (const auto& range : ranges) {
        std::int64_t start = range.start;
        while (start < range.end) {
            // start + step may pass the int64 range; the remaining length decides instead.
            const std::int64_t end =
                saturatingSub(range.end, start) > step ? start + step : range.end;
            result.push_back({start, end});
            start = end;
        }
    }
    return result;
}

void to_json(Json& json, const ByteRangeSet& set) {
    json = Json::object();
    json["ranges"] = set.pairs();
}

// Decoded sets are normalised through insert: a sidecar or answer with unsorted or
// overlapping ranges would otherwise over-count what is held and hide missing bytes.
void from_json(const Json& json, ByteRangeSet& set) {
    // Read in place: copying the elements first would cost more than the set itself.
    const Json* elements = jsonMember(json, "ranges");
    if (!elements)
        throw JsonError("Missing key \"ranges\"");
    if (!elements->is_array())
        json_detail::typeMismatch(*elements, "an array");
    // Checked before the reserve below, so that an oversized list costs no further memory.
    if (elements->size() > ByteRangeSet::maxDecodedRanges)
        throw JsonError("Too many ranges");
    std::vector<ByteRange> ranges;
    ranges.reserve(elements->size());
    for (const auto& element : *elements) {
        if (!element.is_array() || element.size() < 2) {
            throw JsonError("A range must be a list of two integers");
        }
        const std::int64_t start = strictInt64(element[0]);
        const std::int64_t end = strictInt64(element[1]);
        // Equal ends are accepted here; the bulk insert drops such empty ranges.
        if (start > end)
            throw JsonError("A range must not end before it starts");
        ranges.push_back({start, end});
    }
    // Assigned only once every element has passed, so a throw above leaves the caller's set as it
    // was.
    set = ByteRangeSet(ranges);
}

}  // namespace tidewick

std::size_t std::hash<tidewick::ByteRangeSet>::operator()(
    const tidewick::ByteRangeSet& set) const noexcept {
    // Ranges come out merged and ascending, so sets that hold the same bytes hash alike whatever
    // the order of their inserts.
    const auto ranges = set.ranges();
    std::size_t seed = std::hash<std::size_t>{}(ranges.size());
    auto mix = [&seed](std::int64_t value) {
        seed ^=
            std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    for (const auto& range : ranges) {
        mix(range.start);
        mix(range.end);
    }
    return seed;
}
