#pragma once
// The body of one request, in pieces, as the server pulls it out of the connection. Handlers
// collect bounded bodies, read uploads piece by piece, and drain what they do not want so the
// connection can carry the next request.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "kit/common/bytes.h"

namespace tidewick {

class HTTPBodyReader {
public:
    virtual ~HTTPBodyReader() = default;

    // The next non-empty piece, or nullopt once the body has ended. The live reader throws
    // HTTPError connectionClosed when the connection ends mid-body.
    virtual asio::awaitable<std::optional<Bytes>> next() = 0;

    // The whole remaining body; more than `limit` bytes throws HTTPError bodyTooLarge (the rest
    // stays unread).
    asio::awaitable<Bytes> collect(std::size_t limit);
    // Reads and discards the remaining body.
    asio::awaitable<void> drain();

    // The most the caller takes in one piece (a bounded body is read whole within its limit):
    // the live reader then reads it into no larger buffer, so a peer trickling a body the
    // caller refuses anyway holds no more than that. Readers that hold no buffer ignore it.
    virtual void limitPieces(std::size_t bytes) { (void)bytes; }
    // A count that grows with every byte of the body reaching the connection, whether or not
    // `next` has handed it on yet (a piece is handed on only once full): only its changes
    // mean anything. nullopt from readers that keep no such count. Any thread.
    virtual std::optional<std::uint64_t> arrivedBytes() const { return std::nullopt; }
    // Ends the request at once: a pending or later `next` throws HTTPError connectionClosed,
    // and the connection closes without an answer. Any thread; readers with nothing to cut
    // ignore it.
    virtual void abort() {}
    // Whether the peer has closed or reset its connection (it can send nothing more and takes
    // no answer). Any thread; false from readers with no connection.
    virtual bool peerHasLeft() const { return false; }
};

// A body that is already in memory, handed out in pieces of `chunkSize` bytes. Safe to call
// from several threads: each piece goes to exactly one caller.
class DataBodyReader : public HTTPBodyReader {
public:
    // A chunkSize below 1 is taken as 1.
    DataBodyReader(ByteView data, std::size_t chunkSize);

    asio::awaitable<std::optional<Bytes>> next() override;
    std::optional<Bytes> nextPiece();

private:
    std::mutex lock_;
    std::deque<Bytes> chunks_;
};

}  // namespace tidewick
