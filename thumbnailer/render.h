#pragma once
// What the thumbnail renderer does with one file: decides its kind from its content,
// and draws its first picture (an image, the first page of a PDF, a frame of a video) at most
// `pixelSize` on its longer side. Runs only inside the renderer's own limited process: the files
// come from other people.

#include <QImage>
#include <QString>

#include <filesystem>

namespace tidewick::thumbnailer {

enum class Kind { image, pdf, video, other };

// The kind from the MIME type that the file's content gives.
Kind kindOf(const std::filesystem::path& file, QString* mimeType = nullptr);

// Null when the file is of no kind we draw, does not decode, or is too large to decode.
QImage render(const std::filesystem::path& file, int pixelSize);

// Pictures larger than this are not decoded whole (JPEG, which decodes at the smaller size, is
// exempt); a PDF page is never drawn larger than the picture asked for.
inline constexpr qint64 maxDecodedBytes = 256LL * 1024 * 1024;
// Beyond this many pixels a picture is not decoded at all, whatever its format.
inline constexpr qint64 maxSourcePixels = 100'000'000;

}  // namespace tidewick::thumbnailer
