// ISO 8601 dates and base64 (standard and URL alphabet): the first byte chooses the reader.
// What is read must be written and read back to the same value.

#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/common/encoding.h"
#include "kit/foundations/iso8601.h"

using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            if (const auto date = ISO8601::date(text)) {
                const auto written = ISO8601::string(*date);
                const auto again = ISO8601::date(written);
                fuzz::require(again.has_value(), "a written date reads back");
                fuzz::require(ISO8601::string(*again) == written, "a written date is stable");
            }
            break;
        case 1:
            if (const auto bytes = base64Decode(text))
                fuzz::require(base64Decode(base64Encode(*bytes)) == bytes, "base64 round trip");
            break;
        case 2:
            if (const auto bytes = base64UrlDecode(text))
                fuzz::require(base64UrlDecode(base64UrlEncode(*bytes)) == bytes,
                              "base64url round trip");
            break;
    }
    return 0;
}
