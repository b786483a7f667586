// The devices model without an engine: visibility with its temporary window and expiry on a
// hand-driven clock, the receive PIN, removing trusted devices after the right question,
// favourites and pairing that needs an engine.
#include <gtest/gtest.h>

#include "app/core/devices_model.h"
#include "app/core/preferences.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/trust/pairing_messages.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

using testing::ManualMainTimers;

struct DevicesFixture {
    tidewick::testing::ScratchFolder folder{"devices"};
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(folder.path() / "d.json");
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    EngineBridge bridge{1};
    std::vector<std::string> questions;
    // The questions' answers, given by the test when it chooses (the alert answers later).
    std::vector<std::function<void(bool)>> answers;

    std::unique_ptr<DevicesModel> make() {
        return std::make_unique<DevicesModel>(
            trust, bridge, *defaults, timers, folder.path() / "favourites.json",
            [this](const QString& message, const QString& informative, const QString& button,
                   std::function<void(bool)> answered) {
                questions.push_back((message + " | " + informative + " | " + button).toStdString());
                answers.push_back(std::move(answered));
            });
    }
};

TEST(DevicesModel, TemporaryVisibilityEndsHalfASecondAfterItsWindowAndSurvivesARelaunch) {
    DevicesFixture f;
    auto model = f.make();
    EXPECT_EQ(model->visibility(), VisibilityState{});  // everyone, no end date
    model->setVisibility({VisibilityMode::hidden, std::nullopt});
    model->makeTemporarilyVisible(10);
    const auto until = f.timers->now() + Seconds(600);
    EXPECT_EQ(model->visibility().everyoneUntil, until);
    EXPECT_EQ(decodeDefaultsJSON<VisibilityState>(*f.defaults, defaults_keys::visibility),
              (VisibilityState{VisibilityMode::hidden, until}));

    // A relaunch four minutes in re-arms the expiry for what is left.
    f.timers->advance(240);
    model.reset();
    EXPECT_EQ(f.timers->pending(), 0u);
    model = f.make();
    EXPECT_EQ(model->visibility().everyoneUntil, until);
    f.timers->advance(360);
    EXPECT_EQ(model->visibility().everyoneUntil, until);
    f.timers->advance(0.5);
    EXPECT_EQ(model->visibility(), (VisibilityState{VisibilityMode::hidden, std::nullopt}));
    EXPECT_EQ(decodeDefaultsJSON<VisibilityState>(*f.defaults, defaults_keys::visibility),
              (VisibilityState{VisibilityMode::hidden, std::nullopt}));
    // A stored value that is not a visibility reads as everyone.
    f.defaults->set(defaults_keys::visibility, "hidden");
    EXPECT_EQ(f.make()->visibility(), VisibilityState{});
}

TEST(DevicesModel, ReceivePINIsTrimmedStoredAndReportedOnlyWhenItChanges) {
    DevicesFixture f;
    auto model = f.make();
    int changes = 0;
    model->onPINChange = [&] { ++changes; };
    model->setReceivePIN("  4711 \n");
    EXPECT_EQ(model->receivePIN(), "4711");
    EXPECT_EQ(network_preferences::receivePIN(*f.defaults), "4711");
    model->setReceivePIN("4711");
    EXPECT_EQ(changes, 1);
    model->setReceivePIN("   ");
    EXPECT_EQ(model->receivePIN(), std::nullopt);
    EXPECT_EQ(f.defaults->value(defaults_keys::receivePIN), std::nullopt);
    model->setReceivePIN(std::nullopt);
    EXPECT_EQ(changes, 2);
}

TEST(DevicesModel, RemovingAsksTheRightQuestionAndPairingNeedsAnEngine) {
    DevicesFixture f;
    TrustedDevice paired;
    paired.fingerprint = "aa";
    paired.alias = "Studio";
    paired.verification = TrustVerification::tidewickPair;
    TrustedDevice byPIN;
    byPIN.fingerprint = "bb";
    byPIN.alias = "Phone";
    byPIN.verification = TrustVerification::pin;
    f.trust->trust(paired);
    f.trust->trust(byPIN);
    auto model = f.make();
    EXPECT_TRUE(model->isPaired("aa"));
    EXPECT_FALSE(model->isPaired("bb"));
    EXPECT_FALSE(model->isPaired("cc"));

    // Nothing changes before the answer; Cancel keeps the device, the first button removes it.
    model->removeTrustedDevice(paired, {});
    model->removeTrustedDevice(byPIN, {});
    ASSERT_EQ(f.answers.size(), 2u);
    EXPECT_TRUE(f.trust->isTrusted("aa"));
    EXPECT_TRUE(f.trust->isTrusted("bb"));
    f.answers[0](false);
    EXPECT_TRUE(f.trust->isTrusted("aa"));
    f.answers[1](true);
    EXPECT_FALSE(f.trust->isTrusted("bb"));
    EXPECT_EQ(
        f.questions,
        (std::vector<std::string>{
            "Unpair \u201CStudio\u201D? | Both computers will ask before accepting files from each "
            "other again. | Unpair",
            "Remove \u201CPhone\u201D? | Tidewick will ask before accepting files from this "
            "device again. | Remove"}));
    ASSERT_TRUE(testing::processEventsUntil([&] { return model->trusted().size() == 1; }));

    std::exception_ptr failure;
    Peer peer;
    model->pair(peer, *PairingCode::parse("123456"),
                [&](std::exception_ptr error) { failure = error; });
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PairingError& error) {
        EXPECT_EQ(error.kind(), PairingErrorKind::unavailable);
    }
    bool opened = true;
    model->openPairing([&](auto code) { opened = code.has_value(); });
    EXPECT_FALSE(opened);

    // Two peers whose hosts normalise alike make one favourite.
    Peer one;
    one.host = "[::ffff:192.168.1.20]";
    one.port = 53317;
    one.alias = "Desk";
    Peer two = one;
    two.host = "192.168.1.20";
    model->addFavourite(one);
    model->addFavourite(two);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->favourites().empty(); }));
    ASSERT_EQ(model->favourites().size(), 1u);
    EXPECT_EQ(model->favourites()[0].host, "192.168.1.20");

    // An answer that comes after the model has gone changes nothing.
    model->removeTrustedDevice(paired, {});
    model.reset();
    f.answers.back()(true);
    EXPECT_TRUE(f.trust->isTrusted("aa"));
}

}  // namespace
}  // namespace tidewick::app
