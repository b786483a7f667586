// Whole pushes over real sockets (a Unix socket pair and TCP on 127.0.0.1) to the tests' own
// Object Push server.

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "kit/foundations/mime_type.h"
#include "kit/obex/bluetooth_push_transfer.h"
#include "kit/obex/obex_socket_channel.h"
#include "kit/obex/tests/obex_test_support.h"
#include "kit/obex/tests/object_push_server.h"

namespace tidewick {
namespace {

using testing::ObjectPushServer;
using testing::patternBytes;
using testing::ReceivedObject;
using testing::ServerScript;

// Keeps the bytes in memory beside the path, so that what the server received can be compared with
// what was written without reading the disk again.
struct LocalFile {
    std::filesystem::path path;
    Bytes content;
};

class OBEXLoopbackTest : public ::testing::Test {
protected:
    // The process id and the test's name both go into the folder name, so tests running side by
    // side in separate processes don't write into or delete each other's files.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tidewick-obex-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Call this before makeTransfer(), which copies the list as it stands then. The order of calls
    // becomes the order of the push. The bytes are written before the record is moved into files_,
    // because the move takes the content away, and the stream is flushed when it goes out of
    // scope, so makeTransfer() reads the full size from disk.
    void addFile(const std::string& name, Bytes content) {
        LocalFile file{folder_ / name, std::move(content)};
        std::ofstream out(file.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.content.data()),
                  static_cast<std::streamsize>(file.content.size()));
        files_.push_back(std::move(file));
    }

    // Items and paths are filled in the same loop, so index i means the same file in both. The
    // stream factory relies on this when it is asked for a file by index, and it holds its own
    // copy of the paths because it outlives this function.
    std::unique_ptr<BluetoothPushTransfer> makeTransfer(const std::string& peer) {
        std::vector<OBEXPushItem> items;
        std::vector<std::filesystem::path> paths;
        for (const auto& file : files_) {
            const auto name = file.path.filename().string();
            items.push_back({name, static_cast<std::int64_t>(std::filesystem::file_size(file.path)),
                             MIMEType::forFileName(name), timestampFromUnix(1709647629)});
            paths.push_back(file.path);
        }
        return std::make_unique<BluetoothPushTransfer>(
            Uuid::random(), peer, BluetoothPeerKind::phone, items, 0.25, OBEXPushSession::Timeouts{},
            [paths](std::int64_t index) {
                return std::make_shared<OBEXFileStream>(paths[static_cast<std::size_t>(index)]);
            });
    }

    // Runs the transfer over the channel the way the application does: bytes and the channel's
    // end go to the transfer, and a timer ticks it once a second until it is finished.
    std::vector<BluetoothTransferStatus> run(asio::io_context& context, BluetoothPushTransfer& transfer,
                                             std::shared_ptr<OBEXSocketChannel> channel) {
        std::vector<BluetoothTransferStatus> statuses;
        // The timer runs on the channel's strand, as do the posted start and the coroutine below,
        // so a tick cannot overlap with them.
        asio::steady_timer ticker(channel->strand());
        // Set before anything is posted, so the very first status is recorded too. Cancelling the
        // timer on a finished phase wakes the coroutine at once; otherwise context.run() would be
        // held up for the rest of the second.
        transfer.onUpdate = [&](const BluetoothTransferStatus& status) {
            statuses.push_back(status);
            if (status.phase.isFinished())
                ticker.cancel();
        };
        // The channel's callbacks are in place before the transfer is attached, so no answer can
        // arrive without a receiver. They hold a plain pointer, so the transfer must outlive
        // context.run(); the tests keep it in a local variable for that.
        asio::post(channel->strand(), [&transfer, channel] {
            auto* owner = &transfer;
            channel->start({[owner](ByteView bytes) { owner->channelDidReceive(bytes, wallClockNow()); },
                            [owner] { owner->channelDidClose(wallClockNow()); }});
            transfer.attach(channel, wallClockNow());
        });
        asio::co_spawn(
            channel->strand(),
            [&]() -> asio::awaitable<void> {
                while (!transfer.status().phase.isFinished()) {
                    ticker.expires_after(std::chrono::seconds(1));
                    // With as_tuple a cancelled wait comes back as an error value instead of an
                    // exception, so the coroutine goes on to look at the phase and leaves the loop
                    // normally.
                    auto [error] = co_await ticker.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                    (void)error;
                    // The phase is checked again because the transfer may have finished during the
                    // wait, and a finished transfer must not be ticked.
                    if (!transfer.status().phase.isFinished())
                        transfer.tick(wallClockNow());
                }
            },
            asio::detached);
        // Drops this function's reference only; the posted handler has its own copy and the
        // calling test still holds another.
        channel.reset();
        // Returns once no work is left, so the locals that the callback and the coroutine capture
        // by reference stay alive for as long as they are used.
        context.run();
        return statuses;
    }

    // Built in the order of addFile(), so comparing it with the server's list checks the order of
    // the objects as well as their names, types, lengths and bytes.
    std::vector<ReceivedObject> expectedObjects() const {
        std::vector<ReceivedObject> out;
        for (const auto& file : files_) {
            const auto name = file.path.filename().string();
            out.push_back({name, MIMEType::forFileName(name),
                           static_cast<std::uint32_t>(file.content.size()), file.content});
        }
        return out;
    }

    // release() gives up the descriptor without closing it. Without that, the local socket's
    // destructor would close it on return and serverFd would be useless to the server.
    std::shared_ptr<OBEXSocketChannel> socketPair(asio::io_context& context, int& serverFd) {
        asio::local::stream_protocol::socket mine(context);
        asio::local::stream_protocol::socket theirs(context);
        asio::local::connect_pair(mine, theirs);
        serverFd = theirs.release();
        return OBEXSocketChannel::make(OBEXSocketChannel::Socket(std::move(mine)));
    }

    std::filesystem::path folder_;
    std::vector<LocalFile> files_;
};

TEST_F(OBEXLoopbackTest, PushesSeveralFilesOverASocketPair) {
    addFile("empty.txt", {});
    addFile("note.txt", toBytes("A short note.\n"));
    // Longer than 65,535 bytes, the most a packet's 16-bit length can state, so this file has to
    // be split over several packets.
    addFile("photo.jpg", patternBytes(200'000, 7));
    addFile("exact.bin", patternBytes(0x2000 - 11, 9));  // one packet's room exactly

    asio::io_context context;
    int serverFd = -1;
    auto channel = socketPair(context, serverFd);
    ObjectPushServer server(serverFd, {});
    auto transfer = makeTransfer("Pixel 7");
    const auto statuses = run(context, *transfer, channel);
    // The server's records are read after join(), when its side of the exchange is over.
    server.join();

    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(server.faults.empty()) << server.faults.front();
    EXPECT_EQ(server.objects, expectedObjects());
    // 0x81 is the disconnect opcode: the push closes the session in an orderly way after the last
    // file.
    EXPECT_EQ(server.opcodes.back(), 0x81);

    ASSERT_FALSE(statuses.empty());
    const auto& last = statuses.back();
    EXPECT_EQ(last.phase.kind, BluetoothTransferPhase::Kind::completed);
    EXPECT_EQ(last.sentFileCount, 4);
    EXPECT_TRUE(last.refusedFileNames.empty());
    EXPECT_EQ(last.completedBytes, last.totalBytes);
    EXPECT_EQ(last.fractionCompleted(), 1.0);
    EXPECT_EQ(last.secondsRemaining(), 0.0);
    EXPECT_EQ(last.currentFileName, "exact.bin");
    EXPECT_EQ(statuses.front().phase.kind, BluetoothTransferPhase::Kind::connecting);
    std::int64_t previous = 0;
    bool sawAcceptance = false;
    for (const auto& status : statuses) {
        EXPECT_GE(status.completedBytes, previous);
        previous = status.completedBytes;
        // Acceptance is a passing phase, so it has to be looked for along the whole history and
        // not just in the last status.
        sawAcceptance = sawAcceptance || status.phase.kind == BluetoothTransferPhase::Kind::awaitingAcceptance;
    }
    EXPECT_TRUE(sawAcceptance);
}

TEST_F(OBEXLoopbackTest, AServerErrorEndsThePushWithItsText) {
    addFile("a.txt", toBytes("first"));
    addFile("b.txt", toBytes("second"));
    addFile("c.txt", toBytes("third"));

    asio::io_context context;
    int serverFd = -1;
    auto channel = socketPair(context, serverFd);
    ServerScript script;
    // The index counts from zero, so this refuses b.txt. The push ends there: a.txt counts as
    // sent, b.txt as refused, and c.txt appears in neither figure.
    script.refuse[1] = 0xD0;
    ObjectPushServer server(serverFd, script);
    auto transfer = makeTransfer("Nokia");
    const auto statuses = run(context, *transfer, channel);
    server.join();

    const auto& last = statuses.back();
    // Stops the test on any other phase, because the next line dereferences the error.
    ASSERT_EQ(last.phase.kind, BluetoothTransferPhase::Kind::failed);
    EXPECT_EQ(std::string(last.phase.error->what()), "Nokia stopped the transfer (error 0xD0).");
    EXPECT_EQ(last.sentFileCount, 1);
    EXPECT_EQ(last.refusedFileNames, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(server.objects.size(), 1u);
    EXPECT_EQ(server.opcodes.back(), 0x81);  // it still said goodbye
}

TEST_F(OBEXLoopbackTest, AServerThatHangsUpLosesTheConnection) {
    addFile("big.bin", patternBytes(100'000));
    asio::io_context context;
    int serverFd = -1;
    auto channel = socketPair(context, serverFd);
    ServerScript script;
    script.hangUpAfter = 4;
    ObjectPushServer server(serverFd, script);
    auto transfer = makeTransfer("Pixel");
    const auto statuses = run(context, *transfer, channel);
    server.join();
    EXPECT_EQ(statuses.back().phase,
              BluetoothTransferPhase::failed(BluetoothTransferError::connectionLost()));
    // Some bytes had been counted before the hang-up, so the connection was lost in the middle of
    // the file and not while connecting.
    EXPECT_GT(statuses.back().completedBytes, 0);
}

TEST_F(OBEXLoopbackTest, PushesOverTCP) {
    addFile("report.pdf", patternBytes(150'000, 3));
    addFile("song.mp3", patternBytes(70'001, 5));
    std::uint16_t port = 0;
    ServerScript script;
    script.maxPacketLength = 0xFFFF;  // the kit proposes 0x7FFF and keeps to it
    // The port goes in as 0 and is filled in here, so the server has to exist before the client
    // connects.
    auto server = ObjectPushServer::listening(script, port);

    asio::io_context context;
    auto connecting = spawnFuture(context.get_executor(), OBEXSocketChannel::connect("127.0.0.1", port));
    context.run();
    // The first run() ended when it ran out of work, which leaves the context stopped. Without
    // restart() the run() inside the helper would return at once and nothing would be sent.
    context.restart();
    auto channel = connecting.get();
    auto transfer = makeTransfer("Office PC");
    const auto statuses = run(context, *transfer, channel);
    server->join();

    EXPECT_TRUE(server->faults.empty());
    EXPECT_EQ(server->objects, expectedObjects());
    EXPECT_EQ(statuses.back().phase.kind, BluetoothTransferPhase::Kind::completed);

    // Nobody listening: the connection fails with the system's error.
    asio::io_context other;
    // The same port is tried again after the server has been joined. The failure is stored in the
    // future and thrown by get().
    auto refused = spawnFuture(other.get_executor(), OBEXSocketChannel::connect("127.0.0.1", port));
    other.run();
    EXPECT_THROW(refused.get(), std::system_error);
}

}  // namespace
}  // namespace tidewick
