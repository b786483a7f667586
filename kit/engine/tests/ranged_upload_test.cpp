// The resumable road of one file: which pieces go, how many at once, the progress it starts
// from, the outcome when pieces fail, and the finish step.
#include "kit/engine/ranged_upload.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "kit/common/encoding.h"
#include "kit/common/sha256.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/upload_test_support.h"
#include "kit/engine/upload_rounds.h"
#include "kit/foundations/file_io.h"

namespace tidewick {
namespace {

using testing::FakeUploadClient;
using testing::Gates;

constexpr std::int64_t MiB = 1'048'576;

// Runs uploadResumable against a fake client but a real store and runtime. A test adjusts env and
// the client's hooks first, then uploads, then reads the recorded calls and the stored progress.
struct RangedRig {
    RangedRig() {
        env.client = client;
        env.store = store;
        env.transferID = transferID;
        env.peer = testing::receivingPeer();
        env.sessionID = "session-1";
        env.features = {TidewickFeature::resume, TidewickFeature::ranges};
        env.limiter = std::make_shared<StreamLimiter>(4);
        env.hashes = std::make_shared<HashCache>();
        env.executor = runtime.executor();
        TransferSnapshot snapshot;
        snapshot.id = transferID;
        // The id "f" must match the one file() gives, so that progress lands on this entry, which
        // transferred() reads as files[0].
        snapshot.files.push_back(TransferFileSnapshot{"f", "f.bin", 0, "", 0, {}, {}, false});
        runBlocking(runtime.executor(), store->insert(snapshot));
    }
    // Stops the runtime while the client, store and env still exist, since members are destroyed
    // only after this body.
    ~RangedRig() { runtime.stop(); }

    // With a sha announced, the finish call carries "-" and f.bin need not exist. Pass nullopt to
    // have the digest computed, which needs the content on disk.
    OutgoingFile file(std::int64_t size, std::optional<std::string> sha = "ab") {
        OutgoingFile file;
        file.url = folder.path() / "f.bin";
        file.dto.id = "f";
        file.dto.size = size;
        file.dto.sha256 = std::move(sha);
        return file;
    }
    // The held ranges are what the receiver already has. Just the gaps between them are sent.
    FileOutcome upload(OutgoingFile file, std::vector<ByteRange> held = {}) {
        return runBlocking(runtime.executor(), uploadResumable(file, "tok", held, env));
    }
    std::int64_t transferred() {
        return runBlocking(runtime.executor(), store->snapshot(transferID))->files[0].transferred;
    }
    // Leaves out the finish call and keeps the order in which the pieces were recorded.
    std::vector<std::string> ranges() {
        auto calls = client->calls();
        std::erase_if(calls, [](const std::string& c) { return !c.starts_with("range"); });
        return calls;
    }

    // Declared first because the store and env take its executor.
    Runtime runtime{2};
    testing::ScratchFolder folder{"ranged"};
    std::shared_ptr<FakeUploadClient> client = std::make_shared<FakeUploadClient>();
    std::shared_ptr<TransferStore> store =
        TransferStore::make(runtime.executor(), std::make_shared<EngineEventHub>());
    Uuid transferID = Uuid::random();
    UploadEnvironment env;
};

TEST(RangedUpload, ALargeFileGoesAsFourPiecesAtOnceThenFinishes) {
    RangedRig rig;
    rig.env.rangePieceSize = 64 * MiB;
    // Every piece waits until all four are open: a fifth stream or a serial start would hang.
    auto gates = std::make_shared<Gates>();
    auto started = std::make_shared<std::atomic<int>>(0);
    rig.client->onRange = [gates, started](std::string, ByteRange range,
                                           LocalSendClient::Progress) -> asio::awaitable<RangeUploadResult> {
        // The fourth piece to start opens the gate for the other three. With fewer at once the
        // count would never reach four.
        if (++*started == 4)
            gates->open("all");
        co_await gates->wait("all");
        co_return RangeUploadStored{range.end};
    };
    EXPECT_EQ(rig.upload(rig.file(200 * MiB)), FileOutcome::done(true));
    // The starting order is not fixed, so both sides are sorted. They sort as text, which puts
    // 134217728 before 67108864. 200 MiB in pieces of 64 gives three full ones and a last one of 8
    // MiB, from 201326592 to 209715200.
    auto ranges = rig.ranges();
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"range f 0-67108864", "range f 134217728-201326592",
                                                "range f 201326592-209715200",
                                                "range f 67108864-134217728"}));
    EXPECT_EQ(rig.client->maxInFlight(), 4);
    EXPECT_EQ(rig.client->calls().back(), "finish f -");  // the announced sha is not sent again
    EXPECT_EQ(rig.transferred(), 200 * MiB);
}

TEST(RangedUpload, WithoutRangesOnlyTheGapsGoAndTheFinishCarriesTheComputedHash) {
    RangedRig rig;
    // Dropping the ranges feature means a gap goes as one piece and is not cut further.
    rig.env.features = {TidewickFeature::resume};
    const std::string content(50, 'x');
    testing::writeFile(rig.folder.path() / "f.bin", content);
    auto gates = std::make_shared<Gates>();
    auto started = std::make_shared<std::atomic<int>>(0);
    rig.client->onRange = [gates, started](std::string, ByteRange range,
                                           LocalSendClient::Progress) -> asio::awaitable<RangeUploadResult> {
        if (++*started == 2)
            gates->open("both");
        co_await gates->wait("both");
        // A second gate holds both pieces open, so the progress can be read before either has
        // finished.
        co_await gates->wait("go");
        co_return RangeUploadStored{range.end};
    };
    // Started without waiting, as the test has to look at the upload while it is held. Of the 50
    // bytes, 0-10 and 20-30 are held, and 60-90 lies past the end and counts for nothing. That
    // leaves 10-20 and 30-50 to send and 20 bytes as the starting progress.
    std::future<FileOutcome> outcome = spawnFuture(
        rig.runtime.executor(),
        uploadResumable(rig.file(50, std::nullopt), "tok", {{0, 10}, {20, 30}, {60, 90}}, rig.env));
    // Both gaps run at once, and the file shows what the receiver already has.
    ASSERT_TRUE(testing::eventually([&] { return rig.client->maxInFlight() == 2; }));
    ASSERT_TRUE(testing::eventually([&] { return rig.transferred() == 20; }));
    gates->open("go");
    EXPECT_EQ(outcome.get(), FileOutcome::done(true));
    auto ranges = rig.ranges();
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"range f 10-20", "range f 30-50"}));
    EXPECT_EQ(rig.client->calls().back(), "finish f " + hexString(sha256Digest(asBytes(content))));
}

// The digest the finish carries is made from the pieces as the client read them to send: each
// piece is scribbled over once it went, so reading the file again would give another digest.
// What the receiver already held is read from the file.
TEST(RangedUpload, TheFinishCarriesTheDigestOfTheBytesReadToSend) {
    struct Case {
        const char* name;
        std::vector<ByteRange> held;
    };
    // The second case leaves 2000-5000 and 6000-10000, seven pieces of 1000. The held parts are
    // never sent, so they are never scribbled over and can still be read from the file.
    const std::vector<Case> cases = {{"nothing held", {}},
                                     {"some held", {{0, 2000}, {5000, 6000}}}};
    for (const auto& c : cases) {
        RangedRig rig;
        rig.env.rangePieceSize = 1000;
        rig.env.rangeThreshold = 1000;
        rig.env.rangeStreams = 3;
        rig.client->tapReads = true;
        std::string content(10'000, 'x');
        // The pattern repeats every 251 bytes, a prime, so no two pieces have the same content:
        // byte 0 is 0 while byte 1000 is 103. Pieces hashed in the wrong order would change the
        // digest.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 37 % 251);
        const auto path = rig.folder.path() / "f.bin";
        testing::writeFile(path, content);
        rig.client->onRange = [path](std::string, ByteRange range, LocalSendClient::Progress)
            -> asio::awaitable<RangeUploadResult> {
            // Opened without truncating, so the write below replaces this piece and leaves the
            // rest of the file alone.
            FileHandle file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            const std::string zeros(static_cast<std::size_t>(range.length()), '\0');
            // pwrite takes its own offset, so pieces finishing at the same time don't disturb each
            // other.
            EXPECT_EQ(::pwrite(file.fd(), zeros.data(), zeros.size(), range.start),
                      static_cast<ssize_t>(zeros.size()));
            co_return RangeUploadStored{range.end};
        };
        EXPECT_EQ(rig.upload(rig.file(10'000, std::nullopt), c.held), FileOutcome::done(true))
            << c.name;
        // The expected digest comes from the copy in memory, because the file on disk has been
        // overwritten by now.
        EXPECT_EQ(rig.client->calls().back(),
                  "finish f " + hexString(sha256Digest(asBytes(content))))
            << c.name;
        // A later round of the same transfer finds the digest without hashing again.
        EXPECT_EQ(rig.env.hashes->remembered(path), hexString(sha256Digest(asBytes(content))))
            << c.name;
    }
}

// Streams at different speeds: the first piece comes late, and the others wait for the hash to
// make room rather than run past what it holds, so nothing is read back from the file (each
// piece is scribbled over once it went: a read back would give another digest).
TEST(RangedUpload, StreamsAtDifferentSpeedsNeverReadBytesBackForTheHash) {
    RangedRig rig;
    rig.env.rangePieceSize = MiB;
    rig.env.rangeThreshold = MiB;
    rig.env.rangeStreams = 4;
    rig.client->tapReads = true;
    // Forty pieces over four streams: enough for the three fast ones to get far ahead of the
    // first.
    constexpr std::int64_t size = 40 * MiB;
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 37 % 251);
    const auto path = rig.folder.path() / "f.bin";
    testing::writeFile(path, content);
    auto went = std::make_shared<std::atomic<int>>(0);
    // The first piece shows its bytes once the others went past the hash's hold (32 pieces
    // after it, one past it), or after a second.
    rig.client->beforeTap = [went](ByteRange range) -> asio::awaitable<void> {
        // Only the piece at offset 0 is slowed.
        if (range.start != 0)
            co_return;
        // Waiting on a timer suspends this coroutine without blocking a thread the other streams
        // need.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // If the others are held back, the count stays below 32 and the limit of 1000 rounds ends
        // the wait. Without it, the first piece and the others would wait for each other for good.
        for (int waited = 0; waited < 1000 && *went < 32; ++waited) {
            timer.expires_after(std::chrono::milliseconds(1));
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    rig.client->onRange = [path, went](
                              std::string, ByteRange range,
                              LocalSendClient::Progress) -> asio::awaitable<RangeUploadResult> {
        FileHandle file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        const std::string zeros(static_cast<std::size_t>(range.length()), '\0');
        EXPECT_EQ(::pwrite(file.fd(), zeros.data(), zeros.size(), range.start),
                  static_cast<ssize_t>(zeros.size()));
        // Counted after the overwrite, so pieces the first one sees counted are already zeroed on
        // disk.
        ++*went;
        co_return RangeUploadStored{range.end};
    };
    EXPECT_EQ(rig.upload(rig.file(size, std::nullopt)), FileOutcome::done(true));
    EXPECT_EQ(rig.client->calls().back(), "finish f " + hexString(sha256Digest(asBytes(content))));
}

TEST(RangedUpload, AWholeHeldFileOnlyFinishesAndAFinish409IsIncomplete) {
    RangedRig rig;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error appears when the call is awaited, as a real request's would.
    rig.client->onFinish = [](std::string, std::optional<std::string>)
        -> asio::awaitable<FinishUploadResult> { throw TransportError::http(409); co_return FinishUploadResult{}; };
    // The held range runs past the 100 bytes, which still leaves no gap. No piece is sent, and the
    // finish is the single call.
    EXPECT_EQ(rig.upload(rig.file(100), {{0, 500}}), FileOutcome::interrupted("Incomplete"));
    EXPECT_EQ(rig.client->calls(), (std::vector<std::string>{"finish f -"}));
}

TEST(RangedUpload, AFailedPieceStopsNewPiecesAndTheWorstOutcomeWins) {
    RangedRig rig;
    // 90 bytes in pieces of 10 make nine, numbered 0 to 8, with two streams to carry them.
    rig.env.rangePieceSize = 10;
    rig.env.rangeThreshold = 10;
    rig.env.rangeStreams = 2;
    // Pieces 0 and 1 run; 0 fails for space, 1 fails outright; none of 2..8 may start.
    rig.client->onRange = [](std::string, ByteRange range,
                             LocalSendClient::Progress) -> asio::awaitable<RangeUploadResult> {
        // The two 500s are unrelated: this one is the figure carried by the storage result, the
        // one thrown below is an HTTP status.
        if (range.start == 0)
            co_return RangeUploadInsufficientStorage{500};
        throw TransportError::http(500);
    };
    // The outright failure outranks the lack of space, whichever of the two pieces ends first.
    EXPECT_EQ(rig.upload(rig.file(90)), FileOutcome::failed(TransportError::http(500).what()));
    EXPECT_EQ(rig.ranges().size(), 2U);
    // Neither piece was stored, so the file's progress is back at zero.
    EXPECT_EQ(rig.transferred(), 0);
}

TEST(RangedUpload, SeriousnessOfPieceOutcomes) {
    const auto space500 = FileOutcome::needsSpace(500);
    const auto space900 = FileOutcome::needsSpace(900);
    const auto failed = FileOutcome::failed("x");
    const auto cut = FileOutcome::interrupted("y");
    struct Case {
        FileOutcome first, second, expected;
    };
    // Read together, the cases rank cancelled first, then sessionGone, failed, needsSpace and
    // interrupted. Between two of the same kind the first is kept: needsSpace(500) stays against
    // 900, and "y" stays against "z".
    const std::vector<Case> cases{
        {space500, failed, failed},
        {cut, space500, space500},
        {space500, space900, space500},
        {failed, FileOutcome::sessionGone("Declined"), FileOutcome::sessionGone("Declined")},
        {FileOutcome::cancelled(), FileOutcome::sessionGone("Declined"), FileOutcome::cancelled()},
        {cut, FileOutcome::interrupted("z"), cut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moreSerious(c.first, c.second), c.expected);
}

TEST(UploadRounds, FinalStateOfAnOutgoingTransfer) {
    using F = TransferFileState;
    struct Case {
        std::vector<TransferFileState> files;
        TransferState expected;
    };
    // Skipped files count as settled, so a list of nothing else, or an empty one, is finished. A
    // failed file gives finishedWithErrors even when no file was done. When files are merely
    // queued or transferring, the whole transfer fails.
    const std::vector<Case> cases{
        {{F::skipped(), F::skipped()}, TransferState::finished()},
        {{}, TransferState::finished()},
        {{F::done(), F::skipped()}, TransferState::finished()},
        {{F::done(), F::failed("x")}, TransferState::finishedWithErrors()},
        {{F::queued(), F::failed("x")}, TransferState::finishedWithErrors()},
        {{F::queued(), F::transferring()}, TransferState::failed("Nothing was sent")},
    };
    for (const auto& c : cases) {
        TransferSnapshot snapshot;
        for (const auto& state : c.files)
            snapshot.files.push_back(TransferFileSnapshot{"i", "n", 1, "", 0, state, {}, false});
        // Works in place: it reads the states of the files and sets snapshot.state.
        finalOutgoingState(snapshot);
        EXPECT_EQ(snapshot.state, c.expected);
    }
}

}  // namespace
}  // namespace tidewick
