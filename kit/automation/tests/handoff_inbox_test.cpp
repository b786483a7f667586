/*
 * Checks the folder through which one program hands files and text to another. A request is
 * submitted as a JSON file named after its id, while copies of its files wait in a staging folder
 * with the same id. Claiming takes the requests off the disk, returns the acceptable ones with the
 * oldest first, and clears the staging folders of those it refuses. Around this path the tests
 * cover the rules for naming staged copies, for deciding which paths need a copy at all, for
 * purging old staging folders and for when copies may be deleted after a transfer.
 */
#include "kit/automation/handoff_inbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kit/automation/tests/history_test_support.h"

namespace tidewick::handoff_inbox_test {
namespace {

using testing::permissions;
using testing::readText;
using testing::uuidFor;
using testing::writeText;

// Used both to date the requests and as the claiming time, so their ages are exact and do not
// depend on how long a test runs.
const Timestamp kNow = timestampFromUnix(1'715'000'000.0);

// Gives every test its own temporary folder and one real document. The document has to exist,
// because claiming drops paths that lead nowhere and would then refuse a request with nothing left
// in it.
class HandoffInboxTest : public ::testing::Test {
protected:
    // The container path is only computed here. Creating it would defeat the checks that an inbox
    // makes its folders itself, and only once it has something to store.
    void SetUp() override {
        container_ = folder_ / "group";
        document_ = folder_ / "Documents" / "report.pdf";
        writeText(document_, "pdf");
    }

    // The age counts back from kNow, so a negative one dates the request in the future. The
    // document is filled in only if neither paths nor text are given; a request with text alone
    // keeps its empty path list, which the emptiness cases rely on.
    HandoffRequest request(int n, double age, std::vector<std::string> paths = {},
                           std::optional<std::string> text = std::nullopt) const {
        HandoffRequest result;
        result.id = uuidFor(n);
        result.createdAt = kNow - Seconds(age);
        result.source = HandoffRequest::Source::quickAction;
        // This must come before text is moved from below, since it looks at whether a text was
        // given.
        result.paths = paths.empty() && !text ? std::vector<std::string>{document_.string()}
                                              : std::move(paths);
        result.text = std::move(text);
        return result;
    }

    // Claims for real, so a second call finds the requests gone. The last byte of an id stands for
    // the number given to uuidFor, which is enough for the small numbers used here.
    std::vector<int> claimedIDs(const HandoffInbox& inbox) const {
        std::vector<int> ids;
        for (const auto& claimed : inbox.claimAll(kNow))
            ids.push_back(claimed.id.bytes[15]);
        return ids;
    }

    testing::HistoryTempFolder folder_;
    std::filesystem::path container_;
    std::filesystem::path document_;
};

TEST_F(HandoffInboxTest, LayoutAndPrivateFiles) {
    HandoffInbox inbox(container_);
    EXPECT_EQ(inbox.root(), container_ / "Handoff");
    EXPECT_EQ(inbox.requestsDirectory(), container_ / "Handoff" / "Requests");
    EXPECT_EQ(inbox.snapshotURL(), container_ / "devices.json");
    EXPECT_EQ(inbox.stagingFolder(uuidFor(1)),
              container_ / "Handoff" / "Files" / uuidFor(1).toString());
    // Neither the constructor nor the path getters touch the disk; the folders first appear with
    // submit or makeStagingFolder.
    EXPECT_FALSE(std::filesystem::exists(container_));

    // Paths, text and both device fields are set together so that the comparison after reading
    // back covers the optional fields too. The path does not exist, which submit accepts: paths
    // are examined when a request is claimed.
    auto full = request(1, 0, {"/a/b"}, "hi");
    full.deviceFingerprint = "fp";
    full.deviceAlias = "Ann's Phone";
    inbox.submit(full);
    const auto file = inbox.requestsDirectory() / (uuidFor(1).toString() + ".json");
    EXPECT_EQ(permissions(file), 0600u);
    // Each level that submit had to create must be closed to other users, not just the innermost
    // one.
    for (const auto& folder : {container_, inbox.root(), inbox.requestsDirectory()})
        EXPECT_EQ(permissions(folder), 0700u) << folder;
    EXPECT_EQ(decodeJson<HandoffRequest>(readText(file)), full);
    EXPECT_NE(readText(file).find("\"\\/a\\/b\""), std::string::npos);

    EXPECT_EQ(inbox.makeStagingFolder(uuidFor(2)), inbox.stagingFolder(uuidFor(2)));
    // Asking again for an existing staging folder returns the same path and is not an error.
    EXPECT_EQ(inbox.makeStagingFolder(uuidFor(2)), inbox.stagingFolder(uuidFor(2)));
    EXPECT_EQ(permissions(inbox.stagingFolder(uuidFor(2))), 0700u);
    EXPECT_EQ(permissions(inbox.filesDirectory()), 0700u);

    // A place that cannot be a folder.
    writeText(folder_ / "plain", "x");
    EXPECT_THROW(HandoffInbox(folder_ / "plain").submit(full), HandoffError);
    EXPECT_THROW(HandoffInbox(folder_ / "plain").makeStagingFolder(uuidFor(3)), HandoffError);
}

// The format has to work in both directions with a program that shares none of this code,
// including its habits: null for a missing value, unknown keys and slashes written with or without
// a backslash.
TEST_F(HandoffInboxTest, PythonWritesRequestsWeReadAndReadsOurs) {
    HandoffInbox inbox(container_);
    // The accent, the slash and the quotes each have more than one valid spelling in JSON, so the
    // script compares the decoded text and not the bytes.
    inbox.submit(request(1, 5, {document_.string()}, "caf\u00e9 / \"quoted\""));
    std::filesystem::create_directories(inbox.requestsDirectory());

    const auto python = testing::runPython(folder_.path(), R"(
import json, os, sys, uuid
requests, document, now = sys.argv[1], sys.argv[2], float(sys.argv[3])
ours = json.load(open(os.path.join(requests, '00000000-0000-4000-8000-000000000001.json')))
assert ours['source'] == 'quickAction' and ours['paths'] == [document], ours
assert ours['text'] == 'caf\u00e9 / "quoted"' and abs(ours['createdAt'] - (now - 5)) < 1e-6
assert 'deviceAlias' not in ours
# Plain json.dumps, with null for an absent key and keys we do not know.
second = {'id': '00000000-0000-4000-8000-000000000002', 'createdAt': now - 1.5,
          'source': 'shareExtension', 'deviceFingerprint': None, 'deviceAlias': 'Desk',
          'paths': [document], 'future': {'x': 1}}
open(os.path.join(requests, second['id'] + '.json'), 'w').write(json.dumps(second))
# Slashes escaped by hand, and a lower-case id.
third = '{"id":"00000000-0000-4000-8000-000000000003","createdAt":%r,"source":"quickAction",' \
        '"paths":["%s"]}' % (now - 2, document.replace('/', '\\/'))
open(os.path.join(requests, '00000000-0000-4000-8000-000000000003.json'), 'w').write(third)
print('ok')
)",
                                           {inbox.requestsDirectory().string(), document_.string(),
                                            std::to_string(unixSeconds(kNow))});
    ASSERT_EQ(python.output, "ok\n");

    const auto claimed = inbox.claimAll(kNow);
    ASSERT_EQ(claimed.size(), 3u);
    // The ages are 5 seconds for request 1, 2 for request 3 and 1.5 for request 2. Oldest first
    // therefore gives 1, 3, 2, which is neither id order nor the order in which the files were
    // written.
    EXPECT_EQ(claimed[0].id, uuidFor(1));
    EXPECT_EQ(claimed[1].id, uuidFor(3));
    EXPECT_EQ(claimed[1].paths, std::vector<std::string>{document_.string()});
    EXPECT_EQ(claimed[2].id, uuidFor(2));
    EXPECT_EQ(claimed[2].deviceAlias, "Desk");
    // The script wrote this key as null, which must mean the same as leaving it out.
    EXPECT_FALSE(claimed[2].deviceFingerprint);
    EXPECT_EQ(claimed[2].source, HandoffRequest::Source::shareExtension);
    // Claiming removes the request files, so no request can be handed out twice.
    EXPECT_TRUE(std::filesystem::is_empty(inbox.requestsDirectory()));
}

// A request is accepted from 600 seconds old to 60 seconds in the future, both ends included, and
// only if it carries a path or a text that is not blank.
TEST_F(HandoffInboxTest, AgeAndEmptinessBounds) {
    HandoffInbox inbox(container_);
    struct Case {
        double age;
        std::vector<std::string> paths;
        std::optional<std::string> text;
        bool claimed;
    };
    // The first four cases name neither paths nor text, so they get the document and only their
    // age decides. In the last one, the line separator and the no-break space must count as blank
    // just like the tab.
    const std::vector<Case> cases{
        {600.0, {}, std::nullopt, true},
        {600.5, {}, std::nullopt, false},
        {-60.0, {}, std::nullopt, true},
        {-61.0, {}, std::nullopt, false},
        {0.0, {}, " \n", false},
        {0.0, {}, "hi", true},
        {0.0, {}, "\u2028\u00a0\t", false},
    };
    std::vector<int> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        inbox.submit(request(n, cases[i].age, cases[i].paths, cases[i].text));
        // Every request gets a staged copy, including those about to be refused, so that the check
        // further down can see whose folder is cleaned up.
        writeText(inbox.makeStagingFolder(uuidFor(n)) / "copy.txt", "copy");
        if (cases[i].claimed)
            expected.push_back(n);
    }
    auto claimed = claimedIDs(inbox);
    // Claims arrive by age: request 1 (600 seconds), then 6 (0), then 3 (60 seconds ahead).
    // Sorting turns 1, 6, 3 into the 1, 3, 6 collected above.
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(claimed, expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A refused request loses its copies at once, as nobody will come for them, while those of
        // a claimed one stay for whoever handles it.
        EXPECT_EQ(std::filesystem::exists(inbox.stagingFolder(uuidFor(static_cast<int>(i) + 1))),
                  cases[i].claimed)
            << i;
    }
    // The refused requests are gone as well, not left behind to be judged again.
    EXPECT_TRUE(claimedIDs(inbox).empty());
}

TEST_F(HandoffInboxTest, ClaimOrderAndBrokenFiles) {
    HandoffInbox inbox(container_);
    EXPECT_TRUE(inbox.claimAll(kNow).empty());  // no folder yet

    // Submitted in the order 2, 1, 3 so that neither the order of writing nor a lucky directory
    // listing explains the result 1, 2, 3.
    inbox.submit(request(2, 20));  // B
    inbox.submit(request(1, 30));  // A, oldest
    inbox.submit(request(3, 10));  // C
    const auto requests = inbox.requestsDirectory();
    // Without the .json ending a file is not taken for a request, and it is left alone.
    writeText(requests / "notes.txt", "{}");
    // The name is a valid id but the content cannot be parsed. The request file goes, and the name
    // is enough to find and remove its staging folder.
    writeText(requests / (uuidFor(4).toString() + ".json"), "{not json");
    writeText(inbox.makeStagingFolder(uuidFor(4)) / "a", "a");
    // Here the content parses but is no request, and the name is no id: the file is deleted and
    // there is no folder to look for.
    writeText(requests / "garbage.json", "{}");
    // A request whose file name names another request's staging folder.
    auto impostor = request(5, 1);
    // The file is named after id 6 but claims to be request 5. Cleaning up by the id inside would
    // delete the copies of request 5, so the file name decides: folder 6 goes and folder 5 stays.
    writeText(requests / (uuidFor(6).toString() + ".json"),
              writeJson(Json(impostor), JsonStyle::sorted));
    writeText(inbox.makeStagingFolder(uuidFor(5)) / "keep", "k");
    writeText(inbox.makeStagingFolder(uuidFor(6)) / "gone", "g");

    EXPECT_EQ(claimedIDs(inbox), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(std::filesystem::exists(requests / "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(requests / "garbage.json"));
    EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(uuidFor(4))));
    EXPECT_TRUE(std::filesystem::exists(inbox.stagingFolder(uuidFor(5))));
    EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(uuidFor(6))));
    // Only notes.txt is left; the claimed and the broken request files are all gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(requests),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(HandoffInboxTest, RequestFilesAreUntrustedInput) {
    HandoffInbox inbox(container_);
    const auto requests = inbox.requestsDirectory();
    std::filesystem::create_directories(requests);

    // Paths: only absolute regular files and folders survive.
    const auto fifo = folder_ / "pipe";
    // Besides being useless as a document, a pipe would block whoever opened it later to send it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto link = folder_ / "link-to-document";
    std::filesystem::create_symlink(document_, link);
    const auto folder = folder_ / "Documents";
    // The length of 12 is passed because the text contains a zero byte; without it the string
    // would end there as "/etc", an existing folder that would rightly be kept. The relative path,
    // the device, the pipe and the missing file each fail for a reason of their own.
    auto mixed = request(1, 1,
                         {document_.string(), "relative/report.pdf", "/dev/zero", fifo.string(),
                          (folder_ / "missing").string(), link.string(), folder.string(),
                          std::string("/etc\0/passwd", 12)});
    inbox.submit(mixed);
    // Nothing sendable left: refused like an empty request.
    inbox.submit(request(2, 1, {"/dev/zero", "etc/passwd"}));
    writeText(inbox.makeStagingFolder(uuidFor(2)) / "x", "x");

    // A link planted under a request's name is not followed; a file too large is not read.
    const auto secret = folder_ / "elsewhere.json";
    auto planted = request(3, 1);
    writeText(secret, writeJson(Json(planted), JsonStyle::sorted));
    // The target is a valid request whose id matches the link's name, so the link itself is the
    // only ground for refusal. Clearing it away must remove the link and leave the target in
    // place.
    std::filesystem::create_symlink(secret, requests / (uuidFor(3).toString() + ".json"));
    // The text alone is as long as the limit, so with the surrounding JSON the file is certain to
    // exceed it.
    auto huge = request(4, 1, {}, std::string(HandoffInbox::maxRequestSize, 'x'));
    writeText(requests / (uuidFor(4).toString() + ".json"),
              writeJson(Json(huge), JsonStyle::sorted));
    // A pipe under a request's name cannot block the claim.
    ASSERT_EQ(::mkfifo((requests / (uuidFor(5).toString() + ".json")).c_str(), 0600), 0);

    const auto claimed = inbox.claimAll(kNow);
    ASSERT_EQ(claimed.size(), 1u);
    // The link is kept under its own path instead of being replaced by its target, and the order
    // given in the request is preserved.
    EXPECT_EQ(claimed[0].paths,
              (std::vector<std::string>{document_.string(), link.string(), folder.string()}));
    EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(uuidFor(2))));
    EXPECT_TRUE(std::filesystem::exists(secret));
    // Refused entries leave the folder as well, whether they were files, a link or a pipe, so they
    // cannot pile up or be tried again.
    EXPECT_TRUE(std::filesystem::is_empty(requests));
}

// A name from a request must become a single path component before it is joined to the staging
// folder. Separators and the colon turn into dashes, and a name with nothing usable left becomes
// "Item".
TEST_F(HandoffInboxTest, NamesFromARequestAreSanitisedBeforeAnythingIsStaged) {
    HandoffInbox inbox(container_);
    const auto staging = inbox.makeStagingFolder(uuidFor(1));
    // The share program's steps: a unique safe name per item, then the copy.
    const std::vector<std::string> names{"../../escape.txt", "..",           "report.pdf",
                                         "report.pdf",       "a/b\\c:d.txt", "\x01\u202e",
                                         " .hidden.. "};
    std::set<std::string> used;
    for (const auto& name : names) {
        const auto safe = HandoffPlanner::uniqueName(name, used);
        // Each chosen name has to be recorded before the next one is asked for; otherwise the
        // second "report.pdf" would get the same name and overwrite the first copy.
        used.insert(safe);
        writeText(staging / safe, name);
    }
    // The name made of a control and a direction character is emptied and would be "Item", but
    // ".." already took that, so it gets "Item 2". From " .hidden.. " the outer spaces and the
    // final dots go, while the leading dot stays.
    EXPECT_EQ(used, (std::set<std::string>{"..-..-escape.txt", "Item", "report.pdf", "report 2.pdf",
                                           "a-b-c-d.txt", "Item 2", ".hidden"}));
    for (const auto& entry : std::filesystem::directory_iterator(staging))
        EXPECT_EQ(entry.path().parent_path(), staging);
    // Seven names gave seven entries, so no copy replaced another or landed outside the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(staging),
                            std::filesystem::directory_iterator()),
              7);
    EXPECT_FALSE(std::filesystem::exists(inbox.filesDirectory() / "escape.txt"));
}

TEST_F(HandoffInboxTest, UniqueNames) {
    struct Case {
        std::string name;
        std::set<std::string> existing;
        std::string expected;
    };
    const std::string longStem(300, 'a');
    // The counter starts at 2 and goes before the extension. A leading dot, an ending with a space
    // in it and one of 33 letters do not count as extensions, so there the number goes at the very
    // end. Names are limited to 255 bytes: 251 + 4 for ".txt", or 249 + 2 + 4 once " 2" has to
    // fit. Names that differ only in case are distinct.
    const std::vector<Case> cases{
        {"photo.jpg", {"photo.jpg", "photo 2.jpg"}, "photo 3.jpg"},
        {"", {}, "Item"},
        {"", {"Item"}, "Item 2"},
        {".profile", {".profile"}, ".profile 2"},
        {"notes.final version", {"notes.final version"}, "notes.final version 2"},
        {"a." + std::string(33, 'x'),
         {"a." + std::string(33, 'x')},
         "a." + std::string(33, 'x') + " 2"},
        {"Photo.JPG", {"photo.jpg"}, "Photo.JPG"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
        {longStem + ".txt", {}, std::string(251, 'a') + ".txt"},
        {longStem + ".txt", {std::string(251, 'a') + ".txt"}, std::string(249, 'a') + " 2.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandoffPlanner::uniqueName(c.name, c.existing), c.expected) << c.name;
    // Long names are cut between characters, never inside one.
    std::string accents;
    // Each round adds a plain e of one byte and a combining accent of two, 600 bytes in total,
    // which has to be shortened.
    for (int i = 0; i < 200; ++i)
        accents += "e\u0301";
    const auto cut = HandoffPlanner::uniqueName(accents, {});
    EXPECT_LE(cut.size(), 255u);
    // Each letter with its accent takes 3 bytes, so a remainder would mean that the cut separated
    // a letter from its accent or split the accent's bytes.
    EXPECT_EQ(cut.size() % 3, 0u);
}

// Tells places whose files may soon vanish or be out of reach, such as temporary folders, caches
// and the trash, from ordinary ones that can be used where they are.
TEST_F(HandoffInboxTest, NeedsCopy) {
    const std::string home = "/home/ann";
    struct Case {
        std::string path;
        bool expected;
    };
    // Folders match by whole components, so "/tmpfiles" is not under "/tmp". Paths are tidied
    // before the comparison: "~" becomes the home folder, and "/home/ann/Documents/../.cache/x"
    // counts as "/home/ann/.cache/x". The cache folder matters only directly below home, not
    // inside Documents.
    const std::vector<Case> cases{
        {"/tmp", true},
        {"/tmp/a.txt", true},
        {"/tmpfiles/a.txt", false},
        {"/var/tmp/x", true},
        {"/dev/shm/x", true},
        {"/scratch/mine/x", true},
        {"/run/user/1000/doc/x", true},
        {"/home/ann/.cache/thumbnails/x.png", true},
        {"~/.local/share/Trash/files/old.txt", true},
        {"/home/ann/.var/app/org.example.App/data/x", true},
        {"/home/ann/snap/firefox/common/x", true},
        {"/home/ann/Documents/../.cache/x", true},
        {"/home/ann//Documents/./x", false},
        {"/home/ann/Documents/.cache/x", false},
        {"/home/ann/Library/Caches/x", false},
        {"/home/ann/Pictures/Photos Library.photoslibrary/originals/a.heic", false},
        {"/private/var/folders/x", false},
    };
    for (const auto& c : cases) {
        // The trailing slash on the scratch folder is deliberate: it must match as if it were not
        // there.
        EXPECT_EQ(HandoffPlanner::needsCopy(c.path, home, "/scratch/mine/", "/run/user/1000"),
                  c.expected)
            << c.path;
    }
    // An empty folder argument must match nothing; taken as a prefix it would match every path.
    // The built-in places such as "/tmp" still apply.
    EXPECT_FALSE(HandoffPlanner::needsCopy("/home/ann/x", "", "", ""));
    EXPECT_TRUE(HandoffPlanner::needsCopy("/tmp/x", "", "", ""));
}

TEST_F(HandoffInboxTest, PurgeAndRemoveStaging) {
    HandoffInbox inbox(container_);
    inbox.purgeStaging(kNow);  // no folder: nothing happens
    const auto kept = inbox.makeStagingFolder(uuidFor(1));
    writeText(kept / "a", "a");
    // A loose file directly among the staging folders belongs to no request, and the purge has to
    // clear it too.
    writeText(inbox.filesDirectory() / "stray", "s");

    struct statx status {};
    ASSERT_EQ(
        ::statx(AT_FDCWD, kept.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status),
        0);
    // Not every file system records a creation time; the mask tells whether this one did, and the
    // modification time stands in if not.
    const auto& stamp = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    const auto created = timestampFromUnix(static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9);

    // The argument is a cutoff: an entry created exactly at that moment is kept, and only older
    // ones go.
    inbox.purgeStaging(created);
    EXPECT_TRUE(std::filesystem::exists(kept));
    // Ten seconds ahead puts everything made so far before the cutoff. The folder that holds the
    // entries must survive the purge itself.
    inbox.purgeStaging(wallClockNow() + Seconds(10));
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(inbox.filesDirectory() / "stray"));
    EXPECT_TRUE(std::filesystem::exists(inbox.filesDirectory()));

    inbox.makeStagingFolder(uuidFor(2));
    inbox.removeFiles(uuidFor(2));
    // Removing a second time finds nothing and must not throw, so callers need not keep track of
    // whether it was done.
    inbox.removeFiles(uuidFor(2));
    EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(uuidFor(2))));
}

TEST(AutomationOutboxTest, CanRemoveCopies) {
    // Without a transfer to look at, the second argument alone decides.
    EXPECT_FALSE(AutomationOutbox::canRemoveCopies(std::nullopt, false));
    EXPECT_TRUE(AutomationOutbox::canRemoveCopies(std::nullopt, true));

    TransferFileSnapshot failedFile;
    failedFile.state = TransferFileState::failed("x");
    struct Case {
        TransferState state;
        TransferDirection direction;
        bool withFailedFile;
        bool expected;
    };
    // The first two cases differ only in direction: a failed file keeps the copies of an outgoing
    // transfer but not of an incoming one. A cancelled or failed transfer releases them, and one
    // that is still waiting or running does not.
    const std::vector<Case> cases{
        {TransferState::finishedWithErrors(), TransferDirection::outgoing, true, false},
        {TransferState::finishedWithErrors(), TransferDirection::incoming, true, true},
        {TransferState::cancelled(), TransferDirection::outgoing, false, true},
        {TransferState::failed("x"), TransferDirection::outgoing, false, true},
        {TransferState::transferring(), TransferDirection::incoming, false, false},
        {TransferState::waitingForAcceptance(), TransferDirection::outgoing, false, false},
    };
    for (const auto& c : cases) {
        TransferSnapshot snapshot;
        snapshot.state = c.state;
        snapshot.direction = c.direction;
        if (c.withFailedFile)
            snapshot.files.push_back(failedFile);
        // The second argument stays false throughout, so each result comes from the transfer
        // itself.
        EXPECT_EQ(AutomationOutbox::canRemoveCopies(snapshot, false), c.expected);
    }
}

}  // namespace
}  // namespace tidewick::handoff_inbox_test
