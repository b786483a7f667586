/*
 * Checks how a file name maps to a media type, and how a stated type and a name together decide
 * whether something is a photo or video.
 */
#include "kit/foundations/mime_type.h"

#include <gtest/gtest.h>

namespace tidewick {
namespace {

// The last dot of the last path part decides, in either letter case: `archive.tar.gz` goes by
// `gz`, while `folder.png/readme` has no extension. A lone leading dot or a trailing one gives
// `application/octet-stream`.
TEST(MIMEType, ForFileName) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Photo.JPG", "image/jpeg"},
        {"archive.tar.gz", "application/gzip"},
        {"Makefile", "application/octet-stream"},
        {"installer.pkg", "application/octet-stream"},
        {"/home/me/Movies/clip.MoV", "video/quicktime"},
        {"folder.png/readme", "application/octet-stream"},
        {"trailing/report.pdf/", "application/pdf"},
        {".bashrc", "application/octet-stream"},
        {"name.", "application/octet-stream"},
        {"slides.key", "application/vnd.apple.keynote"},
        {"camera.CR2", "image/x-canon-cr2"},
        {"book.epub", "application/epub+zip"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(MIMEType::forFileName(name), type) << name;
}

TEST(MIMEType, IsPhotoOrVideo) {
    // Either the stated type or the name's extension is enough.
    EXPECT_TRUE(MIMEType::isPhotoOrVideo("application/octet-stream", "IMG_0001.HEIC"));
    EXPECT_TRUE(MIMEType::isPhotoOrVideo("Video/MP4", "clip"));
    EXPECT_TRUE(MIMEType::isPhotoOrVideo("IMAGE/png", "x.txt"));
    EXPECT_TRUE(MIMEType::isPhotoOrVideo("", "raw.nef"));
    EXPECT_FALSE(MIMEType::isPhotoOrVideo("text/plain", "notes.txt"));
    EXPECT_FALSE(MIMEType::isPhotoOrVideo("audio/mpeg", "song.mp3"));
}

}  // namespace
}  // namespace tidewick
