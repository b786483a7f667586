#include "thumbnailer/render.h"

#include <QImageReader>
#include <QMimeDatabase>

#include <poppler-qt6.h>

#include <libffmpegthumbnailer/videothumbnailerc.h>

#include <algorithm>
#include <memory>

namespace tidewick::thumbnailer {

namespace fs = std::filesystem;

namespace {

QImage fitted(QImage image, int pixelSize) {
    if (image.isNull())
        return {};
    if (image.width() > pixelSize || image.height() > pixelSize)
        image = image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage renderImage(const fs::path& file, int pixelSize) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    // The reader's own limit in megabytes, for formats that report no size before decoding.
    reader.setAllocationLimit(int(maxDecodedBytes / (1024 * 1024)));
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty() || qint64(full.width()) * full.height() > maxSourcePixels)
        return {};
    // Only the JPEG reader decodes straight at a smaller size; the others decode it all first.
    const bool scalesWhileDecoding = reader.format() == "jpeg" || reader.format() == "jpg";
    if (!scalesWhileDecoding && qint64(full.width()) * full.height() * 4 > maxDecodedBytes)
        return {};
    if (full.width() > pixelSize || full.height() > pixelSize)
        reader.setScaledSize(full.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio).expandedTo({1, 1}));
    return fitted(reader.read(), pixelSize);
}

QImage renderPDF(const fs::path& file, int pixelSize) {
    // A stranger's broken file is no news for the terminal.
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    auto document = Poppler::Document::load(QString::fromStdString(file.string()));
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    document->setPaperColor(Qt::white);
    std::unique_ptr<Poppler::Page> page(document->page(0));
    if (!page)
        return {};
    // Points at 72 dpi: the resolution that makes the longer side the size asked for.
    const QSizeF points = page->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        return {};
    const double dpi = 72.0 * pixelSize / std::max(points.width(), points.height());
    QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull())
        return {};
    // Drawn on opaque white paper, as a page is shown.
    return fitted(image.convertToFormat(QImage::Format_RGB32), pixelSize);
}

QImage renderVideo(const fs::path& file, int pixelSize) {
    std::unique_ptr<video_thumbnailer, void (*)(video_thumbnailer*)> thumbnailer(
        video_thumbnailer_create(), video_thumbnailer_destroy);
    std::unique_ptr<image_data, void (*)(image_data*)> data(video_thumbnailer_create_image_data(),
                                                            video_thumbnailer_destroy_image_data);
    if (!thumbnailer || !data)
        return {};
    video_thumbnailer_set_size(thumbnailer.get(), pixelSize, 0);
    thumbnailer->thumbnail_image_type = Rgb;
    thumbnailer->maintain_aspect_ratio = 1;
    thumbnailer->overlay_film_strip = 0;
    // Decoders' complaints about a stranger's file are not ours to print.
    video_thumbnailer_set_log_callback(thumbnailer.get(), [](ThumbnailerLogLevel, const char*) {});
    if (video_thumbnailer_generate_thumbnail_to_buffer(thumbnailer.get(), file.c_str(), data.get()) != 0)
        return {};
    const int width = data->image_data_width, height = data->image_data_height;
    if (width <= 0 || height <= 0 || !data->image_data_ptr ||
        qint64(data->image_data_size) < qint64(width) * height * 3)
        return {};
    const QImage frame(data->image_data_ptr, width, height, width * 3, QImage::Format_RGB888);
    return fitted(frame.copy(), pixelSize);
}

}  // namespace

Kind kindOf(const fs::path& file, QString* mimeType) {
    // By the content alone: a name proves nothing, and the decoders pick their format from the
    // bytes, so a playlist named ".mp4" never reaches the video decoder.
    const auto type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string()),
                                                      QMimeDatabase::MatchContent);
    if (mimeType)
        *mimeType = type.name();
    if (type.inherits(QStringLiteral("application/pdf")))
        return Kind::pdf;
    if (type.name().startsWith(QLatin1String("image/")))
        return Kind::image;
    if (type.name().startsWith(QLatin1String("video/")))
        return Kind::video;
    return Kind::other;
}

QImage render(const fs::path& file, int pixelSize) {
    if (pixelSize < 1)
        return {};
    switch (kindOf(file)) {
    case Kind::image: return renderImage(file, pixelSize);
    case Kind::pdf: return renderPDF(file, pixelSize);
    case Kind::video: return renderVideo(file, pixelSize);
    case Kind::other: break;
    }
    return {};
}

}  // namespace tidewick::thumbnailer
