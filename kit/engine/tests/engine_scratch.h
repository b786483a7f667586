#pragma once
// A private temporary folder for one test, removed with everything in it when the test ends.

#include <filesystem>
#include <random>
#include <string>

namespace tidewick::testing {

class EngineScratchFolder {
public:
    explicit EngineScratchFolder(const std::string& label) {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("tidewick-" + label + "-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~EngineScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    EngineScratchFolder(const EngineScratchFolder&) = delete;
    EngineScratchFolder& operator=(const EngineScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tidewick::testing
