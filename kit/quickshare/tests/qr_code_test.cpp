// QR-code keys: the key data's form, recognising an advertised phone by token or hidden name,
// and a signature that verifies with the key the code carries.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "kit/common/encoding.h"
#include "kit/quickshare/qr_code.h"

namespace tidewick {
namespace {

// AES-128-GCM as a phone hides its name: nonce || ciphertext || tag.
Bytes sealNameForTest(const Bytes& key, const Bytes& nonce, std::string_view name, const Bytes& aad) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The result starts as a copy of the nonce and grows at the end. "Ana's phone" has 11 bytes,
    // so its record is 12 + 11 + 16 = 39 bytes long.
    Bytes out(nonce);
    Bytes cipher(name.size() + 16);
    int length = 0;
    int extra = 0;
    // OpenSSL gets bare pointers here and can't check lengths: the key must have 16 bytes and the
    // nonce 12, the default for GCM.
    EVP_EncryptInit_ex(context, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data());
    // A null output pointer marks the input as additional data, which must be fed in before any
    // text. An empty `aad` skips this, which is how a name sealed without the token is made.
    if (!aad.empty())
        EVP_EncryptUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context, cipher.data(), &length,
                      reinterpret_cast<const std::uint8_t*>(name.data()), static_cast<int>(name.size()));
    // GCM adds no bytes here, but this call completes the tag, which can't be read before it. The
    // resize then drops the 16 spare bytes.
    EVP_EncryptFinal_ex(context, cipher.data() + length, &extra);
    cipher.resize(static_cast<std::size_t>(length + extra));
    Bytes tag(16);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(context);
    out.insert(out.end(), cipher.begin(), cipher.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

// Adds one record of the QR-code type per value and keeps the order given, which matters because
// match() goes by the first such record.
QSEndpointInfo infoWithRecords(std::vector<Bytes> values) {
    auto info = QSEndpointInfo::fromName("Pixel");
    for (auto& value : values)
        info.tlvs.push_back({QSEndpointInfo::qrCodeRecordType, std::move(value)});
    return info;
}

TEST(QRCodeTest, KeyDataIsTwoZerosAndACompressedKeyAndDiffersPerOffer) {
    const auto first = QSQRCode::fromSigningKey(P256SigningKey::generateCompact());
    const auto second = QSQRCode::fromSigningKey(P256SigningKey::generateCompact());
    for (const auto* code : {&first, &second}) {
        // Fatal, because the lines below index into the key data. The 35 bytes are two zeros and a
        // 33-byte compressed point.
        ASSERT_EQ(code->keyData.size(), 35u);
        EXPECT_EQ(code->keyData[0], 0);
        EXPECT_EQ(code->keyData[1], 0);
        // A compressed point starts with 2 when its y coordinate is even and with 3 when it is
        // odd.
        EXPECT_TRUE(code->keyData[2] == 2 || code->keyData[2] == 3);
        const auto text = base64UrlEncode(code->keyData);
        // 35 bytes are 280 bits, and 280 / 6 rounded up gives 47 characters when no padding is
        // written.
        EXPECT_EQ(text.size(), 47u);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(code->advertisingToken.size(), 16u);
        EXPECT_EQ(code->nameEncryptionKey.size(), 16u);
    }
    // Token and name key must change along with the key data; otherwise one offer's code could
    // recognise a phone that scanned another.
    EXPECT_NE(first.keyData, second.keyData);
    EXPECT_NE(first.advertisingToken, second.advertisingToken);
    EXPECT_NE(first.nameEncryptionKey, second.nameEncryptionKey);
}

TEST(QRCodeTest, RecognisesTokenAndHiddenNameAndNothingElse) {
    const auto code = QSQRCode::fromSigningKey(P256SigningKey::generateCompact());
    const Bytes nonce(12, 7);
    const auto hidden = sealNameForTest(code.nameEncryptionKey, nonce, "Ana's phone", code.advertisingToken);
    const QSQRCodeMatch token{QSQRCodeMatch::TokenMatch{}};

    // An endpoint with a plain name and no QR-code record is no match.
    EXPECT_EQ(code.match(QSEndpointInfo::fromName("Pixel")), std::nullopt);
    EXPECT_EQ(code.match(infoWithRecords({code.advertisingToken})), token);
    // The first type-1 record decides.
    EXPECT_EQ(code.match(infoWithRecords({code.advertisingToken, hidden})), token);
    EXPECT_EQ(code.match(infoWithRecords({hidden})), (QSQRCodeMatch{QSQRCodeMatch::Name{"Ana's phone"}}));
    // Without the token as additional data the name does not authenticate.
    EXPECT_EQ(code.match(infoWithRecords({sealNameForTest(code.nameEncryptionKey, nonce, "x", {})})),
              std::nullopt);
    // Another offer's code, or nonce and tag alone, match nothing.
    const auto other = QSQRCode::fromSigningKey(P256SigningKey::generateCompact());
    // The other code has its own name key and token, so the tag of the hidden name does not verify
    // there.
    EXPECT_EQ(other.match(infoWithRecords({hidden})), std::nullopt);
    EXPECT_EQ(code.match(infoWithRecords({Bytes(28, 1)})), std::nullopt);
    // After 12 bytes of nonce and 16 of tag, 29 bytes leave one byte of ciphertext. That is long
    // enough to be tried as a name, so this record has to fail on its tag, unlike the 28-byte one.
    EXPECT_EQ(code.match(infoWithRecords({Bytes(29, 1)})), std::nullopt);
    // A one-byte name is tried (29 bytes) and ill-formed UTF-8 is repaired.
    EXPECT_EQ(code.match(infoWithRecords({sealNameForTest(code.nameEncryptionKey, nonce, "\xFF",
                                                          code.advertisingToken)})),
              (QSQRCodeMatch{QSQRCodeMatch::Name{"\xEF\xBF\xBD"}}));
}

TEST(QRCodeTest, SignatureVerifiesWithTheKeyInTheKeyData) {
    const auto code = QSQRCode::fromSigningKey(P256SigningKey::generateCompact());
    const Bytes authString(32, 0x5A);
    const Bytes raw = code.signingKey.signature(authString);
    // The raw form is r and s at a fixed 32 bytes each, which the split at offset 32 below depends
    // on.
    ASSERT_EQ(raw.size(), 64u);

    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    // Skips the two zero bytes and passes the 33-byte compressed point; OpenSSL works out y from
    // it. The public key thus comes from the code's own bytes and not from signingKey.
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, code.keyData.data() + 2, 33);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(context), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params), 1);

    // raw r||s to DER by hand: INTEGER r, INTEGER s, each with a leading zero when needed.
    auto integer = [](const std::uint8_t* value) {
        // DER integers are signed and as short as possible. A leading zero goes only if the next
        // byte is below 0x80: 00 7F becomes 7F, while 00 90 keeps its zero because 90 alone would
        // read as negative.
        Bytes bytes(value, value + 32);
        while (bytes.size() > 1 && bytes[0] == 0 && bytes[1] < 0x80)
            bytes.erase(bytes.begin());
        // A 32-byte value with its top bit set grows to 33 bytes here.
        if (bytes[0] >= 0x80)
            bytes.insert(bytes.begin(), 0);
        Bytes out{0x02, static_cast<std::uint8_t>(bytes.size())};
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    Bytes body = integer(raw.data());
    const Bytes s = integer(raw.data() + 32);
    body.insert(body.end(), s.begin(), s.end());
    // At most 2 * (2 + 33) = 70 bytes of body, below 128, so a single length byte is enough for
    // the sequence.
    Bytes der{0x30, static_cast<std::uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());

    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    // OpenSSL hashes the auth string itself, so signature() must have signed the SHA-256 of the
    // bytes it was given.
    ASSERT_EQ(EVP_DigestVerifyInit_ex(verify, nullptr, "SHA256", nullptr, nullptr, key, nullptr), 1);
    // Only 1 means a valid signature. A mismatch gives 0 and other errors may be negative, so a
    // plain test for non-zero would not do.
    EXPECT_EQ(EVP_DigestVerify(verify, der.data(), der.size(), authString.data(), authString.size()), 1);
    EVP_MD_CTX_free(verify);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
}

}  // namespace
}  // namespace tidewick
