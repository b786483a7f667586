// Sending with the kit's real service through Avahi, inside a network namespace with its own
// system bus and avahi-daemon (the kit's avahi_namespace.sh; the outer test starts this program
// again inside it): the send panel's QR code, read back from the window's pixels by zbarimg,
// is the offer's URL on the page Android's Quick Share opens, and the kit tests' Python phone that
// uses its key receives the file.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>

#include "app/quickshare/tests/quick_share_test_support.h"
#include "kit/common/json.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/test_paths.h"
#include "kit/foundations/file_io.h"
#include "kit/quickshare/avahi_discovery.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
constexpr const char* insideVariable = "TIDEWICK_QS_APP_INSIDE";

TEST(QuickShareLive, SendViewQRCodeReachesAPhone) {
    if (std::getenv(insideVariable) != nullptr)
        GTEST_SKIP() << "already inside the namespace";
    if (tidewick::testing::runCommand("/usr/bin/python3 -c 'import cryptography' 2>/dev/null").status != 0)
        GTEST_SKIP() << "no Python with the cryptography package (Debian python3-cryptography)";
    const std::string script = tidewick::testing::sourceDir() + "/kit/quickshare/tests/avahi_namespace.sh";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto run = tidewick::testing::runCommand("env " + std::string(insideVariable) +
                                                   "=1 QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 sh " + script + " " + self +
                                                   " --gtest_filter=QuickShareLive.Inside 2>&1");
    if (run.status == 77)
        GTEST_SKIP() << "no network namespace with avahi here: " << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(QuickShareLive, Inside) {
    if (std::getenv(insideVariable) == nullptr)
        GTEST_SKIP() << "runs only inside the namespace";
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    QuickShareFolderBox box{folder / "inbox"};
    UserDefaults defaults(folder / "defaults.json");
    QuickShareController::Dependencies deps;
    deps.defaults = &defaults;
    deps.deviceName = "Namespace Desk";
    deps.folder = &box;
    deps.makeService = [](std::string name, std::function<fs::path()> inbox) {
        return kitQuickShareService(std::move(name), std::move(inbox), avahiDiscovery());
    };
    QuickShareController controller(std::move(deps));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    controller.setEngine(&engine);
    controller.start(folder / "inbox");
    const auto wait = [](const std::function<bool()>& condition, int seconds = 120) {
        for (int i = 0; i < seconds * 20 && !condition(); ++i)
            QTest::qWait(50);
        return condition();
    };
    ASSERT_TRUE(wait([&] { return controller.advertisingState().kind == QuickShareService::AdvertisingState::Kind::on; }))
        << static_cast<int>(controller.advertisingState().kind);

    const auto file = folder / "out" / "report.pdf";
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 50'000; ++i)
            out << "line " << i << '\n';
    }
    controller.send({file});
    ASSERT_TRUE(controller.sendOffer());
    ASSERT_TRUE(wait([&] { return controller.sendView().value("content") == "qrCode"; }));
    auto* window = controller.sendPanel().window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(300);
    const auto picture = folder / "send-panel.png";
    ASSERT_TRUE(window->grabWindow().save(QString::fromStdString(picture.string())));
    const auto decoded = tidewick::testing::runCommand("zbarimg --raw -q " + picture.string());
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    const auto url = controller.sendOffer()->qrCodeURL;
    ASSERT_EQ(decoded.output, url + "\n");
    // An address a phone's camera hands to Android's Quick Share, with the offer's key.
    const auto key = tidewick::testing::expectQRCodeAddress(url);
    ASSERT_FALSE(key.empty());

    // The phone that scanned it announces itself with the key's token and takes the file.
    fs::create_directories(folder / "phone");
    const std::string phoneScript = tidewick::testing::sourceDir() + "/kit/quickshare/tests/qs_phone.py";
    const Json config{{"keyData", key}, {"mode", "token"}, {"bind", "0.0.0.0"}, {"name", "Lab Pixel"},
                      {"outDir", (folder / "phone").string()},
                      // The application finds the phone through Avahi: slow on two loaded cores.
                      {"acceptTimeout", 180}};
    tidewick::testing::BackgroundCommand phone("/usr/bin/python3 " + phoneScript + " receive '" + config.dump() + "'");
    const Json ad = Json::parse(phone.readLine());
    tidewick::testing::BackgroundCommand publisher("exec avahi-publish -s " + ad["instance"].get<std::string>() +
                                                   " _FC9F5ED42C8A._tcp " + std::to_string(ad["port"].get<int>()) +
                                                   " " + ad["txt"].get<std::string>() + " >/dev/null 2>&1 & echo $!");
    const std::string publisherPid = publisher.readLine();
    Json last;
    for (std::string line; !(line = phone.readLine()).empty();) {
        last = Json::parse(line);
        if (last.value("event", "") == "done" || last.value("event", "") == "error")
            break;
    }
    (void)tidewick::testing::runCommand("kill " + publisherPid);
    ASSERT_EQ(last.value("event", ""), "done") << last.dump();
    EXPECT_EQ(last["sha256"]["report.pdf"], FileHasher::sha256(file));
    ASSERT_TRUE(wait([&] { return controller.sendView().value("content") == "finished"; }));
    EXPECT_EQ(controller.sendView().value("outcome").toMap().value("text"), "Sent 1 item to Lab Pixel.");
    EXPECT_EQ(controller.sendView().value("done"), true);
    controller.closeSendPanel();
    // The closed panel goes on a zero timer, and the scene graph lets go of its images on the
    // next turns of the loop.
    QTest::qWait(300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tidewick::app
