#pragma once
// Byte-wise ASCII text rules for protocol tokens (schemes, header names, address prefixes).
// Bytes at or above 0x80 are left alone; where case must be folded for all of Unicode, use the
// ICU-backed helpers of text.h instead.

#include <string>
#include <string_view>

namespace tidewick::ascii {

bool isAscii(std::string_view text);
char lowered(char c);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// `prefix` is expected in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Removes only " " and "\t" from both ends.
std::string_view trimSpacesAndTabs(std::string_view text);
// 0...15 for a hexadecimal digit of either case, -1 for anything else.
int hexDigitValue(char c);

}  // namespace tidewick::ascii
