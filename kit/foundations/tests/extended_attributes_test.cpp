/*
 * Checks reading, writing and wire coding of a file's extended attributes against a real file
 * system. The fixture finds a folder that can hold large values, makes one file in it, and skips
 * the test where there is no such folder. Attributes are set and listed through direct system
 * calls or the attr tools, so that the code under test is compared with something other than
 * itself. The wire test at the end needs no files.
 */
#include "kit/foundations/extended_attributes.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using testing::runCommand;

// Large user attributes need a file system that holds 64 KiB values (tmpfs does; ext4 without
// large-attribute inodes keeps only about one block). The first candidate that takes one wins.
fs::path attributeFriendlyFolder() {
    for (const fs::path& base : {fs::temp_directory_path(), fs::path("/dev/shm")}) {
        std::error_code error;
        if (!fs::is_directory(base, error))
            continue;
        char templ[] = "tidewick-xattr-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a buffer of its own
        // that can be changed.
        auto pattern = (base / templ).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            continue;
        const fs::path folder = pattern;
        const auto probe = folder / "probe";
        std::ofstream(probe).put('x');
        // Tries a value of the full permitted size, since a small one would also succeed on file
        // systems that refuse large values.
        const std::string value(ExtendedAttributes::maxValueBytes, 'v');
        const bool ok = ::setxattr(probe.c_str(), "user.probe", value.data(), value.size(), 0) == 0;
        fs::remove(probe, error);
        if (ok)
            return folder;
        // This candidate failed, so its folder goes before the next one is tried.
        fs::remove_all(folder, error);
    }
    return {};
}

class ExtendedAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = attributeFriendlyFolder();
        // Skipping here bypasses the test body, but TearDown still runs, which is why that checks
        // for an empty folder_.
        if (folder_.empty())
            GTEST_SKIP() << "no folder here holds 64 KiB user attributes";
        file_ = folder_ / "file.bin";
        std::ofstream(file_) << "content";
    }
    void TearDown() override {
        std::error_code error;
        if (!folder_.empty())
            fs::remove_all(folder_, error);
    }
    void set(const std::string& name, std::size_t size, const fs::path& on = {}) {
        const std::string value(size, 'a');
        const auto& target = on.empty() ? file_ : on;
        // A failure returns from this helper and is recorded, but the calling test goes on.
        ASSERT_EQ(::setxattr(target.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
            << name << ": " << std::strerror(errno);
    }
    std::vector<std::string> listed(const fs::path& path) {
        std::vector<char> names(64 * 1024);
        // The call that does not follow links, so a link would list its own names. On failure size
        // is -1 and the loop below yields an empty list.
        const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
        std::vector<std::string> result;
        for (ssize_t start = 0; start < size;) {
            result.emplace_back(names.data() + start);
            // Names come back to back, each ended by a NUL; the extra 1 steps over it.
            start += static_cast<ssize_t>(result.back().size()) + 1;
        }
        return result;
    }
    // Sets the attributes so that the file system lists them in the given order (file systems
    // list in insertion order or its reverse).
    void setListed(const std::vector<std::pair<std::string, std::size_t>>& attributes) {
        std::vector<std::string> wanted;
        for (const auto& attribute : attributes)
            wanted.push_back(attribute.first);
        for (const auto& [name, size] : attributes)
            set(name, size);
        if (listed(file_) == wanted)
            return;
        // Cleared first, so that the second pass inserts the names afresh and in reverse.
        for (const auto& name : wanted)
            ::removexattr(file_.c_str(), name.c_str());
        for (auto it = attributes.rbegin(); it != attributes.rend(); ++it)
            set(it->first, it->second);
        // Tests of the total budget depend on which value is met first, so an unexpected order has
        // to fail here and not as a puzzling size later.
        ASSERT_EQ(listed(file_), wanted) << "the file system lists attributes in no fixed order";
    }
    std::string shell(const std::string& command) {
        // Joins error output to the result, so that a failed command explains itself in the
        // message.
        auto result = runCommand(command + " 2>&1");
        EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
        return result.output;
    }
    std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    fs::path folder_;
    fs::path file_;
};

TEST_F(ExtendedAttributesTest, FileWithoutAttributes) {
    auto read = ExtendedAttributes::read(file_);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(ExtendedAttributes::encode(read), std::nullopt);
    // A missing file reads as having no attributes; it is not an error.
    EXPECT_TRUE(ExtendedAttributes::read(folder_ / "missing").empty());
}

TEST_F(ExtendedAttributesTest, ValueLimitAndTotalBudget) {
    // 60,000 + 50,000 taken; 30,000 would make 140,000: skipped; 20,000 makes 130,000: taken.
    // Names in falling order suit both insertion-ordered lists and tmpfs, which lists by name.
    setListed({{"user.e", 60'000},
               {"user.d", 50'000},
               {"user.c", 30'000},
               {"user.b", 20'000},
               {"user.a", 0}});
    auto read = ExtendedAttributes::read(file_);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read.at("e").size(), 60'000u);
    EXPECT_EQ(read.at("d").size(), 50'000u);
    EXPECT_FALSE(read.contains("c"));
    EXPECT_EQ(read.at("b").size(), 20'000u);
    // An empty value is still an attribute and has to be kept with its name.
    EXPECT_TRUE(read.at("a").empty());

    const auto other = folder_ / "other.bin";
    std::ofstream(other) << "x";
    // The limit is inclusive: 65,536 bytes are written and 65,537 are left out.
    ExtendedAttributes::write({{"max", Bytes(65'536, 1)}, {"over", Bytes(65'537, 2)}}, other);
    auto written = ExtendedAttributes::read(other);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.at("max"), Bytes(65'536, 1));
}

// Our names and values mean the same to the attr tools, in both directions.
TEST_F(ExtendedAttributesTest, AgreesWithGetfattrAndSetfattr) {
    if (!testing::haveTool("getfattr") || !testing::haveTool("setfattr"))
        GTEST_SKIP() << "the attr tools are not installed";
    // The prefix 0s marks base64, and AAEC is the bytes 0, 1, 2.
    shell("setfattr -n user.x -v 0sAAEC " + quoted(file_));
    // The prefix 0x marks hex: 68 69 0a is "hi" and a newline. The name keeps its own dots and
    // colon after "user." is taken off.
    shell("setfattr -n user.com.apple.metadata:kMDItemWhereFroms -v 0x68690a " + quoted(file_));
    auto read = ExtendedAttributes::read(file_);
    EXPECT_EQ(read.at("x"), (Bytes{0, 1, 2}));
    EXPECT_EQ(read.at("com.apple.metadata:kMDItemWhereFroms"), (Bytes{'h', 'i', '\n'}));

    const auto target = folder_ / "written.bin";
    std::ofstream(target) << "y";
    // The explicit length 4 keeps the bytes after the NUL, which a plain literal would lose.
    ExtendedAttributes::write({{"note", toBytes(std::string("a\0b\xFF", 4))}, {"empty", {}}},
                              target);
    EXPECT_EQ(shell("getfattr --absolute-names -e hex -n user.note " + quoted(target)),
              "# file: " + target.string() + "\nuser.note=0x610062ff\n\n");
    // An empty value prints nothing, and the status check in shell shows that the attribute does
    // exist.
    EXPECT_EQ(shell("getfattr --absolute-names --only-values -n user.empty " + quoted(target)), "");
}

TEST_F(ExtendedAttributesTest, OnlyTheUserNamespaceAndNeverExcludedNames) {
    set("user.com.apple.quarantine", 10);
    set("user.kept", 3);
    // Root may set a trusted attribute; it must never be read for sending.
    const bool haveTrusted = ::setxattr(file_.c_str(), "trusted.secret", "s", 1, 0) == 0;
    auto read = ExtendedAttributes::read(file_);
    // The quarantine name is in the user namespace too, yet it is left out, so one entry remains.
    EXPECT_EQ(read.size(), 1u);
    EXPECT_TRUE(read.contains("kept"));
    if (haveTrusted) {
        for (const auto& [name, value] : read)
            EXPECT_EQ(name.find("secret"), std::string::npos);
    }

    // Names from a peer stay in the user namespace, whatever namespace they spell.
    const auto target = folder_ / "received.bin";
    std::ofstream(target) << "z";
    // The first name is dropped. The other three gain the prefix "user.", so "trusted.evil"
    // becomes "user.trusted.evil" and has no meaning to the system.
    ExtendedAttributes::write({{"com.apple.quarantine", toBytes("0081;")},
                               {"system.posix_acl_access", toBytes("junk")},
                               {"trusted.evil", toBytes("1")},
                               {"security.selinux", toBytes("1")}},
                              target);
    auto names = listed(target);
    // Listing order belongs to the file system, so sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"user.security.selinux", "user.system.posix_acl_access",
                                        "user.trusted.evil"}));
}

TEST_F(ExtendedAttributesTest, SymbolicLinksAreNeverFollowed) {
    set("user.target", 4);
    const auto link = folder_ / "link";
    fs::create_symlink(file_, link);
    // The target has an attribute, so an empty result shows that the link was not followed.
    EXPECT_TRUE(ExtendedAttributes::read(link).empty());
    ExtendedAttributes::write({{"through", toBytes("link")}}, link);
    auto onTarget = ExtendedAttributes::read(file_);
    // Still just the attribute set at the start: writing through the link did not reach the file.
    EXPECT_EQ(onTarget.size(), 1u);
    EXPECT_FALSE(onTarget.contains("through"));
}

TEST(ExtendedAttributesWire, EncodeAndDecode) {
    ExtendedAttributes::Map map = {{"empty", {}}, {"x", {0, 1, 2}}};
    auto wire = ExtendedAttributes::encode(map);
    ASSERT_TRUE(wire);
    EXPECT_EQ(*wire, (ExtendedAttributes::WireMap{{"empty", ""}, {"x", "AAEC"}}));
    EXPECT_EQ(ExtendedAttributes::decode(wire), map);
    // A sender that gives no attributes is the same as one with an empty map.
    EXPECT_TRUE(ExtendedAttributes::decode(std::nullopt).empty());

    const std::string longest(127, 'n');
    // Bad entries are dropped one by one: an empty name, a name of 128 bytes where 127 is the
    // longest, a NUL inside a name, base64 of three characters, and base64 with a space. "aGk=" is
    // "hi" and "AA==" is a single zero byte.
    ExtendedAttributes::WireMap received = {
        {"", "AAEC"},
        {std::string(128, 'n'), "AAEC"},
        {longest, "AAEC"},
        {std::string("nul\0name", 8), "AAEC"},
        {"notBase64", "AAE"},
        {"spaced", "AA EC"},
        {"kept", "aGk="},
        {"com.apple.quarantine", "AA=="},  // decoding keeps it; writing drops it
    };
    auto decoded = ExtendedAttributes::decode(received);
    EXPECT_EQ(decoded,
              (ExtendedAttributes::Map{
                  {longest, {0, 1, 2}}, {"kept", {'h', 'i'}}, {"com.apple.quarantine", {0}}}));
}

}  // namespace
}  // namespace tidewick
