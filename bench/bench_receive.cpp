// Receiving one 1 GiB file over loopback HTTPS with SHA-256 verification: our client sends it
// to a real receiver (prepare-upload announcing the digest, then the upload route), beside the
// plain OpenSSL TLS pipe moving the same bytes in the same run. Counters: MB/s, the process CPU
// seconds per transfer, and the peak resident memory while receiving.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "bench/bench_support.h"
#include "kit/common/json.h"
#include "kit/foundations/file_io.h"
#include "kit/receive/local_send_receiver.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

using namespace tidewick::bench;

// Resets the kernel's peak-RSS mark of this process, so the next reading covers only what follows.
void resetPeakRSS() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakRSSMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

const std::string& bodyDigest() {
    static const std::string digest = FileHasher::sha256(bodyFile());
    return digest;
}

void BM_ReceiveVerified(benchmark::State& state) {
    Runtime runtime(4);
    auto hub = std::make_shared<EngineEventHub>();
    auto store = TransferStore::make(runtime.executor(), hub);
    auto trust = std::make_shared<TrustedDeviceStore>();
    ReceiveSettings settings;
    const auto folder =
        std::filesystem::path(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") /
        ("tidewick-bench-receive-" + std::to_string(::getpid()));
    settings.saveFolder = folder;
    settings.autoAccept = AutoAcceptPolicy::everyone;
    auto receiver = LocalSendReceiver::make(runtime.executor(), store, trust, hub, settings, {});
    NWHTTPServer server(runtime.executor(),
                        TLSContext::server(identity().keyPEM, identity().certificateDER));
    HTTPServerTransport::Handler handler = [receiver](
                                               HTTPRequestHead head, HTTPBodyReader& body,
                                               std::string host) -> asio::awaitable<HTTPResponse> {
        co_return co_await receiver->upload(std::move(head), body, std::move(host));
    };
    runBlocking(runtime.executor(), server.start(0, handler));
    NWLocalSendClient client(runtime.executor());
    const auto peer = loopbackPeer(*server.localPort());
    const auto& file = bodyFile();
    const Json request = {
        {"info", {{"alias", "Bench"}, {"version", "2.1"}, {"fingerprint", "bench"}}},
        {"files",
         {{"f",
           {{"id", "f"},
            {"fileName", "body.bin"},
            {"size", bodySize},
            {"fileType", "application/octet-stream"},
            {"sha256", bodyDigest()}}}}}};
    const auto requestText = request.dump();

    double cpu = 0, peak = 0;
    for (auto _ : state) {
        DataBodyReader prepareBody(asBytes(requestText), 65536);
        auto answer =
            runBlocking(runtime.executor(),
                        receiver->prepareUpload(HTTPRequestHead("POST", "/", "HTTP/1.1", {}),
                                                prepareBody, "127.0.0.1"));
        const auto session = parseJson(toString(answer.bodyData()));
        resetPeakRSS();
        const double before = cpuSeconds();
        runBlocking(runtime.executor(), client.upload(peer, session["sessionId"], "f",
                                                      session["files"]["f"], file, {}));
        cpu += cpuSeconds() - before;
        peak = std::max(peak, peakRSSMiB());
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    report(state, cpu, state.iterations() * bodySize);
    state.counters["peak_rss_MiB"] = peak;
    server.stop();
    runtime.stop();
}

BENCHMARK(BM_PlainOpenSSLPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReceiveVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tidewick
