/*
 * Exercises the functions that turn a received path into clean components, pick a free file name
 * and put a finished file under it. The early tests work on strings alone: splitting, cleaning,
 * shortening and numbering names. The middle ones use temporary folders to show that creating and
 * moving files treat an existing entry, even a dangling link, as taken and go on to the next
 * numbered candidate. The last ones cover links inside a destination, link targets and names kept
 * for the receiver's own files. Each test builds its own folders, so they share no state and can
 * run in any order.
 */
#include "kit/receive/receive_path_planner.h"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

namespace RPP = ReceivePathPlanner;
using testing::TempFolder;
using Parts = std::vector<std::string>;

// The count is in pieces, not bytes: a three-byte piece repeated 100 times gives 300 bytes, which
// the truncation tests rely on. A count of zero gives an empty string.
std::string repeated(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(ReceivePathPlanner, ComponentsCleanEveryPieceAndRefuseTraversal) {
    struct Case {
        std::string path;
        Parts expected;
    };
    // Both slash kinds split, and pieces that are empty or clean down to a single dot vanish, so
    // "x/ . /y" gives x and y. Leading dots survive when a name follows them, as in "..c".
    const std::vector<Case> good = {
        {"a/b/c.txt", {"a", "b", "c.txt"}},
        {"a\\b//c", {"a", "b", "c"}},
        {"./x/", {"x"}},
        {"x/ . /y", {"x", "y"}},
        {"d/\xE2\x80\xAEgpj.exe", {"d", "gpj.exe"}},
        {"a:b/..c", {"a-b", "..c"}},
    };
    for (const auto& c : good)
        EXPECT_EQ(RPP::components(c.path), c.expected) << c.path;

    // The dots are recognised after cleaning as well: " .. " and a tab-wrapped ".." are still
    // traversal, so padding cannot hide a step upwards. The whole path is refused, even where the
    // step would stay inside, as in "x/../y".
    for (std::string path : {"x/../y", " .. /y", "..", "a/..", "a/\t..\t"})
        EXPECT_EQ(([&] {
                      try {
                          RPP::components(path);
                      } catch (const PathError& error) {
                          return error.kind();
                      }
                      // Reached only when nothing was thrown; returning a kind other than
                      // traversal makes the comparison fail for an accepted path.
                      return PathErrorKind::empty;
                  }()),
                  PathErrorKind::traversal)
            << path;
    // Paths with no usable piece left report empty instead of traversal. Three dots belong here:
    // unlike "..", they are no step upwards, just a name that trims to nothing.
    for (std::string path : {"", "/", "...", "./.", "\x01/\x7F"})
        EXPECT_THROW(
            {
                try {
                    RPP::components(path);
                } catch (const PathError& error) {
                    EXPECT_EQ(error.kind(), PathErrorKind::empty) << path;
                    // Rethrown so that EXPECT_THROW still sees the exception after its kind has
                    // been checked.
                    throw;
                }
            },
            PathError);
}

TEST(ReceivePathPlanner, SanitizeDropsControlsAndTrailingDots) {
    struct Case {
        std::string name;
        // No value means that nothing usable was left. Both ".." and "..." end that way, so this
        // result alone cannot tell traversal from an empty name.
        std::optional<std::string> expected;
    };
    // A slash inside a single component becomes a dash, whereas components() splits on it first.
    const std::vector<Case> cases = {
        {"a:b", "a-b"},
        {"a/b", "a-b"},
        {"a\\b", "a-b"},
        {"\xE2\x80\xAEreport.pdf", "report.pdf"},
        {"tab\there", "tabhere"},
        {"name...", "name"},
        {"  x  ", "x"},
        {"\xE2\x80\xA8x\xC2\x85", "x"},  // line separator and NEL trimmed
        {"\xC2\x80kept", "\xC2\x80kept"},  // C1 controls other than NEL stay
        {".profile", ".profile"},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"...", std::nullopt},
        {"", std::nullopt},
        {"\x1B\x7F", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RPP::sanitizeComponent(c.name), c.expected) << c.name;
    EXPECT_TRUE(RPP::isBidiControl(0x061C));
    EXPECT_TRUE(RPP::isBidiControl(0x2069));
    // Neighbours of the real ranges must stay out: 0x2065 lies just before the isolates, which
    // start at 0x2066, and 0x202F just after the override at 0x202E.
    EXPECT_FALSE(RPP::isBidiControl(0x2065));
    EXPECT_FALSE(RPP::isBidiControl(0x202F));
}

TEST(ReceivePathPlanner, ExtensionsTruncationAndCandidates) {
    using Split = std::pair<std::string, std::string>;
    // Only the last dot splits. A leading dot, a space in the tail, an empty tail or a
    // 33-character tail means no extension, and then the full name comes back unchanged, final dot
    // included.
    EXPECT_EQ(RPP::splitExtension("archive.tar.gz"), Split("archive.tar", "gz"));
    EXPECT_EQ(RPP::splitExtension(".hidden"), Split(".hidden", ""));
    EXPECT_EQ(RPP::splitExtension("notes.old copy"), Split("notes.old copy", ""));
    EXPECT_EQ(RPP::splitExtension("end."), Split("end.", ""));
    EXPECT_EQ(RPP::splitExtension("x." + repeated("e", 33)), Split("x." + repeated("e", 33), ""));

    // The limit is 255 bytes for the whole result. The suffix and the extension take 4 each,
    // leaving 247 for the stem, and the suffix goes before the extension.
    const auto truncated = RPP::truncate(repeated("a", 300) + ".jpg", " (2)");
    EXPECT_EQ(truncated, repeated("a", 247) + " (2).jpg");
    EXPECT_EQ(truncated.size(), 255u);
    // Three-byte characters: the stem ends on a whole character.
    const auto wide = RPP::truncate(repeated("\xE6\x97\xA5", 100) + ".txt", "");
    // 255 less 4 for ".txt" leaves 251 bytes; 83 characters use 249, and the 2 spare bytes stay
    // unused.
    EXPECT_EQ(wide, repeated("\xE6\x97\xA5", 83) + ".txt");
    // A grapheme of several scalars (e + combining acute) is never split.
    const auto combined = RPP::truncate(repeated("e\xCC\x81", 100), "");
    // Each pair is 3 bytes long, so 85 of them fill the 255 bytes exactly.
    EXPECT_EQ(combined, repeated("e\xCC\x81", 85));

    // Index 0 is the plain name; numbering starts at 1.
    EXPECT_EQ(RPP::candidate("photo.jpg", 0), "photo.jpg");
    EXPECT_EQ(RPP::candidate("photo.jpg", 12), "photo (12).jpg");
    EXPECT_EQ(RPP::candidate(".hidden", 1), ".hidden (1)");
    EXPECT_EQ(RPP::candidate("README", 1), "README (1)");
    EXPECT_EQ(RPP::candidate("archive.tar.gz", 1), "archive.tar (1).gz");
}

TEST(ReceivePathPlanner, ExistenceAndExclusiveCreationNeverFollowLinks) {
    TempFolder folder;
    testing::writeFile(folder / "photo.jpg", Bytes{1});
    testing::writeFile(folder / "photo (1).jpg", Bytes{2});
    EXPECT_EQ(RPP::uniqueURL("photo.jpg", folder.path()), folder / "photo (2).jpg");

    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.txt");
    // std::filesystem::exists follows links and would call this name free, so the check has to
    // look at the link itself.
    EXPECT_TRUE(RPP::itemExists(folder / "dangling.txt"));
    EXPECT_EQ(RPP::uniqueURL("dangling.txt", folder.path()), folder / "dangling (1).txt");
    EXPECT_FALSE(RPP::createExclusive(folder / "dangling.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));  // the link was not followed
    EXPECT_FALSE(RPP::createExclusive(folder / "photo.jpg"));
    EXPECT_EQ(testing::readFile(folder / "photo.jpg"), Bytes{1});
    // A missing parent folder gives false too; it is neither created nor reported by an exception.
    EXPECT_FALSE(RPP::createExclusive(folder / "missing" / "x"));
    EXPECT_TRUE(RPP::createExclusive(folder / "new.bin"));
    EXPECT_EQ(std::filesystem::file_size(folder / "new.bin"), 0u);
}

TEST(ReceivePathPlanner, MoveIntoPlaceNeverReplaces) {
    TempFolder folder;
    const auto target = folder / "in";
    std::filesystem::create_directories(target);
    testing::writeFile(target / "photo.jpg", Bytes{'o', 'l', 'd'});
    testing::writeFile(folder / "source", Bytes{'n', 'e', 'w'});

    EXPECT_EQ(RPP::moveIntoPlace(folder / "source", "photo.jpg", target), target / "photo (1).jpg");
    EXPECT_EQ(testing::readFile(target / "photo.jpg"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(testing::readFile(target / "photo (1).jpg"), (Bytes{'n', 'e', 'w'}));
    EXPECT_FALSE(std::filesystem::exists(folder / "source"));

    // A missing folder is created first; a dangling link holds its name.
    testing::writeFile(folder / "second", Bytes{'2'});
    std::filesystem::create_directories(folder / "deep");
    std::filesystem::create_symlink("/nonexistent", folder / "deep" / "a.txt");
    EXPECT_EQ(RPP::moveIntoPlace(folder / "second", "a.txt", folder / "deep"),
              folder / "deep" / "a (1).txt");
    testing::writeFile(folder / "third", Bytes{'3'});
    EXPECT_EQ(RPP::moveIntoPlace(folder / "third", "b.txt", folder / "made" / "here"),
              folder / "made" / "here" / "b.txt");

    // A source that is gone is the move's error, not a taken name.
    EXPECT_THROW(RPP::moveIntoPlace(folder / "gone", "c.txt", target),
                 std::filesystem::filesystem_error);
}

TEST(ReceivePathPlanner, MoveIntoPlaceGivesUpAfterEveryCandidateIsTaken) {
    TempFolder folder;
    const auto target = folder / "full";
    std::filesystem::create_directories(target);
    // The bound is inclusive because index 0 is the unnumbered name. ASSERT stops the test if one
    // name could not be taken, since the move below could then succeed.
    for (int i = 0; i <= RPP::maxMoveCandidates; ++i)
        ASSERT_TRUE(RPP::createExclusive(target / RPP::candidate("x.bin", i)));
    testing::writeFile(folder / "source", Bytes{7});
    try {
        RPP::moveIntoPlace(folder / "source", "x.bin", target);
        ADD_FAILURE() << "moved onto a taken name";
    } catch (const std::filesystem::filesystem_error& error) {
        // The code separates running out of names from other failures, such as a missing source.
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::file_exists));
    }
    // A failed move must leave the source intact and the taken files untouched, so x.bin is still
    // empty.
    EXPECT_EQ(testing::readFile(folder / "source"), Bytes{7});
    EXPECT_EQ(std::filesystem::file_size(target / "x.bin"), 0u);
}

// Eight writers racing for one name must each end up under a name of their own.
TEST(ReceivePathPlanner, ConcurrentMovesIntoOneNameLoseNothing) {
    TempFolder folder;
    const auto target = folder / "inbox";
    std::filesystem::create_directories(target);
    testing::writeFile(target / "report.pdf", Bytes{'o'});
    constexpr int writers = 8;
    // One round may miss the bad interleaving, so the race is repeated, each time with an empty
    // destination.
    for (int round = 0; round < 20; ++round) {
        TempFolder sources;
        TempFolder into;
        for (int i = 0; i < writers; ++i)
            testing::writeFile(sources / std::to_string(i), Bytes{static_cast<std::uint8_t>(i)});
        // Holds the threads until all eight have arrived, so that their moves overlap as much as
        // possible.
        std::barrier start(writers);
        // Sized up front so that each thread writes only its own element and needs no lock; the
        // results are read after the joins.
        std::vector<std::filesystem::path> placed(writers);
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                placed[i] = RPP::moveIntoPlace(sources / std::to_string(i), "report.pdf", into.path());
            });
        for (auto& thread : threads)
            thread.join();
        std::set<std::filesystem::path> names(placed.begin(), placed.end());
        ASSERT_EQ(names.size(), static_cast<std::size_t>(writers));
        std::set<std::uint8_t> contents;
        for (int i = 0; i < writers; ++i) {
            auto bytes = testing::readFile(placed[i]);
            // Checks that the returned path holds this writer's own byte, not another's.
            ASSERT_EQ(bytes, Bytes{static_cast<std::uint8_t>(i)});
            contents.insert(bytes.front());
        }
        EXPECT_EQ(contents.size(), static_cast<std::size_t>(writers));
        // Counting the entries also catches leftovers, such as a placeholder that no writer
        // returned.
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(into.path()))
            ++count;
        EXPECT_EQ(count, static_cast<std::size_t>(writers));
    }
}

TEST(ReceivePathPlanner, SymlinksInsideADestinationAreFound) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "elsewhere");
    std::filesystem::create_symlink(folder / "elsewhere", folder / "a");
    // The link is an intermediate component and nothing named b exists beneath it, yet the path is
    // still reported.
    EXPECT_TRUE(RPP::pathContainsSymlink(folder.path(), {"a", "b"}));
    // Components that don't exist yet count as free of links.
    EXPECT_FALSE(RPP::pathContainsSymlink(folder.path(), {"missing", "b"}));
    std::filesystem::create_directories(folder / "real" / "b");
    EXPECT_FALSE(RPP::pathContainsSymlink(folder.path(), {"real", "b"}));
    std::filesystem::create_symlink("/", folder / "real" / "b" / "up");
    EXPECT_TRUE(RPP::pathContainsSymlink(folder.path(), {"real", "b", "up"}));
    EXPECT_FALSE(RPP::pathContainsSymlink(folder.path(), {}));
}

TEST(ReceivePathPlanner, LinkTargetsStayInsideTheirTopFolder) {
    // The folder is the one holding the link, given as components from the top folder down; the
    // expected value is the resolved path in the same form.
    struct Case {
        std::string target;
        Parts folder;
        std::optional<Parts> expected;
    };
    // Leading ".." steps may climb as far as the top folder: "../../y" from A/B/C gives A/y, but
    // "../x" from A would leave it. A ".." after a name is refused, as x could itself be a link
    // and lead elsewhere. A leading backslash is refused, yet an inner one stays part of the name.
    // The explicit length 3 keeps the zero byte in its string.
    const std::vector<Case> cases = {
        {"../x", {"A", "B"}, Parts{"A", "x"}},
        {"..", {"A", "B"}, Parts{"A"}},
        {"../x", {"A"}, std::nullopt},
        {"x/../y", {"A"}, std::nullopt},
        {"./x", {"A"}, Parts{"A", "x"}},
        {"/etc/x", {"A"}, std::nullopt},
        {"\\x", {"A"}, std::nullopt},
        {"x", {}, std::nullopt},
        {"", {"A"}, std::nullopt},
        {std::string("a\0b", 3), {"A"}, std::nullopt},
        {"../../y", {"A", "B", "C"}, Parts{"A", "y"}},
        {"a\\b", {"A"}, Parts{"A", "a\\b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RPP::resolveLink(c.target, c.folder), c.expected) << c.target;
}

TEST(ReceivePathPlanner, TheReceiversOwnNamesAreReserved) {
    EXPECT_TRUE(RPP::isReservedName(".0123456789abcdef0123456789abcdef.tidewick-partial"));
    EXPECT_TRUE(RPP::isReservedName(".0123456789abcdef0123456789abcdef.tidewick-partial.json"));
    EXPECT_TRUE(RPP::isReservedName(".tidewick-1A2B3C4D.part"));
    EXPECT_TRUE(RPP::isReservedName(".0123.tidewick-partial.json.0a1b2c3d4e5f.tmp"));
    // Any prefix is accepted before this ending, but its hexadecimal part must be complete: 12
    // digits match here, and the 11 on the next line do not.
    EXPECT_TRUE(RPP::isReservedName("x.tidewick-partial.json.0a1b2c3d4e5f.tmp"));
    EXPECT_FALSE(RPP::isReservedName("x.tidewick-partial.json.0a1b2c3d4e5.tmp"));
    EXPECT_FALSE(RPP::isReservedName("notes.part"));
    EXPECT_FALSE(RPP::isReservedName("report.pdf"));
}

}  // namespace
}  // namespace tidewick
