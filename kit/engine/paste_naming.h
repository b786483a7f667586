#pragma once
// Names and one-line previews for pasted and long-text content.

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/common/timestamp.h"

namespace tidewick {

struct PasteNaming {
    PasteNaming() = delete;

    // The first non-blank line, trimmed, with runs of spaces and tabs collapsed to one space;
    // longer than `limit` characters, it is cut to max(limit - 1, 1) characters and "…".
    static std::string snippet(std::string_view text, std::size_t limit);

    // "2024-05-01 at 09.05.07": the date's wall clock in `timeZone` (an Olson identifier).
    static std::string timestamp(Timestamp date, std::string_view timeZone);
    // "Pasted Image " + timestamp + ".png".
    static std::string imageName(Timestamp date, std::string_view timeZone);
};

}  // namespace tidewick
