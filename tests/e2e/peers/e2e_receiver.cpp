// The receiving side: an engine that accepts everything into a folder; each text it receives
// is printed as a line "text " + the message as a JSON string. Runs until its standard input
// ends. With "decline" it is "Choosy Receiver", whose user declines every request.
//
// Usage: e2e_receiver STATE_FOLDER SAVE_FOLDER PORT [ANNOUNCE_PORT] [decline]
// With ANNOUNCE_PORT it makes itself known to the device listening there on this machine (the
// application under test), as a device met by address does.

#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>

#include "kit/common/json.h"
#include "tests/e2e/peers/transfer_peer.h"

int main(int argc, char** argv) {
    using namespace tidewick;
    int count = argc;
    const bool declines = count > 4 && std::string_view(argv[count - 1]) == "decline";
    if (declines)
        --count;
    if (count != 4 && count != 5) {
        std::fprintf(stderr, "usage: %s STATE_FOLDER SAVE_FOLDER PORT [ANNOUNCE_PORT] [decline]\n", argv[0]);
        return 2;
    }
    try {
        ReceiveSettings settings;
        settings.saveFolder = argv[2];
        settings.autoAccept = declines ? AutoAcceptPolicy::off : AutoAcceptPolicy::everyone;
        const int port = std::atoi(argv[3]);
        e2e::TransferPeer peer(argv[1], declines ? "Choosy Receiver" : "Receiver", port, settings, {});
        if (declines)
            peer.run(peer.engine->setRequestHandler(
                [](IncomingRequest) -> asio::awaitable<IncomingDecision> { co_return IncomingDecision::decline(); }));
        peer.run(peer.engine->start());
        const auto status = peer.run(peer.engine->currentStatus());
        if (status.server != EngineStatus::Server::listening(port)) {
            e2e::say(status.server.kind == EngineStatus::Server::Kind::portInUse
                         ? "failed: port " + std::to_string(port) + " is in use"
                         : "failed " + status.server.message);
            return 1;
        }
        if (count == 5)
            peer.run(peer.engine->addPeer("127.0.0.1", std::atoi(argv[4])));
        e2e::say("listening " + std::to_string(port));
        std::set<std::string> told;
        while (!e2e::inputEnded(500)) {
            for (const auto& transfer : peer.run(peer.engine->store()->all()))
                if (transfer.direction == TransferDirection::incoming && transfer.text &&
                    told.insert(transfer.id.toString()).second)
                    e2e::say("text " + nlohmann::json(*transfer.text).dump());
        }
        return 0;
    } catch (const std::exception& error) {
        e2e::say(std::string("failed ") + error.what());
        return 1;
    }
}
