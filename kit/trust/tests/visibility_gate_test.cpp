/*
 * Checks which questions a VisibilityGate answers for a trusted fingerprint and for a stranger,
 * under each mode and around the edges of a temporary everyone window. The fixture puts one device
 * in a store, and each table row sets a state and moves the shared `now`, which the gate reads
 * through its clock function. A second test covers the remaining time of a window and the JSON
 * form of the state.
 */
#include "kit/trust/visibility_gate.h"

#include <gtest/gtest.h>

#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

// Times in the tests are offsets from this fixed instant, so results do not depend on the real
// clock.
const Timestamp kStart = timestampFromUnix(1'800'000'000.0);

// Field order matters: ask() and the expected rows fill this struct by position, so a new question
// must be added at the same place in each of them.
struct Answers {
    bool announce, info, announcement, registration, transfer;
    bool operator==(const Answers&) const = default;
};

// Lets a failed comparison print as five digits in field order, for example 00111 for
// `trustedOnly`.
std::ostream& operator<<(std::ostream& out, const Answers& a) {
    return out << a.announce << a.info << a.announcement << a.registration << a.transfer;
}

class GateTest : public ::testing::Test {
protected:
    // `store` already exists when this body runs, because member initializers come before it even
    // though the member is declared further down.
    GateTest() {
        TrustedDevice device;
        device.fingerprint = "trusted";
        device.alias = "T";
        device.identityChanged = true;  // still trusted here
        store->trust(device);
    }
    Answers ask(const VisibilityGate& gate, std::string_view fingerprint) {
        return {gate.shouldAnnounce(), gate.shouldAnswerInfo(),
                gate.shouldAnswerAnnouncement(fingerprint), gate.shouldAnswerRegister(fingerprint),
                gate.mayRequestTransfer(fingerprint)};
    }

    std::shared_ptr<TrustedDeviceStore> store = std::make_shared<TrustedDeviceStore>();
    Timestamp now = kStart;
};

TEST_F(GateTest, AnswersByModeWindowAndTrust) {
    const Answers all{true, true, true, true, true};
    const Answers none{false, false, false, false, false};
    const Answers trustedOnly{false, false, true, true, true};
    // Differs from `trustedOnly` in one answer: a hidden device stays silent to announcements even
    // from trusted peers, but still answers their registration and transfer requests.
    const Answers hiddenTrusted{false, false, false, true, true};
    struct Case {
        const char* name;
        VisibilityMode mode;
        std::optional<double> windowEnd;  // seconds after kStart
        double at;                        // seconds after kStart
        Answers trusted, stranger;
    };
    // The window's end is exclusive: with an end of 1, the row at 0.999 still answers as everyone,
    // while the row at 1 is back to its base mode.
    const std::vector<Case> cases = {
        {"everyone", VisibilityMode::everyone, std::nullopt, 0, all, all},
        {"trusted only", VisibilityMode::trustedOnly, std::nullopt, 0, trustedOnly, none},
        {"hidden", VisibilityMode::hidden, std::nullopt, 0, hiddenTrusted, none},
        {"window open", VisibilityMode::trustedOnly, 1, 0, all, all},
        {"window just before its end", VisibilityMode::hidden, 1, 0.999, all, all},
        {"window at its end", VisibilityMode::trustedOnly, 1, 1, trustedOnly, none},
        {"window after its end", VisibilityMode::hidden, 1, 2, hiddenTrusted, none},
        {"window already over when set", VisibilityMode::trustedOnly, -5, 0, trustedOnly, none},
    };
    // One gate serves all rows, so each row also shows that set() fully replaces the state before
    // it. The lambda captures `this` and reads `now` at call time.
    VisibilityGate gate(store, {}, [this] { return now; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VisibilityState state{c.mode, std::nullopt};
        if (c.windowEnd)
            state.everyoneUntil = kStart + Seconds(*c.windowEnd);
        gate.set(state);
        now = kStart + Seconds(c.at);
        // Checked after the clock has moved: a window that has run out changes the answers, but
        // current() still returns the state as it was set.
        EXPECT_EQ(gate.current(), state);
        EXPECT_EQ(ask(gate, "trusted"), c.trusted);
        EXPECT_EQ(ask(gate, "stranger"), c.stranger);
        EXPECT_EQ(ask(gate, "TRUSTED"), c.stranger);  // letter case counts
    }
}

TEST_F(GateTest, TemporaryRemainingAndJson) {
    VisibilityState hidden{VisibilityMode::hidden, kStart + Seconds(90)};
    EXPECT_EQ(hidden.temporaryRemaining(kStart), 90.0);
    // At the exact end the result is nullopt, not zero, matching the exclusive end in the table
    // above.
    EXPECT_EQ(hidden.temporaryRemaining(kStart + Seconds(90)), std::nullopt);
    // In everyone mode there is nothing temporary to count down, so an end 90 seconds away is
    // ignored.
    EXPECT_EQ((VisibilityState{VisibilityMode::everyone, kStart + Seconds(90)})
                  .temporaryRemaining(kStart),
              std::nullopt);
    EXPECT_EQ((VisibilityState{VisibilityMode::hidden, std::nullopt}).temporaryRemaining(kStart),
              std::nullopt);

    EXPECT_EQ(writeJson(Json(VisibilityState{VisibilityMode::trustedOnly,
                                             timestampFromReferenceDate(100.5)}),
                        JsonStyle::platformDefault),
              R"({"mode":"trustedOnly","everyoneUntil":100.5})");
    EXPECT_EQ(decodeJson<VisibilityState>(R"({"mode":"trustedOnly"})"),
              (VisibilityState{VisibilityMode::trustedOnly, std::nullopt}));
    // An explicit null reads the same as a missing key.
    EXPECT_EQ(
        decodeJson<VisibilityState>(R"({"mode":"hidden","everyoneUntil":null})").everyoneUntil,
        std::nullopt);
    // The three failures are a mode in the wrong letter case, a missing mode, and an end that is
    // text instead of a number.
    for (const char* bad :
         {R"({"mode":"Hidden"})", R"({})", R"({"mode":"hidden","everyoneUntil":"x"})"})
        EXPECT_THROW(decodeJson<VisibilityState>(bad), JsonError) << bad;
}

}  // namespace
}  // namespace tidewick
