// An honest client's /info while 1,000 idle connections from 40 loopback addresses (or from
// one) hold the server: a flood that connects, sends nothing, and connects again whenever it is
// dropped. The time is each request's, from its connect to its answer; the goal is under a
// second.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "kit/common/runtime.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"

namespace tidewick {
namespace {

using namespace tidewick::bench;

constexpr int floodConnections = 1000;

// One idle connection from 127.0.1.`host`; -1 when it could not be made.
int idleConnection(int host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | static_cast<unsigned>(host));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds the flood's connections and opens each again as soon as the server drops it.
class IdleFlood {
public:
    IdleFlood(std::uint16_t port, int addresses) : port_(port), addresses_(addresses) {
        for (int i = 0; i < floodConnections; ++i)
            fds_.push_back(idleConnection(1 + i % addresses_, port_));
        thread_ = std::thread([this] { reconnect(); });
    }
    ~IdleFlood() {
        stop_.store(true);
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    long reconnects() const { return reconnects_.load(); }

private:
    void reconnect() {
        std::vector<pollfd> looks(fds_.size());
        while (!stop_.load()) {
            for (std::size_t i = 0; i < fds_.size(); ++i)
                looks[i] = {fds_[i], POLLRDHUP, 0};
            ::poll(looks.data(), looks.size(), 20);
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] >= 0 && !(looks[i].revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    continue;
                if (fds_[i] >= 0)
                    ::close(fds_[i]);
                fds_[i] = idleConnection(1 + static_cast<int>(i) % addresses_, port_);
                reconnects_.fetch_add(1);
            }
        }
    }

    std::uint16_t port_;
    int addresses_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reconnects_{0};
    std::thread thread_;
};

void BM_InfoDuringIdleFlood(benchmark::State& state) {
    Runtime runtime(4);
    NWHTTPServer server(runtime.executor(),
                        TLSContext::server(identity().keyPEM, identity().certificateDER));
    HTTPServerTransport::Handler handler = [](HTTPRequestHead, HTTPBodyReader& body,
                                              std::string) -> asio::awaitable<HTTPResponse> {
        co_await body.drain();
        LSDeviceInfo info;
        info.alias = "Bench";
        info.version = "2.1";
        info.fingerprint = identity().fingerprint;
        co_return HTTPResponse::json(info, 200);
    };
    runBlocking(runtime.executor(), server.start(0, handler));
    const auto port = *server.localPort();
    IdleFlood flood(port, static_cast<int>(state.range(0)));
    // The flood fills the table before the first honest request.
    for (int i = 0; i < 500 && server.connectionCount() < 256; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    NWLocalSendClient client(runtime.executor());
    double slowest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runBlocking(runtime.executor(),
                    client.info("127.0.0.1", port, LSScheme::https, LocalSendClient::Seconds(30)));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
        // The flood reconnects meanwhile: the next request meets it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    state.counters["slowest_s"] = slowest;
    state.counters["reconnects"] = static_cast<double>(flood.reconnects());
    server.stop();
}

// The argument: how many addresses the flood comes from.
BENCHMARK(BM_InfoDuringIdleFlood)
    ->Arg(40)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
}  // namespace tidewick
