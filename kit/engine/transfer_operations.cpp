// What the application calls to send files, folders and text, and to cancel, retry or
// dismiss transfers. Each operation records the transfer in the store and hands the long work
// to the outgoing session; none waits for a transfer to end.

#include <malloc.h>

#include <algorithm>
#include <system_error>

#include "kit/common/blocking_io.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/transfer_engine.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace transfer_operations {

// Items of a plan from which the heap is trimmed once it is made.
constexpr std::size_t kTrimAfterPlanning = 1'000;

// Builds the record the user sees of a send, in the order of the planned files. The peer is copied
// into the snapshot, so the fresh address that retryFailed may put into the context later does not
// reach it.
TransferSnapshot newOutgoingSnapshot(const Peer& peer, const std::vector<OutgoingFile>& files,
                                     Timestamp now) {
    TransferSnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.direction = TransferDirection::outgoing;
    snapshot.peer = TransferPeer::fromPeer(peer);
    snapshot.state = TransferState::waitingForAcceptance();
    snapshot.startedAt = now;
    // The count uses the same filter as the loop below: 3 files and 2 empty folders reserve 3
    // entries, not 5.
    snapshot.files.reserve(static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(),
        [](const OutgoingFile& file) { return file.kind() != TidewickItemKind::folder; })));
    for (const auto& file : files) {
        // Empty folders travel as entries of their own but are no files to the user.
        if (file.kind() == TidewickItemKind::folder)
            continue;
        TransferFileSnapshot entry;
        // The entry keeps the id of the planned file. retryFailed collects these ids from the
        // snapshot and hands them to the new session, so both sides must go on using the same
        // value.
        entry.id = file.dto.id;
        entry.name = file.dto.fileName;
        entry.size = file.dto.size;
        entry.mimeType = file.dto.fileType;
        entry.state = TransferFileState::queued();
        entry.localURL = file.url;
        snapshot.files.push_back(std::move(entry));
    }
    return snapshot;
}

// Takes over the file list, the PIN and the hash cache. The cache must not be null, because
// haltOutgoing uses it unchecked. The task, the session id and the outbox folder are left unset
// here; beginOutgoing adds the task, and the text form of send adds the folder.
OutgoingContext newOutgoingContext(const Peer& peer, std::vector<OutgoingFile> files,
                                   std::optional<std::string> pin,
                                   std::shared_ptr<HashCache> hashes) {
    OutgoingContext context;
    context.peer = peer;
    context.files = std::move(files);
    context.pin = std::move(pin);
    context.hashes = std::move(hashes);
    return context;
}

// Takes everything by value, since it runs detached and may outlive the context it was started
// from. A failure is swallowed: the transfer is cancelled on this side whether or not the receiver
// hears of it.
asio::awaitable<void> tellReceiver(std::shared_ptr<LocalSendClient> client, Peer peer,
                                   std::string sessionID) {
    try {
        co_await client->cancel(peer, std::move(sessionID));
    } catch (...) {
    }
}

// The private folder a text was written into; nothing else is removed.
void removeOutboxText(const std::optional<fs::path>& folder) {
    if (!folder)
        return;
    // The error code overload reports file system errors here instead of throwing. A folder that
    // is already gone is no error either, which matters because sessionTask, settleCancelled and
    // dismiss can each reach the same folder.
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
}

}  // namespace transfer_operations

asio::awaitable<Uuid> TransferEngine::send(std::vector<fs::path> urls, Peer peer,
                                           std::optional<std::string> pin) {
    // Extensions need both sides: they must be enabled in the configuration and announced by the
    // peer. The tree option below builds on this result, so the peer's optional is dereferenced
    // there only when it holds a value.
    const bool extension =
        config_.tidewickExtensions && peer.tidewick && peer.tidewick->hasTransferExtensions();
    const bool tree = extension && peer.tidewick->supports(TidewickFeature::tree);
    // Walking folders reads the disk: off the network threads.
    auto planning = [urls = std::move(urls), tree](const CancelProbe&) {
        auto plan = OutgoingPlanner::plan(urls, OutgoingPlanner::Options{tree});
        // Walking a large tree leaves this thread's heap with free pages of several KiB per
        // file (paths, the sorted listing, the seen set), which no other thread reuses: they
        // go back to the system rather than stay resident for the whole send.
        if (plan.files.size() >= transfer_operations::kTrimAfterPlanning)
            ::malloc_trim(0);
        return plan;
    };
    auto plan = co_await BlockingIO::run(std::move(planning));
    if (!extension) {
        for (auto& file : plan.files)
            file.dto.tidewick.reset();  // a plain receiver gets plain entries
    }
    // The snapshot and the warnings are taken from the plan before its file list is moved into the
    // context. In the other order the snapshot would list no files.
    auto snapshot = transfer_operations::newOutgoingSnapshot(peer, plan.files, now());
    snapshot.warnings = plan.warnings();
    auto context = transfer_operations::newOutgoingContext(
        peer, std::move(plan.files), std::move(pin), std::make_shared<HashCache>(config_.willHash));
    co_return co_await onActor(beginOutgoing(std::move(snapshot), std::move(context)));
}

asio::awaitable<Uuid> TransferEngine::send(std::string text, Peer peer,
                                           std::optional<std::string> pin, fs::path directory) {
    // One timestamp is fixed before the work is queued, so it does not depend on when the blocking
    // thread gets to it.
    const auto at = now();
    // The text is captured by copy because it is needed again below for the snapshot, while the
    // directory is used only here and can be moved.
    auto writing = [text, directory = std::move(directory), at](const CancelProbe&) {
        return OutgoingText::plan(text, directory, at);
    };
    auto file = co_await BlockingIO::run(std::move(writing));
    // The preview flag and the folder are read now, since the file is moved into the context
    // further down.
    const bool inlineText = file.dto.preview.has_value();
    auto folder = file.url.parent_path();
    auto snapshot = transfer_operations::newOutgoingSnapshot(peer, {file}, now());
    // Only a text that travels as a preview is shown as a message. Without one the snapshot stays
    // an ordinary file transfer, which isVerified can then report as verified.
    if (inlineText)
        snapshot.text = std::move(text);
    auto context = transfer_operations::newOutgoingContext(peer, {std::move(file)}, std::move(pin),
                                                           std::make_shared<HashCache>());
    // Later clean-up removes this folder with all its contents, so nothing but this text may be
    // kept in it.
    context.outboxFolder = std::move(folder);
    co_return co_await onActor(beginOutgoing(std::move(snapshot), std::move(context)));
}

// Registers the transfer and starts its session, then returns the id without waiting for the
// session. The store entry and the context are both in place before the session is spawned,
// because the session looks them up by id.
asio::awaitable<Uuid> TransferEngine::beginOutgoing(TransferSnapshot snapshot,
                                                    OutgoingContext context) {
    // Read before the snapshot is moved into the store.
    const auto id = snapshot.id;
    co_await store_->insert(std::move(snapshot));
    // The context keeps one copy of the token for haltOutgoing to cancel; the session is given the
    // other.
    CancellationToken task;
    context.task = task;
    outgoing_.insert_or_assign(id, std::move(context));
    asio::co_spawn(strand(), sessionTask(weak_from_this(), id, task, std::nullopt), asio::detached);
    co_return id;
}

// Runs one session, first attempt or retry, and tidies up after it. The weak pointer lets a
// session that starts after the engine is gone end quietly; once locked, it keeps the engine alive
// until the session is over.
asio::awaitable<void> TransferEngine::sessionTask(std::weak_ptr<TransferEngine> weak, Uuid id,
                                                  CancellationToken task,
                                                  std::optional<std::set<std::string>> retrying) {
    auto engine = weak.lock();
    if (!engine)
        co_return;
    // An empty optional means a first run over the whole context; a set names the failed files to
    // send again.
    if (retrying)
        co_await engine->retry(id, SortedFileIDs(retrying->begin(), retrying->end()), task);
    else
        co_await engine->runOutgoing(id, task);
    // A text nobody can retry any more leaves the outbox.
    auto snapshot = co_await engine->store_->shared(id);
    // Looked up only after the waits, since dismiss may have erased the entry meanwhile. A failed
    // file keeps the outbox folder, because retryFailed will need the text again.
    auto found = engine->outgoing_.find(id);
    if (snapshot && found != engine->outgoing_.end() && !snapshot->state.isActive() &&
        snapshot->failedFiles().empty())
        transfer_operations::removeOutboxText(found->second.outboxFolder);
}

// Stops the work without touching the store; settleCancelled records the outcome. It does not
// suspend, so the flag, the token and the hashing are all dealt with before the caller goes on.
void TransferEngine::haltOutgoing(OutgoingContext& context) {
    context.cancelled = true;
    if (context.task)
        context.task->cancel();
    context.hashes->cancelAll();
}

// Tells the receiver, clears the outbox and marks the transfer cancelled. The context reference is
// used only before the first wait, as the map may change during one.
asio::awaitable<void> TransferEngine::settleCancelled(Uuid id) {
    if (auto found = outgoing_.find(id); found != outgoing_.end()) {
        const auto& context = found->second;
        // Without a session id there is nothing to name to the receiver. The notice runs detached
        // so that a slow or unreachable peer cannot delay the cancellation here.
        if (context.sessionID)
            spawnDetached(executor_, transfer_operations::tellReceiver(client_, context.peer,
                                                                       *context.sessionID));
        transfer_operations::removeOutboxText(context.outboxFolder);
    }
    auto cancelled = [](TransferSnapshot& snapshot) {
        snapshot.state = TransferState::cancelled();
        // Files done, transferring and queued become done, skipped and skipped. Skipped files drop
        // out of the byte totals, so progress then covers only what was settled.
        snapshot.files.changeWhere(
            [](const TransferFileSnapshot& file) { return !file.state.isFinal(); },
            [](TransferFileSnapshot& file) { file.state = TransferFileState::skipped(); });
    };
    co_await store_->update(id, std::move(cancelled));
}

asio::awaitable<void> TransferEngine::cancel(Uuid id) {
    auto work = [](std::shared_ptr<TransferEngine> self, Uuid id) -> asio::awaitable<void> {
        // An id with no outgoing context is taken for an incoming transfer and left to the
        // receiver.
        if (!self->outgoing_.contains(id)) {
            co_await self->receiver_->cancelLocally(id);
            co_return;
        }
        // An ended transfer is marked cancelled too; its finished and failed files stay.
        self->haltOutgoing(self->outgoing_.at(id));
        co_await self->settleCancelled(id);
    };
    co_await onActor(work(shared_from_this(), id));
}

// Unlike cancel, this leaves ended transfers as they were. The check is needed because their
// contexts stay in the map until dismissed and so are halted along with the running ones.
asio::awaitable<void> TransferEngine::cancelOutgoingOnStop(Uuid id) {
    auto snapshot = co_await store_->shared(id);
    if (snapshot && snapshot->state.isActive())
        co_await settleCancelled(id);
}

void TransferEngine::haltAllOutgoing() {
    for (auto& [id, context] : outgoing_) {
        // Contexts already cancelled are passed over, so a repeated call does not settle them
        // twice.
        if (!context.task || context.task->isCancelled())
            continue;
        haltOutgoing(context);
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine. Captures would die with the lambda at the end of this loop turn, while
        // the detached coroutine may still be running.
        auto settle = [](std::shared_ptr<TransferEngine> self, Uuid id) -> asio::awaitable<void> {
            co_await self->cancelOutgoingOnStop(id);
        };
        asio::co_spawn(strand(), settle(shared_from_this(), id), asio::detached);
    }
}

// Sends only the failed files of an ended transfer again, under the same id; finished and skipped
// ones are not touched.
asio::awaitable<void> TransferEngine::retryFailed(Uuid id) {
    auto work = [](std::shared_ptr<TransferEngine> self, Uuid id) -> asio::awaitable<void> {
        if (!self->outgoing_.contains(id))
            co_return;  // incoming transfers are not retried
        auto snapshot = co_await self->store_->shared(id);
        // An active transfer still has a session, and a second one must not share its context.
        if (!snapshot || snapshot->state.isActive())
            co_return;
        std::set<std::string> failed;
        for (const auto& file : snapshot->files)
            if (file.state.kind == TransferFileState::Kind::failed)
                failed.insert(file.id);
        snapshot.reset();  // held on, it would cost the change below a copy of every file
        if (failed.empty())
            co_return;
        // Searched for after the wait, because dismiss may have removed the entry in the meantime.
        auto found = self->outgoing_.find(id);
        if (found == self->outgoing_.end())
            co_return;
        // Peers are keyed by fingerprint. If this one is not in the directory now, the address
        // from the last attempt is used.
        const auto& peers = self->directory_.peers();
        if (auto fresh = peers.find(found->second.peer.fingerprint); fresh != peers.end())
            found->second.peer = fresh->second;  // it may have a new address
        // haltOutgoing may have left this set, and it would otherwise carry over into the new
        // session.
        found->second.cancelled = false;
        auto reopen = [failed](TransferSnapshot& snapshot) {
            // This makes the transfer active again, so a second retry or a dismiss returns early.
            // Clearing the finish time lets the store stamp a new one.
            snapshot.state = TransferState::transferring();
            snapshot.finishedAt.reset();
            snapshot.files.changeWhere(
                [&](const TransferFileSnapshot& file) { return failed.contains(file.id); },
                [](TransferFileSnapshot& file) {
                    // A file that failed at 300 of 400 bytes counts as 0 again, so the totals do
                    // not credit bytes of the lost attempt.
                    file.state = TransferFileState::queued();
                    file.transferred = 0;
                    file.verified = false;
                });
        };
        co_await self->store_->update(id, std::move(reopen));
        // The update was another wait, so the earlier iterator may be stale.
        found = self->outgoing_.find(id);
        if (found == self->outgoing_.end())
            co_return;
        // A new token is needed, as the previous one may have been cancelled.
        CancellationToken task;
        found->second.task = task;
        asio::co_spawn(self->strand(), sessionTask(self->weak_from_this(), id, task, failed),
                       asio::detached);
    };
    co_await onActor(work(shared_from_this(), id));
}

// Forgets an ended transfer of either direction. An active one is left alone and has to be
// cancelled first.
asio::awaitable<void> TransferEngine::dismiss(Uuid id) {
    auto work = [](std::shared_ptr<TransferEngine> self, Uuid id) -> asio::awaitable<void> {
        auto snapshot = co_await self->store_->shared(id);
        if (!snapshot || snapshot->state.isActive())
            co_return;
        // Incoming transfers have no entry here and only leave the store. The folder is removed
        // before the erase, which destroys the path to it.
        if (auto found = self->outgoing_.find(id); found != self->outgoing_.end()) {
            transfer_operations::removeOutboxText(found->second.outboxFolder);
            self->outgoing_.erase(found);
        }
        co_await self->store_->remove(id);
    };
    co_await onActor(work(shared_from_this(), id));
}

}  // namespace tidewick
