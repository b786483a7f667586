// The peer list: sorting it in display order, and what a flood of 4,000 forged announcements
// costs the engine, from one address and from 4,000, with one subscriber that reads nothing
// meanwhile (its buffer keeps what is published); and the same flood heard by a started engine
// as the multicast socket delivers it, asking for answers, while no forged device answers.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <string>

#include "kit/common/runtime.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/transfer_engine.h"
#include "kit/foundations/peer.h"
#include "kit/transport/localsend_client.h"
#include "kit/trust/trusted_device_store.h"

namespace {

using namespace tidewick;

PeerDirectory directoryOf(int count) {
    PeerDirectory directory("self");
    for (int i = 0; i < count; ++i) {
        LSDeviceInfo info;
        info.alias = (i % 3 == 0   ? "Laptop "
                      : i % 3 == 1 ? "phone "
                                   : "Studio ") +
                     std::to_string(i);
        info.fingerprint = "fingerprint-" + std::to_string(i * 7919 % 1000);
        directory.upsert(
            Peer::fromInfo(info, "192.168.1." + std::to_string(i % 250), 53317, Timestamp{}));
    }
    return directory;
}

void BM_PeerDirectorySorted(benchmark::State& state) {
    const auto directory = directoryOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(directory.sorted());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerDirectorySorted)->Arg(20)->Arg(200);

LSDeviceInfo forgedInfo(int i) {
    LSDeviceInfo info;
    info.alias = "Forged " + std::to_string(i);
    info.version = "2.1";
    info.fingerprint = "forged-" + std::to_string(i) + std::string(56, 'f');
    info.deviceModel = "Pixel";
    info.deviceType = LSDeviceType::mobile;
    info.port = 53317;
    return info;
}

// Resident memory now, in MiB.
double residentMiB() {
    long pages = 0, resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

constexpr int kForged = 4000;

std::shared_ptr<TransferEngine> makeEngine(Runtime& runtime,
                                           std::shared_ptr<DiscoveryTransport> discovery,
                                           std::shared_ptr<LocalSendClient> client) {
    return TransferEngine::make(
        runtime.executor(),
        EngineIdentity{"Studio", std::string(64, 'a'), "Linux", LSDeviceType::desktop, 53317,
                       LSScheme::https, std::nullopt},
        ReceiveSettings{}, std::make_shared<TrustedDeviceStore>(),
        std::make_shared<testing::RecordingServer>(), std::move(discovery), std::move(client),
        [] { return std::vector<NetworkInterface>{}; }, {});
}

// Arg 0: every datagram from one address; arg 1: each from its own address.
void BM_FourThousandForgedAnnouncements(benchmark::State& state) {
    const bool manySources = state.range(0) == 1;
    std::size_t stored = 0;
    double growth = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        Runtime runtime(2);
        // Nobody answers.
        auto engine = makeEngine(runtime, nullptr, std::make_shared<testing::ScriptedClient>());
        auto idle = engine->hub()->subscribe();
        for (int i = 0; i < kForged; ++i) {
            const auto host =
                manySources ? "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"
                            : std::string("10.0.0.66");
            runBlocking(runtime.executor(), engine->handleAnnouncement(forgedInfo(i), host));
        }
        stored = runBlocking(runtime.executor(), engine->currentPeers()).size();
        growth = residentMiB() - before;  // the idle subscriber still holds its buffer
        runBlocking(runtime.executor(), engine->stop());
        runtime.stop();
    }
    state.counters["stored_peers"] = static_cast<double>(stored);
    state.counters["resident_growth_MiB"] = growth;
    state.SetItemsProcessed(state.iterations() * kForged);
}
BENCHMARK(BM_FourThousandForgedAnnouncements)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time this process has used, user and system, in seconds.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Descriptors this process holds open.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A loopback port that completes TCP handshakes and never says a word, on every 127/8 address.
struct SilentListener {
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd, 4096) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener");
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
};

// A started engine hears the flood as the multicast socket hands it over, back to back, each
// forged device asking to be answered from its own loopback address, where a listener that
// never answers holds every connection until the request gives up.
void BM_ForgedAnnouncementsAskingForAnswers(benchmark::State& state) {
    std::size_t stored = 0, descriptors = 0;
    double growth = 0, cpu = 0;
    SilentListener silent;
    for (auto _ : state) {
        const double before = residentMiB();
        const double cpuBefore = cpuSeconds();
        const auto descriptorsBefore = openDescriptors();
        Runtime runtime(2);
        auto discovery = std::make_shared<testing::RecordingDiscovery>();
        auto engine =
            makeEngine(runtime, discovery, std::make_shared<NWLocalSendClient>(runtime.executor()));
        runBlocking(runtime.executor(), engine->start());
        DiscoveryTransport::MessageHandler heard;
        {
            std::lock_guard lock(discovery->mutex);
            heard = discovery->handler;
        }
        for (int i = 0; i < kForged; ++i) {
            auto info = forgedInfo(i);
            info.announce = true;
            info.port = silent.port;
            heard(info,
                  "127." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250) + ".1");
        }
        // Let what was heard reach the actor.
        for (int round = 0; round < 20; ++round)
            runBlocking(runtime.executor(), engine->announceNow());
        stored = runBlocking(runtime.executor(), engine->currentPeers()).size();
        descriptors = openDescriptors() - descriptorsBefore;
        growth = residentMiB() - before;
        cpu = cpuSeconds() - cpuBefore;
        runBlocking(runtime.executor(), engine->stop());
        runtime.stop();
    }
    state.counters["stored_peers"] = static_cast<double>(stored);
    state.counters["open_descriptors"] = static_cast<double>(descriptors);
    state.counters["resident_growth_MiB"] = growth;
    state.counters["cpu_s"] = cpu;
    state.SetItemsProcessed(state.iterations() * kForged);
}
BENCHMARK(BM_ForgedAnnouncementsAskingForAnswers)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
