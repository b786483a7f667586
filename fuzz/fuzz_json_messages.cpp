// Every JSON message a peer sends, LocalSend's and the extension's: the first byte chooses the
// message, the rest is its text. A decoded message must encode again.

#include "fuzz/fuzz_json.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    fuzz::decodeAndEncodeOneOf<LSDeviceInfo, LSFileMetadata, LSFile, LSPrepareUploadRequest,
                               LSPrepareUploadResponse, LSPrepareDownloadResponse, TidewickInfo,
                               TidewickFileInfo, TidewickSessionAnswer, TidewickUploadReply,
                               TidewickAuth, ByteRangeSet>(data, size);
    return 0;
}
