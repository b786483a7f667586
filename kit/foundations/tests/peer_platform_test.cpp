/*
 * Covers the platforms a peer can have, the routes a transfer can take, and the pairing code typed
 * to connect. Platforms and routes are enums with a raw text that also serves as their JSON form,
 * so changing that text breaks data already written. The route tables show which routes a platform
 * supports and which one is chosen for a given situation. Pairing codes are tested from both ends:
 * parsing typed text, and drawing codes from fixed, seeded and default random sources.
 */
#include "kit/foundations/peer_platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "kit/foundations/pairing_code.h"
#include "kit/foundations/transfer_route.h"

namespace tidewick {
namespace {

TEST(PeerPlatform, RawValuesNamesAndRoutes) {
    using R = TransferRoute;
    struct Case {
        PeerPlatform platform;
        std::string_view raw;
        std::string_view name;
        std::vector<TransferRoute> routes;
    };
    // Rows follow the declaration order, since the loop compares them with allCases by index. The
    // order inside routes counts too, because the vectors are compared as they stand.
    const Case cases[] = {
        {PeerPlatform::mac, "mac", "Mac", {R::localNetwork, R::browserLink}},
        {PeerPlatform::iPhone, "iPhone", "iPhone", {R::localNetwork, R::browserLink}},
        {PeerPlatform::iPad, "iPad", "iPad", {R::localNetwork, R::browserLink}},
        {PeerPlatform::android,
         "android",
         "Android",
         {R::localNetwork, R::browserLink, R::bluetooth}},
        {PeerPlatform::windows,
         "windows",
         "Windows",
         {R::localNetwork, R::browserLink, R::bluetooth}},
        {PeerPlatform::linux, "linux", "Linux", {R::localNetwork, R::browserLink, R::bluetooth}},
        {PeerPlatform::browser, "browser", "Any browser", {R::browserLink}},
    };
    ASSERT_EQ(std::size(cases), allCases<PeerPlatform>().size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allCases<PeerPlatform>()[i], c.platform);
        EXPECT_EQ(rawValue(c.platform), c.raw);
        EXPECT_EQ(displayName(c.platform), c.name);
        EXPECT_EQ(supportedRoutes(c.platform), c.routes) << c.raw;
        EXPECT_EQ(fromRaw<PeerPlatform>(c.raw), c.platform);
    }
    EXPECT_EQ(fromRaw<PeerPlatform>("Mac"), std::nullopt);
    EXPECT_EQ(fromRaw<PeerPlatform>("iphone"), std::nullopt);
    EXPECT_EQ(fromRaw<PeerPlatform>(""), std::nullopt);
}

TEST(PeerPlatform, PreferredRoute) {
    using P = PeerPlatform;
    using R = TransferRoute;
    struct Case {
        PeerPlatform platform;
        bool hasTidewick;
        bool sameNetwork;
        std::optional<TransferRoute> route;
    };
    // On the same network the local route needs Tidewick on the other side, otherwise the browser
    // link is used. On different networks Bluetooth is the one fallback, and platforms without it
    // get no route. A browser peer never gets the local route, even with hasTidewick set.
    const Case cases[] = {
        {P::mac, false, true, R::browserLink},     {P::mac, true, true, R::localNetwork},
        {P::mac, true, false, std::nullopt},       {P::mac, false, false, std::nullopt},
        {P::iPhone, true, false, std::nullopt},    {P::android, false, false, R::bluetooth},
        {P::android, true, false, R::bluetooth},   {P::android, true, true, R::localNetwork},
        {P::android, false, true, R::browserLink}, {P::browser, true, true, R::browserLink},
        {P::browser, false, false, std::nullopt},  {P::linux, false, true, R::browserLink},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferredRoute(c.platform, c.hasTidewick, c.sameNetwork), c.route)
            << rawValue(c.platform) << " tidewick=" << c.hasTidewick << " same=" << c.sameNetwork;
    }
}

TEST(PeerPlatform, JsonIsTheRawText) {
    Json record = {{"platform", PeerPlatform::iPad}, {"route", TransferRoute::browserLink}};
    // Sorted style fixes the key order, so the text can be compared exactly.
    EXPECT_EQ(writeJson(record, JsonStyle::sorted), R"({"platform":"iPad","route":"browserLink"})");
    EXPECT_EQ(required<PeerPlatform>(record, "platform"), PeerPlatform::iPad);
    EXPECT_EQ(required<TransferRoute>(record, "route"), TransferRoute::browserLink);
    // Where fromRaw returns nothing for unknown text, reading from JSON throws, both for a wrong
    // spelling and for a value that is not text.
    EXPECT_THROW(jsonValue<PeerPlatform>(Json("Mac")), JsonError);
    EXPECT_THROW(jsonValue<TransferRoute>(Json("Bluetooth")), JsonError);
    EXPECT_THROW(jsonValue<TransferRoute>(Json(1)), JsonError);
}

TEST(TransferRoute, RawValues) {
    EXPECT_EQ(rawValue(TransferRoute::localNetwork), "localNetwork");
    EXPECT_EQ(rawValue(TransferRoute::browserLink), "browserLink");
    EXPECT_EQ(rawValue(TransferRoute::bluetooth), "bluetooth");
    EXPECT_EQ(fromRaw<TransferRoute>("bluetooth"), TransferRoute::bluetooth);
    EXPECT_EQ(fromRaw<TransferRoute>("Bluetooth"), std::nullopt);
    EXPECT_EQ(fromRaw<TransferRoute>("localnetwork"), std::nullopt);
}

TEST(PairingCode, ParsesTypedText) {
    // Spaces and hyphens are dropped wherever they stand. digits() is the bare code and
    // description() the same digits in two groups of three.
    for (std::string_view text : {"123 456", "123-456", "1 2 3 - 4 5 6", "123456", " 123456 "}) {
        auto code = PairingCode::parse(text);
        ASSERT_TRUE(code) << text;
        EXPECT_EQ(code->digits(), "123456");
        EXPECT_EQ(code->description(), "123 456");
    }
    // Leading zeros are part of the code, so it must not pass through a number on the way.
    EXPECT_EQ(PairingCode::parse("004217")->digits(), "004217");
    // Wrong lengths, other separators and digits outside ASCII are refused rather than repaired.
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\xA0456" would be read as one oversized escape.
    const std::string_view rejected[] = {
        "12345",
        "1234567",
        "",
        "------",
        "12a456",
        "123.456",
        "123\t456",
        "123\xC2\xA0"
        "456",
        "123\xE2\x80\x93"
        "456",                                               // en dash
        "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6",  // Arabic-Indic digits
        "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96",  // full width
        "1\xCC\x81"
        "23456",  // a digit with a combining accent is not a digit
        "-\xCC\x81"
        "123456",  // nor is a hyphen with one a hyphen
    };
    for (auto text : rejected)
        EXPECT_FALSE(PairingCode::parse(text)) << text;
}

// Returns the same value on each call, which makes the drawn code predictable. The value must be
// one the draw accepts, since a redraw would get the same number again and never end.
class FixedGenerator final : public RandomGenerator {
public:
    explicit FixedGenerator(std::uint64_t value) : value_(value) {}
    std::uint64_t next() override { return value_; }

private:
    std::uint64_t value_;
};

TEST(PairingCode, DrawsSixDigitsWithLeadingZeros) {
    // Small draws are redrawn against modulo bias; this one is not and leaves 42.
    FixedGenerator fortyTwo(1'000'042);
    // 1,000,042 modulo 1,000,000 is 42, which is then padded to six digits.
    auto code = PairingCode::random(fortyTwo);
    EXPECT_EQ(code.digits(), "000042");
    EXPECT_EQ(code.description(), "000 042");

    // Equal seeds must keep both sources in step over all 50 draws, so drawing a code may depend
    // on nothing but the generator.
    SeededRandom a(7), b(7);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(PairingCode::random(a), PairingCode::random(b));

    // Among a million possible codes, 200 draws give about 0.02 repeated pairs on average (200 ×
    // 199 / 2 / 1,000,000), so the limit of 190 leaves ample room for chance.
    std::unordered_set<PairingCode> seen;
    for (int i = 0; i < 200; ++i) {
        auto drawn = PairingCode::random();
        ASSERT_EQ(drawn.digits().size(), 6u);
        ASSERT_TRUE(PairingCode::parse(drawn.digits()));
        seen.insert(drawn);
    }
    EXPECT_GT(seen.size(), 190u);  // a broken source would repeat itself
}

}  // namespace
}  // namespace tidewick
