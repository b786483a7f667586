// The engine's hot answers and its subnet scan, each beside an anchor measured in the same run:
// - an info request through the router, against encoding the same device info directly;
// - a scan of the 253 other addresses of 127.0.0.0/24 (nothing listens, so every connection
//   is refused), both schemes each, against plain blocking connects to the same 506 targets.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/common/runtime.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/localsend_client.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

// A server the engine never starts in these benchmarks.
class IdleServer final : public HTTPServerTransport {
public:
    // Finishes at once and drops the handler it is given; the benchmarks get theirs straight from
    // makeRouter, so no request passes through a server.
    asio::awaitable<void> start(std::int64_t, Handler) override { co_return; }
    void stop() override {}
};

// Both info benchmarks use this identity, so the router and the direct encoding start from the
// same device data.
EngineIdentity benchIdentity() {
    return EngineIdentity{"Studio",
                          std::string(64, 'a'),
                          "Mac",
                          LSDeviceType::desktop,
                          53317,
                          LSScheme::https,
                          TidewickInfo::make(1, "device", {TidewickFeature::resume})};
}

// The interface list is captured by value and returned on every call, so the engine sees a fixed
// network whatever the machine has. The info benchmark passes an empty list, the scan passes
// loopbackLan().
std::shared_ptr<TransferEngine> benchEngine(Runtime& runtime,
                                            std::shared_ptr<LocalSendClient> client,
                                            std::vector<NetworkInterface> interfaces) {
    return TransferEngine::make(runtime.executor(), benchIdentity(), ReceiveSettings{},
                                std::make_shared<TrustedDeviceStore>(),
                                std::make_shared<IdleServer>(), nullptr, std::move(client),
                                [interfaces] { return interfaces; }, {});
}

// Sends its requests one after another, each awaited before the next. The router is taken by value
// so that the coroutine's frame owns it for as long as it is suspended.
asio::awaitable<void> routeInfo(HTTPServerTransport::Handler router, int count) {
    for (int i = 0; i < count; ++i) {
        // The head is moved into the router, so every request needs a new one. Building it is part
        // of the routed time and has no counterpart in the direct encoding.
        HTTPRequestHead head("GET", "/api/localsend/v2/info", "HTTP/1.1", {});
        DataBodyReader body({}, 1);
        auto response = co_await router(std::move(head), body, "127.0.0.1");
        benchmark::DoNotOptimize(response);
    }
}

// One iteration is a batch of this size, which spreads the cost of entering and leaving
// runBlocking over 1,000 requests.
constexpr int kRequests = 1000;

void BM_InfoViaRouter(benchmark::State& state) {
    Runtime runtime(2);
    auto engine = benchEngine(runtime, std::make_shared<NWLocalSendClient>(runtime.executor()), {});
    auto router = engine->makeRouter();
    for (auto _ : state)
        runBlocking(runtime.executor(), routeInfo(router, kRequests));
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_InfoEncodedDirectly(benchmark::State& state) {
    const auto identity = benchIdentity();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            auto response = HTTPResponse::json(identity.info(std::nullopt));
            benchmark::DoNotOptimize(response);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

// Loopback stands in for a LAN interface: the scan sees one /24 whose hosts all refuse.
std::vector<NetworkInterface> loopbackLan() {
    return {{"bench0", "127.0.0.1", "255.255.255.0", true, true}};
}

void BM_ScanRefusingSubnet(benchmark::State& state) {
    Runtime runtime(2);
    auto engine =
        benchEngine(runtime, std::make_shared<NWLocalSendClient>(runtime.executor()), loopbackLan());
    for (auto _ : state)
        runBlocking(runtime.executor(), engine->scanSubnets());
    // 253 hosts times two schemes: 506 probes an iteration, the same count as in the blocking
    // benchmark, so the item rates compare directly.
    state.SetItemsProcessed(state.iterations() * 253 * 2);
}

void BM_BlockingConnectsToTheSameTargets(benchmark::State& state) {
    for (auto _ : state) {
        // `scheme` doesn't change the target: the second pass repeats the same connects, to match
        // the scan's two attempts for each host.
        for (int scheme = 0; scheme < 2; ++scheme) {
            // Runs from 2 to 254, leaving out the network address, the interface's own .1 and the
            // broadcast address.
            for (int host = 2; host < 255; ++host) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(53317);
                address.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(host));
                // A refused connection is the expected outcome, so the result is only kept from
                // being optimized away and never checked.
                benchmark::DoNotOptimize(
                    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
                ::close(fd);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 253 * 2);
}

// The work runs on the runtime's threads while this one waits, so all four are compared by
// wall-clock time.
BENCHMARK(BM_InfoViaRouter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoEncodedDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanRefusingSubnet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingConnectsToTheSameTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tidewick
