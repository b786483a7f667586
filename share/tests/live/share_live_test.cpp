// The share program as the file manager starts it, beside the application (its model over a live
// engine, its automation front ends on the private session bus) and another device (a live
// engine): keys typed into the sheet's window pick the device, the request reaches the
// application, whose picker is confirmed here as the user would, and the files arrive whole.
// Escape cancels and leaves nothing staged; items that cannot be sent say so.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>

#include <unistd.h>

#include <fstream>

#include "app/automation/automation_front_ends.h"
#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/tests/live_model_fixture.h"
#include "kit/automation/device_snapshot.h"
#include "kit/common/tests/command_output.h"
#include "kit/foundations/paths.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

std::string sha256Of(const fs::path& file) {
    return tidewick::testing::commandOutput("sha256sum '" + file.string() + "'").substr(0, 64);
}

// Beside the application: this program lives in <build>/share/tests/live.
fs::path shareProgram() {
    return fs::read_symlink("/proc/self/exe")
               .parent_path()
               .parent_path()
               .parent_path()
               .parent_path() /
           "app" / "tidewick-share";
}

struct SheetRun {
    int status = -1;
    std::string err;
};

// Starts the share program with `arguments`, types `keys` into its window once it shows its
// content, and waits for it to end.
SheetRun runSheet(const QStringList& arguments, const std::string& keys) {
    QProcess sheet;
    sheet.start(QString::fromStdString(shareProgram().string()), arguments);
    EXPECT_TRUE(sheet.waitForStarted(20000));
    // The window is there, then its rows are read (once a second at most) and drawn.
    auto window = tidewick::testing::commandOutput(
        // A search that meets a window being destroyed ends with an X error: search again.
        "for i in $(seq 600); do w=$(xdotool search --onlyvisible --pid " +
        std::to_string(sheet.processId()) +
        " --name 'Send with Tidewick' 2>/dev/null | head -1); [ -n \"$w\" ] && break; sleep 0.1;"
        " done; echo \"$w\"");
    while (!window.empty() && window.back() == '\n')
        window.pop_back();
    EXPECT_FALSE(window.empty());
    testing::processEventsUntil([] { return false; }, 3);
    tidewick::testing::runCommand("xdotool windowfocus " + window +
                                  " && sleep 0.5 && xdotool key " + keys);
    SheetRun run;
    testing::processEventsUntil([&] { return sheet.state() == QProcess::NotRunning; }, 60);
    sheet.waitForFinished(5000);
    run.status = sheet.exitStatus() == QProcess::NormalExit ? sheet.exitCode() : -1;
    run.err = sheet.readAllStandardError().toStdString();
    return run;
}

int entriesIn(const fs::path& folder) {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

TEST(ShareLive, FromTheFileManager) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs on an X display (share_live_xvfb)";
    testing::LiveModelFixture f(53717);
    if (!f.lan.ready() || !tidewick::testing::haveTool("sha256sum") ||
        !tidewick::testing::haveTool("xdotool"))
        GTEST_SKIP() << "needs root, `ip netns`, sha256sum and xdotool: " << f.lan.error();
    tidewick::testing::ScratchFolder gardenFolder("share-garden");
    app::testing::LanEngine garden(f.lan, gardenFolder.path(), f.port + 1, "Garden Laptop",
                                   "ThinkPad");

    AppModel model(f.environment());
    ASSERT_NO_FATAL_FAILURE(testing::startWithPeer(model, f, f.port + 1));

    // The application's side: a request for the device chosen in the sheet goes straight to it.
    std::vector<SendPickerRequest> pickers;
    std::vector<std::string> alerts;
    AutomationFrontEnds automation(
        model,
        [&](SendPickerRequest request, std::optional<fs::path>) { pickers.push_back(request); },
        [&](const QString& title, const QString& message) {
            alerts.push_back(title.toStdString() + " | " + message.toStdString());
        },
        [] {});
    automation.start();
    const auto container = TidewickPaths::groupContainer();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            const auto snapshot = DeviceSnapshot::read(container / "devices.json");
            return snapshot && !snapshot->devices.empty() && snapshot->devices.front().isNearby;
        },
        60));
    EXPECT_EQ(fs::status(container).permissions() & fs::perms::mask, fs::perms::owner_all);

    // A photo in the temporary folder (copied to staging first) and a document kept in place.
    tidewick::testing::ScratchFolder temporary("share-live");
    const auto photo = temporary.path() / "a.jpg";
    testing::writeScratchBytes(photo, 3 << 20, 11);
    // Under the user's home: never under a temporary folder (the checkout may lie in one).
    const char* user = std::getenv("HOME");
    const auto documents = fs::path(user && *user ? user : "/root") /
                           (".tidewick-share-documents-" + std::to_string(::getpid()));
    fs::create_directories(documents);
    struct Remove {
        fs::path folder;
        ~Remove() { fs::remove_all(folder); }
    } removeDocuments{documents};
    const auto document = documents / "b.pdf";
    testing::writeScratchBytes(document, 700'000, 12);

    const auto sent = runSheet(
        {QString::fromStdString(photo.string()), QString::fromStdString(document.string())},
        "Down Return");
    EXPECT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            return fs::exists(garden.inbox / "a.jpg") && fs::exists(garden.inbox / "b.pdf") &&
                   sha256Of(garden.inbox / "a.jpg") == sha256Of(photo) &&
                   sha256Of(garden.inbox / "b.pdf") == sha256Of(document);
        },
        120))
        << (alerts.empty() ? std::string() : alerts.front());
    EXPECT_TRUE(pickers.empty());
    EXPECT_TRUE(alerts.empty());
    // The photo's staged copy goes once the transfer is over.
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return entriesIn(container / "Handoff" / "Files") == 0; }, 60));

    // Escape: the cancelled status, nothing new staged, no request.
    const auto staged = entriesIn(container / "Handoff" / "Files");
    const auto other = temporary.path() / "c.txt";
    std::ofstream(other) << "not this one";
    const auto cancelled = runSheet({QString::fromStdString(other.string())}, "Escape");
    EXPECT_EQ(cancelled.status, 125) << cancelled.err;
    EXPECT_EQ(entriesIn(container / "Handoff" / "Files"), staged);
    EXPECT_EQ(entriesIn(container / "Handoff" / "Requests"), 0);

    // Nothing that can be sent: a missing path and a socket, each named on standard error.
    const auto socket = temporary.path() / "s.sock";
    tidewick::testing::runCommand(
        "python3 -c \"import socket; s=socket.socket(socket.AF_UNIX); s.bind('" + socket.string() +
        "')\"");
    const auto nothing = runSheet(
        {QStringLiteral("/nonexistent/x.jpg"), QString::fromStdString(socket.string())}, "Escape");
    EXPECT_EQ(nothing.status, 125);
    EXPECT_NE(nothing.err.find("skipped \u201c/nonexistent/x.jpg\u201d: No such file or directory"),
              std::string::npos)
        << nothing.err;
    EXPECT_NE(nothing.err.find("s.sock\u201d: not a file or a folder"), std::string::npos)
        << nothing.err;
    EXPECT_TRUE(pickers.empty());
    automation.stop();
}

}  // namespace
}  // namespace tidewick::app
