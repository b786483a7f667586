/*
 * Checks Quick Share's value types and text helpers in memory, without a socket or a phone: error
 * texts, transfer progress, answers to incoming requests, byte totals and summaries. The request
 * tests pass in a callback and watch how often it is called and with what. accept(), decline() and
 * takeResponder() compete for that one callback, and the first of them uses it up. The status
 * tests set plain fields and read the value derived from them. Expected sizes are built with
 * formatByteCount, so these tests do not fix its format.
 */
#include "kit/quickshare/quick_share_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "kit/common/format.h"

namespace tidewick {
namespace {

using Phase = QuickShareTransferPhase;

// Whole texts are compared, so a change of wording has to be made here too. Details are inserted
// as given: writeFailed puts "Disk full." after its own sentence, full stop included, and
// readFailed sets the name in curly quotes.
TEST(QuickShareError, TextsAreExact) {
    EXPECT_STREQ(QuickShareError::writeFailed("Disk full.").what(), "Couldn't save the files. Disk full.");
    EXPECT_STREQ(QuickShareError::readFailed("a.jpg").what(), "Couldn't read \u201Ca.jpg\u201D.");
    EXPECT_STREQ(QuickShareError::advertisingFailed("x").what(), "Couldn't appear in Quick Share. x");
    EXPECT_STREQ(QuickShareError::handshakeFailed().what(),
                 "Couldn't set up a secure connection with the phone. Quick Share may have changed; "
                 "try again or use LocalSend.");
    EXPECT_STREQ(QuickShareError::timedOut().what(), "The phone stopped responding.");
    EXPECT_STREQ(QuickShareError::connectionLost().what(), "The connection to the phone was lost.");
    EXPECT_STREQ(QuickShareError::cancelledByPeer().what(), "The transfer was cancelled on the phone.");
    EXPECT_STREQ(QuickShareError::declinedByPeer().what(), "The phone declined the files.");
    EXPECT_STREQ(QuickShareError::notEnoughSpaceOnPeer().what(), "The phone doesn't have enough free space.");
    EXPECT_STREQ(QuickShareError::unsupportedContent().what(),
                 "Quick Share can only send files, links and text to this computer.");
    // Equality covers the detail as well as the kind of error, and a failed phase compares the
    // error it carries. Two failures with different details are therefore different phases.
    EXPECT_EQ(QuickShareError::writeFailed("a"), QuickShareError::writeFailed("a"));
    EXPECT_NE(QuickShareError::writeFailed("a"), QuickShareError::writeFailed("b"));
    EXPECT_NE(Phase::failed(QuickShareError::writeFailed("a")), Phase::failed(QuickShareError::writeFailed("b")));
    EXPECT_EQ(Phase::failed(QuickShareError::timedOut()), Phase::failed(QuickShareError::timedOut()));
    EXPECT_NE(Phase::failed(QuickShareError::timedOut()), Phase::of(Phase::Kind::cancelled));
}

TEST(QuickShareTransferStatus, FractionAndFinishedPhases) {
    // One status serves all the cases, so each round must set all three fields that the fraction
    // depends on.
    QuickShareTransferStatus status;
    struct Case {
        std::int64_t completed;
        std::int64_t total;
        Phase phase;
        double fraction;
    };
    // Without a positive total there is nothing to divide by, so the phase decides: 1 when
    // completed, otherwise 0. With one, the quotient is held between 0 and 1: 50 / 200 gives 0.25,
    // 300 / 200 is cut to 1 and -5 / 200 is raised to 0.
    const Case cases[] = {
        {0, 0, Phase::of(Phase::Kind::completed), 1.0},
        {0, 0, Phase::of(Phase::Kind::transferring), 0.0},
        {0, 0, Phase::failed(QuickShareError::timedOut()), 0.0},
        {5, -1, Phase::of(Phase::Kind::completed), 1.0},
        {50, 200, Phase::of(Phase::Kind::transferring), 0.25},
        {300, 200, Phase::of(Phase::Kind::transferring), 1.0},
        {-5, 200, Phase::of(Phase::Kind::transferring), 0.0},
    };
    for (const auto& c : cases) {
        status.completedBytes = c.completed;
        status.totalBytes = c.total;
        status.phase = c.phase;
        EXPECT_DOUBLE_EQ(status.fractionCompleted(), c.fraction) << c.completed << "/" << c.total;
    }
    // Four of these eight kinds count as finished. The list is written out by hand, so a new kind
    // is counted only once it is added here.
    int finished = 0;
    for (const auto kind : {Phase::Kind::waitingForScan, Phase::Kind::connecting, Phase::Kind::awaitingAcceptance,
                            Phase::Kind::transferring, Phase::Kind::completed, Phase::Kind::declined,
                            Phase::Kind::cancelled, Phase::Kind::failed})
        finished += Phase::of(kind).isFinished() ? 1 : 0;
    EXPECT_EQ(finished, 4);
    // Neither field was set above, so both must start out empty.
    EXPECT_EQ(status.pin, std::nullopt);
    EXPECT_EQ(status.currentFileName, std::nullopt);
}

TEST(QuickShareIncomingRequest, OnlyTheFirstAnswerCounts) {
    // The callbacks below hold this vector by reference and append to it, so a second call would
    // show up as a second entry.
    std::vector<bool> answers;
    auto request = std::make_shared<QuickShareIncomingRequest>(
        Uuid::random(), "Pixel", QuickShareDeviceType::phone, "0042", std::vector<QuickShareFile>{},
        std::vector<QuickShareText>{}, [&](bool accepted) { answers.push_back(accepted); });
    EXPECT_FALSE(request->isAnswered());
    request->accept();
    // Comes too late: accept() has used up the responder, and the list must still hold the single
    // `true`.
    request->decline();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(request->isAnswered());

    // The deadline takes the responder without calling it.
    answers.clear();
    QuickShareIncomingRequest late(Uuid::random(), "Pixel", QuickShareDeviceType::phone, "", {}, {},
                                   [&](bool accepted) { answers.push_back(accepted); });
    // takeResponder() hands the callback over, and here it is dropped without being called. The
    // later accept() finds none left, yet the request counts as answered although no answer was
    // given.
    EXPECT_TRUE(static_cast<bool>(late.takeResponder()));
    late.accept();
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(late.isAnswered());
    EXPECT_DOUBLE_EQ(QuickShareIncomingRequest::timeout, 60.0);
}

TEST(QuickShareIncomingRequest, RacingAnswersReachTheResponderOnce) {
    // A race may not show in a single run, so it is repeated 50 times with a new request each
    // time.
    for (int round = 0; round < 50; ++round) {
        // Atomic, because the callback runs on whichever thread wins, and two winners must be
        // counted correctly for the check to notice them.
        std::atomic<int> calls{0};
        QuickShareIncomingRequest request(Uuid::random(), "Pixel", QuickShareDeviceType::phone, "", {}, {},
                                          [&](bool) { calls.fetch_add(1); });
        std::vector<std::thread> threads;
        // `i` is captured by value because the loop changes it while the threads run. Four threads
        // accept and four decline.
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { i % 2 == 0 ? request.accept() : request.decline(); });
        // All threads must have ended before the counter is read and before the request they refer
        // to goes out of scope.
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(calls.load(), 1);
    }
}

TEST(QuickShareIncomingRequest, TotalBytesSaturatesOnHostileSizes) {
    // Two sizes of this value would overflow a signed sum, which is undefined behaviour in C++.
    // The total has to stop at the maximum, and the 5 bytes of text must not push it past that.
    const auto max = std::numeric_limits<std::int64_t>::max();
    QuickShareIncomingRequest request(Uuid::random(), "x", QuickShareDeviceType::phone, "",
                                      {{1, "a", max, "", QuickShareFile::Kind::other},
                                       {2, "b", max, "", QuickShareFile::Kind::other}},
                                      {{3, "t", QuickShareText::Kind::text, 5, std::nullopt}}, [](bool) {});
    EXPECT_EQ(request.totalBytes(), max);
    QuickShareIncomingRequest small(Uuid::random(), "x", QuickShareDeviceType::phone, "",
                                    {{1, "a", 10, "", QuickShareFile::Kind::other}},
                                    {{3, "t", QuickShareText::Kind::text, 5, std::nullopt}}, [](bool) {});
    // Texts count towards the total: 10 bytes of file and 5 of text.
    EXPECT_EQ(small.totalBytes(), 15);
}

TEST(QuickShareFormatting, SummariesAndSymbols) {
    using QuickShareFormatting::summary;
    const QuickShareFile file{1, "a.jpg", 1500, "image/jpeg", QuickShareFile::Kind::image};
    const QuickShareText link{2, "x", QuickShareText::Kind::url, 3, std::nullopt};
    const QuickShareText text{3, "y", QuickShareText::Kind::text, 4, std::nullopt};
    EXPECT_EQ(summary({}, {}), "Nothing");
    // A size follows the middle dot only when there are files; the summaries of links and texts
    // alone have none.
    EXPECT_EQ(summary({file}, {}), "1 file \u00B7 " + formatByteCount(1500));
    EXPECT_EQ(summary({}, {link, text, text}), "1 link, 2 texts");
    // The size expected is that of the files, 2 * 1500 = 3000. The link's 3 bytes are left out,
    // although totalBytes() of a request does count texts.
    EXPECT_EQ(summary({file, file}, {link}), "2 files, 1 link \u00B7 " + formatByteCount(3000));
    EXPECT_EQ(summary({}, {text}), "1 text");
    EXPECT_EQ(summary({}, {link, link}), "2 links");
    QuickShareTransferStatus status;
    status.completedBytes = 1000;
    status.totalBytes = 2'000'000;
    EXPECT_EQ(QuickShareFormatting::progress(status), formatByteCount(1000) + " of " + formatByteCount(2'000'000));

    // Contact cards have no kind of their own here and become `other`, which is why the chained
    // call below ends at "doc". An unknown text kind falls back to plain text.
    EXPECT_EQ(QuickShareFile::kindFrom(QSFileMetadata::Kind::contactCard), QuickShareFile::Kind::other);
    EXPECT_EQ(QuickShareFile::kindFrom(QSFileMetadata::Kind::androidApp), QuickShareFile::Kind::app);
    EXPECT_EQ(QuickShareText::kindFrom(QSTextMetadata::Kind::unknown), QuickShareText::Kind::text);
    EXPECT_EQ(QuickShareFormatting::symbolName(QuickShareFile::kindFrom(QSFileMetadata::Kind::contactCard)), "doc");
    // symbolName is overloaded for device types, file kinds and text kinds. The names are compared
    // literally, so a renamed symbol has to be changed here as well.
    EXPECT_EQ(QuickShareFormatting::symbolName(QuickShareDeviceType::foldable), "smartphone");
    EXPECT_EQ(QuickShareFormatting::symbolName(QuickShareDeviceType::tablet), "ipad.landscape");
    EXPECT_EQ(QuickShareFormatting::symbolName(QuickShareText::Kind::address), "mappin.and.ellipse");
    EXPECT_EQ(QuickShareFormatting::symbolName(QuickShareFile::Kind::app), "shippingbox");
}

}  // namespace
}  // namespace tidewick
