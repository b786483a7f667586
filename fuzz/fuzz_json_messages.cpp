// Every JSON message a peer sends, LocalSend's and the extension's: the first byte chooses the
// message, the rest is its text. A decoded message must encode again.

#include <optional>
#include <string_view>

#include "fuzz/fuzz_json.h"
#include "fuzz/fuzz_support.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    fuzz::decodeAndEncodeOneOf<LSDeviceInfo, LSFileMetadata, LSFile, LSPrepareUploadRequest,
                               LSPrepareUploadResponse, LSPrepareDownloadResponse, TidewickInfo,
                               TidewickFileInfo, TidewickSessionAnswer, TidewickUploadReply,
                               TidewickAuth, ByteRangeSet>(data, size);
    // Read token by token, a prepare-upload answer is what the whole tree reads, or both refuse
    // it (the text after the choosing byte).
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::optional<LSPrepareUploadResponse> whole, streamed;
    try {
        whole = decodeJson<LSPrepareUploadResponse>(text);
    } catch (const JsonError&) {
    }
    try {
        streamed = readPrepareUploadResponse(text);
    } catch (const JsonError&) {
    }
    fuzz::require(whole == streamed, "the answer read token by token differs from the tree's");
    return 0;
}
