#pragma once
// A live receiver for the route tests: its own runtime, transfer store and trust store, the
// receive folder in a temporary folder, and (on demand) real HTTPS and HTTP servers routing
// the sender's requests to it the way the engine's router does.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "kit/common/json.h"
#include "kit/common/runtime.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/temp_folder.h"
#include "kit/common/tests/test_paths.h"
#include "kit/http/http_body_reader.h"
#include "kit/receive/local_send_receiver.h"
#include "kit/transport/http_server.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::testing {

// Sleeps on a timer of the calling coroutine's executor; a cancellation only counts before.
class TimerSleeper final : public Sleeper {
public:
    asio::awaitable<void> sleep(Seconds duration, CancellationToken token = {}) override {
        if (token.isCancelled())
            throw CancelledError();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(duration.count(), 0.0))));
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
};

class LiveReceiver {
    Runtime runtime_;  // first in, last out: everything below may hold its timers

public:
    explicit LiveReceiver(LocalSendReceiver::Configuration configuration = {},
                          std::shared_ptr<VisibilityGate> visibility = nullptr)
        : runtime_(4) {
        // Delayed publishes and the decision wait sleep on plain timers: nothing is left
        // parked in a cancellable sleep when the runtime goes.
        TransferStoreOptions options;
        options.sleeper = std::make_shared<TimerSleeper>();
        store = TransferStore::make(runtime_.executor(), hub, options);
        configuration.decisionClock = [sleeper = options.sleeper](double seconds) {
            return sleeper->sleep(Seconds(std::max(seconds, 0.0)));
        };
        settings.saveFolder = folder / "Received";
        settings.autoAccept = AutoAcceptPolicy::everyone;
        receiver =
            LocalSendReceiver::make(runtime_.executor(), store, trust, hub, settings,
                                    std::move(configuration), nullptr, std::move(visibility));
    }
    ~LiveReceiver() {
        stop();
        runtime_.stop();
        receiver.reset();
        store.reset();
    }

    // Stops serving, as the engine does: the servers close their connections, then the
    // receiver lets go of the request waiting for the slot.
    void stop() {
        for (auto& server : servers_)
            server->stop();
        if (receiver)
            run(receiver->stop());
    }

    template <typename T>
    T run(asio::awaitable<T> work) {
        return runBlocking(runtime_.executor(), std::move(work));
    }
    Executor executor() { return runtime_.executor(); }

    void setSettings(ReceiveSettings changed) {
        settings = changed;
        run(receiver->setSettings(std::move(changed)));
    }

    // The engine's routing of the sender's requests.
    HTTPServerTransport::Handler router() {
        return [receiver = receiver](HTTPRequestHead head, HTTPBodyReader& body,
                                     std::string host) -> asio::awaitable<HTTPResponse> {
            const auto path = head.path();
            const bool post = head.method == "POST";
            if (path == "/api/localsend/v2/prepare-upload" && post)
                co_return co_await receiver->prepareUpload(std::move(head), body, std::move(host));
            if (path == "/api/localsend/v2/upload" && post)
                co_return co_await receiver->upload(std::move(head), body, std::move(host));
            if (path == "/api/localsend/v2/cancel")
                co_return co_await receiver->cancel(std::move(head), std::move(host));
            if (path == "/api/tidewick/v1/finish" && post)
                co_return co_await receiver->finish(std::move(head), std::move(host));
            co_return HTTPResponse::fromStatus(404);
        };
    }

    // A server on a free loopback port; TLS with a fresh identity unless `plain`.
    std::uint16_t serve(bool plain = false) {
        std::shared_ptr<TLSContext> context;
        if (!plain) {
            identity_ = TestIdentity::make(folder.path());
            context = TLSContext::server(identity_->keyPEM, identity_->certificateDER);
        }
        auto server = std::make_unique<NWHTTPServer>(runtime_.executor(), context);
        run(server->start(0, router()));
        auto port = *server->localPort();
        servers_.push_back(std::move(server));
        return port;
    }

    std::vector<TransferSnapshot> snapshots() { return run(store->all()); }

    // Every file under `root`, as paths relative to it (links not followed).
    static std::vector<std::string> listing(const std::filesystem::path& root) {
        std::vector<std::string> names;
        if (!std::filesystem::exists(root))
            return names;
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            names.push_back(std::filesystem::relative(it->path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    std::shared_ptr<EngineEventHub> hub = std::make_shared<EngineEventHub>();
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<TransferStore> store;
    ReceiveSettings settings;
    std::shared_ptr<LocalSendReceiver> receiver;

private:
    std::optional<TestIdentity> identity_;
    std::vector<std::unique_ptr<NWHTTPServer>> servers_;
};

// Runs the LocalSend sender written in Python (localsend_sender.py) with `plan`, written into
// `folder`; one parsed JSON value per step that printed. `python` is the command that runs it
// (a time limit may go before the interpreter).
inline std::vector<Json> sendWithPython(const std::filesystem::path& folder,
                                        const std::string& scheme, std::uint16_t port,
                                        const Json& plan, const std::string& python = "python3") {
    const auto planFile = folder / ("plan-" + std::to_string(port) + ".json");
    writeFile(planFile, plan.dump());
    auto result = runCommand(python + " '" + sourceDir() +
                             "/kit/receive/tests/localsend_sender.py' " + scheme + " " +
                             std::to_string(port) + " '" + planFile.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < result.output.size()) {
        auto end = result.output.find('\n', start);
        if (end == std::string::npos)
            end = result.output.size();
        if (end > start)
            lines.push_back(parseJson(result.output.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

}  // namespace tidewick::testing
