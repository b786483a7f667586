#pragma once
// A device the user can send to over the local network, and the directory of live ones.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/foundations/peer_platform.h"
#include "kit/common/text.h"
#include "kit/common/timestamp.h"
#include "kit/foundations/transfer_route.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

namespace tidewick {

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

// The live peers keyed by fingerprint. No lock: its owner serialises every call.
class PeerDirectory {
public:
    explicit PeerDirectory(std::string selfFingerprint)
        : selfFingerprint_(std::move(selfFingerprint)) {}

    const std::map<std::string, Peer>& peers() const noexcept { return peers_; }
    const std::string& selfFingerprint() const noexcept { return selfFingerprint_; }

    // Stores the peer (never our own); true when it is new or something a listener shows
    // changed (alias, host, port, model, type, scheme or the extension block).
    bool upsert(const Peer& peer);
    void touch(std::string_view fingerprint, Timestamp at);
    // Peers last seen strictly before `before`; they stay stored.
    std::vector<Peer> stale(Timestamp before) const;
    // Removes and returns the peers last seen strictly before `before`.
    std::vector<Peer> expire(Timestamp before);
    std::optional<Peer> remove(std::string_view fingerprint);
    // Display order: alias in the Finder-like order, then fingerprint by code point.
    std::vector<Peer> sorted() const;

private:
    std::map<std::string, Peer> peers_{};
    std::string selfFingerprint_;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::Peer> {
    std::size_t operator()(const tidewick::Peer& peer) const noexcept;
};
