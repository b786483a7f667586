#pragma once
// A temporary folder for one test, named "tidewick-LABEL-<random>" and removed with everything
// in it when the test ends.

#include <filesystem>
#include <random>
#include <string>

namespace tidewick::testing {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& label) {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("tidewick-" + label + "-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tidewick::testing
