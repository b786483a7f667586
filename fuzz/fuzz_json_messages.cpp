// Every JSON message a peer sends, LocalSend's and the extension's: the first byte chooses the
// message, the rest is its text. A decoded message must encode again.

#include <string_view>

#include "kit/common/json.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

namespace {

using namespace tidewick;

template <typename T>
void decode(std::string_view text) {
    try {
        const auto value = decodeJson<T>(text);
        const Json encoded = value;
        (void)encoded.dump();
    } catch (const JsonError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 12) {
        case 0: decode<LSDeviceInfo>(text); break;
        case 1: decode<LSFileMetadata>(text); break;
        case 2: decode<LSFile>(text); break;
        case 3: decode<LSPrepareUploadRequest>(text); break;
        case 4: decode<LSPrepareUploadResponse>(text); break;
        case 5: decode<LSPrepareDownloadResponse>(text); break;
        case 6: decode<TidewickInfo>(text); break;
        case 7: decode<TidewickFileInfo>(text); break;
        case 8: decode<TidewickSessionAnswer>(text); break;
        case 9: decode<TidewickUploadReply>(text); break;
        case 10: decode<TidewickAuth>(text); break;
        case 11: decode<ByteRangeSet>(text); break;
    }
    return 0;
}
