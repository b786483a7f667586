// Bytes on the control socket, cut at the places the first byte chooses: every line the
// buffer gives ends where a line feed was, and a request or event that decodes encodes again to
// a line that decodes to the same value.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "kit/automation/control_messages.h"

namespace {

template <typename T>
void roundTrip(std::span<const std::uint8_t> line) {
    using namespace tidewick;
    try {
        const auto value = ControlLine::decode<T>(line);
        auto encoded = ControlLine::encode(value);
        fuzz::require(!encoded.empty() && encoded.back() == '\n', "an encoded line ends its line");
        encoded.pop_back();
        fuzz::require(ControlLine::decode<T>(encoded) == value, "a line decodes as it was encoded");
    } catch (const JsonError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidewick;
    const auto input = fuzz::split(data, size);
    LineBuffer buffer;
    std::size_t delivered = 0;
    for (auto piece : input.pieces) {
        std::vector<Bytes> lines;
        try {
            lines = buffer.append(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                            piece.size()));
        } catch (const LineBuffer::Overflow&) {
            return 0;
        }
        for (const auto& line : lines) {
            const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
            fuzz::require(text.find('\n') == std::string_view::npos, "a line holds no line feed");
            fuzz::require(input.data.substr(delivered, text.size()) == text, "lines come in order");
            fuzz::require(input.data.substr(delivered + text.size(), 1) == "\n",
                          "a line ends at a line feed");
            delivered += text.size() + 1;
            roundTrip<ControlRequest>(line);
            roundTrip<ControlEvent>(line);
        }
    }
    fuzz::require(delivered + buffer.pending().size() == input.data.size(),
                  "every byte is delivered or pending");
    return 0;
}
