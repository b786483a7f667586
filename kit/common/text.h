#pragma once
// Unicode text rules on ICU. "Characters" always means grapheme clusters; byte limits are
// counted in UTF-8 bytes by the caller. Every function takes and gives UTF-8; invalid input
// sequences are treated as U+FFFD and never crash.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kit/common/timestamp.h"

namespace tidewick {

bool isValidUtf8(std::string_view text);
// Invalid sequences replaced by U+FFFD; valid text is returned unchanged.
std::string sanitizeUtf8(std::string_view text);

// What `removingControlCharacters` takes out besides the controls (Cc).
enum class AlsoRemoved {
    bidiControls,      // the bidirectional formatting controls; joiners stay
    formatCharacters,  // every format character (Cf), joiners included
};
// Invalid UTF-8 replaced first, then the controls and the chosen kind removed. With
// bidiControls, joiners and variation selectors stay, so emoji sequences keep their shape.
std::string removingControlCharacters(std::string_view text,
                                      AlsoRemoved also = AlsoRemoved::bidiControls);

std::size_t graphemeCount(std::string_view text);
// The first `maxCharacters` grapheme clusters (the whole text when it is shorter).
std::string truncateGraphemes(std::string_view text, std::size_t maxCharacters);

// The byte length of the longest prefix of whole grapheme clusters that fits in `budget`
// bytes (the whole text when it fits). When the first cluster alone is longer than the budget,
// the longest prefix of its code points that fits, so a cut name keeps its first letter; 0 only
// when not even the first code point fits. `text` must be valid UTF-8.
std::size_t graphemePrefixBytes(std::string_view text, std::size_t budget);

// Trims "whitespaces": general category Zs plus U+0009 (tab), at both ends.
std::string trimWhitespace(std::string_view text);
// Trims "whitespaces and newlines": the above plus U+000A-U+000D, U+0085, U+2028, U+2029.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Whether any character is one of the "whitespaces and newlines" above.
bool containsWhitespace(std::string_view text);

// Unicode default case folding (locale-independent), for case-insensitive keys.
std::string caseFold(std::string_view text);
// Unicode lower and upper case with the root locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The Finder-like order of names: numeric ("file 9" < "file 10"), case-insensitive,
// the current locale's collation. Gives <0, 0 or >0. Equal only when the collator says so;
// callers add their own tie-breaks.
int localizedStandardCompare(std::string_view a, std::string_view b);
// A key whose byte order is the order above, for sorting the same text many times without
// asking the collator again. Keys made under different default locales do not compare.
std::string localizedSortKey(std::string_view text);

// `pattern` is an ICU date pattern ("yyyy-MM-dd HH.mm.ss"), `timeZone` an Olson identifier
// ("Europe/Berlin", "UTC"); an unknown zone reads as UTC. Gregorian calendar, POSIX locale
// digits.
std::string formatDate(Timestamp time, std::string_view pattern, std::string_view timeZone);
// The Gregorian calendar fields of `time` in `timeZone` (the extended year: 0 is 1 BC).
struct CivilTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime civilTime(Timestamp time, std::string_view timeZone);
// The same for many times in one zone, with one calendar.
class CivilCalendar {
public:
    explicit CivilCalendar(std::string_view timeZone);
    ~CivilCalendar();
    CivilCalendar(const CivilCalendar&) = delete;
    CivilCalendar& operator=(const CivilCalendar&) = delete;
    CivilTime fields(Timestamp time) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
// Midnight at the start of the calendar day that contains `time`, in `timeZone`.
Timestamp startOfDay(Timestamp time, std::string_view timeZone);
// The same wall-clock time `days` calendar days later (earlier when negative) in `timeZone`.
Timestamp addingDays(Timestamp time, int days, std::string_view timeZone);
// The Olson identifier of this process's time zone ($TZ, else the system's), "UTC" when unknown.
std::string currentTimeZone();

}  // namespace tidewick
