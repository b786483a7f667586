/*
 * Folds, compares and trims text one byte at a time, with no locale involved. Both comparisons
 * fold through lowered, so they agree on what counts as a letter.
 */
#include "kit/common/ascii.h"

#include "kit/common/encoding.h"

#include <algorithm>

namespace tidewick::ascii {

bool isAscii(std::string_view text) {
    // Without the cast, a signed char from 0x80 up would be negative and pass the test. Empty text
    // counts as ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = lowered(c);
    return result;
}

std::string uppercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Folds the text's side only, so a capital in `prefix` never matches.
        if (lowered(text[i]) != prefix[i])
            return false;
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Lengths are compared first because std::equal would otherwise read past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowered(x) == lowered(y);
           });
}

// The result points into the caller's storage and is empty for all-blank text.
std::string_view trimSpacesAndTabs(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int hexDigitValue(char c) {
    // The qualification matters: a bare hexDigitValue would find this function and recurse.
    return tidewick::hexDigitValue(c);
}

}  // namespace tidewick::ascii
