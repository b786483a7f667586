// Texts from the network become "open link" actions and one-line snippets: a link must come out
// as one plain ASCII token whose scheme is allowed, and read back as itself; a snippet is one
// line within its limit.

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/common/text.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/paste_naming.h"

using namespace tidewick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t limit = data[0] % 40;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (const auto link = TextLink::url(text)) {
        fuzz::require(!link->empty(), "a link is not empty");
        for (const char c : *link)
            fuzz::require(c > 0x20 && c < 0x7F, "a link is printable ASCII");
        const std::string scheme = link->substr(0, link->find(':'));
        std::string lower;
        for (const char c : scheme)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        fuzz::require(!TextLink::blockedSchemes().contains(lower), "the scheme is allowed");
        fuzz::require(TextLink::url(*link) == link, "a link reads back as itself");
        fuzz::require(TextLink::isWeb(*link) == (lower == "http" || lower == "https"),
                      "web links are http and https");
    }

    const std::string snippet = PasteNaming::snippet(text, limit);
    fuzz::require(isValidUtf8(snippet), "a snippet is valid text");
    fuzz::require(snippet.find_first_of("\n\r\v\f") == std::string::npos, "a snippet is one line");
    fuzz::require(graphemeCount(snippet) <= std::max<std::size_t>(limit, 2),
                  "a snippet keeps its limit");
    return 0;
}
