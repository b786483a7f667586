/*
 * Checks how an EngineIdentity turns into device info and then JSON, and when two identities count
 * as equal. Both tests start from one sample identity without the extension block, then set that
 * block and look at what changes. The optional values are checked as struct fields and as JSON
 * keys, because an unset one has to be absent from the JSON, not merely empty.
 */
#include "kit/engine/engine_identity.h"

#include <gtest/gtest.h>

#include "kit/common/json.h"

namespace tidewick {
namespace {

EngineIdentity sample() {
    EngineIdentity identity;
    identity.alias = "Studio";
    identity.fingerprint = "0a1b2c";
    identity.deviceModel = "Linux";
    identity.deviceType = LSDeviceType::desktop;
    identity.port = 53317;
    identity.scheme = LSScheme::https;
    return identity;
}

TEST(EngineIdentity, DeviceInfoCarriesEveryFieldAndNeverOffersDownloads) {
    auto identity = sample();
    const auto info = identity.info();
    EXPECT_EQ(info.alias, "Studio");
    EXPECT_EQ(info.version, "2.1");
    EXPECT_EQ(info.deviceModel, "Linux");
    EXPECT_EQ(info.deviceType, LSDeviceType::desktop);
    EXPECT_EQ(info.fingerprint, "0a1b2c");
    EXPECT_EQ(info.port, 53317);
    EXPECT_EQ(info.scheme, LSScheme::https);
    EXPECT_EQ(info.download, false);
    EXPECT_EQ(info.announce, std::nullopt);
    EXPECT_EQ(info.tidewick, std::nullopt);

    const Json plain = info;
    EXPECT_FALSE(plain.contains("announce"));
    EXPECT_FALSE(plain.contains("tidewick"));
    EXPECT_EQ(plain.at("download"), false);
    EXPECT_EQ(plain.at("protocol"), "https");

    identity.tidewick = TidewickInfo::current();
    const Json announced = identity.info(true);
    EXPECT_EQ(announced.at("announce"), true);
    EXPECT_EQ(announced.at("download"), false);
    EXPECT_EQ(identity.info(false).announce, false);
    EXPECT_EQ(identity.info().tidewick, identity.tidewick);
}

TEST(EngineIdentity, EqualityCoversTheExtensionBlock) {
    auto a = sample();
    auto b = sample();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<EngineIdentity>{}(a), std::hash<EngineIdentity>{}(b));
    b.tidewick = TidewickInfo::current();
    EXPECT_NE(a, b);
    // Now both sides carry a block and differ only in its deviceID, so equality has to compare the
    // block's contents and not just its presence.
    a.tidewick = TidewickInfo::current();
    a.tidewick->deviceID = "other";
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tidewick
