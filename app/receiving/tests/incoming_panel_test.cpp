// The floating panel as the application shows it (offscreen): placement, what the cards show,
// the keyboard, hostile input (long and bidi names, 5,000 files, invalid UTF-8), answers that
// arrive after their request has gone, and screenshots in light and dark.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <fstream>

#include "app/core/request_queue.h"
#include "app/core/tests/core_test_support.h"
#include "app/receiving/incoming_cards.h"
#include "app/receiving/incoming_images.h"
#include "app/receiving/incoming_panel.h"
#include "app/receiving/media_receive.h"
#include "design/snapshot.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Fills a File by position, so the arguments must keep the order id, name, size, type, preview.
// The preview carries a picture as a data URL or, for a text or link, the text itself; left out,
// it stays nullopt.
IncomingRequest::File offered(std::string id, std::string name, std::int64_t size,
                              std::string type = "application/octet-stream",
                              std::optional<std::string> preview = std::nullopt) {
    return {std::move(id), std::move(name), size, std::move(type), std::move(preview)};
}

// Paints the image in one colour, darkens the left third (columns 0 to 39 of the default 120) and
// encodes it as PNG in memory. The result has the form of a sender's preview, so the tests need no
// picture files on disk.
std::string pictureURL(QColor colour, int width = 120, int height = 90) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 3; ++x)
            image.setPixelColor(x, y, colour.darker(140));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes through to bytes and must be open for writing before save() runs;
    // otherwise the URL would carry an empty payload.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + bytes.toBase64().toStdString();
}

// The fingerprint follows from the alias: "Ada" gets "FP-Ada", which PanelFixture trusts, while
// "Bob" gets one it does not. Each request has its own random id, so two from the same alias stay
// distinct in the queue. It counts as verified by PIN and expires a minute ahead on the real clock
// unless the caller changes that.
IncomingRequest request(const std::string& alias, std::vector<IncomingRequest::File> files,
                        double expiresIn = 60) {
    IncomingRequest made;
    made.id = Uuid::random();
    made.sender.alias = alias;
    made.sender.fingerprint = "FP-" + alias;
    made.sender.deviceType = LSDeviceType::mobile;
    made.files = std::move(files);
    made.verification = SenderVerification::pin;
    made.expiresAt = wallClockNow() + Seconds(expiresIn);
    return made;
}

// Searches below root by objectName. A null root or an unknown name gives null, so a test that
// calls through the result at once crashes when a name in the QML changes; ASSERT_NE on the
// pointer turns that into an ordinary failure.
template <typename T = QObject>
T* find(QObject* root, const char* name) {
    return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// A panel host over a queue, with a chooser whose answer the test gives later.
struct PanelFixture {
    // The host is built on the engine and the queue, so both are declared before it and outlive
    // it.
    QQmlEngine engine;
    RequestQueue queue;
    std::unique_ptr<IncomingPanelHost> host;
    std::vector<std::string> answers;
    std::vector<std::string> copied;
    std::vector<std::string> opened;
    // Holds the callback of the latest chooser: another saveTo() replaces it. It is empty until a
    // chooser has been asked for, and calling an empty std::function throws.
    std::function<void(ChooserAnswer)> chooserDone;
    std::vector<ChooserRequest> chooserAsked;
    // Read through isActive whenever the host asks. A test that wants a background panel sets it
    // to false before decide(); settle() looks at it too.
    bool active = true;

    // Records the request and keeps the callback instead of answering. A test can then change the
    // queue while the chooser counts as open, and answer afterwards through chooserDone.
    struct LaterChooser final : FileChooser {
        PanelFixture* owner;
        explicit LaterChooser(PanelFixture* f) : owner(f) {}
        void choose(const ChooserRequest& request,
                    std::function<void(ChooserAnswer)> done) override {
            owner->chooserAsked.push_back(request);
            owner->chooserDone = std::move(done);
        }
    };

    PanelFixture() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        IncomingPanelHost::Options options;
        // The one trusted fingerprint is the one that request("Ada", ...) produces. The checks on
        // the star depend on this pairing.
        options.trustedFingerprints = [] { return std::set<std::string>{"FP-Ada"}; };
        options.chooser = std::make_shared<LaterChooser>(this);
        // Copying and opening just record what was asked for, so the tests touch neither the
        // clipboard nor a browser.
        options.copyText = [this](const QString& t) { copied.push_back(t.toStdString()); };
        options.openUrl = [this](const QUrl& u) { opened.push_back(u.toString().toStdString()); };
        options.isActive = [this] { return active; };
        // No waiting time before a card arms. settle() still checks the armed property, because
        // accepting on an unarmed card does nothing.
        options.armDelay = 0;
        host = std::make_unique<IncomingPanelHost>(engine, queue, std::move(options));
    }
    ~PanelFixture() {
        // The host goes first, while the queue and the engine still exist; the deferred deletes it
        // leaves behind then run before the engine is destroyed.
        host.reset();
        // Panels closed during the test were handed to deleteLater, which only an event loop
        // runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Writes each answer as one line, such as "Ada accept 1 to /tmp/chosen" or "Bob decline":
    // alias, verdict, the file ids, and the folder if one was chosen. The alias is copied into the
    // callback because the answer can come after r has gone.
    void decide(const IncomingRequest& r) {
        queue.decide(r, [this, alias = r.sender.alias](IncomingDecision d) {
            std::string text = alias + (d.isAccept() ? " accept" : " decline");
            for (const auto& id : d.fileIDs)
                text += " " + id;
            if (d.saveFolder)
                text += " to " + d.saveFolder->string();
            answers.push_back(text);
        });
    }
    QQuickItem* content() const { return host->panel() ? host->panel()->contentItem() : nullptr; }
    // Runs the event loop until the panel is on screen and its card is armed. The conditions are
    // tested left to right, so the panel and the card are known to exist before they are used.
    // Focus is demanded only when the application counts as active: a background panel refuses it,
    // and the wait could not succeed.
    bool settle() {
        return testing::processEventsUntil([&] {
            return host->panel() && host->panel()->isExposed() && card() &&
                   card()->property("armed").toBool() &&
                   (!active || QGuiApplication::focusWindow() == host->panel());
        });
    }
    QObject* card() const { return host->card(); }
    QString text(const char* name) const {
        auto* object = find(host->panel(), name);
        return object ? object->property("text").toString() : QStringLiteral("<none>");
    }
    void key(int key) { QTest::keyClick(host->panel(), static_cast<Qt::Key>(key)); }
};

// One host runs through the whole sequence and later checks build on earlier ones: answers keeps
// growing and panelsMade() counts from the start. A request added in the middle shifts both.
TEST(IncomingPanel, ShowsTheRequestAndAnswersFromTheKeyboard) {
    PanelFixture f;
    f.decide(request("Ada", {offered("1", "holiday.jpg", 2'400'000, "image/jpeg",
                                     pictureURL(QColor(80, 140, 200)))}));
    ASSERT_TRUE(f.settle());
    auto* panel = f.host->panel();
    EXPECT_EQ(panel->width(), 420);
    EXPECT_TRUE(panel->flags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Top-right corner of the free area, 16 points in.
    const auto free = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last column inside the area, so 1 is added to get the edge. With a
    // free area of 1920 columns starting at 0, right() is 1919 and the panel must end at 1904.
    EXPECT_EQ(panel->x() + panel->width(), free.right() + 1 - 16);
    EXPECT_EQ(panel->y(), free.top() + 16);
    EXPECT_EQ(f.text("senderName").toStdString(), "Ada");
    EXPECT_EQ(f.text("caption").toStdString(), "wants to send you 1 file \u00B7 2.4 MB");
    EXPECT_TRUE(find<QQuickItem>(panel, "trustedStar")->isVisible());
    EXPECT_FALSE(find<QQuickItem>(panel, "selectionRow")->isVisible());
    // The request has 60 seconds on the real clock. Rounded up that reads 1:00 at first and 0:59
    // down to 0:50 later, so the two prefixes leave about ten seconds for a slow start.
    EXPECT_TRUE(f.text("countdown").startsWith("Declines in 1:0") ||
                f.text("countdown").startsWith("Declines in 0:5"))
        << f.text("countdown").toStdString();
    EXPECT_EQ(panel->title().toStdString(), "Ada wants to send you 1 file \u00B7 2.4 MB");
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.answers, std::vector<std::string>{"Ada accept 1"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.host->panel() == nullptr; }));

    // Escape only puts the panel away: the request keeps waiting, unanswered, and comes back when
    // asked for. Ctrl+D declines; a second request waits behind the first and shows right after.
    f.decide(request("Bob", {offered("1", "a.txt", 10)}));
    f.decide(request("Cy", {offered("1", "b.txt", 10), offered("2", "c.txt", 10)}));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.text("senderName").toStdString(), "Bob");
    // An unverified sender never gets the star, whatever fingerprint it claims.
    const auto answered = f.answers.size();
    // At this point answers holds just Ada's acceptance. The size taken before the key press shows
    // that Escape adds no answer.
    f.key(Qt::Key_Escape);
    // The panel is hidden here, not closed, so panel() stays non-null and the name can still be
    // read from it.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !f.host->panel()->isVisible(); }));
    EXPECT_EQ(f.answers.size(), answered);
    EXPECT_EQ(f.text("senderName").toStdString(), "Bob");
    f.queue.present();
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.host->panel()->isVisible(); }));
    QTest::keyClick(f.host->panel(), Qt::Key_D, Qt::ControlModifier);
    // Waiting for the name first ties the next settle() to Cy's card; settle() by itself accepts
    // any armed card, whoever it is from.
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.text("senderName") == "Cy"; }));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.answers.back(), "Bob decline");
    EXPECT_TRUE(find<QQuickItem>(f.host->panel(), "selectionRow")->isVisible());
    EXPECT_EQ(f.text("selectionText").toStdString(), "All selected");
    // One panel each for Ada, Bob and Cy. Hiding Bob's panel and presenting it again reused the
    // same one.
    EXPECT_EQ(f.host->panelsMade(), 3);

    // A sender that only claims the trusted fingerprint, verified by nothing: no star.
    QTest::keyClick(f.host->panel(), Qt::Key_D, Qt::ControlModifier);
    auto claim = request("Ada", {offered("1", "a.txt", 10)});
    // Replaces the PIN verification that request() sets. Alias and fingerprint are the same as in
    // the first request, which did get the star, so the verification alone makes the difference.
    claim.verification = SenderVerification::none;
    f.decide(claim);
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.text("senderName") == "Ada"; }));
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(find<QQuickItem>(f.host->panel(), "trustedStar")->isVisible());
}

TEST(IncomingPanel, SaveToAnswersOnlyTheRequestItWasAskedFor) {
    PanelFixture f;
    auto first = request("Ada", {offered("1", "a.txt", 10), offered("2", "b.txt", 10)});
    f.decide(first);
    f.decide(request("Bob", {offered("9", "z.txt", 10)}));
    ASSERT_TRUE(f.settle());
    // A new request brings a new card, so this pointer is used for the first request only and the
    // later steps ask f.card() again.
    auto* card = qobject_cast<IncomingRequestCard*>(f.card());
    ASSERT_NE(card, nullptr);
    // Unticks file 1 and leaves file 2. Something has to stay selected, because saveTo() does
    // nothing with an empty selection.
    card->toggle(0);
    card->saveTo();
    ASSERT_EQ(f.chooserAsked.size(), 1u);
    EXPECT_TRUE(f.chooserAsked[0].folders);
    EXPECT_EQ(f.chooserAsked[0].acceptLabel.toStdString(), "Save Here");
    EXPECT_EQ(f.chooserAsked[0].title.toStdString(), "Choose where to save the files from Ada.");
    // The request expires while the chooser is open; Bob's panel comes up.
    f.queue.expire(first.id);
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.text("senderName") == "Bob"; }));
    // The folder picked for Ada's files arrives while Bob's request is on screen. It must neither
    // answer Ada a second time nor accept Bob's file, so the list still holds just the decline
    // from the expiry and Bob keeps waiting.
    f.chooserDone(ChooserAnswer{{"/tmp/chosen"}, {}});
    EXPECT_EQ(f.answers, std::vector<std::string>{"Ada decline"});
    EXPECT_TRUE(f.queue.currentItem());

    // On the request still shown, the chosen folder goes with the selection of that moment.
    f.queue.expire(f.queue.current()->id);
    auto again = request("Ada", {offered("1", "a.txt", 10), offered("2", "b.txt", 10)});
    f.decide(again);
    ASSERT_TRUE(f.settle());
    qobject_cast<IncomingRequestCard*>(f.card())->toggle(1);
    qobject_cast<IncomingRequestCard*>(f.card())->saveTo();
    f.chooserDone(ChooserAnswer{{}, {}});  // cancelled: nothing
    // The two answers are the declines that expiry gave Ada and Bob. Cancelling adds none and
    // leaves the request open, so saveTo() can be used again below.
    EXPECT_EQ(f.answers.size(), 2u);
    qobject_cast<IncomingRequestCard*>(f.card())->saveTo();
    f.chooserDone(ChooserAnswer{{"/tmp/chosen"}, {}});
    EXPECT_EQ(f.answers.back(), "Ada accept 1 to /tmp/chosen");
}

TEST(IncomingPanel, HostileInputStaysUsable) {
    PanelFixture f;
    // Length and content are tried together: 10,000 letters, then a right-to-left override, a bell
    // and a terminal colour sequence.
    std::string alias(10'000, 'A');
    alias += "\u202Egnp.exe\x07\x1B[31m";
    std::vector<IncomingRequest::File> files;
    // Odd numbers get a folder and bytes that are not valid UTF-8, even ones a right-to-left
    // override at the start. File 1 ends in "-1.txt" and file 2 in "fdp.2exe".
    for (int i = 0; i < 5000; ++i)
        files.push_back(offered(std::to_string(i),
                                i % 2 ? "d\xFF\xFEir/caf\xE9-" + std::to_string(i) + ".txt"
                                      : "\u202Efdp." + std::to_string(i) + "exe",
                                i));
    f.decide(request("x", {}));  // placeholder replaced below
    f.queue.expire(f.queue.current()->id);
    auto hostile = request("x", files);
    hostile.sender.alias = alias;
    f.decide(hostile);
    ASSERT_TRUE(f.settle());
    auto* panel = f.host->panel();
    const auto name = f.text("senderName");
    // At most 256 characters of the alias, plus the ellipsis that marks the cut.
    EXPECT_LE(name.size(), 257);
    EXPECT_FALSE(name.contains(QChar(0x202E)));
    EXPECT_FALSE(name.contains(QChar(0x1B)));
    // The grid scrolls in its 232 points and builds only the tiles in sight.
    auto* grid = find<QQuickItem>(panel, "fileGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->height(), 232);
    EXPECT_EQ(grid->property("count").toInt(), 5000);
    QList<QQuickItem*> tiles;
    // Follows the visual tree through childItems(), because items that a view creates need not be
    // QObject children of it, which is what findChildren() searches. The lambda calls itself, so
    // it needs a std::function with a name.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("tileName"))
            tiles.push_back(item);
        for (auto* child : item->childItems())
            collect(child);
    };
    collect(panel->contentItem());
    // The lower bound matters for the loop below: with no tiles found it would check nothing and
    // still pass.
    EXPECT_LT(tiles.size(), 60);
    EXPECT_GT(tiles.size(), 0);
    for (auto* tile : tiles) {
        const auto shown = tile->property("text").toString();
        EXPECT_FALSE(shown.contains(QChar(0x202E))) << shown.toStdString();
        // Shortened to one line that fits (the stem's end and the extension stay), never
        // broken mid-word.
        EXPECT_EQ(tile->property("lineCount").toInt(), 1) << shown.toStdString();
        // The implicit width is what the text needs by itself, so a name that was not shortened
        // enough shows up here. One point is allowed for rounding.
        EXPECT_LE(tile->implicitWidth(), tile->width() + 1) << shown.toStdString();
    }
    EXPECT_LT(panel->height(), 600);
    // Still answers at once.
    auto* card = qobject_cast<IncomingRequestCard*>(f.card());
    // All files start out selected, so one call empties the selection.
    card->toggleAll();
    EXPECT_EQ(card->selectionText().toStdString(), "0 of 5,000 selected \u00B7 Zero KB");
    f.key(Qt::Key_Escape);
    EXPECT_EQ(f.answers.back().substr(f.answers.back().size() - 7), "decline");
}

TEST(IncomingPanel, TextCardShowsMarkupLiterallyAndOpensLinksOnlyOnAction) {
    PanelFixture f;
    TransferPeer peer{"FP-Ada", "Ada", std::nullopt, LSDeviceType::desktop, "h"};
    f.queue.presentText("<b>bold</b> <img src=\"http://example.org/x.png\">", peer);
    ASSERT_TRUE(f.settle());
    auto* message = find(f.host->panel(), "messageText");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("textFormat").toInt(), 0);  // TextEdit.PlainText
    EXPECT_EQ(message->property("text").toString().toStdString(),
              "<b>bold</b> <img src=\"http://example.org/x.png\">");
    EXPECT_FALSE(find<QQuickItem>(f.host->panel(), "openButton")->isVisible());
    // Nobody waits for an answer to a plain message, so the button just closes the panel. For the
    // link request further down the same button reads Decline.
    EXPECT_EQ(f.text("dismissButton").toStdString(), "Close");
    // Return stands for Copy on a text card. The text is copied as it was sent, tags included, and
    // the panel then closes.
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.copied,
              std::vector<std::string>{"<b>bold</b> <img src=\"http://example.org/x.png\">"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.host->panel() == nullptr; }));

    // A link request: nothing opens until Open is used; then the request is accepted.
    auto link = request("Ada", {offered("t", "link.txt", 24, "text/plain",
                                        "https://example.org/lemon-tart?x=<1>")});
    // A single text/plain file whose preview holds the text appears as a text card instead of a
    // file card. Its id "t" comes back in the answer at the end.
    f.decide(link);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.opened.empty());
    EXPECT_EQ(f.text("caption").toStdString(), "sent you a link");
    EXPECT_EQ(f.text("dismissButton").toStdString(), "Decline");
    std::vector<std::string> noted;
    f.queue.noteText = [&](const std::string& t) { noted.push_back(t); };
    QMetaObject::invokeMethod(f.card(), "open");
    // The opened address has passed through QUrl, which shows < and > as %3C and %3E. The noted
    // text is the sender's own, unchanged.
    EXPECT_EQ(f.opened, std::vector<std::string>{"https://example.org/lemon-tart?x=%3C1%3E"});
    EXPECT_EQ(noted, std::vector<std::string>{"https://example.org/lemon-tart?x=<1>"});
    EXPECT_EQ(f.answers.back(), "Ada accept t");
}

TEST(IncomingPanel, InTheBackgroundThePanelTakesNoFocus) {
    PanelFixture f;
    f.active = false;
    f.decide(request("Ada", {offered("1", "a.txt", 1)}));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.host->panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    f.queue.present();  // the user asked for it: now it may take focus
    // Checked without a wait: the flag must already be cleared when present() returns.
    EXPECT_FALSE(f.host->panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

// The countdown shows the seconds left, to the person and to assistive technology, and keeps
// counting down as the clock moves on.
TEST(IncomingPanel, TheCountdownShowsTheSecondsLeft) {
    // The request's own expiry runs on the wall clock; the countdown's clock is the test's.
    Timestamp now = wallClockNow();
    ExpiryClock::clock() = [&now] { return now; };
    {
        // The inner scope ends the panel and its countdown before the real clock is put back.
        PanelFixture f;
        auto made = request("Bob", {offered("1", "a.txt", 10)});
        // 65.5 seconds round up to 66, shown as 1:06. Three seconds later 62.5 are left, shown as
        // 1:03, and another 70 put the time 7.5 seconds past the expiry, where the display stays
        // at 0:00.
        made.expiresAt = now + Seconds(65.5);
        f.decide(made);
        ASSERT_TRUE(f.settle());
        auto* countdown = find<QQuickItem>(f.host->panel(), "countdown");
        ASSERT_NE(countdown, nullptr);
        EXPECT_EQ(f.text("countdown").toStdString(), "Declines in 1:06");
        auto* face = QAccessible::queryAccessibleInterface(countdown);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(),
                  "Declines automatically in 66 seconds");
        now += Seconds(3);
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return f.text("countdown") == "Declines in 1:03";
        })) << f.text("countdown").toStdString();
        now += Seconds(70);
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return f.text("countdown") == "Declines in 0:00";
        })) << f.text("countdown").toStdString();
    }
    ExpiryClock::clock() = wallClockNow;
}

// MARK: Screenshots

class IncomingSnapshots : public ::testing::Test {
protected:
    // Holds the countdown clock at one fixed moment, so the seconds in the pictures are the same
    // in each run. The QML written for them lives in a temporary folder that TearDown() removes;
    // the pictures themselves go to "snapshots" under the working directory and remain.
    void SetUp() override {
        // The process id in the name keeps test programs that run side by side out of each other's
        // folder.
        work_ =
            fs::temp_directory_path() / ("tidewick-incoming-shots-" + std::to_string(::getpid()));
        fs::create_directories(work_);
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        installIncomingImageProviders(engine_);
        ExpiryClock::clock() = [] { return timestampFromUnix(1'700'000'000); };
    }
    void TearDown() override {
        // The clock is shared by the whole process; left frozen, it would stop the countdowns of
        // tests that run later.
        ExpiryClock::clock() = wallClockNow;
        fs::remove_all(work_);
    }
    QUrl view(const std::string& name, const std::string& body) {
        const fs::path path = work_ / (name + ".qml");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its URL is returned.
        std::ofstream(path) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << body << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // The card on the panel's paper, at the card's own height.
    void shoot(QObject* card, const std::string& type, const std::string& name) {
        // The QML below looks the card up under this name, so it is set before anything is
        // created. The engine is handed a bare pointer, and the card must live until both pictures
        // are done.
        engine_.rootContext()->setContextProperty(QStringLiteral("snapshotCard"), card);
        const auto url = view(name,
                              "Rectangle {\n property QuillionEnvironment environment\n"
                              " color: DiruzizPalette.paperFill(environment)\n"
                              " Component.onCompleted: { environment.accentLight ="
                              " Brand.accentLight; environment.accentDark = Brand.accentDark }\n " +
                                  type +
                                  " { id: shown; width: 420; environment: parent.environment;"
                                  " card: snapshotCard }\n"
                                  " implicitHeight: shown.implicitHeight\n}");
        // The card is built once just to learn its height, which depends on its content;
        // renderBoth() needs the size in advance.
        QQmlComponent component(&engine_, url);
        std::unique_ptr<QObject> root(component.create());
        auto* item = qobject_cast<QQuickItem*>(root.get());
        // A fatal assertion leaves shoot() only. The calling test carries on with its next
        // picture.
        ASSERT_NE(item, nullptr) << component.errorString().toStdString();
        const double height = item->implicitHeight();
        ASSERT_GT(height, 100);
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, url, QSizeF(420, height), name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        // Equal pictures would mean that the change between light and dark did not reach the card.
        EXPECT_NE(light, dark);
    }
    fs::path work_;
    QQmlEngine engine_;
};

TEST_F(IncomingSnapshots, PanelCardsAndMediaRows) {
    const auto now = timestampFromUnix(1'700'000'000);
    // left counts from the frozen clock, so 57.5 shows as 0:58 and 4.2 as 0:05. The card is armed
    // by hand because no host does it here.
    auto make = [&](std::vector<IncomingRequest::File> files, double left) {
        auto r = request("Ada's Pixel", std::move(files));
        r.expiresAt = now + Seconds(left);
        auto card = std::make_unique<IncomingRequestCard>(r, true);
        card->arm();
        return card;
    };
    auto one = make(
        {offered("1", "holiday.jpg", 2'400'000, "image/jpeg", pictureURL(QColor(80, 140, 200)))},
        57.5);
    shoot(one.get(), "IncomingRequestView", "incoming-one-file");

    std::vector<IncomingRequest::File> twelve;
    const char* names[] = {"IMG_2041.HEIC", "IMG_2041.MOV",
                           "report.pdf",    "notes.txt",
                           "song.mp3",      "clip.mp4",
                           "archive.zip",   "slides.odp",
                           "budget.ods",    "a very long file name that goes on.docx",
                           "script.sh",     "photo.png"};
    // Sizes grow from 937,000 bytes to 11,244,000, and only the last file has a preview, so the
    // picture shows both kinds of tile. Twelve files are also more than the eight that fit without
    // scrolling.
    for (int i = 0; i < 12; ++i)
        twelve.push_back(
            offered(std::to_string(i), names[i], 1000LL * (i + 1) * 937, "application/octet-stream",
                    i == 11 ? std::optional(pictureURL(QColor(200, 120, 60))) : std::nullopt));
    auto many = make(twelve, 42);
    many->toggle(2);
    many->toggle(4);
    shoot(many.get(), "IncomingRequestView", "incoming-twelve-files");

    auto folder = make(
        {offered("1", "Trip/day1/beach.jpg", 3'100'000), offered("2", "Trip/day1/notes.txt", 1200),
         offered("3", "Trip/day2/hike.mov", 48'000'000)},
        50);
    shoot(folder.get(), "IncomingRequestView", "incoming-folder");

    auto ending = make({offered("1", "contract.pdf", 180'000)}, 4.2);
    shoot(ending.get(), "IncomingRequestView", "incoming-countdown-ending");

    TransferPeer peer{"FP", "Ada's Pixel", std::nullopt, LSDeviceType::mobile, "h"};
    // The expiry at the end makes this a request with a countdown. The card after it passes
    // nullopt and is a plain message.
    TextMessageCard textRequest("Dinner at 8? Bring the <b>blue</b> bowl <img src=x>.", peer, true,
                                now + Seconds(31));
    textRequest.arm();
    shoot(&textRequest, "TextMessageView", "incoming-text-request");
    TextMessageCard linkCard("https://example.org/recipes/lemon-tart", peer, false, std::nullopt);
    linkCard.arm();
    shoot(&linkCard, "TextMessageView", "incoming-text-card");

    // The media rule rows, with the import rule (and so the trash toggle).
    UserDefaults defaults(work_ / "defaults.json");
    MediaReceivePreferences preferences(defaults);
    preferences.setRule(MediaReceiveRule::importIntoPhotos);
    // shared() is one object for the whole process, so this change outlives the test unless it is
    // set again at the end.
    MediaReceivePreferences::shared().setRule(MediaReceiveRule::importIntoPhotos);
    const auto rowsURL =
        view("rows",
             "Rectangle {\n property QuillionEnvironment environment\n"
             " color: environment.windowBackground\n"
             " implicitHeight: rows.implicitHeight + 40\n"
             " MediaRuleRows { id: rows; x: 20; y: 20; width: 480;"
             " environment: parent.environment; tint: DiruzizPalette.brandDeep }\n}");
    const fs::path shots = fs::current_path() / "snapshots";
    QuillionSnapshot::renderBoth(engine_, rowsURL, QSizeF(520, 130), "media-rule-rows", shots);
    EXPECT_FALSE(
        QImage(QString::fromStdString((shots / "media-rule-rows-light.png").string())).isNull());
    // Keeps the import rule from carrying over into tests that run later in the same process.
    MediaReceivePreferences::shared().setRule(MediaReceiveRule::justSave);
}

}  // namespace
}  // namespace tidewick::app
