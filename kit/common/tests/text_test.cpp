/*
 * Checks the text and date helpers, largely through tables of inputs and expected results: UTF-8
 * repair, grapheme counting and cutting, trimming, case mapping, name ordering, and calendar
 * arithmetic in named time zones. Non-ASCII input is spelled as byte escapes, so byte budgets and
 * invalid sequences can be checked by hand. ICU's default locale and the TZ variable belong to the
 * whole process, so a test that changes one keeps the old value to put back for the tests after
 * it.
 */
#include "kit/common/text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/common/tests/scoped_environment.h"

namespace tidewick {
namespace {

// A text made of pieces, so byte escapes do not run into the letters after them.
std::string cat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (const auto piece : pieces) {
        // A piece given as a plain literal ends at its first NUL, since its view is made from a
        // char pointer.
        out += piece;
    }
    return out;
}

// U+FFFD, three bytes, which takes the place of invalid input throughout these tests.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Seven code points in 4+3+4+3+4+3+4 = 25 bytes that count as one cluster.
constexpr std::string_view kFamily =  // man ZWJ woman ZWJ girl ZWJ boy
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F"
    "\x91\xA6";
// "e" followed by U+0301: two code points, three bytes, one cluster.
constexpr std::string_view kEAcuteCombining = "e\xCC\x81";
constexpr std::string_view kThumbsUpMediumSkin = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
// Two regional indicators of four bytes each. Either one alone is a valid code point but not a
// flag.
constexpr std::string_view kFlagGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
// U+2028, like U+2029 and U+0085 below, counts as a newline and not as plain whitespace, so the
// two trims treat it differently.
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";
constexpr std::string_view kNextLine = "\xC2\x85";
// U+200B is a format character despite its name, so neither trim removes it.
constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";

TEST(Utf8, Validity) {
    struct Case {
        std::string_view text;
        bool valid;
        std::string sanitized;
    };
    // A sequence cut short gives one U+FFFD for the whole valid prefix: E2 82 could still have
    // become a character. ED A0 and F4 90 can't begin one, as ED must be followed by 80 to 9F and
    // F4 by 80 to 8F, so there each byte is replaced by itself. The text with a NUL needs its
    // explicit length, or the view would stop after "a".
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {kFamily, true, std::string(kFamily)},
        {std::string_view("a\0b", 3), true, std::string("a\0b", 3)},
        {"a\xFF"
         "b",
         false, cat({"a", kReplacement, "b"})},
        {"\x80", false, std::string(kReplacement)},
        {"\xC3", false, std::string(kReplacement)},              // cut short
        {"\xE2\x82", false, std::string(kReplacement)},          // one maximal subpart
        {"\xC0\xAF", false, cat({kReplacement, kReplacement})},  // overlong "/"
        {"\xED\xA0\x80", false, cat({kReplacement, kReplacement, kReplacement})},  // surrogate
        {"\xF4\x90\x80\x80", false, cat({kReplacement, kReplacement, kReplacement, kReplacement})},
        {"x\xE2\x82y", false, cat({"x", kReplacement, "y"})},
        {kReplacement, true, std::string(kReplacement)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
        EXPECT_EQ(sanitizeUtf8(c.text), c.sanitized);
        // Whatever the input, the repaired text must itself pass the validity check.
        EXPECT_TRUE(isValidUtf8(sanitizeUtf8(c.text)));
    }
}

TEST(Graphemes, CountsClustersNotCodePoints) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // Regional indicators pair up from the left, so four of them make two flags. CR LF is one
    // cluster in that order only; LF CR is two. A combining mark joins the base before it, however
    // many marks are there already.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {std::string(kEAcuteCombining), 1},
        {"\xC3\xA9", 1},                                     // precomposed
        {cat({"a", kEAcuteCombining, "\xCC\xA3", "b"}), 3},  // two marks on one base
        {std::string(kFamily), 1},
        {std::string(kThumbsUpMediumSkin), 1},
        {std::string(kFlagGermany), 1},
        {cat({kFlagGermany, kFlagGermany}), 2},
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},  // Hangul jamo forming one syllable
        {"\r\n", 1},
        {"\n\r", 2},
        {cat({kFamily, "x", kEAcuteCombining}), 3},
        {"\xFF\xFE", 2},  // each invalid byte counts as one U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << ::testing::PrintToString(c.text);
    }
}

TEST(Graphemes, TruncateKeepsWholeClusters) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts clusters, not bytes: "x", thumbs-up and "y" cut to 2 keeps 1 + 8 = 9 bytes.
    // A limit beyond the end returns the whole text, and a limit of 0 returns nothing.
    const Case cases[] = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"", 5, ""},
        {cat({kEAcuteCombining, "abc"}), 1, std::string(kEAcuteCombining)},
        {cat({kFamily, kFamily}), 1, std::string(kFamily)},
        {cat({"x", kThumbsUpMediumSkin, "y"}), 2, cat({"x", kThumbsUpMediumSkin})},
        {cat({kFlagGermany, kFlagGermany}), 1, std::string(kFlagGermany)},
        {"a\xFF"
         "bc",
         2, cat({"a", kReplacement})},  // the result is always valid UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncateGraphemes(c.text, c.max), c.expected)
            << ::testing::PrintToString(c.text) << " to " << c.max;
    }
}

TEST(Graphemes, BytePrefixKeepsWholeClustersAndNeverLosesTheFirst) {
    // "a" and 200 combining acute accents: one cluster of 401 bytes.
    std::string accented = "a";
    for (int i = 0; i < 200; ++i)
        accented += "\xCC\x81";
    struct Case {
        std::string text;
        std::size_t budget;
        std::size_t expected;
    };
    // Whole clusters are taken while they fit: "ab" and a flag need 2 + 8 = 10 bytes, so a budget
    // of 7 leaves 2. If even the first cluster is too long, whole code points of it are taken
    // instead. For `accented` and 100 that is 1 + 49 * 2 = 99, as one more accent would make 101;
    // the family at 12 stops at 4 + 3 + 4 = 11. The result is 0 when the first code point doesn't
    // fit.
    const Case cases[] = {
        {"abc", 2, 2},
        {"abc", 3, 3},
        {"", 0, 0},
        {cat({"ab", kFlagGermany}), 7, 2},  // the flag stays whole or goes
        {cat({"ab", kFlagGermany}), 10, 10},
        {cat({kEAcuteCombining, "x"}), 3, 3},
        // A first cluster longer than the budget is cut between its code points, base first.
        {cat({kEAcuteCombining, "x"}), 2, 1},
        {accented, 255, 255},
        {accented, 100, 99},
        {accented + ".txt", 251, 251},
        {cat({kFamily, "x"}), 12, 11},  // man ZWJ woman
        {cat({kFlagGermany, "x"}), 5, 4},
        {cat({kFlagGermany, "x"}), 3, 0},  // not even the base fits
        {accented, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemePrefixBytes(c.text, c.budget), c.expected)
            << ::testing::PrintToString(c.text) << " in " << c.budget;
    }
}

TEST(Trim, TheTwoRules) {
    struct Case {
        std::string text;
        std::string whitespace;
        std::string whitespaceAndNewlines;
    };
    // Both rules work on the ends and leave inner spaces alone. The first takes tabs and space
    // separators, the second takes line breaks as well. Trimming stops at the first character
    // outside its set: in space, newline, NBSP the first rule removes the outer two and leaves the
    // newline. Invalid bytes come back as U+FFFD.
    const Case cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {" a b ", "a b", "a b"},
        {"\ta\t", "a", "a"},
        {cat({kNbsp, kIdeographicSpace, "a", "\xE2\x80\x89"}), "a",
         "a"},  // Zs: NBSP, U+3000, U+2009
        {"\na\n", "\na\n", "a"},
        {"\r\n\v\fa", "\r\n\v\fa", "a"},
        {cat({kLineSeparator, "a", kParagraphSeparator}),
         cat({kLineSeparator, "a", kParagraphSeparator}), "a"},
        {cat({kNextLine, "a"}), cat({kNextLine, "a"}), "a"},
        {cat({" \n", kNbsp}), "\n", ""},
        {cat({kZeroWidthSpace, "a"}), cat({kZeroWidthSpace, "a"}),
         cat({kZeroWidthSpace, "a"})},  // Cf
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // byte order mark is Cf
        {" \xFF ", std::string(kReplacement), std::string(kReplacement)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(trimWhitespace(c.text), c.whitespace);
        EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines);
    }
}

TEST(Trim, ContainsWhitespaceAnywhere) {
    // The wider of the two trim rules applies here: line breaks, U+2028 and U+0085 count along
    // with spaces.
    for (const std::string& text : std::vector<std::string>{"a b", "a\tb", "a\nb", cat({"a", kNbsp, "b"}),
                                   cat({"a", kLineSeparator}), cat({kNextLine, "a"})})
        EXPECT_TRUE(containsWhitespace(text)) << text;
    // A zero width space and an invalid byte are not whitespace.
    for (const std::string& text : std::vector<std::string>{"", "ab", cat({"a", kZeroWidthSpace, "b"}), "a\xFF"})
        EXPECT_FALSE(containsWhitespace(text)) << text;
}

TEST(Dates, CurrentTimeZoneFollowsTZ) {
    testing::ScopedEnvironment environment;
    // The change is made while the process runs, so a zone remembered from an earlier call would
    // fail the check.
    environment.set("TZ", "Europe/Berlin");
    EXPECT_EQ(currentTimeZone(), "Europe/Berlin");
}

TEST(Case, FoldingAndMapping) {
    // Folding can change the number of characters: the single sharp s becomes "ss", which lets the
    // word match its upper-case spelling.
    EXPECT_EQ(caseFold("Stra\xC3\x9F"
                       "e"),
              "strasse");
    // Folding sends both small sigmas to the same letter, whatever their place in the word.
    // Lower-casing, further down, does look at the place and gives a final sigma at the end.
    EXPECT_EQ(caseFold("\xCE\xA3\xCE\x91\xCF\x82"), "\xCF\x83\xCE\xB1\xCF\x83");  // ΣΑς -> σασ
    EXPECT_EQ(caseFold("ABC"), caseFold("abc"));
    EXPECT_EQ(caseFold("\xC4\xB0"), "i\xCC\x87");  // İ: default folding, not the Turkic one
    EXPECT_EQ(uppercased("stra\xC3\x9F"
                         "e"),
              "STRASSE");
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(lowercased("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος with a final sigma
    EXPECT_EQ(uppercased("i"), "I");
    EXPECT_EQ(lowercased("I"), "i");
    EXPECT_EQ(lowercased("A\xFF"), cat({"a", kReplacement}));
}

TEST(Case, RootLocaleWhateverTheDefault) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // Turkish rules pair "i" with a dotted capital and "I" with a dotless small letter. Under this
    // default, a mapping that followed the locale would fail both checks below.
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(uppercased("i"), "I");
    EXPECT_EQ(lowercased("I"), "i");
    icu::Locale::setDefault(saved, status);
}

TEST(LocalizedStandardCompare, FinderOrder) {
    struct Case {
        std::string_view a, b;
        int sign;
    };
    // Runs of digits compare by value, so 9 comes before 10 although "9" sorts after "1" as text.
    // Names that differ in case alone tie at 0, while an accent still separates them.
    const Case cases[] = {
        {"file 9", "file 10", -1},
        {"file 10", "file 9", 1},
        {"file2", "File10", -1},
        {"a", "A", 0},
        {"File10", "file10", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"", "a", -1},
        {"x", "x", 0},
        {"e", "\xC3\xA9", -1},  // accents still count
        {"\xC3\xA9", "f", -1},
        {"\xC3\xB6", "z", -1},  // ö sorts with o in English
        {"v1.9", "v1.10", -1},
        {"a\xFF", "a\xFF", 0},
    };
    for (const auto& c : cases) {
        const int result = localizedStandardCompare(c.a, c.b);
        // Only the sign of the result is checked, so it is reduced to -1, 0 or 1 first; its size
        // carries no meaning here.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }

    std::vector<std::string> names = {"Photo 10.jpg", "photo 2.jpg", "Photo 1.jpg", "notes",
                                      "Zebra"};
    // Testing for "below 0" gives std::sort the strict order it needs. std::sort may swap names
    // that tie, so the list holds no two that differ in case alone.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return localizedStandardCompare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"notes", "Photo 1.jpg", "photo 2.jpg",
                                               "Photo 10.jpg", "Zebra"}));
}

TEST(LocalizedStandardCompare, FollowsTheDefaultLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // Comparing once before the switch matters: an ordering kept from this call must not be used
    // again after the default locale changes. The last comparison checks the same on the way back.
    EXPECT_LT(localizedStandardCompare("\xC3\xB6", "z"), 0);
    icu::Locale::setDefault(icu::Locale("sv", "SE"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_GT(localizedStandardCompare("\xC3\xB6", "z"), 0);  // Swedish puts ö after z
    EXPECT_LT(localizedStandardCompare("file 9", "file 10"), 0);
    icu::Locale::setDefault(saved, status);
    EXPECT_LT(localizedStandardCompare("\xC3\xB6", "z"), 0);
}

TEST(LocalizedStandardCompare, SafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed. The vector has its full size
    // before the first thread starts and doesn't move afterwards.
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 2000; ++i) {
                // Neighbouring numbers must stay in order, including steps such as "item 9" to
                // "item 10" where plain text order would fail.
                if (localizedStandardCompare("item " + std::to_string(i),
                                             "item " + std::to_string(i + 1)) >= 0 ||
                    graphemeCount(kFamily) != 1) {
                    ++failures[t];
                }
            }
        });
    }
    // The counts may be read only after every thread is joined.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Dates, FormatInAZoneAcrossDaylightSaving) {
    struct Case {
        double unix;
        std::string_view pattern, zone, text;
    };
    // One second apart, 01.59.59 is followed by 03.00.00. The two instants shown as 02:30 lie 3600
    // seconds apart, and the offset alone tells them apart. An unknown zone is treated as UTC.
    // Letters in single quotes, such as 'T', are copied as they stand, and instant 0 falls on the
    // evening before in New York.
    const Case cases[] = {
        // Berlin springs forward at 01:00 UTC on 2024-03-31: 02:00 CET becomes 03:00 CEST.
        {1711846799, "yyyy-MM-dd HH.mm.ss", "Europe/Berlin", "2024-03-31 01.59.59"},
        {1711846800, "yyyy-MM-dd HH.mm.ss", "Europe/Berlin", "2024-03-31 03.00.00"},
        // And falls back at 01:00 UTC on 2024-10-27: 02:30 happens twice.
        {1729989000, "HH:mm xxx", "Europe/Berlin", "02:30 +02:00"},
        {1729992600, "HH:mm xxx", "Europe/Berlin", "02:30 +01:00"},
        {1711846800, "yyyy-MM-dd HH.mm.ss", "UTC", "2024-03-31 01.00.00"},
        {1711846800, "yyyy-MM-dd HH.mm.ss", "No/Such_Zone", "2024-03-31 01.00.00"},
        {1711846800, "EEE d MMM yyyy", "Europe/Berlin", "Sun 31 Mar 2024"},
        {1711846800.25, "HH:mm:ss.SSS", "UTC", "01:00:00.250"},
        {0, "yyyy-MM-dd'T'HH:mm:ss", "America/New_York", "1969-12-31T19:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDate(timestampFromUnix(c.unix), c.pattern, c.zone), c.text)
            << c.unix << " in " << c.zone;
    }
}

TEST(Dates, DigitsStayAsciiWhateverTheDefaultLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // Dates formatted in this locale may use Arabic-Indic digits, so the check fails if the
    // default locale reaches the formatter.
    icu::Locale::setDefault(icu::Locale("ar", "EG"), status);
    EXPECT_EQ(formatDate(timestampFromUnix(1711846800), "yyyy-MM-dd", "UTC"), "2024-03-31");
    icu::Locale::setDefault(saved, status);
}

TEST(Dates, StartOfDay) {
    struct Case {
        double unix;
        std::string_view zone;
        double start;
    };
    // Noon is not always 12 hours after the day's start, so subtracting the clock time would miss
    // it. In Berlin 1711879200 - 1711839600 is 39600 seconds, 11 hours, in spring, and 1730026800
    // - 1729980000 is 46800 seconds, 13 hours, in autumn. The fraction of a second is dropped, and
    // an unknown zone counts as UTC.
    const Case cases[] = {
        // Berlin, 2024-03-31 12:00 CEST (a 23-hour day): midnight was still CET.
        {1711879200, "Europe/Berlin", 1711839600},
        // Berlin, 2024-10-27 12:00 CET (a 25-hour day): midnight was still CEST.
        {1730026800, "Europe/Berlin", 1729980000},
        // Already midnight.
        {1711839600, "Europe/Berlin", 1711839600},
        // Santiago skips midnight on 2024-09-08: the day starts at 01:00 (04:00 UTC).
        {1725807600, "America/Santiago", 1725768000},
        {1711879200.5, "UTC", 1711843200},
        {1711879200, "No/Such_Zone", 1711843200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unixSeconds(startOfDay(timestampFromUnix(c.unix), c.zone)), c.start)
            << c.unix << " in " << c.zone;
    }
}

TEST(Dates, AddingDaysKeepsTheWallClock) {
    struct Case {
        double unix;
        int days;
        std::string_view zone;
        double expected;
    };
    // A day is a calendar step, not 86400 seconds: 1711879200 - 1711796400 is 82800 seconds, or 23
    // hours, and the fall-back day gives 90000. Negative counts go back the same way, 0 changes
    // nothing, and a fraction of a second survives.
    const Case cases[] = {
        // 2024-03-30 12:00 CET plus one day is 2024-03-31 12:00 CEST: 23 hours later.
        {1711796400, 1, "Europe/Berlin", 1711879200},
        {1711879200, -1, "Europe/Berlin", 1711796400},
        // Midnight to midnight across the fall-back day: 25 hours.
        {1729980000, 1, "Europe/Berlin", 1730070000},
        {1711796400, 1, "UTC", 1711796400 + 86400},
        {1711796400, 0, "Europe/Berlin", 1711796400},
        {1711796400.125, 2, "UTC", 1711796400.125 + 2 * 86400},
        {1711796400, 365, "UTC", 1711796400 + 365 * 86400.0},  // 2024-03-30 to 2025-03-30
    };
    for (const auto& c : cases) {
        // Exact comparison of doubles works here because the one fraction used, .125, has an exact
        // binary form.
        EXPECT_EQ(unixSeconds(addingDays(timestampFromUnix(c.unix), c.days, c.zone)), c.expected)
            << c.unix << " + " << c.days << " days in " << c.zone;
    }
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

TEST(Text, RemovingControlCharactersKeepsOrDropsFormatCharacters) {
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
    const std::string text = "a\x1B[1m\xE2\x80\x8E" "b " + family + "\xFF";
    // Only the escape byte is a control character; the "[1m" after it is ordinary text and stays.
    // The joiner is kept, so the family remains one cluster, and the invalid byte becomes U+FFFD.
    EXPECT_EQ(removingControlCharacters(text), "a[1mb " + family + "\xEF\xBF\xBD");
    // With format characters removed too, the joiner goes and the family falls apart into two
    // separate emoji.
    EXPECT_EQ(removingControlCharacters(text, AlsoRemoved::formatCharacters),
              "a[1mb \xF0\x9F\x91\xA9\xF0\x9F\x91\xA7\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tidewick
