// The application's frame: the window policy's decisions, the start-up order, the menu's
// enabled states, what a URL of the scheme or a file argument leads to, the request queue,
// and handing a second start's arguments to the running one over the per-user socket.
#include <gtest/gtest.h>

#include <QUrl>
#include <QWindow>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/core/launch_order.h"
#include "app/core/menu_commands.h"
#include "app/core/request_queue.h"
#include "app/core/single_instance.h"
#include "app/core/tests/core_test_support.h"
#include "app/core/url_handler.h"
#include "app/core/window_coordinator.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

using testing::processEventsUntil;
using tidewick::testing::ScratchFolder;
namespace fs = std::filesystem;

// Walks all four combinations of the two inputs. The expected value pairs a suppress flag with an
// optional activation policy, where nullopt means the choice is still open.
TEST(WindowPolicy, LaunchDecisions) {
    using window_policy::Preparation;
    struct Row {
        bool introduced, loginItem;
        Preparation expected;
    };
    const auto regular = ActivationPolicy::regular;
    const std::vector<Row> rows = {
        // The first run always shows the window.
        {false, true, {false, regular}},
        {false, false, {false, regular}},
        // A login-item start keeps the window hidden and leaves the policy for attach.
        {true, true, {true, std::nullopt}},
        // Opened by hand: never suppressed.
        {true, false, {false, regular}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(window_policy::prepare(row.introduced, row.loginItem), row.expected)
            << row.introduced << row.loginItem;
}

// Checks three pure functions that work on plain flags, so no real window is needed. Hidden and on
// screen are separate answers: a covered window is neither hidden nor on screen, which keeps the
// regular policy although nothing can be seen.
TEST(WindowPolicy, HiddenPolicyAndOnScreen) {
    using window_policy::MainWindow;
    struct Row {
        // Unset, the window's flags and the suppress flag decide. Set, it overrides them: false
        // hides even the shown window, and true keeps even the closed one from counting as hidden.
        std::optional<bool> visible;
        MainWindow window;
        bool suppress;
        bool hidden, onScreen;
    };
    const MainWindow none{};
    // Only this sample has the last flag set, and onScreen follows it. Covered differs from it in
    // that flag alone, so the two rows together show that being open is not enough to be on
    // screen.
    const MainWindow shown{true, true, false, true};
    const MainWindow covered{true, true, false, false};
    const MainWindow minimized{true, false, true, false};
    const MainWindow closed{true, false, false, false};
    const std::vector<Row> rows = {
        {std::nullopt, none, false, true, false},
        {std::nullopt, shown, false, false, true},
        {std::nullopt, shown, true, true, false},
        {std::nullopt, covered, false, false, false},
        {std::nullopt, minimized, false, false, false},
        {std::nullopt, minimized, true, true, false},
        {std::nullopt, closed, false, true, false},
        {false, shown, false, true, true},
        {true, closed, false, false, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // The row index goes into the failure message, since the rows carry no label of their own.
        EXPECT_EQ(window_policy::hidden(row.visible, row.window, row.suppress), row.hidden) << i;
        // onScreen is not given the visible override. That is why the row with override false and
        // the shown window expects hidden and on screen at once.
        EXPECT_EQ(window_policy::onScreen(row.window, row.suppress), row.onScreen) << i;
    }
    EXPECT_EQ(window_policy::policy(true), ActivationPolicy::accessory);
    EXPECT_EQ(window_policy::policy(false), ActivationPolicy::regular);
}

// The result is a new frame, or nullopt when the window should be left as it is. Only the width
// and the left edge may change; top and height stay.
TEST(WindowPolicy, Widening) {
    const QRect screen(0, 0, 1000, 800);
    struct Row {
        QRect frame;
        double extra;
        std::optional<QRect> expected;
    };
    // Fractions round up: 600 + 120.2 gives 721, and 100 + 721 still ends inside 1000. With 200
    // extra, 300 + 800 would end at 1100, so the left edge moves back by 100 to 200. With 401
    // extra the width would be 1001, more than the screen holds, so nothing changes; zero and
    // negative extras change nothing either.
    const std::vector<Row> rows = {
        {{100, 50, 600, 400}, 120.2, QRect(100, 50, 721, 400)},
        // Past the right edge: moved left by as much as it grows past it.
        {{300, 50, 600, 400}, 200, QRect(200, 50, 800, 400)},
        {{100, 50, 600, 400}, 0, std::nullopt},
        {{100, 50, 600, 400}, -5, std::nullopt},
        {{100, 50, 600, 400}, 401, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(window_policy::widened(row.frame, screen, row.extra), row.expected) << row.extra;
}

// Follows one window through a login start: prepared, attached while hidden, shown, then closed.
// The policy must be prepared before attach, because attach acts on the suppression decided there.
TEST(WindowCoordinator, LoginItemStartKeepsTheWindowUnmappedUntilShowMain) {
    ScratchFolder folder("coordinator");
    UserDefaults defaults(folder.path() / "defaults.json");
    // Marks the introduction as done. A first run would show the window even at login, as the
    // first row of LaunchDecisions says, and the suppression below could not be tested.
    defaults.set("tidewick.device.discoveryIntroduced", true);
    std::vector<bool> reported;
    // Declared before the coordinator, which keeps a pointer to it in its options, so it is
    // destroyed after the coordinator. The same holds for the defaults.
    MainWindowState state;
    WindowCoordinator::Options options;
    options.defaults = &defaults;
    options.mainWindowOnScreen = [&](bool on) { reported.push_back(on); };
    options.state = &state;
    WindowCoordinator coordinator(options);
    coordinator.prepareActivationPolicy(true);
    EXPECT_TRUE(coordinator.suppressMainWindow());
    // Still nullopt here: the login start leaves the policy open, and attach settles it as
    // accessory further down.
    EXPECT_FALSE(coordinator.activationPolicy());

    QWindow window;
    window.resize(300, 200);
    // Counts calls of the opener given to attach. It has to stay zero, since showMain can bring up
    // the window already attached without asking for another.
    int opened = 0;
    coordinator.attach(&window, [&](const QString&) { ++opened; }, {});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(coordinator.activationPolicy(), ActivationPolicy::accessory);
    EXPECT_FALSE(state.isOnScreen());

    coordinator.showMain();
    EXPECT_FALSE(coordinator.suppressMainWindow());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(coordinator.activationPolicy(), ActivationPolicy::regular);
    // Visibility is set at once, but the on-screen state arrives through window system events, so
    // the loop has to run before it can be checked.
    ASSERT_TRUE(processEventsUntil([&] { return state.isOnScreen(); }));
    EXPECT_EQ(reported.back(), true);
    EXPECT_EQ(opened, 0);

    // Closing the window: back to the tray (or the background) alone, and said once per close.
    int closes = 0;
    QObject::connect(&coordinator, &WindowCoordinator::mainWindowClosed, [&] { ++closes; });
    window.close();
    // Waits for both effects of the close together, the state and the policy. The count is checked
    // only afterwards, so a second signal sent on the way there would be noticed.
    ASSERT_TRUE(processEventsUntil([&] {
        return !state.isOnScreen() && coordinator.activationPolicy() == ActivationPolicy::accessory;
    }));
    EXPECT_EQ(closes, 1);
}

// The switch must match exactly and may stand anywhere after the first entry. An empty list must
// be accepted too, so the first entry can't be taken for granted.
TEST(WindowCoordinator, LoginItemIsTheAutostartSwitchAfterTheProgramName) {
    const std::pair<QStringList, bool> rows[] = {
        {{"tidewick-app"}, false},
        {{"tidewick-app", "--autostart"}, true},
        {{"tidewick-app", "tidewick://history", "--autostart"}, true},
        {{"tidewick-app", "tidewick://history"}, false},
        {{"tidewick-app", "--autostarted", "autostart"}, false},
        // The program's own name is never a switch.
        {{"--autostart"}, false},
        {{}, false},
    };
    for (const auto& [arguments, expected] : rows)
        EXPECT_EQ(WindowCoordinator::launchedAsLoginItem(arguments), expected)
            << arguments.join(' ').toStdString();
}

TEST(LaunchOrder, ServicesComeUpInTheirFixedOrder) {
    std::vector<std::string> trace;
    // Builds a step that records its own name. The name is captured by copy because the returned
    // function runs long after the parameter is gone; the trace is captured by reference so all
    // steps write to one list.
    auto step = [&](std::string name) { return [&trace, name] { trace.push_back(name); }; };
    LaunchSteps steps;
    // Given in another order than they run.
    steps.attachMainWindow = step("attach");
    steps.startModel = step("model.start");
    steps.installStatusItem = step("tray");
    steps.startNotifier = step("notifier");
    steps.applyTheme = step("theme");
    steps.prepareActivationPolicy = step("policy");
    steps.declareScenes = step("scenes");
    steps.createModel = step("model");
    // Two records of the same run are compared: the trace shows what the steps did, and the
    // returned list names the steps that runLaunch says it ran.
    const auto ran = runLaunch(steps);
    EXPECT_EQ(trace, (std::vector<std::string>{"model", "scenes", "policy", "theme", "notifier",
                                               "tray", "model.start", "attach"}));
    EXPECT_EQ(ran.size(), trace.size());
    EXPECT_EQ(ran.front(), "createModel");
    EXPECT_EQ(ran.back(), "attachMainWindow");

    // Without a main window nothing is started: no engine, no tray, no notifier.
    trace.clear();
    // The gate is asked after the scenes are declared. When it says no, the run ends there, so the
    // policy, theme and everything later are skipped. In the run above it was left unset, which
    // lets the launch go on.
    steps.scenesReady = [] { return false; };
    EXPECT_EQ(runLaunch(steps), (std::vector<std::string>{"createModel", "declareScenes"}));
    EXPECT_EQ(trace, (std::vector<std::string>{"model", "scenes"}));
}

// The table fixes which inputs each command depends on. In order the inputs are: engine running,
// onboarding done, main window focused, transfers showing.
TEST(MenuCommands, EnabledStates) {
    struct Row {
        MenuInputs in;
        bool pick, addIP, text, hub, search, transfers, help;
    };
    // Read by column: picking files and adding by IP need the first two inputs, text needs the
    // first, the hub and help need the second, search needs the first and third, and transfers
    // needs the second and third. In the engine-less row that leaves hub, transfers and help
    // enabled.
    const std::vector<Row> rows = {
        // Before onboarding: Send Text (engine running) and Search Again (window focused).
        {{true, false, true, false}, false, false, true, false, true, false, false},
        {{true, false, false, false}, false, false, true, false, false, false, false},
        // Main window closed or not focused.
        {{true, true, false, false}, true, true, true, true, false, false, true},
        // Engine not built.
        {{false, true, true, false}, false, false, false, true, false, true, true},
        {{true, true, true, true}, true, true, true, true, true, true, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto state = menuState(row.in);
        // About has no column because it is expected to be enabled whatever the inputs are.
        EXPECT_TRUE(state.about) << i;
        EXPECT_EQ(state.pickFiles, row.pick) << i;
        EXPECT_EQ(state.addByIP, row.addIP) << i;
        EXPECT_EQ(state.sendText, row.text) << i;
        EXPECT_EQ(state.sendOrReceive, row.hub) << i;
        EXPECT_EQ(state.searchAgain, row.search) << i;
        EXPECT_EQ(state.toggleTransfers, row.transfers) << i;
        EXPECT_EQ(state.setUpDevice, row.help) << i;
        // Shares the help column with the line above, so a change that separates these two
        // commands needs a column of its own.
        EXPECT_EQ(state.cantSeeDevice, row.help) << i;
    }
    EXPECT_EQ(menuState({true, true, true, true}).transfersTitle, "Hide Transfers");
    EXPECT_EQ(menuState({true, true, true, false}).transfersTitle, "Show Transfers");
}

// A handler whose callbacks only record what they are given, together with a folder of sample
// items. The callbacks hold the fixture's address, so a fixture must stay where it was built and
// not be copied or moved. The pickFiles callback is left unset; the test that needs it sets it.
struct URLFixture {
    ScratchFolder folder{"url-handling"};
    TidewickURLHandling handling;
    std::vector<QString> windows;
    std::vector<SendPickerRequest> pickers;
    std::vector<std::string> alerts;

    URLFixture() {
        handling.openWindow = [this](const QString& id) { windows.push_back(id); };
        handling.presentSendPicker = [this](SendPickerRequest r) { pickers.push_back(r); };
        handling.presentAlert = [this](const QString& title, const QString& message) {
            alerts.push_back(title.toStdString() + " | " + message.toStdString());
        };
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete on disk before a test looks at them.
        std::ofstream(folder.path() / "a.txt") << "a";
        std::ofstream(folder.path() / "b.txt") << "b";
        std::ofstream(folder.path() / "locked.txt") << "c";
        // Without any permission bits an ordinary user can't read this file. Root still can, which
        // is why a test using it has to treat root separately.
        fs::permissions(folder.path() / "locked.txt", fs::perms::none);
        fs::create_directory(folder.path() / "dir");
    }
    std::string at(const std::string& name) const {
        // The handler reports resolved paths, so the folder is resolved here as well; otherwise a
        // temporary folder reached through a symlink would make equal paths compare unequal. The
        // name itself is appended as given, which lets a test name a symlink or an item that
        // doesn't exist yet.
        return (fs::canonical(folder.path()) / name).string();
    }
};

// Each URL leads to at most one of three results: a window id, a picker request or an alert.
// Unknown commands and foreign schemes must lead to none of them.
TEST(URLHandling, CommandsOfTheScheme) {
    URLFixture f;
    const std::string nothing =
        "Nothing to send | The link points to files that don't exist on this computer.";
    struct Row {
        std::string url;
        std::vector<QString> windows;
        std::optional<SendPickerRequest> picker;
        bool alert;
    };
    // Files win over text, and text is offered only when no file is left. The alert appears when
    // neither remains: /nonexistent with text=hello opens a picker with the text, while
    // /nonexistent alone gives the alert. Escapes are decoded on the way, so Ada%27s%20Phone
    // arrives as Ada's Phone.
    const std::vector<Row> rows = {
        {"tidewick://history", {"history"}, std::nullopt, false},
        {"tidewick://open", {}, std::nullopt, false},
        {"tidewick:", {}, std::nullopt, false},
        {"tidewick://quit", {}, std::nullopt, false},
        {"https://history", {}, std::nullopt, false},
        // Both files exist: the text is dropped, the device passed on unchanged.
        {"tidewick://send?device=Ada%27s%20Phone&path=" + f.at("a.txt") + "&path=" + f.at("b.txt") +
             "&text=hi",
         {},
         SendPickerRequest{{f.at("a.txt"), f.at("b.txt")},
                           std::nullopt,
                           "Ada's Phone",
                           SendPickerRequest::Source::link},
         false},
        // Missing, unreadable, a device node: dropped; the folder stays; the text alone is left.
        {"tidewick://send?path=/nonexistent&text=hello",
         {},
         SendPickerRequest{{}, "hello", std::nullopt, SendPickerRequest::Source::link},
         false},
        {"tidewick://send?path=" + f.at("locked.txt") + "&path=/dev/null&path=" + f.at("dir"),
         {},
         SendPickerRequest{
             {f.at("dir")}, std::nullopt, std::nullopt, SendPickerRequest::Source::link},
         false},
        {"tidewick://send?path=/nonexistent", {}, std::nullopt, true},
    };
    const bool root = ::geteuid() == 0;  // root reads every file
    for (const auto& row : rows) {
        // Root could read the locked file, so it would be offered beside the folder and the row's
        // expected list would not fit.
        if (root && row.url.find("locked") != std::string::npos)
            continue;
        // One fixture serves all rows, so its records are emptied before each of them.
        f.windows.clear();
        f.pickers.clear();
        f.alerts.clear();
        f.handling.handle(row.url);
        EXPECT_EQ(f.windows, row.windows) << row.url;
        if (row.picker) {
            // Stops the test here when the count is wrong, since the next line indexes the first
            // entry.
            ASSERT_EQ(f.pickers.size(), 1u) << row.url;
            EXPECT_EQ(f.pickers[0], *row.picker) << row.url;
        } else {
            EXPECT_TRUE(f.pickers.empty()) << row.url;
        }
        EXPECT_EQ(f.alerts,
                  row.alert ? std::vector<std::string>{nothing} : std::vector<std::string>{})
            << row.url;
    }
}

// A link may name anything: what it offers is the real full path of each item, once, and only
// the person's own files and folders.
TEST(URLHandling, LinkItemsAreResolvedMergedAndVetted) {
    URLFixture f;
    // A link inside the person's own folder that leads into /proc. Checking only the path as
    // written would let it through, so the target has to be judged.
    fs::create_symlink("/proc/self/environ", f.at("environ"));
    fs::create_symlink(f.at("a.txt"), f.at("alias.txt"));
    std::ofstream(f.at("theirs.txt")) << "t";
    const bool root = ::geteuid() == 0;
    if (root) {
        // Gives the file to another user id. Only root may do this, hence the two expected results
        // further down.
        ASSERT_EQ(::chown(f.at("theirs.txt").c_str(), 65534, 65534), 0);
    }
    // The first three names all resolve to a.txt and count once, at the first one's place. The
    // fourth resolves to dir. The next four lead into /proc, /sys and /dev and are dropped. Then
    // come the file of the other user and b.txt.
    const std::vector<std::string> named{
        f.at("dir") + "/../a.txt",   f.at("a.txt"),
        f.at("alias.txt"),           f.at("dir/") + "/./../dir",
        "/proc/self/environ",        f.at("environ"),
        "/sys/kernel/uevent_seqnum", "/dev/null",
        f.at("theirs.txt"),          f.at("b.txt"),
    };
    std::string url = "tidewick://send?device=Target%20Phone";
    // Paths are escaped so that a character such as & or % in one of them can't end the parameter
    // or be decoded as something else.
    for (const auto& path : named)
        url += "&path=" + QUrl::toPercentEncoding(QString::fromStdString(path)).toStdString();
    f.handling.handle(url);
    ASSERT_EQ(f.pickers.size(), 1u);
    EXPECT_EQ(f.pickers[0].source, SendPickerRequest::Source::link);
    EXPECT_EQ(f.pickers[0].device, "Target Phone");
    // The order is that of first mention in the link. For the same reason the extra file goes in
    // just before the last entry: it is named right before b.txt.
    std::vector<fs::path> expected{f.at("a.txt"), f.at("dir"), f.at("b.txt")};
    if (!root)  // without root the file cannot be given away, so it stays the person's
        expected.insert(expected.end() - 1, f.at("theirs.txt"));
    EXPECT_EQ(f.pickers[0].files, expected);
}

TEST(URLHandling, ArgumentsOfAnotherStart) {
    URLFixture f;
    const auto dir = QString::fromStdString(f.folder.path().string());
    // A mixed list without the program name. The switch and the web address are passed over, a.txt
    // is looked up in the given folder, the file URL is turned into a path, and the scheme's URL
    // is handled as a command. The files end up together in one picker request.
    f.handling.handleArguments({"--autostart", "a.txt", "file://" + dir + "/b.txt",
                                "https://example.org/", "missing.txt", "tidewick://history"},
                               dir);
    EXPECT_EQ(f.windows, std::vector<QString>{"history"});
    ASSERT_EQ(f.pickers.size(), 1u);
    EXPECT_EQ(f.pickers[0].files, (std::vector<fs::path>{f.at("a.txt"), f.at("b.txt")}));

    f.pickers.clear();
    f.handling.handleArguments({"missing.txt"}, dir);
    EXPECT_TRUE(f.pickers.empty());
    // The alerts were not cleared after the first call, so a count of one also shows that a
    // missing file raises no alert while other files remain.
    ASSERT_EQ(f.alerts.size(), 1u);
    // Compares just the title, which is 15 characters long; the message after it is left open.
    EXPECT_EQ(f.alerts[0].substr(0, 15), "Nothing to send");
    // A relative path needs the sender's folder to mean anything.
    f.alerts.clear();
    f.handling.handleArguments({"a.txt"}, "relative/dir");
    EXPECT_TRUE(f.pickers.empty());
    EXPECT_TRUE(f.alerts.empty());
    // The return value tells whether the arguments asked for something. A bare autostart switch
    // does not, and must not raise the alert for missing files either.
    EXPECT_FALSE(f.handling.handleArguments({"--autostart"}, dir));
    EXPECT_TRUE(f.alerts.empty());
}

// The launcher's send action: files given go to the picker; with none, the files are asked for.
TEST(URLHandling, SendOptionAsksForFilesWhenItNamesNone) {
    URLFixture f;
    int chooserOpened = 0;
    // Set only in this test. The counter shows whether the handler asked for files itself.
    f.handling.pickFiles = [&] { ++chooserOpened; };
    const auto dir = QString::fromStdString(f.folder.path().string());
    struct Row {
        QStringList arguments;
        bool handled;
        int chooser;
        std::vector<std::vector<fs::path>> pickers;
        std::size_t alerts;
    };
    // The chooser opens only when nothing but switches was given. A missing file still counts as
    // named, so it gives the alert and no chooser, and a URL of the scheme is handled as its own
    // command. The switch must match exactly: --sending is not it.
    const Row rows[] = {
        {{"--send"}, true, 1, {}, 0},
        {{"--autostart", "--send"}, true, 1, {}, 0},
        {{"--send", "a.txt"}, true, 0, {{f.at("a.txt")}}, 0},
        {{"--send", "missing.txt"}, true, 0, {}, 1},
        {{"--send", "tidewick://history"}, true, 0, {}, 0},
        {{"--autostart"}, false, 0, {}, 0},
        {{"--sending"}, false, 0, {}, 0},
        {{}, false, 0, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        chooserOpened = 0;
        f.pickers.clear();
        f.alerts.clear();
        EXPECT_EQ(f.handling.handleArguments(row.arguments, dir), row.handled);
        EXPECT_EQ(chooserOpened, row.chooser);
        // Reduces each picker request to its files, so one comparison checks both how many
        // requests were made and what they offer.
        std::vector<std::vector<fs::path>> offered;
        for (const auto& picker : f.pickers)
            offered.push_back(picker.files);
        EXPECT_EQ(offered, row.pickers);
        EXPECT_EQ(f.alerts.size(), row.alerts);
    }
}

// Two requests go through the whole cycle. A arrives, is current and is deferred; B waits behind
// it. Accepting A makes B current, B is asked about and, no longer deferred, opens the panel. B
// then expires.
TEST(RequestQueue, CurrentFirstDeferAndAdvance) {
    RequestQueue queue;
    std::vector<std::size_t> sizes;
    std::vector<std::string> deferred;
    std::vector<std::string> panels;
    // Read through a reference each time the queue asks, so changing it later alters the answer
    // for B but not the one A already got.
    bool defer = true;
    queue.onWaitingChange = [&](const std::vector<IncomingRequest>& list) {
        sizes.push_back(list.size());
    };
    queue.shouldDefer = [&](const IncomingRequest& r) {
        deferred.push_back(r.sender.alias);
        return defer;
    };
    queue.showPanel = [&](const IncomingItem& item) { panels.push_back(item.sender.alias); };
    auto make = [](std::string alias) {
        IncomingRequest r;
        // The queue is told which request is meant by id, so the two need distinct ones; the rest
        // of their contents may be alike.
        r.id = Uuid::random();
        r.sender.alias = std::move(alias);
        r.files = {{"1", "a.txt", 1, "text/x", std::nullopt}};
        return r;
    };
    const auto a = make("A"), b = make("B");
    std::vector<std::string> answers;
    queue.decide(a, [&](IncomingDecision d) { answers.push_back(d.isAccept() ? "A+" : "A-"); });
    queue.decide(b, [&](IncomingDecision d) { answers.push_back(d.isAccept() ? "B+" : "B-"); });
    // Only the current request is asked about; the queued one waits its turn.
    EXPECT_EQ(deferred, std::vector<std::string>{"A"});
    EXPECT_TRUE(panels.empty());
    defer = false;
    queue.resolve(a.id, true);
    EXPECT_EQ(deferred, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(panels, std::vector<std::string>{"B"});
    EXPECT_TRUE(queue.panelOpen());
    queue.expire(b.id);
    // A request is answered once. This late accept must neither call B's callback again nor report
    // another change of the list.
    queue.resolve(b.id, true);  // already answered: nothing
    EXPECT_EQ(answers, (std::vector<std::string>{"A+", "B-"}));
    // One entry per change: A arrives, B arrives, A leaves, B leaves. The final zero also shows
    // that the list is reported when it becomes empty.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 1, 0}));
    EXPECT_FALSE(queue.current());
}

TEST(SingleInstance, SecondStartHandsOverItsArguments) {
    ScratchFolder folder("single-instance");
    // Neither run nor tidewick exists yet, so the first claim has to create the folders as well as
    // the socket.
    const auto socketFile = folder.path() / "run" / "tidewick" / "app.socket";
    SingleInstance first(socketFile);
    ASSERT_EQ(first.claim({}, "/"), SingleInstance::Role::primary) << first.error().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(socketFile.parent_path().c_str(), &info), 0);
    // The mask drops the file type bits from the mode and leaves the permissions: owner only for
    // the folder, and below for the socket.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socketFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QStringList got;
    QString gotDirectory;
    QObject::connect(&first, &SingleInstance::received,
                     [&](const QStringList& arguments, const QString& directory) {
                         got = arguments;
                         gotDirectory = directory;
                     });
    // The second start blocks while it waits for the answer, so it runs on its own thread.
    std::optional<SingleInstance::Role> role;
    std::thread second([&] {
        SingleInstance start(socketFile);
        role = start.claim({"tidewick://history", "b c.txt"}, "/home/ada");
    });
    // The first instance lives on this thread and can accept and answer only while its event loop
    // runs. Joining the thread before this wait would leave both sides waiting.
    ASSERT_TRUE(processEventsUntil([&] { return !got.isEmpty(); }));
    second.join();
    // The role is written by the other thread and read here only after the join, so it needs no
    // lock.
    EXPECT_EQ(role, SingleInstance::Role::forwarded);
    // The name with a space comes through as one argument, so the list travels as separate items
    // and is not joined and split again.
    EXPECT_EQ(got, (QStringList{"tidewick://history", "b c.txt"}));
    EXPECT_EQ(gotDirectory, "/home/ada");

    // A malformed message gets no answer and emits nothing.
    got.clear();
    // Atomic because this thread reads it while the other one may be setting it.
    std::atomic<bool> junkDone = false;
    std::thread junk([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, and one byte is held back from the copy, so the path keeps its
        // terminator.
        std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Complete, valid JSON ending in a newline; only the type of the argument is wrong, a
        // number where a string belongs. The refusal must therefore come from checking the
        // contents.
        const std::string line = "{\"arguments\":[1],\"directory\":\"/\"}\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        char reply[3];
        // Blocks until the instance closes its end, which reads as zero bytes. The event loop
        // below has to run for that to happen.
        EXPECT_EQ(::read(fd, reply, 3), 0);  // closed without "ok"
        ::close(fd);
        junkDone = true;
    });
    EXPECT_TRUE(processEventsUntil([&] { return junkDone.load(); }));
    junk.join();
    EXPECT_TRUE(got.isEmpty());
}

TEST(SingleInstance, StaleSocketIsTakenOverAndOpenFolderRefused) {
    ScratchFolder folder("single-instance-stale");
    const auto socketFile = folder.path() / "rt" / "app.socket";
    {
        // A normal life in its own scope creates the folder and, on leaving, must remove the
        // socket file. The bind further down would fail if the path still existed.
        SingleInstance crashed(socketFile);
        ASSERT_EQ(crashed.claim({}, "/"), SingleInstance::Role::primary);
    }
    // A socket file left behind by a process that is gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it. What remains
    // is a file nobody listens on, just as after a crash.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    SingleInstance next(socketFile);
    EXPECT_EQ(next.claim({}, "/"), SingleInstance::Role::primary) << next.error().toStdString();

    // Something listens but never answers (a copy still starting up, or hung): it keeps its
    // socket, and the start neither hands over nor takes the place.
    const auto hungFile = folder.path() / "hung" / "app.socket";
    fs::create_directories(hungFile.parent_path());
    fs::permissions(hungFile.parent_path(), fs::perms::owner_all);
    const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // strncpy fills the rest of the buffer with zeros, so nothing of the earlier path remains in
    // the reused address.
    std::strncpy(address.sun_path, hungFile.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening without ever accepting: the kernel completes the connection through the backlog,
    // so the start does connect and then waits for an answer that never comes.
    ASSERT_EQ(::listen(hung, 4), 0);
    SingleInstance impatient(hungFile, 100);
    EXPECT_EQ(impatient.claim({"tidewick://history"}, "/"), SingleInstance::Role::busy);
    // The file must still be there. Removing it would cut off a listener that is merely slow.
    EXPECT_TRUE(fs::is_socket(hungFile));
    ::close(hung);

    const auto open = folder.path() / "open";
    fs::create_directory(open);
    // Set explicitly because the process's umask may have removed bits when the folder was
    // created.
    fs::permissions(open, fs::perms::all);
    SingleInstance exposed(open / "app.socket");
    // A folder of ours that others could enter is closed to them first.
    EXPECT_EQ(exposed.claim({}, "/"), SingleInstance::Role::primary);
    EXPECT_EQ(fs::status(open).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Another user: "nobody". Tests run as root, which can take that identity in a child process.
constexpr uid_t otherUser = 65534;

// In a forked child: become the other user (only system calls from here on).
void becomeOtherUser() {
    // The order matters: groups first, then the group id, then the user id, because once the user
    // id is given up the process may no longer change the others. Failure ends the child with 9, a
    // status the tests don't use for a result, and _exit skips the cleanup handlers inherited from
    // the test process.
    if (::setgroups(0, nullptr) != 0 || ::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)
        ::_exit(9);
}

// Called before the fork, so the child finds the address ready and need not build it.
sockaddr_un unixAddress(const fs::path& file) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The child's exit status, the event loop running meanwhile; -1 when it did not end in time.
int waitForChild(pid_t child) {
    // The child may be waiting for an instance on this thread, so waitpid is polled without
    // blocking from inside the event loop.
    int status = 0;
    const bool ended =
        processEventsUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    // A child that overruns is killed and then reaped with a blocking wait, so it neither lingers
    // nor holds the socket into the next test.
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    // A child ended by a signal has no exit status and is reported as -1 too, which matches none
    // of the expected values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, AnotherUsersStartIsRefused) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    ScratchFolder folder("single-instance-user");
    const auto socketFile = folder.path() / "run" / "tidewick" / "app.socket";
    SingleInstance first(socketFile);
    ASSERT_EQ(first.claim({}, "/"), SingleInstance::Role::primary) << first.error().toStdString();
    bool received = false;
    QObject::connect(&first, &SingleInstance::received, [&] { received = true; });
    // The file modes are the first wall; opened here, the peer's identity is the one left.
    for (const auto& opened : {folder.path(), folder.path() / "run", socketFile.parent_path()})
        fs::permissions(opened,
                        fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Connecting needs write permission on the socket file and search permission on the folders
    // above it. Both are granted now, so the child gets as far as the identity check.
    fs::permissions(socketFile, fs::perms::all);
    const auto address = unixAddress(socketFile);
    // A well-formed message that would be accepted from the same user, so a refusal can't be put
    // down to its contents.
    const std::string message = "{\"arguments\":[\"tidewick://history\"],\"directory\":\"/\"}\n";

    // Exit status: 0 handed over ("ok"), 1 refused (closed unanswered), 2 could not connect.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        becomeOtherUser();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
            ::_exit(1);
        pollfd wait{fd, POLLIN, 0};
        char reply[3] = {};
        // A closed connection also wakes poll, but read then returns zero, so it counts as
        // unanswered and the child exits with 1.
        const bool answered = ::poll(&wait, 1, 10000) == 1 && ::read(fd, reply, 3) == 3;
        ::_exit(answered && std::memcmp(reply, "ok\n", 3) == 0 ? 0 : 1);
    }
    EXPECT_EQ(waitForChild(child), 1);
    // Runs whatever is still queued, so that a late signal would show up before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(received);
}

TEST(SingleInstance, ArgumentsAreNotHandedToAnotherUsersListener) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    ScratchFolder folder("single-instance-listener");
    const auto socketFile = folder.path() / "rt" / "app.socket";
    fs::create_directories(socketFile.parent_path());
    // Owner only, so the folder gives no reason for refusal and the listener's identity is the one
    // thing out of order.
    fs::permissions(socketFile.parent_path(), fs::perms::owner_all);
    const auto address = unixAddress(socketFile);
    // Lets the child report that it is listening. A start that came earlier would find a bound
    // socket without a listener, which is the stale case and would be taken over.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);

    // The child binds where the application listens, then listens as another user: that is
    // the identity a connecting start sees. It answers "ok" to whatever it is sent. Exit
    // status: 0 nothing was sent to it, 1 it was handed the arguments.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        // After the bind, since the other user can't enter the folder, and before listen, since
        // the kernel records the peer's identity at that call.
        becomeOtherUser();
        if (::listen(listener, 4) != 0)
            ::_exit(3);
        (void)::write(ready[1], "r", 1);
        const int fd = ::accept(listener, nullptr, nullptr);
        pollfd wait{fd, POLLIN, 0};
        char got[64];
        // A start that hangs up without sending makes read return zero, and silence runs out after
        // ten seconds; both count as nothing handed over.
        if (::poll(&wait, 1, 10000) != 1 || ::read(fd, got, sizeof got) <= 0)
            ::_exit(0);
        (void)::write(fd, "ok\n", 3);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child listens. This process has closed its own writing end, so if the child
    // dies first the read returns zero and the test fails here without hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    SingleInstance start(socketFile, 2000);
    // Busy, the same answer as for a hung copy: the start neither hands over its arguments nor
    // takes the socket's place.
    EXPECT_EQ(start.claim({"tidewick://history"}, "/"), SingleInstance::Role::busy);
    EXPECT_EQ(waitForChild(child), 0);
}

}  // namespace
}  // namespace tidewick::app
