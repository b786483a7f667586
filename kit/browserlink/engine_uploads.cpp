// Receive-mode uploads: a browser announces its files, waits for the Mac user's answer (or gets
// an automatic yes), and sends every file in numbered chunks that the batch's writer places into
// hidden partial files and moves to free names when complete.

#include <algorithm>
#include <cmath>
#include <set>

#include "kit/browserlink/engine.h"
#include "kit/browserlink/messages.h"
#include "kit/browserlink/secrets.h"
#include "kit/common/checked.h"

namespace tidewick {

namespace {

// An upload is a batch that moves from waiting to receiving and then to finished, or ends early as
// declined, cancelled or failed. prepareUpload creates it, startReceiving gives it a writer, and
// receiveChunk passes each request to streamChunk, which writes the body piece by piece until the
// files are complete. Requests reach their batch through lookUpBatch, which ties it to the
// visitor, and those waiting for an answer are parked on the batch and resumed when its state
// changes or a timer fires. A second timer marks slow batches as stalled and cancels idle ones.
// The public calls post to queue_, so they change batches there.
constexpr std::size_t maximumUploadFiles = 10'000;
constexpr std::string_view uploadWriteFailure = "Tidewick couldn't write to the receive folder.";
constexpr std::string_view uploadSaveFailure = "Tidewick couldn't save a file.";
constexpr std::string_view uploadSpaceFailure = "There isn't enough space on this computer.";

// These words go to the browser. Receiving is called accepted there, so the enum's names cannot
// simply be printed.
std::string_view uploadStateWireName(BrowserLinkUploadBatch::State::Kind kind) {
    using Kind = BrowserLinkUploadBatch::State::Kind;
    switch (kind) {
        case Kind::waiting: return "waiting";
        case Kind::receiving: return "accepted";
        case Kind::finished: return "finished";
        case Kind::declined: return "declined";
        case Kind::cancelled: return "cancelled";
        case Kind::failed: return "failed";
    }
    // Reached only by a value outside the enum.
    return "failed";
}

// A parameter that is present but empty comes back as an empty string, not as nullopt.
std::optional<std::string> uploadQueryValue(const HTTPExchange& exchange, const std::string& name) {
    const auto& query = exchange.head().query;
    const auto found = query.find(name);
    if (found == query.end())
        return std::nullopt;
    return found->second;
}

// Would be true for a writer without files, but prepareUpload refuses empty announcements.
bool everyUploadFileFinished(const BrowserLinkUploadWriter& writer) {
    return std::all_of(writer.files().begin(), writer.files().end(),
                       [](const auto& entry) { return entry.second.finalURL.has_value(); });
}

// fileDone speaks of the file this chunk belongs to, batchDone of all files in the batch.
Json uploadChunkAnswer(bool fileDone, bool batchDone) {
    Json json = Json::object();
    json["fileDone"] = fileDone;
    json["batchDone"] = batchDone;
    return json;
}

}  // namespace

// Static like answerJSON, and for the same reason: the drain callbacks call it without an engine.
void BrowserLinkEngine::answerJSONValue(HTTPExchange& exchange, int status, const Json& value, bool close) {
    std::string body;
    try {
        body = browserLinkJson(value);
    } catch (...) {
        body = "{}";
    }
    exchange.respond(status, standardHeaders("application/json"), toBytes(body), close);
}

void BrowserLinkEngine::acceptUpload(std::string batchID) {
    queue_->post([weak = weak_from_this(), batchID = std::move(batchID)] {
        auto self = weak.lock();
        if (!self)
            return;
        // The state is tested inside the posted step, so an answer that comes after the batch was
        // cancelled or already accepted changes nothing.
        if (auto batch = self->findBatch(batchID); batch && batch->info.state.kind == BrowserLinkUploadBatch::State::Kind::waiting)
            self->startReceiving(*batch);
    });
}

void BrowserLinkEngine::declineUpload(std::string batchID) {
    queue_->post([weak = weak_from_this(), batchID = std::move(batchID)] {
        auto self = weak.lock();
        if (!self)
            return;
        auto batch = self->findBatch(batchID);
        if (!batch || batch->info.state.kind != BrowserLinkUploadBatch::State::Kind::waiting)
            return;
        // The state must be set before the waiters resume, because they send whatever state the
        // batch has at that moment.
        batch->info.state = BrowserLinkUploadBatch::State::declined();
        self->resumeWaiters(*batch);
        self->schedulePublish();
    });
}

void BrowserLinkEngine::cancelUpload(std::string batchID) {
    queue_->post([weak = weak_from_this(), batchID = std::move(batchID)] {
        auto self = weak.lock();
        if (!self)
            return;
        // Unlike declining, this also works on a batch that is already receiving; one that has
        // ended is left alone.
        if (auto batch = self->findBatch(batchID); batch && batch->info.state.isActive())
            self->endBatch(*batch, BrowserLinkUploadBatch::State::cancelled());
    });
}

std::shared_ptr<BrowserLinkEngine::Batch> BrowserLinkEngine::findBatch(const std::string& batchID) const {
    const auto found = batches_.find(batchID);
    return found == batches_.end() ? nullptr : found->second;
}

// Nothing is changed until the announcement has passed every check: a malformed one must not cost
// the visitor the stalled batch it would have replaced.
void BrowserLinkEngine::prepareUpload(HTTPExchange& exchange, Visitor& visitor, const Bytes& body) {
    const LinkState state = linkState(visitor);
    if (state.text != "ready") {
        answerJSON(exchange, state.status, state.text, state.text);
        return;
    }
    // One open batch per visitor: a client that announces batch after batch would otherwise
    // hold a writer, and its partial files, for each of them. A stalled one, or a waiting one
    // whose page no longer asks about it, gives way: its browser has most likely gone, and the
    // visitor's new upload is what is wanted now.
    std::vector<std::shared_ptr<Batch>> stalled;
    for (const auto& [id, open] : batches_) {
        if (open->info.visitorID != visitor.id || !open->info.state.isActive())
            continue;
        // A single open batch that is still in use turns the new one away, even if others were
        // already found to be stalled.
        if (!isLeft(*open)) {
            answerJSON(exchange, 410, "busy", "busy");
            return;
        }
        stalled.push_back(open);
    }
    BrowserLinkPrepareUploadRequest request;
    try {
        from_json(Json::parse(body.begin(), body.end()), request);
    } catch (...) {
        answerJSON(exchange, 400, "Bad request", std::nullopt);
        return;
    }
    // The set holds views into request.files, so that list must not change while the set is in
    // use.
    std::set<std::string_view> ids;
    for (const auto& file : request.files)
        ids.insert(file.id);
    // Exactly 10,000 files are still accepted. IDs must be distinct because chunks and the
    // received lists find a file by its ID alone.
    if (request.files.empty() || request.files.size() > maximumUploadFiles || ids.size() != request.files.size()) {
        answerJSON(exchange, 400, "Bad request", std::nullopt);
        return;
    }
    for (const auto& replaced : stalled)
        endBatch(*replaced, BrowserLinkUploadBatch::State::cancelled());
    auto batch = std::make_shared<Batch>();
    batch->info.id = BrowserLinkSecrets::sessionID();
    batch->info.visitorID = visitor.id;
    batch->info.visitorName = visitor.name;
    for (const auto& file : request.files) {
        std::optional<Timestamp> modified;
        // The browser's time is in milliseconds, so 1500 becomes 1.5 seconds. A value that is not
        // finite is treated as no date.
        if (file.lastModified && std::isfinite(*file.lastModified))
            modified = timestampFromUnix(*file.lastModified / 1000.0);
        batch->info.files.push_back(BrowserLinkIncomingFile::fromClientID(file.id, file.name, file.size, modified));
    }
    batch->info.state = BrowserLinkUploadBatch::State::waiting();
    batch->info.created = now_();
    // Starts the grace period that isLeft measures; the page has had no chance to ask about the
    // batch yet.
    batch->lastContact = queue_->now();
    // Must be stored before startReceiving, which arms a timer through watchIdleBatch, and that
    // looks the batch up by its ID.
    batches_[batch->info.id] = batch;
    // Starting can also end in declined or failed. The reply below reports whichever state came
    // out.
    if (!options_.askFirst)
        startReceiving(*batch);
    schedulePublish();
    sendUploadState(*batch, exchange);
}

// With wait=1 and a batch still waiting, the reply is held back until someone decides or the
// timeout passes; otherwise the state goes out at once.
void BrowserLinkEngine::answerUploadRequest(std::shared_ptr<HTTPExchange> exchange, const Visitor& visitor,
                                            const std::string& batchID) {
    auto batch = lookUpBatch(batchID, visitor, *exchange);
    if (!batch)
        return;
    if (batch->info.state.kind != BrowserLinkUploadBatch::State::Kind::waiting ||
        uploadQueryValue(*exchange, "wait") != "1") {
        sendUploadState(*batch, *exchange);
        return;
    }
    const std::uint64_t waiterID = ++waiterCounter_;
    const std::weak_ptr<Batch> weakBatch = batch;
    // The batch is held weakly, since the step is stored in the batch itself and would otherwise
    // keep it alive.
    batch->waiters.emplace_back(waiterID, [weak = weak_from_this(), weakBatch, exchange] {
        auto self = weak.lock();
        auto held = weakBatch.lock();
        if (!self || !held)
            return;
        // Counts contact from the reply, not from the start of the wait, so the page has the full
        // grace period to ask again.
        held->lastContact = self->queue_->now();
        self->sendUploadState(*held, *exchange);
    });
    queue_->postAfter(accessWaitTimeout, [weak = weak_from_this(), weakBatch, waiterID] {
        auto self = weak.lock();
        auto held = weakBatch.lock();
        if (!self || !held)
            return;
        // Whoever takes the waiter first sends the reply. If the decision came earlier, there is
        // nothing left to take and the timer does nothing.
        if (auto resume = takeWaiter(held->waiters, waiterID))
            (*resume)();
    });
}

void BrowserLinkEngine::receiveChunk(std::shared_ptr<HTTPExchange> exchange, std::shared_ptr<Visitor> visitor) {
    auto batch = lookUpBatch(uploadQueryValue(*exchange, "session"), *visitor, *exchange);
    if (!batch)
        return;
    using Kind = BrowserLinkUploadBatch::State::Kind;
    // Only a receiving batch has a writer ready for data, so the lines below may use it without a
    // test.
    switch (batch->info.state.kind) {
        case Kind::receiving:
            break;
        case Kind::declined:
            answerJSON(*exchange, 410, "declined", "declined");
            return;
        case Kind::failed:
            answerJSON(*exchange, 410, "failed", "failed");
            return;
        default:
            answerJSON(*exchange, 410, "cancelled", "cancelled");
            return;
    }
    // Any chunk request for a receiving batch postpones the idle limit, even one refused below. It
    // does not clear a stall; noteProgress decides that.
    batch->lastProgress = queue_->now();
    const auto fileID = uploadQueryValue(*exchange, "file");
    const auto indexText = uploadQueryValue(*exchange, "index");
    const auto index = indexText ? parseInt64(*indexText) : std::nullopt;
    BrowserLinkUploadWriter& writer = *batch->writer;
    const auto expected = fileID && index ? writer.expectedLength(*fileID, *index) : std::nullopt;
    // A missing parameter, an index that is no number and a chunk the writer doesn't know all
    // leave expected empty. The body must have exactly the expected length, neither shorter nor
    // longer.
    if (!expected || *expected != exchange->bodyRemaining()) {
        answerJSON(*exchange, 400, "Bad chunk", std::nullopt, true);
        return;
    }
    if (writer.isFinished(*fileID)) {
        // Sent again after its file was saved: read and dropped, the file stays as it is.
        exchange->discardBody([weak = weak_from_this(), exchange, batch](bool reachedEnd) {
            auto self = weak.lock();
            if (!self || !reachedEnd)
                return;
            // Worked out after the drain, as other requests may have completed files in the
            // meantime.
            const bool batchDone = batch->writer && everyUploadFileFinished(*batch->writer);
            answerJSONValue(*exchange, 200, uploadChunkAnswer(true, batchDone));
        });
        return;
    }
    // streamChunk must take this back exactly once on each way out while the engine lives; a new
    // early return there needs its own decrement.
    ++visitor->active;
    streamChunk(std::move(exchange), std::move(visitor), std::move(batch), *fileID, *index, 0);
}

// Handles one piece and then calls itself with the offset moved on. The next piece is asked for
// only after this one is written, so a fast sender cannot pile up data in memory.
void BrowserLinkEngine::streamChunk(std::shared_ptr<HTTPExchange> exchange, std::shared_ptr<Visitor> visitor,
                                   std::shared_ptr<Batch> batch, std::string fileID, std::int64_t index,
                                   std::uint64_t offset) {
    // Mutable because the callback advances its own copy of offset and moves fileID on to the next
    // round.
    exchange->readBodyChunk(HTTPConnectionDriver::receiveSize, [weak = weak_from_this(), exchange, visitor, batch,
                                                                fileID = std::move(fileID), index,
                                                                offset](std::optional<Bytes> piece) mutable {
        auto self = weak.lock();
        if (!self)
            return;
        // The body broke off. Nobody is answered and the batch stays receiving, so the browser can
        // send the chunk again.
        if (!piece) {
            --visitor->active;
            self->schedulePublish();
            return;
        }
        using Kind = BrowserLinkUploadBatch::State::Kind;
        const Kind kind = batch->info.state.kind;
        if (batch->writer && batch->writer->isFinished(fileID) && (kind == Kind::receiving || kind == Kind::finished)) {
            // Another request saved this file meanwhile (a retry overtook a slow copy): the rest
            // of this one is read and dropped, as for a chunk sent after its file was saved,
            // instead of failing a healthy batch.
            --visitor->active;
            self->schedulePublish();
            exchange->discardBody([weak, exchange, batch](bool reachedEnd) {
                auto self = weak.lock();
                if (!self || !reachedEnd)
                    return;
                answerJSONValue(*exchange, 200, uploadChunkAnswer(true, everyUploadFileFinished(*batch->writer)));
            });
            return;
        }
        // The batch can end between two pieces, for example when it is cancelled, so the state is
        // tested anew for each one before the writer is touched.
        if (kind != Kind::receiving || !batch->writer) {
            --visitor->active;
            self->schedulePublish();
            answerJSON(*exchange, 410, "cancelled", "cancelled", true);
            return;
        }
        BrowserLinkUploadWriter& writer = *batch->writer;
        // An empty piece marks the end of the body; the code below this block completes the chunk.
        if (!piece->empty()) {
            try {
                writer.write(*piece, fileID, index, offset);
            } catch (const BrowserLinkUploadError&) {
                --visitor->active;
                // One failed write ends the whole batch, not just this file, and endBatch discards
                // the partial files.
                self->endBatch(*batch, BrowserLinkUploadBatch::State::failed(std::string(uploadWriteFailure)));
                answerJSON(*exchange, 507, std::string(uploadWriteFailure), "failed", true);
                return;
            }
            // Offsets are relative to the chunk: pieces of 64 and 36 bytes are written at 0 and
            // 64, and the end finds offset at 100.
            offset += piece->size();
            batch->lastProgress = self->queue_->now();
            self->noteProgress(*batch, piece->size(), false);
            visitor->bytes += piece->size();
            // Adds the unfinished part of this chunk to the writer's total: 300 bytes in total and
            // an offset of 50 show as 350. With several chunks in flight, only the one reporting
            // is added. Completion below goes back to the plain total.
            batch->info.bytesReceived = writer.totalBytesWritten() + offset;
            self->schedulePublish();
            self->streamChunk(exchange, visitor, batch, std::move(fileID), index, offset);
            return;
        }
        --visitor->active;
        std::optional<std::filesystem::path> saved;
        try {
            // Yields a path only when this chunk was the last its file needed and the file has
            // been saved.
            saved = writer.completeChunk(fileID, index);
        } catch (const std::exception&) {
            self->endBatch(*batch, BrowserLinkUploadBatch::State::failed(std::string(uploadSaveFailure)));
            answerJSON(*exchange, 500, std::string(uploadSaveFailure), "failed", true);
            return;
        }
        batch->info.bytesReceived = writer.totalBytesWritten();
        if (saved)
            batch->info.savedFiles = writer.savedURLs();
        // A completed chunk counts as progress whatever its size, so small files do not look
        // stalled.
        self->noteProgress(*batch, 0, true);
        const bool batchDone = everyUploadFileFinished(writer);
        if (batchDone) {
            // The batch stays in batches_, so the browser can still ask for its state.
            batch->info.state = BrowserLinkUploadBatch::State::finished();
            batch->info.stalled = false;
            if (batch->idleTimer)
                batch->idleTimer->cancel();
            // A link for one use expires once the visitor who claimed it has a complete batch, not
            // after the first file.
            if (self->options_.expiry == BrowserLinkExpiry::once && self->snapshot_.claimedBy == visitor->id)
                self->expire();
        }
        self->schedulePublish();
        answerJSONValue(*exchange, 200, uploadChunkAnswer(saved.has_value(), batchDone));
    });
}

void BrowserLinkEngine::cancelUploadRequest(HTTPExchange& exchange, const Visitor& visitor) {
    auto batch = lookUpBatch(uploadQueryValue(exchange, "session"), visitor, exchange);
    if (!batch)
        return;
    // Cancelling twice, or after the batch has ended, changes nothing and gets the same reply.
    if (batch->info.state.isActive())
        endBatch(*batch, BrowserLinkUploadBatch::State::cancelled());
    Json json = Json::object();
    json["state"] = "cancelled";
    answerJSONValue(exchange, 200, json);
}

// Leaves the batch receiving, declined or failed, and in each case resumes its waiters, so callers
// need not handle errors.
void BrowserLinkEngine::startReceiving(Batch& batch) {
    if (options_.expiry == BrowserLinkExpiry::once) {
        // Two visitors can both be waiting on a link for one use. The first to be accepted claims
        // it, and accepting the second turns into a decline.
        if (snapshot_.claimedBy && *snapshot_.claimedBy != batch.info.visitorID) {
            batch.info.state = BrowserLinkUploadBatch::State::declined();
            resumeWaiters(batch);
            schedulePublish();
            return;
        }
        snapshot_.claimedBy = batch.info.visitorID;
    }
    // Declared outside the try so that the handler can still discard what a failing prepare left
    // behind. After the move it is null and the batch owns the writer.
    std::unique_ptr<BrowserLinkUploadWriter> writer;
    try {
        writer = std::make_unique<BrowserLinkUploadWriter>(receiveFolder_, batch.info.files, chunkSize_);
        writer->prepare();
        batch.writer = std::move(writer);
        batch.info.folder = receiveFolder_;
        batch.info.state = BrowserLinkUploadBatch::State::receiving();
        // All marks start now, so time spent waiting for the answer does not count as idle or
        // stalled.
        batch.lastProgress = queue_->now();
        batch.stallMark = batch.lastProgress;
        batch.bytesSinceMark = 0;
        watchIdleBatch(batch.info.id, uploadStallTime);
    } catch (const std::exception& error) {
        if (writer)
            writer->discard();
        const auto* uploadError = dynamic_cast<const BrowserLinkUploadError*>(&error);
        // Lack of space changes only the message; other errors are reported as trouble with the
        // receive folder.
        const bool noRoom = uploadError && uploadError->kind() == BrowserLinkUploadErrorKind::notEnoughSpace;
        batch.info.state =
            BrowserLinkUploadBatch::State::failed(std::string(noRoom ? uploadSpaceFailure : uploadWriteFailure));
        // Gives the claim back, so a failed start does not use up the link.
        if (snapshot_.claimedBy == batch.info.visitorID)
            snapshot_.claimedBy.reset();
    }
    resumeWaiters(batch);
    schedulePublish();
}

// Each batch has one timer, which arms itself again for the next moment something could change. It
// captures the ID, not the batch, and stops by itself once the batch is no longer receiving.
void BrowserLinkEngine::watchIdleBatch(const std::string& batchID,
                                       BrowserLinkQueue::Seconds delay) {
    auto batch = findBatch(batchID);
    if (!batch)
        return;
    if (batch->idleTimer)
        batch->idleTimer->cancel();
    batch->idleTimer = queue_->postAfter(delay, [weak = weak_from_this(), batchID] {
        auto self = weak.lock();
        auto held = self ? self->findBatch(batchID) : nullptr;
        if (!held || held->info.state.kind != BrowserLinkUploadBatch::State::Kind::receiving)
            return;
        const auto moment = self->queue_->now();
        // Two clocks run side by side: lastProgress moves with every piece and leads to
        // cancelling, while stallMark moves only with enough bytes and leads to the stalled mark.
        const auto quiet = moment - held->lastProgress;
        if (quiet >= uploadIdleLimit) {
            self->endBatch(*held, BrowserLinkUploadBatch::State::cancelled());
            return;
        }
        const auto still = moment - held->stallMark;
        if (still >= uploadStallTime && !held->info.stalled) {
            held->info.stalled = true;
            self->schedulePublish();
        }
        // Picks the earlier of the two deadlines. Were the idle limit 60 and the stall time 15,
        // then 5 quiet and 10 since the mark would give min(55, 5) = 5. The difference stays
        // positive, because a batch past the stall time was marked just above. Once stalled, only
        // the idle limit remains.
        auto next = uploadIdleLimit - quiet;
        if (!held->info.stalled)
            next = std::min(next, uploadStallTime - still);
        self->watchIdleBatch(batchID, next);
    });
}

// Bytes add up until they reach uploadStallBytes; only then, or when a chunk is completed, does
// the mark move.
void BrowserLinkEngine::noteProgress(Batch& batch, std::uint64_t bytes, bool completed) {
    // Counted as the main server counts an upload's life: a trickle of bytes is none.
    batch.bytesSinceMark += bytes;
    if (!completed && batch.bytesSinceMark < uploadStallBytes)
        return;
    batch.stallMark = queue_->now();
    batch.bytesSinceMark = 0;
    if (batch.info.stalled) {
        batch.info.stalled = false;
        schedulePublish();
        // While the batch was stalled the timer ran towards the idle limit only, so it has to be
        // set again to notice the next stall in time.
        watchIdleBatch(batch.info.id, uploadStallTime);
    }
}

// Meant for active batches. A waiting one is left when no request is parked on it and the last
// contact is at least the grace period ago; a receiving one when it is marked stalled.
bool BrowserLinkEngine::isLeft(const Batch& batch) const {
    if (batch.info.state.kind == BrowserLinkUploadBatch::State::Kind::waiting)
        return batch.waiters.empty() && queue_->now() - batch.lastContact >= waitingPageGrace;
    return batch.info.stalled;
}

// The common end for cancelled and failed batches. The batch stays in batches_ and keeps its
// writer object, so a chunk still streaming finds the new state at its next piece and stops.
void BrowserLinkEngine::endBatch(Batch& batch, BrowserLinkUploadBatch::State state) {
    if (batch.idleTimer) {
        batch.idleTimer->cancel();
        batch.idleTimer.reset();
    }
    if (batch.writer)
        batch.writer->discard();
    batch.info.state = std::move(state);
    batch.info.stalled = false;
    // The claim returns only if nothing was saved: a batch that ends with one of three files saved
    // has used the link, one that ends with none has not.
    if (options_.expiry == BrowserLinkExpiry::once && snapshot_.claimedBy == batch.info.visitorID &&
        batch.info.savedFiles.empty())
        snapshot_.claimedBy.reset();
    // Comes after the new state is set, since the resumed requests send it to the browser.
    resumeWaiters(batch);
    schedulePublish();
}

// Null means the 404 has been sent. Another visitor's batch gets the same reply as an unknown ID,
// so the reply does not tell that it exists.
std::shared_ptr<BrowserLinkEngine::Batch> BrowserLinkEngine::lookUpBatch(const std::optional<std::string>& batchID,
                                                                         const Visitor& visitor,
                                                                         HTTPExchange& exchange) {
    auto batch = batchID ? findBatch(*batchID) : nullptr;
    if (!batch || batch->info.visitorID != visitor.id) {
        answerJSON(exchange, 404, "Unknown upload", std::nullopt, exchange.bodyRemaining() > 0);
        return nullptr;
    }
    // Each successful lookup counts as contact and keeps a waiting batch from being taken for
    // left.
    batch->lastContact = queue_->now();
    return batch;
}

// Also lets an interrupted upload continue: received lists the chunk indices already in for each
// file, so with [0, 1] the browser can go on at 2.
void BrowserLinkEngine::sendUploadState(const Batch& batch, HTTPExchange& exchange) const {
    using Kind = BrowserLinkUploadBatch::State::Kind;
    const auto& state = batch.info.state;
    Json json = Json::object();
    // The batch has a single ID, sent as requestId and, once accepted, also as sessionId.
    json["requestId"] = batch.info.id;
    json["state"] = uploadStateWireName(state.kind);
    if (state.kind == Kind::failed)
        json["message"] = state.message;
    if (state.kind == Kind::receiving || state.kind == Kind::finished) {
        json["sessionId"] = batch.info.id;
        json["chunkSize"] = chunkSize_;
        Json received = Json::object();
        for (const auto& file : batch.info.files) {
            Json indices = Json::array();
            if (batch.writer) {
                if (const auto found = batch.writer->files().find(file.clientID); found != batch.writer->files().end())
                    for (const auto index : found->second.received)
                        indices.push_back(index);
            }
            appendNewMember(received, file.clientID, std::move(indices));  // client IDs are distinct
        }
        json["received"] = std::move(received);
    }
    answerJSONValue(exchange, 200, json);
}

}  // namespace tidewick
