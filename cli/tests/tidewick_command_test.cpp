// Runs the built "tidewick" program against a control-socket server in this process.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "kit/automation/command_line.h"
#include "kit/automation/command_line_install.h"
#include "kit/automation/control_socket.h"
#include "kit/common/tests/command_output.h"
#include "kit/foundations/paths.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using testing::runCommand;

// <build>/cli/tests/cli_tests runs <build>/cli/tidewick.
fs::path toolPath() {
    // Reading the /proc/self/exe link gives this test program's real path whatever the working
    // directory is.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tidewick";
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Gives each test a temporary folder of its own, which is the tool's working directory and holds
// its data home. Tests that don't call startServer() have no server on the socket there, which the
// exit code 7 of a plain "devices" relies on.
class TidewickCommandTest : public ::testing::Test {
protected:
    TidewickCommandTest() {
        // mkdtemp writes the chosen letters over the X's, so the name has to be a writable array
        // and not a string literal.
        char name[] = "/tmp/twk-cli-XXXXXX";
        folder_ = ::mkdtemp(name);
        // The product finds its socket under $XDG_DATA_HOME; the tool is started with the same.
        const char* previous = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer getenv returned. The optional
        // keeps "unset" apart from "set to nothing", so that the destructor can restore either.
        if (previous)
            previousDataHome_ = previous;
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    }
    ~TidewickCommandTest() override {
        // The server goes first. Members are destroyed in reverse order of declaration, so without
        // this mutex_, requests_ and devices_ would be gone before server_, whose handler uses
        // them.
        server_.reset();
        if (previousDataHome_)
            ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Runs the tool in the temporary folder with `arguments` (each quoted), `input` on its
    // standard input.
    // `tool` is the built one unless given.
    ToolRun tidewick(const std::vector<std::string>& arguments, const std::string& input = "",
                     const fs::path& tool = toolPath()) {
        // Builds: cd folder && printf %s input | XDG_DATA_HOME=data tool arguments 2>file. The
        // pipe binds tighter than &&, so the tool runs in the folder, and a pipeline's status is
        // that of its last command, the tool. printf %s passes the input on unchanged, with no
        // newline added and no percent sign interpreted.
        std::string command = "cd " + CLIInstall::shellQuote(folder_.string()) + " && printf %s " +
                              CLIInstall::shellQuote(input) + " | XDG_DATA_HOME=" +
                              CLIInstall::shellQuote((folder_ / "data").string()) + " " +
                              CLIInstall::shellQuote(tool.string());
        for (const auto& argument : arguments)
            command += " " + CLIInstall::shellQuote(argument);
        // Errors go through a file to stay apart from standard output. Each run overwrites it, so
        // it is read back before returning.
        const auto errors = folder_ / "stderr.txt";
        command += " 2>" + CLIInstall::shellQuote(errors.string());
        auto result = runCommand(command);
        ToolRun run;
        run.status = result.status;
        run.out = std::move(result.output);
        run.err = readFile(errors);
        return run;
    }

    // ping: pong. devices: two devices. send: the answer the device name asks for.
    void startServer() {
        // The request and the connection are taken by value because a coroutine keeps its
        // parameters in its own frame; references could dangle once it is suspended.
        auto handler = [this](ControlRequest request,
                              std::shared_ptr<ControlConnection> connection) -> asio::awaitable<void> {
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(request);
            }
            if (request.command == ControlRequest::Command::devices) {
                ControlEvent event{ControlEvent::Kind::devices};
                event.devices = devices_;
                connection->emit(event);
                co_return;
            }
            const auto device = request.device.value_or("");
            if (device == "Nobody") {
                connection->emit(ControlEvent::error("No device matches \u201cNobody\u201d.", CLIExitCode::deviceNotFound));
                co_return;
            }
            ControlEvent status{ControlEvent::Kind::status};
            status.message = "Waiting for " + device + " to accept\u2026";
            connection->emit(status);
            if (device == "Vanishing")
                co_return;  // the application's side closes with no final event
            if (device == "Slow") {
                connection->emit(ControlEvent::error("Slow didn't accept in time.", CLIExitCode::timedOut));
                co_return;
            }
            ControlEvent progress{ControlEvent::Kind::progress};
            progress.fraction = 0.42;
            connection->emit(progress);
            // A refusal also ends in a finished event, not an error: "Declining" differs from a
            // success by its message and by the exit code, 4 instead of 0.
            ControlEvent finished{ControlEvent::Kind::finished};
            finished.message = device == "Declining" ? "Declining declined." : "Sent it to " + device + ".";
            finished.exitCode = device == "Declining" ? 4 : 0;
            connection->emit(finished);
        };
        server_ = std::make_unique<ControlSocketServer>(TidewickPaths::controlSocket(), handler, runtime_.executor());
        server_->start();
    }

    std::vector<ControlRequest> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }

    fs::path folder_;
    std::optional<std::string> previousDataHome_;
    Runtime runtime_{2};
    std::unique_ptr<ControlSocketServer> server_;
    std::mutex mutex_;
    std::vector<ControlRequest> requests_;
    std::vector<ControlDevice> devices_{{"Pixel 9", "Pixel 9 Pro", "192.168.1.7", "ab12cd", true},
                                        {"Desk/Top", std::nullopt, "192.168.1.9", "ef34", false}};
};

TEST_F(TidewickCommandTest, PrintsTheHelpTextAndTheVersion) {
    const std::string help = std::string(CLIArguments::helpText) + "\n";
    // The first element spells out its type because the loop deduces the list's element type from
    // it; a bare {"-h"} gives nothing to deduce. The last two cases show -h winning after a
    // subcommand, even in a send with nothing to send.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"help"},
                                                      {"-h"},
                                                      {"--help"},
                                                      {"devices", "-h"},
                                                      {"send", "--to", "X", "-h"}}) {
        const auto run = tidewick(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, help);
        EXPECT_EQ(run.err, "");
    }
    // The comparison above has the same constant on both sides, so an edited text would still pass
    // it. This count, 868 bytes of text and the newline, catches a change of length.
    EXPECT_EQ(tidewick({"help"}).out.size(), 869u);
    // Nothing asked is a usage mistake, told where errors go.
    const auto bare = tidewick({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, help);

    const auto version = tidewick({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("tidewick ")) << version.out;
}

TEST_F(TidewickCommandTest, UsageErrorsAndAMissingApplicationHaveTheirExitCodes) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // No server runs here, yet the first five cases end with 1 or 2 and not 7: mistakes in the
    // arguments and missing files are reported before the application is needed. Only the valid
    // "devices" gets as far as 7.
    const Case cases[] = {
        {{"sned"}, 2, "Unknown command \u201csned\u201d. Try \u201ctidewick help\u201d.\n"},
        {{"send", "photo.jpg"}, 2,
         "Say which device with --to, for example: tidewick send --to \"Pixel 9\" photo.jpg\n"},
        {{"send", "--to", "Pixel", "--timeout", "soon", "a"}, 2, "--timeout needs a number of seconds.\n"},
        {{"devices", "--all"}, 2, "Unknown option for devices: --all\n"},
        {{"send", "--to", "Pixel", "missing.jpg"}, 1, "No such file or folder: missing.jpg\n"},
        {{"devices"}, 7, "Tidewick isn't running and couldn't be started. Open it and try again.\n"},
    };
    // A copy of the tool with no application beside it or on the search path, so that it cannot
    // start one.
    const auto alone = folder_ / "alone" / "tidewick";
    fs::create_directories(alone.parent_path());
    fs::copy_file(toolPath(), alone);
    // Kept as a string of its own because the setenv below may overwrite what getenv points at.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
    for (const auto& test : cases) {
        const auto run = tidewick(test.arguments, "", alone);
        EXPECT_EQ(run.status, test.status) << test.arguments.front();
        EXPECT_EQ(run.err, test.err);
        EXPECT_EQ(run.out, "");
    }
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(TidewickCommandTest, ListsDevicesFromTheApplication) {
    startServer();
    const auto json = tidewick({"devices", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The second device has no model, so its object leaves the key out rather than holding a null.
    EXPECT_EQ(json.out,
              "[{\"alias\":\"Pixel 9\",\"fingerprint\":\"ab12cd\",\"host\":\"192.168.1.7\",\"model\":\"Pixel 9 Pro\","
              "\"trusted\":true},{\"alias\":\"Desk/Top\",\"fingerprint\":\"ef34\",\"host\":\"192.168.1.9\","
              "\"trusted\":false}]\n");
    EXPECT_EQ(jsonValue<std::vector<ControlDevice>>(parseJson(json.out)), devices_);

    const auto table = tidewick({"list"});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, CLIArguments::formatDevices(devices_) + "\n");

    // The handler copies devices_ for each request, so the next run sees the empty list without a
    // new server. The plain form prints a sentence, while --json still prints an array.
    devices_.clear();
    EXPECT_EQ(tidewick({"devices"}).out, "No devices nearby.\n");
    EXPECT_EQ(tidewick({"devices", "--json"}).out, "[]\n");

    const auto sent = requests();
    // One request for each of the four runs. The first came from --json and carries no trace of
    // it: the tool does the formatting itself.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (ControlRequest{ControlRequest::Command::devices, std::nullopt, {}, std::nullopt, false,
                                       std::nullopt}));
}

TEST_F(TidewickCommandTest, SendsFilesAndTextAndExitsAsTheApplicationSays) {
    startServer();
    fs::create_directories(folder_ / "docs");
    std::ofstream(folder_ / "docs" / "a b.txt") << "a";
    std::ofstream(folder_ / "photo.jpg") << "p";

    // The paths are relative to the folder the tool runs in. The check at the end expects them
    // absolute and with "docs/.." resolved, since the receiving side has a working directory of
    // its own.
    const auto files = tidewick({"send", "--to", "Pixel", "--timeout", "30", "docs/../photo.jpg", "docs"});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(files.out, "Sent it to Pixel.\n");
    EXPECT_EQ(files.err, "Waiting for Pixel to accept\u2026\nSending\u2026 42%\n");

    const auto text = tidewick({"send", "--to", "Pixel", "--no-wait", "--text", "-"}, "hello /there\n");
    EXPECT_EQ(text.status, 0) << text.err;

    struct Case {
        std::string device;
        int status;
        std::string lastError;
    };
    // "Declining" has the progress line last, as its refusal isn't written to standard error after
    // it. "Vanishing" gets no final event, so the tool supplies both the message and the 7 itself.
    const Case cases[] = {
        {"Declining", 4, "Sending\u2026 42%\n"},
        {"Slow", 5, "Slow didn't accept in time.\n"},
        {"Nobody", 3, "No device matches \u201cNobody\u201d.\n"},
        {"Vanishing", 7, "Tidewick closed the connection.\n"},
    };
    for (const auto& test : cases) {
        const auto run = tidewick({"send", "--to", test.device, "photo.jpg"});
        EXPECT_EQ(run.status, test.status) << test.device;
        EXPECT_TRUE(run.err.ends_with(test.lastError)) << run.err;
    }

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], (ControlRequest{ControlRequest::Command::send, "Pixel",
                                       {(folder_ / "photo.jpg").string(), (folder_ / "docs").string()},
                                       std::nullopt, true, 30.0}));
    // The newline at the end of the input is dropped, --no-wait turns the wait flag off, and with
    // no --timeout the request carries 120 seconds.
    EXPECT_EQ(sent[1], (ControlRequest{ControlRequest::Command::send, "Pixel", {}, "hello /there", false, 120.0}));
}

TEST_F(TidewickCommandTest, RunsFromAUserCommandFolderLink) {
    // The link the application makes in ~/.local/bin: the tool runs through it from the search path.
    const auto home = folder_ / "home";
    // The home is inside the temporary folder, so the user's real command folder isn't touched.
    // Nothing here creates it, so link() has to make the missing folders.
    const auto link = CLIInstall::userDirectory(home.string()) + "/" + std::string(CLIInstall::commandName);
    CLIInstall::link(link, toolPath().string());
    EXPECT_EQ(CLIInstall::state(link, toolPath().string()), CLIInstall::LinkState::installed());
    // The link's folder comes first on the search path, so the bare name finds it ahead of an
    // installed tidewick. Help needs no server, so none is started.
    const auto run = runCommand("PATH=" + CLIInstall::shellQuote(CLIInstall::userDirectory(home.string())) +
                                ":/usr/bin:/bin tidewick help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, std::string(CLIArguments::helpText) + "\n");
}

}  // namespace
}  // namespace tidewick
