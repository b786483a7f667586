#pragma once
// The browser link's TCP listener: bound to one interface's IPv4 address on a free port, it
// admits only peers that interface allows and hands each connection to the engine on the
// engine's strand.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "kit/browserlink/engine.h"
#include "kit/browserlink/interfaces.h"

namespace tidewick {

// A `BrowserLinkConnection` over a TCP socket whose completions run on the link's strand.
class AsioLinkConnection final : public BrowserLinkConnection,
                                 public std::enable_shared_from_this<AsioLinkConnection> {
public:
    AsioLinkConnection(asio::ip::tcp::socket socket, std::string remoteAddress);
    std::string remoteAddress() const override { return remoteAddress_; }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override;
    void send(Bytes bytes, SendCompletion completion) override;
    void sendFile(int fd, std::uint64_t offset, std::size_t length, SendCompletion completion) override;
    void close() override;

    static constexpr std::chrono::seconds sendStallTimeout{30};

private:
    struct PendingSend {
        Bytes bytes;
        std::size_t sent = 0;
        SendCompletion completion;
        asio::steady_timer stallTimer;
    };
    void sendRest(std::shared_ptr<PendingSend> state);
    struct PendingFileSend {
        int fd = -1;
        std::uint64_t offset = 0;
        std::size_t remaining = 0;
        SendCompletion completion;
        asio::steady_timer stallTimer;
    };
    void sendFileRest(std::shared_ptr<PendingFileSend> state);

    asio::ip::tcp::socket socket_;
    std::string remoteAddress_;
};

class BrowserLinkServer : public std::enable_shared_from_this<BrowserLinkServer> {
public:
    using Result = std::variant<std::string, std::error_code>;  // the link's URL or why not
    using Completion = std::function<void(Result)>;

    // The engine must run on an `AsioLinkQueue`; completions of `start` go to `mainExecutor`.
    BrowserLinkServer(std::shared_ptr<BrowserLinkEngine> engine, BrowserLinkInterface interface,
                      asio::any_io_executor mainExecutor);

    void start(Completion completion);
    // Not on the engine's strand: it waits for the engine to stop.
    void stop();

private:
    void acceptNext();

    std::shared_ptr<BrowserLinkEngine> engine_;
    BrowserLinkInterface interface_;
    asio::any_io_executor mainExecutor_;
    std::shared_ptr<asio::ip::tcp::acceptor> listener_;
};

// The peer's IPv4 address in dotted decimal, also when mapped into IPv6; empty otherwise.
std::string browserLinkPeerAddress(const asio::ip::address& address);

}  // namespace tidewick
