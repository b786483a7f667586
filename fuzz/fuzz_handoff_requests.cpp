// A hand-off request file as another program (or anyone who can write the inbox) left it: the
// claim reads it, deletes it whatever it holds, and accepts only requests that name themselves.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/automation/handoff_inbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    static const auto id = *Uuid::parse("6B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    const auto container = fuzz::freshFolder("handoff");
    HandoffInbox inbox(container);
    std::filesystem::create_directories(inbox.requestsDirectory());
    const auto file = inbox.requestsDirectory() / (id.toString() + ".json");
    fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));

    const auto now = timestampFromUnix(1'800'000'000);
    const auto claimed = inbox.claimAll(now);
    fuzz::require(!std::filesystem::exists(file), "a claimed request file is gone");
    fuzz::require(claimed.size() <= 1, "one file, one request at most");
    for (const auto& request : claimed) {
        fuzz::require(request.id == id, "a request is the one its file names");
        fuzz::require(!request.isEmpty(), "an accepted request asks for something");
        for (const auto& path : request.paths)
            fuzz::require(HandoffInbox::isSendablePath(path), "only sendable paths survive");
    }
    return 0;
}
