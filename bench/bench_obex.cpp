// Object Push costs on this side of the link: the session's CPU per megabyte against a peer that
// answers at once (next to the typical 150,000 B/s of Bluetooth it should be negligible), and
// the packet reader cutting a socket-sized read full of small packets.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "kit/obex/bluetooth_push_transfer.h"
#include "kit/obex/obex_socket_channel.h"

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

// A peer that takes everything: CONNECT gets success with 0xFFFF, PUT continue, final PUT and
// DISCONNECT success.
void answerEverything(int fd) {
    Bytes packet(0x10000);
    for (;;) {
        std::size_t have = 0;
        while (have < 3 || have < static_cast<std::size_t>((packet[1] << 8) | packet[2])) {
            const ssize_t got = ::read(fd, packet.data() + have, have < 3 ? 3 - have
                                           : ((packet[1] << 8) | packet[2]) - have);
            if (got <= 0)
                return;
            have += static_cast<std::size_t>(got);
        }
        const std::uint8_t opcode = packet[0];
        Bytes reply = opcode == 0x80 ? Bytes{0xA0, 0x00, 0x07, 0x10, 0x00, 0xFF, 0xFF}
                                     : answer(opcode == 0x02 ? OBEXResponseCode::continue_
                                                             : OBEXResponseCode::success);
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (opcode == 0x81)
            return;
    }
}

// A whole push of range(0) MiB over a Unix socket pair through the socket channel and the
// transfer: one packet in flight at a time, so the rate is bound by the round trip.
void BM_PushOverSocketPair(benchmark::State& state) {
    const std::int64_t size = state.range(0) << 20;
    for (auto _ : state) {
        asio::io_context context;
        asio::local::stream_protocol::socket mine(context);
        asio::local::stream_protocol::socket theirs(context);
        asio::local::connect_pair(mine, theirs);
        std::thread peer([fd = theirs.release()] {
            answerEverything(fd);
            ::close(fd);
        });
        auto channel = OBEXSocketChannel::make(OBEXSocketChannel::Socket(std::move(mine)));
        BluetoothPushTransfer transfer(Uuid{}, "bench", BluetoothPeerKind::computer,
                                       {{"big.bin", size, "application/octet-stream", std::nullopt}},
                                       0.25, {}, [](std::int64_t) { return std::make_shared<ZeroStream>(); });
        asio::post(channel->strand(), [&transfer, channel] {
            auto* owner = &transfer;
            channel->start({[owner](ByteView bytes) { owner->channelDidReceive(bytes, wallClockNow()); },
                            [owner] { owner->channelDidClose(wallClockNow()); }});
            transfer.attach(channel, wallClockNow());
        });
        channel.reset();
        context.run();
        peer.join();
        if (transfer.status().phase.kind != BluetoothTransferPhase::Kind::completed)
            state.SkipWithError("the push did not complete");
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PushOverSocketPair)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tidewick
