/*
 * Gathers or discards a request body through the virtual next(), and serves bodies already in
 * memory. collect and drain pull pieces until next() gives nullopt, so they work the same for each
 * reader. The in-memory reader cuts its data into chunks when built and later only pops them under
 * its lock.
 */
#include "kit/http/http_body_reader.h"

#include <algorithm>
#include <limits>

#include "kit/http/http_request.h"

namespace tidewick {

asio::awaitable<Bytes> HTTPBodyReader::collect(std::size_t limit) {
    // A byte past the limit is enough to tell the body is too large.
    limitPieces(limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit);
    Bytes result;
    while (true) {
        auto piece = co_await next();
        if (!piece)
            co_return result;
        // Tested after each piece: at most limit plus one piece is ever held.
        if (piece->size() > limit || result.size() > limit - piece->size()) {
            // The first test keeps the subtraction from wrapping. With limit 10, 8 bytes held and
            // a piece of 3, 8 > 7 throws.
            throw HTTPError(HTTPErrorKind::bodyTooLarge);
        }
        if (result.empty()) {
            result = std::move(*piece);
        } else {
            result.insert(result.end(), piece->begin(), piece->end());
        }
    }
}

asio::awaitable<void> HTTPBodyReader::drain() {
    while (true) {
        auto piece = co_await next();
        if (!piece)
            co_return;
    }
}

DataBodyReader::DataBodyReader(ByteView data, std::size_t chunkSize) {
    const std::size_t step = std::max<std::size_t>(chunkSize, 1);
    for (std::size_t offset = 0; offset < data.size(); offset += step) {
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
        // 10 bytes in steps of 4 give chunks of 4, 4 and 2.
        const auto count = std::min(step, data.size() - offset);
        chunks_.emplace_back(first, first + static_cast<std::ptrdiff_t>(count));
    }
}

std::optional<Bytes> DataBodyReader::nextPiece() {
    std::lock_guard guard(lock_);
    if (chunks_.empty())
        return std::nullopt;
    Bytes piece = std::move(chunks_.front());
    chunks_.pop_front();
    return piece;
}

asio::awaitable<std::optional<Bytes>> DataBodyReader::next() {
    co_return nextPiece();
}

}  // namespace tidewick
