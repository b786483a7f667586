#pragma once
// Shared by the JSON fuzz targets: a message that decodes must encode again.

#include <string_view>

#include "kit/common/json.h"

namespace tidewick::fuzz {

template <typename T>
void decodeAndEncode(std::string_view text) {
    try {
        const auto value = decodeJson<T>(text);
        const Json encoded = value;
        (void)encoded.dump();
    } catch (const JsonError&) {
    }
}

}  // namespace tidewick::fuzz
