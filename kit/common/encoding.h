#pragma once
// Strict base64 and base64url, and lower-case hexadecimal.

#include <optional>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"

namespace tidewick {

// Standard alphabet with "=" padding.
std::string base64Encode(ByteView bytes);
// Strict: standard alphabet only, length a multiple of 4, padding only at the end and only
// where needed, unused bits of the last symbol zero, no whitespace. nullopt otherwise.
std::optional<Bytes> base64Decode(std::string_view text);

// URL-safe alphabet ("-", "_") without trailing "=".
std::string base64UrlEncode(ByteView bytes);
// Strict URL-safe decoding; padding is not accepted, unused bits must be zero.
std::optional<Bytes> base64UrlDecode(std::string_view text);

// Lower case, two characters per byte, no separators.
std::string hexString(ByteView bytes);
// The value of one hexadecimal digit (either case); -1 for anything else.
int hexDigitValue(char c);
// Accepts either case; an odd length or a non-hex character gives nullopt.
std::optional<Bytes> hexDecode(std::string_view text);

// Percent-decoded UTF-8 text; nullopt for a bad escape or bytes that are not UTF-8. "+" stays.
std::optional<std::string> percentDecoded(std::string_view text);
// RFC 3986 unreserved characters and those in `keep` stay; every other byte becomes %XX.
std::string percentEncoded(std::string_view text, std::string_view keep = {});

}  // namespace tidewick
