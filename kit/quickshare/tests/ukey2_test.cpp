/*
 * Checks the key exchange from the bottom up: first the hash, key derivation and cipher functions
 * against published vectors, then the record encoders and decoders against exact bytes, then
 * client and server together. The client has both of its messages ready from the start, and its
 * init carries a SHA-512 commitment to the finished message. The server must therefore handle the
 * init first, store that commitment, and only then accept the finished message. Both ends derive
 * the same authentication string, which gives the PIN, and a separate next secret. Many cases
 * check which error is raised, because that decides the alert sent back.
 */
#include <gtest/gtest.h>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/secure_channel.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/quickshare/ukey2_handshake.h"
#include "kit/quickshare/ukey2_records.h"

namespace tidewick {
namespace {

using testing::concat;
using testing::hex;
using testing::thrownError;

// --- primitives against published vectors

TEST(QSCrypto, HKDFMatchesRFC5869) {
    // Test case 1.
    EXPECT_EQ(hkdfSHA256(Bytes(22, 0x0B), hex("000102030405060708090a0b0c"),
                         hex("f0f1f2f3f4f5f6f7f8f9"), 42),
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                  "34007208d5b887185865"));
    // Test case 3: no salt, no info.
    EXPECT_EQ(hkdfSHA256(Bytes(22, 0x0B), {}, {}, 42),
              hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                  "9d201395faa4b61a96c8"));
    // An empty salt is the same as 32 zero bytes.
    EXPECT_EQ(hkdfSHA256(hex("01"), {}, asBytes("x"), 32), hkdfSHA256(hex("01"), Bytes(32, 0), asBytes("x"), 32));
}

TEST(QSCrypto, DigestsMatchFIPS180) {
    // SHA-512 is also the hash behind the client's commitment in the handshake tests below.
    EXPECT_EQ(sha512Data(asBytes("abc")),
              hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
    EXPECT_EQ(sha256Data(asBytes("abc")),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(QSCrypto, AES256CBCMatchesSP80038A) {
    const Bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher = hex(
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    const Bytes sealed = aes256CBC(true, key, iv, plain);
    ASSERT_EQ(sealed.size(), 80U);  // PKCS#7 adds a whole block to a whole-block input
    // The published vector has no padding, so only the first 64 bytes can be compared. The last 16
    // are the padding block.
    EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 64), cipher);
    EXPECT_EQ(aes256CBC(false, key, iv, sealed), plain);
    // Empty input still produces one block, made up of padding alone.
    EXPECT_EQ(aes256CBC(true, key, iv, {}).size(), 16U);

    const auto failure = QSCryptoError::cipherFailure();
    // Key and IV lengths are checked exactly: 31 bytes or none for the key and 15 for the IV are
    // refused, not padded out.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { aes256CBC(true, Bytes(31, 0), iv, plain); }), failure);
    EXPECT_EQ(thrownError<QSCryptoError>([&] { aes256CBC(true, {}, iv, plain); }), failure);
    EXPECT_EQ(thrownError<QSCryptoError>([&] { aes256CBC(true, key, Bytes(15, 0), plain); }), failure);
    // 79 bytes is not a whole number of 16-byte blocks.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { aes256CBC(false, key, iv, Bytes(sealed.begin(), sealed.end() - 1)); }),
              failure);
    // The decrypted text ends in 10 hex, which claims sixteen padding bytes of that value, but the
    // byte before it is 37, so the padding is rejected.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { aes256CBC(false, key, iv, cipher); }), failure);  // bad padding
    // Even an empty message encrypts to 16 bytes, so an empty ciphertext cannot be valid.
    EXPECT_EQ(thrownError<QSCryptoError>([&] { aes256CBC(false, key, iv, {}); }), failure);
}

TEST(QSCrypto, RandomBytes) {
    EXPECT_TRUE(randomByteData(0).empty());
    EXPECT_EQ(randomByteData(32).size(), 32U);
    // Two equal draws of 32 random bytes are too unlikely to ever make this fail by chance.
    EXPECT_NE(randomByteData(32), randomByteData(32));
}

// --- records

TEST(QSUkey2Records, Coordinates) {
    // Coordinates are written as signed big-endian numbers. A first byte of 80 or more would read
    // as negative, so a zero goes in front and 32 bytes become 33. At 7F none is needed, and a
    // zero that is already there is kept.
    EXPECT_EQ(encodeCoordinate(concat({hex("80"), Bytes(31, 1)})), concat({hex("00 80"), Bytes(31, 1)}));
    EXPECT_EQ(encodeCoordinate(concat({hex("7F"), Bytes(31, 1)})).size(), 32U);
    EXPECT_EQ(encodeCoordinate(concat({hex("00"), Bytes(31, 1)})).size(), 32U);
    // Decoding brings each coordinate back to 32 bytes: short input is padded on the left, extra
    // leading zeros are dropped, and empty input reads as zero.
    EXPECT_EQ(decodeCoordinate(Bytes(31, 1)), concat({hex("00"), Bytes(31, 1)}));
    EXPECT_EQ(decodeCoordinate(concat({hex("00 00"), Bytes(32, 9)})), Bytes(32, 9));
    EXPECT_EQ(decodeCoordinate({}), Bytes(32, 0));
    // This is 33 bytes with a first byte that is not zero. Dropping it would change the number, so
    // it is an error.
    EXPECT_EQ(thrownError<QSProtoError>([] { decodeCoordinate(concat({hex("01"), Bytes(32, 9)})); }),
              QSProtoError::invalidValue("EC coordinate longer than 32 bytes"));
    // A raw key is x followed by y, 64 bytes exactly. One byte less or more gives no result.
    EXPECT_FALSE(splitRawPublicKey(Bytes(63, 0)));
    EXPECT_FALSE(splitRawPublicKey(Bytes(65, 0)));
    EXPECT_EQ(splitRawPublicKey(concat({Bytes(32, 1), Bytes(32, 2)}))->y, Bytes(32, 2));
}

TEST(QSUkey2Records, PublicKeyRecords) {
    // The values are chosen for their top bits: x starts with 90 and needs the extra zero, y
    // starts with 10 and does not.
    const Bytes x(32, 0x90);
    const Bytes y(32, 0x10);
    const Bytes record = encodePublicKeyRecord(x, y);
    // 45 hex is 69, the length of the point: 2 + 33 bytes for x and 2 + 32 for y. 21 hex is the 33
    // bytes of x, starting with the added zero.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 7), hex("08 01 12 45 0A 21 00"));
    EXPECT_EQ(decodePublicKeyRecord(record).x, x);
    EXPECT_EQ(decodePublicKeyRecord(record).y, y);

    const auto typeError = QSProtoError::invalidValue("public key type is not EC P-256");
    EXPECT_EQ(thrownError<QSProtoError>([] { decodePublicKeyRecord(hex("08 02 12 00")); }), typeError);
    // A missing type is refused in the same way as a wrong one; there is no default to P-256.
    EXPECT_EQ(thrownError<QSProtoError>([] { decodePublicKeyRecord(hex("12 00")); }), typeError);
    EXPECT_EQ(thrownError<QSProtoError>([] { decodePublicKeyRecord(hex("08 01")); }),
              QSProtoError::missingField("EcP256PublicKey"));
    // x is present but empty and y is absent. That counts as a missing key, although an empty
    // coordinate alone would decode to zero.
    EXPECT_EQ(thrownError<QSProtoError>([] { decodePublicKeyRecord(hex("08 01 12 02 0A 00")); }),
              QSProtoError::missingField("EcP256PublicKey"));
    // The inner field claims five bytes and only one follows.
    EXPECT_EQ(thrownError<QSProtoError>([] { decodePublicKeyRecord(hex("08 01 12 03 0A 05 00")); }),
              QSProtoError::truncated());
}

TEST(QSUkey2Records, EnvelopesAndInits) {
    // A type number the code does not know, or no type at all, becomes `unknown` and is not a
    // decoding error. The handshake decides later what to do with it.
    EXPECT_EQ(decodeUkey2Envelope(hex("08 05 12 01 AA")).type, QSUkey2MessageType::unknown);
    EXPECT_EQ(decodeUkey2Envelope(hex("12 01 AA")).type, QSUkey2MessageType::unknown);
    const auto noData = decodeUkey2Envelope(hex("08 03"));
    EXPECT_EQ(noData.type, QSUkey2MessageType::serverInit);
    EXPECT_TRUE(noData.data.empty());

    QSUkey2ClientInit init{1, Bytes(32, 7), {{1, hex("AA")}, {100, hex("BB")}}, "AES_256_CBC-HMAC_SHA256"};
    EXPECT_EQ(QSUkey2ClientInit::decode(init.encode()), init);
    EXPECT_EQ(QSUkey2ClientInit::decode(hex("08 01")).nextProtocol, "");
    // 22 is the tag of field 4, the next protocol. Its one byte FF is not valid UTF-8, and the
    // result is an empty string, the same as for an absent field.
    EXPECT_EQ(QSUkey2ClientInit::decode(hex("22 01 FF")).nextProtocol, "");
    // The commitment holds the single byte 0B, which is field 1 with wire type 3, an old group
    // start. An error inside a nested record is passed on, not skipped.
    EXPECT_THROW(QSUkey2ClientInit::decode(hex("1A 01 0B")), QSProtoError);
    QSUkey2ServerInit server{1, Bytes(32, 8), 100, hex("0102")};
    EXPECT_EQ(QSUkey2ServerInit::decode(server.encode()), server);
    // Every field is optional to the decoder, so it accepts empty input. Judging the values is
    // left to the handshake.
    EXPECT_EQ(QSUkey2ServerInit::decode({}), QSUkey2ServerInit{});
}

TEST(QSUkey2Records, AlertBytes) {
    // 64 hex is alert 100, and the empty message is still written as 12 00. In the next case 200
    // no longer fits in seven bits and becomes the two bytes C8 01: 72 + 1 * 128.
    EXPECT_EQ(encodeAlertEnvelope(QSUkey2AlertType::badVersion, ""), hex("08 01 12 04 08 64 12 00"));
    EXPECT_EQ(encodeAlertEnvelope(QSUkey2AlertType::internalError, "x"),
              hex("08 01 12 06 08 C8 01 12 01 78"));
}

TEST(QSUkey2Records, SecureMessageLayers) {
    const Bytes iv(16, 3);
    const QSHeaderAndBody parts = decodeHeaderAndBody(encodeHeaderAndBody(iv, hex("AABB")));
    EXPECT_EQ(parts.iv, iv);
    EXPECT_EQ(parts.body, hex("AABB"));
    // 1C hex is the 28 bytes of the header: 4 for the two schemes, 18 for the IV with its tag and
    // length, and 6 for the field after it. The empty body is written too, since the decoder
    // insists on having one.
    EXPECT_EQ(encodeHeaderAndBody(iv, {}),
              concat({hex("0A 1C 08 01 10 02 2A 10"), iv, hex("32 04 08 0D 10 01 12 00")}));

    // Wraps the given header bytes with a one-byte body, so the body is in place and any error
    // must come from the header.
    const auto header = [](const char* bytes) {
        Bytes out;
        appendField(out, 1, hex(bytes));
        appendField(out, 2, hex("AA"));
        return out;
    };
    const auto scheme = QSProtoError::invalidValue("unsupported SecureMessage scheme");
    // Both scheme fields must be there with the expected values: here the second is wrong, and in
    // the next case the first is absent.
    EXPECT_EQ(thrownError<QSProtoError>([&] { decodeHeaderAndBody(header("08 01 10 01")); }), scheme);
    EXPECT_EQ(thrownError<QSProtoError>([&] { decodeHeaderAndBody(header("10 02")); }), scheme);
    // An IV of 15 bytes is reported just like an absent one, so callers can count on 16 bytes
    // after decoding.
    EXPECT_EQ(thrownError<QSProtoError>([&] { decodeHeaderAndBody(header("08 01 10 02 2A 0F 000000000000000000000000000000")); }),
              QSProtoError::missingField("Header.iv"));
    EXPECT_EQ(thrownError<QSProtoError>([&] { decodeHeaderAndBody(header("08 01 10 02")); }),
              QSProtoError::missingField("Header.iv"));
    EXPECT_EQ(thrownError<QSProtoError>([] { decodeHeaderAndBody(hex("12 00")); }),
              QSProtoError::missingField("HeaderAndBody"));
    EXPECT_EQ(thrownError<QSProtoError>([] { decodeHeaderAndBody(hex("0A 00")); }),
              QSProtoError::missingField("HeaderAndBody"));
    EXPECT_EQ(thrownError<QSProtoError>([] { decodeSecureMessage(hex("0A 00")); }),
              QSProtoError::missingField("SecureMessage"));

    // The payload may be left out and reads as empty, but the sequence number may not: a default
    // value could pass for a real position in the message order.
    EXPECT_TRUE(decodeDeviceToDeviceMessage(hex("10 01")).payload.empty());
    EXPECT_EQ(thrownError<QSProtoError>([] { decodeDeviceToDeviceMessage(hex("0A 00")); }),
              QSProtoError::missingField("DeviceToDeviceMessage.sequence_number"));
    Bytes wide;
    // 4,294,967,297 is 2^32 + 1. The sequence number keeps the low 32 bits, which leaves 1.
    appendVarintField(wide, 2, 4'294'967'297ULL);
    EXPECT_EQ(decodeDeviceToDeviceMessage(wide).sequenceNumber, 1);
    const auto message = decodeDeviceToDeviceMessage(encodeDeviceToDeviceMessage(hex("01"), -5));
    // Negative numbers survive the trip through the unsigned varint.
    EXPECT_EQ(message.sequenceNumber, -5);
    EXPECT_EQ(message.payload, hex("01"));
}

// --- handshake

TEST(QSUkey2Handshake, PINVectors) {
    // The bytes count as signed and each position weighs 31 times the one before. 01 FF gives 1 -
    // 31 = -30, shown without its sign as 0030; 80 gives -128; 7F 7F gives 127 + 127 * 31 = 4064.
    EXPECT_EQ(derivePIN({}), "0000");
    EXPECT_EQ(derivePIN(hex("01 FF")), "0030");
    EXPECT_EQ(derivePIN(hex("80")), "0128");
    EXPECT_EQ(derivePIN(hex("7F 7F")), "4064");
    for (int i = 0; i < 200; ++i) {
        const std::string pin = derivePIN(randomByteData(32));
        ASSERT_EQ(pin.size(), 4U);
        // The largest remainder modulo 9973 is 9972, and smaller values are padded with zeros to
        // four digits.
        ASSERT_LE(std::stoi(pin), 9972);
    }
}

TEST(QSUkey2Handshake, BothRolesDeriveTheSameSecretsAndPIN) {
    const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), Bytes(32, 1));
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    const Bytes serverInit = server.handleClientInit(client.clientInitBytes, Bytes(32, 2));
    EXPECT_EQ(server.serverInitBytes, serverInit);
    EXPECT_EQ(server.clientInitBytes, client.clientInitBytes);
    // The commitment covers the whole finished envelope, not only the public key inside it.
    EXPECT_EQ(server.commitment, sha512Data(client.clientFinishedBytes));
    const QSHandshakeResult atClient = client.handleServerInit(serverInit);
    const QSHandshakeResult atServer = server.handleClientFinished(client.clientFinishedBytes);
    // The client takes the server's key from its init and the server takes the client's from the
    // finished message. Equal results mean that both used the same secret and the same two init
    // messages.
    EXPECT_EQ(atClient, atServer);
    EXPECT_EQ(atClient.authString.size(), 32U);
    EXPECT_NE(atClient.authString, atClient.nextSecret);
    EXPECT_EQ(derivePIN(atClient.authString), derivePIN(atServer.authString));

    const auto init = QSUkey2ClientInit::decode(decodeUkey2Envelope(client.clientInitBytes).data);
    EXPECT_EQ(init.version, 1);
    EXPECT_EQ(init.nextProtocol, "AES_256_CBC-HMAC_SHA256");
    ASSERT_EQ(init.commitments.size(), 1U);
    EXPECT_EQ(init.commitments[0].cipher, 100);
}

// A client init built by hand around any client-finished envelope.
Bytes clientInitFor(std::vector<QSUkey2ClientInit::Commitment> commitments, std::int64_t version = 1,
                    std::string nextProtocol = "AES_256_CBC-HMAC_SHA256") {
    // The fixed random bytes make no difference to these tests; commitments, version and protocol
    // are what they vary.
    QSUkey2ClientInit init{version, Bytes(32, 5), std::move(commitments), std::move(nextProtocol)};
    return encodeUkey2Envelope(QSUkey2MessageType::clientInit, init.encode());
}

Bytes finishedWith(const Bytes& publicKeyRecord) {
    return encodeUkey2Envelope(QSUkey2MessageType::clientFinish, encodeClientFinished(publicKeyRecord));
}

TEST(QSUkey2Handshake, ServerRefusesClientInitsWithTheRightAlert) {
    struct Case {
        Bytes envelope;
        QSHandshakeError error;
        int alert;
    };
    // One byte is enough as a commitment here, because the init step stores it without checking
    // its length. It matters only when the finished message is hashed.
    const Bytes c1 = hex("C1");
    // Version 2 and version 0 are both refused, so only an exact 1 will do. The protocol name must
    // match to the last character, as the trailing space shows. A peer's alert is itself classed
    // as a bad message (1), a wrong message type as 3.
    const Case cases[] = {
        {clientInitFor({{100, c1}}, 2), QSHandshakeError::unsupportedVersion(), 100},
        {clientInitFor({{100, c1}}, 0), QSHandshakeError::unsupportedVersion(), 100},
        {clientInitFor({{1, c1}}), QSHandshakeError::unsupportedCipher(), 102},
        {clientInitFor({{100, c1}}, 1, "AES_256_CBC-HMAC_SHA256 "),
         QSHandshakeError::unsupportedNextProtocol("AES_256_CBC-HMAC_SHA256 "), 103},
        {encodeAlertEnvelope(QSUkey2AlertType::badMessage, ""), QSHandshakeError::peerAlert("client alert"), 1},
        {encodeUkey2Envelope(QSUkey2MessageType::serverInit, {}), QSHandshakeError::unexpectedMessage(), 3},
    };
    for (const auto& c : cases) {
        auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
        const auto error = thrownError<QSHandshakeError>([&] { server.handleClientInit(c.envelope, Bytes(32, 0)); });
        // Stops the test if nothing was thrown, since the lines below dereference the result.
        ASSERT_TRUE(error) << c.error.what();
        EXPECT_EQ(*error, c.error);
        EXPECT_EQ(static_cast<int>(alertType(*error)), c.alert) << c.error.what();
    }
    // Codec errors pass through and are answered as a bad message.
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    // 0B is field 1 with wire type 3, which the decoder refuses. Parsing fails first, so the empty
    // random value is not the cause.
    const auto protoError = thrownError<QSProtoError>([&] { server.handleClientInit(hex("0B"), {}); });
    ASSERT_TRUE(protoError);
    EXPECT_EQ(alertType(*protoError), QSUkey2AlertType::badMessage);
}

TEST(QSUkey2Handshake, ServerTakesTheFirstCommitmentWithCipher100) {
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    // The entry for cipher 1 is passed over, not refused, and the second entry for cipher 100 is
    // ignored.
    server.handleClientInit(clientInitFor({{1, hex("AA")}, {100, hex("C1")}, {100, hex("C2")}}), Bytes(32, 0));
    EXPECT_EQ(server.commitment, hex("C1"));
}

TEST(QSUkey2Handshake, ServerChecksTheClientFinished) {
    const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), Bytes(32, 1));
    // Unprimed: nothing matches.
    const auto unprimed = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    // Without an init there is no stored commitment, so even a genuine finished message fails the
    // comparison.
    EXPECT_EQ(thrownError<QSHandshakeError>([&] { unprimed.handleClientFinished(client.clientFinishedBytes); }),
              QSHandshakeError::commitmentMismatch());

    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    server.handleClientInit(client.clientInitBytes, Bytes(32, 2));
    // Flips one bit in every thirteenth byte, so tags, lengths and key bytes are all candidates.
    // The same server serves every round: handling a finished message leaves its state as it was.
    for (std::size_t at = 0; at < client.clientFinishedBytes.size(); at += 13) {
        Bytes changed = client.clientFinishedBytes;
        changed[at] ^= 0x01;
        EXPECT_EQ(thrownError<QSHandshakeError>([&] { server.handleClientFinished(changed); }),
                  QSHandshakeError::commitmentMismatch())
            << "byte " << at;
    }
    // An alert at this point is a mismatch too: the hash comes before parsing.
    EXPECT_EQ(thrownError<QSHandshakeError>([&] {
                  server.handleClientFinished(encodeAlertEnvelope(QSUkey2AlertType::badMessage, ""));
              }),
              QSHandshakeError::commitmentMismatch());
}

TEST(QSUkey2Handshake, PointsOffTheCurveAndBadRecordsAreBadPublicKeys) {
    // The point (1, 1) does not satisfy the P-256 curve equation, though both coordinates are well
    // formed.
    const auto offCurve = encodePublicKeyRecord(concat({Bytes(31, 0), hex("01")}), concat({Bytes(31, 0), hex("01")}));
    // Besides the point off the curve: a wrong key type, an empty record, coordinates larger than
    // the field prime, and (0, 0), which is not on the curve either.
    const auto badRecords = {offCurve, hex("08 02 12 00"), Bytes{},
                             encodePublicKeyRecord(Bytes(32, 0xFF), Bytes(32, 0xFF)),
                             encodePublicKeyRecord(Bytes(32, 0), Bytes(32, 0))};
    for (const Bytes& record : badRecords) {
        const Bytes finished = finishedWith(record);
        auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
        // The commitment is made from the bad message itself, so the hash check passes and the key
        // check is actually reached.
        server.handleClientInit(clientInitFor({{100, sha512Data(finished)}}), Bytes(32, 0));
        EXPECT_EQ(thrownError<QSHandshakeError>([&] { server.handleClientFinished(finished); }),
                  QSHandshakeError::badPublicKey());

        const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), Bytes(32, 1));
        // The same record goes to the client, where no commitment stands in front of the key
        // check. Record errors and curve errors both come out as a bad public key.
        const QSUkey2ServerInit reply{1, Bytes(32, 2), 100, record};
        EXPECT_EQ(thrownError<QSHandshakeError>([&] {
                      client.handleServerInit(encodeUkey2Envelope(QSUkey2MessageType::serverInit, reply.encode()));
                  }),
                  QSHandshakeError::badPublicKey());
    }
    // One layer down the error is of another type; the handshake turns it into its own.
    EXPECT_EQ(thrownError<QSCryptoError>([] {
                  ecdhSecret(P256PrivateKey::generate(), Bytes(32, 1), Bytes(32, 1));
              }),
              QSCryptoError::invalidPublicKey());
}

TEST(QSUkey2Handshake, AcceptsCoordinatesWithLeadingZeros) {
    const auto key = P256PrivateKey::generate();
    const auto point = *splitRawPublicKey(key.rawPublicKey());
    Bytes pointRecord;
    // Built by hand, because `encodePublicKeyRecord` would not add these zeros: x becomes 33 bytes
    // and y becomes 34.
    appendField(pointRecord, 1, concat({hex("00"), point.x}));
    appendField(pointRecord, 2, concat({hex("00 00"), point.y}));
    Bytes record;
    appendVarintField(record, 1, 1);
    appendField(record, 2, pointRecord);
    const Bytes finished = finishedWith(record);
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    const Bytes serverInit = server.handleClientInit(clientInitFor({{100, sha512Data(finished)}}), Bytes(32, 0));
    const auto result = server.handleClientFinished(finished);
    // The client's side of the same exchange, computed from its key.
    const auto serverPoint = decodePublicKeyRecord(
        QSUkey2ServerInit::decode(decodeUkey2Envelope(serverInit).data).publicKey);
    // The client's result needs its private key, the server's point, and both init messages with
    // the client's first. If the extra zeros had altered the point, the secrets would differ.
    EXPECT_EQ(result, deriveHandshakeResult(ecdhSecret(key, serverPoint.x, serverPoint.y),
                                            server.clientInitBytes, serverInit));
}

TEST(QSUkey2Handshake, ClientRefusesServerInits) {
    const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), Bytes(32, 1));
    // The public key is left empty. The expected errors show that version and cipher are checked
    // before the key is read.
    const auto reply = [](std::int64_t version, std::int64_t cipher) {
        return encodeUkey2Envelope(QSUkey2MessageType::serverInit,
                                   QSUkey2ServerInit{version, Bytes(32, 0), cipher, {}}.encode());
    };
    EXPECT_EQ(thrownError<QSHandshakeError>([&] { client.handleServerInit(reply(1, 200)); }),
              QSHandshakeError::unsupportedCipher());
    // Version and cipher are both wrong here, and the version is the one reported.
    EXPECT_EQ(thrownError<QSHandshakeError>([&] { client.handleServerInit(reply(0, 200)); }),
              QSHandshakeError::unsupportedVersion());
    EXPECT_EQ(thrownError<QSHandshakeError>([&] {
                  client.handleServerInit(encodeAlertEnvelope(QSUkey2AlertType::badVersion, ""));
              }),
              QSHandshakeError::peerAlert("server alert"));
    // The client's own init sent back to it is a well-formed envelope, but of the wrong type for
    // this step.
    EXPECT_EQ(thrownError<QSHandshakeError>([&] { client.handleServerInit(client.clientInitBytes); }),
              QSHandshakeError::unexpectedMessage());
}

}  // namespace
}  // namespace tidewick
