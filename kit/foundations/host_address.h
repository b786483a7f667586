#pragma once
// Host texts in one canonical form, so that hosts compare, key and go into URLs alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewick {

namespace HostAddress {

// Trims spaces and tabs, drops surrounding "[" "]", cuts an IPv6 zone at "%", and unwraps an
// IPv4-mapped IPv6 address ("::ffff:1.2.3.4") to the plain IPv4 address. Letter case is kept.
std::string normalize(std::string_view host);
// Exactly four "."-separated pieces of one to three ASCII digits, each below 256.
bool isIPv4(std::string_view text);
// A host with a ":" (IPv6) is wrapped in brackets for a URL's authority.
std::string urlHost(std::string_view host);

}  // namespace HostAddress

// The IPv4 address `address` (host order) as four decimal numbers joined by ".".
std::string dottedQuadString(std::uint32_t address);

}  // namespace tidewick
