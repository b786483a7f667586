/*
 * Builds short display names from pasted content: a one-line snippet of a text, and names made
 * from a date. The snippet repairs the encoding first, then splits into lines, takes the first one
 * that is not blank, collapses its spaces and cuts it last. The functions keep no state.
 */
#include "kit/engine/paste_naming.h"

#include <algorithm>
#include <vector>

#include "kit/common/text.h"

namespace tidewick {

namespace {

// Length of the newline character at `text[i]`, or 0: LF, VT, FF, CR, NEL, LS, PS.
std::size_t newlineLength(std::string_view text, std::size_t i) {
    // A lone 0x85 byte does not count, since in UTF-8 it can be the tail of another character; NEL
    // is matched as its full two bytes.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x0A && byte <= 0x0D)
        return 1;
    const auto rest = text.substr(i);
    if (rest.starts_with("\u0085"))
        return 2;
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029"))
        return 3;
    return 0;
}

// The views point into `text`, which must outlive them. Empty lines are left out, so "a\r\n\nb"
// gives just "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto length = newlineLength(text, i)) {
            if (i > start)
                result.push_back(text.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

// A space is added only ahead of a later word, so none is left at either end: " a \t b " becomes
// "a b".
std::string collapseSpaces(std::string_view line) {
    std::string result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) {
            if (!result.empty())
                result += ' ';
            result.append(line.substr(start, i - start));
        }
    }
    return result;
}

}  // namespace

std::string PasteNaming::snippet(std::string_view text, std::size_t limit) {
    const std::string valid = sanitizeUtf8(text);
    for (auto line : lines(valid)) {
        const std::string trimmed = trimWhitespace(line);
        if (trimmed.empty())
            continue;
        std::string result = collapseSpaces(trimmed);
        // Measured after collapsing, so runs of spaces do not use up the limit.
        if (graphemeCount(result) > limit) {
            // Raising the limit to 2 first keeps the subtraction from wrapping around at 0; with a
            // limit of 0 or 1, "abc" becomes "a…".
            result = truncateGraphemes(result, std::max<std::size_t>(limit, 2) - 1);
            result += "\u2026";
        }
        return result;
    }
    return {};
}

std::string PasteNaming::timestamp(Timestamp date, std::string_view timeZone) {
    // The quotes make "at" literal text instead of pattern letters, and dots stand where a clock
    // has colons.
    return formatDate(date, "yyyy-MM-dd 'at' HH.mm.ss", timeZone);
}

std::string PasteNaming::imageName(Timestamp date, std::string_view timeZone) {
    return "Pasted Image " + timestamp(date, timeZone) + ".png";
}

}  // namespace tidewick
