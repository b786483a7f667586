// A live browser link on 127.0.0.1 for the page's browser test. It prints {"url": ...} once the
// link listens, then takes one command per line on standard input and answers each with one
// JSON line:
//   snapshot          the visitors and upload batches
//   allow ID | block ID           a visitor of a share link
//   accept ID | decline ID        an upload batch of a receive link
//   advance SECONDS   moves the link's clock on (expiry without waiting for it)
// End of input stops the link.
//
// Arguments: --mode share|receive  --name TEXT  [--pin DIGITS]  [--ask-first]
//            [--expiry once|tenMinutes|untilClosed]  [--folder DIR]  [--chunk-size BYTES]  [FILE...]

#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kit/browserlink/secrets.h"
#include "kit/browserlink/server.h"
#include "kit/common/json.h"
#include "kit/common/timestamp.h"

namespace {

using namespace tidewick;

// The values used where no argument is given. The default expiry keeps the link open, so a test
// has to ask for one that ends it.
struct LinkRunnerSettings {
    BrowserLinkMode mode = BrowserLinkMode::share;
    std::string name = "Studio";
    BrowserLinkOptions options{.expiry = BrowserLinkExpiry::untilClosed, .pin = std::nullopt, .askFirst = false};
    std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::uint64_t chunkSize = BrowserLinkEngine::uploadChunkSize;
    std::vector<std::filesystem::path> files;
};

// Writes to standard error, because standard output carries only the JSON lines. Exit status 2
// marks wrong arguments, 1 a link that could not listen.
[[noreturn]] void linkRunnerUsage(const std::string& why) {
    std::cerr << "link_runner: " << why << "\n";
    std::exit(2);
}

// Reads the arguments once from left to right. A repeated option replaces its earlier value, while
// arguments without a leading "--" add up as files in their order.
LinkRunnerSettings parseLinkRunnerArguments(int argc, char** argv) {
    LinkRunnerSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves the index past it. For "--pin 1234" the index goes to
        // "1234", and the loop then continues behind it, so the digits are not taken for a file.
        // The value may itself begin with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                linkRunnerUsage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--mode") {
            const auto mode = fromRaw<BrowserLinkMode>(value());
            if (!mode)
                linkRunnerUsage("unknown mode");
            settings.mode = *mode;
        } else if (arg == "--name") {
            settings.name = value();
        } else if (arg == "--pin") {
            settings.options.pin = value();
        } else if (arg == "--ask-first") {
            settings.options.askFirst = true;
        } else if (arg == "--expiry") {
            const auto expiry = fromRaw<BrowserLinkExpiry>(value());
            if (!expiry)
                linkRunnerUsage("unknown expiry");
            settings.options.expiry = *expiry;
        } else if (arg == "--folder") {
            settings.folder = value();
        } else if (arg == "--chunk-size") {
            settings.chunkSize = std::stoull(value());
        } else if (arg.starts_with("--")) {
            linkRunnerUsage("unknown option " + arg);
        } else {
            settings.files.emplace_back(arg);
        }
    }
    return settings;
}

Json linkRunnerSnapshot(const BrowserLinkSnapshot& snapshot) {
    // Both tables are indexed by the numeric value of an enum, so their order must follow it. A
    // new enumerator needs a name here, or the index runs past the end.
    static const char* const accessNames[] = {"pending", "allowed", "blocked"};
    static const char* const stateNames[] = {"failed", "waiting", "receiving", "finished", "declined", "cancelled"};
    Json visitors = Json::array();
    for (const auto& visitor : snapshot.visitors)
        visitors.push_back({{"id", visitor.id},
                            {"name", visitor.name},
                            {"access", accessNames[static_cast<int>(visitor.access)]}});
    Json uploads = Json::array();
    for (const auto& batch : snapshot.uploads) {
        Json saved = Json::array();
        for (const auto& path : batch.savedFiles)
            saved.push_back(path.string());
        uploads.push_back({{"id", batch.id},
                           {"state", stateNames[static_cast<int>(batch.state.kind)]},
                           {"savedFiles", saved}});
    }
    return {{"visitors", visitors}, {"uploads", uploads}, {"isExpired", snapshot.isExpired}};
}

}  // namespace

// Two threads share the work: one runs the link's event loop, while this one reads commands and
// prints answers.
int main(int argc, char** argv) {
    const LinkRunnerSettings settings = parseLinkRunnerArguments(argc, argv);
    asio::io_context context;
    // Keeps run() from returning while nothing is queued yet, which would end the thread before
    // the link starts.
    auto work = asio::make_work_guard(context);
    std::thread thread([&] { context.run(); });

    // Written by this thread and read through the clock function on whichever thread the engine
    // uses it, hence atomic. It is captured by reference, so it has to outlive the event loop.
    std::atomic<double> clockOffset{0};
    auto now = [&clockOffset] { return wallClockNow() + std::chrono::duration<double>(clockOffset.load()); };
    auto queue = std::make_shared<AsioLinkQueue>(context.get_executor());
    auto engine = BrowserLinkEngine::make(settings.mode, settings.name, BrowserLinkFileCatalog::files(settings.files),
                                          settings.options, settings.folder, BrowserLinkSecrets::token(24), queue,
                                          settings.chunkSize, now);
    auto server = std::make_shared<BrowserLinkServer>(engine, BrowserLinkInterface{"lo", "127.0.0.1", "255.0.0.0"},
                                                      context.get_executor());
    std::promise<BrowserLinkServer::Result> started;
    // The completion runs on the event loop's thread. The promise carries the result over, and
    // this thread blocks until it is there.
    server->start([&](BrowserLinkServer::Result result) { started.set_value(std::move(result)); });
    const auto result = started.get_future().get();
    int status = 0;
    if (const auto* url = std::get_if<std::string>(&result)) {
        // std::endl flushes, which matters when the reader waits for the line at the other end of
        // a pipe.
        std::cout << Json{{"url", *url}}.dump() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            // Splits at the first space only: "advance 600" gives "advance" and "600". Without a
            // space, the whole line is the command and the argument is empty.
            const auto space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
            // Stands for commands that return nothing to print. It says that the command was
            // recognised, not that the given ID exists.
            Json answer = {{"ok", true}};
            // "advance" adds to the offset, so steps of 60 and 30 seconds put the link's clock 90
            // ahead. Only the clock function changes; timers of the event loop still run in real
            // time.
            if (command == "snapshot")
                answer = linkRunnerSnapshot(engine->currentSnapshot());
            else if (command == "allow")
                engine->allow(argument);
            else if (command == "block")
                engine->block(argument);
            else if (command == "accept")
                engine->acceptUpload(argument);
            else if (command == "decline")
                engine->declineUpload(argument);
            else if (command == "advance")
                clockOffset = clockOffset.load() + std::stod(argument);
            else
                answer = {{"ok", false}, {"error", "unknown command"}};
            std::cout << answer.dump() << std::endl;
        }
    } else {
        std::cerr << "link_runner: cannot listen: " << std::get<std::error_code>(result).message() << "\n";
        status = 1;
    }
    // Also runs after a failed start, where there is no listener and just the engine is stopped.
    // It must come before the event loop is stopped, because closing the listener waits for a job
    // on that loop.
    server->stop();
    // Delayed jobs of the stopped link (a long poll's timeout) would hold the loop for up to 25 s.
    work.reset();
    context.stop();
    // Joined before the locals go out of scope, since jobs on that thread use them and destroying
    // a joinable thread ends the program.
    thread.join();
    return status;
}
