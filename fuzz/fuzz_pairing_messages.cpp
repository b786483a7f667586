// The pairing routes' JSON bodies: the first byte chooses the message, the rest is its text.

#include <string_view>

#include "kit/common/json.h"
#include "kit/trust/pairing_messages.h"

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
    switch (data[0] % 4) {
        case 0: decode<PairRequest>(text); break;
        case 1: decode<PairResponse>(text); break;
        case 2: decode<PairCheckRequest>(text); break;
        case 3: decode<PairCheckResponse>(text); break;
    }
    return 0;
}
