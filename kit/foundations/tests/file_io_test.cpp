/*
 * Tests hashing, free-space lookup, out-of-space detection and quarantine marking by comparing
 * them with what the system's own tools and calls report: `sha256sum`, `df`, `tail`, `head` and
 * extended attributes. The fixture gives each test an empty directory, `writeRandomFile` fills it
 * with repeatable bytes, and for digests a shell command over the same file supplies the expected
 * value. Tests that need root, a mount or user attributes skip themselves where the system
 * refuses.
 */
#include "kit/foundations/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>

#include "kit/common/random.h"
#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {
namespace fs = std::filesystem;

std::string shell(const std::string& command) {
    auto result = testing::runCommand(command);
    EXPECT_EQ(result.status, 0) << command;
    return result.output;
}

// The digest `sha256sum` prints for what `command` writes to its standard output.
std::string sha256sumOf(const std::string& command) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits; cutting there drops the file-name column
    // that `sha256sum` prints after it.
    return shell(command + " | sha256sum").substr(0, 64);
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Listing the directory needs a descriptor itself, which is counted too. Compare two counts with
// each other, never one with a fixed number.
std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class FileIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep simultaneous runs apart; what a crashed run left under the
        // same name is removed before the directory is made.
        dir_ = fs::temp_directory_path() /
               ("tidewick-file-io-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path writeRandomFile(const std::string& name, std::size_t size, std::uint64_t seed = 1) {
        SeededRandom random(seed);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; i += 8) {
            auto word = random.next();
            // The last word is cut to what remains: for size 10 the second pass has i = 8 and
            // copies 2 bytes, not 8.
            std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
        }
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

TEST_F(FileIOTest, ChunkSizesAndUncachedThreshold) {
    // 67'108'864 is 64 MiB: from there on the buffer is 4 MiB, one byte below it still 1 MiB.
    // Sizes of 0 and -1 get 1 MiB as well.
    const std::pair<std::int64_t, std::int64_t> table[] = {{-1, 1'048'576},
                                                           {0, 1'048'576},
                                                           {67'108'863, 1'048'576},
                                                           {67'108'864, 4'194'304},
                                                           {1'073'741'824, 4'194'304}};
    for (auto [size, chunk] : table)
        EXPECT_EQ(FileIO::bufferSize(size), chunk) << size;

    auto handle = FileHandle::openForReading(writeRandomFile("small", 10));
    // The file holds only 10 bytes; the size passed in decides, and exactly 1 GiB already counts
    // as large.
    EXPECT_FALSE(FileIO::applyNoCache(handle.fd(), 1'073'741'823));
    EXPECT_TRUE(FileIO::applyNoCache(handle.fd(), 1'073'741'824));
}

TEST_F(FileIOTest, OutOfSpaceIsRecognisedThroughNestedErrors) {
    // An error number means something only within its category, so ENOSPC from this one must not
    // count.
    struct OtherCategory : std::error_category {
        const char* name() const noexcept override { return "other"; }
        std::string message(int) const override { return "other"; }
    } other;
    EXPECT_TRUE(FileIO::isOutOfSpace(std::error_code(ENOSPC, std::generic_category())));
    EXPECT_TRUE(FileIO::isOutOfSpace(std::error_code(ENOSPC, std::system_category())));
    EXPECT_TRUE(FileIO::isOutOfSpace(std::error_code(EDQUOT, std::generic_category())));
    EXPECT_FALSE(FileIO::isOutOfSpace(std::error_code(ENOSPC, other)));
    EXPECT_FALSE(FileIO::isOutOfSpace(std::error_code(EIO, std::generic_category())));

    // Builds an outer `Error` that carries the `filesystem_error` as its nested exception, and
    // returns the outer one. `isOutOfSpace` has to unwrap it to reach the code.
    auto wrapped = [](std::error_code cause) {
        try {
            try {
                throw fs::filesystem_error("Could not write", "/x", cause);
            } catch (...) {
                std::throw_with_nested(Error("Saving the file failed"));
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_TRUE(FileIO::isOutOfSpace(wrapped(std::error_code(ENOSPC, std::generic_category()))));
    EXPECT_FALSE(FileIO::isOutOfSpace(wrapped(std::error_code(EACCES, std::generic_category()))));
    // Message text alone proves nothing, a thrown `int` has no code to look at, and a null pointer
    // holds no exception: each gives false.
    EXPECT_FALSE(FileIO::isOutOfSpace(std::make_exception_ptr(Error("No space left"))));
    EXPECT_FALSE(FileIO::isOutOfSpace(std::make_exception_ptr(42)));
    EXPECT_FALSE(FileIO::isOutOfSpace(std::exception_ptr()));
}

TEST_F(FileIOTest, AvailableCapacityMatchesDfForAFolderNotYetCreated) {
    // `df` prints a heading line first; the number starts after the first newline, and `stoll`
    // skips any padding before it.
    auto df = [&] {
        auto lines = shell("df -B1 --output=avail " + quoted(dir_));
        return std::stoll(lines.substr(lines.find('\n') + 1));
    };
    auto before = df();
    // None of these three levels exists, so the answer must come from the volume of `dir_`.
    // Measuring before and after gives the bounds, as free space can move either way.
    auto measured = FileIO::availableCapacity(dir_ / "not" / "yet" / "there");
    auto after = df();
    ASSERT_TRUE(measured);
    // Other programs write to the same disk meanwhile: allow their traffic, nothing more.
    constexpr std::int64_t slack = 256 << 20;
    EXPECT_GE(*measured, std::min(before, after) - slack);
    EXPECT_LE(*measured, std::max(before, after) + slack);
}

TEST_F(FileIOTest, DigestsEqualSha256sum) {
    std::vector<fs::path> files = {
        writeRandomFile("empty", 0),
        writeRandomFile("one byte", 1, 7),
        writeRandomFile("below a chunk", 10'240, 8),  // read with a buffer of its own size
        writeRandomFile("odd", 3'000'001, 2),
        writeRandomFile("below-64MiB", 67'108'863, 3),
        writeRandomFile("64MiB", 67'108'864, 4),
    };
    // A sparse 1 GiB file: large chunks and the uncached path.
    auto sparse = dir_ / "sparse-1GiB";
    std::ofstream(sparse).close();
    fs::resize_file(sparse, 1'073'741'824);
    files.push_back(sparse);
    for (const auto& file : files)
        EXPECT_EQ(FileHasher::sha256(file), sha256sumOf("cat " + quoted(file))) << file;
    // Fixed digest of empty input, independent of the shell tools; the empty file must therefore
    // stay first in the list.
    EXPECT_EQ(FileHasher::sha256(files[0]),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FileIOTest, RangeDigestsEqualTailAndHead) {
    auto file = writeRandomFile("ranges", 5'242'897, 5);
    auto tiny = writeRandomFile("tiny", 15, 6);
    const std::int64_t size = 5'242'897;
    // Ranges are half-open and are cut to the file: 10..20 feeds 10 bytes of the large file but 5
    // of the 15-byte one. The row from 1'048'570 starts 6 bytes before the first 1 MiB mark and
    // ends 12 past the third, so it crosses three such marks.
    const struct {
        fs::path file;
        FileByteRange range;
        std::int64_t from;   // first byte fed, 0-based
        std::int64_t count;  // bytes fed
    } table[] = {
        {file, {10, 20}, 10, 10},
        {file, {0, 0}, 0, 0},
        {file, {30, 20}, 0, 0},
        {file, {1'048'570, 3'145'740}, 1'048'570, 2'097'170},
        {file, {size - 7, std::numeric_limits<std::int64_t>::max()}, size - 7, 7},
        {file, {size + 10, size + 20}, 0, 0},
        {file, {-5, 10}, 0, 10},  // a negative start counts from the first byte
        {file, {-20, -10}, 0, 0},
        {tiny, {10, 20}, 10, 5},
    };
    for (const auto& row : table) {
        StreamingSHA256 hasher;
        FileHasher::feed(hasher, row.file, row.range);
        // `tail -c +N` counts from 1, so offset 10 becomes `+11`.
        auto expected = sha256sumOf("tail -c +" + std::to_string(row.from + 1) + " " +
                                    quoted(row.file) + " | head -c " + std::to_string(row.count));
        EXPECT_EQ(hasher.finalizeHex(), expected)
            << row.file.filename() << " " << row.range.lowerBound << ".." << row.range.upperBound;
    }

    // Feeding extends the hasher in place: two halves give the whole file.
    StreamingSHA256 hasher;
    FileHasher::feed(hasher, file, FileByteRange{0, 2'000'000});
    FileHasher::feed(hasher, file, FileByteRange{2'000'000, size});
    EXPECT_EQ(hasher.finalizeHex(), sha256sumOf("cat " + quoted(file)));
}

TEST_F(FileIOTest, CancellationStopsWithinOneChunkAndClosesTheFile) {
    auto file = writeRandomFile("cancel", 5'000'000, 7);
    auto descriptors = openDescriptorCount();

    int asked = 0;
    auto cancelOnThirdChunk = [&] { return ++asked == 3; };
    StreamingSHA256 hasher;
    EXPECT_THROW(FileHasher::feed(hasher, file, std::nullopt, cancelOnThirdChunk), CancelledError);
    // The probe runs before each read: calls one and two let 2 x 1'048'576 = 2'097'152 bytes
    // through, and nothing is asked after the third.
    EXPECT_EQ(asked, 3);
    // Exactly the two chunks read before the cancellation were fed.
    EXPECT_EQ(hasher.finalizeHex(), sha256sumOf("head -c 2097152 " + quoted(file)));
    EXPECT_EQ(openDescriptorCount(), descriptors);

    auto cancelledAtOnce = [] { return true; };
    EXPECT_THROW(FileHasher::sha256(file, cancelledAtOnce), CancelledError);
    EXPECT_EQ(openDescriptorCount(), descriptors);

    // The default probe follows the BlockingIO call the hashing runs in.
    CancellationToken token;
    // The coroutine uses the lambda's captures while it runs, so the lambda must be a named local
    // that outlives `runOnce`.
    auto task = [&]() -> asio::awaitable<std::string> {
        auto work = [&](const CancelProbe&) {
            // The token is cancelled only once the work is running, so a refusal to start cannot
            // explain the exception; `sha256` gets no probe here and must find the token itself.
            token.cancel();
            return FileHasher::sha256(file);
        };
        co_return co_await BlockingIO::run(std::move(work), token);
    };
    EXPECT_THROW(runOnce(task()), CancelledError);
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(FileIOTest, OpenAndReadErrorsAreThrown) {
    try {
        FileHasher::sha256(dir_ / "missing");
        ADD_FAILURE() << "expected an error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), dir_ / "missing");
    }
    try {
        FileHasher::sha256(dir_);
        ADD_FAILURE() << "expected an error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
}

TEST_F(FileIOTest, AWriteToAFullVolumeIsOutOfSpace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    auto mountPoint = dir_ / "small";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on every way out of the test, including a failed `ASSERT_`, and so before
    // `TearDown` deletes the directory. `MNT_DETACH` works even while something in the mount is
    // still open.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    EXPECT_EQ(FileIO::availableCapacity(mountPoint / "incoming" / "folder"), 1'048'576);

    std::exception_ptr failure;
    try {
        FileHandle out(::open((mountPoint / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(out);
        std::vector<char> block(65'536, 'x');
        // 64 blocks of 64 KiB make 4 MiB, four times the volume. A short write is not an error and
        // is passed over; the next write then returns -1 with ENOSPC.
        for (int i = 0; i < 64; ++i) {
            if (::write(out.fd(), block.data(), block.size()) < 0)
                throw fs::filesystem_error("Could not write", mountPoint / "big",
                                           std::error_code(errno, std::generic_category()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "4 MiB fitted into a 1 MiB volume";
    EXPECT_TRUE(FileIO::isOutOfSpace(failure));
    EXPECT_EQ(FileIO::availableCapacity(mountPoint), 0);
}

TEST_F(FileIOTest, QuarantineMarksReceivedFiles) {
    auto file = writeRandomFile("received.txt", 5);
    if (::lsetxattr(file.c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << dir_ << ": " << std::strerror(errno);

    FileQuarantine::apply(file);
    char value[256];
    auto length = ::lgetxattr(file.c_str(), "user.com.apple.quarantine", value, sizeof value);
    ASSERT_GT(length, 0);
    // Four fields parted by semicolons. The last has the shape of a version 4 UUID in capitals:
    // its third group starts with 4, its fourth with 8, 9, A or B.
    const std::regex form(
        "0081;[0-9a-f]{8};Tidewick;[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{"
        "12}");
    EXPECT_TRUE(std::regex_match(std::string(value, static_cast<std::size_t>(length)), form))
        << std::string(value, static_cast<std::size_t>(length));
    // The number is written in hex, padded to eight digits: 0x5f5e100 has seven, so a 0 goes in
    // front.
    EXPECT_EQ(FileQuarantine::value(0x5f5e100, "E"), "0081;05f5e100;Tidewick;E");

    // Nothing to mark, and never through a link: no error either way.
    FileQuarantine::apply(dir_ / "missing");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    auto target = writeRandomFile("target", 5);
    fs::create_symlink(target, dir_ / "link");
    FileQuarantine::apply(dir_ / "link");
    // The attribute is looked for on the target, where a call that follows links would have put
    // it.
    EXPECT_LT(::getxattr(target.c_str(), "user.com.apple.quarantine", value, sizeof value), 0);
}

}  // namespace
}  // namespace tidewick
