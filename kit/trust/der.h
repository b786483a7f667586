#pragma once
// A small DER encoder (ITU-T X.690) covering the element kinds a certificate needs, and the
// layout of the self-signed certificate that identifies this device.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/timestamp.h"

namespace tidewick {

// Every function returns one complete encoding. Callers keep to the encoder's limits: an
// object identifier has at least two numeric arcs with 40 × first + second below 256.
struct DER {
    static Bytes length(std::uint64_t count);
    static Bytes tlv(std::uint8_t tag, ByteView content);
    static Bytes sequence(const std::vector<Bytes>& elements);
    static Bytes set(const std::vector<Bytes>& elements);  // in the order given
    static Bytes null();
    static Bytes boolean(bool value);
    static Bytes octetString(ByteView bytes);
    static Bytes utf8String(std::string_view text);
    static Bytes bitString(ByteView bytes);  // no unused bits
    // Constructed, context-specific tag [n] around `content`.
    static Bytes explicitTag(std::uint8_t number, ByteView content);
    // A positive INTEGER from big-endian magnitude bytes.
    static Bytes integer(ByteView unsignedMagnitude);
    static Bytes integer(std::uint64_t value);
    static Bytes oid(std::string_view dotted);
    // UTCTime up to 2049, GeneralizedTime from 2050; fractions of a second are dropped.
    static Bytes time(Timestamp date);
};

enum class KeyAlgorithm { rsa, p256 };

struct SelfSignedCertificateBuilder {
    std::string commonName;
    Bytes serialNumber;  // magnitude, big-endian
    Timestamp notBefore;
    Timestamp notAfter;
    KeyAlgorithm algorithm = KeyAlgorithm::rsa;
    // RSA: the PKCS #1 RSAPublicKey structure; P-256: the uncompressed point (0x04, X, Y).
    Bytes publicKey;

    // A fresh random 16-byte serial, valid from one day before `now` for 3,650 days after.
    static SelfSignedCertificateBuilder standard(std::string commonName, KeyAlgorithm algorithm,
                                                 Bytes publicKey, Timestamp now);

    // The to-be-signed certificate: the message the caller signs.
    Bytes tbsCertificate() const;
    // The whole certificate around a signature over `tbsCertificate()`.
    Bytes certificate(ByteView signature) const;
};

inline constexpr double kCertificateBackdate = 86'400;       // one day
inline constexpr double kCertificateLifetime = 315'360'000;  // 3,650 days

}  // namespace tidewick
