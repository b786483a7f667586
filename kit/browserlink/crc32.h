#pragma once
// The CRC-32 of the zip format (reflected polynomial 0xEDB88320): eight bytes per step through
// tables, or folded with carry-less multiplication where the processor has it.

#include <cstdint>

#include "kit/common/bytes.h"

namespace tidewick {

struct CRC32 {
    // The finished checksum of every byte given so far; 0 for none.
    std::uint32_t value = 0;

    // Pieces give the same value as one call over all of them.
    void update(ByteView bytes);
    static std::uint32_t checksum(ByteView bytes);
};

}  // namespace tidewick
