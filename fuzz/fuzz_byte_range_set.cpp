// Byte-range sets: the input as a sequence of inserts (each two bytes, a start and a length),
// checked against a plain bitset of held bytes; and the input as a wire message.

#include <bitset>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/common/json.h"
#include "kit/http/byte_range_set.h"

using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteRangeSet set;
    std::bitset<512> held;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const int start = data[i];
        const int end = start + data[i + 1];
        set.insert({start, end});
        for (int k = start; k < end; ++k)
            held.set(static_cast<std::size_t>(k));
    }
    const auto ranges = set.ranges();
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        fuzz::require(ranges[r].start < ranges[r].end, "ranges are not empty");
        fuzz::require(r == 0 || ranges[r - 1].end < ranges[r].start, "sorted, apart");
        for (auto k = ranges[r].start; k < ranges[r].end; ++k)
            fuzz::require(held.test(static_cast<std::size_t>(k)), "only held bytes");
    }
    fuzz::require(set.count() == static_cast<std::int64_t>(held.count()), "every held byte");
    fuzz::require(ByteRangeSet::fromPairs(set.pairs()) == set, "pairs round trip");

    try {
        const auto decoded =
            decodeJson<ByteRangeSet>(std::string_view(reinterpret_cast<const char*>(data), size));
        fuzz::require(decodeJson<ByteRangeSet>(Json(decoded).dump()) == decoded, "wire round trip");
    } catch (const JsonError&) {
    }
    return 0;
}
