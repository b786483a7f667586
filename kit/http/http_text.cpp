#include "kit/http/http_text.h"

#include "kit/common/ascii.h"
#include "kit/common/text.h"

namespace tidewick::http_text {

std::string trimmed(std::string_view text) {
    const auto inner = ascii::trimSpacesAndTabs(text);
    // The only ASCII space separator is " "; other separators need the Unicode tables.
    if (!inner.empty() && (static_cast<unsigned char>(inner.front()) >= 0x80 ||
                           static_cast<unsigned char>(inner.back()) >= 0x80)) {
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
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

}  // namespace tidewick::http_text
