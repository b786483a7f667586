#pragma once
// Names and one-line previews for pasted and long-text content.

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewick {

struct PasteNaming {
    PasteNaming() = delete;

    // The first non-blank line, trimmed, with runs of spaces and tabs collapsed to one space;
    // longer than `limit` characters, it is cut to max(limit - 1, 1) characters and "…".
    static std::string snippet(std::string_view text, std::size_t limit);
};

}  // namespace tidewick
