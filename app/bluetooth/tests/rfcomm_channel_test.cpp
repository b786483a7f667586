// The RFCOMM byte channel's rules over a scripted link (pieces, one write in flight, the one
// callback that reports the end), and the socket link over a real socket pair.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "app/bluetooth/tests/bluetooth_test_support.h"

namespace tidewick::app {
namespace {

using testing::LinkScript;
using testing::ScriptedLink;

// What the channel's callbacks delivered, in the order they came. Closes are counted, not flagged,
// so a test can tell a second report of the end from the first.
struct Heard {
    std::vector<int> opens;
    std::vector<Bytes> data;
    int closes = 0;
};

// A channel on a scripted link. The script is shared with the ScriptedLink the channel owns, so a
// test can drive the link and read what reached it. The callbacks capture this, so a Rig must stay
// where it was built; channel is declared last and so destroyed first, while heard still exists.
struct Rig {
    std::shared_ptr<LinkScript> link = std::make_shared<LinkScript>();
    Heard heard;
    std::unique_ptr<RFCOMMByteChannel> channel;

    Rig() {
        channel = std::make_unique<RFCOMMByteChannel>(std::make_unique<ScriptedLink>(link));
        channel->onOpen = [this](int code) { heard.opens.push_back(code); };
        channel->onData = [this](ByteView bytes) { heard.data.emplace_back(bytes.begin(), bytes.end()); };
        channel->onClose = [this] { ++heard.closes; };
    }
    // Plays both halves of an open: the request, then the link's completion with status 0. Tests
    // of a failed or interrupted open call the two steps themselves.
    void openNow() {
        channel->open(9);
        link->opener->linkOpenComplete(0);
    }
    // Completes the oldest write in flight.
    void complete(int status = 0) {
        // The tag leaves the list before the completion is reported, because the channel may start
        // its next write inside that call, which adds a new tag.
        void* tag = link->tags.front();
        link->tags.erase(link->tags.begin());
        link->opener->linkWriteComplete(tag, status);
    }
};

// Byte i holds i modulo 256, so lost, repeated or swapped pieces show up when the arrived bytes
// are compared with the sent ones.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(RFCOMMChannel, CutsByTheMTUAndKeepsOneWriteInFlight) {
    struct Case {
        int mtu;
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // 1000 bytes at an MTU of 127 make seven full pieces, 889 bytes, and a last one of 111. An
    // empty write must not reach the link at all.
    const Case cases[] = {
        {127, 1000, {127, 127, 127, 127, 127, 127, 127, 111}},
        {0, 3, {1, 1, 1}},  // an MTU of 0 still makes progress
        {500, 500, {500}},
        {500, 0, {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.link->mtu = c.mtu;
        rig.openNow();
        const auto sent = counting(c.size);
        rig.channel->write(sent);
        Bytes arrived;
        std::vector<std::size_t> sizes;
        // Each round looks at the newest write and completes it, which lets the channel send the
        // next piece. The loop ends when a completion starts no further write.
        while (!rig.link->tags.empty()) {
            ASSERT_EQ(rig.link->tags.size(), 1u) << "one write in flight at MTU " << c.mtu;
            sizes.push_back(rig.link->writes.back().size());
            arrived.insert(arrived.end(), rig.link->writes.back().begin(), rig.link->writes.back().end());
            rig.complete();
        }
        EXPECT_EQ(sizes, c.pieces) << "MTU " << c.mtu << ", " << c.size << " bytes";
        EXPECT_EQ(arrived, sent);
    }
}

TEST(RFCOMMChannel, ASecondWriteWaitsForTheCompletion) {
    Rig rig;
    // With an MTU of 4 each write is exactly one piece, so the second has to wait as a whole.
    rig.link->mtu = 4;
    rig.openNow();
    rig.channel->write(toBytes("abcd"));
    rig.channel->write(toBytes("efgh"));
    EXPECT_EQ(rig.link->writes.size(), 1u);
    // The write in flight is not counted as pending: "abcd" is already with the link and only
    // "efgh" waits.
    EXPECT_EQ(rig.channel->pendingCount(), 1u);
    rig.complete();
    ASSERT_EQ(rig.link->writes.size(), 2u);
    EXPECT_EQ(rig.link->writes[1], toBytes("efgh"));
}

TEST(RFCOMMChannel, TheEndIsReportedOnceAndOnlyOnce) {
    // A failed write completion: closed by this side, onClose once, the rest dropped.
    {
        Rig rig;
        // The six bytes become "ab", "cd" and "ef". Only "ab" is in flight when the failure
        // arrives, so the other two are what must be dropped.
        rig.link->mtu = 2;
        rig.openNow();
        rig.channel->write(toBytes("abcdef"));
        rig.complete(-5);
        EXPECT_EQ(rig.heard.closes, 1);
        EXPECT_EQ(rig.link->closeCount, 1);
        EXPECT_EQ(rig.channel->pendingCount(), 0u);
        rig.link->opener->linkClosed();  // the stack's own report afterwards changes nothing
        rig.channel->write(toBytes("late"));
        EXPECT_EQ(rig.heard.closes, 1);
        // Still the single write of "ab": neither the dropped pieces nor "late" reached the link.
        EXPECT_EQ(rig.link->writes.size(), 1u);
    }
    // A write refused at once does the same.
    {
        Rig rig;
        rig.openNow();
        // The refusal is the return value of the write itself. The test completes nothing here, so
        // the channel has to end on that value alone.
        rig.link->writeResult = -5;
        rig.channel->write(toBytes("abc"));
        EXPECT_EQ(rig.heard.closes, 1);
        EXPECT_TRUE(rig.channel->isClosed());
    }
    // Closed by the stack before the open completed: onOpen(not open), never onClose.
    {
        Rig rig;
        rig.channel->open(3);
        rig.link->opener->linkClosed();
        // A late success must not add a second onOpen after the one that reported the failure.
        rig.link->opener->linkOpenComplete(0);
        EXPECT_EQ(rig.heard.opens, std::vector<int>{kRFCOMMNotOpen});
        EXPECT_EQ(rig.heard.closes, 0);
    }
    // Refused at once, and completed with a failure.
    for (const bool atOnce : {true, false}) {
        // The same code arrives once as the result of the open call and once through its
        // completion; the owner must hear the same single onOpen either way.
        Rig rig;
        if (atOnce)
            rig.link->openResult = -113;
        rig.channel->open(3);
        if (!atOnce)
            rig.link->opener->linkOpenComplete(-113);
        EXPECT_EQ(rig.heard.opens, std::vector<int>{-113});
        EXPECT_TRUE(rig.channel->isClosed());
        rig.channel->write(toBytes("x"));
        EXPECT_TRUE(rig.link->writes.empty());
    }
    // The link drops while open: onClose once.
    {
        Rig rig;
        rig.openNow();
        rig.link->opener->linkClosed();
        rig.link->opener->linkClosed();
        EXPECT_EQ(rig.heard.opens, std::vector<int>{0});
        EXPECT_EQ(rig.heard.closes, 1);
    }
}

TEST(RFCOMMChannel, CloseReportsNothingAndIgnoresWhatFollows) {
    Rig rig;
    rig.link->mtu = 2;
    rig.openNow();
    // "ab" is in flight and "cd" still waits when the channel is closed, so a completion that
    // wrongly carried on would show as a second write.
    rig.channel->write(toBytes("abcd"));
    rig.channel->close();
    EXPECT_EQ(rig.link->closeCount, 1);
    EXPECT_EQ(rig.link->delegate, nullptr);
    // The completion of the write in flight only frees its buffer.
    rig.complete(0);
    rig.link->opener->linkData(reinterpret_cast<const std::uint8_t*>("zz"), 2);
    rig.link->opener->linkClosed();
    EXPECT_EQ(rig.link->writes.size(), 1u);
    EXPECT_TRUE(rig.heard.data.empty());
    EXPECT_EQ(rig.heard.closes, 0);
    EXPECT_EQ(rig.heard.opens, std::vector<int>{0});
}

TEST(RFCOMMChannel, ReceivedDataIsCopiedAndEmptyCallsIgnored) {
    Rig rig;
    rig.openNow();
    std::uint8_t buffer[] = {1, 2, 3};
    rig.link->opener->linkData(buffer, 3);
    buffer[0] = 9;
    // A null pointer with a length and a real pointer with length 0 both count as no data, so only
    // the first call is heard.
    rig.link->opener->linkData(nullptr, 4);
    rig.link->opener->linkData(buffer, 0);
    ASSERT_EQ(rig.heard.data.size(), 1u);
    EXPECT_EQ(rig.heard.data[0], (Bytes{1, 2, 3}));
}

// The socket link: a socket pair stands in for the RFCOMM socket.
struct SocketRig {
    int peer = -1;
    Heard heard;
    std::unique_ptr<RFCOMMByteChannel> channel;

    // The connector hands one end of the pair to the link and keeps the other as peer, which the
    // rig closes itself. A connectResult other than 0 is returned in place of a descriptor, and
    // peer then stays -1.
    explicit SocketRig(int mtu = RFCOMMSocketLink::kDefaultMTU, int connectResult = 0) {
        auto link = std::make_unique<RFCOMMSocketLink>(
            "00:11:22:33:44:55",
            [this, connectResult](const std::string&, std::uint8_t) {
                if (connectResult != 0)
                    return connectResult;
                int pair[2];
                EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
                peer = pair[1];
                return pair[0];
            },
            mtu);
        channel = std::make_unique<RFCOMMByteChannel>(std::move(link));
        channel->onOpen = [this](int code) { heard.opens.push_back(code); };
        channel->onData = [this](ByteView bytes) { heard.data.emplace_back(bytes.begin(), bytes.end()); };
        channel->onClose = [this] { ++heard.closes; };
    }
    ~SocketRig() {
        // The channel goes first, so closing the peer cannot be reported as a hang-up to a rig
        // that is being destroyed.
        channel.reset();
        if (peer >= 0)
            ::close(peer);
    }
    // Reads up to count bytes and returns fewer at the end of the stream or on an error. The pair
    // is made non-blocking, so the peer's flags are cleared first to let read wait for more data;
    // the link's end keeps its own flags.
    Bytes readPeer(std::size_t count) {
        Bytes out;
        ::fcntl(peer, F_SETFL, 0);
        while (out.size() < count) {
            std::uint8_t buffer[4096];
            const auto got = ::read(peer, buffer, std::min(sizeof(buffer), count - out.size()));
            if (got <= 0)
                break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
};

TEST(RFCOMMSocketLink, MovesBytesBothWaysAndReportsTheHangUp) {
    SocketRig rig(127);
    rig.channel->open(12);
    EXPECT_TRUE(rig.heard.opens.empty()) << "the open is reported later, from the event loop";
    ASSERT_TRUE(testing::waitFor([&] { return !rig.heard.opens.empty(); }));
    EXPECT_EQ(rig.heard.opens, std::vector<int>{0});

    // Large enough to fill the socket's buffer: the link waits until the peer reads.
    const auto sent = counting(600'000);
    // At an MTU of 127 this is 4724 full pieces and a last one of 52 bytes.
    rig.channel->write(sent);
    Bytes arrived;
    std::atomic<bool> read{false};
    // The reader needs its own thread because its reads block while this thread runs the event
    // loop. It alone touches arrived until the join.
    std::thread reader([&] {
        arrived = rig.readPeer(sent.size());
        read = true;
    });
    // The event loop keeps running: the last pieces go out from it.
    const bool done = testing::waitFor([&] { return read.load(); }, 120000);
    // After a timeout the reader may still be blocked in read; shutting the socket down ends that
    // call, so the join below returns.
    if (!done)
        ::shutdown(rig.peer, SHUT_RDWR);
    reader.join();
    // Asserted only after the join: leaving the test with a joinable thread would terminate the
    // program.
    ASSERT_TRUE(done);
    EXPECT_EQ(arrived, sent);

    ASSERT_EQ(::write(rig.peer, "ok", 2), 2);
    ASSERT_TRUE(testing::waitFor([&] { return !rig.heard.data.empty(); }));
    EXPECT_EQ(rig.heard.data[0], toBytes("ok"));

    ::close(rig.peer);
    // Keeps the destructor from closing the same descriptor number a second time.
    rig.peer = -1;
    ASSERT_TRUE(testing::waitFor([&] { return rig.heard.closes == 1; }));
    EXPECT_TRUE(rig.channel->isClosed());
}

TEST(RFCOMMSocketLink, AConnectThatCannotStartIsReportedAtOnce) {
    SocketRig rig(127, -EHOSTUNREACH);
    rig.channel->open(1);
    // There is no wait here: a negative result from the connector is reported before open()
    // returns.
    EXPECT_EQ(rig.heard.opens, std::vector<int>{-EHOSTUNREACH});
}

TEST(RFCOMMSocketLink, TheBluetoothConnectorChecksItsArgumentsBeforeTheSocket) {
    const auto connect = RFCOMMSocketLink::bluetoothConnector();
    EXPECT_EQ(connect("not an address", 3), -EINVAL);
    // RFCOMM server channels run from 1 to 30, so 0 and 31 are the nearest values outside the
    // range.
    EXPECT_EQ(connect("00:11:22:33:44:55", 0), -EINVAL);
    EXPECT_EQ(connect("00:11:22:33:44:55", 31), -EINVAL);
    // A well-formed request reaches the kernel: here it has no Bluetooth, or no device answers.
    const int result = connect("00:11:22:33:44:55", 3);
    if (result >= 0)
        ::close(result);
    else
        EXPECT_NE(result, -EINVAL);
}

}  // namespace
}  // namespace tidewick::app
