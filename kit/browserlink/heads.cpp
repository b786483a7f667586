/*
 * Parses HTTP/1.x request heads, answers questions about their headers, and builds response heads
 * and header values. parse() looks at the bytes received so far and reports that it needs more,
 * refuses them, or returns a complete head with the number of bytes it took up. The request
 * accessors depend on the lower-cased header names that parse() stores. For replies, set() fills
 * the header list and serialized() turns it into bytes, with attachment() and byteRange() helping
 * with file downloads.
 */
#include "kit/browserlink/heads.h"

#include <algorithm>
#include <cstring>

#include "kit/common/ascii.h"
#include "kit/common/checked.h"
#include "kit/common/encoding.h"
#include "kit/common/text.h"
#include "kit/http/http_text.h"

namespace tidewick {

namespace browserlink_heads {

// Digits with at most one leading "+": no other sign, no spaces, no overflow.
std::optional<std::uint64_t> unsignedDecimal(std::string_view text) {
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    // The plus is checked but not removed: "+5" goes to parseUInt64 whole, while "+" and "+-5"
    // stop here.
    if (text.front() == '+' && (text.size() == 1 || text[1] == '+' || text[1] == '-'))
        return std::nullopt;
    return parseUInt64(text);
}

bool hasLineBreak(std::string_view line) {
    // The explicit length 3 keeps the NUL in the search set; without it the view would end before
    // that character.
    return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::optional<std::string> decodedQueryPart(std::string_view part) {
    std::string spaced(part);
    // Plus signs are replaced before percent-decoding, so "a+b" becomes "a b" while "a%2Bb" keeps
    // a real plus.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percentDecoded(spaced);
}

}  // namespace browserlink_heads

using namespace browserlink_heads;

std::optional<std::string> BLRequestHead::header(std::string_view name) const {
    // parse() stores names in lower case, so the lookup has to lower its argument too.
    const auto found = headers.find(http_text::lowered(name));
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

bool BLRequestHead::hasChunkedBody() const {
    const auto value = header("transfer-encoding");
    // A substring search, so a list such as "gzip, chunked" counts as well.
    return value && http_text::lowered(*value).find("chunked") != std::string::npos;
}

// Keeps a missing header apart from an unreadable one, so the caller can treat them differently.
// Repeated headers arrive here joined by parse(), for example as "5, 5".
BLRequestHead::ContentLength BLRequestHead::contentLength() const {
    const auto value = header("content-length");
    if (!value)
        return ContentLength::absent();
    const auto number = http_text::decimalLength(*value);
    return number ? ContentLength::length(static_cast<std::uint64_t>(*number))
                  : ContentLength::invalid();
}

// The defaults differ by version: HTTP/1.0 closes unless keep-alive is asked for, HTTP/1.1 stays
// open unless close is.
bool BLRequestHead::wantsKeepAlive() const {
    const std::string connection = http_text::lowered(header("connection").value_or(""));
    if (version == "HTTP/1.0")
        return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

namespace BLHeadParser {

// Keeps no state between calls: each one searches from the start of the buffer, so the caller must
// pass the whole head received so far, not just the newest bytes.
Result parse(ByteView buffer) {
    static constexpr std::uint8_t terminator[] = {'\r', '\n', '\r', '\n'};
    const auto end = std::search(buffer.begin(), buffer.end(), std::begin(terminator),
                                 std::end(terminator));
    if (end == buffer.end()) {
        // A bare CR or LF is refused when it arrives, not when the head time-out ends a head
        // whose terminator never comes.
        const std::string_view pending(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        if (http_text::findBareLineEnd(pending) != std::string_view::npos)
            return Result::invalid();
        // Without the size test, a head that never ends would ask for more data forever.
        return buffer.size() > maximumHeadSize ? Result::tooLarge() : Result::needMoreData();
    }
    const auto headSize = static_cast<std::size_t>(end - buffer.begin());
    // Body bytes may already follow the terminator, so the limit is applied to the head alone and
    // not to the buffer.
    if (headSize > maximumHeadSize)
        return Result::tooLarge();

    // The request line and target below are views, so this decoded text must live until parsing
    // ends; what goes into the head is copied.
    const std::string text = http_text::decodeHeadText(
        std::string_view(reinterpret_cast<const char*>(buffer.data()), headSize));
    const auto lines = http_text::splitLines(text);

    // Request line: exactly three pieces between single spaces.
    const std::string_view requestLine = lines.front();
    if (hasLineBreak(requestLine))
        return Result::invalid();
    const auto firstSpace = requestLine.find(' ');
    // A missing first space is passed on as npos, because npos + 1 would wrap to 0 and search from
    // the start again.
    const auto secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos ||
        requestLine.find(' ', secondSpace + 1) != std::string_view::npos)
        return Result::invalid();
    BLRequestHead head;
    head.method = std::string(requestLine.substr(0, firstSpace));
    const std::string_view target =
        requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    head.version = std::string(requestLine.substr(secondSpace + 1));
    // The empty test is needed because all_of is true for an empty range.
    if (head.method.empty() ||
        !std::all_of(head.method.begin(), head.method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return Result::invalid();
    if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0")
        return Result::invalid();
    if (target.empty() || target.front() != '/' || !http_text::isVisibleText(target))
        return Result::invalid();

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto colon = line.find(':');
        // Whitespace before the colon and bare line breaks are read differently by other
        // parsers (a proxy in front, a folded continuation): refused.
        if (colon == std::string_view::npos || colon == 0 || hasLineBreak(line))
            return Result::invalid();
        const std::string_view rawName = line.substr(0, colon);
        if (!http_text::isToken(rawName))
            return Result::invalid();
        std::string name = http_text::lowered(rawName);
        std::string value = http_text::trimmed(line.substr(colon + 1));
        auto [at, inserted] = head.headers.try_emplace(std::move(name), value);
        // Repeated headers are joined in order of arrival: "a" and then "b" are stored as "a, b".
        if (!inserted)
            at->second += ", " + value;
    }

    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // Starts after the leading slash. Empty segments are kept: "/" gives one empty segment, and
    // "/a/" gives "a" and an empty one.
    std::size_t start = 1;
    while (true) {
        const auto slash = path.find('/', start);
        // Splitting comes before decoding, so "/a%2Fb" is the single segment "a/b". Code that uses
        // segments must expect slashes inside them.
        auto segment = percentDecoded(path.substr(start, slash == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : slash - start));
        if (!segment)
            return Result::invalid();
        head.pathSegments.push_back(std::move(*segment));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }

    if (question != std::string_view::npos) {
        std::string_view rest = target.substr(question + 1);
        while (true) {
            const auto amp = rest.find('&');
            const std::string_view piece = rest.substr(0, amp);
            // Empty pieces, as in "a=1&&b=2", are skipped.
            if (!piece.empty()) {
                // Only the first equals sign splits: "k=a=b" gives "k" and "a=b", and a bare "k"
                // gets an empty value.
                const auto equals = piece.find('=');
                auto name = decodedQueryPart(piece.substr(0, equals));
                auto value = decodedQueryPart(equals == std::string_view::npos
                                                  ? std::string_view()
                                                  : piece.substr(equals + 1));
                if (!name || !value)
                    return Result::invalid();
                // Assignment lets the last repeat win, so "a=1&a=2" leaves "2".
                head.query[std::move(*name)] = std::move(*value);
            }
            if (amp == std::string_view::npos)
                break;
            rest = rest.substr(amp + 1);
        }
    }
    // The 4 covers the blank-line terminator, which makes the count the offset of the first body
    // byte.
    return Result::complete(std::move(head), headSize + 4);
}

}  // namespace BLHeadParser

// Drops entries with the same name in any case, then appends, so a replaced header moves to the
// end. The arguments must not point into the header list, as the erase runs before they are
// copied.
void BLResponseHead::set(std::string_view name, std::string_view value) {
    std::erase_if(headers, [&](const auto& pair) { return ascii::equalsIgnoringCase(pair.first, name); });
    headers.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> BLResponseHead::value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii::equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::string_view BLResponseHead::reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 507: return "Insufficient Storage";
        // An unlisted status still gets a phrase, so the status line keeps its three parts.
        default: return "Status";
    }
}

// Writes the headers in list order and adds none of its own, so a length or type has to be set
// beforehand. The version is HTTP/1.1 whatever the request used.
Bytes BLResponseHead::serialized() const {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    return toBytes(text);
}

namespace BLHeaderValue {

// Gives the name twice: a plain ASCII fallback for clients that do not read the extended form, and
// a percent-encoded UTF-8 one.
std::string attachment(std::string_view fileName) {
    // The loop takes each character's length from its first byte alone, so it needs well-formed
    // UTF-8.
    const std::string name = sanitizeUtf8(fileName);
    std::string fallback;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        std::size_t length = 1;
        if (byte >= 0xF0)
            length = 4;
        else if (byte >= 0xE0)
            length = 3;
        else if (byte >= 0xC0)
            length = 2;
        // Quotes and backslashes have a meaning inside the quoted fallback, so they become
        // underscores, as do control characters. A multi-byte character becomes one underscore,
        // not one per byte.
        const bool keep = length == 1 && byte >= 32 && byte <= 126 && byte != '"' && byte != '\\';
        fallback += keep ? static_cast<char>(byte) : '_';
        i += length;
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" +
           percentEncoded(name, "!#$&+^`|");
}

// Both ends of a partial range are inclusive. For a size of 1000, "bytes=900-" gives 900 to 999
// and "bytes=-200" gives 800 to 999.
ByteRange byteRange(const std::optional<std::string>& header, std::uint64_t size) {
    if (!header)
        return ByteRange::full();
    const std::string text = http_text::trimmed(*header);
    if (!ascii::startsWithIgnoringCase(text, "bytes="))
        return ByteRange::full();
    const std::string_view spec = std::string_view(text).substr(6);
    // A request for several ranges is answered with the full content, since the result can hold
    // just one.
    if (spec.find(',') != std::string_view::npos)
        return ByteRange::full();
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return ByteRange::full();
    const std::string first = http_text::trimmed(spec.substr(0, dash));
    const std::string second = http_text::trimmed(spec.substr(dash + 1));
    if (!first.empty()) {
        const auto start = unsignedDecimal(first);
        if (!start)
            return ByteRange::full();
        // This test must come before the subtractions below: once a start lies under the size, the
        // size is at least 1 and size - 1 cannot wrap.
        if (*start >= size)
            return ByteRange::unsatisfiable();
        if (second.empty())
            return ByteRange::partial(*start, size - 1);
        const auto end = unsignedDecimal(second);
        if (!end || *end < *start)
            return ByteRange::full();
        // An end past the content is cut back: "bytes=0-5000" of 1000 bytes gives 0 to 999.
        return ByteRange::partial(*start, std::min(*end, size - 1));
    }
    const auto suffix = unsignedDecimal(second);
    // With no start, the number counts bytes from the end. "bytes=-" has no number and lands here
    // too, and an empty file has no last bytes to give.
    if (!suffix || *suffix == 0 || size == 0)
        return ByteRange::unsatisfiable();
    // The inner minimum stops the subtraction from wrapping: a suffix of 5000 on 1000 bytes starts
    // at 0.
    return ByteRange::partial(size - std::min(size, *suffix), size - 1);
}

}  // namespace BLHeaderValue

}  // namespace tidewick
