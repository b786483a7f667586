// The pairing routes' JSON bodies: the first byte chooses the message, the rest is its text.

#include "fuzz/fuzz_json.h"
#include "kit/trust/pairing_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    fuzz::decodeAndEncodeOneOf<PairRequest, PairResponse, PairCheckRequest, PairCheckResponse>(
        data, size);
    return 0;
}
