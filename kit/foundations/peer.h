#pragma once
// A device the user can send to over the local network, and the directory of live ones.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/text.h"
#include "kit/common/timestamp.h"
#include "kit/foundations/peer_platform.h"
#include "kit/foundations/transfer_route.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

namespace tidewick {

// Whether a fingerprint has the form of a certificate's SHA-256 (64 hex digits). Over HTTPS a
// LocalSend fingerprint is that hash; over HTTP it is free text any peer may choose.
bool isCertificateHash(std::string_view fingerprint);

struct Peer {
    std::string fingerprint;  // the identity, the directory's key and the list identifier
    std::string alias;
    std::optional<std::string> deviceModel{};
    LSDeviceType deviceType = LSDeviceType::desktop;
    std::string host;  // as heard, normalised (no brackets, no zone, IPv4 unwrapped)
    std::int64_t port = 0;
    LSScheme scheme = LSScheme::https;
    bool supportsDownload = false;
    std::string protocolVersion;
    TransferRoute route = TransferRoute::localNetwork;
    Timestamp lastSeen{};
    std::optional<TidewickInfo> tidewick{};
    // When this computer last saw, over HTTPS at this host and port, a certificate whose hash is
    // the fingerprint; absent while the identity is only claimed by what the device announced.
    std::optional<Timestamp> identityVerifiedAt{};

    bool identityVerified() const noexcept { return identityVerifiedAt.has_value(); }

    // A peer from the device info heard from `host`. A device without a fingerprint is known
    // by its address ("192.168.1.20:53317"). Control and bidirectional-formatting characters
    // are removed from the texts meant for display (alias and model), so a name from the
    // network cannot reorder or hide what is shown around it.
    static Peer fromInfo(const LSDeviceInfo& info, std::string_view host, std::int64_t fallbackPort,
                         Timestamp now);

    // A guess of the platform from the model text and the device type.
    std::optional<PeerPlatform> platform() const;
    // "scheme://host:port" without a trailing slash; nullopt when that is not a valid URL.
    std::optional<std::string> baseURL() const;
    const std::string& id() const noexcept { return fingerprint; }

    friend bool operator==(const Peer&, const Peer&) = default;
};

// How many peers a directory takes from whom (see PeerDirectory).
struct PeerDirectoryLimits {
    // Far more devices than a local network shows anyone; a longer list is a flood.
    std::size_t maxPeers = 256;
    // One address is one device, or a few behind a NAT or running several instances.
    std::size_t newPeersPerSource = 8;
    Seconds sourceWindow{60};
};

// The live peers keyed by fingerprint. No lock: its owner serialises every call.
//
// Anyone on the network can announce any number of made-up devices, so the directory is
// bounded: at most `maxPeers` entries, and at most `newPeersPerSource` new fingerprints from one
// address (the one a peer was heard from) in each `sourceWindow`. Peers the user vouches for
// (trusted, or added by address) are always taken. Known peers are refreshed, except that an
// entry whose identity was verified by its certificate is moved only by another verified sight
// of it or by the person adding it by address: a claim alone (an announcement, over HTTP or
// from another address) repeats a fingerprint anyone may repeat.
class PeerDirectory {
public:
    using Limits = PeerDirectoryLimits;
    // `chosen`: the person added this device by its address; taken like `vouched`, and it
    // replaces even a verified entry (a device that really turned encryption off).
    enum class Admission { bounded, vouched, chosen };

    explicit PeerDirectory(std::string selfFingerprint, Limits limits = {})
        : selfFingerprint_(std::move(selfFingerprint)), limits_(limits) {}

    const std::map<std::string, Peer>& peers() const noexcept { return peers_; }
    const std::string& selfFingerprint() const noexcept { return selfFingerprint_; }
    const Limits& limits() const noexcept { return limits_; }

    // Stores the peer (never our own; a new one only as the limits allow, its `lastSeen`
    // being the time it was heard; an unverified claim about a verified entry only when it comes
    // over HTTPS from the entry's host and port, and then the entry stays verified); true when it
    // is new or something a listener shows changed (alias, host, port, model, type, scheme, the
    // extension block or whether the identity is verified).
    bool upsert(const Peer& peer, Admission admission = Admission::bounded);
    void touch(std::string_view fingerprint, Timestamp at);
    // Peers last seen strictly before `before`; they stay stored.
    std::vector<Peer> stale(Timestamp before) const;
    // Removes and returns the peers last seen strictly before `before`.
    std::vector<Peer> expire(Timestamp before);
    std::optional<Peer> remove(std::string_view fingerprint);
    // Display order: alias in the Finder-like order, then fingerprint by code point.
    std::vector<Peer> sorted() const;
    // The same list as one immutable value, made once after each change and shared by
    // everyone it is handed to.
    std::shared_ptr<const std::vector<Peer>> snapshot() const;

private:
    // New fingerprints heard from one address in its current window.
    struct SourceWindow {
        Timestamp start{};
        std::size_t admitted = 0;
    };

    bool admits(const Peer& peer, Admission admission);
    void forget(std::map<std::string, Peer>::iterator entry);
    void changed() { snapshot_.reset(); }

    std::map<std::string, Peer> peers_{};
    // The alias's sort key per fingerprint, made when the alias is first seen, and the
    // display order over those keys: sorting never asks the collator.
    std::map<std::string, std::string> sortKeys_{};
    std::set<std::pair<std::string, std::string>> order_{};
    std::map<std::string, SourceWindow> sources_{};
    mutable std::shared_ptr<const std::vector<Peer>> snapshot_{};
    std::string selfFingerprint_;
    Limits limits_;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::Peer> {
    std::size_t operator()(const tidewick::Peer& peer) const noexcept;
};
