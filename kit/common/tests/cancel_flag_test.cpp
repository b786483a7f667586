/*
 * Covers two small types: a flag that goes from clear to set and stays so, also across threads,
 * and the auto-accept setting, whose text form must survive conversion to and from raw strings and
 * JSON.
 */
#include "kit/common/cancel_flag.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kit/receive/auto_accept_policy.h"

namespace tidewick {
namespace {

TEST(CancelFlag, StartsClearAndStaysSetOnceSet) {
    CancelFlag flag;
    EXPECT_FALSE(flag.isSet());
    flag.set();
    EXPECT_TRUE(flag.isSet());
    flag.set();
    EXPECT_TRUE(flag.isSet());
}

TEST(CancelFlag, SetOnOneThreadIsSeenOnAnother) {
    CancelFlag flag;
    std::thread reader([&] {
        // Ends only when the set becomes visible to this thread; otherwise the join below would
        // never return.
        while (!flag.isSet())
            std::this_thread::yield();
    });
    std::vector<std::thread> setters;
    // Several threads set the same flag, since setting it more than once must do no harm.
    for (int i = 0; i < 4; ++i)
        setters.emplace_back([&] { flag.set(); });
    for (auto& setter : setters)
        setter.join();
    reader.join();
    EXPECT_TRUE(flag.isSet());
}

TEST(AutoAcceptPolicy, RawValuesInOrderAndRoundTrip) {
    const std::pair<AutoAcceptPolicy, const char*> table[] = {
        {AutoAcceptPolicy::off, "off"},
        {AutoAcceptPolicy::trustedDevices, "trustedDevices"},
        {AutoAcceptPolicy::everyone, "everyone"},
    };
    const auto& cases = auto_accept_policy::allCases;
    // ASSERT stops the test here on a mismatch, so the loop cannot index past the end of `cases`.
    ASSERT_EQ(cases.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        auto [policy, raw] = table[i];
        EXPECT_EQ(cases[i], policy);
        EXPECT_EQ(rawValue(policy), raw);
        EXPECT_EQ(fromRaw<AutoAcceptPolicy>(raw), policy);
        EXPECT_EQ(jsonValue<AutoAcceptPolicy>(Json(raw)), policy);
        EXPECT_EQ(Json(policy), Json(raw));
    }
    // Matching is exact, including case. An unknown raw string gives nullopt, whereas JSON with an
    // unknown string or another type throws.
    for (const char* bad : {"", "Off", "trusteddevices", "all"})
        EXPECT_EQ(fromRaw<AutoAcceptPolicy>(bad), std::nullopt) << bad;
    EXPECT_THROW(jsonValue<AutoAcceptPolicy>(Json("Everyone")), JsonError);
    EXPECT_THROW(jsonValue<AutoAcceptPolicy>(Json(1)), JsonError);
}

}  // namespace
}  // namespace tidewick
