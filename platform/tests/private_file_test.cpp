/*
 * Checks the private writer through its visible results: contents, mode bits, reported errors and
 * leftover temporary files. The fixture gives each test a fresh folder and removes it afterwards,
 * and its helpers turn strings into byte spans and read files back.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public ::testing::Test {
protected:
    PrivateFileTest() {
        std::string pattern = (fs::temp_directory_path() / "tidewick-private-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
    }
    ~PrivateFileTest() override { fs::remove_all(folder); }

    static std::optional<PrivateFileFailure> write(const fs::path& file, const std::string& text,
                                                   Placement placement = Placement::replace) {
        return writePrivateFile(
            file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            placement);
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // lstat() describes a link itself, not its target. The mask drops the file type and keeps the
    // permission bits.
    static mode_t mode(const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // Everything in `folder` but the named entries: leftovers of temporary files.
    std::vector<std::string> strays(std::initializer_list<std::string> known) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (std::find(known.begin(), known.end(), entry.path().filename()) == known.end())
                names.push_back(entry.path().filename());
        return names;
    }

    fs::path folder;
};

TEST_F(PrivateFileTest, ReplacesOwnerOnlyWhateverTheUmask) {
    auto file = folder / "a" / "b" / "secret.json";
    // Mask 0 removes nothing; 0377 would cut 0600 down to 0400, so the second round passes only if
    // the writer sets the mode explicitly. The order matters as well: the folders are made in the
    // first round, where 0700 survives, and the second finds them in place.
    for (mode_t mask : {mode_t{0}, mode_t{0377}}) {
        // The mask belongs to the whole process, so it is put back before the ASSERT, which may
        // leave the test.
        mode_t old = ::umask(mask);
        auto problem = write(file, "value " + std::to_string(mask));
        ::umask(old);
        ASSERT_FALSE(problem) << problem->text();
        EXPECT_EQ(read(file), "value " + std::to_string(mask));
        EXPECT_EQ(mode(file), 0600);
    }
    EXPECT_EQ(mode(folder / "a"), 0700);
    EXPECT_EQ(mode(folder / "a" / "b"), 0700);
    EXPECT_TRUE(strays({"a"}).empty());
}

TEST_F(PrivateFileTest, KeepExistingLeavesTheFileThere) {
    auto file = folder / "cert.der";
    ASSERT_FALSE(write(file, "first", Placement::keepExisting));
    auto problem = write(file, "second", Placement::keepExisting);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->error, EEXIST);
    EXPECT_EQ(read(file), "first");
    // The refused write must also have removed its temporary file.
    EXPECT_TRUE(strays({"cert.der"}).empty());
}

TEST_F(PrivateFileTest, FailuresSayWhatAndWhere) {
    std::ofstream(folder / "plain") << "x";
    // The failure is found two levels up. "inside" is missing, so its parent "plain" is tried
    // first; mkdir() reports that it exists, and the folder check then turns it down with ENOTDIR.
    // That is why the text names "plain" and not the requested file.
    auto problem = write(folder / "plain" / "inside" / "f", "x");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->error, ENOTDIR);
    EXPECT_EQ(problem->text(),
              "Not a folder: " + (folder / "plain").string() + ": Not a directory");
    // A planted link at the target is replaced, never followed.
    fs::create_symlink(folder / "elsewhere", folder / "linked");
    ASSERT_FALSE(write(folder / "linked", "secret"));
    // "elsewhere" never existed, so it could only appear if the write had gone through the link.
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    EXPECT_EQ(read(folder / "linked"), "secret");
}

}  // namespace
}  // namespace tidewick::platform
