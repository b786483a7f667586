/*
 * Passes both calls on to the platform layer and turns a reported problem into its text; an
 * engaged result therefore means failure, and nullopt means success.
 */
#include "kit/common/private_file.h"

#include "platform/private_file.h"

namespace tidewick {

std::optional<std::string> createPrivateFolders(const std::filesystem::path& folder) {
    if (auto problem = platform::makePrivateFolders(folder))
        return problem->text();
    return std::nullopt;
}

std::optional<std::string> writePrivateFileAtomically(const std::filesystem::path& file,
                                                      ByteView bytes) {
    if (auto problem = platform::writePrivateFile(file, bytes))
        return problem->text();
    return std::nullopt;
}

}  // namespace tidewick
