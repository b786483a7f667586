// Every JSON message a peer sends, LocalSend's and the extension's: the first byte chooses the
// message, the rest is its text. A decoded message must encode again.

#include <string_view>

#include "fuzz/fuzz_json.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

using tidewick::fuzz::decodeAndEncode;
using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 12) {
        case 0: decodeAndEncode<LSDeviceInfo>(text); break;
        case 1: decodeAndEncode<LSFileMetadata>(text); break;
        case 2: decodeAndEncode<LSFile>(text); break;
        case 3: decodeAndEncode<LSPrepareUploadRequest>(text); break;
        case 4: decodeAndEncode<LSPrepareUploadResponse>(text); break;
        case 5: decodeAndEncode<LSPrepareDownloadResponse>(text); break;
        case 6: decodeAndEncode<TidewickInfo>(text); break;
        case 7: decodeAndEncode<TidewickFileInfo>(text); break;
        case 8: decodeAndEncode<TidewickSessionAnswer>(text); break;
        case 9: decodeAndEncode<TidewickUploadReply>(text); break;
        case 10: decodeAndEncode<TidewickAuth>(text); break;
        case 11: decodeAndEncode<ByteRangeSet>(text); break;
    }
    return 0;
}
