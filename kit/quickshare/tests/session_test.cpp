// The sessions wired back to back in process: our outbound session plays the phone for the
// inbound one and the other way round. Frames cross through real framing and encryption.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "kit/common/sha256.h"
#include "kit/foundations/file_io.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/inbound_session.h"
#include "kit/quickshare/outbound_session.h"
#include "kit/quickshare/transfer_tracker.h"
#include "kit/quickshare/ukey2_records.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using Event = QSSessionEvent;

// Two sessions whose outputs feed each other; `pump` delivers until both are quiet.
struct SessionPair {
    std::unique_ptr<QSInboundSession> mac;
    std::unique_ptr<QSOutboundSession> phone;
    // Frames wait here as the sessions wrote them, still carrying their four-byte prefix, oldest
    // at the front. Tests that read or drop traffic by hand work on these queues instead of
    // calling `pump`.
    std::deque<Bytes> toMac, toPhone;
    std::vector<Event> macEvents, phoneEvents;
    std::vector<Bytes> macFramesOut;  // the inbound session's frames, as written

    // The callbacks capture `this`, so the pair has to stay where it was built: a moved pair would
    // leave them writing into the old object. Output is only queued, so neither session is
    // re-entered while it is still handling a frame.
    explicit SessionPair(std::vector<QSOutgoingFile> files, std::optional<QSQRCode> qr = std::nullopt) {
        mac = std::make_unique<QSInboundSession>("MACx", "Mac", QSUkey2Server::fromPrivateKey(P256PrivateKey::generate()));
        phone = std::make_unique<QSOutboundSession>(
            "PHNx", "Pixel 9", QSUkey2Client::fromPrivateKey(P256PrivateKey::generate(), randomByteData(32)),
            std::move(qr), std::move(files));
        mac->output = [this](Bytes frame) {
            // The record takes a copy first, because the next line moves the frame into the
            // phone's queue.
            macFramesOut.push_back(frame);
            toPhone.push_back(std::move(frame));
        };
        phone->output = [this](Bytes frame) { toMac.push_back(std::move(frame)); };
        mac->onEvent = [this](const Event& event) { macEvents.push_back(event); };
        phone->onEvent = [this](const Event& event) {
            phoneEvents.push_back(event);
            if (event.is<Event::TransferStarted>())
                phoneAccepted = true;
        };
    }
    bool phoneAccepted = false;

    // Sessions take frames without the four-byte prefix they write in front of their output, so it
    // is cut off here. The frame must hold at least four bytes.
    static Bytes unframed(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }

    // Handling a frame on one side can queue an answer for the other, so draining each queue once
    // is not enough. The outer loop goes round until a full pass leaves both empty.
    void pump() {
        while (!toMac.empty() || !toPhone.empty()) {
            while (!toMac.empty()) {
                auto frame = unframed(toMac.front());
                toMac.pop_front();
                mac->receiveFrame(frame);
            }
            while (!toPhone.empty()) {
                auto frame = unframed(toPhone.front());
                toPhone.pop_front();
                phone->receiveFrame(frame);
            }
        }
    }
    void connect() {
        phone->start();
        pump();
    }
    // Connects without the phone's own introduction, for tests that script the phone.
    void connectScripted() {
        // Has to be set before `start`, because the `pump` below runs the whole connection,
        // including the point where the phone would introduce its files.
        phone->introductionSent = true;
        phone->start();
        pump();
    }
    // Each chunk is delivered, along with whatever it triggers, before the next one is asked for.
    // The last `pump` carries anything queued by the call that returned false.
    void sendAll() {
        while (phone->sendNextChunk())
            pump();
        pump();
    }
};

template <typename T>
std::size_t countSessionEvents(const std::vector<Event>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.is<T>(); }));
}

// Writes a fixed pattern that can be reproduced without random data: byte i is (i * 131 + 7) mod
// 256, so the file starts 7, 138, 13 (269 - 256). A size of 0 still creates an empty file.
fs::path writeSessionTestFile(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>((i * 131 + 7) & 0xFF));
    return path;
}

TEST(QSSessionLoopTest, FilesArriveIdenticalWithEveryEventInOrder) {
    testing::TempFolder folder;
    // An empty file, one of exactly 512 KiB, and one that is no multiple of that: 1,300,000 is two
    // times 524,288 with 251,424 left over. The empty one must still be announced, saved and
    // counted.
    const std::vector<std::size_t> sizes{0, 524'288, 1'300'000};
    std::vector<QSOutgoingFile> files;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        files.push_back(QSOutgoingFile::fromURL(writeSessionTestFile(folder / ("f" + std::to_string(i) + ".bin"), sizes[i])));
    // No other test here passes a QR code, so this is also the check that a transfer with one runs
    // to the end.
    SessionPair pair(files, QSQRCode::fromSigningKey(P256SigningKey::generateCompact()));
    pair.connect();

    // PIN first, then the clear connection response; the paired-key frame is the first sealed one.
    ASSERT_GE(pair.macEvents.size(), 3u);
    EXPECT_TRUE(pair.macEvents[0].is<Event::PeerInfo>());
    // The phone was given a name but no device type, so `laptop` comes from the outbound session
    // itself and travels in its connection request.
    EXPECT_EQ(*pair.macEvents[0].get<Event::PeerInfo>(), (Event::PeerInfo{"Pixel 9", QuickShareDeviceType::laptop}));
    ASSERT_TRUE(pair.macEvents[1].is<Event::Pin>());
    // Each side derives the PIN for itself from the handshake. The phone has no peer info event to
    // report first, so its PIN is the front of its list.
    EXPECT_EQ(pair.mac->pin, pair.phoneEvents.front().get<Event::Pin>()->code);
    EXPECT_EQ(QSOfflineFrame::fromData(SessionPair::unframed(pair.macFramesOut[1])),
              (QSOfflineFrame{QSOfflineFrame::ConnectionResponse{true}}));
    // Sealed from the paired-key frame on: a secure message (its bytes may happen to read as a
    // clear frame, so that is not what is checked).
    const Bytes sealedFrame = SessionPair::unframed(pair.macFramesOut[2]);
    const auto sealed = viewSecureMessage(sealedFrame);
    EXPECT_EQ(sealed.signature.size(), 32u);
    EXPECT_EQ(viewHeaderAndBody(sealed.headerAndBody).iv.size(), 16u);
    ASSERT_TRUE(pair.macEvents[2].is<Event::Introduction>());
    EXPECT_EQ(pair.macEvents[2].get<Event::Introduction>()->introduction.files.size(), 3u);
    // The phone stops here. Nothing is transferred until the inbound side answers.
    EXPECT_TRUE(pair.phoneEvents.back().is<Event::AwaitingPeerAcceptance>());

    // The test does not create this folder, so it has to come into being once the offer is
    // accepted.
    const auto inbox = folder.path() / "in";
    pair.mac->respond(true, inbox, std::nullopt);
    pair.mac->respond(false, inbox, std::nullopt);  // the second answer does nothing
    pair.pump();
    ASSERT_TRUE(pair.phoneAccepted);
    pair.sendAll();

    EXPECT_TRUE(pair.mac->transferCompleted);
    EXPECT_EQ(countSessionEvents<Event::Completed>(pair.macEvents), 1u);
    // Completed comes right before Close, so the end is checked from the back of the list. That
    // way the number of progress events before it does not matter.
    EXPECT_TRUE(pair.phoneEvents[pair.phoneEvents.size() - 2].is<Event::Completed>());
    EXPECT_TRUE(pair.phoneEvents.back().is<Event::Close>());
    // The sum of the three sizes: 0 + 524,288 + 1,300,000.
    EXPECT_EQ(pair.mac->receivedBytes, 1'824'288);
    const auto saved = pair.mac->receiver->savedFileURLs();
    ASSERT_EQ(saved.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The saved files are listed in the order they were offered, and in a fresh folder they
        // keep their names unchanged.
        EXPECT_EQ(saved[i].filename(), files[i].name);
        EXPECT_EQ(FileHasher::sha256(saved[i]), FileHasher::sha256(files[i].url));
    }
    // The phone's disconnection after completion ends the inbound session with close alone.
    ASSERT_TRUE(pair.mac->isFinished);
    EXPECT_TRUE(pair.macEvents.back().is<Event::Close>());
    EXPECT_TRUE(pair.macEvents[pair.macEvents.size() - 2].is<Event::Completed>());
}

// Only a connection request whose endpoint info cannot be read names the phone by the request's
// endpoint name; a readable endpoint info with an empty or hidden name leaves the default.
TEST(QSInboundSessionTest, PeerNameAndTypeFromTheConnectionRequest) {
    using Type = QuickShareDeviceType;
    struct Case {
        std::optional<Bytes> info;  // nullopt: bytes that are not endpoint info
        std::string endpointName;
        Event::PeerInfo expected;
    };
    // Builds readable endpoint info. Passing `nullopt` as the name gives a hidden name, which is
    // not the same case as an empty one.
    auto info = [](Type type, std::optional<std::string> name) {
        return QSEndpointInfo{type, std::move(name), Bytes(QSEndpointInfo::metadataLength, 7), {}}
            .serialized();
    };
    const std::string fallback(QSInboundSession::defaultPeerName);
    // The rows separate two questions. With readable info the request name is ignored, even when
    // the info has no usable name. With unreadable info the request name is used if it is not
    // empty, and the type becomes `phone`. A readable but `unknown` type is also reported as
    // `phone`.
    const std::vector<Case> cases{
        {info(Type::tablet, "Pixel Tablet"), "Request name", {"Pixel Tablet", Type::tablet}},
        {info(Type::phone, ""), "Request name", {fallback, Type::phone}},
        {info(Type::foldable, std::nullopt), "Request name", {fallback, Type::foldable}},
        {info(Type::unknown, "Phone"), "", {"Phone", Type::phone}},
        {std::nullopt, "Request name", {"Request name", Type::phone}},
        {std::nullopt, "", {fallback, Type::phone}},
    };
    for (const auto& [endpointInfo, endpointName, expected] : cases) {
        QSInboundSession mac("MACx", "Mac",
                             QSUkey2Server::fromPrivateKey(P256PrivateKey::generate()));
        std::vector<Event> events;
        mac.output = [](Bytes) {};
        mac.onEvent = [&](const Event& event) { events.push_back(event); };
        const QSConnectionRequest request{
            "PHNx", endpointName, endpointInfo.value_or(Bytes{0x02, 0x01}), {}};
        // Handed over without the four-byte prefix, since `receiveFrame` expects the bare frame.
        mac.receiveFrame(QSOfflineFrame{request}.serialized());
        // The request on its own yields the peer info and nothing more; the PIN needs the
        // handshake. Stopping here on a wrong count also keeps the index below in range.
        ASSERT_EQ(events.size(), 1u) << expected.name;
        EXPECT_EQ(*events[0].get<Event::PeerInfo>(), expected) << endpointName;
        EXPECT_EQ(mac.peerName, expected.name);
    }
}

TEST(QSSessionLoopTest, DeclineAndTimeoutSendTheirResponseCodes) {
    testing::TempFolder folder;
    const auto file = QSOutgoingFile::fromURL(writeSessionTestFile(folder / "a.txt", 10));
    // With no reason given, a refusal goes out as a plain reject. Each row gets a new pair,
    // because a session takes only one answer.
    for (const auto& [reason, expected] :
         std::vector<std::pair<std::optional<QSShareResponse>, Event>>{
             {std::nullopt, Event{Event::Declined{}}},
             {QSShareResponse::timedOut, Event{Event::Failed{QuickShareError::timedOut()}}}}) {
        SessionPair pair({file});
        pair.connect();
        pair.mac->respond(false, folder.path(), reason);
        pair.pump();
        // The inbound side reports Declined in both rows, followed by Close. The difference
        // between reject and timeout shows only on the phone, which learns it from the response
        // code.
        EXPECT_TRUE(pair.macEvents[pair.macEvents.size() - 2].is<Event::Declined>());
        // The phone reads reject as declined and timedOut as a timeout failure.
        EXPECT_EQ(pair.phoneEvents[pair.phoneEvents.size() - 2], expected);
        EXPECT_FALSE(fs::exists(folder / "in"));
    }
}

TEST(QSSessionLoopTest, LossAndCancelRemovePartialFilesOnly) {
    testing::TempFolder folder;
    const auto small = QSOutgoingFile::fromURL(writeSessionTestFile(folder / "small.bin", 100));
    const auto big = QSOutgoingFile::fromURL(writeSessionTestFile(folder / "big.bin", 2'000'000));
    const auto inbox = folder.path() / "in";
    {
        SessionPair pair({small, big});
        pair.connect();
        pair.mac->respond(true, inbox, std::nullopt);
        pair.pump();
        for (int i = 0; i < 4; ++i) {  // small.bin whole, then part of big.bin
            pair.phone->sendNextChunk();
            pair.pump();
        }
        // Called directly to play a dropped connection. The phone gets no chance to say goodbye,
        // so the session reports a failure and not a cancel.
        pair.mac->handleConnectionClosed();
        EXPECT_EQ(pair.macEvents[pair.macEvents.size() - 2], (Event{Event::Failed{QuickShareError::connectionLost()}}));
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(inbox))
            names.push_back(item.path().filename().string());
        // The finished file stays and the unfinished one is gone. With one name expected, the
        // unspecified order of `directory_iterator` cannot disturb the comparison.
        EXPECT_EQ(names, std::vector<std::string>{"small.bin"});
    }
    {
        SessionPair pair({big});
        pair.connect();
        // A subfolder of its own, so that `small.bin` left by the first block does not spoil the
        // check for an empty folder.
        pair.mac->respond(true, inbox / "second", std::nullopt);
        pair.pump();
        pair.phone->sendNextChunk();
        pair.pump();
        // The cancel travels as a frame through the channel, so the Mac sees it only after the
        // next `pump` and reports Cancelled where the lost connection gave Failed.
        pair.phone->cancel();
        pair.pump();
        EXPECT_EQ(pair.macEvents[pair.macEvents.size() - 2], Event{Event::Cancelled{}});
        EXPECT_TRUE(fs::is_empty(inbox / "second"));
    }
}

TEST(QSSessionBaseTest, KeepAlivesBytesPayloadLimitsAndFinishedSessions) {
    SessionPair pair({});
    pair.connectScripted();
    // Everything below is sealed, and the test reaches into the channel directly, so it must exist
    // by now.
    ASSERT_TRUE(pair.mac->channel);
    const auto framesBefore = pair.macFramesOut.size();
    // The flag tells a request (false) from an acknowledgement (true). Only the first is answered,
    // hence exactly one new frame below. If acknowledgements were answered too, the two sides
    // would keep replying to each other without end.
    pair.phone->sendFrame(QSOfflineFrame{QSOfflineFrame::KeepAlive{false}});
    pair.phone->sendFrame(QSOfflineFrame{QSOfflineFrame::KeepAlive{true}});
    // Read what the Mac wrote with the phone's channel, before the phone's own session sees it.
    ASSERT_EQ(pair.toMac.size(), 2u);
    while (!pair.toMac.empty()) {
        pair.mac->receiveFrame(SessionPair::unframed(pair.toMac.front()));
        pair.toMac.pop_front();
    }
    ASSERT_EQ(pair.macFramesOut.size(), framesBefore + 1);
    const auto plain = pair.phone->channel->decrypt(SessionPair::unframed(pair.macFramesOut.back()));
    EXPECT_EQ(QSOfflineFrame::fromData(plain), (QSOfflineFrame{QSOfflineFrame::KeepAlive{true}}));
    // The phone's channel has already opened this frame above. It is dropped so that the phone's
    // session does not get it a second time.
    pair.toPhone.clear();

    // Sixteen pending payloads are held; a seventeenth fails the session.
    auto chunk = [&](std::int64_t id, std::size_t size, std::int32_t flags) {
        QSPayloadTransfer transfer;
        transfer.packetType = QSPayloadTransfer::PacketType::data;
        transfer.header = {id, QSPayloadType::bytes, 0, false, std::nullopt, std::nullopt};
        // The offset 12345 matches nothing and the header's total is 0, yet the chunks are
        // accepted: bytes payloads grow by appending in order of arrival, as the size check for id
        // 3 shows.
        transfer.chunk = QSPayloadChunk{flags, 12345, Bytes(size, 0x41)};
        pair.phone->sendFrame(QSOfflineFrame{transfer});
        pair.mac->receiveFrame(SessionPair::unframed(pair.toMac.back()));
        pair.toMac.clear();
    };
    // Flags 0 means more is to come, so each of these ids stays pending.
    for (std::int64_t id = 1; id <= 16; ++id)
        chunk(id, 10, 0);
    // A further chunk for a known id adds to it, 10 + 10 = 20 bytes, and takes up no new place
    // among the sixteen.
    chunk(3, 10, 0);
    EXPECT_FALSE(pair.mac->isFinished);
    EXPECT_EQ(pair.mac->bytesPayloads.at(3).size(), 20u);
    // One byte is enough to fail here, because this limit counts payloads and not their size.
    chunk(17, 1, 0);
    EXPECT_TRUE(pair.mac->isFinished);
    EXPECT_EQ(pair.macEvents[pair.macEvents.size() - 2], (Event{Event::Failed{QuickShareError::handshakeFailed()}}));

    // A finished session drops frames without decrypting them.
    const auto sequence = pair.mac->channel->receiveSequence;
    pair.phone->sendFrame(QSOfflineFrame{QSOfflineFrame::KeepAlive{false}});
    pair.mac->receiveFrame(SessionPair::unframed(pair.toMac.back()));
    // Opening a frame would move the receive sequence on, so an unchanged value shows that the
    // frame was dropped before decryption.
    EXPECT_EQ(pair.mac->channel->receiveSequence, sequence);
    const auto eventsAfter = pair.macEvents.size();
    pair.mac->finish(std::nullopt);
    pair.mac->fail(QuickShareError::timedOut());
    // Ending is final: neither a plain finish nor a later failure adds a second Close or Failed
    // event.
    EXPECT_EQ(pair.macEvents.size(), eventsAfter);
}

TEST(QSSessionBaseTest, EightMebibytePayloadIsTheLimit) {
    SessionPair pair({});
    pair.connectScripted();
    auto send = [&](std::int64_t id, std::size_t size) {
        QSPayloadTransfer transfer;
        transfer.packetType = QSPayloadTransfer::PacketType::data;
        transfer.header = {id, QSPayloadType::bytes, 0, false, std::nullopt, std::nullopt};
        // Flags 0 leaves the payload open, so the second call with the same id adds to the first.
        transfer.chunk = QSPayloadChunk{0, 0, Bytes(size, 0)};
        pair.phone->sendFrame(QSOfflineFrame{transfer});
        pair.mac->receiveFrame(SessionPair::unframed(pair.toMac.back()));
        pair.toMac.clear();
    };
    // The limit itself is still allowed. One more byte under the same id then fails the session,
    // so the size is summed over chunks and not checked for each alone.
    send(1, QSSession::maxBytesPayloadSize);
    EXPECT_FALSE(pair.mac->isFinished);
    send(1, 1);
    EXPECT_TRUE(pair.mac->isFinished);
}

TEST(QSSessionBaseTest, SharingFrameIsOnePayloadOfTwoChunks) {
    SessionPair pair({});
    pair.connectScripted();
    pair.toMac.clear();
    const QSSharingFrame cancel{QSSharingFrame::Cancel{}};
    pair.phone->sendSharingFrame(cancel);
    ASSERT_EQ(pair.toMac.size(), 2u);
    // Opened in the order they were sent, since the channel keeps count of what it has received.
    const auto first = std::get<QSPayloadTransfer>(
        QSOfflineFrame::fromData(pair.mac->channel->decrypt(SessionPair::unframed(pair.toMac[0]))).value);
    const auto second = std::get<QSPayloadTransfer>(
        QSOfflineFrame::fromData(pair.mac->channel->decrypt(SessionPair::unframed(pair.toMac[1]))).value);
    EXPECT_EQ(first.header.id, second.header.id);
    EXPECT_GT(first.header.id, 0);
    EXPECT_EQ(first.chunk->flags, 0);
    EXPECT_EQ(first.chunk->offset, 0);
    EXPECT_EQ(first.chunk->body, cancel.serialized());
    // The second chunk is only an end mark: flag 1, no body, and an offset equal to the length
    // already sent. The receiver treats the payload as whole once this arrives.
    EXPECT_EQ(second.chunk->flags, 1);
    EXPECT_EQ(second.chunk->offset, static_cast<std::int64_t>(cancel.serialized().size()));
    EXPECT_TRUE(second.chunk->body.empty());
}

TEST(QSSessionLoopTest, TextsBeforeAndAfterTheAnswerAreAllDelivered) {
    // The phone side of a text offer, driven through the outbound session's channel.
    SessionPair pair({});
    pair.connectScripted();
    pair.toPhone.clear();
    QSIntroduction intro;
    // The payload ids 501 and 502 tie the bytes payloads sent below to these two offered texts.
    intro.texts = {QSTextMetadata{"Link", QSTextMetadata::Kind::url, 501, 5, 1},
                   QSTextMetadata{"Note", QSTextMetadata::Kind::text, 502, 3, 2}};
    // Delivers to the Mac only and throws its replies away, so the phone's own session does not
    // react to an exchange it did not start.
    auto deliver = [&] {
        while (!pair.toMac.empty()) {
            pair.mac->receiveFrame(SessionPair::unframed(pair.toMac.front()));
            pair.toMac.pop_front();
        }
        pair.toPhone.clear();
    };
    pair.phone->sendSharingFrame(QSSharingFrame{intro});
    deliver();
    auto text = [&](std::int64_t id, std::string_view content) {
        QSPayloadTransfer transfer;
        transfer.packetType = QSPayloadTransfer::PacketType::data;
        transfer.header = {id, QSPayloadType::bytes, static_cast<std::int64_t>(content.size()), false, std::nullopt, std::nullopt};
        // Flag 1 on the only chunk makes the payload complete at once, with no separate end mark.
        transfer.chunk = QSPayloadChunk{1, 0, Bytes(content.begin(), content.end())};
        pair.phone->sendFrame(QSOfflineFrame{transfer});
        deliver();
    };
    text(501, "https");  // before the answer: held, not reported
    EXPECT_EQ(countSessionEvents<Event::TextReceived>(pair.macEvents), 0u);
    pair.mac->respond(true, fs::temp_directory_path(), std::nullopt);
    deliver();
    // Accepting releases the text that was held. One of two items is then done, so the transfer is
    // not yet complete.
    EXPECT_EQ(countSessionEvents<Event::TextReceived>(pair.macEvents), 1u);
    EXPECT_FALSE(pair.mac->transferCompleted);
    text(502, "a\xFF");
    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD when
    // encoded. One more event lies between this text and Completed, hence the index three from the
    // end.
    EXPECT_EQ(*pair.macEvents[pair.macEvents.size() - 3].get<Event::TextReceived>(),
              (Event::TextReceived{502, "a\xEF\xBF\xBD"}));
    // There is no Close yet: after completion the inbound session waits for the phone to
    // disconnect.
    EXPECT_TRUE(pair.macEvents.back().is<Event::Completed>());
    EXPECT_EQ(pair.mac->completedItemCount(), 2);
}

TEST(QSTransferTrackerTest, FoldsEventsAndThrottlesProgress) {
    QuickShareTransferStatus start;
    start.phase = QuickShareTransferPhase::of(QuickShareTransferPhase::Kind::awaitingAcceptance);
    QSTransferTracker tracker(start);
    // Times are passed in, so throttling is tested with chosen instants and no waiting.
    const Timestamp t0 = timestampFromUnix(1000);
    auto at = [&](double seconds) { return t0 + Seconds(seconds); };
    auto progress = [](std::int64_t bytes) { return Event{Event::Progress{bytes, 0, std::string("a")}}; };

    // `apply` returns a status when there is something to publish and nothing otherwise. The first
    // progress passes, the one 0.1 s later is held back, and the one at 0.3 s passes with the
    // newest byte count.
    EXPECT_TRUE(tracker.apply(progress(1), at(0), {}));
    EXPECT_FALSE(tracker.apply(progress(2), at(0.1), {}));
    EXPECT_EQ(tracker.status.phase.kind, QuickShareTransferPhase::Kind::transferring);
    const auto third = tracker.apply(progress(3), at(0.3), {});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->completedBytes, 3);
    // At 5 s throttling is no longer a reason to hold anything back. These two events simply do
    // not produce an update.
    EXPECT_FALSE(tracker.apply(Event{Event::TextReceived{9, "x"}}, at(5), {}));
    EXPECT_FALSE(tracker.apply(Event{Event::Close{}}, at(5), {}));

    QSIntroduction intro;
    intro.files = {QSFileMetadata{"a", {}, 1, 10, "", 1}, QSFileMetadata{"b", {}, 2, 20, "", 2}};
    intro.texts = {QSTextMetadata{"t", {}, 3, 5, 3}};
    tracker.apply(Event{Event::Introduction{intro}}, at(6), {});
    // Texts count as items beside files: 2 + 1 = 3, and 10 + 20 + 5 = 35 bytes.
    EXPECT_EQ(tracker.status.fileCount, 3);
    EXPECT_EQ(tracker.status.totalBytes, 35);
    tracker.apply(Event{Event::PeerInfo{"P", QuickShareDeviceType::tablet}}, at(6), {});
    EXPECT_EQ(tracker.status.phase.kind, QuickShareTransferPhase::Kind::awaitingAcceptance);
    const auto done = tracker.apply(Event{Event::Completed{}}, at(7), {fs::path("/x/a")});
    ASSERT_TRUE(done);
    // The last progress said 3 bytes. Completion raises the count to the announced total.
    EXPECT_EQ(done->completedBytes, 35);
    EXPECT_EQ(done->completedFileCount, 3);
    EXPECT_EQ(done->savedFiles, std::vector<fs::path>{"/x/a"});
    // Completed is an end state, so a late Cancelled changes nothing.
    EXPECT_FALSE(tracker.apply(Event{Event::Cancelled{}}, at(8), {}));

    QSTransferTracker timedOut(start);
    // The inbound session reports Declined for a timeout as well, so this flag is what lets the
    // tracker show a timeout failure instead.
    timedOut.declinedByTimeout = true;
    EXPECT_EQ(timedOut.apply(Event{Event::Declined{}}, at(0), {})->phase,
              QuickShareTransferPhase::failed(QuickShareError::timedOut()));
    QSTransferTracker big(start);
    big.status.completedBytes = 1200;
    big.status.totalBytes = 1000;
    // Completion lifts the count to the total but does not lower it: 1200 stays although the total
    // is 1000.
    EXPECT_EQ(big.apply(Event{Event::Completed{}}, at(0), {})->completedBytes, 1200);
}

}  // namespace
}  // namespace tidewick
