#pragma once
// The browser link's own HTTP/1.1 message layer: request heads parsed from the bytes buffered on
// a connection, response heads with their wire form, and the two header values the download
// routes need (attachment names and byte ranges). Pure values, no I/O; smaller limits than the
// LocalSend message layer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick {

struct BLRequestHead {
    std::string method;                          // capital letters A to Z only
    std::vector<std::string> pathSegments;       // percent-decoded; empty segments kept
    std::map<std::string, std::string> query;    // decoded, "+" read as space; last one wins
    std::string version;                         // "HTTP/1.1" or "HTTP/1.0"
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined by ", "

    struct ContentLength {
        enum class Kind { length, absent, invalid };
        Kind kind = Kind::absent;
        std::uint64_t value = 0;

        static ContentLength length(std::uint64_t n) { return {Kind::length, n}; }
        static ContentLength absent() { return {Kind::absent, 0}; }
        static ContentLength invalid() { return {Kind::invalid, 0}; }
        friend bool operator==(const ContentLength&, const ContentLength&) = default;
    };

    // Looked up by the lower-cased name.
    std::optional<std::string> header(std::string_view name) const;
    // "transfer-encoding" is present and mentions "chunked" anywhere.
    bool hasChunkedBody() const;
    ContentLength contentLength() const;
    bool wantsKeepAlive() const;

    friend bool operator==(const BLRequestHead&, const BLRequestHead&) = default;
};

namespace BLHeadParser {

inline constexpr std::size_t maximumHeadSize = 16'384;

struct Result {
    enum class Kind { complete, needMoreData, invalid, tooLarge };
    Kind kind = Kind::needMoreData;
    BLRequestHead head;        // only for complete
    std::size_t consumed = 0;  // only for complete: the head and its blank line

    static Result complete(BLRequestHead head, std::size_t consumed) {
        return {Kind::complete, std::move(head), consumed};
    }
    static Result needMoreData() { return {Kind::needMoreData, {}, 0}; }
    static Result invalid() { return {Kind::invalid, {}, 0}; }
    static Result tooLarge() { return {Kind::tooLarge, {}, 0}; }
    friend bool operator==(const Result&, const Result&) = default;
};

// Parses the head at the start of `buffer`; never throws and never changes the buffer.
Result parse(ByteView buffer);

}  // namespace BLHeadParser

struct BLResponseHead {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // wire order, case as set

    // Removes every header of that name (any case), then appends the pair.
    void set(std::string_view name, std::string_view value);
    std::optional<std::string> value(std::string_view name) const;
    static std::string_view reason(int status);
    // Status line, headers, blank line; nothing added or removed.
    Bytes serialized() const;
};

namespace BLHeaderValue {

struct ByteRange {
    enum class Kind { partial, full, unsatisfiable };
    Kind kind = Kind::full;
    std::uint64_t lower = 0;  // both bounds included
    std::uint64_t upper = 0;

    static ByteRange partial(std::uint64_t lower, std::uint64_t upper) {
        return {Kind::partial, lower, upper};
    }
    static ByteRange full() { return {Kind::full, 0, 0}; }
    static ByteRange unsatisfiable() { return {Kind::unsatisfiable, 0, 0}; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// `attachment; filename="<ascii fallback>"; filename*=UTF-8''<percent-encoded>`.
std::string attachment(std::string_view fileName);
// One range of a Range header for a body of `size` bytes; several ranges read as the full body.
ByteRange byteRange(const std::optional<std::string>& header, std::uint64_t size);

}  // namespace BLHeaderValue

}  // namespace tidewick
