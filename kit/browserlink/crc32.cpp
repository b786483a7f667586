/*
 * Computes the reflected CRC-32 used by zip, with a running value that can be fed in pieces.
 * update turns the stored checksum back into its inverted register, takes the bytes through up to
 * three stages, and inverts it again. On x86-64 processors with the needed instructions, runs of
 * 64 bytes or more go through carry-less folding in multiples of 16; the rest goes eight bytes at
 * a time through the tables and then singly. All stages share one register convention, so each
 * continues where the one before stopped.
 */
#include "kit/browserlink/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tidewick {

namespace crc32_tables {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0][k] is the register after byte k has been shifted out bit by bit. For k = 128, seven
// shifts give 1 and the eighth gives 0xEDB88320.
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
            // Appends one zero byte to the previous table's entry, so tables[j][k] is the effect
            // of byte k followed by j zero bytes.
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

// Assembled from single bytes, so it works at any alignment and on any host byte order: 01 02 03
// 04 gives 0x04030201.
std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

#if defined(__x86_64__)
#define TIDEWICK_CRC32_FOLDING 1

// Multiplies the two halves of `acc` by the matching halves of `k`, which carries them forward by
// the distance `k` stands for, and adds the data found there by xor.
__attribute__((target("pclmul,sse4.1")))
inline __m128i fold128(__m128i acc, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Uses instructions that not all x86-64 processors have, so haveFolding must be true before the
// call. Loads are unaligned, so `p` may start anywhere.
__attribute__((target("pclmul,sse4.1")))
std::uint32_t foldedCRC(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    // Four lanes of 128 bits folded forward with carry-less multiplication, then folded into
    // one and reduced to 32 bits. `n` is at least 64 and a multiple of 16; `crc` is the
    // running (inverted) register.
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    // The running register enters through the first four data bytes, just as the table loop mixes
    // it in.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 64;
    n -= 64;
    // Each lane absorbs the block 64 bytes further on. With n = 208, 144 bytes are left after the
    // first load, two rounds leave 16, and the single-lane loop below takes those.
    while (n >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        n -= 64;
    }
    // The lanes are joined in data order, earliest first, since each fold moves x1 forward by 16
    // bytes.
    x1 = fold128(x1, k3k4, x2);
    x1 = fold128(x1, k3k4, x3);
    x1 = fold128(x1, k3k4, x4);
    while (n >= 16) {
        x1 = fold128(x1, k3k4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x);
    x = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
    x1 = _mm_xor_si128(x1, x);
    x = _mm_and_si128(x1, mask32);
    x = _mm_clmulepi64_si128(x, poly, 0x10);
    x = _mm_and_si128(x, mask32);
    x = _mm_clmulepi64_si128(x, poly, 0x00);
    x1 = _mm_xor_si128(x1, x);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// Both features are required because foldedCRC is compiled for both; the answer is worked out once
// and kept.
bool haveFolding() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}
#endif

}  // namespace crc32_tables

void CRC32::update(ByteView bytes) {
    const auto& t = crc32_tables::shared();
    // The stored value is a finished checksum, so inverting it restores the register. An empty
    // view therefore leaves the value unchanged.
    std::uint32_t c = ~value;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
#if defined(TIDEWICK_CRC32_FOLDING)
    // Where the processor multiplies without carries, long runs go several times faster than
    // through the tables (the zip stream sums every byte it sends).
    if (n >= 64 && crc32_tables::haveFolding()) {
        // Rounds down to a multiple of 16: for n = 100, bulk is 96 and the last 4 bytes go through
        // the byte loop.
        const std::size_t bulk = n & ~static_cast<std::size_t>(15);
        c = crc32_tables::foldedCRC(c, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    while (n >= 8) {
        c ^= crc32_tables::littleEndian32(p);
        // p[0] has seven bytes after it in the group and uses table 7; p[7] has none and uses
        // table 0. The old register is wholly mixed into the first four bytes, so nothing of it is
        // carried over separately.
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
