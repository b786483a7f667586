/*
 * Supplies the text steps that HTTP message parsing is built from: decoding head bytes, cutting
 * them into lines, checking the characters of tokens and targets, and reading the numbers that
 * frame a body. No function keeps state. The case functions take an ASCII path when the input
 * allows it and otherwise hand over to the Unicode helpers. Malformed numbers come back as nullopt
 * and a failed search as npos, so refusing the message is up to the caller. splitLines returns
 * views into its argument, which must outlive them.
 */
#include "kit/http/http_text.h"

#include <algorithm>

#include "kit/common/ascii.h"
#include "kit/common/checked.h"
#include "kit/common/text.h"

namespace tidewick::http_text {

std::string trimmed(std::string_view text) {
    const auto inner = ascii::trimSpacesAndTabs(text);
    // The only ASCII space separator is " "; other separators need the Unicode tables.
    if (!inner.empty() && (static_cast<unsigned char>(inner.front()) >= 0x80 ||
                           static_cast<unsigned char>(inner.back()) >= 0x80)) {
        // The edge bytes alone decide: a non-ASCII space in UTF-8 starts and ends with bytes of
        // 0x80 or above, so accented letters inside the text do not cause the slower pass.
        return trimWhitespace(inner);
    }
    return std::string(inner);
}

std::string lowered(std::string_view text) {
    if (!ascii::isAscii(text))
        return lowercased(text);
    return ascii::lowercased(text);
}

std::string uppered(std::string_view text) {
    if (!ascii::isAscii(text))
        return uppercased(text);
    return ascii::uppercased(text);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (ascii::isAscii(a) && ascii::isAscii(b))
        return ascii::equalsIgnoringCase(a, b);
    return caseFold(a) == caseFold(b);
}

std::string decodeHeadText(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Two UTF-8 bytes carry one ISO 8859-1 character: 0xE9 gives 0xC3 (0xC0 | 3) and then
            // 0xA9 (0x80 | 0x29).
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find("\r\n", start);
        if (at == std::string_view::npos) {
            // The rest is kept even when empty: "a\r\n" gives "a" and "", and an empty text gives
            // one empty line.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

std::size_t findBareLineEnd(std::string_view text, std::size_t from) {
    for (std::size_t at = from; at < text.size(); ++at) {
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'))
            return at;
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] != '\n')
            return at;
    }
    return std::string_view::npos;
}

bool isToken(std::string_view text) {
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               marks.find(c) != std::string_view::npos;
    });
}

bool isVisibleText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

std::optional<std::int64_t> decimalLength(std::string_view value) {
    const auto digits = ascii::trimSpacesAndTabs(value);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return parseInt64(digits);
}

std::optional<std::int64_t> chunkSize(std::string_view line) {
    std::string_view digits = line.substr(0, line.find(';'));
    // Whitespace is dropped only when a ";" was found: "1A ;x" reads as 26, while "1A " fails at
    // the space in the digit loop.
    if (digits.size() < line.size()) {
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
    }
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Tested before the shift so that no high bits are lost: the largest value let through,
        // 0x07FFFFFFFFFFFFFF, grows to at most INT64_MAX with one more digit. Leading zeros do not
        // count against the limit.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) >> 4))
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

void appendListElements(std::string_view value, std::vector<std::string>& elements) {
    while (true) {
        const auto comma = value.find(',');
        // Without a comma, substr takes all that is left. "close, , Keep-Alive" appends "close"
        // and "keep-alive" after whatever elements already holds.
        const auto element = ascii::trimSpacesAndTabs(value.substr(0, comma));
        if (!element.empty())
            elements.push_back(ascii::lowercased(element));
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace tidewick::http_text
