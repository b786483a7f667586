/*
 * Tests how a body reader is consumed piece by piece. A scripted source with chosen piece sizes
 * and an optional failure drives the inherited collect() and drain(), and its call counter shows
 * how far they read. DataBodyReader, which serves pieces from a buffer in memory, is then checked
 * for its piece sizes, its end and its use from several threads. Coroutines are run to completion
 * with runOnce.
 */
#include "kit/http/http_body_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "kit/common/runtime.h"
#include "kit/http/http_request.h"

namespace tidewick {
namespace {

// Gives the listed pieces, then fails (when asked to) instead of ending.
class ScriptedReader : public HTTPBodyReader {
public:
    ScriptedReader(std::vector<std::size_t> sizes, bool failAtEnd)
        : sizes_(std::move(sizes)), failAtEnd_(failAtEnd) {}

    asio::awaitable<std::optional<Bytes>> next() override {
        ++calls;
        if (index_ == sizes_.size()) {
            if (failAtEnd_)
                throw HTTPError(HTTPErrorKind::connectionClosed);
            co_return std::nullopt;
        }
        co_return Bytes(sizes_[index_++], 'x');
    }

    // Counts the call that reports the end or the failure as well, so a body of two pieces read to
    // its end takes three calls.
    int calls = 0;

private:
    std::vector<std::size_t> sizes_;
    std::size_t index_ = 0;
    bool failAtEnd_;
};

// Returns the kind of HTTPError that collect() raised, or nullopt on success. `size` is written
// just on success; exceptions of other types pass through.
std::optional<HTTPErrorKind> collectError(ScriptedReader& reader, std::size_t limit,
                                          std::size_t* size = nullptr) {
    try {
        const auto body = runOnce(reader.collect(limit));
        if (size)
            *size = body.size();
        return std::nullopt;
    } catch (const HTTPError& error) {
        return error.kind();
    }
}

TEST(HTTPBodyReader, CollectHonoursTheLimit) {
    struct Case {
        std::vector<std::size_t> pieces;
        std::size_t limit;
        std::optional<HTTPErrorKind> error;
        int calls;  // the rest of an oversized body stays unread
    };
    // Pieces of 4, 4 and 2 reach the limit of 10 exactly, and a fourth call is needed to see the
    // end. With 4, 4 and 3 the total is 11 at the third call, so reading stops there and a
    // following piece of 9 isn't requested.
    const Case cases[] = {
        {{4, 4, 2}, 10, std::nullopt, 4},
        {{4, 4, 3}, 10, HTTPErrorKind::bodyTooLarge, 3},
        {{4, 4, 3, 9}, 10, HTTPErrorKind::bodyTooLarge, 3},
        {{}, 0, std::nullopt, 1},
        {{1}, 0, HTTPErrorKind::bodyTooLarge, 1},
    };
    for (const auto& c : cases) {
        ScriptedReader reader(c.pieces, false);
        std::size_t size = 0;
        EXPECT_EQ(collectError(reader, c.limit, &size), c.error) << c.limit;
        EXPECT_EQ(reader.calls, c.calls);
        // The bodies that are accepted were chosen to fill their limit exactly.
        EXPECT_TRUE(c.error || size == c.limit);
    }
    ScriptedReader failing({4}, true);
    EXPECT_EQ(collectError(failing, 100), HTTPErrorKind::connectionClosed);
}

TEST(HTTPBodyReader, DrainPropagatesTheSourceFailure) {
    ScriptedReader failing({4}, true);
    try {
        runOnce(failing.drain());
        ADD_FAILURE() << "drain ended";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPErrorKind::connectionClosed);
    }
    // One call for the piece and one for the failure: drain() doesn't retry.
    EXPECT_EQ(failing.calls, 2);
    ScriptedReader ending({3, 3}, false);
    runOnce(ending.drain());
    EXPECT_EQ(ending.calls, 3);
}

TEST(DataBodyReader, Pieces) {
    const Bytes data = toBytes("0123456789");
    DataBodyReader reader(data, 4);
    EXPECT_EQ(runOnce(reader.next()), toBytes("0123"));
    // next() and nextPiece() advance the same position, so they can be mixed without repeating or
    // skipping data.
    EXPECT_EQ(reader.nextPiece(), toBytes("4567"));
    EXPECT_EQ(reader.nextPiece(), toBytes("89"));
    EXPECT_EQ(reader.nextPiece(), std::nullopt);
    EXPECT_EQ(runOnce(reader.next()), std::nullopt);
    EXPECT_EQ(DataBodyReader(Bytes{}, 4).nextPiece(), std::nullopt);
    DataBodyReader clamped(data, 0);  // taken as 1
    EXPECT_EQ(runOnce(clamped.collect(10)), data);
}

TEST(DataBodyReader, ConcurrentCallersGetEachPieceOnce) {
    Bytes data(4000);
    // Fills each group of four bytes with one value, the group's index modulo 250. The 1000 pieces
    // therefore carry each value from 0 to 249 four times.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i / 4 % 250);
    DataBodyReader reader(data, 4);
    std::mutex lock;
    std::multiset<std::uint8_t> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (auto piece = reader.nextPiece()) {
                // The mutex guards just the multiset. nextPiece() is called outside it, so the
                // threads really do compete for the reader.
                std::lock_guard guard(lock);
                seen.insert((*piece)[0]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(seen.size(), 1000u);
    for (int first = 0; first < 250; ++first) {
        // The total alone could hide one piece delivered twice and another lost; the count per
        // value would reveal that unless both carried the same value.
        EXPECT_EQ(seen.count(static_cast<std::uint8_t>(first)), 4u) << first;
    }
}

}  // namespace
}  // namespace tidewick
