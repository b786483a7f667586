/*
 * Supplies the surroundings an application model needs in a test and the sample data to feed it.
 * BoardModelFixture owns the fakes and hands them over through environment(); the test then builds
 * its model from that and drives or inspects the same fakes through the fixture. The fixture must
 * outlive the model, because the defaults are passed as a plain pointer and the files lie in its
 * folder. The free functions build peers and transfers and find items in the shown scene.
 */
#pragma once
// An application model over fakes for the board's tests: a scratch folder, hand-driven timers,
// a recording desktop and a scripted file chooser; peers and transfers come in as engine events.

#include <QQuickItem>

#include <memory>
#include <string>
#include <vector>

#include "app/core/app_model.h"
#include "app/core/request_queue.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app::testing {

// Accepts progress and does nothing with it, so tests leave the real dock or taskbar alone.
struct SilentTile final : DockTile {
    void show(double) override {}
    void clear() override {}
};

struct ScriptedChooser final : FileChooser {
    // Answers before it returns, so a test can check the outcome straight after the key press or
    // click. Set picked beforehand; left empty, it answers with no files.
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override {
        requests.push_back(request.title);
        done(ChooserAnswer{picked, {}});
    }
    std::vector<std::filesystem::path> picked;
    std::vector<QString> requests;
};

struct BoardModelFixture {
    // Declared first because the defaults below take their path from it. Members are destroyed in
    // reverse order, so the folder also outlasts them.
    tidewick::testing::ScratchFolder folder{"board"};
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    // Both factories start out empty. environment() copies them, so a test that needs one has to
    // assign it before that call.
    EngineFactory makeEngine;
    std::function<std::unique_ptr<Runtime>(unsigned)> makeRuntime;

    AppEnvironment environment() {
        AppEnvironment env;
        env.defaults = defaults.get();
        env.timers = timers;
        env.desktop = desktop;
        env.dockTile = std::make_shared<SilentTile>();
        env.trust = trust;
        env.favouritesFile = folder.path() / "favourites.json";
        env.makeEngine = makeEngine;
        // Created anew on each call, like the dock tile, whereas timers, desktop, trust and
        // chooser are shared with the fixture so that tests can reach them.
        env.presenter = std::make_shared<RequestQueue>();
        env.media = [](const TransferSnapshot&) { return std::vector<std::filesystem::path>{}; };
        env.operations = engineTransferOperations();
        env.pickFiles = filePicker(chooser);
        env.confirm = testing::confirmAtOnce;
        env.engineThreads = 1;
        env.makeRuntime = makeRuntime;
        return env;
    }
};

inline Peer boardPeer(const std::string& fingerprint, const std::string& alias,
                      std::optional<std::string> model = std::nullopt,
                      LSDeviceType type = LSDeviceType::mobile) {
    // Peers from here share one host and port and are told apart by fingerprint, so a favourite
    // for that place matches them all.
    Peer peer;
    peer.fingerprint = fingerprint;
    peer.alias = alias;
    peer.deviceModel = std::move(model);
    peer.deviceType = type;
    peer.host = "192.168.1.40";
    peer.port = 53317;
    // Seen with the certificate its fingerprint names, so trust marks may show.
    peer.identityVerifiedAt = timestampFromUnix(1'714'566'896);
    return peer;
}

inline std::vector<Peer> manyPeers(int count) {
    // Fingerprints depend just on the index, so a longer list begins with the same devices as a
    // shorter one. Index 0 has a model and is mobile, index 3 has a model and is a desktop, and
    // index 1 is a desktop without one.
    std::vector<Peer> peers;
    for (int i = 0; i < count; ++i)
        peers.push_back(boardPeer("fp-" + std::to_string(i), "Device " + std::to_string(i),
                                  i % 3 == 0 ? std::optional<std::string>("Pixel 8") : std::nullopt,
                                  i % 2 == 0 ? LSDeviceType::mobile : LSDeviceType::desktop));
    return peers;
}

inline TransferSnapshot runningTransfer(const std::string& fingerprint, double fraction,
                                        TransferDirection direction = TransferDirection::outgoing) {
    TransferSnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.direction = direction;
    snapshot.state = TransferState::transferring();
    snapshot.peer.fingerprint = fingerprint;
    snapshot.peer.alias = fingerprint;
    TransferFileSnapshot file;
    file.id = "1";
    file.name = "holiday.mov";
    file.size = 1'000'000;
    // A fraction of 0.5 gives 500000 bytes. The cast cuts off any remainder and nothing limits the
    // range, so pass a value from 0 to 1.
    file.transferred = static_cast<std::int64_t>(fraction * 1'000'000);
    file.state = TransferFileState::transferring();
    snapshot.files.push_back(file);
    return snapshot;
}

// Views place their delegates in the item tree, not always below the view as objects.
inline QQuickItem* visualChild(QQuickItem* item, const QString& name) {
    // Searches depth first, starting with the item itself, and returns the first match or null.
    // The starting item must not be null.
    if (item->objectName() == name)
        return item;
    for (auto* child : item->childItems())
        if (auto* found = visualChild(child, name))
            return found;
    return nullptr;
}

}  // namespace tidewick::app::testing
