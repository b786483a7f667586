#pragma once
// Small pictures of shared files (images, videos, PDFs) for the link's page, made off the main
// thread one file at a time and handed to the link's engine. They come from the desktop's
// thumbnail cache, drawn there by the separate renderer when missing: a file it cannot draw
// simply gets no picture and the page shows its placeholder.

#include <QThreadPool>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/browserlink/file_catalog.h"
#include "kit/common/bytes.h"

namespace tidewick::app {

inline constexpr int linkThumbnailPixels = 192;  // 96 points at scale 2
inline constexpr int linkThumbnailQuality = 70;  // JPEG, compression factor 0.7
inline constexpr std::size_t linkThumbnailLimit = 300;

// The categories that get a picture.
bool linkThumbnailEligible(const BrowserLinkFile& file);

// JPEG bytes of the file's picture, scaled to fit 192 by 192 pixels (never enlarged); nullopt
// when the file gives none.
std::optional<Bytes> makeLinkThumbnail(const std::filesystem::path& file);

// One job: the pictures of some files for one engine. Cancelling stops it before its next file.
class LinkThumbnailJob {
public:
    using Deliver = std::function<void(Bytes picture, std::string fileID)>;
    using Render = std::function<std::optional<Bytes>(const std::filesystem::path&)>;

    LinkThumbnailJob(std::vector<BrowserLinkFile> files, Deliver deliver,
                     std::shared_ptr<std::atomic<bool>> linkCancelled);
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_ || (linkCancelled_ && *linkCancelled_); }
    bool isFinished() const { return finished_; }
    // Runs the job on the calling thread.
    void run(const Render& render);

private:
    std::vector<BrowserLinkFile> files_;
    Deliver deliver_;
    std::shared_ptr<std::atomic<bool>> linkCancelled_;
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> finished_ = false;
};

// The serial worker the jobs of one controller run on, in the order they were started, so at
// most one picture is being made at a time.
class LinkThumbnailWorker {
public:
    LinkThumbnailWorker();
    ~LinkThumbnailWorker();
    // The eligible files among `files`, at most 300, as a new job; none when no file qualifies.
    std::shared_ptr<LinkThumbnailJob> start(const std::vector<BrowserLinkFile>& files,
                                            LinkThumbnailJob::Deliver deliver,
                                            std::shared_ptr<std::atomic<bool>> linkCancelled);
    // Waits for every started job (tests).
    void waitForDone() { pool_.waitForDone(); }

    // Replaced by tests to watch the order and to hold a job.
    LinkThumbnailJob::Render render = makeLinkThumbnail;

private:
    QThreadPool pool_;
};

}  // namespace tidewick::app
