#pragma once
// The application model over a live engine inside a private network namespace, for the main
// window's live tests: the engine listens on `port` in the namespace, with its identity in the
// scratch folder; `configure` adjusts the engine's configuration before it is built.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/mainwindow/tests/board_test_support.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/trust/identity_store.h"

namespace tidewick::app::testing {

struct LiveModelFixture : BoardModelFixture {
    tidewick::testing::NetnsLan lan{1};
    int port;

    explicit LiveModelFixture(int listenPort,
                              std::function<void(TransferEngine::Configuration&)> configure = {})
        : port(listenPort) {
        makeRuntime = [this](unsigned threads) {
            std::unique_ptr<Runtime> runtime;
            lan.in(0, [&] { runtime = std::make_unique<Runtime>(threads); });
            return runtime;
        };
        makeEngine = [keys = folder.path() / "identity", configure](const Executor& executor,
                                                                    const EngineInputs& in) {
            TransferEngine::Configuration configuration;
            configuration.scanDelay = 0.2;
            if (configure)
                configure(configuration);
            TransferEngine::LiveOptions options;
            options.loadIdentity = [keys] {
                TLSIdentityStore::Options store;
                store.keychainFolders = {keys};
                return TLSIdentityStore::loadOrCreate(store);
            };
            return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                        in.deviceID, in.deviceModel, configuration, options);
        };
        NetworkConfiguration network;
        network.port = port;
        defaults->set(defaults_keys::networkConfiguration, Json(network));
    }
};

// Starts the model's engine on the fixture's port and adds the engine listening at `peerPort` on
// loopback by its address, as a person adding a device by hand. Wrap in ASSERT_NO_FATAL_FAILURE.
inline void startWithPeer(AppModel& model, const LiveModelFixture& f, int peerPort) {
    model.setDiscoveryIntroduced(true);
    model.start();
    ASSERT_TRUE(processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(f.port); }));
    std::optional<QString> added;
    model.addPeer(
        "127.0.0.1:" + std::to_string(peerPort),
        [&](std::exception_ptr error, const Peer&) { added = error ? errorMessage(error) : ""; });
    ASSERT_TRUE(processEventsUntil([&] { return added.has_value(); }));
    ASSERT_EQ(*added, "");
}

// `size` bytes of a fixed pseudo-random sequence chosen by `seed`.
inline void writeScratchBytes(const std::filesystem::path& file, std::int64_t size,
                              std::uint32_t seed = 77) {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 16, '\0');
    for (std::int64_t written = 0; written < size;
         written += static_cast<std::int64_t>(block.size())) {
        for (auto& c : block) {
            seed = seed * 1'103'515'245u + 12'345u;
            c = static_cast<char>(seed >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(
                                    std::min<std::int64_t>(size - written, block.size())));
    }
}

}  // namespace tidewick::app::testing
