#pragma once
// The UDP side of discovery: one IPv4 socket bound to the discovery port, joined to the group
// on every multicast-capable LAN interface, delivering each datagram with its sender's dotted
// address and sending one payload out of each interface.

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/common/runtime.h"

namespace tidewick {

enum class MulticastChannelErrorKind { socket, bind, send, notStarted };

class MulticastChannelError : public KindError<MulticastChannelErrorKind> {
public:
    MulticastChannelError(MulticastChannelErrorKind kind, int errorNumber);
    int errorNumber() const { return errorNumber_; }
    // A refused permission shows as one of these errnos when sending.
    bool looksLikePermissionDenied() const;

private:
    int errorNumber_;
};

class MulticastSocket {
public:
    // Gives the dotted IPv4 addresses of the LAN interfaces that support multicast, in order;
    // called afresh at every start and send (once for both the joins and the datagrams), under
    // the socket's lock.
    using InterfaceAddresses = std::function<std::vector<std::string>()>;
    using OnDatagram = std::function<void(ByteView datagram, const std::string& sender)>;

    static constexpr std::size_t maxDatagram = 65'536;

    // The port is clamped into 0...65535.
    MulticastSocket(const Executor& executor, int port, std::string groupAddress,
                    InterfaceAddresses interfaces);
    ~MulticastSocket();
    MulticastSocket(const MulticastSocket&) = delete;
    MulticastSocket& operator=(const MulticastSocket&) = delete;

    // Opens, binds, joins and starts delivering on the socket's strand, one datagram after
    // another. A second start while started does nothing and keeps the first function.
    // Throws MulticastChannelError (socket, bind).
    void start(OnDatagram onDatagram);
    // Sends `payload` to the group once per multicast-capable interface (once without choosing
    // one when there are none). Throws notStarted, or send with the last errno when no
    // datagram went out.
    void send(ByteView payload);
    void stop();

    std::uint16_t port() const { return port_; }
    // The addresses on which membership is held; "0.0.0.0" is the default-interface fallback.
    std::set<std::string> joined() const;

private:
    struct Reader;
    // Under mutex_, with the interfaces' addresses as read for this join or send.
    void join(const std::vector<std::string>& interfaces);

    const std::uint16_t port_;
    const std::string groupAddress_;
    const InterfaceAddresses interfaces_;
    asio::strand<Executor> strand_;

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::set<std::string> joined_;
    std::shared_ptr<Reader> reader_;
};

}  // namespace tidewick
