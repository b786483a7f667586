#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QThread>

#include <fstream>
#include <mutex>
#include <set>

#include "app/browserlink/link_thumbnails.h"
#include "app/core/tests/thumbnail_samples.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Names the format instead of letting Qt detect it. Bytes that cannot be decoded leave a null
// image of size 0 x 0, which then fails the caller's size comparison.
QImage decodedJPEG(const Bytes& bytes) {
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPG");
    return image;
}

TEST(LinkThumbnails, PicturesAreSmallJPEGsAndBadFilesGetNone) {
    tidewick::testing::ScratchFolder folder("link-thumbs");
    // The fill is half transparent, so the PNG cases also cover a source with an alpha channel,
    // which JPEG cannot store.
    const auto save = [&](const char* name, QSize size, const char* format) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 20, 128));
        const auto path = folder.path() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), format));
        return path;
    };
    const auto pdf = folder.path() / "page.pdf", video = folder.path() / "clip.avi",
               broken = folder.path() / "broken.pdf";
    testing::writeTinyPdf(pdf, 300, 150, Qt::red);
    testing::writeMotionJpegAvi(video, 64, 48, Qt::green);
    testing::writeBrokenPdf(broken);
    struct Case {
        fs::path file;
        QSize want;  // invalid: no picture
    };
    // The longer side becomes 192 and the other follows: 300 x 150 is scaled by 0.64 to 192 x 96,
    // and 300 x 900 gives 64 x 192. The 64 x 48 video is enlarged to 192 x 144, unlike the small
    // PNG.
    const Case cases[] = {
        {pdf, {192, 96}},
        {video, {192, 144}},
        {broken, {}},
        {save("wide.png", {1200, 600}, "PNG"), {192, 96}},
        {save("tall.jpg", {300, 900}, "JPG"), {64, 192}},
        {save("small.png", {40, 30}, "PNG"), {40, 30}},  // never enlarged
        {folder.path() / "missing.png", {}},
    };
    for (const auto& c : cases) {
        const auto picture = makeLinkThumbnail(c.file);
        // Compares both ways: a missing picture fails where a size is wanted, and so does a
        // picture made from a file that should give none.
        ASSERT_EQ(picture.has_value(), c.want.isValid()) << c.file;
        if (!picture)
            continue;
        ASSERT_GE(picture->size(), 3u);
        EXPECT_EQ((*picture)[0], 0xFF);
        EXPECT_EQ((*picture)[1], 0xD8) << "JPEG bytes";
        // Drawn at the cache's 256 and brought down to 192: within a pixel of the direct fit.
        const QSize got = decodedJPEG(*picture).size();
        // The two differences are added, so just one side may be off, and by a single pixel.
        EXPECT_LE(std::abs(got.width() - c.want.width()) + std::abs(got.height() - c.want.height()), 1)
            << c.file << " " << got.width() << "x" << got.height();
    }

    // A file that claims to be a picture but is not, and one whose header announces 40,000 by
    // 40,000 pixels (1.6 gigapixels): no picture, and no attempt to decode the huge one.
    std::ofstream(folder.path() / "broken.jpg") << "not a picture at all";
    EXPECT_FALSE(makeLinkThumbnail(folder.path() / "broken.jpg"));
    {
        // A real small JPEG whose frame header is changed to say 40,000 x 40,000 pixels.
        QImage small(16, 16, QImage::Format_RGB32);
        small.fill(Qt::gray);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "JPG"));
        // FF C0 opens a baseline JPEG's frame header. After the marker come two length bytes and
        // one precision byte, so the height starts at +5 and the width at +7, high byte first.
        // 0x9C40 is 40,000.
        const auto frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        ASSERT_GT(frame, 0);
        for (int at : {frame + 5, frame + 7}) {
            bytes[at] = static_cast<char>(0x9C);
            bytes[at + 1] = static_cast<char>(0x40);
        }
        std::ofstream(folder.path() / "huge.jpg", std::ios::binary).write(bytes.constData(), bytes.size());
    }
    // Shows that the edit reached the size fields and the header still parses, so the missing
    // thumbnail below is not due to an unreadable header.
    EXPECT_EQ(QImageReader(QString::fromStdString((folder.path() / "huge.jpg").string())).size(),
              QSize(40000, 40000));
    EXPECT_FALSE(makeLinkThumbnail(folder.path() / "huge.jpg"));
}

BrowserLinkFile linkFile(std::string id, std::string mime) {
    BrowserLinkFile file;
    file.id = id;
    file.url = "/pictures/" + id;
    file.relativePath = id;
    file.mimeType = std::move(mime);
    return file;
}

TEST(LinkThumbnails, JobsTakeThreeHundredEligibleFilesOffTheMainThreadInOrder) {
    LinkThumbnailWorker worker;
    std::mutex mutex;
    std::vector<std::string> rendered;
    std::set<Qt::HANDLE> threads;
    // Returning one byte counts as a made picture, so each call here should also lead to a
    // delivery. The files need not exist.
    worker.render = [&](const fs::path& file) -> std::optional<Bytes> {
        std::lock_guard lock(mutex);
        rendered.push_back(file.filename().string());
        threads.insert(QThread::currentThreadId());
        return Bytes{1};
    };
    std::vector<std::string> delivered;
    const auto deliver = [&](Bytes, std::string id) {
        std::lock_guard lock(mutex);
        delivered.push_back(id);
    };

    // Nothing with a picture (text, audio, an archive): no job at all.
    EXPECT_EQ(worker.start({linkFile("a", "text/plain"), linkFile("b", "audio/mpeg"),
                            linkFile("c", "application/zip")},
                           deliver, nullptr),
              nullptr);

    std::vector<BrowserLinkFile> photos;
    for (int i = 0; i < 450; ++i)
        photos.push_back(linkFile("p" + std::to_string(i), "image/jpeg"));
    photos.insert(photos.begin() + 1, linkFile("doc", "application/pdf"));
    photos.insert(photos.begin() + 2, linkFile("clip", "video/mp4"));
    photos.insert(photos.begin() + 3, linkFile("zip", "application/zip"));
    auto first = worker.start(photos, deliver, nullptr);
    auto second = worker.start({linkFile("later", "image/png")}, deliver, nullptr);
    ASSERT_TRUE(first && second);
    worker.waitForDone();
    // Of the 453 files the zip is not eligible and the job stops at 300; the second job adds one
    // more.
    ASSERT_EQ(rendered.size(), 301u);
    EXPECT_EQ(rendered[0], "p0");
    EXPECT_EQ(rendered[1], "doc");
    EXPECT_EQ(rendered[2], "clip");
    EXPECT_EQ(rendered[3], "p1") << "the archive is left out";
    // Those 300 places hold doc, clip and 298 photos, p0 to p297.
    EXPECT_EQ(rendered[299], "p297");
    EXPECT_EQ(rendered[300], "later") << "a later job runs after the earlier one";
    EXPECT_EQ(delivered, rendered);
    EXPECT_FALSE(threads.contains(QThread::currentThreadId()));
    EXPECT_TRUE(first->isFinished() && second->isFinished());
}

TEST(LinkThumbnails, CancellingStopsAfterThePictureInProgress) {
    LinkThumbnailWorker worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    int rendered = 0;
    // Holds the worker inside its first picture until the test sets release; the notification
    // tells the test that this picture has begun.
    worker.render = [&](const fs::path&) -> std::optional<Bytes> {
        std::unique_lock lock(mutex);
        ++rendered;
        wake.notify_all();
        wake.wait(lock, [&] { return release; });
        return Bytes{1};
    };
    int delivered = 0;
    // One flag shared by both jobs, so setting it once has to stop the running job and the waiting
    // one.
    auto linkCancelled = std::make_shared<std::atomic<bool>>(false);
    std::vector<BrowserLinkFile> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(linkFile("p" + std::to_string(i), "image/png"));
    auto first = worker.start(files, [&](Bytes, std::string) { ++delivered; }, linkCancelled);
    auto second = worker.start(files, [&](Bytes, std::string) { ++delivered; }, linkCancelled);
    {
        std::unique_lock lock(mutex);
        // Without this wait the flag could be set before any picture had begun, and the counts
        // below would be 0.
        wake.wait(lock, [&] { return rendered == 1; });
        // The link ends while its first picture is being made: every job of the link stops.
        *linkCancelled = true;
        // Set after the flag and under the same lock, so the worker sees the cancellation as soon
        // as it leaves render.
        release = true;
        wake.notify_all();
    }
    worker.waitForDone();
    EXPECT_EQ(rendered, 1);
    EXPECT_EQ(delivered, 1) << "the picture in progress is still handed over";
    EXPECT_TRUE(second->isFinished());
}

}  // namespace
}  // namespace tidewick::app
