// Share-mode downloads: one shared file with byte ranges, every file as one streamed zip, and
// thumbnails, for visitors holding a download session.

#include <cerrno>

#include "kit/browserlink/engine.h"
#include "kit/browserlink/secrets.h"
#include "kit/browserlink/zip_layout.h"

namespace tidewick {

namespace {

// The most bytes handed to one write, and so the step in which progress is counted. A file of
// 2,621,440 bytes goes out as two full pieces and one of 524,288.
constexpr std::size_t downloadPieceSize = 1'048'576;

// The file closes when the last callback holding the pointer lets go, so no path has to close it
// by hand. Null is returned separately because a shared_ptr built from a null pointer with a
// deleter would still call `fclose` on it.
std::shared_ptr<std::FILE> openSharedFileForReading(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    return std::shared_ptr<std::FILE>(file, [](std::FILE* f) { std::fclose(f); });
}

// Replaces a header whatever the case of its name, since HTTP header names ignore case and a
// second copy could contradict the first. The casts matter because `tolower` is undefined for
// negative char values.
void setDownloadHeader(HTTPExchange::Headers& headers, std::string_view name, std::string value) {
    std::erase_if(headers, [&](const auto& header) {
        return header.first.size() == name.size() &&
               std::equal(name.begin(), name.end(), header.first.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                      std::tolower(static_cast<unsigned char>(b)); });
    });
    headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace

// What a zip download carries from one callback to the next. `crcs[i]` belongs to `files[i]`, and
// `index` moves on only after that file's data descriptor has been sent.
struct BrowserLinkEngine::ZipStream {
    std::shared_ptr<HTTPExchange> exchange;
    std::shared_ptr<Visitor> visitor;
    std::vector<BrowserLinkFile> files;
    std::unique_ptr<ZipLayout> layout;
    std::size_t index = 0;
    std::vector<std::uint32_t> crcs;
};

// Finds the allowed visitor behind the request's session. A null result means the refusal has
// already been sent, so callers just return.
std::shared_ptr<BrowserLinkEngine::Visitor> BrowserLinkEngine::sessionVisitor(HTTPExchange& exchange) {
    const auto& query = exchange.head().query;
    const auto session = query.find("sessionId");
    if (session != query.end()) {
        for (auto& [id, visitor] : visitors_) {
            if (!visitor->sessionID || !BrowserLinkSecrets::constantTimeEquals(*visitor->sessionID, session->second))
                continue;
            // A session is bound to the address it was granted to.
            if (visitor->id != exchange.remoteAddress())
                break;
            const LinkState state = linkState(*visitor);
            if (state.text == "ready" && visitor->access == Access::allowed)
                return visitor;
            // Refused access gives 403, and so does a visitor still pending. An allowed visitor on
            // a link that is no longer ready gets 410, which tells the page that the link itself
            // has gone.
            const int status = state.text == "blocked" || visitor->access != Access::allowed ? 403 : 410;
            answerJSON(exchange, status, state.text, state.text);
            return nullptr;
        }
    }
    answerJSON(exchange, 403, "Invalid session", "session");
    return nullptr;
}

// Checks everything that can fail before the head is written, because a status cannot be changed
// once it is sent. After that the head's callback starts `sendFileBytes`, whose completion ends
// the exchange.
void BrowserLinkEngine::serveDownload(std::shared_ptr<HTTPExchange> exchange) {
    auto visitor = sessionVisitor(*exchange);
    if (!visitor)
        return;
    const auto& query = exchange->head().query;
    const auto fileID = query.find("fileId");
    const BrowserLinkFile* found = nullptr;
    if (fileID != query.end())
        for (const auto& file : files_)
            if (file.id == fileID->second) {
                found = &file;
                break;
            }
    if (found == nullptr) {
        refuse(*exchange, 404);
        return;
    }
    const BrowserLinkFile file = *found;
    auto headers = standardHeaders(file.mimeType);
    setDownloadHeader(headers, "Content-Disposition", BLHeaderValue::attachment(file.fileName()));
    setDownloadHeader(headers, "Accept-Ranges", "bytes");
    const auto range = BLHeaderValue::byteRange(exchange->head().header("range"), file.size);
    int status = 200;
    std::uint64_t lower = 0;
    std::uint64_t length = file.size;
    if (range.kind == BLHeaderValue::ByteRange::Kind::unsatisfiable) {
        exchange->respond(416, {{"Content-Range", "bytes */" + std::to_string(file.size)}}, {});
        return;
    }
    if (range.kind == BLHeaderValue::ByteRange::Kind::partial) {
        status = 206;
        lower = range.lower;
        // Both ends of the range are inclusive, hence the 1: bytes 100 to 199 are 100 bytes.
        length = range.upper - range.lower + 1;
        setDownloadHeader(headers, "Content-Range",
                          "bytes " + std::to_string(range.lower) + "-" + std::to_string(range.upper) + "/" +
                              std::to_string(file.size));
    }
    setDownloadHeader(headers, "Content-Length", std::to_string(length));
    // Opened before the head goes out, so a file that has been moved or deleted gives a clean 404
    // instead of a 200 with a broken body.
    auto handle = openSharedFileForReading(file.url);
    if (!handle) {
        refuse(*exchange, 404);
        return;
    }
    // Judged by the bytes covered, not the status: a range of 0 to 499 on a 500-byte file counts
    // although it is answered with 206. A range of 250 to 499 does not, even if the first half was
    // fetched earlier.
    const bool countsAsComplete = lower == 0 && length == file.size;
    // While the engine lives, each way out below takes this back exactly once; otherwise the
    // visitor would go on being shown as downloading.
    ++visitor->active;
    schedulePublish();
    if (exchange->driver().isClosed()) {
        --visitor->active;
        schedulePublish();
        exchange->abort();
        return;
    }
    BLResponseHead head{status, std::move(headers)};
    exchange->write(head.serialized(), [weak = weak_from_this(), exchange, visitor, handle, lower, length,
                                        countsAsComplete, id = file.id](bool sent) {
        auto self = weak.lock();
        if (!self)
            return;
        const bool isHead = exchange->head().method == "HEAD";
        // A HEAD request ends after the headers, with no body and without counting as a completed
        // download.
        if (!sent || isHead) {
            --visitor->active;
            self->schedulePublish();
            if (sent && isHead)
                exchange->finish();
            else
                exchange->abort();
            return;
        }
        self->sendFileBytes(handle, lower, length, nullptr, visitor, exchange,
                            [weak, exchange, visitor, countsAsComplete, id](bool success) {
                                auto self = weak.lock();
                                if (!self)
                                    return;
                                --visitor->active;
                                if (success) {
                                    if (countsAsComplete)
                                        self->markFilesCompleted({id}, *visitor);
                                    exchange->finish();
                                } else {
                                    exchange->abort();
                                }
                                self->schedulePublish();
                            });
    });
}

// Sends one piece, then calls itself from the write's callback for the rest, so a slow reader
// holds back the next piece instead of filling memory. `completion` gets true once nothing
// remains, which for an empty file is at once.
void BrowserLinkEngine::sendFileBytes(OpenFile file, std::uint64_t position, std::uint64_t remaining,
                                      std::shared_ptr<CRCAccumulator> crc, std::shared_ptr<Visitor> visitor,
                                      std::shared_ptr<HTTPExchange> exchange, Completion completion) {
    if (stopped_) {
        completion(false);
        return;
    }
    if (remaining == 0) {
        completion(true);
        return;
    }
    if (exchange->driver().isClosed()) {
        completion(false);
        return;
    }
    // The minimum is taken in 64 bits before narrowing, so a huge remainder cannot be truncated on
    // the way to `size_t`.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, downloadPieceSize));
    if (crc) {
        // The zip's data descriptor needs the CRC of every byte: the piece is read and summed
        // here (one scratch buffer serves every stream: nothing waits between the read and the
        // sum), then sent from the file like any other.
        readScratch_.resize(downloadPieceSize);
        std::size_t got = 0;
        // `pread` may return less than asked, so it repeats until the piece is full, and an
        // interrupted call is tried again. Zero means that the file ended early: it has shrunk
        // since its size was announced, and the promised length can't be met.
        while (got < want) {
            const ssize_t n = ::pread(::fileno(file.get()), readScratch_.data() + got, want - got,
                                      static_cast<off_t>(position + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                completion(false);
                return;
            }
            got += static_cast<std::size_t>(n);
        }
        crc->crc.update(ByteView(readScratch_).first(want));
    }
    // `file` is captured so the descriptor stays open while the write uses it. The lambda is
    // mutable so that `completion` can be moved on to the next piece.
    auto next = [weak = weak_from_this(), file, position, remaining, crc, visitor, exchange, want,
                 completion = std::move(completion)](bool sent) mutable {
        auto self = weak.lock();
        if (!self)
            return;
        if (!sent) {
            completion(false);
            return;
        }
        // Bytes count for the visitor only after the write has reported success, so a failed piece
        // adds nothing.
        visitor->bytes += want;
        self->schedulePublish();
        self->sendFileBytes(file, position + want, remaining - want, crc, visitor, exchange, std::move(completion));
    };
    exchange->writeFile(::fileno(file.get()), position, want, std::move(next));
}

// Names the zip after the top folder if every file lies in the same one. "Trip/a.jpg" and
// "Trip/b/c.jpg" give "Trip.zip"; adding "notes.txt", which has no folder, gives the name made
// from `macName_`. An empty list gets that name too.
std::string BrowserLinkEngine::zipFileName() const {
    std::optional<std::string> common;
    bool oneFolder = !files_.empty();
    for (const auto& file : files_) {
        std::string first;
        std::size_t start = 0;
        const std::string& path = file.relativePath;
        // Finds the first non-empty path component, skipping leading slashes: "/Trip/a.jpg" has an
        // empty part at 0, then "Trip" from 1 to 5.
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            if (end > start) {
                first = path.substr(start, end - start);
                break;
            }
            start = end + 1;
        }
        if (path.find('/') == std::string::npos || (common && *common != first))
            oneFolder = false;
        common = first;
    }
    if (oneFolder)
        return *common + ".zip";
    return "Files from " + macName_ + ".zip";
}

void BrowserLinkEngine::serveZip(std::shared_ptr<HTTPExchange> exchange) {
    auto visitor = sessionVisitor(*exchange);
    if (!visitor)
        return;
    auto stream = std::make_shared<ZipStream>();
    stream->exchange = exchange;
    stream->visitor = visitor;
    // A copy, because `setFiles` may replace `files_` while the zip is being sent, and the layout
    // and its size hold for this list alone.
    stream->files = files_;
    std::vector<ZipLayout::Entry> entries;
    for (const auto& file : stream->files)
        entries.push_back({file.relativePath, file.size, file.modified});
    stream->layout = std::make_unique<ZipLayout>(std::move(entries), ZipLayout::standardThreshold);
    auto headers = standardHeaders("application/zip");
    setDownloadHeader(headers, "Content-Disposition", BLHeaderValue::attachment(zipFileName()));
    // The total is known before any file is read, so the browser can show progress. It holds only
    // if each file delivers exactly its listed size, which is why a short read ends the zip.
    setDownloadHeader(headers, "Content-Length", std::to_string(stream->layout->totalSize));
    ++visitor->active;
    schedulePublish();
    if (exchange->driver().isClosed()) {
        --visitor->active;
        exchange->abort();
        schedulePublish();
        return;
    }
    BLResponseHead head{200, std::move(headers)};
    writeZipPart(stream, head.serialized(), [stream](BrowserLinkEngine& self) { self.streamZipEntry(stream); });
}

// `next` receives the engine as an argument, so steps can be chained without holding a strong
// reference to it between writes.
void BrowserLinkEngine::writeZipPart(const std::shared_ptr<ZipStream>& stream, Bytes bytes,
                                     std::function<void(BrowserLinkEngine&)> next) {
    stream->exchange->write(std::move(bytes), [weak = weak_from_this(), stream, next = std::move(next)](bool sent) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!sent) {
            self->endZip(stream, false);
            return;
        }
        next(*self);
    });
}

// Sends one entry as local header, file bytes and data descriptor, then calls itself for the next.
// The descriptor comes last because the checksum is known only after the bytes have been read.
void BrowserLinkEngine::streamZipEntry(std::shared_ptr<ZipStream> stream) {
    auto& exchange = stream->exchange;
    if (exchange->driver().isClosed()) {
        endZip(stream, false);
        return;
    }
    // With no entries left the trailer closes the archive, using the checksums gathered on the
    // way. An empty list comes here directly.
    if (stream->index == stream->files.size()) {
        Bytes trailer = stream->layout->trailer(stream->crcs);
        exchange->write(std::move(trailer), [weak = weak_from_this(), stream](bool sent) {
            if (auto self = weak.lock())
                self->endZip(stream, sent);
        });
        return;
    }
    const std::size_t index = stream->index;
    // Files are opened one at a time, so a long list does not use up file descriptors. A file that
    // cannot be opened aborts the zip, as its bytes are already part of the announced length.
    auto handle = openSharedFileForReading(stream->files[index].url);
    if (!handle) {
        endZip(stream, false);
        return;
    }
    writeZipPart(stream, stream->layout->localHeader(index), [stream, handle, index](BrowserLinkEngine& self) {
        auto crc = std::make_shared<CRCAccumulator>();
        self.sendFileBytes(handle, 0, stream->files[index].size, crc, stream->visitor, stream->exchange,
                           [weak = self.weak_from_this(), stream, crc, index](bool success) {
                               auto self = weak.lock();
                               if (!self)
                                   return;
                               if (!success || stream->exchange->driver().isClosed()) {
                                   self->endZip(stream, false);
                                   return;
                               }
                               stream->crcs.push_back(crc->crc.value);
                               self->writeZipPart(stream, stream->layout->dataDescriptor(index, crc->crc.value),
                                                  [stream](BrowserLinkEngine& self) {
                                                      ++stream->index;
                                                      self.streamZipEntry(stream);
                                                  });
                           });
    });
}

// Runs once per stream, from the step that fails or from the trailer's callback, because it takes
// back the `active` count raised in `serveZip`. Aborting a failed zip keeps the browser from
// taking a cut-off archive for a complete one.
void BrowserLinkEngine::endZip(const std::shared_ptr<ZipStream>& stream, bool success) {
    --stream->visitor->active;
    if (success) {
        std::vector<std::string> ids;
        for (const auto& file : stream->files)
            ids.push_back(file.id);
        markFilesCompleted(ids, *stream->visitor);
        stream->exchange->finish();
    } else {
        stream->exchange->abort();
    }
    schedulePublish();
}

void BrowserLinkEngine::serveThumbnail(HTTPExchange& exchange, const std::string& id) {
    if (!sessionVisitor(exchange))
        return;
    const auto found = thumbnails_.find(id);
    if (found == thumbnails_.end() || found->second.empty()) {
        refuse(exchange, 404);
        return;
    }
    exchange.respond(200, standardHeaders("image/jpeg"), found->second);
}

// Counts each finished download, while the visitor's set holds an ID once however often it is
// fetched. With A and B shared, fetching A twice gives A a count of 2 but leaves a one-time link
// open until B is fetched as well.
void BrowserLinkEngine::markFilesCompleted(const std::vector<std::string>& ids, Visitor& visitor) {
    for (const auto& id : ids) {
        ++snapshot_.downloadCounts[id];
        visitor.completedFiles.insert(id);
    }
    if (options_.expiry != BrowserLinkExpiry::once || snapshot_.claimedBy != visitor.id)
        return;
    // Compared with the files shared now, so one added since the visitor began must be fetched too
    // before the link expires.
    for (const auto& file : files_)
        if (!visitor.completedFiles.contains(file.id))
            return;
    // Expiring leaves connections open, so the callers can still finish the exchange after this
    // returns.
    expire();
}

}  // namespace tidewick
