/*
 * Turns OBEX requests and responses into bytes and back, and cuts a received byte stream into
 * whole packets. A packet is an opcode or response code, a 16-bit length, fixed fields for some
 * opcodes and then a run of headers, with numbers sent high byte first. Encoding builds the
 * payload and then puts the prefix before it; decoding checks the prefix, steps over the fixed
 * fields and hands the rest to the header codec. The reader returns packets undecoded, because
 * only its caller knows whether a response answers a CONNECT. Malformed input is reported by
 * throwing OBEXDecodingError.
 */
#include "kit/obex/obex_packet.h"

#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "kit/common/text.h"

namespace tidewick {

namespace {

// A packet's prefix: the opcode or code, then the 16-bit length of the whole packet.
constexpr std::size_t kPacketPrefix = 3;
// A Unicode or byte-sequence header's prefix: the id, then its 16-bit length.
constexpr std::size_t kHeaderPrefix = 3;

// Only the low 16 bits are written, 0x1234 as 12 34, so a caller has to keep its lengths at 65,535
// or below.
void appendUInt16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void appendUInt32(Bytes& out, std::uint32_t value) {
    // The shift is signed so that it can pass below 0 and end the loop.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

// Doesn't check bounds: the caller makes sure that at + 1 lies inside the data.
std::uint16_t readUInt16(ByteView data, std::size_t at) {
    return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

std::uint32_t readUInt32(ByteView data, std::size_t at) {
    // Each byte is widened to 32 unsigned bits first; shifted by 24 as an int, a byte of 0x80 or
    // more would run into the sign bit.
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
           (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
}

// ICU puts U+FFFD in place of malformed UTF-8, so this doesn't fail on bad text. A character
// beyond U+FFFF becomes two units.
std::u16string utf16(std::string_view text) {
    const auto string =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    return std::u16string(string.getBuffer(), static_cast<std::size_t>(string.length()));
}

// Lone surrogates become U+FFFD.
std::string utf8(const std::u16string& units) {
    const icu::UnicodeString string(units.data(), static_cast<std::int32_t>(units.size()));
    std::string out;
    string.toUTF8String(out);
    return out;
}

// The value's type chooses the layout here, while decode goes by the id's top two bits; a header
// whose id and value disagree wouldn't read back.
void encodeHeader(Bytes& out, const OBEXHeader& header) {
    out.push_back(header.id);
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Bytes>) {
                // The length counts the header's own prefix: five bytes of data are announced as
                // 8.
                appendUInt16(out, value.size() + kHeaderPrefix);
                out.insert(out.end(), value.begin(), value.end());
            } else if constexpr (std::is_same_v<T, std::uint8_t>) {
                // One-byte and four-byte values carry no length, as the id already tells their
                // size.
                out.push_back(value);
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                appendUInt32(out, value);
            } else if (!value) {
                // An absent text is the bare prefix with length 3. An empty text goes on below,
                // gets its terminator and takes 5 bytes, so the two stay distinct on the wire.
                appendUInt16(out, kHeaderPrefix);
            } else {
                const auto units = utf16(*value);
                // The added unit is the closing null: "ab" gives 3 + 2 * 3 = 9.
                appendUInt16(out, kHeaderPrefix + 2 * (units.size() + 1));
                for (const char16_t unit : units) {
                    out.push_back(static_cast<std::uint8_t>(unit >> 8));
                    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
                }
                out.push_back(0);
                out.push_back(0);
            }
        },
        header.value);
}

Bytes packet(std::uint8_t first, const Bytes& payload) {
    Bytes out;
    out.reserve(payload.size() + kPacketPrefix);
    out.push_back(first);
    // The prefix counts too: a payload of 4 bytes gives a length of 7.
    appendUInt16(out, payload.size() + kPacketPrefix);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void appendConnectFields(Bytes& out, const OBEXConnectFields& fields) {
    out.push_back(fields.version);
    out.push_back(fields.flags);
    appendUInt16(out, fields.maxPacketLength);
}

// Reads bytes 3 to 6 unchecked; both decoders make sure of at least 7 bytes before they call it.
OBEXConnectFields readConnectFields(ByteView packet) {
    return {packet[3], packet[4], readUInt16(packet, 5)};
}

// Checks the packet prefix shared by requests and responses.
void checkPacketLength(ByteView packet) {
    // Comes first because the length itself is read from bytes 1 and 2.
    if (packet.size() < kPacketPrefix)
        throw OBEXDecodingError::truncated();
    // The match must be exact, so bytes after the packet are refused as well. Callers pass one
    // packet at a time, as OBEXPacketReader cuts them.
    if (readUInt16(packet, 1) != packet.size())
        throw OBEXDecodingError::badLength();
}

}  // namespace

// A cast would take any byte, so the accepted ones are listed. 0x02 and 0x82 differ only in the
// high bit and remain separate opcodes; 0x05, without that bit, gives nullopt.
std::optional<OBEXOpcode> opcodeFromRaw(std::uint8_t raw) {
    switch (raw) {
    case 0x80:
    case 0x81:
    case 0x02:
    case 0x82:
    case 0x03:
    case 0x83:
    case 0x85:
    case 0xFF:
        return static_cast<OBEXOpcode>(raw);
    default:
        return std::nullopt;
    }
}

std::string OBEXResponseCode::description() const {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", unsigned{rawValue});
    return text.data();
}

// MARK: headers

OBEXHeader::Encoding OBEXHeader::encoding(std::uint8_t id) {
    // The top two bits of the id select the encoding: 0x42 gives 1 and 0xCB gives 3. Any id lands
    // in 0 to 3, so the result needs no range check, unlike encodingFromRaw.
    return static_cast<Encoding>(id >> 6);
}

std::optional<OBEXHeader::Encoding> OBEXHeader::encodingFromRaw(std::uint8_t raw) {
    if (raw > 3)
        return std::nullopt;
    return static_cast<Encoding>(raw);
}

OBEXHeader OBEXHeader::unicode(std::uint8_t id, std::optional<std::string> text) {
    // The index fixes the alternative, so no conversion can pick another. The getters below rely
    // on the same numbers: 0 text, 1 bytes, 2 one byte, 3 a 32-bit number.
    return {id, Value(std::in_place_index<0>, std::move(text))};
}

OBEXHeader OBEXHeader::bytes(std::uint8_t id, Bytes data) {
    return {id, Value(std::in_place_index<1>, std::move(data))};
}

OBEXHeader OBEXHeader::byte(std::uint8_t id, std::uint8_t value) {
    return {id, Value(std::in_place_index<2>, value)};
}

OBEXHeader OBEXHeader::uint32(std::uint8_t id, std::uint32_t value) {
    return {id, Value(std::in_place_index<3>, value)};
}

OBEXHeader OBEXHeader::name(std::string_view text) {
    return unicode(OBEXHeaderID::name, std::string(text));
}

OBEXHeader OBEXHeader::type(std::string_view text) {
    // Bytes from 0x80 on are parts of characters outside ASCII: leaving them all out leaves
    // out exactly those characters.
    Bytes data;
    data.reserve(text.size() + 1);
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80)
            data.push_back(static_cast<std::uint8_t>(c));
    }
    // The type is sent as null-terminated ASCII, and stringValue takes the null off again:
    // "text/plain" becomes 11 bytes.
    data.push_back(0);
    return bytes(OBEXHeaderID::type, std::move(data));
}

OBEXHeader OBEXHeader::length(std::uint32_t value) {
    return uint32(OBEXHeaderID::length, value);
}

OBEXHeader OBEXHeader::time(Timestamp date) {
    // Sent as plain characters in a byte header, without the closing null that a type gets.
    return bytes(OBEXHeaderID::time, toBytes(OBEXTime::string(date)));
}

OBEXHeader OBEXHeader::body(Bytes data) {
    return bytes(OBEXHeaderID::body, std::move(data));
}

OBEXHeader OBEXHeader::endOfBody(Bytes data) {
    return bytes(OBEXHeaderID::endOfBody, std::move(data));
}

OBEXHeader OBEXHeader::connectionID(std::uint32_t value) {
    return uint32(OBEXHeaderID::connectionID, value);
}

// Has to agree with encodeHeader case by case, or a packet sized by it comes out longer or shorter
// than planned. Text is converted just to count its units: "é" is two bytes in UTF-8 but one unit
// here, so its header takes 3 + 2 * 2 = 7.
std::int64_t OBEXHeader::encodedLength() const {
    return std::visit(
        [](const auto& value) -> std::int64_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Bytes>)
                return static_cast<std::int64_t>(kHeaderPrefix + value.size());
            else if constexpr (std::is_same_v<T, std::uint8_t>)
                return 2;
            else if constexpr (std::is_same_v<T, std::uint32_t>)
                return 5;
            else if (!value)
                return static_cast<std::int64_t>(kHeaderPrefix);
            else
                return static_cast<std::int64_t>(kHeaderPrefix + 2 * (utf16(*value).size() + 1));
        },
        value);
}

std::optional<std::string> OBEXHeader::stringValue() const {
    // A text header without text returns nullopt, just like a header of another kind.
    if (const auto* text = std::get_if<0>(&value))
        return *text;
    if (const auto* data = std::get_if<1>(&value)) {
        std::string text = toString(*data);
        // Takes off a single closing null; a sender may also leave it out.
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        // Byte headers can hold anything, so their content is checked before it is passed on as
        // text.
        if (!isValidUtf8(text))
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::optional<Bytes> OBEXHeader::dataValue() const {
    if (const auto* data = std::get_if<1>(&value))
        return *data;
    return std::nullopt;
}

// A one-byte header isn't widened to 32 bits: it gives nullopt.
std::optional<std::uint32_t> OBEXHeader::uint32Value() const {
    if (const auto* number = std::get_if<3>(&value))
        return *number;
    return std::nullopt;
}

// MARK: errors

OBEXDecodingError OBEXDecodingError::badHeader(std::uint8_t byte) {
    // The byte is a header id or, when OBEXRequest::decode throws it, an unknown opcode.
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "Bad OBEX header 0x%02X", unsigned{byte});
    return {OBEXDecodingErrorKind::badHeader, text.data(), byte};
}

OBEXDecodingError OBEXDecodingError::truncated() {
    return {OBEXDecodingErrorKind::truncated, "Truncated OBEX packet", 0};
}

OBEXDecodingError OBEXDecodingError::badLength() {
    return {OBEXDecodingErrorKind::badLength, "Bad OBEX packet length", 0};
}

OBEXDecodingError OBEXDecodingError::badUnicode() {
    return {OBEXDecodingErrorKind::badUnicode, "Bad OBEX Unicode header", 0};
}

// MARK: codec

Bytes OBEXHeaderCodec::encode(const std::vector<OBEXHeader>& headers) {
    Bytes out;
    for (const auto& header : headers)
        encodeHeader(out, header);
    return out;
}

std::vector<OBEXHeader> OBEXHeaderCodec::decode(ByteView data) {
    std::vector<OBEXHeader> headers;
    std::size_t p = 0;
    const std::size_t end = data.size();
    // p stands on a header id at each turn, and each case moves it on by at least 2, so the loop
    // ends.
    while (p < end) {
        const std::uint8_t id = data[p];
        const std::size_t left = end - p;
        switch (OBEXHeader::encoding(id)) {
        case OBEXHeader::Encoding::unicode:
        case OBEXHeader::Encoding::bytes: {
            if (left < kHeaderPrefix)
                throw OBEXDecodingError::truncated();
            const std::size_t length = readUInt16(data, p + 1);
            // A length below 3 doesn't even cover the prefix, and the subtraction for the payload
            // would wrap around.
            if (length < kHeaderPrefix)
                throw OBEXDecodingError::badHeader(id);
            if (length > left)
                throw OBEXDecodingError::truncated();
            const ByteView payload = data.subspan(p + kHeaderPrefix, length - kHeaderPrefix);
            if (OBEXHeader::encoding(id) == OBEXHeader::Encoding::bytes) {
                headers.push_back(OBEXHeader::bytes(id, Bytes(payload.begin(), payload.end())));
            } else if (payload.empty()) {
                // The counterpart of the bare prefix that encodeHeader writes for an absent text.
                headers.push_back(OBEXHeader::unicode(id, std::nullopt));
            } else {
                // Text comes in units of two bytes, so an odd count can't be split.
                if (payload.size() % 2 != 0)
                    throw OBEXDecodingError::badUnicode();
                std::u16string units;
                units.reserve(payload.size() / 2);
                for (std::size_t i = 0; i < payload.size(); i += 2)
                    units.push_back(static_cast<char16_t>(readUInt16(payload, i)));
                // Removes one terminator and keeps a text sent without it whole: 00 61 00 00 and
                // 00 61 both give "a". The payload isn't empty here, so back() has a unit to read.
                if (units.back() == 0)
                    units.pop_back();
                headers.push_back(OBEXHeader::unicode(id, utf8(units)));
            }
            p += length;
            break;
        }
        case OBEXHeader::Encoding::byte:
            // Here and for four-byte values, the id and the value must both be present before the
            // value is read.
            if (left < 2)
                throw OBEXDecodingError::truncated();
            headers.push_back(OBEXHeader::byte(id, data[p + 1]));
            p += 2;
            break;
        case OBEXHeader::Encoding::uint32:
            if (left < 5)
                throw OBEXDecodingError::truncated();
            headers.push_back(OBEXHeader::uint32(id, readUInt32(data, p + 1)));
            p += 5;
            break;
        }
    }
    return headers;
}

std::string OBEXTime::string(Timestamp date) {
    // These values stand when the date is not finite or is too large for the test below: the
    // result is then 19700101T000000Z.
    int year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // Rounds down before 1970 too: half a second before the epoch becomes -1, which is 23:59:59 on
    // 31 December 1969.
    const double seconds = std::floor(unixSeconds(date));
    // Beyond about ±292 billion years whole seconds no longer fit an int64.
    if (std::isfinite(seconds) && std::abs(seconds) < 9.0e15) {
        using namespace std::chrono;
        const sys_seconds instant{std::chrono::seconds(static_cast<std::int64_t>(seconds))};
        // Rounding down to the day keeps the time of day from going negative for dates before
        // 1970.
        const auto dayStart = floor<days>(instant);
        const year_month_day ymd{dayStart};
        if (ymd.ok()) {
            const hh_mm_ss<std::chrono::seconds> time{instant - dayStart};
            year = static_cast<int>(ymd.year());
            month = static_cast<unsigned>(ymd.month());
            day = static_cast<unsigned>(ymd.day());
            hour = static_cast<unsigned>(time.hours().count());
            minute = static_cast<unsigned>(time.minutes().count());
            second = static_cast<unsigned>(time.seconds().count());
        }
    }
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%04d%02u%02uT%02u%02u%02uZ", year, month, day, hour,
                  minute, second);
    return text.data();
}

// MARK: requests and responses

OBEXRequest OBEXRequest::makeConnect(std::uint16_t maxPacketLength,
                                     std::vector<OBEXHeader> headers) {
    return {OBEXOpcode::connect, std::move(headers), OBEXConnectFields{0x10, 0x00, maxPacketLength}};
}

Bytes OBEXRequest::encoded() const {
    Bytes payload;
    if (opcode == OBEXOpcode::setPath) {
        // SETPATH has two bytes ahead of its headers. They are sent as zero, and decode steps over
        // them without keeping them.
        payload.push_back(0);
        payload.push_back(0);
    } else if (opcode == OBEXOpcode::connect) {
        // The four field bytes go out even when none were set, since a reader looks for a
        // CONNECT's headers from byte 7 on.
        appendConnectFields(payload, connect.value_or(OBEXConnectFields{}));
    }
    const Bytes encodedHeaders = OBEXHeaderCodec::encode(headers);
    payload.insert(payload.end(), encodedHeaders.begin(), encodedHeaders.end());
    return packet(rawValue(opcode), payload);
}

OBEXRequest OBEXRequest::decode(ByteView packet) {
    checkPacketLength(packet);
    const auto opcode = opcodeFromRaw(packet[0]);
    if (!opcode)
        throw OBEXDecodingError::badHeader(packet[0]);
    OBEXRequest request{*opcode, {}, std::nullopt};
    std::size_t headersAt = kPacketPrefix;
    if (*opcode == OBEXOpcode::connect) {
        // The prefix of 3 and the 4 field bytes; SETPATH below needs 3 and 2.
        if (packet.size() < 7)
            throw OBEXDecodingError::truncated();
        request.connect = readConnectFields(packet);
        headersAt = 7;
    } else if (*opcode == OBEXOpcode::setPath) {
        if (packet.size() < 5)
            throw OBEXDecodingError::truncated();
        headersAt = 5;
    }
    request.headers = OBEXHeaderCodec::decode(packet.subspan(headersAt));
    return request;
}

Bytes OBEXResponse::encoded() const {
    Bytes payload;
    // Goes by the field, not the code. Such a response must be decoded with toConnect set, or its
    // fields would be read as headers.
    if (connect)
        appendConnectFields(payload, *connect);
    const Bytes encodedHeaders = OBEXHeaderCodec::encode(headers);
    payload.insert(payload.end(), encodedHeaders.begin(), encodedHeaders.end());
    return packet(code.rawValue, payload);
}

OBEXResponse OBEXResponse::decode(ByteView packet, bool toConnect) {
    checkPacketLength(packet);
    OBEXResponse response{OBEXResponseCode(packet[0]), {}, std::nullopt};
    std::size_t headersAt = kPacketPrefix;
    // The code doesn't show which request was answered, so the caller says so. A short answer,
    // such as a bare refusal of 3 bytes, is read without fields instead of being rejected.
    if (toConnect && packet.size() >= 7) {
        response.connect = readConnectFields(packet);
        headersAt = 7;
    }
    response.headers = OBEXHeaderCodec::decode(packet.subspan(headersAt));
    return response;
}

// With duplicate ids the first header wins. The result is a copy and may outlive the response.
std::optional<OBEXHeader> OBEXResponse::header(std::uint8_t id) const {
    for (const auto& header : headers) {
        if (header.id == id)
            return header;
    }
    return std::nullopt;
}

// MARK: reader

std::vector<Bytes> OBEXPacketReader::append(ByteView bytes) {
    // The bytes may hold part of a packet or several. With 10 bytes buffered and a first packet of
    // 7, that packet is returned and 3 bytes wait for the next call.
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    std::vector<Bytes> packets;
    // Packets are cut at an offset and the rest moved down once, not after every packet.
    std::size_t at = 0;
    auto dropConsumed = [this, &at] {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // `at` never passes the end of the buffer, so the subtraction can't wrap.
    while (buffer.size() - at >= kPacketPrefix) {
        const std::int64_t length = readUInt16(buffer, at + 1);
        // A length of 0 would keep the loop in place forever, and one above the maximum would have
        // the buffer grow while it waits for the rest.
        if (length <= 2 || length > maximumPacketLength) {
            // After the throw the bad prefix stands at the front of the buffer, so a further
            // append meets it again. Nothing in the stream marks where the next packet starts.
            dropConsumed();
            throw OBEXDecodingError::badLength();
        }
        const auto size = static_cast<std::size_t>(length);
        // The packet hasn't arrived in full; its beginning stays buffered.
        if (buffer.size() - at < size)
            break;
        const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(at);
        packets.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(size));
        at += size;
    }
    dropConsumed();
    return packets;
}

}  // namespace tidewick
