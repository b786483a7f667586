// mDNS through a real avahi-daemon on a private system bus, inside a network namespace the
// test creates (avahi_namespace.sh). The outer test starts this program again inside it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "kit/common/json.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/test_paths.h"
#include "kit/foundations/file_io.h"
#include "kit/quickshare/avahi_discovery.h"

#include <avahi-common/error.h>
#include "kit/quickshare/quick_share_service.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
// Tells the two halves of the namespace test apart. The outer test sets it for the child and skips
// itself when it finds it, so it can't start itself endlessly; Inner skips when it is missing.
constexpr const char* avahiInnerVariable = "TIDEWICK_QS_AVAHI_INSIDE";

// A missing daemon says what the person can do, in the desktop's words; other errors keep
// Avahi's text.
TEST(QSAvahiTest, ErrorTexts) {
    EXPECT_EQ(avahiErrorText(AVAHI_ERR_NO_DAEMON),
              "Quick Share needs the Avahi service (avahi-daemon), which isn't running. Install "
              "the avahi-daemon package or start its service, then turn Quick Share on again.");
    EXPECT_EQ(avahiErrorText(AVAHI_ERR_TIMEOUT), "mDNS: Timeout reached");
}

// Where the system bus's socket is missing the advertiser and the browser say the daemon is
// not running, as the bus connection itself would.
TEST(QSAvahiTest, AMissingSystemBusIsADaemonThatIsNotRunning) {
    testing::TempFolder folder;
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied at once, because setenv may invalidate the pointer that getenv returned. After that,
    // saved is only tested for null.
    const std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (folder.path() / "missing").string()).c_str(), 1);
    // The callbacks fill this vector without a lock and it is compared without waiting, so both
    // errors must be reported before publish() and start() return.
    std::vector<std::string> failures;
    const auto discovery = avahiDiscovery();
    auto advertiser = discovery.makeAdvertiser();
    advertiser->publish(
        {"name", "_test._tcp", 1, {}}, [] {}, [&](std::string text) { failures.push_back(text); });
    auto browser = discovery.makeBrowser();
    browser->start(
        "_test._tcp", [](QSBrowseResult) {}, [&](std::string text) { failures.push_back(text); });
    // A variable that was not set is removed again, not set to an empty string, so later tests in
    // this process see the environment they started with.
    if (saved)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Exactly two entries: one from the advertiser and one from the browser. A repeated report
    // from either would fail as well.
    EXPECT_EQ(failures, std::vector<std::string>(2, avahiErrorText(AVAHI_ERR_NO_DAEMON)));
}

TEST(QSAvahiTest, AdvertisesAndBrowsesInsideANetworkNamespace) {
    if (std::getenv(avahiInnerVariable) != nullptr)
        GTEST_SKIP() << "already inside the namespace";
    if (testing::qsPython().empty())
        GTEST_SKIP() << "no Python with the cryptography package (Debian python3-cryptography)";
    const std::string script = testing::sourceDir() + "/kit/quickshare/tests/avahi_namespace.sh";
    // The link names the running binary itself, however the test was started, so the child runs
    // the same build.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto run = testing::runCommand("env " + std::string(avahiInnerVariable) + "=1 sh " + script + " " + self +
                                         " --gtest_filter=QSAvahiTest.Inner 2>&1");
    // Status 77 is read as "can't run here" and becomes a skip. Other non-zero statuses reach the
    // check below and fail.
    if (run.status == 77)
        GTEST_SKIP() << "no network namespace with avahi here: " << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    // Status 0 alone proves little, since gtest also exits with 0 when the filtered test skipped
    // itself. A skip would be reported as 0 passed tests, not 1.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(QSAvahiTest, Inner) {
    if (std::getenv(avahiInnerVariable) == nullptr)
        GTEST_SKIP() << "runs only inside the namespace";
    Runtime runtime(2);
    QuickShareService::Options options;
    options.executor = runtime.executor();
    // The strand runs callbacks one at a time, but still on the runtime's threads while the test
    // body reads the same vectors on its own. The mutex below is needed for that.
    options.deliveryExecutor = asio::make_strand(runtime.executor());
    options.discovery = avahiDiscovery();
    testing::TempFolder folder;
    auto service = QuickShareService::create("Namespace Mac", [&] { return folder.path(); }, options);
    std::mutex lock;
    std::vector<QuickShareService::AdvertisingState> states;
    std::vector<QuickShareTransferStatus> statuses;
    service->setOnAdvertisingStateChange([&](QuickShareService::AdvertisingState state) {
        std::lock_guard guard(lock);
        states.push_back(state);
    });
    service->setOnUpdate([&](QuickShareTransferStatus status) {
        std::lock_guard guard(lock);
        statuses.push_back(status);
    });
    service->startAdvertising();
    // Waits for any state other than starting, not for on, so a failed start ends the wait and the
    // next assertion can print its error.
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard guard(lock);
        return !states.empty() && states.back().kind != QuickShareService::AdvertisingState::Kind::starting;
    }));
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(states.back().kind, QuickShareService::AdvertisingState::Kind::on)
            << (states.back().error ? states.back().error->what() : "");
    }

    // avahi-browse lists our instance with its port and TXT record.
    const std::string instance = QSEndpointInfo::serviceName(service->endpointID());
    std::string txt;
    ASSERT_TRUE(testing::eventually([&] {
        // The options resolve each service, print lines split by semicolons, and exit after the
        // current list instead of watching on.
        const auto browse = testing::runCommand("avahi-browse -rpt _FC9F5ED42C8A._tcp 2>/dev/null");
        std::istringstream lines(browse.output);
        for (std::string line; std::getline(lines, line);) {
            // Resolved entries begin with "=", and only they carry port and TXT. The semicolons on
            // both sides make the instance match as a whole column.
            if (!line.starts_with("=") || line.find(";" + instance + ";") == std::string::npos)
                continue;
            EXPECT_NE(line.find(";" + std::to_string(service->listeningPort()) + ";"), std::string::npos) << line;
            const auto quote = line.find("\"n=");
            // The TXT string is printed in quotes, and the slice drops both. With the opening
            // quote at 10 and the closing one at 15, it starts at 11 and takes 15 - 10 - 1 = 4
            // characters.
            if (quote != std::string::npos)
                txt = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
            // An entry listed without its TXT value gives false here, and the browse is repeated.
            return !txt.empty();
        }
        return false;
    }));
    // Python reads the endpoint info back from the TXT value.
    const auto decoded = testing::runCommand(
        testing::qsPython() + " -c 'import base64,sys; v=sys.argv[1][2:]; d=base64.urlsafe_b64decode(v+\"=\"*(-len(v)%4)); "
        "print((d[0]>>1)&7, d[18:18+d[17]].decode())' '" + txt + "'");
    // The script cuts off "n=" and restores the padding: a 42-character value gets two "=" signs.
    // Bits 1 to 3 of the first byte hold the device type, 3 for a laptop. After that byte and 16
    // metadata bytes, index 17 is the name's length and the name starts at 18.
    EXPECT_EQ(decoded.output, "3 Namespace Mac\n");

    // Our browser finds a phone that scanned the offer, announced by avahi-publish.
    const auto file = folder.path() / "out" / "doc.pdf";
    fs::create_directories(file.parent_path());
    { std::ofstream(file) << std::string(100'000, 'q'); }
    const auto offer = service->prepareSend({file});
    // The 4 skips "key=" itself. Everything up to the end of the URL is taken, so the key has to
    // be its last part.
    const std::string key = offer.qrCodeURL.substr(offer.qrCodeURL.find("key=") + 4);
    fs::create_directories(folder.path() / "phone");
    const std::string script = testing::sourceDir() + "/kit/quickshare/tests/qs_phone.py";
    const Json config{{"keyData", key}, {"mode", "token"}, {"bind", "0.0.0.0"},
                      {"outDir", (folder.path() / "phone").string()}};
    testing::BackgroundCommand phone(testing::qsPython() + " " + script + " receive '" + config.dump() + "'");
    // The script's first line carries its instance name, port and TXT value, so it must be read
    // before anything can be published.
    const Json ad = Json::parse(phone.readLine());
    // The shell puts avahi-publish in the background and prints its process ID as the only line.
    // With exec, that ID belongs to avahi-publish itself and not to a shell around it, so the kill
    // below ends the right process.
    testing::BackgroundCommand publisher("exec avahi-publish -s " + ad["instance"].get<std::string>() +
                                         " _FC9F5ED42C8A._tcp " + std::to_string(ad["port"].get<int>()) + " " +
                                         ad["txt"].get<std::string>() + " >/dev/null 2>&1 & echo $!");
    const std::string publisherPid = publisher.readLine();
    Json last;
    // An empty line also ends the loop. last then still holds the event before it, which the
    // assertion below prints.
    for (std::string line; !(line = phone.readLine()).empty();) {
        last = Json::parse(line);
        if (last.value("event", "") == "done" || last.value("event", "") == "error")
            break;
    }
    (void)testing::runCommand("kill " + publisherPid);
    ASSERT_EQ(last.value("event", ""), "done") << last.dump();
    EXPECT_EQ(last["sha256"]["doc.pdf"], FileHasher::sha256(file));
    // The phone may report done before our own last update has been delivered, so the completed
    // phase is waited for.
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard guard(lock);
        return !statuses.empty() && statuses.back().phase.kind == QuickShareTransferPhase::Kind::completed;
    }));
    // The service works on the runtime's executors, so it is released before the runtime stops.
    service.reset();
    runtime.stop();
}

}  // namespace
}  // namespace tidewick
