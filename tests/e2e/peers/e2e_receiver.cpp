// The receiving side: an engine that accepts everything into a folder. Runs until its
// standard input ends.
//
// Usage: e2e_receiver STATE_FOLDER SAVE_FOLDER PORT

#include <cstdlib>
#include <exception>

#include "tests/e2e/peers/transfer_peer.h"

int main(int argc, char** argv) {
    using namespace tidewick;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STATE_FOLDER SAVE_FOLDER PORT\n", argv[0]);
        return 2;
    }
    try {
        ReceiveSettings settings;
        settings.saveFolder = argv[2];
        settings.autoAccept = AutoAcceptPolicy::everyone;
        const int port = std::atoi(argv[3]);
        e2e::TransferPeer peer(argv[1], "Receiver", port, settings, {});
        peer.run(peer.engine->start());
        const auto status = peer.run(peer.engine->currentStatus());
        if (status.server != EngineStatus::Server::listening(port)) {
            e2e::say("failed " + status.server.message);
            return 1;
        }
        e2e::say("listening " + std::to_string(port));
        while (!e2e::inputEnded(1000)) {
        }
        return 0;
    } catch (const std::exception& error) {
        e2e::say(std::string("failed ") + error.what());
        return 1;
    }
}
