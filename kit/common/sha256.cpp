/*
 * Computes SHA-256 in two independent ways. The streaming half wraps an OpenSSL context that one
 * object owns, and the status of its digest calls passes through a single check that turns failure
 * into an exception. The portable half keeps the eight-word state itself: input is gathered into
 * 64-byte blocks, full blocks are compressed into the state, and finishing pads and compresses
 * what is left. One-shot hashing, and with it the static hex form and the certificate fingerprint,
 * needs no object and goes straight to OpenSSL.
 */
#include "kit/common/sha256.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "kit/common/encoding.h"

namespace tidewick {

namespace {

// Fetched once: an implicit fetch on every initialisation costs more than hashing a small
// message.
const EVP_MD* sha256Algorithm() {
    // Initialisation of a static local is thread-safe, and if the fetch throws, the next call
    // tries again. The fetched object is kept for the life of the process.
    static const EVP_MD* algorithm = [] {
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (md == nullptr)
            throw std::runtime_error("SHA-256 is not available");
        return md;
    }();
    return algorithm;
}

void require(int ok) {
    // Only an allocation failure makes these calls fail with a fetched algorithm.
    if (ok != 1)
        throw std::bad_alloc();
}

}  // namespace

void StreamingSHA256::ContextDeleter::operator()(EVP_MD_CTX* context) const noexcept {
    EVP_MD_CTX_free(context);
}

// The context is already owned by a member when the body runs, so a throw from the initialisation
// still frees it.
StreamingSHA256::StreamingSHA256() : hasher_(EVP_MD_CTX_new()) {
    if (!hasher_)
        throw std::bad_alloc();
    require(EVP_DigestInit_ex2(hasher_.get(), sha256Algorithm(), nullptr));
}

// The whole running state is copied into a second context, so the two objects can then be fed
// different bytes.
StreamingSHA256::StreamingSHA256(const StreamingSHA256& other) : hasher_(EVP_MD_CTX_new()) {
    if (!hasher_)
        throw std::bad_alloc();
    require(EVP_MD_CTX_copy_ex(hasher_.get(), other.hasher_.get()));
}

StreamingSHA256& StreamingSHA256::operator=(const StreamingSHA256& other) {
    if (this != &other) {
        // The copy is made first: if it throws, this object still has its old state.
        StreamingSHA256 copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void StreamingSHA256::update(ByteView bytes) {
    // An empty view may carry a null pointer, which is kept away from OpenSSL here.
    if (bytes.empty())
        return;
    require(EVP_DigestUpdate(hasher_.get(), bytes.data(), bytes.size()));
}

SHA256Digest StreamingSHA256::digest() const {
    // Finishing consumes a context, so finish a copy and leave ours running.
    StreamingSHA256 copy(*this);
    SHA256Digest out{};
    // OpenSSL reports the length here; for SHA-256 it is 32, the size of `out`, so it is not read.
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(copy.hasher_.get(), out.data(), &size));
    return out;
}

std::string StreamingSHA256::finalizeHex() const {
    return hexString(digest());
}

std::string StreamingSHA256::hex(ByteView bytes) {
    return hexString(sha256Digest(bytes));
}

SHA256Digest sha256Digest(ByteView bytes) {
    SHA256Digest out{};
    unsigned int size = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, sha256Algorithm(), nullptr));
    return out;
}

std::string certificateFingerprint(ByteView der) {
    return StreamingSHA256::hex(der);
}

// ---- PortableSHA256 ----

namespace {

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie in 1 to 31, since 0 would shift by the full 32 bits, which is undefined. The
// callers below use 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

}  // namespace

PortableSHA256::PortableSHA256() : h(kInitialHash) {}

// Reads exactly 64 bytes from `block`, one at a time, so the pointer needs no alignment.
void PortableSHA256::compress(const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = block + 4 * i;
        // Words are big-endian: 61 62 63 80 becomes 0x61626380. Widening to 32 unsigned bits first
        // keeps the shift by 24 out of a signed int.
        w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    }
    // Each word needs those 2, 7, 15 and 16 places back, so they are filled in ascending order;
    // w[16] comes from w[14], w[9], w[1] and w[0]. Sums wrap modulo 2^32, as the algorithm
    // requires.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Working copies, because the old state is added back after the rounds. The eighth is `k`, as
    // `h` names the state array.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = k + s1 + choose + kRoundConstants[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // Shifted from the last variable to the first, so each takes its neighbour's old value;
        // `e` must read `d` before `d` is overwritten.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

void PortableSHA256::update(ByteView bytes) {
    const std::uint8_t* input = bytes.data();
    std::size_t remaining = bytes.size();
    length += remaining;
    // With 60 bytes pending and 100 new ones, 4 complete the block, 64 are compressed directly
    // from the input and 32 become pending.
    if (pendingCount > 0) {
        const std::size_t take = std::min(remaining, pending.size() - pendingCount);
        std::memcpy(pending.data() + pendingCount, input, take);
        pendingCount += take;
        input += take;
        remaining -= take;
        if (pendingCount < pending.size())
            return;
        compress(pending.data());
        pendingCount = 0;
    }
    // Whole blocks straight from the caller's buffer.
    for (; remaining >= 64; input += 64, remaining -= 64)
        compress(input);
    if (remaining > 0)
        std::memcpy(pending.data(), input, remaining);
    // Zero when the input ended on a block boundary, so a full block is never left waiting.
    pendingCount = remaining;
}

SHA256Digest PortableSHA256::finalize() {
    // The padded tail is one block, or two when fewer than 9 bytes are left in the first.
    std::uint8_t tail[128] = {};
    // Only the counted bytes are copied; `pending` may hold old data beyond them.
    std::memcpy(tail, pending.data(), pendingCount);
    tail[pendingCount] = 0x80;
    // The marker and the 8-byte length need 9 bytes: 55 pending bytes still fit one block, 56 take
    // two.
    const std::size_t tailSize = pendingCount + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = length * 8;
    // The bit count is stored big-endian at the very end: after 3 bytes it is 24, so the last byte
    // is 0x18.
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t offset = 0; offset < tailSize; offset += 64)
        compress(tail + offset);
    // The state and `length` are not reset, so bytes fed after this would continue from the padded
    // state.
    pendingCount = 0;

    SHA256Digest out{};
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(h[i] >> 24);
        out[4 * i + 1] = static_cast<std::uint8_t>(h[i] >> 16);
        out[4 * i + 2] = static_cast<std::uint8_t>(h[i] >> 8);
        out[4 * i + 3] = static_cast<std::uint8_t>(h[i]);
    }
    return out;
}

}  // namespace tidewick
