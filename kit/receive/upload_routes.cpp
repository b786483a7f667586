// The upload route (whole files, folder and link items, ranges into partial files) and the
// extension's finish route.
//
// Admission and every change to the session run on the receiver's strand; the writing loops
// run off it and reach the disk through BlockingIO. File-system work below the receive folder
// goes through descriptors opened without following links.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "kit/common/ascii.h"
#include "kit/common/byte_pool.h"
#include "kit/common/checked.h"
#include "kit/common/format.h"
#include "kit/common/one_shot.h"
#include "kit/foundations/extended_attributes.h"
#include "kit/foundations/host_address.h"
#include "kit/foundations/iso8601.h"
#include "kit/receive/local_send_receiver.h"
#include "kit/receive/receive_path_planner.h"
#include "kit/trust/trust_crypto.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace {

using FS = TransferFileState;

// Progress goes to the store at most this often per upload (it publishes every 0.25 s).
constexpr auto kProgressStep = std::chrono::milliseconds(50);

// Such items are described completely by their announcement. uploadNow therefore throws their body
// away and lets receiveItem create them, and finishNow refuses them, as no partial file stands
// behind them.
bool isUploadItem(const LSFile& file) {
    return LocalSendReceiver::isItemKind(file, TidewickItemKind::folder) ||
           LocalSendReceiver::isItemKind(file, TidewickItemKind::link);
}

// The link itself is looked at, not its target, so a dangling link still counts as a taken name. A
// lookup that fails for whatever reason reads as absent; receiveItem then finds out from
// symlinkat, which does not replace an existing entry.
bool uploadItemExistsAt(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The default argument reads errno at the call, before anything in the body can change it. The
// code travels inside the exception, which is how the callers can later ask FileIO::isOutOfSpace
// whether the disk was full.
[[noreturn]] void throwUploadErrno(const char* what, const fs::path& path, int error = errno) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// pwrite may take fewer bytes than it was given, so the loop goes on behind what went. With 10
// bytes for offset 100 and a first call that takes 6, the second writes 4 bytes at 106. The
// descriptor's own position is neither used nor moved.
void writeAllAt(int fd, ByteView bytes, std::int64_t offset, const fs::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                               offset + static_cast<std::int64_t>(written));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throwUploadErrno("Could not write the file", path);
        }
        written += static_cast<std::size_t>(put);
    }
}

// The pieces of a request body in order, in the buffers they were read into.
using Batch = std::vector<Bytes>;

// Writes the pieces one after the other from `offset`; gives how many bytes went.
std::int64_t writeBatchAt(int fd, const Batch& pieces, std::int64_t offset, const fs::path& path) {
    // The pieces land without gaps: pieces of 4 and 6 bytes with offset 20 go to 20 and 24, and
    // the result is 10. An empty batch writes nothing and gives 0.
    auto at = offset;
    for (const auto& piece : pieces) {
        writeAllAt(fd, piece, at, path);
        at += static_cast<std::int64_t>(piece.size());
    }
    return at - offset;
}

// Gives the pieces' buffers back for the next reads.
void recycleBatch(Batch& pieces) {
    // The caller must be sure that no job still reads the batch, since the pool may hand these
    // buffers to another reader at once. Clearing drops the moved-from shells and leaves the
    // vector ready to be filled again.
    for (auto& piece : pieces)
        BytePool::shared().give(std::move(piece));
    pieces.clear();
}

HTTPResponse uploadReply(int status, std::optional<std::int64_t> received,
                         std::optional<std::int64_t> needBytes = std::nullopt,
                         std::optional<bool> verified = std::nullopt) {
    return HTTPResponse::json(TidewickUploadReply{received, needBytes, verified}, status);
}

// Reads away what the sender still has under way, so that the reply is not followed on the
// connection by leftovers of this body. Callers may rely on it not throwing when the body breaks
// off.
asio::awaitable<void> drainQuietly(HTTPBodyReader& body) {
    try {
        co_await body.drain();
    } catch (...) {
        // The answer goes out all the same; the server closes a connection it cannot reuse.
    }
}

// The temporary file of one whole-file upload, open in its (no-follow) folder.
struct UploadTarget {
    // The name is relative to the folder descriptor, and unlinking and renaming go through that
    // pair, so they reach the folder that was opened even if its path changes meanwhile. The full
    // path serves for error texts and the quarantine mark.
    FileHandle folder;
    FileHandle file;
    std::string name;
    fs::path path;
};

// How a writing loop ends before the body does.
enum class UploadStop { none, connectionLost, tooLarge, cancelled, writeFailure, outOfSpace };

// A whole file the disk had no room for, once its part is gone: it lacks its size less what
// the disk has free now.
UploadOutcome noSpaceOutcome(std::int64_t size, const LocalSendReceiver::FreeSpace& freeSpace,
                             const fs::path& folder) {
    // With a size of 1000 and 300 bytes free the answer names 700. If space was freed meanwhile
    // and 1200 are free, the difference would be -200, so the need is held at 1 or more. Without a
    // measurement the text names no number.
    const auto free = freeSpace ? freeSpace(folder) : std::nullopt;
    std::optional<std::int64_t> need;
    if (free)
        need = std::max<std::int64_t>(1, size - *free);
    return UploadOutcome::failed(500, UploadOutcome::noSpace(need));
}

}  // namespace

// Joins names without looking at the disk. Whether a part is a link is settled elsewhere, by
// pathContainsSymlink and openFolderBeneath.
fs::path LocalSendReceiver::Destination::folder() const {
    auto path = base;
    for (const auto& part : folders)
        path /= part;
    return path;
}

// Splits the announced name into folders and a final name: components a, b and c.txt give the
// folders a and b and the name c.txt. The result is empty when the planner rejects the name.
// Nothing is created here, so it can be called again for each request.
std::optional<LocalSendReceiver::Destination> LocalSendReceiver::destinationOf(
    const Session& session, const LSFile& file) const {
    auto parts = ReceivePathPlanner::peerComponents(file.fileName);
    if (!parts)
        return std::nullopt;
    Destination destination;
    destination.base =
        session.settings.baseFolder(file, session.sender.alias, session.overrideFolder);
    // The last component has to be copied out before pop_back removes it, and this counts on the
    // planner giving at least one.
    destination.name = parts->back();
    parts->pop_back();
    destination.folders = std::move(*parts);
    return destination;
}

// The common last step of a whole-file upload and of a finish, which differ in the move they pass
// in. The move comes first because the attributes and dates are set on the final path; if it
// throws, none of them is touched. It runs on the blocking pool and works from the ticket, not
// from the session.
fs::path LocalSendReceiver::commit(const UploadTicket& ticket,
                                   const std::function<fs::path()>& move) {
    const auto url = move();
    if (ticket.applyXattrs && ticket.dto.tidewick && ticket.dto.tidewick->xattrs)
        ExtendedAttributes::write(ExtendedAttributes::decode(ticket.dto.tidewick->xattrs), url);
    if (ticket.keepModificationDate && ticket.dto.metadata && ticket.dto.metadata->modified) {
        if (auto date = ISO8601::date(*ticket.dto.metadata->modified)) {
            const double seconds = unixSeconds(*date);
            // The access time is left as it is through UTIME_OMIT. The result of the call goes
            // unused, so a file system that refuses the date does not turn a saved file into a
            // failure.
            timespec times[2];
            times[0].tv_nsec = UTIME_OMIT;
            times[0].tv_sec = 0;
            // Rounding down keeps the nanoseconds from going negative for dates before 1970: -1.25
            // seconds becomes -2 seconds and 750000000 nanoseconds, where cutting off the fraction
            // would give -1 and a negative remainder that the call rejects.
            times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
            times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
            ::utimensat(AT_FDCWD, url.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    // Last, so nothing the sender announced can take its place.
    FileQuarantine::apply(url);
    return url;
}

// ---- Admission ----

std::variant<HTTPResponse, LocalSendReceiver::FileRequest> LocalSendReceiver::admitFileRequest(
    const HTTPRequestHead& head, const std::string& remoteHost, bool nonEmpty) const {
    FileRequest admitted{head.query(), {}, {}};
    const auto& query = admitted.query;
    // For uploads an empty value counts as missing and ends in a 400. For a finish a key that is
    // present but empty goes on to the checks below, and just an absent key gives the 400.
    auto value = [&query, nonEmpty](const std::string& key) -> std::optional<std::string> {
        if (nonEmpty)
            return nonEmptyQueryValue(query, key);
        auto it = query.find(key);
        return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto sessionID = value("sessionId");
    const auto fileID = value("fileId");
    const auto token = value("token");
    if (!sessionID || !fileID || !token)
        return HTTPResponse::fromStatus(400, "Missing parameters");
    if (!session_ || session_->protocolID != *sessionID)
        return unknownSession(*sessionID);
    // The remote address is brought to its normal form first, so two spellings of one address
    // match. The session's senderHost has to be held in that same form.
    if (HostAddress::normalize(remoteHost) != session_->senderHost)
        return HTTPResponse::fromStatus(403, "Invalid token or IP address");
    // An unknown file id and a wrong token get the same answer as a wrong host, so the reply does
    // not tell which of them did not fit.
    auto found = session_->files.find(*fileID);
    // Compared in constant time: how much of a guess matched must not show in the timing.
    if (found == session_->files.end() ||
        !TrustCrypto::constantTimeEqual(*token, found->second.token))
        return HTTPResponse::fromStatus(403, "Invalid token or IP address");
    // A FileRequest in the result means that session_ is set and holds this file. uploadNow and
    // finishNow use the result of find() unchecked on that ground, which holds just until they
    // first suspend.
    admitted.sessionID = *sessionID;
    admitted.fileID = *fileID;
    return admitted;
}

// Gathers what a writing job needs into one value, so the job can run off the strand without
// reaching into the session. The file must exist, as at() throws otherwise. The values are given
// by position and must stay in the order UploadTicket takes them. The sender's fingerprint goes in
// just for a session with the resume feature; without it receiveFile leaves no saved record.
UploadTicket LocalSendReceiver::ticketFor(const Session& session, const std::string& fileID,
                                          const Destination& destination) const {
    return {session.transferID,
            session.protocolID,
            fileID,
            session.files.at(fileID).dto,
            destination.folder(),
            destination.name,
            session.settings.keepModificationDates,
            session.cancelFlag,
            session.features.contains(TidewickFeature::tree),
            config_.sync,
            session.features.contains(TidewickFeature::resume)
                ? std::optional<std::string>(session.sender.fingerprint)
                : std::nullopt,
            config_.clock};
}

asio::awaitable<HTTPResponse> LocalSendReceiver::upload(HTTPRequestHead head, HTTPBodyReader& body,
                                                        std::string remoteHost) {
    // Held in the coroutine's frame, so the receiver outlives the whole request even if its owner
    // lets go of it meanwhile.
    auto self = shared_from_this();
    // Taken before the move to the strand: inside uploadNow the current executor is the strand,
    // and the loops that read the body have to run where the server's reads do.
    auto bodyExecutor = co_await asio::this_coro::executor;
    auto work = uploadNow(std::move(head), body, std::move(remoteHost), std::move(bodyExecutor));
    co_return co_await onStrand(std::move(work));
}

// Takes one of three roads: an item, a range when the query has an offset, or else a whole file.
// On the whole-file road nothing suspends between the admission and the change to receiving, so of
// two uploads of one file on the strand the second finds receiving and gets a 409.
asio::awaitable<HTTPResponse> LocalSendReceiver::uploadNow(HTTPRequestHead head,
                                                           HTTPBodyReader& body,
                                                           std::string remoteHost,
                                                           Executor bodyExecutor) {
    auto admission = admitFileRequest(head, remoteHost, true);
    if (auto* refusal = std::get_if<HTTPResponse>(&admission))
        co_return std::move(*refusal);
    const auto [query, sessionID, fileID] = std::get<FileRequest>(std::move(admission));
    auto found = session_->files.find(fileID);
    if (session_->cancelFlag->isSet())
        co_return HTTPResponse::fromStatus(403, "Cancelled");
    // Draining suspends, and the session may be gone afterwards. That is why receiveItem gets the
    // ids and looks everything up again instead of being handed a reference.
    if (isUploadItem(found->second.dto)) {
        co_await drainQuietly(body);
        co_return co_await receiveItem(sessionID, fileID);
    }
    // An offset equal to the size is allowed: for a file of 100 bytes 100 passes and 101 is
    // refused. At 100 the body has to be empty, because writeRange then has no room for a single
    // byte.
    if (auto offsetText = query.find("offset"); offsetText != query.end()) {
        const auto offset = parseInt64(offsetText->second);
        if (!session_->features.contains(TidewickFeature::resume) || !offset || *offset < 0 ||
            *offset > found->second.dto.size)
            co_return HTTPResponse::fromStatus(400, "Invalid offset");
        co_return co_await receiveRange(sessionID, fileID, *offset, body, bodyExecutor);
    }
    auto& file = found->second;
    // A file that is pending, failed or interrupted may be sent from the start again.
    if (file.progress == FileProgress::receiving || file.progress == FileProgress::done)
        co_return HTTPResponse::fromStatus(409, "File already received");
    auto destination = destinationOf(*session_, file.dto);
    if (!destination)
        co_return HTTPResponse::fromStatus(400, "Invalid file name");

    // The plain road.
    file.progress = FileProgress::receiving;
    file.awaitsRetry = false;
    session_->lastActivity = now();
    // Copied out because session_ may be ended or replaced during each of the suspensions that
    // follow.
    const auto transferID = session_->transferID;
    auto ticket = ticketFor(*session_, fileID, *destination);
    if (ReceivePathPlanner::pathContainsSymlink(destination->base, destination->folders)) {
        // The state is changed before the first suspension, so other requests on the strand see a
        // failed file rather than one that seems to be receiving. The body is drained before the
        // reply, and with this file settled the session may have nothing left to wait for.
        file.progress = FileProgress::failed;
        {
            TransferFileState fileState = FS::failed("Invalid folder");
            co_await store_->setFileState(transferID, fileID, std::move(fileState));
        }
        co_await drainQuietly(body);
        co_await endIfCompleteNow();
        co_return HTTPResponse::fromStatus(400, "Invalid folder");
    }
    // Watched like a ranged writer, so the watchdog cuts this upload too when its body stops
    // coming; a finish is the one kind of receiving work with no stream.
    auto stream = std::make_shared<UploadStream>(body, now());
    // Registered before anything suspends, so whoever ends the session from here on finds the
    // stream and can cut it. The list, the loop and recordOutcome share it, and recordOutcome
    // takes it off the list again.
    file.streams.push_back(stream);
    {
        TransferFileState fileState = FS::transferring();
        co_await store_->setFileState(transferID, fileID, std::move(fileState));
    }
    // The loop gets values and shared pointers instead of the receiver, since it leaves the
    // strand. The ticket is passed as a copy because recordOutcome needs it afterwards. The body
    // goes by reference, which holds because this coroutine waits for the loop.
    auto loop = receiveFile(body, ticket, std::move(*destination), store_, stream,
                            config_.partialMaxAge, now(), config_.freeSpace);
    // Off the strand: the receiver keeps serving while the bytes stream.
    auto outcome = co_await asio::co_spawn(bodyExecutor, std::move(loop), asio::use_awaitable);
    // After the wait the coroutine is on the strand again, so the session may be touched.
    co_return co_await recordOutcome(std::move(outcome), std::move(ticket), std::move(stream));
}

std::string UploadOutcome::noSpace(std::optional<std::int64_t> needBytes) {
    if (!needBytes)
        return "No space left in the save folder";
    return "No space left in the save folder: it needs " + formatByteCount(*needBytes) + " more";
}

// ---- The plain road ----

asio::awaitable<UploadOutcome> LocalSendReceiver::receiveFile(
    HTTPBodyReader& body, UploadTicket ticket, Destination destination,
    std::shared_ptr<TransferStore> store, std::shared_ptr<UploadStream> stream,
    double partialMaxAge, Timestamp now, FreeSpace freeSpace) {
    // Works in three steps: open a part file in the target folder, take in the body while earlier
    // blocks are hashed and written, then either remove the part or check it and give it its final
    // name. It knows nothing of the session: what happened comes back as the outcome, and progress
    // goes straight to the store.
    const auto size = ticket.dto.size;
    auto open = [destination, partialMaxAge, now](const CancelProbe&) {
        UploadTarget target;
        target.folder =
            ReceivePathPlanner::openFolderBeneath(destination.base, destination.folders);
        PartialFile::sweepIfDue(destination.folder(), partialMaxAge, now);
        std::tie(target.file, target.name) =
            UploadPartFile::create(target.folder.fd(), destination.folder());
        target.path = destination.folder() / target.name;
        // The part carries the mark while it is still being filled. commit sets it once more after
        // the sender's attributes have been written.
        FileQuarantine::apply(target.path);
        return target;
    };
    std::optional<UploadTarget> target;
    try {
        target = co_await BlockingIO::run(std::move(open));
    } catch (...) {
    }
    // Each failure to open ends here, whatever the exception was. The stream is released after the
    // drain, as the body is still being read until then.
    if (!target) {
        co_await drainQuietly(body);
        stream->release();
        auto folderName = destination.folder().filename().string();
        co_return UploadOutcome::failed(500, "Couldn't write to " + folderName);
    }
    const int fd = target->file.fd();
    // For big files the system is asked to keep the data out of its page cache, once for the file
    // here and then again for each block after it has been written.
    const bool uncached = size >= FileIO::noCacheThreshold;
    if (uncached)
        FileIO::applyNoCache(fd, size);

    // The body's pieces gather while the ones before are hashed and written on the blocking
    // pool, the hash and the write side by side: reading the socket, hashing and writing all
    // overlap. Pieces are hashed and written from the buffers they were read into, which go
    // back to the byte pool afterwards, so no block is copied or allocated (and faulted in)
    // anew.
    const auto threshold = static_cast<std::size_t>(FileIO::bufferSize(size));
    // Two batches alternate: the loop fills buffer while the jobs read inFlight. They are swapped
    // in startWrite and nowhere else, after settleWrite, so a batch is never filled and read at
    // once.
    Batch buffer;
    std::size_t buffered = 0;
    auto inFlight = std::make_shared<Batch>();
    // Without an announced digest there is no hasher; the checksum test is then left out and the
    // file is reported as saved but not verified.
    auto hasher = ticket.dto.sha256 ? std::make_shared<StreamingSHA256>() : nullptr;
    std::vector<std::shared_ptr<OneShot<>>> jobs;
    // Counts the bytes handed to a write job, not those known to be on the disk. Between pieces
    // received equals written plus buffered, so written is also the file offset of the first byte
    // in buffer.
    std::int64_t written = 0;
    auto executor = co_await asio::this_coro::executor;
    auto startJob = [&](auto work) {
        auto shot = OneShot<>::make();
        // The coroutine takes its data as parameters and captures nothing: parameters live in its
        // frame, while captures would go with the lambda object when startJob returns. A detached
        // coroutine has nobody to throw to, so the error is stored in the shot and comes out in
        // settleWrite.
        auto job = [](auto work, std::shared_ptr<OneShot<>> shot) -> asio::awaitable<void> {
            try {
                co_await BlockingIO::run(std::move(work));
                shot->complete({});
            } catch (...) {
                shot->fail(std::current_exception());
            }
        };
        spawnDetached(executor, job(std::move(work), shot));
        jobs.push_back(std::move(shot));
    };
    // Only after settleWrite: the buffer handed over is the one no job holds any more.
    auto startWrite = [&] {
        // The earlier block's buffers go back to the pool first, which leaves an empty vector for
        // the swap to hand to the loop.
        recycleBatch(*inFlight);
        std::swap(*inFlight, buffer);
        // With written at 600 and 300 bytes gathered, the block goes to offset 600 and written
        // becomes 900. The old value must be taken before the addition.
        const auto offset = written;
        const auto length = static_cast<std::int64_t>(std::exchange(buffered, 0));
        written += length;
        // The hash and the write read the same block, and each job's share in it keeps it alive.
        // The digest depends on the order of the pieces; since settleWrite comes before each new
        // block, two hash jobs never overlap.
        if (hasher)
            startJob([hasher, block = inFlight](const CancelProbe&) {
                for (const auto& piece : *block)
                    hasher->update(piece);
            });
        startJob([fd, block = inFlight, offset, length, uncached,
                  path = target->path](const CancelProbe&) {
            writeBatchAt(fd, *block, offset, path);
            if (uncached)
                FileIO::releaseCache(fd, offset, length);
        });
    };
    // Waits for the hash and write in flight; false when one failed.
    bool diskFull = false;
    // Waits for every job even after one has failed, because the others still use the block and
    // the descriptor. The list is emptied on the way, so a failure is reported once: a later call
    // with no new jobs gives true, and the caller has to keep the reason in stop.
    auto settleWrite = [&]() -> asio::awaitable<bool> {
        bool succeeded = true;
        for (auto& shot : std::exchange(jobs, {})) {
            try {
                co_await shot->wait();
            } catch (...) {
                succeeded = false;
                diskFull = diskFull || FileIO::isOutOfSpace(std::current_exception());
            }
        }
        co_return succeeded;
    };

    std::int64_t received = 0;
    // The zero time point lets the first piece be reported without waiting for a step to pass.
    auto lastProgress = std::chrono::steady_clock::time_point{};
    UploadStop stop = UploadStop::none;
    for (;;) {
        // Read in place: the loop runs where the server's reads do, so a piece costs no hop.
        std::optional<Bytes> chunk;
        try {
            chunk = co_await body.next();
        } catch (...) {
            stop = UploadStop::connectionLost;
            break;
        }
        if (!chunk)
            break;
        // Noted before the checks, for the watchdog that cuts an upload whose body stops coming.
        stream->handedOn(static_cast<std::int64_t>(chunk->size()));
        // Asked before the cut, so an upload that was both cancelled and cut answers as cancelled.
        if (ticket.cancelFlag->isSet()) {
            stop = UploadStop::cancelled;
            break;
        }
        if (stream->isCut()) {
            stop = UploadStop::connectionLost;
            break;
        }
        // Compared with what is left, which cannot overflow as received stays at or below size.
        // With a size of 100 and 90 received, a piece of 10 passes and one of 11 stops the upload
        // before any of it is stored.
        if (static_cast<std::int64_t>(chunk->size()) > size - received) {
            stop = UploadStop::tooLarge;
            break;
        }
        received += static_cast<std::int64_t>(chunk->size());
        buffered += chunk->size();
        buffer.push_back(std::move(*chunk));
        // At most one block gathers while another is being hashed and written. When the disk is
        // slower than the network the wait here stops the reading, which bounds the memory one
        // upload takes.
        if (buffered >= threshold) {
            if (!co_await settleWrite()) {
                stop = diskFull ? UploadStop::outOfSpace : UploadStop::writeFailure;
                break;
            }
            startWrite();
        }
        // The store shows progress at most every quarter second; a hop to it for every piece
        // would cost a thread wake-up per megabyte for nothing anyone sees.
        const auto moment = std::chrono::steady_clock::now();
        // The second condition makes the full size reach the store even when the last piece comes
        // within the 50 ms step.
        if (moment - lastProgress >= kProgressStep || received == size) {
            lastProgress = moment;
            co_await store->setProgress(ticket.transferID, ticket.fileID, received);
        }
    }
    // Whichever way the loop ended, the body is not read again, so the stream can let go of it.
    stream->release();
    // The wait stands first in the condition so that it happens in every case: no job may still
    // use the descriptor when the file is closed below. A reason found earlier is kept over a
    // write error found now.
    if (!co_await settleWrite() && stop == UploadStop::none)
        stop = diskFull ? UploadStop::outOfSpace : UploadStop::writeFailure;
    // The block in flight is done with. What is still in buffer, less than a threshold's worth, is
    // written in the last step.
    recycleBatch(*inFlight);
    inFlight.reset();
    // Catches a cancellation that came after the last piece, when the loop no longer looked.
    if (stop == UploadStop::none && ticket.cancelFlag->isSet())
        stop = UploadStop::cancelled;
    // From here the file goes into place unless the watchdog cut the upload first.
    if (stop == UploadStop::none && received == size && !stream->beginCommit())
        stop = UploadStop::connectionLost;

    // Both descriptors go into shared pointers so that the closures sent to the pool can own them.
    // The part stays open until one of those closures closes it.
    auto folder = std::make_shared<FileHandle>(std::move(target->folder));
    auto file = std::make_shared<FileHandle>(std::move(target->file));
    auto name = target->name;
    const auto saved = destination.folder();
    // A body that ended early leaves stop at none with received below size, so both are tested.
    // The part is removed on the pool before the outcome is built, which lets noSpaceOutcome count
    // the space it gave back.
    if (stop != UploadStop::none || received != size) {
        auto remove = [folder, file, name](const CancelProbe&) {
            ::unlinkat(folder->fd(), name.c_str(), 0);
            file->reset();
        };
        co_await BlockingIO::run(std::move(remove));
        switch (stop) {
            case UploadStop::none:
                co_return UploadOutcome::failed(400, "Incomplete file");
            case UploadStop::cancelled:
                co_return UploadOutcome::failed(403, "Cancelled");
            case UploadStop::tooLarge:
                co_return UploadOutcome::failed(400, "More data than announced");
            case UploadStop::connectionLost:
                // recordOutcome recognises a lost connection by comparing the reason with this
                // constant, so another wording here would turn an interrupted file into a failed
                // one.
                co_return UploadOutcome::failed(500, UploadOutcome::connectionLost);
            case UploadStop::outOfSpace: {
                auto measure = [size, freeSpace, saved](const CancelProbe&) {
                    return noSpaceOutcome(size, freeSpace, saved);
                };
                co_return co_await BlockingIO::run(std::move(measure));
            }
            case UploadStop::writeFailure:
                break;
        }
        // A disk that fails is no lost connection: sending again would not help.
        co_return UploadOutcome::failed(500, "Couldn't save the file");
    }
    // The rest of the bytes, the digest and the move into place in one trip to the pool: a
    // small file costs no more hops than it must.
    // The file stays open (and locked against the sweep) until it has its final name.
    auto complete = [ticket, folder, file, name, hasher, uncached, size, freeSpace, saved,
                     rest = std::move(buffer), offset = written,
                     path = target->path](const CancelProbe&) {
        // Each failure below goes through this before it returns, so the part does not stay behind
        // under its temporary name.
        auto discard = [&] {
            ::unlinkat(folder->fd(), name.c_str(), 0);
            file->reset();
        };
        try {
            if (hasher)
                for (const auto& piece : rest)
                    hasher->update(piece);
            // The rest follows on from the blocks already written: with 1000 bytes of which 800
            // went out as blocks, the last 200 go to offset 800. They were added to the hash just
            // before, behind the earlier blocks, whose jobs have all been waited for.
            const auto length = writeBatchAt(file->fd(), rest, offset, path);
            if (uncached)
                FileIO::releaseCache(file->fd(), offset, length);
        } catch (...) {
            discard();
            if (FileIO::isOutOfSpace(std::current_exception()))
                return noSpaceOutcome(size, freeSpace, saved);
            return UploadOutcome::failed(500, "Couldn't save the file");
        }
        // The announced digest is lowercased first, so a sender may use capitals. Status 422 has a
        // meaning of its own further on: recordOutcome marks such a file as awaiting a retry.
        if (hasher && hasher->finalizeHex() != ascii::lowercased(*ticket.dto.sha256)) {
            discard();
            return UploadOutcome::failed(422, "Checksum mismatch");
        }
        // On the disk before the name: after a power cut the final name never stands for a
        // short file; the folder after, so the name itself survives one.
        if (!ticket.sync(file->fd())) {
            discard();
            return UploadOutcome::failed(500, "Couldn't save the file");
        }
        try {
            // Recorded just before the name is taken, as a resumable file's pair records it.
            std::optional<fs::path> record;
            // The record holds the name the planner passes in, not ticket.finalName, since the
            // planner decides which name is taken. The inode number is read from the open part and
            // stays the same when the file is renamed in its folder. Without a fingerprint, or if
            // fstat fails, the file is saved with no record.
            auto willTake = [&](const std::string& taken) {
                struct stat info {};
                if (!ticket.recordFor || ::fstat(file->fd(), &info) != 0)
                    return;
                std::optional<std::string> verified;
                if (hasher)
                    verified = ascii::lowercased(*ticket.dto.sha256);
                record = PartialFile::recordSaved(
                    folder->fd(), ticket.folder, *ticket.recordFor, ticket.dto, taken,
                    static_cast<std::int64_t>(info.st_ino), std::move(verified),
                    ticket.clock ? ticket.clock : SystemClock::shared());
            };
            auto url = commit(ticket, [&] {
                // Source and target are the same folder descriptor, so the move stays within one
                // file system and needs no copying.
                auto placed = ReceivePathPlanner::moveIntoPlaceAt(folder->fd(), name, folder->fd(),
                                                                  ticket.finalName, willTake);
                return ticket.folder / placed;
            });
            file->reset();
            // The result is not looked at: the file already has its name, and a folder that could
            // not be synced does not undo that.
            ticket.sync(folder->fd());
            return UploadOutcome::saved(std::move(url), hasher != nullptr, std::move(record));
        } catch (...) {
            discard();
            return UploadOutcome::failed(500, "Couldn't save the file");
        }
    };
    co_return co_await BlockingIO::run(std::move(complete));
}

// Back on the strand, this brings the outcome into the session, the store and the reply. The
// session may have ended or another may have taken its place while the bytes streamed, so the file
// is looked up afresh by the ids in the ticket. When it is gone, the sender still gets its answer.
asio::awaitable<HTTPResponse> LocalSendReceiver::recordOutcome(
    UploadOutcome outcome, UploadTicket ticket, std::shared_ptr<UploadStream> stream) {
    const bool same = session_ && session_->protocolID == ticket.protocolID;
    ReceiveFile* file = nullptr;
    if (same)
        if (auto it = session_->files.find(ticket.fileID); it != session_->files.end())
            file = &it->second;
    if (file)
        std::erase(file->streams, stream);
    // A saved file's record outlives its session by the retry window (keepSavedRecords); one
    // whose session went meanwhile has it from now.
    if (outcome.kind == UploadOutcome::Kind::saved && outcome.record &&
        (!file || stream->isCut())) {
        // No file is there to carry the record, so the receiver keeps it on its own list with the
        // time from which its window counts. It is taken out of the outcome so that it is not also
        // attached to a file below.
        savedRecords_.emplace_back(outcome.record->native(), now());
        outcome.record.reset();
        startWatchdogNow();
    }
    // A cut upload went with its session's end or pause, which settled its snapshot.
    if (stream->isCut())
        co_return HTTPResponse::fromStatus(outcome.status, outcome.reason);
    HTTPResponse answer;
    // Not a cut (that returned above): the sender's connection broke mid-body.
    const bool lost = outcome.kind == UploadOutcome::Kind::failed &&
                      outcome.reason == UploadOutcome::connectionLost;
    if (outcome.kind == UploadOutcome::Kind::failed) {
        // A lost connection counts as interrupted just when the session can resume. The store then
        // shows the file as queued rather than failed, as the sender may still carry on with it.
        const bool interrupted =
            same && session_->features.contains(TidewickFeature::resume) && lost;
        if (file) {
            file->progress = interrupted ? FileProgress::interrupted : FileProgress::failed;
            // Set for a checksum mismatch and cleared for other failures. uploadNow and
            // receiveRange take the mark away as soon as a new body begins.
            file->awaitsRetry = outcome.status == 422;
        }
        if (same)
            session_->lastActivity = now();
        answer = HTTPResponse::fromStatus(outcome.status, outcome.reason);
        // The state of a cancelled transfer is left alone, so a failure that arrives late cannot
        // overwrite it.
        if (!ticket.cancelFlag->isSet()) {
            TransferFileState fileState = interrupted ? FS::queued() : FS::failed(outcome.reason);
            co_await store_->setFileState(ticket.transferID, ticket.fileID, std::move(fileState));
        }
    } else {
        if (file) {
            file->progress = FileProgress::done;
            if (outcome.record)
                file->savedRecord = outcome.record->native();
        }
        if (same)
            session_->lastActivity = now();
        answer = HTTPResponse::fromStatus(200);
        {
            TransferFileState fileState = FS::done();
            std::optional<fs::path> fileURL = outcome.url;
            std::optional<bool> fileVerified = outcome.verified;
            co_await store_->setFileState(ticket.transferID, ticket.fileID, std::move(fileState),
                                          std::move(fileURL), fileVerified);
        }
    }
    if (lost && file && file->progress == FileProgress::failed && !ticket.cancelFlag->isSet())
        co_await endIfSenderGoneNow();
    co_await endIfCompleteNow();
    co_return answer;
}

// ---- Folder and link items ----

asio::awaitable<HTTPResponse> LocalSendReceiver::failItem(const std::string& protocolID,
                                                          const std::string& fileID,
                                                          const std::string& text) {
    // The status is derived from the text: this one sentence gives 500, for a fault on the
    // receiving side, and the others give 400. The callers' wording and this comparison have to
    // change together.
    const int status = text == "Couldn't save the item" ? 500 : 400;
    // With the session gone there is nothing to mark, but the request still needs its answer.
    if (!session_ || session_->protocolID != protocolID)
        co_return HTTPResponse::fromStatus(status, text);
    if (auto it = session_->files.find(fileID); it != session_->files.end())
        it->second.progress = FileProgress::failed;
    const auto transferID = session_->transferID;
    {
        TransferFileState fileState = FS::failed(text);
        co_await store_->setFileState(transferID, fileID, std::move(fileState));
    }
    co_await endIfCompleteNow();
    co_return HTTPResponse::fromStatus(status, text);
}

// Creates a folder or link from the announcement alone. The disk calls are made right here on the
// strand, and the way from the first check to the change to done has no suspension when all goes
// well, so two requests for one item cannot both create it.
asio::awaitable<HTTPResponse> LocalSendReceiver::receiveItem(std::string protocolID,
                                                             std::string fileID) {
    if (!session_ || session_->protocolID != protocolID || !session_->files.contains(fileID))
        co_return unknownSession(protocolID);
    if (!session_->features.contains(TidewickFeature::tree))
        co_return HTTPResponse::fromStatus(400, "Unsupported item");
    const auto& file = session_->files.at(fileID);
    if (file.progress == FileProgress::done)
        co_return HTTPResponse::fromStatus(409, "File already received");
    const auto dto = file.dto;
    auto destination = destinationOf(*session_, dto);
    if (!destination ||
        ReceivePathPlanner::pathContainsSymlink(destination->base, destination->folders)) {
        const std::string failure = "Invalid folder";
        co_return co_await failItem(protocolID, fileID, failure);
    }
    const auto kind = dto.tidewick ? dto.tidewick->resolvedKind() : TidewickItemKind::file;
    fs::path url;
    if (kind == TidewickItemKind::folder) {
        auto folders = destination->folders;
        // A name equal to the marker stands for the folder that holds it. With the folders a and
        // b, the marker means a/b, while the name c means a/b/c.
        if (destination->name != TidewickNames::folderMarker)
            folders.push_back(destination->name);
        // Asked again because the list may now end in the item's own name, which the check above
        // did not cover.
        if (ReceivePathPlanner::pathContainsSymlink(destination->base, folders)) {
            const std::string failure = "Invalid folder";
            co_return co_await failItem(protocolID, fileID, failure);
        }
        bool made = true;
        try {
            // The descriptor is dropped at once; what counts here is that the folder exists
            // afterwards.
            ReceivePathPlanner::openFolderBeneath(destination->base, folders);
        } catch (...) {
            made = false;
        }
        if (!made) {
            const std::string failure = "Couldn't save the item";
            co_return co_await failItem(protocolID, fileID, failure);
        }
        url = destination->base;
        for (const auto& part : folders)
            url /= part;
    } else if (kind == TidewickItemKind::link) {
        // The target is tested before the parent folder is opened, so a refused link leaves no
        // folder behind.
        if (!dto.tidewick->link || !isAcceptableLink(dto)) {
            const std::string failure = "Invalid link";
            co_return co_await failItem(protocolID, fileID, failure);
        }
        FileHandle parent;
        try {
            parent = ReceivePathPlanner::openFolderBeneath(destination->base, destination->folders);
        } catch (...) {
        }
        if (!parent) {
            const std::string failure = "Couldn't save the item";
            co_return co_await failItem(protocolID, fileID, failure);
        }
        std::string name;
        // Tries the plain name and then the suffixes " (1)", " (2)" and so on until one is free.
        // The suffix is passed to truncate apart from the name, so the planner can fit both into
        // one file name.
        for (int index = 0;; ++index) {
            name = ReceivePathPlanner::truncate(
                destination->name, index == 0 ? std::string() : " (" + std::to_string(index) + ")");
            if (!uploadItemExistsAt(parent.fd(), name))
                break;
        }
        // The target is stored as text and need not exist. If something took the name since the
        // test above, the call fails and the other entry stays as it was.
        if (::symlinkat(dto.tidewick->link->c_str(), parent.fd(), name.c_str()) != 0) {
            const std::string failure = "Couldn't save the item";
            co_return co_await failItem(protocolID, fileID, failure);
        }
        url = destination->folder() / name;
    } else {
        co_return HTTPResponse::fromStatus(400, "Unsupported item");
    }
    if (!session_ || session_->protocolID != protocolID)
        co_return HTTPResponse::fromStatus(200);
    if (auto it = session_->files.find(fileID); it != session_->files.end())
        it->second.progress = FileProgress::done;
    session_->lastActivity = now();
    {
        TransferFileState fileState = FS::done();
        std::optional<fs::path> fileURL = url;
        co_await store_->setFileState(session_->transferID, fileID, std::move(fileState),
                                      std::move(fileURL));
    }
    co_await endIfCompleteNow();
    co_return HTTPResponse::fromStatus(200);
}

// ---- Ranges into partial files ----

bool LocalSendReceiver::dropLostPartial(ReceiveFile& file) {
    // Forgets a partial whose data file has vanished from the disk, so that the next request opens
    // the pair anew. While a stream is still writing, the object stays, as that stream works with
    // it.
    if (!file.partial || !file.streams.empty() || file.partial->dataFileExists())
        return false;
    file.partial.reset();
    return true;
}

bool LocalSendReceiver::openPartialNow(ReceiveFile& file, const Destination& destination) {
    // Parallel ranges of one file must share one object, because it keeps the joint account of
    // received bytes. A second request therefore takes the one that is there. The session must be
    // set, as its fingerprint is part of what identifies the pair on disk.
    if (file.partial)
        return true;
    try {
        auto dir = ReceivePathPlanner::openFolderBeneath(destination.base, destination.folders);
        file.partial =
            PartialFile::open(std::move(dir), destination.folder(), session_->sender.fingerprint,
                              file.dto, config_.partialMaxAge, config_.clock);
        // The hash follows the streams beside them, from the pieces they bring.
        file.partial->setReadBackHook(config_.readBack);
        file.partial->hashOnPool();
    } catch (...) {
    }
    return file.partial != nullptr;
}

// Takes one stretch of a file that may arrive in several parallel requests. The part on the strand
// checks, opens the partial and books the stream; writeRange does the work off it; back on the
// strand the result becomes the progress and the reply. The reply tells the sender how many bytes
// are held. The file gets its final name through the finish route, not here.
asio::awaitable<HTTPResponse> LocalSendReceiver::receiveRange(std::string protocolID,
                                                              std::string fileID,
                                                              std::int64_t offset,
                                                              HTTPBodyReader& body,
                                                              Executor bodyExecutor) {
    // Refusals made before any writing read the body away first, so the sender can take in the
    // answer.
    auto refuse = [&body](HTTPResponse answer) -> asio::awaitable<HTTPResponse> {
        co_await drainQuietly(body);
        co_return answer;
    };
    if (!session_ || session_->protocolID != protocolID || !session_->files.contains(fileID)) {
        auto refusal = unknownSession(protocolID);
        co_return co_await refuse(std::move(refusal));
    }
    auto& file = session_->files.at(fileID);
    // Unlike on the whole-file road, a file that is already receiving is welcome here, since
    // several ranges may run side by side.
    if (file.progress == FileProgress::done) {
        auto refusal = HTTPResponse::fromStatus(409, "File already received");
        co_return co_await refuse(std::move(refusal));
    }
    auto destination = destinationOf(*session_, file.dto);
    if (!destination ||
        ReceivePathPlanner::pathContainsSymlink(destination->base, destination->folders)) {
        auto refusal = HTTPResponse::fromStatus(400, "Invalid folder");
        co_return co_await refuse(std::move(refusal));
    }
    const auto folder = destination->folder();
    // Has to come before the opening: openPartialNow is content with any partial it finds and
    // would keep one whose data file is gone.
    dropLostPartial(file);
    if (!openPartialNow(file, *destination)) {
        auto refusal =
            HTTPResponse::fromStatus(500, "Couldn't write to " + folder.filename().string());
        co_return co_await refuse(std::move(refusal));
    }
    // A share of its own, so the partial lives on through the streaming even if the session lets
    // go of it.
    auto partial = file.partial;
    const auto transferID = session_->transferID;
    const auto size = file.dto.size;
    const auto received = partial->received().count();
    const auto remaining = size - received;
    const auto free = config_.freeSpace ? config_.freeSpace(folder) : std::nullopt;
    session_->lastActivity = now();
    // With a size of 1000, 400 bytes received and 250 free, 600 are still to come and 350 are
    // lacking; the transfer is paused and the reply names 350. When the free space cannot be told
    // the check is left out and a full disk shows up while writing.
    if (free && *free < remaining) {
        std::optional<TransferPause> pause = TransferPause::needsSpace(remaining - *free);
        co_await store_->setPause(transferID, std::move(pause));
        co_return uploadReply(TidewickStatus::insufficientStorage, received, remaining - *free);
    }
    // The progress and the stream are set before the suspensions that follow, so a finish arriving
    // meanwhile sees a file still being written and answers 409.
    file.progress = FileProgress::receiving;
    file.awaitsRetry = false;
    auto stream = std::make_shared<UploadStream>(body, now());
    file.streams.push_back(stream);
    const auto cancelFlag = session_->cancelFlag;
    {
        // Lifts a pause left by an earlier request that had too little space.
        std::optional<TransferPause> noPause;
        co_await store_->setPause(transferID, std::move(noPause));
    }
    {
        TransferFileState fileState = FS::transferring();
        co_await store_->setFileState(transferID, fileID, std::move(fileState));
    }

    auto loop = writeRange(partial, offset, body, cancelFlag, transferID, fileID, store_, stream);
    const auto result = co_await asio::co_spawn(bodyExecutor, std::move(loop), asio::use_awaitable);

    // The session may have been replaced during the streaming, so nothing looked up before it is
    // used for the bookkeeping here.
    const bool same = session_ && session_->protocolID == protocolID;
    ReceiveFile* current = nullptr;
    if (same) {
        session_->lastActivity = now();
        if (auto it = session_->files.find(fileID); it != session_->files.end()) {
            current = &it->second;
            std::erase(current->streams, stream);
        }
    }
    // The last stream to end settles the file's progress. If one of two streams loses its
    // connection, the file stays receiving for the other, and setProgress does nothing.
    const bool last = !current || current->streams.empty();
    // No stream writes the file for now: a sender that pauses or stopped must not leave its
    // early pieces in memory; the hash reads them back if it gets there.
    if (last && result != RangeResult::completed)
        partial->dropEarlyBytes();
    auto setProgress = [&](FileProgress progress) {
        if (current && last)
            current->progress = progress;
    };
    const auto held = partial->received().count();
    // What the file shows in the snapshot after this request, when anything.
    std::optional<TransferFileState> shown;
    HTTPResponse answer = HTTPResponse::fromStatus(403, "Cancelled");
    switch (result) {
        case RangeResult::completed:
            // The body arrived, which says nothing about the rest of the file. It goes back to
            // pending, and further ranges or a finish may follow.
            setProgress(FileProgress::pending);
            co_return uploadReply(200, held);
        case RangeResult::outOfSpace: {
            setProgress(FileProgress::pending);
            const auto freeNow = config_.freeSpace ? config_.freeSpace(folder) : std::nullopt;
            // With 1000 bytes, 700 held and 50 free, 250 are needed. An unknown amount of free
            // space counts as none, and the floor of 1 keeps the reply from naming zero or less
            // after the disk has just been full.
            const auto need = std::max<std::int64_t>(1, size - held - freeNow.value_or(0));
            if (same) {
                std::optional<TransferPause> pause = TransferPause::needsSpace(need);
                co_await store_->setPause(transferID, std::move(pause));
            }
            co_return uploadReply(TidewickStatus::insufficientStorage, held, need);
        }
        case RangeResult::connectionLost:
            // The bytes held so far stay in the partial, so the file is shown as queued and the
            // sender can go on with another range.
            if (current && last) {
                current->progress = FileProgress::interrupted;
                shown = FS::queued();
            }
            answer = HTTPResponse::fromStatus(500, "Connection lost");
            break;
        case RangeResult::tooLarge:
        case RangeResult::writeFailure: {
            const std::string text = result == RangeResult::tooLarge ? "More data than announced"
                                                                     : "Couldn't save the file";
            setProgress(FileProgress::failed);
            if (same)
                shown = FS::failed(text);
            answer = HTTPResponse::fromStatus(result == RangeResult::tooLarge ? 400 : 500, text);
            break;
        }
        // The answer prepared before the switch stands, and neither the progress nor the store is
        // changed here.
        case RangeResult::cancelled:
            break;
    }
    if (shown)
        co_await store_->setFileState(transferID, fileID, std::move(*shown));
    co_return answer;
}

asio::awaitable<LocalSendReceiver::RangeResult> LocalSendReceiver::writeRange(
    std::shared_ptr<PartialFile> partial, std::int64_t offset, HTTPBodyReader& body,
    std::shared_ptr<CancelFlag> cancelFlag, Uuid transferID, std::string fileID,
    std::shared_ptr<TransferStore> store, std::shared_ptr<UploadStream> stream) {
    // The partial books each stream's bytes that are not yet on disk under its own id. Every way
    // out has to remove the entry, or those bytes would go on counting as under way.
    const auto writer = Uuid::random();
    // The body is not touched after the loop: the stream lets go of it on every way out.
    struct Release {
        UploadStream& stream;
        ~Release() { stream.release(); }
    } release{*stream};
    const auto size = partial->size();
    std::shared_ptr<FileHandle> handle;
    try {
        // Each stream opens a handle for itself, on the pool because opening may block. The
        // closure shares the partial, so the object cannot go while it runs.
        auto open = [partial](const CancelProbe&) {
            return std::make_shared<FileHandle>(partial->openForWriting());
        };
        handle = co_await BlockingIO::run(std::move(open));
    } catch (...) {
    }
    if (!handle) {
        co_await drainQuietly(body);
        partial->removeInflight(writer);
        co_return RangeResult::writeFailure;
    }
    const bool uncached = size >= FileIO::noCacheThreshold;
    if (uncached)
        FileIO::applyNoCache(handle->fd(), size);
    // The body's pieces gather while the ones before are written (and hashed) on the blocking
    // pool, so reading the socket overlaps the disk. They are written from the buffers they
    // were read into, which the hash may keep for a while; each goes back to the byte pool
    // when the last of them lets go.
    using SharedPieces = std::vector<std::shared_ptr<Bytes>>;
    const auto threshold = static_cast<std::size_t>(FileIO::smallChunkSize);
    SharedPieces buffer;
    std::size_t buffered = 0;
    auto inFlight = std::make_shared<SharedPieces>();
    std::size_t inFlightBytes = 0;
    std::shared_ptr<OneShot<>> job;
    std::int64_t cursor = offset;  // where the buffer's first byte goes
    // Equals cursor plus buffered once a piece is booked. For a range from 1000 with 400 bytes in
    // flight and 100 gathered, cursor is 1400 and position 1500, and 500 bytes are booked as in
    // flight.
    std::int64_t position = offset;
    auto executor = co_await asio::this_coro::executor;

    // Waits for the block in flight; nullopt once it is on disk, else how the request ends.
    auto settle = [&]() -> asio::awaitable<std::optional<RangeResult>> {
        if (!job)
            co_return std::nullopt;
        std::exception_ptr failure;
        try {
            // The job is taken out before the wait, so each block is settled once and the next
            // call with nothing under way returns straight away.
            co_await std::exchange(job, nullptr)->wait();
        } catch (...) {
            failure = std::current_exception();
        }
        // Gives up this stream's share in the pieces; those the hash still holds live on. From
        // here the booking covers just what is gathered.
        inFlight->clear();
        inFlightBytes = 0;
        partial->setInflight(writer, static_cast<std::int64_t>(buffered));
        // The blocks written earlier are still good, so the sidecar is saved before the failure is
        // passed on and the sender can resume from them.
        if (failure) {
            auto save = [partial](const CancelProbe&) { partial->saveSidecar(); };
            co_await BlockingIO::run(std::move(save));
            co_return FileIO::isOutOfSpace(failure) ? RangeResult::outOfSpace
                                                    : RangeResult::writeFailure;
        }
        co_return std::nullopt;
    };
    // Hands the buffer to the pool; only once nothing is in flight.
    auto startWrite = [&] {
        // Puts the gathered pieces in flight. The start offset is copied before cursor moves on,
        // because the job runs later and must not see the new value.
        std::swap(*inFlight, buffer);
        buffer.clear();
        inFlightBytes = std::exchange(buffered, 0);
        const auto at = cursor;
        const auto length = static_cast<std::int64_t>(inFlightBytes);
        cursor += length;
        auto work = [partial, handle, block = inFlight, at, length, uncached](const CancelProbe&) {
            auto to = at;
            for (const auto& piece : *block) {
                // Each piece is passed both as the bytes to write and as a shared owner, which
                // lets the hash keep the buffer without copying it. Pieces of 4 and 6 bytes in a
                // block at 1000 go to 1000 and 1004.
                partial->write(*piece, to, *handle, piece);
                to += static_cast<std::int64_t>(piece->size());
            }
            if (uncached)
                FileIO::releaseCache(handle->fd(), at, length);
        };
        auto run = [](auto work, std::shared_ptr<OneShot<>> shot) -> asio::awaitable<void> {
            try {
                co_await BlockingIO::run(std::move(work));
                shot->complete({});
            } catch (...) {
                shot->fail(std::current_exception());
            }
        };
        // Set before the job is spawned, so that the next settle finds something to wait for.
        job = OneShot<>::make();
        spawnDetached(executor, run(std::move(work), job));
    };
    // Before each write the stream waits until the hash keeps its bytes in memory: a stream
    // ahead of the others stops reading instead of leaving its bytes to be read back.
    auto waitForRoom = [&]() -> asio::awaitable<void> {
        // Names the stretch that startWrite is about to hand over, so it must be asked beforehand:
        // startWrite moves cursor and empties the count.
        co_await partial->roomFor(cursor, cursor + static_cast<std::int64_t>(buffered));
    };
    // Writes everything held; nullopt on success, else how the request ends.
    auto flush = [&](bool complete) -> asio::awaitable<std::optional<RangeResult>> {
        // The block under way has to be settled first, since startWrite may swap the batches just
        // when no job reads them.
        if (auto failed = co_await settle())
            co_return failed;
        if (buffered == 0)
            co_return std::nullopt;
        // Skipped for a request that ended early: it writes what it has without waiting for the
        // other streams to let the hash catch up.
        if (complete)
            co_await waitForRoom();
        startWrite();
        co_return co_await settle();
    };
    // Every way out leaves the sidecar describing exactly the bytes on disk.
    auto finishWith = [&](RangeResult result, bool drainRest) -> asio::awaitable<RangeResult> {
        // A write error replaces the result the caller had in mind, so a body that arrived whole
        // can still end as outOfSpace. settle has saved the sidecar in that case.
        if (auto failed = co_await flush(result == RangeResult::completed)) {
            co_await drainQuietly(body);
            result = *failed;
        } else {
            if (drainRest)
                co_await drainQuietly(body);
            // The data is pushed to the disk before the sidecar is saved. In the other order a
            // power cut could leave a sidecar that lists bytes the file does not have.
            auto sync = [partial, handle](const CancelProbe&) {
                ::fdatasync(handle->fd());
                partial->saveSidecar();
            };
            co_await BlockingIO::run(std::move(sync));
        }
        partial->removeInflight(writer);
        co_return result;
    };

    auto lastProgress = std::chrono::steady_clock::time_point{};
    for (;;) {
        std::optional<Bytes> chunk;
        bool lost = false;
        try {
            chunk = co_await body.next();
        } catch (...) {
            lost = true;
        }
        // What arrived before the break is still written, so the sender has to repeat as little as
        // possible.
        if (lost)
            co_return co_await finishWith(RangeResult::connectionLost, false);
        if (!chunk) {
            // The end of the body completes this range. Progress is shown afterwards, and just if
            // the last bytes really went to the disk.
            auto result = co_await finishWith(RangeResult::completed, false);
            if (result == RangeResult::completed)
                co_await store->setProgress(transferID, fileID, partial->progressBytes());
            co_return result;
        }
        stream->handedOn(static_cast<std::int64_t>(chunk->size()));
        if (cancelFlag->isSet())
            co_return co_await finishWith(RangeResult::cancelled, false);
        if (stream->isCut())
            co_return co_await finishWith(RangeResult::connectionLost, false);
        // The limit is the end of the file, as a request does not say where its range ends. For a
        // size of 1000 and an offset of 900, up to 100 bytes pass. The piece that goes over is
        // dropped, while those before it are still written.
        if (static_cast<std::int64_t>(chunk->size()) > size - position)
            co_return co_await finishWith(RangeResult::tooLarge, false);
        buffered += chunk->size();
        buffer.push_back(BytePool::share(std::move(*chunk)));
        position = cursor + static_cast<std::int64_t>(buffered);
        partial->setInflight(writer, static_cast<std::int64_t>(inFlightBytes + buffered));
        if (buffered >= threshold) {
            // The three steps depend on this order: settle frees the batch in flight, waitForRoom
            // reads the stretch still in buffer, and startWrite takes it away. After a failure the
            // gathered pieces are not written, and the sender repeats them.
            if (auto failed = co_await settle()) {
                co_await drainQuietly(body);
                partial->removeInflight(writer);
                co_return *failed;
            }
            co_await waitForRoom();
            startWrite();
        }
        // The store shows progress at most every quarter second; a hop to it for every piece
        // would cost a thread wake-up for nothing anyone sees.
        const auto moment = std::chrono::steady_clock::now();
        if (moment - lastProgress >= kProgressStep) {
            lastProgress = moment;
            co_await store->setProgress(transferID, fileID, partial->progressBytes());
        }
    }
}

// ---- Finish ----

asio::awaitable<HTTPResponse> LocalSendReceiver::finish(HTTPRequestHead head,
                                                        std::string remoteHost) {
    // Keeps the receiver alive across the suspensions, as in upload. There is no body here, so no
    // executor for reading one is passed along.
    auto self = shared_from_this();
    auto work = finishNow(std::move(head), std::move(remoteHost));
    co_return co_await onStrand(std::move(work));
}

// Turns a complete partial into the finished file. It first answers for a copy saved earlier, then
// takes up a pair lying in the folder, and refuses with the count held while bytes are missing.
// What is left is the hash, the move into place and the bookkeeping.
asio::awaitable<HTTPResponse> LocalSendReceiver::finishNow(HTTPRequestHead head,
                                                           std::string remoteHost) {
    auto admission = admitFileRequest(head, remoteHost, false);
    if (auto* refusal = std::get_if<HTTPResponse>(&admission))
        co_return std::move(*refusal);
    const auto [query, sessionID, fileID] = std::get<FileRequest>(std::move(admission));
    auto found = session_->files.find(fileID);
    auto& file = found->second;
    if (!session_->features.contains(TidewickFeature::resume) || isUploadItem(file.dto))
        co_return HTTPResponse::fromStatus(400, "Not resumable");
    if (file.progress == FileProgress::done)
        co_return HTTPResponse::fromStatus(409, "File already received");
    auto destination = destinationOf(*session_, file.dto);
    if (!destination)
        co_return HTTPResponse::fromStatus(400, "Invalid file name");
    // A digest in the query goes before the announced one, and both are lowercased to match what
    // the hash gives. With neither, the file is moved without hashing and reported as not
    // verified.
    std::optional<std::string> expected;
    if (auto given = nonEmptyQueryValue(query, "sha256"))
        expected = ascii::lowercased(*given);
    else if (file.dto.sha256)
        expected = ascii::lowercased(*file.dto.sha256);
    dropLostPartial(file);
    // Saved already, by a receiver that stopped before the sender heard (this one, restarted):
    // the sender is told so, and the file stays one copy.
    if (!file.partial) {
        auto saved = PartialFile::savedCopy(destination->folder(), session_->sender.fingerprint,
                                            file.dto, config_.partialMaxAge, config_.clock);
        // The saved copy is accepted unless both digests are known and differ; in that case the
        // partial is looked at as usual. The reply says verified just when there were two digests
        // to compare.
        if (saved &&
            (!expected || !saved->sha256 || ascii::equalsIgnoringCase(*saved->sha256, *expected))) {
            const bool verified = expected && saved->sha256;
            const auto transferID = session_->transferID;
            file.progress = FileProgress::done;
            file.savedRecord = saved->record.native();
            session_->lastActivity = now();
            {
                TransferFileState fileState = FS::done();
                std::optional<fs::path> fileURL = saved->url;
                co_await store_->setFileState(transferID, fileID, std::move(fileState),
                                              std::move(fileURL), verified);
            }
            const auto size = file.dto.size;
            co_await endIfCompleteNow();
            co_return uploadReply(200, size, std::nullopt, verified);
        }
    }
    // A session that received no range yet (a restarted receiver, a sender whose bytes all
    // arrived before it) takes up the pair the folder holds; without it the finish could
    // never pass. With no pair there, nothing is created just to answer.
    if (!file.partial &&
        PartialFile::resumableRanges(destination->folder(), session_->sender.fingerprint, file.dto,
                                     config_.partialMaxAge, config_.clock))
        openPartialNow(file, *destination);
    if (!file.partial)
        co_return uploadReply(409, 0);
    const auto held = file.partial->received().count();
    // Also turns away a second finish while the first is at work, because the first sets the
    // progress to receiving before it suspends. The count in the reply tells the sender how much
    // is there.
    if (file.progress == FileProgress::receiving || !file.streams.empty())
        co_return uploadReply(409, held);
    // An empty file has no bytes to wait for, so it passes whatever the partial says about being
    // complete.
    if (!file.partial->isComplete() && file.dto.size != 0)
        co_return uploadReply(409, held);

    file.progress = FileProgress::receiving;
    auto ticket = ticketFor(*session_, fileID, *destination);
    auto partial = file.partial;

    // The job: off the strand, hashing and moving on the blocking pool.
    UploadOutcome outcome = UploadOutcome::failed(500, "Couldn't read the file");
    // Without an expected digest the hash step counts as done. If reading the file throws, this
    // stays false, the move is skipped and the outcome prepared above is the answer.
    bool hashed = !expected;
    if (expected) {
        auto hash = [partial](const CancelProbe& cancelled) {
            return partial->finalHash(cancelled);
        };
        try {
            const auto digest = co_await BlockingIO::run(std::move(hash));
            // On a mismatch the pair is discarded: all bytes are there and it cannot be told which
            // are wrong, so the file has to be sent again from the start.
            if (digest != *expected) {
                auto discard = [partial](const CancelProbe&) { partial->discard(); };
                co_await BlockingIO::run(std::move(discard));
                outcome = UploadOutcome::failed(422, "Checksum mismatch");
            } else {
                hashed = true;
            }
        } catch (...) {
        }
    }
    if (hashed) {
        // The same final step as on the whole-file road, with the partial doing the move. The
        // closure owns copies of the ticket and the partial, since it runs on the pool without the
        // session.
        auto place = [ticket, partial, expected](const CancelProbe&) {
            auto url =
                commit(ticket, [&] { return partial->moveIntoPlace(ticket.finalName, expected); });
            // The new name survives a power cut only once its folder is on the disk.
            ticket.sync(partial->folderDescriptor());
            return url;
        };
        try {
            auto url = co_await BlockingIO::run(std::move(place));
            // An expected digest that got this far has matched, so its presence alone means
            // verified.
            outcome = UploadOutcome::saved(std::move(url), expected.has_value());
        } catch (...) {
            outcome = UploadOutcome::failed(500, "Couldn't save the file");
        }
    }

    if (session_ && session_->protocolID == sessionID) {
        if (auto it = session_->files.find(fileID); it != session_->files.end()) {
            if (outcome.kind == UploadOutcome::Kind::saved) {
                it->second.progress = FileProgress::done;
                // The sidecar remains as the record of the saved file, so its path is taken before
                // the file lets go of the partial.
                it->second.savedRecord = partial->sidecarURL().native();
                it->second.partial.reset();
            } else {
                // After a failed move the partial stays, and a further finish can try again
                // without the bytes being sent anew. After a checksum mismatch it is dropped, so
                // the next range starts with a fresh pair.
                it->second.progress = FileProgress::failed;
                it->second.awaitsRetry = outcome.status == 422;
                if (outcome.status == 422)
                    it->second.partial.reset();
            }
        }
        session_->lastActivity = now();
    }
    if (outcome.kind == UploadOutcome::Kind::failed) {
        {
            TransferFileState fileState = FS::failed(outcome.reason);
            co_await store_->setFileState(ticket.transferID, fileID, std::move(fileState));
        }
        co_return HTTPResponse::fromStatus(outcome.status, outcome.reason);
    }
    {
        TransferFileState fileState = FS::done();
        std::optional<fs::path> fileURL = outcome.url;
        std::optional<bool> fileVerified = outcome.verified;
        co_await store_->setFileState(ticket.transferID, fileID, std::move(fileState),
                                      std::move(fileURL), fileVerified);
    }
    co_await endIfCompleteNow();
    co_return uploadReply(200, ticket.dto.size, std::nullopt, outcome.verified);
}

}  // namespace tidewick
