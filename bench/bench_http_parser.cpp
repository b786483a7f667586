// Request-parser throughput: heads per second, and body megabytes per second for a large
// chunked and a Content-Length body fed in socket-sized pieces. The "copied" counter is the
// share of body bytes that were copied once on their way out (the rest were handed on without
// any copy); no body byte is copied twice.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/http/http_request.h"

namespace tidewick {
namespace {

const std::string kHead =
    "POST /api/localsend/v2/upload?sessionId=6c1d0b0e-8a2f-4a59-9d4e-3b1f0a8e2c11"
    "&fileId=f0a1b2c3&token=Zm9vYmFyYmF6cXV4cXV1eA HTTP/1.1\r\n"
    "Host: 192.168.1.23:53317\r\n"
    "User-Agent: Dart/3.3 (dart:io)\r\n"
    "Accept-Encoding: gzip\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Length: 0\r\n"
    "Connection: keep-alive\r\n\r\n";

void BM_Heads(benchmark::State& state) {
    constexpr int kHeads = 1000;
    std::string wire;
    for (int i = 0; i < kHeads; ++i)
        wire += kHead;
    const Bytes bytes = toBytes(wire);
    std::int64_t heads = 0;
    for (auto _ : state) {
        HTTPRequestParser parser;
        parser.append(bytes);
        while (auto event = parser.nextEvent()) {
            if (event->kind == HTTPRequestParser::Event::Kind::head)
                ++heads;
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetItemsProcessed(heads);
    state.counters["heads/s"] =
        benchmark::Counter(static_cast<double>(heads), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Heads);

// The wire bytes of one request with a body of `size` bytes, cut into `piece`-byte reads.
std::vector<Bytes> requestPieces(std::size_t size, std::size_t piece, bool chunked) {
    std::string wire = "PUT /api/localsend/v2/upload HTTP/1.1\r\nHost: x\r\n";
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<std::uint8_t>(i * 131);
    Bytes bytes;
    if (chunked) {
        wire += "Transfer-Encoding: chunked\r\n\r\n";
        bytes = toBytes(wire);
        // Chunks of a size that does not divide the read size, so boundaries wander.
        constexpr std::size_t kChunk = 60000;
        for (std::size_t at = 0; at < size; at += kChunk) {
            const auto count = std::min(kChunk, size - at);
            char line[32];
            const int length = std::snprintf(line, sizeof line, "%zx\r\n", count);
            bytes.insert(bytes.end(), line, line + length);
            bytes.insert(bytes.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                         body.begin() + static_cast<std::ptrdiff_t>(at + count));
            bytes.push_back('\r');
            bytes.push_back('\n');
        }
        const std::string last = "0\r\n\r\n";
        bytes.insert(bytes.end(), last.begin(), last.end());
    } else {
        wire += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
        bytes = toBytes(wire);
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto count = std::min(piece, bytes.size() - at);
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
    }
    return pieces;
}

void runBody(benchmark::State& state, bool chunked) {
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    const auto piece = static_cast<std::size_t>(state.range(1)) << 10;
    const auto pieces = requestPieces(size, piece, chunked);
    std::int64_t bodyBytes = 0;
    std::int64_t copiedBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto input = pieces;  // the socket's buffers, handed over one by one
        state.ResumeTiming();

        HTTPRequestParser parser;
        for (auto& buffer : input) {
            // A piece handed on whole is the buffer just appended, still alive, so a fresh copy
            // can never share its address.
            const auto* storage = buffer.data();
            const auto length = buffer.size();
            parser.append(std::move(buffer));
            while (auto event = parser.nextEvent()) {
                if (event->kind != HTTPRequestParser::Event::Kind::body)
                    continue;
                bodyBytes += static_cast<std::int64_t>(event->body.size());
                if (event->body.data() != storage || event->body.size() != length) {
                    copiedBytes += static_cast<std::int64_t>(event->body.size());
                }
                benchmark::DoNotOptimize(event->body.data());
            }
        }
    }
    state.SetBytesProcessed(bodyBytes);
    state.counters["copied"] =
        bodyBytes > 0 ? static_cast<double>(copiedBytes) / static_cast<double>(bodyBytes) : 0;
}

void BM_ChunkedBody(benchmark::State& state) {
    runBody(state, true);
}
void BM_LengthBody(benchmark::State& state) {
    runBody(state, false);
}

// Arguments: body MiB, read size KiB.
BENCHMARK(BM_ChunkedBody)->Args({256, 64})->Args({256, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LengthBody)->Args({256, 64})->Args({256, 1024})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewick
