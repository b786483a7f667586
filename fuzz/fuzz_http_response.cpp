// The client's response parser fed whole and in pieces, then told that the peer closed: both
// must give the same response or the same error, and so must the parser that streams the body
// out as it comes.

#include <optional>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "kit/http/http_response.h"

namespace {

using namespace tidewick;
using Outcome = std::variant<std::monostate, HTTPResponseParser::Response, HTTPErrorKind>;

Outcome run(const std::vector<std::string_view>& pieces, bool streamed = false) {
    HTTPResponseParser parser;
    Bytes body;
    if (streamed)
        parser.streamBodyTo(
            [&body](int, ByteView bytes) { body.insert(body.end(), bytes.begin(), bytes.end()); });
    auto withBody = [&](HTTPResponseParser::Response response) {
        if (streamed) {
            fuzz::require(response.body.empty(), "a streamed body stays out of the response");
            response.body = body;
        }
        return response;
    };
    try {
        for (auto piece : pieces) {
            const ByteView bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
            if (auto response = parser.append(bytes))
                return withBody(*response);
        }
        if (auto response = parser.finish())
            return withBody(*response);
    } catch (const HTTPError& error) {
        return error.kind();
    }
    return std::monostate{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::split(data, size);
    const auto whole = run({input.data});
    const auto pieces = run(input.pieces);
    fuzz::require(whole == pieces, "the same response whole and in pieces");
    fuzz::require(run(input.pieces, true) == whole, "the same response with the body streamed");
    if (const auto* response = std::get_if<HTTPResponseParser::Response>(&whole))
        fuzz::require(response->status >= 0 && response->status <= 999, "a three-digit status");
    return 0;
}
