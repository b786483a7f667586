/*
 * Reads and writes the endpoint record that Quick Share devices announce: a flag byte, 16 bytes of
 * metadata, a name with a length byte unless hidden, then type-length-value records. fromData()
 * and serialized() mirror each other and must change together; fromData() has the 16 written into
 * its offsets, so metadataLength must match. Writing shortens what is too long instead of failing,
 * so a round trip can lose the end of a name or value. serviceName() and endpointID() are a
 * similar pair for the mDNS instance name.
 */
#include "kit/quickshare/endpoint_info.h"

#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/common/text.h"
#include "kit/quickshare/proto_fields.h"

namespace tidewick {

namespace {
// A new type has to be added here, in the range check below and in displayName().
constexpr std::array<QuickShareDeviceType, 7> deviceTypes{
    QuickShareDeviceType::unknown, QuickShareDeviceType::phone,    QuickShareDeviceType::tablet,
    QuickShareDeviceType::laptop,  QuickShareDeviceType::car,      QuickShareDeviceType::foldable,
    QuickShareDeviceType::xr};
}  // namespace

std::optional<QuickShareDeviceType> quickShareDeviceTypeFromRaw(std::int64_t raw) {
    // The flag byte has three bits for the type, so a 7 can arrive; fromData() turns the empty
    // result into `unknown`.
    if (raw < 0 || raw > 6)
        return std::nullopt;
    return static_cast<QuickShareDeviceType>(raw);
}

std::span<const QuickShareDeviceType> allQuickShareDeviceTypes() { return deviceTypes; }

std::string_view displayName(QuickShareDeviceType type) {
    switch (type) {
        case QuickShareDeviceType::unknown: return "Device";
        case QuickShareDeviceType::phone: return "Phone";
        case QuickShareDeviceType::tablet: return "Tablet";
        case QuickShareDeviceType::laptop: return "Computer";
        case QuickShareDeviceType::car: return "Car";
        case QuickShareDeviceType::foldable: return "Phone";
        case QuickShareDeviceType::xr: return "Headset";
    }
    // Reached only by a value that matches no enumerator.
    return "Device";
}

// Always announces a laptop. The metadata is random on each call, so two infos with the same name
// still differ.
QSEndpointInfo QSEndpointInfo::fromName(std::string name) {
    QSEndpointInfo info;
    info.deviceType = QuickShareDeviceType::laptop;
    info.name = std::move(name);
    info.metadata = secureRandomBytes(metadataLength);
    return info;
}

QSEndpointInfo QSEndpointInfo::fromData(ByteView data) {
    if (data.size() < 17)
        throw QSProtoError::truncated();
    QSEndpointInfo info;
    const std::uint8_t flags = data[0];
    // The type sits in bits 1 to 3: flags of 0x06 give 3, and serialized() shifts 3 back to 0x06.
    info.deviceType =
        quickShareDeviceTypeFromRaw((flags >> 1) & 7).value_or(QuickShareDeviceType::unknown);
    info.metadata.assign(data.begin() + 1, data.begin() + 17);
    std::size_t at = 17;
    if ((flags & hiddenBit) == 0) {
        // Even an empty name needs its length byte.
        if (data.size() == 17)
            throw QSProtoError::truncated();
        const std::size_t length = data[17];
        // A name of 5 bytes needs 23 in all: 17, the length byte and the name.
        if (data.size() < 18 + length)
            throw QSProtoError::truncated();
        info.name = sanitizeUtf8(toString(data.subspan(18, length)));
        at = 18 + length;
    }
    // A record that runs past the end ends the list quietly, as does a lone trailing byte.
    while (data.size() - at >= 2) {
        const std::uint8_t type = data[at];
        const std::size_t length = data[at + 1];
        // At least two bytes are left here, so the subtraction can't wrap. With 01 05 AA left, one
        // byte remains for a length of 5 and the list ends.
        if (data.size() - at - 2 < length)
            break;
        const auto value = data.subspan(at + 2, length);
        info.tlvs.push_back({type, Bytes(value.begin(), value.end())});
        at += 2 + length;
    }
    return info;
}

Bytes QSEndpointInfo::serialized() const {
    Bytes out;
    std::uint8_t flags = static_cast<std::uint8_t>((static_cast<int>(deviceType) & 7) << 1);
    // Only an absent name hides the device; an empty one is written as a zero length byte.
    if (!name)
        flags |= hiddenBit;
    out.push_back(flags);
    // Short metadata is padded with zeros and long metadata cut, so the name's offset stays fixed.
    for (std::size_t i = 0; i < metadataLength; ++i)
        out.push_back(i < metadata.size() ? metadata[i] : 0);
    if (name) {
        // The cut length must fit the single length byte, so maxNameBytes can't exceed 255; the
        // same holds for maxRecordValue below.
        const std::string prefix = utf8Prefix(*name, maxNameBytes);
        out.push_back(static_cast<std::uint8_t>(prefix.size()));
        out.insert(out.end(), prefix.begin(), prefix.end());
    }
    for (const auto& record : tlvs) {
        const std::size_t length = std::min(record.value.size(), maxRecordValue);
        out.push_back(record.type);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), record.value.begin(),
                   record.value.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return out;
}

// The first matching record wins; later ones are ignored.
std::optional<Bytes> QSEndpointInfo::qrCodeRecord() const {
    for (const auto& record : tlvs) {
        if (record.type == qrCodeRecordType)
            return record.value;
    }
    return std::nullopt;
}

Bytes QSEndpointInfo::txtRecord() const {
    std::string text = std::string(txtKey) + "=" + base64URLEncodedString(serialized());
    // A TXT string has a one-byte length, so 255 is its limit. The cut takes the end of the
    // encoded text, where the last records are.
    if (text.size() > 255)
        text.resize(255);
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// `endpointID` must have four ASCII characters, since endpointID() reads them at fixed offsets:
// the marker at 0, the ID at 1 to 4, the service ID from 5. With a three-byte service ID and the
// two zeros that makes 10 bytes, the least endpointID() accepts.
std::string QSEndpointInfo::serviceName(std::string_view endpointID) {
    // The first four characters, as the service makes them (ASCII letters and digits).
    const std::string id = truncateGraphemes(endpointID, 4);
    Bytes bytes{serviceNameMarker};
    bytes.insert(bytes.end(), id.begin(), id.end());
    bytes.insert(bytes.end(), serviceID.begin(), serviceID.end());
    bytes.push_back(0);
    bytes.push_back(0);
    return base64URLEncodedString(bytes);
}

std::optional<std::string> QSEndpointInfo::endpointID(std::string_view serviceName) {
    const auto bytes = base64URLDecoded(serviceName);
    if (!bytes || bytes->size() < 10)
        return std::nullopt;
    const Bytes& b = *bytes;
    if (b[0] != serviceNameMarker || b[5] != serviceID[0] || b[6] != serviceID[1] ||
        b[7] != serviceID[2])
        return std::nullopt;
    std::string id;
    for (std::size_t i = 1; i <= 4; ++i) {
        // Only ASCII passes, so the ID is valid text with one byte to a character.
        if (b[i] > 127)
            return std::nullopt;
        id.push_back(static_cast<char>(b[i]));
    }
    return id;
}

std::string base64URLEncodedString(ByteView bytes) { return base64UrlEncode(bytes); }

std::optional<Bytes> base64URLDecoded(std::string_view text) {
    std::string clean;
    for (const char c : trimWhitespaceAndNewlines(text)) {
        if (c != '=')
            clean.push_back(c);
    }
    // A single leftover character carries 6 bits, too few for a byte, so no valid encoding has
    // this length.
    if (clean.size() % 4 == 1)
        return std::nullopt;
    return base64UrlDecode(clean);
}

std::string utf8Prefix(std::string_view text, std::size_t maxBytes) {
    // Repaired before measuring, because the repair can change the number of bytes.
    std::string clean = sanitizeUtf8(text);
    clean.resize(graphemePrefixBytes(clean, maxBytes));
    return clean;
}

}  // namespace tidewick
