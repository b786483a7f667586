// The QR code of a 200-character link: encoded once, then served from the shared cache every
// time a view asks for it again.

#include <benchmark/benchmark.h>

#include <QString>

#include "app/mainwindow/qr_code.h"

namespace {

using tidewick::app::QRCodeImages;

const QString& link() {
    static const QString text = [] {
        QString value = QStringLiteral("https://192.168.178.21:53317/share?key=");
        while (value.size() < 200)
            value += QLatin1Char(static_cast<char>('a' + value.size() % 26));
        return value;
    }();
    return text;
}

// Encoding and rendering: what the first request of a text costs.
void BM_QRCodeFirstRequest(benchmark::State& state) {
    QRCodeImages images;
    for (auto _ : state) {
        images.clear();
        benchmark::DoNotOptimize(images.qrImage(link()));
    }
}
BENCHMARK(BM_QRCodeFirstRequest);

// Every later request: a cache hit, never a second encode.
void BM_QRCodeCachedRequest(benchmark::State& state) {
    QRCodeImages images;
    images.qrImage(link());
    for (auto _ : state)
        benchmark::DoNotOptimize(images.qrImage(link()));
    if (images.encodeCount() != 1)
        state.SkipWithError("the cached text was encoded again");
}
BENCHMARK(BM_QRCodeCachedRequest);

}  // namespace
