#pragma once
// The OBEX packet layer as Object Push carries it: opcodes, response codes, headers, requests
// and responses, the OBEX time text, and a reader that cuts a byte stream into whole packets.
// Pure values and functions: no I/O, no clock. Every multi-byte integer is big-endian.
//
// Bytes from a peer are untrusted: every length is checked against the data before anything is
// read, and any mistake fails with OBEXDecodingError, never with a partial result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/common/timestamp.h"

namespace tidewick {

enum class OBEXOpcode : std::uint8_t {
    connect = 0x80,
    disconnect = 0x81,
    put = 0x02,       // more packets of the request follow
    putFinal = 0x82,  // last packet of the request
    get = 0x03,
    getFinal = 0x83,
    setPath = 0x85,
    abort = 0xFF,
};

constexpr std::uint8_t rawValue(OBEXOpcode opcode) { return static_cast<std::uint8_t>(opcode); }
// Exactly the eight opcodes above; any other byte gives nullopt.
std::optional<OBEXOpcode> opcodeFromRaw(std::uint8_t raw);

// A response code always has its final bit set: building one from 0x20 stores 0xA0.
struct OBEXResponseCode {
    std::uint8_t rawValue = 0x80;

    constexpr explicit OBEXResponseCode(std::uint8_t raw) : rawValue(raw | 0x80) {}

    static const OBEXResponseCode continue_;
    static const OBEXResponseCode success;
    static const OBEXResponseCode created;
    static const OBEXResponseCode accepted;
    static const OBEXResponseCode badRequest;
    static const OBEXResponseCode unauthorized;
    static const OBEXResponseCode forbidden;
    static const OBEXResponseCode notFound;
    static const OBEXResponseCode notAcceptable;
    static const OBEXResponseCode requestTimeout;
    static const OBEXResponseCode lengthRequired;
    static const OBEXResponseCode requestEntityTooLarge;
    static const OBEXResponseCode unsupportedMediaType;
    static const OBEXResponseCode internalServerError;
    static const OBEXResponseCode notImplemented;
    static const OBEXResponseCode serviceUnavailable;
    static const OBEXResponseCode databaseFull;

    // 0xA0 to 0xA6; continue (0x90) is not a success.
    constexpr bool isSuccess() const { return rawValue >= 0xA0 && rawValue <= 0xA6; }
    // "0xA0", upper-case digits.
    std::string description() const;

    friend constexpr bool operator==(OBEXResponseCode, OBEXResponseCode) = default;
};

inline constexpr OBEXResponseCode OBEXResponseCode::continue_{0x90};
inline constexpr OBEXResponseCode OBEXResponseCode::success{0xA0};
inline constexpr OBEXResponseCode OBEXResponseCode::created{0xA1};
inline constexpr OBEXResponseCode OBEXResponseCode::accepted{0xA2};
inline constexpr OBEXResponseCode OBEXResponseCode::badRequest{0xC0};
inline constexpr OBEXResponseCode OBEXResponseCode::unauthorized{0xC1};
inline constexpr OBEXResponseCode OBEXResponseCode::forbidden{0xC3};
inline constexpr OBEXResponseCode OBEXResponseCode::notFound{0xC4};
inline constexpr OBEXResponseCode OBEXResponseCode::notAcceptable{0xC6};
inline constexpr OBEXResponseCode OBEXResponseCode::requestTimeout{0xC8};
inline constexpr OBEXResponseCode OBEXResponseCode::lengthRequired{0xCB};
inline constexpr OBEXResponseCode OBEXResponseCode::requestEntityTooLarge{0xCD};
inline constexpr OBEXResponseCode OBEXResponseCode::unsupportedMediaType{0xCF};
inline constexpr OBEXResponseCode OBEXResponseCode::internalServerError{0xD0};
inline constexpr OBEXResponseCode OBEXResponseCode::notImplemented{0xD1};
inline constexpr OBEXResponseCode OBEXResponseCode::serviceUnavailable{0xD3};
inline constexpr OBEXResponseCode OBEXResponseCode::databaseFull{0xE0};

// Header identifiers. The top two bits of an id say how its value is laid out.
struct OBEXHeaderID {
    static constexpr std::uint8_t count = 0xC0;
    static constexpr std::uint8_t name = 0x01;
    static constexpr std::uint8_t type = 0x42;
    static constexpr std::uint8_t length = 0xC3;
    static constexpr std::uint8_t time = 0x44;
    static constexpr std::uint8_t description = 0x05;
    static constexpr std::uint8_t target = 0x46;
    static constexpr std::uint8_t body = 0x48;
    static constexpr std::uint8_t endOfBody = 0x49;
    static constexpr std::uint8_t who = 0x4A;
    static constexpr std::uint8_t connectionID = 0xCB;
};

struct OBEXHeader {
    // The cases in order: unicode (absent: a header with no text at all), bytes, byte, uint32.
    // The variant's index is the Encoding's raw value.
    using Value = std::variant<std::optional<std::string>, Bytes, std::uint8_t, std::uint32_t>;

    enum class Encoding : std::uint8_t { unicode = 0, bytes = 1, byte = 2, uint32 = 3 };

    std::uint8_t id = 0;
    Value value{};

    // The id's top two bits.
    static Encoding encoding(std::uint8_t id);
    // Raw values above 3 give nullopt.
    static std::optional<Encoding> encodingFromRaw(std::uint8_t raw);

    // Texts are UTF-8 here and UTF-16 on the wire; invalid UTF-8 is sent as U+FFFD.
    static OBEXHeader unicode(std::uint8_t id, std::optional<std::string> text);
    static OBEXHeader bytes(std::uint8_t id, Bytes data);
    static OBEXHeader byte(std::uint8_t id, std::uint8_t value);
    static OBEXHeader uint32(std::uint8_t id, std::uint32_t value);

    static OBEXHeader name(std::string_view text);
    // ASCII only (every character from U+0080 on is left out), then one 0x00.
    static OBEXHeader type(std::string_view text);
    static OBEXHeader length(std::uint32_t value);
    // The 16 characters of OBEXTime::string, no terminator.
    static OBEXHeader time(Timestamp date);
    static OBEXHeader body(Bytes data);
    static OBEXHeader endOfBody(Bytes data);
    static OBEXHeader connectionID(std::uint32_t value);

    // The bytes a Body or End-of-Body header adds to its data.
    static constexpr std::int64_t bodyOverhead = 3;

    // The whole encoded header, prefix included.
    std::int64_t encodedLength() const;
    // unicode: its text; bytes: the bytes less one final 0x00, when they are UTF-8.
    std::optional<std::string> stringValue() const;
    std::optional<Bytes> dataValue() const;
    std::optional<std::uint32_t> uint32Value() const;

    friend bool operator==(const OBEXHeader&, const OBEXHeader&) = default;
};

enum class OBEXDecodingErrorKind {
    badHeader,   // a variable header's length below 3, or an unknown request opcode
    truncated,   // the data ends inside fixed fields or inside a header
    badLength,   // a packet length that disagrees with the data or is outside the bounds
    badUnicode,  // a Unicode header with an odd number of bytes
};

// Technical only: callers turn it into their own failure, never into a user's text.
class OBEXDecodingError : public KindError<OBEXDecodingErrorKind> {
public:
    static OBEXDecodingError badHeader(std::uint8_t byte);
    static OBEXDecodingError truncated();
    static OBEXDecodingError badLength();
    static OBEXDecodingError badUnicode();

    // The offending byte of badHeader, 0 otherwise.
    std::uint8_t byte() const { return byte_; }

    friend bool operator==(const OBEXDecodingError& a, const OBEXDecodingError& b) {
        return a.kind() == b.kind() && a.byte_ == b.byte_;
    }

private:
    OBEXDecodingError(OBEXDecodingErrorKind kind, std::string message, std::uint8_t byte)
        : KindError(kind, std::move(message)), byte_(byte) {}
    std::uint8_t byte_ = 0;
};

struct OBEXConnectFields {
    // The smallest maximum packet length OBEX allows.
    static constexpr std::uint16_t minimumPacketLength = 255;

    std::uint8_t version = 0x10;  // OBEX 1.0
    std::uint8_t flags = 0;
    std::uint16_t maxPacketLength = minimumPacketLength;

    friend bool operator==(const OBEXConnectFields&, const OBEXConnectFields&) = default;
};

struct OBEXHeaderCodec {
    // Back to back, in list order. Staying within the 16-bit lengths is the caller's duty.
    static Bytes encode(const std::vector<OBEXHeader>& headers);
    // Throws OBEXDecodingError; unknown ids are decoded by their top two bits and kept.
    static std::vector<OBEXHeader> decode(ByteView data);
};

struct OBEXTime {
    // "YYYYMMDDTHHMMSSZ", always UTC. A date outside the calendar reads as 1970-01-01 00:00:00.
    static std::string string(Timestamp date);
};

struct OBEXRequest {
    OBEXOpcode opcode = OBEXOpcode::connect;
    std::vector<OBEXHeader> headers{};
    std::optional<OBEXConnectFields> connect{};

    // Version 0x10, flags 0, the given maximum.
    static OBEXRequest makeConnect(std::uint16_t maxPacketLength,
                                   std::vector<OBEXHeader> headers = {});

    // A CONNECT without fields is written with version 0x10, flags 0 and maximum 255; other
    // opcodes never carry connect fields; SETPATH carries 0x00 0x00.
    Bytes encoded() const;
    // Throws OBEXDecodingError.
    static OBEXRequest decode(ByteView packet);

    friend bool operator==(const OBEXRequest&, const OBEXRequest&) = default;
};

struct OBEXResponse {
    OBEXResponseCode code = OBEXResponseCode::success;
    std::vector<OBEXHeader> headers{};
    std::optional<OBEXConnectFields> connect{};

    // The connect fields are written whenever present.
    Bytes encoded() const;
    // `toConnect`: the packet answers a CONNECT, so it carries connect fields when it has at
    // least 7 bytes. Throws OBEXDecodingError.
    static OBEXResponse decode(ByteView packet, bool toConnect);

    // The first header with that id.
    std::optional<OBEXHeader> header(std::uint8_t id) const;

    friend bool operator==(const OBEXResponse&, const OBEXResponse&) = default;
};

// Cuts a byte stream into whole packets, returned raw and in arrival order. After a failure the
// stream is broken: the buffer keeps the bytes from the offending packet on.
class OBEXPacketReader {
public:
    explicit OBEXPacketReader(std::int64_t maximumPacketLength)
        : maximumPacketLength(maximumPacketLength) {}

    // Throws OBEXDecodingError (badLength) for a packet length of 2 or less or above the
    // maximum, as soon as the length is in.
    std::vector<Bytes> append(ByteView bytes);
    bool hasPartialPacket() const { return !buffer.empty(); }
    void reset() { buffer.clear(); }

    Bytes buffer{};
    std::int64_t maximumPacketLength = 0;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::OBEXResponseCode> {
    std::size_t operator()(tidewick::OBEXResponseCode code) const noexcept {
        return std::hash<std::uint8_t>{}(code.rawValue);
    }
};
