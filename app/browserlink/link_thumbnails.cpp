/*
 * Chooses which shared files get a picture, then renders and delivers those pictures one by one on
 * a single pool thread. The worker filters the list and queues a job; the job calls the renderer
 * for each file and hands what comes back to the deliver callback, still on the pool thread. The
 * cancel and finished flags are atomic because other threads use them meanwhile.
 */
#include "app/browserlink/link_thumbnails.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "app/core/desktop_thumbnails.h"

namespace tidewick::app {

bool linkThumbnailEligible(const BrowserLinkFile& file) {
    const auto category = file.category();
    return category == "image" || category == "video" || category == "pdf";
}

std::optional<Bytes> makeLinkThumbnail(const std::filesystem::path& file) {
    QImage image = desktopThumbnail(file, linkThumbnailPixels);
    if (image.isNull())
        return std::nullopt;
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
        // Checked only between files: a picture already being rendered when the cancel comes is
        // still delivered.
        if (isCancelled())
            break;
        if (auto picture = render(file.url))
            deliver_(std::move(*picture), file.id);
    }
    // Set after a cancelled run too, so it means the job has ended, not that each file got its
    // picture.
    finished_ = true;
}

LinkThumbnailWorker::LinkThumbnailWorker() { pool_.setMaxThreadCount(1); }

// Waits for queued jobs without cancelling them; cancel first for a quick end.
LinkThumbnailWorker::~LinkThumbnailWorker() { pool_.waitForDone(); }

std::shared_ptr<LinkThumbnailJob> LinkThumbnailWorker::start(const std::vector<BrowserLinkFile>& files,
                                                             LinkThumbnailJob::Deliver deliver,
                                                             std::shared_ptr<std::atomic<bool>> linkCancelled) {
    std::vector<BrowserLinkFile> chosen;
    for (const auto& file : files) {
        // Only eligible files count towards the limit.
        if (chosen.size() == linkThumbnailLimit)
            break;
        if (linkThumbnailEligible(file))
            chosen.push_back(file);
    }
    if (chosen.empty())
        return nullptr;
    // The pool's closure shares the job, so it survives a caller that drops it, and copies
    // `render`, so a later replacement affects only later jobs.
    auto job = std::make_shared<LinkThumbnailJob>(std::move(chosen), std::move(deliver), std::move(linkCancelled));
    // One thread: jobs run in the order they were started, each after the one before it.
    pool_.start([job, render = render] { job->run(render); });
    return job;
}

}  // namespace tidewick::app
