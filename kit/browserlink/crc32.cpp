#include "kit/browserlink/crc32.h"

#include <array>
#include <cstring>

namespace tidewick {

namespace crc32_tables {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables build() {
    Tables tables{};
    for (std::uint32_t k = 0; k < 256; ++k) {
        std::uint32_t c = k;
        for (int step = 0; step < 8; ++step)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][k] = c;
    }
    for (std::size_t j = 1; j < 8; ++j) {
        for (std::size_t k = 0; k < 256; ++k) {
            const std::uint32_t previous = tables[j - 1][k];
            tables[j][k] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

// Built on first use; a function-local static is safe when first reached from several threads.
const Tables& shared() {
    static const Tables tables = build();
    return tables;
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace crc32_tables

void CRC32::update(ByteView bytes) {
    const auto& t = crc32_tables::shared();
    std::uint32_t c = ~value;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        c ^= crc32_tables::littleEndian32(p);
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    value = ~c;
}

std::uint32_t CRC32::checksum(ByteView bytes) {
    CRC32 crc;
    crc.update(bytes);
    return crc.value;
}

}  // namespace tidewick
