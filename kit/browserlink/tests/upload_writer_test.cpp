/*
 * Exercises the naming rules for uploaded files and the writer that turns pieces of chunks into
 * finished files, on a real temporary folder. A test announces files to a writer, calls prepare(),
 * writes pieces by client ID and chunk index, and completes each chunk; completing the last
 * outstanding one gives the saved path. The expectations cover what lies on disk as well as what
 * is returned, so hidden partial files, taken names and open handles are checked too. Replaceable
 * file system hooks stand in for conditions that are hard to produce for real, such as a full
 * volume or a name taken at the last moment.
 */
#include "kit/browserlink/upload_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <regex>
#include <thread>

#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using UploadKind = BrowserLinkUploadErrorKind;
using Writer = BrowserLinkUploadWriter;

TEST(BrowserLinkNamingTest, SanitizedNames) {
    const std::string longStem(300, 'a');
    const std::string longExtension(40, 'e');
    // Both kinds of slash separate path parts and a trailing one is ignored, while a colon is
    // merely dropped. Names with nothing left fall back to "File". In "  . spaced .txt " the outer
    // spaces and the leading dot go, but the space behind that dot stays. Invisible and control
    // characters vanish, whereas an invalid byte becomes U+FFFD.
    const struct {
        std::string raw;
        std::string expected;
    } rows[] = {
        {"../../etc/hosts", "hosts"},
        {"a\\b\\c.txt", "c.txt"},
        {"C:\\Users\\x\\a.jpg", "a.jpg"},
        {"photos/2024/", "2024"},
        {".profile", "profile"},
        {"...", "File"},
        {"   ", "File"},
        {"", "File"},
        {"/", "File"},
        {"..", "File"},
        {"a:b.txt", "ab.txt"},
        {"a\u200Bb.txt", "ab.txt"},
        {"\u202Egpj.exe", "gpj.exe"},
        {"\uFEFFx\u00AD.txt", "x.txt"},
        {"tab\there\x7F.txt", "tabhere.txt"},
        {"  . spaced .txt ", " spaced .txt"},
        {"caf\u00E9 \U0001F600.png", "caf\u00E9 \U0001F600.png"},
        {"bad\xFF.txt", "bad\uFFFD.txt"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BrowserLinkNaming::sanitizedFileName(row.raw), row.expected) << row.raw;

    // 300 letters plus ".jpg" make 304 bytes. The limit of 255 is met by shortening the stem to
    // 251 letters, so the extension survives.
    const std::string jpg = BrowserLinkNaming::sanitizedFileName(longStem + ".jpg");
    EXPECT_EQ(jpg.size(), 255u);
    EXPECT_TRUE(jpg.ends_with("a.jpg"));
    // Here the part after the dot is 340 bytes long, too much to keep as an extension, so the name
    // is cut at its end and still begins with "x.e".
    const std::string cut = BrowserLinkNaming::sanitizedFileName("x." + longExtension + longStem);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_TRUE(cut.starts_with("x.e"));
    // Characters are never split: 200 two-byte letters with a short extension.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\u00E9";
    // ".txt" leaves 251 bytes for the stem, an odd number, so at most 125 two-byte letters fit and
    // the name ends up below 255 bytes. That is why the size is not compared for equality.
    const std::string widened = BrowserLinkNaming::sanitizedFileName(wide + ".txt");
    EXPECT_LE(widened.size(), 255u);
    EXPECT_TRUE(widened.ends_with("\u00E9.txt"));
}

TEST(BrowserLinkNamingTest, NumberedNames) {
    EXPECT_EQ(BrowserLinkNaming::numbered("report.pdf", 2), "report (2).pdf");
    EXPECT_EQ(BrowserLinkNaming::numbered("notes", 3), "notes (3)");
    // Only the last dot starts the extension, so the number lands between ".tar" and ".gz".
    EXPECT_EQ(BrowserLinkNaming::numbered("report.tar.gz", 1), "report.tar (1).gz");
    // A trailing dot has no extension behind it, so the number goes at the very end.
    EXPECT_EQ(BrowserLinkNaming::numbered("notes.", 1), "notes. (1)");
    // Zero and negative numbers leave the name as it is, which lets the first attempt use the
    // plain name.
    EXPECT_EQ(BrowserLinkNaming::numbered("a.txt", 0), "a.txt");
    EXPECT_EQ(BrowserLinkNaming::numbered("a.txt", -4), "a.txt");
}

class UploadWriterTest : public ::testing::Test {
protected:
    // One level below the temporary root, so a test can tell whether prepare() made the folder and
    // whether anything was written outside it.
    fs::path folder() const { return temp_.path() / "in"; }

    // The small default chunk size lets short strings span several chunks: 10 bytes become chunks
    // of 4, 4 and 2.
    std::unique_ptr<Writer> makeWriter(std::vector<BrowserLinkIncomingFile> files, std::uint64_t chunkSize = 4,
                                       Writer::FileSystem fileSystem = Writer::FileSystem::standard()) {
        return std::make_unique<Writer>(folder(), files, chunkSize, std::move(fileSystem));
    }

    // The name is passed as a client would send it, path parts included, so a test can announce
    // "../../third.txt" and check where the file lands.
    static BrowserLinkIncomingFile file(std::string id, std::string name, std::uint64_t size) {
        return BrowserLinkIncomingFile::fromClientID(std::move(id), name, size);
    }

    // Writes every chunk of `id` from `data`, in the given order of chunk indices.
    static std::optional<fs::path> upload(Writer& writer, const std::string& id, const std::string& data,
                                          std::vector<std::int64_t> order) {
        // Holds the answer to the last completed chunk only: a path if that chunk finished the
        // file, nullopt while others are outstanding.
        std::optional<fs::path> result;
        for (const auto index : order) {
            const auto length = writer.expectedLength(id, index);
            EXPECT_TRUE(length.has_value()) << index;
            // Every chunk but the last is full, so the offset is index times chunk size. For
            // "0123456789" and chunk size 4, index 2 starts at byte 8 and takes the remaining 2
            // bytes.
            const std::string chunk = data.substr(static_cast<std::size_t>(index) * writer.chunkSize(), *length);
            // Two pieces per chunk, the second first, as interleaved requests may deliver them.
            const std::size_t half = chunk.size() / 2;
            // For a one-byte chunk half is 0: this call then carries the whole chunk and the next
            // one an empty piece, which the writer has to accept.
            writer.write(asBytes(chunk).subspan(half), id, index, half);
            writer.write(asBytes(chunk).first(half), id, index, 0);
            result = writer.completeChunk(id, index);
        }
        return result;
    }

    // Directory order is unspecified, so the names are sorted before they are compared. Hidden
    // partial files are listed as well, which lets tests notice leftovers. The folder must exist,
    // otherwise the iterator throws.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    testing::TempFolder temp_;
};

TEST_F(UploadWriterTest, ChunkLengths) {
    auto writer = makeWriter({file("c1", "empty", 0), file("c2", "exact", 4), file("c3", "more", 5)});
    // An empty file still has one chunk, of length 0, so that it can be completed like the others.
    // A size that is an exact multiple gets no extra empty chunk: 4 bytes make one chunk, 5 bytes
    // make chunks of 4 and 1. Indices outside the file and unknown IDs have no length.
    const struct {
        std::string id;
        std::int64_t index;
        std::optional<std::uint64_t> expected;
    } rows[] = {
        {"c1", 0, 0},  {"c1", 1, std::nullopt}, {"c1", -1, std::nullopt}, {"c2", 0, 4},
        {"c2", 1, std::nullopt}, {"c3", 0, 4}, {"c3", 1, 1}, {"c3", 2, std::nullopt}, {"zz", 0, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(writer->expectedLength(row.id, row.index), row.expected) << row.id << " " << row.index;
    EXPECT_EQ(writer->files().at("c3").chunkCount, 2u);
    // A size near the top of the range needs no overflowing sum for its chunk count.
    auto huge = makeWriter({file("h", "h", UINT64_MAX)}, 8'388'608);
    // Rounding up by first adding chunk size minus one would wrap around here. The chunk size is
    // 2^23, so the quotient is 2^41 - 1 and the count 2^41; the last chunk is one byte short of
    // full.
    EXPECT_EQ(huge->files().at("h").chunkCount, UINT64_MAX / 8'388'608 + 1);
    EXPECT_EQ(huge->expectedLength("h", static_cast<std::int64_t>(UINT64_MAX / 8'388'608)), UINT64_MAX % 8'388'608);
    // Chunk counts come from dividing by the chunk size, so zero is refused on construction.
    EXPECT_THROW(Writer(folder(), {file("a", "a", 1)}, 0), std::invalid_argument);
}

TEST_F(UploadWriterTest, FilesArriveOutOfOrderAndKeepTheAnnouncedOrder) {
    auto writer = makeWriter({file("c1", "first.txt", 10), file("c2", "empty.bin", 0),
                              file("c3", "../../third.txt", 5)});
    writer->prepare();
    // The folder, and no partial file until a file's first piece: then one, hidden.
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(writer->openHandleCount(), 0u);
    writer->write(asBytes("01"), "c1", 0, 0);
    // A leading dot hides the file, followed by up to 80 characters of name, eight characters from
    // a URL-safe set and a fixed suffix.
    const std::regex partial(R"(^\.[^/]{1,80}\.[A-Za-z0-9_-]{8}\.tidewick-partial$)");
    ASSERT_EQ(names().size(), 1u);
    EXPECT_TRUE(std::regex_match(names()[0], partial)) << names()[0];
    EXPECT_EQ(writer->openHandleCount(), 1u);

    // Chunk 1 is the single byte "o". The file is finished by chunk 0, so completion depends on
    // which chunks are in and not on reaching the last index.
    EXPECT_EQ(upload(*writer, "c3", "hello", {1, 0}), folder() / "third.txt");
    // Chunks 2 and 0 are in, bytes 4 to 7 are still missing, and so no path is returned.
    EXPECT_EQ(upload(*writer, "c1", "0123456789", {2, 0}), std::nullopt);
    EXPECT_FALSE(writer->isFinished("c1"));
    // An index outside the file is refused and never counts towards finishing it.
    for (const std::int64_t bad : {-1, 3, 1'000}) {
        try {
            writer->completeChunk("c1", bad);
            FAIL() << "took chunk " << bad;
        } catch (const BrowserLinkUploadError& error) {
            EXPECT_EQ(error.kind(), UploadKind::badChunk);
        }
    }
    // The same chunk again is rewritten in place and counted once.
    EXPECT_EQ(upload(*writer, "c1", "0123456789", {0}), std::nullopt);
    // Chunk 0 has 4 bytes and chunk 2 has 2. Adding the repeated chunk 0 once more would give 10
    // and make the file look complete.
    EXPECT_EQ(writer->files().at("c1").bytesWritten, 6u);
    EXPECT_EQ(upload(*writer, "c1", "0123456789", {1}), folder() / "first.txt");
    EXPECT_EQ(writer->openHandleCount(), 0u);
    // An empty file never receives a write, so completing its only chunk has to create it.
    EXPECT_EQ(writer->completeChunk("c2", 0), folder() / "empty.bin");

    // The files finished in the order third, first, empty; the list follows the announcement
    // instead.
    EXPECT_EQ(writer->savedURLs(), (std::vector<fs::path>{folder() / "first.txt", folder() / "empty.bin",
                                                          folder() / "third.txt"}));
    EXPECT_EQ(writer->totalBytesWritten(), 15u);
    EXPECT_EQ(names(), (std::vector<std::string>{"empty.bin", "first.txt", "third.txt"}));
    EXPECT_EQ(toString(testing::readFile(folder() / "first.txt")), "0123456789");
    EXPECT_EQ(toString(testing::readFile(folder() / "third.txt")), "hello");
    EXPECT_TRUE(fs::is_empty(folder() / "empty.bin"));
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "first.txt").c_str(), &info), 0);
    // Uploaded files must not carry any execute bit.
    EXPECT_EQ(info.st_mode & 0111, 0u);

    // A finished file takes nothing more; completing it again gives its place.
    try {
        writer->write(asBytes("x"), "c1", 0, 0);
        FAIL() << "a finished file took data";
    } catch (const BrowserLinkUploadError& error) {
        EXPECT_EQ(error.kind(), UploadKind::unknownFile);
    }
    // A client that repeats its last request gets the same path again and no second copy.
    EXPECT_EQ(writer->completeChunk("c1", 0), folder() / "first.txt");
    EXPECT_THROW(writer->completeChunk("nope", 0), BrowserLinkUploadError);
}

TEST_F(UploadWriterTest, TakenNamesGetTheNextNumberAndNothingIsReplaced) {
    fs::create_directories(folder());
    testing::writeFile(folder() / "report.pdf", asBytes("old"));
    testing::writeFile(folder() / "report (1).pdf", asBytes("old1"));
    testing::writeFile(folder() / "notes", asBytes("n"));
    // A planted link under the plain name is an item too: never followed, never replaced.
    fs::create_symlink(temp_.path() / "outside.txt", folder() / "a.txt");
    auto writer = makeWriter({file("r", "report.pdf", 3), file("n", "notes", 1), file("a", "a.txt", 1)});
    writer->prepare();
    EXPECT_EQ(upload(*writer, "r", "new", {0}), folder() / "report (2).pdf");
    EXPECT_EQ(upload(*writer, "n", "x", {0}), folder() / "notes (1)");
    EXPECT_EQ(upload(*writer, "a", "y", {0}), folder() / "a (1).txt");
    EXPECT_EQ(toString(testing::readFile(folder() / "report.pdf")), "old");
    EXPECT_EQ(toString(testing::readFile(folder() / "report (1).pdf")), "old1");
    // The link dangles, so writing through it would have created its target. A plain existence
    // check follows links and would call the name free.
    EXPECT_FALSE(fs::exists(temp_.path() / "outside.txt"));
    EXPECT_TRUE(fs::is_symlink(folder() / "a.txt"));
}

TEST_F(UploadWriterTest, NameTakenBetweenCheckAndMoveGoesToTheNextNumber) {
    Writer::FileSystem fileSystem = Writer::FileSystem::standard();
    int moves = 0;
    // The hook runs after a candidate was found free and before the file is moved there. It
    // occupies photo.jpg and photo (1).jpg, so the third attempt, photo (2).jpg, is the first that
    // can succeed. The move itself therefore has to refuse an existing target.
    fileSystem.beforeMove = [&](const fs::path& candidate) {
        // Another program takes the first two free names just before each move.
        if (++moves <= 2)
            testing::writeFile(candidate, asBytes("theirs"));
    };
    auto writer = makeWriter({file("c", "photo.jpg", 4)}, 4, fileSystem);
    writer->prepare();
    EXPECT_EQ(upload(*writer, "c", "mine", {0}), folder() / "photo (2).jpg");
    EXPECT_EQ(toString(testing::readFile(folder() / "photo.jpg")), "theirs");
    EXPECT_EQ(toString(testing::readFile(folder() / "photo (1).jpg")), "theirs");
    EXPECT_EQ(toString(testing::readFile(folder() / "photo (2).jpg")), "mine");
}

TEST_F(UploadWriterTest, ConcurrentFinishesOfOneNameKeepEveryFile) {
    constexpr int writers = 8;
    std::vector<std::unique_ptr<Writer>> batch;
    for (int i = 0; i < writers; ++i) {
        batch.push_back(makeWriter({file("c", "../same.txt", 2)}, 2));
        batch.back()->prepare();
        // Two digits per writer, 10 to 17, fill the single chunk and show later whose file is
        // whose.
        batch.back()->write(asBytes(std::to_string(10 + i)), "c", 0, 0);
    }
    std::vector<std::optional<fs::path>> results(writers);
    std::vector<std::thread> threads;
    std::atomic<int> ready = 0;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Spinning until all threads have started makes the completions overlap as closely as
            // possible. Each thread uses its own writer and its own result slot, so the test needs
            // no lock.
            while (ready < writers) {
            }
            results[static_cast<std::size_t>(i)] = batch[static_cast<std::size_t>(i)]->completeChunk("c", 0);
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> contents;
    for (int i = 0; i < writers; ++i) {
        ASSERT_TRUE(results[static_cast<std::size_t>(i)]);
        EXPECT_EQ(results[static_cast<std::size_t>(i)]->parent_path(), folder());
        EXPECT_EQ(toString(testing::readFile(*results[static_cast<std::size_t>(i)])), std::to_string(10 + i));
        contents.insert(results[static_cast<std::size_t>(i)]->filename().string());
    }
    // The set drops duplicates, so eight entries mean eight different names. Eight items in the
    // folder also mean that no partial file was left behind.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(writers));
    EXPECT_EQ(names().size(), static_cast<std::size_t>(writers));
    EXPECT_TRUE(contents.contains("same.txt"));
}

TEST_F(UploadWriterTest, DiscardRemovesOnlyUnfinishedPartialFiles) {
    fs::create_directories(folder());
    testing::writeFile(folder() / "keep.me", asBytes("k"));
    auto writer = makeWriter({file("a", "done.txt", 2), file("b", "half.txt", 8)});
    writer->prepare();
    upload(*writer, "a", "ok", {0});
    // Only the first of two chunks arrives, so this file keeps its partial file and its open
    // handle until discard().
    upload(*writer, "b", "12345678", {0});
    EXPECT_EQ(writer->openHandleCount(), 1u);
    writer->discard();
    EXPECT_EQ(writer->openHandleCount(), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"done.txt", "keep.me"}));
    // Discarding twice is allowed and changes nothing further.
    writer->discard();
    EXPECT_EQ(names(), (std::vector<std::string>{"done.txt", "keep.me"}));
}

TEST_F(UploadWriterTest, FreeSpaceIsCheckedAgainstTheWholeBatch) {
    // The sizes 4 and 6 add up to 10: exactly that much room is enough, one byte less is not,
    // though either file alone would fit in 9.
    for (const auto& [free, fails] : std::vector<std::pair<std::uint64_t, bool>>{{10, false}, {9, true}}) {
        Writer::FileSystem fileSystem;
        fileSystem.freeSpace = [free = free](const fs::path&) { return std::optional<std::uint64_t>(free); };
        auto writer = makeWriter({file("a", "a", 4), file("b", "b", 6)}, 4, fileSystem);
        if (fails) {
            try {
                writer->prepare();
                FAIL() << "prepared without room";
            } catch (const BrowserLinkUploadError& error) {
                EXPECT_EQ(error.kind(), UploadKind::notEnoughSpace);
                EXPECT_STREQ(error.what(), "There isn't enough space on this computer.");
            }
        } else {
            writer->prepare();
            writer->discard();
        }
    }
    // Sizes whose sum passes 64 bits never fit, whatever the volume says.
    Writer::FileSystem unlimited;
    // The sum would wrap around to 0 and seem to fit anywhere.
    auto writer = makeWriter({file("a", "a", UINT64_MAX), file("b", "b", 1)}, 4, unlimited);
    EXPECT_THROW(writer->prepare(), BrowserLinkUploadError);
    // Listing works because the first round of the loop above already made the folder.
    EXPECT_TRUE(names().empty());
}

TEST_F(UploadWriterTest, WriteFailuresAreReported) {
    // FAIL returns from the lambda only, so the checks after a call still run.
    auto expectWriteFailed = [](Writer& writer, const std::string& id) {
        try {
            writer.write(asBytes("abcd"), id, 0, 0);
            FAIL() << "wrote " << id;
        } catch (const BrowserLinkUploadError& error) {
            EXPECT_EQ(error.kind(), UploadKind::writeFailed);
        }
    };
    // A partial file removed behind the writer's back, after its handle made way for others,
    // is not made again.
    std::vector<BrowserLinkIncomingFile> files;
    // One file more than the handle limit, so opening the last one forces an earlier handle to
    // close. c0 is the one used longest ago.
    for (std::size_t i = 0; i <= Writer::maximumOpenHandles; ++i)
        files.push_back(file("c" + std::to_string(i), "f", 8));
    auto writer = makeWriter(files);
    writer->prepare();
    for (const auto& spec : files)
        writer->write(asBytes("ab"), spec.clientID, 0, 0);
    const fs::path removed = writer->files().at("c0").partialURL;
    ASSERT_TRUE(fs::remove(removed));
    // The write has to open the partial file again. Creating a new one instead would silently lose
    // the "ab" written before.
    expectWriteFailed(*writer, "c0");
    EXPECT_FALSE(fs::exists(removed));
    writer->discard();
    // The folder gone before a file's first piece: nothing is made anywhere.
    auto late = makeWriter({file("a", "a.txt", 4)});
    late->prepare();
    // Removes an empty folder only, so it relies on the discard() above having cleared the partial
    // files.
    fs::remove(folder());
    expectWriteFailed(*late, "a");
    EXPECT_FALSE(fs::exists(folder()));
    // A folder that takes no new files fails before any byte (root may write anywhere).
    if (::geteuid() != 0) {
        fs::create_directories(folder());
        fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
        auto readOnly = makeWriter({file("a", "a.txt", 4)});
        try {
            readOnly->prepare();
            ADD_FAILURE() << "prepared in a read-only folder";
        } catch (const BrowserLinkUploadError& error) {
            EXPECT_EQ(error.kind(), UploadKind::writeFailed);
        }
        fs::permissions(folder(), fs::perms::owner_all);
    }
    // A folder that cannot be made passes the file system's error on.
    testing::writeFile(temp_.path() / "blocker", asBytes("x"));
    // The parent is a regular file, so no folder can be made below it, whoever runs the test.
    Writer blocked(temp_.path() / "blocker" / "in", {file("a", "a", 1)}, 4);
    EXPECT_THROW(blocked.prepare(), fs::filesystem_error);
}

TEST_F(UploadWriterTest, OpenHandlesAreBounded) {
    std::vector<BrowserLinkIncomingFile> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(file("c" + std::to_string(i), "f" + std::to_string(i), 8));
    auto writer = makeWriter(files);
    writer->prepare();
    // The round doubles as the chunk index: all files get their first half before any gets its
    // second. Files whose handles were closed in between must be opened again without losing that
    // first half.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            const std::string id = "c" + std::to_string(i);
            upload(*writer, id, "ABCDEFGH", {round});
            EXPECT_LE(writer->openHandleCount(), Writer::maximumOpenHandles);
        }
    }
    EXPECT_EQ(writer->savedURLs().size(), 40u);
    EXPECT_EQ(toString(testing::readFile(folder() / "f39")), "ABCDEFGH");
}

TEST_F(UploadWriterTest, ModificationDateIsApplied) {
    auto writer = makeWriter({BrowserLinkIncomingFile::fromClientID("c", "dated.txt", 1, timestampFromUnix(1'600'000'000.5))});
    writer->prepare();
    const auto saved = upload(*writer, "c", "d", {0});
    ASSERT_TRUE(saved);
    struct stat info {};
    ASSERT_EQ(::stat(saved->c_str(), &info), 0);
    // Only whole seconds are compared; the half second in the requested date is left out of the
    // check.
    EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
}

TEST_F(UploadWriterTest, ModificationDatesOutOfRangeAreIgnored) {
    // Besides infinities and NaN, 9.3e18 lies just past the largest signed 64-bit value, about
    // 9.22e18, so converting it to whole seconds would be undefined.
    const double unusable[] = {1e97, -1e97, HUGE_VAL, -HUGE_VAL, std::nan(""), 9.3e18, -9.3e18};
    std::vector<BrowserLinkIncomingFile> files;
    for (std::size_t i = 0; i < std::size(unusable); ++i)
        files.push_back(BrowserLinkIncomingFile::fromClientID("c" + std::to_string(i), "dated.txt",
                                                              1, timestampFromUnix(unusable[i])));
    auto writer = makeWriter(files);
    writer->prepare();
    const std::time_t started = ::time(nullptr);
    for (std::size_t i = 0; i < std::size(unusable); ++i) {
        const auto saved = upload(*writer, "c" + std::to_string(i), "d", {0});
        ASSERT_TRUE(saved) << unusable[i];
        // Saved with the time it was written.
        struct stat info {};
        ASSERT_EQ(::stat(saved->c_str(), &info), 0);
        // A minute of slack on both sides allows for file system timestamps that differ slightly
        // from the clock read here.
        EXPECT_GE(info.st_mtim.tv_sec, started - 60) << unusable[i];
        EXPECT_LE(info.st_mtim.tv_sec, ::time(nullptr) + 60) << unusable[i];
    }
}

// A name that is one character longer than the limit is cut inside that character, also when
// the name is taken and gets a number.
TEST_F(UploadWriterTest, OneOverlongCharacterStillNamesTheFile) {
    // U+0301 is a combining accent of two bytes that joins the letter before it. 200 of them make
    // one visible character of 401 bytes, and with ".txt" a name of 405. Refusing to cut inside a
    // character would leave nothing of the stem.
    std::string name = "a";
    for (int i = 0; i < 200; ++i)
        name += "\xCC\x81";
    name += ".txt";
    auto writer = makeWriter({file("c1", name, 1), file("c2", name, 1)});
    writer->prepare();
    const auto first = upload(*writer, "c1", "x", {0});
    const auto second = upload(*writer, "c2", "y", {0});
    ASSERT_TRUE(first && second);
    for (const auto& saved : {*first, *second}) {
        const std::string savedName = saved.filename().string();
        EXPECT_TRUE(savedName.starts_with("a\xCC\x81")) << savedName;
        EXPECT_LE(savedName.size(), 255u);
    }
    // The number needs 4 bytes more, so the stem may take at most 247 bytes here, against 251 for
    // the first file. Numbering has to shorten the stem again and must not push the name past the
    // limit.
    EXPECT_TRUE(second->filename().string().ends_with(" (1).txt"));
}

}  // namespace
}  // namespace tidewick
