// Receiving one 1 GiB file over loopback HTTPS with SHA-256 verification: curl, in a process of
// its own, and then our own client send it to a real receiver (prepare-upload announcing the
// digest, then the upload route), beside the plain OpenSSL TLS pipe moving the same bytes in
// the same run. Counters:
// MB/s, the CPU seconds of receiver and sender per transfer, and the peak resident memory of
// the receiving process while it receives (the sender's memory is its own).
//
// `BM_PrepareUploadFlood`: 200 senders announcing at once over loopback HTTP, each a
// prepare-upload body of exactly 1 MiB (about 3,400 files) sent but for its last byte, then
// finished together. Counters: resident memory before, its peak, right after the answers and
// once the process has been idle for 6 s, and the answers: "declined" (403: read, parsed and
// declined, no one being asked) and "busy" (409: refused unread, or after the parse because
// the one-session slot was held and waited for).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// One sender of the flood: a plain socket and what it has still to send.
struct Announcer {
    int fd = -1;
    std::string out;
    std::size_t sent = 0;
    std::size_t holdBack = 1;  // bytes kept back until every sender has sent the rest
    std::string in;
    bool done = false;  // answered, or the connection ended
};

// Moves bytes both ways on every open socket until none moves for `quiet`.
void pump(std::vector<Announcer>& announcers, std::chrono::milliseconds quiet) {
    auto lastMove = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastMove < quiet) {
        std::vector<pollfd> looks;
        std::vector<Announcer*> whose;
        for (auto& a : announcers) {
            if (a.done)
                continue;
            short events = POLLIN;
            if (a.sent + a.holdBack < a.out.size())
                events |= POLLOUT;
            looks.push_back({a.fd, events, 0});
            whose.push_back(&a);
        }
        if (looks.empty())
            return;
        if (::poll(looks.data(), looks.size(), 50) <= 0)
            continue;
        for (std::size_t i = 0; i < looks.size(); ++i) {
            auto& a = *whose[i];
            if (looks[i].revents & POLLOUT) {
                const auto want = a.out.size() - a.holdBack - a.sent;
                const auto put = ::send(a.fd, a.out.data() + a.sent, want, MSG_NOSIGNAL);
                if (put > 0) {
                    a.sent += static_cast<std::size_t>(put);
                    lastMove = std::chrono::steady_clock::now();
                }
            }
            if (looks[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const auto got = ::recv(a.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    a.in.append(buffer, static_cast<std::size_t>(got));
                    a.done = a.in.find("\r\n\r\n") != std::string::npos;  // its status is in
                } else {
                    a.done = true;
                }
                lastMove = std::chrono::steady_clock::now();
            }
        }
    }
}

// A prepare-upload body of exactly 1 MiB: files of about 300 bytes, padded with spaces.
std::string mebibyteAnnouncement(int sender) {
    std::string text = R"({"info":{"alias":"Flood","version":"2.1","fingerprint":"flood-)" +
                       std::to_string(sender) + R"("},"files":{)";
    for (int i = 0; text.size() < 1'048'000; ++i) {
        const auto id = "7C0D8E5A-3B1F-4E2A-9D6C-" + std::to_string(100'000'000'000 + i);
        text += (i ? ",\"" : "\"") + id + "\":{\"id\":\"" + id + "\",\"fileName\":\"IMG_" +
                std::to_string(100'000 + i) +
                ".HEIC\",\"size\":2456789,\"fileType\":\"image/heic\",\"sha256\":null,"
                "\"preview\":null,\"metadata\":{\"modified\":\"2026-06-01T12:34:56.789Z\"}}";
    }
    text += "}}";
    text.resize(1'048'576, ' ');
    return text;
}

// The senders, in a process of their own so that their bytes do not count: told the port on
// `commands`, they send all but the last byte of each request and say so on `reports`, send
// the rest when told, and report how many bodies were read and how many refused as busy.
[[noreturn]] void floodFrom(int commands, int reports, int senders) {
    std::uint16_t port = 0;
    if (::read(commands, &port, sizeof port) != sizeof port)
        ::_exit(1);
    std::vector<Announcer> announcers(static_cast<std::size_t>(senders));
    for (int i = 0; i < senders; ++i) {
        auto& a = announcers[static_cast<std::size_t>(i)];
        const auto body = mebibyteAnnouncement(i);
        a.out =
            "POST /api/localsend/v2/prepare-upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        a.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // From ten addresses: one address may hold only a few connections before their heads.
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 256 + static_cast<std::uint32_t>(i % 10));
        ::bind(a.fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(a.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    pump(announcers, std::chrono::milliseconds(1000));
    char step = 'a';
    if (::write(reports, &step, 1) != 1 || ::read(commands, &step, 1) != 1)
        ::_exit(1);
    for (auto& a : announcers)
        a.holdBack = 0;
    // Each body is parsed on the receiver's one strand: the last answer may take a while.
    pump(announcers, std::chrono::milliseconds(60'000));
    std::int32_t counts[3] = {0, 0, 0};  // declined, refused as busy, anything else
    for (auto& a : announcers) {
        if (a.in.rfind("HTTP/1.1 409", 0) == 0)
            ++counts[1];
        else if (a.in.rfind("HTTP/1.1 403", 0) == 0)
            ++counts[0];
        else if (++counts[2] == 1)
            std::fprintf(stderr, "unexpected answer: %s\n", a.in.substr(0, 200).c_str());
        ::close(a.fd);
    }
    const bool told = ::write(reports, counts, sizeof counts) == sizeof counts;
    ::_exit(told ? 0 : 1);
}

void BM_PrepareUploadFlood(benchmark::State& state) {
    constexpr int senders = 200;
    int commands[2], reports[2];
    if (::pipe(commands) != 0 || ::pipe(reports) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0)
        floodFrom(commands[0], reports[1], senders);
    ::close(commands[0]);
    ::close(reports[1]);

    Runtime runtime(4);
    auto hub = std::make_shared<EngineEventHub>();
    auto store = TransferStore::make(runtime.executor(), hub);
    auto trust = std::make_shared<TrustedDeviceStore>();
    ReceiveSettings settings;
    settings.saveFolder = std::filesystem::temp_directory_path() /
                          ("tidewick-bench-flood-" + std::to_string(::getpid()));
    settings.autoAccept = AutoAcceptPolicy::off;  // no handler: each body read is declined
    auto receiver = LocalSendReceiver::make(runtime.executor(), store, trust, hub, settings, {});
    NWHTTPServer server(runtime.executor(), nullptr);
    HTTPServerTransport::Handler handler = [receiver](
                                               HTTPRequestHead head, HTTPBodyReader& body,
                                               std::string host) -> asio::awaitable<HTTPResponse> {
        co_return co_await receiver->prepareUpload(std::move(head), body, std::move(host));
    };
    runBlocking(runtime.executor(), server.start(0, handler));
    const auto port = *server.localPort();

    double before = 0, reading = 0, peak = 0, ended = 0, idle = 0;
    std::int32_t counts[3] = {0, 0, 0};
    for (auto _ : state) {
        before = statusMiB("VmRSS");
        resetPeakRSS();
        char step = 'b';
        if (::write(commands[1], &port, sizeof port) != sizeof port ||
            ::read(reports[0], &step, 1) != 1) {
            state.SkipWithError("the senders failed");
            break;
        }
        reading = statusMiB("VmRSS");
        if (::write(commands[1], &step, 1) != 1 ||
            ::read(reports[0], counts, sizeof counts) != sizeof counts) {
            state.SkipWithError("the senders failed");
            break;
        }
        peak = statusMiB("VmHWM");
        ended = statusMiB("VmRSS");
        std::this_thread::sleep_for(std::chrono::seconds(6));
        idle = statusMiB("VmRSS");
    }
    ::waitpid(child, nullptr, 0);
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_while_read_MiB"] = reading;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_after_MiB"] = ended;
    state.counters["rss_idle_MiB"] = idle;
    state.counters["declined"] = counts[0];
    state.counters["busy"] = counts[1];
    state.counters["answered_otherwise"] = counts[2];
    server.stop();
    runtime.stop();
    std::error_code ignored;
    std::filesystem::remove_all(settings.saveFolder, ignored);
}

BENCHMARK(BM_PlainOpenSSLPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReceiveVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReceiveVerifiedFromOurSender)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PrepareUploadFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace tidewick
