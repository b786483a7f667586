// Object Push costs on this side of the link: the session's CPU per megabyte against a peer that
// answers at once (next to the typical 150,000 B/s of Bluetooth it should be negligible), and
// the packet reader cutting a socket-sized read full of small packets.

#include <benchmark/benchmark.h>

#include <memory>

#include "kit/obex/obex_push_session.h"

namespace tidewick {
namespace {

class ZeroStream final : public OBEXPushStream {
public:
    Bytes read(std::int64_t upTo) override { return Bytes(static_cast<std::size_t>(upTo), 0x5A); }
    void close() override {}
};

Bytes answer(OBEXResponseCode code) {
    return OBEXResponse{code, {}, std::nullopt}.encoded();
}

// One file of range(0) MiB, pushed with the default packet length and a connection ID.
void BM_PushSession(benchmark::State& state) {
    const std::int64_t size = state.range(0) << 20;
    const Bytes proceed = answer(OBEXResponseCode::continue_);
    const Bytes done = answer(OBEXResponseCode::success);
    const Bytes connected =
        OBEXResponse{OBEXResponseCode::success, {OBEXHeader::connectionID(1)}, OBEXConnectFields{}}
            .encoded();
    const Timestamp now = timestampFromUnix(1'700'000'000);
    std::int64_t packets = 0;
    for (auto _ : state) {
        OBEXPushSession session({{"big.bin", size, "application/octet-stream", std::nullopt}},
                                OBEXPushSession::defaultMaxPacketLength, {},
                                [](std::int64_t) { return std::make_shared<ZeroStream>(); });
        session.start(now);
        Bytes connect = connected;
        connect[6] = 0xFF;  // the peer takes 0xFFFF; the session keeps to its 0x7FFF
        connect[5] = 0xFF;
        auto actions = session.receive(connect, now);
        while (!session.isFinished()) {
            bool finalPut = false;
            for (const auto& action : actions) {
                if (action.kind == OBEXPushAction::Kind::write) {
                    ++packets;
                    finalPut = action.bytes[0] == 0x82 || action.bytes[0] == 0x81;
                }
            }
            actions = session.receive(finalPut ? done : proceed, now);
        }
        benchmark::DoNotOptimize(session.acknowledgedBytes());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PushSession)->Arg(16)->Unit(benchmark::kMillisecond);

// A 64 KiB read holding 21,845 three-byte packets: cut in one pass, not one copy per packet.
void BM_PacketReaderSmallPackets(benchmark::State& state) {
    Bytes chunk;
    for (int i = 0; i < 21'845; ++i) {
        const Bytes packet = answer(OBEXResponseCode::continue_);
        chunk.insert(chunk.end(), packet.begin(), packet.end());
    }
    for (auto _ : state) {
        OBEXPacketReader reader(0xFFFF);
        auto packets = reader.append(chunk);
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_PacketReaderSmallPackets);

}  // namespace
}  // namespace tidewick
