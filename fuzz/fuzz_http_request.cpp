// The request parser fed whole and in pieces: both must give the same requests or the same
// error.

#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/http/http_request.h"

namespace {

using namespace tidewick;

// What one run over the input yields. Heads and bodies gathered before an error stay in it, so two
// runs that fail alike must also agree on what they delivered first.
struct Outcome {
    std::vector<HTTPRequestHead> heads;
    // Body bytes of successive requests run together, with a '|' for an event that is neither head
    // nor body. How the parser splits a body into events may differ between runs and does not
    // count.
    std::string bodies;
    std::optional<HTTPErrorKind> error;
    bool operator==(const Outcome&) const = default;
};

Outcome run(const std::vector<std::string_view>& pieces) {
    HTTPRequestParser parser;
    Outcome outcome;
    try {
        for (auto piece : pieces) {
            parser.append(ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
            // One append can complete several events, so they are drained before the next piece
            // goes in.
            while (auto event = parser.nextEvent()) {
                if (event->kind == HTTPRequestParser::Event::Kind::head)
                    outcome.heads.push_back(event->head);
                else if (event->kind == HTTPRequestParser::Event::Kind::body)
                    outcome.bodies.append(event->body.begin(), event->body.end());
                else
                    outcome.bodies += '|';
            }
        }
    } catch (const HTTPError& error) {
        outcome.error = error.kind();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::split(data, size);
    const auto whole = run({input.data});
    const auto pieces = run(input.pieces);
    fuzz::require(whole == pieces, "the same requests whole and in pieces");
    return 0;
}
