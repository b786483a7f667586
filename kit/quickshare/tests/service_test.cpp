// The service end to end over loopback TCP with a phone written in Python, in both directions,
// on an in-memory mDNS and an injected clock; plus hostile peers and the advertising states.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <fstream>
#include <mutex>

#include "kit/common/encoding.h"
#include "kit/common/json.h"
#include "kit/common/tests/test_paths.h"
#include "kit/foundations/file_io.h"
#include "kit/quickshare/quick_share_service.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using ServicePhase = QuickShareTransferPhase::Kind;

// The in-memory mDNS: records what is published and lets the test feed browse results.
struct FakeMdns {
    // Guards the three fields below. The service calls in from runtime threads while the test
    // thread reads and sets them, so each access outside this struct takes it too.
    std::mutex lock;
    std::vector<QSServiceRecord> published;
    int failingPublishes = 0;  // the next this many publishes fail
    // Set while a browser is started and empty otherwise, which is how feed() knows that nobody is
    // listening.
    std::function<void(QSBrowseResult)> onResult;

    // Keeps a bare pointer to its owner, so the FakeMdns has to outlive the service. The fixture
    // ensures this by declaring mdns before service.
    struct Advertiser : QSServiceAdvertiser {
        FakeMdns* owner;
        explicit Advertiser(FakeMdns* owner) : owner(owner) {}
        void publish(const QSServiceRecord& record, std::function<void()> onReady,
                     std::function<void(std::string)> onFailure) override {
            bool fail;
            {
                // The lock covers the bookkeeping and is released before either callback runs. The
                // mutex is not recursive, so a callback that led back to publish() on the same
                // thread would deadlock if it were still held.
                std::lock_guard guard(owner->lock);
                // Failed attempts are recorded as well, so published.size() counts attempts and
                // not successes. The retry test depends on that.
                owner->published.push_back(record);
                fail = owner->failingPublishes > 0;
                // Counts down on a failure and stops at zero: with 3 set, the next three calls
                // fail and leave 2, 1 and 0, and the fourth succeeds.
                owner->failingPublishes -= fail ? 1 : 0;
            }
            if (fail)
                onFailure("name conflict");
            else
                onReady();
        }
    };
    struct Browser : QSServiceBrowser {
        FakeMdns* owner;
        explicit Browser(FakeMdns* owner) : owner(owner) {}
        // Once the browser is gone feed() returns false instead of calling into a search that has
        // ended.
        ~Browser() override {
            std::lock_guard guard(owner->lock);
            owner->onResult = nullptr;
        }
        // The service type and the failure callback are ignored: browsing here cannot fail, and
        // results come solely from feed().
        void start(const std::string&, std::function<void(QSBrowseResult)> result,
                   std::function<void(std::string)>) override {
            std::lock_guard guard(owner->lock);
            owner->onResult = std::move(result);
        }
    };
    QSDiscovery discovery() {
        // Both factories capture this, so the struct must stay at its address for as long as the
        // service may create advertisers or browsers.
        return {[this] { return std::make_unique<Advertiser>(this); }, [this] { return std::make_unique<Browser>(this); }};
    }
    // Plays one browse result to the service on the calling thread. False means that no browser
    // was started, so the result was lost and the test has to wait and feed again.
    bool feed(QSBrowseResult result) {
        std::function<void(QSBrowseResult)> callback;
        {
            std::lock_guard guard(lock);
            // Copied under the lock and called after it, so the callback may destroy its Browser,
            // whose destructor takes the same lock.
            callback = onResult;
        }
        if (!callback)
            return false;
        callback(std::move(result));
        return true;
    }
};

// Runs a real service on loopback whose time moves only through advance(). What the service
// reports is gathered in three vectors under one lock, and the tests wait on those vectors with
// real-time polling, since the work happens on the runtime's threads.
class QSServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuickShareService::Options options;
        options.executor = runtime.executor();
        // A strand runs the callbacks one after another, which lets tests compare statuses and
        // states by index.
        options.deliveryExecutor = asio::make_strand(runtime.executor());
        // One ManualTime is both clock and sleeper, so reading the time and waking from a sleep
        // agree. With separate objects a deadline could pass on one and not on the other.
        options.clock = time;
        options.sleeper = time;
        options.discovery = mdns.discovery();
        options.bindAddress = asio::ip::make_address("127.0.0.1");
        service = QuickShareService::create("Test Mac", [this] { return inbox(); }, options);
        // The three handlers run off the test thread and write into the fixture, hence the lock in
        // each of them.
        service->setOnUpdate([this](QuickShareTransferStatus status) {
            std::lock_guard guard(lock);
            statuses.push_back(std::move(status));
        });
        service->setOnAdvertisingStateChange([this](QuickShareService::AdvertisingState state) {
            std::lock_guard guard(lock);
            states.push_back(std::move(state));
        });
        service->setOnRequest([this](std::shared_ptr<QuickShareIncomingRequest> request) {
            std::lock_guard guard(lock);
            requests.push_back(std::move(request));
        });
    }
    void TearDown() override {
        // The service goes first, while the runtime can still run its closing work. The runtime is
        // stopped here and not left to the destructors because members die in reverse order: the
        // vectors and the lock that the handlers use would be gone before it.
        service.reset();
        runtime.stop();
    }
    // Nothing in the fixture creates this folder. A test that needs it before the first file
    // arrives makes it itself.
    fs::path inbox() const { return folder.path() / "Inbox"; }

    // Whether a new connection is closed by us at once, as when all link places are taken.
    bool refusesAConnection() {
        asio::io_context io;
        asio::ip::tcp::socket client(io);
        client.connect({asio::ip::make_address("127.0.0.1"), service->listeningPort()});
        return isClosedByUs(client);
    }
    // Bounded: a connection that keeps its place (an eviction that took another) answers false
    // after a few seconds instead of holding the test until ctest's limit.
    static bool isClosedByUs(asio::ip::tcp::socket& client) {
        // A close by the peer also counts as readable, so POLLIN covers both data and the end of
        // the stream. A timeout after 10 s or a poll error answers false.
        pollfd ready{client.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 10'000) <= 0)
            return false;
        char byte;
        std::error_code error;
        client.read_some(asio::buffer(&byte, 1), error);
        // Either ending counts as closed: TCP reports a reset instead of an orderly end when, for
        // example, the closing side still had unread data. A byte that arrives leaves the error
        // clear and gives false.
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
    // A connection from `source` (an address of 127.0.0.0/8) that sends nothing.
    std::unique_ptr<asio::ip::tcp::socket> silentFrom(asio::io_context& io, const std::string& source) {
        auto client = std::make_unique<asio::ip::tcp::socket>(io);
        client->open(asio::ip::tcp::v4());
        // Port 0 lets the kernel choose the port while the source address stays fixed. The
        // service's limit per address can then be tested from one machine.
        client->bind({asio::ip::make_address(source), 0});
        client->connect({asio::ip::make_address("127.0.0.1"), service->listeningPort()});
        return client;
    }

    void advertise() {
        // Listening starts asynchronously and the port reads 0 until then. A failed ASSERT in here
        // leaves this helper but not the calling test.
        service->startAdvertising();
        ASSERT_TRUE(eventually([&] { return service->listeningPort() != 0; }));
    }
    std::optional<QuickShareTransferStatus> lastStatus() {
        std::lock_guard guard(lock);
        if (statuses.empty())
            return std::nullopt;
        return statuses.back();
    }
    // Looks at the newest status only, so it suits phases that last. One that is soon followed by
    // another status, of this or another transfer, can be missed between two polls.
    bool reaches(ServicePhase phase) {
        return eventually([&] {
            auto status = lastStatus();
            return status && status->phase.kind == phase;
        });
    }
    // Returns the newest request, or null when none came in time. A request left from an earlier
    // transfer satisfies it at once, so tests clear the vector before they wait for a second one.
    std::shared_ptr<QuickShareIncomingRequest> waitForRequest() {
        std::shared_ptr<QuickShareIncomingRequest> request;
        eventually([&] {
            std::lock_guard guard(lock);
            if (!requests.empty())
                request = requests.back();
            return request != nullptr;
        });
        return request;
    }
    // Advances the clock one tick at a time, letting each tick run.
    // Each step waits until the woken ticks have gone back to sleep (or their links closed).
    void advance(double seconds) {
        // Moves in whole steps of 5 s and rounds up: advance(12) would move 15 s. A single large
        // jump would wake each sleeping loop once instead of once per tick.
        for (double done = 0; done < seconds; done += 5) {
            // Taken before the step as the number to get back to. With three links asleep, the
            // wait ends when three sleep again. If one of them closed, the count stays at two and
            // the wait ends after 2 s of real time.
            const auto sleeping = time->sleeperCount();
            time->advance(Seconds(5));
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (time->sleeperCount() < sleeping && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::unique_ptr<testing::BackgroundCommand> phone(const std::string& mode, const Json& config) {
        const std::string script = testing::sourceDir() + "/kit/quickshare/tests/qs_phone.py";
        std::string quoted = config.dump();
        std::string escaped;
        // Makes the JSON safe inside a single-quoted shell argument: each quote becomes end quote,
        // escaped quote, start quote. Ana's turns into Ana'\''s, which the receive test needs for
        // its phone name.
        for (char c : quoted)
            escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return std::make_unique<testing::BackgroundCommand>(testing::qsPython() + " " + script + " " + mode + " '" + escaped + "'");
    }
    // A phone that sends `file` to our port; `more` adds to its configuration.
    std::unique_ptr<testing::BackgroundCommand> phoneSending(const fs::path& file,
                                                             Json more = Json::object()) {
        Json config{{"port", service->listeningPort()}, {"files", {file.string()}}};
        // Keys in more replace those set above, so a caller can override the port or the files as
        // well as add settings.
        config.update(more);
        return phone("send", config);
    }
    static Json nextLine(testing::BackgroundCommand& command) {
        const auto line = command.readLine();
        // An empty read means that the phone has ended. It becomes an event of its own, so that
        // until() stops instead of looping on a finished process.
        if (line.empty())
            return Json{{"event", "eof"}};
        return Json::parse(line);
    }
    // Events before the wanted one are read and dropped, so callers must ask for events in the
    // order the phone prints them. It also returns on eof or error, which is why callers check a
    // field of the result.
    static Json until(testing::BackgroundCommand& command, const std::string& event) {
        for (;;) {
            Json line = nextLine(command);
            EXPECT_NE(line.value("event", ""), "error") << line.dump();
            if (line.value("event", "") == event || line.value("event", "") == "eof" ||
                line.value("event", "") == "error")
                return line;
        }
    }
    fs::path writeSourceFile(const std::string& name, std::size_t size) {
        const auto path = folder.path() / "source" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        // A repeatable pattern that depends on the size: for 10 bytes it starts 10, 249, 232. The
        // multiplier is odd, so the bytes repeat only after 256 positions, and a shifted or
        // swapped block is likely to change the hash.
        for (std::size_t i = 0; i < size; ++i)
            out.put(static_cast<char>((i * 7919 + size) & 0xFF));
        return path;
    }

    // Declared first and so removed last, after everything that may still write into it.
    testing::TempFolder folder;
    Runtime runtime{2};
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    FakeMdns mdns;
    std::shared_ptr<QuickShareService> service;
    // Guards statuses, states and requests, which the delivery callbacks fill.
    std::mutex lock;
    std::vector<QuickShareTransferStatus> statuses;
    std::vector<QuickShareService::AdvertisingState> states;
    std::vector<std::shared_ptr<QuickShareIncomingRequest>> requests;
};

// The tests that talk to the Python phone, which needs the cryptography package.
class QSPhoneServiceTest : public QSServiceTest {
protected:
    void SetUp() override {
        // The base comes first because a skip leaves out the test body but still runs TearDown,
        // which works on the fixture's service and runtime.
        QSServiceTest::SetUp();
        if (testing::qsPython().empty())
            GTEST_SKIP() << "no Python with the cryptography package (Debian python3-cryptography)";
    }
};

TEST_F(QSPhoneServiceTest, PhoneSendsFilesAndATextThatArriveCompleteUnderCleanNames) {
    advertise();
    fs::create_directories(inbox());
    // Non-blocking, so the read loop at the end stops when the queue is empty instead of waiting
    // for another event. The watch needs an existing folder, hence the create_directories before
    // it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, inbox().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);

    // Three sizes with different edges: no bytes at all, exactly 512 KiB, and 1,300,000 bytes,
    // which is two such blocks and 251,424 bytes more.
    const auto empty = writeSourceFile("empty.bin", 0);
    const auto half = writeSourceFile("half.bin", 524'288);
    const auto odd = writeSourceFile("odd.bin", 1'300'000);
    Json config{{"port", service->listeningPort()},
                {"files", {empty.string(), half.string(), odd.string()}},
                {"names", {{odd.string(), "../../x/notes:v1.bin"}}},
                {"texts", {"https://example.org/\xC3\xA9"}},
                {"name", "Pixel 9"}};
    auto sender = phone("send", config);
    const Json pin = until(*sender, "pin");
    auto request = waitForRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->senderName, "Pixel 9");
    // Both ends must arrive at the same PIN, as the user compares the two by eye.
    EXPECT_EQ(request->pin, pin.value("pin", ""));
    ASSERT_EQ(request->files.size(), 3u);
    // The request carries the name just as the phone sent it. Cleaning happens on saving: the
    // check of savedFiles below expects the folders dropped and the colon turned into a hyphen,
    // giving notes-v1.bin directly in the inbox.
    EXPECT_EQ(request->files[2].name, "../../x/notes:v1.bin");
    ASSERT_EQ(request->texts.size(), 1u);
    request->accept();
    EXPECT_EQ(until(*sender, "response").value("status", 0), 1);
    EXPECT_EQ(until(*sender, "sent").value("event", ""), "sent");
    ASSERT_TRUE(reaches(ServicePhase::completed));
    const auto done = *lastStatus();
    ASSERT_EQ(done.savedFiles.size(), 3u);
    EXPECT_EQ(done.savedFiles[2], inbox() / "notes-v1.bin");
    const std::vector<fs::path> sources{empty, half, odd};
    // Pairs by index, so this checks the order of savedFiles as well as the contents. The empty
    // file has to be there too, although no byte of it was ever sent.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(FileHasher::sha256(done.savedFiles[i]), FileHasher::sha256(sources[i]));
    ASSERT_EQ(done.receivedTexts.size(), 1u);
    EXPECT_EQ(done.receivedTexts[0].content, "https://example.org/\xC3\xA9");
    EXPECT_EQ(done.completedBytes, done.totalBytes);

    // Final names only ever appeared by a rename of a complete file.
    alignas(inotify_event) char buffer[65536];
    // Counts events other than renames on names outside the temporary prefix. Creating a file
    // under its final name, or writing to it after the rename, would raise it.
    int finalNameEvents = 0;
    int renames = 0;
    // One read returns as many whole events as fit. At the end of the queue it returns -1, which
    // ends the loop.
    for (ssize_t count; (count = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The name is present only when len is not zero; reading it otherwise would run into
            // the next record.
            const std::string name = event->len > 0 ? event->name : "";
            if (event->mask & IN_MOVED_TO)
                ++renames;
            else if (!name.starts_with(".tidewick-"))
                ++finalNameEvents;
            // Records vary in length: len counts the name with its padding, so a fixed step would
            // land in the middle of a name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(renames, 3) << finalNameEvents;
    EXPECT_EQ(finalNameEvents, 0);
}

TEST_F(QSPhoneServiceTest, DeclineAndDecisionTimeoutAnswerThePhone) {
    advertise();
    const auto file = writeSourceFile("a.txt", 100);
    {
        auto sender = phoneSending(file);
        auto request = waitForRequest();
        ASSERT_TRUE(request);
        request->decline();
        EXPECT_EQ(until(*sender, "response").value("status", 0), 2);
        ASSERT_TRUE(reaches(ServicePhase::declined));
    }
    {
        // Without this waitForRequest() would hand back the declined request at once.
        requests.clear();
        auto sender = phoneSending(file);
        auto request = waitForRequest();
        ASSERT_TRUE(request);
        // Brackets the decision limit: at 55 s the request is still open, at 65 s it has been
        // answered for the user.
        advance(55);
        EXPECT_FALSE(request->isAnswered());
        advance(10);
        // The phone is told 5 for a timeout, as against 2 for a refusal above and 1 for an
        // acceptance in the first test.
        EXPECT_EQ(until(*sender, "response").value("status", 0), 5);
        ASSERT_TRUE(reaches(ServicePhase::failed));
        EXPECT_EQ(lastStatus()->phase.error, QuickShareError::timedOut());
        EXPECT_TRUE(request->isAnswered());
        request->accept();  // too late: nothing happens
    }
    // Neither transfer was accepted, so the inbox must be missing or empty, with no temporary file
    // left behind.
    EXPECT_FALSE(fs::exists(inbox()) && !fs::is_empty(inbox()));
}

TEST_F(QSPhoneServiceTest, PhoneThatScannedOurCodeReceivesTheFiles) {
    const auto first = writeSourceFile("photo.jpg", 700'000);
    const auto second = writeSourceFile("empty.apk", 0);
    // An empty list and a folder are both refused by an exception before any offer exists, so
    // neither leaves a status behind.
    EXPECT_THROW(service->prepareSend({}), QuickShareError);
    EXPECT_THROW(service->prepareSend({folder.path()}), QuickShareError);
    const auto offer = service->prepareSend({first, second});
    // The host Android's Quick Share claims for QR offers, so a phone's camera opens it there.
    const std::string key = testing::expectQRCodeAddress(offer.qrCodeURL);
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(reaches(ServicePhase::waitingForScan));
    // The search starts asynchronously, and a result fed before onResult is set would be lost.
    ASSERT_TRUE(eventually([&] { std::lock_guard g(mdns.lock); return mdns.onResult != nullptr; }));

    fs::create_directories(folder.path() / "phone");
    // This phone's advertisement does not match the code. It is fed first, so a service that took
    // the first result it saw would connect to it and fail the test.
    auto stranger = phone("receive", Json{{"keyData", key}, {"mode", "wrong"}, {"acceptTimeout", 3}, {"outDir", (folder.path() / "phone").string()}});
    // The first line a receiving phone prints is its own advertisement, with instance, port and
    // TXT entry. The test passes it on by hand in place of real mDNS.
    const Json strangerAd = nextLine(*stranger);
    mdns.feed({strangerAd["instance"], "127.0.0.1", strangerAd["port"].get<std::uint16_t>(), {strangerAd["txt"]}});
    auto scanner = phone("receive", Json{{"keyData", key}, {"mode", "name"}, {"hiddenName", "Ana's Pixel"},
                                         {"outDir", (folder.path() / "phone").string()}});
    const Json ad = nextLine(*scanner);
    ASSERT_TRUE(ad.contains("port")) << ad.dump();
    ASSERT_TRUE(mdns.feed({ad["instance"], "127.0.0.1", ad["port"].get<std::uint16_t>(), {ad["txt"]}}));
    // Read before "done", because until() would drop this event on the way to the later one.
    EXPECT_TRUE(until(*scanner, "signature").value("ok", false));
    const Json done = until(*scanner, "done");
    ASSERT_TRUE(reaches(ServicePhase::completed));
    const auto status = *lastStatus();
    EXPECT_EQ(status.id, offer.id);
    // The name given to the phone as hiddenName must come back as the peer's name, apostrophe
    // included.
    EXPECT_EQ(status.peerName, "Ana's Pixel");
    EXPECT_EQ(status.direction, QuickShareDirection::outgoing);
    EXPECT_EQ(done["sha256"]["photo.jpg"], FileHasher::sha256(first));
    EXPECT_EQ(done["sha256"]["empty.apk"], FileHasher::sha256(second));
    // The stranger was never contacted.
    EXPECT_EQ(until(*stranger, "unused").value("event", ""), "unused");
}

TEST_F(QSServiceTest, NewOfferCancelsTheOldAndCancelWithdrawsIt) {
    const auto file = writeSourceFile("a.bin", 10);
    const auto one = service->prepareSend({file});
    const auto two = service->prepareSend({file});
    // Three statuses in order: the first offer waits, the first offer is cancelled, the second
    // offer waits. The cancellation has to come before the new offer is announced.
    ASSERT_TRUE(eventually([&] { std::lock_guard g(lock); return statuses.size() == 3; }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(statuses[0].id, one.id);
        EXPECT_EQ(statuses[1].id, one.id);
        EXPECT_EQ(statuses[1].phase.kind, ServicePhase::cancelled);
        EXPECT_EQ(statuses[2].id, two.id);
        EXPECT_EQ(statuses[2].phase.kind, ServicePhase::waitingForScan);
        EXPECT_EQ(statuses[2].totalBytes, 10);
    }
    service->cancel(two.id);
    // Cancelling twice must publish once, so the count below is 4 and not 5.
    service->cancel(two.id);
    ASSERT_TRUE(reaches(ServicePhase::cancelled));
    // A round through the executor gives work queued by the second cancel a chance to run before
    // the statuses are counted.
    runBlocking(runtime.executor(), []() -> asio::awaitable<void> { co_return; }());
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(statuses.size(), 4u);
    }

    // The QR page's host is a setting.
    QuickShareService::Options options;
    options.executor = runtime.executor();
    options.deliveryExecutor = asio::make_strand(runtime.executor());
    options.discovery = mdns.discovery();
    options.qrPageHost = "qr.example.org";
    // A second service beside the first. It only builds an offer, so the manual clock and the
    // loopback address are not set for it.
    auto other = QuickShareService::create(
        "Other Mac", [this] { return inbox(); }, options);
    testing::expectQRCodeAddress(other->prepareSend({file}).qrCodeURL, "qr.example.org");
}

TEST_F(QSServiceTest, AdvertisingStatesRetriesAndRenames) {
    using Kind = QuickShareService::AdvertisingState::Kind;
    // Copies the kinds under the lock, so that comparisons work on a snapshot while the service
    // goes on reporting.
    auto kinds = [&] {
        std::lock_guard guard(lock);
        std::vector<Kind> out;
        for (const auto& state : states)
            out.push_back(state.kind);
        return out;
    };
    advertise();
    // Starting again while already on, and setting the name it already has two lines further on,
    // must change nothing: the checks below allow two publishes and four states in all.
    service->startAdvertising();
    ASSERT_TRUE(eventually([&] { return kinds().size() >= 2; }));
    service->setDeviceName("Test Mac");
    service->setDeviceName("Other Mac");
    ASSERT_TRUE(eventually([&] { return kinds().size() >= 4; }));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::starting, Kind::on, Kind::starting, Kind::on}));
    {
        std::lock_guard guard(mdns.lock);
        ASSERT_EQ(mdns.published.size(), 2u);
        EXPECT_EQ(mdns.published[0].type, "_FC9F5ED42C8A._tcp");
        EXPECT_NE(mdns.published[0].txt, mdns.published[1].txt);
        // The name is read back from the second record's TXT entry. The first two characters are a
        // prefix and are cut off before the base64url decoding.
        const auto info = QSEndpointInfo::fromData(*base64URLDecoded(mdns.published[1].txt[0].substr(2)));
        EXPECT_EQ(info.name, "Other Mac");
        // Covers the publish for the next rename and the first two retries. These are attempts 3,
        // 4 and 5, so attempt 6 is the one that succeeds.
        mdns.failingPublishes = 3;
    }
    service->setDeviceName("Third");
    ASSERT_TRUE(eventually([&] { return kinds().size() >= 6; }));
    EXPECT_EQ(kinds()[5], Kind::failed);
    // Every 5 s a retry; the two that fail as before announce nothing (no "starting" either),
    // the one that succeeds announces "on".
    for (std::size_t publishes = 4; publishes <= 6; ++publishes) {
        // The clock may move only once the retry is asleep. Moved earlier, the step would be lost
        // and the retry would wait for another 5 s that never come. No link is open, so the retry
        // is the sole sleeper.
        ASSERT_TRUE(eventually([&] { return time->sleeperCount() == 1; }));  // the retry waits
        advance(5);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(mdns.lock);
            return mdns.published.size() == publishes;
        }));
    }
    ASSERT_TRUE(eventually([&] { return kinds().size() >= 7; }));
    // Six publishes give seven states: two for each of the first three, then a single "on" from
    // the last retry.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::starting, Kind::on, Kind::starting, Kind::on,
                                          Kind::starting, Kind::failed, Kind::on}));
    service->stopAdvertising();
    ASSERT_TRUE(eventually([&] { return kinds().size() >= 8; }));
    EXPECT_EQ(kinds()[7], Kind::off);
}

// The Python helper is not needed: plain clients that never finish the handshake. One address
// holds two places: its third connection takes the place of its first.
TEST_F(QSServiceTest, SilentPeersAreFailedAndOneAddressHoldsTwoPlaces) {
    advertise();
    // Declared before the sockets so that it is destroyed after them, as a socket must not outlive
    // its io_context.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(silentFrom(io, "127.0.0.2"));
        // The expected counts are 1, 2 and 2. The third wait can be met before the service has
        // seen the connection, so it is the check that the first socket was closed that proves the
        // exchange.
        ASSERT_TRUE(eventually([&] { return service->openLinkCount() == std::min<std::size_t>(i + 1, 2); }));
    }
    ASSERT_TRUE(isClosedByUs(*clients.front())) << "the address's first connection kept its place";
    clients.erase(clients.begin());
    clients.push_back(silentFrom(io, "127.0.0.3"));
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 3; }));
    // Brackets the handshake deadline: all three links are still open at 20 s and gone at 25 s.
    advance(20);
    EXPECT_EQ(service->openLinkCount(), 3u);
    advance(5);
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 0; }));
    // One status for the connection that was pushed out and three for those that ran into the
    // deadline. All four carry the same error.
    ASSERT_TRUE(eventually([&] { std::lock_guard guard(lock); return statuses.size() == 4; }));
    std::lock_guard guard(lock);
    ASSERT_EQ(statuses.size(), 4u);
    for (const auto& status : statuses)
        EXPECT_EQ(status.phase.error, QuickShareError::handshakeFailed());
}

// A link still open when the service goes must not stay asleep on the clock: its tick loop
// holds the clock, and the clock holds the loop.
TEST_F(QSServiceTest, AServiceThatGoesStopsTheTicksOfItsOpenLinks) {
    advertise();
    asio::io_context io;
    const auto client = silentFrom(io, "127.0.0.2");
    // Waits for the sleeper as well as the link. Without it the service could go before the tick
    // loop had gone to sleep, and the check below would pass without testing anything.
    ASSERT_TRUE(
        eventually([&] { return service->openLinkCount() == 1 && time->sleeperCount() == 1; }));
    // The runtime keeps running, so the cancelled sleep can finish. The later reset in TearDown
    // then finds an empty pointer, which is harmless.
    service.reset();
    EXPECT_TRUE(eventually([&] { return time->sleeperCount() == 0; }));
}

// Four silent connections from four addresses hold every place; a phone that comes then takes
// the place of the oldest of them and is served, and the three others keep theirs.
TEST_F(QSPhoneServiceTest, AtTheCapAPhoneTakesThePlaceOfTheOldestLinkInItsHandshake) {
    advertise();
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(silentFrom(io, "127.0.0." + std::to_string(2 + i)));
        ASSERT_TRUE(eventually([&] { return service->openLinkCount() == std::size_t(i + 1); }));
    }
    const auto file = writeSourceFile("through.bin", 300'000);
    auto sender = phoneSending(file);
    auto request = waitForRequest();
    ASSERT_TRUE(request);
    ASSERT_TRUE(isClosedByUs(*silent.front())) << "the oldest silent link kept its place";
    // Still four: three silent links and the phone. The clock has not moved, so none of them can
    // have left through the handshake deadline.
    EXPECT_EQ(service->openLinkCount(), 4u);
    request->accept();
    EXPECT_EQ(until(*sender, "sent").value("event", ""), "sent");
    ASSERT_TRUE(reaches(ServicePhase::completed));
    EXPECT_EQ(FileHasher::sha256(inbox() / "through.bin"), FileHasher::sha256(file));
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

// Resident and peak resident memory of this process, in MiB.
std::pair<double, double> qsResidentMiB() {
    // The kernel gives these values in kB after a six-character label: "VmRSS: 20480 kB" becomes
    // 20 MiB, as stod skips the blanks and stops at the unit. A missing line leaves 0.
    std::ifstream status("/proc/self/status");
    double rss = 0;
    double peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            rss = std::stod(line.substr(6)) / 1024;
        else if (line.starts_with("VmHWM:"))
            peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

TEST_F(QSPhoneServiceTest, HostilePeersStayBoundedAndAnHonestPhoneIsServed) {
    advertise();
    const auto before = qsResidentMiB();
    // Four links each make us hold a whole 16 MiB frame; a fifth connection is refused.
    std::vector<std::unique_ptr<testing::BackgroundCommand>> bigFrames;
    for (int i = 0; i < 4; ++i) {
        // A separate source address for each, because from a single address the third would push
        // out the first and four frames would never be held together.
        bigFrames.push_back(phone("hostile", Json{{"port", service->listeningPort()},
                                                  {"kind", "bigframe"},
                                                  {"source", "127.0.0." + std::to_string(2 + i)}}));
        EXPECT_EQ(until(*bigFrames.back(), "sent").value("event", ""), "sent");
    }
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 4; }));
    // Measured while all four links are open, so that the frames they sent can show in the figure.
    const auto holding = qsResidentMiB();
    // They never finish the handshake and are dropped at its deadline.
    advance(25);
    for (auto& peer : bigFrames)
        EXPECT_EQ(until(*peer, "closed").value("event", ""), "closed");
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 0; }));

    // A peer that piles up bytes payloads is cut off while an honest phone sends its file.
    auto piler = phone("hostile", Json{{"port", service->listeningPort()}, {"kind", "payloads"}});
    const auto file = writeSourceFile("honest.bin", 1'300'000);
    auto sender = phoneSending(file);
    auto request = waitForRequest();
    ASSERT_TRUE(request);
    request->accept();
    EXPECT_EQ(until(*sender, "sent").value("event", ""), "sent");
    const Json piled = until(*piler, "closed");
    EXPECT_LE(piled.value("sent", 0), 40 * 1'048'576);
    // Searches all statuses for this request's id. The piler's link can end after the honest
    // transfer, and then the last status would be about the wrong peer.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return std::any_of(statuses.begin(), statuses.end(), [&](const QuickShareTransferStatus& status) {
            return status.id == request->id && status.phase.kind == ServicePhase::completed;
        });
    }));
    EXPECT_EQ(FileHasher::sha256(inbox() / "honest.bin"), FileHasher::sha256(file));
    const auto after = qsResidentMiB();
    std::cout << "[ memory   ] resident before " << before.first << " MiB, holding four 16 MiB frames "
              << holding.first << " MiB, peak " << after.second << " MiB\n";
    RecordProperty("peakResidentMiB", static_cast<int>(after.second));
    // The peak is the highest value in the life of the process and does not fall again, so reading
    // it once at the end also covers the four frames, 64 MiB together. The bound leaves wide room
    // above that.
    EXPECT_LT(after.second - before.second, 512.0);
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

TEST_F(QSPhoneServiceTest, CancelBeforeTheAnswerDeclinesAndACompletedLinkIsClosedByUs) {
    advertise();
    const auto file = writeSourceFile("k.bin", 2000);
    {
        auto sender = phoneSending(file);
        auto request = waitForRequest();
        ASSERT_TRUE(request);
        // Cancelling a request that has no answer yet counts as declining it: the phone gets the
        // same status 2 as after decline().
        service->cancel(request->id);
        EXPECT_EQ(until(*sender, "response").value("status", 0), 2);
        ASSERT_TRUE(reaches(ServicePhase::declined));
        EXPECT_TRUE(request->isAnswered());
    }
    requests.clear();
    // A phone that keeps the connection open after the last byte is disconnected 5 to 10 s later.
    auto sender = phoneSending(file, {{"stay", true}});
    auto request = waitForRequest();
    ASSERT_TRUE(request);
    request->accept();
    ASSERT_TRUE(reaches(ServicePhase::completed));
    // Taken once the transfer has completed, as the number that closing the link must not change.
    const auto published = [&] { std::lock_guard guard(lock); return statuses.size(); }();
    // Two ticks, which covers the whole span of 5 to 10 s whatever the moment of completion within
    // a tick.
    advance(10);
    EXPECT_EQ(until(*sender, "disconnected").value("event", ""), "disconnected");
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 0; }));
    std::lock_guard guard(lock);
    EXPECT_EQ(statuses.size(), published);  // a finished status is never published again
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

// Peers that pass the handshake and then trickle one frame (our keep-alives are their clock).
class QSTrickleTest : public QSPhoneServiceTest {
protected:
    // Starts a peer that announces a frame of the given size and adds a byte after every so many
    // of our keep-alives; 0 and 0 send no frame bytes. It returns once the peer reports that it
    // has started, so the link is there before a test moves the clock.
    std::unique_ptr<testing::BackgroundCommand> trickler(int frame, int every) {
        // Each from an address of its own: one address holds two places.
        auto peer = phone("hostile", Json{{"port", service->listeningPort()},
                                          {"kind", "trickle"},
                                          {"frame", frame},
                                          {"every", every},
                                          {"source", "127.0.0." + std::to_string(2 + ++tricklers_)}});
        EXPECT_EQ(until(*peer, "started").value("event", ""), "started");
        return peer;
    }
    // Counts statuses and not links. A finished status is not published again, so each failed link
    // of that name adds one.
    std::size_t failedCount(const std::string& peerName, const QuickShareError& error) {
        std::lock_guard guard(lock);
        return static_cast<std::size_t>(
            std::count_if(statuses.begin(), statuses.end(), [&](const auto& status) {
                return status.peerName == peerName && status.phase.kind == ServicePhase::failed &&
                       status.phase.error == error;
            }));
    }
    int tricklers_ = 0;
};

TEST_F(QSTrickleTest, KeepAlivesGoOutEverySecondTickUntilTheIdleLimit) {
    advertise();
    auto peer = trickler(0, 0);
    // Twelve ticks of 5 s: the link is still open at 60 s and closed for idleness on the
    // thirteenth, at 65 s.
    advance(60);
    EXPECT_EQ(service->openLinkCount(), 1u);
    advance(5);
    const Json closed = until(*peer, "closed");
    EXPECT_EQ(closed.value("keepalives", -1), 6);  // ticks 2, 4 … 12; tick 13 ends the link
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 0; }));
    EXPECT_EQ(failedCount("Trickle", QuickShareError::timedOut()), 1u);
}

TEST_F(QSTrickleTest, PeersThatTrickleAFrameLoseTheirPlaceAndHonestPhonesKeepTheirs) {
    advertise();
    // Three peers announce a 1,000-byte frame and add one byte to it every 50 s.
    std::vector<std::unique_ptr<testing::BackgroundCommand>> tricklers;
    for (int i = 0; i < 3; ++i)
        tricklers.push_back(trickler(1000, 5));
    // An honest phone waits for the user's answer meanwhile and sends nothing.
    const auto waitingFile = writeSourceFile("waiting.bin", 700'000);
    auto waiting = phoneSending(waitingFile);
    // Kept in a variable of its own because requests is cleared further down, before the
    // newcomer's request is awaited.
    const auto waitingRequest = waitForRequest();
    ASSERT_TRUE(waitingRequest);
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 4; }));
    EXPECT_TRUE(refusesAConnection()) << "a fifth connection was let in beside four links past their handshake";

    // Long enough to drop a peer stuck in an unfinished frame, yet below the 55 s at which an
    // unanswered request is still open, so the waiting phone must stay.
    advance(50);
    ASSERT_TRUE(eventually([&] { return service->openLinkCount() == 1; }));
    // The links end before the first extra byte is out. The default of -1 keeps a missing field
    // from passing as zero.
    for (auto& peer : tricklers)
        EXPECT_EQ(until(*peer, "closed").value("trickled", -1), 0);
    EXPECT_EQ(failedCount("Trickle", QuickShareError::timedOut()), 3u);

    // The freed places take new phones, and the phone that waited is served too.
    {
        std::lock_guard guard(lock);
        requests.clear();
    }
    const auto newFile = writeSourceFile("new.bin", 1'300'000);
    auto newcomer = phoneSending(newFile);
    const auto newRequest = waitForRequest();
    ASSERT_TRUE(newRequest);
    newRequest->accept();
    waitingRequest->accept();
    EXPECT_EQ(until(*newcomer, "sent").value("event", ""), "sent");
    EXPECT_EQ(until(*waiting, "sent").value("event", ""), "sent");
    // Two transfers finish in either order, so completed statuses are counted; the last one alone
    // would not show that both are done.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return std::count_if(statuses.begin(), statuses.end(), [](const auto& status) {
                   return status.phase.kind == ServicePhase::completed;
               }) == 2;
    }));
    EXPECT_EQ(FileHasher::sha256(inbox() / "new.bin"), FileHasher::sha256(newFile));
    EXPECT_EQ(FileHasher::sha256(inbox() / "waiting.bin"), FileHasher::sha256(waitingFile));
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

// Lowers this process's soft descriptor limit for one scope; the phone started meanwhile
// inherits it.
class DescriptorLimit {
public:
    // Lowers the soft limit only and caps it at the hard one, since a soft limit above the hard
    // one is refused. The hard limit stays, so the destructor can raise the soft one again without
    // privileges.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would restore the limit a second time, possibly while another scope still relies on
    // the lowered one.
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

TEST_F(QSPhoneServiceTest, MorePhotosThanTheDescriptorLimitAllArrive) {
    advertise();
    // More than the 1,024 descriptors allowed below, so holding one open per file on either side
    // would fail before the end.
    constexpr int count = 1100;
    const auto photos = folder.path() / "photos";
    fs::create_directories(photos);
    auto photoName = [](int number) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", number);
        return std::string(name);
    };
    // Each photo has its own name and length in it: number 1 has 13 bytes and number 1100 has
    // 1,112, so swapped files would show in the hashes.
    for (int number = 1; number <= count; ++number)
        std::ofstream(photos / photoName(number), std::ios::binary)
            << photoName(number) << std::string(number, 'x');

    // Set before the phone starts, because a child process takes over the limit in force at its
    // start. It covers the service too, which runs in this process.
    const DescriptorLimit limit(1024);
    auto sender =
        phone("send", Json{{"port", service->listeningPort()}, {"folder", photos.string()}});
    auto request = waitForRequest();
    ASSERT_TRUE(request);
    ASSERT_EQ(request->files.size(), static_cast<std::size_t>(count));
    request->accept();
    EXPECT_EQ(until(*sender, "sent").value("event", ""), "sent");
    ASSERT_TRUE(reaches(ServicePhase::completed));
    const auto done = *lastStatus();
    ASSERT_EQ(done.savedFiles.size(), static_cast<std::size_t>(count));
    // Samples the first, a late and the last photo. Index number - 1 also shows that savedFiles
    // follows the order of the names.
    for (const int number : {1, 1018, count}) {
        EXPECT_EQ(done.savedFiles[static_cast<std::size_t>(number - 1)],
                  inbox() / photoName(number));
        EXPECT_EQ(FileHasher::sha256(inbox() / photoName(number)),
                  FileHasher::sha256(photos / photoName(number)));
    }
    // Exactly one entry per photo: no temporary file is left, and none was saved twice under
    // another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(inbox()), fs::directory_iterator()), count);
}

}  // namespace
}  // namespace tidewick
