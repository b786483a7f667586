#pragma once
// ISO 8601 date-time texts (the internet form of RFC 3339), as LocalSend file metadata uses them.

#include <optional>
#include <string>
#include <string_view>

#include "kit/common/timestamp.h"

namespace tidewick {

namespace ISO8601 {

// "2024-05-01T12:34:56.789Z": UTC, three fraction digits (the time's millisecond, rounded down).
std::string string(Timestamp date);
// Reads the internet form with or without fraction digits and with "Z" or a numeric offset;
// failing that, "yyyy-MM-ddTHH:mm:ss" without zone (read as UTC, a fraction dropped).
// Spaces and tabs around the text are ignored. nullopt for anything else.
std::optional<Timestamp> date(std::string_view text);

}  // namespace ISO8601

}  // namespace tidewick
