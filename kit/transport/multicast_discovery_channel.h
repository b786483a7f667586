#pragma once
// The engine's discovery transport: LocalSend device-info announcements over UDP multicast,
// heard from and sent to every multicast-capable LAN interface.

#include <functional>
#include <vector>

#include "kit/foundations/network_interface.h"
#include "kit/http/transport.h"
#include "kit/transport/multicast_socket.h"

namespace tidewick {

class MulticastDiscoveryChannel final : public DiscoveryTransport {
public:
    using ChannelError = MulticastChannelError;
    using InterfaceProvider = std::function<std::vector<NetworkInterface>()>;

    // The port is clamped into 0...65535; the provider is asked afresh at every join and send.
    MulticastDiscoveryChannel(const Executor& executor, int port, std::string groupAddress,
                              InterfaceProvider interfaces);

    // Every datagram that decodes as device info reaches `onMessage` with the sender's dotted
    // address, one after another; others are dropped. A second start keeps the first function.
    // Throws ChannelError.
    void start(MessageHandler onMessage) override;
    // Sorted keys, "/" unescaped. Throws ChannelError (notStarted, send).
    void send(const LSDeviceInfo& info) override;
    void stop() override;

    std::uint16_t port() const { return socket_.port(); }

private:
    MulticastSocket socket_;
};

}  // namespace tidewick
