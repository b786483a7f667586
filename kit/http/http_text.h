#pragma once
// Text rules shared by the request and response halves of the message layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick::http_text {

// Removes Unicode space separators and tabs from both ends; line breaks stay.
std::string trimmed(std::string_view text);
std::string lowered(std::string_view text);
std::string uppered(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// UTF-8 as is; other bytes read as ISO 8859-1, one character per byte.
std::string decodeHeadText(std::string_view bytes);
// Splits at every CR LF; a lone CR or LF stays inside its line. Empty pieces are kept.
std::vector<std::string_view> splitLines(std::string_view text);
// The first CR not followed by LF, or LF not preceded by CR, at or after `from`: where other
// readers would end a line and this one would not. A CR that ends the text is not one yet
// (its LF may follow). npos when there is none.
std::size_t findBareLineEnd(std::string_view text, std::size_t from = 0);
// One or more token characters (RFC 9110): what a method or a field name is made of.
bool isToken(std::string_view text);
// Neither a space nor a control character (bytes above 0x7F pass): a request target.
bool isVisibleText(std::string_view text);
// A Content-Length value: decimal digits only (no sign), with spaces and tabs around them
// ignored, within int64. Absent otherwise.
std::optional<std::int64_t> decimalLength(std::string_view value);
// The size of a chunk-size line: hexadecimal digits only (no sign, space or prefix), then
// optionally extensions after ";" (whitespace may stand before it). Absent when malformed or
// beyond int64.
std::optional<std::int64_t> chunkSize(std::string_view line);
// The elements of a comma-separated list, trimmed of spaces and tabs and lower-cased; empty
// elements are dropped.
void appendListElements(std::string_view value, std::vector<std::string>& elements);

}  // namespace tidewick::http_text
