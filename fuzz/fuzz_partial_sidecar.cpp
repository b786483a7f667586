// A partial file's sidecar as it may lie on disk after a crash or a tamper: the reuse test and
// the stale sweep read it; whatever they accept must describe ranges inside the file.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/common/json.h"
#include "kit/receive/partial_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string sender = "sender";
    const std::string key = "key";
    const auto folder = fuzz::freshFolder("partial");
    const auto base = PartialFile::baseName(sender, key);
    fuzz::writeFile(folder / (base + std::string(TidewickNames::sidecarSuffix)), text);

    LSFile file;
    file.id = "id";
    file.fileName = "a.bin";
    file.tidewick = TidewickFileInfo{.key = key};
    // The data file as long as the sidecar claims (within reason), so the reuse test runs on.
    std::int64_t dataSize = 0;
    try {
        const auto sidecar = decodeJson<PartialFile::Sidecar>(text);
        file.size = sidecar.size;
        for (const auto& pair : sidecar.ranges)
            for (auto bound : pair)
                if (bound > dataSize)
                    dataSize = bound;
    } catch (const JsonError&) {
    }
    fuzz::writeFile(folder / (base + std::string(TidewickNames::partialSuffix)), "");
    std::filesystem::resize_file(folder / (base + std::string(TidewickNames::partialSuffix)),
                                 std::uintmax_t(std::min<std::int64_t>(dataSize, 1 << 20)));

    const double forever = std::numeric_limits<double>::infinity();
    if (auto ranges = PartialFile::resumableRanges(folder, sender, file, forever)) {
        fuzz::require(!ranges->isEmpty(), "resumable ranges are never empty");
        std::int64_t previousEnd = -1;
        for (const auto& range : ranges->ranges()) {
            fuzz::require(range.start >= 0 && range.start < range.end, "a range is ordered");
            fuzz::require(range.end <= file.size, "a range lies inside the file");
            fuzz::require(range.start > previousEnd, "ranges are disjoint and sorted");
            previousEnd = range.end;
        }
    }
    (void)PartialFile::sweepStale(folder, forever, Timestamp{});
    return 0;
}
