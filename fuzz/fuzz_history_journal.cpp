// The history journal as it may lie on disk after a torn write or a tamper: loading replays
// what it can, and whatever the load keeps (compacting the file or not) loads again the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/automation/history_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    if (size == 0)
        return 0;
    const auto folder = fuzz::freshFolder("history");
    const auto file = folder / "history.jsonl";
    fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const HistoryRetention retentions[] = {HistoryRetention::thirtyDays, HistoryRetention::oneYear,
                                           HistoryRetention::forever};
    const auto retention = retentions[data[0] % 3];
    const auto now = timestampFromUnix(1'800'000'000);

    HistoryStore first(file);
    first.load(retention, now);
    const auto kept = first.entries();
    HistoryStore second(file);
    second.load(retention, now);
    fuzz::require(second.entries() == kept, "what a load keeps loads again the same");
    return 0;
}
