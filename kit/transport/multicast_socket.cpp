/*
 * Opens a UDP socket, joins a multicast group on the given interfaces, and moves datagrams both
 * ways. Callers' threads open, join and send on `fd_` under `mutex_`, while a coroutine on the
 * strand reads the same descriptor. That descriptor belongs to the shared Reader, which the
 * coroutine keeps alive, so reading can wind down after the MulticastSocket is gone. Stopping
 * therefore detaches the Reader under the lock and leaves the close to the strand.
 */
#include "kit/transport/multicast_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tidewick {
namespace {

std::string describe(MulticastChannelErrorKind kind, int errorNumber) {
    std::string reason = std::strerror(errorNumber);
    switch (kind) {
        case MulticastChannelErrorKind::socket:
            return "Couldn't open a UDP socket (" + reason + ")";
        case MulticastChannelErrorKind::bind:
            return "Couldn't listen for announcements (" + reason + ")";
        case MulticastChannelErrorKind::send:
            return "Couldn't send announcements (" + reason + ")";
        case MulticastChannelErrorKind::notStarted:
            break;
    }
    return "Discovery isn't running";
}

std::optional<in_addr> parseIPv4(const std::string& text) {
    in_addr address{};
    // inet_pton returns 1 only for a well-formed dotted address, so host names, IPv6 and empty
    // text all give nothing.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

}  // namespace

MulticastChannelError::MulticastChannelError(MulticastChannelErrorKind kind, int errorNumber)
    : KindError(kind, describe(kind, errorNumber)), errorNumber_(errorNumber) {}

bool MulticastChannelError::looksLikePermissionDenied() const {
    // The same errno from opening or binding the socket doesn't count, only one from a send.
    return kind() == MulticastChannelErrorKind::send &&
           (errorNumber_ == EPERM || errorNumber_ == EACCES || errorNumber_ == EHOSTUNREACH);
}

struct MulticastSocket::Reader {
    Reader(asio::strand<Executor> strand, int fd, OnDatagram onDatagram)
        : socket(strand), deliver(std::move(onDatagram)) {
        // From here the asio socket owns `fd`, so nothing else may close it.
        socket.assign(asio::ip::udp::v4(), fd);
    }
    asio::ip::udp::socket socket;
    OnDatagram deliver;
    std::atomic<bool> stopped = false;
};

namespace {

// The references point into the Reader that `keep` holds, so they stay valid for as long as the
// coroutine runs.
asio::awaitable<void> receiveLoop(std::shared_ptr<void> keep, asio::ip::udp::socket& socket,
                                  const MulticastSocket::OnDatagram& deliver,
                                  const std::atomic<bool>& stopped) {
    // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so no datagram is cut short.
    std::vector<std::uint8_t> buffer(MulticastSocket::maxDatagram);
    for (;;) {
        std::error_code error;
        co_await socket.async_wait(asio::socket_base::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
        // Closing the socket in `stop` ends a pending wait with an error, which is how an idle
        // loop finishes.
        if (error || stopped)
            co_return;
        // One wake-up may stand for several queued datagrams, so read on until none is left.
        // MSG_DONTWAIT keeps the last attempt from blocking the strand's thread.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t received =
                ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            // An empty queue gives -1; an empty datagram gives 0 and also ends the pass,
            // undelivered.
            if (received < 1 || stopped)
                break;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            try {
                deliver(ByteView(buffer.data(), static_cast<std::size_t>(received)), text);
            } catch (...) {
                // One bad datagram or listener must not end discovery.
            }
        }
    }
    (void)keep;
}

}  // namespace

MulticastSocket::MulticastSocket(const Executor& executor, int port, std::string groupAddress,
                                 InterfaceAddresses interfaces)
    : port_(static_cast<std::uint16_t>(std::clamp(port, 0, 65535))),
      groupAddress_(std::move(groupAddress)),
      interfaces_(std::move(interfaces)),
      strand_(asio::make_strand(executor)) {}

MulticastSocket::~MulticastSocket() {
    stop();
}

void MulticastSocket::start(OnDatagram onDatagram) {
    std::lock_guard lock(mutex_);
    // A non-negative `fd_` is what marks the socket as started.
    if (fd_ >= 0)
        return;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        throw MulticastChannelError(MulticastChannelErrorKind::socket, errno);
    // Both options must be set before bind, or the port couldn't be shared with another program
    // listening for the same announcements.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    // Loopback lets listeners on this machine hear our datagrams; a TTL of 1 keeps them from being
    // routed beyond the local network.
    unsigned char loop = 1, ttl = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        throw MulticastChannelError(MulticastChannelErrorKind::bind, error);
    }
    // Set before `join`, which works on `fd_`.
    fd_ = fd;
    joined_.clear();
    join(interfaces_());
    reader_ = std::make_shared<Reader>(strand_, fd, std::move(onDatagram));
    auto reader = reader_;
    asio::co_spawn(strand_, receiveLoop(reader, reader->socket, reader->deliver, reader->stopped),
                   asio::detached);
}

void MulticastSocket::join(const std::vector<std::string>& interfaces) {
    auto group = parseIPv4(groupAddress_);
    if (!group)
        return;
    for (const auto& interface : interfaces) {
        // Addresses already joined are skipped, so calling this on every send only adds interfaces
        // that are new.
        if (joined_.contains(interface))
            continue;
        auto local = parseIPv4(interface);
        if (!local)
            continue;
        ip_mreq request{*group, *local};
        // EADDRINUSE means the socket already has this membership, so it counts as joined.
        if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ||
            errno == EADDRINUSE)
            joined_.insert(interface);
    }
    if (joined_.empty()) {
        ip_mreq request{*group, in_addr{htonl(INADDR_ANY)}};
        if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
            joined_.insert("0.0.0.0");
    }
}

void MulticastSocket::send(ByteView payload) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        throw MulticastChannelError(MulticastChannelErrorKind::notStarted, 0);
    const auto interfaces = interfaces_();
    // Joining again here lets an interface that came up after `start` be heard too, without a
    // restart.
    join(interfaces);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port_);
    if (auto group = parseIPv4(groupAddress_))
        destination.sin_addr = *group;
    std::vector<std::optional<in_addr>> routes;
    for (const auto& interface : interfaces)
        if (auto local = parseIPv4(interface))
            routes.push_back(local);
    // The empty route stands for one datagram sent without setting IP_MULTICAST_IF.
    if (routes.empty())
        routes.push_back(std::nullopt);
    bool anySent = false;
    int lastError = 0;
    for (const auto& route : routes) {
        if (route)
            ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &*route, sizeof *route);
        if (::sendto(fd_, payload.data(), payload.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&destination), sizeof destination) >= 0)
            anySent = true;
        else
            lastError = errno;
    }
    // One success is enough: with three interfaces of which two fail, the call returns normally
    // and their errors are dropped.
    if (!anySent)
        throw MulticastChannelError(MulticastChannelErrorKind::send, lastError);
}

void MulticastSocket::stop() {
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard lock(mutex_);
        // Taking the Reader out under the lock makes a second `stop` find nothing and return, and
        // resetting `fd_` allows a new `start`.
        reader = std::move(reader_);
        fd_ = -1;
        joined_.clear();
    }
    if (!reader)
        return;
    // Set at once, before the close gets its turn on the strand, so a pass in progress ends before
    // its next delivery. A delivery already running isn't waited for.
    reader->stopped = true;
    // The socket belongs to the strand: close it there, after any pass that is running.
    asio::post(strand_, [reader] {
        std::error_code ignored;
        reader->socket.close(ignored);
    });
}

std::set<std::string> MulticastSocket::joined() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it without the lock.
    return joined_;
}

}  // namespace tidewick
