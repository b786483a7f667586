// The application's side of the control socket and of the hand-off inbox, with the real
// handlers hopping to a Qt main thread: ping round trips (p50 and p99 over 1,000 sequential
// connections, and with 16 clients at once), and dispatching 500 queued hand-off requests to
// the send picker over an engine that answers at once.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/automation/automation_center.h"
#include "app/automation/control_handlers.h"
#include "app/automation/handoff_controller.h"
#include "app/automation/tests/fake_automation_host.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Runs `work` on the Qt main thread and waits for it.
void onMain(const std::function<void()>& work) {
    // The call returns only once the main thread has run `work`, so callers may capture locals by
    // reference. It needs a running event loop on that thread, and a call from the main thread
    // itself would wait for itself for good, which is why the benchmarks run on a separate thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

// One benchmark's private application side. The struct lives on the benchmark thread, but the
// center, channel and hand-off controller are created and destroyed on the main thread through
// onMain.
struct Served {
    fs::path folder;
    std::shared_ptr<testing::FakeAutomationHost> host = std::make_shared<testing::FakeAutomationHost>();
    std::unique_ptr<AutomationCenter> center;
    std::unique_ptr<ControlChannel> channel;
    std::unique_ptr<HandoffController> handoff;
    // Counted up in the picker callback and polled from the benchmark thread, so it has to be
    // atomic.
    std::atomic<int> pickers{0};

    Served() {
        char name[] = "/tmp/twk-bench-app-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so `name` must be a writable array and not
        // a pointer to a literal.
        folder = ::mkdtemp(name);
        onMain([this] {
            AutomationCenter::Options options;
            options.outbox = folder / "Outbox";
            options.presentSendPicker = [this](SendPickerRequest, std::optional<std::filesystem::path>) { ++pickers; };
            // The center comes first because the channel and the hand-off controller are both
            // built on a reference to it.
            center = std::make_unique<AutomationCenter>(host, options);
            channel = std::make_unique<ControlChannel>(*center);
            channel->start(folder / "control.sock");
            // BM_DispatchHandoff500 opens its inbox on this same "container" folder; the two paths
            // must agree or the controller would find nothing to drain.
            handoff = std::make_unique<HandoffController>(*center, folder / "container");
        });
    }
    ~Served() {
        // Takes things down in the reverse order of the constructor, so neither the controller nor
        // the channel outlives the center it refers to. The folder goes last, when nobody serves
        // the socket in it.
        onMain([this] {
            handoff.reset();
            channel.reset();
            center.reset();
        });
        fs::remove_all(folder);
    }
};

// Takes its values by copy, so sorting leaves the caller's list in order. It picks one measured
// value without interpolating: for 1,000 values and 0.99 the index is 0.99 * 999 = 989.01, cut to
// 989, the 990th smallest.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Measures connecting, sending the ping and waiting for its answer, in microseconds. The return
// value is computed before the client is destroyed, so closing the connection isn't in the
// latency, though it is in the benchmark's own time.
double pingOnce(const fs::path& socket) {
    static const ControlRequest ping{ControlRequest::Command::ping, std::nullopt, {}, std::nullopt,
                                     false, std::nullopt};
    const auto start = std::chrono::steady_clock::now();
    ControlSocketClient client(socket);
    client.send(ping);
    auto pong = client.nextEvent();
    benchmark::DoNotOptimize(pong);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_AppPingSequential(benchmark::State& state) {
    Served served;
    std::vector<double> latencies;
    for (auto _ : state) {
        // Starting afresh in each iteration means the percentiles reported after the loop describe
        // the last iteration alone.
        latencies.clear();
        for (int i = 0; i < 1000; ++i)
            latencies.push_back(pingOnce(served.folder / "control.sock"));
    }
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_AppPingSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AppPing16Clients(benchmark::State& state) {
    Served served;
    std::vector<double> latencies;
    for (auto _ : state) {
        // Each client thread appends to its own list, so the latencies need no lock; the lists are
        // merged only after all threads have been joined.
        std::vector<std::vector<double>> each(16);
        std::vector<std::thread> clients;
        for (int c = 0; c < 16; ++c)
            clients.emplace_back([&, c] {
                // 1000 / 16 + 1 is 63 pings for each client, 1,008 in all.
                for (int i = 0; i < 1000 / 16 + 1; ++i)
                    each[static_cast<std::size_t>(c)].push_back(pingOnce(served.folder / "control.sock"));
            });
        for (auto& client : clients)
            client.join();
        latencies.clear();
        for (const auto& list : each)
            latencies.insert(latencies.end(), list.begin(), list.end());
    }
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
// The handlers run on the main thread while these threads mostly wait, so wall-clock time is what
// counts here, not the benchmark thread's CPU time.
BENCHMARK(BM_AppPing16Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DispatchHandoff500(benchmark::State& state) {
    Served served;
    HandoffInbox inbox(served.folder / "container");
    const auto file = served.folder / "shared.txt";
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fputs("x", f); std::fclose(f); }
    for (auto _ : state) {
        // Writing the 500 requests into the inbox is preparation and stays off the clock. The
        // counter is reset here too, before the drain can raise it again.
        state.PauseTiming();
        served.pickers = 0;
        const auto now = wallClockNow();
        for (int i = 0; i < 500; ++i) {
            HandoffRequest request;
            request.id = Uuid::random();
            request.createdAt = now;
            request.deviceFingerprint = "FP-BENCH";
            request.paths = {file.string()};
            inbox.submit(request);
        }
        state.ResumeTiming();
        onMain([&] { served.handoff->drainInbox(); });
        // The count of presented pickers, not the return of drainInbox, marks the end of the work.
        // Sleeping between looks leaves the processor to the main thread, at the price of adding
        // up to about 200 microseconds to an iteration of 500 dispatches.
        while (served.pickers.load() < 500)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_DispatchHandoff500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tidewick::app

// The benchmarks run beside the Qt main thread, which serves the handlers.
int main(int argc, char** argv) {
    // Must exist before the runner thread starts, because onMain posts its work to this instance.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The benchmarks can't run on the main thread: onMain blocks its caller until the event loop
    // below has served the work.
    std::thread runner([] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // Queued and not called directly, so quitting happens on the main thread. If the
        // benchmarks end before exec() is entered, the request waits in the event queue and still
        // ends the loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                                  Qt::QueuedConnection);
    });
    application.exec();
    runner.join();
    return 0;
}
