/*
 * Splits protobuf wire data into numbered fields and writes single fields back.
 * QSProtoView::fromData holds the one parsing loop, and QSProtoFields::fromData runs it and copies
 * the views into owned values grouped by field number. Lookups match both number and kind, so a
 * field sent with another wire type reads as absent. Parsing throws QSProtoError at the first
 * fault and returns no partial result. Lookups report absence with an empty result, but messages
 * and varints decode stored bytes on demand and can still throw.
 */
#include "kit/quickshare/proto_fields.h"

#include "kit/common/text.h"

namespace tidewick {

QSProtoError QSProtoError::unsupportedWireType(int wireType) {
    return {QSProtoErrorKind::unsupportedWireType,
            "Unsupported protobuf wire type " + std::to_string(wireType), wireType, {}};
}

QSProtoError QSProtoError::missingField(std::string name) {
    // Braced initialisation evaluates left to right, so the message is built from name before the
    // last element moves it away. With ordinary parentheses that order would not be guaranteed.
    return {QSProtoErrorKind::missingField, "Missing protobuf field " + name, 0, std::move(name)};
}

QSProtoError QSProtoError::invalidValue(std::string text) {
    return {QSProtoErrorKind::invalidValue, "Invalid protobuf value: " + text, 0, std::move(text)};
}

QSProtoError QSProtoError::truncated() {
    return {QSProtoErrorKind::truncated, "Truncated protobuf message", 0, {}};
}

QSProtoError QSProtoError::malformedVarint() {
    return {QSProtoErrorKind::malformedVarint, "Malformed protobuf varint", 0, {}};
}

namespace {

// A varint must end within 10 bytes; bytes 1-9 carry 63 bits, so the tenth may only hold bit 63.
// `packed` is the looser rule of packed runs, which drops the tenth byte's upper bits.
std::uint64_t readVarint(ByteView data, std::size_t& at, bool packed) {
    std::uint64_t value = 0;
    for (int index = 0; index < 10; ++index) {
        if (at >= data.size())
            throw QSProtoError::truncated();
        const std::uint8_t byte = data[at++];
        if (index == 9) {
            // The strict rule refuses both a continuation bit and value bits above 63. Under the
            // packed rule a tenth byte of 0x7F passes and adds just its lowest bit.
            if (packed ? (byte & 0x80) != 0 : byte > 1)
                throw QSProtoError::malformedVarint();
            return value | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        // Groups arrive lowest first: AC 02 gives 0x2C, then 2 << 7, together 300.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0)
            return value;
    }
    return value;  // not reached
}

std::uint64_t readLittleEndian(ByteView data, std::size_t& at, std::size_t width) {
    // Callers keep at within data.size(), so this subtraction cannot wrap, whereas at + width
    // would need its own overflow check.
    if (data.size() - at < width)
        throw QSProtoError::truncated();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
    at += width;
    return value;
}

}  // namespace

QSProtoView QSProtoView::fromData(ByteView data) {
    using Kind = QSProtoFields::Value::Kind;
    QSProtoView view;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::uint64_t tag = readVarint(data, at, false);
        // The low three bits are the wire type and the rest is the field number, so a tag below 8
        // names field 0. Tag 18 splits into field 2 and wire type 2.
        if (tag < 8)
            throw QSProtoError::invalidValue("field number 0");
        Field field;
        field.number = tag >> 3;
        const int wireType = static_cast<int>(tag & 7);
        switch (wireType) {
            case 0:
                field.kind = Kind::varint;
                field.value = readVarint(data, at, false);
                break;
            case 1:
                field.kind = Kind::fixed64;
                field.value = readLittleEndian(data, at, 8);
                break;
            case 2: {
                const std::uint64_t length = readVarint(data, at, false);
                // Compared before anything is taken, so a huge announced length costs nothing.
                if (length > data.size() - at)
                    throw QSProtoError::truncated();
                field.kind = Kind::bytes;
                // No bytes are copied here: the field points into data, which must outlive the
                // view. The check above also bounds length by a size_t, so the narrowing casts
                // lose nothing.
                field.bytes = data.subspan(at, static_cast<std::size_t>(length));
                at += static_cast<std::size_t>(length);
                break;
            }
            case 5:
                field.kind = Kind::fixed32;
                field.value = readLittleEndian(data, at, 4);
                break;
            default:
                // Groups (3 and 4) and the undefined types 6 and 7 end the whole parse, since no
                // length says where the next field starts.
                throw QSProtoError::unsupportedWireType(wireType);
        }
        view.fields.push_back(field);
    }
    return view;
}

std::optional<std::uint64_t> QSProtoView::varint(std::uint64_t number) const {
    // Searching from the back makes the last value win, as protobuf asks for a repeated singular
    // field. A later value of another kind does not hide an earlier varint.
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        if (it->number == number && it->kind == QSProtoFields::Value::Kind::varint)
            return it->value;
    }
    return std::nullopt;
}

std::optional<ByteView> QSProtoView::bytes(std::uint64_t number) const {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        if (it->number == number && it->kind == QSProtoFields::Value::Kind::bytes)
            return it->bytes;
    }
    return std::nullopt;
}

QSProtoFields QSProtoFields::fromData(ByteView data) {
    QSProtoFields fields;
    // Binding the loop to a member of the returned temporary keeps the whole view alive until the
    // loop ends.
    for (const auto& field : QSProtoView::fromData(data).fields) {
        Value value{field.kind, field.value, {}};
        if (field.kind == Value::Kind::bytes)
            value.bytes.assign(field.bytes.begin(), field.bytes.end());
        fields.values[field.number].push_back(std::move(value));
    }
    return fields;
}

std::optional<std::uint64_t> QSProtoFields::varint(std::uint64_t field) const {
    const auto found = values.find(field);
    if (found == values.end())
        return std::nullopt;
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        if (it->kind == Value::Kind::varint)
            return it->number;
    }
    return std::nullopt;
}

std::optional<Bytes> QSProtoFields::bytes(std::uint64_t field) const {
    const auto found = values.find(field);
    if (found == values.end())
        return std::nullopt;
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        if (it->kind == Value::Kind::bytes)
            return it->bytes;
    }
    return std::nullopt;
}

std::vector<Bytes> QSProtoFields::allBytes(std::uint64_t field) const {
    std::vector<Bytes> result;
    const auto found = values.find(field);
    if (found == values.end())
        return result;
    for (const auto& value : found->second) {
        if (value.kind == Value::Kind::bytes)
            result.push_back(value.bytes);
    }
    return result;
}

std::vector<QSProtoFields> QSProtoFields::messages(std::uint64_t field) const {
    std::vector<QSProtoFields> result;
    const auto found = values.find(field);
    if (found == values.end())
        return result;
    for (const auto& value : found->second) {
        // Nested messages are parsed on each call, not when the outer message is read, so damaged
        // inner bytes surface here.
        if (value.kind == Value::Kind::bytes)
            result.push_back(fromData(value.bytes));
    }
    return result;
}

std::vector<std::uint64_t> QSProtoFields::varints(std::uint64_t field) const {
    std::vector<std::uint64_t> result;
    const auto found = values.find(field);
    if (found == values.end())
        return result;
    for (const auto& value : found->second) {
        if (value.kind == Value::Kind::varint) {
            result.push_back(value.number);
        } else if (value.kind == Value::Kind::bytes) {
            // A bytes value is taken as a packed run of varints without tags: 01 AC 02 appends 1
            // and 300. An empty run adds nothing, and a run cut inside a varint throws.
            // Fixed-width values are passed over.
            std::size_t at = 0;
            while (at < value.bytes.size())
                result.push_back(readVarint(value.bytes, at, true));
        }
    }
    return result;
}

void appendVarint(Bytes& data, std::uint64_t value) {
    // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300
    // becomes AC 02. Zero skips the loop and still writes one byte, 00.
    while (value >= 0x80) {
        data.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    data.push_back(static_cast<std::uint8_t>(value));
}

void appendField(Bytes& data, std::uint64_t field, ByteView bytes) {
    // Multiplying by 8 leaves the low three bits free for the wire type: field 2 gives tag 18, or
    // 0x12.
    appendVarint(data, field * 8 + 2);
    appendVarint(data, bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void appendVarintField(Bytes& data, std::uint64_t field, std::uint64_t value) {
    appendVarint(data, field * 8);
    appendVarint(data, value);
}

std::optional<std::string> utf8Field(const QSProtoFields& fields, std::uint64_t field) {
    auto bytes = fields.bytes(field);
    if (!bytes)
        return std::nullopt;
    std::string text = toString(*bytes);
    if (!isValidUtf8(text))
        return std::nullopt;
    return text;
}

Bytes versionOneEnvelope(ByteView v1) {
    Bytes out;
    // A three-byte body becomes 08 01 12 03 followed by the body.
    appendVarintField(out, 1, 1);
    appendField(out, 2, v1);
    return out;
}

QSProtoFields openVersionOneEnvelope(ByteView data, const std::string& what) {
    const auto outer = QSProtoFields::fromData(data);
    const auto v1Bytes = outer.bytes(2);
    // An empty body still counts as present and opens to no fields; only an absent field 2, or one
    // of another wire type, is reported as missing.
    if (!v1Bytes)
        throw QSProtoError::missingField(what);
    return QSProtoFields::fromData(*v1Bytes);
}

}  // namespace tidewick
