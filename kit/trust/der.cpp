/*
 * Builds DER byte strings from the inside out and assembles them into a self-signed X.509
 * certificate. Each element is encoded whole and then wrapped by its parent, with tlv putting tag
 * and length in front. The caller fills a builder, signs the bytes of tbsCertificate and passes
 * the signature to certificate. The builder's fields must not change between those two calls,
 * because certificate encodes them afresh and the signature covers the earlier bytes.
 */
#include "kit/trust/der.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "kit/common/checked.h"
#include "kit/common/random.h"

namespace tidewick {

namespace {

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes constructed(std::uint8_t tag, const std::vector<Bytes>& elements) {
    Bytes content;
    for (const auto& element : elements)
        append(content, element);
    return DER::tlv(tag, content);
}

}  // namespace

Bytes DER::length(std::uint64_t count) {
    // Counts below 128 are their own single byte. Larger ones start with 0x80 plus the number of
    // digits, then the digits, high byte first: 300 is 0x012C and gives 82 01 2C.
    if (count < 128)
        return {static_cast<std::uint8_t>(count)};
    Bytes digits;
    for (; count > 0; count >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(count));
    Bytes out{static_cast<std::uint8_t>(0x80 + digits.size())};
    append(out, digits);
    return out;
}

Bytes DER::tlv(std::uint8_t tag, ByteView content) {
    Bytes out{tag};
    append(out, length(content.size()));
    append(out, content);
    return out;
}

Bytes DER::sequence(const std::vector<Bytes>& elements) {
    return constructed(0x30, elements);
}

Bytes DER::set(const std::vector<Bytes>& elements) {
    return constructed(0x31, elements);
}

Bytes DER::null() {
    return {0x05, 0x00};
}

Bytes DER::boolean(bool value) {
    return {0x01, 0x01, static_cast<std::uint8_t>(value ? 0xFF : 0x00)};
}

Bytes DER::octetString(ByteView bytes) {
    return tlv(0x04, bytes);
}

Bytes DER::utf8String(std::string_view text) {
    return tlv(0x0C, asBytes(text));
}

Bytes DER::bitString(ByteView bytes) {
    // The first content byte of a BIT STRING is its number of unused trailing bits.
    Bytes content{0x00};
    append(content, bytes);
    return tlv(0x03, content);
}

Bytes DER::explicitTag(std::uint8_t number, ByteView content) {
    // 0xA0 marks a context-specific, constructed tag, so 3 gives A3. The number must stay below
    // 31, where the one-byte tag form ends.
    return tlv(static_cast<std::uint8_t>(0xA0 + number), content);
}

Bytes DER::integer(ByteView unsignedMagnitude) {
    // DER wants the shortest form, so leading zeros go first: 00 00 7F becomes 7F, and 00 80 keeps
    // one zero for the sign. An empty or all-zero magnitude becomes the single byte 00.
    std::size_t first = 0;
    while (first < unsignedMagnitude.size() && unsignedMagnitude[first] == 0)
        ++first;
    Bytes content;
    if (first == unsignedMagnitude.size()) {
        content.push_back(0x00);
    } else {
        // A set top bit would read as negative.
        if (unsignedMagnitude[first] & 0x80)
            content.push_back(0x00);
        content.insert(content.end(),
                       unsignedMagnitude.begin() + static_cast<std::ptrdiff_t>(first),
                       unsignedMagnitude.end());
    }
    return tlv(0x02, content);
}

Bytes DER::integer(std::uint64_t value) {
    Bytes magnitude;
    // Zero leaves the magnitude empty, which the other overload encodes as 02 01 00.
    for (; value > 0; value >>= 8)
        magnitude.insert(magnitude.begin(), static_cast<std::uint8_t>(value));
    return integer(ByteView(magnitude));
}

Bytes DER::oid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    while (!dotted.empty()) {
        const auto dot = dotted.find('.');
        const auto piece = dotted.substr(0, dot);
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
        if (piece.empty())
            continue;
        if (auto arc = parseUInt64(piece))
            arcs.push_back(*arc);
    }
    Bytes content;
    // The first two arcs share one byte: 1.2 gives 40 + 2 = 42, or 2A, and 2.5 gives 80 + 5 = 85,
    // or 55.
    if (arcs.size() >= 2)
        content.push_back(static_cast<std::uint8_t>(40 * arcs[0] + arcs[1]));
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        // Later arcs are written in base 128, high group first, with the top bit set on every byte
        // but the last. 840 is 6 × 128 + 72 and gives 86 48.
        Bytes groups{static_cast<std::uint8_t>(arcs[i] & 0x7F)};
        for (auto rest = arcs[i] >> 7; rest > 0; rest >>= 7)
            groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (rest & 0x7F)));
        append(content, groups);
    }
    return tlv(0x06, content);
}

Bytes DER::time(Timestamp date) {
    using namespace std::chrono;
    // floor rounds down before 1970 too, where a plain cast would round towards zero: -0.5 becomes
    // -1, not 0.
    const auto whole = sys_seconds(
        seconds(static_cast<std::int64_t>(std::floor(date.time_since_epoch().count()))));
    const auto day = floor<days>(whole);
    const year_month_day ymd(day);
    const hh_mm_ss clock(whole - day);
    const int year = static_cast<int>(ymd.year());
    char text[32];
    const auto month = static_cast<unsigned>(ymd.month());
    const auto dayOfMonth = static_cast<unsigned>(ymd.day());
    const auto hour = static_cast<int>(clock.hours().count());
    const auto minute = static_cast<int>(clock.minutes().count());
    const auto second = static_cast<int>(clock.seconds().count());
    // Certificate readers take a two-digit year as 1950 to 2049, so later years need the
    // four-digit form: the start of 2050 is 20500101000000Z under tag 0x18.
    if (year > 2049) {
        const int n = std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02dZ", year, month,
                                    dayOfMonth, hour, minute, second);
        return tlv(0x18, asBytes(std::string_view(text, static_cast<std::size_t>(n))));
    }
    const int n =
        std::snprintf(text, sizeof text, "%02d%02u%02u%02d%02d%02dZ", ((year % 100) + 100) % 100,
                      month, dayOfMonth, hour, minute, second);
    return tlv(0x17, asBytes(std::string_view(text, static_cast<std::size_t>(n))));
}

// ---- the certificate ----

namespace {

Bytes signatureAlgorithm(KeyAlgorithm algorithm) {
    switch (algorithm) {
        case KeyAlgorithm::rsa:
            // The RSA identifier carries an explicit NULL as its parameters, while the ECDSA one
            // has none at all.
            return DER::sequence({DER::oid("1.2.840.113549.1.1.11"), DER::null()});
        case KeyAlgorithm::p256:
            return DER::sequence({DER::oid("1.2.840.10045.4.3.2")});
    }
    return {};
}

Bytes subjectPublicKeyInfo(KeyAlgorithm algorithm, ByteView publicKey) {
    Bytes keyAlgorithm;
    switch (algorithm) {
        case KeyAlgorithm::rsa:
            keyAlgorithm = DER::sequence({DER::oid("1.2.840.113549.1.1.1"), DER::null()});
            break;
        // For an elliptic-curve key the second identifier names the curve, which the point itself
        // doesn't tell.
        case KeyAlgorithm::p256:
            keyAlgorithm =
                DER::sequence({DER::oid("1.2.840.10045.2.1"), DER::oid("1.2.840.10045.3.1.7")});
            break;
    }
    return DER::sequence({keyAlgorithm, DER::bitString(publicKey)});
}

Bytes name(std::string_view commonName) {
    return DER::sequence(
        {DER::set({DER::sequence({DER::oid("2.5.4.3"), DER::utf8String(commonName)})})});
}

Bytes extensions() {
    // The empty sequence leaves the CA flag at its default of false, which DER doesn't allow to be
    // written out. The boolean marks the extension as critical.
    const Bytes basicConstraints = DER::sequence(
        {DER::oid("2.5.29.19"), DER::boolean(true), DER::octetString(DER::sequence({}))});
    // Five unused bits; digital signature and key encipherment set.
    const Bytes usageBits = {0x03, 0x02, 0x05, 0xA0};
    const Bytes keyUsage =
        DER::sequence({DER::oid("2.5.29.15"), DER::boolean(true), DER::octetString(usageBits)});
    // Without a boolean this extension is non-critical, again an unwritten default. The two
    // purposes are TLS server and client authentication, so one certificate serves either end of a
    // connection.
    const Bytes extendedKeyUsage = DER::sequence(
        {DER::oid("2.5.29.37"), DER::octetString(DER::sequence({DER::oid("1.3.6.1.5.5.7.3.1"),
                                                                DER::oid("1.3.6.1.5.5.7.3.2")}))});
    return DER::explicitTag(3, DER::sequence({basicConstraints, keyUsage, extendedKeyUsage}));
}

}  // namespace

SelfSignedCertificateBuilder SelfSignedCertificateBuilder::standard(std::string commonName,
                                                                    KeyAlgorithm algorithm,
                                                                    Bytes publicKey,
                                                                    Timestamp now) {
    Bytes serial = secureRandomBytes(16);
    // Positive, and never a leading byte that DER would strip or pad.
    serial[0] &= 0x7F;
    // The first byte ends up between 01 and 7F, so the serial always encodes to 16 content bytes.
    // A random 80 is masked to 00 and then raised to 01.
    if (serial[0] <= 1)
        serial[0] = 1;
    return SelfSignedCertificateBuilder{
        .commonName = std::move(commonName),
        .serialNumber = std::move(serial),
        .notBefore = now - Seconds(kCertificateBackdate),
        .notAfter = now + Seconds(kCertificateLifetime),
        .algorithm = algorithm,
        .publicKey = std::move(publicKey),
    };
}

Bytes SelfSignedCertificateBuilder::tbsCertificate() const {
    const Bytes issuer = name(commonName);
    // X.509 fixes this order. Version 2 means v3, which extensions require, and the same name
    // stands as issuer and subject because the certificate is self-signed.
    return DER::sequence({
        DER::explicitTag(0, DER::integer(std::uint64_t{2})),
        DER::integer(ByteView(serialNumber)),
        signatureAlgorithm(algorithm),
        issuer,
        DER::sequence({DER::time(notBefore), DER::time(notAfter)}),
        issuer,
        subjectPublicKeyInfo(algorithm, publicKey),
        extensions(),
    });
}

Bytes SelfSignedCertificateBuilder::certificate(ByteView signature) const {
    // The algorithm must repeat the one inside the signed part, and both come from the same field.
    // For P-256 the signature has to be the DER sequence of r and s, not the two raw numbers.
    return DER::sequence(
        {tbsCertificate(), signatureAlgorithm(algorithm), DER::bitString(signature)});
}

}  // namespace tidewick
