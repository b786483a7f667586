/*
 * Brings differently written host texts to one form by stripping in a fixed order, checks IPv4
 * syntax by hand, and formats addresses as text. normalize relies on isIPv4 to decide whether the
 * tail of a mapped address may stand alone.
 */
#include "kit/foundations/host_address.h"

#include <cstdio>

#include "kit/common/ascii.h"

namespace tidewick {

std::string HostAddress::normalize(std::string_view host) {
    std::string_view text = ascii::trimSpacesAndTabs(host);
    // Brackets go before the zone: cutting "[fe80::1%eth0]" at "%" first would lose the closing
    // bracket and leave the opening one.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (auto zone = text.find('%'); zone != std::string_view::npos)
        text = text.substr(0, zone);
    constexpr std::string_view kMapped = "::ffff:";
    if (ascii::startsWithIgnoringCase(text, kMapped) && isIPv4(text.substr(kMapped.size()))) {
        return std::string(text.substr(kMapped.size()));
    }
    return std::string(text);
}

bool HostAddress::isIPv4(std::string_view text) {
    int pieces = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto piece =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // The three-digit cap keeps value at 999 or less, so the sum below cannot overflow; the
        // empty check refuses "1..2.3" and a trailing dot.
        if (++pieces > 4 || piece.empty() || piece.size() > 3)
            return false;
        int value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return pieces == 4;
}

std::string HostAddress::urlHost(std::string_view host) {
    if (host.find(':') != std::string_view::npos)
        return "[" + std::string(host) + "]";
    return std::string(host);
}

std::string dottedQuadString(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

}  // namespace tidewick
