#pragma once
// Another device for the application's live tests: a transfer engine with its own threads inside
// the test's network namespace, taking whatever it is sent into its inbox.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/uuid.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/identity_store.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app::testing {

// An engine's identity kept in `keys`, made there the first time.
inline TransferEngine::LiveOptions identityIn(const std::filesystem::path& keys) {
    TransferEngine::LiveOptions options;
    options.loadIdentity = [keys] {
        TLSIdentityStore::Options store;
        store.keychainFolders = {keys};
        return TLSIdentityStore::loadOrCreate(store);
    };
    return options;
}

struct LanEngine {
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<TransferEngine> engine;
    std::filesystem::path inbox;

    LanEngine(const tidewick::testing::NetnsLan& lan, const std::filesystem::path& folder, int port,
              const std::string& alias, const std::string& model)
        : inbox(folder / "inbox") {
        lan.in(0, [&] { runtime = std::make_unique<Runtime>(2); });
        ReceiveSettings settings;
        settings.saveFolder = inbox;
        settings.autoAccept = AutoAcceptPolicy::everyone;
        NetworkConfiguration network;
        network.port = port;
        const auto options = identityIn(folder / "identity");
        TransferEngine::Configuration configuration;
        configuration.scanDelay = 0.2;
        engine = TransferEngine::live(runtime->executor(), alias, settings,
                                      std::make_shared<TrustedDeviceStore>(), network,
                                      Uuid::random().toString(), model, configuration, options);
        runBlocking(runtime->executor(), engine->start());
    }
    LanEngine(const LanEngine&) = delete;
    LanEngine& operator=(const LanEngine&) = delete;
    ~LanEngine() { stop(); }

    // Ends the engine early (a device that goes away); the destructor then does nothing.
    void stop() {
        if (!engine)
            return;
        runBlocking(runtime->executor(), engine->stop());
        engine.reset();
        runtime->stop();
    }
    std::vector<TransferSnapshot> transfers() {
        return runBlocking(runtime->executor(), engine->store()->all());
    }
};

}  // namespace tidewick::app::testing
