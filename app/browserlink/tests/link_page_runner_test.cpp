// A share link of the application's controller for the browser test (link_page.test.cjs): it
// prints {"url", "pin"} once the link runs, serves until its standard input closes, then stops
// the link and prints {"stopped": true}. Without TIDEWICK_LINK_PAGE_FILES it skips.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/browserlink/browser_link_controller.h"
#include "kit/common/json.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

// Runs a real controller on loopback and exchanges lines with the browser test over the standard
// streams.
TEST(LinkPageRunner, ServesUntilInputCloses) {
    const auto given = qEnvironmentVariable("TIDEWICK_LINK_PAGE_FILES");
    if (given.isEmpty())
        GTEST_SKIP() << "started by link_page.test.cjs";
    std::vector<std::filesystem::path> files;
    // The variable holds one path per line, so paths may contain spaces.
    for (const auto& file : given.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        files.emplace_back(file.toStdString());

    tidewick::testing::ScratchFolder folder("link-page");
    UserDefaults defaults(folder.path() / "defaults.json");
    // Both are stored before the controller exists, because it reads its options on construction.
    defaults.set("browserLink.share.requirePIN", true);
    defaults.set("browserLink.share.expiry", "untilClosed");
    const auto saved = BrowserLinkController::services();
    auto& services = BrowserLinkController::services();
    services.defaults = [&]() -> UserDefaults& { return defaults; };
    // With loopback as the one interface and no monitor, network changes on the machine cannot
    // move the link during the test.
    services.interfaces = [] { return std::vector<BrowserLinkInterface>{{"lo", "127.0.0.1", "255.0.0.0"}}; };
    services.makePathMonitor = nullptr;
    {
        BrowserLinkController controller(BrowserLinkMode::share, files);
        controller.activate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // No event loop runs in a test body, so events are processed here until the link has its
        // URL or 20 seconds pass.
        while (!controller.linkURL() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(controller.linkURL());
        Json line = Json::object();
        line["url"] = *controller.linkURL();
        line["pin"] = controller.pin();
        std::printf("%s\n", line.dump().c_str());
        // Output to a pipe is buffered; without the flush the waiting test might not see the line.
        std::fflush(stdout);

        std::atomic<bool> closed = false;
        // getline() blocks, so it runs on its own thread while this one keeps processing events.
        // The flag is atomic because both threads use it.
        std::thread reader([&] {
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
            closed = true;
        });
        while (!closed)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // A thread that is still joinable when destroyed ends the program.
        reader.join();
        controller.stop();
        std::printf("{\"stopped\":true}\n");
        std::fflush(stdout);
    }
    // The controller is destroyed by now, so it no longer uses the replaced services.
    services = saved;
}

}  // namespace
}  // namespace tidewick::app
