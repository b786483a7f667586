#include "kit/trust/der.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/common/sha256.h"
#include "kit/trust/tests/test_support.h"
#include "platform/identity_keychain.h"

namespace tidewick {
namespace {

std::string hex(const Bytes& bytes) {
    return hexString(bytes);
}

// 2036-03-04 05:06:07 UTC and friends, as Unix seconds.
constexpr double k2036 = 2'088'219'967;
constexpr double k2049End = 2'524'607'999;  // 2049-12-31 23:59:59
constexpr double k2050 = 2'524'608'000;     // 2050-01-01 00:00:00

TEST(DER, ElementEncodings) {
    struct Case {
        Bytes encoding;
        const char* expected;
    };
    const Case cases[] = {
        {DER::length(0), "00"},
        {DER::length(127), "7f"},
        {DER::length(128), "8180"},
        {DER::length(255), "81ff"},
        {DER::length(256), "820100"},
        {DER::length(65'536), "83010000"},
        {DER::integer(ByteView()), "020100"},
        {DER::integer(ByteView(Bytes{0x00, 0x00})), "020100"},
        {DER::integer(ByteView(Bytes{0x00, 0x7F})), "02017f"},
        {DER::integer(ByteView(Bytes{0x80})), "02020080"},
        {DER::integer(ByteView(Bytes{0x00, 0x00, 0x80, 0x01})), "0203008001"},
        {DER::integer(std::uint64_t{0}), "020100"},
        {DER::integer(std::uint64_t{2}), "020102"},
        {DER::integer(std::uint64_t{128}), "02020080"},
        {DER::integer(std::uint64_t{256}), "02020100"},
        {DER::oid("2.5.4.3"), "0603550403"},
        {DER::oid("1.2.840.113549.1.1.11"), "06092a864886f70d01010b"},
        {DER::oid("1.2.840.10045.3.1.7"), "06082a8648ce3d030107"},
        {DER::oid("..2.5..4.x.3."), "0603550403"},  // empty and non-numeric pieces are skipped
        {DER::boolean(true), "0101ff"},
        {DER::boolean(false), "010100"},
        {DER::bitString(Bytes{0xAB, 0xCD}), "030300abcd"},
        {DER::null(), "0500"},
        {DER::octetString(Bytes{0x01}), "040101"},
        {DER::utf8String("é"), "0c02c3a9"},
        {DER::explicitTag(3, Bytes{0x05, 0x00}), "a3020500"},
        {DER::set({DER::integer(std::uint64_t{2}), DER::integer(std::uint64_t{1})}),
         "3106020102020101"},
        {DER::sequence({}), "3000"},
        {DER::time(timestampFromUnix(k2036)), "170d3336303330343035303630375a"},
        {DER::time(timestampFromUnix(k2049End)), "170d3439313233313233353935395a"},
        {DER::time(timestampFromUnix(k2050)), "180f32303530303130313030303030305a"},
        {DER::time(timestampFromUnix(k2049End + 0.9)), "170d3439313233313233353935395a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.encoding), c.expected);

    // A long content gets the long length form.
    const Bytes big = DER::octetString(Bytes(300, 0x11));
    EXPECT_EQ(hex(Bytes(big.begin(), big.begin() + 4)), "0482012c");
    EXPECT_EQ(big.size(), 304u);
}

// An RSA 2048 or P-256 key and the certificate built around it, signed by OpenSSL.
struct BuiltCertificate {
    platform::PrivateKey key;
    SelfSignedCertificateBuilder builder;
    Bytes der;
};

Bytes publicKeyBytes(EVP_PKEY* key, KeyAlgorithm algorithm) {
    if (algorithm == KeyAlgorithm::rsa)
        return platform::rsaPublicKeyData(key);
    Bytes point(65);
    std::size_t size = 0;
    EXPECT_EQ(
        EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), point.size(), &size),
        1);
    point.resize(size);
    return point;
}

Bytes sign(EVP_PKEY* key, KeyAlgorithm algorithm, ByteView message) {
    if (algorithm == KeyAlgorithm::rsa)
        return platform::signPKCS1SHA256(key, message);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::size_t size = 0;
    EXPECT_EQ(
        EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()), 1);
    Bytes signature(size);
    EXPECT_EQ(
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()), 1);
    signature.resize(size);
    return signature;
}

BuiltCertificate build(KeyAlgorithm algorithm, Timestamp now) {
    platform::PrivateKey key(algorithm == KeyAlgorithm::rsa
                                 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                             platform::KeyDeleter{});
    auto builder = SelfSignedCertificateBuilder::standard(
        "Tidewick", algorithm, publicKeyBytes(key.get(), algorithm), now);
    const Bytes signature = sign(key.get(), algorithm, builder.tbsCertificate());
    Bytes der = builder.certificate(signature);
    return {std::move(key), std::move(builder), std::move(der)};
}

TEST(SelfSignedCertificate, StandardSerialAndValidity) {
    const Timestamp now = timestampFromUnix(1'700'000'000.25);
    for (int i = 0; i < 200; ++i) {
        const auto builder =
            SelfSignedCertificateBuilder::standard("Tidewick", KeyAlgorithm::rsa, {}, now);
        ASSERT_EQ(builder.serialNumber.size(), 16u);
        ASSERT_GE(builder.serialNumber[0], 0x01);
        ASSERT_LE(builder.serialNumber[0], 0x7F);
        const Bytes encoded = DER::integer(ByteView(builder.serialNumber));
        ASSERT_EQ(hex(Bytes(encoded.begin(), encoded.begin() + 2)), "0210");
        ASSERT_EQ((builder.notAfter - builder.notBefore).count(), 315'446'400.0);
        ASSERT_EQ((now - builder.notBefore).count(), 86'400.0);
    }
}

TEST(SelfSignedCertificate, LayoutHoldsTheNameTwiceAndLongLengths) {
    const auto built = build(KeyAlgorithm::rsa, wallClockNow());
    const Bytes tbs = built.builder.tbsCertificate();
    EXPECT_EQ(hex(Bytes(tbs.begin(), tbs.begin() + 2)), "3082");
    EXPECT_EQ(hex(Bytes(built.der.begin(), built.der.begin() + 2)), "3082");
    // Version 3 right after the outer header.
    EXPECT_EQ(hex(Bytes(tbs.begin() + 4, tbs.begin() + 9)), "a003020102");
    const Bytes name = DER::sequence(
        {DER::set({DER::sequence({DER::oid("2.5.4.3"), DER::utf8String("Tidewick")})})});
    const auto first = std::search(tbs.begin(), tbs.end(), name.begin(), name.end());
    ASSERT_NE(first, tbs.end());
    const auto second = std::search(first + 1, tbs.end(), name.begin(), name.end());
    EXPECT_NE(second, tbs.end());
    // The certificate starts with the to-be-signed bytes.
    EXPECT_TRUE(std::search(built.der.begin(), built.der.end(), tbs.begin(), tbs.end()) ==
                built.der.begin() + 4);
}

// What OpenSSL's own tools read out of the certificate.
TEST(SelfSignedCertificate, OpenSSLReadsAndVerifiesIt) {
    testing::TempFolder folder;
    for (const auto algorithm : {KeyAlgorithm::rsa, KeyAlgorithm::p256}) {
        const auto built = build(algorithm, timestampFromUnix(1'700'000'000));
        const auto path = folder / (algorithm == KeyAlgorithm::rsa ? "rsa.der" : "p256.der");
        testing::writeFile(path, built.der);

        EXPECT_EQ(testing::runCommand("openssl asn1parse -inform DER -in " + testing::quoted(path) +
                               " >/dev/null")
                      .status,
                  0);
        const auto text =
            testing::runCommand("openssl x509 -inform DER -noout -text -in " + testing::quoted(path));
        ASSERT_EQ(text.status, 0);
        for (const char* expected : {
                 "Version: 3 (0x2)",
                 "Issuer: CN = Tidewick",
                 "Subject: CN = Tidewick",
                 "Not Before: Nov 13 22:13:20 2023 GMT",
                 "Not After : Nov 11 22:13:20 2033 GMT",
                 "X509v3 Basic Constraints: critical",
                 "CA:FALSE",
                 "X509v3 Key Usage: critical",
                 "Digital Signature, Key Encipherment",
                 "X509v3 Extended Key Usage",
                 "TLS Web Server Authentication, TLS Web Client Authentication",
             }) {
            EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n"
                                                                     << text.output;
        }
        if (algorithm == KeyAlgorithm::rsa) {
            EXPECT_NE(text.output.find("Signature Algorithm: sha256WithRSAEncryption"),
                      std::string::npos);
            EXPECT_NE(text.output.find("Public-Key: (2048 bit)"), std::string::npos);
        } else {
            EXPECT_NE(text.output.find("Signature Algorithm: ecdsa-with-SHA256"),
                      std::string::npos);
            EXPECT_NE(text.output.find("NIST CURVE: P-256"), std::string::npos);
        }

        // The signature verifies with the certificate's own public key.
        const auto certificate = platform::parseCertificate(built.der);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);

        const auto fingerprint = testing::runCommand(
            "openssl x509 -inform DER -noout -fingerprint -sha256 -in " + testing::quoted(path));
        ASSERT_EQ(fingerprint.status, 0);
        std::string expected = fingerprint.output.substr(fingerprint.output.find('=') + 1);
        std::erase_if(expected, [](char c) { return c == ':' || c == '\n'; });
        EXPECT_EQ(certificateFingerprint(built.der), ascii::lowercased(expected));
    }
}

TEST(SelfSignedCertificate, ValidityFrom2050IsAGeneralizedTimeThatOpenSSLReads) {
    testing::TempFolder folder;
    auto built = build(KeyAlgorithm::rsa, timestampFromUnix(k2050 - 1000));
    EXPECT_EQ(hex(DER::time(built.builder.notAfter)).substr(0, 4), "180f");
    const auto path = folder / "late.der";
    testing::writeFile(path, built.der);
    const auto text =
        testing::runCommand("openssl x509 -inform DER -noout -enddate -in " + testing::quoted(path));
    EXPECT_EQ(text.output, "notAfter=Dec 29 23:43:20 2059 GMT\n");
}

}  // namespace
}  // namespace tidewick
