// Every decoder of peer bytes, fed every truncation and many mutations of valid messages: each
// either reads the bytes or throws its own error, and never reads out of bounds (the sanitizers
// watch). A stand-in until the fuzz targets cover these decoders.

#include <gtest/gtest.h>

#include <functional>

#include "kit/common/random.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/endpoint_info.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/offline_frame.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/secure_channel.h"
#include "kit/quickshare/sharing_frame.h"
#include "kit/quickshare/tests/qs_test_support.h"
#include "kit/quickshare/ukey2_handshake.h"

namespace tidewick {
namespace {

using Decoder = std::function<void(ByteView)>;

// Runs the decoder; anything but the decoders' own errors fails the test.
void expectContained(const Decoder& decode, ByteView data, const char* name) {
    // Handlers are tried in order, so the four empty ones must stay ahead of std::exception;
    // otherwise an own error derived from it would be reported as a failure. A decoder that
    // returns normally passes too, whatever it read.
    try {
        decode(data);
    } catch (const QSProtoError&) {
    } catch (const QSCryptoError&) {
    } catch (const QSHandshakeError&) {
    } catch (const QSFrameReadError&) {
    } catch (const std::exception& error) {
        // A non-fatal failure: the remaining inputs still run, and the name tells which target
        // threw.
        ADD_FAILURE() << name << " threw " << error.what();
    }
}

// Feeds one decoder each prefix of a valid message, from empty to complete, and then 600 mutated
// copies. That makes valid.size() + 601 calls, so a 40-byte message is decoded 641 times.
void hammer(const Decoder& decode, const Bytes& valid, const char* name, RandomGenerator& random) {
    for (std::size_t length = 0; length <= valid.size(); ++length)
        expectContained(decode, ByteView(valid).first(length), name);
    for (int round = 0; round < 600; ++round) {
        // Each round starts again from the valid message, so damage does not pile up and most of
        // the structure stays readable.
        Bytes mutated = valid;
        const int changes = 1 + static_cast<int>(random.next() % 4);
        // Deletions can empty a short message, and the modulo below would then divide by zero.
        for (int i = 0; i < changes && !mutated.empty(); ++i) {
            const std::size_t at = random.next() % mutated.size();
            // A flipped bit can alter a tag, a value or a length. FF and an inserted 80 both have
            // the high bit set, so a varint runs on into the next byte. Deleting or inserting a
            // byte leaves the enclosing lengths out of step with the data.
            switch (random.next() % 4) {
                case 0: mutated[at] ^= static_cast<std::uint8_t>(1U << (random.next() % 8)); break;
                case 1: mutated[at] = 0xFF; break;
                case 2: mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at), 0x80); break;
            }
        }
        expectContained(decode, mutated, name);
    }
}

TEST(QSHostileInput, EveryDecoderContainsItsFailures) {
    // The fixed seed repeats the same draws on each run, but the key pairs below come from
    // generate() and not from this generator.
    SeededRandom random(24);
    QSPayloadTransfer transfer;
    transfer.packetType = QSPayloadTransfer::PacketType::data;
    // The optional file name and the last header value are filled in, as are chunk and control
    // event, so mutations can reach those nested parts as well.
    transfer.header = {7, QSPayloadType::file, 1000, true, "a.jpg", 1234};
    transfer.chunk = QSPayloadChunk{1, 10, Bytes(40, 3)};
    transfer.controlEvent = QSPayloadControlEvent::payloadCanceled;
    QSIntroduction introduction;
    introduction.files = {{"a.jpg", QSFileMetadata::Kind::image, 100, 2048, "image/jpeg", 7}};
    introduction.texts = {{"hi", QSTextMetadata::Kind::url, 9, 2, 3}};
    QSEndpointInfo info = QSEndpointInfo::fromName("Pixel");
    info.tlvs = {{1, Bytes(35, 2)}, {4, Bytes(3, 1)}};

    // Runs the server's side of a real handshake for valid messages. handleClientInit must come
    // before handleClientFinished, and the server keeps the resulting state, which the "client
    // finished" target copies later.
    const auto client = QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), Bytes(32, 1));
    auto server = QSUkey2Server::fromPrivateKey(P256PrivateKey::generate());
    const Bytes serverInit = server.handleClientInit(client.clientInitBytes, Bytes(32, 2));
    const Bytes nextSecret = server.handleClientFinished(client.clientFinishedBytes).nextSecret;
    // The sender takes true and the receiver below false, so the two derive opposite roles from
    // the same secret.
    QSSecureChannel sender(QSSessionKeys::fromNextSecret(nextSecret, true));
    const Bytes sealed = sender.encrypt(QSOfflineFrame{transfer}.serialized());

    struct Target {
        const char* name;
        Decoder decode;
        Bytes valid;
    };
    // Each entry pairs a decoder with a message it accepts, since random bytes alone would mostly
    // fail at the first tag. The lambdas hold the handshake objects by reference, so they must not
    // outlive this test.
    const Target targets[] = {
        {"fields", [](ByteView d) { QSProtoFields::fromData(d).varints(5); },
         QSOfflineFrame{transfer}.serialized()},
        {"offline frame", [](ByteView d) { QSOfflineFrame::fromData(d); }, QSOfflineFrame{transfer}.serialized()},
        {"connection request", [](ByteView d) { QSOfflineFrame::fromData(d); },
         QSOfflineFrame{QSConnectionRequest{"AbC1", "Pixel", info.serialized(), {5, 6}}}.serialized()},
        {"sharing frame", [](ByteView d) { QSSharingFrame::fromData(d); }, QSSharingFrame{introduction}.serialized()},
        {"endpoint info", [](ByteView d) { QSEndpointInfo::fromData(d); }, info.serialized()},
        {"frame reader",
         [](ByteView d) {
             // Draining the reader matters: the valid input holds a ten-byte frame followed by an
             // empty one, and one call would leave the second unread.
             QSFrameReader reader;
             reader.append(d);
             while (reader.nextFrame()) {
             }
         },
         testing::concat({QSFrameReader::framed(Bytes(10, 1)), QSFrameReader::framed({})})},
        {"client init", [&](ByteView d) { QSUkey2Server::fromPrivateKey(server.privateKey).handleClientInit(d, Bytes(32, 0)); },
         client.clientInitBytes},
        {"server init", [&](ByteView d) { client.handleServerInit(d); }, serverInit},
        {"client finished",
         [&](ByteView d) {
             // Primed with the mutated bytes' own hash, so the parsing behind the check runs.
             QSUkey2Server primed = server;
             // Only the copy is changed. Without this, nearly any mutation would fail the hash
             // comparison and stop there.
             primed.commitment = sha512Data(d);
             primed.handleClientFinished(d);
         },
         client.clientFinishedBytes},
        {"public key record", [](ByteView d) { decodePublicKeyRecord(d); },
         decodeClientFinished(decodeUkey2Envelope(client.clientFinishedBytes).data)},
        {"secure message", [](ByteView d) { viewHeaderAndBody(viewSecureMessage(d).headerAndBody); }, sealed},
        {"sealed frame",
         [&](ByteView d) {
             // A new channel for each input, so nothing left behind by one message affects the
             // next.
             QSSecureChannel receiver(QSSessionKeys::fromNextSecret(nextSecret, false));
             receiver.decrypt(d);
         },
         sealed},
        {"device to device", [](ByteView d) { decodeDeviceToDeviceMessage(d); },
         encodeDeviceToDeviceMessage(Bytes(20, 1), -3)},
    };
    // The targets share one generator, so adding, removing or reordering entries changes the
    // mutations that later ones receive.
    for (const auto& target : targets)
        hammer(target.decode, target.valid, target.name, random);
}

}  // namespace
}  // namespace tidewick
