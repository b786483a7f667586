// The running application, started by the test in a network namespace with a session bus of its
// own, and another device (a live engine) beside it: the "tidewick" tool and gdbus drive it from
// outside as a user's scripts would.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>

#include <fstream>

#include "app/automation/tests/automation_test_support.h"
#include "app/core/tests/lan_engine.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/foundations/user_defaults.h"
#include "kit/receive/incoming_request.h"
#include "kit/receive/receive_settings.h"

namespace tidewick::app {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string sha256Of(const fs::path& file) {
    return tidewick::testing::commandOutput("sha256sum " + quoted(file.string())).substr(0, 64);
}

struct LiveAutomation : ::testing::Test {
    tidewick::testing::NetnsLan lan{1};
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
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ");
        std::string content((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        std::error_code error;
        const auto exe = fs::read_symlink(entry.path() / "exe", error).filename().string();
        if (exe == "tidewick-app" && content.find(home().string()) != std::string::npos)
            ::kill(std::stoi(name), SIGTERM);
    }

    // A tool with no application beside it and none on the search path says it cannot.
    const auto lonely = folder.path() / "lonely";
    fs::create_directories(lonely / "bin");
    fs::copy_file(toolProgram(), lonely / "bin" / "tidewick");
    fs::remove(socket());
    const auto alone = runWhileServing(environment() + "PATH=/usr/bin:/bin " +
                                       quoted((lonely / "bin" / "tidewick").string()) + " devices");
    EXPECT_EQ(alone.status, 7);
    EXPECT_EQ(alone.err, "Tidewick isn't running and couldn't be started. Open it and try again.\n");
}

}  // namespace
}  // namespace tidewick::app
