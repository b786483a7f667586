/*
 * Pins down how a device announcement becomes a Peer, how base URL, platform and equality follow
 * from its fields, and how PeerDirectory admits, refreshes, ages out and sorts peers. Most peers
 * are built through info() and Peer::fromInfo at the fixed time kNow, so ages and windows are
 * plain offsets from one instant. Each directory is created inside its test with the own
 * fingerprint "self", so no state passes between tests. The last test checks the initial values of
 * Peer and of some configuration and record types.
 */
#include "kit/foundations/peer.h"

#include "kit/foundations/extended_attributes.h"
#include "kit/foundations/favourites.h"
#include "kit/foundations/network_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

namespace tidewick {
namespace {

// A fixed instant in place of the clock keeps the expiry and window arithmetic below exact and
// repeatable.
const Timestamp kNow = timestampFromUnix(1'714'566'896);

// Sets only alias, version and fingerprint. Port, scheme, download flag, type and model stay as
// LSDeviceInfo initialises them, so a test that leaves them alone sees what Peer::fromInfo makes
// of their absence.
LSDeviceInfo info(std::string alias, std::string fingerprint) {
    LSDeviceInfo result;
    result.alias = std::move(alias);
    result.version = "2.1";
    result.fingerprint = std::move(fingerprint);
    return result;
}

// The info carries no port here, so the peer takes the 53317 passed as the argument.
Peer peer(std::string alias, std::string fingerprint, Timestamp seen = kNow) {
    auto source = info(std::move(alias), std::move(fingerprint));
    return Peer::fromInfo(source, "192.168.1.20", 53317, seen);
}

TEST(Peer, FromInfoFillsDefaults) {
    auto source = info("Studio", "abc");
    source.port = 53317;
    // The IPv4-mapped IPv6 form must come out as the plain IPv4 address, otherwise one device
    // could appear under two spellings of its host.
    auto made = Peer::fromInfo(source, "::ffff:192.168.1.20", 53317, kNow);
    EXPECT_EQ(made.fingerprint, "abc");
    EXPECT_EQ(made.id(), "abc");
    EXPECT_EQ(made.host, "192.168.1.20");
    EXPECT_EQ(made.port, 53317);
    EXPECT_EQ(made.scheme, LSScheme::https);
    EXPECT_EQ(made.deviceType, LSDeviceType::desktop);
    EXPECT_EQ(made.route, TransferRoute::localNetwork);
    EXPECT_FALSE(made.supportsDownload);
    EXPECT_EQ(made.protocolVersion, "2.1");
    EXPECT_EQ(made.lastSeen, kNow);
    EXPECT_EQ(made.deviceModel, std::nullopt);
    EXPECT_EQ(made.tidewick, std::nullopt);
    EXPECT_EQ(made.baseURL(), "https://192.168.1.20:53317");

    // With an empty fingerprint, fromInfo builds one from host and port. Brackets and the zone
    // %en0 are stripped from the address first, so the result is fe80::1:53317. baseURL() then
    // puts the brackets back, because an IPv6 literal needs them in a URL to keep its colons apart
    // from the port.
    auto anonymous = info("Phone", "");
    anonymous.scheme = LSScheme::http;
    anonymous.download = true;
    anonymous.deviceType = LSDeviceType::mobile;
    anonymous.tidewick = TidewickInfo::current();
    auto byAddress = Peer::fromInfo(anonymous, "[fe80::1%en0]", 53317, kNow);
    EXPECT_EQ(byAddress.fingerprint, "fe80::1:53317");
    EXPECT_EQ(byAddress.host, "fe80::1");
    EXPECT_EQ(byAddress.baseURL(), "http://[fe80::1]:53317");
    EXPECT_TRUE(byAddress.supportsDownload);
    EXPECT_EQ(byAddress.deviceType, LSDeviceType::mobile);
    EXPECT_EQ(byAddress.tidewick, TidewickInfo::current());

    // An announced port wins over the argument: 8080 goes into the derived fingerprint, not 53317.
    auto otherPort = info("Box", "");
    otherPort.port = 8080;
    EXPECT_EQ(Peer::fromInfo(otherPort, "10.0.0.2", 53317, kNow).fingerprint, "10.0.0.2:8080");
}

TEST(Peer, BaseURLOnlyForValidHosts) {
    auto made = peer("A", "f");
    made.host = "studio.local";
    EXPECT_EQ(made.baseURL(), "https://studio.local:53317");
    // The host field can be assigned directly, so baseURL() checks it as it stands. A zone suffix
    // or ready-made brackets yield no URL here, although fromInfo accepts both and strips them on
    // the way in.
    for (std::string host : {"", "bad host", "a/b", "a?b", "fe80::1%en0", "[::1]"}) {
        made.host = host;
        EXPECT_EQ(made.baseURL(), std::nullopt) << host;
    }
}

// Names heard on the network lose the characters that could hide or reorder what is shown
// around them; letters, emoji sequences and ordinary spaces stay.
TEST(Peer, AliasLosesControlAndBidiCharacters) {
    auto source = info(
        "Alice\xE2\x80\xAE"
        "gpj.exe\x07\n",
        "f");  // U+202E, BEL, LF
    // Splitting the literal ends the escape \xA6. Joined up, the B of Book would be read as one
    // more hex digit.
    source.deviceModel =
        "Mac\xE2\x81\xA6"
        "Book\x1B";  // U+2066, ESC
    auto made = Peer::fromInfo(source, "10.0.0.1", 53317, kNow);
    EXPECT_EQ(made.alias, "Alicegpj.exe");
    EXPECT_EQ(made.deviceModel, "MacBook");

    const std::string family =  // man ZWJ woman ZWJ girl: the joiners stay
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(removingControlCharacters("Caf\xC3\xA9 " + family), "Caf\xC3\xA9 " + family);
    // A lone FF byte is not valid UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, rather than
    // dropped, so the result is well-formed. The literals are split to keep b out of the hex
    // escape.
    EXPECT_EQ(removingControlCharacters("a\xFF"
                                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(removingControlCharacters("\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"), "");  // LRM RLM ALM
}

TEST(Peer, PlatformGuess) {
    using T = LSDeviceType;
    struct Case {
        std::optional<std::string> model;
        LSDeviceType type;
        std::optional<PeerPlatform> platform;
    };
    // Known words in the model decide regardless of letter case, and "IPHONE" on a desktop is
    // still an iPhone. The type helps where the model names no platform: "Pixel 8" on a mobile
    // device gives android, while a mobile device with a missing or empty model stays unknown. A
    // web client is a browser with or without a model.
    const Case cases[] = {
        {"iPhone 15 Pro", T::mobile, PeerPlatform::iPhone},
        {"IPHONE", T::desktop, PeerPlatform::iPhone},
        {"iOS", T::mobile, PeerPlatform::iPhone},
        {"kiosk", T::desktop, std::nullopt},  // merely contains "ios"
        {"iPad Air", T::mobile, PeerPlatform::iPad},
        {"Mac", T::desktop, PeerPlatform::mac},
        {"macOS", T::desktop, PeerPlatform::mac},
        {"Darwin", T::headless, PeerPlatform::mac},
        {"Windows 11", T::desktop, PeerPlatform::windows},
        {"Ubuntu", T::desktop, PeerPlatform::linux},
        {"Fedora", T::server, PeerPlatform::linux},
        {"Linux", T::desktop, PeerPlatform::linux},
        {"Pixel 8", T::mobile, PeerPlatform::android},
        {std::nullopt, T::mobile, std::nullopt},
        {"", T::mobile, std::nullopt},
        {std::nullopt, T::web, PeerPlatform::browser},
        {"Firefox", T::web, PeerPlatform::browser},
        {"ThinkPad", T::desktop, std::nullopt},
        {std::nullopt, T::headless, std::nullopt},
    };
    for (const auto& c : cases) {
        // platform() is worked out from the current fields, so assigning model and type after
        // fromInfo is enough.
        auto made = peer("A", "f");
        made.deviceModel = c.model;
        made.deviceType = c.type;
        EXPECT_EQ(made.platform(), c.platform) << c.model.value_or("(none)");
    }
}

// The result of upsert() says whether listeners need to hear of the call, not whether something
// was stored: a false can still have changed the entry.
TEST(PeerDirectory, UpsertSaysWhetherListenersCare) {
    PeerDirectory directory("self");
    // A peer with the directory's own fingerprint is this device hearing itself. It is neither
    // stored nor reported.
    EXPECT_FALSE(directory.upsert(peer("Me", "self")));
    EXPECT_TRUE(directory.peers().empty());

    auto base = peer("Studio", "f1");
    EXPECT_TRUE(directory.upsert(base));

    struct Change {
        const char* what;
        std::function<void(Peer&)> apply;
        bool matters;
    };
    // The first row is what a repeated announcement looks like, so reporting it would wake
    // listeners each time a known device is heard. The other false rows also update the entry
    // silently.
    const Change changes[] = {
        {"later lastSeen", [](Peer& p) { p.lastSeen += Seconds(5); }, false},
        {"protocolVersion", [](Peer& p) { p.protocolVersion = "2.0"; }, false},
        {"supportsDownload", [](Peer& p) { p.supportsDownload = true; }, false},
        {"route", [](Peer& p) { p.route = TransferRoute::bluetooth; }, false},
        {"port", [](Peer& p) { p.port = 8080; }, true},
        {"alias", [](Peer& p) { p.alias = "Other"; }, true},
        {"host", [](Peer& p) { p.host = "10.0.0.9"; }, true},
        {"model", [](Peer& p) { p.deviceModel = "Mac"; }, true},
        {"type", [](Peer& p) { p.deviceType = LSDeviceType::server; }, true},
        {"scheme", [](Peer& p) { p.scheme = LSScheme::http; }, true},
        {"extension added", [](Peer& p) { p.tidewick = TidewickInfo::current(); }, true},
        {"extension auth",
         [](Peer& p) {
             p.tidewick = TidewickInfo::current();
             p.tidewick->auth = TidewickAuth{1, "n", "m"};
         },
         true},
    };
    for (const auto& change : changes) {
        // A new directory for each row keeps one change from becoming the baseline of the next.
        PeerDirectory fresh("self");
        auto old = base;
        // This row starts with the extension already present, so the auth inside it is the only
        // difference. Without this it would merely repeat the row "extension added".
        if (std::string(change.what) == "extension auth")
            old.tidewick = TidewickInfo::current();
        fresh.upsert(old);
        auto updated = old;
        change.apply(updated);
        EXPECT_EQ(fresh.upsert(updated), change.matters) << change.what;
        EXPECT_EQ(fresh.peers().at("f1"), updated) << change.what << " is stored either way";
    }
}

// The cutoff is exclusive: a peer last seen exactly at d is kept, one seen a millisecond earlier
// is stale. stale() only lists such peers, while expire() lists and removes them.
TEST(PeerDirectory, TouchStaleExpireRemove) {
    PeerDirectory directory("self");
    const Timestamp d = kNow;
    directory.upsert(peer("Equal", "at-d", d));
    directory.upsert(peer("Earlier", "before-d", d - Seconds(0.001)));

    // touch() on an unknown fingerprint adds no entry, so the size stays at two.
    directory.touch("unknown", d + Seconds(9));
    EXPECT_EQ(directory.peers().size(), 2u);

    auto stale = directory.stale(d);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].fingerprint, "before-d");
    EXPECT_EQ(directory.peers().size(), 2u);

    directory.touch("before-d", d);
    EXPECT_TRUE(directory.stale(d).empty());
    // touch() stores the given time even when it is older than the one held. That is how this line
    // puts the peer back behind the cutoff for expire() to find.
    directory.touch("before-d", d - Seconds(1));

    auto expired = directory.expire(d);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].fingerprint, "before-d");
    EXPECT_EQ(directory.peers().size(), 1u);
    EXPECT_TRUE(directory.peers().contains("at-d"));

    // remove() hands back the removed peer, and nullopt for a fingerprint it does not hold.
    EXPECT_EQ(directory.remove("nobody"), std::nullopt);
    auto removed = directory.remove("at-d");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->alias, "Equal");
    EXPECT_TRUE(directory.peers().empty());
}

// Letter case does not separate names, and runs of digits compare as numbers, so "Laptop 2" comes
// before "laptop 10". Equal aliases fall back to the fingerprint: alpha/f precedes alpha/g
// although g was added first. Such a tie-break keeps the order stable whatever order the peers
// arrived in.
TEST(PeerDirectory, SortedInDisplayOrder) {
    PeerDirectory directory("self");
    for (auto [alias, fingerprint] :
         std::initializer_list<std::pair<const char*, const char*>>{{"laptop 10", "a"},
                                                                    {"Laptop 2", "b"},
                                                                    {"laptop", "c"},
                                                                    {"Laptop", "d"},
                                                                    {"Zed", "e"},
                                                                    {"alpha", "g"},
                                                                    {"alpha", "f"}}) {
        directory.upsert(peer(alias, fingerprint));
    }
    std::vector<std::string> order;
    for (const auto& p : directory.sorted())
        order.push_back(p.alias + "/" + p.fingerprint);
    EXPECT_EQ(order, (std::vector<std::string>{"alpha/f", "alpha/g", "laptop/c", "Laptop/d",
                                               "Laptop 2/b", "laptop 10/a", "Zed/e"}));
}

// A made-up device as a flood announces it, heard from `host`.
Peer forged(int number, const std::string& host, Timestamp seen = kNow) {
    // Distinct numbers give distinct fingerprints, so each counts as a new device, while repeating
    // a number addresses the same entry again.
    const auto name = std::to_string(number);
    return Peer::fromInfo(info("Forged " + name, "forged-" + name), host, 53317, seen);
}

TEST(PeerDirectory, AFloodFromOneAddressGetsAHandfulPerWindow) {
    // The directory is built without limits and so runs with its defaults. Reading them from a
    // default Limits keeps the expectations in step if those values change.
    const PeerDirectory::Limits limits;
    PeerDirectory directory("self");
    std::size_t admitted = 0;
    for (int i = 0; i < 4000; ++i)
        admitted += directory.upsert(forged(i, "10.0.0.66")) ? 1 : 0;
    // All 4000 sights carry the time kNow and so fall into a single window. Those over the
    // allowance return false and leave no entry behind.
    EXPECT_EQ(admitted, limits.newPeersPerSource);
    EXPECT_EQ(directory.peers().size(), limits.newPeersPerSource);

    // Honest devices elsewhere still come in; the admitted ones are still refreshed.
    EXPECT_TRUE(directory.upsert(peer("Laptop", "laptop")));
    // forged-0 was the first one admitted, so this updates an existing entry and needs none of the
    // address's used-up allowance. The new alias is what makes upsert() return true.
    auto renamed = forged(0, "10.0.0.66", kNow + Seconds(1));
    renamed.alias = "Renamed";
    EXPECT_TRUE(directory.upsert(renamed));
    // The user's own devices come in from that address too.
    auto trusted = forged(9000, "10.0.0.66");
    EXPECT_TRUE(directory.upsert(trusted, PeerDirectory::Admission::vouched));
    // A new window admits another handful; a clock set back starts one as well.
    EXPECT_FALSE(directory.upsert(forged(9001, "10.0.0.66", kNow + limits.sourceWindow / 2)));
    // The window opened at kNow. Half a window later is still inside it, but exactly one full
    // window later already opens the next.
    EXPECT_TRUE(directory.upsert(forged(9002, "10.0.0.66", kNow + limits.sourceWindow)));
    // The current window now starts at kNow + sourceWindow, so this time lies before its start.
    // Without a new window here, a clock set back would shut the address out until time had caught
    // up.
    EXPECT_TRUE(directory.upsert(forged(9003, "10.0.0.66", kNow - Seconds(1))));
}

TEST(PeerDirectory, AFloodFromManyAddressesStopsAtTheSizeBound) {
    const PeerDirectory::Limits limits;
    PeerDirectory directory("self");
    const auto address = [](int i) {
        return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    };
    for (int i = 0; i < 4000; ++i)
        directory.upsert(forged(i, address(i)));
    EXPECT_EQ(directory.peers().size(), limits.maxPeers);
    EXPECT_EQ(directory.sorted().size(), limits.maxPeers);

    // Full: a stranger waits for room, a trusted device does not.
    EXPECT_FALSE(directory.upsert(peer("Laptop", "laptop")));
    // A vouched peer is stored beyond the bound, so the directory can hold more than maxPeers
    // entries. Code that relies on the size must allow for that.
    EXPECT_TRUE(directory.upsert(peer("Trusted", "trusted"), PeerDirectory::Admission::vouched));
    EXPECT_EQ(directory.peers().size(), limits.maxPeers + 1);

    // Once the forged ones expire, strangers come in again within the same window, also from
    // addresses the flood never used.
    const auto later = kNow + Seconds(2);
    EXPECT_FALSE(directory.upsert(peer("Trusted", "trusted", later)));  // heard again: stays
    // The forged entries were last seen at kNow, before the cutoff, while the vouched one was
    // refreshed to kNow + 2 s and survives. That leaves one entry, and the two admitted next make
    // three.
    EXPECT_EQ(directory.expire(kNow + Seconds(1)).size(), limits.maxPeers);
    EXPECT_TRUE(directory.upsert(peer("Laptop", "laptop", later)));
    EXPECT_TRUE(directory.upsert(forged(5000, "192.168.9.9", later)));
    EXPECT_EQ(directory.peers().size(), 3u);
}

TEST(PeerDirectory, TheSortedListIsOneSharedValueUntilTheNextChange) {
    PeerDirectory directory("self");
    directory.upsert(peer("Zed", "z"));
    directory.upsert(peer("alpha", "a"));
    // snapshot() returns a handle to a list. Comparing two handles tells whether the directory
    // changed in between, without comparing the peers themselves.
    const auto first = directory.snapshot();
    EXPECT_EQ(directory.snapshot(), first);
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ(first->front().fingerprint, "a");

    // A rename sorts the peer again; the earlier list is left as it was.
    auto renamed = peer("Aardvark", "z");
    // The fingerprint is still z, so this renames the entry rather than adding one, and Aardvark
    // now sorts before alpha.
    directory.upsert(renamed);
    const auto second = directory.snapshot();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->front().fingerprint, "z");
    EXPECT_EQ(first->front().fingerprint, "a");

    // A later lastSeen is nothing upsert() would report, yet it replaces the snapshot too, because
    // the list holds whole peers and would otherwise show an old time.
    directory.touch("a", kNow + Seconds(1));
    EXPECT_NE(directory.snapshot(), second);
    EXPECT_EQ(directory.snapshot()->back().lastSeen, kNow + Seconds(1));
    directory.remove("z");
    EXPECT_EQ(directory.sorted().size(), 1u);
}

// Who may move an entry once its certificate was seen: a claim is what anyone can announce.
TEST(PeerDirectory, AVerifiedEntryIsMovedOnlyByAnotherVerifiedSight) {
    const std::string fingerprint(64, 'a');
    // Each sight is stamped kNow + 5 s. Where a stored lastSeen is still kNow afterwards, the
    // update was refused whole, its time included.
    auto heard = [&](std::string host, LSScheme scheme, std::optional<Timestamp> verified,
                     std::string alias = "Target Phone", std::int64_t port = 53317) {
        auto result = peer(std::move(alias), fingerprint, kNow + Seconds(5));
        result.host = std::move(host);
        result.port = port;
        result.scheme = scheme;
        result.identityVerifiedAt = verified;
        return result;
    };
    const auto verifiedAt = kNow + Seconds(1);
    const auto later = kNow + Seconds(5);
    // changed is the expected result of upsert(). The fields after it describe the entry expected
    // in the directory once the update was offered.
    struct Case {
        const char* what;
        Peer update;
        PeerDirectory::Admission admission;
        bool changed;
        std::string host;
        LSScheme scheme;
        std::optional<Timestamp> verified;
        Timestamp lastSeen;
        std::int64_t port = 53317;
    };
    using enum PeerDirectory::Admission;
    // Once an entry is verified, an unverified sight counts only if scheme, host and port all
    // match, and it then refreshes the entry without losing verifiedAt. Being vouched does not
    // lift this rule, as the second row shows. A verified sight may move the entry, and chosen
    // replaces it outright, which also clears the verification.
    const std::vector<Case> cases{
        {"claim over http from elsewhere", heard("10.0.0.66", LSScheme::http, std::nullopt),
         bounded, false, "192.168.1.20", LSScheme::https, verifiedAt, kNow},
        {"claim over http from its address", heard("192.168.1.20", LSScheme::http, std::nullopt),
         vouched, false, "192.168.1.20", LSScheme::https, verifiedAt, kNow},
        {"claim over https from elsewhere", heard("10.0.0.66", LSScheme::https, std::nullopt),
         bounded, false, "192.168.1.20", LSScheme::https, verifiedAt, kNow},
        {"claim over https from its host on another port",
         heard("192.168.1.20", LSScheme::https, std::nullopt, "Target Phone", 53318), bounded,
         false, "192.168.1.20", LSScheme::https, verifiedAt, kNow},
        {"its own announcement refreshes it",
         heard("192.168.1.20", LSScheme::https, std::nullopt, "Renamed"), bounded, true,
         "192.168.1.20", LSScheme::https, verifiedAt, later},
        {"verified at a new address", heard("192.168.1.30", LSScheme::https, later), bounded, true,
         "192.168.1.30", LSScheme::https, later, later},
        {"added anew by the person", heard("192.168.1.20", LSScheme::http, std::nullopt), chosen,
         true, "192.168.1.20", LSScheme::http, std::nullopt, later},
    };
    for (const auto& c : cases) {
        PeerDirectory directory("self");
        ASSERT_TRUE(directory.upsert(heard("192.168.1.20", LSScheme::https, std::nullopt)));
        auto verified = heard("192.168.1.20", LSScheme::https, verifiedAt);
        // Set back to kNow so that the refused updates, which carry kNow + 5 s, can be told from
        // the accepted ones by lastSeen.
        verified.lastSeen = kNow;
        // Becoming verified is something listeners show.
        ASSERT_TRUE(directory.upsert(verified));
        EXPECT_EQ(directory.upsert(c.update, c.admission), c.changed) << c.what;
        const auto& stored = directory.peers().at(fingerprint);
        EXPECT_EQ(stored.host, c.host) << c.what;
        EXPECT_EQ(stored.port, c.port) << c.what;
        EXPECT_EQ(stored.scheme, c.scheme) << c.what;
        EXPECT_EQ(stored.identityVerifiedAt, c.verified) << c.what;
        EXPECT_EQ(stored.lastSeen, c.lastSeen) << c.what;
    }

    // Until its certificate is seen, an entry follows what is announced, as before.
    PeerDirectory directory("self");
    directory.upsert(heard("192.168.1.20", LSScheme::https, std::nullopt));
    EXPECT_TRUE(directory.upsert(heard("10.0.0.66", LSScheme::http, std::nullopt)));
    EXPECT_EQ(directory.peers().at(fingerprint).host, "10.0.0.66");
}

TEST(Peer, EqualityAndHashCoverEveryField) {
    auto a = peer("A", "f");
    // Filled in so that b, copied from a, has an extension whose auth can be changed below.
    a.tidewick = TidewickInfo::current();
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Peer>()(a), std::hash<Peer>()(b));
    // Equality includes lastSeen, although upsert() does not report a change in it. Comparing two
    // peers therefore does not answer whether listeners care.
    b.lastSeen += Seconds(1);
    EXPECT_NE(a, b);
    b = a;
    b.tidewick->auth = TidewickAuth{1, "n", "m"};
    EXPECT_NE(a, b);
    auto c = a;
    c.identityVerifiedAt = kNow;
    EXPECT_NE(a, c);
    // a is inserted twice and counts once. b differs by its auth and c by its verification time,
    // which makes three.
    std::unordered_set<Peer> set{a, b, a, c};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

// Initial values of the stored properties of the records built here.
TEST(StoredDefaults, RecordsStartEmpty) {
    Peer peer;
    EXPECT_EQ(peer.deviceModel, std::nullopt);
    EXPECT_EQ(peer.tidewick, std::nullopt);
    EXPECT_TRUE(PeerDirectory("self").peers().empty());
    EXPECT_EQ(NetworkConfiguration().allowedInterfaces, std::nullopt);
    // defaults() must equal a plainly constructed configuration, so the values checked next hold
    // for both.
    EXPECT_EQ(NetworkConfiguration(), NetworkConfiguration::defaults());
    EXPECT_EQ(NetworkConfiguration().port, 53317);
    EXPECT_EQ(NetworkConfiguration().multicastGroup, "224.0.0.167");
    EXPECT_TRUE(NetworkConfiguration().encryption);
    EXPECT_EQ(NetworkConfiguration().discoveryTimeout, 1.5);
    EXPECT_EQ(FavouriteDevice("h", 1, "A").fingerprint, std::nullopt);
    EXPECT_EQ(ExtendedAttributes::maxValueBytes, 65'536u);
    EXPECT_EQ(ExtendedAttributes::maxTotalBytes, 131'072u);
}

}  // namespace
}  // namespace tidewick
