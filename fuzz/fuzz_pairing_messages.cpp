// The pairing routes' JSON bodies: the first byte chooses the message, the rest is its text.

#include <string_view>

#include "fuzz/fuzz_json.h"
#include "kit/trust/pairing_messages.h"

using tidewick::fuzz::decodeAndEncode;
using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: decodeAndEncode<PairRequest>(text); break;
        case 1: decodeAndEncode<PairResponse>(text); break;
        case 2: decodeAndEncode<PairCheckRequest>(text); break;
        case 3: decodeAndEncode<PairCheckResponse>(text); break;
    }
    return 0;
}
