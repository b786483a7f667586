/*
 * Asks the kernel over generic netlink for the state of the Wi-Fi link. readWiFi makes three
 * requests on one socket: resolve the nl80211 family number, list the interfaces to pick a
 * station, and list that interface's peers for the transmit rate. The socket class cuts each
 * datagram into messages, and the attribute walker cuts their payloads into values. The views
 * handed to callbacks point into the receive buffer, so whatever must last is copied out before a
 * callback returns.
 */
#include "platform/wifi_reader.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tidewick::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// Calls `visit(type, payload)` for each attribute of a netlink attribute stream.
void forEachAttribute(View data, const std::function<void(std::uint16_t, View)>& visit) {
    while (data.size() >= NLA_HDRLEN) {
        nlattr header;
        // Copied rather than cast, as the bytes need not be aligned for the struct.
        std::memcpy(&header, data.data(), sizeof header);
        // The length counts the header itself. A smaller one is malformed, and zero would never
        // advance; a larger one would read past the data. Either ends the walk, keeping what was
        // already visited.
        if (header.nla_len < NLA_HDRLEN || header.nla_len > data.size())
            return;
        // The mask removes the nested and byte-order flags that share this field with the type.
        visit(header.nla_type & NLA_TYPE_MASK,
              data.subspan(NLA_HDRLEN, header.nla_len - NLA_HDRLEN));
        // Attributes start on 4-byte boundaries: a length of 7 holds 3 payload bytes, and the next
        // attribute begins at 8. The last one may come without its padding, so a step past the end
        // finishes the walk.
        std::size_t step = NLA_ALIGN(header.nla_len);
        if (step >= data.size())
            return;
        data = data.subspan(step);
    }
}

// Reads a value in host byte order. A payload that is too short gives nothing; extra bytes are
// ignored.
template <typename T>
std::optional<T> scalar(View payload) {
    if (payload.size() < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, payload.data(), sizeof value);
    return value;
}

// Owns one netlink socket for its lifetime. If the socket cannot be created or bound, the
// descriptor stays at -1, so isOpen must be checked before the first request.
class GenericNetlink {
public:
    GenericNetlink() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
        if (fd_ < 0)
            return;
        timeval timeout{1, 0};  // a kernel answer never takes long; never hang the caller
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The port id stays zero, which lets the kernel assign one to this socket.
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~GenericNetlink() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // Sends one request and hands each answer message's attributes to `visit`, until the
    // answer is complete. False on any failure.
    bool request(std::uint16_t family, std::uint8_t command, std::uint16_t flags,
                 const Bytes& attributes, const std::function<void(View)>& visit) {
        // The message is the netlink header, the generic header, then the attributes; with no
        // attributes it is 20 bytes long.
        Bytes message(NLMSG_HDRLEN + GENL_HDRLEN);
        message.insert(message.end(), attributes.begin(), attributes.end());
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(message.size());
        header.nlmsg_type = family;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        // A new number for each request lets the loop below pass over late answers to an earlier
        // one.
        header.nlmsg_seq = ++sequence_;
        genlmsghdr generic{};
        generic.cmd = command;
        generic.version = 1;
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + NLMSG_HDRLEN, &generic, sizeof generic);
        if (::send(fd_, message.data(), message.size(), 0) < 0)
            return false;

        Bytes buffer(65536);
        for (;;) {
            ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // A timeout ends here too. Messages visited before the failure have already had their
            // effect on the caller's variables.
            if (received <= 0)
                return false;
            View rest(buffer.data(), static_cast<std::size_t>(received));
            while (rest.size() >= NLMSG_HDRLEN) {
                nlmsghdr reply;
                std::memcpy(&reply, rest.data(), sizeof reply);
                if (reply.nlmsg_len < NLMSG_HDRLEN || reply.nlmsg_len > rest.size())
                    return false;
                if (reply.nlmsg_seq == sequence_) {
                    if (reply.nlmsg_type == NLMSG_DONE)
                        return true;
                    if (reply.nlmsg_type == NLMSG_ERROR) {
                        // An error message starts with an int: zero is an acknowledgement,
                        // anything else is the kernel's failure code.
                        auto code = scalar<int>(rest.subspan(NLMSG_HDRLEN));
                        return code && *code == 0;
                    }
                    if (reply.nlmsg_len >= NLMSG_HDRLEN + GENL_HDRLEN)
                        visit(rest.subspan(NLMSG_HDRLEN + GENL_HDRLEN,
                                           reply.nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN));
                    // A single answer is complete at once. Parts of a dump carry NLM_F_MULTI and
                    // may span several datagrams, so reading goes on until NLMSG_DONE.
                    if (!(reply.nlmsg_flags & NLM_F_MULTI))
                        return true;
                }
                std::size_t step = NLMSG_ALIGN(reply.nlmsg_len);
                if (step >= rest.size())
                    break;
                rest = rest.subspan(step);
            }
        }
    }

private:
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

// The stored length leaves out the padding, while the buffer grows by the aligned size with zeros:
// 5 bytes of data give a length of 9 and take up 12.
void appendAttribute(Bytes& out, std::uint16_t type, const void* data, std::size_t length) {
    nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + length), type};
    auto at = out.size();
    out.resize(at + NLA_ALIGN(NLA_HDRLEN + length), 0);
    std::memcpy(out.data() + at, &header, sizeof header);
    std::memcpy(out.data() + at + NLA_HDRLEN, data, length);
}

bool interfaceIsUp(const std::string& name) {
    // Nothing is sent through this socket; the ioctl only needs a socket descriptor to work on.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    // The request is zeroed and the copy stops one byte short, so the name stays terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
    ::close(fd);
    return up;
}

}  // namespace

// Descends three nested levels: station info, transmit bit rate, then the rate itself. The first
// message level that yields a rate fills the result, and levels that are absent leave it empty.
std::optional<double> stationTransmitRate(std::span<const std::uint8_t> attributes) {
    std::optional<double> rate;
    forEachAttribute(attributes, [&](std::uint16_t type, View info) {
        if (type != NL80211_ATTR_STA_INFO)
            return;
        forEachAttribute(info, [&](std::uint16_t infoType, View bitrate) {
            if (infoType != NL80211_STA_INFO_TX_BITRATE)
                return;
            // Held apart so that the 32-bit rate wins whichever attribute comes first. A 16-bit
            // value of 8667 becomes 866.7 and is used only when no wider one was found.
            std::optional<double> narrow;
            forEachAttribute(bitrate, [&](std::uint16_t rateType, View value) {
                // Both count units of 100 kbit/s; the 32-bit one exists for rates above 6.5 Gbit/s.
                if (rateType == NL80211_RATE_INFO_BITRATE32) {
                    if (auto units = scalar<std::uint32_t>(value))
                        rate = *units / 10.0;
                } else if (rateType == NL80211_RATE_INFO_BITRATE) {
                    if (auto units = scalar<std::uint16_t>(value))
                        narrow = *units / 10.0;
                }
            });
            if (!rate)
                rate = narrow;
        });
    });
    return rate;
}

// Attributes that are absent leave their defaults, so an index of 0 means that none was given.
WiFiInterface wifiInterface(std::span<const std::uint8_t> attributes) {
    WiFiInterface found;
    const auto text = [](View value) {
        const auto* chars = reinterpret_cast<const char*>(value.data());
        // Stops at the terminator if there is one, and at the payload's end otherwise.
        return std::string(chars, ::strnlen(chars, value.size()));
    };
    forEachAttribute(attributes, [&](std::uint16_t type, View value) {
        if (type == NL80211_ATTR_IFINDEX)
            found.index = scalar<std::uint32_t>(value).value_or(0);
        if (type == NL80211_ATTR_IFNAME)
            found.name = text(value);
        if (type == NL80211_ATTR_IFTYPE)
            found.type = scalar<std::uint32_t>(value);
        if (type == NL80211_ATTR_WIPHY_FREQ)
            found.frequency = scalar<std::uint32_t>(value);
        // The SSID is up to 32 bytes, not terminated; a hidden network's is empty.
        if (type == NL80211_ATTR_SSID && !value.empty() && value.size() <= 32)
            found.ssid.emplace(reinterpret_cast<const char*>(value.data()), value.size());
    });
    return found;
}

std::optional<WiFiReading> readWiFi() {
    GenericNetlink netlink;
    if (!netlink.isOpen())
        return std::nullopt;

    std::optional<std::uint16_t> family;
    Bytes name;
    // sizeof includes the terminating NUL, which is sent as part of the name.
    appendAttribute(name, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME, sizeof NL80211_GENL_NAME);
    netlink.request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, name, [&](View attributes) {
        forEachAttribute(attributes, [&](std::uint16_t type, View value) {
            if (type == CTRL_ATTR_FAMILY_ID)
                family = scalar<std::uint16_t>(value);
        });
    });
    if (!family)
        return std::nullopt;  // no Wi-Fi stack in this kernel

    std::optional<WiFiInterface> station;
    // The dump covers interfaces of other types as well. Only the first station with a nonzero
    // index is kept; a missing type compares unequal and is passed over.
    netlink.request(*family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, {}, [&](View attributes) {
        auto found = wifiInterface(attributes);
        if (!station && found.index != 0 && found.type == NL80211_IFTYPE_STATION)
            station = std::move(found);
    });
    if (!station)
        return std::nullopt;

    WiFiReading reading;
    reading.powerOn = interfaceIsUp(station->name);
    reading.frequencyMHz = station->frequency;
    if (reading.powerOn)
        reading.ssid = station->ssid;
    Bytes index;
    appendAttribute(index, NL80211_ATTR_IFINDEX, &station->index, sizeof station->index);
    // The rate is optional: if this request fails or no peer reports one, the reading is still
    // returned without it. The first rate found is kept.
    netlink.request(*family, NL80211_CMD_GET_STATION, NLM_F_DUMP, index, [&](View attributes) {
        if (!reading.transmitRateMbps)
            reading.transmitRateMbps = stationTransmitRate(attributes);
    });
    return reading;
}

}  // namespace tidewick::platform
