// Receiving one 1 GiB file over loopback HTTPS with SHA-256 verification: curl, in a process of
// its own, and then our own client send it to a real receiver (prepare-upload announcing the
// digest, then the upload route), beside the plain OpenSSL TLS pipe moving the same bytes in
// the same run. Counters:
// MB/s, the CPU seconds of receiver and sender per transfer, and the peak resident memory of
// the receiving process while it receives (the sender's memory is its own).

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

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

// A "VmHWM" (peak) or "VmRSS" (now) line of /proc/self/status, in MiB.
double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

double childCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const std::string& bodyDigest() {
    static const std::string digest = FileHasher::sha256(bodyFile());
    return digest;
}

// Sends the file of the accepted session; false when the sending failed.
using SendBody = std::function<bool(Runtime& runtime, std::uint16_t port, const std::string& session,
                                    const std::string& token)>;

// A receiver verifying one announced 1 GiB file, each iteration sent by `send`.
void receiveVerified(benchmark::State& state, const SendBody& send) {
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
    const auto port = *server.localPort();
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

    double cpu = 0, peak = 0, rssBefore = 0;
    for (auto _ : state) {
        DataBodyReader prepareBody(asBytes(requestText), 65536);
        auto answer =
            runBlocking(runtime.executor(),
                        receiver->prepareUpload(HTTPRequestHead("POST", "/", "HTTP/1.1", {}),
                                                prepareBody, "127.0.0.1"));
        const auto session = parseJson(toString(answer.bodyData()));
        resetPeakRSS();
        rssBefore = std::max(rssBefore, statusMiB("VmRSS"));
        const double before = cpuSeconds() + childCPUSeconds();
        if (!send(runtime, port, session["sessionId"].get<std::string>(),
                  session["files"]["f"].get<std::string>()))
            state.SkipWithError("sending failed");
        cpu += cpuSeconds() + childCPUSeconds() - before;
        std::error_code missing;
        if (std::filesystem::file_size(folder / "body.bin", missing) !=
            static_cast<std::uintmax_t>(bodySize))
            state.SkipWithError("the file was not received");
        peak = std::max(peak, statusMiB("VmHWM"));
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    report(state, cpu, state.iterations() * bodySize);
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_before_MiB"] = rssBefore;
    server.stop();
    runtime.stop();
}

// curl, in a process of its own.
void BM_ReceiveVerified(benchmark::State& state) {
    receiveVerified(state, [](Runtime&, std::uint16_t port, const std::string& session,
                              const std::string& token) {
        const std::string command =
            "curl -sfk -o /dev/null -X POST -T '" + bodyFile().string() + "' 'https://127.0.0.1:" +
            std::to_string(port) + "/api/localsend/v2/upload?sessionId=" + session +
            "&fileId=f&token=" + token + "'";
        return std::system(command.c_str()) == 0;
    });
}

// Our own client in this process: the CPU figure covers both ends.
void BM_ReceiveVerifiedFromOurSender(benchmark::State& state) {
    receiveVerified(state, [](Runtime& runtime, std::uint16_t port, const std::string& session,
                              const std::string& token) {
        NWLocalSendClient client(runtime.executor());
        try {
            runBlocking(runtime.executor(),
                        client.upload(loopbackPeer(port), session, "f", token, bodyFile(), {}));
            return true;
        } catch (...) {
            return false;
        }
    });
}

BENCHMARK(BM_PlainOpenSSLPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReceiveVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReceiveVerifiedFromOurSender)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tidewick
