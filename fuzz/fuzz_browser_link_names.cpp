// The upload writer's name rules on any text: a cleaned name is one non-empty component of at
// most 255 bytes that is not hidden and cannot leave its folder; numbered
// names keep the extension; the writer saves the file under such a name inside its folder.

#include <unistd.h>

#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "kit/browserlink/upload_writer.h"
#include "kit/common/text.h"

using namespace tidewick;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto split = fuzz::split(data, size);
    const std::string name = BrowserLinkNaming::sanitizedFileName(split.data);
    fuzz::require(!name.empty() && name.size() <= 255, "name length");
    fuzz::require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, "a separator");
    fuzz::require(name.front() != '.', "a hidden or parent name");
    fuzz::require(name.find(':') == std::string::npos && name.find('\0') == std::string::npos, "a dropped byte");
    fuzz::require(isValidUtf8(name), "invalid UTF-8");
    const std::string numbered = BrowserLinkNaming::numbered(name, 12);
    fuzz::require(numbered.find('/') == std::string::npos, "a numbered separator");
    const std::string extension = BrowserLinkNaming::pathExtension(name);
    fuzz::require(extension.empty() || numbered.ends_with(" (12)." + extension),
                  "the extension moved");

    // Once in a while the whole road: a one-byte upload under that name lands in the folder.
    if (!split.pieces.empty() && split.pieces.size() % 8 == 1) {
        // Removed when the run ends, as libFuzzer ends it with exit().
        static const struct Scratch {
            fs::path path =
                fs::temp_directory_path() / ("tidewick-fuzz-names-" + std::to_string(::getpid()));
            ~Scratch() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } scratch;
        const fs::path& folder = scratch.path;
        BrowserLinkUploadWriter writer(folder, {BrowserLinkIncomingFile::fromClientID("c", split.data, 1)}, 1);
        writer.prepare();
        writer.write(ByteView(data, 1), "c", 0, 0);
        const auto saved = writer.completeChunk("c", 0);
        fuzz::require(saved && saved->parent_path() == folder, "saved outside the folder");
        fs::remove(*saved);
    }
    return 0;
}
