#pragma once
// How a Quick Share device describes itself: the endpoint-info bytes it advertises in mDNS and
// sends in its connection request, and the mDNS instance name and TXT record built from them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick {

enum class QuickShareDeviceType { unknown = 0, phone = 1, tablet = 2, laptop = 3, car = 4, foldable = 5, xr = 6 };

std::optional<QuickShareDeviceType> quickShareDeviceTypeFromRaw(std::int64_t raw);
std::span<const QuickShareDeviceType> allQuickShareDeviceTypes();
std::string_view displayName(QuickShareDeviceType type);

struct QSEndpointTLV {
    std::uint8_t type = 0;
    Bytes value;
    bool operator==(const QSEndpointTLV&) const = default;
};

struct QSEndpointInfo {
    static constexpr std::size_t metadataLength = 16;
    static constexpr std::size_t maxNameBytes = 255;
    static constexpr std::size_t maxRecordValue = 255;
    static constexpr std::uint8_t hiddenBit = 0x10;
    static constexpr std::uint8_t qrCodeRecordType = 1;
    static constexpr std::string_view serviceType = "_FC9F5ED42C8A._tcp";
    static constexpr std::string_view txtKey = "n";
    static constexpr std::uint8_t serviceNameMarker = 0x23;
    static constexpr std::array<std::uint8_t, 3> serviceID{0xFC, 0x9F, 0x5E};

    QuickShareDeviceType deviceType = QuickShareDeviceType::unknown;
    std::optional<std::string> name;  // absent: the device hides its name
    Bytes metadata;
    std::vector<QSEndpointTLV> tlvs;

    // This machine's own info: a laptop with that name and 16 fresh random metadata bytes.
    static QSEndpointInfo fromName(std::string name);
    // A peer's endpoint-info bytes; throws QSProtoError::truncated.
    static QSEndpointInfo fromData(ByteView data);

    Bytes serialized() const;
    // The value of the first record of type 1.
    std::optional<Bytes> qrCodeRecord() const;
    // One DNS TXT string: a length byte, then "n=" and the base64url of serialized(), cut to 255.
    Bytes txtRecord() const;

    static std::string serviceName(std::string_view endpointID);
    static std::optional<std::string> endpointID(std::string_view serviceName);

    bool operator==(const QSEndpointInfo&) const = default;
};

// Quick Share's base64url: no "=" written; on reading, blanks at both ends are trimmed, "=" is
// dropped and the padding is restored. nullopt for text that is not base64url.
std::string base64URLEncodedString(ByteView bytes);
std::optional<Bytes> base64URLDecoded(std::string_view text);

// The UTF-8 bytes of the longest run of whole grapheme clusters from the start of `text` that
// fits in `maxBytes` (`graphemePrefixBytes`: a first cluster too long is cut, not dropped).
std::string utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace tidewick
