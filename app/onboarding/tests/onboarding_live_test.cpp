// The walk-through with a live engine in a network namespace of its own: nothing answers before
// its permissions step is left; afterwards the engine answers the info route with the name typed
// on the first page.
#include <gtest/gtest.h>

#include "app/core/app_model.h"
#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/onboarding/onboarding_model.h"
#include "kit/common/tests/command_output.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/trust/identity_store.h"

namespace tidewick::app {
namespace {

// The walk and the model meet only through the effects handed to the walk below. The engine's
// start is tried twice: once by hand before the permissions step is left, where it must do
// nothing, and once through the walk.
TEST(OnboardingLive, TheEngineAnswersOnlyAfterThePermissionsStepWithTheNameGiven) {
    // Declared first and so destroyed last: the network outlives the runtime and the engine that
    // use it.
    tidewick::testing::NetnsLan lan{1};
    if (!lan.ready() || tidewick::testing::commandOutput("command -v curl").empty())
        GTEST_SKIP() << "needs root, `ip netns` and curl: " << lan.error();
    testing::BoardModelFixture f;
    const int port = 53437;
    NetworkConfiguration network;
    network.port = port;
    f.defaults->set(defaults_keys::networkConfiguration, Json(network));
    // On Linux a new thread inherits its creator's network namespace, so the runtime is built
    // inside host 0 for the threads its constructor starts to live there too.
    f.makeRuntime = [&lan](unsigned threads) {
        std::unique_ptr<Runtime> runtime;
        lan.in(0, [&] { runtime = std::make_unique<Runtime>(threads); });
        return runtime;
    };
    const auto keys = f.folder.path() / "identity";
    f.makeEngine = [keys](const Executor& executor, const EngineInputs& in) {
        TransferEngine::LiveOptions options;
        options.loadIdentity = [keys] {
            TLSIdentityStore::Options store;
            store.keychainFolders = {keys};
            return TLSIdentityStore::loadOrCreate(store);
        };
        TransferEngine::Configuration configuration;
        configuration.scanDelay = 0.2;
        return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                    in.deviceID, in.deviceModel, configuration, options);
    };
    AppModel model(f.environment());
    OnboardingModel walk(
        *f.defaults,
        OnboardingEffects{[&] { model.setDiscoveryIntroduced(true); }, [&] { model.start(); }, {}});
    const auto info = [&] {
        return tidewick::testing::commandOutput(lan.exec(0) + "curl -sk --max-time 5 https://127.0.0.1:" +
                                                std::to_string(port) + "/api/localsend/v2/info");
    };
    ASSERT_EQ(walk.step(), OnboardingStep::name);
    model.setAlias("  Porch Laptop ");  // as typed on the name page
    walk.advance();
    walk.advance();
    model.start();  // the program's own start at launch: nothing yet
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(info(), "");

    walk.advance();
    EXPECT_EQ(walk.step(), OnboardingStep::otherDevices);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(port); }, 60))
        << model.serverStatusText().toStdString();
    std::string answer;
    // The last answer stays in the variable for the checks after the wait.
    testing::processEventsUntil([&] { return !(answer = info()).empty(); }, 30);
    // Parsing without exceptions turns bad or empty text into a value that is not an object, so
    // the next check fails and prints the text.
    const auto parsed = Json::parse(answer, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << answer;
    EXPECT_EQ(parsed.at("alias"), "Porch Laptop");
    model.stopForQuit();
}

}  // namespace
}  // namespace tidewick::app
