// The footer against live engines inside a private network namespace: a new name is what
// another device's info request reports, and each visibility mode changes who can see this
// computer, the ten-minute window included, which ends on the application's clock.
#include <gtest/gtest.h>

#include "app/core/devices_model.h"
#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/board_footer.h"
#include "app/mainwindow/rename_popover.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/visibility_pill.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/transport/localsend_client.h"
#include "kit/trust/identity_store.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

struct LiveFooter : testing::BoardModelFixture {
    tidewick::testing::NetnsLan lan{1};
    int port = 53717;
    // The engine's visibility gate reads the wall clock: a window opened on these timers is
    // open for the engine too.
    std::shared_ptr<testing::ManualMainTimers> clock =
        std::make_shared<testing::ManualMainTimers>(wallClockNow());

    LiveFooter() {
        makeRuntime = [this](unsigned threads) {
            std::unique_ptr<Runtime> runtime;
            lan.in(0, [&] { runtime = std::make_unique<Runtime>(threads); });
            return runtime;
        };
        makeEngine = [keys = folder.path() / "identity"](const Executor& executor,
                                                         const EngineInputs& in) {
            return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                        in.deviceID, in.deviceModel, {}, testing::identityIn(keys));
        };
        NetworkConfiguration network;
        network.port = port;
        defaults->set(defaults_keys::networkConfiguration, Json(network));
    }
    AppEnvironment liveEnvironment() {
        auto env = environment();
        env.timers = clock;
        return env;
    }
};

// What another device learns of this computer: its info answer, or the failure's text.
struct Onlooker {
    testing::LanEngine& device;
    std::shared_ptr<NWLocalSendClient> client;

    explicit Onlooker(testing::LanEngine& engine)
        : device(engine),
          client(std::make_shared<NWLocalSendClient>(engine.runtime->executor())) {
        client->certificatePin = [](const std::string&) { return std::nullopt; };
        client->onCertificateMismatch = [](const std::string&) {};
    }
    std::string info(int port) {
        try {
            return runBlocking(device.runtime->executor(),
                               client->info("127.0.0.1", port, LSScheme::https, Seconds(5)))
                .alias;
        } catch (const std::exception& error) {
            return std::string("failed: ") + error.what();
        }
    }
    // Registering as the device itself, as discovery by address does.
    bool canReach(int port) {
        try {
            runBlocking(device.runtime->executor(), device.engine->addPeer("127.0.0.1", port));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
};

TEST(FooterLive, RenameAndVisibilityAsOtherDevicesSeeThem) {
    LiveFooter f;
    if (!f.lan.ready())
        GTEST_SKIP() << "needs root and `ip netns`: " << f.lan.error();
    tidewick::testing::ScratchFolder otterFolder("footer-otter"), heronFolder("footer-heron");
    testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "Laptop");
    testing::LanEngine heron(f.lan, heronFolder.path(), f.port + 2, "Heron", "Phone");
    // Otter is trusted here; Heron is not.
    TrustedDevice trusted;
    trusted.fingerprint =
        runBlocking(otter.runtime->executor(), otter.engine->currentIdentity()).fingerprint;
    trusted.alias = "Otter";
    trusted.addedAt = wallClockNow();
    f.trust->trust(trusted);

    f.defaults->set(defaults_keys::alias, std::string("Calm Otter"));
    AppModel model(f.liveEnvironment());
    BoardFooterPresenter footer;
    footer.setAppModel(&model);
    RenamePresenter popover;
    QObject::connect(&popover, &RenamePresenter::committed, &footer,
                     &BoardFooterPresenter::rename);
    VisibilityPillPresenter pill;
    pill.setTimers(f.clock);
    pill.setDevices(&model.devices());
    model.setDiscoveryIntroduced(true);
    model.start();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(f.port); }))
        << model.serverStatusText().toStdString();
    Onlooker otterSees(otter), heronSees(heron);
    ASSERT_EQ(heronSees.info(f.port), "Calm Otter");

    // Rename: the running engine answers with the new name; a name that cleans to nothing
    // cannot be committed; an over-long one is cut to 48 characters.
    const struct {
        QString typed;
        bool commits;
        std::string reported;
    } renames[] = {
        {QStringLiteral("  Studio Desk "), true, "Studio Desk"},
        {QStringLiteral("   "), false, "Studio Desk"},
        {QStringLiteral(""), false, "Studio Desk"},
        {QString(60, QLatin1Char('w')) + QStringLiteral("\u00e9"), true, std::string(48, 'w')},
    };
    for (const auto& r : renames) {
        popover.setText(footer.alias());
        popover.setText(r.typed);
        EXPECT_EQ(popover.commit(), r.commits) << r.typed.toStdString();
        ASSERT_TRUE(testing::processEventsUntil([&] {
            return heronSees.info(f.port) == r.reported;
        })) << r.typed.toStdString() << ": " << heronSees.info(f.port);
    }

    // Visibility: each mode as the untrusted Heron and the trusted Otter see it.
    const struct {
        const char* mode;
        bool heronInfo;
        bool heronReaches;
        bool otterReaches;
    } modes[] = {
        {"trustedOnly", false, false, true},
        {"hidden", false, false, true},
        {"everyone", true, true, true},
    };
    for (const auto& m : modes) {
        pill.choose(QString::fromLatin1(m.mode));
        QCoreApplication::processEvents();
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(heronSees.info(f.port) == std::string(48, 'w'), m.heronInfo)
            << heronSees.info(f.port);
        EXPECT_EQ(heronSees.canReach(f.port), m.heronReaches);
        EXPECT_EQ(otterSees.canReach(f.port), m.otterReaches);
    }

    // Ten minutes for everyone over "trusted devices": Heron sees this computer until the
    // application's clock runs past the window.
    pill.choose(QStringLiteral("trustedOnly"));
    ASSERT_FALSE(heronSees.canReach(f.port));
    pill.pressWindowButton();
    ASSERT_TRUE(pill.temporary());
    EXPECT_EQ(heronSees.info(f.port), std::string(48, 'w'));
    EXPECT_TRUE(heronSees.canReach(f.port));
    f.clock->advance(9 * 60);
    EXPECT_TRUE(pill.temporary());
    EXPECT_TRUE(heronSees.canReach(f.port));
    f.clock->advance(61);
    EXPECT_FALSE(pill.temporary());
    EXPECT_EQ(model.devices().visibility(),
              (VisibilityState{VisibilityMode::trustedOnly, std::nullopt}));
    QCoreApplication::processEvents();
    EXPECT_NE(heronSees.info(f.port), std::string(48, 'w'));
    EXPECT_FALSE(heronSees.canReach(f.port));
    EXPECT_TRUE(otterSees.canReach(f.port));
    model.stopForQuit();
}

}  // namespace
}  // namespace tidewick::app
