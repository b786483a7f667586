// The URL scheme any program or page can open: a parsed command must form a URL that parses
// to the same command.

#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/foundations/tidewick_url.h"

using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto command = TidewickURL::fromURL(text);
    if (!command)
        return 0;
    for (const auto& path : command->paths) {
        fuzz::require(path.is_absolute(), "absolute paths");
        for (const auto& component : path)
            fuzz::require(component != ".." && component != ".", "standard paths");
    }
    fuzz::require(TidewickURL::fromURL(command->url()) == command, "the formed URL round trips");
    return 0;
}
