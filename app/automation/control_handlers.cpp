/*
 * Answers the requests that the command-line tool sends over the control socket. ControlChannel
 * runs the socket server on a Runtime of its own, and for each request a coroutine there posts the
 * work to the main thread, where handleControlRequest() picks the handler. Handlers write
 * ControlEvents to the connection as they go and call `finished` at the end. That call wakes the
 * waiting coroutine, which has held the connection until then. A handler may therefore return long
 * before its request is over.
 */
#include "app/automation/control_handlers.h"

#include <asio/experimental/concurrent_channel.hpp>

#include <QPointer>

#include <atomic>
#include <cstdio>

#include "app/automation/automation_center.h"
#include "app/core/engine_bridge.h"
#include "kit/common/runtime.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

// With 250 ms between looks, a search that finds nothing lasts about three seconds before an empty
// list is sent.
constexpr int devicesLooks = 12;

// Message and exit code come from the same exception, so the two agree. This does not end the
// request; the caller still has to call `finished`.
void emitError(ControlConnection& connection, std::exception_ptr error) {
    ControlEvent event;
    event.kind = ControlEvent::Kind::error;
    event.message = automationMessage(error);
    event.exitCode = automationExitCode(error);
    connection.write(event);
}

void reportProgress(const AutomationProgress& progress, ControlConnection& connection) {
    ControlEvent event;
    switch (progress.kind) {
    case AutomationProgress::Kind::lookingFor:
        event.kind = ControlEvent::Kind::status;
        event.message = "Looking for " + progress.text + "\u2026";
        break;
    case AutomationProgress::Kind::waitingFor:
        event.kind = ControlEvent::Kind::status;
        event.message = "Waiting for " + progress.text + " to accept\u2026";
        break;
    case AutomationProgress::Kind::progress:
        event.kind = ControlEvent::Kind::progress;
        event.fraction = progress.fraction;
        break;
    case AutomationProgress::Kind::waitingForSpace:
        event.kind = ControlEvent::Kind::status;
        event.message = progress.text + ". Waiting for it\u2026";
        break;
    }
    // Shared by all the cases, so a kind without a case above would still go out, as a default
    // event.
    connection.write(event);
}

// True once the tool can no longer be reached: every 8th poll writes an empty status as a
// probe; otherwise the connection's own state tells.
bool clientGone(int& checks, ControlConnection& connection) {
    ++checks;
    if (checks % 8 == 0)
        return !connection.write(ControlEvent{});
    return !connection.isOpen();
}

// Turns the result of a send into its last event. With no outcome there is nothing to judge yet,
// so the event says that sending is under way and carries the success code; it does not promise
// that anything arrived.
void finishSend(ControlConnection& connection, const std::string& alias, bool isText,
                const std::optional<TransferOutcome>& outcome) {
    ControlEvent event;
    if (!outcome) {
        event.kind = ControlEvent::Kind::finished;
        event.message = "Sending to " + alias + "\u2026";
        event.exitCode = rawValue(CLIExitCode::success);
    } else {
        event.kind = outcome->isSuccess() ? ControlEvent::Kind::finished : ControlEvent::Kind::error;
        event.message = outcome->message(alias, isText);
        event.exitCode = rawValue(outcome->exitCode());
    }
    connection.write(event);
}

void handleDevices(AutomationCenter& center, std::shared_ptr<ControlConnection> connection,
                   std::function<void()> finished) {
    auto& host = center.host();
    // Checked before host.start(), so a request from the tool cannot be what starts the host
    // before discovery has been introduced to the user.
    if (!host.discoveryIntroduced()) {
        emitError(*connection, std::make_exception_ptr(AutomationError::notSetUp()));
        return finished();
    }
    host.start();
    // Reads the peers when it runs and not when it is made, so the same lambda serves the
    // immediate reply and the one after the wait. Finding no device is no error: the list is
    // simply empty.
    auto answer = [&center, connection, finished] {
        auto& host = center.host();
        const auto trusted = host.trustedFingerprints();
        std::vector<ControlDevice> devices;
        for (const auto& peer : host.peers())
            devices.push_back({peer.alias, peer.deviceModel, peer.host, peer.fingerprint,
                               trusted.count(peer.fingerprint) > 0});
        ControlEvent event;
        event.kind = ControlEvent::Kind::devices;
        event.devices = std::move(devices);
        connection->write(event);
        finished();
    };
    // Devices that are already known are reported at once, without a refresh or a wait.
    if (!host.peers().empty())
        return answer();
    if (host.hasEngine())
        host.refresh();
    // At most 12 looks, 250 ms apart: the wait ends at the first look that finds a device.
    center.waitForPeers(devicesLooks, answer);
}

void handleSend(AutomationCenter& center, const ControlRequest& request,
                std::shared_ptr<ControlConnection> connection, std::function<void()> finished) {
    if (!request.device || request.device->empty()) {
        connection->write(ControlEvent::error("Say which device with --to.", CLIExitCode::usage));
        return finished();
    }
    // Kept on the heap because the callback is copied along the way: the copies have to share one
    // count for the probe to come at every 8th poll.
    auto checks = std::make_shared<int>(0);
    auto isCancelled = [checks, connection] { return clientGone(*checks, *connection); };
    auto progress = [connection](const AutomationProgress& value) {
        reportProgress(value, *connection);
    };
    // The common end for failures: the error event is written first, and only then is the request
    // finished, as that may let the connection go.
    auto fail = [connection, finished](std::exception_ptr error) {
        emitError(*connection, error);
        finished();
    };
    QPointer<AutomationCenter> guard(&center);
    // The callback can run after this function has returned, so it takes its own copy of the
    // request, and the guard tells it whether the centre still exists.
    center.resolvePeer(
        *request.device, 15.0, progress,
        [guard, request, connection, finished, progress, isCancelled, fail](std::exception_ptr error,
                                                                          Peer peer) {
            // A centre that has gone comes without an error of its own, so one is supplied for the
            // tool to report.
            if (error || !guard)
                return fail(error ? error : std::make_exception_ptr(AutomationError::notSetUp()));
            // Text takes precedence: when a request carries both text and paths, the paths are not
            // looked at.
            const bool isText = request.text.has_value();
            auto done = [connection, finished, fail, alias = peer.alias, isText](
                            std::exception_ptr error, std::optional<TransferOutcome> outcome) {
                if (error)
                    return fail(error);
                finishSend(*connection, alias, isText, outcome);
                finished();
            };
            if (isText)
                return guard->sendText(*request.text, peer, request.wait, request.acceptTimeout,
                                       progress, isCancelled, done);
            // Each path is checked before anything is sent, so one bad path refuses the whole
            // request and no part of it goes out.
            std::vector<fs::path> files;
            for (const auto& path : request.paths) {
                const fs::path file(path);
                std::error_code status;
                // Paths come from another process: a relative one would be read against the
                // application's own folder, so it is refused like a missing file.
                if (!file.is_absolute() || !fs::exists(fs::symlink_status(file, status)) ||
                    !fs::exists(file, status)) {
                    // A path that ends in a slash has an empty file name: for "/home/me/photos/"
                    // the parent is "/home/me/photos", which gives "photos" for the message.
                    auto name = file.filename().string();
                    if (name.empty())
                        name = file.parent_path().filename().string();
                    return fail(std::make_exception_ptr(AutomationError::unreadable(name)));
                }
                files.push_back(file);
            }
            guard->sendFiles(std::move(files), peer, request.wait, request.acceptTimeout,
                             std::nullopt, progress, isCancelled, done);
        });
}

}  // namespace

// Runs on the main thread. Each way through has to lead to one call of `finished`, either here or
// later from a callback, because the connection's coroutine waits for it.
void handleControlRequest(AutomationCenter& center, const ControlRequest& request,
                          std::shared_ptr<ControlConnection> connection,
                          std::function<void()> finished) {
    switch (request.command) {
    case ControlRequest::Command::ping: {
        ControlEvent pong;
        pong.kind = ControlEvent::Kind::pong;
        connection->write(pong);
        return finished();
    }
    case ControlRequest::Command::devices:
        return handleDevices(center, std::move(connection), std::move(finished));
    case ControlRequest::Command::send:
        return handleSend(center, request, std::move(connection), std::move(finished));
    }
    // A command value outside the cases above gets no event; its request just ends.
    finished();
}

ControlChannel::ControlChannel(AutomationCenter& center) : center_(center) {}

// The server goes before the runtime, since its coroutines run on that runtime's executor.
ControlChannel::~ControlChannel() {
    stop();
    if (runtime_)
        runtime_->stop();
}

bool ControlChannel::start(const fs::path& path) {
    // A second start() opens nothing new and ignores its path; it only tells whether the existing
    // server still listens.
    if (server_)
        return server_->isListening();
    if (!path.is_absolute())
        return false;
    // stop() drops the server but keeps the runtime, so a later start() uses it again.
    if (!runtime_)
        runtime_ = std::make_unique<Runtime>(2);
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    QPointer<AutomationCenter> center(&center_);
    auto handler = [center](ControlRequest request,
                            std::shared_ptr<ControlConnection> connection) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // Room for one value lets the signal arrive before anyone waits for it. A ping may be
        // answered on the main thread before this coroutine reaches async_receive, and the stored
        // value then wakes it at once.
        auto signal = std::make_shared<Signal>(executor, 1);
        // Signals once the handler is done, or when the main thread drops the work unrun (the
        // centre is gone), so the connection is never held open for good.
        struct Finish {
            explicit Finish(std::shared_ptr<Signal> s) : signal(std::move(s)) {}
            ~Finish() { fire(); }
            void fire() {
                // Both the handler's call and the destructor come through here; the exchange lets
                // only the first of them send.
                if (!fired.exchange(true))
                    signal->try_send(asio::error_code{}, 0);
            }
            std::shared_ptr<Signal> signal;
            std::atomic<bool> fired{false};
        };
        auto finish = std::make_shared<Finish>(signal);
        EngineBridge::toMain(center, [center, request = std::move(request), connection,
                                      finish]() mutable {
            if (!center)
                return;
            handleControlRequest(*center, request, connection, [finish] { finish->fire(); });
        });
        // Gives up the coroutine's own reference. If it were kept, work dropped unrun would not
        // destroy the Finish, nothing would signal, and the wait below would never end.
        finish.reset();
        co_await signal->async_receive(asio::use_awaitable);
    };
    auto server = std::make_unique<ControlSocketServer>(path, handler, runtime_->executor());
    try {
        server->start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tidewick-app: no control channel at %s: %s\n", path.c_str(),
                     error.what());
        return false;
    }
    // Stored only once it has started, so a failed attempt leaves server_ empty and start() can be
    // tried again.
    server_ = std::move(server);
    return true;
}

// Can be called repeatedly: without a server it does nothing, which the destructor relies on after
// an explicit stop.
void ControlChannel::stop() {
    if (server_)
        server_->stop();
    server_.reset();
}

bool ControlChannel::isListening() const {
    return server_ && server_->isListening();
}

}  // namespace tidewick::app
