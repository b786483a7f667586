// The local control channel: cutting the longest line a reader keeps out of socket-sized pieces,
// coding progress events, and whole ping round trips through a real Unix socket (connect, one
// request line, the answer, the close).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "kit/automation/control_socket.h"

namespace tidewick {
namespace {

void BM_LongestLine(benchmark::State& state) {
    // The chunk holds no newline, so whatever is fed in the loop belongs to one unfinished line,
    // and only the closing `end` completes it.
    const Bytes chunk(ControlSocketServer::readChunkBytes, 'x');
    const Bytes end = toBytes("\n");
    for (auto _ : state) {
        // A new buffer for each iteration, so the cost of growing from empty to the full line is
        // measured every time.
        LineBuffer buffer;
        for (std::size_t fed = 0; fed < ControlLine::maxLineBytes; fed += chunk.size())
            benchmark::DoNotOptimize(buffer.append(chunk));
        auto lines = buffer.append(end);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(ControlLine::maxLineBytes));
}
BENCHMARK(BM_LongestLine);

void BM_ProgressEvents(benchmark::State& state) {
    ControlEvent event{ControlEvent::Kind::progress};
    event.fraction = 0.4217;
    for (auto _ : state) {
        const auto line = ControlLine::encode(event);
        // Decoding gets the line without its last byte, the line ending that encode adds.
        auto decoded = ControlLine::decode<ControlEvent>(std::span(line.data(), line.size() - 1));
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressEvents);

void BM_PingRoundTrip(benchmark::State& state) {
    char name[] = "/tmp/twk-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(name);
    const auto path = folder / "control.sock";
    Runtime runtime(2);
    // Answers whatever arrives with a pong and finishes at once, so the round trip measures the
    // channel and not a handler's work.
    auto handler = [](ControlRequest, std::shared_ptr<ControlConnection> connection) -> asio::awaitable<void> {
        connection->emit(ControlEvent{ControlEvent::Kind::pong});
        co_return;
    };
    {
        // The inner block destroys the server before the runtime that executes its work is stopped
        // and before the folder holding its socket is removed.
        ControlSocketServer server(path, handler, runtime.executor());
        server.start();
        const ControlRequest ping{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt, false, std::nullopt};
        for (auto _ : state) {
            // Connecting and closing belong to the measured trip, so each iteration makes its own
            // client.
            ControlSocketClient client(path);
            client.send(ping);
            auto pong = client.nextEvent();
            benchmark::DoNotOptimize(pong);
        }
        state.SetItemsProcessed(state.iterations());
    }
    runtime.stop();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

}  // namespace
}  // namespace tidewick
