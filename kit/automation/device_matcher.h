#pragma once
// Turns a device named by text (on the command line, in an automation action) into exactly
// one device, or says that the text fits several devices or none. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/foundations/peer.h"

namespace tidewick {

struct DeviceCandidate {
    std::string fingerprint;
    std::string alias;
    std::optional<std::string> host{};
    // Where and when a live device was last heard. One address and port hold one listener, so
    // of two devices heard there the one heard earlier has stopped answering there.
    std::optional<std::int64_t> port{};
    std::optional<Timestamp> lastSeen{};
    // Heard over plain HTTP, where no certificate backs the fingerprint it announces.
    bool plainHTTP = false;

    static DeviceCandidate fromPeer(const Peer& peer);

    friend bool operator==(const DeviceCandidate&, const DeviceCandidate&) = default;
};

struct DeviceMatch {
    enum class Kind { found, ambiguous, notFound };
    Kind kind = Kind::notFound;
    std::string fingerprint;           // found
    std::vector<std::string> aliases;  // ambiguous: the fitting aliases, sorted

    static DeviceMatch found(std::string fingerprint) {
        return {Kind::found, std::move(fingerprint), {}};
    }
    static DeviceMatch ambiguous(std::vector<std::string> aliases) {
        return {Kind::ambiguous, {}, std::move(aliases)};
    }
    static DeviceMatch notFound() { return {}; }

    friend bool operator==(const DeviceMatch&, const DeviceMatch&) = default;
};

struct DeviceResolution {
    enum class Kind {
        found,      // a live device: `fingerprint`
        away,       // a known device that is not nearby: `fingerprint`, `alias`
        sameName,   // live devices sharing the name: `devices`, with `known` beside each
        ambiguous,  // devices of different names: `aliases`, sorted
        notFound,
    };
    Kind kind = Kind::notFound;
    std::string fingerprint;
    std::string alias;
    std::vector<std::string> aliases;
    std::vector<DeviceCandidate> devices;
    std::vector<bool> known;

    friend bool operator==(const DeviceResolution&, const DeviceResolution&) = default;
};

namespace DeviceMatcher {

// The comparison form of a name: curly quotes straightened; case, diacritics and character
// width folded without a locale; runs of Unicode white space collapsed to one space; trimmed.
std::string normalize(std::string_view text);

// The first rule that any candidate fits decides: a certificate-hash fingerprint (a hex query,
// the whole hash or a prefix of at least 8 digits, in any letter case), the host address, the
// whole name, a name prefix, a part of the name. Any other fingerprint is text a peer chose to
// announce and is never matched: such a device is reached by its name or address. A hex query
// that fits a fingerprint, or that is as long as a short fingerprint (12 digits), is a
// fingerprint and never a name. Later candidates repeating a fingerprint are ignored. Of
// devices at one host and port, only the one heard last counts for the host rule.
DeviceMatch match(std::string_view query, const std::vector<DeviceCandidate>& candidates);

// Hex digits from this many on are a fingerprint, never a name.
inline constexpr std::size_t shortFingerprintLength = 12;

// What a query names among the devices nearby (`live`) and the ones this computer knows
// (`known`: trusted, favourites, sent to before). A known device's name never reaches another
// device: while the known one is away the query names it as away, and beside it the devices
// of that name are told apart by address. A device heard over plain HTTP that announces a known
// device's fingerprint is not that device, and takes no part.
DeviceResolution resolve(std::string_view query, const std::vector<DeviceCandidate>& live,
                         const std::vector<DeviceCandidate>& known);

}  // namespace DeviceMatcher

}  // namespace tidewick

template <>
struct std::hash<tidewick::DeviceCandidate> {
    std::size_t operator()(const tidewick::DeviceCandidate& candidate) const noexcept;
};
