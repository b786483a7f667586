// The sending side: an engine that sends one file to the receiver on a loopback port and
// exits when the transfer has ended: 0 when it finished with every file done, 1 otherwise.
// A paused transfer (the receiver gone) waits for the receiver to come back.
//
// Usage: e2e_sender STATE_FOLDER FILE PORT

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "tests/e2e/peers/transfer_peer.h"

int main(int argc, char** argv) {
    using namespace tidewick;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STATE_FOLDER FILE PORT\n", argv[0]);
        return 2;
    }
    try {
        TransferEngine::Configuration config;
        config.resumePollInterval = 0.2;  // a restarted receiver is noticed at once
        const int port = std::atoi(argv[3]);
        // Its own server is never started: it only sends.
        e2e::TransferPeer peer(argv[1], "Sender", 0, ReceiveSettings{}, config);
        // Adding a peer by address has a short deadline; a receiver still busy with the
        // connections of the process killed before this one can miss it, so try again as a
        // person would.
        std::optional<Peer> receiver;
        for (int attempt = 1; !receiver; ++attempt) {
            try {
                receiver = peer.run(peer.engine->addPeer("127.0.0.1", port));
            } catch (const TransportError& error) {
                if (attempt == 10)
                    throw;
                e2e::say(std::string("state adding the receiver again: ") + error.what());
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        peer.run(peer.engine->send({std::filesystem::path(argv[2])}, *receiver));
        std::int64_t shown = -1;
        std::string shownState;
        auto shownAt = std::chrono::steady_clock::now();
        for (;;) {
            const auto [bytes, snapshot] = peer.newest(TransferDirection::outgoing);
            if (bytes != shown)
                e2e::say("progress " + std::to_string(shown = bytes));
            // Before the transfer exists there is nothing to show but the wait.
            if (!snapshot) {
                if (e2e::inputEnded(50))
                    return 1;
                continue;
            }
            const auto state = std::to_string(static_cast<int>(snapshot->state.kind)) + " " +
                               snapshot->state.reason;
            // Its state as it changes: why a transfer waits (paused for the receiver, short
            // of space there) shows in the driving test's message.
            auto shownNow = state;
            if (snapshot->pause)
                shownNow += "paused: " +
                            snapshot->pause->message("the receiver", TransferDirection::outgoing);
            // Said again every ten seconds while it holds: a sender that still says it is alive
            // and waits, where silence means its threads are stuck.
            const auto now = std::chrono::steady_clock::now();
            if (shownNow != shownState || now - shownAt >= std::chrono::seconds(10)) {
                e2e::say("state " + (shownState = shownNow));
                shownAt = now;
            }
            if (!snapshot->state.isActive()) {
                bool allDone = !snapshot->files.empty();
                std::string text = "ended state " + state;
                for (const auto& file : snapshot->files) {
                    if (file.state != TransferFileState::done()) {
                        allDone = false;
                        text += " | " + file.name + ": " + file.state.reason;
                    }
                }
                e2e::say(text);
                return snapshot->state == TransferState::finished() && allDone ? 0 : 1;
            }
            if (e2e::inputEnded(50))
                return 1;
        }
    } catch (const std::exception& error) {
        e2e::say(std::string("failed ") + error.what());
        return 1;
    }
}
