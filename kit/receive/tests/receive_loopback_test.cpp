// Whole transfers over real sockets: a LocalSend v2 sender written in Python from the public
// protocol, over HTTPS and plain HTTP; the extension's ranges sent by curl processes and
// finished by curl; a real full disk on a small tmpfs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kit/common/json.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/test_paths.h"
#include "kit/receive/tests/receive_test_support.h"
#include "kit/trust/tests/test_support.h"

namespace tidewick {
namespace {

using testing::LiveReceiver;
using testing::runCommand;

std::string quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::vector<Json> sendWithPython(LiveReceiver& live, const std::string& scheme, std::uint16_t port,
                                 const Json& plan) {
    return testing::sendWithPython(live.folder.path(), scheme, port, plan);
}

Json answerOf(int status, std::string body = "") {
    return {{"status", status}, {"body", std::move(body)}};
}

std::string messageBody(const std::string& text) {
    return Json{{"message", text}}.dump();
}

// A receiver whose clock, and the watchdog's sleeps, move only when the test moves `time`.
LocalSendReceiver::Configuration onTime(const std::shared_ptr<ManualTime>& time) {
    LocalSendReceiver::Configuration configuration;
    configuration.clock = time;
    configuration.sleeper = time;
    return configuration;
}

bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    return runCommand("cmp -s " + quote(a) + " " + quote(b)).status == 0;
}

TEST(ReceiveLoopbackTest, PlainSenderOverHTTPS) {
    LiveReceiver live;
    const auto port = live.serve();
    const auto out = live.folder / "outbox";
    std::filesystem::create_directories(out);
    // One gibibyte, the one big file of the suite.
    ASSERT_EQ(runCommand("truncate -s 1G " + quote(out / "big.bin")).status, 0);
    testing::writeFile(out / "empty.bin", "");
    testing::writeFile(out / "five.bin", "12345");
    Json files = Json::array(), many = Json::array();
    files.push_back(
        {{"id", "big"}, {"name", "big.bin"}, {"path", (out / "big.bin").string()}, {"hash", true}});
    files.push_back({{"id", "empty"},
                     {"name", "empty.bin"},
                     {"path", (out / "empty.bin").string()},
                     {"hash", true}});
    files.push_back({{"id", "long"}, {"name", "long.bin"}, {"path", (out / "five.bin").string()}});
    files.push_back(
        {{"id", "short"}, {"name", "short.bin"}, {"path", (out / "five.bin").string()}});
    for (int i = 0; i < 1000; ++i) {
        const auto name = "small-" + std::to_string(i) + ".txt";
        testing::writeFile(out / name, "file number " + std::to_string(i));
        Json entry = {
            {"id", "s" + std::to_string(i)}, {"name", name}, {"path", (out / name).string()}};
        files.push_back(entry);
        many.push_back(entry);
    }
    const auto five = (out / "five.bin").string();
    Json plan = {
        {"steps",
         {{{"kind", "prepare"}, {"files", files}},
          {{"kind", "upload"}, {"id", "big"}, {"path", (out / "big.bin").string()}},
          {{"kind", "upload"}, {"id", "empty"}, {"path", (out / "empty.bin").string()}},
          {{"kind", "uploads"}, {"files", many}},
          {{"kind", "upload"}, {"id", "empty"}, {"path", (out / "empty.bin").string()}},
          {{"kind", "upload"}, {"id", "s1"}, {"path", five}, {"token", std::string(32, 'a')}},
          {{"kind", "upload"}, {"id", "long"}, {"path", five}, {"extra", 1}},
          {{"kind", "upload"}, {"id", "short"}, {"path", five}, {"cut", 1}}}}};
    auto lines = sendWithPython(live, "https", port, plan);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0]["status"], 200);
    EXPECT_EQ(lines[1], answerOf(200));
    EXPECT_EQ(lines[2], answerOf(200));
    EXPECT_EQ(lines[3], Json({{"statuses", {{"200", 1000}}}}));
    EXPECT_EQ(lines[4], answerOf(409, messageBody("File already received")));
    EXPECT_EQ(lines[5], answerOf(403, messageBody("Invalid token or IP address")));
    EXPECT_EQ(lines[6], answerOf(400, messageBody("More data than announced")));
    EXPECT_EQ(lines[7], answerOf(400, messageBody("Incomplete file")));

    const auto in = live.settings.saveFolder;
    EXPECT_TRUE(sameFiles(out / "big.bin", in / "big.bin"));
    std::filesystem::remove(out / "big.bin");
    std::filesystem::remove(in / "big.bin");
    EXPECT_EQ(std::filesystem::file_size(in / "empty.bin"), 0u);
    for (int i = 0; i < 1000; i += 111)
        EXPECT_EQ(testing::readText(in / ("small-" + std::to_string(i) + ".txt")),
                  "file number " + std::to_string(i));
    const auto listing = LiveReceiver::listing(in);
    EXPECT_EQ(listing.size(), 1001u)
        << "nothing under the names of the broken uploads, no leftovers";
    auto snapshot = live.snapshots().at(0);
    for (const auto& file : snapshot.files) {
        if (file.id == "big") {
            EXPECT_TRUE(file.verified);
        }
    }

    // The last broken upload settled the last file: the session ended with it.
    EXPECT_EQ(snapshot.state, TransferState::finishedWithErrors());

    // A text travels as text.
    Json note = {{"id", "t"},
                 {"name", "note.txt"},
                 {"size", 8},
                 {"type", "text/plain"},
                 {"preview", "hi there"}};
    Json prepareText = {{"kind", "prepare"}, {"files", Json::array({note})}};
    Json text = {{"steps", Json::array({prepareText})}};
    EXPECT_EQ(sendWithPython(live, "https", port, text).at(0), answerOf(204));
    EXPECT_EQ(live.snapshots().back().text, "hi there");
}

TEST(ReceiveLoopbackTest, PlainHTTPRejectionsPINsAndAttempts) {
    LiveReceiver live;
    const auto port = live.serve(true);
    const auto file = live.folder / "a.txt";
    testing::writeFile(file, "over plain HTTP");
    Json entry = {{"id", "a"}, {"name", "a.txt"}, {"path", file.string()}};
    auto settings = live.settings;
    settings.autoAccept = AutoAcceptPolicy::off;
    live.setSettings(settings);
    auto prepareWith = [&](std::optional<std::string> pin) {
        Json step = {{"kind", "prepare"}, {"files", {entry}}};
        if (pin)
            step["pin"] = *pin;
        return step;
    };
    Json rejected = {{"steps", {prepareWith(std::nullopt)}}};
    EXPECT_EQ(sendWithPython(live, "http", port, rejected).at(0),
              answerOf(403, messageBody("Rejected")));

    settings.autoAccept = AutoAcceptPolicy::everyone;
    settings.pin = "246810";
    live.setSettings(settings);
    Json plan = {{"steps",
                  {prepareWith(std::nullopt), prepareWith("111111"), prepareWith("111112"),
                   prepareWith("111113"), prepareWith("111114"), prepareWith("111115"),
                   prepareWith("246810")}}};
    auto lines = sendWithPython(live, "http", port, plan);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], answerOf(401, messageBody("PIN required")));
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(lines[i], answerOf(401, messageBody("Wrong PIN")));
    EXPECT_EQ(lines[6], answerOf(429, messageBody("Too many attempts")));

    // Another machine is still served; here the limiter is reset by a fresh receiver.
    LiveReceiver fresh;
    auto freshSettings = fresh.settings;
    freshSettings.pin = "246810";
    fresh.setSettings(freshSettings);
    const auto freshPort = fresh.serve(true);
    Json good = {
        {"steps",
         {prepareWith("246810"), {{"kind", "upload"}, {"id", "a"}, {"path", file.string()}}}}};
    auto sent = sendWithPython(fresh, "http", freshPort, good);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["status"], 200);
    EXPECT_EQ(sent[1], answerOf(200));
    EXPECT_EQ(testing::readText(fresh.settings.saveFolder / "a.txt"), "over plain HTTP");
}

// A second sender waits for the one-session slot while a session holds it; stopping the
// receiver must end that wait, or the parked request keeps the receiver alive for good.
TEST(ReceiveLoopbackTest, StoppingEndsARequestWaitingForTheSlot) {
    std::weak_ptr<LocalSendReceiver> gone;
    {
        LiveReceiver live;
        gone = live.receiver;
        const auto port = live.serve(true);
        const auto file = live.folder / "a.txt";
        testing::writeFile(file, "first");
        Json prepare = {{"kind", "prepare"},
                        {"files", {{{"id", "a"}, {"name", "a.txt"}, {"path", file.string()}}}}};
        Json first = {{"fingerprint", "fp-first"}, {"steps", {prepare}}};
        ASSERT_EQ(sendWithPython(live, "http", port, first).at(0)["status"], 200);

        Json second = {{"fingerprint", "fp-second"}, {"steps", {prepare}}};
        const auto folder = live.folder / "second";
        std::filesystem::create_directories(folder);
        auto waiting = std::async(std::launch::async, [&] {
            return testing::sendWithPython(folder, "http", port, second, "timeout 60 python3");
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (live.run(live.receiver->slotState()).waiters == 0 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(live.run(live.receiver->slotState()), (LocalSendReceiver::SlotState{true, 1}));

        live.stop();
        // Refused, or the connection closed under it; never left hanging.
        const auto answer = waiting.get().at(0)["status"].get<int>();
        EXPECT_TRUE(answer == 409 || answer == 0) << answer;
    }
    EXPECT_TRUE(gone.expired()) << "a parked request still holds the receiver";
}

class CurlRangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveTool("curl"))
            GTEST_SKIP() << "curl is not installed";
        port = live.serve();
        out = live.folder / "outbox";
        std::filesystem::create_directories(out);
    }

    std::string url(const Json& session, const std::string& route, const std::string& id,
                    const std::string& extra) const {
        return "'https://127.0.0.1:" + std::to_string(port) + route +
               "?sessionId=" + session["sessionId"].get<std::string>() + "&fileId=" + id +
               "&token=" + session["files"][id].get<std::string>() + extra + "'";
    }

    // POSTs `file` (nothing when empty) and gives "status body".
    std::string curl(const std::string& target, const std::filesystem::path& file = {}) const {
        const auto body = file.empty() ? std::string() : " -T " + quote(file);
        return runCommand("curl -sk -X POST" + body + " -w ' %{http_code}' " + target).output;
    }

    Json prepare(const Json& files) {
        Json plan = {
            {"tidewick",
             {{"version", 1}, {"deviceID", "curl"}, {"features", {"resume", "ranges", "verify"}}}},
            {"steps", {{{"kind", "prepare"}, {"files", files}}}}};
        auto lines = sendWithPython(live, "https", port, plan);
        return parseJson(lines.at(0)["body"].get<std::string>());
    }

    LiveReceiver live;
    std::uint16_t port = 0;
    std::filesystem::path out;
};

TEST_F(CurlRangesTest, TwoHalvesAtOnceThenFinishVerifies) {
    const auto big = out / "big.bin";
    constexpr std::int64_t half = 100 << 20;
    ASSERT_EQ(runCommand("head -c " + std::to_string(2 * half) + " /dev/urandom > " + quote(big) +
                         " && head -c " + std::to_string(half) + " " + quote(big) + " > " +
                         quote(out / "h1") + " && tail -c +" + std::to_string(half + 1) + " " +
                         quote(big) + " > " + quote(out / "h2"))
                  .status,
              0);
    const auto digest =
        runCommand("sha256sum " + quote(big) + " | cut -c1-64").output.substr(0, 64);
    auto session = prepare(
        {{{"id", "f"}, {"name", "big.bin"}, {"size", 2 * half}, {"tidewick", {{"key", "k-big"}}}}});
    ASSERT_TRUE(session.contains("sessionId")) << session.dump();
    const auto upload = "/api/localsend/v2/upload";
    auto first = std::async(std::launch::async, [&] {
        return curl(url(session, upload, "f", "&offset=0"), out / "h1");
    });
    auto second = curl(url(session, upload, "f", "&offset=" + std::to_string(half)), out / "h2");
    auto firstAnswer = first.get();
    EXPECT_TRUE(firstAnswer.ends_with(" 200")) << firstAnswer;
    EXPECT_TRUE(second.ends_with(" 200")) << second;
    EXPECT_TRUE(firstAnswer.starts_with(R"({"received":209715200})") ||
                second.starts_with(R"({"received":209715200})"))
        << "the second to end reports the whole file";
    auto finished = curl(url(session, "/api/tidewick/v1/finish", "f", "&sha256=" + digest));
    EXPECT_EQ(finished, R"({"received":209715200,"verified":true} 200)");
    EXPECT_TRUE(sameFiles(big, live.settings.saveFolder / "big.bin"));
    live.run(live.receiver->stop());  // the record of the saved file goes with it
    EXPECT_EQ(LiveReceiver::listing(live.settings.saveFolder), std::vector<std::string>{"big.bin"});
}

TEST_F(CurlRangesTest, KilledRangeIsRetriedFromWhatWasReceived) {
    const auto file = out / "cut.bin";
    constexpr std::int64_t size = 8 << 20, sent = 3 << 20;
    ASSERT_EQ(
        runCommand("head -c " + std::to_string(size) + " /dev/urandom > " + quote(file)).status, 0);
    auto session = prepare({{{"id", "c"},
                             {"name", "cut.bin"},
                             {"path", file.string()},
                             {"hash", true},
                             {"tidewick", {{"key", "k-cut"}}}}});
    ASSERT_TRUE(session.contains("sessionId")) << session.dump();
    // The sender dies after 3 MiB of its range.
    Json partial = {{"session", session},
                    {"steps",
                     {{{"kind", "partial"},
                       {"id", "c"},
                       {"path", file.string()},
                       {"offset", 0},
                       {"length", size},
                       {"send", sent}}}}};
    ASSERT_EQ(sendWithPython(live, "https", port, partial).size(), 1u);
    // Once the receiver has seen the connection go, the file waits to be continued.
    for (int i = 0; i < 500; ++i) {
        auto active = live.run(live.receiver->activeSession());
        if (active && active->files.at("c").progress == FileProgress::interrupted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto early = curl(url(session, "/api/tidewick/v1/finish", "c", ""));
    EXPECT_EQ(early, R"({"received":3145728} 409)");
    ASSERT_EQ(runCommand("tail -c +" + std::to_string(sent + 1) + " " + quote(file) + " > " +
                         quote(out / "rest"))
                  .status,
              0);
    auto rest =
        curl(url(session, "/api/localsend/v2/upload", "c", "&offset=" + std::to_string(sent)),
             out / "rest");
    EXPECT_EQ(rest, R"({"received":8388608} 200)");
    EXPECT_EQ(curl(url(session, "/api/tidewick/v1/finish", "c", "")),
              R"({"received":8388608,"verified":true} 200)");
    EXPECT_TRUE(sameFiles(file, live.settings.saveFolder / "cut.bin"));
}

// The watchdog at its default limits over a real server, on a clock that runs twenty times
// faster than the senders: an upload that trickles well below a piece a minute but steadily
// is saved after more than the idle limit; one that brings a byte a second loses its
// connection and the session with the idle limit, and the next sender is served at once.
TEST(ReceiveLoopbackTest, TheWatchdogTellsASlowUploadFromATrickleByTheBytesThatArrive) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "needs python3";
    auto time = std::make_shared<ManualTime>();
    LiveReceiver live(onTime(time));
    const auto port = live.serve();
    const auto received = live.settings.saveFolder;
    const auto startClock = [&] { return time->now(); };
    // Five seconds of the watchdog's clock every quarter of a real second, until `done`.
    auto drive = [&](const std::function<bool()>& done, int most) {
        int steps = 0;
        for (; steps < most && !done(); ++steps) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            time->advance(Seconds(5));
        }
        return steps;
    };

    // 40 KiB a real second is 2 KiB a second of the clock: 150 KiB take 75 s of it.
    const auto file = live.folder / "steady.bin";
    testing::writeFile(file, std::string(150 << 10, 's'));
    Json plan = {
        {"steps",
         {{{"kind", "prepare"},
           {"files", {{{"id", "s"}, {"name", "steady.bin"}, {"path", file.string()}}}}},
          {{"kind", "upload"}, {"id", "s"}, {"path", file.string()}, {"rate", 40 << 10}}}}};
    auto steady =
        std::async(std::launch::async, [&] { return sendWithPython(live, "https", port, plan); });
    const auto started = startClock();
    drive([&] { return steady.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
          60);
    EXPECT_GT((time->now() - started).count(), 60) << "the upload outlasted the idle limit";
    auto lines = steady.get();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["status"], 200) << lines[1];
    EXPECT_TRUE(sameFiles(file, received / "steady.bin"));
    EXPECT_EQ(live.snapshots().back().state, TransferState::finished());

    // A byte a second: cut within the idle limit (and one watchdog interval).
    testing::ChildProcess trickler({"python3",
                                    testing::sourceDir() + "/tests/e2e/hostile_senders.py",
                                    "trickle", std::to_string(port)});
    ASSERT_EQ(trickler.waitForLine("{\"ready\"", 30'000), R"({"ready": 200})");
    auto streaming = [&] {
        auto session = live.run(live.receiver->activeSession());
        return session && !session->files.at("huge").streams.empty();
    };
    for (int i = 0; i < 1000 && !streaming(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(streaming());
    const auto cutFrom = startClock();
    drive([&] { return !live.run(live.receiver->activeSession()).has_value(); }, 20);
    const auto held = (time->now() - cutFrom).count();
    EXPECT_GE(held, 60);
    EXPECT_LE(held, 70);
    EXPECT_EQ(trickler.waitForLine("{\"ended\"", 30'000), R"({"ended": "closed by the receiver"})");
    auto snapshot = live.snapshots().back();
    EXPECT_EQ(snapshot.state, TransferState::finishedWithErrors());
    EXPECT_EQ(snapshot.files.at(0).state, TransferFileState::failed("Not received"));

    const auto small = live.folder / "next.txt";
    testing::writeFile(small, "next");
    Json next = {{"fingerprint", "next-sender"},
                 {"steps",
                  {{{"kind", "prepare"},
                    {"files", {{{"id", "n"}, {"name", "next.txt"}, {"path", small.string()}}}}},
                   {{"kind", "upload"}, {"id", "n"}, {"path", small.string()}}}}};
    auto answers = sendWithPython(live, "https", port, next);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["status"], 200);
    EXPECT_EQ(answers[1]["status"], 200);
    EXPECT_EQ(LiveReceiver::listing(received), (std::vector<std::string>{"next.txt", "steady.bin"}))
        << "nothing of the trickled file";
}

// On a clock that never moves, so no idle limit can free anything: a session whose last file
// was refused, or cut off mid-body, ends with that answer, and the next sender is served at
// once instead of waiting behind it (or being told another session blocks it). A sender whose
// connection breaks while other files are still to come has gone: its session ends then too,
// with the files it never sent, instead of holding on until the idle limit.
TEST(ReceiveLoopbackTest, ARefusedOrCutFileEndsItsSessionAndTheNextSenderIsServed) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "needs python3";
    struct Case {
        std::string what;
        std::string name;      // as the first sender announces it
        Json step;             // the first sender's upload
        bool another = false;  // a second file is announced and never sent
        TransferState ended = TransferState::finishedWithErrors();
    };
    auto time = std::make_shared<ManualTime>();
    LiveReceiver live(onTime(time));
    const auto port = live.serve();
    // A folder in the save location that is a link: what lands below it is refused.
    std::filesystem::create_directories(live.folder / "elsewhere");
    std::filesystem::create_directories(live.settings.saveFolder);
    std::filesystem::create_directory_symlink(live.folder / "elsewhere",
                                              live.settings.saveFolder / "linked");
    const auto file = live.folder / "a.bin";
    testing::writeFile(file, std::string(256 << 10, 'a'));
    const std::vector<Case> cases = {
        {"refused folder",
         "linked/a.bin",
         {{"kind", "upload"}, {"id", "a"}, {"path", file.string()}}},
        {"cut mid-body",
         "a.bin",
         {{"kind", "partial"},
          {"id", "a"},
          {"path", file.string()},
          {"length", 256 << 10},
          {"send", 100 << 10}}},
        {"cut mid-body, another file to come",
         "c.bin",
         {{"kind", "partial"},
          {"id", "a"},
          {"path", file.string()},
          {"length", 256 << 10},
          {"send", 100 << 10}},
         true,
         TransferState::failed("The sender stopped responding")},
    };
    int round = 0;
    for (const auto& c : cases) {
        ++round;
        Json announced = {{{"id", "a"}, {"name", c.name}, {"path", file.string()}}};
        if (c.another)
            announced.push_back({{"id", "b"}, {"name", "b.bin"}, {"path", file.string()}});
        Json first = {{"fingerprint", "fp-first-" + std::to_string(round)},
                      {"steps", {{{"kind", "prepare"}, {"files", announced}}, c.step}}};
        auto answers = sendWithPython(live, "https", port, first);
        ASSERT_EQ(answers.size(), 2u) << c.what;
        ASSERT_EQ(answers[0]["status"], 200) << c.what;
        // The receiver settles a cut upload when it sees the connection go.
        for (int i = 0; i < 2000 && live.run(live.receiver->slotState()).taken; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(live.run(live.receiver->slotState()), (LocalSendReceiver::SlotState{false, 0}))
            << c.what;
        const auto ended = live.snapshots().back();
        EXPECT_EQ(ended.state, c.ended) << c.what;
        for (const auto& entry : ended.files)
            EXPECT_TRUE(entry.state.isFinal()) << c.what << ": " << entry.id;

        const auto small = live.folder / ("next-" + std::to_string(round) + ".txt");
        testing::writeFile(small, "next");
        Json next = {
            {"fingerprint", "fp-next-" + std::to_string(round)},
            {"steps",
             {{{"kind", "prepare"},
               {"files",
                {{{"id", "n"}, {"name", small.filename().string()}, {"path", small.string()}}}}},
              {{"kind", "upload"}, {"id", "n"}, {"path", small.string()}}}}};
        auto served =
            testing::sendWithPython(live.folder.path(), "https", port, next, "timeout 60 python3");
        ASSERT_EQ(served.size(), 2u) << c.what;
        EXPECT_EQ(served[0]["status"], 200) << c.what;
        EXPECT_EQ(served[1]["status"], 200) << c.what;
        EXPECT_EQ(testing::readText(live.settings.saveFolder / small.filename()), "next");
    }
    EXPECT_EQ(LiveReceiver::listing(live.folder / "elsewhere"), std::vector<std::string>{});
}

// A sender that queued for the slot and hung up gives its place to the next one and never
// receives the slot: the next sender is served as soon as the session before it ends.
TEST(ReceiveLoopbackTest, AWaiterThatHungUpNeverReceivesTheSlot) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "needs python3";
    auto time = std::make_shared<ManualTime>();
    LiveReceiver live(onTime(time));
    const auto port = live.serve(true);
    const auto file = live.folder / "a.txt";
    testing::writeFile(file, "first");
    auto prepareStep = [&](const std::string& id) {
        return Json{{"kind", "prepare"},
                    {"files", {{{"id", id}, {"name", id + ".txt"}, {"path", file.string()}}}}};
    };
    Json holder = {{"fingerprint", "fp-holder"}, {"steps", {prepareStep("h")}}};
    ASSERT_EQ(sendWithPython(live, "http", port, holder).at(0)["status"], 200);

    {
        // A prepare-upload sent by hand, left waiting for the slot, then the connection closed.
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string body =
            Json{
                {"info",
                 {{"alias", "Gone"},
                  {"version", "2.1"},
                  {"deviceModel", "Linux"},
                  {"deviceType", "desktop"},
                  {"fingerprint", "fp-gone"},
                  {"port", 53317},
                  {"protocol", "http"},
                  {"download", false}}},
                {"files",
                 {{"g",
                   {{"id", "g"}, {"fileName", "g.txt"}, {"size", 5}, {"fileType", "text/plain"}}}}}}
                .dump();
        const std::string request =
            "POST /api/localsend/v2/prepare-upload HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::write(socket, asio::buffer(request));
        for (int i = 0; i < 2000 && live.run(live.receiver->slotState()).waiters == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(live.run(live.receiver->slotState()), (LocalSendReceiver::SlotState{true, 1}));
        socket.close();
    }

    Json next = {
        {"fingerprint", "fp-next"},
        {"steps", {prepareStep("n"), {{"kind", "upload"}, {"id", "n"}, {"path", file.string()}}}}};
    const auto folder = live.folder / "next";
    std::filesystem::create_directories(folder);
    auto waiting = std::async(std::launch::async, [&] {
        return testing::sendWithPython(folder, "http", port, next, "timeout 60 python3");
    });
    // Whether the next sender queues before the holder's session ends or comes after, it is
    // the one served.
    live.run(live.receiver->cancelLocally(live.snapshots().at(0).id));
    auto answers = waiting.get();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["status"], 200) << answers[0];
    EXPECT_EQ(answers[1]["status"], 200) << answers[1];
    for (const auto& snapshot : live.snapshots())
        EXPECT_NE(snapshot.peer.fingerprint, "fp-gone") << "the slot went to a sender who left";
}

}  // namespace
}  // namespace tidewick
