/*
 * Makes random UUIDs and converts them to and from 36-character text and JSON. Both text forms
 * share one formatter and differ only in their digits, while JSON reading goes through parse and
 * turns its nullopt into an exception.
 */
#include "kit/common/uuid.h"

#include "kit/common/encoding.h"

namespace tidewick {

namespace {


// Offsets of the dashes in the 36-character text.
constexpr bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const Uuid& uuid, std::string_view digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23, where parse expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[uuid.bytes[i] >> 4];
        out += digits[uuid.bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

Uuid Uuid::random() {
    return random(SystemRandom::shared());
}

Uuid Uuid::random(RandomGenerator& generator) {
    Uuid uuid;
    for (std::size_t i = 0; i < uuid.bytes.size(); i += 8) {
        std::uint64_t bits = generator.next();
        for (std::size_t j = 0; j < 8; ++j) {
            uuid.bytes[i + j] = static_cast<std::uint8_t>(bits);
            bits >>= 8;
        }
    }
    // Only the high bits are replaced, leaving 122 random ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF on the next line.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        // Each group between dashes has an even length, so a pair never straddles a dash. The last
        // pair is at 34 and 35, which keeps i + 1 in range, and the 32 digits fill exactly 16
        // bytes.
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::toString() const {
    return format(*this, "0123456789ABCDEF");
}

std::string Uuid::lowercased() const {
    return format(*this, "0123456789abcdef");
}

void to_json(Json& json, const Uuid& uuid) {
    json = uuid.toString();
}

void from_json(const Json& json, Uuid& uuid) {
    const auto text = jsonValue<std::string>(json);
    const auto parsed = Uuid::parse(text);
    if (!parsed)
        throw JsonError("Invalid UUID \"" + text + "\"");
    uuid = *parsed;
}

}  // namespace tidewick
