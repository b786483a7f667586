// Senders that break the rules, against a live receiving engine (its HTTPS server, router and
// receiver on a loopback port), as one table: while each attack goes on, a sender that keeps
// to the protocol gets its answer within 15 seconds, nothing is written outside the receive
// folder and no file there is replaced.
//
// Rows tested elsewhere and left out here: names that climb out of the folder, absolute names,
// planted links and the receiver's own reserved names (RoutesTest.HostileNamesLandInsideThe-
// FolderOrAreRefused, RoutesTest.PrepareUploadRefusalsFollowTheTable); oversized heads
// (HTTPServerTest.FramingTable) and 64 slow heads (HTTPSServerTest.AWellBehavedClientIsAnswered-
// DuringASlowHeadAndIdleConnectionAttack); oversized prepare-upload and register bodies and
// uploads longer than announced (RoutesTest.OversizedBodyIsRefusedUnread, LiveEngine.Answers-
// CurlAsTheRoutesSay..., ReceiveLoopbackTest.PlainSenderOverHTTPS); wrong tokens, a session
// of another host and PINs past the attempt limit (RoutesTest.UploadAnswersFollowTheTable,
// RoutesTest.WrongPINsAreLimitedPerHostAndOverall, ReceiveLoopbackTest.PlainHTTPRejections-
// PINsAndAttempts).

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kit/common/tests/command_output.h"
#include "kit/common/tests/test_paths.h"
#include "kit/receive/tests/receive_test_support.h"
#include "kit/trust/tests/test_support.h"
#include "tests/e2e/peers/transfer_peer.h"

namespace tidewick {
namespace {

using testing::ChildProcess;
using testing::LiveReceiver;

class HostileSendersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveTool("python3") || !testing::haveTool("timeout"))
            GTEST_SKIP() << "needs python3 and timeout";
        // The interpreter itself: a launcher in front of it can take seconds of the 15.
        python = testing::commandOutput("python3 -c 'import sys; print(sys.executable)'");
        python = python.substr(0, python.find('\n'));
        port = testing::freeLoopbackPort();
        ReceiveSettings settings;
        settings.saveFolder = received();
        settings.autoAccept = AutoAcceptPolicy::everyone;
        std::filesystem::create_directories(received());
        // A sender whose upload brings nothing for this long loses its session: the receiver's
        // one-minute default, shortened so that the waiting sender's 15 seconds are enough.
        TransferEngine::Configuration config;
        config.receiver.idleTimeout = 4;
        config.receiver.watchdogInterval = 1;
        receiver = std::make_unique<e2e::TransferPeer>(folder / "state", "Receiver", port, settings,
                                                       config);
        receiver->run(receiver->engine->start());
    }

    std::filesystem::path received() const { return folder / "received"; }

    // Starts hostile_senders.py with `arguments`; its "ready" line comes back in `ready`.
    std::unique_ptr<ChildProcess> attack(const std::vector<std::string>& arguments,
                                         std::string& ready) {
        std::vector<std::string> command = {
            python, testing::sourceDir() + "/" TIDEWICK_TEST_FOLDER "/hostile_senders.py"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto process = std::make_unique<ChildProcess>(command);
        ready = process->waitForLine("{\"ready\"", 60'000);
        return process;
    }

    // A plain LocalSend sender with one small file, given 15 seconds for all of it.
    std::vector<Json> wellBehaved(const std::string& name) {
        const auto file = folder / name;
        testing::writeFile(file, "sent by the rules: " + name);
        Json entry = {{"id", "g"}, {"name", name}, {"path", file.string()}};
        Json plan = {{"fingerprint", "good-sender"},
                     {"steps",
                      {{{"kind", "prepare"}, {"files", {entry}}},
                       {{"kind", "upload"}, {"id", "g"}, {"path", file.string()}}}}};
        return testing::sendWithPython(folder.path(), "https", static_cast<std::uint16_t>(port),
                                       plan, "timeout 15 '" + python + "'");
    }

    testing::TempFolder folder;
    std::string python;
    int port = 0;
    std::unique_ptr<e2e::TransferPeer> receiver;
};

TEST_F(HostileSendersTest, AWellBehavedSenderIsAnsweredWhateverTheOthersDo) {
    testing::writeFile(received() / "kept.txt", "the user's own file");
    struct Attack {
        std::vector<std::string> arguments;  // hostile_senders.py's mode, then after the port
        std::string ready;                   // what it reports once the attack is on
    };
    const std::vector<Attack> attacks = {
        {{"replace"}, R"({"ready": [200, 200, 200]})"},
        // One session at a time: the well-behaved sender waits for the slot, and the watchdog
        // takes it from a session whose upload brings in nothing.
        {{"trickle"}, R"({"ready": 200})"},
        {{"slow-bodies", "64"}, R"({"ready": 64})"},
    };
    for (std::size_t i = 0; i < attacks.size(); ++i) {
        SCOPED_TRACE(attacks[i].arguments[0]);
        auto arguments = attacks[i].arguments;
        arguments.insert(arguments.begin() + 1, std::to_string(port));
        std::string ready;
        auto hostile = attack(arguments, ready);
        EXPECT_EQ(ready, attacks[i].ready);
        const auto name = "good-" + std::to_string(i) + ".txt";
        auto lines = wellBehaved(name);
        ASSERT_EQ(lines.size(), 2u) << "no answer within 15 s";
        EXPECT_EQ(lines[0]["status"], 200) << lines[0];
        EXPECT_EQ(lines[1]["status"], 200) << lines[1];
        EXPECT_EQ(testing::readText(received() / name), "sent by the rules: " + name);
        hostile->closeInput();
        EXPECT_FALSE(hostile->waitForLine("{\"ended\"", 60'000).empty());
        EXPECT_EQ(hostile->wait(), 0);
    }
    // Nothing outside the folder, nothing in it replaced, and the receiver still serves.
    EXPECT_EQ(testing::readText(received() / "kept.txt"), "the user's own file");
    int copies = 0;
    for (const auto& name : LiveReceiver::listing(received())) {
        if (name.starts_with("kept") && name != "kept.txt") {
            EXPECT_EQ(testing::readText(received() / name), "replaced");
            ++copies;
        }
    }
    EXPECT_EQ(copies, 2) << "each hostile copy under a name of its own";
    for (const auto& name : LiveReceiver::listing(folder.path()))
        EXPECT_TRUE(name.starts_with("received") || name.starts_with("state") ||
                    name.starts_with("good-") || name.starts_with("plan-") || name == "last.txt")
            << name;
    auto lines = wellBehaved("last.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["status"], 200);
}

}  // namespace
}  // namespace tidewick
