// One gibibyte between two engines in separate processes over loopback HTTPS, with one side
// killed (SIGKILL) at five random moments, or the receiver at the moment its last byte is on
// its disk, and started again each time: the file arrives whole, and nothing of the
// interrupted attempts is left in the receive folder. The moments come from a seed that is
// logged; TIDEWICK_E2E_SEED replays one.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "kit/common/json.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/temp_folder.h"
#include "kit/receive/tests/receive_test_support.h"
#include "kit/trust/tests/test_support.h"
#include "tests/e2e/peers/transfer_peer.h"

namespace tidewick {
namespace {

using testing::ChildProcess;
using testing::runCommand;

constexpr std::int64_t kCrashFileSize = 1LL << 30;
constexpr int kKills = 5;
// A step of the transfer (a restart's resumption included) gets this long, under ASan on two
// cores, before the test gives up on it.
constexpr int kStepMilliseconds = 180'000;
// The source, the received copy and room to spare.
constexpr std::uintmax_t kRoomNeeded = 2 * kCrashFileSize + (512 << 20);

// Where both copies fit: the temporary folder, else shared memory (a build machine's disk
// can be nearly full); empty when neither has the room. A receiver short of space pauses
// the transfer, which would look like a hang.
std::filesystem::path roomyFolder() {
    for (const std::filesystem::path& candidate :
         {std::filesystem::temp_directory_path(), std::filesystem::path("/dev/shm")}) {
        std::error_code error;
        const auto space = std::filesystem::space(candidate, error);
        if (!error && space.available >= kRoomNeeded)
            return candidate;
    }
    return {};
}

std::filesystem::path programBeside(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

std::string sha256Of(const std::filesystem::path& file) {
    return runCommand("sha256sum '" + file.string() + "'").output.substr(0, 64);
}

// An inotify descriptor, closed with the watch.
struct FolderWatch {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ~FolderWatch() { ::close(fd); }
};

// The names of the events the watch has within `milliseconds`, in order.
std::vector<std::string> namesSeen(int watch, int milliseconds) {
    std::vector<std::string> names;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0)
        return names;
    alignas(inotify_event) char events[4096];
    const auto length = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        names.emplace_back(event->len > 0 ? event->name : "");
    }
    return names;
}

class CrashResumeTest : public ::testing::Test {
protected:
    // The gibibyte, made once for both directions: seeded noise, so that a piece written at
    // the wrong offset shows in the digest.
    static void SetUpTestSuite() {
        room_ = roomyFolder();
        if (room_.empty())
            return;
        source_ = new testing::TempFolder(room_);
        const auto file = source_->path() / "big.bin";
        std::ofstream out(file, std::ios::binary);
        std::vector<std::uint64_t> block((4 << 20) / 8);
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // Every 4 KiB page of the file differs: its first word is its number.
        std::uint64_t page = 0;
        for (std::int64_t written = 0; written < kCrashFileSize; written += 4 << 20) {
            for (std::size_t at = 0; at < block.size(); at += 512)
                block[at] = page++;
            out.write(reinterpret_cast<const char*>(block.data()), 4 << 20);
        }
        out.close();
        if (!out)
            throw std::runtime_error("couldn't write " + file.string());
        digest_ = sha256Of(file);
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    void SetUp() override {
        if (!testing::haveTool("sha256sum"))
            GTEST_SKIP() << "needs sha256sum";
        if (source_ == nullptr)
            GTEST_SKIP() << "needs " << (kRoomNeeded >> 20)
                         << " MiB free in the temporary folder or in /dev/shm";
        work_.emplace(room_);
        if (const char* given = std::getenv("TIDEWICK_E2E_SEED"))
            seed_ = std::strtoull(given, nullptr, 10);
        else
            seed_ = std::random_device{}();
        std::cout << "seed " << seed_ << " (TIDEWICK_E2E_SEED replays it)" << std::endl;
        RecordProperty("seed", std::to_string(seed_));
        port_ = testing::freeLoopbackPort();
    }

    std::unique_ptr<ChildProcess> startReceiver() {
        auto receiver = std::make_unique<ChildProcess>(std::vector<std::string>{
            programBeside("e2e_receiver").string(), (*work_ / "receiver").string(),
            saveFolder().string(), std::to_string(port_)});
        auto line = receiver->waitForLine("", kStepMilliseconds);
        EXPECT_EQ(line, "listening " + std::to_string(port_));
        return receiver;
    }
    std::unique_ptr<ChildProcess> startSender(std::filesystem::path file = {}) {
        if (file.empty())
            file = source_->path() / "big.bin";
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            programBeside("e2e_sender").string(), (*work_ / "sender").string(), file.string(),
            std::to_string(port_)});
    }
    std::filesystem::path saveFolder() const { return *work_ / "received"; }

    // Reads the sender's progress until it has reported at least `bytes` (any amount: until
    // it ends); false, with the line that ended the wait, when it ended first or made no
    // progress for a whole step (then the last state it reported, which tells why it waits,
    // and how many state lines came meanwhile: a waiting sender repeats its state every ten
    // seconds, a stuck one falls silent; state lines alone don't count as progress). `first`
    // keeps the first amount above 0 it reported.
    static bool progressReaches(ChildProcess& sender, std::int64_t bytes, std::string& last,
                                std::int64_t& first) {
        using Clock = std::chrono::steady_clock;
        std::string state;
        int states = 0;  // state lines since the last progress
        auto deadline = Clock::now() + std::chrono::milliseconds(kStepMilliseconds);
        std::int64_t reported = -1;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            last = left > 0 ? sender.waitForLine("", static_cast<int>(left)) : std::string();
            if (last.rfind("state ", 0) == 0) {
                state = last;
                ++states;
                continue;
            }
            if (last.empty())
                last = "no progress for " + std::to_string(kStepMilliseconds / 1000) + " s after " +
                       std::to_string(reported) + " bytes, " +
                       (state.empty() ? "no state" : state) + " (" + std::to_string(states) +
                       " state lines meanwhile)";
            if (last.rfind("progress ", 0) != 0)
                return false;
            const auto now = std::stoll(last.substr(9));
            if (now != reported) {
                deadline = Clock::now() + std::chrono::milliseconds(kStepMilliseconds);
                states = 0;
            }
            reported = now;
            if (first <= 0)
                first = reported;
            if (reported >= bytes)
                return true;
        }
    }

    // What the receiver was doing while the sender stopped moving: whether it still runs,
    // whether it answers /info, and whatever it said since it listened.
    std::string describe(ChildProcess& receiver) const {
        std::string text = receiver.running()
                               ? "the receiver runs"
                               : "the receiver ended with " + std::to_string(receiver.wait());
        if (testing::haveTool("curl")) {
            const auto answer = runCommand(
                "curl -sk -o /dev/null -w '%{http_code} after %{time_total} s' --max-time 10 "
                "https://127.0.0.1:" +
                std::to_string(port_) + "/api/localsend/v2/info");
            text += ", its /info: " + answer.output;
        }
        for (std::string line; !(line = receiver.waitForLine("", 100)).empty();)
            text += "; it said: " + line;
        return text;
    }

    // Kills the side `victim` names five times at seeded moments, restarting it each time,
    // then lets the transfer end and checks what arrived.
    void runWithKills(bool killReceiver) {
        SCOPED_TRACE("seed " + std::to_string(seed_));
        std::mt19937_64 random(seed_);
        std::uniform_real_distribution<double> share(0.05, 0.9);
        std::uniform_int_distribution<int> pause(0, 200);
        std::vector<std::int64_t> moments;
        for (int i = 0; i < kKills; ++i)
            moments.push_back(static_cast<std::int64_t>(share(random) * kCrashFileSize));
        std::sort(moments.begin(), moments.end());

        auto receiver = startReceiver();
        auto sender = startSender();
        const auto started = std::chrono::steady_clock::now();
        // A restarted sender starts from what the receiver already holds: at least half of
        // what it had reported sent when it was killed (the rest may have been in flight).
        std::int64_t killedAt = 0;
        auto resumes = [&](std::int64_t first) {
            if (!killReceiver) {
                EXPECT_GE(first, killedAt / 2) << "the restarted sender began again";
            }
        };
        std::string last;
        for (const auto moment : moments) {
            std::int64_t first = 0;
            ASSERT_TRUE(progressReaches(*sender, moment, last, first))
                << "before the kill at " << moment << ": " << last;
            resumes(first);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            auto& victim = killReceiver ? receiver : sender;
            victim->signal(SIGKILL);
            EXPECT_EQ(victim->wait(), 128 + SIGKILL);
            killedAt = moment;
            victim = killReceiver ? startReceiver() : startSender();
        }
        std::int64_t first = 0;
        EXPECT_FALSE(progressReaches(*sender, kCrashFileSize + 1, last, first));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "transfer with " << kKills << " kills took " << seconds << " s" << std::endl;
        resumes(first);
        endsWhole(*receiver, *sender, last);
    }

    // After the sender's last line `last`: the transfer ended with every file done, both
    // sides exit cleanly, and the file arrived whole with no partial file, sidecar or
    // temporary upload beside it.
    void endsWhole(ChildProcess& receiver, ChildProcess& sender, const std::string& last) const {
        // A transfer that stopped moving never ends by itself: stop the sender and say why,
        // rather than wait for it until the suite's time-out.
        if (last.rfind("ended ", 0) != 0) {
            const auto receiverState = describe(receiver);
            sender.signal(SIGKILL);
            sender.wait();
            FAIL() << "the transfer stopped: " << last << "; " << receiverState;
        }
        EXPECT_EQ(last, "ended state 2 ");
        EXPECT_EQ(sender.wait(), 0);
        receiver.closeInput();
        EXPECT_EQ(receiver.wait(), 0);
        EXPECT_EQ(testing::LiveReceiver::listing(saveFolder()),
                  std::vector<std::string>{"big.bin"});
        EXPECT_EQ(sha256Of(saveFolder() / "big.bin"), digest_);
    }

    // Sends `file`, kills the receiver the moment the file is moved into place, restarts it:
    // whether or not its answer had left, the transfer ends with one copy, whole (`digest`).
    void killedRightAfterTheMoveKeepsOneCopy(const std::filesystem::path& file,
                                             const std::string& digest) {
        const auto name = file.filename().string();
        std::filesystem::create_directories(saveFolder());
        FolderWatch watch;
        ASSERT_GE(watch.fd, 0);
        ASSERT_GE(::inotify_add_watch(watch.fd, saveFolder().c_str(), IN_MOVED_TO), 0);
        auto receiver = startReceiver();
        auto sender = startSender(file);
        bool moved = false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepMilliseconds);
        std::string ended;
        while (!moved && ended.empty() && std::chrono::steady_clock::now() < deadline) {
            // The sender's lines are read meanwhile, so that it never blocks on them.
            for (std::string line; !(line = sender->waitForLine("", 0)).empty();)
                if (line.rfind("progress ", 0) != 0 && line.rfind("state ", 0) != 0)
                    ended = line;
            for (const auto& seen : namesSeen(watch.fd, 50))
                moved = moved || seen == name;
        }
        ASSERT_TRUE(moved) << "the file was never moved into place within "
                           << kStepMilliseconds / 1000 << " s: " << ended;
        receiver->signal(SIGKILL);
        EXPECT_EQ(receiver->wait(), 128 + SIGKILL);
        receiver = startReceiver();
        std::string last;
        std::int64_t first = 0;
        EXPECT_FALSE(progressReaches(*sender, kCrashFileSize + 1, last, first));
        ASSERT_EQ(last.rfind("ended ", 0), 0u) << last << "; " << describe(*receiver);
        EXPECT_EQ(last, "ended state 2 ");
        EXPECT_EQ(sender->wait(), 0);
        receiver->closeInput();
        EXPECT_EQ(receiver->wait(), 0);
        std::vector<std::string> shown;
        for (const auto& listed : testing::LiveReceiver::listing(saveFolder()))
            if (!listed.starts_with("."))
                shown.push_back(listed);
        EXPECT_EQ(shown, std::vector<std::string>{name});
        EXPECT_EQ(sha256Of(saveFolder() / name), digest);
    }

    // Waits until the receiver's record of the file (its sidecar, which `watch` sees replaced
    // in the save folder) holds every byte, reading the sender's lines meanwhile so that it
    // never blocks on them. False when the sender ended first or a whole step went by.
    static bool recordHoldsEveryByte(int watch, ChildProcess& sender,
                                     const std::filesystem::path& folder) {
        auto whole = [&folder](const std::string& name) {
            std::ifstream in(folder / name);
            const auto record = nlohmann::json::parse(in, nullptr, false);
            if (record.is_discarded() || !record.contains("ranges"))
                return false;
            std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
            for (const auto& range : record["ranges"])
                ranges.emplace_back(range.at(0).get<std::int64_t>(),
                                    range.at(1).get<std::int64_t>());
            std::sort(ranges.begin(), ranges.end());
            std::int64_t covered = 0;
            for (const auto& [start, end] : ranges) {
                if (start > covered)
                    break;
                covered = std::max(covered, end);
            }
            return covered >= kCrashFileSize;
        };
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepMilliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            for (std::string line; !(line = sender.waitForLine("", 0)).empty();)
                if (line.rfind("progress ", 0) != 0 && line.rfind("state ", 0) != 0)
                    return false;
            for (const auto& name : namesSeen(watch, 50))
                if (name.ends_with(".tidewick-partial.json") && whole(name))
                    return true;
        }
        return false;
    }

    inline static testing::TempFolder* source_ = nullptr;
    inline static std::filesystem::path room_;
    inline static std::string digest_;
    std::optional<testing::TempFolder> work_;
    std::uint64_t seed_ = 0;
    int port_ = 0;
};

TEST_F(CrashResumeTest, ReceiverKilledFiveTimes) {
    runWithKills(true);
}

TEST_F(CrashResumeTest, SenderKilledFiveTimes) {
    runWithKills(false);
}

// The receiver killed the moment its record of the file holds every byte: the last piece is
// on its disk while the sender waits for that piece's answer, reads the file's digest or
// finishes. Restarted, it takes the file up again and the sender ends with it whole.
TEST_F(CrashResumeTest, ReceiverKilledRightAfterTheLastByte) {
    std::filesystem::create_directories(saveFolder());
    FolderWatch watch;
    ASSERT_GE(watch.fd, 0);
    ASSERT_GE(::inotify_add_watch(watch.fd, saveFolder().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    auto receiver = startReceiver();
    auto sender = startSender();
    ASSERT_TRUE(recordHoldsEveryByte(watch.fd, *sender, saveFolder()));
    receiver->signal(SIGKILL);
    EXPECT_EQ(receiver->wait(), 128 + SIGKILL);
    receiver = startReceiver();
    // The kill came before the sender heard that the file was saved: it paused for it.
    EXPECT_NE(sender->waitForLine("state 1 paused", kStepMilliseconds), "");
    std::string last;
    std::int64_t first = 0;
    EXPECT_FALSE(progressReaches(*sender, kCrashFileSize + 1, last, first));
    endsWhole(*receiver, *sender, last);
}

// The receiver killed the moment the finished file is moved into place, before its answer can
// leave: restarted, it tells the sender the file is there, and one copy stays, not a second
// one sent again in full beside it.
TEST_F(CrashResumeTest, ReceiverKilledRightAfterTheMoveKeepsOneCopy) {
    killedRightAfterTheMoveKeepsOneCopy(source_->path() / "big.bin", digest_);
}

// The same for a file small enough to go in one upload.
TEST_F(CrashResumeTest, ReceiverKilledRightAfterASmallFileIsMovedKeepsOneCopy) {
    const auto small = *work_ / "small.bin";
    testing::writeFile(small, e2e::seededNoise(4 << 20));
    killedRightAfterTheMoveKeepsOneCopy(small, sha256Of(small));
}

}  // namespace
}  // namespace tidewick
