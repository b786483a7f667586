// Whole pushes over real sockets (a Unix socket pair and TCP on 127.0.0.1) to a small Object
// Push server written here from the OBEX packet rules alone, so that it checks the bytes the
// kit sends rather than sharing its codec.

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

namespace tidewick {
namespace {

using testing::patternBytes;

struct ReceivedObject {
    std::string name;
    std::string type;
    std::optional<std::uint32_t> length;
    Bytes body;
    friend bool operator==(const ReceivedObject&, const ReceivedObject&) = default;
};

struct ServerScript {
    std::uint16_t maxPacketLength = 0x2000;
    std::uint32_t connectionID = 42;
    // File index → the code its first PUT is answered with.
    std::map<std::size_t, std::uint8_t> refuse;
    // Hang up after this many requests.
    std::optional<int> hangUpAfter;
};

// A blocking Object Push server on one connected descriptor, in its own thread.
class ObjectPushServer {
public:
    ObjectPushServer(int fd, ServerScript script) : script_(std::move(script)) {
        thread_ = std::thread([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
    // Accepts one TCP connection on 127.0.0.1 first.
    static std::unique_ptr<ObjectPushServer> listening(ServerScript script, std::uint16_t& port) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("listen");
        port = ntohs(address.sin_port);
        auto server = std::unique_ptr<ObjectPushServer>(new ObjectPushServer(std::move(script)));
        server->thread_ = std::thread([raw = server.get(), listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            if (fd >= 0) {
                raw->serve(fd);
                ::close(fd);
            }
        });
        return server;
    }
    ~ObjectPushServer() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    std::vector<ReceivedObject> objects;
    std::vector<std::uint8_t> opcodes;
    std::vector<std::string> faults;  // rule breaks seen in the client's packets

private:
    explicit ObjectPushServer(ServerScript script) : script_(std::move(script)) {}

    static bool readExact(int fd, std::uint8_t* into, std::size_t count) {
        while (count > 0) {
            const ssize_t got = ::read(fd, into, count);
            if (got <= 0)
                return false;
            into += got;
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static void respond(int fd, std::uint8_t code, const Bytes& payload = {}) {
        Bytes packet{code, static_cast<std::uint8_t>((payload.size() + 3) >> 8),
                     static_cast<std::uint8_t>((payload.size() + 3) & 0xFF)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    void serve(int fd) {
        std::size_t negotiated = 255;
        std::size_t fileIndex = 0;
        std::optional<ReceivedObject> current;
        int requests = 0;
        for (;;) {
            std::uint8_t prefix[3];
            if (!readExact(fd, prefix, 3))
                return;
            const std::size_t length = (prefix[1] << 8) | prefix[2];
            if (length < 3)
                return faults.push_back("short packet");
            Bytes packet(prefix, prefix + 3);
            packet.resize(length);
            if (!readExact(fd, packet.data() + 3, length - 3))
                return;
            if (script_.hangUpAfter && requests++ == *script_.hangUpAfter)
                return;
            const std::uint8_t opcode = packet[0];
            opcodes.push_back(opcode);
            if (opcode != 0x80 && length > negotiated)
                faults.push_back("packet above the negotiated maximum");

            // Headers: by the top two bits of each id.
            std::size_t at = opcode == 0x80 ? 7 : 3;
            std::map<std::uint8_t, Bytes> headers;
            while (at < length) {
                const std::uint8_t id = packet[at];
                std::size_t size = 0;
                switch (id >> 6) {
                case 0:
                case 1:
                    size = at + 3 <= length ? ((packet[at + 1] << 8) | packet[at + 2]) : 0;
                    if (size < 3 || at + size > length)
                        return faults.push_back("bad header length");
                    headers[id].insert(headers[id].end(), packet.begin() + static_cast<long>(at + 3),
                                       packet.begin() + static_cast<long>(at + size));
                    break;
                case 2:
                    size = 2;
                    break;
                default:
                    size = 5;
                    if (at + 5 > length)
                        return faults.push_back("bad header length");
                    headers[id].assign(packet.begin() + static_cast<long>(at + 1),
                                       packet.begin() + static_cast<long>(at + 5));
                    break;
                }
                at += size;
            }
            if (at != length)
                return faults.push_back("headers past the packet");

            const Bytes expectedID{0, 0, 0, static_cast<std::uint8_t>(script_.connectionID)};
            switch (opcode) {
            case 0x80: {  // CONNECT: version, flags, maximum
                if (length < 7 || packet[3] != 0x10)
                    return faults.push_back("bad CONNECT");
                negotiated = std::min<std::size_t>((packet[5] << 8) | packet[6], script_.maxPacketLength);
                const std::uint32_t id = script_.connectionID;
                respond(fd, 0xA0,
                        {0x10, 0x00, static_cast<std::uint8_t>(script_.maxPacketLength >> 8),
                         static_cast<std::uint8_t>(script_.maxPacketLength & 0xFF), 0xCB,
                         static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                         static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
                break;
            }
            case 0x02:
            case 0x82: {
                if (headers[0xCB] != expectedID)
                    faults.push_back("PUT without the connection ID");
                if (!current) {
                    if (const auto refusal = script_.refuse.find(fileIndex); refusal != script_.refuse.end()) {
                        ++fileIndex;
                        respond(fd, refusal->second);
                        break;
                    }
                    current.emplace();
                    // Name: UTF-16 big-endian with a terminating NUL; the test uses ASCII names.
                    const Bytes& name = headers[0x01];
                    if (name.size() < 2 || name[name.size() - 1] != 0 || name[name.size() - 2] != 0)
                        faults.push_back("Name without its terminator");
                    for (std::size_t i = 0; i + 2 < name.size(); i += 2)
                        current->name.push_back(static_cast<char>(name[i + 1]));
                    const Bytes& type = headers[0x42];
                    if (type.empty() || type.back() != 0)
                        faults.push_back("Type without its NUL");
                    else
                        current->type.assign(type.begin(), type.end() - 1);
                    if (headers.count(0xC3) != 0) {
                        const Bytes& value = headers[0xC3];
                        current->length = (std::uint32_t{value[0]} << 24) | (value[1] << 16) |
                                          (value[2] << 8) | value[3];
                    }
                }
                for (const std::uint8_t id : {std::uint8_t{0x48}, std::uint8_t{0x49}})
                    current->body.insert(current->body.end(), headers[id].begin(), headers[id].end());
                if (opcode == 0x82) {
                    if (headers.count(0x49) == 0)
                        faults.push_back("final PUT without End-of-Body");
                    objects.push_back(std::move(*current));
                    current.reset();
                    ++fileIndex;
                    respond(fd, 0xA0);
                } else {
                    respond(fd, 0x90);
                }
                break;
            }
            case 0xFF:
                current.reset();
                respond(fd, 0xA0);
                break;
            case 0x81:
                respond(fd, 0xA0);
                return;
            default:
                respond(fd, 0xD1);
                break;
            }
        }
    }

    ServerScript script_;
    std::thread thread_;
};

struct LocalFile {
    std::filesystem::path path;
    Bytes content;
};

class OBEXLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tidewick-obex-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void addFile(const std::string& name, Bytes content) {
        LocalFile file{folder_ / name, std::move(content)};
        std::ofstream out(file.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.content.data()),
                  static_cast<std::streamsize>(file.content.size()));
        files_.push_back(std::move(file));
    }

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
        asio::steady_timer ticker(channel->strand());
        transfer.onUpdate = [&](const BluetoothTransferStatus& status) {
            statuses.push_back(status);
            if (status.phase.isFinished())
                ticker.cancel();
        };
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
                    auto [error] = co_await ticker.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                    (void)error;
                    if (!transfer.status().phase.isFinished())
                        transfer.tick(wallClockNow());
                }
            },
            asio::detached);
        channel.reset();
        context.run();
        return statuses;
    }

    std::vector<ReceivedObject> expectedObjects() const {
        std::vector<ReceivedObject> out;
        for (const auto& file : files_) {
            const auto name = file.path.filename().string();
            out.push_back({name, MIMEType::forFileName(name),
                           static_cast<std::uint32_t>(file.content.size()), file.content});
        }
        return out;
    }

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
    addFile("photo.jpg", patternBytes(200'000, 7));
    addFile("exact.bin", patternBytes(0x2000 - 11, 9));  // one packet's room exactly

    asio::io_context context;
    int serverFd = -1;
    auto channel = socketPair(context, serverFd);
    ObjectPushServer server(serverFd, {});
    auto transfer = makeTransfer("Pixel 7");
    const auto statuses = run(context, *transfer, channel);
    server.join();

    EXPECT_TRUE(server.faults.empty()) << server.faults.front();
    EXPECT_EQ(server.objects, expectedObjects());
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
    script.refuse[1] = 0xD0;
    ObjectPushServer server(serverFd, script);
    auto transfer = makeTransfer("Nokia");
    const auto statuses = run(context, *transfer, channel);
    server.join();

    const auto& last = statuses.back();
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
    EXPECT_GT(statuses.back().completedBytes, 0);
}

TEST_F(OBEXLoopbackTest, PushesOverTCP) {
    addFile("report.pdf", patternBytes(150'000, 3));
    addFile("song.mp3", patternBytes(70'001, 5));
    std::uint16_t port = 0;
    ServerScript script;
    script.maxPacketLength = 0xFFFF;  // the kit proposes 0x7FFF and keeps to it
    auto server = ObjectPushServer::listening(script, port);

    asio::io_context context;
    auto connecting = spawnFuture(context.get_executor(), OBEXSocketChannel::connect("127.0.0.1", port));
    context.run();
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
    auto refused = spawnFuture(other.get_executor(), OBEXSocketChannel::connect("127.0.0.1", port));
    other.run();
    EXPECT_THROW(refused.get(), std::system_error);
}

}  // namespace
}  // namespace tidewick
