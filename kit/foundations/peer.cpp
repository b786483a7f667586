/*
 * Turns what a device says about itself into a Peer and keeps the live ones in a bounded
 * directory. A heard peer passes through upsert, which guards verified entries, asks admits about
 * new fingerprints, then stores. The peers, their sort keys and the display order are three
 * containers that must hold the same fingerprints, so they are changed together. Every change
 * drops the cached snapshot, which is rebuilt at the next read.
 */
#include "kit/foundations/peer.h"

#include <algorithm>

#include "kit/common/text.h"
#include "kit/foundations/host_address.h"

namespace tidewick {

// Checks form only, length and hex digits in either case; it does not show that any certificate
// was seen.
bool isCertificateHash(std::string_view fingerprint) {
    return fingerprint.size() == 64 &&
           std::all_of(fingerprint.begin(), fingerprint.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Peer Peer::fromInfo(const LSDeviceInfo& info, std::string_view host, std::int64_t fallbackPort,
                    Timestamp now) {
    Peer peer;
    // Normalised before anything else uses it, because the substitute fingerprint below is built
    // from this host and port, and differing spellings of one address would become separate peers.
    peer.host = HostAddress::normalize(host);
    peer.port = info.port.value_or(fallbackPort);
    peer.fingerprint =
        info.fingerprint.empty() ? peer.host + ":" + std::to_string(peer.port) : info.fingerprint;
    peer.alias = removingControlCharacters(info.alias);
    if (info.deviceModel)
        peer.deviceModel = removingControlCharacters(*info.deviceModel);
    peer.tidewick = info.tidewick;
    peer.protocolVersion = info.version;
    peer.deviceType = info.deviceType.value_or(LSDeviceType::desktop);
    peer.scheme = info.scheme.value_or(LSScheme::https);
    peer.supportsDownload = info.download.value_or(false);
    peer.route = TransferRoute::localNetwork;
    // identityVerifiedAt stays unset, so a peer made here counts as unverified until something
    // else stamps it.
    peer.lastSeen = now;
    return peer;
}

std::optional<PeerPlatform> Peer::platform() const {
    const std::string model = deviceModel ? lowercased(*deviceModel) : std::string();
    auto contains = [&](std::string_view word) { return model.find(word) != std::string::npos; };
    // "ios" must be the whole model: as a substring it would also match a word such as "kiosk".
    if (contains("iphone") || model == "ios")
        return PeerPlatform::iPhone;
    if (contains("ipad"))
        return PeerPlatform::iPad;
    if (contains("mac") || contains("darwin"))
        return PeerPlatform::mac;
    if (contains("windows"))
        return PeerPlatform::windows;
    if (contains("linux") || contains("ubuntu") || contains("fedora"))
        return PeerPlatform::linux;
    // Reached only when no known word matched, so a mobile device with some other model text is
    // taken for Android; with no model at all it stays unknown.
    if (deviceType == LSDeviceType::mobile && !model.empty())
        return PeerPlatform::android;
    if (deviceType == LSDeviceType::web)
        return PeerPlatform::browser;
    return std::nullopt;
}

namespace {

bool isHostCharacter(char c) {
    // RFC 3986 reg-name: unreserved and sub-delimiters (no percent escapes in what we build).
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isIPv6Character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

}  // namespace

std::optional<std::string> Peer::baseURL() const {
    if (host.empty() || port < 0)
        return std::nullopt;
    // A colon cannot occur in a plain host name here, so it selects the IPv6 alphabet. Neither
    // alphabet has "%", "/" or "@", so a host holding one of them gives nullopt.
    const bool ipv6 = host.find(':') != std::string::npos;
    const bool valid = ipv6 ? std::all_of(host.begin(), host.end(), isIPv6Character)
                            : std::all_of(host.begin(), host.end(), isHostCharacter);
    if (!valid)
        return std::nullopt;
    return std::string(rawValue(scheme)) + "://" + HostAddress::urlHost(host) + ":" +
           std::to_string(port);
}

// Called only for fingerprints not yet stored. A true answer under bounded admission also uses up
// one place in the source's window, so ask once per insertion.
bool PeerDirectory::admits(const Peer& peer, Admission admission) {
    // Vouched and chosen peers skip both limits and are not counted against their address. They
    // can push the directory past maxPeers, hence the >= below.
    if (admission != Admission::bounded)
        return true;
    if (peers_.size() >= limits_.maxPeers)
        return false;
    const Timestamp at = peer.lastSeen;
    // A window that has run out, or that a clock set back left in the future, starts again.
    auto over = [&](const SourceWindow& window) {
        // With the default 60 seconds, a window started at 100 still counts at 159 and is over at
        // 160, and also at 99.
        return at < window.start || at - window.start >= limits_.sourceWindow;
    };
    auto source = sources_.find(peer.host);
    if (source == sources_.end()) {
        // Windows outlive the peers they admitted, so this table needs its own bound; finished
        // windows are swept only when it is full.
        if (sources_.size() >= limits_.maxPeers) {
            std::erase_if(sources_, [&](const auto& entry) { return over(entry.second); });
            // Still as many addresses as peers fit, all heard within one window: a flood from
            // many addresses, which the size bound holds. The oldest window makes room.
            if (sources_.size() >= limits_.maxPeers)
                sources_.erase(std::min_element(
                    sources_.begin(), sources_.end(),
                    [](const auto& a, const auto& b) { return a.second.start < b.second.start; }));
        }
        source = sources_.emplace(peer.host, SourceWindow{at, 0}).first;
    } else if (over(source->second)) {
        source->second = SourceWindow{at, 0};
    }
    // With the default of 8, the eighth new fingerprint finds 7 and passes, and the ninth finds 8
    // and is refused. Removing a peer does not give its place back.
    if (source->second.admitted >= limits_.newPeersPerSource)
        return false;
    ++source->second.admitted;
    return true;
}

bool PeerDirectory::upsert(const Peer& heard, Admission admission) {
    if (heard.fingerprint == selfFingerprint_)
        return false;
    auto found = peers_.find(heard.fingerprint);
    std::optional<Peer> refreshed;
    // Only an unverified sighting of a verified entry gets this check; a verified one goes on to
    // replace the entry, even from a new address.
    if (found != peers_.end() && found->second.identityVerified() && !heard.identityVerified() &&
        admission != Admission::chosen) {
        const Peer& known = found->second;
        const bool sameEndpoint = heard.scheme == LSScheme::https &&
                                  known.scheme == LSScheme::https && heard.host == known.host &&
                                  heard.port == known.port;
        if (!sameEndpoint)
            return false;
        // The fresh details are taken but the earlier verification time is carried over; storing
        // the sighting as heard would strip the entry of its verified state.
        refreshed = heard;
        refreshed->identityVerifiedAt = known.identityVerifiedAt;
    }
    const Peer& peer = refreshed ? *refreshed : heard;
    if (found == peers_.end()) {
        if (!admits(peer, admission))
            return false;
        auto key = localizedSortKey(peer.alias);
        order_.emplace(key, peer.fingerprint);
        sortKeys_.emplace(peer.fingerprint, std::move(key));
        peers_.emplace(peer.fingerprint, peer);
        changed();
        return true;
    }
    const Peer& old = found->second;
    // Compared before the entry is overwritten, since old refers to it. A sighting that only moves
    // lastSeen is still stored but returns false.
    const bool differs = old.alias != peer.alias || old.host != peer.host ||
                         old.port != peer.port || old.deviceModel != peer.deviceModel ||
                         old.deviceType != peer.deviceType || old.scheme != peer.scheme ||
                         old.tidewick != peer.tidewick ||
                         old.identityVerified() != peer.identityVerified();
    if (old.alias != peer.alias) {
        auto& key = sortKeys_.at(peer.fingerprint);
        // The old pair must leave the set while its key is still known; overwriting the key first
        // would strand it there and list the peer twice.
        order_.erase({key, peer.fingerprint});
        key = localizedSortKey(peer.alias);
        order_.emplace(key, peer.fingerprint);
    }
    found->second = peer;
    changed();
    return differs;
}

// Relies on each stored peer having a sort key. The peer goes last because entry->first is read
// from it until then.
void PeerDirectory::forget(std::map<std::string, Peer>::iterator entry) {
    auto key = sortKeys_.find(entry->first);
    order_.erase({key->second, entry->first});
    sortKeys_.erase(key);
    peers_.erase(entry);
    changed();
}

void PeerDirectory::touch(std::string_view fingerprint, Timestamp at) {
    auto found = peers_.find(std::string(fingerprint));
    if (found != peers_.end()) {
        found->second.lastSeen = at;
        // The snapshot holds copies of the peers, so even a new lastSeen makes it outdated.
        changed();
    }
}

std::vector<Peer> PeerDirectory::stale(Timestamp before) const {
    std::vector<Peer> result;
    for (const auto& [fingerprint, peer] : peers_) {
        if (peer.lastSeen < before)
            result.push_back(peer);
    }
    return result;
}

std::vector<Peer> PeerDirectory::expire(Timestamp before) {
    std::vector<Peer> result;
    for (auto it = peers_.begin(); it != peers_.end();) {
        // Taken before forget, which invalidates the iterator to the erased entry but no others.
        auto next = std::next(it);
        if (it->second.lastSeen < before) {
            result.push_back(it->second);
            forget(it);
        }
        it = next;
    }
    return result;
}

std::optional<Peer> PeerDirectory::remove(std::string_view fingerprint) {
    auto found = peers_.find(std::string(fingerprint));
    if (found == peers_.end())
        return std::nullopt;
    // Only the value is moved out; the map's key stays intact for forget to look up.
    Peer peer = std::move(found->second);
    forget(found);
    return peer;
}

std::vector<Peer> PeerDirectory::sorted() const {
    return *snapshot();
}

// Although const, this may write the cache, so reads need the owner's serialising too.
std::shared_ptr<const std::vector<Peer>> PeerDirectory::snapshot() const {
    if (!snapshot_) {
        // Equal keys are equal aliases to the collator; the fingerprint (UTF-8 byte order is
        // code-point order) breaks the tie.
        auto list = std::make_shared<std::vector<Peer>>();
        list->reserve(order_.size());
        // The set already iterates in display order, and the unchecked find depends on every
        // fingerprint in it being stored.
        for (const auto& [key, fingerprint] : order_)
            list->push_back(peers_.find(fingerprint)->second);
        snapshot_ = std::move(list);
    }
    // A later change resets only the directory's pointer, so earlier holders keep their list
    // unchanged.
    return snapshot_;
}

}  // namespace tidewick

namespace {

void combine(std::size_t& seed, std::size_t value) {
    // Mixing in the shifted seed makes order matter, so equal values in two fields do not cancel
    // out as with a plain xor.
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
std::size_t hashOf(const T& value) {
    return std::hash<T>()(value);
}

}  // namespace

// Reads only fields that equality also compares, so equal peers hash alike. lastSeen is among
// them, so a touched peer generally hashes differently from its earlier copy.
std::size_t std::hash<tidewick::Peer>::operator()(const tidewick::Peer& peer) const noexcept {
    std::size_t seed = 0;
    combine(seed, hashOf(peer.fingerprint));
    combine(seed, hashOf(peer.alias));
    // Absent values mix in a fixed number instead of being skipped; a chance match with a real
    // value is harmless, as equality settles it.
    combine(seed, peer.deviceModel ? hashOf(*peer.deviceModel) : 1);
    combine(seed, static_cast<std::size_t>(peer.deviceType));
    combine(seed, hashOf(peer.host));
    combine(seed, hashOf(peer.port));
    combine(seed, static_cast<std::size_t>(peer.scheme));
    combine(seed, peer.supportsDownload ? 1 : 0);
    combine(seed, hashOf(peer.protocolVersion));
    combine(seed, static_cast<std::size_t>(peer.route));
    combine(seed, hashOf(peer.lastSeen.time_since_epoch().count()));
    combine(seed, peer.identityVerifiedAt
                      ? hashOf(peer.identityVerifiedAt->time_since_epoch().count())
                      : 3);
    if (peer.tidewick) {
        const auto& block = *peer.tidewick;
        combine(seed, hashOf(block.version));
        combine(seed, hashOf(block.deviceID));
        for (const auto& feature : block.features)
            combine(seed, hashOf(feature));
        if (block.auth) {
            combine(seed, hashOf(block.auth->timestamp));
            combine(seed, hashOf(block.auth->nonce));
            combine(seed, hashOf(block.auth->mac));
        }
    } else {
        combine(seed, 2);
    }
    return seed;
}
