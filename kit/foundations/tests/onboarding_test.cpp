/*
 * Pins down the onboarding steps and the kinds of other device offered there, each through a table
 * with one row per enum value. The loops walk the table and allCases side by side, so rows must
 * stand in declaration order. Table size is asserted before the loop, so a new value without a row
 * stops the test early. Checks after the tables cover input outside them: raw values out of range,
 * text in the wrong case, and the choice of the first step.
 */
#include "kit/foundations/onboarding.h"

#include <gtest/gtest.h>

#include <regex>

namespace tidewick {
namespace {
using Step = OnboardingStep;
namespace step = onboarding_step;

TEST(OnboardingStep, Navigation) {
    // The row index is also the step's raw value, and the number shown is one higher: permissions
    // has index 2 and number 3. The last step has no previous one, although permissions leads to
    // it, so there is no way back from there.
    const struct {
        Step step;
        int number;
        std::optional<Step> next, previous;
        bool startsNetwork;
    } table[] = {
        {Step::name, 1, Step::folder, std::nullopt, false},
        {Step::folder, 2, Step::permissions, Step::name, false},
        {Step::permissions, 3, Step::otherDevices, Step::folder, true},
        {Step::otherDevices, 4, std::nullopt, std::nullopt, false},
    };
    ASSERT_EQ(step::allCases.size(), std::size(table));
    EXPECT_EQ(step::count, 4);
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        EXPECT_EQ(step::allCases[i], row.step);
        EXPECT_EQ(step::rawValue(row.step), static_cast<int>(i));
        EXPECT_EQ(step::fromRawValue(static_cast<int>(i)), row.step);
        EXPECT_EQ(step::number(row.step), row.number);
        EXPECT_EQ(step::next(row.step), row.next);
        EXPECT_EQ(step::previous(row.step), row.previous);
        EXPECT_EQ(step::startsNetwork(row.step), row.startsNetwork);
    }
    // The valid raw values are 0 to 3, so these are the nearest on either side.
    EXPECT_EQ(step::fromRawValue(4), std::nullopt);
    EXPECT_EQ(step::fromRawValue(-1), std::nullopt);
    EXPECT_LT(Step::folder, Step::permissions);

    // A true second argument means no step at all, whatever the first is. With it false, the first
    // argument picks between starting at the beginning and going straight to the last step.
    EXPECT_EQ(step::initial(false, true), std::nullopt);
    EXPECT_EQ(step::initial(true, true), std::nullopt);
    EXPECT_EQ(step::initial(false, false), Step::name);
    EXPECT_EQ(step::initial(true, false), Step::otherDevices);
}

TEST(OtherDeviceKind, KindsPlatformsAndOfferedWays) {
    using Kind = OtherDeviceKind;
    const struct {
        Kind kind;
        const char* raw;
        std::vector<PeerPlatform> platforms;
        bool builtInSharing, qrCode, bluetooth, browserLink;
    } table[] = {
        {Kind::iPhone,
         "iPhone",
         {PeerPlatform::iPhone, PeerPlatform::iPad},
         false,
         true,
         false,
         true},
        {Kind::android, "android", {PeerPlatform::android}, true, true, true, true},
        {Kind::windowsLinux,
         "windowsLinux",
         {PeerPlatform::windows, PeerPlatform::linux},
         false,
         true,
         true,
         true},
        {Kind::mac, "mac", {PeerPlatform::mac}, false, false, false, true},
    };
    ASSERT_EQ(other_device_kind::allCases.size(), std::size(table));
    // regex_match must cover the whole text: https, a lower-case host with a dot, and a slash
    // after it, so a bare host without a path fails.
    const std::regex absoluteURL("https://[a-z0-9.-]+\\.[a-z]+/[^ ]*");
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        EXPECT_EQ(other_device_kind::allCases[i], row.kind);
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(other_device_kind::id(row.kind), row.raw);
        EXPECT_EQ(fromRaw<OtherDeviceKind>(row.raw), row.kind);
        EXPECT_EQ(other_device_kind::platforms(row.kind), row.platforms);
        EXPECT_EQ(other_device_kind::hasBuiltInSharing(row.kind), row.builtInSharing) << row.raw;
        EXPECT_EQ(other_device_kind::showsQRCode(row.kind), row.qrCode) << row.raw;
        EXPECT_EQ(other_device_kind::offersBluetooth(row.kind), row.bluetooth) << row.raw;
        EXPECT_EQ(other_device_kind::offersBrowserLink(row.kind), row.browserLink) << row.raw;
        EXPECT_TRUE(
            std::regex_match(std::string(other_device_kind::appURL(row.kind)), absoluteURL));
    }
    // Raw text must match exactly; a difference in case alone gives no kind.
    EXPECT_EQ(fromRaw<OtherDeviceKind>("windowslinux"), std::nullopt);
    EXPECT_EQ(fromRaw<OtherDeviceKind>(""), std::nullopt);
}

}  // namespace
}  // namespace tidewick
