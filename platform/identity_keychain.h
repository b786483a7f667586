#pragma once
// The device identity's keychain on Linux: a folder (mode 0700) that holds each item as one
// file named after its identifier. The private key is PEM (PKCS #8) in a file created with
// mode 0600 from the start; the certificate is DER beside it. Nothing here widens a mode,
// and no key material is ever logged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace tidewick::platform {

// Status numbers in the keychain style that the identity store reports.
namespace keychain_status {
inline constexpr int success = 0;
inline constexpr int io = -36;               // reading or writing failed
inline constexpr int writePermission = -61;  // the folder refused the write
inline constexpr int duplicateItem = -25299;
inline constexpr int itemNotFound = -25300;
}  // namespace keychain_status

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept;
};
struct CertificateDeleter {
    void operator()(X509* certificate) const noexcept;
};
using PrivateKey = std::shared_ptr<EVP_PKEY>;
using Certificate = std::shared_ptr<X509>;

// A private key and the certificate that belongs to it, ready for the TLS layer.
struct StoredIdentity {
    PrivateKey privateKey;
    Certificate certificate;
    std::vector<std::uint8_t> certificateDER;
};

// A failed key operation; `what()` is its description.
class KeyOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileKeychain {
public:
    explicit FileKeychain(std::filesystem::path folder);
    const std::filesystem::path& folder() const { return folder_; }

    // The certificate labelled `label` and the key tagged `tag`, when both are there, both
    // parse, and the key is the certificate's. Never throws.
    std::optional<StoredIdentity> findIdentity(std::string_view label,
                                               std::string_view tag) const noexcept;
    // Remove the items; missing items and failures are ignored.
    void deleteCertificate(std::string_view label) const noexcept;
    void deleteKey(std::string_view tag) const noexcept;

    // Makes an RSA key of `bits` bits and stores it under `tag`. Throws KeyOperationError.
    PrivateKey createRSAKey(int bits, std::string_view tag) const;
    // Stores a certificate under `label`: success, duplicateItem when one is already there,
    // or another failure status. Never throws.
    int addCertificate(std::span<const std::uint8_t> der, std::string_view label) const noexcept;

    std::filesystem::path keyPath(std::string_view tag) const;
    std::filesystem::path certificatePath(std::string_view label) const;

private:
    // Makes the folder with mode 0700 when missing; a folder that exists must be ours and is
    // narrowed to 0700. Returns a keychain status.
    int prepareFolder() const noexcept;

    std::filesystem::path folder_;
};

// The public half of an RSA key as the PKCS #1 RSAPublicKey structure. Throws
// KeyOperationError.
std::vector<std::uint8_t> rsaPublicKeyData(EVP_PKEY* key);
// RSA PKCS #1 v1.5 signature with SHA-256 over `message` (hashed here). Throws
// KeyOperationError.
std::vector<std::uint8_t> signPKCS1SHA256(EVP_PKEY* key, std::span<const std::uint8_t> message);
// Parses exactly one DER certificate filling the whole buffer; null when refused.
Certificate parseCertificate(std::span<const std::uint8_t> der);

}  // namespace tidewick::platform
