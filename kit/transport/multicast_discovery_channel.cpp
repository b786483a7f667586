/*
 * Carries LSDeviceInfo values as JSON text in multicast datagrams, leaving the socket, its joins
 * and its lock to `socket_`. Incoming bytes are decoded on the socket's receive loop before the
 * handler sees them, and outgoing values are encoded on the caller's thread.
 */
#include "kit/transport/multicast_discovery_channel.h"

#include "kit/common/json.h"

namespace tidewick {

MulticastDiscoveryChannel::MulticastDiscoveryChannel(const Executor& executor, int port,
                                                     std::string groupAddress,
                                                     InterfaceProvider interfaces)
    : socket_(executor, port, std::move(groupAddress), [interfaces = std::move(interfaces)] {
          std::vector<std::string> addresses;
          // Without a provider the list is empty, and the socket then falls back to the default
          // interface.
          if (!interfaces)
              return addresses;
          for (const auto& interface : lan(interfaces()))
              if (interface.supportsMulticast)
                  addresses.push_back(interface.address);
          return addresses;
      }) {}

void MulticastDiscoveryChannel::start(MessageHandler onMessage) {
    socket_.start([onMessage = std::move(onMessage)](ByteView datagram, const std::string& sender) {
        std::optional<LSDeviceInfo> info;
        try {
            info = decodeJson<LSDeviceInfo>(toString(datagram));
        } catch (...) {
            return;  // not an announcement
        }
        // An exception from `onMessage` isn't caught here: the socket's receive loop swallows it
        // and goes on to the next datagram.
        if (onMessage)
            onMessage(*info, sender);
    });
}

void MulticastDiscoveryChannel::send(const LSDeviceInfo& info) {
    Json json = info;
    auto text = writeJson(json, JsonStyle::sorted);
    socket_.send(asBytes(text));
}

void MulticastDiscoveryChannel::stop() {
    socket_.stop();
}

}  // namespace tidewick
