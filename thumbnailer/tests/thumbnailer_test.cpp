// The renderer as the application starts it: a file in, PNG files with the cache's stamps out,
// for images, PDFs and videos; nothing for what it cannot draw.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <sys/stat.h>

#include <fstream>

#include "app/core/tests/thumbnail_samples.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "thumbnailer/render.h"

namespace tidewick::thumbnailer {
namespace {

namespace fs = std::filesystem;
using tidewick::app::testing::builtThumbnailer;
using tidewick::testing::runCommand;

// Single quotes keep spaces and shell characters in a path from splitting the command line that
// runCommand gets; a path that itself contains a single quote would end the quoting early.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Null when the file is missing or does not decode, so callers check isNull() before they look at
// pixels or text.
QImage savedPNG(const fs::path& file) { return QImage(QString::fromStdString(file.string()), "PNG"); }

TEST(Thumbnailer, DrawsImagesPdfsAndVideosIntoStampedPNGs) {
    tidewick::testing::ScratchFolder folder("thumbnailer");
    const auto photo = folder.path() / "photo.png";
    {
        // Larger than both sizes asked for, because the image path only shrinks: a picture under
        // 256 pixels would come out at its own size and miss the expected 256 by 128.
        QImage image(800, 400, QImage::Format_RGB32);
        image.fill(QColor(20, 120, 200));
        ASSERT_TRUE(image.save(QString::fromStdString(photo.string())));
    }
    // The names say nothing: the content decides.
    const auto pdf = folder.path() / "page.bin";
    app::testing::writeTinyPdf(pdf, 200, 100, Qt::red);
    const auto video = folder.path() / "clip";
    app::testing::writeMotionJpegAvi(video, 64, 48, Qt::green);
    // `large` and `normal` are the sizes expected for limits of 256 and 128, and `colour` is what
    // the middle pixel should be near.
    struct Case {
        fs::path file;
        Kind kind;
        QSize large, normal;
        QColor colour;
    };
    // The longer side meets the limit and the other follows the source's shape: 800 by 400 gives
    // 256 by 128, and 64 by 48 gives 256 by 192, so the video frame is enlarged where an image
    // would not be.
    const Case cases[] = {
        {photo, Kind::image, {256, 128}, {128, 64}, QColor(20, 120, 200)},
        {pdf, Kind::pdf, {256, 128}, {128, 64}, Qt::red},
        {video, Kind::video, {256, 192}, {128, 96}, Qt::green},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindOf(c.file), c.kind) << c.file;
        const auto large = folder.path() / "large.png", normal = folder.path() / "normal.png";
        // Options come first, since the program stops looking for them at the first argument
        // without "--". One run fills both files: the picture is rendered once at 256, and the 128
        // copy is scaled from it.
        const auto run = runCommand(quoted(builtThumbnailer()) + " --uri file:///x --mtime 1234 " +
                                    quoted(c.file) + " " + quoted(large) + " 256 " + quoted(normal) + " 128");
        ASSERT_EQ(run.status, 0) << c.file << run.output;
        for (const auto& [file, size] : {std::pair{large, c.large}, std::pair{normal, c.normal}}) {
            const auto image = savedPNG(file);
            ASSERT_FALSE(image.isNull()) << c.file;
            // One pixel of slack for rounding when a page or frame is scaled.
            EXPECT_LE(std::abs(image.width() - size.width()), 1) << c.file << " " << image.width();
            EXPECT_LE(std::abs(image.height() - size.height()), 1) << c.file << " " << image.height();
            const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
            // The differences of the three channels are summed, as video frames go through lossy
            // JPEG: a middle of (10, 235, 10) against pure green gives 10 + 20 + 10 = 40 and still
            // passes.
            EXPECT_LE(std::abs(middle.red() - c.colour.red()) + std::abs(middle.green() - c.colour.green()) +
                          std::abs(middle.blue() - c.colour.blue()),
                      40)
                << c.file << " " << middle.name().toStdString();
            EXPECT_EQ(image.text("Thumb::URI"), "file:///x");
            EXPECT_EQ(image.text("Thumb::MTime"), "1234");
            // The size of the source file in bytes, not of the PNG that carries the field.
            EXPECT_EQ(image.text("Thumb::Size").toLongLong(), static_cast<long long>(fs::file_size(c.file)));
        }
        // The next case writes to the same two names; a leftover picture must not pass for its
        // output.
        fs::remove(large);
        fs::remove(normal);
    }
}

// The kind comes from the content whatever the name says, and a picture whose header claims
// more pixels than the limit is not decoded at all, even as a JPEG (which decodes at a smaller
// size, so the decoded-bytes limit spares it).
TEST(Thumbnailer, KindFromContentAndPicturesOverThePixelLimitRefused) {
    tidewick::testing::ScratchFolder folder("thumbnailer");
    const auto pngNamedPdf = folder.path() / "page.pdf";
    ASSERT_TRUE(QImage(32, 16, QImage::Format_RGB32)
                    .save(QString::fromStdString(pngNamedPdf.string()), "PNG"));
    const auto pdfNamedPng = folder.path() / "photo.png";
    app::testing::writeTinyPdf(pdfNamedPng, 200, 100, Qt::red);
    const auto videoNamedText = folder.path() / "notes.txt";
    app::testing::writeMotionJpegAvi(videoNamedText, 64, 48, Qt::green);
    for (const auto& [file, kind] :
         {std::pair{pngNamedPdf, Kind::image}, std::pair{pdfNamedPng, Kind::pdf},
          std::pair{videoNamedText, Kind::video}}) {
        EXPECT_EQ(kindOf(file), kind) << file;
        EXPECT_FALSE(render(file, 64).isNull()) << file;
    }

    // A small JPEG whose frame header is made to claim width by height.
    const auto claiming = [&](int width, int height) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(200, 60, 30));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        // Marker of the baseline frame header. Two length bytes and one precision byte follow it,
        // then height and width, each as two bytes with the high one first: 10'000 is written as
        // 0x27 0x10.
        const auto frame = bytes.indexOf(QByteArrayLiteral("\xff\xc0"));
        EXPECT_GT(frame, 0);
        bytes[frame + 5] = char(height >> 8);
        bytes[frame + 6] = char(height & 0xff);
        bytes[frame + 7] = char(width >> 8);
        bytes[frame + 8] = char(width & 0xff);
        const auto file =
            folder.path() / ("claims-" + std::to_string(width) + "x" + std::to_string(height));
        std::ofstream(file, std::ios::binary) << bytes.toStdString();
        return file;
    };
    // 10'000 by 10'000 is exactly maxSourcePixels, and only more than that is refused. At four
    // bytes a pixel it would also exceed maxDecodedBytes, so this passes only through the JPEG
    // exemption.
    const auto atLimit = claiming(10'000, 10'000);
    EXPECT_EQ(kindOf(atLimit), Kind::image);
    EXPECT_FALSE(render(atLimit, 128).isNull()) << "exactly the limit is decoded";
    // 100'010'000 pixels. The file is built just like the one above, so the null result comes from
    // the pixel limit and not from the altered header.
    EXPECT_TRUE(render(claiming(10'001, 10'000), 128).isNull()) << "one row over the limit";
}

TEST(Thumbnailer, WhatItCannotDrawGivesNoPicture) {
    tidewick::testing::ScratchFolder folder("thumbnailer");
    const auto broken = folder.path() / "broken.pdf";
    app::testing::writeBrokenPdf(broken);
    const auto text = folder.path() / "notes.pdf";
    std::ofstream(text) << "only words, whatever the name says\n";
    const auto cutVideo = folder.path() / "cut.avi";
    app::testing::writeMotionJpegAvi(cutVideo, 64, 48, Qt::green);
    fs::resize_file(cutVideo, 300);
    const auto out = folder.path() / "out.png";
    // The last two, a missing file and a folder, are turned away by the stat check before any
    // decoder is chosen; the others fail in kindOf or in their renderer.
    for (const auto& file : {broken, text, cutVideo, folder.path() / "missing.png", folder.path()}) {
        const auto run = runCommand(quoted(builtThumbnailer()) + " " + quoted(file) + " " + quoted(out) + " 128");
        EXPECT_EQ(run.status, 1) << file << run.output;
        // Outputs are written only after the picture is known not to be null, so a failure leaves
        // no file behind.
        EXPECT_FALSE(fs::exists(out)) << file;
    }
    // Arguments are checked before the input is looked at, so "in" need not exist and the status
    // is 2, not 1. Sizes must lie in 1 to 1024, and what follows the input must come in pairs: "in
    // out 128 other" leaves three.
    for (const std::string arguments : {"", "in", "in out", "in out 0", "in out 2000", "in out 128 other",
                                        "--colour red in out 128"}) {
        EXPECT_EQ(runCommand(quoted(builtThumbnailer()) + " " + arguments).status, 2) << arguments;
    }
}

}  // namespace
}  // namespace tidewick::thumbnailer
