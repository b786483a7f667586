#pragma once
// The key of one QR-code send offer and what is derived from it: the key data the code
// carries, the advertising token and the key of a phone's hidden name, so that the phone that
// scanned the code can be recognised among the advertised devices.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <openssl/types.h>

#include "kit/common/bytes.h"
#include "kit/quickshare/endpoint_info.h"

namespace tidewick {

// A P-256 signing key, made for one offer and never stored.
class P256SigningKey {
public:
    // A fresh key whose public point has the even-or-odd y that a compact key needs: y is the
    // smaller of y and p - y, so the x coordinate alone names it.
    static P256SigningKey generateCompact();
    // SEC 1 compressed form: 02 or 03 for the parity of y, then x (33 bytes).
    Bytes compressedPublicKey() const;
    // ECDSA with SHA-256 of `data`, raw form: r then s, 32 big-endian bytes each.
    Bytes signature(ByteView data) const;
    EVP_PKEY* get() const { return key_.get(); }

private:
    explicit P256SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

struct QSQRCodeMatch {
    struct TokenMatch {
        bool operator==(const TokenMatch&) const = default;
    };
    struct Name {
        std::string name;
        bool operator==(const Name&) const = default;
    };
    std::variant<TokenMatch, Name> value;
    bool operator==(const QSQRCodeMatch&) const = default;
};

struct QSQRCode {
    static constexpr std::size_t keyDataLength = 35;
    static constexpr std::size_t nonceLength = 12;
    static constexpr std::size_t tagLength = 16;

    P256SigningKey signingKey;
    Bytes keyData;
    Bytes advertisingToken;
    Bytes nameEncryptionKey;

    static QSQRCode fromSigningKey(P256SigningKey signingKey);
    // Whether the advertised endpoint info is the phone that scanned this code; never throws.
    std::optional<QSQRCodeMatch> match(const QSEndpointInfo& info) const;
};

// AES-128-GCM with a 12-byte nonce and a 16-byte tag; nullopt when it does not authenticate.
std::optional<Bytes> aesGCMOpen(ByteView key, ByteView nonce, ByteView ciphertext, ByteView tag,
                                ByteView additionalData);

}  // namespace tidewick
