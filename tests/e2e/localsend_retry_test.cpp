// Retry Failed against another make's LocalSend receiver (localsend_receiver.py, its own process
// on a loopback port) that was stopped in the middle of an upload and started again: it knows
// no session of before and answers the retried upload with 404 "session not found". The retry
// asks it for a new session and the file arrives; where the retry cannot go on, the transfer
// ends saying why, as the card shows it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kit/common/tests/command_output.h"
#include "kit/common/tests/temp_folder.h"
#include "kit/common/tests/test_paths.h"
#include "kit/trust/tests/test_support.h"
#include "tests/e2e/peers/transfer_peer.h"

namespace tidewick {
namespace {

using testing::ChildProcess;

// Every wait of this test is bounded by this, under ASan on two busy cores.
constexpr int kWaitMilliseconds = 30'000;

class LocalSendRetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveTool("python3") || !testing::haveTool("openssl"))
            GTEST_SKIP() << "needs python3 and openssl";
        port = testing::freeLoopbackPort();
        TransferEngine::Configuration config;
        config.resumePollInterval = 0.2;
        sender = std::make_unique<e2e::TransferPeer>(folder / "sender", "Sender", 0,
                                                     ReceiveSettings{}, config);
        testing::writeFile(source(), e2e::seededNoise(3 << 20));
    }

    std::filesystem::path source() const { return folder / "photo.jpg"; }
    std::filesystem::path saved() const { return folder / "received" / "photo.jpg"; }

    // The LocalSend receiver in `mode` (see the script), once it serves.
    std::unique_ptr<ChildProcess> startReceiver(const std::string& mode = "") {
        std::vector<std::string> command = {
            "python3",
            testing::sourceDir() + "/" TIDEWICK_TEST_FOLDER "/peers/localsend_receiver.py",
            (folder / "receiver").string(), (folder / "received").string(), std::to_string(port)};
        if (!mode.empty())
            command.push_back(mode);
        auto receiver = std::make_unique<ChildProcess>(command);
        EXPECT_EQ(receiver->waitForLine("", kWaitMilliseconds), "listening " + std::to_string(port))
            << "the LocalSend receiver did not start within " << kWaitMilliseconds / 1000 << " s";
        return receiver;
    }

    // The transfer once it has ended (every state change within the bound), or nothing.
    std::optional<TransferSnapshot> ended(Uuid id) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            auto snapshot = sender->run(sender->engine->store()->shared(id));
            if (snapshot && !snapshot->state.isActive())
                return *snapshot;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // A send whose upload the receiver holds, then the receiver killed: the file failed.
    Uuid sendIntoAReceiverThatStops() {
        auto receiver = startReceiver("hold");
        auto peer = sender->run(sender->engine->addPeer("127.0.0.1", port));
        const auto id = sender->run(sender->engine->send({source()}, peer));
        EXPECT_NE(receiver->waitForLine("uploading ", kWaitMilliseconds), "")
            << "the upload never started within " << kWaitMilliseconds / 1000 << " s";
        receiver->signal(SIGKILL);
        EXPECT_EQ(receiver->wait(), 128 + SIGKILL);
        const auto first = ended(id);
        EXPECT_TRUE(first) << "the send did not end within " << kWaitMilliseconds / 1000
                           << " s of the receiver's stop";
        if (first) {
            EXPECT_EQ(first->state.kind, TransferState::Kind::finishedWithErrors);
            EXPECT_EQ(first->files.at(0).state.kind, TransferFileState::Kind::failed);
        }
        return id;
    }

    testing::TempFolder folder;
    int port = 0;
    std::unique_ptr<e2e::TransferPeer> sender;
};

TEST_F(LocalSendRetryTest, RetryAfterTheReceiverRestartedSendsTheFile) {
    const auto id = sendIntoAReceiverThatStops();
    auto receiver = startReceiver();
    sender->run(sender->engine->retryFailed(id));
    EXPECT_EQ(receiver->waitForLine("", kWaitMilliseconds), "unknown session")
        << "the retried upload was not refused within " << kWaitMilliseconds / 1000 << " s";
    // Then in a session of its own.
    EXPECT_NE(receiver->waitForLine("uploading ", kWaitMilliseconds), "")
        << "no upload in a new session within " << kWaitMilliseconds / 1000 << " s";
    EXPECT_NE(receiver->waitForLine("saved photo.jpg", kWaitMilliseconds), "")
        << "the retried file did not arrive within " << kWaitMilliseconds / 1000 << " s";
    const auto retried = ended(id);
    ASSERT_TRUE(retried) << "the retry did not end within " << kWaitMilliseconds / 1000 << " s";
    EXPECT_EQ(retried->state.kind, TransferState::Kind::finished) << retried->state.reason;
    EXPECT_EQ(retried->files.at(0).state.kind, TransferFileState::Kind::done)
        << retried->files.at(0).state.reason;
    EXPECT_TRUE(testing::readText(saved()) == testing::readText(source())) << "the copy differs";
}

// The retry cannot go on: the receiver is not back, or back and declining the new session. The
// transfer ends again (the button did something) and says why.
TEST_F(LocalSendRetryTest, ARetryThatCannotGoOnSaysWhy) {
    const auto id = sendIntoAReceiverThatStops();
    // Not back.
    sender->run(sender->engine->retryFailed(id));
    auto alone = ended(id);
    ASSERT_TRUE(alone) << "the retry did not end within " << kWaitMilliseconds / 1000 << " s";
    EXPECT_EQ(alone->state.kind, TransferState::Kind::finishedWithErrors);
    EXPECT_EQ(alone->files.at(0).state.kind, TransferFileState::Kind::failed);
    EXPECT_FALSE(alone->files.at(0).state.reason.empty()) << "the card says why";
    std::cout << "not back: " << alone->files.at(0).state.reason << std::endl;

    // Back, and declining.
    auto receiver = startReceiver("decline");
    sender->run(sender->engine->retryFailed(id));
    auto declined = ended(id);
    ASSERT_TRUE(declined) << "the retry did not end within " << kWaitMilliseconds / 1000 << " s";
    EXPECT_EQ(declined->state.kind, TransferState::Kind::declined) << declined->state.reason;
    EXPECT_FALSE(std::filesystem::exists(saved()));
}

}  // namespace
}  // namespace tidewick
