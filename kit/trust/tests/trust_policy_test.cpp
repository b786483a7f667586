/*
 * Pins down when an incoming request is accepted without asking, and the spelling of the enum
 * values behind that choice. The decision takes three inputs: the user's policy, the stored terms
 * of the sending device if there is a record, and how far this one request was verified. A table
 * runs combinations of them through shouldAutoAccept. The second test covers the step from a
 * request's verification to the one stored for a device, and the raw names that go into JSON,
 * which saved data depends on.
 */
#include "kit/trust/trust_policy.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tidewick {
namespace {

using Terms = TrustPolicy::DeviceTerms;
// Short names that keep the table rows below readable. The first three are policies; the last
// three say how a single request was verified.
constexpr auto kOff = AutoAcceptPolicy::off;
constexpr auto kTrusted = AutoAcceptPolicy::trustedDevices;
constexpr auto kEveryone = AutoAcceptPolicy::everyone;
constexpr auto kNone = SenderVerification::none;
constexpr auto kPin = SenderVerification::pin;
constexpr auto kPair = SenderVerification::tidewickPair;

// A device's own terms count only if autoAccept is set, its verification is not none and its
// identity has not changed. The request must then be verified as well: a paired device with a
// pair-verified request passes even under `off`, while a pinned device needs the trustedDevices
// policy.
TEST(TrustPolicy, ShouldAutoAccept) {
    const Terms paired{.autoAccept = true, .verification = TrustVerification::tidewickPair};
    const Terms pinned{.autoAccept = true, .verification = TrustVerification::pin};
    const Terms changed{.autoAccept = true,
                        .verification = TrustVerification::tidewickPair,
                        .identityChanged = true};
    const Terms notAuto{.autoAccept = false, .verification = TrustVerification::tidewickPair};
    const Terms unverified{.autoAccept = true, .verification = TrustVerification::none};
    struct Case {
        AutoAcceptPolicy policy;
        std::optional<Terms> device;
        SenderVerification request;
        bool accept;
    };
    // The `everyone` rows pass with no record and even with a changed identity, because that
    // policy does not look at the device. A pinned device accepts a pair-verified request too, as
    // pair ranks above pin.
    const Case cases[] = {
        {kEveryone, std::nullopt, kNone, true},
        {kTrusted, std::nullopt, kPair, false},
        {kOff, paired, kPair, true},
        {kOff, paired, kPin, false},
        {kTrusted, paired, kNone, false},
        {kTrusted, pinned, kPin, true},
        {kTrusted, pinned, kPair, true},
        {kTrusted, pinned, kNone, false},
        {kOff, pinned, kPin, false},
        {kTrusted, changed, kPair, false},
        {kOff, changed, kPair, false},
        {kEveryone, changed, kNone, true},
        {kTrusted, notAuto, kPair, false},
        {kTrusted, unverified, kPair, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrustPolicy::shouldAutoAccept(c.policy, c.device, c.request), c.accept)
            << rawValue(c.policy) << " " << rawValue(c.request);
    }

    // Any record type with the three fields is read the same way.
    struct Record {
        bool autoAccept;
        TrustVerification verification;
        bool identityChanged;
        std::string alias;
    };
    // The function is a template over the record type, so stored devices can be passed without
    // first being turned into DeviceTerms. The extra alias has no effect.
    const std::optional<Record> record = Record{true, TrustVerification::pin, false, "Phone"};
    EXPECT_TRUE(TrustPolicy::shouldAutoAccept(kTrusted, record, kPin));
    EXPECT_FALSE(TrustPolicy::shouldAutoAccept(kOff, record, kPin));
}

TEST(TrustPolicy, VerificationsAndRawValues) {
    // An unverified request gives nullopt and not TrustVerification::none, so a caller can tell
    // that there is nothing to base a standing acceptance on.
    EXPECT_EQ(TrustPolicy::alwaysAcceptVerification(kNone), std::nullopt);
    EXPECT_EQ(TrustPolicy::alwaysAcceptVerification(kPin), TrustVerification::pin);
    EXPECT_EQ(TrustPolicy::alwaysAcceptVerification(kPair), TrustVerification::tidewickPair);

    // The order none, pin, pair is part of the contract. The set shows that hashing and equality
    // agree: four entries with pin twice leave three.
    EXPECT_TRUE(kNone < kPin && kPin < kPair);
    EXPECT_EQ(std::unordered_set<SenderVerification>({kNone, kPin, kPair, kPin}).size(), 3u);
    for (const auto v : {kNone, kPin, kPair})
        EXPECT_EQ(fromRaw<SenderVerification>(rawValue(v)), v);
    EXPECT_EQ(fromRaw<SenderVerification>("tidewickPair"), kPair);
    // Raw names match exactly, case included; "Pin" and the empty string give nullopt instead of a
    // nearby value.
    EXPECT_EQ(fromRaw<SenderVerification>("Pin"), std::nullopt);
    EXPECT_EQ(fromRaw<SenderVerification>(""), std::nullopt);

    for (const auto v :
         {TrustVerification::none, TrustVerification::pin, TrustVerification::tidewickPair}) {
        EXPECT_EQ(Json(v).get<TrustVerification>(), v);
    }
    EXPECT_EQ(Json(TrustVerification::tidewickPair).dump(), "\"tidewickPair\"");
    // Reading an unknown name from JSON throws where fromRaw returns nullopt, so a misspelt
    // verification cannot pass as `none`.
    EXPECT_THROW(Json("PIN").get<TrustVerification>(), JsonError);
}

}  // namespace
}  // namespace tidewick
