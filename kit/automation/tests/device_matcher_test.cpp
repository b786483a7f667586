#include "kit/automation/device_matcher.h"

#include <gtest/gtest.h>

namespace tidewick::device_matcher_test {
namespace {}  // namespace
}  // namespace tidewick::device_matcher_test

namespace tidewick {
void PrintTo(const DeviceResolution& r, std::ostream* out) {
    *out << "kind " << static_cast<int>(r.kind) << " " << r.fingerprint << " " << r.alias;
    for (const auto& alias : r.aliases)
        *out << " [" << alias << "]";
    for (std::size_t i = 0; i < r.devices.size(); ++i)
        *out << " {" << r.devices[i].fingerprint << (r.known[i] ? " known" : "") << "}";
}
}  // namespace tidewick

namespace tidewick::device_matcher_test {
namespace {

DeviceCandidate candidate(std::string fingerprint, std::string alias,
                          std::optional<std::string> host = std::nullopt) {
    return DeviceCandidate{std::move(fingerprint), std::move(alias), std::move(host)};
}

// A certificate hash starting with the given hex digits.
std::string hash(std::string start) {
    return start + std::string(64 - start.size(), '0');
}

TEST(DeviceMatcherTest, Normalize) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Zo\u00eb\u2019s Phone", "zoe's phone"},
        {"  Lab \t\n Mac\u00a0\u2003mini  ", "lab mac mini"},
        {"\u201cQuoted\u201d \u2018single\u2019", "\"quoted\" 'single'"},
        {"\uff2b\uff49\uff54\uff43\uff48\uff45\uff4e", "kitchen"},
        {"\u00c9COLE \u00c5ngstr\u00f6m", "ecole angstrom"},
        {"Stra\u00dfe", "strasse"},
        {"\u0130stanbul", "istanbul"},
        {"\uff8a\uff9f", DeviceMatcher::normalize("\u30d1")},  // width, then the mark
        {"\u2460 x\u00b2", "\u2460 x\u00b2"},                  // other compatibility forms stay
        {" \n\t ", ""},
        {"  Kitchen\tMAC\r\n\x0bMini\x1c ", "kitchen mac mini\x1c"},
        {"A\x0b"
         "B \u00e9",
         "a b e"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(DeviceMatcher::normalize(input), expected) << input;
}

TEST(DeviceMatcherTest, RulesInOrder) {
    const std::vector<DeviceCandidate> devices{
        candidate(hash("a1b2c3d4e5f60718"), "Lab\u2019s Phone", "192.168.1.20"),
        candidate(hash("ffeeddccbbaa9988"), "Lab's iPad", "fe80::1"),
        candidate(hash("0011223344556677"), "Kitchen Mac"),
        candidate(hash("8899aabbccddeeff"), "Kitchen Mac Mini"),
        candidate(hash("1234123412341234"), "Studio"),
        candidate(hash("5678567856785678"), "Office Studio"),
        candidate(hash("A1B2C3D4FFFFFFFF"), "Shouty", "::ffff:10.0.0.9"),
    };
    struct Case {
        std::string query;
        DeviceMatch expected;
    };
    const std::vector<Case> cases{
        {"   ", DeviceMatch::notFound()},
        {"lab's phone", DeviceMatch::found(hash("a1b2c3d4e5f60718"))},
        {"Kitchen Mac", DeviceMatch::found(hash("0011223344556677"))},
        {"kitchen", DeviceMatch::ambiguous({"Kitchen Mac", "Kitchen Mac Mini"})},
        {"stu", DeviceMatch::found(hash("1234123412341234"))},
        {"office", DeviceMatch::found(hash("5678567856785678"))},
        {"mini", DeviceMatch::found(hash("8899aabbccddeeff"))},
        // Seven characters are no fingerprint prefix; as a name they fit nothing.
        {"ffeeddc", DeviceMatch::notFound()},
        {"FFEEDDCC", DeviceMatch::found(hash("ffeeddccbbaa9988"))},
        {" " + hash("ffeeddccbbaa9988") + "\n", DeviceMatch::found(hash("ffeeddccbbaa9988"))},
        {"A1B2C3D4E5F60718", DeviceMatch::found(hash("a1b2c3d4e5f60718"))},
        {"a1b2c3d4", DeviceMatch::ambiguous({"Lab\u2019s Phone", "Shouty"})},
        {"[fe80::1%en0]", DeviceMatch::found(hash("ffeeddccbbaa9988"))},
        {"10.0.0.9", DeviceMatch::found(hash("A1B2C3D4FFFFFFFF"))},
        {"192.168.1.2", DeviceMatch::notFound()},
        {"toaster", DeviceMatch::notFound()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceMatcher::match(c.query, devices), c.expected) << c.query;
}

// Over HTTP a fingerprint is any text a peer chooses, so it never reaches a device: only a
// certificate hash does. Each table runs with the honest device present and with the attacker
// alone on the network.
TEST(DeviceMatcherTest, FreeTextFingerprintsNeverMatch) {
    const auto honest = hash("5eed");
    const DeviceCandidate real = candidate(honest, "Kestrel Phone", "10.0.0.5");
    const std::vector<DeviceCandidate> others{
        candidate("Kestrel Phone", "Zz Other", "10.0.0.66"),
        candidate("kestrel phone", "Zz Lower", "10.0.0.68"),
        candidate("Kestrel Phone X", "Zz Third", "10.0.0.67"),
        candidate("10.0.0.9:53317", "Old Box", "10.0.0.9"),
        candidate(hash("cafe1234"), "Desk", "10.0.0.7"),
        candidate("feedface", "cafe1234 laptop", "10.0.0.8"),
    };
    struct Case {
        std::string query;
        DeviceMatch present;  // the real Kestrel Phone on the network
        DeviceMatch away;     // only the others
    };
    const std::vector<Case> cases{
        {"Kestrel Phone", DeviceMatch::found(honest), DeviceMatch::notFound()},
        {"kestrel phone", DeviceMatch::found(honest), DeviceMatch::notFound()},
        {"Kestrel Phone X", DeviceMatch::notFound(), DeviceMatch::notFound()},
        {"kestrel", DeviceMatch::found(honest), DeviceMatch::notFound()},
        {"10.0.0.9:53317", DeviceMatch::notFound(), DeviceMatch::notFound()},
        // Free-text devices are reached by name and by address.
        {"Zz Other", DeviceMatch::found("Kestrel Phone"), DeviceMatch::found("Kestrel Phone")},
        {"10.0.0.66", DeviceMatch::found("Kestrel Phone"), DeviceMatch::found("Kestrel Phone")},
        {"old box", DeviceMatch::found("10.0.0.9:53317"), DeviceMatch::found("10.0.0.9:53317")},
        // Hex digits that fit a hash prefix are a fingerprint, not a name.
        {"cafe1234", DeviceMatch::found(hash("cafe1234")), DeviceMatch::found(hash("cafe1234"))},
        {"feedface", DeviceMatch::notFound(), DeviceMatch::notFound()},
        {"CAFE1234" + std::string(56, '0'), DeviceMatch::found(hash("cafe1234")),
         DeviceMatch::found(hash("cafe1234"))},
        {"5eed0000", DeviceMatch::found(honest), DeviceMatch::notFound()},
        {"5eed000", DeviceMatch::notFound(), DeviceMatch::notFound()},
    };
    auto present = others;
    present.insert(present.begin() + 1, real);
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceMatcher::match(c.query, present), c.present) << c.query;
        EXPECT_EQ(DeviceMatcher::match(c.query, others), c.away) << c.query << " (away)";
    }
}

// A name or fingerprint of a device this computer knows reaches that device or none: a stranger
// announcing its name, or a name that is its fingerprint, is never taken for it.
TEST(DeviceMatcherTest, AKnownDevicesNameNeverReachesAnother) {
    using Kind = DeviceResolution::Kind;
    const auto desk = hash("4a7b1c2d3e4f5a6b");
    const DeviceCandidate known = candidate(desk, "Harbour Desk");
    const DeviceCandidate deskHere = candidate(desk, "Harbour Desk", "10.0.0.5");
    const DeviceCandidate stranger = candidate(hash("bbbb"), "Harbour Desk", "10.0.0.9");
    const DeviceCandidate twin = candidate(hash("cccc"), "Harbour Desk");  // known, away
    const DeviceCandidate wholeHash = candidate("free-text-1", desk, "10.0.0.8");
    const DeviceCandidate shortHash = candidate("free-text-2", desk.substr(0, 12), "10.0.0.7");
    const DeviceCandidate serial = candidate("free-text-3", "123456789abc", "10.0.0.6");
    const DeviceCandidate beef = candidate("free-text-4", "deadbeef", "10.0.0.4");
    const DeviceCandidate phoneA = candidate("phone-a", "Phone", "10.0.0.2");
    const DeviceCandidate phoneB = candidate("phone-b", "phone", "10.0.0.3");
    const DeviceCandidate lamp = candidate("lamp", "Desk Lamp", "10.0.0.10");
    // The device's own fingerprint, announced over plain HTTP, where no certificate backs it.
    DeviceCandidate impostor = candidate(desk, "Harbour Desk", "10.0.0.11");
    impostor.plainHTTP = true;

    auto result = [](Kind kind, std::string fingerprint = {}, std::string alias = {}) {
        DeviceResolution r;
        r.kind = kind;
        r.fingerprint = std::move(fingerprint);
        r.alias = std::move(alias);
        return r;
    };
    auto sameName = [](std::vector<DeviceCandidate> devices, std::vector<bool> known) {
        DeviceResolution r;
        r.kind = Kind::sameName;
        r.devices = std::move(devices);
        r.known = std::move(known);
        return r;
    };
    DeviceResolution ambiguous;
    ambiguous.kind = Kind::ambiguous;
    ambiguous.aliases = {"Desk Lamp", "Harbour Desk", "Harbour Desk"};

    struct Case {
        std::string query;
        std::vector<DeviceCandidate> live;
        std::vector<DeviceCandidate> known;
        DeviceResolution expected;
    };
    const std::vector<Case> cases{
        {"Harbour Desk", {stranger}, {known}, result(Kind::away, desk, "Harbour Desk")},
        {"harbour", {stranger}, {known}, result(Kind::away, desk, "Harbour Desk")},
        {desk, {wholeHash, shortHash}, {known}, result(Kind::away, desk, "Harbour Desk")},
        {desk.substr(0, 12), {shortHash}, {known}, result(Kind::away, desk, "Harbour Desk")},
        {desk, {impostor}, {known}, result(Kind::away, desk, "Harbour Desk")},
        {"Harbour Desk", {impostor}, {known}, result(Kind::away, desk, "Harbour Desk")},
        {"10.0.0.11", {impostor}, {known}, result(Kind::notFound)},
        {desk.substr(0, 12),
         {deskHere, shortHash},
         {known},
         result(Kind::found, desk, "Harbour Desk")},
        // Beside it, the devices of its name are told apart; an address picks one.
        {"Harbour Desk",
         {deskHere, stranger},
         {known},
         sameName({deskHere, stranger}, {true, false})},
        {"10.0.0.9",
         {deskHere, stranger},
         {known},
         result(Kind::found, stranger.fingerprint, "Harbour Desk")},
        {"Harbour Desk", {deskHere}, {known, twin}, result(Kind::found, desk, "Harbour Desk")},
        {"Harbour Desk", {stranger}, {}, result(Kind::found, stranger.fingerprint, "Harbour Desk")},
        {"phone", {phoneA, phoneB}, {}, sameName({phoneA, phoneB}, {false, false})},
        {"sk", {stranger, lamp}, {known}, ambiguous},
        // Twelve hex digits are a fingerprint even when none fits; eight fit a name when no
        // fingerprint begins with them.
        {"123456789abc", {serial}, {known}, result(Kind::notFound)},
        {"deadbeef", {beef}, {known}, result(Kind::found, beef.fingerprint, "deadbeef")},
        {"toaster", {stranger}, {known}, result(Kind::notFound)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceMatcher::resolve(c.query, c.live, c.known), c.expected) << c.query;
}

TEST(DeviceMatcherTest, DuplicatesAndAmbiguousOrder) {
    const std::vector<DeviceCandidate> repeated{
        candidate("same", "Phone"),
        candidate("same", "Phone (old name)"),
    };
    EXPECT_EQ(DeviceMatcher::match("phone", repeated), DeviceMatch::found("same"));

    const std::vector<DeviceCandidate> twins{candidate("one", "Phone"), candidate("two", "Phone")};
    EXPECT_EQ(DeviceMatcher::match("phone", twins), DeviceMatch::ambiguous({"Phone", "Phone"}));

    const std::vector<DeviceCandidate> numbered{
        candidate("x", "Phone 10"), candidate("y", "Phone 2"), candidate("z", "phone 1")};
    EXPECT_EQ(DeviceMatcher::match("pho", numbered),
              DeviceMatch::ambiguous({"phone 1", "Phone 2", "Phone 10"}));

    // A candidate without a host never fits the host rule, even for an empty-looking host.
    const std::vector<DeviceCandidate> hostless{candidate("h", "[]")};
    EXPECT_EQ(DeviceMatcher::match("[]", hostless), DeviceMatch::found("h"));
}

TEST(DeviceMatcherTest, CandidateFromPeer) {
    Peer peer;
    peer.fingerprint = "fp";
    peer.alias = "Desk";
    peer.host = "10.1.1.1";
    peer.port = 53317;
    peer.lastSeen = Timestamp(Seconds(42));
    auto expected = candidate("fp", "Desk", "10.1.1.1");
    expected.port = 53317;
    expected.lastSeen = peer.lastSeen;
    EXPECT_EQ(DeviceCandidate::fromPeer(peer), expected);
}

// A device that stopped answering at an address while another now answers there (a restart
// with a new identity, another machine given the address) does not make the address ambiguous;
// two devices listening at one address on two ports still do.
TEST(DeviceMatcherTest, AnAddressNamesTheDeviceHeardThereLast) {
    auto heard = [](std::string fingerprint, std::string alias, std::string host, std::int64_t port,
                    double at) {
        auto device = candidate(std::move(fingerprint), std::move(alias), std::move(host));
        device.port = port;
        device.lastSeen = Timestamp(Seconds(at));
        return device;
    };
    const std::vector<DeviceCandidate> devices{
        heard("old", "Desk", "10.0.0.5", 53317, 100),
        heard("new", "Desk", "10.0.0.5", 53317, 130),
        heard("first", "Lab A", "10.0.0.6", 53317, 130),
        heard("second", "Lab B", "10.0.0.6", 53318, 100),
        heard("same-a", "Twin A", "10.0.0.7", 53317, 130),
        heard("same-b", "Twin B", "10.0.0.7", 53317, 130),
        candidate("remembered", "Desk"),
    };
    struct Case {
        std::string query;
        DeviceMatch expected;
    };
    const std::vector<Case> cases{
        {"10.0.0.5", DeviceMatch::found("new")},
        {"10.0.0.6", DeviceMatch::ambiguous({"Lab A", "Lab B"})},
        {"10.0.0.7", DeviceMatch::ambiguous({"Twin A", "Twin B"})},
        // By name both were heard and the remembered one is named too.
        {"desk", DeviceMatch::ambiguous({"Desk", "Desk", "Desk"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceMatcher::match(c.query, devices), c.expected) << c.query;
}

}  // namespace
}  // namespace tidewick::device_matcher_test
