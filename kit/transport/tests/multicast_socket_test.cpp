/*
 * Runs the multicast socket and the discovery channel, first without a network for error texts and
 * refused sends, then across two network namespaces joined by a veth pair. In those tests the code
 * under test is built and started inside namespace A through pair.inA, while Python scripts in
 * namespace B play the peer on the same group and port. Handlers store what they hear under a
 * mutex, and the tests wait for an expected count with a ten second limit. A receiver script must
 * report "ready" before the test sends, because a datagram sent before it has joined the group
 * would be lost.
 */
#include "kit/transport/multicast_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

#include "kit/transport/multicast_discovery_channel.h"
#include "kit/transport/tests/netns_support.h"

namespace tidewick {
namespace {

using testing::BackgroundCommand;
using testing::NetnsPair;

TEST(MulticastChannelError, TextsAndPermissionHints) {
    struct Case {
        MulticastChannelErrorKind kind;
        int errorNumber;
        std::string text;
        bool permission;
    };
    // The permission hint depends on the kind as well as on errno: EACCES counts when sending but
    // not when opening the socket, and ENETDOWN doesn't count even when sending. The bracketed
    // words are the system's own text for the errno, and errno 0 must leave no brackets.
    const Case cases[] = {
        {MulticastChannelErrorKind::socket, EACCES,
         "Couldn't open a UDP socket (Permission denied)", false},
        {MulticastChannelErrorKind::bind, EPERM,
         "Couldn't listen for announcements (Operation not permitted)", false},
        {MulticastChannelErrorKind::send, EHOSTUNREACH,
         "Couldn't send announcements (No route to host)", true},
        {MulticastChannelErrorKind::send, EACCES, "Couldn't send announcements (Permission denied)",
         true},
        {MulticastChannelErrorKind::send, ENETDOWN, "Couldn't send announcements (Network is down)",
         false},
        {MulticastChannelErrorKind::notStarted, 0, "Discovery isn't running", false},
    };
    for (const auto& c : cases) {
        MulticastChannelError error(c.kind, c.errorNumber);
        EXPECT_EQ(error.what(), c.text);
        EXPECT_EQ(error.looksLikePermissionDenied(), c.permission) << c.text;
    }
}

TEST(MulticastSocket, SendBeforeStartAndPortClamping) {
    Runtime runtime(1);
    MulticastSocket socket(runtime.executor(), 70000, "224.0.0.167",
                           [] { return std::vector<std::string>{}; });
    // Out-of-range ports are clamped, not wrapped: cutting 70000 to 16 bits would give 4464
    // instead of 65535.
    EXPECT_EQ(socket.port(), 65535);
    // In the same way -5 becomes 0, where wrapping would give 65531.
    EXPECT_EQ(MulticastSocket(runtime.executor(), -5, "224.0.0.167", {}).port(), 0);
    try {
        // The refusal must come as an exception out of send itself; if the call returns, FAIL ends
        // the test on the next line.
        socket.send(asBytes("x"));
        FAIL() << "send before start";
    } catch (const MulticastChannelError& error) {
        EXPECT_EQ(error.kind(), MulticastChannelErrorKind::notStarted);
    }
}

// Collects what the socket delivers.
struct Inbox {
    // Guards datagrams. Tests that look at the list directly take this lock themselves, since
    // deliveries may still be coming in.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> datagrams;  // payload, sender

    // Copies the payload into a string, so the inbox doesn't depend on how long the viewed bytes
    // stay valid.
    void add(ByteView bytes, const std::string& sender) {
        std::lock_guard lock(mutex);
        datagrams.emplace_back(toString(bytes), sender);
        changed.notify_all();
    }
    // Counts datagrams from every sender, our own looped-back ones included. Returns at once if
    // enough are already there, and false if ten seconds pass without reaching the count.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return datagrams.size() >= count; });
    }
};

// Prints three things in order: "ready" after joining, the sender's address on a line, then the
// raw payload with no newline. Tests therefore call readLine twice and readAll once. The flushes
// matter because output to a pipe is buffered: without the first, the test would wait for "ready"
// while the script waits for a datagram. If nothing arrives in ten seconds, recvfrom raises and
// the exit status is not 0.
constexpr const char* receiverScript = R"(
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('', PORT))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton('224.0.0.167') + socket.inet_aton('LOCAL'))
s.settimeout(10)
print('ready', flush=True)
data, source = s.recvfrom(65536)
print(source[0], flush=True)
sys.stdout.buffer.write(data)
)";

// Sends five datagrams, of which one is empty, one is not JSON and one is not valid UTF-8.
// IP_MULTICAST_IF makes them leave through the interface that holds LOCAL.
constexpr const char* senderScript = R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('LOCAL'))
for payload in [b'not json', b'\xff\xfe', b'{"alias":"one"}', b'', b'{"alias":"two"}']:
    s.sendto(payload, ('224.0.0.167', PORT))
)";

// Puts the real port and address into one of the scripts above. The script must contain both PORT
// and LOCAL, because replace throws std::out_of_range when find returns npos.
std::string fill(std::string script, int port, const std::string& local) {
    script.replace(script.find("PORT"), 4, std::to_string(port));
    // A second PORT is optional, hence the test for npos before replacing.
    if (auto at = script.find("PORT"); at != std::string::npos)
        script.replace(at, 4, std::to_string(port));
    script.replace(script.find("LOCAL"), 5, local);
    return script;
}

class MulticastNetns : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so the bodies can rely on working
    // namespaces.
    void SetUp() override {
        if (!pair.ready())
            GTEST_SKIP() << "needs root and `ip netns` for a private veth pair: " << pair.error();
    }
    // Each call overwrites the same script.py, so an earlier script must have been loaded by its
    // interpreter before the next call. The tests hold to this by reading the receiver's output to
    // its end before they run the sender.
    std::string inB(const std::string& script) {
        testing::writeFile(folder / "script.py", script);
        return "ip netns exec " + pair.nameB() + " python3 " + (folder / "script.py").string();
    }
    // Declared first and so destroyed last: the runtime is gone before the namespaces are deleted.
    NetnsPair pair;
    testing::TempFolder folder;
    Runtime runtime{2};
    // Lies between 40000 and 59999; process id 25003 gives 45003. Both namespaces must use the
    // same number, so it is handed to the scripts as well.
    int port = 40000 + ::getpid() % 20000;
};

TEST_F(MulticastNetns, AnnouncementsReachAPeerAndThePeersReachUs) {
    Inbox inbox;
    std::unique_ptr<MulticastSocket> socket;
    auto address = pair.addressA();
    // A socket belongs to the namespace of the thread that opens it, so both construction and
    // start run inside A. inA joins that thread before it returns, so the pointer is set when the
    // next line uses it.
    ASSERT_TRUE(pair.inA([&] {
        socket = std::make_unique<MulticastSocket>(
            runtime.executor(), port, "224.0.0.167",
            [address] { return std::vector<std::string>{address}; });
        socket->start([&](ByteView bytes, const std::string& sender) { inbox.add(bytes, sender); });
    }));
    EXPECT_EQ(socket->joined(), std::set<std::string>{address});

    BackgroundCommand receiver(inB(fill(receiverScript, port, pair.addressB())));
    ASSERT_EQ(receiver.readLine(), "ready");
    socket->send(asBytes(R"({"alias":"Mac","download":false})"));
    // The source address shows that the datagram left through A's end of the veth pair.
    EXPECT_EQ(receiver.readLine(), pair.addressA());
    EXPECT_EQ(receiver.readAll(), R"({"alias":"Mac","download":false})");
    // Status 0 means the script got its datagram and did not end in a time-out exception.
    EXPECT_EQ(receiver.finish(), 0);

    // Our own datagram comes back (loop is on), then the peer's; empty ones are not delivered.
    ASSERT_EQ(testing::runCommand(inB(fill(senderScript, port, pair.addressB()))).status, 0);
    // One datagram of our own plus the peer's four non-empty ones makes five.
    ASSERT_TRUE(inbox.waitFor(5));
    std::lock_guard lock(inbox.mutex);
    // Ours comes first because the sender script was started only after the receiver had finished
    // with our datagram.
    EXPECT_EQ(inbox.datagrams[0].second, pair.addressA());
    // Keeps arrival order. The socket hands on text that isn't JSON and bytes that aren't UTF-8
    // unchanged; sorting those out is left to the channel.
    std::vector<std::string> fromPeer;
    for (const auto& [payload, sender] : inbox.datagrams)
        if (sender == pair.addressB())
            fromPeer.push_back(payload);
    EXPECT_EQ(fromPeer, (std::vector<std::string>{"not json", "\xff\xfe", R"({"alias":"one"})",
                                                  R"({"alias":"two"})"}));
}

TEST_F(MulticastNetns, WithoutLanInterfacesFallsBackToTheDefaultMembership) {
    std::unique_ptr<MulticastSocket> socket;
    Inbox inbox;
    ASSERT_TRUE(pair.inA([&] {
        socket = std::make_unique<MulticastSocket>(runtime.executor(), port, "224.0.0.167",
                                                   [] { return std::vector<std::string>{}; });
        socket->start([&](ByteView bytes, const std::string& sender) { inbox.add(bytes, sender); });
    }));
    EXPECT_EQ(socket->joined(), std::set<std::string>{"0.0.0.0"});
    BackgroundCommand receiver(inB(fill(receiverScript, port, pair.addressB())));
    ASSERT_EQ(receiver.readLine(), "ready");
    socket->send(asBytes("hello"));
    EXPECT_EQ(receiver.readLine(), pair.addressA());
    EXPECT_EQ(receiver.readAll(), "hello");

    // Stopped: no more deliveries, sends refused; a restart works again.
    socket->stop();
    EXPECT_THROW(socket->send(asBytes("x")), MulticastChannelError);
    // The restart needs a thread in namespace A again, just like the first start.
    ASSERT_TRUE(pair.inA([&] {
        socket->start([&](ByteView bytes, const std::string& sender) { inbox.add(bytes, sender); });
    }));
    socket->send(asBytes("again"));
    // No peer sends in this test, so the two are our own looped-back "hello" and "again".
    ASSERT_TRUE(inbox.waitFor(2));
}

TEST_F(MulticastNetns, MembershipsAlreadyHeldAreCountedAndRejoinedAfterAStop) {
    std::mutex mutex;
    std::vector<std::string> interfaces;
    int reads = 0;  // of the interfaces: one per send
    // Stands in for the system's interface list; the test changes that list between sends under
    // the same mutex.
    auto current = [&] {
        std::lock_guard lock(mutex);
        ++reads;
        return interfaces;
    };
    Inbox inbox;
    std::unique_ptr<MulticastSocket> socket;
    auto start = [&] {
        return pair.inA([&] {
            socket->start(
                [&](ByteView bytes, const std::string& sender) { inbox.add(bytes, sender); });
        });
    };
    ASSERT_TRUE(pair.inA([&] {
        socket = std::make_unique<MulticastSocket>(runtime.executor(), port, "224.0.0.167",
                                                   current);
    }));
    ASSERT_TRUE(start());
    // The list is still empty at this point, so start takes the default membership.
    EXPECT_EQ(socket->joined(), std::set<std::string>{"0.0.0.0"});

    // The default membership already holds the LAN interface: joining it again is refused by
    // the system as a duplicate, and still counts as held. Listed twice, it is joined once.
    {
        // The braces release the mutex before the send below, which calls current; holding it
        // across that call could block for good.
        std::lock_guard lock(mutex);
        interfaces = {pair.addressA(), pair.addressA()};
        reads = 0;
    }
    socket->send(asBytes("one"));
    // One send reads the list once, and that is how an interface that appeared after start gets
    // joined.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(socket->joined(), (std::set<std::string>{"0.0.0.0", pair.addressA()}));
    // A second send with an unchanged list must leave the memberships as they are.
    socket->send(asBytes("two"));
    EXPECT_EQ(socket->joined(), (std::set<std::string>{"0.0.0.0", pair.addressA()}));

    // Stopped, nothing is held; started again, the interface is joined afresh and the peer's
    // datagrams arrive.
    socket->stop();
    EXPECT_TRUE(socket->joined().empty());
    ASSERT_TRUE(start());
    // The list now names an interface, so the default membership is not taken this time.
    EXPECT_EQ(socket->joined(), std::set<std::string>{pair.addressA()});
    ASSERT_EQ(testing::runCommand(inB(fill(senderScript, port, pair.addressB()))).status, 0);
    std::unique_lock lock(inbox.mutex);
    // Counts by sender instead of using waitFor, since our own "one" and "two" may be in the inbox
    // too. Four is the peer's five datagrams less the empty one.
    ASSERT_TRUE(inbox.changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::count_if(inbox.datagrams.begin(), inbox.datagrams.end(), [&](const auto& d) {
                   return d.second == pair.addressB();
               }) >= 4;
    }));
}

TEST(MulticastDiscoveryChannel, SendBeforeStart) {
    Runtime runtime(1);
    MulticastDiscoveryChannel channel(runtime.executor(), -5, "224.0.0.167", {});
    // The channel clamps its port as the socket does.
    EXPECT_EQ(channel.port(), 0);
    try {
        channel.send(LSDeviceInfo{});
        FAIL() << "send before start";
    } catch (const MulticastDiscoveryChannel::ChannelError& error) {
        EXPECT_EQ(std::string(error.what()), "Discovery isn't running");
    }
}

TEST_F(MulticastNetns, TheChannelAnnouncesSortedJsonAndHearsDeviceInfo) {
    // Of the three addresses only this one exists in namespace A, so the announcement can leave
    // only through it. The tunnel entry has the same mask and flags and differs just in name and
    // address.
    NetworkInterface lanInterface{"eth7", pair.addressA(), "255.255.255.0", true, true};
    NetworkInterface down{"eth8", "10.99.0.1", "255.255.255.0", false, true};
    NetworkInterface tunnel{"tun0", "10.98.0.1", "255.255.255.0", true, true};
    std::unique_ptr<MulticastDiscoveryChannel> channel;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> heard;  // alias, sender
    ASSERT_TRUE(pair.inA([&] {
        channel = std::make_unique<MulticastDiscoveryChannel>(
            runtime.executor(), port, "224.0.0.167", [&] {
                return std::vector{down, tunnel, lanInterface};
            });
        channel->start([&](const LSDeviceInfo& info, const std::string& sender) {
            std::lock_guard lock(mutex);
            heard.emplace_back(info.alias, sender);
            changed.notify_all();
        });
    }));

    BackgroundCommand receiver(inB(fill(receiverScript, port, pair.addressB())));
    ASSERT_EQ(receiver.readLine(), "ready");
    LSDeviceInfo info;
    // The slash checks that the JSON carries it plain, not escaped as \/.
    info.alias = "Desk/Top";
    info.version = "2.1";
    info.fingerprint = "abc";
    info.port = 53317;
    info.scheme = LSScheme::https;
    // Goes out under two keys, "announce" and "announcement", as the expected text below shows.
    info.announce = true;
    channel->send(info);
    EXPECT_EQ(receiver.readLine(), pair.addressA());
    EXPECT_EQ(
        receiver.readAll(),
        R"({"alias":"Desk/Top","announce":true,"announcement":true,"fingerprint":"abc","port":53317,"protocol":"https","version":"2.1"})");

    // The peer's garbage is dropped; its two announcements arrive with its address.
    auto script = fill(senderScript, port, pair.addressB());
    const std::string one = R"(b'{"alias":"one"}')", two = R"(b'{"alias":"two"}')";
    // The search text must match the script exactly, quotes included, or replace throws.
    script.replace(script.find(one), one.size(),
                   R"(b'{"alias":"one","version":"2.1","fingerprint":"p1"}')");
    // This one has no fingerprint and the other no announcement flag; both must still be heard.
    script.replace(script.find(two), two.size(),
                   R"(b'{"alias":"two","version":"2.1","announcement":true}')");
    ASSERT_EQ(testing::runCommand(inB(script)).status, 0);
    std::unique_lock lock(mutex);
    // Three is our own looped-back announcement plus the peer's two.
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() >= 3; }));
    std::vector<std::pair<std::string, std::string>> fromPeer;
    for (const auto& entry : heard)
        if (entry.second == pair.addressB())
            fromPeer.push_back(entry);
    EXPECT_EQ(fromPeer, (std::vector<std::pair<std::string, std::string>>{
                            {"one", pair.addressB()}, {"two", pair.addressB()}}));
}

}  // namespace
}  // namespace tidewick
