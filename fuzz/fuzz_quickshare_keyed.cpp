// A Quick Share session as a whole once the keys are agreed: our outbound session and our
// inbound one complete the handshake with fixed keys, then the input plays one side's peer
// through the other's secure channel. The first byte chooses the side under test: the inbound
// session (the phone sends introductions, texts, file chunks; the user answers) or the outbound
// one (the phone answers, cancels, sends what it likes while our files go out). Every step
// is sealed with the real channel unless it is sent raw.

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_support.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/inbound_session.h"
#include "kit/quickshare/outbound_session.h"
#include "kit/quickshare/proto_fields.h"

using namespace tidewick;

namespace {

// The files the outbound session offers: written once, the same in every run.
const std::vector<std::filesystem::path>& outgoingFiles() {
    static const std::vector<std::filesystem::path> files = [] {
        const auto folder = fuzz::scratchFolder() / "outgoing";
        std::filesystem::create_directories(folder);
        std::vector<std::filesystem::path> paths{folder / "a.jpg", folder / "notes.txt"};
        std::string bytes(1500, 'x');
        fuzz::writeFile(paths[0], bytes);
        fuzz::writeFile(paths[1], "hello");
        return paths;
    }();
    return files;
}

// Frames in flight between the two sessions, without their length prefix.
struct Wire {
    std::deque<Bytes> toInbound, toOutbound;
    static Bytes unframed(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const P256PrivateKey serverKey = P256PrivateKey::generate();
    static const P256PrivateKey clientKey = P256PrivateKey::generate();
    fuzz::Input input(data, size);
    const bool testInbound = (input.byte() & 1) == 0;

    std::vector<QSOutgoingFile> files;
    for (const auto& path : outgoingFiles())
        files.push_back(QSOutgoingFile::fromURL(path));
    QSInboundSession inbound("MACx", "Mac", QSUkey2Server::fromPrivateKey(serverKey));
    QSOutboundSession outbound("PHNx", "Pixel",
                               QSUkey2Client::fromPrivateKey(clientKey, Bytes(32, 7)), std::nullopt,
                               files);
    Wire wire;
    bool handshaking = true;
    inbound.output = [&](Bytes frame) {
        if (handshaking)
            wire.toOutbound.push_back(std::move(frame));
    };
    outbound.output = [&](Bytes frame) {
        if (handshaking)
            wire.toInbound.push_back(std::move(frame));
    };
    // The phone under test introduces nothing itself: the input does.
    outbound.introductionSent = testInbound;
    outbound.start();
    while (!wire.toInbound.empty() || !wire.toOutbound.empty()) {
        while (!wire.toInbound.empty()) {
            inbound.receiveFrame(Wire::unframed(wire.toInbound.front()));
            wire.toInbound.pop_front();
        }
        while (!wire.toOutbound.empty()) {
            outbound.receiveFrame(Wire::unframed(wire.toOutbound.front()));
            wire.toOutbound.pop_front();
        }
    }
    handshaking = false;
    if (!inbound.channel || !outbound.channel)
        return 0;

    QSSession& target = testInbound ? static_cast<QSSession&>(inbound) : outbound;
    QSSecureChannel& peer = testInbound ? *outbound.channel : *inbound.channel;
    const auto send = [&](const QSOfflineFrame& frame) {
        target.receiveFrame(peer.encrypt(frame.serialized()));
    };
    const auto sendPayload = [&](std::int64_t id, QSPayloadType type, const Bytes& body,
                                 std::int32_t flags, std::int64_t offset, std::int64_t total) {
        QSPayloadTransfer transfer;
        transfer.packetType = QSPayloadTransfer::PacketType::data;
        transfer.header = {id, type, total, false, std::nullopt, std::nullopt};
        transfer.chunk = QSPayloadChunk{flags, offset, body};
        send(QSOfflineFrame{transfer});
    };
    // A sharing frame as the peer sends it: one bytes payload, its body then the last chunk.
    std::int64_t nextPayload = 100;
    const auto sendSharing = [&](const Bytes& frame) {
        const auto id = nextPayload++;
        const auto total = static_cast<std::int64_t>(frame.size());
        sendPayload(id, QSPayloadType::bytes, frame, 0, 0, total);
        sendPayload(id, QSPayloadType::bytes, {}, QSPayloadChunk::lastChunkFlag, total, total);
    };

    const auto directory = fuzz::freshFolder("quickshare");
    for (int steps = 0; !input.empty() && !target.isFinished && steps < 64; ++steps) {
        const auto op = input.byte();
        switch (op % 8) {
            case 0:  // an offline frame of the peer's own making, when it reads
                try {
                    send(QSOfflineFrame::fromData(asBytes(input.text(input.byte()))));
                } catch (const QSProtoError&) {
                }
                break;
            case 1:  // a sharing frame of the peer's own making
                sendSharing(toBytes(input.text(input.byte())));
                break;
            case 2: {  // an introduction of up to three files (payloads 1 to 3) and a text (4)
                QSIntroduction introduction;
                const int count = input.byte() % 4;
                for (int i = 1; i <= count; ++i) {
                    QSFileMetadata file;
                    file.name = input.text(input.byte() % 64);
                    file.kind = static_cast<QSFileMetadata::Kind>(input.byte() % 7);
                    file.payloadID = i;
                    file.size = input.number();
                    file.mimeType = "image/jpeg";
                    file.id = i;
                    introduction.files.push_back(file);
                }
                if (op & 0x80)
                    introduction.texts.push_back(
                        {"text", QSTextMetadata::Kind::url, 4, input.byte(), 9});
                sendSharing(QSSharingFrame{introduction}.serialized());
                break;
            }
            case 3: {  // a chunk of payload 1 to 4
                const std::int64_t id = 1 + input.byte() % 4;
                const std::int64_t offset = input.number();
                const auto body = toBytes(input.text(input.byte()));
                sendPayload(id, (op & 0x80) ? QSPayloadType::bytes : QSPayloadType::file, body,
                            (op & 0x40) ? QSPayloadChunk::lastChunkFlag : 0, offset,
                            input.number());
                break;
            }
            case 4:  // the answer, the paired-key result or a cancel
                switch (input.byte() % 3) {
                    case 0:
                        sendSharing(QSSharingFrame{
                            QSSharingFrame::Response{QSShareResponse(input.byte() % 6)}}
                                        .serialized());
                        break;
                    case 1:
                        sendSharing(QSSharingFrame{
                            QSSharingFrame::PairedKeyResult{QSPairedKeyResult(input.byte() % 4)}}
                                        .serialized());
                        break;
                    default:
                        sendSharing(QSSharingFrame{QSSharingFrame::Cancel{}}.serialized());
                        break;
                }
                break;
            case 5:  // our side acts: the user answers, or the next chunk goes out, or a cancel
                if (testInbound)
                    inbound.respond((op & 0x80) == 0, directory,
                                    (op & 0x40) ? std::optional(QSShareResponse::notEnoughSpace)
                                                : std::nullopt);
                else if (op & 0x80)
                    outbound.cancel();
                else
                    (void)outbound.sendNextChunk();
                break;
            case 6:  // bytes that are not sealed, or sealed twice
                target.receiveFrame(asBytes(input.text(input.byte())));
                break;
            case 7:
                send(QSOfflineFrame{
                    (op & 0x80)
                        ? QSOfflineFrame::Value{QSOfflineFrame::Disconnection{}}
                        : QSOfflineFrame::Value{QSOfflineFrame::KeepAlive{(op & 0x40) != 0}}});
                break;
        }
    }
    target.handleConnectionClosed();
    inbound.removePartialFiles();
    return 0;
}
