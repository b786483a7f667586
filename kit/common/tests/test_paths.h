#pragma once
// Where the tests find the checkout's files. The test preset names the checkout in
// TIDEWICK_SOURCE_DIR; a test program started by hand finds it from its own place in the build
// folder. Only the folder relative to the checkout is compiled in (see cmake/Tidewick.cmake).

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tidewick::testing {

// The root of the checkout.
inline std::string sourceDir() {
    if (const char* value = std::getenv("TIDEWICK_SOURCE_DIR"); value != nullptr && *value != '\0')
        return value;
    // <checkout>/build/<preset>/<folder>/<program>
    std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (const auto& part : std::filesystem::path(TIDEWICK_TEST_FOLDER)) {
        (void)part;
        at = at.parent_path();
    }
    at = at.parent_path().parent_path();
    if (!std::filesystem::exists(at / TIDEWICK_TEST_FOLDER))
        throw std::runtime_error("set TIDEWICK_SOURCE_DIR to the checkout to run this test");
    return at.string();
}

// The tests/data folder beside the running test program's sources.
inline std::string testDataDir() { return sourceDir() + "/" TIDEWICK_TEST_FOLDER "/data"; }

}  // namespace tidewick::testing
