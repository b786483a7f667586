/*
 * Plays the peer's side of a push against a BluetoothPushTransfer and checks what the transfer
 * reports. Each answer fed in stands for one packet the transfer has sent: the first answers
 * CONNECT, the next ones the PUTs, and the last the DISCONNECT, so a test has to supply them in
 * that order and number. Times are passed in by hand, which makes deadlines, throttling and rates
 * exact. Results are read from three places: the current status, the list of statuses published
 * through onUpdate, and the packets and close calls recorded by the channel.
 */
#include "kit/obex/bluetooth_push_transfer.h"

#include <gtest/gtest.h>

#include "kit/obex/tests/obex_test_support.h"

namespace tidewick {
namespace {

using testing::MemoryStream;
using testing::patternBytes;
using testing::RecordingChannel;
using PhaseKind = BluetoothTransferPhase::Kind;

using testing::answer;
using testing::at;

// Without a connection ID, so 255-byte packets carry 249 bytes of data.
Bytes plainConnectAnswer(std::uint16_t maximum = 0xFFFF) {
    // Of 255 bytes, 3 go to the opcode and packet length and 3 to the body header's ID and length,
    // which leaves 249.
    return testing::connectAnswer(maximum, std::nullopt);
}

// Builds a transfer whose declared sizes and streams come from the same list, so each stream holds
// exactly the bytes its item promises. Files are named file0, file1 and so on by position.
struct TransferFixture {
    explicit TransferFixture(std::vector<std::int64_t> sizes, std::string peer = "Pixel 7")
        : time(std::make_shared<ManualTime>(testing::kTestStart)),
          transfer(Uuid::random(), std::move(peer), BluetoothPeerKind::phone, items(sizes), 0.25,
                   {}, [sizes](std::int64_t index) {
                       return std::make_shared<MemoryStream>(
                           patternBytes(static_cast<std::size_t>(sizes[static_cast<std::size_t>(index)])));
                   },
                   time) {
        // Set once the transfer exists, and bound to this fixture's address, so the fixture must
        // not be copied or moved.
        transfer.onUpdate = [this](const BluetoothTransferStatus& status) { published.push_back(status); };
    }

    static std::vector<OBEXPushItem> items(const std::vector<std::int64_t>& sizes) {
        std::vector<OBEXPushItem> out;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            out.push_back({"file" + std::to_string(i), sizes[i], "text/plain", std::nullopt});
        return out;
    }

    void attach(double now = 0) { transfer.attach(channel, at(now)); }

    // Keeps only the kind of each phase, so whole histories can be compared in one line.
    std::vector<PhaseKind> publishedPhases() const {
        std::vector<PhaseKind> phases;
        for (const auto& status : published)
            phases.push_back(status.phase.kind);
        return phases;
    }

    // Has to be declared before the transfer: members are initialised in this order, and the
    // transfer's constructor is given the clock.
    std::shared_ptr<ManualTime> time;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    BluetoothPushTransfer transfer;
    std::vector<BluetoothTransferStatus> published;
};

TEST(BluetoothTransferErrorTest, Texts) {
    using E = BluetoothTransferError;
    // Expected texts are written out in full, so any change of wording has to be made here too.
    const std::pair<E, std::string> cases[] = {
        {E::unreachable("Pixel"),
         "Couldn\u2019t reach Pixel. Make sure it\u2019s nearby, awake and has Bluetooth on."},
        {E::noObjectPush("Pixel"), "Pixel doesn\u2019t accept files over Bluetooth."},
        {E::notReady("PC"),
         "PC isn\u2019t ready to receive. On Windows, open Bluetooth settings \u203A Send or "
         "receive files \u203A Receive files, then try again."},
        {E::notAnswered("Pixel"),
         "Pixel didn\u2019t answer. Accept the files on the device, then try again."},
        {E::notEnoughSpace("Pixel"), "Pixel doesn\u2019t have enough free space."},
        {E::peerError("Pixel", 0xC4), "Pixel stopped the transfer (error 0xC4)."},
        {E::readFailed("a.txt"), "Couldn\u2019t read \u201Ca.txt\u201D."},
        {E::bluetoothOff(), "Bluetooth is off. Turn it on in system settings."},
        {E::notAuthorized(),
         "Tidewick isn\u2019t allowed to use Bluetooth. Turn it on in system settings."},
        {E::timedOut(), "The device stopped responding."},
        {E::connectionLost(), "The Bluetooth connection was lost."},
        {E::protocolError(), "The device sent something Tidewick didn\u2019t understand."},
    };
    // Both ways of getting the text have to agree.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(std::string(error.what()), text);
        EXPECT_EQ(error.errorDescription(), text);
    }
    // Equality covers the details as well as the kind: another code or another peer name makes a
    // different error.
    EXPECT_EQ(E::peerError("A", 0xC4), E::peerError("A", 0xC4));
    EXPECT_NE(E::peerError("A", 0xC4), E::peerError("A", 0xD0));
    EXPECT_NE(E::notReady("A"), E::notReady("B"));
}

TEST(BluetoothTransferStatusTest, FractionAndTimeLeft) {
    BluetoothTransferStatus status;
    // With a total of zero there is nothing to divide, so the phase decides: 0 until completed,
    // then 1.
    EXPECT_EQ(status.fractionCompleted(), 0.0);
    status.phase = BluetoothTransferPhase::of(PhaseKind::completed);
    EXPECT_EQ(status.fractionCompleted(), 1.0);
    // Once there is a total, the byte counts win, even though the phase still says completed.
    status.totalBytes = 300'000;
    status.completedBytes = 150'000;
    EXPECT_EQ(status.fractionCompleted(), 0.5);
    EXPECT_EQ(status.secondsRemaining(), 1.0);  // at the typical rate
    status.bytesPerSecond = 0.5;
    EXPECT_EQ(status.secondsRemaining(), 150'000.0);  // the rate is at least 1
    // More bytes done than the total must not push the fraction above 1 or the time left below 0.
    status.completedBytes = 400'000;
    EXPECT_EQ(status.fractionCompleted(), 1.0);
    EXPECT_EQ(status.secondsRemaining(), 0.0);
    status.completedBytes = -5;
    EXPECT_EQ(status.fractionCompleted(), 0.0);
}

TEST(BluetoothPushTransferTest, StartsConnectingWithNothingPublished) {
    TransferFixture fixture({10, 20});
    const auto& status = fixture.transfer.status();
    EXPECT_EQ(status.id, fixture.transfer.id());
    EXPECT_EQ(status.peerName, "Pixel 7");
    EXPECT_EQ(status.phase, BluetoothTransferPhase::of(PhaseKind::connecting));
    // The total, 10 + 20, comes from the items and is known before any channel is attached.
    EXPECT_EQ(status.totalBytes, 30);
    EXPECT_EQ(status.fileNames, (std::vector<std::string>{"file0", "file1"}));
    EXPECT_EQ(status.fileCount(), 2);
    EXPECT_EQ(status.bytesPerSecond, std::nullopt);
    EXPECT_TRUE(fixture.published.empty());
}

TEST(BluetoothPushTransferTest, FailAndCancelBeforeAndAfterTheChannel) {
    {  // fail is reported at once, whatever was published a moment ago
        TransferFixture fixture({10});
        fixture.attach();
        // Attaching publishes the connecting phase, so the failure below is the second status.
        ASSERT_EQ(fixture.published.size(), 1u);
        fixture.transfer.fail(BluetoothTransferError::notAuthorized());
        ASSERT_EQ(fixture.published.size(), 2u);
        EXPECT_EQ(fixture.published.back().phase,
                  BluetoothTransferPhase::failed(BluetoothTransferError::notAuthorized()));
        EXPECT_EQ(fixture.channel->closeCount, 1);
        // No ABORT went out: only the CONNECT.
        EXPECT_EQ(fixture.channel->writes.size(), 1u);
        // A later channel is closed and the status stays failed.
        auto late = std::make_shared<RecordingChannel>();
        fixture.transfer.attach(late, at(1));
        EXPECT_EQ(late->closeCount, 1);
        EXPECT_TRUE(late->writes.empty());
        // The first end is final: neither a cancel nor another error changes the status or
        // publishes anything.
        fixture.transfer.cancel(at(1));
        fixture.transfer.fail(BluetoothTransferError::timedOut());
        EXPECT_EQ(fixture.published.size(), 2u);
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::failed);
    }
    {  // cancel without a channel
        TransferFixture fixture({10});
        fixture.transfer.cancel(at(0));
        EXPECT_EQ(fixture.publishedPhases(), std::vector<PhaseKind>{PhaseKind::cancelled});
    }
    {  // cancel while connecting ends at once
        // No file has been offered yet, so there is no ABORT to wait for, and the channel is
        // closed in the same call.
        TransferFixture fixture({10});
        fixture.attach();
        fixture.transfer.cancel(at(0.1));
        EXPECT_EQ(fixture.publishedPhases(), (std::vector<PhaseKind>{PhaseKind::connecting, PhaseKind::cancelled}));
        EXPECT_EQ(fixture.channel->closeCount, 1);
    }
    {  // cancel while a file is offered: sending while the ABORT is out, then cancelled
        TransferFixture fixture({1000});
        fixture.attach();
        fixture.transfer.channelDidReceive(plainConnectAnswer(), at(0.5));
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::awaitingAcceptance);
        // The ABORT goes out at 0.5 and its answer is awaited for one second. No answer comes, so
        // the tick at 1.0 is too early and the one at 1.5 ends the push.
        fixture.transfer.cancel(at(0.5));
        EXPECT_EQ(OBEXRequest::decode(fixture.channel->writes.back()).opcode, OBEXOpcode::abort);
        // The status has no phase of its own for an abort under way; it shows sending until the
        // end is reached.
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::sending);
        fixture.transfer.tick(at(1.0));
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::sending);
        fixture.transfer.tick(at(1.5));
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::cancelled);
        EXPECT_EQ(fixture.publishedPhases().back(), PhaseKind::cancelled);
        EXPECT_EQ(fixture.channel->closeCount, 1);
    }
}

TEST(BluetoothPushTransferTest, SessionResultsBecomePhases) {
    {  // refused CONNECT
        TransferFixture fixture({10}, "Office PC");
        fixture.attach();
        // A refused CONNECT ends the push without a DISCONNECT, so this one answer is enough.
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::forbidden), at(1));
        EXPECT_EQ(fixture.published.back().phase,
                  BluetoothTransferPhase::failed(BluetoothTransferError::notReady("Office PC")));
        EXPECT_EQ(fixture.channel->closeCount, 1);
    }
    {  // every file refused with a code that skips it
        TransferFixture fixture({10, 20});
        fixture.attach();
        fixture.transfer.channelDidReceive(plainConnectAnswer(), at(1));
        // Each refusal moves on to the next file. After the second one no file is left, and the
        // success that follows answers the DISCONNECT.
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::unsupportedMediaType), at(1));
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::notAcceptable), at(1));
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::success), at(1));
        const auto& status = fixture.published.back();
        // Refused files don't make the push fail: it completes with a count of zero sent and lists
        // their names.
        EXPECT_EQ(status.phase.kind, PhaseKind::completed);
        EXPECT_EQ(status.sentFileCount, 0);
        EXPECT_EQ(status.refusedFileNames, (std::vector<std::string>{"file0", "file1"}));
        EXPECT_EQ(status.currentFileName, "file1");
    }
    {  // a peer error carries its code
        TransferFixture fixture({10});
        fixture.attach();
        fixture.transfer.channelDidReceive(plainConnectAnswer(), at(1));
        // Unlike the codes above, this one ends the push. The error is held back until the
        // DISCONNECT is answered, which is why a further success is needed before it is published.
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::notFound), at(1));
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::success), at(1));
        EXPECT_EQ(std::string(fixture.published.back().phase.error->what()),
                  "Pixel 7 stopped the transfer (error 0xC4).");
    }
    {  // the channel closes by itself while sending: let go without closing it
        TransferFixture fixture({1000});
        fixture.attach();
        // The small packet size splits the 1000 bytes over several packets, so the push is still
        // under way when the link goes. The first continue answers the PUT that offers the file,
        // the second the first 249 bytes of its body.
        fixture.transfer.channelDidReceive(plainConnectAnswer(0x00FF), at(1));
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(1));
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(1));
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::sending);
        fixture.transfer.channelDidClose(at(2));
        EXPECT_EQ(fixture.published.back().phase,
                  BluetoothTransferPhase::failed(BluetoothTransferError::connectionLost()));
        // The channel is already gone, so the transfer must not call close() on it.
        EXPECT_EQ(fixture.channel->closeCount, 0);
    }
    {  // bytes that are not OBEX
        TransferFixture fixture({10});
        fixture.attach();
        // The length field counts the whole packet including its own three leading bytes, so a
        // length of 0 can't belong to any packet.
        fixture.transfer.channelDidReceive(Bytes{0xA0, 0x00, 0x00}, at(1));
        EXPECT_EQ(fixture.published.back().phase,
                  BluetoothTransferPhase::failed(BluetoothTransferError::protocolError()));
    }
    {  // empty files: nothing done until completed, then all
        TransferFixture fixture({0, 0});
        fixture.attach();
        fixture.transfer.channelDidReceive(plainConnectAnswer(), at(1));
        EXPECT_EQ(fixture.transfer.status().fractionCompleted(), 0.0);
        // Each empty file takes two answers, continue for the PUT that offers it and success for
        // its end, so two files take four.
        for (int i = 0; i < 4; ++i)
            fixture.transfer.channelDidReceive(
                answer(i % 2 == 0 ? OBEXResponseCode::continue_ : OBEXResponseCode::success), at(1));
        // Both files are through, but the DISCONNECT is still unanswered, so the push doesn't
        // count as complete.
        EXPECT_EQ(fixture.transfer.status().fractionCompleted(), 0.0);
        fixture.transfer.channelDidReceive(answer(OBEXResponseCode::success), at(1));
        EXPECT_EQ(fixture.transfer.status().phase.kind, PhaseKind::completed);
        EXPECT_EQ(fixture.transfer.status().fractionCompleted(), 1.0);
        EXPECT_EQ(fixture.transfer.status().sentFileCount, 2);
    }
}

TEST(BluetoothPushTransferTest, ProgressIsThrottledAndPhaseChangesAreNot) {
    TransferFixture fixture({100'000});
    fixture.attach(0);  // published: connecting
    fixture.transfer.channelDidReceive(plainConnectAnswer(0x00FF), at(0.05));  // awaitingAcceptance
    // This answers the PUT that offers the file. No body bytes are accepted yet, so the phase
    // stays the same and nothing new is published.
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0.1));
    EXPECT_EQ(fixture.publishedPhases(),
              (std::vector<PhaseKind>{PhaseKind::connecting, PhaseKind::awaitingAcceptance}));
    // The first accepted body packet changes the phase: published at once.
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0.15));
    EXPECT_EQ(fixture.publishedPhases().back(), PhaseKind::sending);
    // Counting from here keeps the checks below independent of how many statuses the phase changes
    // produced.
    const auto count = fixture.published.size();
    // Same phase: within the interval nothing is published; past it, the next refresh is.
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0.3));
    // Only 0.15 seconds have passed since the status published at 0.15, less than the interval of
    // 0.25.
    EXPECT_EQ(fixture.published.size(), count);
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0.45));
    // At 0.45 the gap is 0.3 seconds, so a status goes out with the three packets accepted at
    // 0.15, 0.3 and 0.45.
    EXPECT_EQ(fixture.published.size(), count + 1);
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0.55));
    // The fourth packet, accepted at 0.55, comes 0.1 seconds after the last status and is held
    // back, so the newest published count is still three packets.
    EXPECT_EQ(fixture.published.size(), count + 1);
    // 255-byte packets without a connection ID carry 249 bytes.
    EXPECT_EQ(fixture.published.back().completedBytes, 3 * 249);
    // A tick with nothing to do still reports.
    fixture.transfer.tick(at(0.75));
    EXPECT_EQ(fixture.published.size(), count + 2);
    // The tick at 0.75 delivers what was held back: four packets, 996 bytes.
    EXPECT_EQ(fixture.published.back().completedBytes, 4 * 249);
    EXPECT_EQ(fixture.published.back().currentFileName, "file0");
}

TEST(BluetoothPushTransferTest, RateNeedsOneSecondOfSamplesInAFiveSecondWindow) {
    // Large enough that the file can't end during the test, as each answer accepts only 249 bytes.
    TransferFixture fixture({1'000'000});
    fixture.attach(0);
    fixture.transfer.channelDidReceive(plainConnectAnswer(0x00FF), at(0));
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0));  // sample (0, 0)
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(0.5));
    // The samples span only half a second, too short for a rate, so none is given yet.
    EXPECT_EQ(fixture.transfer.status().bytesPerSecond, std::nullopt);
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(1.0));
    // The oldest sample in the window is at 0 with 0 bytes; 498 bytes one second later.
    EXPECT_EQ(fixture.transfer.status().bytesPerSecond, 498.0);
    // A pause of more than 5 seconds leaves only the newest sample: the rate keeps its value.
    fixture.transfer.tick(at(7.0));
    // At 7.0 the window reaches back to 2.0, so the samples from 0 to 1.0 have dropped out. One
    // sample alone gives no rate, and the earlier value stays instead of falling to zero.
    EXPECT_EQ(fixture.transfer.status().bytesPerSecond, 498.0);
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(7.5));
    // The samples at 7.0 and 7.5 again span less than a second, so the old value still stands.
    EXPECT_EQ(fixture.transfer.status().bytesPerSecond, 498.0);
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(8.0));
    // From (7.0, 498) to (8.0, 996).
    EXPECT_EQ(fixture.transfer.status().bytesPerSecond, 498.0);
    fixture.transfer.channelDidReceive(answer(OBEXResponseCode::continue_), at(8.5));
    // The window now starts at the tick at 7.0, so the pause before it doesn't lower the rate: 747
    // bytes in 1.5 seconds, again 498 a second.
    EXPECT_DOUBLE_EQ(*fixture.transfer.status().bytesPerSecond, (1245.0 - 498.0) / 1.5);
}

}  // namespace
}  // namespace tidewick
