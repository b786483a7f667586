// Two whole engines on loopback HTTPS, one sending to the other: a folder tree with empty
// folders, symbolic links and one gibibyte arrives identical; more files than one
// prepare-upload body holds arrive in several sessions; a text arrives as a text; a
// receiver stopped mid-file is resumed from what it holds; a receiver short of space pauses the
// sender until it has room; a receiver that cancels ends the sender's transfer; a receiver
// stopped while a second sender waits for its one session lets that sender go; a stopped
// peer leaves the list when it no longer answers; a receiver that froze ends the send long
// before its answer's deadline, while one whose user takes a while to decide is waited for.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>

#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/temp_folder.h"
#include "kit/engine/tests/loopback_engine.h"
#include "kit/receive/tests/receive_test_support.h"

namespace tidewick {
namespace {

using testing::LoopbackEngine;
using testing::runCommand;
namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

void writeRandomFile(const fs::path& path, std::int64_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (auto& c : bytes)
        c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What `diff -r` says about the two trees, comparing links as links; empty when they are equal.
std::string treeDifferences(const fs::path& a, const fs::path& b) {
    auto result = runCommand("diff -r --no-dereference " + quoted(a) + " " + quoted(b) + " 2>&1");
    return result.status == 0 ? std::string() : "diff: " + result.output;
}

// Every entry below `root` as "relative path, kind, link target".
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto line = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            line += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            line += "/";
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The sender's one-file transfer ended finished, the file verified and no pause left, and
// `copy` has the bytes of `source`.
void expectOneFileSentWhole(LoopbackEngine& sender, const Uuid& id, const fs::path& source,
                            const fs::path& copy) {
    const auto sent = sender.ended(id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, TransferState::finished());
    ASSERT_EQ(sent->files.size(), 1u);
    EXPECT_EQ(sent->files[0].state, TransferFileState::done());
    EXPECT_TRUE(sent->files[0].verified);
    EXPECT_FALSE(sent->pause.has_value());
    EXPECT_EQ(runCommand("cmp " + quoted(source) + " " + quoted(copy)).status, 0);
}

struct EngineToEngine : ::testing::Test {
    testing::ScratchFolder folder{"e2e"};

    static TransferEngine::Configuration quickPolls() {
        TransferEngine::Configuration config;
        config.resumePollInterval = 0.02;
        return config;
    }
};

TEST_F(EngineToEngine, FolderTreeWithEmptyFoldersLinksAndAGibibyteArrivesIdentical) {
    LoopbackEngine sender(folder.path(), "Alpha");
    LoopbackEngine receiver(folder.path(), "Beta");
    const auto tree = folder.path() / "source" / "Holiday";
    fs::create_directories(tree / "docs" / "drafts");
    fs::create_directories(tree / "empty");
    fs::create_directories(tree / "nested" / "deeper" / "empty too");
    testing::writeFile(tree / "docs" / "readme.txt", "read me\n");
    testing::writeFile(tree / "docs" / "drafts" / "zero.txt", "");
    writeRandomFile(tree / "nested" / "photo.jpg", 300'000, 1);
    fs::create_symlink("docs/readme.txt", tree / "readme link");
    fs::create_symlink("../docs", tree / "nested" / "docs link");
    // The gibibyte: sparse, with its offset written every MiB so a misplaced piece shows.
    {
        std::ofstream big(tree / "big.bin", std::ios::binary);
        for (std::int64_t at = 0; at < (1LL << 30); at += 1 << 20) {
            big.seekp(at + 4093);
            big << "@" << at << "@";
        }
        big.seekp((1LL << 30) - 1);
        big.put('!');
    }

    const auto id = sender.run(sender.engine->send({tree}, receiver.peerFor(sender)));
    const auto sent = sender.ended(id, std::chrono::seconds(300));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, TransferState::finished());
    std::size_t regular = 0;
    for (const auto& file : sent->files) {
        EXPECT_EQ(file.state, TransferFileState::done()) << file.name;
        if (file.name.ends_with(".bin") || file.name.ends_with(".txt") ||
            file.name.ends_with(".jpg")) {
            ++regular;
            EXPECT_TRUE(file.verified) << file.name;
        }
    }
    EXPECT_EQ(regular, 4u);
    EXPECT_TRUE(sent->warnings.empty());

    const auto arrived = receiver.inbox / "Holiday";
    receiver.run(receiver.engine->stop());  // the records of saved files go with it
    EXPECT_EQ(treeDifferences(tree, arrived), "");
    EXPECT_EQ(listing(arrived), listing(tree));
    const auto incoming = receiver.transfers();
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0].direction, TransferDirection::incoming);
    EXPECT_EQ(incoming[0].state, TransferState::finished());
}

// More files than one prepare-upload body the receiver reads can announce: they go as
// several sessions, one after another, and all arrive verified.
TEST_F(EngineToEngine, MoreFilesThanOneBodyAnnouncesArriveInSeveralSessions) {
    constexpr std::int64_t body = 8'192;
    auto senderConfig = quickPolls();
    senderConfig.prepareUploadLimit = body + 65'536;
    TransferEngine::Configuration receiverConfig;
    receiverConfig.receiver.maxJSONBody = body;
    LoopbackEngine sender(folder.path(), "Alpha", senderConfig);
    LoopbackEngine receiver(folder.path(), "Beta", receiverConfig);
    const auto source = folder.path() / "many";
    fs::create_directories(source);
    for (int i = 0; i < 80; ++i)
        std::ofstream(source / ("file-" + std::to_string(i) + ".txt")) << "content " << i;
    const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
    const auto sent = sender.ended(id, std::chrono::seconds(60));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, TransferState::finished());
    ASSERT_EQ(sent->files.size(), 80U);
    EXPECT_TRUE(sent->isVerified());
    receiver.run(receiver.engine->stop());  // the records of saved files go with it
    EXPECT_EQ(treeDifferences(source, receiver.inbox / "many"), "");
    EXPECT_GT(receiver.transfers().size(), 1U) << "one incoming transfer per session";
}

TEST_F(EngineToEngine, TextArrivesAsText) {
    LoopbackEngine sender(folder.path(), "Alpha");
    LoopbackEngine receiver(folder.path(), "Beta");
    const std::string text = "Dinner at eight — bring the map";
    const auto id = sender.run(sender.engine->send(text, receiver.peerFor(sender), std::nullopt,
                                                   folder.path() / "outbox"));
    const auto sent = sender.ended(id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, TransferState::finished());
    EXPECT_EQ(sent->text, text);
    std::optional<TransferSnapshot> shown;
    ASSERT_TRUE(LoopbackEngine::waitFor([&] {
        auto all = receiver.transfers();
        if (!all.empty())
            shown = all[0];
        return shown.has_value();
    }));
    EXPECT_EQ(shown->text, text);
    EXPECT_EQ(shown->state, TransferState::finished());
    EXPECT_TRUE(fs::is_empty(receiver.inbox)) << "a short text is no file";
}

// A file several times what each side holds in memory, sent in ranged pieces over parallel
// streams: both sides hash the pieces as they move, and the receiver reads back none of the
// bytes it has just written, whether the pieces fit the sender's hold (the default size) or
// are too large for it (the receiver's streams then wait for its hash instead).
TEST_F(EngineToEngine, ARangedFileIsHashedAsItArrivesWithoutReadingItBack) {
    constexpr std::int64_t size = 100 * (1 << 20) + 4321;
    const auto source = folder.path() / "film.mkv";
    writeRandomFile(source, size, 7);
    for (const std::int64_t piece :
         {TransferEngine::Configuration{}.rangePieceSize, std::int64_t{16} << 20}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        auto config = quickPolls();
        config.rangePieceSize = piece;
        LoopbackEngine sender(folder.path(), "Alpha", config);
        std::atomic<std::int64_t> readBack{0};
        TransferEngine::Configuration receiving;
        receiving.receiver.readBack = [&readBack](std::int64_t from, std::int64_t to) {
            readBack += to - from;
        };
        LoopbackEngine receiver(folder.path(), "Beta", receiving);
        const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
        expectOneFileSentWhole(sender, id, source, receiver.inbox / "film.mkv");
        EXPECT_GT(receiver.server->uploads().size(), 4u) << "sent in ranged pieces";
        EXPECT_EQ(readBack.load(), 0);
        fs::remove(receiver.inbox / "film.mkv");
    }
}

// The receiving engine stops while pieces of a file are in flight and starts again: the sender
// waits for it, asks again and sends only what it does not hold yet.
TEST_F(EngineToEngine, StoppedReceiverIsResumedFromTheBytesItHolds) {
    constexpr std::int64_t piece = 256 << 10;
    auto config = quickPolls();
    config.resumableThreshold = 1 << 20;
    config.rangeThreshold = 1 << 20;
    config.rangePieceSize = piece;
    config.rangeStreamsPerFile = 2;
    LoopbackEngine sender(folder.path(), "Alpha", config);
    LoopbackEngine receiver(folder.path(), "Beta");
    const auto source = folder.path() / "movie.mov";
    constexpr std::int64_t size = 12 * piece + 1000;
    writeRandomFile(source, size, 2);
    receiver.server->holdUploadsFrom(4);

    const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
    // Four pieces stored, the next two held at the door.
    ASSERT_TRUE(LoopbackEngine::waitFor([&] {
        return receiver.server->storedUploads() == 4 && receiver.server->arrivedUploads() == 6;
    }));
    receiver.run(receiver.engine->stop());
    receiver.server->releaseUploads();
    ASSERT_TRUE(LoopbackEngine::waitFor([&] {
        auto current = sender.snapshot(id);
        return current && current->pause &&
               current->pause->kind == TransferPause::Kind::waitingForDevice;
    }));
    ASSERT_TRUE(LoopbackEngine::waitFor([&] { return receiver.server->uploads().size() == 6; }));
    const auto before = receiver.server->uploads();
    receiver.run(receiver.engine->start());

    expectOneFileSentWhole(sender, id, source, receiver.inbox / "movie.mov");

    std::set<std::int64_t> held;
    for (const auto& upload : before)
        if (upload.status == 200)
            held.insert(upload.offset);
    EXPECT_EQ(held.size(), 4u);
    const auto all = receiver.server->uploads();
    std::int64_t resent = 0;
    for (std::size_t i = before.size(); i < all.size(); ++i) {
        EXPECT_FALSE(held.contains(all[i].offset)) << "piece at " << all[i].offset << " again";
        resent += all[i].length;
    }
    EXPECT_LE(resent, size - 4 * piece);
    const auto incoming = receiver.transfers();
    ASSERT_EQ(incoming.size(), 1u) << "the same transfer goes on";
    EXPECT_EQ(incoming[0].state, TransferState::finished());
    EXPECT_TRUE(incoming[0].files.at(0).verified);
}

// The receiver lets the session go (it sat idle) after a file's last byte, before the
// sender's finish: the finish finds the session unknown, and the sender asks again instead of
// failing the file. One copy arrives, with nothing beside it.
TEST_F(EngineToEngine, FinishToAForgottenSessionAsksAgain) {
    auto config = quickPolls();
    config.resumableThreshold = 1 << 20;
    LoopbackEngine sender(folder.path(), "Alpha", config);
    TransferEngine::Configuration quickIdle;
    quickIdle.receiver.idleTimeout = 0.5;
    quickIdle.receiver.watchdogInterval = 0.05;
    LoopbackEngine receiver(folder.path(), "Beta", quickIdle);
    const auto source = folder.path() / "archive.tar";
    constexpr std::int64_t size = (2 << 20) + 333;
    writeRandomFile(source, size, 4);
    sender.wire->holdFinishes();

    const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
    ASSERT_TRUE(LoopbackEngine::waitFor([&] { return sender.wire->heldFinishes() == 1; }));
    ASSERT_TRUE(LoopbackEngine::waitFor([&] {
        auto incoming = receiver.transfers();
        return incoming.size() == 1 && incoming[0].pause.has_value();
    }));
    sender.wire->releaseFinishes();

    expectOneFileSentWhole(sender, id, source, receiver.inbox / "archive.tar");
    receiver.run(receiver.engine->stop());  // the record of the saved file goes with it
    EXPECT_EQ(listing(receiver.inbox), std::vector<std::string>{"archive.tar"});
    const auto incoming = receiver.transfers();
    ASSERT_EQ(incoming.size(), 1u) << "the same transfer goes on";
    EXPECT_EQ(incoming[0].state, TransferState::finished());
}

// A receiver without room makes the sender pause for space; once there is room the sender asks
// again by itself and the file arrives.
TEST_F(EngineToEngine, SenderPausesForSpaceAndGoesOnWhenThereIsRoom) {
    std::atomic<std::int64_t> room{1 << 20};
    auto config = quickPolls();
    config.resumableThreshold = 1 << 20;
    LoopbackEngine sender(folder.path(), "Alpha", config);
    LoopbackEngine receiver(folder.path(), "Beta", {}, [&room](const fs::path&) {
        return std::optional<std::int64_t>(room.load());
    });
    const auto source = folder.path() / "disk.img";
    constexpr std::int64_t size = 3 << 20;
    writeRandomFile(source, size, 3);

    const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
    std::optional<TransferSnapshot> paused;
    ASSERT_TRUE(LoopbackEngine::waitFor([&] {
        paused = sender.snapshot(id);
        return paused && paused->pause;
    }));
    EXPECT_EQ(paused->state, TransferState::transferring());
    EXPECT_EQ(*paused->pause, TransferPause::needsSpace(size - (1 << 20)));
    room = std::int64_t{1} << 40;

    const auto sent = sender.ended(id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, TransferState::finished());
    EXPECT_TRUE(sent->files.at(0).verified);
    EXPECT_EQ(
        runCommand("cmp " + quoted(source) + " " + quoted(receiver.inbox / "disk.img")).status, 0);
}

// The receiving side's user cancels a transfer it accepted: its own snapshot ends cancelled,
// nothing is left in the inbox, and the sender's transfer ends instead of waiting.
TEST_F(EngineToEngine, ReceiverCancellingLocallyEndsBothSides) {
    LoopbackEngine sender(folder.path(), "Alpha", quickPolls());
    LoopbackEngine receiver(folder.path(), "Beta");
    const auto source = folder.path() / "notes.txt";
    writeRandomFile(source, 200'000, 4);
    receiver.server->holdUploadsFrom(0);

    const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
    ASSERT_TRUE(LoopbackEngine::waitFor([&] { return receiver.server->arrivedUploads() == 1; }));
    const auto incoming = receiver.transfers();
    ASSERT_EQ(incoming.size(), 1u);
    receiver.run(receiver.engine->cancel(incoming[0].id));
    receiver.server->releaseUploads();

    const auto sent = sender.ended(id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_NE(sent->files.at(0).state, TransferFileState::done());
    const auto mine = receiver.snapshot(incoming[0].id);
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->state, TransferState::cancelled());
    EXPECT_TRUE(fs::is_empty(receiver.inbox));
}

// While one sender's upload is under way, a second sender (a plain LocalSend sender) waits for
// the receiver's one session. Stopping the receiving engine answers or drops that request, and
// nothing it parked keeps the receiver alive.
TEST_F(EngineToEngine, StoppingTheReceiverLetsTheWaitingSenderGo) {
    std::weak_ptr<LocalSendReceiver> gone;
    LoopbackEngine sender(folder.path(), "Alpha", quickPolls());
    {
        LoopbackEngine receiver(folder.path(), "Beta");
        gone = receiver.engine->receiver();
        const auto source = folder.path() / "first.bin";
        writeRandomFile(source, 100'000, 5);
        receiver.server->holdUploadsFrom(0);
        sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
        ASSERT_TRUE(
            LoopbackEngine::waitFor([&] { return receiver.server->arrivedUploads() == 1; }));

        const auto second = folder.path() / "second.txt";
        std::ofstream(second) << "second";
        Json plan = {{"fingerprint", "fp-second"},
                     {"steps",
                      {{{"kind", "prepare"},
                        {"files", {{{"id", "s"}, {"name", "second.txt"}, {"path", second}}}}}}}};
        auto waiting = std::async(std::launch::async, [&] {
            return testing::sendWithPython(folder.path(), "https", receiver.port, plan,
                                           "timeout 60 python3");
        });
        auto slot = [&] { return receiver.run(receiver.engine->receiver()->slotState()); };
        ASSERT_TRUE(LoopbackEngine::waitFor([&] { return slot().waiters == 1; }));

        receiver.run(receiver.engine->stop());
        const auto answer = waiting.get().at(0)["status"].get<int>();
        EXPECT_TRUE(answer == 409 || answer == 0) << answer;
        EXPECT_EQ(slot(), (LocalSendReceiver::SlotState{true, 0}));
        // The held upload meets its closed connection; its answer is awaited so that the
        // engine is not torn down under it.
        receiver.server->releaseUploads();
        ASSERT_TRUE(
            LoopbackEngine::waitFor([&] { return receiver.server->uploads().size() == 1; }));
    }
    EXPECT_TRUE(gone.expired()) << "a parked request still holds the receiver";
}

// A peer whose engine stopped leaves the other's list at its next re-probe, when nobody answers
// at its address, instead of lingering until it expires; while it answers, a re-probe keeps it.
TEST_F(EngineToEngine, AStoppedPeerLeavesAtItsNextReprobe) {
    LoopbackEngine alpha(folder.path(), "Alpha");
    LoopbackEngine beta(folder.path(), "Beta");
    const auto peer = beta.peerFor(alpha);
    auto lastSeen = [&]() -> std::optional<Timestamp> {
        for (const auto& listed : alpha.run(alpha.engine->currentPeers()))
            if (listed.fingerprint == peer.fingerprint)
                return listed.lastSeen;
        return std::nullopt;
    };
    const auto added = lastSeen();
    ASSERT_TRUE(added);
    alpha.run(alpha.engine->reprobe(0));
    ASSERT_TRUE(LoopbackEngine::waitFor([&] { return lastSeen() > added; }))
        << "the answer to the re-probe keeps Beta";

    beta.run(beta.engine->stop());
    alpha.run(alpha.engine->reprobe(0));
    EXPECT_TRUE(LoopbackEngine::waitFor([&] { return !lastSeen().has_value(); }));
}

// The application starts a new engine on the same port once the old one stopped.
TEST_F(EngineToEngine, AStoppedEnginesPortIsFreeWhenItsStopReturns) {
    LoopbackEngine alpha(folder.path(), "Alpha");
    for (int round = 0; round < 40; ++round) {
        testing::RawClient idle(alpha.port, 5);
        ASSERT_TRUE(idle.connected()) << "round " << round;
        alpha.run(alpha.engine->stop());
        NWHTTPServer next(alpha.runtime.executor(), nullptr);
        auto answer = [](HTTPRequestHead, HTTPBodyReader&,
                         std::string) -> asio::awaitable<HTTPResponse> {
            co_return HTTPResponse::fromStatus(200);
        };
        ASSERT_NO_THROW(alpha.run(next.start(alpha.port, answer))) << "round " << round;
        next.stop();
        alpha.run(next.listenerClosed());
        alpha.run(alpha.engine->start());
    }
}

// A device whose application froze: its system still takes connections for it, but nothing
// reads them or answers.
struct FrozenReceiver {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;

    FrozenReceiver() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd, 64) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~FrozenReceiver() { ::close(fd); }
    FrozenReceiver(const FrozenReceiver&) = delete;
    FrozenReceiver& operator=(const FrozenReceiver&) = delete;

    Peer peer(LSScheme scheme) const {
        Peer peer;
        peer.fingerprint = "frozen-device";
        peer.alias = "Frozen";
        peer.host = "127.0.0.1";
        peer.port = port;
        peer.scheme = scheme;
        return peer;
    }
};

// The sender waits up to its prepare deadline (minutes) for the receiver's user. A receiver that
// froze before it answered (the handshake never completes, or the request went into a socket
// nobody reads) is found gone by the asks beside the request, and the send fails naming it.
TEST_F(EngineToEngine, AFrozenReceiverEndsTheSendLongBeforeTheAnswersDeadline) {
    LoopbackEngine sender(folder.path(), "Alpha", quickPolls());
    ASSERT_EQ(sender.client->prepareTimeout, 300);
    const auto source = folder.path() / "photo.jpg";
    writeRandomFile(source, 50'000, 6);
    for (auto scheme : {LSScheme::https, LSScheme::http}) {
        SCOPED_TRACE(scheme == LSScheme::https ? "https" : "http");
        FrozenReceiver frozen;
        ASSERT_NE(frozen.port, 0);
        const auto id = sender.run(sender.engine->send({source}, frozen.peer(scheme)));
        const auto sent = sender.ended(id, std::chrono::seconds(60));
        ASSERT_TRUE(sent.has_value()) << "still waiting for the frozen receiver";
        EXPECT_EQ(sent->state, TransferState::failed("Frozen stopped answering"));
        EXPECT_NE(sent->files.at(0).state, TransferFileState::done());
    }
}

// What the sender sleeps on, counting the sleeps of one length.
class CountingSleeper final : public Sleeper {
public:
    explicit CountingSleeper(double counted) : counted_(counted) {}
    asio::awaitable<void> sleep(Seconds duration, CancellationToken token) override {
        if (duration.count() == counted_)
            ++count_;
        co_await inner_->sleep(duration, std::move(token));
    }
    int count() const { return count_; }

private:
    double counted_;
    std::atomic<int> count_{0};
    std::shared_ptr<Sleeper> inner_ = AsioSleeper::shared();
};

// The receiver's user takes a while: the sender asks the receiver again and again meanwhile,
// keeps waiting while it answers, and the file arrives once the user accepts.
TEST_F(EngineToEngine, AReceiverWhoseUserTakesAWhileIsWaitedFor) {
    auto config = quickPolls();
    auto sleeper = std::make_shared<CountingSleeper>(config.resumePollInterval);
    config.sleeper = sleeper;
    LoopbackEngine sender(folder.path(), "Alpha", config);
    LoopbackEngine receiver(folder.path(), "Beta");
    auto decided = OneShot<>::make();
    std::atomic<int> asked{0};
    receiver.run(receiver.engine->setRequestHandler(
        [decided, &asked](IncomingRequest request) -> asio::awaitable<IncomingDecision> {
            ++asked;
            co_await decided->wait();
            co_return IncomingDecision::acceptAll(request);
        }));
    const auto source = folder.path() / "letter.pdf";
    writeRandomFile(source, 70'000, 7);

    const auto id = sender.run(sender.engine->send({source}, receiver.peerFor(sender)));
    ASSERT_TRUE(LoopbackEngine::waitFor([&] { return asked == 1; }));
    const int before = sleeper->count();
    // Far more asks than the misses that end a send.
    ASSERT_TRUE(LoopbackEngine::waitFor([&] { return sleeper->count() >= before + 20; }));
    EXPECT_EQ(sender.snapshot(id)->state, TransferState::waitingForAcceptance());
    decided->complete({});

    const auto sent = sender.ended(id);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, TransferState::finished());
    EXPECT_EQ(
        runCommand("cmp " + quoted(source) + " " + quoted(receiver.inbox / "letter.pdf")).status,
        0);
}

}  // namespace
}  // namespace tidewick
