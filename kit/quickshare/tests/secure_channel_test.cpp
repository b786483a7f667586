/*
 * Seals and opens messages between two channel ends in one process, and rebuilds keys and records
 * step by step to compare them with the channel's own. Both ends start from the same secret in
 * opposite roles, so one end's sending keys are the other's receiving keys. Each end counts sent
 * and received messages separately, and a message opens only if its number directly follows the
 * last one opened. Tests replace makeIV to get predictable bytes, and read or set the counters
 * directly.
 */
#include "kit/quickshare/secure_channel.h"

#include <gtest/gtest.h>

#include <limits>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/quickshare/ukey2_records.h"
#include "kit/trust/trust_crypto.h"

namespace tidewick {
namespace {

using testing::hex;
using testing::thrownError;

// Two ends that can talk to each other: one random secret, once in the server's role and once in
// the client's. Every pair has new keys and counters at 0.
struct ChannelPair {
    QSSecureChannel server;
    QSSecureChannel client;
    static ChannelPair make() {
        const Bytes secret = randomByteData(32);
        return {QSSecureChannel(QSSessionKeys::fromNextSecret(secret, true)),
                QSSecureChannel(QSSessionKeys::fromNextSecret(secret, false))};
    }
};

TEST(QSSecureChannel, KeysAreCrosswise) {
    const Bytes secret(32, 0x42);
    const auto server = QSSessionKeys::fromNextSecret(secret, true);
    const auto client = QSSessionKeys::fromNextSecret(secret, false);
    EXPECT_EQ(server.encryptKey, client.decryptKey);
    EXPECT_EQ(server.sendHMACKey, client.receiveHMACKey);
    EXPECT_EQ(server.decryptKey, client.encryptKey);
    EXPECT_EQ(server.receiveHMACKey, client.sendHMACKey);
    // Crossing alone would also hold if all the keys were equal, so the two directions, and
    // encrypting and signing, are checked to use different ones.
    EXPECT_NE(server.encryptKey, server.decryptKey);
    EXPECT_NE(server.encryptKey, server.sendHMACKey);
    // The schedule, recomputed step by step.
    const Bytes d2d = sha256Data(asBytes("D2D"));
    const Bytes sm = sha256Data(asBytes("SecureMessage"));
    // Two HKDF stages: the secret with "D2D" gives one key per role, and that key with
    // "SecureMessage" gives the encryption and signing keys. The role key is the server's, so it
    // yields what the server sends with.
    const Bytes serverKey = hkdfSHA256(secret, d2d, asBytes("server"), 32);
    EXPECT_EQ(server.encryptKey, hkdfSHA256(serverKey, sm, asBytes("ENC:2"), 32));
    EXPECT_EQ(server.sendHMACKey, hkdfSHA256(serverKey, sm, asBytes("SIG:1"), 32));
}

TEST(QSSecureChannel, SealedEmptyPayloadLayout) {
    auto pair = ChannelPair::make();
    const Bytes iv = hex("000102030405060708090A0B0C0D0E0F");
    pair.server.makeIV = [&] { return iv; };
    const Bytes sealed = pair.server.encrypt({});
    // The signed part takes 2 + 48 bytes and the signature 2 + 32, together 84. The 48 (hex 30)
    // are a header of 2 + 28 and a body of 2 + 16.
    ASSERT_EQ(sealed.size(), 84U);
    EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 10), hex("0A 30 0A 1C 08 01 10 02 2A 10"));
    EXPECT_EQ(Bytes(sealed.begin() + 10, sealed.begin() + 26), iv);
    EXPECT_EQ(Bytes(sealed.begin() + 26, sealed.begin() + 34), hex("32 04 08 0D 10 01 12 10"));
    // Field 2 of the outer record with length hex 20, which is the 32 bytes of an HMAC-SHA256.
    EXPECT_EQ(Bytes(sealed.begin() + 50, sealed.begin() + 52), hex("12 20"));
    // The one block holds 0A 00 10 01 and its padding.
    const Bytes block(sealed.begin() + 34, sealed.begin() + 50);
    // The 0A 00 is the empty payload and 10 01 is sequence number 1. These 4 bytes are padded with
    // 12 more to fill one block.
    EXPECT_EQ(aes256CBC(false, pair.server.keys.encryptKey, iv, block), hex("0A 00 10 01"));
    EXPECT_EQ(pair.client.decrypt(sealed), Bytes{});
}

TEST(QSSecureChannel, SealsExactlyTheComposedRecords) {
    auto pair = ChannelPair::make();
    const Bytes iv = randomByteData(16);
    pair.server.makeIV = [&] { return iv; };
    // The sizes sit around limits: 15 and 16 at the AES block, 127 and 128 where a protobuf length
    // grows from one byte to two, and 70,000 where it needs three.
    for (const std::size_t size : {0, 1, 15, 16, 127, 128, 300, 70'000}) {
        const Bytes payload = randomByteData(size);
        const Bytes sealed = pair.server.encrypt(payload);
        // sendSequence is read after encrypt(), so it is the number this message was given: the
        // counter goes up first and is then used. Evaluated before the call, it would be one too
        // low.
        const Bytes ciphertext = aes256CBC(
            true, pair.server.keys.encryptKey, iv,
            encodeDeviceToDeviceMessage(payload, pair.server.sendSequence));
        const Bytes headerAndBody = encodeHeaderAndBody(iv, ciphertext);
        EXPECT_EQ(sealed, encodeSecureMessage(headerAndBody, TrustCrypto::hmac(pair.server.keys.sendHMACKey,
                                                                               headerAndBody)))
            << size;
        EXPECT_EQ(pair.client.decrypt(sealed), payload);
    }
}

TEST(QSSecureChannel, RefusesReplaysAndLeavesTheChannelAsItWas) {
    auto pair = ChannelPair::make();
    const Bytes first = pair.server.encrypt(hex("01"));
    const Bytes second = pair.server.encrypt(hex("02"));
    EXPECT_EQ(pair.server.sendSequence, 2);
    EXPECT_EQ(pair.client.decrypt(first), hex("01"));
    EXPECT_EQ(pair.client.receiveSequence, 1);
    // The client has opened message 1 and waits for 2, but gets 1 again.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { pair.client.decrypt(first); }),
              QSCryptoError::badSequenceNumber(2, 1));
    EXPECT_EQ(pair.client.receiveSequence, 1);
    // Opens because the refused replay left the counter at 1.
    EXPECT_EQ(pair.client.decrypt(second), hex("02"));
    // Skipping one is refused too: no window.
    pair.server.encrypt(hex("03"));
    // Message 3 was sealed but never delivered. The client stands at 2, so it waits for 3 and
    // refuses 4.
    const Bytes fourth = pair.server.encrypt(hex("04"));
    EXPECT_EQ(thrownError<QSCryptoError>([&] { pair.client.decrypt(fourth); }),
              QSCryptoError::badSequenceNumber(3, 4));
    // Each direction counts on its own.
    EXPECT_EQ(pair.server.decrypt(pair.client.encrypt(hex("AA"))), hex("AA"));
}

TEST(QSSecureChannel, RefusesTamperingBeforeDecrypting) {
    auto pair = ChannelPair::make();
    const Bytes sealed = pair.server.encrypt(hex("0102030405"));
    // Any changed byte of the signed part or of the signature fails the signature.
    for (std::size_t at : {std::size_t{12}, std::size_t{30}, std::size_t{40}, sealed.size() - 1}) {
        // A new copy each round keeps it to one changed byte at a time.
        Bytes changed = sealed;
        changed[at] ^= 0x01;
        EXPECT_EQ(thrownError<QSCryptoError>([&] { pair.client.decrypt(changed); }),
                  QSCryptoError::badSignature())
            << "byte " << at;
    }
    // A signature of another length, signed by the wrong side, a message of the client's own.
    const auto parts = decodeSecureMessage(sealed);
    EXPECT_EQ(thrownError<QSCryptoError>([&] {
                  pair.client.decrypt(encodeSecureMessage(parts.headerAndBody, Bytes(31, 0)));
              }),
              QSCryptoError::badSignature());
    // The server checks incoming messages with the client's signing key, so its own message sent
    // back to it does not verify.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { pair.server.decrypt(sealed); }),
              QSCryptoError::badSignature());
    // Malformed records give the codec's error.
    EXPECT_TRUE(thrownError<QSProtoError>([&] { pair.client.decrypt(Bytes(sealed.begin(), sealed.end() - 1)); }));
    EXPECT_TRUE(thrownError<QSProtoError>([&] { pair.client.decrypt({}); }));
    EXPECT_EQ(pair.client.receiveSequence, 0);
    // After all these refusals the counter is still 0, and the untouched message 1 opens.
    EXPECT_EQ(pair.client.decrypt(sealed), hex("0102030405"));
}

TEST(QSSecureChannel, SignedButBrokenInsideIsRefusedWithoutMovingTheCounter) {
    auto pair = ChannelPair::make();
    // What a peer holding the keys could sign: each must fail after the signature check.
    const auto signedBy = [&](const Bytes& headerAndBody) {
        // Signs with the server's sending key, which is the client's receiving key, so these
        // records pass the signature check and fail at a later step.
        return encodeSecureMessage(headerAndBody,
                                   TrustCrypto::hmac(pair.server.keys.sendHMACKey, headerAndBody));
    };
    const Bytes iv(16, 1);
    const Bytes key = pair.server.keys.encryptKey;
    // 15 bytes are not a whole AES block, so decryption itself fails.
    EXPECT_EQ(thrownError<QSCryptoError>(
                  [&] { pair.client.decrypt(signedBy(encodeHeaderAndBody(iv, Bytes(15, 0)))); }),
              QSCryptoError::cipherFailure());
    // Decrypts properly to an empty payload, but the sequence number field is absent. That has to
    // be an error and must not be read as number 0.
    EXPECT_EQ(thrownError<QSProtoError>([&] {
                  pair.client.decrypt(signedBy(encodeHeaderAndBody(iv, aes256CBC(true, key, iv, hex("0A 00")))));
              }),
              QSProtoError::missingField("DeviceToDeviceMessage.sequence_number"));
    // An empty body field with no header before it.
    EXPECT_EQ(thrownError<QSProtoError>([&] { pair.client.decrypt(signedBy(hex("12 00"))); }),
              QSProtoError::missingField("HeaderAndBody"));
    EXPECT_EQ(pair.client.receiveSequence, 0);
}

TEST(QSSecureChannel, AFailedSealUsesUpItsNumber) {
    auto pair = ChannelPair::make();
    // AES-CBC needs a 16-byte IV, so 15 bytes make the seal fail after the number has been taken.
    pair.server.makeIV = [] { return Bytes(15, 0); };
    EXPECT_EQ(thrownError<QSCryptoError>([&] { pair.server.encrypt(hex("01")); }),
              QSCryptoError::cipherFailure());
    EXPECT_EQ(pair.server.sendSequence, 1);
    pair.server.makeIV = [] { return randomByteData(16); };
    const Bytes sealed = pair.server.encrypt(hex("02"));
    // The next message carries number 2 while the client still waits for 1. A failed seal
    // therefore ends this direction of the channel.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { pair.client.decrypt(sealed); }),
              QSCryptoError::badSequenceNumber(1, 2));
}

TEST(QSSecureChannel, CountersWrapAroundAsTenByteVarints) {
    auto pair = ChannelPair::make();
    // Both counters have to be moved together, otherwise the client would refuse the message for
    // its number.
    pair.server.sendSequence = std::numeric_limits<std::int32_t>::max();
    pair.client.receiveSequence = std::numeric_limits<std::int32_t>::max();
    const Bytes iv(16, 9);
    pair.server.makeIV = [&] { return iv; };
    const Bytes sealed = pair.server.encrypt(hex("AB"));
    // One past the largest 32-bit value continues at the smallest, 2147483647 to -2147483648.
    EXPECT_EQ(pair.server.sendSequence, std::numeric_limits<std::int32_t>::min());
    const auto parts = decodeHeaderAndBody(decodeSecureMessage(sealed).headerAndBody);
    const Bytes inner = aes256CBC(false, pair.server.keys.encryptKey, iv, parts.body);
    // After the payload AB comes tag 10 and the number. Protobuf widens a negative int32 to 64
    // bits, so -2147483648 takes ten bytes: four of 80 for the 28 lowest zero bits, then F8, where
    // the set bits begin.
    EXPECT_EQ(inner, hex("0A 01 AB 10 80 80 80 80 F8 FF FF FF FF 01"));
    EXPECT_EQ(pair.client.decrypt(sealed), hex("AB"));
    // The receiver has to wrap in the same way, or it would refuse the message just past the
    // limit.
    EXPECT_EQ(pair.client.receiveSequence, std::numeric_limits<std::int32_t>::min());
}

TEST(QSSecureChannel, CarriesLargePayloads) {
    auto pair = ChannelPair::make();
    // 524,295 bytes, which is not a whole number of 16-byte blocks.
    const Bytes payload = randomByteData(512 * 1024 + 7);
    EXPECT_EQ(pair.client.decrypt(pair.server.encrypt(payload)), payload);
}

}  // namespace
}  // namespace tidewick
