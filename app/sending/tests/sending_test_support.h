/*
 * Lets a test drive the sending code through a real AppModel and read back, as plain strings, what
 * it tried to do. SendRecorder takes the place of the transfer operations and RecordingAlerts that
 * of the alert sink; SendingFixture puts both in place and then starts the model. A test publishes
 * peers, triggers a send and waits with settled(), because a send is a coroutine that may be
 * recorded only after the triggering call has returned.
 */
#pragma once
// An application model for the sending interface's tests: a running engine over recording
// transports (nothing reaches a network) whose send operations are recorded, peers published as
// engine events, and the alerts that were shown.
#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/alerts.h"
#include "app/core/app_model.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/http/transport.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick::app::testing {

// Who was sent what; a peer named "Offline" fails.
struct SendRecorder final : TransferOperations {
    asio::awaitable<Uuid> send(std::shared_ptr<TransferEngine>,
                               std::vector<std::filesystem::path> files, Peer peer) override {
        std::string names;
        for (const auto& file : files)
            names += " " + file.filename().string();
        // Recorded before the failure below, so a send to "Offline" shows up in the calls as well.
        record("files " + peer.alias + names);
        if (peer.alias == "Offline")
            throw TransportError::other("unreachable");
        co_return Uuid::random();
    }
    asio::awaitable<Uuid> sendText(std::shared_ptr<TransferEngine>, std::string text, Peer peer,
                                   std::filesystem::path) override {
        // Only the first 20 bytes are kept, so a text of many megabytes leaves a short entry; a
        // shorter text is kept whole.
        record("text " + peer.alias + " " + text.substr(0, 20));
        if (peer.alias == "Offline")
            throw TransportError::other("unreachable");
        co_return Uuid::random();
    }
    asio::awaitable<void> cancel(std::shared_ptr<TransferEngine>, Uuid) override { co_return; }
    asio::awaitable<void> retryFailed(std::shared_ptr<TransferEngine>, Uuid) override { co_return; }
    asio::awaitable<void> dismiss(std::shared_ptr<TransferEngine>, Uuid) override { co_return; }
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Empties the list as it reads it, so each call is handed out once and a later check sees only
    // newer ones.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    // The calls once `count` have come (or the wait ran out).
    std::vector<std::string> settled(std::size_t count) {
        std::vector<std::string> all;
        processEventsUntil(
            [&] {
                // Each poll removes what it finds, so the calls are gathered in `all`; two sends
                // may turn up in different polls.
                auto more = taken();
                all.insert(all.end(), more.begin(), more.end());
                return all.size() >= count;
            },
            10);
        QCoreApplication::processEvents();
        return all;
    }
    // Guards `calls`, which the sends may fill from another thread than the one that reads it.
    std::mutex mutex;
    std::vector<std::string> calls;
};

struct RecordingAlerts final : AlertSink {
    void present(const QString& title, const QString& message) override {
        shown.push_back(title.toStdString() + " | " + message.toStdString());
    }
    std::vector<std::string> shown;
};

// The members are destroyed in reverse order, so the model goes before the recorders it reports
// to.
struct SendingFixture : BoardModelFixture {
    std::shared_ptr<SendRecorder> sends = std::make_shared<SendRecorder>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::unique_ptr<AppModel> model;

    // `running`: with an engine started (over recording transports).
    explicit SendingFixture(bool running = true) {
        installAlertSink(alerts);
        makeEngine = [](const Executor& executor, const EngineInputs& in) {
            TransferEngine::Configuration configuration;
            configuration.scanDelay = 0;
            return TransferEngine::make(
                executor, tidewick::testing::testIdentity(), in.settings, in.trust,
                std::make_shared<tidewick::testing::RecordingServer>(),
                std::make_shared<tidewick::testing::RecordingDiscovery>(),
                std::make_shared<tidewick::testing::ScriptedClient>(),
                [] { return std::vector<NetworkInterface>{}; }, configuration);
        };
        auto env = environment();
        // Must be set before the model is built from this environment, or its sends would not
        // reach the recorder.
        env.operations = sends;
        model = std::make_unique<AppModel>(env);
        if (running) {
            model->setDiscoveryIntroduced(true);
            model->start();
        }
    }
    ~SendingFixture() { installAlertSink(nullptr); }
    // Handled within the call, so a test can check the result on the next line. The list replaces
    // the earlier one: a peer left out has gone.
    void publish(std::vector<Peer> peers) { model->handle(EngineEvent::peers(std::move(peers))); }
};

}  // namespace tidewick::app::testing
