// The "tidewick" command: parses its arguments, sends one request to the running application
// over the control socket and prints what comes back. Its exit status is the one the application
// names (see the help text).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kit/automation/command_line.h"
#include "kit/automation/control_socket.h"
#include "kit/foundations/paths.h"

namespace tidewick {
namespace {

int code(CLIExitCode value) {
    return rawValue(value);
}

void printLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Progress on standard error: redrawn in place on a terminal, one line per new percentage
// otherwise.
class ProgressPrinter {
public:
    ProgressPrinter() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressPrinter() { finishLine(); }

    void show(double fraction) {
        auto line = CLIArguments::progressLine(fraction);
        if (line == last_)
            return;
        last_ = line;
        if (terminal_) {
            std::fprintf(stderr, "\r%s", line.c_str());
            std::fflush(stderr);
            inLine_ = true;
        } else {
            printLine(stderr, line);
        }
    }
    void finishLine() {
        if (inLine_)
            std::fputc('\n', stderr);
        inLine_ = false;
    }

private:
    bool terminal_;
    bool inLine_ = false;
    std::string last_;
};

bool notListening(const ControlSocketError& error) {
    return error.kind() == ControlSocketError::Kind::system &&
           (error.errorNumber() == ENOENT || error.errorNumber() == ECONNREFUSED);
}

// The application beside this tool: in the build tree "app/tidewick-app" next to "cli/", when
// installed "bin/tidewick-app" above "libexec/tidewick/"; else whatever the search path finds.
std::string applicationProgram() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto folder = self.parent_path();
        for (const auto& candidate : {folder.parent_path() / "app" / "tidewick-app",
                                      folder.parent_path().parent_path() / "bin" / "tidewick-app"}) {
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
    }
    return "tidewick-app";
}

// Starts the application without its window, detached from this tool. False when it could not
// be started at all (no program, or exec failed).
bool startApplication(pid_t& started) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const auto program = applicationProgram();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        const char* arguments[] = {program.c_str(), "--autostart", nullptr};
        ::execvp(program.c_str(), const_cast<char* const*>(arguments));
        const int failure = errno;
        (void)!::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int failure = 0;
    const auto got = ::read(report[0], &failure, sizeof failure);
    ::close(report[0]);
    started = child;
    return got <= 0;  // the pipe closed on a successful exec
}

// A client, or none: `failed` when the socket answered with something other than "nobody
// listens" (which is said on standard error).
std::unique_ptr<ControlSocketClient> tryConnect(const std::filesystem::path& path, bool& failed) {
    try {
        return std::make_unique<ControlSocketClient>(path);
    } catch (const ControlSocketError& error) {
        if (!notListening(error)) {
            printLine(stderr, std::string("Couldn't reach Tidewick: ") + error.what());
            failed = true;
        }
        return nullptr;
    }
}

std::unique_ptr<ControlSocketClient> connectToApplication() {
    const auto path = TidewickPaths::controlSocket();
    bool failed = false;
    if (auto client = tryConnect(path, failed); client || failed)
        return client;
    pid_t started = 0;
    if (!startApplication(started)) {
        printLine(stderr, "Tidewick isn't running and couldn't be started. Open it and try again.");
        return nullptr;
    }
    printLine(stderr, "Opening Tidewick in the background\u2026");
    // Until its control socket answers; an application that ends before that has failed.
    for (int attempt = 0; attempt < 150; ++attempt) {
        ::usleep(200'000);
        if (auto client = tryConnect(path, failed); client || failed)
            return client;
        int status = 0;
        if (::waitpid(started, &status, WNOHANG) == started) {
            printLine(stderr, "Tidewick couldn't start. Open it and try again.");
            return nullptr;
        }
    }
    printLine(stderr, "Tidewick didn't answer in time. Open it and try again.");
    return nullptr;
}

// The exit status an event names; codes the tool does not know count as a failure.
int exitStatus(const ControlEvent& event, CLIExitCode otherwise) {
    if (!event.exitCode)
        return code(otherwise);
    return exitCodeFromRaw(*event.exitCode) ? *event.exitCode : code(CLIExitCode::failed);
}

// Sends the request and follows the answer until its final event.
int converse(const ControlRequest& request, bool json) {
    auto client = connectToApplication();
    if (!client)
        return code(CLIExitCode::unavailable);
    ProgressPrinter progress;
    try {
        client->send(request);
        for (;;) {
            std::optional<ControlEvent> event;
            try {
                event = client->nextEvent();
            } catch (const JsonError&) {
                continue;  // a line of a newer application that this tool does not know
            }
            if (!event) {
                progress.finishLine();
                printLine(stderr, ControlSocketError::closed().what());
                return code(CLIExitCode::unavailable);
            }
            switch (event->kind) {
            case ControlEvent::Kind::status:
                if (event->message) {
                    progress.finishLine();
                    printLine(stderr, *event->message);
                }
                break;
            case ControlEvent::Kind::progress:
                progress.show(event->fraction.value_or(0));
                break;
            case ControlEvent::Kind::devices: {
                const auto devices = event->devices.value_or(std::vector<ControlDevice>{});
                if (json) {
                    Json list = Json::array();
                    for (const auto& device : devices)
                        list.push_back(device);
                    printLine(stdout, writeJson(list, JsonStyle::sorted));
                } else {
                    printLine(stdout, CLIArguments::formatDevices(devices));
                }
                return code(CLIExitCode::success);
            }
            case ControlEvent::Kind::pong:
                return code(CLIExitCode::success);
            case ControlEvent::Kind::finished:
                progress.finishLine();
                if (event->message)
                    printLine(stdout, *event->message);
                return exitStatus(*event, CLIExitCode::success);
            case ControlEvent::Kind::error:
                progress.finishLine();
                printLine(stderr, event->message.value_or("Tidewick couldn't do that."));
                return exitStatus(*event, CLIExitCode::failed);
            }
        }
    } catch (const std::exception& error) {
        progress.finishLine();
        printLine(stderr, error.what());
        return code(CLIExitCode::unavailable);
    }
}

int listDevices(bool json) {
    ControlRequest request;
    request.command = ControlRequest::Command::devices;
    return converse(request, json);
}

int send(const CLISendOptions& options) {
    ControlRequest request;
    request.command = ControlRequest::Command::send;
    request.device = options.device;
    request.wait = options.wait;
    request.acceptTimeout = options.timeout;
    if (options.text) {
        std::string text = *options.text;
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            if (text.ends_with('\n'))
                text.pop_back();  // the line end that echo and here-strings add
            if (text.empty()) {
                printLine(stderr, "--text is empty.");
                return code(CLIExitCode::usage);
            }
        }
        request.text = std::move(text);
    } else {
        std::error_code error;
        const auto cwd = std::filesystem::current_path(error);
        if (error) {
            printLine(stderr, "Couldn't read the current folder: " + error.message());
            return code(CLIExitCode::failed);
        }
        for (const auto& file : options.files) {
            auto path = CLIArguments::absolutePath(file, cwd.string());
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
                printLine(stderr, "No such file or folder: " + file);
                return code(CLIExitCode::failed);
            }
            request.paths.push_back(std::move(path));
        }
    }
    return converse(request, false);
}

int run(const std::vector<std::string>& arguments) {
    // Nothing asked is a usage mistake: the help goes where errors go, and scripts see it fail.
    if (arguments.empty()) {
        printLine(stderr, CLIArguments::helpText);
        return code(CLIExitCode::usage);
    }
    std::optional<CLICommand> parsed;
    try {
        parsed = CLIArguments::parse(arguments);
    } catch (const CLIUsageError& error) {
        printLine(stderr, error.description());
        return code(CLIExitCode::usage);
    }
    const CLICommand& command = *parsed;
    if (std::holds_alternative<CLICommand::Help>(command.value)) {
        printLine(stdout, CLIArguments::helpText);
        return code(CLIExitCode::success);
    }
    if (std::holds_alternative<CLICommand::Version>(command.value)) {
        printLine(stdout, "tidewick " TIDEWICK_VERSION);
        return code(CLIExitCode::success);
    }
    if (const auto* devices = std::get_if<CLICommand::Devices>(&command.value))
        return listDevices(devices->json);
    return send(std::get<CLISendOptions>(command.value));
}

}  // namespace
}  // namespace tidewick

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return tidewick::run(arguments);
}
