#include "app/browserlink/link_thumbnails.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace tidewick::app {

// Only what the image reader decodes: PDFs and videos would need a renderer of their own and
// never got a picture.
bool linkThumbnailEligible(const BrowserLinkFile& file) {
    return file.category() == "image";
}

std::optional<Bytes> makeLinkThumbnail(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    // The reader's own limit in megabytes, for formats that report no size before decoding.
    reader.setAllocationLimit(256);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return std::nullopt;
    if (static_cast<qint64>(full.width()) * full.height() > linkThumbnailMaximumSourcePixels)
        return std::nullopt;
    QSize target = full;
    if (full.width() > linkThumbnailPixels || full.height() > linkThumbnailPixels)
        target = full.scaled(linkThumbnailPixels, linkThumbnailPixels, Qt::KeepAspectRatio);
    target = target.expandedTo(QSize(1, 1));
    // Formats that can decode straight to a smaller size (JPEG) do so; the others are scaled.
    reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() > linkThumbnailPixels || image.height() > linkThumbnailPixels)
        image = image.scaled(linkThumbnailPixels, linkThumbnailPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: flatten onto white as a preview would.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", linkThumbnailQuality) || data.isEmpty())
        return std::nullopt;
    return Bytes(data.begin(), data.end());
}

LinkThumbnailJob::LinkThumbnailJob(std::vector<BrowserLinkFile> files, Deliver deliver,
                                   std::shared_ptr<std::atomic<bool>> linkCancelled)
    : files_(std::move(files)), deliver_(std::move(deliver)), linkCancelled_(std::move(linkCancelled)) {}

void LinkThumbnailJob::run(const Render& render) {
    for (const auto& file : files_) {
        if (isCancelled())
            break;
        if (auto picture = render(file.url))
            deliver_(std::move(*picture), file.id);
    }
    finished_ = true;
}

LinkThumbnailWorker::LinkThumbnailWorker() { pool_.setMaxThreadCount(1); }

LinkThumbnailWorker::~LinkThumbnailWorker() { pool_.waitForDone(); }

std::shared_ptr<LinkThumbnailJob> LinkThumbnailWorker::start(const std::vector<BrowserLinkFile>& files,
                                                             LinkThumbnailJob::Deliver deliver,
                                                             std::shared_ptr<std::atomic<bool>> linkCancelled) {
    std::vector<BrowserLinkFile> chosen;
    for (const auto& file : files) {
        if (chosen.size() == linkThumbnailLimit)
            break;
        if (linkThumbnailEligible(file))
            chosen.push_back(file);
    }
    if (chosen.empty())
        return nullptr;
    auto job = std::make_shared<LinkThumbnailJob>(std::move(chosen), std::move(deliver), std::move(linkCancelled));
    // One thread: jobs run in the order they were started, each after the one before it.
    pool_.start([job, render = render] { job->run(render); });
    return job;
}

}  // namespace tidewick::app
