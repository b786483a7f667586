/*
 * Scans a text from left to right and swaps the table's phrases for their counterparts. At each
 * position the rows are tried in table order and the first match wins; the scan then jumps past
 * it, so hits come in rising order and never overlap. The rewriting relies on that: it copies the
 * text between hits unchanged and decides for each replacement whether its first letter becomes a
 * capital.
 */
#include "kit/common/platform_words.h"

#include <array>

namespace tidewick::platform_words {

namespace {

constexpr std::array<Entry, 13> kTable{{
    {"Reveal in Finder", "Show in Folder"},
    {"Show in Finder", "Show in Folder"},
    {"the Finder", "the file manager"},
    {"Finder", "the file manager"},
    // Panes of the other desktop's settings have no counterpart here.
    {"System Settings \u203A Privacy & Security \u203A Bluetooth", "system settings"},
    {"Control Center or System Settings", "system settings"},
    {"System Settings", "system settings"},
    {"Control Center", "system settings"},
    {"menu bar", "tray"},
    {"Dock", "launcher"},
    // The library media can be imported into; here media go to the pictures folder.
    {"Photos", "the pictures folder"},
    {"Macs", "computers"},
    {"Mac", "computer"},
}};

// Bytes outside ASCII are not word bytes, so a curly quote or dash in UTF-8 beside a phrase still
// lets it match.
bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}

char upper(char c) {
    return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

bool matchesAt(std::string_view text, std::size_t at, std::string_view theirs) {
    // `at` must lie inside the text: the scan keeps it below the size, so this subtraction cannot
    // wrap.
    if (text.size() - at < theirs.size())
        return false;
    const std::size_t end = at + theirs.size();
    if ((at > 0 && isWordByte(text[at - 1])) || (end < text.size() && isWordByte(text[end])))
        return false;
    const bool firstMatches =
        text[at] == theirs[0] || (isLower(theirs[0]) && text[at] == upper(theirs[0]));
    return firstMatches && text.substr(at + 1, theirs.size() - 1) == theirs.substr(1);
}

const Entry* entryAt(std::string_view text, std::size_t at) {
    for (const Entry& entry : kTable)
        if (matchesAt(text, at, entry.theirs))
            return &entry;
    return nullptr;
}

// At the start of the text, or after a sentence's end and a space.
bool startsSentence(std::string_view text, std::size_t at) {
    std::size_t before = at;
    while (before > 0 && text[before - 1] == ' ')
        --before;
    if (before == 0)
        return true;
    const char end = text[before - 1];
    // Without a space after the mark it is no new sentence: "x.Mac" gives "x.computer", "x. Mac"
    // gives "x. Computer".
    return before < at && (end == '.' || end == '!' || end == '?');
}

}  // namespace

std::span<const Entry> table() {
    return kTable;
}

std::vector<Found> find(std::string_view text) {
    std::vector<Found> found;
    for (std::size_t at = 0; at < text.size();) {
        if (const Entry* entry = entryAt(text, at)) {
            found.push_back({at, *entry});
            at += entry->theirs.size();
        } else {
            ++at;
        }
    }
    return found;
}

std::string localised(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (const Found& hit : find(text)) {
        out.append(text.substr(copied, hit.offset - copied));
        std::string ours(hit.entry.ours);
        // "The Finder" matches the row "the Finder" by its capital and becomes "The file manager",
        // even in mid-sentence.
        const bool capitalisedPhrase = isLower(hit.entry.theirs[0]) && !isLower(text[hit.offset]);
        if (capitalisedPhrase || startsSentence(text, hit.offset))
            ours[0] = upper(ours[0]);
        out += ours;
        copied = hit.offset + hit.entry.theirs.size();
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace tidewick::platform_words
