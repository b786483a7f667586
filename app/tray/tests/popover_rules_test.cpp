// The popover's rules: the device search, the rows' texts and labels, the transfer rows' status
// and buttons, and where the popover goes beside the tray.
#include <gtest/gtest.h>

#include "app/tray/popover_rules.h"
#include "app/tray/tray_presence.h"

namespace tidewick::app {
namespace {

// The fingerprint is made from the alias ("Ann" gives "fp-Ann"), so peers with different aliases
// stay distinct.
Peer peer(const std::string& alias, std::optional<std::string> model = std::nullopt) {
    Peer p;
    p.fingerprint = "fp-" + alias;
    p.alias = alias;
    p.deviceModel = std::move(model);
    return p;
}

// Keeps the order, so one comparison checks both which peers are shown and in what order.
std::vector<std::string> aliases(const std::vector<Peer>& peers) {
    std::vector<std::string> out;
    for (const auto& p : peers)
        out.push_back(p.alias);
    return out;
}

TEST(PopoverRules, DeviceSearch) {
    // Five and six stand on the two sides of a limit: the search applies to six devices but not to
    // five.
    const std::vector<Peer> five{peer("Ann"), peer("Bob"), peer("Cy"), peer("Dee"), peer("Eve")};
    auto six = five;
    six.push_back(peer("Kitchen", "Pixel 9"));
    using V = std::vector<std::string>;
    struct Case {
        const std::vector<Peer>* peers;
        const char* search;
        V shown;
    };
    // In the cases with six devices, a search of blanks shows everyone, and "  eV\t" finds Eve
    // once it is trimmed and compared without regard to case.
    for (const Case& c : {
             Case{&five, "ann", V{"Ann", "Bob", "Cy", "Dee", "Eve"}},  // stale text ignored
             Case{&six, "", V{"Ann", "Bob", "Cy", "Dee", "Eve", "Kitchen"}},
             Case{&six, " \t ", V{"Ann", "Bob", "Cy", "Dee", "Eve", "Kitchen"}},
             Case{&six, "  eV\t", V{"Eve"}},
             Case{&six, "pixel", V{"Kitchen"}},  // the device model matches too
             Case{&six, "zzz", V{}},
         })
        EXPECT_EQ(aliases(shownPeers(*c.peers, QString::fromUtf8(c.search))), c.shown) << c.search;
    // Only spaces and tabs are trimmed. From the right the last space goes, then the newline stops
    // the trimming and stays.
    EXPECT_EQ(trimmedDeviceQuery(QStringLiteral(" \ta\n ")), QStringLiteral("a\n"));
}

TEST(PopoverRules, DeviceRowRingAndLabel) {
    // The ring never falls below 0.02, so a transfer that has just begun still shows a trace. NaN
    // needs its own case because it compares false with every number.
    EXPECT_EQ(ringFraction(0), 0.02);
    EXPECT_EQ(ringFraction(std::nan("")), 0.02);
    EXPECT_EQ(ringFraction(0.5), 0.5);
    EXPECT_EQ(ringFraction(1), 1.0);
    // The percentage is cut, not rounded: 0.4567 reads as 45. Without trust or progress, as in the
    // next case, those parts and their commas are left out.
    EXPECT_EQ(deviceRowAccessibilityLabel("Ann", "Pixel 9", "Wi-Fi", true, 0.4567),
              QStringLiteral("Ann, Pixel 9, Wi-Fi, trusted, transfer 45 percent"));
    EXPECT_EQ(deviceRowAccessibilityLabel("Ann", "Phone", "Network", false, std::nullopt),
              QStringLiteral("Ann, Phone, Network"));
}

// One list serves both kinds: for a text, each string becomes the preview of a file named
// message.txt; otherwise it is the file's name.
IncomingRequest incoming(const std::string& alias, std::vector<std::string> textsOrFiles,
                         bool text) {
    IncomingRequest r;
    r.sender.alias = alias;
    for (const auto& content : textsOrFiles) {
        IncomingRequest::File file;
        file.id = content;
        file.fileName = text ? "message.txt" : content;
        file.mimeType = text ? "text/plain" : "application/pdf";
        if (text)
            file.preview = content;
        r.files.push_back(file);
    }
    return r;
}

TEST(PopoverRules, WaitingRequestTexts) {
    // The preview as a whole has to be a link to count as one; a word before the address makes it
    // a message.
    EXPECT_EQ(waitingRequestTitle(incoming("Ann", {"https://example.com/a"}, true)),
              QStringLiteral("Link from Ann"));
    EXPECT_EQ(waitingRequestTitle(incoming("Ann", {"see https://example.com/a"}, true)),
              QStringLiteral("Message from Ann"));
    EXPECT_EQ(waitingRequestTitle(incoming("Ann", {"a.pdf", "b.pdf", "c.pdf"}, false)),
              QStringLiteral("Ann wants to send 3 files"));
    EXPECT_EQ(moreWaitingText(0), QString());
    EXPECT_EQ(moreWaitingText(2), QStringLiteral("2 more waiting"));
    EXPECT_EQ(sendToTitle(2), QStringLiteral("Send 2 files to…"));
}

// Builds a transfer with "Ann" whose files are named f0, f1 and so on. With `local` false,
// finished files get no path on disk, which takes the reveal button away.
TransferSnapshot transfer(TransferDirection direction, TransferState state,
                          std::vector<TransferFileState> files, bool local = true) {
    TransferSnapshot t;
    t.direction = direction;
    t.peer.alias = "Ann";
    t.state = std::move(state);
    int n = 0;
    for (auto& s : files) {
        TransferFileSnapshot f;
        f.name = "f" + std::to_string(n);
        f.size = 10;
        f.state = s;
        // Only a finished file gets a path, so skipped and failed files can't make a transfer
        // revealable.
        if (local && s.kind == TransferFileState::Kind::done)
            f.localURL = "/tmp/f" + std::to_string(n);
        t.files.push_back(f);
        ++n;
    }
    return t;
}

TEST(PopoverRules, TransferRowStatusAndButton) {
    using D = TransferDirection;
    using S = TransferState;
    using F = TransferFileState;
    using B = TransferRowButton;
    // The text outranks the file count: with one finished file the status is still "Message sent".
    auto text = transfer(D::outgoing, S::finished(), {F::done()});
    text.text = "hello";
    struct Case {
        TransferSnapshot t;
        const char* status;
        bool tinted;
        B button;
    };
    // Files are counted by their own state: two done and one skipped give "Received 2 files". One
    // done and two failed give "2 failed", yet the button is reveal, because the finished file has
    // a path.
    for (const Case& c : {
             Case{text, "Message sent", true, B::none},
             Case{transfer(D::incoming, S::finished(), {F::done(), F::done(), F::skipped()}),
                  "Received 2 files", true, B::reveal},
             Case{transfer(D::incoming, S::finished(), {F::skipped()}), "Message", true, B::none},
             Case{transfer(D::outgoing, S::finished(), {F::done()}), "Sent 1 file", true, B::none},
             Case{transfer(D::incoming, S::finished(), {F::done()}, false), "Received 1 file", true,
                  B::none},
             Case{transfer(D::incoming, S::finishedWithErrors(), {F::done(), F::failed("x"), F::failed("y")}),
                  "2 failed", false, B::reveal},
             Case{transfer(D::outgoing, S::waitingForAcceptance(), {F::queued()}),
                  "Waiting to accept…", true, B::cancel},
             Case{transfer(D::outgoing, S::transferring(), {F::transferring()}), "", true, B::cancel},
             Case{transfer(D::outgoing, S::declined(), {F::queued()}), "Declined", false, B::none},
             Case{transfer(D::outgoing, S::cancelled(), {F::queued()}), "Cancelled", false, B::none},
             Case{transfer(D::outgoing, S::failed("The device went away."), {F::queued()}),
                  "The device went away.", false, B::none},
         }) {
        EXPECT_EQ(miniTransferStatusText(c.t), QString::fromUtf8(c.status)) << c.status;
        // The tint is decided from the state alone, while status and button need the whole
        // transfer.
        EXPECT_EQ(transferRowTinted(c.t.state), c.tinted) << c.status;
        EXPECT_EQ(transferRowButton(c.t), c.button) << c.status;
    }
    // The title needs only the direction and the alias, so an empty file list will do.
    EXPECT_EQ(transferRowTitle(transfer(D::incoming, S::finished(), {})), QStringLiteral("From Ann"));
    EXPECT_EQ(transferRowTitle(transfer(D::outgoing, S::finished(), {})), QStringLiteral("To Ann"));
}

TEST(PopoverRules, PopoverPlacement) {
    const QRect screen(0, 0, 1280, 800);
    // Centred on x = 600 the left edge is 600 - 150 = 450. The gap to the click is 4 either way:
    // 12 + 4 = 16 below it, and 790 - 4 - 400 = 386 above it. At x = 100 centring would give -50,
    // so the left edge is held at 0.
    const QSize size(300, 400);
    // A tray at the top: under the click, centred; near the right edge it stays on screen.
    EXPECT_EQ(popoverGeometry(screen, size, QPoint(600, 12)), QRect(450, 16, 300, 400));
    // Centring would give 1270 - 150 = 1120 and run past the screen, so the left edge is held at
    // 1280 - 300 = 980.
    EXPECT_EQ(popoverGeometry(screen, size, QPoint(1270, 12)), QRect(980, 16, 300, 400));
    // A tray at the bottom: over the click.
    EXPECT_EQ(popoverGeometry(screen, size, QPoint(100, 790)), QRect(0, 386, 300, 400));
}

}  // namespace
}  // namespace tidewick::app
