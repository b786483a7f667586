/*
 * Lays out real files, folders, links and pipes on disk, plans a send of the picked paths and
 * checks what comes out: names and their order, link targets, ids, version keys, and what is
 * skipped or fails the plan. Each test gets a fresh fixture, fills it through write(), then reads
 * the result through names(), named() or planError(). Calling plan() with Options gives a whole
 * plan with its warnings; without them it gives just the files.
 */
#include "kit/engine/outgoing_planner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <fstream>

#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using OutgoingPlanner::Options;
using OutgoingPlanner::PlanError;
using OutgoingPlanner::PlanErrorKind;

// A scratch folder holding one picked folder, "Folder", and a file outside it.
class PlannerScratch : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }

    // The path is taken from the root, so "Folder/a.txt" lands in the picked folder and
    // "target.bin" beside it. The temporary stream closes at the end of its statement, so the
    // content is written out before the path is returned.
    fs::path write(const fs::path& relative, const std::string& content = "data") {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Keeps the plan's order, so comparing the result checks the sorting too.
    static std::vector<std::string> names(const std::vector<OutgoingFile>& files) {
        std::vector<std::string> result;
        for (const auto& file : files)
            result.push_back(file.dto.fileName);
        return result;
    }

    // The reference points into `plan`, which must outlive it.
    static const OutgoingFile& named(const OutgoingPlan& plan, const std::string& name) {
        for (const auto& file : plan.files)
            if (file.dto.fileName == name)
                return file;
        throw std::runtime_error("not planned: " + name);
    }

    // Gives back the PlanError for comparison; other exceptions pass through, and a plan that
    // succeeds throws too.
    static PlanError planError(const std::vector<fs::path>& urls, Options options) {
        try {
            OutgoingPlanner::plan(urls, options);
        } catch (const PlanError& error) {
            return error;
        }
        throw std::runtime_error("the plan did not fail");
    }

    // Members are initialised in this order, and each of the next two is built from the one before
    // it.
    testing::ScratchFolder scratch{"planner"};
    fs::path root = scratch.path();
    fs::path folder = root / "Folder";
};

// Tree mode drops .DS_Store, so a folder holding nothing else counts as empty and gets a
// placeholder, as "sub" does. The pipe is left out without a warning.
TEST_F(PlannerScratch, TreeModeWalksMarksAndOrders) {
    write("Folder/img10.jpg");
    write("Folder/img2.jpg");
    write("Folder/.env");
    write("Folder/.DS_Store");
    write("Folder/only-finder/.DS_Store");
    write("Folder/docs/readme.txt", "read me");
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "2024");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink("docs/readme.txt", folder / "relative");
    fs::create_symlink(folder / "docs" / "readme.txt", folder / "2024" / "absolute");
    fs::create_symlink("/etc/hosts", folder / "outside");
    // Two steps up from Folder/2024 is the folder above "Folder", so this target lies outside the
    // picked tree.
    fs::create_symlink("../../escape", folder / "2024" / "escaping");

    const auto plan = OutgoingPlanner::plan({folder}, Options{true});

    // Numbers in names sort by value: img2 comes before img10, though '1' sorts before '2' as a
    // character.
    EXPECT_EQ(names(plan.files),
              (std::vector<std::string>{"Folder/.env", "Folder/2024/absolute",
                                        "Folder/docs/readme.txt", "Folder/img2.jpg",
                                        "Folder/img10.jpg", "Folder/only-finder/.tidewick-keep",
                                        "Folder/relative", "Folder/sub/.tidewick-keep"}));
    EXPECT_EQ(plan.skippedLinks,
              (std::vector<std::string>{"Folder/2024/escaping", "Folder/outside"}));
    EXPECT_EQ(plan.warnings(), std::vector<std::string>{"Skipped 2 symbolic links"});

    const auto& absolute = named(plan, "Folder/2024/absolute");
    EXPECT_EQ(absolute.kind(), TidewickItemKind::link);
    // The absolute target lies inside the tree, so it is rewritten relative to the link's own
    // folder: up from 2024, then into docs.
    EXPECT_EQ(absolute.dto.tidewick->link, "../docs/readme.txt");
    EXPECT_EQ(absolute.dto.fileType, "inode/symlink");
    EXPECT_EQ(absolute.dto.size, 0);
    EXPECT_EQ(absolute.url, folder / "2024" / "absolute");
    EXPECT_EQ(named(plan, "Folder/relative").dto.tidewick->link, "docs/readme.txt");

    // An empty folder travels as a zero-byte entry: its name ends in .tidewick-keep, but its url
    // is the folder itself.
    const auto& keep = named(plan, "Folder/sub/.tidewick-keep");
    EXPECT_EQ(keep.kind(), TidewickItemKind::folder);
    EXPECT_EQ(keep.url, folder / "sub");
    EXPECT_EQ(keep.dto.size, 0);
    EXPECT_EQ(keep.dto.fileType, "application/octet-stream");
    EXPECT_EQ(keep.dto.tidewick, (TidewickFileInfo{TidewickItemKind::folder, {}, {}, {}}));
    EXPECT_FALSE(keep.dto.metadata);

    const auto& readme = named(plan, "Folder/docs/readme.txt");
    EXPECT_EQ(readme.kind(), TidewickItemKind::file);
    EXPECT_EQ(readme.dto.size, 7);
    EXPECT_EQ(readme.dto.fileType, "text/plain");
    // An ordinary file leaves the kind unset, and kind() still answers `file`.
    EXPECT_FALSE(readme.dto.tidewick->kind);
    EXPECT_FALSE(readme.dto.sha256);
    EXPECT_EQ(readme.dto.id.size(), 36u);
    EXPECT_EQ(readme.dto.id.find_first_of("ABCDEF"), std::string::npos);
}

// Without trees the link is reported by name, while the empty folder vanishes without a warning.
TEST_F(PlannerScratch, WithoutTreesFoldersAndLinksStayBehind) {
    write("Folder/a.txt");
    fs::create_directories(folder / "sub");
    fs::create_symlink("a.txt", folder / "link");

    const auto plan = OutgoingPlanner::plan({folder}, Options{false});
    EXPECT_EQ(names(plan.files), std::vector<std::string>{"Folder/a.txt"});
    EXPECT_EQ(plan.warnings(),
              std::vector<std::string>{"Skipped the symbolic link \u201CFolder/link\u201D"});
    EXPECT_FALSE(plan.files[0].dto.tidewick->xattrs);
    EXPECT_EQ(names(OutgoingPlanner::plan({folder})), names(plan.files));
}

TEST_F(PlannerScratch, EmptyFolder) {
    const auto plan = OutgoingPlanner::plan({folder}, Options{true});
    EXPECT_EQ(names(plan.files), std::vector<std::string>{"Folder/.tidewick-keep"});
    // With no placeholder for the empty folder the plan has no files left, and that is an error
    // rather than an empty plan.
    EXPECT_EQ(planError({folder}, Options{false}), PlanError::nothingToSend());
}

// The first pick names a.txt by itself; the folder walk and the third pick meet it again and add
// nothing, so three picks give two files.
TEST_F(PlannerScratch, EachItemOnceUnderItsFirstName) {
    const auto inside = write("Folder/a.txt");
    const auto twin = write("Folder/b.txt");  // same content, another file
    const auto plan = OutgoingPlanner::plan({inside, folder, inside}, Options{true});
    EXPECT_EQ(names(plan.files), (std::vector<std::string>{"a.txt", "Folder/b.txt"}));
    EXPECT_NE(plan.files[0].dto.id, plan.files[1].dto.id);
    // Equal content doesn't make equal keys, since the path and file number are part of the key's
    // text.
    EXPECT_NE(plan.files[0].dto.tidewick->key, plan.files[1].dto.tidewick->key);
    // A path spelled another way is still the same item.
    const auto again = OutgoingPlanner::plan({inside, root / "Folder/./x/../a.txt"}, Options{});
    // Folder/x doesn't exist, so the path can't be opened as spelled and has to be normalised
    // first.
    EXPECT_EQ(again.files.size(), 1u);
    EXPECT_EQ(names(OutgoingPlanner::plan({root / "Folder/"})),
              (std::vector<std::string>{"Folder/a.txt", "Folder/b.txt"}));
    (void)twin;
}

TEST_F(PlannerScratch, UnreadableItemsFailTheWholePlan) {
    write("Folder/a.txt");
    EXPECT_EQ(planError({folder, root / "gone.txt"}, Options{}), PlanError::unreadable("gone.txt"));
    EXPECT_STREQ(PlanError::unreadable("gone.txt").what(), "Couldn't read gone.txt");
    // A pipe picked directly is an error, though one met while walking a folder is passed over.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(planError({root / "pipe"}, Options{}), PlanError::unreadable("pipe"));
    // Root reads the folder whatever its permission bits say, so this check needs an ordinary
    // user.
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::none);
        EXPECT_EQ(planError({folder}, Options{}), PlanError::unreadable("Folder"));
        fs::permissions(folder, fs::perms::owner_all);
    }
}

// A link picked by itself is followed: the name is the link's, the size is the target's 1000
// bytes.
TEST_F(PlannerScratch, PickedLinkAnnouncesItsTarget) {
    const auto target = write("target.bin", std::string(1000, 'x'));
    fs::create_symlink(target, root / "picked");
    const auto files = OutgoingPlanner::plan({root / "picked"});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].dto.fileName, "picked");
    EXPECT_EQ(files[0].dto.size, 1000);
}

// Neither 0xFF nor 0xFE can occur in UTF-8. The badly named folder counts as one item and its
// contents aren't listed, so two items are reported, with U+FFFD in place of the bad byte.
TEST_F(PlannerScratch, NamesThatAreNotTextAreSkippedAndReported) {
    write("Folder/good.txt");
    write("Folder/bad\xFF.txt");
    write("Folder/bad\xFE dir/inside.txt");
    const auto plan = OutgoingPlanner::plan({folder}, Options{true});
    EXPECT_EQ(names(plan.files), std::vector<std::string>{"Folder/good.txt"});
    std::vector<std::string> skipped = plan.skippedNames;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"Folder/bad\uFFFD dir", "Folder/bad\uFFFD.txt"}));
    EXPECT_EQ(plan.warnings(),
              std::vector<std::string>{"Skipped 2 items whose names aren't valid text"});
}

TEST_F(PlannerScratch, VersionKeyDatesAndAttributesMatchOutsideTools) {
    const auto file = write("Folder/photo.JPG", "0123456789");
    // The access time comes first, then the modification time; the metadata expected below has
    // them the other way round. Both fractions, .5 and .125, are exact in binary.
    const struct timespec times[2] = {{1714558800, 500'000'000}, {1714558830, 125'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Not every file system takes user attributes; only "not supported" is accepted as a reason to
    // leave those checks out.
    const bool haveXattrs = ::setxattr(file.c_str(), "user.tag", "blue", 4, 0) == 0;
    if (!haveXattrs) {
        ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP);
    }

    const auto plan = OutgoingPlanner::plan({file}, Options{true});
    const LSFile& dto = plan.files.at(0).dto;
    EXPECT_EQ(dto.fileType, "image/jpeg");
    EXPECT_EQ(dto.metadata,
              (LSFileMetadata{"2024-05-01T10:20:30.125Z", "2024-05-01T10:20:00.500Z"}));

    // The key's text: path, size, modification time in its shortest form, file number.
    const std::string quoted = "'" + file.string() + "'";
    // printf adds no newline, so sha256sum hashes exactly the key's text, and cut keeps 32 of its
    // 64 hex digits. The newline that cut prints is why one is added to the key below.
    const auto shell = testing::runCommand("printf '%s|%s|1714558830.125|%s' " + quoted +
                                           " \"$(stat -c %s " + quoted + ")\" \"$(stat -c %i " +
                                           quoted + ")\" | sha256sum | cut -c1-32");
    ASSERT_EQ(shell.status, 0);
    EXPECT_EQ(dto.tidewick->key.value() + "\n", shell.output);

    if (haveXattrs) {
        // The "user." prefix is dropped and the value is Base64: the four bytes of "blue" become
        // Ymx1ZQ==.
        EXPECT_EQ(dto.tidewick->xattrs, (std::map<std::string, std::string>{{"tag", "Ymx1ZQ=="}}));
        EXPECT_FALSE(OutgoingPlanner::plan({file}).at(0).dto.tidewick->xattrs);
    }
}

// Whole numbers keep a ".0", but the exponent form doesn't get one.
TEST(OutgoingPlannerText, ShortestDecimal) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"},   {1714558830.0, "1714558830.0"},
        {0.1, "0.1"},   {1714558830.125, "1714558830.125"},
        {-2.0, "-2.0"}, {1e300, "1e+300"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(OutgoingPlanner::shortestDecimal(value), text);
    EXPECT_EQ(OutgoingPlanner::versionKey("/a", 1, 0.0, 0).size(), 32u);
}

}  // namespace
}  // namespace tidewick
