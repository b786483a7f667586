/*
 * Validates, trims, cuts, case-maps and collates UTF-8 text, and does time-zone-aware date
 * arithmetic, all on top of ICU. Text that trimming, truncation or control removal will cut is
 * sanitised first, so the byte offsets from the code point and grapheme scans fit the very string
 * being cut. Case mapping and sort keys go through UTF-16 instead. The shared break iterator and
 * the collator live per thread and are reused between calls, while date functions build a calendar
 * per call or per CivilCalendar. When ICU reports failure, callers get a plain fallback, such as
 * code-point order, the unchanged time or an empty string.
 */
#include "kit/common/text.h"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cmath>
#include <memory>
#include <string>

namespace tidewick {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Calls `visit(codePoint, begin, end)` for each code point; ill-formed sequences come as
// U+FFFD covering their maximal invalid subpart.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t offset = 0;
    while (offset < length) {
        const std::int64_t begin = offset;
        UChar32 c = 0;
        // U8_NEXT moves offset past what it read and gives a negative value for an ill-formed
        // sequence, so bad bytes advance the loop too and the visited ranges cover the text
        // without gaps. For the bytes 61 FF 62 the ranges are 0-1, 1-2 (as U+FFFD) and 2-3.
        U8_NEXT(bytes, offset, length, c);
        visit(c < 0 ? kReplacement : static_cast<char32_t>(c), static_cast<std::size_t>(begin),
              static_cast<std::size_t>(offset));
    }
}

// ICU takes 32-bit lengths here, so the text must be shorter than 2 GiB.
icu::UnicodeString toUnicode(std::string_view text) {
    // fromUTF8 substitutes U+FFFD for ill-formed input.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU objects are not safe for concurrent use; each thread keeps its own.
icu::BreakIterator* characterIterator() {
    // The lambda runs once per thread. If creation fails, the null stays for the life of that
    // thread and callers must handle it. The thread keeps ownership of the returned pointer.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            created.reset();
        }
        return created;
    }();
    return iterator.get();
}

// Byte offsets (into `text`, which must be valid UTF-8) of the ends of the first `limit`
// grapheme clusters; returns the number of clusters seen and the offset after the last one.
struct GraphemeScan {
    std::size_t count = 0;
    std::size_t end = 0;
};

GraphemeScan scanGraphemes(const std::string& text, std::size_t limit) {
    GraphemeScan scan;
    icu::BreakIterator* iterator = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (iterator == nullptr || U_FAILURE(status)) {
        utext_close(utext);
        // Without ICU's rules, fall back to code points rather than fail.
        forEachCodePoint(text, [&](char32_t, std::size_t, std::size_t end) {
            if (scan.count < limit) {
                ++scan.count;
                scan.end = end;
            }
        });
        return scan;
    }
    iterator->setText(utext, status);
    if (U_SUCCESS(status)) {
        iterator->first();
        // The first boundary is 0, the start of the text, so counting begins with next().
        // Boundaries in a UTF-8 UText are byte offsets, which is why one can be stored as scan.end
        // directly. An empty text gives DONE at once and leaves both fields 0.
        for (std::int32_t boundary = iterator->next();
             boundary != icu::BreakIterator::DONE && scan.count < limit;
             boundary = iterator->next()) {
            ++scan.count;
            scan.end = static_cast<std::size_t>(boundary);
        }
    }
    // Detach the iterator from the text before the text goes away.
    icu::UnicodeString empty;
    iterator->setText(empty);
    utext_close(utext);
    return scan;
}

bool isHorizontalWhitespace(char32_t c) {
    // Tab is a control character (Cc) and not a space separator, so it needs its own test. The
    // category also takes in the no-break space U+00A0.
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
    // U+2028 and U+2029 have categories of their own (Zl and Zp), so the space separator test does
    // not cover them.
    return isHorizontalWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

template <typename Predicate>
std::string trimmed(std::string_view text, Predicate&& trims) {
    const std::string clean = sanitizeUtf8(text);
    // begin starts at the far end and end at 0, so a text with nothing to keep leaves begin >= end
    // and gives an empty string. For "  a b " the kept characters set begin to 2 and end to 5, and
    // "a b" comes back with its inner space.
    std::size_t begin = clean.size();
    std::size_t end = 0;
    forEachCodePoint(clean, [&](char32_t c, std::size_t from, std::size_t to) {
        if (!trims(c)) {
            begin = std::min(begin, from);
            end = to;
        }
    });
    if (begin >= end) {
        return {};
    }
    return clean.substr(begin, end - begin);
}

// The name is that of the default locale at the time of creation, even when the collator itself
// was made from the root locale, because the lookup compares it with the default locale.
struct CachedCollator {
    std::string localeName;
    std::unique_ptr<icu::Collator> collator;
};

// The collator of the current default locale, numeric, ignoring case; per thread, and made
// again when the default locale changes.
icu::Collator* standardCollator() {
    thread_local CachedCollator cache;
    const icu::Locale& locale = icu::Locale::getDefault();
    // The returned pointer belongs to this thread's cache. It stays valid until a later call on
    // the same thread finds another default locale and replaces the collator.
    if (cache.collator && cache.localeName == locale.getName()) {
        return cache.collator.get();
    }
    // ICU reads the C/POSIX locale as en_US_POSIX, whose collation orders ASCII by code and
    // so tells case apart; the root collation is the neutral order that locale stands for.
    const bool posix = std::string_view(locale.getName()) == "en_US_POSIX";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(posix ? icu::Locale::getRoot() : locale, status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Secondary strength drops case differences but keeps accents, so "a" equals "A" and still
    // differs from "á".
    collator->setStrength(icu::Collator::SECONDARY);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // The cache is written only after every step succeeded. A failure leaves the former entry as
    // it was, and the next call tries again.
    cache.localeName = locale.getName();
    cache.collator = std::move(collator);
    return cache.collator.get();
}

// An unknown identifier reads as UTC.
std::unique_ptr<icu::TimeZone> makeTimeZone(std::string_view identifier) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(identifier)));
    // ICU answers an identifier it does not know with its special unknown zone instead of null, so
    // both results are tested.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        zone.reset(icu::TimeZone::createTimeZone("UTC"));
    }
    return zone;
}

// The calendar takes ownership of the zone, hence the release(). Gives null when ICU fails; every
// caller checks for that before use.
std::unique_ptr<icu::GregorianCalendar> makeCalendar(std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(makeTimeZone(timeZone).release(),
                                                             icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return calendar;
}

// Whole milliseconds for ICU; the part below a millisecond is kept by the callers.
UDate wholeMilliseconds(Timestamp time) {
    // Floor, not truncation, keeps times before 1970 moving in the same direction as later ones:
    // -0.0005 s is -0.5 ms and becomes -1, not 0.
    return std::floor(unixSeconds(time) * 1000.0);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    bool valid = true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t offset = 0; valid && offset < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        // The loop stops at the first ill-formed sequence. Empty text never enters it and counts
        // as valid.
        valid = c >= 0;
    }
    return valid;
}

std::string sanitizeUtf8(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    // The output can outgrow the input, since one bad byte becomes three. The extra 8 bytes spare
    // a reallocation when there are few of them.
    out.reserve(text.size() + 8);
    forEachCodePoint(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        // A genuine U+FFFD in the input takes this branch as well, which changes nothing because
        // the same three bytes are appended.
        if (c == kReplacement) {
            out.append(kReplacementUtf8);
        } else {
            out.append(text.substr(begin, end - begin));
        }
    });
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    // The largest size_t serves as "no limit". The sanitised temporary lives until the end of this
    // expression, so the scan reads valid memory throughout.
    return scanGraphemes(sanitizeUtf8(text), static_cast<std::size_t>(-1)).count;
}

std::string truncateGraphemes(std::string_view text, std::size_t maxCharacters) {
    std::string clean = sanitizeUtf8(text);
    if (maxCharacters == 0) {
        return {};
    }
    const GraphemeScan scan = scanGraphemes(clean, maxCharacters);
    // scan.end is the end of the last cluster counted, or the full size when the text has fewer.
    // With "e", U+0301 and "x" and a limit of 1, the first cluster ends at byte 3, so the accent
    // stays with its letter.
    clean.resize(scan.end);
    return clean;
}

std::size_t graphemePrefixBytes(std::string_view text, std::size_t budget) {
    if (text.size() <= budget)
        return text.size();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !breaks) {
        if (utext)
            utext_close(utext);
        return 0;
    }
    breaks->setText(utext, status);
    std::size_t kept = 0;
    for (std::int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE;
         boundary = breaks->next()) {
        // Boundaries only grow, so the first one past the budget ends the search. For "abéc" (5
        // bytes) and a budget of 3 the boundaries 1 and 2 fit and 4 does not, which gives 2.
        if (static_cast<std::size_t>(boundary) > budget)
            break;
        kept = static_cast<std::size_t>(boundary);
    }
    utext_close(utext);
    if (kept == 0) {
        // The first cluster alone is longer than the budget (a letter under hundreds of marks):
        // its code points that fit, base first, rather than nothing at all.
        bool full = false;
        // For "e" followed by three U+0301 (7 bytes) and a budget of 4, the code points end at 1,
        // 3, 5 and 7, so 3 bytes are kept: the letter and one mark.
        forEachCodePoint(text, [&](char32_t, std::size_t, std::size_t end) {
            full = full || end > budget;
            if (!full)
                kept = end;
        });
    }
    return kept;
}

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, isHorizontalWhitespace);
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimmed(text, isWhitespaceOrNewline);
}

bool containsWhitespace(std::string_view text) {
    bool found = false;
    // No sanitising is needed first: ill-formed bytes arrive as U+FFFD, which is not whitespace.
    // The visitor cannot stop the walk, so found keeps its value once true.
    forEachCodePoint(text, [&](char32_t c, std::size_t, std::size_t) {
        found = found || isWhitespaceOrNewline(c);
    });
    return found;
}

// Folding can change the length, as "ß" becomes "ss", so byte offsets into the input do not apply
// to the result.
std::string caseFold(std::string_view text) {
    return toUtf8(toUnicode(text).foldCase(U_FOLD_CASE_DEFAULT));
}

// The root locale keeps the result the same for every user; under Turkish rules "I" would become a
// dotless "ı".
std::string lowercased(std::string_view text) {
    return toUtf8(toUnicode(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
    return toUtf8(toUnicode(text).toUpper(icu::Locale::getRoot()));
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    icu::Collator* collator = standardCollator();
    if (collator == nullptr) {
        // No collation data: plain code-point order is still a total order.
        const int order = sanitizeUtf8(a).compare(sanitizeUtf8(b));
        // std::string compares its chars as unsigned bytes, and UTF-8 byte order equals code-point
        // order. The result is brought down to -1, 0 or 1, as on the ICU path.
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        const int order = a.compare(b);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::string localizedSortKey(std::string_view text) {
    icu::Collator* collator = standardCollator();
    if (collator == nullptr)
        return sanitizeUtf8(text);  // code-point order, as the comparison falls back to
    const icu::UnicodeString unicode = toUnicode(text);
    // 64 bytes is a first guess. getSortKey returns the size it needs even when the buffer is too
    // small, so a key of 90 bytes makes the buffer grow to 90 and fill a second time.
    std::string key(64, '\0');
    auto fill = [&] {
        return collator->getSortKey(unicode, reinterpret_cast<std::uint8_t*>(key.data()),
                                    static_cast<std::int32_t>(key.size()));
    };
    std::int32_t size = fill();
    if (size > static_cast<std::int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(size));
        size = fill();
    }
    if (size <= 0)
        return sanitizeUtf8(text);
    // Cuts off the unused rest of the buffer, which would otherwise take part in comparisons of
    // keys.
    key.resize(static_cast<std::size_t>(size));
    return key;
}

std::string formatDate(Timestamp time, std::string_view pattern, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    // en_US_POSIX: ASCII digits and English names whatever the user's locale.
    const icu::Locale posix("en_US_POSIX");
    icu::SimpleDateFormat formatter(toUnicode(pattern), posix, status);
    auto calendar = makeCalendar(timeZone);
    if (U_FAILURE(status) || !calendar) {
        return {};
    }
    // The formatter takes ownership of the calendar, and the calendar carries the time zone.
    // Without it the formatter would use ICU's default zone.
    formatter.adoptCalendar(calendar.release());
    icu::UnicodeString out;
    formatter.format(wholeMilliseconds(time), out);
    return toUtf8(out);
}

// Keeps ICU types out of the header. The calendar is null when it could not be made.
struct CivilCalendar::State {
    std::unique_ptr<icu::GregorianCalendar> calendar;
};

CivilCalendar::CivilCalendar(std::string_view timeZone)
    : state_(std::make_unique<State>(State{makeCalendar(timeZone)})) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
CivilCalendar::~CivilCalendar() = default;

// Although const, this sets the time of the shared calendar, so one instance must serve one thread
// at a time. Without a calendar it returns the default fields, 1970-01-01 00:00:00.
CivilTime CivilCalendar::fields(Timestamp time) const {
    CivilTime fields;
    auto* calendar = state_->calendar.get();
    if (calendar == nullptr)
        return fields;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(wholeMilliseconds(time), status);
    const auto get = [&](UCalendarDateFields field) { return calendar->get(field, status); };
    fields.year = get(UCAL_EXTENDED_YEAR);
    // ICU counts months from 0, so January is 0 there and 1 here.
    fields.month = get(UCAL_MONTH) + 1;
    fields.day = get(UCAL_DATE);
    fields.hour = get(UCAL_HOUR_OF_DAY);
    fields.minute = get(UCAL_MINUTE);
    fields.second = get(UCAL_SECOND);
    // All the reads share one status, so a failure in any of them discards the whole set instead
    // of returning a mix of read and default fields.
    return U_FAILURE(status) ? CivilTime{} : fields;
}

CivilTime civilTime(Timestamp time, std::string_view timeZone) {
    return CivilCalendar(timeZone).fields(time);
}

std::string currentTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return "UTC";
    icu::UnicodeString identifier;
    zone->getID(identifier);
    return toUtf8(identifier);
}

Timestamp startOfDay(Timestamp time, std::string_view timeZone) {
    auto calendar = makeCalendar(timeZone);
    if (!calendar) {
        return time;
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(wholeMilliseconds(time), status);
    // A midnight that happens twice starts the day at its first occurrence; one skipped by a
    // clock change starts it at the first instant after the gap.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // set() only marks fields, and getTime() works out the instant, so the wall-time options must
    // be in place before that call. In UTC, 90000 s (01:00 on 2 January 1970) becomes 86400 s.
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const UDate start = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return time;
    }
    return timestampFromUnix(start / 1000.0);
}

Timestamp addingDays(Timestamp time, int days, std::string_view timeZone) {
    auto calendar = makeCalendar(timeZone);
    if (!calendar || days == 0) {
        return time;
    }
    UErrorCode status = U_ZERO_ERROR;
    // At 10.0004 s in UTC, from is 10000 ms. One day later to is 86410000 ms, so 86400 s are added
    // and the result is 86410.0004 s.
    const UDate from = wholeMilliseconds(time);
    calendar->setTime(from, status);
    // Adding to the date keeps the wall-clock time, so a day is not always 86400 s: across the
    // spring clock change in Europe/Berlin it is 82800 s.
    calendar->add(UCAL_DATE, days, status);
    const UDate to = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return time;
    }
    // Move by the whole-millisecond difference so the fraction of the original survives.
    return time + Seconds((to - from) / 1000.0);
}

std::string removingControlCharacters(std::string_view input, AlsoRemoved also) {
    const std::string text = sanitizeUtf8(input);
    std::string result;
    result.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        const auto scalar = static_cast<UChar32>(c);
        const auto category = u_charType(scalar);
        // Tab and line breaks are controls too, so "a", tab, "b" gives "ab". The bidirectional
        // controls are themselves format characters, so formatCharacters removes everything
        // bidiControls does and more, such as the zero-width joiner U+200D.
        const bool removed =
            category == U_CONTROL_CHAR || (also == AlsoRemoved::formatCharacters
                                               ? category == U_FORMAT_CHAR
                                               : u_hasBinaryProperty(scalar, UCHAR_BIDI_CONTROL));
        if (!removed)
            result.append(text, begin, end - begin);
    });
    return result;
}

}  // namespace tidewick
