/*
 * Builds an AppModel around a real TransferEngine, with test doubles for the desktop, the dock
 * tile and the prompts. The constructor stores port, device kind and alias before it creates the
 * model, and environment() supplies the services along with the factories for engine and runtime.
 * Tests then call startListening() and wait for its result before they use the network.
 */
#pragma once
// An application model over a live engine whose threads and sockets live in a member of a
// private network namespace, with its defaults, identity and stores in a scratch folder.

#include <memory>
#include <string>

#include "app/core/app_model.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/trust/identity_store.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app::testing {

// Members are destroyed in reverse order, so the model goes before the defaults it reaches through
// a raw pointer, and before the scratch folder. The network is held by reference and must outlive
// this object, which must also stay where it was built because the runtime factory captures
// `this`.
struct LiveApp {
    const tidewick::testing::NetnsLan& lan;
    int member;
    tidewick::testing::ScratchFolder folder{"live-app"};
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<TrustedDeviceStore> trust =
        std::make_shared<TrustedDeviceStore>(folder.path() / "trusted.json");
    std::unique_ptr<AppModel> model;
    // The engines' clock, when a test drives it.
    std::shared_ptr<ManualTime> clock;

    // Answers each request at once with a refusal, so no transfer waits for a person.
    struct DeclineAll final : IncomingRequestPresenter {
        void decide(IncomingRequest, std::function<void(IncomingDecision)> answer) override {
            answer(IncomingDecision::decline());
        }
        void expire(const Uuid&) override {}
        void presentText(const std::string&, const TransferPeer&) override {}
    };
    struct NullTile final : DockTile {
        void show(double) override {}
        void clear() override {}
    };

    LiveApp(const tidewick::testing::NetnsLan& lan, int member, int port,
            const std::string& alias = "Studio Desk", std::shared_ptr<ManualTime> clock = nullptr)
        : lan(lan), member(member), clock(std::move(clock)) {
        NetworkConfiguration network;
        network.port = port;
        defaults->set(defaults_keys::networkConfiguration, Json(network));
        defaults->set(defaults_keys::deviceKind, "desktop");
        defaults->set(defaults_keys::alias, alias);
        model = std::make_unique<AppModel>(environment());
    }

    AppEnvironment environment() {
        AppEnvironment env;
        env.defaults = defaults.get();
        env.timers = QtMainTimers::shared();
        env.desktop = desktop;
        env.dockTile = std::make_shared<NullTile>();
        env.trust = trust;
        env.favouritesFile = folder.path() / "favourites.json";
        const auto keys = folder.path() / "identity";
        // Keys and clock are captured by value, since the factory can be called after
        // environment() has returned and its locals are gone.
        env.makeEngine = [keys, clock = clock](const Executor& executor, const EngineInputs& in) {
            TransferEngine::LiveOptions options;
            options.loadIdentity = [keys] {
                TLSIdentityStore::Options store;
                // The identity is created in and loaded from the scratch folder, which keeps the
                // user's own keys out of the tests.
                store.keychainFolders = {keys};
                return TLSIdentityStore::loadOrCreate(store);
            };
            TransferEngine::Configuration configuration;
            configuration.scanDelay = 0.2;
            // Without a test clock the configuration keeps its own.
            if (clock)
                configuration.clock = clock;
            return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                        in.deviceID, in.deviceModel, configuration, options);
        };
        env.presenter = std::make_shared<DeclineAll>();
        env.media = savedFiles;
        env.operations = engineTransferOperations();
        // Replies straight away with an empty answer, the same as a cancelled chooser.
        env.pickFiles = [](const QString&, std::function<void(ChooserAnswer)> done) { done({}); };
        env.confirm = testing::confirmAtOnce;
        env.makeRuntime = [this](unsigned threads) {
            std::unique_ptr<Runtime> runtime;
            // A Linux thread inherits the network namespace of the thread that creates it. The
            // runtime therefore has to be constructed inside the member, or its threads would open
            // sockets on the host's network.
            this->lan.in(this->member, [&] { runtime = std::make_unique<Runtime>(threads); });
            return runtime;
        };
        return env;
    }

    // Starts the engine; true once it listens on `port` with its identity known.
    bool startListening(int port) {
        model->setDiscoveryIntroduced(true);
        model->start();
        // Listening and the fingerprint are separate pieces of state, so both are polled while
        // events are processed.
        return processEventsUntil([&] {
            return model->status().server == EngineStatus::Server::listening(port) &&
                   model->devices().ownFingerprint().has_value();
        });
    }
    // A shell command run inside this app's namespace member.
    std::string exec(const std::string& command) const { return lan.exec(member) + command; }
};

// Both tools have to be present; one alone gives false.
inline bool haveLiveTools() {
    return tidewick::testing::haveTool("curl") && tidewick::testing::haveTool("python3");
}

}  // namespace tidewick::app::testing
