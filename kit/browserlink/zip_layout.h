#pragma once
// The byte layout of a zip archive that is streamed without being built first: stored entries
// whose sizes and CRC-32 follow their data in a data descriptor, with the ZIP64 extensions where
// sizes, offsets or the entry count need them. The total size is known before the first byte,
// and every header is made when the stream reaches it.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/text.h"
#include "kit/common/timestamp.h"

namespace tidewick {

struct ZipLayout {
    struct Entry {
        std::string path;  // "/" between folders; its UTF-8 at most 65,535 bytes
        std::uint64_t size = 0;
        Timestamp modified{};

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr std::uint64_t standardThreshold = 0xFFFFFFFF;

    // `timeZone` is an Olson identifier for the MS-DOS dates; empty means this machine's zone.
    // Thresholds above `standardThreshold` are not supported.
    explicit ZipLayout(std::vector<Entry> entries, std::uint64_t zip64Threshold = standardThreshold,
                       std::string timeZone = {});

    std::vector<Entry> entries;
    std::vector<std::uint64_t> localHeaderOffsets;
    std::vector<std::uint64_t> dataOffsets;
    std::uint64_t centralDirectoryOffset = 0;
    std::uint64_t totalSize = 0;
    std::vector<std::string> names;
    std::vector<bool> zip64Entries;
    std::uint64_t threshold = standardThreshold;
    std::string timeZone;

    Bytes localHeader(std::size_t index) const;
    Bytes dataDescriptor(std::size_t index, std::uint32_t crc) const;
    // The central directory and the end records; one CRC per entry, in order
    // (std::invalid_argument otherwise).
    Bytes trailer(const std::vector<std::uint32_t>& crcs) const;

    struct DosDateTime {
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
    };
    static DosDateTime dosDateTime(Timestamp modified, const std::string& timeZone);
    static DosDateTime dosDateTime(const CivilTime& time);

private:
    std::vector<DosDateTime> dosTimes_;
    std::uint64_t centralDirectorySize_ = 0;
};

}  // namespace tidewick
