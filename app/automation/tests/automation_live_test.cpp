// The running application, started by the test in a network namespace with a session bus of its
// own, and another device (a live engine) beside it: the "tidewick" tool and gdbus drive it from
// outside as a user's scripts would.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>

#include <fstream>
#include <regex>

#include "app/automation/tests/automation_test_support.h"
#include "app/core/tests/lan_engine.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/foundations/user_defaults.h"
#include "kit/receive/incoming_request.h"
#include "kit/receive/receive_settings.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick::app {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string sha256Of(const fs::path& file) {
    return tidewick::testing::commandOutput("sha256sum " + quoted(file.string())).substr(0, 64);
}

struct LiveAutomation : ::testing::Test {
    // Member 0 holds the application; more members are other machines on its network.
    explicit LiveAutomation(int members = 1) : lan(members) {}

    tidewick::testing::NetnsLan lan;
    tidewick::testing::ScratchFolder folder{"automation-live"};
    FileBus bus;
    int port = 53517;
    std::unique_ptr<QProcess> app;

    bool ready() const {
        return lan.ready() && bus.running() && tidewick::testing::haveTool("gdbus") &&
               tidewick::testing::haveTool("sha256sum") && tidewick::testing::haveTool("python3");
    }
    fs::path home() const { return folder.path() / "home"; }
    // The environment of the application and of the tools that talk to it.
    std::string environment() const {
        return "env HOME=" + quoted(home().string()) + " XDG_CONFIG_HOME=" +
               quoted((home() / ".config").string()) + " XDG_DATA_HOME=" +
               quoted((home() / ".local/share").string()) + " XDG_RUNTIME_DIR=" +
               quoted((folder.path() / "runtime").string()) + " DBUS_SESSION_BUS_ADDRESS=" +
               quoted(bus.address()) + " QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software ";
    }
    fs::path socket() const { return home() / ".local/share/Tidewick/control.sock"; }
    void configure() {
        fs::create_directories(folder.path() / "runtime");
        fs::permissions(folder.path() / "runtime", fs::perms::owner_all);
        UserDefaults defaults(home() / ".config" / "Tidewick" /
                              (std::string(UserDefaults::standardDomain) + ".json"));
        NetworkConfiguration network;
        network.port = port;
        defaults.set("tidewick.network.configuration", Json(network));
        defaults.set("tidewick.network.deviceKind", "desktop");
        defaults.set("tidewick.device.alias", "Studio Desk");
        // A returning user: no first-run walk-through, the engine starts at once.
        defaults.set("tidewick.device.discoveryIntroduced", true);
    }
    ProcessResult tool(const std::string& arguments, int seconds = 90) {
        return runWhileServing(lan.exec(0) + environment() + quoted(toolProgram()) + " " + arguments,
                               seconds);
    }
    ProcessResult gdbus(const std::string& method, const std::string& arguments) {
        return runWhileServing(environment() +
                                   "gdbus call --session --dest app.tidewick.Tidewick --object-path "
                                   "/app/tidewick/Tidewick --method app.tidewick.Tidewick.Automation." +
                                   method + " " + arguments,
                               90);
    }
    bool startApp() {
        configure();
        app = std::make_unique<QProcess>();
        app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QString::fromStdString("exec " + lan.exec(0) + environment() +
                                                                 quoted(appProgram()))});
        return processEventsUntil([&] {
            return runWhileServing("python3 " + automationData("control_client.py") + " " +
                                   quoted(socket().string()) +
                                   " '{\"command\":\"ping\",\"paths\":[],\"wait\":true}' 2>/dev/null")
                       .out == "{\"kind\":\"pong\"}\n";
        }, 60);
    }
    ~LiveAutomation() override {
        if (app && app->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
            if (!app->waitForFinished(15000))
                app->kill();
            app->waitForFinished();
        }
    }
};

#define REQUIRE_LIVE_AUTOMATION(f)                                                       \
    if (!(f).ready())                                                                    \
    GTEST_SKIP() << "needs root, `ip netns`, dbus-daemon, gdbus, python3 and sha256sum: " \
                 << (f).lan.error()

TEST_F(LiveAutomation, TheToolListsSendsAndReportsOutcomes) {
    REQUIRE_LIVE_AUTOMATION(*this);
    ASSERT_TRUE(startApp());
    // Started after the application, so that its first scan finds it.
    tidewick::testing::ScratchFolder peerFolder{"automation-peer"};
    LanEngine garden(lan, peerFolder.path(), port + 1, "Garden Laptop", "ThinkPad");
    // The two listen on different ports, so they meet by address rather than by announcement:
    // the other device registers itself with the application.
    runBlocking(garden.runtime->executor(), garden.engine->addPeer("127.0.0.1", port));

    // The other device appears in the list.
    std::string listed;
    ASSERT_TRUE(processEventsUntil([&] {
        listed = tool("devices --json").out;
        return listed.find("Garden Laptop") != std::string::npos;
    }, 60)) << listed << tidewick::testing::commandOutput(lan.exec(0) + "ss -lntup");
    EXPECT_NE(listed.find("\"trusted\":false"), std::string::npos);

    // A big file, followed to the receiver's verified copy.
    const auto big = folder.path() / "big.bin";
    tidewick::testing::runCommand("head -c 209715200 /dev/urandom > " + quoted(big.string()));
    const auto sent = tool("send --to garden " + quoted(big.string()), 180);
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "Sent 1 file to Garden Laptop.\n");
    EXPECT_NE(sent.err.find("Sending\u2026"), std::string::npos) << sent.err;
    const auto received = garden.inbox / "big.bin";
    ASSERT_TRUE(fs::exists(received));
    EXPECT_EQ(sha256Of(received), sha256Of(big));

    // Not waiting: back at once with the engine's transfer under way.
    const auto quick = tool("send --no-wait --to garden " + quoted(big.string()), 60);
    EXPECT_EQ(quick.status, 0) << quick.err;
    EXPECT_EQ(quick.out, "Sending to Garden Laptop\u2026\n");

    // The scripted actions on the session bus, to the same live device.
    const auto devices = gdbus("ListDevices", "");
    EXPECT_NE(devices.out.find("'Garden Laptop', 'ThinkPad'"), std::string::npos) << devices.err;
    const auto fingerprint = [&] {
        const auto at = devices.out.find("('");
        return devices.out.substr(at + 2, devices.out.find('\'', at + 2) - at - 2);
    }();
    const auto text = gdbus("SendText", "'Hello from a script' " + quoted(fingerprint));
    EXPECT_EQ(text.out, "('Sent the text to Garden Laptop.',)\n") << text.err;
    const auto unknown = gdbus("SendFiles", "\"['" + big.string() + "']\" nothing-like-it true");
    EXPECT_NE(unknown.err.find("Couldn\u2019t find \u201cnothing-like-it\u201d."), std::string::npos)
        << unknown.err;

    // The receiver now declines: the tool says so and exits with 4.
    ReceiveSettings declining;
    declining.saveFolder = garden.inbox;
    declining.autoAccept = AutoAcceptPolicy::off;
    runBlocking(garden.runtime->executor(), garden.engine->setReceiveSettings(declining));
    runBlocking(garden.runtime->executor(),
                garden.engine->setRequestHandler([](IncomingRequest) -> asio::awaitable<IncomingDecision> {
                    co_return IncomingDecision::decline();
                }));
    const auto small = folder.path() / "small.txt";
    std::ofstream(small) << "small";
    const auto declined = tool("send --to garden " + quoted(small.string()), 90);
    EXPECT_EQ(declined.status, 4) << declined.err;
    EXPECT_NE(declined.err.find("Garden Laptop declined."), std::string::npos) << declined.err;
}

TEST_F(LiveAutomation, TheToolStartsTheApplicationWhenItIsNotRunning) {
    REQUIRE_LIVE_AUTOMATION(*this);
    configure();
    const auto started = tool("devices --json", 120);
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.err.find("Opening Tidewick in the background\u2026"), std::string::npos)
        << started.err;
    EXPECT_EQ(started.out, "[]\n");
    // End that application: the one whose environment names this test's folder.
    std::vector<fs::path> ended;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ");
        std::string content((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        std::error_code error;
        const auto exe = fs::read_symlink(entry.path() / "exe", error).filename().string();
        if (exe == "tidewick-app" && content.find(home().string()) != std::string::npos) {
            ::kill(std::stoi(name), SIGTERM);
            ended.push_back(entry.path());
        }
    }
    // It saves its state as it ends: the folder goes only after that (a zombie has ended).
    const auto running = [](const fs::path& process) {
        std::ifstream stat(process / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return stat && close != std::string::npos && close + 2 < line.size() &&
               line[close + 2] != 'Z';
    };
    EXPECT_TRUE(
        processEventsUntil([&] { return std::none_of(ended.begin(), ended.end(), running); }, 30))
        << "the application did not end within 30 s of SIGTERM";

    // A tool with no application beside it and none on the search path says it cannot.
    const auto lonely = folder.path() / "lonely";
    fs::create_directories(lonely / "bin");
    fs::copy_file(toolProgram(), lonely / "bin" / "tidewick");
    fs::remove(socket());
    const auto alone = runWhileServing(environment() + "PATH=/usr/bin:/bin " +
                                       quoted((lonely / "bin" / "tidewick").string()) + " devices");
    EXPECT_EQ(alone.status, 7);
    EXPECT_EQ(alone.err,
              "Tidewick isn't running and couldn't be started. Open it and try again.\n");
}

// A receiver whose save folder is on a small disk of its own (a size-limited tmpfs in a mount
// namespace made for it) that fills in the middle of the files: the tool says how much more
// free space the receiver needs, its figure never goes back, and a pause for space longer than
// --timeout ends the send with status 8.
TEST_F(LiveAutomation, TheToolSaysWhatAFullReceiverNeedsAndGivesUpAfterItsTimeout) {
    REQUIRE_LIVE_AUTOMATION(*this);
    using tidewick::testing::runCommand;
    const auto disk = folder.path() / "small-disk";
    fs::create_directories(disk);
    // Mounted where only the command sees it.
    const auto probe =
        runCommand(lan.exec(0) + "unshare -m --propagation private sh -c " +
                   quoted("mount -t tmpfs -o size=1m tmpfs " + quoted(disk.string())) + " 2>&1");
    if (probe.status != 0)
        GTEST_SKIP() << "this machine does not allow a tmpfs in a private mount namespace: "
                     << probe.output;
    ASSERT_TRUE(startApp());
    // About 8 MB/s on the namespace's loopback, so that the tool shows figures before the disk
    // fills.
    const auto slowed = runCommand(lan.exec(0) +
                                   "tc qdisc add dev lo root tbf rate 64mbit burst 256kb latency "
                                   "400ms 2>&1");
    ASSERT_EQ(slowed.status, 0) << slowed.output;
    // 16 MiB of disk for two files of 10 MiB: both pass the receiver's check of free space as
    // they start, side by side, and the disk fills in the middle of them.
    const int receiverPort = port + 2;
    tidewick::testing::ChildProcess receiver(std::vector<std::string>{
        "ip", "netns", "exec", lan.name(0), "unshare", "-m", "--propagation", "private", "sh", "-c",
        "mount -t tmpfs -o size=16m tmpfs \"$0\" && exec \"$@\"", disk.string(),
        (buildRoot() / "tests" / "e2e" / "e2e_receiver").string(), (folder.path() / "receiver").string(),
        disk.string(), std::to_string(receiverPort), std::to_string(port)});
    ASSERT_EQ(receiver.waitForLine("", 60'000), "listening " + std::to_string(receiverPort))
        << "the receiver did not start on its small disk within 60 s";
    std::string listed;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            listed = tool("devices --json").out;
            return listed.find("\"Receiver\"") != std::string::npos;
        },
        60))
        << "the application did not list the receiver within 60 s: " << listed;

    std::string files;
    for (const auto* name : {"first.bin", "second.bin"}) {
        const auto file = folder.path() / name;
        runCommand("head -c 10485760 /dev/urandom > " + quoted(file.string()));
        files += " " + quoted(file.string());
    }
    const auto sent = tool("send --timeout 3 --to Receiver" + files, 120);
    EXPECT_EQ(sent.status, 8) << sent.err;
    // How much, as the receiver says it, while the tool waits and when it gives up.
    EXPECT_TRUE(
        std::regex_search(sent.err, std::regex("Receiver needs [0-9.]+ [kKM]B more free space\\. "
                                               "Waiting for it\u2026\n")))
        << sent.err;
    EXPECT_TRUE(std::regex_search(
        sent.err,
        std::regex(
            "Receiver needs [0-9.]+ [kKM]B more free space\\. The transfer was cancelled\\.\n$")))
        << sent.err;
    // The figure never goes back.
    int last = -1;
    const std::regex figure("Sending\u2026 ([0-9]+)%");
    for (auto at = std::sregex_iterator(sent.err.begin(), sent.err.end(), figure);
         at != std::sregex_iterator(); ++at) {
        const int percent = std::stoi((*at)[1].str());
        EXPECT_GE(percent, last) << sent.err;
        last = percent;
    }
    EXPECT_GT(last, 0) << "no progress was shown: " << sent.err;
    receiver.closeInput();
    ASSERT_TRUE(processEventsUntil([&] { return !receiver.running(); }, 30))
        << "the receiver did not end within 30 s of its input";
    EXPECT_EQ(receiver.wait(), 0);
}

// Strangers on the network repeat a device's name as their fingerprint, and its fingerprint over
// plain HTTP from their own address: the tool reaches the device itself, over HTTPS, and never a
// stranger by the text it announces, whether the device is there or not.
struct LiveIdentity : LiveAutomation {
    LiveIdentity() : LiveAutomation(3) {}

    // A stranger in `member` tells the application that it is the device `fingerprint`, served
    // over plain HTTP on port 8080 of its own address.
    void claim(int member, const std::string& fingerprint, const std::string& alias = "Zz Other") {
        Json info{{"alias", alias},         {"version", "2.1"},           {"deviceModel", "Other"},
                  {"deviceType", "mobile"}, {"fingerprint", fingerprint}, {"port", 8080},
                  {"protocol", "http"},     {"download", false}};
        const auto answer = tidewick::testing::runCommand(
            lan.exec(member) + "curl -sk --max-time 20 -o /dev/null -w '%{http_code}' -X POST " +
            "-H 'Content-Type: application/json' --data " +
            quoted(writeJson(info, JsonStyle::sorted)) + " https://" + lan.address(0) + ":" +
            std::to_string(port) + "/api/localsend/v2/register");
        ASSERT_EQ(answer.output, "200") << member;
    }
    // The devices the application lists, as its tool prints them.
    Json devices() {
        const auto listed = tool("devices --json").out;
        try {
            return parseJson(listed);
        } catch (...) {
            return Json::array();
        }
    }
    // The fingerprint of the device listed under `alias`, once it is listed (empty after 60 s).
    std::string fingerprintOf(const std::string& alias) {
        std::string fingerprint;
        processEventsUntil(
            [&] {
                for (const auto& device : devices())
                    if (device.value("alias", "") == alias)
                        fingerprint = device.value("fingerprint", "");
                return !fingerprint.empty();
            },
            60);
        return fingerprint;
    }
    bool listed(const std::string& fingerprint) {
        for (const auto& device : devices())
            if (device.value("fingerprint", "") == fingerprint)
                return true;
        return false;
    }
    // A stranger's web server in `member` on port 8080, logging what it is sent.
    std::unique_ptr<QProcess> webServer(int member, const fs::path& log) {
        auto server = std::make_unique<QProcess>();
        server->start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QString::fromStdString("exec " + lan.exec(member) +
                                              "python3 -m http.server 8080 --bind " +
                                              lan.address(member) + " 2>" + quoted(log.string()))});
        return server;
    }
    static std::string contents(const fs::path& file) {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(LiveIdentity, AnnouncementsNeitherTakeANameNorMoveAVerifiedDevice) {
    REQUIRE_LIVE_AUTOMATION(*this);
    if (!tidewick::testing::haveTool("curl"))
        GTEST_SKIP() << "needs curl";
    ASSERT_TRUE(startApp());

    // What a stranger is sent, it logs; nothing may reach it.
    const auto strangerLog = folder.path() / "stranger.log";
    QProcess stranger;
    stranger.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QString::fromStdString("exec " + lan.exec(1) + "python3 -m http.server 8080 --bind " +
                                lan.address(1) + " 2>" + quoted(strangerLog.string()))});
    const auto note = folder.path() / "note.txt";
    std::ofstream(note) << "for the phone only";

    // Alone on the network, a stranger announcing the phone's name as its fingerprint is not
    // the phone.
    claim(1, "Target Phone");
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (const auto& device : devices())
                if (device.value("fingerprint", "") == "Target Phone")
                    return true;
            return false;
        },
        60));
    const auto alone = tool("send --to \"Target Phone\" " + quoted(note.string()), 90);
    EXPECT_EQ(alone.status, 3) << alone.out << alone.err;
    EXPECT_NE(alone.err.find("Couldn\u2019t find \u201cTarget Phone\u201d"), std::string::npos)
        << alone.err;

    tidewick::testing::ScratchFolder peerFolder{"identity-peer"};
    LanEngine phone(lan, peerFolder.path(), port + 1, "Target Phone", "Pixel 8");
    runBlocking(phone.runtime->executor(), phone.engine->addPeer("127.0.0.1", port));
    const auto honest = fingerprintOf("Target Phone");
    ASSERT_FALSE(honest.empty());

    claim(1, honest);
    claim(2, "target phone");
    // Both claims are heard: the second stranger is listed under its own fingerprint, and the
    // device keeps its name and its address.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            bool other = false, phoneAtHome = false;
            for (const auto& device : devices()) {
                other = other || device.value("fingerprint", "") == "target phone";
                phoneAtHome = phoneAtHome || (device.value("fingerprint", "") == honest &&
                                              device.value("alias", "") == "Target Phone" &&
                                              device.value("host", "") == "127.0.0.1");
            }
            return other && phoneAtHome;
        },
        60))
        << writeJson(devices(), JsonStyle::sorted);
    claim(1, honest);

    const auto sent = tool("send --to \"Target Phone\" " + quoted(note.string()), 90);
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "Sent 1 file to Target Phone.\n");
    EXPECT_TRUE(fs::exists(phone.inbox / "note.txt"));
    // Sent by its fingerprint, it goes to the same device.
    const auto byFingerprint = tool("send --to " + honest + " " + quoted(note.string()), 90);
    EXPECT_EQ(byFingerprint.out, "Sent 1 file to Target Phone.\n") << byFingerprint.err;
    for (const auto& transfer : phone.transfers())
        EXPECT_EQ(transfer.state.kind, TransferState::Kind::finished);

    // A stranger whose fingerprint is the name itself, beside the phone: the name is still
    // the phone's alone.
    claim(2, "Target Phone");
    const auto byName = tool("send --to \"Target Phone\" " + quoted(note.string()), 90);
    EXPECT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(byName.out, "Sent 1 file to Target Phone.\n") << byName.err;

    ::kill(static_cast<pid_t>(stranger.processId()), SIGTERM);
    stranger.waitForFinished();
    std::ifstream log(strangerLog);
    const std::string logged((std::istreambuf_iterator<char>(log)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("/api/localsend/v2/prepare-upload"), std::string::npos) << logged;
}

// A device this computer has sent to goes away, and strangers take its name, its fingerprint
// and the start of it as their names, or its fingerprint over plain HTTP: the tool says the
// device is away instead of reaching any of them. With the device back beside the stranger of its
// name, the tool names both by address, and the address and fingerprint it points to reach the
// device itself.
TEST_F(LiveIdentity, AKnownDevicesNameAndFingerprintWaitForItWhileItIsAway) {
    REQUIRE_LIVE_AUTOMATION(*this);
    if (!tidewick::testing::haveTool("curl"))
        GTEST_SKIP() << "needs curl";
    ASSERT_TRUE(startApp());
    const auto note = folder.path() / "note.txt";
    std::ofstream(note) << "for the desk only";

    tidewick::testing::ScratchFolder deskFolder{"identity-desk"};
    std::string honest;
    {
        LanEngine desk(lan, deskFolder.path(), port + 1, "Harbour Desk", "Desk");
        runBlocking(desk.runtime->executor(), desk.engine->addPeer("127.0.0.1", port));
        honest = fingerprintOf("Harbour Desk");
        ASSERT_FALSE(honest.empty());
        const auto first = tool("send --to \"Harbour Desk\" " + quoted(note.string()), 90);
        ASSERT_EQ(first.status, 0) << first.err;
    }
    // Gone: the search a send starts finds it silent, and the list lets it go.
    tool("send --to nothing-like-it " + quoted(note.string()), 60);
    ASSERT_TRUE(processEventsUntil([&] { return !listed(honest); }, 60));

    const auto log1 = folder.path() / "stranger1.log", log2 = folder.path() / "stranger2.log";
    auto server1 = webServer(1, log1);
    auto server2 = webServer(2, log2);
    // Claims that nothing answers for leave the list after a while: each send is told anew.
    auto claimAll = [&] {
        claim(1, "stranger-one", "Harbour Desk");
        claim(2, "stranger-two", honest);
        claim(2, "stranger-three", honest.substr(0, 12));
        claim(2, honest);  // its very fingerprint, over plain HTTP
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return listed("stranger-one") && listed("stranger-two") &&
                       listed("stranger-three") && listed(honest);
            },
            60))
            << writeJson(devices(), JsonStyle::sorted);
    };

    // Each waits the resolution's whole time for the device: the three wait side by side.
    claimAll();
    const std::vector<std::string> queries{"\"Harbour Desk\"", honest, honest.substr(0, 12)};
    std::string together;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto out = (folder.path() / ("away-" + std::to_string(i))).string();
        together += "(" + lan.exec(0) + environment() + quoted(toolProgram()) + " send --to " +
                    queries[i] + " " + quoted(note.string()) + " 2>" + quoted(out) + "; echo $? >" +
                    quoted(out + ".status") + ") & ";
    }
    runWhileServing(together + "wait", 90);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto out = folder.path() / ("away-" + std::to_string(i));
        EXPECT_EQ(contents(out.string() + ".status"), "3\n") << queries[i] << ": " << contents(out);
        EXPECT_NE(
            contents(out).find("Harbour Desk is away. Make sure it\u2019s on the same network "
                               "with its app open.\n"),
            std::string::npos)
            << queries[i] << ": " << contents(out);
    }

    // Back, beside the stranger that has its name.
    LanEngine desk(lan, deskFolder.path(), port + 1, "Harbour Desk", "Desk");
    runBlocking(desk.runtime->executor(), desk.engine->addPeer("127.0.0.1", port));
    // Home again at its own address, over the claim to its fingerprint.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (const auto& device : devices())
                if (device.value("fingerprint", "") == honest)
                    return device.value("host", "") == "127.0.0.1";
            return false;
        },
        60));
    claim(1, "stranger-one", "Harbour Desk");
    ASSERT_TRUE(processEventsUntil([&] { return listed("stranger-one"); }, 60));
    const auto both = tool("send --to \"Harbour Desk\" " + quoted(note.string()), 90);
    EXPECT_EQ(both.status, 3) << both.err;
    for (const auto& part :
         {std::string("Harbour Desk at 127.0.0.1"),
          "Harbour Desk at " + lan.address(1) + " (a device this computer doesn\u2019t know)",
          std::string("Use the address of the one you mean.\n")})
        EXPECT_NE(both.err.find(part), std::string::npos) << part << " in " << both.err;
    for (const auto& query : {std::string("127.0.0.1"), honest.substr(0, 12)}) {
        const auto advised = tool("send --to " + query + " " + quoted(note.string()), 90);
        EXPECT_EQ(advised.status, 0) << query << ": " << advised.err;
        EXPECT_EQ(advised.out, "Sent 1 file to Harbour Desk.\n") << query;
    }

    for (auto* server : {server1.get(), server2.get()}) {
        ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
        server->waitForFinished();
    }
    for (const auto& log : {log1, log2})
        EXPECT_EQ(contents(log).find("/api/localsend/v2/prepare-upload"), std::string::npos)
            << contents(log);
}

}  // namespace
}  // namespace tidewick::app
