#pragma once
// The secrets of a browser link: the token of its secret path, the engine's fingerprint, the
// visitors' download sessions, page nonces and the optional PIN. All drawn at run time from the
// secure source, none stored; compared only in constant time.

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/common/random.h"

namespace tidewick::BrowserLinkSecrets {

inline constexpr std::size_t tokenByteCount = 24;

// base64url without padding of `byteCount` secure random bytes (24 give 32 characters).
std::string token(std::size_t byteCount);
// The same with the bytes from `generator` (the low eight bits of each draw), to reproduce one.
std::string token(std::size_t byteCount, RandomGenerator& generator);
// 16 bytes: 22 characters.
std::string sessionID();
// Six decimal digits, leading zeros kept.
std::string pin();
// Unequal lengths differ at once; equal lengths are compared over every byte.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tidewick::BrowserLinkSecrets
