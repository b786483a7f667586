// The browser link's head parser on any bytes, and on every prefix growing piece by piece as a
// connection would buffer them: a head never exceeds the limit, `consumed` stays in the buffer,
// a prefix never completes a different head, and the derived views never fail.

#include "fuzz/fuzz_support.h"
#include "kit/browserlink/heads.h"

using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto split = fuzz::split(data, size);
    const ByteView all(reinterpret_cast<const std::uint8_t*>(split.data.data()), split.data.size());
    const auto whole = BLHeadParser::parse(all);
    if (whole.kind == BLHeadParser::Result::Kind::complete) {
        fuzz::require(whole.consumed <= all.size(), "consumed beyond the buffer");
        fuzz::require(whole.consumed <= BLHeadParser::maximumHeadSize + 4, "head above the limit");
        fuzz::require(!whole.head.pathSegments.empty(), "a path without segments");
        (void)whole.head.contentLength();
        (void)whole.head.wantsKeepAlive();
        (void)whole.head.hasChunkedBody();
        const auto range = BLHeaderValue::byteRange(whole.head.header("range"), 1000);
        fuzz::require(range.kind != BLHeaderValue::ByteRange::Kind::partial ||
                          (range.lower <= range.upper && range.upper < 1000),
                      "a range outside the body");
        (void)BLHeaderValue::attachment(whole.head.pathSegments.back());
    }
    std::size_t buffered = 0;
    for (auto piece : split.pieces) {
        buffered += piece.size();
        const auto partial = BLHeadParser::parse(all.first(buffered));
        if (partial.kind == BLHeadParser::Result::Kind::complete) {
            fuzz::require(partial == whole, "a prefix completed another head");
            break;
        }
        fuzz::require(partial.kind != BLHeadParser::Result::Kind::tooLarge ||
                          whole.kind == BLHeadParser::Result::Kind::tooLarge,
                      "a prefix was too large but the whole was not");
    }
    return 0;
}
