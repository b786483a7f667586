#pragma once
// One browser link: its secret path, options, shared files, visitors and upload batches, the
// open connections, expiry and the throttled publishing of its state. Everything lives on the
// link's serial queue; public setters hop onto it, `stop()` and `currentSnapshot()` wait for it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/browserlink/connection_driver.h"
#include "kit/browserlink/crc32.h"
#include "kit/browserlink/file_catalog.h"
#include "kit/browserlink/link_queue.h"
#include "kit/browserlink/model.h"
#include "kit/browserlink/upload_writer.h"
#include "kit/common/bytes.h"
#include "kit/common/json.h"
#include "kit/common/timestamp.h"

namespace tidewick {

class BrowserLinkEngine final : public std::enable_shared_from_this<BrowserLinkEngine> {
public:
    using Clock = std::function<Timestamp()>;
    using ChangeHandler = std::function<void(const BrowserLinkSnapshot&)>;

    static constexpr std::uint64_t uploadChunkSize = 8'388'608;
    static constexpr std::size_t maximumDrivers = 64;
    // Connections from one address; a browser opens about six.
    static constexpr std::size_t maximumDriversPerAddress = 16;
    static constexpr std::uint64_t maximumAnnouncementSize = 4'194'304;
    // Prepare-download and cancel carry no body the page fills: anything larger is refused
    // unread instead of being read through to the end.
    static constexpr std::uint64_t maximumControlBodySize = 65'536;
    static constexpr BrowserLinkQueue::Seconds accessWaitTimeout{25.0};
    static constexpr BrowserLinkQueue::Seconds publishInterval{0.25};
    // A receiving upload batch that gets no byte for this long was left by its browser and ends
    // as cancelled, so it stops holding its visitor's one open batch and its partial files. The
    // page itself gives a chunk up after five retries, 1 to 16 s apart, each attempt closed
    // after 30 s without a byte (under 4 minutes in all): a page still trying is never cut off.
    static constexpr BrowserLinkQueue::Seconds uploadIdleLimit{300.0};
    // A receiving batch that brings fewer bytes than this within the stall time is shown as
    // stalled: the rule that cuts a stalled body, over the whole batch.
    static constexpr BrowserLinkQueue::Seconds uploadStallTime = HTTPConnectionDriver::bodyTimeout;
    static constexpr std::uint64_t uploadStallBytes = HTTPConnectionDriver::bodyStallBytes;
    // A page whose batch waits for the decision here always has a question about it open: it
    // asks again as soon as each answer comes. A waiting batch with none open, and none for this
    // long, was left by its browser and gives way to its visitor's next upload.
    static constexpr BrowserLinkQueue::Seconds waitingPageGrace{10.0};

    static std::shared_ptr<BrowserLinkEngine> make(
        BrowserLinkMode mode, std::string macName, std::vector<BrowserLinkFile> files,
        BrowserLinkOptions options, std::filesystem::path receiveFolder, std::string token,
        std::shared_ptr<BrowserLinkQueue> queue, std::uint64_t uploadChunkSize, Clock now);

    BrowserLinkMode mode() const { return mode_; }
    const std::string& token() const { return token_; }
    const std::shared_ptr<BrowserLinkQueue>& queue() const { return queue_; }
    std::string path() const { return "/" + token_ + "/"; }

    ChangeHandler onChange();
    void setOnChange(ChangeHandler handler);

    void accept(std::shared_ptr<BrowserLinkConnection> connection);
    void update(BrowserLinkOptions options);
    void setFiles(std::vector<BrowserLinkFile> files);
    void setThumbnail(Bytes image, std::string fileID);
    void setReceiveFolder(std::filesystem::path folder);
    void allow(std::string visitorID);
    void block(std::string visitorID);
    // The Mac user's answers to an upload batch; an ID that names no batch, or a batch in
    // another state, is ignored.
    void acceptUpload(std::string batchID);
    void declineUpload(std::string batchID);
    void cancelUpload(std::string batchID);
    void stop();
    BrowserLinkSnapshot currentSnapshot();
    // Open connections now; waits for the queue like `currentSnapshot()`.
    std::size_t openConnectionCount();
    // Open connections inside a request now; waits for the queue the same way.
    std::size_t requestsInProgressCount();

    // The request handler of every connection; runs on the queue.
    void route(std::shared_ptr<HTTPExchange> exchange);

private:
    struct Private {};

public:
    BrowserLinkEngine(Private, BrowserLinkMode mode, std::string macName,
                      std::vector<BrowserLinkFile> files, BrowserLinkOptions options,
                      std::filesystem::path receiveFolder, std::string token,
                      std::shared_ptr<BrowserLinkQueue> queue, std::uint64_t chunkSize, Clock now);

private:
    using Access = BrowserLinkVisitor::Access;
    using Resume = std::function<void(Access)>;

    struct Visitor {
        std::string id;
        std::string name;
        Access access = Access::pending;
        Timestamp firstSeen{};
        std::optional<std::string> sessionID;
        int pinFailures = 0;
        std::uint64_t bytes = 0;
        std::int64_t active = 0;
        std::set<std::string> completedFiles;
        std::vector<std::pair<std::uint64_t, Resume>> waiters;
    };

    // Takes the waiter `id` out of `waiters`, if it is still there (an answer may have come first).
    template <typename Step>
    static std::optional<Step> takeWaiter(std::vector<std::pair<std::uint64_t, Step>>& waiters,
                                          std::uint64_t id) {
        const auto found = std::find_if(waiters.begin(), waiters.end(),
                                        [id](const auto& waiter) { return waiter.first == id; });
        if (found == waiters.end())
            return std::nullopt;
        auto step = std::move(found->second);
        waiters.erase(found);
        return step;
    }

    struct Batch {
        BrowserLinkUploadBatch info;
        std::unique_ptr<BrowserLinkUploadWriter> writer;
        std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters;
        BrowserLinkQueue::Seconds lastProgress{};  // on the queue's clock
        // When the batch last moved by the stall rule (a chunk completed, or `uploadStallBytes`
        // since the mark before), and its bytes since.
        BrowserLinkQueue::Seconds stallMark{};
        std::uint64_t bytesSinceMark = 0;
        std::shared_ptr<BrowserLinkQueue::DelayedJob> idleTimer;
        // When its page last asked about it, or was last answered (on the queue's clock).
        BrowserLinkQueue::Seconds lastContact{};
    };

    struct OpenDriver {
        std::shared_ptr<HTTPConnectionDriver> driver;
        std::string address;
        std::uint64_t sequence = 0;
    };

    struct LinkState {
        std::string text;
        int status = 200;
    };

    // Runs `job` on the queue and waits for it (inline when already on it).
    void runSynchronously(const std::function<void()>& job);
    bool makeRoomForConnection(const std::string& address);
    void restartExpiry();
    void expireIfDue();
    void expire();
    void setAccess(Access access, const std::string& visitorID);
    void cancelActiveBatch(Batch& batch);
    void resumeWaiters(Batch& batch);
    void schedulePublish();
    void publishNow();
    BrowserLinkSnapshot makeSnapshot() const;

    std::shared_ptr<Visitor> identifyVisitor(const HTTPExchange& exchange);
    bool passesCrossSiteCheck(const BLRequestHead& head) const;
    bool checkPIN(HTTPExchange& exchange, Visitor& visitor);
    // Answers 413 and closes when the declared body is over `maximumControlBodySize`.
    static bool refuseLargeControlBody(HTTPExchange& exchange);
    LinkState linkState(const Visitor& visitor) const;
    void servePage(HTTPExchange& exchange, const Visitor& visitor);
    void prepareDownload(std::shared_ptr<HTTPExchange> exchange, std::shared_ptr<Visitor> visitor);
    void waitForAccess(const std::shared_ptr<Visitor>& visitor, Resume resume);
    void grantDownload(HTTPExchange& exchange, Visitor& visitor);

    // Share-mode downloads.
    using OpenFile = std::shared_ptr<std::FILE>;
    using Completion = std::function<void(bool)>;
    struct CRCAccumulator {
        CRC32 crc;
    };
    struct ZipStream;
    std::shared_ptr<Visitor> sessionVisitor(HTTPExchange& exchange);
    void serveDownload(std::shared_ptr<HTTPExchange> exchange);
    void serveZip(std::shared_ptr<HTTPExchange> exchange);
    void serveThumbnail(HTTPExchange& exchange, const std::string& id);
    std::string zipFileName() const;
    void markFilesCompleted(const std::vector<std::string>& ids, Visitor& visitor);
    void sendFileBytes(OpenFile file, std::uint64_t position, std::uint64_t remaining,
                       std::shared_ptr<CRCAccumulator> crc, std::shared_ptr<Visitor> visitor,
                       std::shared_ptr<HTTPExchange> exchange, Completion completion);
    void streamZipEntry(std::shared_ptr<ZipStream> stream);
    // Writes one part of the zip, then runs `next`; a failed write ends the zip.
    void writeZipPart(const std::shared_ptr<ZipStream>& stream, Bytes bytes,
                      std::function<void(BrowserLinkEngine&)> next);
    void endZip(const std::shared_ptr<ZipStream>& stream, bool success);

    // Receive-mode uploads.
    void prepareUpload(HTTPExchange& exchange, Visitor& visitor, const Bytes& body);
    void answerUploadRequest(std::shared_ptr<HTTPExchange> exchange, const Visitor& visitor,
                             const std::string& batchID);
    void receiveChunk(std::shared_ptr<HTTPExchange> exchange, std::shared_ptr<Visitor> visitor);
    void streamChunk(std::shared_ptr<HTTPExchange> exchange, std::shared_ptr<Visitor> visitor,
                     std::shared_ptr<Batch> batch, std::string fileID, std::int64_t index,
                     std::uint64_t offset);
    void cancelUploadRequest(HTTPExchange& exchange, const Visitor& visitor);
    void startReceiving(Batch& batch);
    // Marks a receiving batch stalled once it has gone `uploadStallTime` without moving by the
    // stall rule, and ends it once it has gone `uploadIdleLimit` without a byte or a request.
    void watchIdleBatch(const std::string& batchID, BrowserLinkQueue::Seconds delay);
    // `bytes` more arrived, or a chunk completed (`completed`).
    void noteProgress(Batch& batch, std::uint64_t bytes, bool completed);
    void endBatch(Batch& batch, BrowserLinkUploadBatch::State state);
    // A batch that still holds its visitor's one open batch, though its page has gone.
    bool isLeft(const Batch& batch) const;
    std::shared_ptr<Batch> lookUpBatch(const std::optional<std::string>& batchID,
                                       const Visitor& visitor, HTTPExchange& exchange);
    void sendUploadState(const Batch& batch, HTTPExchange& exchange) const;
    std::shared_ptr<Batch> findBatch(const std::string& batchID) const;

    static HTTPExchange::Headers standardHeaders(std::string contentType);
    static void answerJSONValue(HTTPExchange& exchange, int status, const Json& value,
                                bool close = false);
    static void refuse(HTTPExchange& exchange, int status);
    static void answerJSON(HTTPExchange& exchange, int status, std::string message,
                           std::optional<std::string> reason, bool close = false);

    const BrowserLinkMode mode_;
    const std::string token_;
    const std::uint64_t chunkSize_;
    const std::shared_ptr<BrowserLinkQueue> queue_;
    ChangeHandler changeHandler_;
    const std::string macName_;
    const std::string fingerprint_;
    const Clock now_;
    BrowserLinkOptions options_;
    std::vector<BrowserLinkFile> files_;
    std::map<std::string, Bytes> thumbnails_;
    std::filesystem::path receiveFolder_;
    std::map<const HTTPConnectionDriver*, OpenDriver> drivers_;
    std::uint64_t driverCounter_ = 0;
    std::map<std::string, std::shared_ptr<Visitor>> visitors_;
    std::map<std::string, std::shared_ptr<Batch>> batches_;
    BrowserLinkSnapshot snapshot_;
    std::shared_ptr<BrowserLinkQueue::DelayedJob> expiryTimer_;
    bool publishScheduled_ = false;
    std::optional<Timestamp> lastPublish_;  // none: the distant past
    bool stopped_ = false;
    std::uint64_t waiterCounter_ = 0;
    Bytes readScratch_;  // the zip stream's pieces, read for their CRC
};

}  // namespace tidewick
