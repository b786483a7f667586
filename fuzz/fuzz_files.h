#pragma once
// Shared by the fuzz targets that read files: one scratch folder per process, on a memory file
// system where there is one, so each input costs a write rather than a disk round trip.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tidewick::fuzz {

inline const std::filesystem::path& scratchFolder() {
    static std::filesystem::path folder;
    static const bool made = [] {
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        folder = base / ("tidewick-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // The folder goes with the process, however the run ends short of a crash.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)made;
    return folder;
}

// An empty folder of that name inside the scratch folder.
inline std::filesystem::path freshFolder(std::string_view name) {
    auto folder = scratchFolder() / std::string(name);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace tidewick::fuzz
