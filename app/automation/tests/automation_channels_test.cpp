// The ways in from outside, each driven by a program written apart from the application: the
// control socket (Python's socket module, the "tidewick" tool), the session bus (gdbus) and the
// share program's inbox (files written as it writes them, or forged).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QProcess>
#include <QTimer>

#include <fstream>

#include "app/automation/automation_bus.h"
#include "app/automation/automation_center.h"
#include "app/automation/control_handlers.h"
#include "app/automation/handoff_controller.h"
#include "app/automation/scripted_actions.h"
#include "app/automation/tests/automation_test_support.h"
#include "app/automation/tests/fake_automation_host.h"
#include "kit/foundations/paths.h"

namespace tidewick::app {
namespace {

using namespace testing;

// Puts an AutomationCenter on a fake host in a scratch folder, starts one entrance and drives it
// with a separate process, a bus message or a queued request. The tests then read what arrived:
// sends and cancels on the host, pickers and alerts from the center's callbacks, answers from the
// caller's output. The socket, bus and signal tests run on real Qt timers, so the event loop has
// to turn while the other process works. The failure, late-device and snapshot tests use manual
// timers, where time moves only through advance().
struct ChannelFixture : ::testing::Test {
    tidewick::testing::ScratchFolder folder{"automation-channels"};
    std::shared_ptr<FakeAutomationHost> host = std::make_shared<FakeAutomationHost>();
    // Both lists are filled by the same callback, so pickerCleanups[i] belongs to pickers[i].
    std::vector<SendPickerRequest> pickers;
    std::vector<std::optional<std::filesystem::path>> pickerCleanups;
    // Declared after the lists and the host, so it is destroyed before them; its picker callback
    // writes into those lists through this.
    std::unique_ptr<AutomationCenter> center;
    std::filesystem::path socket = folder.path() / "support" / "control.sock";

    ChannelFixture() {
        AutomationCenter::Options options;
        options.outbox = folder.path() / "support" / "Outbox";
        options.timers = QtMainTimers::shared();
        // Stands in for the picker window: it only records the request and the folder handed over
        // with it, so nothing is shown and nothing is deleted.
        options.presentSendPicker = [this](SendPickerRequest r, std::optional<std::filesystem::path> c) {
            pickers.push_back(r);
            pickerCleanups.push_back(c);
        };
        center = std::make_unique<AutomationCenter>(host, options);
        host->livePeers = {makePeer("FP-ATTIC-0001", "Attic PC")};
    }
    // Sends one request line and returns only the client's standard output, so a client that fails
    // shows up as a mismatch in the answer. A channel must already be listening on the socket
    // path. The line is quoted so that its JSON stays a single argument.
    std::string ask(const std::string& line) {
        return runWhileServing("python3 " + automationData("control_client.py") + " " +
                               quoted(socket.string()) + " " + quoted(line))
            .out;
    }
};

TEST_F(ChannelFixture, ControlSocketAnswersAsTheToolExpects) {
    ControlChannel channel(*center);
    ASSERT_TRUE(channel.start(socket));
    // Answers are compared as whole text, with keys in alphabetical order and one closing newline,
    // so a change in how replies are written fails here even if the JSON means the same.
    EXPECT_EQ(ask(R"({"command":"ping","paths":[],"wait":true})"), "{\"kind\":\"pong\"}\n");
    // One peer is live, yet an empty device name is not taken to mean that peer: the request ends
    // with exit code 2.
    EXPECT_EQ(ask(R"({"command":"send","device":"","paths":["/etc/hostname"],"wait":true})"),
              "{\"exitCode\":2,\"kind\":\"error\",\"message\":\"Say which device with --to.\"}\n");
    // Paths come from another process: a relative one is never read against our own folder,
    // even where a file of that name lies there.
    const auto relative = "relative-" + Uuid::random().toString() + ".txt";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the request goes out. The random part of the name keeps it from overwriting a file in
    // the working folder.
    std::ofstream(std::filesystem::current_path() / relative) << "here";
    EXPECT_EQ(
        ask(R"({"command":"send","device":"attic","paths":[")" + relative + R"("],"wait":false})"),
        "{\"exitCode\":1,\"kind\":\"error\",\"message\":\"Couldn\u2019t read \u201c" + relative +
            "\u201d.\"}\n");
    std::filesystem::remove(std::filesystem::current_path() / relative);
    EXPECT_TRUE(host->sentFiles.empty());
    std::ofstream(folder.path() / "a.txt") << "a";
    // The device is matched loosely: "attic" finds the peer "Attic PC". With wait false the answer
    // is already "finished" with code 0 when the send has begun, although the fake transfer has
    // not ended.
    const auto noWait = R"({"command":"send","device":"attic","paths":[")" +
                        (folder.path() / "a.txt").string() + R"("],"wait":false})";
    EXPECT_EQ(ask(noWait),
              "{\"exitCode\":0,\"kind\":\"finished\",\"message\":\"Sending to Attic PC\u2026\"}\n");
    // Exactly one: the two refused requests above left nothing with the host.
    EXPECT_EQ(host->sentFiles.size(), 1u);
    EXPECT_EQ(ask(R"({"command":"devices","paths":[],"wait":false})"),
              "{\"devices\":[{\"alias\":\"Attic PC\",\"fingerprint\":\"FP-ATTIC-0001\",\"host\":"
              "\"10.0.0.2\",\"trusted\":false}],\"kind\":\"devices\"}\n");
    // The peer is still in livePeers, so code 7 comes from the missing introduction and not from
    // an empty list.
    host->introduced = false;
    EXPECT_EQ(ask(R"({"command":"devices","paths":[],"wait":false})"),
              "{\"exitCode\":7,\"kind\":\"error\",\"message\":\"Open Tidewick once and allow it to "
              "find devices on your network.\"}\n");

    // A second copy finds the socket in use and runs without a channel.
    ControlChannel second(*center);
    // The first channel is still alive in this scope and holds the path, so the second start
    // reports false instead of taking the socket over.
    EXPECT_FALSE(second.start(socket));
    EXPECT_FALSE(second.start("relative/control.sock"));
}

TEST_F(ChannelFixture, AClientOfAnotherUserIsRefused) {
    // Only root may switch to another user id, and setpriv does the switch for the client process,
    // so the test process keeps its own id.
    if (::geteuid() != 0 || !tidewick::testing::haveTool("setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    ControlChannel channel(*center);
    ASSERT_TRUE(channel.start(socket));
    // Open the way so that only the peer check stands between the other user and the socket.
    ::chmod(socket.parent_path().c_str(), 0755);
    ::chmod(socket.parent_path().parent_path().c_str(), 0755);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    // The client runs with user and group 65534 and no supplementary groups, so it shares no
    // identity with the process that serves the socket.
    auto other = runWhileServing("setpriv --reuid=65534 --regid=65534 --clear-groups python3 " +
                                 automationData("control_client.py") + " " + quoted(socket.string()) +
                                 " '{\"command\":\"ping\",\"paths\":[],\"wait\":true}'");
    EXPECT_EQ(other.out, "") << other.err;
    // The same request from our own user is still answered. This shows that the empty output above
    // came from who asked, and that a refused client does not stop the channel.
    EXPECT_EQ(ask(R"({"command":"ping","paths":[],"wait":true})"), "{\"kind\":\"pong\"}\n");
}

TEST_F(ChannelFixture, TheToolFollowsASendToItsExitCode) {
    ControlChannel channel(*center);
    // The tool is given no socket path on its command line, so the channel has to listen at the
    // application's own path and not at the fixture's.
    ASSERT_TRUE(channel.start(TidewickPaths::controlSocket()));
    std::ofstream(folder.path() / "big.bin") << std::string(1000, 'x');
    // The fake engine's transfer is declined after it was seen waiting.
    QTimer decline;
    // Fires every 600 ms while the event loop runs. A tick before the send arrives finds the store
    // empty and does nothing: a send that arrives at 700 ms is declined by the tick at 1200 ms.
    // The state is changed without notify(), so the new state has to be found by looking at the
    // transfer again.
    QObject::connect(&decline, &QTimer::timeout, [&] {
        if (!host->store.empty() && host->last().state.isActive())
            host->last().state = TransferState::declined();
    });
    decline.start(600);
    const auto sent = runWhileServing(toolProgram() + " send --to attic " +
                                      quoted((folder.path() / "big.bin").string()));
    // The status tells the outcomes apart for scripts: 4 for a declined transfer here, 3 below
    // when no device has the given name.
    EXPECT_EQ(sent.status, 4) << sent.err;
    EXPECT_NE(sent.err.find("Waiting for Attic PC to accept\u2026"), std::string::npos) << sent.err;
    EXPECT_NE(sent.err.find("Attic PC declined."), std::string::npos) << sent.err;
    const auto missing = runWhileServing(toolProgram() + " send --to nobody-here --no-wait " +
                                         quoted((folder.path() / "big.bin").string()),
                                         60);
    EXPECT_EQ(missing.status, 3) << missing.err;
}

TEST_F(ChannelFixture, AToolKilledWhileItsSendWaitsHasTheSendCancelled) {
    ControlChannel channel(*center);
    ASSERT_TRUE(channel.start(TidewickPaths::controlSocket()));
    std::ofstream(folder.path() / "big.bin") << std::string(1000, 'x');
    // Started directly and not through runWhileServing, because the test has to read its output
    // while it runs and then kill it.
    QProcess tool;
    tool.start(QString::fromStdString(toolProgram()),
               {QStringLiteral("send"), QStringLiteral("--to"), QStringLiteral("attic"),
                QString::fromStdString((folder.path() / "big.bin").string())});
    ASSERT_TRUE(tool.waitForStarted());
    // Nobody answers on the device: the send waits for its acceptance until the tool is gone.
    std::string said;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Each read returns only the bytes that are new since the last one, so they are
            // collected; the message may arrive in pieces.
            said += tool.readAllStandardError().toStdString();
            return said.find("Waiting for Attic PC to accept") != std::string::npos;
        },
        60))
        << said;
    // A killed process gets no chance to ask for a cancel itself, so the cancel has to come from
    // the application's side of the connection.
    tool.kill();
    tool.waitForFinished();
    // Only the probe written to the tool's connection finds it gone.
    ASSERT_TRUE(processEventsUntil([&] { return !host->cancelled.empty(); }, 60));
    // One cancel, for the id of the send the tool started; a repeated cancel would make the list
    // longer and fail.
    EXPECT_EQ(host->cancelled, std::vector<Uuid>{host->lastID});
    EXPECT_EQ(host->last().state.kind, TransferState::Kind::cancelled);
}

// Adds a bus of its own and the object that answers on it. The object is built from the center and
// the actions, so it is declared last of the three and goes first, while the base fixture's center
// outlives both. Tests register it themselves, after checking that the bus runs.
struct BusFixture : ChannelFixture {
    FileBus bus;
    std::unique_ptr<ScriptedActions> actions;
    std::unique_ptr<AutomationBus> object;
    int activations = 0;

    BusFixture() {
        actions = std::make_unique<ScriptedActions>(*center, nullptr);
        object = std::make_unique<AutomationBus>(*center, *actions, [this] { ++activations; });
    }
    ProcessResult call(const std::string& method, const std::string& arguments) {
        return runWhileServing("gdbus call --session --dest app.tidewick.Tidewick --object-path "
                               "/app/tidewick/Tidewick --method " +
                                   method + " " + arguments,
                               60, bus.environment());
    }
};

TEST_F(BusFixture, OpenWithFileURIsOpensThePicker) {
    if (!bus.running() || !tidewick::testing::haveTool("gdbus"))
        GTEST_SKIP() << "needs dbus-daemon and gdbus";
    // Qt keeps bus connections by name within a process, so each test picks a name of its own.
    ASSERT_TRUE(object->registerOn(bus.connect(QStringLiteral("automation-open"))));
    // Two URIs in one call make one picker with both files, and %20 comes back as a space in the
    // path. The test creates neither file, so the picker opens without them being there.
    auto opened = call("org.freedesktop.Application.Open",
                       "\"['file:///tmp/a%20b.txt', 'file:///tmp/c.txt']\" \"{}\"");
    EXPECT_EQ(opened.status, 0) << opened.err;
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].files,
              (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c.txt"}));
    EXPECT_FALSE(pickers[0].device);
    // The file manager's "Send to" is the person's own: the picker selects as for this
    // application's requests.
    EXPECT_EQ(pickers[0].source, SendPickerRequest::Source::outside);

    // A URI that is not a file fails the whole call: the caller gets the error text and the picker
    // count stays at 1.
    auto web = call("org.freedesktop.Application.Open", "\"['https://example.invalid/x']\" \"{}\"");
    EXPECT_NE(web.status, 0);
    EXPECT_NE(web.err.find("Select files or folders to send."), std::string::npos) << web.err;
    EXPECT_EQ(pickers.size(), 1u);

    // An action's parameter travels as an array of variants, so the list of URIs is wrapped once
    // more: one variant that holds an array of strings.
    auto action = call("org.freedesktop.Application.ActivateAction",
                       "send \"[<['file:///tmp/d.txt']>]\" \"{}\"");
    EXPECT_EQ(action.status, 0) << action.err;
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(pickers[1].files, (std::vector<std::filesystem::path>{"/tmp/d.txt"}));

    EXPECT_EQ(call("org.freedesktop.Application.Activate", "\"{}\"").status, 0);
    // Still 1 after the Open and ActivateAction calls above, so only Activate runs the callback.
    EXPECT_EQ(activations, 1);
}

TEST_F(BusFixture, ScriptedActionsAnswerWithTheirTexts) {
    if (!bus.running() || !tidewick::testing::haveTool("gdbus"))
        GTEST_SKIP() << "needs dbus-daemon and gdbus";
    ASSERT_TRUE(object->registerOn(bus.connect(QStringLiteral("automation-actions"))));
    TrustedDevice trusted;
    trusted.fingerprint = "FP-TRUST";
    trusted.alias = "my attic laptop";
    host->trustedDevices = {trusted};
    // The live peer comes first and is listed by its kind; the trusted device has no live peer, so
    // it follows as "Trusted device".
    auto listed = call("app.tidewick.Tidewick.Automation.ListDevices", "");
    EXPECT_EQ(listed.out,
              "([('FP-ATTIC-0001', 'Attic PC', 'Computer'), ('FP-TRUST', 'my attic laptop', "
              "'Trusted device')],)\n")
        << listed.err;
    auto searched = call("app.tidewick.Tidewick.Automation.SearchDevices", "ATTIC");
    EXPECT_NE(searched.out.find("my attic laptop"), std::string::npos);
    EXPECT_NE(searched.out.find("Attic PC"), std::string::npos);
    // Both names were found above without regard to case, but the start of a fingerprint finds
    // nothing: the search covers names. gdbus prints an empty array with its type in front, hence
    // the @a(sss).
    EXPECT_EQ(call("app.tidewick.Tidewick.Automation.SearchDevices", "FP-ATTIC").out, "(@a(sss) [],)\n");

    // The newline is a real one inside the shell quotes, so the text is three characters of white
    // space and counts as empty.
    auto blank = call("app.tidewick.Tidewick.Automation.SendText", "' \n ' 'Attic PC'");
    EXPECT_NE(blank.err.find("There\u2019s nothing to send."), std::string::npos) << blank.err;
    std::ofstream(folder.path() / "a.txt") << "a";
    auto quick = call("app.tidewick.Tidewick.Automation.SendFiles",
                      "\"['" + (folder.path() / "a.txt").string() + "']\" 'Attic PC' false");
    // This text has no ellipsis, unlike the control socket's answer for the same send.
    EXPECT_EQ(quick.out, "('Sending to Attic PC',)\n") << quick.err;
    auto relative = call("app.tidewick.Tidewick.Automation.SendFiles", "\"['a.txt']\" 'Attic PC' false");
    EXPECT_NE(relative.err.find("Couldn\u2019t read \u201ca.txt\u201d."), std::string::npos) << relative.err;
}

// The share program names a device by its certificate hash, as the snapshot lists it.
const std::string atticHash(64, 'a'), goneHash(64, 'b'), lateHash(64, 'c');

// Replaces the base's peer with one whose fingerprint is the hash that requests carry. The
// controller is built but not started, so a test can connect it to its own bus first, or use the
// container without it.
struct HandoffFixture : ChannelFixture {
    std::filesystem::path container = folder.path() / "container";
    std::unique_ptr<HandoffController> handoff;
    HandoffFixture() {
        handoff = std::make_unique<HandoffController>(*center, container);
        host->livePeers = {makePeer(atticHash, "Attic PC")};
    }
};

// A request as the share program leaves it: its items copied into its staging folder.
HandoffRequest stagedRequest(const HandoffInbox& inbox, Timestamp createdAt,
                             std::optional<std::string> fingerprint, std::optional<std::string> alias,
                             const std::string& name) {
    // Builds the request and its staged copy but does not queue it: the caller submits it to an
    // inbox or hands it to dispatch(). The id is chosen first because the staging folder is
    // derived from it, and the listed path lies inside that folder.
    HandoffRequest request;
    request.id = Uuid::random();
    request.createdAt = createdAt;
    request.deviceFingerprint = std::move(fingerprint);
    request.deviceAlias = std::move(alias);
    const auto staging = inbox.stagingFolder(request.id);
    std::filesystem::create_directories(staging);
    std::ofstream(staging / name) << name;
    request.paths = {(staging / name).string()};
    return request;
}

TEST_F(HandoffFixture, RequestsForADeviceSendAndTheRestOpenThePicker) {
    FileBus bus;
    if (!bus.running() || !tidewick::testing::haveTool("gdbus"))
        GTEST_SKIP() << "needs dbus-daemon and gdbus";
    center->didFinishLaunching();
    handoff->start(bus.connect(QStringLiteral("automation-handoff")));
    HandoffInbox inbox(container);
    const auto now = wallClockNow();
    const auto forDevice = stagedRequest(inbox, now, atticHash, "Attic PC", "one.txt");
    // Dated 0.1 s after the first, so the two requests have a definite order.
    const auto free = stagedRequest(inbox, now + Seconds(0.1), std::nullopt, std::nullopt, "two.txt");
    inbox.submit(forDevice);
    inbox.submit(free);
    // The signal carries no request, only the news that there is one. Both requests were queued
    // before it, so this single signal has to empty the inbox.
    auto emitted = runWhileServing("gdbus emit --session --object-path / --signal " +
                                       TidewickSignals::handoffQueued(),
                                   30, bus.environment());
    ASSERT_EQ(emitted.status, 0) << emitted.err;
    // The emitting program does not wait for receivers, so the event loop runs until both effects
    // have been seen.
    ASSERT_TRUE(processEventsUntil([&] { return !pickers.empty() && !host->sentFiles.empty(); }, 20));
    // The device's request went to it without a picker, with the staged copy.
    ASSERT_EQ(host->sentFiles.size(), 1u);
    EXPECT_EQ(host->sentFiles[0], (std::vector<std::filesystem::path>{forDevice.paths[0]}));
    EXPECT_TRUE(host->sentTexts.empty());
    // The other one opened the picker, which took over its staging folder.
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_FALSE(pickers[0].device);
    EXPECT_EQ(pickers[0].files, (std::vector<std::filesystem::path>{free.paths[0]}));
    // The picker receives the folder to delete, so from here on its removal is the picker's task
    // and no longer the controller's.
    EXPECT_EQ(pickerCleanups[0], inbox.stagingFolder(free.id));
    // The engine reads the copies while it sends; they go once the transfer is over.
    EXPECT_TRUE(std::filesystem::exists(inbox.stagingFolder(forDevice.id)));
    // The finished transfer has to be in the list before notify(), which makes the controller
    // look. The folder is checked right after it, so the removal has to happen within that call.
    host->last().state = TransferState::finished();
    host->transferList = {host->last()};
    host->notify();
    EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(forDevice.id)));
    std::filesystem::remove_all(inbox.stagingFolder(free.id));  // as the closed picker does
    // An empty directory shows that both staging folders are gone and that nothing else was left
    // beside them.
    EXPECT_TRUE(std::filesystem::is_empty(inbox.filesDirectory()));
    // A second signal finds nothing left.
    runWhileServing("gdbus emit --session --object-path / --signal " + TidewickSignals::handoffQueued(),
                    30, bus.environment());
    // The condition is never true, so the loop runs for its full time and a late second send or
    // picker would still be counted below.
    processEventsUntil([] { return false; }, 1);
    EXPECT_EQ(pickers.size(), 1u);
    EXPECT_EQ(host->sentFiles.size(), 1u);
}

// Sends whose end is decided by the clock or the engine, with time driven by hand.
struct HandoffSendFixture : ::testing::Test {
    tidewick::testing::ScratchFolder folder{"automation-handoff-send"};
    std::shared_ptr<FakeAutomationHost> host = std::make_shared<FakeAutomationHost>();
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::vector<std::string> alerts;
    std::vector<SendPickerRequest> pickers;
    std::unique_ptr<AutomationCenter> center;
    std::unique_ptr<HandoffController> handoff;
    int activations = 0;

    HandoffSendFixture() {
        AutomationCenter::Options options;
        options.outbox = folder.path() / "Outbox";
        options.timers = timers;
        options.presentSendPicker = [this](SendPickerRequest r, std::optional<std::filesystem::path>) {
            pickers.push_back(r);
        };
        // Title and text are joined with " | ", so one string comparison covers both and the list
        // length gives the number of alerts.
        options.presentAlert = [this](const QString& t, const QString& m) {
            alerts.push_back(t.toStdString() + " | " + m.toStdString());
        };
        center = std::make_unique<AutomationCenter>(host, options);
        handoff = std::make_unique<HandoffController>(*center, folder.path() / "container");
        handoff->setActivate([this] { ++activations; });
        host->livePeers = {makePeer(atticHash, "Attic PC")};
    }
};

TEST_F(HandoffSendFixture, EveryFailureEndsInOneAlertAndDeletesTheCopies) {
    const auto& inbox = handoff->inbox();
    struct Row {
        const char* name;
        std::optional<std::string> fingerprint;
        std::optional<std::string> alias;
        std::optional<std::string> text;  // replaces the staged file when set
        std::optional<std::string> engineError;
        std::string alert;
    };
    // goneHash matches no live peer, so the first two rows fail by not finding the device; without
    // an alias the texts say "the device". The last two find the peer and fail on the text or on
    // the engine's error.
    const Row rows[] = {
        {"away", goneHash, "Kitchen", {}, {},
         "Couldn't send to Kitchen | Kitchen isn't on this network right now. Open its app and try again."},
        {"away, no alias", goneHash, {}, {}, {},
         "Couldn't send to the device | the device isn't on this network right now. Open its app and "
         "try again."},
        {"blank text", atticHash, "Attic PC", " \n", {},
         "Couldn't send to Attic PC | There\u2019s nothing to send."},
        {"engine refuses", atticHash, "Attic PC", {}, "The device refused.",
         "Couldn't send to Attic PC | The device refused."},
    };
    for (const auto& row : rows) {
        alerts.clear();
        // Set for every row, so a row without an engine error also clears the one before it.
        host->sendError = row.engineError;
        auto request = stagedRequest(inbox, wallClockNow(), row.fingerprint, row.alias, "a.txt");
        if (row.text) {
            // Only the request forgets the path. The staged file stays on disk, so the check that
            // the folder is deleted still means something for a text.
            request.paths.clear();
            request.text = row.text;
        }
        handoff->dispatch({request});
        // Rows with an absent device fail only when the search runs out, so time moves one past
        // its limit. The other rows gain nothing from it, but must not raise a second alert in
        // that time.
        timers->advance(HandoffController::resolveTimeout + 1);
        EXPECT_EQ(alerts, std::vector<std::string>{row.alert}) << row.name;
        EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(request.id))) << row.name;
    }
    // One activation for each of the four rows, in step with the alerts.
    EXPECT_EQ(activations, 4);
    EXPECT_TRUE(host->sentFiles.empty());
    EXPECT_TRUE(host->sentTexts.empty());
    EXPECT_TRUE(pickers.empty());
}

TEST_F(HandoffSendFixture, TextsAndMixedRequestsSendWhatTheyName) {
    const auto& inbox = handoff->inbox();
    // Paths and text: only the paths.
    auto mixed = stagedRequest(inbox, wallClockNow(), atticHash, "Attic PC", "a.txt");
    mixed.text = "ignored";
    // A text alone: sent as queued, its staging folder gone at once.
    auto text = stagedRequest(inbox, wallClockNow(), atticHash, "Attic PC", "b.txt");
    text.paths.clear();
    // Spaces and newline are kept: white space decides whether a text is blank, but it is not
    // trimmed from what is sent.
    text.text = "  hello\n";
    // Time is not advanced before the checks: with the device already live, both requests are sent
    // within this call.
    handoff->dispatch({mixed, text});
    ASSERT_EQ(host->sentFiles.size(), 1u);
    EXPECT_EQ(host->sentFiles[0], (std::vector<std::filesystem::path>{mixed.paths[0]}));
    EXPECT_EQ(host->sentTexts, std::vector<std::string>{"  hello\n"});
    // The engine may still be reading the copied file, so its folder stays until the transfer
    // ends. A text needs no file, so its folder can go at once.
    EXPECT_TRUE(std::filesystem::exists(inbox.stagingFolder(mixed.id)));
    EXPECT_FALSE(std::filesystem::exists(inbox.stagingFolder(text.id)));
    EXPECT_TRUE(alerts.empty());
    // The device turns up while it is looked for.
    host->livePeers.clear();
    auto late = stagedRequest(inbox, wallClockNow(), lateHash, "Late", "c.txt");
    handoff->dispatch({late});
    timers->advance(3);
    // Set without notify(), so the device is found by a look that the timers drive. It appears
    // after 3 and is found by 4, before the search gives up.
    host->livePeers = {makePeer(lateHash, "Late")};
    timers->advance(1);
    ASSERT_EQ(host->sentFiles.size(), 2u);
    EXPECT_EQ(host->sentFiles[1], (std::vector<std::filesystem::path>{late.paths[0]}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(HandoffFixture, DeletesNeverFollowALinkInTheContainer) {
    HandoffInbox inbox(container);
    const auto id = Uuid::random();
    std::filesystem::create_directories(inbox.filesDirectory());
    const auto victim = folder.path() / "victim";
    std::filesystem::create_directories(victim / "old-entry");
    std::ofstream(victim / "old-entry" / "keep.txt") << "keep";
    // "Files" replaced by a link to another folder, and a staging folder that is a link.
    std::filesystem::remove_all(inbox.filesDirectory());
    // Removing the directory first frees the name for the link, while its parent stays in place to
    // hold it.
    std::filesystem::create_symlink(victim, inbox.filesDirectory());
    // Ten days ahead (864,000 seconds), so the entry just made counts as old. It therefore
    // survives because of the link and not because of its age.
    inbox.purgeStaging(wallClockNow() + Seconds(86'400 * 10));
    inbox.removeFiles(id);
    EXPECT_TRUE(std::filesystem::exists(victim / "old-entry" / "keep.txt"));
    // Removes the link itself and leaves its target alone, so a real directory can take its place
    // for the second case.
    std::filesystem::remove(inbox.filesDirectory());
    std::filesystem::create_directories(inbox.filesDirectory());
    std::filesystem::create_symlink(victim, inbox.stagingFolder(id));
    inbox.removeFiles(id);
    // Asks about the link and not what it points to: the link must be gone while the folder behind
    // it keeps its file.
    EXPECT_FALSE(std::filesystem::is_symlink(inbox.stagingFolder(id)));
    EXPECT_TRUE(std::filesystem::exists(victim / "old-entry" / "keep.txt"));
}

// Starts the controller in the constructor, with time driven by hand, so the wait for the first
// snapshot already runs when a test begins. No device and no trusted device is set at that point.
struct SnapshotFixture : ::testing::Test {
    tidewick::testing::ScratchFolder folder{"automation-snapshot"};
    std::shared_ptr<FakeAutomationHost> host = std::make_shared<FakeAutomationHost>();
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::unique_ptr<AutomationCenter> center;
    std::unique_ptr<HandoffController> handoff;
    std::filesystem::path file;

    SnapshotFixture() {
        AutomationCenter::Options options;
        options.outbox = folder.path() / "Outbox";
        options.timers = timers;
        center = std::make_unique<AutomationCenter>(host, options);
        handoff = std::make_unique<HandoffController>(*center, folder.path() / "container");
        file = handoff->inbox().snapshotURL();
        // No connection of this name was opened, so it is a disconnected one: no signal can
        // arrive, and only the host and the timers lead to a snapshot.
        handoff->start(QDBusConnection(QStringLiteral("none")));
    }
    // Waits for pending file work before reading, since a write that a timer has set off may not
    // be on disk yet. The file is read anew on each call, and the result is empty while there is
    // none.
    std::optional<DeviceSnapshot> written() {
        handoff->waitForFileWork();
        return DeviceSnapshot::read(file);
    }
};

TEST_F(SnapshotFixture, WritesAfterQuietAndOnlyWhenDevicesChange) {
    // Nothing at 0.4 and a file at 0.6: the quiet time lies between the two.
    timers->advance(0.4);
    EXPECT_FALSE(written());
    timers->advance(0.2);
    ASSERT_TRUE(written());  // the first value after launch is always written
    EXPECT_TRUE(written()->devices.empty());
    // Three changes within 400 ms: one write, with the last peers.
    for (const auto* alias : {"One", "Two", "Three"}) {
        // The fingerprint stays the same and only the alias changes, so the three changes concern
        // one device. They come at 0, 0.13 and 0.26, and the check below at 0.39 is only 0.13
        // after the last.
        host->livePeers = {makePeer("FP-1", alias)};
        host->notify();
        timers->advance(0.13);
    }
    EXPECT_TRUE(written()->devices.empty());
    // Now 0.63 after the last change, which is past the quiet time, so the write happens with the
    // newest alias.
    timers->advance(0.5);
    ASSERT_EQ(written()->devices.size(), 1u);
    EXPECT_EQ(written()->devices[0].alias, "Three");
    const auto firstWrite = written()->writtenAt;
    // A last-seen change alone: no rewrite.
    host->livePeers[0].lastSeen = timers->now();
    host->notify();
    // Longer than the quiet time, so a write that had been planned would have happened by now; the
    // unchanged writtenAt shows there was none.
    timers->advance(1);
    EXPECT_EQ(written()->writtenAt, firstWrite);
    // A trust change alone rewrites.
    TrustedDevice trusted;
    trusted.fingerprint = "FP-1";
    trusted.alias = "Three";
    // Trust is joined to the peer by fingerprint: the live peer keeps its name, and only isTrusted
    // differs from the last snapshot.
    host->trustedDevices = {trusted};
    host->notify();
    timers->advance(0.6);
    EXPECT_TRUE(written()->devices[0].isTrusted);
}

}  // namespace
}  // namespace tidewick::app
