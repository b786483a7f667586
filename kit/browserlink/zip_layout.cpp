/*
 * Fixes the place of every byte of a streamed zip in advance, then makes the headers on request.
 * The constructor walks the entries once to settle offsets, ZIP64 choices and the total size.
 * localHeader, dataDescriptor and trailer must later emit exactly the byte counts it added up,
 * because the trailer writes those offsets into the archive. A stream consists of local header,
 * data and descriptor for each entry in order, then the trailer, which needs the CRCs gathered on
 * the way.
 */
#include "kit/browserlink/zip_layout.h"

#include <stdexcept>

#include "kit/common/text.h"

namespace tidewick {

namespace zip_bytes {

// Appends the low 16 bits, least significant byte first, and drops higher ones: 0x0403 goes out as
// 03 04. The wider writers build on this one and so keep its byte order.
void put16(Bytes& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}
void put64(Bytes& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}
void putText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

constexpr std::uint16_t generalFlags = 0x0808;  // data descriptor, UTF-8 names
constexpr std::uint64_t zip64EndRecordsSize = 76;
constexpr std::uint64_t endRecordSize = 22;

// Size of a central entry's ZIP64 extra field, including its 4-byte head: 20 for a big size alone,
// 12 for a far offset alone, 28 for both, 0 for neither.
std::uint64_t centralExtraSize(bool bigSize, bool farOffset) {
    return (bigSize ? 16 : 0) + (farOffset ? 8 : 0) + ((bigSize || farOffset) ? 4 : 0);
}

}  // namespace zip_bytes

using namespace zip_bytes;

// Packs the fields into bits, with seconds halved, so odd ones round down: 2024-03-15 13:45:31
// gives date 44*512 + 3*32 + 15 = 22639 and time 13*2048 + 45*32 + 15 = 28079. Years that don't
// fit seven bits clamp to 1980-01-01 00:00:00 or 2107-12-31 23:59:58.
ZipLayout::DosDateTime ZipLayout::dosDateTime(const CivilTime& t) {
    if (t.year < 1980)
        return {0x0021, 0};
    if (t.year >= 2108)
        return {0xFF9F, 0xBF7D};
    return {static_cast<std::uint16_t>((t.year - 1980) * 512 + t.month * 32 + t.day),
            static_cast<std::uint16_t>(t.hour * 2048 + t.minute * 32 + t.second / 2)};
}

ZipLayout::DosDateTime ZipLayout::dosDateTime(Timestamp modified, const std::string& timeZone) {
    return dosDateTime(civilTime(modified, timeZone.empty() ? currentTimeZone() : timeZone));
}

ZipLayout::ZipLayout(std::vector<Entry> entriesIn, std::uint64_t zip64Threshold, std::string zone)
    : entries(std::move(entriesIn)), threshold(zip64Threshold), timeZone(std::move(zone)) {
    const std::size_t n = entries.size();
    const CivilCalendar calendar(timeZone.empty() ? currentTimeZone() : timeZone);
    names.reserve(n);
    localHeaderOffsets.reserve(n);
    dataOffsets.reserve(n);
    zip64Entries.reserve(n);
    dosTimes_.reserve(n);
    std::uint64_t offset = 0;
    for (const Entry& entry : entries) {
        names.push_back(entry.path);
        // Equality counts as too big, since 0xFFFFFFFF in a 32-bit field is itself the marker for
        // a value held in the ZIP64 field.
        const bool zip64 = entry.size >= threshold;
        zip64Entries.push_back(zip64);
        dosTimes_.push_back(dosDateTime(calendar.fields(entry.modified)));
        localHeaderOffsets.push_back(offset);
        const std::uint64_t headerSize = 30 + entry.path.size() + (zip64 ? 20 : 0);
        dataOffsets.push_back(offset + headerSize);
        // The last term is the data descriptor. A 10-byte "a.txt" at offset 0 has its data at 35,
        // and the next header starts at 35 + 10 + 16 = 61.
        offset += headerSize + entry.size + (zip64 ? 24 : 16);
    }
    centralDirectoryOffset = offset;
    for (std::size_t i = 0; i < n; ++i) {
        centralDirectorySize_ += 46 + names[i].size() +
                                 centralExtraSize(entries[i].size >= threshold,
                                                  localHeaderOffsets[i] >= threshold);
    }
    // The trailer repeats this test on the directory it has built; both must agree, or totalSize
    // would not match the bytes sent.
    const bool zip64End = n >= 0xFFFF || centralDirectoryOffset >= threshold ||
                          centralDirectorySize_ >= threshold;
    totalSize = centralDirectoryOffset + centralDirectorySize_ + (zip64End ? zip64EndRecordsSize : 0) +
                endRecordSize;
}

Bytes ZipLayout::localHeader(std::size_t i) const {
    const bool zip64 = zip64Entries.at(i);
    Bytes out;
    out.reserve(30 + names[i].size() + 20);
    put32(out, 0x04034B50);
    put16(out, zip64 ? 45 : 20);
    put16(out, generalFlags);
    put16(out, 0);
    put16(out, dosTimes_[i].time);
    put16(out, dosTimes_[i].date);
    // CRC and sizes are not given here: the flags announce a descriptor after the data, which
    // carries them.
    put32(out, 0);
    put32(out, zip64 ? 0xFFFFFFFF : 0);
    put32(out, zip64 ? 0xFFFFFFFF : 0);
    put16(out, names[i].size());
    put16(out, zip64 ? 20 : 0);
    putText(out, names[i]);
    if (zip64) {
        put16(out, 1);
        put16(out, 16);
        put64(out, 0);
        put64(out, 0);
    }
    return out;
}

Bytes ZipLayout::dataDescriptor(std::size_t i, std::uint32_t crc) const {
    const bool zip64 = zip64Entries.at(i);
    Bytes out;
    out.reserve(24);
    put32(out, 0x08074B50);
    put32(out, crc);
    // The size fields widen to 8 bytes exactly when the local header has a ZIP64 field, which is
    // how a reader knows the descriptor's width.
    if (zip64) {
        put64(out, entries[i].size);
        put64(out, entries[i].size);
    } else {
        put32(out, entries[i].size);
        put32(out, entries[i].size);
    }
    return out;
}

Bytes ZipLayout::trailer(const std::vector<std::uint32_t>& crcs) const {
    if (crcs.size() != entries.size())
        throw std::invalid_argument("one CRC-32 per zip entry is needed");
    const std::uint64_t t = threshold;
    Bytes out;
    out.reserve(centralDirectorySize_ + zip64EndRecordsSize + endRecordSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t s = entries[i].size;
        const std::uint64_t o = localHeaderOffsets[i];
        const bool bigSize = s >= t, farOffset = o >= t;
        const std::uint16_t version = (zip64Entries[i] || farOffset) ? 45 : 20;
        put32(out, 0x02014B50);
        put16(out, version + 0x300);
        put16(out, version);
        put16(out, generalFlags);
        put16(out, 0);
        put16(out, dosTimes_[i].time);
        put16(out, dosTimes_[i].date);
        put32(out, crcs[i]);
        put32(out, bigSize ? 0xFFFFFFFF : s);
        put32(out, bigSize ? 0xFFFFFFFF : s);
        put16(out, names[i].size());
        put16(out, centralExtraSize(bigSize, farOffset));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0x81A40000);
        put32(out, farOffset ? 0xFFFFFFFF : o);
        putText(out, names[i]);
        // Holds just the values whose 32-bit fields were set to all ones above, in fixed order:
        // both sizes, then the offset. Stored data makes the two sizes equal.
        if (bigSize || farOffset) {
            put16(out, 1);
            put16(out, (bigSize ? 16 : 0) + (farOffset ? 8 : 0));
            if (bigSize) {
                put64(out, s);
                put64(out, s);
            }
            if (farOffset)
                put64(out, o);
        }
    }
    const std::uint64_t c = out.size();
    const std::uint64_t d = centralDirectoryOffset;
    const std::uint64_t n = entries.size();
    const bool zip64End = n >= 0xFFFF || d >= t || c >= t;
    if (zip64End) {
        put32(out, 0x06064B50);
        // Counts the bytes of this record that follow the length field itself: 56 - 12.
        put64(out, 44);
        put16(out, 0x032D);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, n);
        put64(out, n);
        put64(out, c);
        put64(out, d);
        put32(out, 0x07064B50);
        put32(out, 0);
        // Position of the ZIP64 end record, which directly follows the central directory.
        put64(out, d + c);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64End ? 0xFFFF : n);
    put16(out, zip64End ? 0xFFFF : n);
    put32(out, zip64End ? 0xFFFFFFFF : c);
    put32(out, zip64End ? 0xFFFFFFFF : d);
    put16(out, 0);
    return out;
}

}  // namespace tidewick
