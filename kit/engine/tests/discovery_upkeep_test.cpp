// Announcements, answers, register requests, re-probes and expiry, the subnet scan and peers
// added by address, over a scripted client and a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/trusted_device.h"

namespace tidewick {
namespace {

using testing::deviceInfo;
using testing::EngineRig;
using testing::eventually;

std::size_t countCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(),
                      [&](const std::string& call) { return call.starts_with(prefix); }));
}

void trustFingerprint(TrustedDeviceStore& store, std::string fingerprint) {
    TrustedDevice device;
    device.fingerprint = std::move(fingerprint);
    device.alias = "Trusted";
    store.trust(device);
}

TEST(DiscoveryAnnouncements, WhoIsStoredAndWhoIsAnswered) {
    struct Case {
        std::string name;
        LSDeviceInfo info;
        VisibilityMode mode;
        bool trusted;
        std::optional<std::string> storedAs;  // none: not stored
        bool answered;
    };
    auto noFingerprint = deviceInfo("Bare", "", true);
    noFingerprint.port.reset();
    const std::vector<Case> cases{
        {"own echo", deviceInfo("Me", "me", true), VisibilityMode::everyone, false, std::nullopt,
         false},
        {"version 1", deviceInfo("Old", "old", true, "1.0"), VisibilityMode::everyone, false,
         std::nullopt, false},
        {"no fingerprint", noFingerprint, VisibilityMode::everyone, false, "10.0.0.5:53317", true},
        {"announce absent", deviceInfo("Quiet", "q1"), VisibilityMode::everyone, false, "q1",
         false},
        {"announce false", deviceInfo("Quiet", "q2", false), VisibilityMode::everyone, false, "q2",
         false},
        {"trusted only, stranger", deviceInfo("S", "s1", true), VisibilityMode::trustedOnly, false,
         "s1", false},
        {"trusted only, trusted", deviceInfo("T", "t1", true), VisibilityMode::trustedOnly, true,
         "t1", true},
        {"hidden, trusted", deviceInfo("T", "t2", true), VisibilityMode::hidden, true, "t2", false},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        if (c.trusted)
            trustFingerprint(*rig.trust, c.info.fingerprint);
        rig.engine->visibility()->set({c.mode, std::nullopt});
        // The announcer's register route answers, so no multicast fallback is sent.
        rig.client->onRegister("10.0.0.5", LSScheme::https, [] { return deviceInfo("x", "x"); });
        rig.run(rig.engine->handleAnnouncement(c.info, "::ffff:10.0.0.5"));
        const auto stored = rig.peerFingerprints();
        if (c.storedAs) {
            EXPECT_EQ(stored, std::vector<std::string>{*c.storedAs}) << c.name;
        } else {
            EXPECT_TRUE(stored.empty()) << c.name;
        }
        if (c.answered) {
            ASSERT_TRUE(eventually([&] { return !rig.client->calls().empty(); })) << c.name;
            EXPECT_EQ(rig.client->calls(),
                      std::vector<std::string>{"register https 10.0.0.5:53317"});
            EXPECT_EQ(rig.client->registeredInfos().front().announce, std::nullopt);
        }
        // Answers run off the actor; one more round trip to it lets a stray one show.
        rig.run(rig.engine->currentPeers());
        if (!c.answered) {
            EXPECT_TRUE(rig.client->calls().empty()) << c.name;
        }
        const auto status = rig.run(rig.engine->currentStatus());
        EXPECT_EQ(status.lastOwnEcho.has_value(), c.name == "own echo") << c.name;
    }
}

// Once a device answered over HTTPS with the certificate its fingerprint names, what anyone
// else announces under that fingerprint does not move it; another verified answer does.
TEST(DiscoveryAnnouncements, ADeviceVerifiedByItsCertificateMovesOnlyWhenVerifiedAgain) {
    EngineRig rig;
    const std::string honest(64, 'a');
    auto phone = deviceInfo("Target Phone", honest, true);
    auto answers = [&](const std::string& host) {
        rig.client->presents(host, honest);
        rig.client->onRegister(host, LSScheme::https, [=] { return phone; });
        rig.client->onInfo(host, LSScheme::https, [=] { return phone; });
    };
    auto stored = [&] {
        const auto peers = rig.run(rig.engine->currentPeers());
        return peers.size() == 1 ? peers.front() : Peer{};
    };
    answers("10.0.0.5");
    rig.run(rig.engine->handleAnnouncement(phone, "10.0.0.5"));
    ASSERT_TRUE(eventually([&] { return stored().identityVerified(); }));

    auto overHTTP = deviceInfo("Zz Other", honest, true);
    overHTTP.scheme = LSScheme::http;
    overHTTP.port = 8080;
    const auto overHTTPS = deviceInfo("Zz Other", honest, true);
    rig.run(rig.engine->handleAnnouncement(overHTTP, "10.0.0.66"));
    rig.run(rig.engine->handleAnnouncement(overHTTPS, "10.0.0.67"));
    rig.run(rig.engine->handleRegister(overHTTP, "10.0.0.66"));
    // The stranger over HTTPS was held to the certificate, and failed.
    ASSERT_TRUE(eventually([&] {
        return countCalls(rig.client->calls(), "register https 10.0.0.67:53317 refused") == 1;
    }));
    rig.run(rig.engine->currentPeers());
    EXPECT_EQ(stored().host, "10.0.0.5");
    EXPECT_EQ(stored().scheme, LSScheme::https);
    EXPECT_EQ(stored().alias, "Target Phone");

    // The device itself, verified at its new address, is followed there.
    answers("10.0.0.7");
    rig.run(rig.engine->handleAnnouncement(phone, "10.0.0.7"));
    ASSERT_TRUE(eventually([&] { return stored().host == "10.0.0.7"; }));
    EXPECT_TRUE(stored().identityVerified());
}

TEST(DiscoveryAnnouncements, AFailedRegisterAnswerFallsBackToOneMulticastAnswer) {
    EngineRig rig;
    rig.run(rig.engine->handleAnnouncement(deviceInfo("Phone", "p1", true), "10.0.0.8"));
    ASSERT_TRUE(eventually([&] { return rig.discovery->sentInfos().size() == 1; }));
    const auto answer = rig.discovery->sentInfos().front();
    EXPECT_EQ(answer.announce, false);
    EXPECT_EQ(answer.fingerprint, "me");

    // A failing fallback is ignored and leaves the status alone.
    rig.discovery->sendFailure = "unreachable";
    rig.run(rig.engine->handleAnnouncement(deviceInfo("Phone", "p2", true), "10.0.0.9"));
    ASSERT_TRUE(eventually([&] { return rig.client->calls().size() == 2; }));
    rig.run(rig.engine->currentPeers());
    EXPECT_EQ(rig.run(rig.engine->currentStatus()).multicast, EngineStatus::Multicast::stopped());
}

// Every event a subscriber holds once the engine's queued work has run: a marker published
// after a round trip to the actor ends the read.
std::vector<EngineEvent> pendingEvents(EngineRig& rig, EventStream<EngineEvent>& events) {
    rig.run(rig.engine->currentStatus());
    const auto marker = EngineEvent::requestExpired(Uuid::random());
    rig.engine->hub()->publish(marker);
    std::vector<EngineEvent> pending;
    for (;;) {
        auto next = testing::takeEvents(rig.runtime, events, 1);
        if (next.empty() || next.front() == marker)
            return pending;
        pending.push_back(next.front());
    }
}

TEST(DiscoveryAnnouncements, AnUnchangedDeviceHeardTwicePublishesOnce) {
    EngineRig rig;
    auto events = rig.engine->hub()->subscribe();
    auto info = deviceInfo("Phone", "p1");
    info.tidewick = TidewickInfo::make(1, "dev", {TidewickFeature::resume});
    info.tidewick->auth = TidewickAuth{};
    rig.run(rig.engine->handleAnnouncement(info, "10.0.0.8"));
    EXPECT_EQ(pendingEvents(rig, events).size(), 1u);
    rig.time->advance(Seconds(3));
    rig.run(rig.engine->handleRegister(info, "10.0.0.8"));
    EXPECT_TRUE(pendingEvents(rig, events).empty());
    info.alias = "Phone 2";
    rig.run(rig.engine->handleAnnouncement(info, "10.0.0.8"));
    auto published = pendingEvents(rig, events);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].peerList()->front().alias, "Phone 2");
    const auto peer = rig.run(rig.engine->currentPeers()).front();
    EXPECT_EQ(peer.lastSeen, rig.time->now());
    ASSERT_TRUE(peer.tidewick.has_value());
    EXPECT_EQ(peer.tidewick->auth, std::nullopt);  // never stored
}

TEST(DiscoveryAnnouncements, AFloodOfForgedDevicesLeavesTheDirectoryBounded) {
    const PeerDirectory::Limits limits;
    for (const bool manySources : {false, true}) {
        SCOPED_TRACE(manySources ? "many sources" : "one source");
        EngineRig rig;
        trustFingerprint(*rig.trust, "friend");
        rig.run(rig.engine->handleAnnouncement(deviceInfo("Laptop", "laptop"), "192.168.1.20"));
        // A subscriber that reads nothing while the flood lasts.
        auto idle = rig.engine->hub()->subscribe();
        for (int i = 0; i < 4000; ++i) {
            const auto host =
                manySources ? "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"
                            : std::string("10.0.0.66");
            rig.run(rig.engine->handleAnnouncement(
                deviceInfo("Forged " + std::to_string(i), "forged-" + std::to_string(i), true),
                host));
        }
        const std::size_t forged = manySources ? limits.maxPeers - 1 : limits.newPeersPerSource;
        EXPECT_EQ(rig.run(rig.engine->currentPeers()).size(), forged + 1);
        // Only admitted devices were answered (some may have been skipped while the answers
        // in flight were at their bound).
        ASSERT_TRUE(eventually([&] { return !rig.client->calls().empty(); }));
        EXPECT_LE(rig.client->calls().size(), forged);

        // The lagging subscriber holds one list, the newest.
        const auto pending = pendingEvents(rig, idle);
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(*pending[0].peerList(), rig.run(rig.engine->currentPeers()));

        // The user's devices still come in; strangers do from a quiet address while there is
        // room.
        rig.run(rig.engine->handleRegister(deviceInfo("Friend", "friend"), "10.0.0.66"));
        rig.run(rig.engine->handleRegister(deviceInfo("Tablet", "tablet"), "192.168.1.30"));
        const auto stored = rig.peerFingerprints();
        const auto has = [&](const std::string& fingerprint) {
            return std::ranges::find(stored, fingerprint) != stored.end();
        };
        EXPECT_TRUE(has("laptop"));
        EXPECT_TRUE(has("friend"));
        EXPECT_EQ(has("tablet"), !manySources);
    }
}

TEST(DiscoveryAnnouncements, AnswersAndCertificateChecksInFlightAreBounded) {
    const auto bound = TransferEngine::maxOutgoingChecks;
    EngineRig rig;
    rig.client->hold();  // nobody answers while the flood lasts
    auto announce = [&](int i, std::optional<bool> asking) {
        const auto host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        rig.run(rig.engine->handleAnnouncement(
            deviceInfo("Phone " + std::to_string(i), "phone-" + std::to_string(i), asking), host));
    };
    for (int i = 0; i < 100; ++i)
        announce(i, true);
    // Quiet announcements whose fingerprints name certificates ask for a check each.
    for (int i = 0; i < 50; ++i) {
        const auto info = deviceInfo("Tablet", std::string(62, 'c') + std::to_string(10 + i));
        rig.run(rig.engine->handleAnnouncement(info, "10.1.0." + std::to_string(i + 1)));
    }
    ASSERT_TRUE(eventually([&] { return rig.client->waiting() == bound; }));
    EXPECT_EQ(rig.client->calls().size(), bound);
    EXPECT_EQ(rig.run(rig.engine->currentPeers()).size(), 150u);  // all were still stored

    // Once the requests end, the next announcement is answered again.
    rig.client->release();
    rig.client->clearCalls();
    announce(500, true);
    ASSERT_TRUE(eventually([&] { return rig.client->calls().size() == 1; }));
    EXPECT_EQ(rig.client->calls()[0], "register https 10.0.2.1:53317");
}

TEST(DiscoveryAnnouncements, AnnouncingFollowsVisibilityAndTracksMulticastHealth) {
    EngineRig rig;
    rig.run(rig.engine->start());
    const auto sent = rig.discovery->sentInfos().size();
    EXPECT_EQ(sent, 2u);  // the first search announces twice

    rig.engine->visibility()->set({VisibilityMode::trustedOnly, std::nullopt});
    rig.run(rig.engine->announceNow());
    EXPECT_EQ(rig.discovery->sentInfos().size(), sent);

    rig.engine->visibility()->set({VisibilityMode::everyone, std::nullopt});
    rig.discovery->sendFailure = "Network is unreachable";
    rig.run(rig.engine->announceNow());
    EXPECT_EQ(rig.run(rig.engine->currentStatus()).multicast,
              EngineStatus::Multicast::blocked("Network is unreachable"));
    rig.discovery->sendFailure.reset();
    rig.run(rig.engine->announceNow());
    EXPECT_EQ(rig.run(rig.engine->currentStatus()).multicast, EngineStatus::Multicast::active());
}

TEST(DiscoveryRefresh, ScansOnlyWhenNothingIsKnownOrMulticastFails) {
    std::vector<NetworkInterface> lan{{"eth0", "192.168.7.10", "255.255.255.0", true, true}};
    {
        EngineRig rig({}, true, lan);
        rig.run(rig.engine->refresh());
        EXPECT_EQ(countCalls(rig.client->calls(), "register https 192.168.7."), 253u);
    }
    {
        EngineRig rig({}, true, lan);
        rig.run(rig.engine->start());
        rig.run(rig.engine->handleAnnouncement(deviceInfo("Phone", "p1"), "192.168.7.20"));
        rig.client->clearCalls();
        rig.time->advance(Seconds(1));  // a re-probe of "every" peer takes those heard before now
        rig.run(rig.engine->refresh());
        ASSERT_TRUE(eventually([&] { return !rig.client->calls().empty(); }));
        rig.run(rig.engine->currentPeers());
        // Only the re-probe of the known peer, no scan.
        EXPECT_EQ(rig.client->calls(),
                  std::vector<std::string>{"register https 192.168.7.20:53317"});
    }
    {
        EngineRig rig({}, false, lan);  // no multicast channel: every search scans
        rig.run(rig.engine->handleRegister(deviceInfo("Phone", "p1"), "192.168.7.20"));
        rig.run(rig.engine->refresh());
        EXPECT_GE(countCalls(rig.client->calls(), "register http "), 253u);
    }
}

TEST(DiscoveryScan, TargetsEachAddressOnceAndStoresAnswersWithTheirDefaults) {
    std::vector<NetworkInterface> interfaces{
        {"eth0", "192.168.7.10", "255.255.255.0", true, true},
        {"eth1", "192.168.7.11", "255.255.0.0", true, true},     // the same /24 once widened
        {"wlan0", "bogus", "255.255.255.0", true, true},         // unreadable: nothing
        {"lo", "127.0.0.1", "255.0.0.0", true, false},           // not a LAN interface
        {"eth2", "192.168.8.10", "255.255.255.0", false, true},  // down
    };
    EngineRig rig({}, true, interfaces);
    auto events = rig.engine->hub()->subscribe();
    LSDeviceInfo bare;  // no port, no "protocol"
    bare.alias = "Old Phone";
    bare.version = "2.0";
    bare.fingerprint = "old";
    rig.client->onRegister("192.168.7.2", LSScheme::http, [bare] { return bare; });
    rig.client->onRegister("192.168.7.30", LSScheme::https,
                           [] { return deviceInfo("Tablet", "tab"); });
    rig.run(rig.engine->scanSubnets());

    const auto calls = rig.client->calls();
    // Each interface leaves out only its own address, so together they cover all 254.
    EXPECT_EQ(countCalls(calls, "register https 192.168.7."), 254u);
    EXPECT_EQ(countCalls(calls, "register https 192.168.8."), 0u);
    EXPECT_EQ(countCalls(calls, "register https 127."), 0u);
    EXPECT_EQ(countCalls(calls, "register http 192.168.7.30:"), 0u);  // https answered

    auto peers = rig.run(rig.engine->currentPeers());
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].fingerprint, "old");
    EXPECT_EQ(peers[0].scheme, LSScheme::http);
    EXPECT_EQ(peers[0].port, 53317);
    EXPECT_EQ(peers[0].deviceType, LSDeviceType::desktop);
    EXPECT_EQ(peers[1].fingerprint, "tab");
    // Both were stored in one pass and announced once.
    auto published = testing::takeEvents(rig.runtime, events, 1);
    EXPECT_EQ(published.front().peerList()->size(), 2u);

    // A second scan that changes nothing publishes nothing.
    rig.run(rig.engine->scanSubnets());
    rig.run(rig.engine->handleRegister(deviceInfo("Marker", "zz"), "10.1.1.1"));
    auto next = testing::takeEvents(rig.runtime, events, 1);
    EXPECT_EQ(next.front().peerList()->size(), 3u);
}

TEST(DiscoveryScan, HiddenMachinesAskForInfoFirstAndRegisterBehindA403) {
    std::vector<NetworkInterface> lan{{"eth0", "10.3.3.1", "255.255.255.0", true, true}};
    TransferEngine::Configuration config;
    config.scanConcurrency = 1;
    EngineRig rig(config, true, lan);
    rig.engine->visibility()->set({VisibilityMode::hidden, std::nullopt});
    rig.client->onInfo("10.3.3.2", LSScheme::https,
                       []() -> LSDeviceInfo { throw TransportError::http(403); });
    rig.client->onRegister("10.3.3.2", LSScheme::https, [] { return deviceInfo("Shy", "shy"); });
    rig.client->onInfo("10.3.3.3", LSScheme::https, [] { return deviceInfo("Open", "open"); });
    rig.run(rig.engine->scanSubnets());
    // 253 targets, one at a time.
    EXPECT_EQ(countCalls(rig.client->calls(), "info https "), 253u);
    const auto calls = rig.client->calls();
    EXPECT_EQ(calls[0], "info https 10.3.3.10:53317");  // ascending as text
    EXPECT_EQ(countCalls(calls, "register "), 1u);      // only behind the 403
    EXPECT_EQ(rig.peerFingerprints(), (std::vector<std::string>{"open", "shy"}));

    TransferEngine::Configuration none;
    none.scanConcurrency = 0;
    EngineRig idle(none, true, lan);
    idle.run(idle.engine->scanSubnets());
    EXPECT_TRUE(idle.client->calls().empty());
}

// A quiet peer is asked again after 1.5 intervals: one that answers stays, one that is gone
// from its address (nobody there, or another device) leaves at once instead of lingering
// until the expiry, and one that only refuses us stays until it expires after 3.5 intervals.
TEST(DiscoveryUpkeep, QuietPeersAreReprobedAndLeaveWhenNobodyAnswers) {
    EngineRig rig;
    rig.run(rig.engine->setDiscoveryActive(true));
    rig.run(rig.engine->start());
    const auto ticks = [&] { return rig.discovery->sentInfos().size(); };
    std::atomic<bool> answering{true};
    rig.client->onRegister("10.0.0.5", LSScheme::https, [&] {
        if (!answering)
            throw TransportError::unreachable();
        return deviceInfo("Phone", "p1");
    });
    // Another device took the old address of "gone": its answer must not keep "gone" alive.
    rig.client->onRegister("10.0.0.6", LSScheme::https,
                           [] { return deviceInfo("Other", "other"); });
    // A device that refuses us is there all the same.
    rig.client->onRegister("10.0.0.7", LSScheme::https,
                           []() -> LSDeviceInfo { throw TransportError::http(403); });
    rig.run(rig.engine->handleAnnouncement(deviceInfo("Phone", "p1"), "10.0.0.5"));
    rig.run(rig.engine->handleAnnouncement(deviceInfo("Gone", "gone"), "10.0.0.6"));
    rig.run(rig.engine->handleAnnouncement(deviceInfo("Shy", "shy"), "10.0.0.7"));
    const auto heard = rig.time->now();

    auto advance = [&](double seconds) {
        // The loop goes back to sleep on its own thread: time must not move before it does.
        ASSERT_TRUE(eventually([&] { return rig.time->sleeperCount() == 1; }));
        const auto before = ticks();
        rig.time->advance(Seconds(seconds));
        EXPECT_TRUE(eventually([&] { return ticks() == before + 1; }));  // one tick
    };
    auto lastSeen = [&](const std::string& fingerprint) -> std::optional<Timestamp> {
        for (const auto& peer : rig.run(rig.engine->currentPeers()))
            if (peer.fingerprint == fingerprint)
                return peer.lastSeen;
        return std::nullopt;
    };

    advance(10);  // 10 s quiet: not yet re-probed
    rig.run(rig.engine->currentPeers());
    EXPECT_EQ(countCalls(rig.client->calls(), "register https 10.0.0."), 0u);
    advance(10);  // 20 s > 15 s: all re-probed, only p1 really answers
    ASSERT_TRUE(eventually([&] { return lastSeen("p1") == heard + Seconds(20); }));
    EXPECT_TRUE(eventually([&] { return !lastSeen("gone").has_value(); }))
        << "another device answers at its address";
    EXPECT_EQ(lastSeen("shy"), heard);

    answering = false;
    advance(10);  // 30 s: p1 quiet for 10 s; shy quiet for 30 s < 35 s
    EXPECT_TRUE(lastSeen("p1").has_value());
    EXPECT_TRUE(lastSeen("shy").has_value());
    advance(10);  // 40 s: p1 quiet for 20 s and not answering; shy expires
    EXPECT_TRUE(eventually([&] { return !lastSeen("p1").has_value(); }));
    EXPECT_TRUE(eventually([&] { return !lastSeen("shy").has_value(); }));
}

// A device heard again while its re-probe runs is alive, whatever the probe then finds; one
// not heard again leaves when nobody answers.
TEST(DiscoveryUpkeep, ADeviceHeardAgainWhileItsReprobeRunsStays) {
    for (const bool heardAgain : {true, false}) {
        SCOPED_TRACE(heardAgain ? "heard again" : "silent");
        EngineRig rig;
        rig.run(rig.engine->setDiscoveryActive(true));
        rig.run(rig.engine->start());
        std::atomic<int> asked{0};
        rig.client->onRegister("10.0.0.5", LSScheme::https, [&]() -> LSDeviceInfo {
            ++asked;
            throw TransportError::unreachable();
        });
        rig.run(rig.engine->handleAnnouncement(deviceInfo("Phone", "p1"), "10.0.0.5"));
        const auto present = [&] {
            const auto peers = rig.peerFingerprints();
            return std::find(peers.begin(), peers.end(), "p1") != peers.end();
        };
        rig.client->hold();
        for (int tick = 0; tick < 2; ++tick) {  // 20 s quiet: re-probed
            ASSERT_TRUE(eventually([&] { return rig.time->sleeperCount() == 1; }));
            rig.time->advance(Seconds(10));
        }
        ASSERT_TRUE(eventually([&] { return rig.client->waiting() == 1; })) << "the re-probe";
        if (heardAgain)
            rig.run(rig.engine->handleAnnouncement(deviceInfo("Phone", "p1"), "10.0.0.5"));
        rig.client->release();
        ASSERT_TRUE(eventually([&] { return asked == 1; }));
        if (!heardAgain) {
            EXPECT_TRUE(eventually([&] { return !present(); }));
            continue;
        }
        // The probe's end reaches the directory a moment after its answer.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until && present())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(present()) << "removed although heard while the probe ran";
    }
}

TEST(DiscoveryAddPeer, RegistersWithTheBareAddressAndKeepsTheBetterError) {
    EngineRig rig;
    LSDeviceInfo anonymous;
    anonymous.alias = "Box";
    anonymous.version = "2.1";
    rig.client->onRegister("fe80::1", LSScheme::http, [anonymous] { return anonymous; });
    auto peer = rig.run(rig.engine->addPeer(" [fe80::1%en0] ", 53320));
    EXPECT_EQ(rig.client->calls(), (std::vector<std::string>{"register https fe80::1:53320",
                                                             "register http fe80::1:53320"}));
    EXPECT_EQ(peer.fingerprint, "fe80::1:53320");
    EXPECT_EQ(peer.scheme, LSScheme::http);
    EXPECT_EQ(peer.port, 53320);
    EXPECT_EQ(rig.peerFingerprints(), std::vector<std::string>{"fe80::1:53320"});

    rig.client->onRegister("10.9.9.9", LSScheme::https,
                           []() -> LSDeviceInfo { throw TransportError::tlsFailure("bad cert"); });
    try {
        rig.run(rig.engine->addPeer("10.9.9.9", 53317));
        FAIL() << "no device answered";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::tlsFailure);
    }
    EXPECT_EQ(rig.peerFingerprints().size(), 1u);
}

}  // namespace
}  // namespace tidewick
