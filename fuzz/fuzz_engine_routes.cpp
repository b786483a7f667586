// What a LocalSend peer reaches on this machine beyond decoding: the engine's router (register,
// prepare-upload with the policy's or the user's decisions, the upload route's query and ranges,
// cancel, finish, the pairing service's routes) and the multicast announcements, all in process on
// one thread with a clock moved by hand. The first byte sets the receiver up; then each step is one
// request, one announcement, the clock moving or the pairing window opening. In a request's target
// "@S" stands for the last session's sessionId parameter and "@F" for the next file's fileId and
// token, so that the fuzzer gets past the session checks.

#include <stdlib.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/common/json.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/http/http_body_reader.h"
#include "kit/trust/pairing_service.h"

using namespace tidewick;

namespace {

const char* const kPaths[] = {
    "/api/localsend/v2/prepare-upload",
    "/api/localsend/v2/upload",
    "/api/localsend/v2/cancel",
    "/api/tidewick/v1/finish",
    "/api/localsend/v2/register",
    "/api/localsend/v2/info",
    "/api/tidewick/v1/pair",
    "/api/tidewick/v1/pair/check",
    "/api/tidewick/v1/pair/unpair",
    "",
};
const char* const kHosts[] = {"192.168.1.20", "192.168.1.21", "::ffff:192.168.1.20", "fe80::1"};

struct Rig {
    // One context for the whole run: work on the blocking pool may post back after its
    // request was left waiting, and a late completion must find a context to run in (it runs
    // during a later input, on objects it keeps alive itself).
    static asio::io_context& sharedContext() {
        static asio::io_context context;
        static auto guard = asio::make_work_guard(context);
        return context;
    }
    asio::io_context& context = sharedContext();
    std::shared_ptr<ManualTime> time =
        std::make_shared<ManualTime>(timestampFromUnix(1'700'000'000));
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<testing::RecordingDiscovery> discovery =
        std::make_shared<testing::RecordingDiscovery>();
    std::shared_ptr<PairingService> pairing;
    std::shared_ptr<TransferEngine> engine;
    HTTPServerTransport::Handler router;

    // Runs `work` until it ends, or until the context stays quiet: a request may wait for the
    // receive slot; it is left waiting and stopping the engine ends it.
    template <typename T>
    std::optional<T> run(asio::awaitable<T> work) {
        auto result = spawnFuture(context.get_executor(), std::move(work));
        if (!settle(result))
            return std::nullopt;
        return result.get();
    }
    void run(asio::awaitable<void> work) {
        auto result = spawnFuture(context.get_executor(), std::move(work));
        if (settle(result))
            result.get();
    }

    template <typename Future>
    bool settle(Future& result) {
        int quiet = 0;
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // Work on the blocking pool posts back without holding the context: allow it time.
            if (context.run_one_for(std::chrono::milliseconds(2)) > 0)
                quiet = 0;
            else if (++quiet == 3)
                return false;
        }
        return true;
    }
};

}  // namespace

// Whatever the kit keeps under the user's folders goes to the scratch folder instead.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto home = fuzz::scratchFolder() / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const auto setup = input.byte();

    const auto folder = fuzz::freshFolder("engine");
    ReceiveSettings settings;
    settings.saveFolder = folder / "Received";
    settings.autoAccept = (setup & 1) ? AutoAcceptPolicy::everyone : AutoAcceptPolicy::off;
    settings.subfolderPerDevice = (setup & 2) != 0;
    if (setup & 4)
        settings.pin = "123456";
    settings.keepModificationDates = (setup & 8) != 0;

    Rig rig;
    TransferEngine::Configuration config;
    config.clock = rig.time;
    config.sleeper = rig.time;
    config.scanDelay = 0;
    const auto identity = testing::testIdentity();
    rig.pairing =
        std::make_shared<PairingService>(rig.context.get_executor(), rig.trust,
                                         PairingService::Identity::fromEngine(identity, "device-1"),
                                         nullptr, [time = rig.time] { return time->now(); });
    rig.engine = TransferEngine::make(
        rig.context.get_executor(), identity, settings, rig.trust,
        std::make_shared<testing::RecordingServer>(), rig.discovery,
        std::make_shared<testing::ScriptedClient>(), [] { return std::vector<NetworkInterface>{}; },
        config, rig.pairing);
    if (setup & 16) {
        // The user's answer to a request the policy leaves open: every other file, into a
        // chosen folder, trusting the sender from then on, as the set-up says.
        rig.run(rig.engine->setRequestHandler(
            [setup, chosen = folder / "Chosen"](
                IncomingRequest request) -> asio::awaitable<IncomingDecision> {
                if (setup & 128)
                    co_return IncomingDecision::decline();
                std::set<std::string> picked;
                for (std::size_t i = 0; i < request.files.size(); i += 2)
                    picked.insert(request.files[i].id);
                co_return IncomingDecision::accept(
                    std::move(picked), (setup & 32) ? std::optional(chosen) : std::nullopt,
                    (setup & 64) != 0);
            }));
    }
    rig.router = rig.engine->makeRouter();
    rig.run(rig.engine->start());

    std::string sessionID;
    std::vector<std::pair<std::string, std::string>> tokens;
    std::size_t nextFile = 0;
    for (int steps = 0; !input.empty() && steps < 48; ++steps) {
        const auto op = input.byte();
        const std::string host = kHosts[(op >> 4) % std::size(kHosts)];
        switch (op % 8) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const std::string path = kPaths[input.byte() % std::size(kPaths)];
                std::string target = path + std::string(input.text(input.byte()));
                fuzz::replaceAll(target, "@S", "sessionId=" + sessionID);
                if (target.find("@F") != std::string::npos) {
                    std::string file = "fileId=&token=";
                    if (!tokens.empty()) {
                        const auto& [id, token] = tokens[nextFile++ % tokens.size()];
                        file = "fileId=" + id + "&token=" + token;
                    }
                    fuzz::replaceAll(target, "@F", file);
                }
                const std::string body(input.text(input.number()));
                const std::size_t piece = 1 + (op & 8 ? 7 : 4096);
                auto work = [](HTTPServerTransport::Handler route, std::string method,
                               std::string target, std::string body, std::size_t piece,
                               std::string host) -> asio::awaitable<HTTPResponse> {
                    DataBodyReader reader(asBytes(body), piece);
                    co_return co_await route(
                        HTTPRequestHead(std::move(method), std::move(target), "HTTP/1.1", {}),
                        reader, std::move(host));
                };
                const auto response =
                    rig.run(work(rig.router, (op & 0x80) && (op & 3) == 3 ? "GET" : "POST", target,
                                 body, piece, host));
                if (!response || path != kPaths[0] || response->status != 200)
                    break;
                // An accepted session: its ID and every file's token, for the steps that follow.
                try {
                    const auto answer = parseJson(toString(response->bodyData()));
                    sessionID = answer.at("sessionId").get<std::string>();
                    tokens.clear();
                    for (const auto& [id, token] : answer.at("files").items())
                        tokens.emplace_back(id, token.get<std::string>());
                } catch (const std::exception&) {
                }
                break;
            }
            case 4:
            case 5: {
                // An announcement as the multicast channel hands it on: only what decodes.
                const auto text = input.text(input.number());
                LSDeviceInfo info;
                try {
                    info = decodeJson<LSDeviceInfo>(text);
                } catch (const JsonError&) {
                    break;
                }
                if (rig.discovery->handler)
                    rig.discovery->handler(info, host);
                rig.run(rig.engine->currentPeers());
                break;
            }
            case 6:
                rig.time->advance(Seconds(input.byte() * 4.0));
                rig.run(rig.engine->currentPeers());
                break;
            case 7:
                rig.run(rig.pairing->openPairing());
                break;
        }
    }
    rig.run(rig.engine->stop());
    // What still sleeps on a real timer (the receiver's watchdog) ends in a later input.
    rig.context.poll();
    return 0;
}
