/*
 * Checks an object that holds a sleep assertion while told to, the reading of a Wi-Fi link as rate
 * and band, and the rule that turns engine events into a stay-awake decision. The assertion test
 * injects a function that hands out counted handles, so taking and releasing show up as numbers.
 * The Wi-Fi tests run tables of independent cases. The last test is a sequence instead: its steps
 * share one set of transfer ids, so their order matters.
 */
#include "kit/transport/keep_awake.h"

#include <gtest/gtest.h>

#include "kit/transport/wifi_link_status.h"

namespace tidewick {
namespace {

TEST(SystemSleepAssertion, TakesOneAssertionAndRetriesARefusal) {
    int taken = 0, released = 0;
    bool refuse = true;
    // The injected function stands between the object and the system: an empty handle from it
    // means refusal, a non-empty one means the assertion was granted.
    SystemSleepAssertion assertion(
        "Tidewick is transferring files", [&](const std::string& reason) {
            EXPECT_EQ(reason, "Tidewick is transferring files");
            ++taken;
            if (refuse)
                return SystemSleepAssertion::Assertion();
            // The handle points at the counter just to be non-null; its deleter frees nothing and
            // counts one release.
            return SystemSleepAssertion::Assertion(&released, [&](void*) { ++released; });
        });
    assertion.setPreventingSleep(true);  // refused: holds nothing
    EXPECT_FALSE(assertion.held());
    refuse = false;
    assertion.setPreventingSleep(true);  // tries again
    assertion.setPreventingSleep(true);  // repeated value: no second assertion
    EXPECT_TRUE(assertion.held());
    // The refused call and the granted one make two; the repeated `true` must not reach the
    // function, as an assertion is already held.
    EXPECT_EQ(taken, 2);
    assertion.setPreventingSleep(false);
    assertion.setPreventingSleep(false);
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(assertion.held());

    // Releasing the object releases what it holds.
    {
        SystemSleepAssertion scoped("r", [&](const std::string&) {
            return SystemSleepAssertion::Assertion(&released, [&](void*) { ++released; });
        });
        scoped.setPreventingSleep(true);
    }
    EXPECT_EQ(released, 2);
}

TEST(SystemSleepAssertion, WithoutLogindConstructionAndUseAreSilent) {
    SystemSleepAssertion assertion("Tidewick is transferring files");
    assertion.setPreventingSleep(true);
    assertion.setPreventingSleep(false);
    // Nothing is checked while sleep is prevented, because a machine that has logind may grant the
    // assertion; after switching off, none is held either way.
    EXPECT_FALSE(assertion.held());
}

TEST(WiFiLinkStatus, RecommendsAFasterBand) {
    struct Case {
        std::optional<double> rate;
        std::optional<WiFiBand> band;
        bool recommends;
    };
    // A known band decides alone: 866 on 2.4 GHz still recommends, 50 on 5 GHz does not. The rate
    // counts where the band is unknown, with 150 recommending and 200 not, and knowing neither
    // gives no recommendation.
    const Case cases[] = {{866, WiFiBand::ghz2_4, true},       {50, WiFiBand::ghz5, false},
                          {150, std::nullopt, true},           {200, std::nullopt, false},
                          {std::nullopt, std::nullopt, false}, {1200, WiFiBand::ghz6, false}};
    for (const auto& c : cases)
        EXPECT_EQ((WiFiLinkStatus{c.rate, c.band}.recommendsFasterBand()), c.recommends)
            << c.rate.value_or(-1);
}

TEST(WiFiLinkStatus, FromKernelReadings) {
    using Reading = platform::WiFiReading;
    struct Case {
        const char* name;
        std::optional<Reading> reading;
        std::optional<WiFiLinkStatus> status;
    };
    // A rate of 0 is read as no rate, and a frequency outside the known bands, such as 60480, as
    // no band. A status exists while at least one of the two is left, so the last case yields
    // none.
    const Case cases[] = {
        {"no interface", std::nullopt, std::nullopt},
        {"Wi-Fi off", Reading{false, 300.0, 5180, std::nullopt}, std::nullopt},
        {"5 GHz without rate", Reading{true, 0.0, 5180, std::nullopt},
         WiFiLinkStatus{std::nullopt, WiFiBand::ghz5}},
        {"2.4 GHz", Reading{true, 144.4, 2437, std::nullopt},
         WiFiLinkStatus{144.4, WiFiBand::ghz2_4}},
        {"6 GHz", Reading{true, 1201.0, 5955, std::nullopt},
         WiFiLinkStatus{1201.0, WiFiBand::ghz6}},
        {"unknown band with rate", Reading{true, 54.0, std::nullopt, std::nullopt},
         WiFiLinkStatus{54.0, std::nullopt}},
        {"unknown band, rate 0", Reading{true, 0.0, 60480, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WiFiLinkStatus::fromReading(c.reading), c.status) << c.name;
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

EngineEvent transferEvent(Uuid id, TransferState state,
                          std::optional<TransferPause> pause = std::nullopt) {
    TransferSnapshot snapshot;
    snapshot.id = id;
    snapshot.state = std::move(state);
    snapshot.pause = pause;
    return EngineEvent::transfer(std::move(snapshot));
}

TEST(KeepAwakeRule, RunningUnpausedTransfersKeepTheMachineAwake) {
    auto first = Uuid::random(), second = Uuid::random();
    struct Step {
        const char* name;
        EngineEvent event;
        bool awake;
    };
    // The set of awake ids evolves as {first}, {}, {first}, {first, second}, {second}, and stays
    // {second} through the unknown removal and the peers event. Then it goes {}, {second}, {} and
    // stays empty. Reordering or dropping a step changes what the later ones expect.
    const Step steps[] = {
        {"waiting for the answer", transferEvent(first, TransferState::waitingForAcceptance()),
         true},
        {"paused for its device",
         transferEvent(first, TransferState::transferring(), TransferPause::waitingForDevice({})),
         false},
        {"moving again", transferEvent(first, TransferState::transferring()), true},
        {"a second one", transferEvent(second, TransferState::transferring()), true},
        {"the first finishes", transferEvent(first, TransferState::finished()), true},
        {"an unknown removal", EngineEvent::transferRemoved(Uuid::random()), true},
        {"peers", EngineEvent::peers({}), true},
        {"needs space",
         transferEvent(second, TransferState::transferring(), TransferPause::needsSpace(10)),
         false},
        {"resumes", transferEvent(second, TransferState::transferring()), true},
        {"removed", EngineEvent::transferRemoved(second), false},
        {"a failure", transferEvent(first, TransferState::failed("x")), false},
    };
    // Carried from step to step: the function updates it and answers whether some transfer still
    // needs the machine awake.
    std::set<Uuid> awake;
    for (const auto& step : steps)
        EXPECT_EQ(trackKeepAwakeTransfers(step.event, awake), step.awake) << step.name;
}

}  // namespace
}  // namespace tidewick
