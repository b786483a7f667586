// The controller on this machine's real interface list and network changes, inside the
// namespace link_netns.sh makes: two interfaces, each with a client namespace behind it.
// Outside that script these tests skip.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <thread>

#include "app/browserlink/browser_link_controller.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

using tidewick::testing::commandOutput;
using tidewick::testing::runCommand;
using Kind = BrowserLinkController::Phase::Kind;

template <typename Condition>
bool within(Condition done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(LinkInterfaces, ChoosesTheWiredOneFollowsTheChoiceAndNetworkChanges) {
    const auto setting = qEnvironmentVariable("TIDEWICK_LINK_NETNS").split(',');
    if (setting.size() != 6)
        GTEST_SKIP() << "runs inside link_netns.sh";
    const std::string wiredClient = setting[0].toStdString(), wirelessClient = setting[1].toStdString();
    const std::string wired = setting[2].toStdString(), wireless = setting[3].toStdString();
    const std::string wiredAddress = setting[4].toStdString(), wirelessAddress = setting[5].toStdString();

    tidewick::testing::ScratchFolder folder("link-netns");
    UserDefaults defaults(folder.path() / "defaults.json");
    const auto saved = BrowserLinkController::services();
    BrowserLinkController::services().defaults = [&]() -> UserDefaults& { return defaults; };
    const auto from = [](const std::string& client, const std::string& url) {
        return runCommand("ip netns exec " + client + " curl -s -m 10 -o /dev/null -w '%{http_code}' " + url);
    };
    {
        BrowserLinkController controller(BrowserLinkMode::share, {});
        controller.activate();
        ASSERT_TRUE(within([&] { return controller.linkURL().has_value(); }));
        // The wired-named private interface ranks first.
        ASSERT_EQ(controller.interfaces().size(), 2u);
        EXPECT_EQ(controller.interface()->name, wired);
        const auto first = *controller.linkURL();
        EXPECT_TRUE(first.starts_with("http://" + wiredAddress + ":")) << first;
        EXPECT_EQ(from(wiredClient, first).output, "200");

        // The other interface, chosen by hand: a new link there, the old one gone.
        controller.selectInterface(controller.interfaces()[1]);
        ASSERT_TRUE(within([&] { return controller.linkURL().has_value(); }));
        const auto second = *controller.linkURL();
        EXPECT_TRUE(second.starts_with("http://" + wirelessAddress + ":")) << second;
        EXPECT_EQ(from(wirelessClient, second).output, "200");
        EXPECT_NE(from(wiredClient, first).status, 0);

        // The chosen interface loses its address: the kernel says so, and the link moves.
        const auto pin = controller.pin();
        ASSERT_EQ(runCommand("ip addr flush dev " + wireless).status, 0);
        ASSERT_TRUE(within([&] {
            return controller.linkURL() && controller.linkURL()->starts_with("http://" + wiredAddress + ":");
        }));
        EXPECT_EQ(controller.pin(), pin);
        EXPECT_EQ(from(wiredClient, *controller.linkURL()).output, "200");

        // No interface left: no network; one back: a link again, by itself.
        ASSERT_EQ(runCommand("ip link set " + wired + " down").status, 0);
        ASSERT_TRUE(within([&] { return controller.phase().kind == Kind::noNetwork; }));
        ASSERT_EQ(runCommand("ip link set " + wired + " up").status, 0);
        ASSERT_TRUE(within([&] { return controller.phase().kind == Kind::running; }));
        EXPECT_EQ(from(wiredClient, *controller.linkURL()).output, "200");
        controller.stop();
    }
    BrowserLinkController::services() = saved;
}

}  // namespace
}  // namespace tidewick::app
