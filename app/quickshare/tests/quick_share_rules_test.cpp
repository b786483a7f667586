// The Quick Share cards' rules: outcomes, summaries, item rows, the send view's screens, the
// settings footer, links that may be opened, and the QR image that a phone's camera reads.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "app/mainwindow/qr_code.h"
#include "app/quickshare/quick_share_rules.h"
#include "kit/common/tests/command_output.h"

namespace tidewick::app {
namespace {

using Phase = QuickShareTransferPhase::Kind;

// Makes a status with a fresh random id. The default of three files is what puts "3 items" into
// the expected sentences below. Only the kind of the phase is set here, so a test that needs an
// error inside a failed phase assigns the phase again afterwards.
QuickShareTransferStatus status(Phase phase, QuickShareDirection direction, std::string peer = "",
                                std::int64_t files = 3) {
    QuickShareTransferStatus made;
    made.id = Uuid::random();
    made.direction = direction;
    made.peerName = std::move(peer);
    made.phase = QuickShareTransferPhase::of(phase);
    made.fileCount = files;
    return made;
}

// A transfer that is still running has no outcome, shown as nullopt in the table. One that has
// ended has a sentence and a tone, and both are compared. Direction matters for completed and
// declined: the outgoing sentence names the peer, the incoming one does not.
TEST(QuickShareRules, OutcomeOfEveryPhaseAndDirection) {
    using D = QuickShareDirection;
    struct Case {
        Phase phase;
        D direction;
        // An empty name is an input of its own: the sentence then speaks of "The phone" instead,
        // so a declined outgoing transfer without a name reads "The phone declined."
        std::string peer;
        std::optional<QuickShareOutcome> expected;
    };
    const Case cases[] = {
        {Phase::waitingForScan, D::outgoing, "Pixel", std::nullopt},
        {Phase::connecting, D::incoming, "Pixel", std::nullopt},
        {Phase::awaitingAcceptance, D::incoming, "Pixel", std::nullopt},
        {Phase::transferring, D::outgoing, "Pixel", std::nullopt},
        {Phase::completed, D::incoming, "Pixel", QuickShareOutcome{"Received 3 items.", QuickShareTone::success}},
        {Phase::completed, D::outgoing, "Pixel", QuickShareOutcome{"Sent 3 items to Pixel.", QuickShareTone::success}},
        {Phase::completed, D::outgoing, "", QuickShareOutcome{"Sent 3 items to The phone.", QuickShareTone::success}},
        {Phase::declined, D::outgoing, "", QuickShareOutcome{"The phone declined.", QuickShareTone::neutral}},
        {Phase::declined, D::outgoing, "Pixel", QuickShareOutcome{"Pixel declined.", QuickShareTone::neutral}},
        {Phase::declined, D::incoming, "Pixel", QuickShareOutcome{"Declined.", QuickShareTone::neutral}},
        {Phase::cancelled, D::incoming, "Pixel", QuickShareOutcome{"Cancelled.", QuickShareTone::neutral}},
    };
    // EXPECT lets the loop go on after a mismatch, so each failure prints the phase number and the
    // peer to tell which row it came from.
    for (const auto& c : cases) {
        EXPECT_EQ(quickShareOutcome(status(c.phase, c.direction, c.peer)), c.expected)
            << static_cast<int>(c.phase) << " " << c.peer;
    }
    // Failed phases stand outside the table because a row has no place for an error, and the error
    // decides the sentence.
    auto failed = status(Phase::failed, D::incoming);
    failed.phase = QuickShareTransferPhase::failed(QuickShareError::timedOut());
    EXPECT_EQ(quickShareOutcome(failed),
              (QuickShareOutcome{"The phone stopped responding.", QuickShareTone::failure}));
    // A failed phase can also arrive with no error in it. It must still give a sentence with the
    // failure tone, so that the card is not left blank.
    failed.phase = {Phase::failed, std::nullopt};
    EXPECT_EQ(quickShareOutcome(failed), (QuickShareOutcome{"Something went wrong.", QuickShareTone::failure}));
    EXPECT_EQ(toneSymbol(QuickShareTone::failure), "exclamationmark.triangle.fill");
    // Only a count of one takes the singular; zero is worded as a plural.
    EXPECT_EQ(itemCountText(1), "1 item");
    EXPECT_EQ(itemCountText(0), "0 items");
}

TEST(QuickShareRules, PinIsShownUnchangedAndSpokenCharacterByCharacter) {
    // The spaces make a screen reader say the digits one at a time instead of "one thousand two
    // hundred...". The code has to stay a string throughout: as a number, "0970" would lose its
    // leading zero and no longer match the other device.
    EXPECT_EQ(pinAccessibleLabel("1234"), "Code 1 2 3 4");
    EXPECT_EQ(pinAccessibleLabel("0970"), "Code 0 9 7 0");
}

TEST(QuickShareRules, SymbolsOfDevicesFilesAndTexts) {
    // Foldable and unknown devices share the phone's symbol, so a device whose type is not known
    // still gets a picture.
    EXPECT_EQ(deviceSymbol(QuickShareDeviceType::foldable), "smartphone");
    EXPECT_EQ(deviceSymbol(QuickShareDeviceType::unknown), "smartphone");
    EXPECT_EQ(deviceSymbol(QuickShareDeviceType::tablet), "ipad.landscape");
    EXPECT_EQ(deviceSymbol(QuickShareDeviceType::xr), "eyeglasses");
    EXPECT_EQ(fileSymbol(QuickShareFile::Kind::other), "doc");
    EXPECT_EQ(fileSymbol(QuickShareFile::Kind::app), "shippingbox");
    EXPECT_EQ(textSymbol(QuickShareText::Kind::url), "link");
    EXPECT_EQ(textSymbol(QuickShareText::Kind::phoneNumber), "phone");
}

// Builds an offer whose parts can be predicted: file ids count up from 100, text ids from 200, and
// each file is exactly 1,000,000 bytes. The answer callback does nothing, since these tests only
// read the offer.
QuickShareIncomingRequest offer(int files, std::vector<QuickShareText::Kind> texts) {
    std::vector<QuickShareFile> offered;
    for (int i = 0; i < files; ++i)
        offered.push_back({100 + i, "photo-" + std::to_string(i) + ".jpg", 1'000'000, "image/jpeg",
                           QuickShareFile::Kind::image});
    std::vector<QuickShareText> offeredTexts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        offeredTexts.push_back({static_cast<std::int64_t>(200 + i), "Title " + std::to_string(i), texts[i], 10, std::nullopt});
    return QuickShareIncomingRequest(Uuid::random(), "Pixel", QuickShareDeviceType::phone, "1234",
                                     std::move(offered), std::move(offeredTexts), [](bool) {});
}

TEST(QuickShareRules, RequestSummaryAndItemRows) {
    using K = QuickShareText::Kind;
    // Six files of 1,000,000 bytes come to "6 MB" because sizes use decimal units; with units of
    // 1024 the sum would be about 5.7.
    const auto big = offer(6, {K::url});
    EXPECT_EQ(quickShareRequestSummary(big.files, big.texts), "6 files, 1 link \u00B7 6 MB");
    const auto rows = quickShareItemRows(big);
    // An assertion that stops the test, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_EQ(rows.size(), 7u);
    // The row id is a letter followed by the item's own id: "f" and 100 for a file, "t" and 200
    // for a text. The letter keeps a file and a text with the same number apart. Files come before
    // texts, and a text's size column stays empty.
    EXPECT_EQ(rows.front(), (QuickShareItemRow{"f100", "photo", "photo-0.jpg", "1 MB"}));
    EXPECT_EQ(rows.back(), (QuickShareItemRow{"t200", "link", "Title 0", ""}));
    // A card lists four rows, so seven rows leave 7 - 4 = 3 unlisted. With exactly four nothing is
    // left over and the line is empty.
    EXPECT_EQ(moreItemsText(rows.size()), "and 3 more");
    EXPECT_EQ(moreItemsText(4), "");

    // Only a url counts as a link; the address joins the plain text to make two texts. Links are
    // named before texts whatever the order of the input, and without files the size part is
    // dropped.
    const auto textsOnly = offer(0, {K::text, K::url, K::address});
    EXPECT_EQ(quickShareRequestSummary(textsOnly.files, textsOnly.texts), "1 link, 2 texts");
    // An offer with no items has the summary "Nothing", so the waiting title below changes its
    // wording rather than putting that word after "wants to send".
    const auto nothing = offer(0, {});
    EXPECT_EQ(quickShareRequestSummary(nothing.files, nothing.texts), "Nothing");
    // The tray's line of a waiting offer names its counts without the size.
    EXPECT_EQ(quickShareWaitingTitle(textsOnly), "Pixel wants to send 1 link, 2 texts");
    EXPECT_EQ(quickShareWaitingTitle(nothing), "Offer from Pixel");
    const auto one = offer(1, {});
    EXPECT_EQ(quickShareRequestSummary(one.files, one.texts), "1 file \u00B7 1 MB");

    EXPECT_EQ(moreWaitingText(0), "");
    EXPECT_EQ(moreWaitingText(1), "1 more waiting");
}

TEST(QuickShareRules, OnlyHttpAndHttpsLinksOpen) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"https://example.org/a?b=1", "https://example.org/a?b=1"},
        {"  \nHTTP://example.org\t ", "http://example.org"},
        {"mailto:someone@example.org", std::nullopt},
        {"ftp://example.org/file", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"just some words", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(openableLink(content), expected) << content.toStdString();
}

TEST(QuickShareRules, ReceivedTextsWithoutContentAreLeftOut) {
    auto done = status(Phase::completed, QuickShareDirection::incoming);
    // The second text has no content, as opposed to an empty one, and is the one to drop. The
    // others keep their order, so ids 1 and 3 are expected.
    done.receivedTexts = {{1, "a", QuickShareText::Kind::text, 1, "hello"},
                          {2, "b", QuickShareText::Kind::url, 1, std::nullopt},
                          {3, "c", QuickShareText::Kind::url, 1, "https://example.org"}};
    const auto shown = shownReceivedTexts(done);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 1);
    EXPECT_EQ(shown[1].id, 3);
}

TEST(QuickShareRules, SendScreenFollowsTheOfferAndItsStatus) {
    using C = QuickShareSendScreen::Content;
    const QuickShareService::SendOffer offerMade{Uuid::random(),
                                                 "https://quickshare.google/qrcode#key=abc"};
    // One row is one input (error, offer, phase, peer) and the whole screen expected from it. In
    // each row exactly one of cancel and done is set: Cancel while the transfer runs, Done
    // otherwise. Try Again joins Done only after declined and failed.
    struct Case {
        std::optional<QString> error;
        bool offer;
        std::optional<Phase> phase;
        std::string peer;
        C content;
        QString text;
        bool cancel, tryAgain, done;
    };
    // An offer without a status shows the same spinner as no offer at all; the QR code waits for
    // the service to report waitingForScan.
    const Case cases[] = {
        {QString("Couldn\u2019t read \u201Ca.pdf\u201D."), false, std::nullopt, "", C::failure,
         "Couldn\u2019t read \u201Ca.pdf\u201D.", false, false, true},
        {std::nullopt, true, std::nullopt, "", C::spinner, "", false, false, true},
        {std::nullopt, false, std::nullopt, "", C::spinner, "", false, false, true},
        {std::nullopt, true, Phase::waitingForScan, "", C::qrCode, "", true, false, false},
        {std::nullopt, true, Phase::connecting, "", C::connecting, "Connecting to the phone\u2026", true, false, false},
        {std::nullopt, true, Phase::awaitingAcceptance, "Pixel", C::waiting, "Waiting for Pixel to accept\u2026", true,
         false, false},
        {std::nullopt, true, Phase::transferring, "Pixel", C::transferring, "", true, false, false},
        {std::nullopt, true, Phase::completed, "Pixel", C::finished, "", false, false, true},
        {std::nullopt, true, Phase::cancelled, "Pixel", C::finished, "", false, false, true},
        {std::nullopt, true, Phase::declined, "Pixel", C::finished, "", false, true, true},
        {std::nullopt, true, Phase::failed, "Pixel", C::finished, "", false, true, true},
    };
    for (const auto& c : cases) {
        std::optional<QuickShareTransferStatus> current;
        // A row without a phase passes no status, which is the situation before the service's
        // first update.
        if (c.phase)
            current = status(*c.phase, QuickShareDirection::outgoing, c.peer);
        const auto screen = quickShareSendScreen(c.error, c.offer ? std::optional(offerMade) : std::nullopt, current);
        // Adds the expected content's name to each failure in this round, since the six checks
        // below do not say which row they belong to.
        SCOPED_TRACE(sendContentName(c.content).toStdString());
        EXPECT_EQ(screen.content, c.content);
        EXPECT_EQ(screen.text, c.text);
        EXPECT_EQ(screen.cancel, c.cancel);
        EXPECT_EQ(screen.tryAgain, c.tryAgain);
        EXPECT_EQ(screen.done, c.done);
        // The outcome sentence belongs to the finished screen alone; a running or failed
        // preparation must not carry one.
        EXPECT_EQ(screen.outcome.has_value(), c.content == C::finished);
    }
}

TEST(QuickShareRules, SettingsFooter) {
    using Kind = QuickShareService::AdvertisingState::Kind;
    const auto state = [](Kind kind, std::optional<QuickShareError> error = std::nullopt) {
        return QuickShareService::AdvertisingState{kind, std::move(error)};
    };
    // The flag is false for plain information and true for a failure. Starting and on share this
    // text, so the footer does not change when advertising comes up.
    const QuickShareFooter seen{"Android phones on this network see \u201CDesk\u201D in Quick Share.", false};
    EXPECT_EQ(quickShareFooter(false, state(Kind::on), "Desk"), std::nullopt);
    EXPECT_EQ(quickShareFooter(true, state(Kind::starting), "Desk"), seen);
    EXPECT_EQ(quickShareFooter(true, state(Kind::on), "Desk"), seen);
    EXPECT_EQ(quickShareFooter(true, state(Kind::off), "Desk"), std::nullopt);
    const auto failed = state(Kind::failed, QuickShareError::advertisingFailed("The daemon is not running."));
    EXPECT_EQ(quickShareFooter(true, failed, "Desk"),
              (QuickShareFooter{"Couldn't appear in Quick Share. The daemon is not running.", true}));
    // A false first argument hides the footer even when the state holds an error.
    EXPECT_EQ(quickShareFooter(false, failed, "Desk"), std::nullopt);
}

TEST(QuickShareRules, QRImageIsEightPixelsAModuleAndReadsBackAsTheURL) {
    const QString url = "https://quickshare.invalid/qrcode#key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISI";
    const auto code = encodeQRCode(url);
    const auto image = quickShareQRImage(url);
    ASSERT_FALSE(image.isNull());
    // Exactly eight pixels a module also means that the image adds no border of its own: any
    // margin has to be part of the encoded code's width already.
    EXPECT_EQ(image.width(), code.width() * 8);
    EXPECT_EQ(image.height(), code.height() * 8);
    // Lower-case letters need the byte mode of a QR code, which holds at most 2,953 characters, so
    // 5,000 cannot be encoded and the image is null.
    EXPECT_TRUE(quickShareQRImage(QString(5000, 'x')).isNull());
    QTemporaryDir dir;
    const auto file = dir.filePath("qr.png");
    ASSERT_TRUE(image.save(file));
    // Reads the picture back with zbarimg, which must be installed for this test. The --raw option
    // leaves out the symbol type before the text and -q the statistics; the newline expected below
    // is the one zbarimg prints after a result.
    const auto decoded = tidewick::testing::runCommand("zbarimg --raw -q " + file.toStdString());
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    EXPECT_EQ(decoded.output, url.toStdString() + "\n");
}

}  // namespace
}  // namespace tidewick::app
