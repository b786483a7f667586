/*
 * Uploads the files of an outgoing transfer in rounds and turns the results into file and transfer
 * states. `runRound` picks the requested files that have a token, keeps a bounded number of
 * `uploadFile` coroutines going in a task group, and writes each outcome to the store as it
 * arrives. `uploadFile` chooses between a marker request, a whole upload and a resumable one.
 * Errors caught around the upload calls become a `FileOutcome`, and the round's result names the
 * files that can be resumed and those whose session is gone.
 */
#include "kit/engine/upload_rounds.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "kit/common/task_group.h"
#include "kit/engine/ranged_upload.h"
#include "kit/engine/transfer_engine.h"
#include "kit/http/byte_range_set.h"

namespace tidewick {

// An entry without the extra block, or without a kind in it, counts as an ordinary file.
bool isMarkerEntry(const OutgoingFile& file) {
    if (!file.dto.tidewick || !file.dto.tidewick->kind)
        return false;
    return *file.dto.tidewick->kind != TidewickItemKind::file;
}

asio::awaitable<FileOutcome> uploadWholeFile(OutgoingFile file, std::string token,
                                             UploadEnvironment env) {
    auto relay = fileProgressRelay(env, file.dto.id);
    // The error is kept rather than handled in the catch block, because `co_await` is not allowed
    // in a handler and the relay has to be drained after a failure too.
    std::exception_ptr error;
    {
        // The slot is held for this block only, so another upload can take it while this one waits
        // for its last progress report.
        auto slot = co_await env.limiter->slot();
        auto report = [relay](std::int64_t sent) { relay->report(sent); };
        try {
            co_await cancellable(env.task, env.client->upload(env.peer, env.sessionID, file.dto.id,
                                                              token, file.url, std::move(report)));
        } catch (...) {
            error = std::current_exception();
        }
    }
    // The last count reaches the store before the file's final state does.
    co_await relay->untilIdle();
    if (!error)
        co_return FileOutcome::done(env.features.contains(TidewickFeature::verify) &&
                                    file.dto.sha256.has_value());
    co_return fileOutcome(error, env.task.isCancelled());
}

namespace upload_rounds {

asio::awaitable<FileOutcome> uploadMarker(OutgoingFile file, std::string token,
                                          UploadEnvironment env) {
    // Without the tree feature no request is made and the entry counts as skipped, which
    // `finalOutgoingState` does not hold against the transfer.
    if (!env.features.contains(TidewickFeature::tree))
        co_return FileOutcome::skipped();
    std::exception_ptr error;
    {
        auto slot = co_await env.limiter->slot();
        auto ignore = [](std::int64_t) {};
        try {
            co_await cancellable(
                env.task, env.client->uploadRange(env.peer, env.sessionID, file.dto.id, token,
                                                  file.url, ByteRange{0, 0}, std::move(ignore)));
        } catch (...) {
            error = std::current_exception();
        }
    }
    // A marker is never reported as verified, whatever the features say.
    if (!error)
        co_return FileOutcome::done(false);
    co_return fileOutcome(error, env.task.isCancelled());
}

}  // namespace upload_rounds

asio::awaitable<FileOutcome> uploadFile(OutgoingFile file, std::string token,
                                        std::vector<ByteRange> received, UploadEnvironment env) {
    // Checked before the store is touched, so a file whose turn comes after a cancel is not shown
    // as transferring.
    if (env.task.isCancelled())
        co_return FileOutcome::cancelled();
    co_await env.store->setFileState(env.transferID, file.dto.id,
                                     TransferFileState::transferring());
    if (isMarkerEntry(file)) {
        auto outcome =
            co_await upload_rounds::uploadMarker(std::move(file), std::move(token), std::move(env));
        co_return outcome;
    }

    // A small file goes in one upload, unless the receiver holds it whole already (it saved it,
    // and a crash took its answer): then it is only finished, and stays one copy.
    const bool heldWhole =
        file.dto.size > 0 && ByteRangeSet(received).clamped(file.dto.size).count() == file.dto.size;
    // Being held whole overrides the size threshold, but not the feature. With a threshold of
    // 1000, a 100-byte file goes whole when 40 bytes are held, and through `uploadResumable` when
    // all 100 are.
    const bool resumable = env.features.contains(TidewickFeature::resume) &&
                           (file.dto.size >= env.resumableThreshold || heldWhole);
    // The failed check is recognised by its message text alone, so a failure with other wording is
    // returned without a second try.
    static const std::string mismatch = TransportError::http(422).what();
    bool retryAllowed = true;
    for (;;) {
        // Plain statements: g++ 12 mishandles co_await inside a conditional expression.
        FileOutcome outcome;
        if (resumable)
            outcome = co_await uploadResumable(file, token, received, env);
        else
            outcome = co_await uploadWholeFile(file, token, env);
        if (outcome.kind != FileOutcome::Kind::failed || outcome.message != mismatch ||
            !retryAllowed)
            co_return outcome;
        // Once more from the first byte: what the receiver holds is what failed the check.
        co_await env.store->setProgress(env.transferID, file.dto.id, 0);
        // Allows two passes at most. `resumable` is not worked out again, so a file that was held
        // whole still takes the resumable path, now with no ranges to skip.
        retryAllowed = false;
        received.clear();
    }
}

// Skipped files are left out of the verdict. One done and one skipped give finished; one done and
// one failed give finished with errors; a single file still queued gives failed. With no files, or
// only skipped ones, `allDone` is never cleared and the transfer is finished.
void finalOutgoingState(TransferSnapshot& snapshot) {
    using Kind = TransferFileState::Kind;
    bool allDone = true;
    bool anyDone = false;
    // Read as const, so that looking at the files does not make the snapshot copy chunks it
    // shares.
    for (const auto& file : std::as_const(snapshot.files)) {
        if (file.state.kind == Kind::skipped)
            continue;
        const bool done = file.state.kind == Kind::done;
        allDone = allDone && done;
        anyDone = anyDone || done;
    }
    if (allDone)
        snapshot.state = TransferState::finished();
    else if (anyDone || !snapshot.failedFiles().empty())
        snapshot.state = TransferState::finishedWithErrors();
    else
        snapshot.state = TransferState::failed("Nothing was sent");
}

asio::awaitable<RoundResult> TransferEngine::runRound(Uuid id, SortedFileIDs fileIDs,
                                                      CancellationToken task) {
    RoundResult result;
    // `found` is used only up to the first suspension. After that the record may be gone, so
    // `start` looks it up again each time.
    auto found = outgoing_.find(id);
    if (found == outgoing_.end() || !found->second.sessionID)
        co_return result;
    // Where the round's files sit in the record: each is copied out only as its upload starts,
    // so a round holds the few files under way rather than every file once more.
    std::vector<std::size_t> positions;
    // At least one, since with a limit of zero the first loop would start nothing and the round
    // would end at once.
    const auto limit = std::max<std::int64_t>(1, config_.uploadConcurrency);
    UploadEnvironment env;
    bool canResume = false;
    {
        const auto& context = found->second;
        for (std::size_t i = 0; i < context.files.size(); ++i) {
            const auto& fileID = context.files[i].dto.id;
            if (containsID(fileIDs, fileID) && context.tokens.contains(fileID))
                positions.push_back(i);
        }
        positions.shrink_to_fit();
        env.peer = context.peer;
        env.sessionID = *context.sessionID;
        env.features = context.features;
        env.hashes = context.hashes;
        canResume = context.features.contains(TidewickFeature::resume);
    }
    // Frees the list of IDs before the uploads, which may run long; from here on `positions`
    // stands for it.
    fileIDs = {};
    env.client = client_;
    env.store = store_;
    env.transferID = id;
    // One limiter for the whole round: the copies of `env` share it, so the slots are counted
    // across its files.
    env.limiter = std::make_shared<StreamLimiter>(limit);
    env.resumableThreshold = config_.resumableThreshold;
    env.rangeThreshold = config_.rangeThreshold;
    env.rangePieceSize = config_.rangePieceSize;
    env.rangeStreams = std::max(1, config_.rangeStreamsPerFile);
    env.executor = executor_;
    env.task = task;
    env.sleeper = config_.sleeper;
    env.askInterval = config_.resumePollInterval;

    using Finished = std::pair<std::string, FileOutcome>;
    TaskGroup<Finished> group(executor_);
    std::size_t next = 0;
    // The record's file list does not change while the transfer is under way; a dismissed
    // transfer has no record any more, and nothing more is started for it.
    auto start = [&] {
        const auto context = outgoing_.find(id);
        if (context == outgoing_.end()) {
            // Moving `next` to the end stops both loops from starting more, while uploads already
            // in the group are still collected.
            next = positions.size();
            return;
        }
        const auto& record = context->second;
        const auto& file = record.files[positions[next++]];
        auto token = record.tokens.find(file.dto.id);
        if (token == record.tokens.end())
            return;  // a round is asked for files of its own session only
        std::vector<ByteRange> held;
        if (auto ranges = record.received.find(file.dto.id); ranges != record.received.end())
            held = ranges->second.ranges();
        // Captures nothing and takes its arguments by value: they then live in the coroutine's
        // frame, whereas captures would die with this lambda when `start` returns.
        auto run = [](OutgoingFile file, std::string token, std::vector<ByteRange> held,
                      UploadEnvironment env) -> asio::awaitable<Finished> {
            auto fileID = file.dto.id;
            auto outcome = co_await uploadFile(std::move(file), std::move(token), std::move(held),
                                               std::move(env));
            co_return Finished{std::move(fileID), std::move(outcome)};
        };
        group.add(run(file, token->second, std::move(held), env));
    };
    // Fills the group up to the limit; after that, each finished upload makes room for one more.
    // With ten files and a limit of three, three start here and the other seven from the loop
    // below.
    while (next < positions.size() && static_cast<std::int64_t>(next) < limit)
        start();

    while (auto finished = co_await group.next()) {
        const auto& [fileID, outcome] = *finished;
        using Kind = FileOutcome::Kind;
        // A cancelled transfer was settled by its cancel: a late upload changes nothing.
        const auto kind = outgoingGoesOn(id, task) ? outcome.kind : Kind::cancelled;
        switch (kind) {
            case Kind::done:
                co_await store_->setFileState(id, fileID, TransferFileState::done(), std::nullopt,
                                              outcome.verified);
                break;
            case Kind::failed:
                co_await store_->setFileState(id, fileID,
                                              TransferFileState::failed(outcome.message));
                break;
            case Kind::sessionGone:
                co_await store_->setFileState(id, fileID,
                                              TransferFileState::failed(outcome.message));
                result.sessionGone.insert(fileID);
                break;
            case Kind::interrupted:
                // With resume, the file goes back to queued and is offered for another round, also
                // marked when its session was lost. Without it, the file fails for this round.
                if (canResume) {
                    co_await store_->setFileState(id, fileID, TransferFileState::queued());
                    result.resumable.insert(fileID);
                    if (outcome.sessionLost)
                        result.sessionLost.insert(fileID);
                } else {
                    co_await store_->setFileState(id, fileID,
                                                  TransferFileState::failed(outcome.message));
                    // A retry asks for a new session, as for any other it lost.
                    if (outcome.sessionLost)
                        result.sessionGone.insert(fileID);
                }
                break;
            case Kind::needsSpace:
                co_await store_->setFileState(id, fileID, TransferFileState::queued());
                result.resumable.insert(fileID);
                // Keeps the largest need reported, not the sum: 500 and then 200 leave 500. It
                // stays empty when no file lacked space.
                result.needBytes = std::max(outcome.needBytes, result.needBytes.value_or(0));
                break;
            case Kind::skipped:
                co_await store_->setFileState(id, fileID, TransferFileState::skipped());
                break;
            case Kind::cancelled:
                break;
        }
        if (next < positions.size())
            start();
    }
    co_return result;
}

// Does nothing for a transfer that has no record or is already cancelled, so a late error cannot
// replace the cancelled state.
asio::awaitable<void> TransferEngine::failOutgoing(Uuid id, std::exception_ptr error) {
    auto found = outgoing_.find(id);
    if (found == outgoing_.end() || found->second.cancelled)
        co_return;
    TransferState state = TransferState::failed(transferErrorMessage(error));
    if (isCancellation(error)) {
        state = TransferState::cancelled();
    } else {
        try {
            // Rethrown only to learn its type. A cancelled transport error ends as cancelled and
            // HTTP 403 as declined; anything else keeps the failed state set above.
            std::rethrow_exception(error);
        } catch (const TransportError& transport) {
            if (transport.kind() == TransportErrorKind::cancelled)
                state = TransferState::cancelled();
            else if (transport.kind() == TransportErrorKind::http && transport.number() == 403)
                state = TransferState::declined();
        } catch (...) {
        }
    }
    auto mutation = [state](TransferSnapshot& snapshot) {
        snapshot.state = state;
        // Files already in a final state keep it, so those that were sent still show as done; the
        // rest become skipped instead of staying queued or transferring in an ended transfer.
        snapshot.files.changeWhere(
            [](const TransferFileSnapshot& file) { return !file.state.isFinal(); },
            [](TransferFileSnapshot& file) { file.state = TransferFileState::skipped(); });
    };
    co_await store_->update(id, std::move(mutation));
}

}  // namespace tidewick
