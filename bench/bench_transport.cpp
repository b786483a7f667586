// Loopback HTTPS upload throughput: our client streaming a 1 GiB file to our server, beside a
// plain OpenSSL TLS pipe moving the same bytes between two threads in the same run. The
// counters give MB/s and the process CPU seconds each transfer cost.

#include "bench/bench_support.h"
#include "kit/common/runtime.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

using namespace tidewick::bench;

void BM_HTTPSUpload(benchmark::State& state) {
    Runtime runtime(4);
    NWHTTPServer server(runtime.executor(),
                        TLSContext::server(identity().keyPEM, identity().certificateDER));
    HTTPServerTransport::Handler handler = [](HTTPRequestHead, HTTPBodyReader& body,
                                              std::string) -> asio::awaitable<HTTPResponse> {
        std::int64_t received = 0;
        while (auto piece = co_await body.next())
            received += static_cast<std::int64_t>(piece->size());
        co_return HTTPResponse{received == bodySize ? 200 : 400, {}, HTTPResponse::EmptyBody{}};
    };
    runBlocking(runtime.executor(), server.start(0, handler));
    NWLocalSendClient client(runtime.executor());
    const auto peer = loopbackPeer(*server.localPort());
    const auto& file = bodyFile();

    double cpu = 0;
    for (auto _ : state) {
        double before = cpuSeconds();
        runBlocking(runtime.executor(), client.upload(peer, "s", "f", "t", file, {}));
        cpu += cpuSeconds() - before;
    }
    report(state, cpu, state.iterations() * bodySize);
    server.stop();
}

BENCHMARK(BM_PlainOpenSSLPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HTTPSUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tidewick
