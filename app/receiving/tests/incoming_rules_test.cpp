// The incoming cards' rules as plain functions and models: countdown, texts, safe display,
// links, previews, the request card's decisions and the text card's order of work; and the
// presenter's queue with a recording panel.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <set>

#include "app/core/request_queue.h"
#include "app/receiving/file_name_elision.h"
#include "app/receiving/incoming_cards.h"
#include "app/receiving/incoming_texts.h"

namespace tidewick::app {
namespace {

namespace in = incoming;

// Unverified unless the caller says otherwise, which is what the tests of acceptAlways() start
// from. The expiry is a fixed moment, as nothing here waits for the real clock; tests that need an
// expiry call expire() themselves.
IncomingRequest requestWith(std::vector<IncomingRequest::File> files,
                            SenderVerification verification = SenderVerification::none) {
    IncomingRequest request;
    request.id = Uuid::random();
    request.sender.alias = "Ada's Phone";
    request.sender.fingerprint = "ADA";
    request.files = std::move(files);
    request.verification = verification;
    request.expiresAt = timestampFromUnix(1'700'000'060);
    return request;
}

// For a text/plain file the preview holds the message itself; for a picture it holds a data URL
// such as pngDataURL() makes.
IncomingRequest::File file(std::string id, std::string name, std::int64_t size,
                           std::string type = "application/octet-stream",
                           std::optional<std::string> preview = std::nullopt) {
    return {std::move(id), std::move(name), size, std::move(type), std::move(preview)};
}

// Encodes a plain red image as PNG in memory. The part before the payload is 22 characters long,
// and the test of oversized pictures cuts it off by that number.
std::string pngDataURL(int width, int height, bool lineBreaks = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto base64 = bytes.toBase64().toStdString();
    // Puts a line break after every 20 characters. The step is 21 because the inserted break takes
    // a place of its own: breaks land at 20, 41, 62 and so on, and the growing size is read again
    // on each round.
    if (lineBreaks)
        for (std::size_t i = 20; i < base64.size(); i += 21)
            base64.insert(i, "\n");
    return "data:image/png;base64," + base64;
}

TEST(IncomingTexts, CountdownRoundsUpAndStopsAtZero) {
    const auto at = timestampFromUnix(1000);
    struct Row {
        double before;
        std::int64_t seconds;
        const char* text;
    };
    // Minutes are not carried into hours: 3600 seconds read 60:00. Any fraction counts as a whole
    // second, so 0.4 still shows 0:01 and zero appears only when the time is really up.
    for (const auto& row : std::vector<Row>{{125.2, 126, "Declines in 2:06"},
                                            {0.4, 1, "Declines in 0:01"},
                                            {0, 0, "Declines in 0:00"},
                                            {-5, 0, "Declines in 0:00"},
                                            {3600, 3600, "Declines in 60:00"}}) {
        // The first argument is the expiry and the second the current time. Subtracting before
        // puts now that many seconds ahead of the expiry, and -5 puts it five seconds after.
        const auto seconds = in::countdownSeconds(at, at - Seconds(row.before));
        EXPECT_EQ(seconds, row.seconds) << row.before;
        EXPECT_EQ(in::countdownText(seconds).toStdString(), row.text);
    }
    EXPECT_EQ(in::countdownAccessibleText(126).toStdString(),
              "Declines automatically in 126 seconds");
}

TEST(IncomingTexts, SummariesAndSaturatingSums) {
    auto request = requestWith({file("a", "a.txt", 1000), file("b", "b.txt", 1'500'000)});
    // Units are decimal: 1,000 and 1,500,000 bytes make 1,501,000, shown as 1.5 MB.
    EXPECT_EQ(in::summary(request).toStdString(), "wants to send you 2 files \u00B7 1.5 MB");
    EXPECT_EQ(in::selectionText(request, {"a", "b"}).toStdString(), "All selected");
    EXPECT_EQ(in::selectionText(request, {}).toStdString(), "0 of 2 selected \u00B7 Zero KB");
    EXPECT_EQ(in::selectionText(request, {"a"}).toStdString(), "1 of 2 selected \u00B7 1 KB");
    // Sizes a sender made up: no overflow, negative ones count nothing.
    auto huge = requestWith({file("a", "a", INT64_MAX), file("b", "b", 1), file("c", "c", -9)});
    // INT64_MAX plus 1 would overflow a signed sum, which is undefined behaviour, so the total has
    // to stop at the maximum. The -9 counts as 0 and leaves 1 in the next line.
    EXPECT_EQ(in::selectedByteCount(huge, {"a", "b", "c"}), INT64_MAX);
    EXPECT_EQ(in::selectedByteCount(huge, {"b", "c"}), 1);
    EXPECT_FALSE(in::summary(huge).isEmpty());
}

TEST(IncomingTexts, PathParts) {
    struct Row {
        const char *name, *last, *extension;
    };
    // The extension is what follows the last dot of the last component. A dot at the very start or
    // the very end gives none, and a slash at the end is dropped before the name is taken, so
    // "dir/" is "dir".
    for (const auto& row : std::vector<Row>{{"folder/photo.heic", "photo.heic", "heic"},
                                            {"a.b.c", "a.b.c", "c"},
                                            {".bashrc", ".bashrc", ""},
                                            {"dir/", "dir", ""},
                                            {"noext", "noext", ""},
                                            {"x/y/z.tar.gz", "z.tar.gz", "gz"},
                                            {"trailing.", "trailing.", ""}}) {
        EXPECT_EQ(in::lastPathComponent(row.name).toStdString(), row.last) << row.name;
        EXPECT_EQ(in::pathExtension(row.name).toStdString(), row.extension) << row.name;
    }
}

TEST(IncomingTexts, PeerTextIsShownSafely) {
    // Overrides and controls become visible replacement characters; plain text stays.
    EXPECT_EQ(in::displayText(std::string_view("Ada\u202Egpj.exe")).toStdString(),
              "Ada\uFFFDgpj.exe");
    // Four characters are replaced one for one: the control character, the tab, the line break and
    // the directional isolate. Even ordinary white space other than the blank is not let through,
    // which keeps a name on one line.
    EXPECT_EQ(in::displayText(std::string_view("a\x01\tb\nc\u2067d")).toStdString(),
              "a\uFFFD\uFFFDb\uFFFDc\uFFFDd");
    EXPECT_EQ(in::displayText(std::string_view("<b>bold</b> 😀")).toStdString(), "<b>bold</b> 😀");
    // Not UTF-8 at all.
    EXPECT_EQ(in::displayText(std::string_view("caf\xE9.txt")).toStdString(), "caf\uFFFD.txt");
    // Long names are cut, never split inside a surrogate pair.
    const std::string longName(10'000, 'x');
    // The limit leaves room for the ellipsis on top: 256 characters and one more.
    EXPECT_EQ(in::displayText(longName, 256).size(), 257);
    std::string emoji;
    for (int i = 0; i < 300; ++i)
        emoji += "😀";
    // The limit counts whole characters, not UTF-16 units. Each emoji takes two units, so a limit
    // of 5 keeps ten units; a cut after five units would split the third emoji.
    const auto cut = in::displayText(emoji, 5);
    EXPECT_EQ(cut.toStdString(), "😀😀😀😀😀\u2026");
}

TEST(IncomingTexts, OnlyWebAndMailLinksOpen) {
    struct Row {
        const char* text;
        bool link;
        bool opens;
    };
    // Being a link and being openable are separate questions: the zoommtg address is a link, yet
    // it is not opened. Blanks around an address are ignored, but an address inside a sentence
    // does not count.
    for (const auto& row : std::vector<Row>{{"https://example.org/a?b=c", true, true},
                                            {"  http://example.org  ", true, true},
                                            {"mailto:ada@example.org", true, true},
                                            {"zoommtg://join?confno=1", true, false},
                                            {"ftp://example.org/file", false, false},
                                            {"ssh://host", false, false},
                                            {"javascript:alert(1)", false, false},
                                            {"file:///etc/passwd", false, false},
                                            {"see https://example.org", false, false},
                                            {"<b>bold</b>", false, false}}) {
        EXPECT_EQ(in::openableLink(row.text).has_value(), row.opens) << row.text;
        // What can be opened must also be recognised as a link. The reverse does not hold.
        if (row.opens) {
            EXPECT_TRUE(in::isLink(row.text)) << row.text;
        }
    }
}

TEST(IncomingTexts, PreviewDecodingIsBounded) {
    EXPECT_FALSE(in::decodePreview(pngDataURL(4, 3)).isNull());
    // Pictures are scaled down to fit 96 points a side with their proportions kept: 400 becomes
    // 96, a factor of 0.24, and 300 becomes 72.
    EXPECT_EQ(in::decodePreview(pngDataURL(400, 300)).size(), QSize(96, 72));
    EXPECT_FALSE(in::decodePreview(pngDataURL(4, 3, true)).isNull());
    // The first 11 characters are "data:image/". The prefix is matched with its case, so the same
    // picture is refused once they are in capitals.
    auto upper = pngDataURL(4, 3);
    upper.replace(0, 11, "DATA:IMAGE/");
    EXPECT_TRUE(in::decodePreview(upper).isNull());
    EXPECT_TRUE(in::decodePreview("data:image/png;base64").isNull());
    EXPECT_TRUE(in::decodePreview("data:image/png;base64,!!!!").isNull());
    // 16 MiB of payload is refused before decoding.
    EXPECT_TRUE(in::decodePreview("data:image/png;base64," + std::string(16 << 20, 'A')).isNull());
    // A small PNG that declares 60000 x 60000 pixels: refused by its header.
    QByteArray bomb =
        QByteArray::fromBase64(QByteArray::fromStdString(pngDataURL(1, 1).substr(22)));
    // 0x0000EA60 is 60000, written with the highest byte first as PNG stores its numbers.
    const unsigned char side[4] = {0x00, 0x00, 0xEA, 0x60};
    // A PNG starts with 8 signature bytes, then 4 for the length and 4 for the type of the first
    // chunk. Its data therefore begins at 16, with the width, followed by the height at 20.
    bomb.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    bomb.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    // The header's CRC over "IHDR" and its 13 bytes, so that only the size is wrong.
    std::uint32_t crc = 0xFFFFFFFF;
    // Covers the bytes from 12 to 28: the 4 of the chunk type and the 13 of its data. The length
    // field before them is not part of the checksum.
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(bomb[i]);
        // Works through the byte bit by bit, lowest first. 0u - (crc & 1u) is all ones when the
        // lowest bit is set and zero otherwise, so the polynomial is applied only when that bit is
        // set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFF;
    // The checksum follows the data at 29, highest byte first: k = 0 shifts by 24, k = 3 by 0.
    for (int k = 0; k < 4; ++k)
        bomb[29 + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xFF);
    {
        // Shows that the altered header still parses and announces the large size. Otherwise the
        // null picture below could simply come from a damaged header.
        QBuffer check(&bomb);
        check.open(QIODevice::ReadOnly);
        EXPECT_EQ(QImageReader(&check).size(), QSize(60000, 60000));
    }
    EXPECT_TRUE(
        in::decodePreview("data:image/png;base64," + bomb.toBase64().toStdString()).isNull());
}

TEST(RequestCard, DecisionsFollowTheControls) {
    std::vector<IncomingDecision> decisions;
    auto make = [&](IncomingRequest request) {
        auto card = std::make_unique<IncomingRequestCard>(std::move(request), false);
        // Collects the decisions in the order the cards send them. The vector belongs to the test
        // and is cleared between its parts.
        card->onDecision = [&](IncomingDecision d) { decisions.push_back(std::move(d)); };
        return card;
    };
    // One file: no checkboxes, toggling does nothing, Accept (once armed) gives that one ID.
    auto one = make(requestWith({file("1", "a.txt", 5)}));
    EXPECT_FALSE(one->showsCheckboxes());
    one->toggle(0);
    EXPECT_TRUE(one->allSelected());
    one->accept();
    EXPECT_TRUE(decisions.empty()) << "Accept counts only once the card is armed";
    one->arm();
    one->accept();
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0], IncomingDecision::accept({"1"}));

    // Two files: Select None empties, Accept does nothing, Decline still works.
    decisions.clear();
    auto two = make(requestWith({file("1", "a", 1000), file("2", "b", 2000)}));
    two->arm();
    EXPECT_EQ(two->selectionText().toStdString(), "All selected");
    EXPECT_EQ(two->selectionButtonTitle().toStdString(), "Select None");
    two->toggleAll();
    EXPECT_EQ(two->selectionText().toStdString(), "0 of 2 selected \u00B7 Zero KB");
    EXPECT_EQ(two->selectionButtonTitle().toStdString(), "Select All");
    EXPECT_FALSE(two->canAccept());
    // With nothing selected none of the three ways to accept may send a decision, though the card
    // is armed.
    two->accept();
    two->acceptAlways();
    two->saveTo();
    EXPECT_TRUE(decisions.empty());
    // The selection was empty, so this ticks file 2 alone. It stays that way for the rest of the
    // test, and the answers with a folder below name the same file.
    two->toggle(1);
    two->accept();
    two->acceptAlways();  // verification none: not offered
    // The card itself does not remember that it has answered: the decline is sent although an
    // acceptance went before it. Dropping late answers is the queue's work, which finish() does by
    // serial.
    two->decline();
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0], IncomingDecision::accept({"2"}));
    EXPECT_EQ(decisions[1], IncomingDecision::decline());
    EXPECT_FALSE(two->canAlwaysAccept());

    // A sender that proved itself may be accepted always.
    decisions.clear();
    auto pinned = make(requestWith({file("1", "a", 1)}, SenderVerification::pin));
    // The card was not armed, and the decision is sent all the same: acceptAlways() does not wait
    // for arm() as accept() does.
    pinned->acceptAlways();
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_TRUE(decisions[0].alwaysAcceptFromSender);

    // Save to: OK gives the folder with the selection of that moment; Cancel nothing.
    decisions.clear();
    // Keeps the card's callback so that the test can answer later, with nullopt standing for
    // Cancel.
    std::function<void(std::optional<std::filesystem::path>)> pending;
    QString asked;
    two->chooseFolder = [&](const QString& message, auto done) {
        asked = message;
        pending = std::move(done);
    };
    two->saveTo();
    EXPECT_EQ(asked.toStdString(), "Choose where to save the files from Ada's Phone.");
    // Cancelling sends nothing and leaves the selection as it was, so the next saveTo() starts
    // from the same state.
    pending(std::nullopt);
    EXPECT_TRUE(decisions.empty());
    two->saveTo();
    pending(std::filesystem::path("/tmp/chosen"));
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0], IncomingDecision::accept({"2"}, std::filesystem::path("/tmp/chosen")));

    // Eight files stand at their height; nine scroll.
    std::vector<IncomingRequest::File> files;
    for (int i = 0; i < 9; ++i)
        files.push_back(file(std::to_string(i), "f", 1));
    EXPECT_TRUE(make(requestWith(files))->usesScrollArea());
    files.pop_back();
    EXPECT_FALSE(make(requestWith(files))->usesScrollArea());
}

TEST(RequestCard, FilesModelShowsNamesSafely) {
    // One row for each case: a picture type without a preview, a broken name with a negative size,
    // a preview that decodes, and one whose prefix is in capitals and is refused.
    auto request = requestWith({file("1", "folder/photo.heic", 2'000'000, "image/heic"),
                                file("2", std::string("bad\xFF\u202Ename.txt"), -1),
                                file("3", "pic.png", 10, "image/png", pngDataURL(2, 2)),
                                file("4", "x.png", 10, "image/png", "DATA:IMAGE/png,AAAA")});
    IncomingRequestCard card(request, false);
    auto* model = card.files();
    ASSERT_EQ(model->rowCount(), 4);
    // Reads one role of one row, the way a QML view gets its values from the model.
    auto at = [&](int row, int role) { return model->data(model->index(row), role); };
    using M = IncomingFilesModel;
    EXPECT_EQ(at(0, M::labelRole).toString().toStdString(), "photo.heic");
    EXPECT_EQ(at(0, M::fileNameRole).toString().toStdString(), "folder/photo.heic");
    EXPECT_EQ(at(0, M::accessibleRole).toString().toStdString(), "folder/photo.heic, 2 MB");
    EXPECT_EQ(at(0, M::iconRole).toString().toStdString(), "image-x-generic");
    EXPECT_EQ(at(1, M::labelRole).toString().toStdString(), "bad\uFFFD\uFFFDname.txt");
    EXPECT_EQ(at(1, M::sizeTextRole).toString().toStdString(), "Zero KB");
    EXPECT_TRUE(at(0, M::previewRole).toString().isEmpty());
    // The QML side gets the address of an image provider, not the sender's data. A row whose
    // preview is missing or refused has an empty address instead.
    EXPECT_TRUE(at(2, M::previewRole).toString().startsWith("image://incoming-preview/"));
    EXPECT_TRUE(at(3, M::previewRole).toString().isEmpty());
    // The tick is held by the card, and the model must report the change under selectedRole.
    card.toggle(2);
    EXPECT_FALSE(at(2, M::selectedRole).toBool());
}

TEST(TextCard, CopyAndOpenDoTheirWorkBeforeAccepting) {
    std::vector<std::string> steps;
    // request decides between the two kinds of card by giving an expiry or none. The moment itself
    // is long past and does not matter, since nothing here counts down.
    auto make = [&](std::string text, bool request) {
        auto card = std::make_unique<TextMessageCard>(
            std::move(text), TransferPeer{"fp", "Ada", std::nullopt, LSDeviceType::mobile, "h"},
            false, request ? std::optional(timestampFromUnix(5)) : std::nullopt);
        // The four callbacks write into one list, so the tests compare the order of the steps and
        // not just that they happened.
        card->copyText = [&](const QString& t) { steps.push_back("copy " + t.toStdString()); };
        card->openUrl = [&](const QUrl& u) {
            steps.push_back("open " + u.toString().toStdString());
        };
        card->onAccept = [&] { steps.push_back("accept"); };
        card->onDismiss = [&] { steps.push_back("dismiss"); };
        return card;
    };
    auto link = make("https://example.org/x", true);
    EXPECT_EQ(link->caption().toStdString(), "sent you a link");
    EXPECT_EQ(link->dismissTitle().toStdString(), "Decline");
    EXPECT_EQ(link->dismissHelp().toStdString(),
              "Tells the sender you didn\u2019t accept the text. Copy accepts it; after the "
              "countdown it is declined.");
    EXPECT_TRUE(link->canOpen());
    // The card is not armed yet and open() works all the same; copy() on the next card has to wait
    // for arm().
    link->open();
    link->copy();  // answered already
    EXPECT_EQ(steps, (std::vector<std::string>{"open https://example.org/x", "accept"}));

    steps.clear();
    auto markup = make("<b>hi</b><img src=x>", false);
    EXPECT_EQ(markup->caption().toStdString(), "sent you a message");
    EXPECT_EQ(markup->dismissTitle().toStdString(), "Close");
    EXPECT_EQ(markup->dismissHelp(), QString());
    EXPECT_FALSE(markup->canOpen());
    EXPECT_EQ(markup->text().toStdString(), "<b>hi</b><img src=x>");
    // The text is not a link, so open() must do nothing, neither open nor accept.
    markup->open();
    markup->copy();  // not armed yet: Return right as the card appears does nothing
    EXPECT_TRUE(steps.empty());
    markup->arm();
    markup->copy();
    EXPECT_EQ(steps, (std::vector<std::string>{"copy <b>hi</b><img src=x>", "accept"}));

    // A link in a scheme the desktop may hand to any program: Copy only.
    steps.clear();
    auto other = make("zoommtg://join?confno=1", true);
    EXPECT_EQ(other->caption().toStdString(), "sent you a link");
    EXPECT_FALSE(other->canOpen());
    other->open();
    // Dismissing needs no arming either, and it is reported on its own, without an acceptance.
    other->dismiss();
    EXPECT_EQ(steps, std::vector<std::string>{"dismiss"});
}

// MARK: The presenter's queue

struct QueueFixture {
    // The callbacks below write into events as one sequence, so a test can check, for instance,
    // that an answer comes before the panel closes.
    RequestQueue queue;
    std::vector<std::string> events;
    std::vector<std::vector<std::string>> waiting;
    bool defer = false;

    QueueFixture() {
        // An item without a request is a plain text and is recorded by its content; otherwise the
        // sender's alias stands for it.
        queue.showPanel = [this](const IncomingItem& item) {
            events.push_back("show " + (item.request ? item.sender.alias : "text:" + item.text));
        };
        queue.closePanel = [this] { events.push_back("close"); };
        queue.frontPanel = [this] { events.push_back("front"); };
        // Leaves an entry only when it puts a request off. With defer false the question goes
        // unrecorded and the lists show just the panels.
        queue.shouldDefer = [this](const IncomingRequest& r) {
            if (defer)
                events.push_back("defer " + r.sender.alias);
            return defer;
        };
        // Adds one list per report, so the size of waiting tells how often the queue reported a
        // change.
        queue.onWaitingChange = [this](const std::vector<IncomingRequest>& list) {
            std::vector<std::string> names;
            for (const auto& r : list)
                names.push_back(r.sender.alias);
            waiting.push_back(names);
        };
        queue.noteText = [this](const std::string& t) { events.push_back("note " + t); };
    }
    // Queues a request with one small file unless files are given, and returns it so that the test
    // can use its id. The answer is recorded as "answer A+" for an acceptance and "answer A-" for
    // a decline.
    IncomingRequest add(const std::string& alias, std::vector<IncomingRequest::File> files = {}) {
        auto r = requestWith(files.empty() ? std::vector{file("1", "a.txt", 1)} : files);
        r.sender.alias = alias;
        queue.decide(r, [this, alias](IncomingDecision d) {
            events.push_back("answer " + alias + (d.isAccept() ? "+" : "-"));
        });
        return r;
    }
};

TEST(Presenter, ItemsShowInArrivalOrderOneAtATime) {
    QueueFixture f;
    const auto a = f.add("A");
    f.queue.presentText("hello", TransferPeer{"", "T", std::nullopt, LSDeviceType::mobile, ""});
    const auto b = f.add("B");
    // Three items have arrived and only the first is shown. The waiting list names A and B: it
    // includes the request on screen but leaves the text out.
    EXPECT_EQ(f.events, std::vector<std::string>{"show A"});
    EXPECT_EQ(f.waiting.back(), (std::vector<std::string>{"A", "B"}));
    // The serial names the item on screen. It is kept so that the same number can be used again
    // after that item has gone.
    const auto shownSerial = f.queue.currentItem()->serial;
    f.queue.finish(shownSerial, IncomingDecision::decline());
    // The text card comes next; a text never asks the notifier.
    f.defer = true;
    // The order within finish() is the answer first, then the closing, then the next panel.
    EXPECT_EQ(f.events,
              (std::vector<std::string>{"show A", "answer A-", "close", "show text:hello"}));
    EXPECT_EQ(f.waiting.back(), std::vector<std::string>{"B"});
    // A late answer for A (say after a folder chooser) does not reach the text or B.
    f.queue.finish(shownSerial, IncomingDecision::acceptAll(a));
    // The serial no longer matches the shown item, so the call changes nothing and the four
    // entries stay as they were.
    EXPECT_EQ(f.events.size(), 4u);
    // Finishing the text sends no answer, as it has no request. The queue then moves on to B,
    // which is put off, so no panel is open although B still waits.
    f.queue.finish(f.queue.currentItem()->serial, IncomingDecision::decline());
    EXPECT_EQ(f.events.back(), "defer B");
    EXPECT_FALSE(f.queue.panelOpen());
    // The deferred request shows when asked; expiry answers it and empties the list.
    f.queue.present();
    EXPECT_EQ(f.events.back(), "show B");
    f.queue.present();
    EXPECT_EQ(f.events.back(), "front");
    f.queue.expire(b.id);
    f.queue.expire(b.id);
    f.queue.resolve(b.id, true);
    // The first expire() sends the decline. The second one and the resolve() after it find no such
    // request, so the sender is answered exactly once.
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "answer B-"), 1);
    EXPECT_TRUE(f.waiting.back().empty());
    EXPECT_FALSE(f.queue.currentItem());
}

TEST(Presenter, QueuedRequestsExpireAndResolveInPlace) {
    QueueFixture f;
    f.add("A");
    const auto b = f.add("B");
    // The queue takes a single text/plain file with a preview as a text message; the preview "hi
    // there" is what is noted later.
    auto textRequest = requestWith({file("t", "m.txt", 5, "text/plain", "hi there")});
    textRequest.sender.alias = "C";
    f.queue.decide(textRequest, [&](IncomingDecision d) {
        f.events.push_back(d.isAccept() ? "answer C+" : "answer C-");
    });
    f.events.clear();
    f.queue.expire(b.id);
    // B was waiting behind A, so its expiry sends an answer and nothing else: A's panel is neither
    // closed nor shown again.
    EXPECT_EQ(f.events, std::vector<std::string>{"answer B-"});
    EXPECT_EQ(f.waiting.back(), (std::vector<std::string>{"A", "C"}));
    // Accepting a text request from a notification notes the text before answering.
    f.queue.resolve(textRequest.id, true);
    EXPECT_EQ(f.events, (std::vector<std::string>{"answer B-", "note hi there", "answer C+"}));
    EXPECT_EQ(f.waiting.back(), std::vector<std::string>{"A"});
    f.queue.expire(Uuid::random());
    // Three reports came from the arrivals of A, B and C, one from B's expiry and one from C's
    // acceptance.
    EXPECT_EQ(f.waiting.size(), 5u);  // unknown IDs change nothing and report nothing
}

}  // namespace
}  // namespace tidewick::app

namespace tidewick::app {
namespace {

// Names shortened to a width keep what tells them apart: the stem's end and the extension.
TEST(FileNameElision, KeepsTheStemsEndAndTheExtension) {
    // One unit a character, so that the widths read as character counts.
    const auto characters = [](const QString& text) { return double(text.size()); };
    // The ellipsis counts as one character. In 12 units "photo-017.txt" keeps ".txt" (4), the end
    // "to-017" (6), the ellipsis and one letter from the start; in 11 that letter goes, and in 8
    // the end itself shrinks to three characters. An extension that leaves no room for this is cut
    // like ordinary text, and a width of 0 gives an empty name.
    const struct {
        const char* name;
        double width;
        const char* shown;
    } rows[] = {
        {"photo-017.txt", 13, "photo-017.txt"},  // fits
        {"photo-017.txt", 12, "p\u2026to-017.txt"},
        {"photo-017.txt", 11, "\u2026to-017.txt"},
        {"photo-290.txt", 8, "\u2026290.txt"},
        {"holiday-snaps-2024-final.jpeg", 20, "holiday-\u2026-final.jpeg"},
        {"README", 4, "\u2026DME"},                   // no extension: the name's own end
        {".bashrc", 5, "\u2026shrc"},                 // a leading dot is no extension
        {"a.verylongextension", 8, "a.veryl\u2026"},  // no room for the extension
        {"x", 0, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(elideFileName(QString::fromUtf8(row.name), characters, row.width).toStdString(),
                  row.shown)
            << row.name << " in " << row.width;
    // 300 names that differ at their end stay told apart at a tile's width.
    std::set<QString> shown;
    // Numbers are padded to three digits, so each name has 13 characters and has to be shortened
    // to 10. The digits stand at the end of the stem, the part that is kept, so the set must still
    // hold 300 different names.
    for (int i = 0; i < 300; ++i)
        shown.insert(elideFileName(QStringLiteral("photo-%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                                   characters, 10));
    EXPECT_EQ(shown.size(), 300u);
}

}  // namespace
}  // namespace tidewick::app
