// The application model: the address parser and texts, event handling on fixtures, and a
// live engine it hosts inside a private network namespace (curl, openssl, restart, a LocalSend
// sender written in Python).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkInformation>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iostream>

#include "app/core/app_model.h"
#include "app/core/system_monitors.h"
#include "app/core/tests/core_test_support.h"
#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/board_footer.h"
#include "app/mainwindow/device_board_presenter.h"
#include "app/mainwindow/radar_empty_state.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/test_paths.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/http/transport.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

using testing::ManualMainTimers;
using testing::RecordingDesktop;
using tidewick::testing::ScratchFolder;

struct RecordingPresenter final : IncomingRequestPresenter {
    bool acceptAll = false;
    void decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) override {
        ++asked;
        answer(acceptAll ? IncomingDecision::acceptAll(request) : IncomingDecision::decline());
    }
    void expire(const Uuid& id) override { expired.push_back(id); }
    void presentText(const std::string& text, const TransferPeer&) override {
        texts.push_back(text);
    }
    int asked = 0;
    std::vector<Uuid> expired;
    std::vector<std::string> texts;
};

struct NullTile final : DockTile {
    void show(double fraction) override { shown.push_back(fraction); }
    void clear() override { shown.push_back(-1); }
    std::vector<double> shown;
};

// A model over fakes and a scratch folder; the engine factory is the live one with the
// identity kept in the scratch folder.
struct ModelFixture {
    ScratchFolder folder{"app-model"};
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<NullTile> tile = std::make_shared<NullTile>();
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::vector<EngineInputs> built;
    std::function<std::unique_ptr<Runtime>(unsigned)> makeRuntime;
    // Replaces the live engine when set.
    EngineFactory makeEngine;
    std::shared_ptr<TransferOperations> operations = engineTransferOperations();
    // What the file chooser gives (nothing: cancelled; an error: no chooser), and the
    // requests it was given.
    struct ScriptedChooser final : FileChooser {
        void choose(const ChooserRequest& request,
                    std::function<void(ChooserAnswer)> done) override {
            requests.push_back(request);
            done(ChooserAnswer{picked, error});
        }
        std::vector<std::filesystem::path> picked;
        QString error;
        std::vector<ChooserRequest> requests;
    };
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    std::vector<std::filesystem::path>& picked = chooser->picked;
    QString pickerMessage() const { return chooser->requests.back().title; }

    AppEnvironment environment() {
        AppEnvironment env;
        env.defaults = defaults.get();
        env.timers = timers;
        env.desktop = desktop;
        env.dockTile = tile;
        env.trust = std::make_shared<TrustedDeviceStore>();
        env.favouritesFile = folder.path() / "favourites.json";
        const auto keys = folder.path() / "identity";
        env.makeEngine = [this, keys](const Executor& executor, const EngineInputs& in) {
            built.push_back(in);
            TransferEngine::LiveOptions options;
            options.loadIdentity = [keys] {
                TLSIdentityStore::Options store;
                store.keychainFolders = {keys};
                return TLSIdentityStore::loadOrCreate(store);
            };
            // The first search's pause between its announcements, short: nothing listens.
            TransferEngine::Configuration configuration;
            configuration.scanDelay = 0.2;
            return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                        in.deviceID, in.deviceModel, configuration, options);
        };
        if (makeEngine)
            env.makeEngine = makeEngine;
        env.presenter = presenter;
        env.media = savedFiles;
        env.operations = operations;
        env.pickFiles = filePicker(chooser);
        env.confirm = testing::confirmAtOnce;
        env.makeRuntime = makeRuntime;
        return env;
    }
};

TEST(AppModelAddress, ParsesHostAndPort) {
    struct Row {
        std::string text, host;
        std::int64_t port;
    };
    const std::vector<Row> rows = {
        {"192.168.1.20", "192.168.1.20", 53317},
        {"  192.168.1.20:8080 \n", "192.168.1.20", 8080},
        {"[fe80::1]:8080", "fe80::1", 8080},
        {"[fe80::1]", "fe80::1", 53317},
        {"[fe80::1]:", "fe80::1", 53317},
        {"[fe80::1]:x", "fe80::1", 53317},
        {"2001:db8::1", "2001:db8::1", 53317},
        // A bare IPv6 literal is taken whole, never split into host and port.
        {"fe80::1", "fe80::1", 53317},
        {"host::8080", "host::8080", 53317},
        {"host:abc", "host:abc", 53317},
        {"host:", "host:", 53317},
        {":80", ":80", 53317},
        {"host:+80", "host", 80},
        {"host:-5", "host", -5},
        {"host:70000", "host", 70000},
    };
    for (const auto& row : rows) {
        const auto parts = AppModel::parseAddress(row.text);
        EXPECT_EQ(parts.host, row.host) << row.text;
        EXPECT_EQ(parts.port, row.port) << row.text;
    }
}

TEST(AppModelTexts, ErrorMessagesAndNetworkLabels) {
    EXPECT_EQ(
        errorMessage(std::make_exception_ptr(OutgoingPlanner::PlanError::unreadable("Report.pdf"))),
        QString::fromUtf8("Couldn't read \u201CReport.pdf\u201D."));
    EXPECT_EQ(errorMessage(std::make_exception_ptr(OutgoingPlanner::PlanError::nothingToSend())),
              "There's nothing to send in that selection.");
    EXPECT_EQ(
        errorMessage(std::make_exception_ptr(TransportError::other("Tidewick isn't running yet"))),
        "Tidewick isn't running yet");

    ModelFixture f;
    AppModel model(f.environment());
    using Kind = AppModel::NetworkKind::Kind;
    const std::vector<std::tuple<AppModel::NetworkKind, QString, QString>> rows = {
        {{Kind::wifi, "Home"}, "Home", "Wi-Fi"},
        {{Kind::wifi, std::nullopt}, "Wi-Fi", "Wi-Fi"},
        {{Kind::wired, std::nullopt}, "Wired network", "Network"},
        {{Kind::wired, "enp3s0"}, "enp3s0", "Network"},
        {{Kind::other, std::nullopt}, "Local network", "Network"},
        {{Kind::none, std::nullopt}, "No network", "Network"},
    };
    for (const auto& [kind, title, shortTitle] : rows) {
        model.networkChanged(kind);
        EXPECT_EQ(model.networkTitle(), title);
        EXPECT_EQ(model.networkShortTitle(), shortTitle);
    }
    // Without an engine: no start, no sends, adding a peer fails with the fixed text.
    model.start();
    EXPECT_FALSE(model.isRunning());
    model.send({f.folder.path()}, Peer{});
    EXPECT_TRUE(model.stagedURLs().empty());
    std::optional<QString> failure;
    model.addPeer("10.0.0.1",
                  [&](std::exception_ptr error, const Peer&) { failure = errorMessage(error); });
    EXPECT_EQ(failure, "Tidewick isn't running yet");
    model.setAlias("   ");
    const auto alias = model.alias();
    model.setAlias(" Studio ");
    EXPECT_EQ(model.alias(), "Studio");
    EXPECT_EQ(f.defaults->get<std::string>(defaults_keys::alias), "Studio");
    EXPECT_NE(alias, "");
}

TransferSnapshot snapshotOf(Uuid id, TransferDirection direction, TransferState state,
                            std::optional<std::string> text, std::int64_t size = 200,
                            std::int64_t done = 0) {
    TransferSnapshot snapshot;
    snapshot.id = id;
    snapshot.direction = direction;
    snapshot.state = state;
    snapshot.text = std::move(text);
    snapshot.peer.fingerprint = "peer-1";
    TransferFileSnapshot file;
    file.id = "f";
    file.name = "a.bin";
    file.size = size;
    file.transferred = done;
    snapshot.files.push_back(file);
    return snapshot;
}

// Without NetworkManager the interfaces name the network: a working wired one is never "No
// network".
TEST(AppModelTexts, NetworkFromTheInterfaces) {
    using Kind = AppModel::NetworkKind::Kind;
    const auto up = [](const char* name, bool isUp = true) {
        NetworkInterface i;
        i.name = name;
        i.address = std::string(name) == "lo" ? "127.0.0.1" : "192.168.1.20";
        i.netmask = "255.255.255.0";
        i.isUp = isUp;
        return i;
    };
    const auto typeOf = [](const std::string& name) -> std::optional<std::string> {
        if (name.starts_with("wl"))
            return "IEEE80211";
        return "Ethernet";
    };
    // A wired link is never named after the kernel's interface; Wi-Fi by its network's name.
    const std::vector<std::tuple<std::vector<NetworkInterface>, std::optional<std::string>,
                                 AppModel::NetworkKind>>
        rows = {
            {{}, "Harbour", {Kind::none, std::nullopt}},
            {{up("lo")}, std::nullopt, {Kind::none, std::nullopt}},
            {{up("lo"), up("enp3s0")}, "Harbour", {Kind::wired, std::nullopt}},
            {{up("eth0", false), up("wlp2s0")}, std::nullopt, {Kind::wifi, std::nullopt}},
            {{up("wlp2s0")}, "Harbour", {Kind::wifi, "Harbour"}},
        };
    for (const auto& [interfaces, ssid, expected] : rows)
        EXPECT_EQ(networkFromInterfaces(interfaces, typeOf, [&] { return ssid; }), expected)
            << interfaces.size();
}

// What a person reads of the network, from NetworkManager (the stand-in on the private system
// bus that system_bus_stand_in.sh starts): the footer's title and symbol, the radar's line and
// the route capsule's symbol, followed as the network changes.
class NetworkManagerBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TIDEWICK_FAKE_NETWORKMANAGER") == nullptr)
            GTEST_SKIP() << "runs under system_bus_stand_in.sh with fake_networkmanager.py";
    }
    static void setNetwork(const QString& kind, const QString& name) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.NetworkManager"),
            QStringLiteral("/org/freedesktop/NetworkManager"),
            QStringLiteral("org.tidewick.FakeNetworkManager"), QStringLiteral("SetNetwork"));
        call << kind << name;
        QDBusConnection::systemBus().call(call);
    }
    static void setState(unsigned state) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.NetworkManager"),
            QStringLiteral("/org/freedesktop/NetworkManager"),
            QStringLiteral("org.tidewick.FakeNetworkManager"), QStringLiteral("SetState"));
        call << static_cast<uint>(state);
        QDBusConnection::systemBus().call(call);
    }
};

TEST_F(NetworkManagerBus, TheFooterNamesTheNetworkAsAPersonKnowsIt) {
    using Kind = AppModel::NetworkKind::Kind;
    setNetwork("wifi", "Harbour Caf\u00e9");
    ModelFixture f;
    AppModel model(f.environment());
    installSystemMonitors(model);
    BoardFooterPresenter footer;
    footer.setAppModel(&model);
    DeviceBoardPresenter board;
    board.setAppModel(&model);
    EXPECT_EQ(model.network(), (AppModel::NetworkKind{Kind::wifi, "Harbour Caf\u00e9"}));
    EXPECT_EQ(footer.networkTitle(), "Harbour Caf\u00e9");
    EXPECT_EQ(footer.networkSymbol(), "wifi");
    EXPECT_EQ(board.routeSymbol(), "wifi");

    struct Row {
        const char* kind;
        const char* name;
        AppModel::NetworkKind network;
        const char* title;
        const char* symbol;
        const char* route;
    };
    const char* interfaceName = "lo";  // a connection named after a kernel interface
    const char* deviceName = "enp3s0";  // the stand-in's wired device
    const Row rows[] = {
        {"wired",
         "Wired connection 1",
         {Kind::wired, "Wired connection 1"},
         "Wired connection 1",
         "cable.connector",
         "cable.connector"},
        {"wired",
         interfaceName,
         {Kind::wired, std::nullopt},
         "Wired network",
         "cable.connector",
         "cable.connector"},
        // Names that tools made up from the device's kernel name, which is no network's name;
        // each row's network differs from the one before, so that the change is waited for.
        {"wired",
         "Desk enp3s0x",
         {Kind::wired, "Desk enp3s0x"},
         "Desk enp3s0x",
         "cable.connector",
         "cable.connector"},
        {"wired",
         "netplan-enp3s0",
         {Kind::wired, std::nullopt},
         "Wired network",
         "cable.connector",
         "cable.connector"},
        {"wifi", "", {Kind::wifi, "Saved network"}, "Saved network", "wifi", "wifi"},
        {"wired",
         "Ifupdown (enp3s0)",
         {Kind::wired, std::nullopt},
         "Wired network",
         "cable.connector",
         "cable.connector"},
        {"vpn", "Office", {Kind::other, std::nullopt}, "Local network", "network", "network"},
        {"none", "", {Kind::none, std::nullopt}, "No network", "wifi.slash", "network"},
        {"wifi", "Lighthouse", {Kind::wifi, "Lighthouse"}, "Lighthouse", "wifi", "wifi"},
    };
    for (const auto& row : rows) {
        setNetwork(row.kind, row.name);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.network() == row.network; }, 10000))
            << row.kind << " " << row.name << ": " << footer.networkTitle().toStdString();
        EXPECT_EQ(footer.networkTitle(), row.title) << row.kind;
        EXPECT_EQ(footer.networkSymbol(), row.symbol) << row.kind;
        EXPECT_EQ(board.routeSymbol(), row.route) << row.kind;
        EXPECT_FALSE(radarTitle(false, footer.networkTitle()).contains(interfaceName)) << row.kind;
        if (std::string(row.name) != "Desk enp3s0x") {
            EXPECT_FALSE(footer.networkTitle().contains(deviceName)) << row.name;
        }
    }
    // NetworkManager's states below 50 connect nothing (40: still connecting); from 50 (this
    // computer's network alone) and 60 (a site) on, the network shows.
    struct State {
        unsigned state;
        AppModel::NetworkKind network;
    };
    for (const auto& [state, network] :
         {State{40, {Kind::none, std::nullopt}}, State{50, {Kind::wifi, "Lighthouse"}},
          State{20, {Kind::none, std::nullopt}}, State{60, {Kind::wifi, "Lighthouse"}}}) {
        setState(state);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.network() == network; }, 10000)) << state;
    }
    EXPECT_EQ(networkManagerNetwork(QDBusConnection::systemBus()),
              (AppModel::NetworkKind{Kind::wifi, "Lighthouse"}));
    // No bus at all answers nothing.
    EXPECT_EQ(networkManagerNetwork(QDBusConnection::connectToBus(
                  QStringLiteral("unix:path=/nonexistent"), QStringLiteral("no-bus"))),
              std::nullopt);
}

// Without NetworkManager the model hears of a new interface from the kernel, and nothing wakes
// it while nothing changes. This thread alone enters a network namespace of the test's own.
TEST(AppModelNetwork, TheInterfacesAreReadAgainWhenTheKernelTellsOfAChange) {
    using Kind = AppModel::NetworkKind::Kind;
    const std::string space = "twm" + std::to_string(::getpid() % 100000);
    if (::geteuid() != 0 ||
        tidewick::testing::runCommand("ip netns add " + space + " 2>&1").status != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    struct Entered {
        std::string space;
        int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        bool inside = false;
        ~Entered() {
            if (inside)
                ::setns(home, CLONE_NEWNET);
            ::close(home);
            tidewick::testing::runCommand("ip netns del " + space + " 2>&1");
        }
    } entered{space};
    const int inside = ::open(("/var/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
    entered.inside = inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0;
    ::close(inside);
    ASSERT_TRUE(entered.inside);

    ModelFixture f;
    AppModel model(f.environment());
    installSystemMonitors(model);
    if (QNetworkInformation::instance() != nullptr)
        GTEST_SKIP() << "a network information backend tells of changes here";
    EXPECT_EQ(model.network().kind, Kind::none);
    for (const auto* timer : model.findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive() && !timer->isSingleShot()) << timer->interval() << " ms";
    const auto ip = "ip -n " + space + " ";
    ASSERT_EQ(tidewick::testing::runCommand(ip + "link add twd0 type veth peer name twd1 && " + ip +
                                            "addr add 10.66.0.5/24 dev twd0 && " + ip +
                                            "link set twd1 up && " + ip + "link set twd0 up 2>&1")
                  .status,
              0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return model.network() == AppModel::NetworkKind{Kind::wired, std::nullopt};
        },
        30000));
}

// The network is watched from the program's start, also while the walk-through keeps the
// engine off (it was closed early): the tray and the footer name the network the computer is on.
TEST(AppModelNetwork, TheNetworkIsWatchedBeforeTheEngineMayStart) {
    ModelFixture f;
    auto env = f.environment();
    int installed = 0;
    env.installMonitors = [&installed](AppModel& model) {
        ++installed;
        model.networkChanged({AppModel::NetworkKind::Kind::wired, "enp3s0"});
    };
    AppModel model(std::move(env));
    model.setDiscoveryIntroduced(false);
    model.start();
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(model.networkTitle().toStdString(), "enp3s0");
    model.start();
    EXPECT_EQ(installed, 1) << "installed once";
}

TEST(AppModelEvents, TransfersListTextFollowUpAndDock) {
    ModelFixture f;
    AppModel model(f.environment());
    model.receiving().setCopyTextToClipboard(true);
    const auto first = Uuid::random(), second = Uuid::random();
    using D = TransferDirection;

    model.handle(EngineEvent::transfer(
        snapshotOf(first, D::outgoing, TransferState::transferring(), {}, 200, 50)));
    EXPECT_TRUE(model.showTransfers());
    EXPECT_EQ(f.tile->shown, std::vector<double>{0.25});
    model.setShowTransfers(false);
    model.handle(
        EngineEvent::transfer(snapshotOf(second, D::incoming, TransferState::finished(), "hello")));
    // A text transfer leaves the list's visibility alone; newest first, updates stay in place.
    EXPECT_FALSE(model.showTransfers());
    ASSERT_EQ(model.transfers().size(), 2u);
    EXPECT_EQ(model.transfers()[0].id, second);
    const auto ended =
        EngineEvent::transfer(snapshotOf(first, D::outgoing, TransferState::finished(), {}));
    model.handle(ended);
    EXPECT_EQ(model.transfers()[1].id, first);
    // The list keeps the published snapshot itself, not a copy of it.
    EXPECT_EQ(model.transfers().items()[1], ended.sharedTransferSnapshot());
    EXPECT_EQ(f.tile->shown, (std::vector<double>{0.25, -1}));
    // The text was copied and shown once; a repeated finished snapshot does nothing more.
    model.handle(
        EngineEvent::transfer(snapshotOf(second, D::incoming, TransferState::finished(), "hello")));
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{"hello"});
    EXPECT_EQ(f.presenter->texts, std::vector<std::string>{"hello"});

    // Seen in the prompt: no card, and the note is used up.
    model.noteTextSeenInPrompt("seen");
    const auto third = Uuid::random(), fourth = Uuid::random(), fifth = Uuid::random();
    model.handle(
        EngineEvent::transfer(snapshotOf(third, D::incoming, TransferState::finished(), "seen")));
    model.handle(
        EngineEvent::transfer(snapshotOf(fourth, D::incoming, TransferState::finished(), "seen")));
    EXPECT_EQ(f.presenter->texts, (std::vector<std::string>{"hello", "seen"}));
    // First seen while transferring: no card when it finishes.
    model.handle(EngineEvent::transfer(
        snapshotOf(fifth, D::incoming, TransferState::transferring(), "late")));
    model.handle(
        EngineEvent::transfer(snapshotOf(fifth, D::incoming, TransferState::finished(), "late")));
    EXPECT_EQ(f.presenter->texts.size(), 2u);
    EXPECT_EQ(f.desktop->copied.size(), 4u);

    // Zero bytes in flight count as 0; removal keeps the rest in order.
    f.timers->advance(1);
    const auto empty = Uuid::random();
    model.handle(EngineEvent::transfer(
        snapshotOf(empty, D::incoming, TransferState::transferring(), {}, 0, 0)));
    EXPECT_EQ(f.tile->shown.back(), 0);
    model.handle(EngineEvent::transferRemoved(empty));
    EXPECT_EQ(f.tile->shown.back(), -1);
    EXPECT_EQ(model.transfers().size(), 5u);

    // The request presenter hears of expired requests; the focused peer follows the list.
    const auto request = Uuid::random();
    model.handle(EngineEvent::requestExpired(request));
    EXPECT_EQ(f.presenter->expired, std::vector<Uuid>{request});
    Peer peer;
    peer.fingerprint = "peer-1";
    model.handle(EngineEvent::peers({peer}));
    model.focusedPeerID = "peer-1";
    model.handle(EngineEvent::peers({peer}));
    EXPECT_EQ(model.focusedPeerID, "peer-1");
    EXPECT_EQ(model.preferredPeer()->fingerprint, "peer-1");
    model.handle(EngineEvent::peers({}));
    EXPECT_EQ(model.focusedPeerID, std::nullopt);
}

TEST(AppModelEvents, AfterReceiveOpensTenRevealsElevenAndNeverOpensPrograms) {
    ModelFixture f;
    AppModel model(f.environment());
    model.receiving().setAfterReceive(AfterReceiveAction::open);
    int transfers = 0;
    auto finishedWith = [&](int count, const std::string& content, bool executable) {
        auto snapshot =
            snapshotOf(Uuid::random(), TransferDirection::incoming, TransferState::finished(), {});
        snapshot.files.clear();
        ++transfers;
        for (int i = 0; i < count; ++i) {
            const auto path =
                f.folder.path() / (std::to_string(transfers) + "-" + std::to_string(i));
            std::ofstream(path) << content;
            if (executable)
                std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                             std::filesystem::perm_options::add);
            TransferFileSnapshot file;
            file.id = std::to_string(i);
            file.state = TransferFileState::done();
            file.localURL = path;
            snapshot.files.push_back(file);
        }
        return snapshot;
    };
    model.handle(EngineEvent::transfer(finishedWith(10, "plain words\n", false)));
    EXPECT_EQ(f.desktop->opened.size(), 10u);
    EXPECT_TRUE(f.desktop->revealed.empty());
    model.handle(EngineEvent::transfer(finishedWith(11, "plain words\n", false)));
    ASSERT_EQ(f.desktop->revealed.size(), 1u);
    EXPECT_EQ(f.desktop->revealed[0].size(), 11u);
    // A script, or anything marked executable, is shown in the folder instead.
    model.handle(EngineEvent::transfer(finishedWith(1, "#!/bin/sh\nrm -rf ~\n", false)));
    model.handle(EngineEvent::transfer(finishedWith(1, "plain words\n", true)));
    EXPECT_EQ(f.desktop->opened.size(), 10u);
    EXPECT_EQ(f.desktop->revealed.size(), 3u);
    // An outgoing transfer is never followed up.
    auto outgoing = finishedWith(1, "x", false);
    outgoing.direction = TransferDirection::outgoing;
    model.handle(EngineEvent::transfer(outgoing));
    EXPECT_EQ(f.desktop->revealed.size(), 3u);
    // Ending with errors is followed up like finishing.
    auto partly = finishedWith(1, "plain words\n", false);
    partly.state = TransferState::finishedWithErrors();
    model.handle(EngineEvent::transfer(partly));
    EXPECT_EQ(f.desktop->opened.size(), 11u);

    // At most 20 texts seen in the prompt are remembered: the first of 21 gets its card.
    for (int i = 0; i < 21; ++i)
        model.noteTextSeenInPrompt("t" + std::to_string(i));
    for (const auto* text : {"t0", "t1"})
        model.handle(EngineEvent::transfer(snapshotOf(Uuid::random(), TransferDirection::incoming,
                                                      TransferState::finished(), text)));
    EXPECT_EQ(f.presenter->texts, std::vector<std::string>{"t0"});
}

// The engine's operations as the model calls them: who was sent what, in which order; a peer
// named "Offline" fails.
struct RecordingOperations final : TransferOperations {
    asio::awaitable<Uuid> send(std::shared_ptr<TransferEngine>,
                               std::vector<std::filesystem::path> files, Peer peer) override {
        record("files " + peer.alias + " " + std::to_string(files.size()));
        if (peer.alias == "Offline")
            throw TransportError::other("unreachable");
        co_return Uuid::random();
    }
    asio::awaitable<Uuid> sendText(std::shared_ptr<TransferEngine>, std::string text, Peer peer,
                                   std::filesystem::path directory) override {
        record("text " + peer.alias + " " + std::to_string(text.size()) +
               (directory == OutgoingText::defaultDirectory() ? "" : " elsewhere"));
        if (peer.alias == "Offline")
            throw TransportError::other("unreachable");
        co_return Uuid::random();
    }
    asio::awaitable<void> cancel(std::shared_ptr<TransferEngine>, Uuid id) override {
        record("cancel " + id.toString());
        co_return;
    }
    asio::awaitable<void> retryFailed(std::shared_ptr<TransferEngine>, Uuid id) override {
        record("retry " + id.toString());
        co_return;
    }
    asio::awaitable<void> dismiss(std::shared_ptr<TransferEngine>, Uuid id) override {
        record("dismiss " + id.toString());
        co_return;
    }
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

Peer peerNamed(const std::string& alias) {
    Peer peer;
    peer.alias = alias;
    peer.fingerprint = "fp-" + alias;
    return peer;
}

TEST(AppModelActions, SendsThroughTheEngineOperationsOnePeerAfterAnotherAndReportsEachFailure) {
    ModelFixture f;
    auto operations = std::make_shared<RecordingOperations>();
    f.operations = operations;
    // An engine over recording transports: nothing reaches a network.
    auto discovery = std::make_shared<tidewick::testing::RecordingDiscovery>();
    f.makeEngine = [discovery](const Executor& executor, const EngineInputs& in) {
        TransferEngine::Configuration configuration;
        configuration.scanDelay = 0;
        return TransferEngine::make(
            executor, tidewick::testing::testIdentity(), in.settings, in.trust,
            std::make_shared<tidewick::testing::RecordingServer>(), discovery,
            std::make_shared<tidewick::testing::ScriptedClient>(),
            [] { return std::vector<NetworkInterface>{}; }, configuration);
    };
    AppModel model(f.environment());
    const auto studio = peerNamed("Studio"), offline = peerNamed("Offline"),
               attic = peerNamed("Attic");
    const auto a = f.folder.path() / "a.txt", b = f.folder.path() / "b.txt";

    // Without an engine nothing is sent, but a selection without a recipient is staged.
    model.sendText("hello", {studio});
    f.picked = {a, b};
    model.chooseFiles(std::nullopt);
    EXPECT_EQ(f.pickerMessage(), "Choose files or folders to send.");
    EXPECT_EQ(model.stagedURLs(), f.picked);
    EXPECT_TRUE(model.showDevicePicker());
    EXPECT_TRUE(f.chooser->requests.back().multiple);
    EXPECT_FALSE(f.chooser->requests.back().folders);
    f.picked.clear();  // cancelled: nothing changes
    model.chooseFiles(std::nullopt);
    EXPECT_EQ(model.stagedURLs().size(), 2u);
    // No chooser could be shown: an alert says so, and the staged files stay.
    f.chooser->error = QStringLiteral("Couldn't open the file chooser.");
    model.chooseFiles(std::nullopt);
    EXPECT_EQ(f.desktop->alerts, std::vector<std::string>{"Couldn't open the file chooser. | "});
    EXPECT_EQ(model.stagedURLs().size(), 2u);
    f.chooser->error.clear();
    f.desktop->alerts.clear();

    model.setDiscoveryIntroduced(true);
    model.start();
    ASSERT_TRUE(model.isRunning());
    auto settled = [&](std::size_t calls, std::size_t alerts) {
        std::vector<std::string> taken;
        testing::processEventsUntil([&] {
            auto more = operations->taken();
            taken.insert(taken.end(), more.begin(), more.end());
            return taken.size() >= calls && f.desktop->alerts.size() >= alerts;
        });
        QCoreApplication::processEvents();
        return taken;
    };

    // Empty lists send nothing and leave the staged files alone.
    model.send({}, studio);
    model.send({a}, std::vector<Peer>{});
    model.sendText("", {studio});
    model.sendText("hello", {});
    EXPECT_EQ(model.stagedURLs().size(), 2u);

    // The staged files to two peers: one succeeds, one fails with its own alert.
    model.send(model.stagedURLs(), std::vector<Peer>{studio, offline});
    EXPECT_TRUE(model.stagedURLs().empty());
    EXPECT_FALSE(model.showDevicePicker());
    auto calls = settled(2, 1);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"files Offline 2", "files Studio 2"}));
    EXPECT_EQ(f.desktop->alerts,
              std::vector<std::string>{"Couldn't send to Offline | unreachable"});
    EXPECT_TRUE(testing::processEventsUntil([&] { return model.showTransfers(); }));

    // A text goes to one peer after the other; a failure is reported and the next peer still
    // gets it. Up to the inline limit the transfer list stays as it was; one byte more shows it.
    model.setShowTransfers(false);
    model.sendText("hello", {studio, offline, attic});
    EXPECT_EQ(settled(3, 2),
              (std::vector<std::string>{"text Studio 5", "text Offline 5", "text Attic 5"}));
    EXPECT_EQ(f.desktop->alerts.size(), 2u);
    model.sendText(std::string(OutgoingText::inlineLimit, 'x'), {attic});
    EXPECT_EQ(settled(1, 2), std::vector<std::string>{"text Attic 65536"});
    EXPECT_FALSE(model.showTransfers());
    model.sendText(std::string(OutgoingText::inlineLimit + 1, 'x'), {attic, studio});
    EXPECT_EQ(settled(2, 2), (std::vector<std::string>{"text Attic 65537", "text Studio 65537"}));
    EXPECT_TRUE(testing::processEventsUntil([&] { return model.showTransfers(); }));

    // Picking for a given peer sends at once; without one, the focused peer is the target.
    f.picked = {a};
    model.chooseFiles(attic);
    EXPECT_EQ(f.pickerMessage(), "Choose files or folders to send to Attic.");
    EXPECT_EQ(settled(1, 2), std::vector<std::string>{"files Attic 1"});
    model.handle(EngineEvent::peers({studio, attic}));
    EXPECT_EQ(model.preferredPeer(), std::nullopt);  // two peers, none focused
    model.focusedPeerID = attic.fingerprint;
    EXPECT_EQ(model.preferredPeer()->alias, "Attic");
    model.chooseFiles(std::nullopt);
    EXPECT_EQ(f.pickerMessage(), "Choose files or folders to send to Attic.");
    EXPECT_EQ(settled(1, 2), std::vector<std::string>{"files Attic 1"});
    EXPECT_TRUE(model.stagedURLs().empty());

    // A search announces twice. Another kind of network searches again; the same kind, or no
    // network, does not.
    auto announced = [&](std::size_t count) {
        return testing::processEventsUntil([&] { return discovery->sentInfos().size() >= count; });
    };
    ASSERT_TRUE(announced(2));  // the first search
    using Kind = AppModel::NetworkKind::Kind;
    model.networkChanged({Kind::wired, std::nullopt});
    model.networkChanged({Kind::wired, std::nullopt});
    model.networkChanged({Kind::none, std::nullopt});
    model.networkChanged({Kind::wifi, "Home"});
    model.networkChanged({Kind::wifi, "Home"});
    ASSERT_TRUE(announced(6));
    model.refresh();
    ASSERT_TRUE(announced(8));
    EXPECT_EQ(discovery->sentInfos().size(), 8u);

    // Acting on a transfer hands its ID to the engine.
    const auto id = Uuid::random();
    model.cancel(id);
    model.retryFailed(id);
    model.dismiss(id);
    calls = settled(3, 2);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"cancel " + id.toString(), "dismiss " + id.toString(),
                                        "retry " + id.toString()}));
}

bool haveLiveTools() {
    return tidewick::testing::haveTool("curl") && tidewick::testing::haveTool("openssl") &&
           tidewick::testing::haveTool("python3") && tidewick::testing::haveTool("sha256sum");
}

// The model over a live engine whose threads and sockets live in a private network namespace.
struct LiveModelFixture : ModelFixture {
    tidewick::testing::NetnsLan lan{1};
    int port = 53417;

    LiveModelFixture() {
        makeRuntime = [this](unsigned threads) {
            std::unique_ptr<Runtime> runtime;
            lan.in(0, [&] { runtime = std::make_unique<Runtime>(threads); });
            return runtime;
        };
        NetworkConfiguration network;
        network.port = port;
        defaults->set(defaults_keys::networkConfiguration, Json(network));
        defaults->set(defaults_keys::deviceKind, "desktop");
    }
    bool ready() const { return lan.ready() && haveLiveTools(); }
    // Starts the model's engine and waits until it listens with its identity known.
    ::testing::AssertionResult startListening(AppModel& model) {
        model.setDiscoveryIntroduced(true);
        model.start();
        if (!testing::processEventsUntil([&] { return listening(model); }))
            return ::testing::AssertionFailure() << model.serverStatusText().toStdString();
        return ::testing::AssertionSuccess();
    }
    bool listening(AppModel& model) const {
        return model.status().server == EngineStatus::Server::listening(port) &&
               model.devices().ownFingerprint().has_value();
    }
    std::string sha256Of(const std::filesystem::path& file) const {
        return tidewick::testing::commandOutput("sha256sum '" + file.string() + "'").substr(0, 64);
    }
};

#define REQUIRE_LIVE(f)                                                              \
    if (!(f).ready())                                                                \
    GTEST_SKIP() << "needs root, `ip netns`, curl, openssl, python3 and sha256sum: " \
                 << (f).lan.error()

// The download folder of the desktop's user-dirs file, for as long as it lives.
struct DownloadFolderOverride {
    std::filesystem::path file =
        std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    explicit DownloadFolderOverride(const std::filesystem::path& downloads) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    }
    ~DownloadFolderOverride() { std::filesystem::remove(file); }
};

TEST(AppModelLive, HostsTheEngineServesItsAliasRestartsAndReceivesFromALocalSendSender) {
    LiveModelFixture f;
    REQUIRE_LIVE(f);
    const int port = f.port;
    f.defaults->set(defaults_keys::alias, "Studio Desk");
    // No folder chosen: files go to the desktop's download folder, in the product's folder.
    const DownloadFolderOverride downloads(f.folder.path() / "Downloads");
    const auto saveFolder = f.folder.path() / "Downloads" / "Tidewick";
    f.presenter->acceptAll = true;

    AppModel model(f.environment());
    model.receiving().setCopyTextToClipboard(true);
    model.start();
    EXPECT_FALSE(model.isRunning());  // discovery not introduced yet
    ASSERT_TRUE(f.startListening(model));
    model.start();
    ASSERT_TRUE(model.isRunning());
    ASSERT_EQ(f.built.size(), 1u);
    EXPECT_EQ(f.built[0].deviceModel, "Linux");
    EXPECT_EQ(f.built[0].network.port, port);
    EXPECT_EQ(f.built[0].settings.saveFolder, saveFolder);

    const auto curl = f.lan.exec(0) +
                      "curl -sk --max-time 10 https://127.0.0.1:" + std::to_string(port) +
                      "/api/localsend/v2/info";
    const auto info = parseJson(tidewick::testing::commandOutput(curl));
    EXPECT_EQ(info.at("alias"), "Studio Desk");
    // What this computer is.
    EXPECT_EQ(info.at("deviceModel"), "Linux");
    EXPECT_EQ(info.at("deviceType"), "desktop");
    const auto served = tidewick::testing::commandOutput(
        f.lan.exec(0) + "sh -c 'openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
        " </dev/null 2>/dev/null | openssl x509 -outform DER | sha256sum'");
    EXPECT_EQ(served.substr(0, 64), *model.devices().ownFingerprint());

    // A file and a text from a LocalSend sender written from the public protocol.
    const auto source = f.folder.path() / "photo.bin";
    {
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 300'000; ++i)
            out.put(static_cast<char>(i * 7));
    }
    const auto sender = f.lan.exec(0) + "python3 " + tidewick::testing::sourceDir() +
                        "/kit/receive/tests/localsend_sender.py https " + std::to_string(port);
    // The sender waits for the decisions, which the main thread gives: it runs in the background
    // while the event loop turns. One status per step.
    auto sendInBackground = [&](const Json& plan) {
        const auto planFile = f.folder.path() / "plan.json";
        const auto out = (f.folder.path() / "plan.out").string();
        std::ofstream(planFile) << plan.dump();
        tidewick::testing::runCommand("(" + sender + " " + planFile.string() + " >" + out +
                                      " 2>&1; echo done >>" + out +
                                      ") </dev/null >/dev/null 2>&1 &");
        std::string text;
        testing::processEventsUntil(
            [&] {
                std::ifstream in(out);
                text.assign(std::istreambuf_iterator<char>(in), {});
                return text.find("done\n") != std::string::npos;
            },
            60);
        std::vector<int> statuses;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line) && line != "done";) {
            const auto answer = Json::parse(line, nullptr, false);
            statuses.push_back(
                answer.is_object() && answer.contains("status") ? answer["status"].get<int>() : -1);
        }
        return statuses;
    };
    // One run (Python starts slowly): the file, then the text once the file's session ended.
    Json photo = {{"id", "f1"}, {"name", "photo.bin"}, {"path", source.string()}, {"hash", true}};
    Json note = {{"id", "t1"},
                 {"name", "message.txt"},
                 {"size", 17},
                 {"type", "text/plain"},
                 {"preview", "Hello from Python"}};
    Json plan = {{"steps",
                  {{{"kind", "prepare"}, {"files", {photo}}},
                   {{"kind", "upload"}, {"id", "f1"}, {"path", source.string()}},
                   {{"kind", "prepare"}, {"files", {note}}}}}};
    EXPECT_EQ(sendInBackground(plan), (std::vector<int>{200, 200, 204}));
    EXPECT_EQ(f.sha256Of(saveFolder / "photo.bin"), f.sha256Of(source));
    EXPECT_EQ(tidewick::testing::runCommand("cmp '" + source.string() + "' '" +
                                            (saveFolder / "photo.bin").string() + "'")
                  .status,
              0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.transfers().size() == 2; }));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !f.desktop->copied.empty(); }));
    EXPECT_EQ(f.presenter->asked, 2);
    const auto transfersBefore = model.transfers().size();

    // A receive PIN reaches the running engine: a sender without it is turned away.
    model.devices().setReceivePIN(" 4711 ");
    const auto prepare =
        f.lan.exec(0) +
        "curl -sk --max-time 10 -w ' %{http_code}' -H 'Content-Type: "
        "application/json' -d '{\"info\":{\"alias\":\"Curl\",\"version\":\"2.1\","
        "\"fingerprint\":\"curl-fp\",\"port\":53317,\"protocol\":\"https\"},\"files\":{"
        "\"a\":{\"id\":\"a\",\"fileName\":\"a.txt\",\"size\":1,\"fileType\":\"text/"
        "plain\"}}}' https://127.0.0.1:" +
        std::to_string(port) + "/api/localsend/v2/prepare-upload";
    std::string refused;
    EXPECT_TRUE(testing::processEventsUntil([&] {
        refused = tidewick::testing::commandOutput(prepare);
        return refused.ends_with(" 401");
    })) << refused;
    EXPECT_EQ(refused, R"({"message":"PIN required"} 401)");
    EXPECT_EQ(f.presenter->asked, 2);

    // Discovery surfaces: the favourites are probed when one opens, at most once per more
    // than 60 seconds.
    model.setPopoverVisible(true);
    const auto firstProbe = model.lastFavouriteProbe();
    ASSERT_TRUE(firstProbe);
    model.setPopoverVisible(false);
    f.timers->advance(59);
    model.setMainWindowOnScreen(true);
    EXPECT_EQ(model.lastFavouriteProbe(), firstProbe);
    model.setMainWindowOnScreen(false);
    f.timers->advance(2);
    model.setPopoverVisible(true);
    EXPECT_EQ(model.lastFavouriteProbe(), f.timers->now());

    // Restart: the transfers stay, the peers and status reset, and the new engine gets the
    // port the old one gave back, never "in use".
    model.restart();
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(model.transfers().size(), transfersBefore);
    model.start();  // while the old engine stops: waits for it
    bool sawPortInUse = false;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        sawPortInUse =
            sawPortInUse || model.status().server.kind == EngineStatus::Server::Kind::portInUse;
        return f.listening(model);
    })) << model.serverStatusText().toStdString();
    EXPECT_FALSE(sawPortInUse);
    ASSERT_EQ(f.built.size(), 2u);
    EXPECT_EQ(f.built[1].settings.pin, "4711");
    EXPECT_EQ(model.transfers().size(), transfersBefore);
    // The text reached the clipboard, and a message card, exactly once, restart or not.
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{"Hello from Python"});
    EXPECT_EQ(f.presenter->texts, std::vector<std::string>{"Hello from Python"});
}

TEST(AppModelLive, SendsFilesAndTextsToAnotherEngineAndDismissesWhatEnded) {
    LiveModelFixture f;
    REQUIRE_LIVE(f);
    tidewick::testing::ScratchFolder other("app-model-peer");
    testing::LanEngine second(f.lan, other.path(), f.port + 1, "Second Desk", "MacBook");
    AppModel model(f.environment());
    ASSERT_TRUE(f.startListening(model));

    std::optional<QString> added;
    model.addPeer(
        " 127.0.0.1:" + std::to_string(f.port + 1) + " ",
        [&](std::exception_ptr error, const Peer&) { added = error ? errorMessage(error) : ""; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return added.has_value(); }));
    ASSERT_EQ(*added, "");
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.preferredPeer().has_value(); }));
    const auto peer = *model.preferredPeer();
    EXPECT_EQ(model.focusedPeerID, peer.fingerprint);
    EXPECT_EQ(peer.alias, "Second Desk");
    // A port out of range is refused before anything is sent.
    added.reset();
    model.addPeer("127.0.0.1:70000", [&](std::exception_ptr error, const Peer&) {
        added = error ? errorMessage(error) : "";
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return added.has_value(); }));
    EXPECT_EQ(*added, "The port must be a number from 1 to 65535.");

    // A file picked for the focused peer goes at once; both sides hash the same.
    const auto source = f.folder.path() / "payload.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::uint32_t state = 12345;
        for (int i = 0; i < 5'000'000; ++i) {
            state = state * 1'103'515'245u + 12'345u;
            out.put(static_cast<char>(state >> 24));
        }
    }
    model.send({source}, peer);
    auto outgoingEnded = [&] {
        for (const auto& transfer : model.transfers())
            if (transfer.direction == TransferDirection::outgoing && !transfer.text &&
                !transfer.state.isActive())
                return true;
        return false;
    };
    ASSERT_TRUE(testing::processEventsUntil(outgoingEnded, 60));
    const auto sent = model.transfers().front();
    EXPECT_EQ(sent.state.kind, TransferState::Kind::finished) << sent.state.reason;
    EXPECT_TRUE(model.showTransfers());
    EXPECT_EQ(f.sha256Of(second.inbox / "payload.bin"), f.sha256Of(source));

    // A text at the inline limit goes as text and leaves the transfer list alone.
    model.setShowTransfers(false);
    const std::string text(OutgoingText::inlineLimit, 'a');
    model.sendText(text, {peer});
    std::optional<std::string> received;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (const auto& transfer : second.transfers())
            if (transfer.text && transfer.state.kind == TransferState::Kind::finished)
                received = transfer.text;
        return received.has_value();
    }));
    EXPECT_EQ(received, text);
    EXPECT_FALSE(model.showTransfers());

    // A selection that cannot be read fails before anything is recorded: one alert.
    const auto count = model.transfers().size();
    model.send({f.folder.path() / "missing.bin"}, peer);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !f.desktop->alerts.empty(); }));
    EXPECT_EQ(f.desktop->alerts,
              std::vector<std::string>{"Couldn't send to Second Desk | Couldn't read "
                                       "\u201Cmissing.bin\u201D."});
    EXPECT_EQ(model.transfers().size(), count);

    // Cancelling an ended transfer keeps its outcome; dismissing removes it from the list.
    model.cancel(sent.id);
    model.dismiss(sent.id);
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.transfers().size() == count - 1; }));
    for (const auto& transfer : model.transfers())
        EXPECT_NE(transfer.id, sent.id);
    model.retryFailed(sent.id);  // gone: nothing to retry
    EXPECT_EQ(f.desktop->alerts.size(), 1u);
}

}  // namespace
}  // namespace tidewick::app
