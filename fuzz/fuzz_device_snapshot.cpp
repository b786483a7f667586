// The device snapshot file the share program reads: anything else in its place reads as no
// snapshot or as one that writes and reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/automation/device_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    const auto folder = fuzz::freshFolder("snapshot");
    fuzz::writeFile(folder / "devices.json",
                    std::string_view(reinterpret_cast<const char*>(data), size));
    const auto snapshot = DeviceSnapshot::read(folder / "devices.json");
    if (!snapshot)
        return 0;
    snapshot->write(folder / "again.json");
    const auto again = DeviceSnapshot::read(folder / "again.json");
    fuzz::require(again.has_value(), "a snapshot that was read writes a readable file");
    fuzz::require(again->devices.size() == snapshot->devices.size(), "no device lost or added");
    (void)snapshot->displayDevices(true);
    (void)snapshot->displayDevices(false);
    return 0;
}
