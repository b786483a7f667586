/*
 * Checks a list of transfer files that keeps them in chunks and shares those chunks between copies
 * until one side writes. The sharing tests build lists of two and a half chunks and compare the
 * addresses of files in two lists, which shows the chunks still shared and the ones copied.
 * Addresses are read through const access, because reaching a file in order to change it is what
 * separates its chunk from the other holders. The other tests hold the list to a vector's
 * behaviour as it grows, shrinks and is moved from, and check that equality depends on values.
 */
#include "kit/engine/transfer_file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kit/engine/tests/snapshot_fixtures.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick {
namespace {

using testing::file;
using FS = TransferFileState;

// Random access is checked at compile time because the tests below jump with begin() + 3, subtract
// iterators and index them.
static_assert(std::random_access_iterator<TransferFileList::const_iterator>);
static_assert(std::random_access_iterator<TransferFileList::iterator>);

constexpr std::size_t kChunk = TransferFileList::chunkFiles;
// Two full chunks and half of a third.
constexpr std::size_t kFiles = 2 * kChunk + kChunk / 2;

// Id and name both carry the index, so a file that lands in the wrong place compares unequal to
// the one expected there.
std::vector<TransferFileSnapshot> numbered(std::size_t count) {
    std::vector<TransferFileSnapshot> files;
    for (std::size_t i = 0; i < count; ++i)
        files.push_back(file("f" + std::to_string(i), "n" + std::to_string(i), 10));
    return files;
}

// Where a list keeps its i-th file, read without changing anything.
const TransferFileSnapshot* where(const TransferFileList& list, std::size_t i) {
    // The const reference selects the const operator, which leaves sharing alone. Reading the
    // address through a changeable list could itself copy the chunk and spoil the comparison.
    return &list[i];
}

TEST(TransferFileListTest, ACopySharesEveryChunkUntilAFileOfOneChanges) {
    const auto values = numbered(kFiles);
    TransferFileList original = values;
    TransferFileList copy = original;
    for (std::size_t i = 0; i < kFiles; ++i)
        ASSERT_EQ(where(copy, i), where(original, i)) << i;

    const std::size_t changed = kChunk + 5;  // in the middle chunk
    // Index kChunk + 5 lies in chunk 1, so this write gives the copy its own chunk 1 while chunks
    // 0 and 2 stay common to both lists.
    copy[changed].state = FS::done();
    EXPECT_EQ(std::as_const(original)[changed].state, FS::queued());
    EXPECT_EQ(std::as_const(copy)[changed].state, FS::done());
    EXPECT_EQ(original, TransferFileList(values));  // every value of the original kept
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Integer division turns an index into its chunk number: changed / kChunk is 1, so
        // addresses must differ for kChunk to 2 * kChunk - 1 and match elsewhere.
        const bool sameChunk = i / kChunk == changed / kChunk;
        EXPECT_EQ(where(copy, i) == where(original, i), !sameChunk) << i;
    }

    // Once the copy owns the chunk, later changes in it are made where it is.
    const auto* owned = where(copy, changed + 1);
    copy[changed + 1].transferred = 7;
    EXPECT_EQ(where(copy, changed + 1), owned);

    // And once no other list holds a chunk, the one left changes it in place.
    const auto* alone = where(original, 0);
    // Chunk 0 was not written through the copy, so both lists still hold it here. Emptying the
    // copy leaves the original as its one holder.
    copy = TransferFileList();
    original[0].transferred = 3;
    EXPECT_EQ(where(original, 0), alone);
}

// Reaching files to change them copies only the chunks of the files reached.
TEST(TransferFileListTest, ChangingSomeFilesCopiesOnlyTheirChunks) {
    const TransferFileList original = numbered(kFiles);
    struct Case {
        const char* what;
        void (*change)(TransferFileList&);
        // Numbers of the chunks that must have moved after the change; a chunk not named here must
        // still be shared with the original.
        std::vector<std::size_t> copiedChunks;
    };
    const Case cases[] = {
        {"changeWhere of one file in the last chunk",
         [](TransferFileList& list) {
             // The literal id ties this case to the chunk size: f300 exists and lies in chunk 2
             // only while chunkFiles is between 121 and 150.
             list.changeWhere([](const TransferFileSnapshot& f) { return f.id == "f300"; },
                              [](TransferFileSnapshot& f) { f.verified = true; });
         },
         {2}},
        {"changeWhere matching nothing",
         [](TransferFileList& list) {
             // The predicate still looks at the files, so an empty list of copied chunks shows
             // that testing a file does not separate its chunk.
             list.changeWhere([](const TransferFileSnapshot&) { return false; },
                              [](TransferFileSnapshot& f) { f.verified = true; });
         },
         {}},
        {"back", [](TransferFileList& list) { list.back().verified = true; }, {2}},
        {"front", [](TransferFileList& list) { list.front().verified = true; }, {0}},
        {"at", [](TransferFileList& list) { list.at(kChunk).verified = true; }, {1}},
        {"an iterator into the first chunk",
         [](TransferFileList& list) { (list.begin() + 3)->verified = true; },
         {0}},
        {"a search through const iterators",
         [](TransferFileList& list) {
             // Searching through changeable iterators would reach each file passed as if to change
             // it. The const search only yields a position, and the single write afterwards copies
             // chunk 1.
             const auto& read = std::as_const(list);
             auto found = std::find_if(read.begin(), read.end(), [](const TransferFileSnapshot& f) {
                 return f.id == "f200";
             });
             list[static_cast<std::size_t>(found - read.begin())].verified = true;
         },
         {1}},
        {"push_back onto the shared last chunk",
         [](TransferFileList& list) { list.push_back(file("new", "new", 1)); },
         {2}},
    };
    ASSERT_EQ(original.size() % kChunk, kChunk / 2) << "the cases expect a part-filled last chunk";
    for (const auto& c : cases) {
        TransferFileList copy = original;
        c.change(copy);
        // The first file stands for its chunk, since a chunk is copied as a whole. The bound comes
        // from the original because push_back makes the copy one file longer.
        for (std::size_t chunk = 0; chunk * kChunk < original.size(); ++chunk) {
            const bool copied = std::find(c.copiedChunks.begin(), c.copiedChunks.end(), chunk) !=
                                c.copiedChunks.end();
            EXPECT_EQ(where(copy, chunk * kChunk) != where(original, chunk * kChunk), copied)
                << c.what << ", chunk " << chunk;
        }
        // Compared with freshly built files, so a write that leaked into shared storage shows up
        // even if both lists changed alike.
        EXPECT_EQ(original, TransferFileList(numbered(kFiles))) << c.what;
    }
}

TEST(TransferFileListTest, GrowsAndShrinksAcrossChunkBoundariesLikeAVector) {
    const auto values = numbered(kFiles);
    TransferFileList grown;
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Alternating the two calls makes both of them append within chunks; the size and last
        // file are checked after each step, where a boundary mistake would first show.
        if (i % 2 == 0)
            grown.push_back(values[i]);
        else
            grown.emplace_back(values[i]);
        ASSERT_EQ(grown.size(), i + 1);
        ASSERT_EQ(grown.back(), values[i]);
    }
    TransferFileList reserved;
    reserved.reserve(kChunk + 1);  // room for part of what comes: the rest grows as usual
    for (const auto& value : values)
        reserved.push_back(value);

    const TransferFileList fromRange(values.begin(), values.end());
    const TransferFileList* lists[] = {&grown, &reserved, &fromRange};
    for (const auto* list : lists) {
        EXPECT_EQ(list->toVector(), values);
        EXPECT_EQ(static_cast<std::size_t>(list->end() - list->begin()), kFiles);
        EXPECT_EQ(list->begin()[kChunk], values[kChunk]);
        EXPECT_EQ(*(list->end() - 1), values.back());
        EXPECT_TRUE(std::equal(list->begin(), list->end(), values.begin(), values.end()));
    }
    std::size_t visited = 0;
    for (const auto& f : std::as_const(grown))
        EXPECT_EQ(f.id, values[visited++].id);
    EXPECT_EQ(visited, kFiles);

    // Down to one chunk and a file, to exactly one chunk, and up again.
    while (grown.size() > kChunk + 1)
        grown.pop_back();
    // The loop stops at kChunk + 1 files, so the last one is index kChunk, alone in the second
    // chunk. The next pop removes that chunk's only file, and the push after it has to start a
    // chunk again.
    EXPECT_EQ(grown.back(), values[kChunk]);
    grown.pop_back();
    EXPECT_EQ(grown.size(), kChunk);
    EXPECT_EQ(grown.back(), values[kChunk - 1]);
    grown.push_back(values[0]);
    EXPECT_EQ(grown.back(), values[0]);
    EXPECT_EQ(grown[kChunk - 1], values[kChunk - 1]);

    // A file of the list itself appended as its chunk grows.
    TransferFileList self = {values[0]};
    // The argument refers to a file inside the list being grown, so its value must survive any
    // move of the storage. One file plus five appended gives the six expected.
    for (int i = 0; i < 5; ++i)
        self.push_back(std::as_const(self)[0]);
    EXPECT_EQ(self, TransferFileList(std::vector<TransferFileSnapshot>(6, values[0])));

    // size() is the first index out of range; the const and changeable overloads are checked
    // separately.
    EXPECT_THROW((void)std::as_const(grown).at(grown.size()), std::out_of_range);
    EXPECT_THROW((void)grown.at(grown.size()), std::out_of_range);

    TransferFileList moved = std::move(grown);
    EXPECT_EQ(moved.size(), kChunk + 1);
    EXPECT_TRUE(grown.empty());  // moved from: empty and usable, as a vector
    grown.push_back(values[1]);
    EXPECT_EQ(grown, TransferFileList({values[1]}));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.begin(), moved.end());
}

TEST(TransferFileListTest, EqualityComparesFilesNotWhereTheyAreKept) {
    const auto values = numbered(kFiles);
    const TransferFileList list = values;
    auto lastDiffers = values;
    lastDiffers.back().transferred = 1;
    auto firstDiffers = values;
    firstDiffers.front().state = FS::failed("disk");
    auto shorter = values;
    shorter.pop_back();

    struct Case {
        const char* what;
        TransferFileList other;
        bool equal;
    };
    const Case cases[] = {
        {"a copy", list, true},
        {"the same files kept apart", TransferFileList(values), true},
        {"the last file differs", lastDiffers, false},
        {"the first file differs", firstDiffers, false},
        {"one file fewer", shorter, false},
        {"empty", TransferFileList(), false},
    };
    // Both operand orders are tried, so a shorter or empty list is compared from either side.
    for (const auto& c : cases) {
        EXPECT_EQ(list == c.other, c.equal) << c.what;
        EXPECT_EQ(c.other == list, c.equal) << c.what;
    }

    // A snapshot's defaulted equality goes through its files.
    TransferSnapshot a;
    a.files = values;
    TransferSnapshot b = a;
    EXPECT_EQ(a, b);
    // a and b held equal files until here; the write through b must not show in a, or the two
    // would still compare equal.
    b.files[kChunk].verified = true;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tidewick
