// Live engines built by the composition root, on real sockets inside private network
// namespaces (so their multicast never leaves the test): the routes as curl and openssl see
// them, what happens without a device identity, pairing over HTTPS, and discovery between
// engines and a LocalSend device written from the public protocol.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>

#include "kit/common/json.h"
#include "kit/common/tests/test_paths.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

using testing::commandOutput;
using testing::eventually;
using testing::NetnsLan;
using testing::runCommand;

// One live engine on a runtime whose threads live in a namespace.
struct LiveNode {
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<TransferEngine> engine;

    template <typename T>
    T run(asio::awaitable<T> work) {
        return runBlocking(runtime->executor(), std::move(work));
    }
    ~LiveNode() {
        if (engine)
            run(engine->stop());
        engine.reset();
        if (runtime)
            runtime->stop();
    }
};

struct NodeSpec {
    std::string alias = "Studio";
    std::string deviceID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    NetworkConfiguration network = NetworkConfiguration::defaults();
    TransferEngine::Configuration config{};
    std::function<TLSIdentityStore::Loaded()> loadIdentity;
};

std::unique_ptr<LiveNode> liveNode(const NetnsLan& lan, int member, NodeSpec spec) {
    auto node = std::make_unique<LiveNode>();
    lan.in(member, [&] { node->runtime = std::make_unique<Runtime>(2); });
    TransferEngine::LiveOptions options;
    options.loadIdentity = spec.loadIdentity;
    spec.config.scanDelay = 0.2;
    node->engine =
        TransferEngine::live(node->runtime->executor(), spec.alias, ReceiveSettings{}, node->trust,
                             spec.network, spec.deviceID, "Linux", spec.config, options);
    return node;
}

std::function<TLSIdentityStore::Loaded()> identityIn(std::filesystem::path folder) {
    return [folder] {
        TLSIdentityStore::Options options;
        options.keychainFolders = {folder};
        return TLSIdentityStore::loadOrCreate(options);
    };
}

bool haveTools() {
    return testing::haveTool("curl") && testing::haveTool("openssl") &&
           testing::haveTool("python3");
}

// Ends a helper process started in the background, if it still runs.
struct Reaper {
    int pid;
    ~Reaper() {
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
};

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

#define REQUIRE_LAN(lan)                \
    if (!(lan).ready() || !haveTools()) \
    GTEST_SKIP() << "needs root, `ip netns`, curl, openssl and python3: " << (lan).error()

TEST(LiveEngine, AnswersCurlAsTheRoutesSayWithTheIdentityCertificate) {
    NetnsLan lan(1);
    REQUIRE_LAN(lan);
    testing::TempFolder folder;
    NodeSpec spec;
    spec.loadIdentity = identityIn(folder.path());
    auto node = liveNode(lan, 0, spec);
    node->run(node->engine->start());
    const auto identity = node->run(node->engine->currentIdentity());
    EXPECT_EQ(node->run(node->engine->currentStatus()).server,
              EngineStatus::Server::listening(53317));
    ASSERT_EQ(identity.fingerprint.size(), 64u);
    EXPECT_EQ(identity.scheme, LSScheme::https);
    ASSERT_TRUE(identity.tidewick.has_value());
    EXPECT_EQ(identity.tidewick->features,
              (std::vector<std::string>{"resume", "ranges", "verify", "tree", "pairing"}));
    EXPECT_EQ(identity.tidewick->deviceID, spec.deviceID);

    const std::string base = "https://127.0.0.1:53317/api/localsend/v2/";
    const auto curl = lan.exec(0) + "curl -sk --max-time 10 ";
    // Status and body in one line: "CODE BODY".
    auto ask = [&](const std::string& arguments) {
        return commandOutput(curl + "-w ' %{http_code}' " + arguments);
    };
    const auto ownInfo = writeJson(Json(identity.info()), JsonStyle::sorted);
    EXPECT_EQ(ask("'" + base + "info//?x=1'"), ownInfo + " 200");
    EXPECT_EQ(ask("-X GET " + base + "prepare-upload"), " 405");
    const auto headers = commandOutput(curl + "-i -X GET " + base + "prepare-upload");
    EXPECT_EQ(headers.find("Content-Type"), std::string::npos) << headers;
    EXPECT_EQ(ask("-X PUT " + base + "download"), R"({"message":"Download API not active"} 404)");
    EXPECT_EQ(ask(base + "nothing"), R"({"message":"Not found"} 404)");
    EXPECT_EQ(commandOutput("head -c 65537 /dev/zero | tr '\\0' ' ' | " + curl +
                            "-w ' %{http_code}' -X POST --data-binary @- " + base + "register"),
              R"({"message":"Invalid body"} 400)");

    // Another make's sender offering a photo library in one request: 16,000 entries reach the
    // decision (no one answers here, so it is declined); 16 MiB and a byte are refused unread.
    const std::string photos =
        "python3 -c 'import json; print(json.dumps({\"info\": {\"alias\": \"Phone\", "
        "\"version\": \"2.1\", \"deviceModel\": \"Pixel\", \"deviceType\": \"mobile\", "
        "\"fingerprint\": \"photos\", \"port\": 53317, \"protocol\": \"https\", "
        "\"download\": False}, \"files\": {f\"{i:036d}\": {\"id\": f\"{i:036d}\", "
        "\"fileName\": f\"IMG_20260601_{i:06d}.HEIC\", \"size\": 2456789, \"fileType\": "
        "\"image/heic\", \"sha256\": None, \"preview\": None, \"metadata\": {\"modified\": "
        "\"2026-06-01T12:34:56.789Z\", \"accessed\": \"2026-06-01T12:34:56.789Z\"}} "
        "for i in range(16000)}}))' | ";
    EXPECT_EQ(commandOutput(photos + curl + "-w ' %{http_code}' -X POST --data-binary @- " + base +
                            "prepare-upload"),
              R"({"message":"Rejected"} 403)");
    EXPECT_EQ(
        commandOutput("head -c 16777217 /dev/zero | tr '\\0' ' ' | " + curl +
                      "-w ' %{http_code}' -X POST --data-binary @- " + base + "prepare-upload"),
        R"({"message":"Invalid body"} 400)");

    // The certificate the server shows is the identity's own.
    const auto served = commandOutput(lan.exec(0) +
                                      "sh -c 'openssl s_client -connect 127.0.0.1:53317 "
                                      "</dev/null 2>/dev/null | openssl x509 -outform DER | "
                                      "sha256sum'");
    EXPECT_EQ(served.substr(0, 64), identity.fingerprint);

    // Trusted devices only: strangers see "Hidden" but are still recorded.
    node->engine->visibility()->set({VisibilityMode::trustedOnly, std::nullopt});
    EXPECT_EQ(ask(base + "info"), R"({"message":"Hidden"} 403)");
    const std::string sender =
        R"({"alias":"Phone","version":"2.1","fingerprint":"f00d","port":53317,"protocol":"https"})";
    EXPECT_EQ(
        ask("-X POST -H 'Content-Type: application/json' -d '" + sender + "' " + base + "register"),
        R"({"message":"Hidden"} 403)");
    auto peers = node->run(node->engine->currentPeers());
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].fingerprint, "f00d");
    EXPECT_EQ(peers[0].host, "127.0.0.1");
}

TEST(LiveEngine, WithoutItsIdentityItReportsTheFailureAndNeverServesPlainHTTP) {
    NetnsLan lan(1);
    REQUIRE_LAN(lan);
    NodeSpec spec;
    spec.loadIdentity = []() -> TLSIdentityStore::Loaded {
        throw TLSIdentityStore::StoreError::keychain(-25300);
    };
    auto node = liveNode(lan, 0, spec);
    node->run(node->engine->start());
    const auto identity = node->run(node->engine->currentIdentity());
    EXPECT_EQ(identity.scheme, LSScheme::https);
    EXPECT_EQ(identity.fingerprint, "6f9619ff8b86d011b42d00c04fc964ff");
    const auto status = node->run(node->engine->currentStatus());
    EXPECT_EQ(status.server.kind, EngineStatus::Server::Kind::failed);
    EXPECT_TRUE(status.server.message.starts_with("Couldn't load this device's identity"))
        << status.server.message;
    // Nothing listens, in the clear or otherwise.
    EXPECT_NE(runCommand(lan.exec(0) +
                         "curl -s --max-time 5 http://127.0.0.1:53317/api/localsend/v2/info")
                  .status,
              0);

    // Plain HTTP only when the user turned encryption off.
    node.reset();
    NodeSpec plain;
    plain.network.encryption = false;
    plain.loadIdentity = spec.loadIdentity;
    auto open = liveNode(lan, 0, plain);
    open->run(open->engine->start());
    const auto openIdentity = open->run(open->engine->currentIdentity());
    EXPECT_EQ(openIdentity.scheme, LSScheme::http);
    EXPECT_EQ(openIdentity.fingerprint, "6f9619ff8b86d011b42d00c04fc964ff");
    EXPECT_EQ(commandOutput(lan.exec(0) +
                            "curl -s --max-time 5 http://127.0.0.1:53317/api/localsend/v2/info"),
              writeJson(Json(openIdentity.info()), JsonStyle::sorted));
}

TEST(LiveEngine, TwoEnginesPairOverLoopbackHTTPS) {
    NetnsLan lan(1);
    REQUIRE_LAN(lan);
    testing::TempFolder folder;
    NodeSpec first;
    first.alias = "Alpha";
    first.loadIdentity = identityIn(folder / "a");
    NodeSpec second;
    second.alias = "Beta";
    second.deviceID = "0C6F3D9A-1111-2222-3333-444455556666";
    second.network.port = 53318;
    second.loadIdentity = identityIn(folder / "b");
    auto a = liveNode(lan, 0, first);
    auto b = liveNode(lan, 0, second);
    a->run(a->engine->start());
    b->run(b->engine->start());
    const auto fingerprintA = a->run(a->engine->currentIdentity()).fingerprint;
    const auto fingerprintB = b->run(b->engine->currentIdentity()).fingerprint;

    // Alpha shows a code; Beta's user types it in.
    const auto shown = a->run(a->engine->pairing()->openPairing()).code.digits();
    const auto typed = PairingCode::parse(shown);
    ASSERT_TRUE(typed.has_value());
    auto alpha = b->run(b->engine->addPeer("127.0.0.1", 53317));
    EXPECT_EQ(alpha.fingerprint, fingerprintA);
    EXPECT_EQ(alpha.scheme, LSScheme::https);
    const auto device = b->run(b->engine->pairing()->pair(alpha, *typed));
    EXPECT_EQ(device.fingerprint, fingerprintA);
    EXPECT_TRUE(b->trust->isTrusted(fingerprintA));
    EXPECT_TRUE(a->trust->isTrusted(fingerprintB));
}

TEST(LiveEngine, EnginesAndALocalSendDeviceFindEachOtherOnAPrivateLan) {
    NetnsLan lan(3);
    REQUIRE_LAN(lan);
    testing::TempFolder folder;
    // Alpha's time is driven by hand: expiry takes a minute of it.
    auto time = std::make_shared<ManualTime>();
    NodeSpec first;
    first.alias = "Alpha";
    first.loadIdentity = identityIn(folder / "a");
    first.config.clock = time;
    first.config.sleeper = time;
    NodeSpec second;
    second.alias = "Beta";
    second.deviceID = "0C6F3D9A-1111-2222-3333-444455556666";
    second.loadIdentity = identityIn(folder / "b");
    auto a = liveNode(lan, 0, first);
    auto b = liveNode(lan, 1, second);
    a->run(a->engine->setDiscoveryActive(true));
    // Alpha searches first and finds nobody (its scan is answered "unreachable" at once).
    auto starting = spawnFuture(a->runtime->executor(), a->engine->start());
    ASSERT_TRUE(eventually([&] { return time->sleeperCount() >= 1; }));  // the scan pause
    time->advance(Seconds(0.2));
    starting.get();
    EXPECT_EQ(a->run(a->engine->currentStatus()).multicast, EngineStatus::Multicast::active());
    EXPECT_TRUE(a->run(a->engine->currentPeers()).empty());

    // Beta's first announcement reaches Alpha by multicast; Alpha's register answer
    // reaches Beta. The third namespace hears the announcement too: it says what Beta is.
    const auto heard = folder / "heard";
    const Reaper listener{
        std::atoi(commandOutput("sh -c '" + lan.exec(2) + "python3 " + testing::testDataDir() +
                                "/announcement_listener.py Beta 53317 20 >" + heard.string() +
                                " 2>&1 & echo $!'")
                      .c_str())};
    ASSERT_GT(listener.pid, 0);
    ASSERT_TRUE(eventually([&] { return fileText(heard).starts_with("ready\n"); }));
    b->run(b->engine->start());
    const auto fingerprintA = a->run(a->engine->currentIdentity()).fingerprint;
    const auto fingerprintB = b->run(b->engine->currentIdentity()).fingerprint;
    auto knows = [](LiveNode& node, const std::string& fingerprint) {
        for (const auto& peer : node.run(node.engine->currentPeers()))
            if (peer.fingerprint == fingerprint)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return knows(*a, fingerprintB); }));
    EXPECT_TRUE(eventually([&] { return knows(*b, fingerprintA); }));
    ASSERT_TRUE(eventually([&] { return fileText(heard).ends_with("}\n"); })) << fileText(heard);
    const auto announcement = parseJson(fileText(heard).substr(6));
    EXPECT_EQ(announcement.at("deviceModel"), "Linux");
    EXPECT_EQ(announcement.at("deviceType"), "desktop");
    EXPECT_EQ(announcement.at("fingerprint"), fingerprintB);

    // A LocalSend device in the third namespace announces itself.
    const auto pid = commandOutput(
        "sh -c '" + lan.exec(2) + "python3 " + testing::testDataDir() +
        "/localsend_announcer.py \"Pixel 7\" Pixel mobile c0ffee 53317 60 >/dev/null 2>&1 & "
        "echo $!'");
    const Reaper reaper{std::atoi(pid.c_str())};
    ASSERT_GT(reaper.pid, 0);
    std::optional<Peer> pixel;
    ASSERT_TRUE(eventually([&] {
        for (const auto& peer : a->run(a->engine->currentPeers()))
            if (peer.fingerprint == "c0ffee")
                pixel = peer;
        return pixel.has_value();
    }));
    EXPECT_EQ(pixel->alias, "Pixel 7");
    EXPECT_EQ(pixel->deviceModel, "Pixel");
    EXPECT_EQ(pixel->deviceType, LSDeviceType::mobile);
    EXPECT_EQ(pixel->host, lan.address(2));
    EXPECT_EQ(pixel->scheme, LSScheme::http);

    // Beta leaves. On Alpha's clock it is re-probed after 15 s and dropped after 35 s, while
    // the device that still answers its re-probes stays.
    b->run(b->engine->stop());
    auto tick = [&](double seconds) {
        // The refresh loop goes back to sleep on its own thread: time must wait for it.
        ASSERT_TRUE(eventually([&] { return time->sleeperCount() == 1; }));
        time->advance(Seconds(seconds));
        a->run(a->engine->currentPeers());
    };
    tick(10);
    tick(10);  // 20 s: both quiet long enough to be asked again
    EXPECT_TRUE(knows(*a, fingerprintB));
    tick(10);  // 30 s: quiet, not yet gone
    EXPECT_TRUE(knows(*a, fingerprintB));
    // Re-probes run off the actor; give the device's answer time to land before 40 s.
    ASSERT_TRUE(eventually([&] {
        for (const auto& peer : a->run(a->engine->currentPeers()))
            if (peer.fingerprint == "c0ffee")
                return peer.lastSeen > pixel->lastSeen;
        return false;
    }));
    tick(10);  // 40 s: Beta was last heard 40 s ago
    EXPECT_TRUE(eventually([&] { return !knows(*a, fingerprintB); }));
    EXPECT_TRUE(knows(*a, "c0ffee"));
}

}  // namespace
}  // namespace tidewick
