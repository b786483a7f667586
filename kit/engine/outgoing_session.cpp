#include "kit/engine/outgoing_session.h"

#include <algorithm>

#include "kit/common/json.h"
#include "kit/common/task_group.h"
#include "kit/engine/receiver_watch.h"
#include "kit/engine/transfer_engine.h"
#include "kit/engine/upload_rounds.h"

namespace tidewick {

namespace {

// Left below the body limit for the signature a paired sender adds to what is measured here.
constexpr std::int64_t kSignatureRoom = 65'536;

// Sessions in a row the receiver may forget without holding more bytes in between: one that
// keeps forgetting would otherwise be asked again for ever.
constexpr int kLostSessionsInARow = 3;

std::int64_t heldBytes(const std::map<std::string, ByteRangeSet>& held) {
    std::int64_t total = 0;
    for (const auto& [fileID, ranges] : held)
        total += ranges.count();
    return total;
}

}  // namespace

std::set<TidewickFeature> acceptedFeatures(const LSPrepareUploadResponse& response) {
    std::set<TidewickFeature> features;
    if (!response.tidewick)
        return features;
    for (const auto& text : response.tidewick->features) {
        if (auto feature = fromRaw<TidewickFeature>(text))
            features.insert(*feature);
    }
    return features;
}

std::map<std::string, ByteRangeSet> heldRanges(const LSPrepareUploadResponse& response) {
    std::map<std::string, ByteRangeSet> held;
    if (!response.tidewick)
        return held;
    for (const auto& [fileID, token] : response.files) {
        auto ranges = response.tidewick->receivedRanges(fileID);
        if (!ranges.isEmpty())
            held.emplace(fileID, std::move(ranges));
    }
    return held;
}

std::vector<SortedFileIDs> prepareUploadGroups(const LSDeviceInfo& info,
                                               const std::vector<OutgoingFile>& files,
                                               std::int64_t limit) {
    auto length = [](const Json& value) {
        return static_cast<std::int64_t>(writeJson(value, JsonStyle::sorted).size());
    };
    LSPrepareUploadRequest empty;
    empty.info = info;
    const auto base = length(Json(empty));
    std::vector<SortedFileIDs> groups;
    std::int64_t used = 0;
    for (const auto& file : files) {
        // "id":{...}, and a comma before every member but the first.
        const auto entry = length(Json(file.dto.id)) + 1 + length(Json(file.dto));
        if (groups.empty() || used + 1 + entry > limit) {
            groups.emplace_back();
            used = base + entry;
        } else {
            used += 1 + entry;
        }
        groups.back().push_back(file.dto.id);
    }
    for (auto& group : groups)
        std::sort(group.begin(), group.end());  // IDs are distinct
    return groups;
}

bool TransferEngine::outgoingGoesOn(const Uuid& id, const CancellationToken& task) const {
    auto found = outgoing_.find(id);
    return found != outgoing_.end() && !found->second.cancelled && !task.isCancelled();
}

asio::awaitable<void> TransferEngine::runOutgoing(Uuid id, CancellationToken task) {
    co_await preHash(id, task);
    if (!outgoingGoesOn(id, task))
        co_return;
    // After the pre-hash: the digests are a part of what is announced.
    auto groups = prepareUploadGroups(identity_.info(), outgoing_.at(id).files.list(),
                                      config_.prepareUploadLimit - kSignatureRoom);
    for (std::size_t group = 0; group < groups.size(); ++group) {
        const bool last = group + 1 == groups.size();
        if (!co_await drive(id, std::move(groups[group]), true, task, group > 0, last))
            co_return;
    }
}

asio::awaitable<void> TransferEngine::preHash(Uuid id, CancellationToken task) {
    auto found = outgoing_.find(id);
    if (found == outgoing_.end())
        co_return;
    // Where the files to hash sit in the record, not copies of them.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < found->second.files.size(); ++i) {
        const auto& file = found->second.files[i];
        if (!isMarkerEntry(file) && !file.dto.sha256 && file.dto.size < config_.preHashLimit)
            candidates.push_back(i);
    }
    if (candidates.empty())
        co_return;
    auto hashes = found->second.hashes;

    using Digest = std::pair<std::size_t, std::optional<std::string>>;
    auto job = [](std::shared_ptr<HashCache> hashes, std::size_t position,
                  std::filesystem::path url) -> asio::awaitable<Digest> {
        auto digest = co_await hashes->digest(std::move(url));
        co_return Digest(position, std::move(digest));
    };
    // The record's file list does not change once made; a dismissed transfer has none.
    auto add = [&](TaskGroup<Digest>& group, std::size_t position) {
        if (auto context = outgoing_.find(id); context != outgoing_.end())
            group.add(job(hashes, position, context->second.files[position].url));
    };
    const auto limit = static_cast<std::size_t>(std::max(1, config_.uploadConcurrency));
    TaskGroup<Digest> group(executor_);
    std::size_t next = 0;
    while (next < candidates.size() && next < limit)
        add(group, candidates[next++]);
    bool stopping = false;
    while (auto finished = co_await group.next()) {
        // Each digest goes into the announced entry as it comes: the jobs run on the engine's
        // strand, like every other change of the record.
        if (auto context = outgoing_.find(id); context != outgoing_.end() && finished->second) {
            auto& file = context->second.files[finished->first];
            file.dto.sha256 = std::move(*finished->second);
            hashes->forget(file.url);  // the record holds it now
        }
        // Cancelling the transfer cancelled the cache's jobs; what still finishes is kept.
        stopping = stopping || !outgoingGoesOn(id, task);
        if (!stopping && next < candidates.size())
            add(group, candidates[next++]);
    }
}

asio::awaitable<bool> TransferEngine::drive(Uuid id, SortedFileIDs fileIDs, bool firstRound,
                                            CancellationToken task, bool followsSession,
                                            bool settles) {
    // A group after the first may find the receiver still closing the session before it (one
    // whose files did not all arrive ends when the receiver gives up on it): it waits as after
    // a pause.
    std::optional<Timestamp> pausedSince;
    if (followsSession)
        pausedSince = now();
    int lostSessions = 0;
    std::int64_t heldBefore = 0;
    if (!outgoingGoesOn(id, task))
        co_return false;
    for (;;) {
        // Only what the request needs: the entries are read where the record keeps them, as a
        // copy would hold every file once more while the receiver decides.
        Peer peer;
        std::optional<std::string> pin;
        LSPrepareUploadOffer request;
        request.info = identity_.info();
        {
            const auto& current = outgoing_.at(id);
            peer = current.peer;
            pin = current.pin;
            request.files.reserve(fileIDs.size());
            for (const auto& file : current.files) {
                if (containsID(fileIDs, file.dto.id))
                    request.files.push_back(&file.dto);
            }
            std::sort(request.files.begin(), request.files.end(),
                      [](const LSFile* a, const LSFile* b) { return a->id < b->id; });
            request.keeper = current.files.keeper();
        }

        std::optional<PrepareUploadResult> answer;
        std::exception_ptr error;
        try {
            // The receiver's user may take minutes to decide; a receiver gone meanwhile must
            // not hold the send for all of them.
            ReceiverWatch watch{client_, peer, config_.sleeper, config_.resumePollInterval};
            answer = co_await whileReceiverAnswers(
                std::move(watch), task, client_->prepareUpload(peer, std::move(request), pin));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (pausedSince && (isInterruption(error) || isHTTPStatus(error, 409))) {
                if (co_await waitForResume(id, *pausedSince, false, task))
                    continue;
                co_return false;
            }
            co_await failOutgoing(id, error);
            co_return false;
        }
        if (!outgoingGoesOn(id, task))
            co_return false;

        if (std::holds_alternative<PrepareUploadFinished>(*answer)) {
            if (firstRound) {
                // The receiver needs none of these files.
                auto skipped = [fileIDs = std::move(fileIDs)](TransferSnapshot& snapshot) {
                    snapshot.files.changeWhere(
                        [&](const TransferFileSnapshot& file) {
                            return containsID(fileIDs, file.id);
                        },
                        [](TransferFileSnapshot& file) {
                            file.state = TransferFileState::skipped();
                        });
                };
                co_await store_->update(id, std::move(skipped));
            } else if (pausedSince) {
                // Coming back from a pause, it holds them all already: the connection broke
                // after their last bytes, before the receiver's answer reached us.
                auto arrived = [fileIDs = std::move(fileIDs)](TransferSnapshot& snapshot) {
                    snapshot.pause.reset();
                    snapshot.files.changeWhere(
                        [&](const TransferFileSnapshot& file) {
                            return containsID(fileIDs, file.id) && !file.state.isFinal();
                        },
                        [](TransferFileSnapshot& file) {
                            file.state = TransferFileState::done();
                            file.transferred = file.size;
                        });
                };
                co_await store_->update(id, std::move(arrived));
            }
            if (settles)
                co_await store_->update(id, finalOutgoingState);
            co_return true;
        }

        auto& response = std::get<PrepareUploadAccepted>(*answer).response;
        // The files of this ask the receiver took become the round, `fileIDs` cut down to them
        // in place (a second list of every file would grow while the first is still whole);
        // the few it turned down go aside.
        SortedFileIDs refused;
        auto kept = fileIDs.begin();
        for (auto& fileID : fileIDs) {
            if (!response.files.contains(fileID)) {
                refused.push_back(std::move(fileID));
                continue;
            }
            if (&*kept != &fileID)
                *kept = std::move(fileID);
            ++kept;
        }
        fileIDs.erase(kept, fileIDs.end());
        auto round = std::move(fileIDs);
        if (auto found = outgoing_.find(id); found != outgoing_.end()) {
            found->second.sessionID = response.sessionId;
            found->second.features = acceptedFeatures(response);
            found->second.received = heldRanges(response);
            found->second.tokens = std::move(response.files);
            // The receiver holds more than when it last forgot us: it is getting somewhere.
            const auto held = heldBytes(found->second.received);
            if (held > heldBefore)
                lostSessions = 0;
            heldBefore = held;
        }
        answer.reset();
        auto transferring = [refused = std::move(refused), firstRound](TransferSnapshot& snapshot) {
            snapshot.state = TransferState::transferring();
            snapshot.pause.reset();
            if (!firstRound || refused.empty())
                return;
            snapshot.files.changeWhere(
                [&](const TransferFileSnapshot& file) { return containsID(refused, file.id); },
                [](TransferFileSnapshot& file) { file.state = TransferFileState::skipped(); });
        };
        co_await store_->update(id, std::move(transferring));

        auto result = co_await runRound(id, std::move(round), task);
        if (!outgoingGoesOn(id, task))
            co_return false;
        if (!result.sessionLost.empty() && ++lostSessions > kLostSessionsInARow) {
            for (const auto& fileID : result.sessionLost) {
                result.resumable.erase(fileID);
                co_await store_->setFileState(
                    id, fileID,
                    TransferFileState::failed("The device kept losing track of the transfer"));
            }
        }

        if (!result.resumable.empty() &&
            outgoing_.at(id).features.contains(TidewickFeature::resume)) {
            const Timestamp since = pausedSince.value_or(now());
            pausedSince = since;
            co_await store_->setPause(id, result.needBytes
                                              ? TransferPause::needsSpace(*result.needBytes)
                                              : TransferPause::waitingForDevice(since));
            if (!co_await waitForResume(id, since, result.needBytes.has_value(), task))
                co_return false;
            firstRound = false;
            fileIDs.assign(result.resumable.begin(), result.resumable.end());
            continue;
        }
        if (settles)
            co_await store_->update(id, finalOutgoingState);
        co_return true;
    }
}

asio::awaitable<bool> TransferEngine::waitForResume(Uuid id, Timestamp since, bool needsSpace,
                                                    CancellationToken task) {
    for (;;) {
        try {
            co_await config_.sleeper->sleep(Seconds(std::max(config_.resumePollInterval, 0.01)),
                                            task);
        } catch (...) {
            // A cut-short sleep ends nothing by itself; the checks below do.
        }
        // A stopped engine cancels the task: waiting on would spin or probe for nothing.
        if (!outgoingGoesOn(id, task))
            co_return false;
        if ((now() - since).count() > config_.pauseLifetime) {
            auto gaveUp = [](TransferSnapshot& snapshot) {
                const auto reason = snapshot.peer.alias + " didn't come back";
                snapshot.files.changeWhere(
                    [](const TransferFileSnapshot& file) { return !file.state.isFinal(); },
                    [&](TransferFileSnapshot& file) {
                        file.state = TransferFileState::failed(reason);
                    });
            };
            co_await store_->update(id, std::move(gaveUp));
            co_await store_->update(id, finalOutgoingState);
            co_return false;
        }
        if (needsSpace)
            co_return true;  // the next ask tells whether there is room now

        auto found = outgoing_.find(id);
        Peer peer = found->second.peer;
        const auto& peers = directory_.peers();
        if (auto fresh = peers.find(peer.fingerprint); fresh != peers.end()) {
            peer = fresh->second;  // it may be back at another address
            found->second.peer = peer;
        }
        try {
            co_await cancellable(task, client_->info(peer.host, peer.port, peer.scheme,
                                                     LocalSendClient::Seconds(2)));
            co_return true;
        } catch (...) {
        }
    }
}

asio::awaitable<void> TransferEngine::retry(Uuid id, SortedFileIDs fileIDs,
                                            CancellationToken task) {
    // Files of an earlier session of a send that went in several have no token in the last
    // one: they are asked for again.
    std::set<std::string> untokened;
    if (auto found = outgoing_.find(id); found != outgoing_.end())
        for (const auto& fileID : fileIDs)
            if (!found->second.tokens.contains(fileID))
                untokened.insert(fileID);
    const auto result = co_await runRound(id, std::move(fileIDs), task);
    if (!outgoingGoesOn(id, task))
        co_return;
    auto again = result.sessionGone;
    again.insert(untokened.begin(), untokened.end());
    if (outgoing_.at(id).features.contains(TidewickFeature::resume))
        again.insert(result.resumable.begin(), result.resumable.end());
    if (again.empty()) {
        co_await store_->update(id, finalOutgoingState);
        co_return;
    }
    auto requeue = [again](TransferSnapshot& snapshot) {
        snapshot.state = TransferState::waitingForAcceptance();
        snapshot.files.changeWhere(
            [&](const TransferFileSnapshot& file) { return again.contains(file.id); },
            [](TransferFileSnapshot& file) {
                file.state = TransferFileState::queued();
                file.transferred = 0;
            });
    };
    co_await store_->update(id, std::move(requeue));
    co_await drive(id, SortedFileIDs(again.begin(), again.end()), false, task);
}

}  // namespace tidewick
