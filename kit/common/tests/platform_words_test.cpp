/*
 * Checks the table that rewords the other desktop's texts for this one, then scans the product's
 * own sources for texts that still use the old words. For the scan, a source passes through
 * TextMask, which blanks what is no readable text, and joinedText, which squeezes the blanks and
 * remembers the line of each byte. The result is searched for table entries or for developers'
 * words. Two tests walk the source tree with these helpers, excuse the hits named in a list of
 * kept lines, and also fail when an entry of that list no longer matches anything. They need the
 * source tree on disk, below testing::sourceDir().
 */
#include "kit/common/platform_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/tests/test_paths.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
namespace words = platform_words;

// The cases pin more than plain word swaps. A capital at the start of a sentence carries over
// ("Finder shows it" gives "The file manager shows it"), an article already there is not doubled
// ("in the Finder" gives "in the file manager"), and a path through the settings shrinks to
// "system settings". The last cases pin that letters inside a longer word, as in "revealInFinder"
// or "Docker", stay as they are.
TEST(PlatformWords, TheTextsOfTheOtherDesktopReadInThisDesktopsWords) {
    struct Case {
        std::string_view theirs;
        std::string_view ours;
    };
    const Case cases[] = {
        // This computer and the other one.
        {"Files go straight to this Mac.", "Files go straight to this computer."},
        {"It's shown on the Mac, next to the QR code.",
         "It's shown on the computer, next to the QR code."},
        {"Ask for a new link on the Mac.", "Ask for a new link on the computer."},
        {"The Mac didn't allow this device.", "The computer didn't allow this device."},
        {"The Mac declined", "The computer declined"},
        {"Let it finish, or cancel it on the Mac, then try again.",
         "Let it finish, or cancel it on the computer, then try again."},
        {"Check that you're on the same Wi-Fi as the Mac.",
         "Check that you're on the same Wi-Fi as the computer."},
        {"The Mac isn't sharing anything right now.",
         "The computer isn't sharing anything right now."},
        {"The Mac couldn't receive", "The computer couldn't receive"},
        {"The connection to the Mac was lost.", "The connection to the computer was lost."},
        {"There isn't enough space on this Mac.", "There isn't enough space on this computer."},
        {"Quick Share can only send files, links and text to this Mac.",
         "Quick Share can only send files, links and text to this computer."},
        {"this Mac's identity changed. Pair again in Settings \u2192 Devices",
         "this computer's identity changed. Pair again in Settings \u2192 Devices"},
        {"Turn on encryption on both Macs to pair them.",
         "Turn on encryption on both computers to pair them."},
        {"That code didn't match. Check the code on the other Mac.",
         "That code didn't match. Check the code on the other computer."},
        {"The other Mac isn't showing a code. Click Pair\u2026 on it first.",
         "The other computer isn't showing a code. Click Pair\u2026 on it first."},
        {"The other Mac's identity didn't match what it announced.",
         "The other computer's identity didn't match what it announced."},
        {"Both Macs will ask before accepting files from each other again.",
         "Both computers will ask before accepting files from each other again."},
        {"The link points to files that don't exist on this Mac.",
         "The link points to files that don't exist on this computer."},
        {"Ask before accepting, except from your paired Macs.",
         "Ask before accepting, except from your paired computers."},
        {"Mac users see it.", "Computer users see it."},
        // The file manager.
        {"Reveal in Finder", "Show in Folder"},
        {"Show in Finder", "Show in Folder"},
        {"Open it in the Finder.", "Open it in the file manager."},
        {"Finder shows it. So does Finder.",
         "The file manager shows it. So does the file manager."},
        // Settings.
        {"Bluetooth is off. Turn it on in Control Center or System Settings.",
         "Bluetooth is off. Turn it on in system settings."},
        {"Tidewick isn\u2019t allowed to use Bluetooth. Turn it on in System Settings \u203A "
         "Privacy & Security \u203A Bluetooth.",
         "Tidewick isn\u2019t allowed to use Bluetooth. Turn it on in system settings."},
        {"System Settings has it.", "System settings has it."},
        {"Open Control Center.", "Open system settings."},
        // Where the application lives, and the media library.
        {"Tidewick lives in the menu bar.", "Tidewick lives in the tray."},
        {"Menu bar icon", "Tray icon"},
        {"Keep it in the Dock", "Keep it in the launcher"},
        {"Import into Photos", "Import into the pictures folder"},
        // Not words of a text: names, keys and other words that hold the letters.
        {"MacBook Pro, Macintosh, iMac, macOS", "MacBook Pro, Macintosh, iMac, macOS"},
        {"revealInFinder importIntoPhotos menuBar DockTile Docker",
         "revealInFinder importIntoPhotos menuBar DockTile Docker"},
        {"", ""},
    };
    for (const auto& [theirs, ours] : cases)
        EXPECT_EQ(words::localised(theirs), ours) << theirs;
}

TEST(PlatformWords, OursNeverHoldTheirWordsAndEveryEntryIsReachable) {
    for (const auto& entry : words::table()) {
        EXPECT_NE(entry.theirs, entry.ours);
        // A replacement that held a word of the table would be hit again when its text is scanned,
        // so the product's own wording would be reported.
        EXPECT_TRUE(words::find(entry.ours).empty()) << entry.ours;
        // No longer entry before it swallows it.
        const auto found = words::find(entry.theirs);
        // An ASSERT and not an EXPECT, because found[0] is read next. An entry that a shorter one
        // cut short would show up here with another `theirs`.
        ASSERT_EQ(found.size(), 1u) << entry.theirs;
        EXPECT_EQ(found[0].entry.theirs, entry.theirs);
        EXPECT_EQ(found[0].offset, 0u);
    }
    // Offsets count bytes of the text passed in, not of the reworded one: "Dock" starts at 15 and
    // "Photos" at 29, although "launcher" is four bytes longer than "Dock". hitsIn relies on this
    // to look up lines.
    const auto found = words::find("Drag it to the Dock, then to Photos.");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].offset, 15u);
    EXPECT_EQ(found[0].entry.ours, "launcher");
    EXPECT_EQ(found[1].offset, 29u);
    EXPECT_EQ(found[1].entry.ours, "the pictures folder");
}

// --- Every text of the product, checked against the table --------------------------------------

struct Hit {
    // Counted from 1, and the line where the found words begin, even if they run on to the next.
    int line = 0;
    words::Found found;
};

// The file with everything that is not text a person could read blanked, line breaks kept: what
// is outside string literals (code, comments) and escape sequences inside them.
class TextMask {
public:
    // The language decides what counts as text. In cpp only double-quoted and raw literals do, in
    // qml single quotes and backticks as well, and plain has no literals: whole lines are text
    // unless they start with '#'.
    enum class Language { cpp, qml, plain };

    // The mask is as long as the source and each kept byte stays at its own offset, so lines can
    // be counted in the mask as in the file. Throws std::runtime_error when a literal or a block
    // comment never closes.
    static std::string of(Language language, std::string_view source) {
        TextMask mask(language, source);
        mask.run();
        return mask.out_;
    }

private:
    // The output starts as all spaces, so blanking needs no step of its own: whatever is not
    // copied over later stays blank.
    TextMask(Language language, std::string_view source)
        : language_(language), in_(source), out_(source.size(), ' ') {}

    // Stops at the end of the input, since callers pass ranges that may reach past it, such as
    // `end + 1` on a last line without a line break.
    void keepLineBreaks(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < in_.size(); ++i)
            if (in_[i] == '\n')
                out_[i] = '\n';
    }
    // Unlike keepLineBreaks this has no check against the size: `to` must not exceed the input's
    // length.
    void keep(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            out_[i] = in_[i];
    }
    // The cast matters for bytes of UTF-8 text: where char is signed they are negative, and
    // std::isalnum is undefined for such values.
    bool isIdentifierByte(char c) const {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    }
    static bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

    // The length of the escape sequence at `at` (a backslash).
    std::size_t escapeLength(std::size_t at) const {
        // A backslash as the very last byte has no kind to read; a length of 1 still moves the
        // caller forward.
        if (at + 1 >= in_.size())
            return 1;
        const char kind = in_[at + 1];
        std::size_t length = 2;
        auto hexRun = [&](std::size_t most) {
            while (length < 2 + most && at + length < in_.size() && isHex(in_[at + length]))
                ++length;
        };
        if (kind == 'u')
            hexRun(4);
        else if (kind == 'U')
            hexRun(8);
        else if (kind == 'x')
            hexRun(16);
        else if (kind >= '0' && kind <= '7')
            while (length < 4 && at + length < in_.size() && in_[at + length] >= '0' &&
                   in_[at + length] <= '7')
                ++length;
        return length;
    }

    // A quoted literal from `at` (its opening quote); text kept, escapes blanked.
    std::size_t quoted(std::size_t at, char quote, bool isText) {
        // Returns the offset just past the closing quote, where run() goes on.
        std::size_t i = at + 1;
        while (i < in_.size() && in_[i] != quote) {
            // An escape is skipped whole, so the quote in \" never reaches the loop's condition
            // and can't close the literal. Leaving it blank also frees the word after it: in
            // "done.\nMac" the "n" would otherwise stick to "Mac" and hide it.
            if (in_[i] == '\\') {
                // A backslash before a line break continues the literal on the next line. The
                // break must survive in the mask or the lines after it would be counted one too
                // low.
                keepLineBreaks(i, i + escapeLength(i));
                i += escapeLength(i);
                continue;
            }
            // An ordinary C++ literal can't span lines, so a bare break means that the scan has
            // lost its place. Stopping here keeps code from being taken for text in the rest of
            // the file.
            if (in_[i] == '\n' && language_ == Language::cpp)
                throw std::runtime_error("a line break in a literal at byte " + std::to_string(i));
            if (isText)
                keep(i, i + 1);
            else
                keepLineBreaks(i, i + 1);
            ++i;
        }
        if (i >= in_.size())
            throw std::runtime_error("a literal that never ends, from byte " + std::to_string(at));
        return i + 1;
    }

    // The identifier run that ends right before `at`.
    std::string_view runBefore(std::size_t at) const {
        // Reads the input and not the mask, where the code before a quote is blank. The result is
        // empty when no identifier byte comes right before `at`.
        std::size_t start = at;
        while (start > 0 && isIdentifierByte(in_[start - 1]))
            --start;
        return in_.substr(start, at - start);
    }

    // R"delimiter( ... )delimiter", from its opening quote; every byte is text (it holds a page).
    std::size_t raw(std::size_t at) {
        const auto open = in_.find('(', at);
        if (open == std::string_view::npos)
            throw std::runtime_error("a raw literal without its delimiter");
        // The delimiter is whatever stands between the quote and the parenthesis: R"page( closes
        // only at )page", so a lone quote or parenthesis in the held text doesn't end it.
        const std::string close = ")" + std::string(in_.substr(at + 1, open - at - 1)) + "\"";
        const auto end = in_.find(close, open);
        if (end == std::string_view::npos)
            throw std::runtime_error("a raw literal that never ends");
        // C++ knows no escapes in a raw literal, but a backslash sequence in the held text is
        // blanked all the same, so that "\nMac" shows "Mac" as a word. Such a sequence may run
        // over `end`; the return value comes from `end`, so that does no harm to the position.
        for (std::size_t i = open + 1; i < end;) {
            if (in_[i] == '\\') {
                keepLineBreaks(i, i + escapeLength(i));
                i += escapeLength(i);
            } else {
                keep(i, i + 1);
                ++i;
            }
        }
        return end + close.size();
    }

    // One pass from left to right, in which each branch consumes its whole construct. That is what
    // keeps "//" inside a literal from starting a comment, and an apostrophe inside a comment from
    // opening a literal.
    void run() {
        if (language_ == Language::plain) {
            plain();
            return;
        }
        std::size_t i = 0;
        while (i < in_.size()) {
            const char c = in_[i];
            const auto rest = in_.substr(i);
            if (rest.starts_with("//")) {
                // std::min turns npos, on a last line without a line break, into the size. `i`
                // stops on the break itself, which the last branch then steps over.
                const auto end = std::min(in_.find('\n', i), in_.size());
                keepLineBreaks(i, end + 1);
                i = end;
            } else if (rest.starts_with("/*")) {
                const auto end = in_.find("*/", i + 2);
                if (end == std::string_view::npos)
                    throw std::runtime_error("a comment that never ends");
                keepLineBreaks(i, end);
                i = end + 2;
            } else if (c == '"') {
                // The prefix must match as a whole: a name that merely ends in R is no raw prefix.
                // Prefixes without R, such as u8 or L, fall through to an ordinary literal.
                const auto prefix = runBefore(i);
                const bool isRaw = language_ == Language::cpp &&
                                   (prefix == "R" || prefix == "u8R" || prefix == "uR" ||
                                    prefix == "UR" || prefix == "LR");
                i = isRaw ? raw(i) : quoted(i, '"', true);
            } else if (c == '\'' && language_ == Language::cpp) {
                // A digit separator (1'000) or a character, which is no text.
                const auto before = runBefore(i);
                // In 1'000'000 the runs before the two separators are "1" and "000", both starting
                // with a digit, so only the separator is stepped over. In u'x' the run is "u", so
                // a character literal is read. Taking a separator for an opening quote would
                // swallow the code after it.
                if (!before.empty() && std::isdigit(static_cast<unsigned char>(before[0])) != 0)
                    ++i;
                else
                    i = quoted(i, '\'', false);
            } else if ((c == '\'' || c == '`') && language_ == Language::qml) {
                i = quoted(i, c, true);
            } else {
                if (c == '\n')
                    out_[i] = '\n';
                ++i;
            }
        }
    }

    // Key files: every line but comments is text.
    void plain() {
        std::size_t start = 0;
        while (start < in_.size()) {
            const auto end = std::min(in_.find('\n', start), in_.size());
            // Only a '#' in the first column makes a comment; after a space it is text.
            // Backslashes are kept here, as no escapes are looked for.
            if (!in_.substr(start, end - start).starts_with("#"))
                keep(start, end);
            keepLineBreaks(end, end + 1);
            start = end + 1;
        }
    }

    Language language_;
    // A view of the caller's source, which has to live as long as the mask does; of() keeps it
    // within one call.
    std::string_view in_;
    // Same length as in_, byte for byte at the same offsets.
    std::string out_;
};

// The other desktop's words in what the mask leaves, with their lines. Runs of spaces and line
// breaks count as one space, so a text split into adjacent literals is read whole.
struct JoinedText {
    std::string text;
    std::vector<int> lineOf;  // the line of each byte of `text`
};

// `text` and `lineOf` grow together, so any offset into the one is valid in the other. Blanked
// code counts as space too: "System " and "Settings." on two lines, with quotes and indentation
// between them, become "System Settings.".
JoinedText joinedText(TextMask::Language language, std::string_view source) {
    const std::string masked = TextMask::of(language, source);
    JoinedText joined;
    int line = 1;
    for (const char c : masked) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        // A space is added only after a byte that is no space, which drops leading blanks and
        // shortens every run to its first one.
        if (!space || (!joined.text.empty() && joined.text.back() != ' ')) {
            joined.text += space ? ' ' : c;
            joined.lineOf.push_back(line);
        }
        // Counted after the byte is stored, so a line break still belongs to the line that it
        // ends.
        if (c == '\n')
            ++line;
    }
    return joined;
}

// Words that span two lines are reported on the line of their first byte, and the tree scan looks
// for its kept part on that line.
std::vector<Hit> hitsIn(TextMask::Language language, std::string_view source) {
    const auto joined = joinedText(language, source);
    std::vector<Hit> hits;
    for (const auto& found : words::find(joined.text))
        hits.push_back({joined.lineOf[found.offset], found});
    return hits;
}

// Words of the code and of another platform's configuration: a text that holds one was written
// for a developer, and a person never reads it.
constexpr std::string_view kCodeWords[] = {"Info.plist", "CFBundle", "TidewickUpdate", "(feedURL"};

// The code words in a file's texts, with their lines.
std::vector<std::pair<int, std::string_view>> codeWordsIn(TextMask::Language language,
                                                          std::string_view source) {
    // Plain substring search, without word boundaries: "TidewickUpdate" is meant to match inside
    // longer keys such as "TidewickUpdateFeedURL". The same words in code or comments don't count,
    // as the mask has blanked them.
    const auto joined = joinedText(language, source);
    std::vector<std::pair<int, std::string_view>> hits;
    for (const auto word : kCodeWords)
        for (auto at = joined.text.find(word); at != std::string::npos;
             at = joined.text.find(word, at + word.size()))
            hits.emplace_back(joined.lineOf[at], word);
    // The loop collects hits word by word; sorting puts them in the order of lines, and within a
    // line in alphabetical order.
    std::sort(hits.begin(), hits.end());
    return hits;
}

// What a model says for a developer (why the updater is off, the last failure's own words, the
// server's state as the log has it): a view never reads it, least of all into a tooltip.
constexpr std::string_view kDeveloperTexts[] = {"disabledReason", "lastError", "serverStatusText",
                                                "errorString"};

// The lines of a view's code (comments left out) that read a developer's text.
std::vector<std::pair<int, std::string_view>> developerTextsReadIn(std::string_view qml) {
    // Works on the source itself and not on the mask, because reading a property is code, which
    // the mask would blank.
    std::vector<std::pair<int, std::string_view>> hits;
    int line = 0;
    for (std::size_t start = 0; start < qml.size();) {
        const auto end = std::min(qml.find('\n', start), qml.size());
        auto code = qml.substr(start, end - start);
        ++line;
        start = end + 1;
        if (const auto comment = code.find("//"); comment != code.npos)
            code = code.substr(0, comment);
        for (const auto name : kDeveloperTexts)
            for (auto at = code.find(name); at != code.npos; at = code.find(name, at + 1)) {
                const auto after = at + name.size();
                // Counts only a member read of the full name: a dot before it and no identifier
                // byte after it. "updater.disabledReason }" counts, while "m.lastErrorWidth" and a
                // bare "lastError" without a dot don't.
                const bool whole = at > 0 && code[at - 1] == '.' &&
                                   (after == code.size() ||
                                    !(std::isalnum(static_cast<unsigned char>(code[after])) != 0 ||
                                      code[after] == '_'));
                if (whole)
                    hits.emplace_back(line, name);
            }
    }
    return hits;
}

TEST(PlatformWordsScan, ReadsLiteralsOnlyAndNamesTheirLines) {
    using L = TextMask::Language;
    // The numbers at the right are the lines that the expected hits name. The traps are the
    // apostrophe in the comment, the digit separators, the character that holds a double quote, a
    // text split over two literals, escapes next to "Mac", and a raw literal that spans lines.
    const std::string cpp =
        "// The Mac user's answer, in the Finder-like order.\n"       // 1
        "bool isMyMac() { return revealInFinder; }\n"                 // 2
        "int n = 1'000'000; char q = '\"'; auto r = 'x';\n"           // 3
        "auto a = \"Files go to this Mac.\";\n"                       // 4
        "/* Reveal in Finder\n"                                       // 5
        "   still a comment */ auto b = \"Turn it on in System \"\n"  // 6
        "    \"Settings.\";\n"                                        // 7
        "auto c = \"done.\\nMac\\u2019s\" + R\"page(<p>\n"            // 8
        "Ask the Dock.</p>)page\";\n"                                 // 9
        "#include \"app/core/dock_progress.h\"\n";                    // 10
    std::vector<std::pair<int, std::string_view>> got;
    for (const auto& hit : hitsIn(L::cpp, cpp))
        got.emplace_back(hit.line, hit.found.entry.theirs);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string_view>>{
                       {4, "Mac"}, {6, "System Settings"}, {8, "Mac"}, {9, "Dock"}}));

    const std::string qml =
        "// Show in Finder\n"
        "Item { text: qsTr('Show in Finder'); /* Mac */ title: \"Open in \\\"Finder\\\"\"\n"
        "  value: \"revealInFinder\"; note: `in the menu bar` }\n";
    got.clear();
    for (const auto& hit : hitsIn(L::qml, qml))
        got.emplace_back(hit.line, hit.found.entry.theirs);
    // The first text gives one hit for the whole "Show in Finder" and no second one for the
    // "Finder" inside it. In the title the escaped quotes are blank, which leaves "Finder" as a
    // word of its own.
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string_view>>{
                       {2, "Show in Finder"}, {2, "Finder"}, {3, "menu bar"}}));

    got.clear();
    for (const auto& hit : hitsIn(L::plain, "# Finder\nComment=Send from this Mac\n"))
        got.emplace_back(hit.line, hit.found.entry.theirs);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string_view>>{{2, "Mac"}}));

    // A developer's message, in a text or read by a view.
    using Lines = std::vector<std::pair<int, std::string_view>>;
    EXPECT_EQ(
        codeWordsIn(L::cpp,
                    "// Info.plist\n"
                    "auto reason = \"No TidewickUpdateFeedURL in Info.plist and no feed URL \"\n"
                    "    \"passed to start(feedURL:).\";\n"
                    "auto key = info.value(feedURL); auto ok = \"Check again (later).\";\n"),
        (Lines{{2, "Info.plist"}, {2, "TidewickUpdate"}, {3, "(feedURL"}}));
    EXPECT_EQ(
        developerTextsReadIn("// not the updater.disabledReason\n"
                             "PlainToolTip { text: updater.disabledReason }\n"
                             "Item { visible: updater.hasDisabledReason; x: m.lastErrorWidth }\n"
                             "Text { text: model.lastError || \"\" }\n"),
        (Lines{{2, "disabledReason"}, {4, "lastError"}}));

    // The first fails at the line break inside the literal, the second at the end of the input.
    // The tree scans catch these errors and report the file as unreadable instead of skipping it.
    EXPECT_THROW(hitsIn(L::cpp, "auto a = \"open;\n"), std::runtime_error);
    EXPECT_THROW(hitsIn(L::qml, "/* open"), std::runtime_error);
}

// Words of the other desktop that stay: they do not name this desktop's facilities.
struct Kept {
    // Relative to the source root, with forward slashes; compared for equality, so a moved file
    // needs its entry changed.
    std::string_view file;
    std::string_view line;  // a part of the line that holds them
    // Used only in the message about an entry that no longer matches.
    std::string_view why;
};
// An entry excuses the hits on a line that holds its part. That part is compared with the source
// line as written, quotes and code included, so it can be narrower than the found word: `return
// "Mac";` excuses that line and not every "Mac" in the file.
constexpr Kept kKept[] = {
    {"kit/foundations/peer_platform.cpp", "return \"Mac\";", "a peer's platform"},
    {"kit/browserlink/file_catalog.cpp", "{\"Mac OS X\", \"Mac\"}",
     "a browser's user agent and the device it names"},
    {"kit/browserlink/page_template.cpp", "Choose Photos or Files",
     "the phone's own pictures, chosen in its browser"},
    {"design/ComponentStates.qml", "\"Dock on the \"", "the design system's input dock"},
    {"app/browserlink/link_rows.cpp", "{\"Mac\", \"laptopcomputer\"}",
     "the platform a visitor's browser names, matched to its symbol"},
};

std::string readFile(const fs::path& path) {
    // Binary mode leaves the bytes as they are on disk, so offsets and line breaks match the file.
    // A file that can't be opened comes back as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PlatformWordsScan, NoTextOfTheProductNamesTheOtherDesktopsFacilities) {
    const fs::path root = testing::sourceDir();
    // Runs parallel to kKept: entry k is set once a hit has needed it.
    std::vector<bool> keptUsed(std::size(kKept), false);
    std::vector<std::string> problems;
    std::size_t files = 0;
    for (const char* top : {"kit", "app", "design", "cli", "platform"}) {
        // An explicit iterator, since disable_recursion_pending() has to be called on the iterator
        // itself to keep the walk out of the test folders, which hold the other desktop's words on
        // purpose.
        for (auto it = fs::recursive_directory_iterator(root / top);
             it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename().string();
            if (it->is_directory()) {
                if (name == "tests" || name == "qml_tests")
                    it.disable_recursion_pending();
                continue;
            }
            const auto relative = fs::relative(it->path(), root).generic_string();
            if (relative.starts_with("kit/common/platform_words."))
                continue;  // the table itself
            const auto extension = it->path().extension().string();
            TextMask::Language language;
            if (extension == ".cpp" || extension == ".h")
                language = TextMask::Language::cpp;
            else if (extension == ".qml" || extension == ".js")
                language = TextMask::Language::qml;
            else if (extension == ".desktop" || extension == ".html")
                language = TextMask::Language::plain;
            else
                continue;
            ++files;
            const std::string source = readFile(it->path());
            std::vector<std::string_view> lines;
            // The `<=` adds the empty line after a final line break, so "a\n" gives two lines, in
            // step with the counting in joinedText. The views point into `source`, which must stay
            // unchanged while they are used.
            for (std::size_t start = 0; start <= source.size();) {
                const auto end = std::min(source.find('\n', start), source.size());
                lines.push_back(std::string_view(source).substr(start, end - start));
                start = end + 1;
            }
            std::vector<Hit> hits;
            try {
                // A file that can't be parsed becomes a problem of its own and the walk goes on,
                // so one run reports everything.
                hits = hitsIn(language, source);
            } catch (const std::exception& error) {
                problems.push_back(relative + ": could not be read: " + error.what());
                continue;
            }
            for (const auto& hit : hits) {
                const auto line = lines.at(static_cast<std::size_t>(hit.line - 1));
                bool kept = false;
                for (std::size_t k = 0; k < std::size(kKept); ++k) {
                    if (relative == kKept[k].file && line.find(kKept[k].line) != line.npos) {
                        // No break after a match: if two entries fit the same line, both must be
                        // marked, or the second would be reported as no longer needed.
                        keptUsed[k] = true;
                        kept = true;
                    }
                }
                if (!kept)
                    problems.push_back(relative + ":" + std::to_string(hit.line) + ": \"" +
                                       std::string(hit.found.entry.theirs) + "\" is \"" +
                                       std::string(hit.found.entry.ours) + "\" here");
            }
        }
    }
    // Without this floor a walk that matched hardly any files, say after a change of extensions,
    // would pass with nothing checked.
    EXPECT_GT(files, 100u);
    for (std::size_t k = 0; k < std::size(kKept); ++k)
        if (!keptUsed[k])
            problems.push_back(std::string(kKept[k].file) + ": no longer holds \"" +
                               std::string(kKept[k].line) + "\" (" + std::string(kKept[k].why) +
                               "): drop it from the kept words");
    std::string report;
    for (const auto& problem : problems)
        report += problem + "\n";
    EXPECT_TRUE(problems.empty()) << report;
}

// Line `number` (from 1) of `source`.
std::string_view lineOf(std::string_view source, int number) {
    std::size_t start = 0;
    for (int i = 1; i < number && start <= source.size(); ++i)
        start = std::min(source.find('\n', start), source.size()) + 1;
    if (start > source.size())
        return {};
    return source.substr(start, std::min(source.find('\n', start), source.size()) - start);
}

// Where the code words stay: the build's own settings and the updater's reasons for being off,
// which go to the log.
constexpr Kept kKeptCodeWords[] = {
    {"app/updates/update_setup.h", "TidewickUpdate", "the names of the build's update settings"},
    {"app/updates/update_setup.cpp", "Info.plist", "why the updater is off, for the log"},
    {"app/updates/appcast_updater.cpp", "CFBundle", "the names of the build's version settings"},
};

// The updater's texts, and every view's (tooltips above all), hold no developer's message and
// read none from a model.
TEST(PlatformWordsScan, NoViewOrUpdaterTextIsADevelopersMessage) {
    const fs::path root = testing::sourceDir();
    std::vector<bool> keptUsed(std::size(kKeptCodeWords), false);
    std::vector<std::string> problems;
    std::size_t views = 0;
    for (const char* top : {"app", "design"}) {
        for (auto it = fs::recursive_directory_iterator(root / top);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory()) {
                const auto name = it->path().filename().string();
                if (name == "tests" || name == "qml_tests")
                    it.disable_recursion_pending();
                continue;
            }
            const auto relative = fs::relative(it->path(), root).generic_string();
            const auto extension = it->path().extension().string();
            const bool qml = extension == ".qml" || extension == ".js";
            // C++ sources are checked only in the updater's folder; elsewhere under these two
            // folders only views and their scripts are read.
            const bool updater =
                relative.starts_with("app/updates/") && (extension == ".cpp" || extension == ".h");
            if (!qml && !updater)
                continue;
            const std::string source = readFile(it->path());
            std::vector<std::pair<int, std::string_view>> hits;
            try {
                hits = codeWordsIn(qml ? TextMask::Language::qml : TextMask::Language::cpp, source);
            } catch (const std::exception& error) {
                problems.push_back(relative + ": could not be read: " + error.what());
                continue;
            }
            for (const auto& [line, word] : hits) {
                const auto text = lineOf(source, line);
                bool kept = false;
                // The entry is matched by file and line, not by which code word was hit, so it
                // excuses each code word on that line.
                for (std::size_t k = 0; k < std::size(kKeptCodeWords); ++k)
                    if (relative == kKeptCodeWords[k].file &&
                        text.find(kKeptCodeWords[k].line) != text.npos)
                        kept = keptUsed[k] = true;
                if (!kept)
                    problems.push_back(relative + ":" + std::to_string(line) + ": \"" +
                                       std::string(word) + "\" in a text a person reads");
            }
            // Only views are searched for developers' properties, and there is no list of
            // exceptions here: every such read is a problem.
            if (qml) {
                ++views;
                for (const auto& [line, name] : developerTextsReadIn(source))
                    problems.push_back(relative + ":" + std::to_string(line) + ": shows " +
                                       std::string(name) + ", a developer's text");
            }
        }
    }
    // Counts views alone, so the updater's sources can't make up for a walk that found too few of
    // them.
    EXPECT_GT(views, 100u);
    for (std::size_t k = 0; k < std::size(kKeptCodeWords); ++k)
        if (!keptUsed[k])
            problems.push_back(std::string(kKeptCodeWords[k].file) + ": no longer holds \"" +
                               std::string(kKeptCodeWords[k].line) + "\" (" +
                               std::string(kKeptCodeWords[k].why) + "): drop it from the list");
    std::string report;
    for (const auto& problem : problems)
        report += problem + "\n";
    EXPECT_TRUE(problems.empty()) << report;
}

}  // namespace
}  // namespace tidewick
