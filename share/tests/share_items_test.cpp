// The command line of the share program, what each given item yields, and the sheet's summary.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "kit/common/tests/scratch_folder.h"
#include "share/share_host.h"
#include "share/share_items.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using Kind = ShareAttachment::Kind;
using tidewick::testing::ScratchFolder;

// One table drives the command line parser, and each row gives the arguments, the expected
// attachments and the expected error. Options take effect where they stand, so a link given
// between a text and a file stays between them in the result. After a bare "--", "--text" and "-x"
// are expected as plain paths.
TEST(ShareArgumentsTest, ReadsPathsLinksTextsAndRefusesWhatItDoesNotKnow) {
    // A row with an error leaves its attachments unchecked, because the loop compares them just
    // when no error is expected.
    struct Case {
        std::vector<std::string> arguments;
        std::vector<ShareAttachment> attachments;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {{"a.jpg", "/x/b.pdf"}, {{Kind::path, "a.jpg"}, {Kind::path, "/x/b.pdf"}}, {}},
        {{"file:///x/a%20b.txt", "https://example.org/p"},
         {{Kind::url, "file:///x/a%20b.txt"}, {Kind::url, "https://example.org/p"}},
         {}},
        // A name with a colon is still a file.
        {{"notes:draft.txt"}, {{Kind::path, "notes:draft.txt"}}, {}},
        {{"--text", "hello", "--url", "https://a.b", "c"},
         {{Kind::text, "hello"}, {Kind::url, "https://a.b"}, {Kind::path, "c"}},
         {}},
        {{"--", "--text", "-x"}, {{Kind::path, "--text"}, {Kind::path, "-x"}}, {}},
        {{"--text"}, {}, "--text needs a value"},
        {{"--device", "x"}, {}, "unknown option --device"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseShareArguments(c.arguments);
        // The first argument labels a failing row, so each row needs at least one: front() on an
        // empty vector is undefined.
        EXPECT_EQ(parsed.error, c.error) << c.arguments.front();
        if (!c.error) {
            EXPECT_EQ(parsed.attachments, c.attachments) << c.arguments.front();
        }
    }
}

TEST(ShareLoadTest, FilesFoldersLinksAndTextsYieldWhatTheyShould) {
    ScratchFolder folder("share-load");
    const auto dir = folder.path();
    std::ofstream(dir / "a b.txt") << "a";
    fs::create_directories(dir / "album");
    // The link points at a regular file, yet the expected path below is the link's own, so loading
    // must not replace it with its target.
    fs::create_symlink(dir / "a b.txt", dir / "link");
    ::mkfifo((dir / "pipe").c_str(), 0600);
    // Binding is what creates the socket's entry in the folder; nothing has to listen on it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = (dir / "sock").string();
    // The address holds a fixed array, and snprintf cuts a longer path to fit and still terminates
    // it. The scratch path must therefore be short enough, or the entry would get another name
    // than socketPath.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The hex escape ends at the dot, which is no hex digit, so the name carries the single byte
    // E9. Followed by a dot, that byte cannot be part of valid UTF-8.
    const std::string notUtf8 = (dir / "caf\xE9.txt").string();
    std::ofstream(notUtf8) << "x";

    using L = ShareLoaded::Kind;
    struct Case {
        ShareAttachment attachment;
        std::optional<ShareLoaded> loaded;
    };
    // The bare name "a b.txt" is found because the loop passes dir as the working folder. Paths
    // come back tidied: "album/" loses its slash and "album/../a b.txt" becomes "a b.txt" in dir.
    // A file link is decoded, so "a%20b.txt" turns into the same file, while a web link stays
    // text. The "caf%E9.txt" link is refused although a file with the decoded name exists.
    const std::vector<Case> cases{
        {{Kind::path, "a b.txt"}, ShareLoaded{L::file, (dir / "a b.txt").string()}},
        {{Kind::path, (dir / "album/").string()}, ShareLoaded{L::file, (dir / "album").string()}},
        {{Kind::path, (dir / "album/../a b.txt").string()},
         ShareLoaded{L::file, (dir / "a b.txt").string()}},
        {{Kind::path, (dir / "link").string()}, ShareLoaded{L::file, (dir / "link").string()}},
        {{Kind::url, "file://" + (dir / "a%20b.txt").string()},
         ShareLoaded{L::file, (dir / "a b.txt").string()}},
        {{Kind::url, "https://example.org/a?b=c"},
         ShareLoaded{L::text, "https://example.org/a?b=c"}},
        {{Kind::text, "two\nlines"}, ShareLoaded{L::text, "two\nlines"}},
        {{Kind::path, (dir / "missing").string()}, std::nullopt},
        {{Kind::path, socketPath}, std::nullopt},
        {{Kind::path, (dir / "pipe").string()}, std::nullopt},
        {{Kind::path, notUtf8}, std::nullopt},
        {{Kind::url, "file://" + (dir / "caf%E9.txt").string()}, std::nullopt},
        {{Kind::url, "file://elsewhere/etc/hosts"}, std::nullopt},
        {{Kind::url, "not a link://"}, std::nullopt},
        {{Kind::text, ""}, std::nullopt},
        {{Kind::text, "\xFF"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = loadAttachment(c.attachment, dir);
        EXPECT_EQ(result.loaded, c.loaded) << c.attachment.value;
        // Exactly one side is filled: a loaded item has no reason for skipping, and a refused one
        // must give a reason.
        EXPECT_EQ(result.skipped.empty(), c.loaded.has_value()) << c.attachment.value;
    }
    // The loop proves merely that some reason is given; these two checks pin down which one, for
    // the socket and for the badly encoded name.
    EXPECT_NE(loadAttachment({Kind::path, socketPath}, dir).skipped.find("not a file or a folder"),
              std::string::npos);
    EXPECT_NE(loadAttachment({Kind::path, notUtf8}, dir).skipped.find("not valid UTF-8"),
              std::string::npos);
    ::close(sock);
}

TEST(ShareSummaryTest, NamesOneFileALinksHostOrCountsItems) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> text;
        std::string summary;
    };
    // A text counts as one item beside the files, so "/a/x" with a text gives "2 items". Alone, a
    // file is named without its folder, a link by its host and other text by its words.
    const std::vector<Case> cases{
        {{"/a/photo.jpg"}, {}, "photo.jpg"}, {{}, "https://example.org/page", "example.org"},
        {{}, "just words", "just words"},    {{"/a/x", "/a/y"}, {}, "2 items"},
        {{"/a/x"}, "and a text", "2 items"}, {{}, {}, "0 items"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shareSummary(c.files, c.text), c.summary);
}

TEST(ShareHostTest, StartsOnlyProgramsNobodyElseCanChange) {
    ScratchFolder folder("share-host");
    const auto bin = folder.path() / "bin";
    fs::create_directories(bin);
    // The folder's rights are set outright, so the outcome does not hang on the umask of whoever
    // runs the test.
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const auto make = [&](const std::string& name, fs::perms perms) {
        std::ofstream(bin / name) << "#!/bin/sh\n";
        fs::permissions(bin / name, perms);
        return bin / name;
    };
    // The three files differ in their mode alone: good is 0700, shared is 0702 and so can be
    // written by others, and plain is 0600 and cannot be executed.
    const auto good = make("tidewick-app", fs::perms::owner_all);
    const auto shared = make("shared", fs::perms::owner_all | fs::perms::others_write);
    const auto plain = make("plain", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(isTrustedProgram(good));
    EXPECT_FALSE(isTrustedProgram(shared));
    EXPECT_FALSE(isTrustedProgram(plain));
    EXPECT_FALSE(isTrustedProgram(bin / "missing"));

    // Beside this program first; then the installed place; never anything else.
    EXPECT_EQ(locateApplication(bin / "tidewick-share", "/nonexistent/tidewick-app"), good);
    EXPECT_EQ(locateApplication("/nonexistent/tidewick-share", good), good);
    EXPECT_EQ(locateApplication("/nonexistent/tidewick-share", "tidewick-app"), std::nullopt);
    // The program keeps its 0700 mode, so the refusal that follows is due to the folder. This step
    // stands last because it spoils the folder for the checks above.
    fs::permissions(bin, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(locateApplication(bin / "tidewick-share", "/nonexistent/tidewick-app"), std::nullopt);
}

TEST(ShareHostTest, TheContainerIsTheOwnersAlone) {
    ScratchFolder folder("share-container");
    // Neither "data" nor "group" exists yet, so the call has to create both levels.
    const auto made = folder.path() / "data" / "group";
    ASSERT_EQ(ensurePrivateContainer(made), made);
    // The mask also covers the set-id and sticky bits, so the comparison demands exactly 0700.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::mask, fs::perms::owner_all);

    const auto wide = folder.path() / "wide";
    fs::create_directories(wide);
    // A container that already exists with mode 0777 is accepted, but narrowed to 0700 by the
    // call.
    fs::permissions(wide, fs::perms::all);
    ASSERT_EQ(ensurePrivateContainer(wide), wide);
    EXPECT_EQ(fs::status(wide).permissions() & fs::perms::mask, fs::perms::owner_all);

    // The target is the very folder accepted above, so what gets refused here is the link itself.
    fs::create_directory_symlink(made, folder.path() / "link");
    EXPECT_EQ(ensurePrivateContainer(folder.path() / "link"), std::nullopt);
    std::ofstream(folder.path() / "file") << "x";
    EXPECT_EQ(ensurePrivateContainer(folder.path() / "file"), std::nullopt);
}

}  // namespace
}  // namespace tidewick::app
