/*
 * Converts bytes to and from base64, base64url and hexadecimal, and percent-escapes text. Both
 * base64 forms share one encoder and one symbol decoder; they differ in alphabet, lookup table and
 * padding, which base64Decode strips before the symbols are decoded. Decoders return nullopt on
 * bad input, not a partial result, and an accepted base64 text is the only one its decoder takes
 * for those bytes.
 */
#include "kit/common/encoding.h"

#include "kit/common/text.h"

#include "kit/common/checked.h"

#include <array>
#include <cstdint>

namespace tidewick {

namespace {


constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Symbol value per character; -1 for characters outside the alphabet.
using DecodeTable = std::array<std::int8_t, 256>;

// Evaluated at compile time. Indexing goes through unsigned char because a plain char may be
// negative. "+" maps to 62 in the standard table and stays -1 in the URL one, where "-" is 62.
constexpr DecodeTable makeDecodeTable(std::string_view alphabet) {
    DecodeTable table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlTable = makeDecodeTable(kUrlAlphabet);

std::string encode(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8. Unpadded
    // output may need fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One leftover byte fills the top 8 of the 24 bits, so two symbols carry it and the second
        // ends in four zero bits: 0x4D becomes "TQ", followed by "==" when padded.
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        if (pad) {
            out += "==";
        }
    } else if (rest == 2) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        if (pad) {
            out += '=';
        }
    }
    return out;
}

// Decodes symbols only (no padding). A final group of 2 or 3 symbols must have its unused
// bits zero; a final group of 1 symbol cannot encode a byte and is rejected.
std::optional<Bytes> decodeSymbols(std::string_view text, const DecodeTable& table) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int symbols = 0;
    for (const char c : text) {
        const int value = table[static_cast<unsigned char>(c)];
        if (value < 0) {
            return std::nullopt;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++symbols == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            symbols = 0;
        }
    }
    if (symbols == 2) {
        // Two symbols hold 12 bits, 8 of them data. "TQ" gives 0x4D0 and decodes to 0x4D; "TR"
        // gives 0x4D1 and is refused, otherwise several texts would decode to the same byte.
        if ((group & 0x0F) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (symbols == 3) {
        // Three symbols hold 18 bits: two bytes and two spare bits, which the shifts by 10 and 2
        // leave out.
        if ((group & 0x03) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace

int hexDigitValue(char c) {
    int value = digitValue(c);
    // digitValue also accepts the letters past "f", so "g" (16) and above become -1 here; its own
    // -1 passes through unchanged.
    return value < 16 ? value : -1;
}

std::string base64Encode(ByteView bytes) {
    return encode(bytes, kStandardAlphabet, true);
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // At most two "=" and only at the very end; the symbols before them carry the rest.
    std::size_t padding = 0;
    // The size test keeps the index in range for an empty text, which decodes to an empty buffer.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::string_view symbols = text.substr(0, text.size() - padding);
    // Padding is needed exactly when the last group is short, so a padded text leaves 2 or 3
    // symbols in its last group; "====" or "A===" are caught here or by the table.
    if (padding > 0 && symbols.size() % 4 != 4 - padding) {
        return std::nullopt;
    }
    return decodeSymbols(symbols, kStandardTable);
}

std::string base64UrlEncode(ByteView bytes) {
    return encode(bytes, kUrlAlphabet, false);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    return decodeSymbols(text, kUrlTable);
}

std::string hexString(ByteView bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        // Checked before the digits are combined, since a -1 would otherwise merge into a
        // plausible byte.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        // Both digits must exist. In "a%4" the escape is at 1 and the size is 3, so 1 + 2 >= 3
        // refuses it; "a%41" has size 4 and passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        result += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the whole result, because one character may span several escapes: "%C3%A9" is
    // valid only once its two bytes are joined.
    if (!isValidUtf8(result))
        return std::nullopt;
    return result;
}

std::string percentEncoded(std::string_view text, std::string_view keep) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned so that bytes above 127 give valid digit indexes: 0xC3 splits into 12 and 3
    // and becomes "%C3".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        // A zero byte is escaped even if `keep` contains one. "%" is escaped too unless `keep`
        // lists it, so encoding twice escapes the escapes: "a b" becomes "a%20b", then "a%2520b".
        if (unreserved || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace tidewick
