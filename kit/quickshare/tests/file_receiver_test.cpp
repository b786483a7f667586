// The file receiver on a real folder: cleaned and unique names, chunk checks, nothing under a
// final name before it is complete, and clean-up that only deletes what it created.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/quickshare/file_receiver.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Kind, MIME type and id keep their defaults; the receiver tests need only a name, a payload ID
// and a size.
QSFileMetadata offeredReceiverFile(std::string name, std::int64_t payloadID, std::int64_t size) {
    QSFileMetadata file;
    file.name = std::move(name);
    file.payloadID = payloadID;
    file.size = size;
    return file;
}

// Sorted because a directory is listed in no particular order. Dot files are included, so
// temporary files show up in the comparisons as well.
std::vector<std::string> receiverFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes receiverBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(QSFileNamesTest, CleanedNames) {
    // UTF-8 for U+202E, which makes the text after it display from right to left. The name below
    // would be shown as "inexe.jpg", so the mark has to go for the real extension to be seen.
    const std::string rlo = "\xE2\x80\xAE";
    // Only the part after the last slash or backslash is kept, a colon becomes a dash, and leading
    // dots go so that the file isn't hidden. A name with nothing left becomes "File".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"../../etc/passwd", "passwd"},
        {"a\\b:c", "b-c"},
        {"...hidden", "hidden"},
        {"   ", "File"},
        {"///", "File"},
        {"in" + rlo + "gpj.exe", "ingpj.exe"},
        {"tab\there.txt", "tabhere.txt"},
        {"  photo.jpg \n", "photo.jpg"},
    };
    for (const auto& [offered, expected] : cases)
        EXPECT_EQ(QSFileNames::sanitizedFileName(offered), expected) << offered;

    const std::string longJpeg = std::string(300, 'a') + ".jpeg";
    const auto cut = QSFileNames::sanitizedFileName(longJpeg);
    // 305 bytes are cut to 255, the usual limit for one file name, and the cut comes out of the
    // stem: 250 letters and ".jpeg".
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with(".jpeg"));
    // A 17-letter ending is too long to be kept as an extension, so the whole name is simply cut
    // from the end and the dot goes with it.
    const std::string longExtension = std::string(300, 'b') + "." + std::string(17, 'x');
    EXPECT_EQ(QSFileNames::sanitizedFileName(longExtension), std::string(255, 'b'));
    // Multi-byte characters are never split.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9";
    const auto accentCut = QSFileNames::truncatedFileName(accents, 255);
    // Each accent is 2 bytes, so 127 of them make 254; the 255th byte would be half of another.
    EXPECT_EQ(accentCut.size(), 254u);
    // A numbered name stays within one name even with a long extension.
    const std::string longStem = std::string(238, 'c') + "." + std::string(16, 'e');
    // The name is already full at 238 + 1 + 16 = 255 bytes. The 5 bytes of " (12)" must come out
    // of the stem, not the extension.
    EXPECT_LE(QSFileNames::candidate(longStem, 12).size(), 255u);
    EXPECT_TRUE(QSFileNames::candidate(longStem, 12).ends_with(" (12)." + std::string(16, 'e')));
}

TEST(QSFileReceiverTest, DuplicatesGetNumberedNamesAndFilesAppearOnlyWhenComplete) {
    TempFolder folder;
    { std::ofstream(folder / "photo.jpg") << "old"; }
    const Bytes body = receiverBytes("hello");
    // The old photo.jpg lies one folder up and doesn't take the name in Downloads, so only the two
    // offers compete for it.
    QSFileReceiver receiver({offeredReceiverFile("photo.jpg", 11, 5), offeredReceiverFile("photo.jpg", 12, 5)},
                            folder.path() / "Downloads");
    const auto inbox = folder.path() / "Downloads";
    // Nothing before the first chunk, then only a hidden temporary file while receiving.
    EXPECT_TRUE(receiverFolderNames(inbox).empty());
    // The constructor has already made the folder, or listing it above would have thrown, but no
    // file is in it yet.
    EXPECT_TRUE(receiver.savedFileURLs().empty());
    // The arguments are payload ID, flags, offset, bytes and an optional modification time in
    // milliseconds. A flag of 1 marks the last chunk, and the result is the number of bytes taken.
    EXPECT_EQ(receiver.write(11, 0, 0, body, std::nullopt), 5);
    ASSERT_EQ(receiverFolderNames(inbox).size(), 1u);
    EXPECT_TRUE(receiverFolderNames(inbox)[0].starts_with(".tidewick-") &&
                receiverFolderNames(inbox)[0].ends_with(".part"));
    // All five bytes are already there, so this empty last chunk only completes the file. It also
    // brings the modification time checked further down.
    EXPECT_EQ(receiver.write(11, 1, 5, {}, 1'600'000'000'123), 0);
    EXPECT_EQ(receiver.write(12, 1, 0, body, std::nullopt), 5);
    EXPECT_TRUE(receiver.allDone());
    EXPECT_EQ(receiver.completedCount(), 2);
    EXPECT_EQ(receiver.savedFileURLs(), (std::vector<fs::path>{inbox / "photo.jpg", inbox / "photo (1).jpg"}));
    EXPECT_EQ(receiverFolderNames(inbox), (std::vector<std::string>{"photo (1).jpg", "photo.jpg"}));

    // A second transfer next to the existing ones.
    QSFileReceiver again({offeredReceiverFile("photo.jpg", 1, 0), offeredReceiverFile("photo.jpg", 2, 0)}, inbox);
    // A file of size 0 is completed by a single empty last chunk. Both earlier names are taken on
    // disk, so numbering goes on at 2.
    again.write(1, 1, 0, {}, std::nullopt);
    again.write(2, 1, 0, {}, std::nullopt);
    EXPECT_EQ(again.savedFileURLs(), (std::vector<fs::path>{inbox / "photo (2).jpg", inbox / "photo (3).jpg"}));

    struct stat info {};
    ASSERT_EQ(::stat((inbox / "photo.jpg").c_str(), &info), 0);
    // 1,600,000,000,123 ms split into whole seconds and 123 ms, which are 123,000,000 ns.
    EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123'000'000);
    // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back
    // at once. A umask of 022 leaves 0644, and 077 leaves 0600.
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~[] { const auto m = ::umask(0); ::umask(m); return m; }());
}

TEST(QSFileReceiverTest, ChunkChecks) {
    TempFolder folder;
    QSFileReceiver receiver({offeredReceiverFile("ten.bin", 5, 10), offeredReceiverFile("a.bin", 6, 4)}, folder.path());
    EXPECT_THROW(receiver.write(99, 0, 0, receiverBytes("x"), std::nullopt), QSReceiveError);
    try {
        receiver.write(99, 0, 0, {}, std::nullopt);
    } catch (const QSReceiveError& error) {
        EXPECT_EQ(error, QSReceiveError::unknownPayload(99));
    }
    // An empty chunk moves nothing on; a non-empty one does.
    EXPECT_EQ(receiver.write(5, 0, 0, {}, std::nullopt), 0);
    // The offset must equal the bytes received so far. After these six, a chunk at 0 is refused,
    // and the refusal leaves the file usable: the chunk at 6 is still taken.
    EXPECT_EQ(receiver.write(5, 0, 0, receiverBytes("123456"), std::nullopt), 6);
    EXPECT_THROW(receiver.write(5, 0, 0, receiverBytes("1"), std::nullopt), QSReceiveError);
    EXPECT_EQ(receiver.write(5, 0, 6, receiverBytes("7890"), std::nullopt), 4);
    try {
        // The offset is right this time, so the size is the only reason left to refuse the chunk.
        receiver.write(5, 0, 10, receiverBytes("!"), std::nullopt);
        ADD_FAILURE() << "a chunk past the size was written";
    } catch (const QSReceiveError& error) {
        EXPECT_EQ(error.kind(), QSReceiveErrorKind::tooLarge);
    }
    EXPECT_EQ(receiver.write(5, 1, 10, {}, std::nullopt), 0);
    // Once a file is complete, further chunks for it are ignored: the result is 0 with no error,
    // and the file stays as it is.
    EXPECT_EQ(receiver.write(5, 0, 10, receiverBytes("late"), std::nullopt), 0);
    // A last chunk before the announced size is a failure, not a short file.
    receiver.write(6, 0, 0, receiverBytes("ab"), std::nullopt);
    try {
        // Offset 2 matches what has arrived, so the failure can only come from the 2 of 4 bytes
        // still missing.
        receiver.write(6, 1, 2, {}, std::nullopt);
        ADD_FAILURE() << "a short file was completed";
    } catch (const QSReceiveError& error) {
        EXPECT_EQ(error.kind(), QSReceiveErrorKind::incomplete);
    }
    // Clean-up removes the unfinished a.bin, both from disk and from the list of saved files, and
    // keeps the completed ten.bin.
    receiver.removePartialFiles();
    EXPECT_EQ(receiver.savedFileURLs(), (std::vector<fs::path>{folder.path() / "ten.bin"}));
    EXPECT_EQ(receiverFolderNames(folder.path()), (std::vector<std::string>{"ten.bin"}));
}

TEST(QSFileReceiverTest, PlantedLinksAreNeverWrittenThroughNorDeleted) {
    TempFolder folder;
    const auto target = folder.path() / "target.txt";
    { std::ofstream(target) << "keep"; }
    const auto inbox = folder.path() / "in";
    fs::create_directories(inbox);
    fs::create_symlink(target, inbox / "note.txt");
    // A check that follows links would report this name as free, since the link's target doesn't
    // exist. The name still counts as taken.
    fs::create_symlink(folder.path() / "missing", inbox / "dangling.txt");
    QSFileReceiver receiver({offeredReceiverFile("note.txt", 1, 3), offeredReceiverFile("dangling.txt", 2, 3),
                             offeredReceiverFile("swap.txt", 3, 3)},
                            inbox);
    // One chunk at offset 0 flagged as last both fills and completes the file.
    receiver.write(1, 1, 0, receiverBytes("new"), std::nullopt);
    receiver.write(2, 1, 0, receiverBytes("new"), std::nullopt);
    EXPECT_EQ(receiver.savedFileURLs()[0], inbox / "note (1).txt");
    EXPECT_EQ(receiver.savedFileURLs()[1], inbox / "dangling (1).txt");
    std::string kept;
    std::ifstream(target) >> kept;
    // Had the data gone through the link, the target would now read "new".
    EXPECT_EQ(kept, "keep");

    // Another process replaces our temporary file: clean-up leaves its file alone.
    receiver.write(3, 0, 0, receiverBytes("ne"), std::nullopt);
    // For a file still being received, the list holds the path of its temporary file.
    const auto temporary = receiver.savedFileURLs()[2];
    fs::remove(temporary);
    { std::ofstream(temporary) << "theirs"; }
    // The name is the same but the file behind it is another, so clean-up can't go by the name
    // alone.
    receiver.removePartialFiles();
    EXPECT_TRUE(fs::exists(temporary));
}

// Files started together share a few descriptors: the least recently written is closed and
// reopened on its next chunk, and only if its name still holds the file we created.
TEST(QSFileReceiverTest, ManyFilesAtOnceHoldFewDescriptors) {
    TempFolder folder;
    // Eight more than may be open at once, so some files have to be closed while still incomplete.
    const int count = static_cast<int>(QSFileReceiver::maxOpenFiles) + 8;
    std::vector<QSFileMetadata> offered;
    for (int i = 0; i < count; ++i)
        offered.push_back(offeredReceiverFile("f" + std::to_string(i) + ".txt", 100 + i, 4));
    QSFileReceiver receiver(offered, folder.path());
    EXPECT_EQ(receiver.openFileCount(), 0u);
    // Writing in turn is the hardest order for this limit: when a file's second piece comes, it
    // has been closed to make room for others and must be reopened. "ab" goes to offset 0 and "c"
    // to offset 2.
    for (const std::string_view piece : {"ab", "c"}) {
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(receiver.write(100 + i, 0, piece == "ab" ? 0 : 2, receiverBytes(piece),
                                     std::nullopt),
                      static_cast<std::int64_t>(piece.size()));
            EXPECT_LE(receiver.openFileCount(), QSFileReceiver::maxOpenFiles);
        }
    }
    // The first file was closed long ago; its name now holds someone else's file.
    const auto first = receiver.savedFileURLs()[0];
    fs::remove(first);
    { std::ofstream(first) << "theirs"; }
    try {
        // Offset and size fit the announced 4 bytes, so the error can only come from reopening the
        // replaced file.
        receiver.write(100, 1, 3, receiverBytes("d"), std::nullopt);
        ADD_FAILURE() << "wrote into a replaced file";
    } catch (const QSReceiveError& error) {
        EXPECT_EQ(error.kind(), QSReceiveErrorKind::io);
    }
    for (int i = 1; i < count; ++i)
        receiver.write(100 + i, 1, 3, receiverBytes("d"), std::nullopt);
    // Completing a file gives its descriptor back, and the replaced file was not left open either.
    EXPECT_EQ(receiver.openFileCount(), 0u);
    EXPECT_EQ(receiver.completedCount(), count - 1);
    for (int i = 1; i < count; ++i) {
        std::string content;
        std::ifstream(folder / ("f" + std::to_string(i) + ".txt")) >> content;
        // The pieces were written across closing and reopening, so this also shows that reopening
        // neither empties a file nor loses its position.
        EXPECT_EQ(content, "abcd");
    }
    receiver.removePartialFiles();
    std::string theirs;
    std::ifstream(first) >> theirs;
    // The replaced file counts as unfinished, yet clean-up must not delete or change what now
    // bears its name.
    EXPECT_EQ(theirs, "theirs");
}

TEST(QSFileReceiverTest, CreationFailureLeavesNothing) {
    TempFolder folder;
    // A regular file where a folder is needed makes creation fail for every user, root included,
    // unlike the permission case below.
    const auto blocked = folder.path() / "file-in-the-way";
    { std::ofstream(blocked) << "x"; }
    try {
        QSFileReceiver receiver({offeredReceiverFile("a", 1, 1)}, blocked / "sub");
        ADD_FAILURE() << "created inside a file";
    } catch (const QSReceiveError& error) {
        EXPECT_EQ(error.kind(), QSReceiveErrorKind::io);
    }
    const auto readOnly = folder.path() / "ro";
    fs::create_directories(readOnly);
    // Read and execute still let the folder be listed and entered, but nothing can be created in
    // it.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not held back by permission bits, so the case would prove nothing there.
    if (::geteuid() != 0) {
        try {
            // The folder already exists, and still the constructor has to fail: the problem must
            // show before any chunk arrives.
            QSFileReceiver receiver({offeredReceiverFile("a.txt", 1, 1)}, readOnly);
            ADD_FAILURE() << "created in a read-only folder";
        } catch (const QSReceiveError& error) {
            EXPECT_EQ(error.text(), "Can't create \u201C" "a.txt\u201D in " + readOnly.string() + ".");
        }
    }
    // Files in a read-only folder can't be deleted, so access is given back before the temporary
    // folder goes out of scope.
    fs::permissions(readOnly, fs::perms::owner_all);
}

}  // namespace
}  // namespace tidewick
