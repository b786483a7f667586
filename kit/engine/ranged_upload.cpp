#include "kit/engine/ranged_upload.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "kit/common/blocking_io.h"
#include "kit/common/task_group.h"
#include "kit/engine/receiver_watch.h"
#include "kit/foundations/file_io.h"

namespace tidewick {

namespace ranged_upload {

int seriousness(FileOutcome::Kind kind) {
    using Kind = FileOutcome::Kind;
    switch (kind) {
        case Kind::cancelled:
            return 5;
        case Kind::sessionGone:
            return 4;
        case Kind::failed:
            return 3;
        case Kind::needsSpace:
            return 2;
        case Kind::interrupted:
            return 1;
        case Kind::done:
        case Kind::skipped:
            break;
    }
    return 0;
}

// Early pieces kept in memory until the piece before them is read. A piece starts only once
// it ends within this of what is hashed, so nothing is read back; with the pieces in flight
// (two read buffers per stream) this bounds the sender's buffers to 64 MiB.
constexpr std::int64_t kSendHoldLimit = 33'554'432;  // 32 MiB
// How long a piece waits for the hash to make room before it goes anyway (and is read back
// then): only a hash that cannot read the file takes this long.
constexpr std::chrono::milliseconds kRoomPatience{2000};

// The file's hash, fed with every piece the client reads to send; the bytes the receiver
// already holds are read from the file when the hash reaches them.
std::shared_ptr<InOrderHasher> hasherWhileSending(const std::filesystem::path& url,
                                                  const ByteRangeSet& held) {
    auto readBack = [url](StreamingSHA256& hasher, std::int64_t from, std::int64_t to) {
        FileHasher::feed(hasher, url, FileByteRange{from, to}, [] { return false; });
    };
    auto hasher = std::make_shared<InOrderHasher>(kSendHoldLimit, std::move(readBack));
    // The streams' reads never wait for the hash: it runs beside them on a job of its own.
    hasher->hashOnPool(hasher);
    for (const auto& range : held.ranges())
        hasher->addStored(range);
    return hasher;
}

// A piece once the hash has room for it, so the hash never falls further behind the streams
// than it holds and the pieces go in the order it takes them.
asio::awaitable<std::optional<FileOutcome>> pieceWithinHold(
    std::shared_ptr<InOrderHasher> hashing, asio::awaitable<std::optional<FileOutcome>> piece,
    ByteRange range) {
    co_await hashing->roomFor(range.start, range.end, kRoomPatience);
    co_return co_await std::move(piece);
}

// The digest once every piece went: what the pieces did not bring is read from the file.
asio::awaitable<std::optional<std::string>> sentDigest(std::shared_ptr<InOrderHasher> hashing,
                                                       std::filesystem::path url, std::int64_t size,
                                                       CancellationToken task) {
    auto finish = [hashing, url, size](const CancelProbe& cancelled) {
        auto [hasher, from] = hashing->prefix();
        if (from < size)
            FileHasher::feed(hasher, url, FileByteRange{from, size}, cancelled);
        return hasher.finalizeHex();
    };
    try {
        co_return co_await BlockingIO::run(std::move(finish), task);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace ranged_upload

FileOutcome moreSerious(const FileOutcome& worst, const FileOutcome& next) {
    return ranged_upload::seriousness(next.kind) > ranged_upload::seriousness(worst.kind) ? next
                                                                                          : worst;
}

std::shared_ptr<ProgressRelay> fileProgressRelay(const UploadEnvironment& env,
                                                 const std::string& fileID) {
    auto sink = [store = env.store, id = env.transferID,
                 fileID](std::int64_t bytes) -> asio::awaitable<void> {
        co_await store->setProgress(id, fileID, bytes);
    };
    return ProgressRelay::make(env.executor, std::move(sink));
}

std::vector<ByteRange> resumablePieces(const ByteRangeSet& held, std::int64_t size,
                                       const UploadEnvironment& env) {
    auto missing = held.missing(size);
    if (env.features.contains(TidewickFeature::ranges) && size >= env.rangeThreshold)
        return ByteRangeSet::split(missing, std::max<std::int64_t>(1, env.rangePieceSize));
    return missing;
}

asio::awaitable<std::optional<FileOutcome>> uploadPiece(UploadEnvironment env, std::string token,
                                                        OutgoingFile file, ByteRange range,
                                                        std::shared_ptr<ProgressRelay> relay,
                                                        std::shared_ptr<RangeProgress> progress,
                                                        int index, LocalSendClient::ReadTap tap) {
    std::optional<RangeUploadResult> result;
    std::exception_ptr error;
    {
        // The slot is shared with every other upload of the round.
        auto slot = co_await env.limiter->slot();
        auto report = [relay, progress, index](std::int64_t sent) {
            relay->report(progress->update(index, sent));
        };
        try {
            result = co_await cancellable(
                env.task,
                env.client->uploadRangeTapped(env.peer, env.sessionID, file.dto.id, token, file.url,
                                              range, std::move(report), std::move(tap)));
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (result) {
        if (std::holds_alternative<RangeUploadStored>(*result)) {
            // The piece's own length counts, whatever total the receiver named.
            relay->report(progress->finish(index, range.length()));
            co_return std::nullopt;
        }
        relay->report(progress->update(index, 0));
        co_return FileOutcome::needsSpace(
            std::get<RangeUploadInsufficientStorage>(*result).needBytes);
    }
    relay->report(progress->update(index, 0));
    co_return resumableOutcome(error, env.task.isCancelled());
}

asio::awaitable<FileOutcome> uploadResumable(OutgoingFile file, std::string token,
                                             std::vector<ByteRange> received,
                                             UploadEnvironment env) {
    const std::int64_t size = file.dto.size;
    const auto held = ByteRangeSet(received).clamped(size);
    const auto pieces = resumablePieces(held, size, env);

    auto progress = std::make_shared<RangeProgress>(held.count());
    auto relay = fileProgressRelay(env, file.dto.id);
    relay->report(progress->total());  // the bytes the receiver already has

    // Without an announced digest the file is hashed from the pieces as they are read to be
    // sent, so it is read once.
    std::optional<std::string> known;
    std::shared_ptr<InOrderHasher> hashing;
    LocalSendClient::ReadTap tap;
    if (!file.dto.sha256) {
        known = env.hashes->remembered(file.url);
        if (!known) {
            env.hashes->willHash(file.url);
            hashing = ranged_upload::hasherWhileSending(file.url, held);
            tap = [hashing](std::int64_t offset, ByteView bytes,
                            const std::shared_ptr<const void>& keeper) {
                hashing->add(offset, bytes, keeper);
            };
        }
    }

    const std::size_t streams =
        static_cast<std::size_t>(std::max<std::int64_t>(1, env.rangeStreams));
    TaskGroup<std::optional<FileOutcome>> group(env.executor);
    std::size_t next = 0;
    auto start = [&] {
        auto piece = uploadPiece(env, token, file, pieces[next], relay, progress,
                                 static_cast<int>(next), tap);
        // Pieces too large for the hold to bound go at once, and are read back where needed.
        if (hashing && pieces[next].length() * static_cast<std::int64_t>(streams) <=
                           ranged_upload::kSendHoldLimit)
            piece = ranged_upload::pieceWithinHold(hashing, std::move(piece), pieces[next]);
        group.add(std::move(piece));
        ++next;
    };
    while (next < pieces.size() && next < streams)
        start();
    std::optional<FileOutcome> worst;
    while (auto finished = co_await group.next()) {
        if (!*finished) {
            if (next < pieces.size())
                start();
            continue;
        }
        worst = worst ? moreSerious(*worst, **finished) : **finished;
        next = pieces.size();  // no new piece; the running ones still finish
    }
    co_await relay->untilIdle();
    if (worst)
        co_return *worst;

    std::optional<std::string> sha = known;
    if (hashing) {
        sha = co_await ranged_upload::sentDigest(hashing, file.url, size, env.task);
        if (sha)
            env.hashes->remember(file.url, *sha);
    }
    std::exception_ptr error;
    try {
        // The receiver may read the whole file back before it answers; one gone meanwhile
        // pauses the file instead of holding it for the whole deadline.
        ReceiverWatch watch{env.client, env.peer, env.sleeper, env.askInterval};
        auto finish = co_await whileReceiverAnswers(
            std::move(watch), env.task,
            env.client->finishUpload(env.peer, env.sessionID, file.dto.id, token, sha));
        co_return FileOutcome::done(finish.verified);
    } catch (...) {
        error = std::current_exception();
    }
    if (isHTTPStatus(error, 409))
        co_return FileOutcome::interrupted("Incomplete");
    co_return resumableOutcome(error, env.task.isCancelled());
}

}  // namespace tidewick
