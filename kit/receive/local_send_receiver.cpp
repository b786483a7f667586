/*
 * Runs the receiving side of a transfer, with one session holding a single slot and at most one
 * sender waiting in line for it. Methods ending in Now work on the receiver's state directly, and
 * their counterparts without the suffix bring that work onto the actor's strand. Ending or pausing
 * a session takes it out of the shared state first, then settles its files and its stored
 * snapshot, and last passes the slot on, so the slot must be held before a session is installed. A
 * paused session waits under its sender's fingerprint without holding the slot. A watchdog ends or
 * pauses silent sessions, expires paused ones and removes old saved records, and stops when none
 * of these are left.
 */
#include "kit/receive/local_send_receiver.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "kit/common/blocking_io.h"
#include "kit/common/encoding.h"
#include "kit/common/one_shot.h"
#include "kit/common/random.h"
#include "kit/common/tick_loop.h"
#include "kit/foundations/host_address.h"

namespace tidewick {

namespace {

using FS = TransferFileState;

// The closing change of a transfer: its final state, and its open files skipped (cancelled)
// or failed. `always` applies the file change for `finished` too.
TransferStore::Mutation closingChange(TransferState state, bool always) {
    return [state = std::move(state), always](TransferSnapshot& snapshot) {
        snapshot.state = state;
        if (!always && state.kind == TransferState::Kind::finished)
            return;
        snapshot.files.changeWhere(
            [](const TransferFileSnapshot& file) {
                // Files in other states keep them. With one file saved, one transferring and one
                // queued, a cancel leaves the first alone and marks the other two skipped, while a
                // failure marks those two "Not received".
                return file.state.kind == FS::Kind::queued ||
                       file.state.kind == FS::Kind::transferring;
            },
            [&](TransferFileSnapshot& file) {
                file.state = state.kind == TransferState::Kind::cancelled
                                 ? FS::skipped()
                                 : FS::failed("Not received");
            });
    };
}

// Used when a transfer is paused and not closed: files caught halfway go back to the queue, since
// they may still come once the sender returns.
TransferStore::Mutation requeueChange() {
    return [](TransferSnapshot& snapshot) {
        snapshot.files.changeWhere(
            [](const TransferFileSnapshot& file) {
                return file.state.kind == FS::Kind::transferring;
            },
            [](TransferFileSnapshot& file) { file.state = FS::queued(); });
    };
}

// The decision tasks hold what they need by value, never the receiver.
asio::awaitable<void> askHandler(LocalSendReceiver::DecisionHandler handler,
                                 IncomingRequest request,
                                 std::shared_ptr<OneShot<IncomingDecision>> shot) {
    // Preset to a refusal, so that a handler that throws leaves a valid answer behind.
    IncomingDecision decision = IncomingDecision::decline();
    try {
        decision = co_await handler(std::move(request));
    } catch (...) {
        // A handler that fails has declined.
    }
    // Reached after a throw as well, otherwise awaitDecision would sit out the whole timeout for a
    // handler that has already failed.
    shot->complete(std::move(decision));
}

// Weakly: a decision made holds every chosen file's ID, which must not stay for as long as
// the timeout runs.
asio::awaitable<void> expireDecision(LocalSendReceiver::DecisionClock clock, double timeout,
                                     Uuid requestID,
                                     std::weak_ptr<OneShot<IncomingDecision>> weakShot,
                                     std::shared_ptr<EngineEventHub> hub) {
    try {
        co_await clock(timeout);
    } catch (...) {
        // A clock that fails has run out.
    }
    // The lock fails once the wait is over and nobody holds the shot any more. The result of
    // complete gates the event, so a request that was answered in time is not announced as
    // expired.
    if (auto shot = weakShot.lock(); shot && shot->complete(IncomingDecision::decline()))
        hub->publish(EngineEvent::requestExpired(requestID));
}

}  // namespace

// ---- Uploads in progress ----

UploadStream::UploadStream(HTTPBodyReader& body, Timestamp start)
    : markAt(start), body_(&body), base_(body.arrivedBytes()) {}

// The caller must hold mutex_. After release the count is frozen in last_; before it, the
// connection's own count less the count at the start is preferred, and the bytes handed on are the
// fallback when the body has no such count. With 500 bytes arrived at the start and 1700 now, the
// result is 1200.
std::int64_t UploadStream::arrivedLocked() const {
    if (!body_)
        return last_;
    if (base_)
        if (auto count = body_->arrivedBytes())
            return static_cast<std::int64_t>(*count - *base_);
    return handed_;
}

std::int64_t UploadStream::arrived() const {
    std::lock_guard lock(mutex_);
    return arrivedLocked();
}

void UploadStream::handedOn(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    handed_ += bytes;
}

// Returns false once a commit has begun, because the file is then being put in place and must be
// left to finish. A second cut returns true without aborting again, as the state is no longer
// running.
bool UploadStream::cut() {
    std::lock_guard lock(mutex_);
    if (state_ == State::committing)
        return false;
    if (state_ == State::running && body_)
        body_->abort();  // it only posts: cheap under the lock, and the body cannot go meanwhile
    state_ = State::cut;
    return true;
}

bool UploadStream::isCut() const {
    std::lock_guard lock(mutex_);
    return state_ == State::cut;
}

// Shares the mutex with cut, so exactly one of the two wins: after a cut this returns false and
// the caller must not commit, and after a successful start a later cut is refused.
bool UploadStream::beginCommit() {
    std::lock_guard lock(mutex_);
    if (state_ == State::cut)
        return false;
    state_ = State::committing;
    return true;
}

bool UploadStream::isCommitting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::committing;
}

// Must run before the body reader goes away, since the stream holds a plain pointer to it. The
// count is taken first because arrivedLocked can no longer ask the body once the pointer is null.
// A cut after this still changes the state but has nothing to abort.
void UploadStream::release() {
    std::lock_guard lock(mutex_);
    last_ = arrivedLocked();
    body_ = nullptr;
}

LocalSendReceiver::Configuration LocalSendReceiver::Configuration::make(double decisionTimeout,
                                                                        double idleTimeout,
                                                                        double retryWindow,
                                                                        double watchdogInterval,
                                                                        std::int64_t maxJSONBody) {
    Configuration configuration;
    configuration.decisionTimeout = decisionTimeout;
    configuration.idleTimeout = idleTimeout;
    configuration.retryWindow = retryWindow;
    configuration.watchdogInterval = watchdogInterval;
    configuration.maxJSONBody = maxJSONBody;
    return configuration;
}

asio::awaitable<void> LocalSendReceiver::defaultDecisionClock(double seconds) {
    // Written as a negation so that NaN ends the wait at once, as zero and negative values do.
    if (!(seconds > 0))
        co_return;
    // An interrupted sleep returns normally, so for the caller it counts as time run out, and
    // expireDecision goes on to decline.
    try {
        co_await AsioSleeper::shared()->sleep(Seconds(seconds));
    } catch (const CancelledError&) {
    } catch (const asio::system_error&) {
    }
}

// A signal may interrupt fsync before it has finished, so that one error is retried. On any other
// error the result is false, and the data must not be taken as stored.
bool LocalSendReceiver::syncToDisk(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

std::shared_ptr<ByteBudget> LocalSendReceiver::makeBodyBudget() {
    // Bodies below malloc's own mappings and the records parsed from them are freed into its
    // heaps, which keep the pages (one heap per thread that ran the parse): a burst of senders
    // would leave the process hundreds of megabytes larger for good.
    constexpr std::int64_t burst = 8 * largeBodyBytes;
    // Trimming walks the heaps and can take a while, so it is done only after a peak of at least
    // the burst size, and is handed to BlockingIO instead of holding up whoever reports the peak.
    return ByteBudget::make(bodyBytesAtOnce, [](std::int64_t peak) {
        if (peak >= burst)
            BlockingIO::detach([] { ::malloc_trim(0); });
    });
}

// The receiver has to be owned by a shared_ptr, because its methods call shared_from_this and
// weak_from_this. The Private tag leads construction through here.
std::shared_ptr<LocalSendReceiver> LocalSendReceiver::make(
    const Executor& executor, std::shared_ptr<TransferStore> store,
    std::shared_ptr<TrustedDeviceStore> trust, std::shared_ptr<EngineEventHub> hub,
    ReceiveSettings settings, Configuration configuration, std::shared_ptr<PairingService> pairing,
    std::shared_ptr<VisibilityGate> visibility) {
    return std::make_shared<LocalSendReceiver>(
        Private{}, executor, std::move(store), std::move(trust), std::move(hub),
        std::move(settings), std::move(configuration), std::move(pairing), std::move(visibility));
}

LocalSendReceiver::LocalSendReceiver(Private, const Executor& executor,
                                     std::shared_ptr<TransferStore> store,
                                     std::shared_ptr<TrustedDeviceStore> trust,
                                     std::shared_ptr<EngineEventHub> hub, ReceiveSettings settings,
                                     Configuration configuration,
                                     std::shared_ptr<PairingService> pairing,
                                     std::shared_ptr<VisibilityGate> visibility)
    : Actor(executor),
      executor_(executor),
      store_(std::move(store)),
      trust_(std::move(trust)),
      hub_(std::move(hub)),
      config_(std::move(configuration)),
      settings_(std::move(settings)),
      pairing_(std::move(pairing)),
      visibility_(std::move(visibility)) {}

LocalSendReceiver::~LocalSendReceiver() {
    // The watchdog would notice at its next tick; waking it now lets it end at once.
    if (watchdog_)
        watchdog_->cancel();
}

asio::awaitable<void> LocalSendReceiver::setSettings(ReceiveSettings settings) {
    auto body = [this, settings = std::move(settings)]() mutable {
        settings_ = std::move(settings);
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> LocalSendReceiver::setHandler(DecisionHandler handler) {
    auto body = [this, handler = std::move(handler)]() mutable { handler_ = std::move(handler); };
    co_await perform(std::move(body));
}

asio::awaitable<std::optional<Uuid>> LocalSendReceiver::activeTransferID() {
    auto body = [this]() -> std::optional<Uuid> {
        if (!session_)
            return std::nullopt;
        return session_->transferID;
    };
    co_return co_await perform(std::move(body));
}

// ---- The one-session slot ----

bool LocalSendReceiver::acquireSlotNow(Resume<bool>& waiter, Departure gone) {
    // The waiter is answered before this returns, except when it is put in line: then the result
    // is true, but its answer comes later from releaseSlotNow, from stop or from a newcomer that
    // finds it gone. While A holds the slot, B waits and C is refused at once; had B hung up, B
    // would be answered false and C would take its place.
    if (!slotTaken_) {
        slotTaken_ = true;
        waiter(nullptr, true);
        return true;
    }
    // A waiter whose sender hung up would hold the one place in line, and later the slot,
    // for nobody.
    if (!waiters_.empty() && waiters_.front().hasGone()) {
        auto left = std::move(waiters_.front());
        waiters_.erase(waiters_.begin());
        left.resume(nullptr, false);
    }
    // After a stop nobody is put in line, since stop has already answered the waiters it found. A
    // caller that finds the slot taken is then refused directly.
    if (waiters_.empty() && !stopped_) {
        waiters_.push_back({std::move(waiter), std::move(gone)});
        return true;
    }
    waiter(nullptr, false);
    return false;
}

asio::awaitable<bool> LocalSendReceiver::acquireSlot(Departure gone) {
    // Holds the receiver for as long as the work is suspended; the caller may drop its own
    // reference meanwhile. The other methods that pass through onStrand do the same.
    auto self = shared_from_this();
    // The receiver comes in as a parameter because a coroutine keeps its parameters in its own
    // frame, whereas captures stay behind in the lambda object.
    auto body = [](std::shared_ptr<LocalSendReceiver> receiver,
                   Departure gone) -> asio::awaitable<bool> {
        auto registrar = [receiver, gone = std::move(gone)](Resume<bool> resume) mutable {
            receiver->acquireSlotNow(resume, std::move(gone));
        };
        co_return co_await suspend<bool>(std::move(registrar));
    };
    auto work = body(self, std::move(gone));
    co_return co_await onStrand(std::move(work));
}

// Call it once for each slot held. slotTaken_ stays true during a handover, so a newcomer cannot
// slip in before the waiter runs. Waiters whose sender has hung up are answered false and passed
// over, and the slot becomes free only when the line is empty.
void LocalSendReceiver::releaseSlotNow() {
    while (!waiters_.empty()) {
        auto next = std::move(waiters_.front());
        waiters_.erase(waiters_.begin());
        if (next.hasGone()) {
            next.resume(nullptr, false);
            continue;
        }
        next.resume(nullptr, true);  // the slot passes to the waiter; it stays taken
        return;
    }
    slotTaken_ = false;
}

asio::awaitable<void> LocalSendReceiver::releaseSlot() {
    auto body = [this] { releaseSlotNow(); };
    co_await perform(std::move(body));
}

// Refuses whoever waits and removes the saved records whatever their age. The running session and
// the paused ones are left as they are.
asio::awaitable<void> LocalSendReceiver::stop() {
    auto body = [this] {
        stopped_ = true;
        removeSavedRecords(true);
        // Moved to a local list before anyone is resumed, so the shared list is already empty by
        // then. The clear is needed because a moved-from container has no guaranteed content.
        auto refused = std::move(waiters_);
        waiters_.clear();
        for (auto& waiter : refused)
            waiter.resume(nullptr, false);  // the slot stays with whoever holds it
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> LocalSendReceiver::start() {
    auto body = [this] {
        stopped_ = false;
        adoptSavedRecordsNow();
    };
    co_await perform(std::move(body));
}

// Takes records found on disk into the same list that ended sessions feed, so the watchdog removes
// both alike. The set keeps a folder from being read twice when files and media share it, and the
// search keeps a repeated start from listing a record again.
void LocalSendReceiver::adoptSavedRecordsNow() {
    std::set<std::filesystem::path> folders{settings_.saveFolder};
    if (settings_.mediaFolder)
        folders.insert(*settings_.mediaFolder);
    for (const auto& folder : folders)
        for (auto& [record, at] : PartialFile::savedRecordsIn(folder))
            if (std::ranges::find(savedRecords_, record.native(),
                                  &decltype(savedRecords_)::value_type::first) ==
                savedRecords_.end())
                savedRecords_.emplace_back(record.native(), at);
    if (!savedRecords_.empty())
        startWatchdogNow();
}

// ---- The decision wait ----

asio::awaitable<IncomingDecision> LocalSendReceiver::awaitDecision(IncomingRequest request) {
    // The handler is copied on the strand, so replacing it later does not affect a request already
    // being asked. With no handler the answer is an immediate refusal, and no expiry is announced.
    auto body = [this] { return handler_; };
    auto handler = co_await perform(std::move(body));
    if (!handler)
        co_return IncomingDecision::decline();
    auto shot = OneShot<IncomingDecision>::make();
    const auto requestID = request.id;
    // Moved: the handler's copy is the only one while the decision is awaited.
    auto asking = askHandler(handler, std::move(request), shot);
    // Both tasks run detached on the executor, so a slow handler does not hold up the receiver's
    // strand. They race to complete the same shot, and the loser's answer is dropped.
    spawnDetached(executor_, std::move(asking));
    auto expiring =
        expireDecision(config_.decisionClock, config_.decisionTimeout, requestID, shot, hub_);
    spawnDetached(executor_, std::move(expiring));
    // This frame keeps the shot alive during the wait, which is what lets the expiry task find it
    // through its weak pointer.
    co_return co_await shot->wait();
}

// ---- Sessions ----

asio::awaitable<void> LocalSendReceiver::installSession(Session session) {
    auto body = [this, session = std::move(session)]() mutable {
        session_ = std::move(session);
        // Started in the same step as the install, so that a sender who goes silent right away is
        // still noticed.
        startWatchdogNow();
    };
    co_await perform(std::move(body));
}

asio::awaitable<void> LocalSendReceiver::touchSession(std::string protocolID) {
    auto body = [this, protocolID = std::move(protocolID)] {
        // The ID is compared so that a late request of an earlier session does not make the
        // present one look alive.
        if (session_ && session_->protocolID == protocolID)
            session_->lastActivity = now();
    };
    co_await perform(std::move(body));
}

// Deletes only partial files that neither the running session nor a paused one still refers to,
// since a resumed transfer works on the same data files. Callers must therefore take the ended
// entry out of session_ or paused_ first, or its own files count as held and stay on disk.
void LocalSendReceiver::discardPartials(const std::map<std::string, ReceiveFile>& files) const {
    std::set<std::filesystem::path> held;
    auto collect = [&held](const std::map<std::string, ReceiveFile>& list) {
        for (const auto& [id, file] : list)
            if (file.partial)
                held.insert(file.partial->dataURL());
    };
    if (session_)
        collect(session_->files);
    for (const auto& [fingerprint, entry] : paused_)
        collect(entry.files);
    for (const auto& [id, file] : files)
        if (file.partial && !held.contains(file.partial->dataURL()))
            file.partial->discard();
}

void LocalSendReceiver::keepSavedRecords(const std::map<std::string, ReceiveFile>& files) {
    // One time for the whole batch: the retry window of these records runs from the end of the
    // session, not from when each file was saved.
    const auto at = now();
    for (const auto& [id, file] : files)
        if (file.savedRecord)
            savedRecords_.emplace_back(*file.savedRecord, at);
    if (!savedRecords_.empty())
        startWatchdogNow();
}

void LocalSendReceiver::removeSavedRecords(bool all) {
    const auto at = now();
    std::erase_if(savedRecords_, [&](const auto& record) {
        // With a retry window of 60 seconds, a record aged 59 stays and one aged exactly 60 goes.
        // Passing all skips the age test.
        if (!all && (at - record.second).count() < config_.retryWindow)
            return false;
        PartialFile::removeRecord(record.first);
        return true;
    });
}

void LocalSendReceiver::cutUploads(const std::map<std::string, ReceiveFile>& files) {
    for (const auto& [id, file] : files)
        for (const auto& stream : file.streams)
            stream->cut();
}

asio::awaitable<void> LocalSendReceiver::endSessionNow(TransferState state) {
    if (!session_)
        co_return;
    // Taken out before the first suspension, so that other work running on the strand meanwhile
    // finds no session and cannot end this one twice.
    Session ended = std::move(*session_);
    session_.reset();
    keepSavedRecords(ended.files);
    // A cancel reaches its uploads through the cancel flag, which answers them "Cancelled".
    if (state.kind != TransferState::Kind::cancelled)
        cutUploads(ended.files);
    // After a clean finish the partial files are not touched. On a cancel the flag is set before
    // they are discarded, so uploads still running learn of it first.
    if (state.kind != TransferState::Kind::finished) {
        if (state.kind == TransferState::Kind::cancelled)
            ended.cancelFlag->set();
        discardPartials(ended.files);
    }
    auto change = closingChange(state, false);
    co_await store_->update(ended.transferID, std::move(change));
    // Passed on only after the store has the closing state, so the next sender's session starts
    // once this transfer is settled.
    releaseSlotNow();
}

asio::awaitable<void> LocalSendReceiver::endSession(TransferState state) {
    auto self = shared_from_this();
    auto work = endSessionNow(std::move(state));
    co_await onStrand(std::move(work));
}

asio::awaitable<void> LocalSendReceiver::endIfCompleteNow() {
    if (!session_)
        co_return;
    // A file that failed for good (refused, cut off, incomplete) is settled as a saved one is:
    // holding the session and the slot for a retry that plain senders never make would keep
    // every other sender out. A checksum failure is sent once more at once, so it is waited
    // for, as is a file still coming or waiting to be taken up again.
    bool anyFailed = false;
    // The first file that is still open leaves the session running. Two files done and one failed
    // for good end it with errors; if the third were pending, nothing would happen. A session
    // without files passes the loop and counts as finished.
    for (const auto& [id, file] : session_->files) {
        if (file.progress == FileProgress::failed && !file.awaitsRetry && file.streams.empty())
            anyFailed = true;
        else if (file.progress != FileProgress::done)
            co_return;
    }
    auto state = anyFailed ? TransferState::finishedWithErrors() : TransferState::finished();
    co_await endSessionNow(std::move(state));
}

asio::awaitable<void> LocalSendReceiver::endIfSenderGoneNow() {
    if (!session_)
        co_return;
    bool anyDone = false, anyPending = false;
    for (const auto& [id, file] : session_->files) {
        // Anything still moving, or about to be sent once more, shows that the sender is not gone.
        if (!file.streams.empty() || file.progress == FileProgress::receiving || file.awaitsRetry)
            co_return;
        anyDone = anyDone || file.progress == FileProgress::done;
        anyPending = anyPending || file.progress == FileProgress::pending ||
                     file.progress == FileProgress::interrupted;
    }
    // With nothing left to come, the usual end settles it.
    if (!anyPending)
        co_return;
    // One file done and one pending gives an end with errors, while two pending files give a
    // failure. A file that has failed counts for neither side.
    auto state = anyDone ? TransferState::finishedWithErrors()
                         : TransferState::failed("The sender stopped responding");
    co_await endSessionNow(std::move(state));
}

asio::awaitable<void> LocalSendReceiver::endIfComplete() {
    auto self = shared_from_this();
    auto work = endIfCompleteNow();
    co_await onStrand(std::move(work));
}

// ---- Cancels ----

asio::awaitable<HTTPResponse> LocalSendReceiver::cancelNow(HTTPRequestHead head,
                                                           std::string remoteHost) {
    const auto host = HostAddress::normalize(remoteHost);
    const auto query = head.query();
    std::optional<std::string> sessionID;
    if (auto it = query.find("sessionId"); it != query.end())
        sessionID = it->second;
    if (sessionID) {
        // The session ID is the credential here: a paused sender may come back from another
        // address.
        for (const auto& [fingerprint, entry] : paused_) {
            if (entry.protocolID == *sessionID) {
                // The key is copied, and the loop is left right after the drop, because
                // dropPausedNow erases the entry that both the reference and the loop's iterator
                // point to.
                auto key = fingerprint;
                auto cancelled = TransferState::cancelled();
                co_await dropPausedNow(std::move(key), std::move(cancelled));
                co_return HTTPResponse::fromStatus(200);
            }
        }
    }
    // A cancel for a session that is already over, or for an unknown one, is answered with
    // success: there is nothing left to cancel, and the sender may repeat it freely.
    if (!session_ || !sessionID || *sessionID != session_->protocolID)
        co_return HTTPResponse::fromStatus(200);
    // For the running session the ID alone is not enough: the request must also come from the
    // sender's host, otherwise the session goes on untouched.
    if (host != session_->senderHost)
        co_return HTTPResponse::fromStatus(403, "Invalid IP address");
    auto cancelled = TransferState::cancelled();
    co_await endSessionNow(std::move(cancelled));
    co_return HTTPResponse::fromStatus(200);
}

asio::awaitable<HTTPResponse> LocalSendReceiver::cancel(HTTPRequestHead head,
                                                        std::string remoteHost) {
    auto self = shared_from_this();
    auto work = cancelNow(std::move(head), std::move(remoteHost));
    co_return co_await onStrand(std::move(work));
}

void LocalSendReceiver::rememberCancelled(std::string protocolID) {
    // Bounds the list, as nothing else here removes an ID when its sender stays away. The
    // seventeenth cancelled session pushes out the first, whose late requests then get "Invalid
    // session".
    constexpr std::size_t kept = 16;
    if (cancelledHere_.size() == kept)
        cancelledHere_.pop_front();
    cancelledHere_.push_back(std::move(protocolID));
}

HTTPResponse LocalSendReceiver::unknownSession(const std::string& protocolID) const {
    // Lets a sender that is still uploading tell a cancel made on this device from a session ID
    // that is not known.
    if (std::find(cancelledHere_.begin(), cancelledHere_.end(), protocolID) != cancelledHere_.end())
        return HTTPResponse::fromStatus(403, "Cancelled");
    return HTTPResponse::fromStatus(403, "Invalid session");
}

asio::awaitable<void> LocalSendReceiver::cancelLocallyNow(Uuid transferID) {
    for (const auto& [fingerprint, entry] : paused_) {
        if (entry.transferID == transferID) {
            // Remembered before the drop, which suspends while the store is updated: a request
            // that arrives in between is already answered "Cancelled". The same order is kept for
            // the running session below.
            rememberCancelled(entry.protocolID);
            auto key = fingerprint;
            auto cancelled = TransferState::cancelled();
            co_await dropPausedNow(std::move(key), std::move(cancelled));
            co_return;
        }
    }
    if (session_ && session_->transferID == transferID) {
        rememberCancelled(session_->protocolID);
        auto cancelled = TransferState::cancelled();
        co_await endSessionNow(std::move(cancelled));
    }
}

asio::awaitable<void> LocalSendReceiver::cancelLocally(Uuid transferID) {
    auto self = shared_from_this();
    auto work = cancelLocallyNow(transferID);
    co_await onStrand(std::move(work));
}

// ---- Pause and paused sessions ----

asio::awaitable<void> LocalSendReceiver::pauseSessionNow(bool publish) {
    if (!session_)
        co_return;
    Session paused = std::move(*session_);
    session_.reset();
    paused.cancelFlag->set();
    // The streams must be cut before the loop clears them, as they can no longer be reached
    // through the session afterwards.
    cutUploads(paused.files);
    for (auto& [id, file] : paused.files) {
        // Whatever is not done, failed files included, becomes pending so that the sender can
        // bring it again. The partial files stay with their entries for the resumption.
        if (file.progress != FileProgress::done) {
            file.progress = FileProgress::pending;
            file.streams.clear();
        }
    }
    const auto fingerprint = paused.sender.fingerprint;
    const auto pausedAt = now();
    // An earlier paused transfer of this sender can never resume once it is replaced: settle
    // it (its snapshot and its partial files) instead of leaving it paused forever.
    std::optional<PausedSession> replaced;
    if (auto it = paused_.find(fingerprint); it != paused_.end()) {
        replaced = std::move(it->second);
        paused_.erase(it);
    }
    const auto transferID = paused.transferID;
    // The new entry goes in before the replaced one's partial files are discarded, so that files
    // both refer to count as held and survive.
    paused_[fingerprint] = PausedSession{
        paused.protocolID,     paused.transferID,       paused.sender,   paused.settings,
        paused.overrideFolder, std::move(paused.files), paused.features, pausedAt};
    // An entry with the same transfer ID is an earlier pause of this very transfer, whose snapshot
    // and partial files are still in use, so it is replaced without being closed.
    if (replaced && replaced->transferID != transferID) {
        discardPartials(replaced->files);
        auto closing = closingChange(TransferState::cancelled(), true);
        co_await store_->update(replaced->transferID, std::move(closing));
    }
    // Without publish the stored transfer gets neither its files requeued nor a pause mark, but
    // the session is still parked and the slot still released.
    if (publish) {
        auto requeue = requeueChange();
        co_await store_->update(transferID, std::move(requeue));
        std::optional<TransferPause> pause = TransferPause::waitingForDevice(pausedAt);
        co_await store_->setPause(transferID, std::move(pause));
    }
    releaseSlotNow();
    startWatchdogNow();
}

asio::awaitable<void> LocalSendReceiver::pauseSession(bool publish) {
    auto self = shared_from_this();
    auto work = pauseSessionNow(publish);
    co_await onStrand(std::move(work));
}

asio::awaitable<void> LocalSendReceiver::dropPausedNow(std::string fingerprint,
                                                       TransferState state) {
    // The entry may have been resumed or dropped before this runs, in which case there is nothing
    // to do.
    auto it = paused_.find(fingerprint);
    if (it == paused_.end())
        co_return;
    PausedSession dropped = std::move(it->second);
    // Erased before discardPartials runs, which would otherwise see the entry's own files as held.
    // No slot is released here, because a paused session gave its slot up when it was paused.
    paused_.erase(it);
    keepSavedRecords(dropped.files);
    discardPartials(dropped.files);
    auto closing = closingChange(std::move(state), true);
    co_await store_->update(dropped.transferID, std::move(closing));
}

asio::awaitable<void> LocalSendReceiver::dropPaused(std::string fingerprint, TransferState state) {
    auto self = shared_from_this();
    auto work = dropPausedNow(std::move(fingerprint), std::move(state));
    co_await onStrand(std::move(work));
}

asio::awaitable<void> LocalSendReceiver::expirePausedNow() {
    const auto cutoff = now() - Seconds(config_.pausedLifetime);
    // Collected first and dropped afterwards, because each drop erases from the map and suspends,
    // which would invalidate an iteration over it. The alias is copied along for the message.
    std::vector<std::pair<std::string, std::string>> expired;  // fingerprint, alias
    for (const auto& [fingerprint, entry] : paused_)
        if (entry.pausedAt < cutoff)
            expired.emplace_back(fingerprint, entry.sender.alias);
    for (auto& [fingerprint, alias] : expired) {
        // Another operation may have taken or replaced the entry meanwhile.
        auto it = paused_.find(fingerprint);
        if (it == paused_.end() || !(it->second.pausedAt < cutoff))
            continue;
        auto failed = TransferState::failed(alias + " didn't come back");
        auto key = fingerprint;
        co_await dropPausedNow(std::move(key), std::move(failed));
    }
}

asio::awaitable<void> LocalSendReceiver::expirePaused() {
    auto self = shared_from_this();
    auto work = expirePausedNow();
    co_await onStrand(std::move(work));
}

// ---- The watchdog ----

void LocalSendReceiver::startWatchdogNow() {
    // The token also serves as the sign that a loop is running, so further calls do nothing until
    // the loop ends and clears it.
    if (watchdog_)
        return;
    watchdog_.emplace();
    // The loop gets a weak pointer, so a running watchdog does not keep the receiver alive.
    auto loop =
        watchdogLoop(weak_from_this(), config_.watchdogInterval, config_.sleeper, *watchdog_);
    spawnDetached(executor_, std::move(loop));
}

asio::awaitable<void> LocalSendReceiver::startWatchdog() {
    auto body = [this] { startWatchdogNow(); };
    co_await perform(std::move(body));
}

asio::awaitable<void> LocalSendReceiver::watchdogLoop(std::weak_ptr<LocalSendReceiver> receiver,
                                                      double interval,
                                                      std::shared_ptr<Sleeper> sleeper,
                                                      CancellationToken token) {
    auto watch = [](LocalSendReceiver& self) {
        auto tick = self.watchdogTick();
        return self.onStrand(std::move(tick));
    };
    co_await tickWhileAlive(std::move(receiver), Seconds(interval), std::move(sleeper),
                            std::move(token), watch);
}

asio::awaitable<bool> LocalSendReceiver::watchdogTick() {
    // Idle sessions come first, because that step may turn the session into a paused one, which
    // the check for remaining work below must then see.
    co_await checkIdleNow();
    co_await expirePausedNow();
    removeSavedRecords(false);
    // There is no suspension between this test and the reset, so work added on the strand either
    // is seen here or finds no token and starts a new loop. The false result ends the present one.
    if (!session_ && paused_.empty() && savedRecords_.empty()) {
        watchdog_.reset();
        co_return false;
    }
    co_return true;
}

// Needs a session. A stream's mark moves only when at least stallBytes came since the last one: if
// that were 1000 and the mark stood at 5000, a count of 5900 changes nothing, while 6000 moves the
// mark and its time. A trickle therefore does not pass for life.
bool LocalSendReceiver::markUploadActivity(Timestamp moment) {
    bool alive = false;
    for (auto& [id, file] : session_->files) {
        for (const auto& stream : file.streams) {
            const auto arrived = stream->arrived();
            if (arrived - stream->markBytes >= stallBytes) {
                stream->markBytes = arrived;
                stream->markAt = moment;
                session_->lastActivity = std::max(session_->lastActivity, moment);
            }
            // A commit counts as life without new bytes, since its body may have arrived in full.
            // The loop goes on after the first live stream so that the marks of the others are
            // brought up to date too.
            if (stream->isCommitting() || (moment - stream->markAt).count() < config_.idleTimeout)
                alive = true;
        }
    }
    return alive;
}

asio::awaitable<void> LocalSendReceiver::checkIdleNow() {
    if (!session_)
        co_return;
    // Uploads show the sender's life by the bytes that reach the connection, counted as they
    // come: the server hands a body on in large pieces, which a slow but steady sender takes
    // longer than the idle limit to fill. One that brought next to nothing for the idle limit
    // has stalled: left alone it would hold the session and the slot for good, so it is cut
    // with the session's end or pause below, and its file counts as interrupted.
    const auto moment = now();
    if (markUploadActivity(moment))
        co_return;
    const auto& files = session_->files;
    const double idle = (moment - session_->lastActivity).count();
    bool anyDone = false, anyPending = false, anyInterrupted = false;
    for (const auto& [id, file] : files) {
        switch (file.progress) {
            case FileProgress::receiving:
                // A finish (hashing, no stream) is never cut.
                if (file.streams.empty() || idle < config_.idleTimeout)
                    co_return;
                anyInterrupted = true;
                break;
            case FileProgress::done:
                anyDone = true;
                break;
            case FileProgress::pending:
                anyPending = true;
                break;
            case FileProgress::interrupted:
                anyInterrupted = true;
                break;
            case FileProgress::failed:
                break;
        }
    }
    const bool resumable = session_->features.contains(TidewickFeature::resume);
    // Tested before the ends below, so a sender that can resume keeps its partial files and its
    // place as a paused session. With no file pending or interrupted there is nothing to resume.
    if (resumable && idle >= config_.idleTimeout && (anyInterrupted || anyPending)) {
        co_await pauseSessionNow(true);
        co_return;
    }
    // An interrupted file of a resumable session waits for the pause above rather than being
    // thrown away with its partial file after the shorter retry window.
    if (!anyPending && idle >= config_.retryWindow && !(resumable && anyInterrupted)) {
        auto withErrors = TransferState::finishedWithErrors();
        co_await endSessionNow(std::move(withErrors));
        co_return;
    }
    // Mostly the case of a sender that cannot resume and left files it had not begun: the retry
    // window does not apply to those, so they wait for the full idle limit.
    if (idle >= config_.idleTimeout) {
        auto state = anyDone ? TransferState::finishedWithErrors()
                             : TransferState::failed("The sender stopped responding");
        co_await endSessionNow(std::move(state));
    }
}

asio::awaitable<void> LocalSendReceiver::checkIdle() {
    auto self = shared_from_this();
    auto work = checkIdleNow();
    co_await onStrand(std::move(work));
}

// ---- Resumption helpers ----

bool LocalSendReceiver::canResume(const std::map<std::string, LSFile>& requestFiles,
                                  const std::map<std::string, ReceiveFile>& sessionFiles) {
    // Without this an empty request would pass the loop below and count as a match.
    if (requestFiles.empty())
        return false;
    std::set<std::string> names;
    std::map<std::string, const LSFile*> keyed;
    for (const auto& [id, file] : sessionFiles) {
        names.insert(file.dto.fileName);
        if (file.dto.tidewick && file.dto.tidewick->key)
            keyed.emplace(*file.dto.tidewick->key, &file.dto);
    }
    for (const auto& [id, file] : requestFiles) {
        const auto kind = file.tidewick ? file.tidewick->resolvedKind() : TidewickItemKind::file;
        // Folders and links are matched by name alone, with no key or size needed.
        if (file.tidewick && (kind == TidewickItemKind::folder || kind == TidewickItemKind::link)) {
            if (!names.contains(file.fileName))
                return false;
            continue;
        }
        if (!file.tidewick || !file.tidewick->key)
            return false;
        // Key, size and name must all agree, or the rest of a different file could be added to an
        // old partial one. The request may be a subset: with a of 10 bytes and b of 20 in the
        // session, b alone at 20 matches, and b at 21 does not.
        auto found = keyed.find(*file.tidewick->key);
        if (found == keyed.end() || found->second->size != file.size ||
            found->second->fileName != file.fileName)
            return false;
    }
    return true;
}

std::string LocalSendReceiver::makeToken() {
    // Sixteen random bytes make a token of 32 hex characters.
    return hexString(secureRandomBytes(16));
}

// ---- Inspection ----

asio::awaitable<std::optional<LocalSendReceiver::Session>> LocalSendReceiver::activeSession() {
    // Returns a copy made on the strand, so the caller can read it while the session changes or
    // ends.
    auto body = [this] { return session_; };
    co_return co_await perform(std::move(body));
}

asio::awaitable<std::map<std::string, LocalSendReceiver::PausedSession>>
LocalSendReceiver::pausedSessions() {
    auto body = [this] { return paused_; };
    co_return co_await perform(std::move(body));
}

asio::awaitable<LocalSendReceiver::SlotState> LocalSendReceiver::slotState() {
    // The count may include a waiter whose sender has hung up, since such a waiter is removed only
    // when the slot is next asked for, released or stopped.
    auto body = [this] { return SlotState{slotTaken_, waiters_.size()}; };
    co_return co_await perform(std::move(body));
}

asio::awaitable<bool> LocalSendReceiver::watchdogRunning() {
    auto body = [this] { return watchdog_.has_value(); };
    co_return co_await perform(std::move(body));
}

}  // namespace tidewick
