// The browser link's routes and upload batches as browsers reach them: an engine on a hand-driven
// queue, connections played in process. The first byte sets the link up (sharing two files or
// receiving, a PIN, asking first); then each step opens a connection with a request, feeds more
// bytes to an open one or ends its sending, moves the clock, or has the user allow a visitor,
// block one or accept the newest batch. In a request "@T" stands for the link's secret path
// segment and "@S" for the newest batch's ID.

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/browserlink/engine.h"
#include "kit/browserlink/tests/scripted_connection.h"

using namespace tidewick;

namespace {

constexpr std::string_view kToken = "TOKEN4567890abcdefghijklmnopqrst";
const char* const kAddresses[] = {"10.0.0.5", "10.0.0.6", "fe80::2", "127.0.0.1"};

// The files a sharing link offers: written once, the same in every run.
std::vector<BrowserLinkFile> sharedFiles() {
    static const auto folder = [] {
        const auto path = fuzz::scratchFolder() / "shared";
        std::filesystem::create_directories(path / "Trip");
        fuzz::writeFile(path / "a.txt", "hello, browser");
        fuzz::writeFile(path / "Trip" / "9.jpg", std::string(3000, '\xFF'));
        return path;
    }();
    return {{"f1", folder / "a.txt", "a.txt", 14, timestampFromUnix(1'700'000'000), "text/plain"},
            {"f2", folder / "Trip" / "9.jpg", "Trip/9.jpg", 3000, timestampFromUnix(1'600'000'000),
             "image/jpeg"}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const auto setup = input.byte();
    const auto mode = (setup & 1) ? BrowserLinkMode::receive : BrowserLinkMode::share;
    BrowserLinkOptions options;
    options.expiry = static_cast<BrowserLinkExpiry>((setup >> 1) % 3);
    if (setup & 8)
        options.pin = "4321";
    options.askFirst = (setup & 16) != 0;

    auto queue = std::make_shared<ManualLinkQueue>();
    auto engine = BrowserLinkEngine::make(
        mode, "Studio",
        mode == BrowserLinkMode::share ? sharedFiles() : std::vector<BrowserLinkFile>{}, options,
        fuzz::freshFolder("browserlink"), std::string(kToken), queue, 1 + (setup >> 5) * 3,
        [queue] { return timestampFromUnix(1'000'000) + queue->now(); });
    BrowserLinkSnapshot snapshot;
    engine->setOnChange([&](const BrowserLinkSnapshot& changed) { snapshot = changed; });
    queue->runUntilIdle();

    std::vector<std::shared_ptr<browserlink_test::ScriptedConnection>> connections;
    for (int steps = 0; !input.empty() && steps < 48; ++steps) {
        const auto op = input.byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2:
            case 3: {
                std::string request(input.text(input.number()));
                fuzz::replaceAll(request, "@T", kToken);
                fuzz::replaceAll(request, "@S",
                                 snapshot.uploads.empty() ? "" : snapshot.uploads.back().id);
                auto connection = std::make_shared<browserlink_test::ScriptedConnection>(
                    queue, kAddresses[(op >> 4) % std::size(kAddresses)]);
                engine->accept(connection);
                queue->runUntilIdle();
                connection->feed(request);
                if (op & 8)
                    connection->finishSending();
                if (connections.size() < 8)
                    connections.push_back(std::move(connection));
                break;
            }
            case 4:
                if (!connections.empty()) {
                    auto& connection = connections[input.byte() % connections.size()];
                    const auto more = input.text(input.byte());
                    if (op & 0x80)
                        connection->finishSending();
                    else if (op & 0x40)
                        connection->fail();
                    else
                        connection->feed(more);
                }
                break;
            case 5:
                queue->advance(Seconds(input.byte() * 8.0));
                queue->runUntilIdle();
                break;
            case 6:
                if (!snapshot.visitors.empty()) {
                    const auto id = snapshot.visitors[input.byte() % snapshot.visitors.size()].id;
                    if (op & 0x80)
                        engine->block(id);
                    else
                        engine->allow(id);
                    queue->runUntilIdle();
                }
                break;
            case 7:
                if (!snapshot.uploads.empty()) {
                    engine->acceptUpload(snapshot.uploads.back().id);
                    queue->runUntilIdle();
                }
                break;
        }
    }
    engine->stop();
    queue->runUntilIdle();
    return 0;
}
