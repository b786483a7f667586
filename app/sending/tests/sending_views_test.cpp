// The sending interface's windows over a model with an engine on recording transports: the
// send-text panel (prefill, choice, limits, one panel), the send picker (choice, cleanup, a second
// picker, what reaches the engine), the tray bar's presenter, and screenshots of each view.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "app/core/menu_commands.h"
#include "app/core/url_handler.h"
#include "app/core/window_coordinator.h"
#include "app/sending/send_picker.h"
#include "app/sending/send_text_panel.h"
#include "app/sending/send_tray.h"
#include "app/sending/send_tray_bar.h"
#include "app/sending/sending_interface.h"
#include "app/sending/tests/sending_test_support.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::boardPeer;

struct ViewsFixture : testing::SendingFixture {
    QQmlEngine engine;
    QMimeData clipboard;
    explicit ViewsFixture(bool running = true) : SendingFixture(running) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
};

// MARK: Send text

TEST(SendTextPanelView, PrefillChoiceLimitsAndOnePanel) {
    ViewsFixture f;
    const auto ada = boardPeer("a", "Ada"), bo = boardPeer("b", "Bo"), cy = boardPeer("c", "Cy");
    f.publish({ada, bo});
    SendTextPanels panels(f.engine, [&] { return &f.clipboard; });

    // A word with spaces around it comes in exactly; two devices and no focus: nobody chosen.
    f.clipboard.setText(QStringLiteral("  word  "));
    panels.present(*f.model, std::nullopt);
    ASSERT_NE(panels.panel(), nullptr);
    auto* panel = panels.presenter();
    EXPECT_EQ(panel->text(), "  word  ");
    EXPECT_FALSE(panel->placeholderVisible());
    EXPECT_FALSE(panel->sendEnabled());
    EXPECT_EQ(panels.panel()->title(), "Send Text");
    EXPECT_EQ(panels.panel()->width(), 440);
    // The clipboard's text comes selected: what is typed replaces it.
    auto* editor =
        testing::visualChild(panels.panel()->contentItem(), QStringLiteral("sendTextEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return editor->property("selectedText").toString() == "  word  "; }, 5));

    // Opening again keeps the open panel with its text and choice.
    panel->toggle("b");
    f.clipboard.setText(QStringLiteral("other"));
    panels.present(*f.model, std::vector<Peer>{ada});
    EXPECT_EQ(panels.presenter(), panel);
    EXPECT_EQ(panel->text(), "  word  ");
    EXPECT_EQ(panel->selection().ids(), std::vector<std::string>{"b"});

    // Blank text: no send; limits by UTF-8 bytes.
    panel->setText(QStringLiteral(" \n "));
    EXPECT_FALSE(panel->placeholderVisible());
    EXPECT_FALSE(panel->sendEnabled());
    panel->setText(QString(65'536, QLatin1Char('a')));
    EXPECT_FALSE(panel->showsLongNote());
    panel->setText(QString(65'537, QLatin1Char('a')));
    EXPECT_TRUE(panel->showsLongNote());
    panel->setText(QString(21'846, QChar(0x20AC)));
    EXPECT_TRUE(panel->showsLongNote());
    panel->setText(QString());
    EXPECT_TRUE(panel->placeholderVisible());

    // Titles count only the chosen devices nearby; one that leaves stays unchosen when it
    // comes back.
    panel->setText(QStringLiteral("hello"));
    panel->toggle("a");
    panel->toggle("c");
    EXPECT_EQ(panel->selection().ids(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(panel->sendTitle(), "Send to 2");
    f.publish({ada, cy});
    EXPECT_EQ(panel->selection().ids(), (std::vector<std::string>{"a", "c"}));
    f.publish({ada, bo, cy});
    EXPECT_EQ(panel->selection().ids(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(panel->sendTitle(), "Send to 2");
    f.publish({ada, bo});
    EXPECT_EQ(panel->sendTitle(), "Send");

    // Send: as typed, to the chosen devices in order, then the panel is gone; the next one
    // starts from the clipboard.
    f.publish({ada, bo, cy});
    panel->toggle("c");
    panel->setText(QStringLiteral("  as typed "));
    panel->send();
    EXPECT_EQ(f.sends->settled(2),
              (std::vector<std::string>{"text Ada   as typed ", "text Cy   as typed "}));
    ASSERT_TRUE(testing::processEventsUntil([&] { return panels.panel() == nullptr; }));
    panels.present(*f.model, std::vector<Peer>{cy, cy});
    EXPECT_EQ(panels.presenter()->text(), "other");
    EXPECT_EQ(panels.presenter()->selection().ids(), std::vector<std::string>{"c"});
    panels.close();

    // The preferred device: the only one nearby. Only spaces on the clipboard: empty editor,
    // unless a web address comes with them.
    f.publish({bo});
    f.clipboard.setText(QStringLiteral("   "));
    panels.present(*f.model, std::nullopt);
    EXPECT_EQ(panels.presenter()->text(), "");
    EXPECT_EQ(panels.presenter()->selection().ids(), std::vector<std::string>{"b"});
    panels.close();
    f.clipboard.clear();
    f.clipboard.setUrls({QUrl(QStringLiteral("https://example.org/a b"))});
    panels.present(*f.model, std::vector<Peer>{});
    EXPECT_EQ(panels.presenter()->text(), "https://example.org/a%20b");
    EXPECT_TRUE(panels.presenter()->selection().isEmpty());
    // Closing with the window's own close button forgets the panel.
    panels.panel()->close();
    ASSERT_TRUE(testing::processEventsUntil([&] { return panels.panel() == nullptr; }));
    EXPECT_TRUE(f.sends->taken().empty());
}

// The window is as tall as its card with the card's margins, when it opens and as the text and
// the recipients grow and shrink: nothing of the card is cut off at the bottom.
TEST(SendTextPanelView, TheWindowHoldsTheWholeCard) {
    ViewsFixture f;
    f.publish({boardPeer("a", "Ada"), boardPeer("b", "Bo")});
    f.clipboard.setText(QStringLiteral("short"));
    SendTextPanels panels(f.engine, [&] { return &f.clipboard; });
    panels.present(*f.model, std::nullopt);
    auto* window = panels.panel();
    ASSERT_NE(window, nullptr);
    window->show();
    auto* dock = testing::visualChild(window->contentItem(), QStringLiteral("dockPanel"));
    ASSERT_NE(dock, nullptr);
    // The size hints always admit the window's height: a window manager holds a window to the
    // hints it has, so a height set before the hints that allow it is refused for good.
    std::vector<std::string> refused;
    auto checkHints = [&] {
        if (window->height() < window->minimumHeight() ||
            window->height() > window->maximumHeight())
            refused.push_back(std::to_string(window->minimumHeight()) +
                              " <= " + std::to_string(window->height()) +
                              " <= " + std::to_string(window->maximumHeight()));
    };
    QObject::connect(window, &QWindow::heightChanged, checkHints);
    QObject::connect(window, &QWindow::minimumHeightChanged, checkHints);
    QObject::connect(window, &QWindow::maximumHeightChanged, checkHints);
    auto holdsCard = [&] {
        const double bottom = dock->mapToScene(QPointF(0, dock->height())).y();
        return window->height() >= std::ceil(bottom + 20) && window->height() <= bottom + 21;
    };
    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"opened", [] {}},
        {"many lines", [&] { panels.presenter()->setText(QString(30, QLatin1Char('\n'))); }},
        {"many devices",
         [&] {
             std::vector<Peer> peers;
             for (char c = 'a'; c <= 'p'; ++c)
                 peers.push_back(boardPeer(std::string(1, c), "Device " + std::string(1, c)));
             f.publish(peers);
         }},
        {"short again", [&] { panels.presenter()->setText(QStringLiteral("hi")); }},
        {"no devices", [&] { f.publish({}); }},
    };
    // Each step changes the card's height; the window follows it.
    int last = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_TRUE(
            testing::processEventsUntil([&] { return window->height() != last && holdsCard(); }, 5))
            << window->height() << " for a card ending at "
            << dock->mapToScene(QPointF(0, dock->height())).y();
        last = window->height();
    }
    EXPECT_EQ(window->width(), 440);
    EXPECT_TRUE(refused.empty()) << refused.size() << " times, first " << refused.front();
    panels.close();
}

// The rules without the window: a 10 MB text is slow to lay out in an editor under the
// sanitizers, and the panel's rules are the presenter's.
TEST(SendTextPanelView, TenMegabytesGoAsOneTextAndAnEmptyTextNever) {
    ViewsFixture f;
    f.publish({boardPeer("a", "Ada")});
    int closed = 0;
    SendTextPanel panel(*f.model, "", RecipientSelection({"a"}), [&] { ++closed; });
    EXPECT_TRUE(panel.placeholderVisible());
    panel.send();  // empty: nothing
    EXPECT_EQ(closed, 0);
    panel.setText(QString(10 << 20, QLatin1Char('x')));
    EXPECT_TRUE(panel.showsLongNote());
    EXPECT_TRUE(panel.sendEnabled());
    panel.send();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(f.sends->settled(1), std::vector<std::string>{"text Ada xxxxxxxxxxxxxxxxxxxx"});
    // The send's answer comes back to the main thread after it was recorded: let it arrive
    // before the engine stops, so that nothing is left waiting with the text.
    testing::processEventsUntil([] { return false; }, 1);
}

TEST(SendTextPanelView, WithoutARunningEngineThePanelStaysAndSaysWhy) {
    ViewsFixture f(false);
    f.publish({boardPeer("a", "Ada")});
    f.clipboard.setText(QStringLiteral("hi"));
    SendTextPanels panels(f.engine, [&] { return &f.clipboard; });
    panels.present(*f.model, std::nullopt);
    ASSERT_NE(panels.presenter(), nullptr);
    EXPECT_TRUE(panels.presenter()->sendEnabled());
    panels.presenter()->send();
    QCoreApplication::processEvents();
    EXPECT_NE(panels.panel(), nullptr);
    EXPECT_EQ(panels.presenter()->text(), "hi");
    EXPECT_EQ(f.alerts->shown,
              std::vector<std::string>{"Couldn't send to Ada | Open Tidewick once and allow it to "
                                       "find devices on your network."});
}

// MARK: Send picker

struct RecordingDelivery final : PickerDelivery {
    void sendFiles(std::vector<fs::path> files, Peer peer,
                   std::function<void(std::exception_ptr, Uuid)> done) override {
        calls.push_back("files " + peer.alias + " " + std::to_string(files.size()));
        if (peer.alias == "Offline")
            done(std::make_exception_ptr(TransportError::other("unreachable")), Uuid());
        else
            done(nullptr, Uuid::random());
    }
    void sendText(std::string text, Peer peer,
                  std::function<void(std::exception_ptr)> done) override {
        calls.push_back("text " + peer.alias + " " + text);
        done(peer.alias == "Offline" ? std::make_exception_ptr(TransportError::other("unreachable"))
                                     : nullptr);
    }
    void registerCleanup(fs::path item, Uuid) override { cleanups.push_back(item); }
    std::vector<std::string> calls;
    std::vector<fs::path> cleanups;
};

struct PickerFixture : ViewsFixture {
    std::shared_ptr<RecordingDelivery> delivery = std::make_shared<RecordingDelivery>();
    SendPickerPanels pickers{engine, *model, delivery};
    fs::path staged(const std::string& name) {
        const auto item = folder.path() / name;
        fs::create_directories(item);
        std::ofstream(item / "x.txt") << "x";
        return item;
    }
};

TEST(SendPickerPanel, ChoosesSendsAndCleansUpAsTheCloseSays) {
    PickerFixture f;
    const auto ada = boardPeer("AAAA1111", "Ada"), bo = boardPeer("BBBB2222", "Bo");
    SendPickerRequest files{{f.folder.path() / "a.txt", f.folder.path() / "b.txt"}, {}, {}};

    // Nobody nearby: nothing selected, "Send" off; the one that turns up is selected.
    f.pickers.present(files);
    ASSERT_NE(f.pickers.view(), nullptr);
    EXPECT_FALSE(f.pickers.view()->sendEnabled());
    EXPECT_EQ(f.pickers.view()->titleText(), "Send 2 files to\u2026");
    EXPECT_EQ(f.pickers.panel()->title(), "Send 2 files");
    f.publish({ada});
    EXPECT_EQ(f.pickers.view()->selectionText(), "AAAA1111");
    // The selected device leaves among two others: "Send" off until it returns.
    f.publish({bo, boardPeer("CCCC", "Cy")});
    EXPECT_FALSE(f.pickers.view()->sendEnabled());
    f.publish({ada, bo});
    EXPECT_TRUE(f.pickers.view()->sendEnabled());
    EXPECT_EQ(f.pickers.view()->listHeight(), 88);

    // Escape / Cancel: an unsent picker deletes its staged item; a second picker closes the first.
    const auto first = f.staged("first"), second = f.staged("second");
    f.pickers.present(files, first);
    f.pickers.present(files, second);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    f.pickers.view()->cancel();
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.pickers.panel() == nullptr; }));
    EXPECT_FALSE(fs::exists(second));

    // Sent files: the panel closes at once, the item waits for the transfer.
    const auto third = f.staged("third");
    f.pickers.present(files, third);
    // Opening asks the engine to search again, which here finds nobody: the devices come back.
    testing::processEventsUntil([&] { return false; }, 1);
    f.publish({ada, bo});
    f.pickers.view()->sendToFirst("BBBB2222");
    EXPECT_EQ(f.pickers.panel(), nullptr);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !f.delivery->calls.empty(); }));
    EXPECT_EQ(f.delivery->calls, std::vector<std::string>{"files Bo 2"});
    EXPECT_TRUE(fs::exists(third));
    EXPECT_EQ(f.delivery->cleanups, std::vector<fs::path>{third});
    EXPECT_TRUE(f.alerts->shown.empty());
}

// Only a link, which a web page can open, leaves the choice of device to the person.
TEST(SendPickerPanel, SelectsForEveryRequestButALink) {
    using Source = SendPickerRequest::Source;
    struct Row {
        Source source;
        std::optional<std::string> device;
        std::vector<Peer> nearby;
        std::string selected;
    };
    const auto ada = boardPeer("AAAA1111", "Ada"), bo = boardPeer("BBBB2222", "Bo");
    const Row rows[] = {
        {Source::application, std::nullopt, {ada}, "AAAA1111"},
        {Source::outside, std::nullopt, {ada}, "AAAA1111"},
        {Source::handoff, std::nullopt, {ada}, "AAAA1111"},
        {Source::link, std::nullopt, {ada}, ""},
        {Source::outside, "Bo", {ada, bo}, "BBBB2222"},
        {Source::outside, std::nullopt, {ada, bo}, ""},
        {Source::link, "Bo", {ada, bo}, ""},
    };
    for (const auto& row : rows) {
        PickerFixture f;
        const auto file = f.folder.path() / "a.txt";
        std::ofstream(file) << "a";
        f.pickers.present(SendPickerRequest{{file}, {}, row.device, row.source});
        ASSERT_NE(f.pickers.view(), nullptr);
        f.publish(row.nearby);
        EXPECT_EQ(f.pickers.view()->selectionText().toStdString(), row.selected)
            << static_cast<int>(row.source) << " " << row.device.value_or("-");
    }
}

TEST(SendPickerPanel, RequestsFromOtherProgramsWaitTheirTurn) {
    PickerFixture f;
    const auto ada = boardPeer("AAAA1111", "Ada");
    // Opening a picker asks the engine to search again, which here finds nobody: Ada comes back.
    auto sendToAda = [&] {
        testing::processEventsUntil([&] { return false; }, 1);
        f.publish({ada});
        f.pickers.view()->sendToFirst("AAAA1111");
    };
    const SendPickerRequest first{{f.folder.path() / "a.txt"}, {}, {}};
    const SendPickerRequest second{{f.folder.path() / "b.txt", f.folder.path() / "c.txt"}, {}, {}};
    const SendPickerRequest third{{}, std::string("hello"), {}};
    // Each with its staged copies, which wait with it.
    const auto firstCopies = f.staged("first"), secondCopies = f.staged("second"),
               thirdCopies = f.staged("third");
    f.pickers.enqueue(first, firstCopies);
    f.pickers.enqueue(second, secondCopies);
    f.pickers.enqueue(third, thirdCopies);
    // One at a time, in the order they came; none is lost when the one before is cancelled or sent.
    ASSERT_NE(f.pickers.view(), nullptr);
    EXPECT_EQ(f.pickers.panel()->title(), "Send 1 file");
    f.pickers.view()->cancel();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return f.pickers.panel() && f.pickers.panel()->title() == "Send 2 files"; }));
    EXPECT_FALSE(fs::exists(firstCopies));
    EXPECT_TRUE(fs::exists(secondCopies));
    EXPECT_TRUE(fs::exists(thirdCopies));
    sendToAda();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return f.delivery->calls.size() == 1 && f.pickers.view() != nullptr; }));
    EXPECT_EQ(f.delivery->calls[0], "files Ada 2");
    EXPECT_EQ(f.delivery->cleanups, std::vector<fs::path>{secondCopies});
    sendToAda();
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.delivery->calls.size() == 2; }));
    EXPECT_EQ(f.delivery->calls[1], "text Ada hello");
    EXPECT_FALSE(fs::exists(thirdCopies));
    EXPECT_EQ(f.pickers.panel(), nullptr);
}

TEST(SendPickerPanel, StagedCopiesOfRequestsNeverShownAreDeleted) {
    PickerFixture f;
    const SendPickerRequest request{{f.folder.path() / "a.txt"}, {}, {}};
    const auto shown = f.staged("shown"), waiting = f.staged("waiting");
    {
        SendPickerPanels panels{f.engine, *f.model, f.delivery};
        panels.enqueue(request, shown);
        panels.enqueue(request, waiting);
        EXPECT_TRUE(fs::exists(shown));
        EXPECT_TRUE(fs::exists(waiting));
    }
    EXPECT_FALSE(fs::exists(shown));
    EXPECT_FALSE(fs::exists(waiting));
    // Before set-up no picker opens: the copies go at once.
    f.model->setDiscoveryIntroduced(false);
    const auto unset = f.staged("unset");
    f.pickers.enqueue(request, unset);
    EXPECT_EQ(f.pickers.panel(), nullptr);
    EXPECT_FALSE(fs::exists(unset));
}

TEST(SendPickerPanel, DeliveryOutcomes) {
    PickerFixture f;
    const auto ada = boardPeer("AAAA1111", "Ada"), offline = boardPeer("OOOO", "Offline");
    f.publish({ada, offline});
    struct Row {
        const char* name;
        SendPickerRequest request;
        Peer peer;
        std::string call;
        std::string alert;
        bool cleanupKept;
    };
    const std::vector<Row> rows = {
        {"a text", {{}, std::string("  hi  "), {}}, ada, "text Ada   hi  ", "", false},
        {"a blank text",
         {{}, std::string(" \n "), {}},
         ada,
         "",
         "Couldn't send to Ada | There's nothing to send.",
         true},
        {"a text that fails",
         {{}, std::string("hi"), {}},
         offline,
         "text Offline hi",
         "Couldn't send to Offline | unreachable",
         true},
        {"files that fail",
         {{"/x/a"}, {}, {}},
         offline,
         "files Offline 1",
         "Couldn't send to Offline | unreachable",
         false},
        {"files and a text: the files",
         {{"/x/a"}, std::string("t"), {}},
         ada,
         "files Ada 1",
         "",
         true},
    };
    for (const auto& row : rows) {
        const auto item = f.staged(std::string("item-") + std::to_string(&row - rows.data()));
        f.delivery->calls.clear();
        f.alerts->shown.clear();
        f.pickers.deliver(row.request, row.peer, item);
        EXPECT_EQ(f.delivery->calls, row.call.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{row.call})
            << row.name;
        EXPECT_EQ(f.alerts->shown, row.alert.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{row.alert})
            << row.name;
        EXPECT_EQ(fs::exists(item), row.cleanupKept) << row.name;
    }
    // Not set up: an alert, nothing sent, the item kept.
    f.model->setDiscoveryIntroduced(false);
    f.delivery->calls.clear();
    f.alerts->shown.clear();
    const auto item = f.staged("not-set-up");
    f.pickers.deliver({{"/x/a"}, {}, {}}, ada, item);
    EXPECT_TRUE(f.delivery->calls.empty());
    EXPECT_EQ(f.alerts->shown,
              std::vector<std::string>{"Couldn't send to Ada | Open Tidewick once "
                                       "and allow it to find devices on your network."});
    EXPECT_TRUE(fs::exists(item));
    f.pickers.present({{"/x/a"}, {}, {}}, item);
    EXPECT_EQ(f.pickers.panel(), nullptr);
    EXPECT_EQ(f.alerts->shown.back(),
              "Finish setting up Tidewick first | Open the Tidewick window and allow it to find "
              "devices on your network.");
}

TEST(SendPickerPanel, PickFilesOpensThePickerWithTheChosenFiles) {
    PickerFixture f;
    const auto a = f.folder.path() / "a.txt";
    std::ofstream(a) << "a";
    const auto fifo = f.folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto locked = f.folder.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::none);
    // Only a user whom permissions bind is kept out of the folder.
    const bool bound = ::geteuid() != 0;
    f.chooser->picked = {a, fifo, locked};
    pickFilesForPicker(*f.chooser, f.pickers);
    ASSERT_NE(f.pickers.view(), nullptr);
    const auto expected = bound ? std::vector<fs::path>{a} : std::vector<fs::path>{a, locked};
    EXPECT_EQ(f.pickers.view()->request().files, expected);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(f.chooser->requests, std::vector<QString>{"Choose files or folders to send."});
    f.pickers.close();
    f.chooser->picked = {fifo};
    pickFilesForPicker(*f.chooser, f.pickers);
    EXPECT_EQ(f.pickers.view(), nullptr);
    EXPECT_EQ(f.alerts->shown.back(),
              "Nothing to send | The files to send don't exist or can't be read.");
}

// MARK: Tray bar

TEST(SendTrayBarView, FollowsTheTrayAndPrunesWhenDevicesChange) {
    testing::SendingFixture f;
    const auto ada = boardPeer("a", "Ada"), bo = boardPeer("b", "Bo");
    SendTray tray;
    SendTrayBarPresenter bar;
    bar.setTray(&tray);
    bar.setAppModel(f.model.get());
    EXPECT_FALSE(bar.shown());
    tray.setContent(SendTray::Content::ofFiles({"/x/a", "/x/b"}));
    EXPECT_TRUE(bar.shown());
    EXPECT_EQ(bar.recipientLine(), "Waiting for devices nearby");
    EXPECT_EQ(bar.thumbnailSymbol(), "doc.on.doc");
    EXPECT_EQ(bar.accessibleLabel(), "Ready to send: 2 files");
    f.publish({ada, bo});
    tray.toggleRecipient("b");
    tray.toggleRecipient("a");
    EXPECT_EQ(bar.recipientLine(), "To Bo and Ada");
    EXPECT_EQ(bar.sendTitle(), "Send to 2");
    f.publish({ada});
    EXPECT_EQ(tray.recipients().ids(), std::vector<std::string>{"a"});
    f.publish({ada, bo});
    EXPECT_EQ(bar.recipientLine(), "To Ada");
    bar.send();
    EXPECT_EQ(f.sends->settled(1), std::vector<std::string>{"files Ada a b"});
    EXPECT_FALSE(bar.shown());
    tray.setContent(SendTray::Content::ofText("x"));
    bar.clear();
    EXPECT_TRUE(tray.isEmpty());

    // A pasted picture's preview: at scale 2 at most 72 pixels on its longer side.
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const auto file = f.folder.path() / "p.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
    bar.setDisplayScale(2);
    tray.setContent(SendTray::Content::ofImage(file));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !bar.preview().isNull(); }));
    EXPECT_EQ(bar.preview().size(), QSize(72, 54));
    EXPECT_EQ(bar.thumbnailKind(), "preview");
}

// The bar comes in from the top edge while it fades in and leaves the same way, with the smooth
// spring; under reduce motion it shows and hides at once.
TEST(SendTrayBarView, MovesInAndFadesUnlessMotionIsReduced) {
    ViewsFixture f;
    auto& tray = SendTray::shared();
    tray.clear();
    f.engine.rootContext()->setContextProperty(QStringLiteral("barModel"), f.model.get());
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        QQmlComponent component(&f.engine);
        component.setData(QByteArray("import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                                     "SendTrayBar { width: 720; appModel: barModel; environment: "
                                     "QuillionEnvironment { reduceMotion: ") +
                              (reduce ? "true" : "false") + " } }",
                          QUrl(QStringLiteral("qrc:/bar.qml")));
        std::unique_ptr<QObject> made(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        auto* bar = qobject_cast<QQuickItem*>(made.get());
        auto* panel = bar->findChild<QQuickItem*>(QStringLiteral("trayBarPanel"));
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(bar->isVisible());
        const double full = panel->height() + 16;

        tray.setContent(SendTray::Content::ofFiles({"/x/a.txt"}));
        if (reduce) {
            EXPECT_TRUE(bar->isVisible());
            EXPECT_DOUBLE_EQ(bar->opacity(), 1);
            EXPECT_DOUBLE_EQ(bar->implicitHeight(), full);
        } else {
            // Part of the way in: above its place, partly faded, not yet at its full height.
            ASSERT_TRUE(testing::processEventsUntil([&] {
                const double reveal = bar->property("reveal").toDouble();
                return reveal > 0.05 && reveal < 0.8;
            }));
            EXPECT_TRUE(bar->isVisible());
            EXPECT_LT(bar->opacity(), 1);
            EXPECT_LT(panel->y(), 16);
            EXPECT_LT(bar->implicitHeight(), full);
        }
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return bar->property("reveal").toDouble() == 1; }, 5));
        EXPECT_DOUBLE_EQ(panel->y(), 16);
        EXPECT_DOUBLE_EQ(bar->opacity(), 1);

        tray.clear();
        // Leaving: still on screen while it fades and moves up, unless motion is reduced.
        EXPECT_EQ(bar->isVisible(), !reduce);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !bar->isVisible(); }, 5));
        EXPECT_DOUBLE_EQ(bar->implicitHeight(), 0);
    }
}

// MARK: Screenshots

class SendingSnapshots : public ::testing::Test {
protected:
    void SetUp() override {
        f_ = std::make_unique<ViewsFixture>();
        work_ = f_->folder.path() / "qml";
        fs::create_directories(work_);
    }
    QUrl view(const std::string& name, const std::string& body) {
        const fs::path path = work_ / (name + ".qml");
        std::ofstream(path) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << "Rectangle {\n property QuillionEnvironment environment\n"
                            << " color: DiruzizPalette.paperFill(environment)\n"
                            << " Component.onCompleted: { environment.accentLight ="
                               " Brand.accentLight; environment.accentDark = Brand.accentDark }\n"
                            << body << "\n}\n";
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    void shoot(const std::string& name, const std::string& body, QSizeF size) {
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(f_->engine, view(name, body), size, name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        EXPECT_NE(light, dark) << name;
    }
    std::unique_ptr<ViewsFixture> f_;
    fs::path work_;
};

TEST_F(SendingSnapshots, TrayBarPickerTextPanelAndDropTarget) {
    auto& f = *f_;
    std::vector<Peer> peers = {
        boardPeer("a", "Ada's MacBook Pro", "MacBook Pro", LSDeviceType::desktop),
        boardPeer("b", "Bo's Pixel 8", "Pixel 8"),
        boardPeer("c", "Living-room computer with a very long name indeed", std::nullopt,
                  LSDeviceType::desktop),
        boardPeer("d", "Dee", "iPad"), boardPeer("e", "Eve's phone")};
    // After the engine's first search, which finds nobody here.
    testing::processEventsUntil([&] { return false; }, 1);
    f.publish(peers);
    f.engine.rootContext()->setContextProperty(QStringLiteral("shotModel"), f.model.get());
    auto& tray = SendTray::shared();
    const std::string bar =
        " SendTrayBar { width: 720; environment: parent.environment; appModel: shotModel }";

    tray.clear();
    tray.setContent(SendTray::Content::ofFiles({"/home/ada/Documents/Quarterly report 2026.pdf"}));
    tray.toggleRecipient("a");
    shoot("send-tray-bar-1", bar, {720, 92});
    tray.setContent(SendTray::Content::ofFiles({"/x/a.jpg", "/x/b.jpg", "/x/c.jpg"}));
    tray.toggleRecipient("b");
    shoot("send-tray-bar-3", bar, {720, 92});
    std::vector<fs::path> fifty;
    for (int i = 0; i < 50; ++i)
        fifty.push_back("/x/photo-" + std::to_string(i) + ".heic");
    tray.setContent(SendTray::Content::ofFiles(fifty));
    tray.toggleRecipient("c");
    tray.toggleRecipient("d");
    shoot("send-tray-bar-50", bar, {720, 92});
    tray.clear();

    SendPickerView picker(
        *f.model, {{"/x/Holiday.mov", "/x/b.jpg", "/x/c.jpg", "/x/d.jpg"}, {}, {}}, [](Peer) {},
        [] {});
    picker.select("b");
    f.engine.rootContext()->setContextProperty(QStringLiteral("shotPicker"), &picker);
    shoot("send-picker",
          " SendPickerContent { width: 320; environment: parent.environment; picker: shotPicker }",
          {320, 330});

    SendTextPanel text(*f.model, "Dinner at eight? https://example.org/menu",
                       RecipientSelection({"a", "d"}), [] {});
    f.engine.rootContext()->setContextProperty(QStringLiteral("shotText"), &text);
    shoot("send-text-panel",
          " SendTextView { width: 440; environment: parent.environment; panel: shotText }",
          {440, 330});

    shoot("device-drop-target",
          " DeviceCard { x: 40; y: 30; width: 150; height: 150; environment: parent.environment;"
          " alias: \"Ada's MacBook Pro\"; platformLabel: \"MacBook Pro\"; symbolName: "
          "\"laptopcomputer\";"
          " targeted: true; dragCount: 3 }",
          {230, 210});
}

}  // namespace
}  // namespace tidewick::app

namespace tidewick::app {
namespace {

// The running application's wiring: a send link, file arguments and Pick Files… open the picker
// with their files; Ctrl+V in the main window fills the tray; the menu's Send Text opens the panel.
TEST(SendingInterfaceWiring, LinksArgumentsPickFilesPasteAndSendText) {
    ViewsFixture f;
    const auto a = f.folder.path() / "a b.txt", b = f.folder.path() / "b.txt";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    QQuickWindow main;
    main.resize(300, 200);
    TidewickCommands commands(*f.model, WindowCoordinator::shared());
    auto sending = installSendingInterface(f.engine, *f.model, main, commands);
    sending->chooser = f.chooser;
    TidewickURLHandling urls;
    urls.presentSendPicker = [&](SendPickerRequest request) {
        sending->presentSendPicker(std::move(request));
    };
    auto pickedFiles = [&] {
        return sending->pickers->view() ? sending->pickers->view()->request().files
                                        : std::vector<fs::path>{};
    };

    urls.handle("tidewick://send?device=Ada&path=" +
                QUrl::toPercentEncoding(QString::fromStdString(a.string())).toStdString());
    EXPECT_EQ(pickedFiles(), std::vector<fs::path>{a});
    EXPECT_EQ(sending->pickers->view()->request().device, std::optional<std::string>("Ada"));
    // The device a link names is not chosen for the person, even as the only one nearby, and
    // every item shows in full.
    f.publish({boardPeer("AAAA1111", "Ada")});
    EXPECT_EQ(sending->pickers->view()->selectionText(), "");
    EXPECT_EQ(sending->pickers->view()->itemPaths(),
              QStringList{QString::fromStdString(a.string())});
    urls.handleArguments({QStringLiteral("b.txt"), QString::fromStdString(a.string())},
                         QString::fromStdString(f.folder.path().string()));
    EXPECT_EQ(pickedFiles(), (std::vector<fs::path>{b, a}));
    // The person's own hand-off: the only device nearby is selected, one Return away.
    EXPECT_EQ(sending->pickers->view()->selectionText(), "AAAA1111");
    f.chooser->picked = {b};
    commands.pickFiles();
    EXPECT_EQ(pickedFiles(), std::vector<fs::path>{b});
    sending->pickers->close();

    // Ctrl+V on the window: the clipboard's files land in the tray.
    auto& tray = SendTray::shared();
    tray.clear();
    auto* copied = new QMimeData;
    copied->setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string()))});
    QGuiApplication::clipboard()->setMimeData(copied);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
    QCoreApplication::sendEvent(&main, &press);
    ASSERT_FALSE(tray.isEmpty());
    EXPECT_EQ(tray.content()->files, std::vector<fs::path>{a});
    // A sheet on the window: the paste is left alone.
    tray.clear();
    f.model->sheet = AppModel::Sheet::addByAddress;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
    QCoreApplication::sendEvent(&main, &again);
    EXPECT_TRUE(tray.isEmpty());
    f.model->sheet.reset();

    ASSERT_TRUE(commands.presentSendTextPanel);
    commands.presentSendTextPanel();
    EXPECT_NE(sending->textPanels->panel(), nullptr);
    sending->textPanels->close();
}

}  // namespace
}  // namespace tidewick::app
