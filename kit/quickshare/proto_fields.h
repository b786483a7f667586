#pragma once
// The protobuf wire format, read without a schema and written field by field. Every Quick Share
// message is built on these: the frame codecs know their own field numbers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/error.h"

namespace tidewick {

enum class QSProtoErrorKind { unsupportedWireType, missingField, invalidValue, truncated, malformedVarint };

// A message that cannot be read. Codec errors carry no user-facing text: what() names the fault
// for developers, and the sessions map it to a QuickShareError.
class QSProtoError : public KindError<QSProtoErrorKind> {
public:
    static QSProtoError unsupportedWireType(int wireType);
    static QSProtoError missingField(std::string name);
    static QSProtoError invalidValue(std::string text);
    static QSProtoError truncated();
    static QSProtoError malformedVarint();

    int wireType() const { return wireType_; }
    // The missing part's name, or what is wrong with the value.
    const std::string& text() const { return text_; }

    friend bool operator==(const QSProtoError& a, const QSProtoError& b) {
        return a.kind() == b.kind() && a.wireType_ == b.wireType_ && a.text_ == b.text_;
    }

private:
    QSProtoError(QSProtoErrorKind kind, std::string message, int wireType, std::string text)
        : KindError(kind, std::move(message)), wireType_(wireType), text_(std::move(text)) {}
    int wireType_ = 0;
    std::string text_;
};

struct QSProtoFields {
    struct Value {
        enum class Kind { varint, fixed64, fixed32, bytes };
        Kind kind = Kind::varint;
        std::uint64_t number = 0;  // varint, fixed64 and fixed32
        Bytes bytes;               // bytes

        static Value varint(std::uint64_t v) { return {Kind::varint, v, {}}; }
        static Value fixed64(std::uint64_t v) { return {Kind::fixed64, v, {}}; }
        static Value fixed32(std::uint32_t v) { return {Kind::fixed32, v, {}}; }
        static Value ofBytes(Bytes b) { return {Kind::bytes, 0, std::move(b)}; }
        bool operator==(const Value&) const = default;
    };

    // Field number to the values under it, in message order.
    std::map<std::uint64_t, std::vector<Value>> values;

    // Splits a whole message into its fields; throws QSProtoError. Empty data gives no fields.
    static QSProtoFields fromData(ByteView data);

    // The last value of that case under the field number.
    std::optional<std::uint64_t> varint(std::uint64_t field) const;
    std::optional<Bytes> bytes(std::uint64_t field) const;
    std::vector<Bytes> allBytes(std::uint64_t field) const;
    // Every bytes value parsed as a message; the first failure is thrown.
    std::vector<QSProtoFields> messages(std::uint64_t field) const;
    // A repeated integer field in either encoding: varint values and packed runs, in order.
    std::vector<std::uint64_t> varints(std::uint64_t field) const;

    bool operator==(const QSProtoFields&) const = default;
};

// The same split as QSProtoFields::fromData, with the same checks and errors, but the values
// stay views into `data` (valid while it lives): for the large records of the data path.
struct QSProtoView {
    struct Field {
        std::uint64_t number = 0;
        QSProtoFields::Value::Kind kind = QSProtoFields::Value::Kind::varint;
        std::uint64_t value = 0;  // varint, fixed64, fixed32
        ByteView bytes;           // bytes
    };
    std::vector<Field> fields;  // in message order

    static QSProtoView fromData(ByteView data);
    std::optional<std::uint64_t> varint(std::uint64_t field) const;
    std::optional<ByteView> bytes(std::uint64_t field) const;
};

void appendVarint(Bytes& data, std::uint64_t value);
// Tag with wire type 2, the byte count, the bytes.
void appendField(Bytes& data, std::uint64_t field, ByteView bytes);
// Tag with wire type 0, then the value. Every tag of our messages is below 128.
void appendVarintField(Bytes& data, std::uint64_t field, std::uint64_t value);

// Offline and sharing frames share one envelope: field 1 the version (1), field 2 the body.
Bytes versionOneEnvelope(ByteView v1);
// The envelope's body fields; `what` names the body in the missing-field error.
QSProtoFields openVersionOneEnvelope(ByteView data, const std::string& what);

// Signed integers travel as their 64-bit two's-complement pattern.
inline std::uint64_t varintPattern(std::int64_t value) { return static_cast<std::uint64_t>(value); }
inline std::int64_t signed64(std::uint64_t pattern) { return static_cast<std::int64_t>(pattern); }
// The low 32 bits as a signed 32-bit value.
inline std::int32_t signed32(std::uint64_t pattern) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern));
}

// An enumeration whose raw values are 0..last, read from a varint: nullopt outside the range.
template <typename E>
std::optional<E> enumFromRaw(std::uint64_t raw, E last) {
    if (raw > static_cast<std::uint64_t>(last))
        return std::nullopt;
    return static_cast<E>(raw);
}

// UTF-8 text of a bytes field; nullopt when absent or not valid UTF-8.
std::optional<std::string> utf8Field(const QSProtoFields& fields, std::uint64_t field);

}  // namespace tidewick
