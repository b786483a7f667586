// What the running application costs a person: the time from the process's start to the main
// window's first frame on an X display, its resident memory after start and after 1,000 small
// transfers received, and the CPU it uses over 60 s of idle with the main window open, with it
// closed to the tray, and open again after the transfers end. The release `tidewick-app` runs as
// a returning user on a private Xvfb display and a private session bus, inside a network
// namespace of this process's own (needs root), so its discovery never reaches the machine's
// networks. TIDEWICK_BENCH_DISPLAY names an X display to use instead of a private Xvfb (":5");
// it must take connections on its socket in /tmp/.X11-unix, the namespace reaches no other.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/peers/transfer_peer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path ownFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// A child process with its standard error (and output) on a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            int extraFd = -1) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        if (extraFd >= 0)
            ::dup2(pipeFds[1], extraFd);
        for (const auto& assignment : env)
            ::putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// Reads the child's output until a line holds `text`; false after `seconds` or at its end.
bool waitForLine(const Child& child, const std::string& text, double seconds, std::string* seen = nullptr) {
    std::string buffer;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        pollfd p{child.output, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const auto n = ::read(child.output, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (seen)
            *seen = buffer;
        if (buffer.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void stop(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, nullptr, 0);
    }
    if (child.output >= 0)
        ::close(child.output);
    child = {};
}

// CPU time of the whole process in milliseconds, threads that ended included, in clock ticks
// (10 ms each: coarse for an idle process).
double cpuTickMilliseconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index)
        if (index >= 14)
            ticks += std::stoll(field);
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What the scheduler counts for one thread: its time on a CPU and how often it was put on one
// (each wake-up at least once).
struct ThreadRun {
    double milliseconds = 0;
    double runs = 0;
};

// Each thread running now, by thread ID, from the scheduler's nanosecond counts.
std::map<std::string, ThreadRun> threadRuns(pid_t pid) {
    std::map<std::string, ThreadRun> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNanoseconds = 0, waitNanoseconds = 0, runs = 0;
        if (schedstat >> runNanoseconds >> waitNanoseconds >> runs)
            threads[task.path().filename().string()] = {static_cast<double>(runNanoseconds) / 1e6,
                                                        static_cast<double>(runs)};
    }
    return threads;
}

// The CPU each thread used since `before`, by thread: "main", else its name, numbered in the
// order the threads started where several share one. Threads started since count whole, a
// thread that ended in between takes its time with it (read beside the ticks above).
std::map<std::string, ThreadRun> runsByThread(pid_t pid,
                                              const std::map<std::string, ThreadRun>& before) {
    std::map<long, std::pair<std::string, ThreadRun>> byID;
    for (const auto& [thread, run] : threadRuns(pid)) {
        const auto earlier = before.find(thread);
        std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + thread + "/comm");
        std::string name;
        std::getline(comm, name);
        if (std::stol(thread) == pid)
            name = "main";
        const auto since = earlier == before.end() ? ThreadRun{} : earlier->second;
        byID[std::stol(thread)] = {name.empty() ? thread : name,
                                   {run.milliseconds - since.milliseconds, run.runs - since.runs}};
    }
    std::map<std::string, int> seen;
    std::map<std::string, ThreadRun> byThread;
    for (const auto& [id, named] : byID) {
        const auto& [name, run] = named;
        const int index = ++seen[name];
        byThread[index == 1 ? name : name + "_" + std::to_string(index)] = run;
    }
    return byThread;
}

// The CPU the process's threads used since `before`, and each thread's share as counters named
// `prefix` + "_thread_" + its name above (threads that used under 0.5 ms left out). The times a
// thread was put on a CPU go beside them (`prefix` + "_runs" and "_runs_thread_" + its name):
// on a virtual machine whose host takes its CPUs away unannounced (no steal time is reported
// here), the time counted for the same wake-ups grows with the host's load, and the count of
// wake-ups is the steadier figure.
double cpuMillisecondsSince(pid_t pid, const std::map<std::string, ThreadRun>& before,
                            benchmark::State* state = nullptr, const std::string& prefix = {}) {
    double total = 0, runs = 0;
    for (const auto& [name, run] : runsByThread(pid, before)) {
        total += run.milliseconds;
        runs += run.runs;
        if (state && run.milliseconds >= 0.5) {
            std::string key = name;
            std::replace(key.begin(), key.end(), ' ', '_');
            state->counters[prefix + "_thread_" + key] = run.milliseconds;
            state->counters[prefix + "_runs_thread_" + key] = run.runs;
        }
    }
    if (state)
        state->counters[prefix + "_runs"] = runs;
    return total;
}

// Waits until the window draws no frame for 3 s (its render thread is not run), 60 s at most,
// and gives the seconds waited: the start leaves work behind (the first search's radar moves
// until the search ends), which is not the idle cost.
double waitUntilNoFrames(pid_t pid) {
    const auto started = Clock::now();
    const auto frames = [pid] {
        double runs = 0;
        for (const auto& [name, run] : runsByThread(pid, {}))
            if (name.starts_with("QSGRenderThread"))
                runs += run.runs;
        return runs;
    };
    auto quietSince = Clock::now();
    for (double last = frames(); Clock::now() - started < std::chrono::seconds(60);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (const double now = frames(); now != last) {
            last = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= std::chrono::seconds(3)) {
            break;
        }
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The display, the session bus and the scratch folder every case shares.
struct Desk {
    std::string error;
    fs::path scratch;
    Child xvfb, bus;

    Desk() {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
            error = "needs root for a network namespace of its own";
            return;
        }
        std::system("ip link set lo up");
        scratch = fs::temp_directory_path() / ("tidewick-bench-app-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        std::string seen;
        if (const char* display = std::getenv("TIDEWICK_BENCH_DISPLAY"); display && *display) {
            ::setenv("DISPLAY", display, 1);
        } else {
            xvfb = spawn(
                {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1440x900x24"}, {},
                3);
            if (!waitForLine(xvfb, "\n", 30, &seen)) {
                error = "Xvfb did not start";
                return;
            }
            ::setenv("DISPLAY", (":" + seen.substr(0, seen.find('\n'))).c_str(), 1);
        }
        bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        if (!waitForLine(bus, "\n", 30, &seen)) {
            error = "dbus-daemon did not start";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", seen.substr(0, seen.find('\n')).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QUICK_BACKEND");
    }
    ~Desk() {
        stop(bus);
        stop(xvfb);
        std::error_code ignored;
        if (!scratch.empty())
            fs::remove_all(scratch, ignored);
    }

    // The application as a returning user, with its first-frame line on; `extra` adds preferences.
    Child startApp(const std::string& name, const std::string& extra = "") {
        const auto home = scratch / name;
        std::error_code ignored;
        fs::remove_all(home, ignored);
        fs::create_directories(home / "config/Tidewick");
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        std::ofstream(home / "config/Tidewick/app.tidewick.Tidewick.json")
            << R"({"tidewick.device.alias": "Bench Desk", "tidewick.device.discoveryIntroduced": true,)"
            << R"( "tidewick.onboarding.completed": true)" << extra << "}";
        return spawn({(ownFolder() / "../app/tidewick-app").string()},
                     {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                      "XDG_DATA_HOME=" + (home / "data").string(),
                      "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "TIDEWICK_REPORT_FIRST_FRAME=1"});
    }
};

Desk& desk() {
    static Desk shared;
    return shared;
}

void BM_AppStartToFirstFrame(benchmark::State& state) {
    if (!desk().error.empty())
        return state.SkipWithError(desk().error.c_str());
    for (auto _ : state) {
        const auto started = Clock::now();
        auto app = desk().startApp("start");
        std::string seen;
        const bool framed = waitForLine(app, "tidewick-app: first frame", 120, &seen);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        stop(app);
        if (!framed)
            return state.SkipWithError(("no first frame: " + seen).c_str());
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_AppStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The window open for 60 s, then closed (as its close button does) for 60 s: the CPU used in each,
// each counted from when the window has drawn no frame for 3 s.
void BM_AppIdleCPU(benchmark::State& state) {
    if (!desk().error.empty())
        return state.SkipWithError(desk().error.c_str());
    for (auto _ : state) {
        auto app = desk().startApp("idle");
        if (!waitForLine(app, "tidewick-app: first frame", 120))
            return stop(app), state.SkipWithError("no first frame");
        state.counters["open_settle_s"] = waitUntilNoFrames(app.pid);
        auto before = threadRuns(app.pid);
        auto beforeTicks = cpuTickMilliseconds(app.pid);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        state.counters["open_cpu_ms_per_60s"] =
            cpuMillisecondsSince(app.pid, before, &state, "open");
        state.counters["open_tick_ms_per_60s"] = cpuTickMilliseconds(app.pid) - beforeTicks;
        const auto source = fs::path(TIDEWICK_BENCH_SOURCE_DIR);
        const auto close = "for id in $(xwininfo -root -children | grep '\"Tidewick\"' | awk '{print $1}'); do "
                           "/usr/bin/python3 " + (source / "app/tests/data/x_windows.py").string() +
                           " close $id; done";
        std::system(close.c_str());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["closed_settle_s"] = 2 + waitUntilNoFrames(app.pid);
        before = threadRuns(app.pid);
        beforeTicks = cpuTickMilliseconds(app.pid);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        state.counters["closed_cpu_ms_per_60s"] =
            cpuMillisecondsSince(app.pid, before, &state, "closed");
        state.counters["closed_tick_ms_per_60s"] = cpuTickMilliseconds(app.pid) - beforeTicks;
        if (::kill(app.pid, 0) != 0)
            state.SkipWithError("the application ended when its window closed");
        stop(app);
    }
}
BENCHMARK(BM_AppIdleCPU)->Unit(benchmark::kSecond)->Iterations(1);

// 1,000 transfers of one small file each from a live engine in this process, accepted
// automatically: resident memory after start and after them, then the CPU used over 60 s of
// idle with the window open and the finished transfers listed.
void BM_AppMemoryAfterTransfers(benchmark::State& state) {
    using namespace tidewick;
    if (!desk().error.empty())
        return state.SkipWithError(desk().error.c_str());
    const char* count = std::getenv("TIDEWICK_BENCH_TRANSFERS");  // fewer, when looking into it
    const int transfers = count ? std::max(2, std::atoi(count)) : 1000;
    for (auto _ : state) {
        const auto inbox = desk().scratch / "inbox";
        fs::create_directories(inbox);
        auto app = desk().startApp("memory", R"(, "tidewick.receive.autoAccept": "everyone", )"
                                             R"("tidewick.receive.saveFolderBookmark": ")" +
                                                 inbox.string() + "\"");
        std::string seen;
        if (!waitForLine(app, "tidewick-app: first frame", 120, &seen))
            return stop(app),
                   state.SkipWithError(("no first frame: " + seen.substr(0, 2000)).c_str());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double atStart = residentMiB(app.pid);
        const auto file = desk().scratch / "note.txt";
        std::ofstream(file) << std::string(2048, 'n');
        auto sender =
            std::make_unique<e2e::TransferPeer>(desk().scratch / "sender", "Bench Sender", 0,
                                                ReceiveSettings{}, TransferEngine::Configuration{});
        std::optional<Peer> receiver;
        for (int attempt = 0; !receiver && attempt < 60; ++attempt) {
            try {
                receiver = sender->run(sender->engine->addPeer("127.0.0.1", 53317));
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        if (!receiver)
            return stop(app), state.SkipWithError("the application's server never answered");
        int finished = 0;
        for (int index = 0; index < transfers; ++index) {
            if (index == 1) {
                // The first transfer builds what the rest reuse (the transfers column, its first
                // card, the renderer's new shaders): the growth after it is the per-transfer one.
                std::this_thread::sleep_for(std::chrono::seconds(2));
                state.counters["rss_first_mib"] = residentMiB(app.pid);
            }
            if (index == transfers / 2)
                state.counters["rss_half_mib"] = residentMiB(app.pid);
            sender->run(sender->engine->send({file}, *receiver));
            for (;;) {
                const auto [bytes, snapshot] = sender->newest(TransferDirection::outgoing);
                if (snapshot && !snapshot->state.isActive()) {
                    finished += snapshot->state == TransferState::finished();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double after = residentMiB(app.pid);
        // Nothing happens from here on: the sender is gone, the window stays open with the
        // finished transfers listed.
        sender.reset();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const auto before = threadRuns(app.pid);
        const double beforeTicks = cpuTickMilliseconds(app.pid);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        state.counters["idle_after_cpu_ms_per_60s"] = cpuMillisecondsSince(app.pid, before);
        state.counters["idle_after_tick_ms_per_60s"] = cpuTickMilliseconds(app.pid) - beforeTicks;
        state.counters["rss_start_mib"] = atStart;
        state.counters["rss_after_mib"] = after;
        state.counters["growth_pct"] = 100.0 * (after - atStart) / atStart;
        state.counters["growth_after_first_pct"] =
            100.0 * (after - state.counters["rss_first_mib"]) / state.counters["rss_first_mib"];
        state.counters["finished"] = finished;
        stop(app);
    }
}
BENCHMARK(BM_AppMemoryAfterTransfers)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
