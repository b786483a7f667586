#pragma once
// SHA-256 digests and their text form. `StreamingSHA256` runs on OpenSSL (it uses the CPU's
// SHA instructions where present) and serves every hot path; `PortableSHA256` is our own
// implementation, kept beside it and held to the same digests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/types.h>

#include "kit/common/bytes.h"

namespace tidewick {

using SHA256Digest = std::array<std::uint8_t, 32>;

class StreamingSHA256 {
public:
    StreamingSHA256();
    StreamingSHA256(const StreamingSHA256& other);
    StreamingSHA256& operator=(const StreamingSHA256& other);
    StreamingSHA256(StreamingSHA256&&) noexcept = default;
    StreamingSHA256& operator=(StreamingSHA256&&) noexcept = default;
    ~StreamingSHA256() = default;

    // Absorbs the bytes in place; an empty buffer changes nothing.
    void update(ByteView bytes);
    // The digest of everything fed so far; the running state stays as it was.
    SHA256Digest digest() const;
    // The same digest as 64 lower-case hexadecimal characters.
    std::string finalizeHex() const;

    static std::string hex(ByteView bytes);

private:
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const noexcept;
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> hasher_;
};

// One-shot digest bytes through the OpenSSL hasher.
SHA256Digest sha256Digest(ByteView bytes);

class PortableSHA256 {
public:
    PortableSHA256();

    void update(ByteView bytes);
    // Pads and completes; the value is spent afterwards (start a new one for a new digest).
    SHA256Digest finalize();

    std::array<std::uint32_t, 8> h;
    // Bytes fed but not yet compressed: `pending[0, pendingCount)`, fewer than 64 between calls.
    std::array<std::uint8_t, 64> pending{};
    std::size_t pendingCount = 0;
    std::uint64_t length = 0;  // bytes fed so far

private:
    void compress(const std::uint8_t* block);
};

// The device fingerprint: lower-case hexadecimal SHA-256 of a certificate's DER bytes.
std::string certificateFingerprint(ByteView der);

}  // namespace tidewick
