// What a history row shows (tile, subtitle, tooltip, badges, what became of its files), the
// titles of the day sections in the process's time zone, and the thumbnails: the desktop's
// shared thumbnail cache, the separate renderer off the main thread, and files that must not hurt.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "app/core/tests/core_test_support.h"
#include "app/core/tests/thumbnail_samples.h"
#include "app/history/history_rows.h"
#include "app/history/tests/history_fixtures.h"
#include "app/history/thumbnail_cache.h"
#include "kit/browserlink/crc32.h"
#include "kit/common/format.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tidewick::testing::ScratchFolder;

// Gives each name an id from its index and a size of 1000 bytes, so an entry's total is 1000 times
// the number of names. No path is set, which is enough for the titles, badges and symbols tested
// with it.
HistoryEntry files(std::vector<std::string> names, TransferDirection d = TransferDirection::incoming) {
    std::vector<HistoryFile> list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list.push_back(historyFile(std::to_string(i), names[i], 1000));
    return historyEntry(d, "Ada", historyNow, std::move(list));
}

TEST(HistoryRow, TileSymbolSubtitleAndTooltip) {
    // An entry without files that carries a text: it gets the text symbol, its subtitle leaves out
    // any size, and its tooltip is the text itself.
    const auto text = historyEntry(TransferDirection::outgoing, "Ada", historyNow, {}, "Dinner at 8?");
    EXPECT_EQ(historyTileSymbol(text), "text.bubble");
    EXPECT_EQ(historySubtitle(text, "UTC", QLocale(QLocale::English, QLocale::UnitedStates)),
              "Ada · 3:06 PM");
    EXPECT_EQ(historyTitleHelp(text), "Dinner at 8?");

    // The symbol follows the first part of the names. Both "Trip/a.jpg" and "Trip/b/c.jpg" begin
    // with Trip, so they count as one folder; with "b.jpg" beside it there is no common folder and
    // the symbol is the one for several documents. An entry with neither files nor text falls back
    // to "doc".
    const struct {
        std::vector<std::string> names;
        const char* symbol;
    } tiles[] = {
        {{"a.jpg"}, "doc"},
        {{}, "doc"},
        {{"Trip/a.jpg", "Trip/b/c.jpg"}, "folder"},
        {{"Trip/a.jpg", "b.jpg"}, "doc.on.doc"},
    };
    for (const auto& tile : tiles)
        EXPECT_EQ(historyTileSymbol(files(tile.names)), tile.symbol) << tile.symbol;

    const auto en = QLocale(QLocale::English, QLocale::UnitedStates);
    const auto size = QString::fromStdString(formatByteCount(1000));
    // One file shows its size alone, without a count. The fixture's moment is 15:06 in UTC; Tokyo
    // is nine hours ahead, so the same entry reads 00:06 there, which the third check below
    // expects as 12:06 AM.
    EXPECT_EQ(historySubtitle(files({"a.jpg"}), "UTC", en), "Ada · " + size + " · 3:06 PM");
    // From two files on the subtitle needs a count, and the size is the sum: 3 times 1000 is 3000.
    EXPECT_EQ(historySubtitle(files({"a", "b", "c"}), "UTC", en),
              "Ada · 3 files · " + QString::fromStdString(formatByteCount(3000)) + " · 3:06 PM");
    // The time of day in the process's zone.
    EXPECT_EQ(historySubtitle(files({"a.jpg"}), "Asia/Tokyo", en), "Ada · " + size + " · 12:06 AM");

    // One name more than the tooltip lists: 21 names give f1 to f20 and then a line with an
    // ellipsis. The check for "f21" makes sure that the last name is really cut and not merely
    // followed by the ellipsis.
    std::vector<std::string> many;
    for (int i = 1; i <= 21; ++i)
        many.push_back("f" + std::to_string(i));
    const auto help = historyTitleHelp(files(many));
    EXPECT_TRUE(help.startsWith("f1\nf2\n"));
    EXPECT_TRUE(help.endsWith("f20\n…"));
    EXPECT_FALSE(help.contains("f21"));
    const auto longText = historyEntry(TransferDirection::incoming, "Ada", historyNow, {},
                                       std::string(600, 'x'));
    // A text is limited by its length and not by lines: 600 characters come back as 500.
    EXPECT_EQ(historyTitleHelp(longText).size(), 500);
}

TEST(HistoryRow, StatusBadges) {
    auto partial = files({"a", "b", "c"});
    partial.status = HistoryStatus::partial;
    // Two of the three files failed, so the badge has to count these flags; 3 would mean that it
    // took the length of the list, and 1 that it counted the successes.
    partial.files[0].succeeded = false;
    partial.files[2].succeeded = false;
    auto failed = files({"a"});
    // Only the status and the reason change here. The file keeps the success flag it was built
    // with, so the badge has to follow the entry's status.
    failed.status = HistoryStatus::failed;
    failed.failureReason = "The device went away.";
    auto declined = files({"a"});
    declined.status = HistoryStatus::declined;
    auto cancelled = files({"a"});
    cancelled.status = HistoryStatus::cancelled;

    EXPECT_EQ(historyStatusBadge(files({"a"})), std::nullopt);
    // The third value is the longer explanation. It repeats the badge's text except for a failed
    // entry, where it is the recorded reason; the flag in the middle is true for that status
    // alone.
    EXPECT_EQ(historyStatusBadge(partial), (HistoryStatusBadge{"2 Failed", false, "2 Failed"}));
    EXPECT_EQ(historyStatusBadge(failed),
              (HistoryStatusBadge{"Failed", true, "The device went away."}));
    EXPECT_EQ(historyStatusBadge(declined), (HistoryStatusBadge{"Declined", false, "Declined"}));
    EXPECT_EQ(historyStatusBadge(cancelled), (HistoryStatusBadge{"Cancelled", false, "Cancelled"}));

    // The badge stays while the label also says that the delivered files are gone.
    EXPECT_EQ(historyAccessibilityLabel(partial, FileAvailability::missing),
              QString::fromStdString(partial.title()) + ", From Ada, 2 Failed, Moved or deleted");
    auto sent = files({"a.jpg"}, TransferDirection::outgoing);
    // With the files present and no badge nothing may follow the peer, which is why the end of the
    // label is compared. An outgoing entry says "To" where an incoming one says "From".
    EXPECT_TRUE(historyAccessibilityLabel(sent, FileAvailability::present).endsWith("To Ada"));
}

TEST(HistoryRow, WhatBecameOfTheFiles) {
    ScratchFolder folder("history-rows");
    const auto here = (folder.path() / "here.jpg").string();
    writeFile(here);
    // Never created on disk, so a path that was recorded but no longer exists can be tested beside
    // one that does.
    const auto gone = (folder.path() / "gone.jpg").string();
    auto entry = [&](std::vector<HistoryFile> list) {
        return historyEntry(TransferDirection::incoming, "Ada", historyNow, std::move(list));
    };
    // Its path is gone as well. Only the import flag differs from the plain missing file, so that
    // flag alone must turn the answer from missing into in pictures.
    auto imported = historyFile("2", "gone.jpg", 1, gone);
    imported.importedToPhotos = true;
    // One surviving file is enough for "present", even when another is gone. In "none delivered"
    // the path does exist, but the transfer of that file failed, so what lies there says nothing
    // about it and the answer stays unknown. A text has no files to look for.
    const struct {
        const char* name;
        HistoryEntry entry;
        FileAvailability expected;
    } cases[] = {
        {"present", entry({historyFile("1", "gone.jpg", 1, gone), historyFile("2", "here.jpg", 1, here)}),
         FileAvailability::present},
        {"missing", entry({historyFile("1", "gone.jpg", 1, gone)}), FileAvailability::missing},
        {"in pictures", entry({historyFile("1", "x", 1, gone), imported}), FileAvailability::inPhotos},
        {"none delivered", entry({historyFile("1", "here.jpg", 1, here, false)}),
         FileAvailability::unknown},
        {"text", historyEntry(TransferDirection::incoming, "Ada", historyNow, {}, "hi"),
         FileAvailability::unknown},
    };
    for (const auto& c : cases) {
        // The disk is looked at here and the result handed over: historyAvailability judges from
        // the entry and the list of paths that were found.
        std::vector<std::string> existing;
        for (const auto& path : deliveredPaths(c.entry))
            if (fs::exists(path))
                existing.push_back(path);
        EXPECT_EQ(historyAvailability(c.entry, existing), c.expected) << c.name;
    }
}

TEST(HistoryRow, DayTitlesFollowTheTimeZone) {
    const auto en = QLocale(QLocale::English, QLocale::UnitedStates);
    // 03:00 on 15 June UTC is still 14 June, 23:00 in New York.
    const auto now = timestampFromUnix(1'749'956'400.0);
    // In New York this is 19:30 on 14 June, the same calendar day as `now` there. In UTC midnight
    // lies between the two, although they are only three and a half hours apart: the title counts
    // calendar days and not hours.
    const auto lateOn14th = timestampFromUnix(1'749'943'800.0);  // 14 June 23:30 UTC
    EXPECT_EQ(historyDayTitle(lateOn14th, now, "UTC", en), "Yesterday");
    EXPECT_EQ(historyDayTitle(lateOn14th, now, "America/New_York", en), "Today");
    EXPECT_EQ(historyDayTitle(now, now, "UTC", en), "Today");
    // Five days before 15 June is Tuesday, 10 June. Within the same year the title has the weekday
    // and no year.
    EXPECT_EQ(historyDayTitle(now - Seconds(5 * 86'400), now, "UTC", en), "Tuesday, June 10");
    // 365 days back is 15 June 2024 and 35 more is 11 May 2024. In another year the title gives
    // the year in place of the weekday.
    EXPECT_EQ(historyDayTitle(now - Seconds(400 * 86'400), now, "UTC", en), "May 11, 2024");
    EXPECT_EQ(historyDayTitle(now - Seconds(5 * 86'400), now, "UTC",
                              QLocale(QLocale::German, QLocale::Germany)),
              "Dienstag, 10. Juni");
}

// $XDG_CACHE_HOME for one test, then back to the test program's own.
struct CacheHome {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the environment changes.
    explicit CacheHome(const fs::path& folder) {
        if (const char* value = std::getenv("XDG_CACHE_HOME"))
            saved = value;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    // An unset variable and an empty one are different states, so a variable that was not there
    // before is removed and not set to "".
    ~CacheHome() {
        if (saved)
            ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    // Holds no value when the variable was not set at the start.
    std::optional<std::string> saved;
};

// A PNG in the desktop's thumbnail cache for `file`, stamped with the given mtime.
void putSharedThumbnail(const fs::path& cache, const fs::path& file, long long mtime, QColor colour) {
    // The same encoded bytes are hashed for the name and stored in the picture. If the two were
    // encoded differently, a reader could not match the entry to its file.
    const auto uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
    const auto name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
    fs::create_directories(cache / "thumbnails" / "normal");
    QImage image(128, 96, QImage::Format_RGB32);
    image.fill(colour);
    image.setText("Thumb::URI", QString::fromLatin1(uri));
    image.setText("Thumb::MTime", QString::number(mtime));
    // A failed ASSERT leaves only this helper; the calling test carries on and fails at its own
    // checks.
    ASSERT_TRUE(image.save(QString::fromStdString((cache / "thumbnails" / "normal" / name.toStdString()).string())));
}

TEST(Thumbnails, TheDesktopsCurrentThumbnailComesFirst) {
    ScratchFolder folder("history-thumbs");
    const auto cache = folder.path() / "cache";
    CacheHome home(cache);
    const auto video = folder.path() / "clip.mp4";  // no picture Qt can read
    writeFile(video, "not really a video");
    struct stat info {};
    // The real modification time is needed because an entry counts only when its stamp equals the
    // file's.
    ASSERT_EQ(::stat(video.c_str(), &info), 0);

    // With an empty cache and content that cannot be decoded there is no picture. This makes sure
    // that the later picture can come only from the shared cache.
    EXPECT_TRUE(renderThumbnail(video, 32).isNull());
    putSharedThumbnail(cache, video, info.st_mtime - 100, Qt::blue);  // an older version's
    EXPECT_TRUE(renderThumbnail(video, 32).isNull());
    putSharedThumbnail(cache, video, info.st_mtime, Qt::red);
    const auto image = renderThumbnail(video, 32);
    ASSERT_FALSE(image.isNull());
    // The cached 128 by 96 picture is scaled by a quarter to fit 32 pixels with its shape kept,
    // which gives 32 by 24. The red pixel in the middle tells it from the blue one that was out of
    // date.
    EXPECT_EQ(image.size(), QSize(32, 24));
    EXPECT_EQ(image.pixelColor(16, 12), QColor(Qt::red));
}

// Reading a cache entry costs about what the entry holds: a 54-byte PNG whose text chunk
// claims nearly 2 GiB (which the decoder would allocate, and clear, before reading it) is
// refused before it is decoded, and the peak memory of this process stays where it was.
TEST(Thumbnails, ACacheEntryCostsNoMoreThanItHolds) {
    ScratchFolder folder("history-thumbs");
    const auto cache = folder.path() / "cache";
    CacheHome home(cache);
    const auto file = folder.path() / "photo.bin";
    writeFile(file, "anything");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    putSharedThumbnail(cache, file, info.st_mtime, Qt::red);
    // A valid entry is found first, so the empty result further down comes from the bad entry and
    // not from a wrong folder or file name.
    ASSERT_FALSE(sharedThumbnail(file, 128).isNull());

    // PNG stores its numbers with the highest byte first: 16 becomes 00 00 00 10.
    const auto bigEndian = [](std::uint32_t value) {
        std::string bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((value >> shift) & 0xff);
        return bytes;
    };
    // A chunk of `length` as its header says, with what follows it.
    const auto chunk = [&](const std::string& type, std::uint32_t length, const std::string& data) {
        const auto body = type + data;
        // A chunk's checksum covers its type and data but not its length. It is written only when
        // the data is as long as claimed, so the text chunk, which claims 0x7ffffff0 bytes and
        // holds 13, simply ends with the file.
        const bool whole = data.size() == length;
        const auto crc = CRC32::checksum(
            ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
        return bigEndian(length) + body + (whole ? bigEndian(crc) : "");
    };
    // The 54 bytes are 8 for the signature, 25 for the header chunk (length 4, type 4, data 13,
    // checksum 4) and 21 for the text chunk without a checksum. The strings that contain zero
    // bytes are given their length, as they would otherwise end at the first zero.
    const auto png =
        "\x89PNG\r\n\x1a\n" +
        chunk("IHDR", 13, bigEndian(16) + bigEndian(16) + std::string("\x08\x06\0\0\0", 5)) +
        chunk("tEXt", 0x7fff'fff0, std::string("Thumb::URI\0ab", 13));
    ASSERT_EQ(png.size(), 54u);
    const auto uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
    const auto name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
    // Replaces the valid entry under the same name. The stream is a temporary, so it is closed and
    // the bytes are written by the end of this statement, before the cache is read again.
    std::ofstream(cache / "thumbnails" / "normal" / name.toStdString(), std::ios::binary) << png;

    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(sharedThumbnail(file, 128).isNull());
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak in KiB that never falls, so the difference is what this one read added.
    // The limit is 256 MiB, well under the almost 2 GiB that the chunk claims.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "peak KiB";
}

// Encodes a picture of one colour in memory, so that a test can cut or patch the bytes before they
// reach the disk.
QByteArray jpeg(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

TEST(Thumbnails, MadeOffTheMainThreadAndSharedByPath) {
    ScratchFolder folder("history-thumbs");
    CacheHome home(folder.path() / "cache");
    const auto photo = folder.path() / "photo.jpg";
    {
        // The inner block closes the file, so all of it is on disk before a worker reads it.
        QFile out(QString::fromStdString(photo.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(jpeg(QSize(400, 300)));
    }
    // A JPEG cut off half way, one whose header claims 100 megapixels over a few bytes, a PNG
    // that claims as much, and a file that is gone.
    const auto cut = folder.path() / "cut.jpg";
    const auto whole = jpeg(QSize(400, 300));
    writeFile(cut, whole.left(whole.size() / 2).toStdString());
    auto huge = jpeg(QSize(16, 16));
    // FF C0 starts the frame header of a baseline JPEG. Two bytes of marker, two of length and one
    // of precision come before the height, so the height is at offsets 5 and 6 and the width at 7
    // and 8. 0x2710 is 10000.
    const int sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0x27);  // height 10000
    huge[sof + 6] = char(0x10);
    huge[sof + 7] = char(0x27);  // width 10000
    huge[sof + 8] = char(0x10);
    const auto hugeJpeg = folder.path() / "huge.jpg";
    writeFile(hugeJpeg, huge.toStdString());
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::green);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    // In a PNG the width starts at byte 16, after the signature (8), the chunk's length (4) and
    // its type (4); the height follows at byte 20.
    png[16] = 0, png[17] = 0, png[18] = char(0x27), png[19] = char(0x10);  // width 10000
    png[20] = 0, png[21] = 0, png[22] = char(0x27), png[23] = char(0x10);  // height 10000
    // The header's checksum over its new sizes, so that only the size stops the reader.
    std::uint32_t crc = 0xFFFFFFFFu;
    // The checksum covers the type and the 13 bytes of data, bytes 12 to 28, and is stored in the
    // four bytes from 29 on.
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<std::uint8_t>(png[i]);
        // One step per bit, lowest first: the subtraction gives a mask of all ones when the lowest
        // bit is set and zero otherwise, so the polynomial is applied only when it is needed.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    const auto hugePng = folder.path() / "huge.png";
    writeFile(hugePng, png.toStdString());

    ThumbnailCache cache;
    QObject context;
    std::map<std::string, QImage> made;
    int answers = 0;
    // 32 at scale 2 asks for 64 pixels on the longer side, so the photo of 400 by 300 becomes 64
    // by 48. Each callback takes a copy of the name, because it runs after the loop and its list
    // are gone.
    for (const auto& file : {photo, cut, hugeJpeg, hugePng, folder.path() / "gone.jpg"}) {
        cache.thumbnail(QString::fromStdString(file.string()), 32, 2, &context,
                        [&, name = file.filename().string()](QImage image) {
                            made[name] = image;
                            ++answers;
                        });
    }
    EXPECT_EQ(answers, 0);  // nothing is read on the caller's thread
    // Failures are answered too, with an empty picture; otherwise the count would never reach
    // five.
    ASSERT_TRUE(processEventsUntil([&] { return answers == 5; }, 60));
    EXPECT_EQ(made["photo.jpg"].size(), QSize(64, 48));
    EXPECT_TRUE(made["huge.png"].isNull());
    EXPECT_TRUE(made["gone.jpg"].isNull());
    // A decoder may or may not make something of the patched JPEG. Both are accepted, as long as a
    // picture that does come keeps to the 64 pixels asked for.
    if (!made["huge.jpg"].isNull()) {
        EXPECT_LE(std::max(made["huge.jpg"].width(), made["huge.jpg"].height()), 64);
    }

    // The same path at another scale is the picture already made.
    const auto path = QString::fromStdString(photo.string());
    ASSERT_TRUE(cache.cached(path));
    QImage again;
    // The callback has to run inside this call: the result is checked on the next line without a
    // turn of the event loop.
    cache.thumbnail(path, 32, 1, &context, [&](QImage image) { again = image; });
    EXPECT_EQ(again.size(), QSize(64, 48));
    // A file that gave no picture does not count as cached.
    EXPECT_FALSE(cache.cached(QString::fromStdString(hugePng.string())));
    cache.waitForWorkers();
}

TEST(Thumbnails, PdfsAndVideosAreDrawnByTheRendererIntoTheSharedCache) {
    ScratchFolder folder("history-thumbs");
    const auto root = folder.path() / "cache" / "thumbnails";
    CacheHome home(folder.path() / "cache");
    const auto pdf = folder.path() / "report.pdf";
    // The page is twice as wide as high, so the 64 pixels asked for below give 64 by 32. The
    // video's 64 by 48 frames already fit and keep their size.
    testing::writeTinyPdf(pdf, 200, 100, Qt::red);
    const auto video = folder.path() / "clip.avi";
    testing::writeMotionJpegAvi(video, 64, 48, Qt::green);
    const auto broken = folder.path() / "broken.pdf";
    testing::writeBrokenPdf(broken);

    ThumbnailCache cache;
    QObject context;
    std::map<std::string, QImage> made;
    for (const auto& file : {pdf, video, broken})
        cache.thumbnail(QString::fromStdString(file.string()), 32, 2, &context,
                        [&, name = file.filename().string()](QImage image) { made[name] = image; });
    // Assigning an empty picture also adds a key to the map, so the broken PDF counts towards the
    // three.
    ASSERT_TRUE(processEventsUntil([&] { return made.size() == 3; }, 60));
    EXPECT_EQ(made["report.pdf"].size(), QSize(64, 32));
    EXPECT_EQ(made["clip.avi"].size(), QSize(64, 48));
    EXPECT_TRUE(made["broken.pdf"].isNull());

    // Where the file manager looks: both sizes, stamped, the user's alone; the failure kept.
    const auto name = [](const fs::path& file) { return thumbnailFileName(thumbnailURI(file)).toStdString(); };
    for (const auto& file : {pdf, video}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        for (const auto* size : {"normal", "large"}) {
            const auto entry = root / size / name(file);
            const QImage image(QString::fromStdString(entry.string()), "PNG");
            ASSERT_FALSE(image.isNull()) << entry;
            EXPECT_EQ(image.text("Thumb::URI").toLatin1(), thumbnailURI(file));
            // The stamp has to equal the file's own modification time, or the entry would count as
            // out of date at the next look.
            EXPECT_EQ(image.text("Thumb::MTime").toLongLong(), static_cast<long long>(info.st_mtime));
            EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_EQ(fs::status(root / "large").permissions() & fs::perms::all, fs::perms::owner_all);
    // The failure is recorded under the program's own name in the "fail" folder, apart from the
    // finished pictures, and under the same hashed file name.
    EXPECT_TRUE(fs::exists(root / "fail" / "tidewick" / name(broken)));
    EXPECT_FALSE(fs::exists(root / "large" / name(broken)));
    // Nothing but finished pictures is left in the cache.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".png") << entry.path();

    // No decoder runs in this process: without the renderer, not even a plain PNG gets a picture.
    const auto photo = folder.path() / "photo.png";
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(photo.string())));
    // This setting, like the limits below, applies to the whole process. Both are put back further
    // down, before the test asks for another real picture.
    setThumbnailerProgram(folder.path() / "no-renderer");
    EXPECT_TRUE(renderThumbnail(photo, 32).isNull());
    // A renderer that never ends is stopped at the time limit, and the file counts as failed.
    const auto hanging = folder.path() / "hanging-renderer";
    // The exec makes the sleep take over the shell's process, so stopping that one process ends it
    // all and no child is left behind.
    std::ofstream(hanging) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(hanging, fs::perms::owner_all);
    setThumbnailerProgram(hanging);
    auto limits = thumbnailerLimits();
    limits.wallMilliseconds = 300;
    setThumbnailerLimits(limits);
    // A new file, because one with a stored picture or failure would be answered without starting
    // the renderer.
    const auto other = folder.path() / "other.pdf";
    testing::writeTinyPdf(other, 100, 100, Qt::blue);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(renderThumbnail(other, 32).isNull());
    // Far above the limit of 300 milliseconds, so a slow machine passes, but only half of the 60
    // seconds for which the script would sleep if nothing stopped it.
    EXPECT_LT(clock.elapsed(), 30'000);
    EXPECT_TRUE(fs::exists(root / "fail" / "tidewick" / name(other)));
    setThumbnailerLimits(ThumbnailerLimits{});
    testing::useBuiltThumbnailer();
    // Remembered: not tried again until the file changes.
    EXPECT_TRUE(renderThumbnail(other, 32).isNull());
    struct stat info {};
    ASSERT_EQ(::stat(other.c_str(), &info), 0);
    // Moves the modification time on by five seconds, so that it no longer matches the stored
    // failure. The working renderer is then tried again and fits the square page into 32 by 32.
    const struct timespec later[2] = {{info.st_atime, 0}, {info.st_mtime + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), later, 0), 0);
    EXPECT_EQ(renderThumbnail(other, 32).size(), QSize(32, 32));
}

}  // namespace
}  // namespace tidewick::app
