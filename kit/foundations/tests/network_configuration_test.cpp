/*
 * Checks the network settings and the address parser with tables of accepted and refused values.
 * Decoding JSON checks the kinds of the values but not their ranges; `sanitized` is the separate
 * step that replaces or clamps them. Interface kinds are tested by raw text, display name and
 * classification.
 */
#include "kit/foundations/network_configuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tidewick {
namespace {

TEST(InterfaceKind, RawValuesAndClassification) {
    const std::tuple<InterfaceKind, std::string_view, std::string_view> cases[] = {
        {InterfaceKind::wifi, "wifi", "Wi-Fi"},
        {InterfaceKind::ethernet, "ethernet", "Ethernet"},
        {InterfaceKind::thunderboltBridge, "thunderboltBridge", "Network Bridge"},
    };
    // Must be fatal: the loop below indexes the list up to 2.
    ASSERT_EQ(allCases<InterfaceKind>().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto [kind, raw, name] = cases[i];
        EXPECT_EQ(allCases<InterfaceKind>()[i], kind);
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(displayName(kind), name);
        EXPECT_EQ(fromRaw<InterfaceKind>(raw), kind);
    }
    EXPECT_EQ(fromRaw<InterfaceKind>("WiFi"), std::nullopt);

    using std::nullopt;
    // A name starting with `bridge`, in either case, wins over the type: `Bridge1` is a bridge
    // even as IEEE80211. Otherwise the type decides, so `br0` needs `Bridge`, and no type means no
    // kind.
    const std::tuple<std::string_view, std::optional<std::string_view>,
                     std::optional<InterfaceKind>>
        classified[] = {
            {"bridge0", nullopt, InterfaceKind::thunderboltBridge},
            {"Bridge1", "IEEE80211", InterfaceKind::thunderboltBridge},
            {"en0", nullopt, nullopt},
            {"en0", "IEEE80211", InterfaceKind::wifi},
            {"en1", "Ethernet", InterfaceKind::ethernet},
            {"br0", "Bridge", InterfaceKind::thunderboltBridge},
            {"en2", "ethernet", nullopt},  // types compare exactly
            {"ppp0", "PPP", nullopt},
        };
    for (auto [name, type, expected] : classified)
        EXPECT_EQ(interface_kind::classify(name, type), expected) << name;
}

TEST(NetworkConfiguration, MulticastGroupRule) {
    // The first part must lie in 224 to 239 and each part be one to three characters long. A
    // signed number passes if it fits: `+0` and `-0` do, while `+224` has four characters, as has
    // `0001`.
    const std::pair<std::string_view, bool> cases[] = {
        {"224.0.0.167", true},       {"239.255.255.255", true}, {"223.0.0.1", false},
        {"240.0.0.1", false},        {"224.0.0", false},        {"224.0.0.1.5", false},
        {"224..0.1", false},         {"224.0.0.0001", false},   {"224.0.0.256", false},
        {"224.000.00.1", true},      {"224.+0.0.1", true},      {"224.0.0.-0", true},
        {"224.0.0.a", false},        {"+224.0.0.1", false},     {"", false},
        {"224.0.0.\xD9\xA1", false}, {"224.0.0.1 ", false},
    };
    for (auto [text, valid] : cases)
        EXPECT_EQ(NetworkConfiguration::isValidMulticastGroup(text), valid) << text;
}

TEST(NetworkConfiguration, Sanitized) {
    // Makes a default configuration, applies one change and returns the sanitised result, so each
    // check below concerns a single field.
    auto with = [](auto change) {
        NetworkConfiguration configuration;
        change(configuration);
        return configuration.sanitized();
    };
    // Ports outside 1024 to 65535 fall back to 53317; both ends are themselves kept.
    for (std::int64_t port : {1023, 65536, -1, 0})
        EXPECT_EQ(with([&](auto& c) { c.port = port; }).port, 53317) << port;
    for (std::int64_t port : {1024, 65535, 8080})
        EXPECT_EQ(with([&](auto& c) { c.port = port; }).port, port);
    // Clamped to 0.5 to 5.0, so 0.2 becomes 0.5 and 9 becomes 5.0. NaN compares false with both
    // bounds, so clamping cannot place it and it gets the default 1.5.
    const std::pair<double, double> timeouts[] = {
        {0.2, 0.5},      {9, 5.0},     {0.5, 0.5},
        {5.0, 5.0},      {2.25, 2.25}, {std::numeric_limits<double>::quiet_NaN(), 1.5},
        {-INFINITY, 0.5}};
    for (auto [given, expected] : timeouts)
        EXPECT_EQ(with([&](auto& c) { c.discoveryTimeout = given; }).discoveryTimeout, expected);
    // An empty set becomes no value at all.
    EXPECT_EQ(
        with([](auto& c) { c.allowedInterfaces = std::set<InterfaceKind>{}; }).allowedInterfaces,
        std::nullopt);
    EXPECT_EQ(with([](auto& c) {
                  c.allowedInterfaces = std::set{InterfaceKind::wifi};
              }).allowedInterfaces,
              std::set{InterfaceKind::wifi});
    EXPECT_EQ(with([](auto& c) { c.multicastGroup = "10.0.0.1"; }).multicastGroup, "224.0.0.167");
    EXPECT_FALSE(with([](auto& c) { c.encryption = false; }).encryption);
    EXPECT_EQ(NetworkConfiguration::defaults().sanitized(), NetworkConfiguration::defaults());
}

TEST(NetworkConfiguration, Json) {
    NetworkConfiguration configuration;
    // An unset `allowedInterfaces` is left out of the object, not written as null.
    EXPECT_EQ(
        writeJson(Json(configuration), JsonStyle::sorted),
        R"({"discoveryTimeout":1.5,"encryption":true,"multicastGroup":"224.0.0.167","port":53317})");
    configuration.allowedInterfaces =
        std::set{InterfaceKind::thunderboltBridge, InterfaceKind::wifi};
    configuration.port = 9000;
    auto text = writeJson(Json(configuration), JsonStyle::sorted);
    EXPECT_EQ(decodeJson<NetworkConfiguration>(text), configuration);
    // Equal configurations must hash alike, or hashed containers would fail to find them.
    EXPECT_EQ(std::hash<NetworkConfiguration>()(decodeJson<NetworkConfiguration>(text)),
              std::hash<NetworkConfiguration>()(configuration));

    auto decoded = decodeJson<NetworkConfiguration>(
        R"({"port":80,"multicastGroup":"x","encryption":false,"discoveryTimeout":0,
            "allowedInterfaces":null,"unknown":1})");
    EXPECT_EQ(decoded.port, 80);  // decoding does not sanitise
    EXPECT_EQ(decoded.allowedInterfaces, std::nullopt);
    // Each text breaks one rule: a missing port, a port that is not whole, a number where a
    // boolean belongs, an unknown interface. One bad interface refuses the whole text.
    for (
        std::string_view bad : {
            R"({"multicastGroup":"x","encryption":true,"discoveryTimeout":1})",
            R"({"port":1.5,"multicastGroup":"x","encryption":true,"discoveryTimeout":1})",
            R"({"port":1,"multicastGroup":"x","encryption":1,"discoveryTimeout":1})",
            R"({"port":1,"multicastGroup":"x","encryption":true,"discoveryTimeout":1,"allowedInterfaces":["wifi","bluetooth"]})",
        }) {
        EXPECT_THROW(decodeJson<NetworkConfiguration>(bad), JsonError) << bad;
    }
}

TEST(AddressInput, Parse) {
    struct Case {
        std::string_view text;
        std::optional<TypedAddress> result;
    };
    using A = TypedAddress;
    const Case cases[] = {
        {"studio.local", A{"studio.local", 53317}},
        {"  studio.local\n", A{"studio.local", 53317}},
        {"192.168.1.20:8080", A{"192.168.1.20", 8080}},
        {"192.168.1.20:+8080", A{"192.168.1.20", 8080}},
        {"host:0", std::nullopt},
        {"host:70000", std::nullopt},
        {"host:", std::nullopt},
        {"host:80a", std::nullopt},
        {":80", std::nullopt},
        {"HTTPS://Studio.Local:9000/path?q=1", A{"Studio.Local", 9000}},
        {"https://http://host", A{"host", 53317}},
        {"http://https://host", std::nullopt},  // each check runs once: "https:" is left
        {"[fe80::1]", A{"fe80::1", 53317}},
        {"[fe80::1]:8443", A{"fe80::1", 8443}},
        {"[fe80::1]x", std::nullopt},
        {"[fe80::1]:", std::nullopt},
        {"[]:80", std::nullopt},
        {"fe80::1:2", A{"fe80::1:2", 53317}},
        {"bad host", std::nullopt},
        {"my host:8080", A{"my host", 8080}},
        {"[fe80::1", A{"[fe80::1", 53317}},
        {"", std::nullopt},
        {"https:///path", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressInput::parse(c.text, 53317), c.result) << c.text;
    EXPECT_EQ(AddressInput::parse("h", 99'999), (A{"h", 99'999}));  // the default is not checked
}

}  // namespace
}  // namespace tidewick
