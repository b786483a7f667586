#pragma once
// The desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails),
// which the file manager and this application both fill and read: "normal" (128 pixels) and
// "large" (256) pictures named by the MD5 of the file's URI, each stamped with that URI and the
// file's modification time, and "fail/tidewick/" for files that gave no picture. MD5 is the
// cache's naming scheme here, not a safeguard.
//
// Pictures this application adds are drawn by "tidewick-thumbnailer", a program of its own
// started per file under limits of time and memory: the files may come from strangers, and no
// image, PDF or video decoder ever runs on them inside the application. Blocking: call from
// worker threads only.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>

namespace tidewick::app {

std::filesystem::path thumbnailCacheRoot();
// "file:///…" of the file's absolute path, percent-encoded as the cache names it.
QByteArray thumbnailURI(const std::filesystem::path& file);
// "<md5 of uri in hex>.png".
QString thumbnailFileName(const QByteArray& uri);

// The cache's current picture of `file`, scaled to at most `pixelSize`; null when there is
// none, or when the one there belongs to another file or an older version of this one.
QImage sharedThumbnail(const std::filesystem::path& file, int pixelSize);

struct ThumbnailerLimits {
    int wallMilliseconds = 10'000;
    int cpuSeconds = 10;
    // Address space of the renderer. Builds with AddressSanitizer reserve terabytes of shadow
    // memory, so there the sanitizer's own resident-memory limit takes the same figure instead.
    std::int64_t memoryBytes = 1LL << 30;
    std::int64_t outputBytes = 16LL << 20;
};

// The renderer: the one set by `setThumbnailerProgram`, else "tidewick-thumbnailer" beside this
// program, else where it is installed; none when it is not there.
std::optional<std::filesystem::path> thumbnailerProgram();
void setThumbnailerProgram(std::optional<std::filesystem::path> program);
void setThumbnailerLimits(const ThumbnailerLimits& limits);
ThumbnailerLimits thumbnailerLimits();

// The cache's picture of `file` at most `pixelSize` pixels, else one drawn now by the renderer
// into the cache (both sizes). Null when the file gives none: the failure is written to the
// cache, so the file is not tried again until it changes.
QImage desktopThumbnail(const std::filesystem::path& file, int pixelSize);

}  // namespace tidewick::app
