// The sending interface's plain rules: the chip flow, the tray bar's and the picker's texts, the
// picker's choice of device, which key is a paste for the tray, and the drop loader's order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <thread>

#include "app/core/tests/core_test_support.h"
#include "app/sending/device_drop_target.h"
#include "app/sending/paste_monitor.h"
#include "app/sending/recipient_chips.h"
#include "app/sending/send_picker.h"
#include "app/sending/send_text_panel.h"
#include "app/sending/send_tray_bar.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Builds the least a peer needs for these rules: who it is, what it is called and where it is. The
// default host does for tests that never match by address; the picker's choice test gives each
// peer its own, because there a suggestion may name a host.
Peer rulesPeer(const std::string& fingerprint, const std::string& alias,
               const std::string& host = "192.168.1.9") {
    Peer peer;
    peer.fingerprint = fingerprint;
    peer.alias = alias;
    peer.host = host;
    return peer;
}

// Every row is laid out with a gap of 6 both between chips and between lines. The expected sizes
// are whole numbers, which a double holds exactly, so plain equality is enough.
TEST(ChipFlow, WrapsLeftAlignedLinesAndReportsTheSizeItNeeds) {
    struct Row {
        const char* name;
        std::vector<ChipSize> chips;
        // No value means that no width was proposed, which is a different case from a width of 0:
        // the first breaks lines at 400, the second puts each chip on its own line.
        std::optional<double> width;
        std::vector<ChipSize> origins;
        ChipSize size;
    };
    const std::vector<ChipSize> three(3, {80, 24});
    // In 200, two chips take 80 + 6 + 80 = 166 and a third would need 252, so it moves to y = 24 +
    // 6 = 30 and the total height is 54. Without a width, four chips take 338 and a fifth would
    // need 424, past 400. A chip wider than the line is not given an empty line before it, and the
    // reported width stays at the line's 200. With mixed heights the second line starts at 40 + 6
    // = 46, below the tallest chip and not below the first.
    const std::vector<Row> rows = {
        {"three in 200", three, 200, {{0, 0}, {86, 0}, {0, 30}}, {166, 54}},
        {"no width breaks at 400",
         std::vector<ChipSize>(6, {80, 24}),
         std::nullopt,
         {{0, 0}, {86, 0}, {172, 0}, {258, 0}, {0, 30}, {86, 30}},
         {338, 54}},
        {"width 0: one a line", three, 0, {{0, 0}, {0, 30}, {0, 60}}, {0, 84}},
        {"a chip wider than the line stays first", {{300, 24}}, 200, {{0, 0}}, {200, 24}},
        {"a line is as tall as its tallest chip",
         {{50, 24}, {50, 40}, {150, 24}},
         120,
         {{0, 0}, {56, 0}, {0, 46}},
         {120, 70}},
        {"nothing", {}, 200, {}, {0, 0}},
    };
    for (const auto& row : rows) {
        const auto placed = chipFlow(row.chips, row.width, 6);
        // The loop below indexes both lists by the expected count, so a difference in length has
        // to end the test here.
        ASSERT_EQ(placed.origins.size(), row.origins.size()) << row.name;
        for (std::size_t i = 0; i < row.origins.size(); ++i) {
            EXPECT_EQ(placed.origins[i].width, row.origins[i].width) << row.name << " " << i;
            EXPECT_EQ(placed.origins[i].height, row.origins[i].height) << row.name << " " << i;
        }
        EXPECT_EQ(placed.size.width, row.size.width) << row.name;
        EXPECT_EQ(placed.size.height, row.size.height) << row.name;
    }
}

TEST(RecipientChips, RowsFollowTheModelAndMarkTheChosenInSelectionOrder) {
    const std::vector<Peer> peers = {rulesPeer("a", "Ada"), rulesPeer("b", "Bo"),
                                     rulesPeer("c", "Cy")};
    RecipientSelection selection;
    // The order differs from the peers' order on purpose: ids() has to give the order of the
    // clicks, while the rows further down follow the list of peers.
    for (const auto* id : {"a", "c", "b"})
        selection.toggle(id);
    EXPECT_EQ(selection.ids(), (std::vector<std::string>{"a", "c", "b"}));
    // A second toggle takes the device out again, so Cy's row must still be there but unmarked.
    selection.toggle("c");
    const auto rows = recipientChipRows(peers, selection);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap()["alias"], "Ada");
    EXPECT_TRUE(rows[0].toMap()["selected"].toBool());
    EXPECT_FALSE(rows[2].toMap()["selected"].toBool());
    EXPECT_FALSE(rows[1].toMap()["symbolName"].toString().isEmpty());
}

TEST(SendTrayBarTexts, RecipientLineSendTitleAndTooltip) {
    // With no device nearby the line says so even though a recipient is chosen; the names count
    // only once the first argument is true.
    EXPECT_EQ(trayRecipientLine(false, {"Ada"}), "Waiting for devices nearby");
    EXPECT_EQ(trayRecipientLine(true, {}), "Click the devices that should get it");
    EXPECT_EQ(trayRecipientLine(true, {"Ada"}), "To Ada");
    EXPECT_EQ(trayRecipientLine(true, {"Ada", "Bo"}), "To Ada and Bo");
    // Up to two names are written out. From the sample of four, only the first is named and the
    // other three are counted.
    EXPECT_EQ(trayRecipientLine(true, {"Ada", "Bo", "Cy", "Di"}), "To Ada and 3 more");
    EXPECT_EQ(traySendTitle(0), "Send");
    // One recipient gives the same title as none; the number appears only when there are several.
    EXPECT_EQ(traySendTitle(1), "Send");
    EXPECT_EQ(traySendTitle(4), "Send to 4");

    using C = SendTray::Content;
    EXPECT_EQ(trayDetailText(std::nullopt), "");
    // The folder's path ends in a slash, for which std::filesystem's filename() is empty, so the
    // text has to come from the last named part to read "Folder".
    EXPECT_EQ(trayDetailText(C::ofFiles({"/home/a/one.txt", "/home/a/Folder/"})),
              "one.txt\nFolder");
    EXPECT_EQ(trayDetailText(C::ofImage("/x/Pasted Image.png")), "Pasted Image.png");
    // Each flag is two code points of four UTF-8 bytes, 8 bytes in all. The text is cut at 500
    // characters as a reader counts them, so 600 flags leave 500 * 8 = 4000 bytes; a cut at 500
    // code points would leave only 250 flags.
    const std::string flags = "\U0001F1E9\U0001F1EA";  // one character, two code points
    std::string long_;
    for (int i = 0; i < 600; ++i)
        long_ += flags;
    EXPECT_EQ(trayDetailText(C::ofText(long_)).toStdString().size(), 500 * flags.size());
}

TEST(SendTrayBarTexts, ThumbnailByContent) {
    using C = SendTray::Content;
    using K = TrayThumbnail::Kind;
    // Stands in for the check on disk, so the paths in the rows need not exist. It captures
    // nothing, which is what lets the unary plus below turn it into a plain function pointer.
    auto folder = [](const fs::path& p) { return p.filename() == "Folder"; };
    struct Row {
        std::optional<C> content;
        K kind;
        std::string symbol;
    };
    // The count of files decides before their type: one file or folder gets its own icon, several
    // share one symbol. A text is a link only when the address is all of it; the same address
    // inside a sentence leaves it a text.
    const std::vector<Row> rows = {
        {std::nullopt, K::none, ""},
        {C::ofFiles({"/a/Folder"}), K::fileIcon, "folder"},
        {C::ofFiles({"/a/one.pdf"}), K::fileIcon, "doc"},
        {C::ofFiles({"/a/1", "/a/2"}), K::symbol, "doc.on.doc"},
        {C::ofImage("/a/p.png"), K::preview, "photo"},
        {C::ofText("https://example.org/a"), K::symbol, "link"},
        {C::ofText("see https://example.org/a now"), K::symbol, "text.bubble"},
    };
    for (const auto& row : rows) {
        const auto shown = trayThumbnail(row.content, +folder);
        EXPECT_EQ(shown.kind, row.kind) << row.symbol;
        EXPECT_EQ(shown.symbol, row.symbol);
    }
}

TEST(SendTrayBarTexts, PreviewIsRenderedSmallAndUprightAndNothingForAFileThatIsNoPicture) {
    tidewick::testing::ScratchFolder folder("tray-thumb");
    // The longer side is brought to 72 and the other follows the proportions: 72 * 3000 / 4000 =
    // 54.
    QImage wide(4000, 3000, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const auto jpeg = folder.path() / "wide.jpg";
    ASSERT_TRUE(wide.save(QString::fromStdString(jpeg.string())));
    const auto small = renderTrayThumbnail(jpeg, 72);
    EXPECT_EQ(small.width(), 72);
    EXPECT_EQ(small.height(), 54);
    const auto text = folder.path() / "notes.png";
    // The temporary stream closes the file at the end of this statement, so the text is on disk
    // before the next line reads it. The .png name shows that the content decides, not the
    // extension.
    std::ofstream(text) << "not a picture";
    EXPECT_TRUE(renderTrayThumbnail(text, 72).isNull());
    EXPECT_TRUE(renderTrayThumbnail(folder.path() / "gone.png", 72).isNull());
}

TEST(SendPickerTexts, TitleSummaryAndListHeight) {
    EXPECT_EQ(pickerTitleText(3), "Send 3 files to\u2026");
    // A count of 0 files stands for a request that carries a text, hence the different title.
    EXPECT_EQ(pickerTitleText(0), "Send Text to\u2026");
    EXPECT_EQ(pickerSummaryText({"/x/a"}, std::nullopt), "a");
    // At most two names are shown and the rest counted: three files give 3 - 2 = 1 more, and
    // 10,000 give 9998 more.
    EXPECT_EQ(pickerSummaryText({"/x/a", "/x/b", "/x/c"}, std::nullopt), "a, b, and 1 more");
    EXPECT_EQ(pickerSummaryText({"/x/a", "/x/b", "/x/c", "/x/d", "/x/e"}, std::nullopt),
              "a, b, and 3 more");
    EXPECT_EQ(pickerSummaryText({"/x/a", "/x/b"}, std::nullopt), "a and b");
    EXPECT_EQ(pickerSummaryText(std::vector<fs::path>(10'000, "/x/f"), std::nullopt),
              "f, f, and 9998 more");
    // White space around a text is trimmed for the summary only; what is sent is not this string.
    EXPECT_EQ(pickerSummaryText({}, std::string(" \n hello there \n")), "hello there");
    // The samples fit 40 for each device plus 8: one gives 48 and five give 208. Eight would need
    // 328, so the height stops at 220.
    EXPECT_EQ(pickerListHeight(1), 48);
    EXPECT_EQ(pickerListHeight(5), 208);
    EXPECT_EQ(pickerListHeight(8), 220);
}

TEST(SendPickerChoice, AutoSelectKeepsMatchesOrTakesTheOnlyDevice) {
    const auto ada = rulesPeer("AAAA1111BBBB", "Ada's Laptop", "192.168.1.10");
    const auto bo = rulesPeer("CCCC2222DDDD", "Bo's Phone", "192.168.1.11");
    const auto adaPhone = rulesPeer("EEEE3333FFFF", "Ada's Phone", "192.168.1.12");
    using S = std::optional<std::string>;
    // The last field has a default so that only the rows about known devices that are away have to
    // name them.
    struct Row {
        const char* name;
        S selection;
        std::vector<Peer> peers;
        S suggestion;
        S expected;
        std::vector<DeviceCandidate> known = {};
    };
    // A full fingerprint of 12 + 52 = 64 characters. A row below suggests only its first 12, so a
    // known device must also be recognised by the start of its fingerprint.
    const auto desk = std::string("4a7b1c2d3e4f") + std::string(52, '0');
    const auto stranger = rulesPeer("FFFF9999", "Harbour Desk", "192.168.1.13");
    const std::vector<DeviceCandidate> knownDesk{{desk, "Harbour Desk", std::nullopt}};
    // A selection that is nearby wins over any suggestion. Otherwise a suggestion must match
    // exactly one device: "Ada" fits both the laptop and the phone and selects nobody. One that
    // matches nothing, such as "Zed", falls back to the only device nearby, but not when it means
    // a known device that is away, as the files would then go to somebody else.
    const std::vector<Row> rows = {
        {"nobody", std::nullopt, {}, std::nullopt, std::nullopt},
        {"the only device", std::nullopt, {ada}, std::nullopt, ada.fingerprint},
        {"two, no suggestion", std::nullopt, {ada, bo}, std::nullopt, std::nullopt},
        {"a suggestion by name among many",
         std::nullopt,
         {ada, bo, adaPhone},
         S("bo's phone"),
         bo.fingerprint},
        {"a suggestion by host", std::nullopt, {ada, bo}, S("192.168.1.10"), ada.fingerprint},
        {"ambiguous", std::nullopt, {ada, bo, adaPhone}, S("Ada"), std::nullopt},
        {"unmatched, one device", std::nullopt, {bo}, S("Zed"), bo.fingerprint},
        {"a present selection stays", bo.fingerprint, {ada, bo}, S("Ada's Laptop"), bo.fingerprint},
        {"a selection that left stays among two", S("gone"), {ada, bo}, std::nullopt, S("gone")},
        // The only device nearby uses the name of a known one that is away.
        {"a known name, away",
         std::nullopt,
         {stranger},
         S("Harbour Desk"),
         std::nullopt,
         knownDesk},
        {"a known fingerprint, away",
         std::nullopt,
         {stranger},
         S(desk.substr(0, 12)),
         std::nullopt,
         knownDesk},
        {"a selection that left gives way to the only one",
         S("gone"),
         {ada},
         std::nullopt,
         ada.fingerprint},
    };
    for (const auto& row : rows)
        EXPECT_EQ(pickerAutoSelect(row.selection, row.peers, row.suggestion, row.known),
                  row.expected)
            << row.name;
}

TEST(PasteKeys, OnlyCtrlVForTheBoardCountsAsATrayPaste) {
    // Starts from a key press that meets every condition, so that each change below is the only
    // reason for a refusal.
    PasteKey base;
    base.forMainWindow = true;
    base.onboardingFinished = true;
    base.modifiers = Qt::ControlModifier;
    base.text = QStringLiteral("v");
    base.key = Qt::Key_V;
    EXPECT_TRUE(pasteMeantForTray(base));
    auto control = base;
    // With Ctrl held, a key press can carry the control character 0x16 as its text in place of the
    // letter, and it has to count as the same paste.
    control.text = QString(QChar(0x16));
    EXPECT_TRUE(pasteMeantForTray(control));
    auto upper = base;
    upper.text = QStringLiteral("V");
    EXPECT_TRUE(pasteMeantForTray(upper));
    // Each change is applied to a fresh copy of the base, so the refusals do not build on each
    // other. Ctrl+Shift+V is refused too: the modifiers must be Ctrl alone.
    for (auto change : std::vector<std::function<void(PasteKey&)>>{
             [](PasteKey& k) { k.forMainWindow = false; }, [](PasteKey& k) { k.sheetShown = true; },
             [](PasteKey& k) { k.textFieldFocused = true; },
             [](PasteKey& k) { k.onboardingFinished = false; },
             [](PasteKey& k) { k.modifiers = Qt::ControlModifier | Qt::ShiftModifier; },
             [](PasteKey& k) { k.modifiers = Qt::NoModifier; },
             [](PasteKey& k) {
                 // Text and key change together, so that this is a consistent press of C and not a
                 // mixture of two keys.
                 k.text = QStringLiteral("c");
                 k.key = Qt::Key_C;
             }}) {
        auto key = base;
        change(key);
        EXPECT_FALSE(pasteMeantForTray(key));
    }
}

TEST(SendTextRules, TitleAndTheTextFileNote) {
    EXPECT_EQ(sendTextButtonTitle(1), "Send");
    EXPECT_EQ(sendTextButtonTitle(2), "Send to 2");
    // The limit is inclusive: 65,536 bytes still go as a text and one byte more makes it a file.
    EXPECT_FALSE(sendsAsTextFile(std::string(65'536, 'a')));
    EXPECT_TRUE(sendsAsTextFile(std::string(65'537, 'a')));
    std::string euros;
    // The euro sign takes 3 bytes in UTF-8, so 21,846 of them are 65,538 bytes. That is over the
    // limit although the number of characters is far below it, which shows that bytes are counted.
    for (int i = 0; i < 21'846; ++i)
        euros += "\u20AC";
    EXPECT_TRUE(sendsAsTextFile(euros));
}

// Loads that finish on other threads in reverse order still arrive in the drop's order, once,
// on the main thread and never within the call; failed loads leave no gap.
TEST(DropLoader, DeliversInItemOrderOnTheMainThreadLater) {
    std::vector<std::thread> threads;
    std::vector<DropItemProvider> items;
    for (int i = 0; i < 5; ++i) {
        const QUrl url(QStringLiteral("file:///tmp/f%1").arg(i));
        // The thread outlives this call, so it holds its own copies of the callback, the address
        // and the index.
        items.push_back({true, [&threads, url, i](std::function<void(std::optional<QUrl>)> done) {
                             threads.emplace_back([done, url, i] {
                                 // The waits run 50, 40, 30, 20 and 10 ms, so the last item tends
                                 // to finish first. Item 2 answers with no address, as a failed
                                 // load does.
                                 QThread::msleep(static_cast<unsigned long>(50 - i * 10));
                                 done(i == 2 ? std::nullopt : std::optional<QUrl>(url));
                             });
                         }});
    }
    items.insert(items.begin() + 1, DropItemProvider{});  // plain text: no file URL
    std::vector<std::vector<QUrl>> deliveries;
    bool onMain = false;
    loadFileURLs(std::move(items), [&](std::vector<QUrl> urls) {
        // The result is noted here and checked after the wait, once the delivery has happened.
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        deliveries.push_back(std::move(urls));
    });
    // Nothing may arrive before control returns to the event loop, so a caller can finish its own
    // work after starting the load.
    EXPECT_TRUE(deliveries.empty());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !deliveries.empty(); }));
    for (auto& thread : threads)
        thread.join();
    // Gives a wrongly repeated delivery the chance to arrive before the deliveries are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(onMain);
    std::vector<QString> names;
    for (const auto& url : deliveries[0])
        names.push_back(url.fileName());
    // The plain text at position 1 and the failed f2 are both left out, and the others keep the
    // order of the drop.
    EXPECT_EQ(names, (std::vector<QString>{"f0", "f1", "f3", "f4"}));

    std::vector<std::vector<QUrl>> empty;
    // A drop with no items still gets its one answer, an empty list, and it too comes later and
    // not within the call.
    loadFileURLs({}, [&](std::vector<QUrl> urls) { empty.push_back(std::move(urls)); });
    EXPECT_TRUE(empty.empty());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !empty.empty(); }));
    EXPECT_TRUE(empty[0].empty());
}

TEST(DropLoader, TheDelegateRefusesDragsWithoutFilesAndCountsTheFiles) {
    tidewick::testing::ScratchFolder folder("drop-delegate");
    std::ofstream(folder.path() / "a.txt") << "a";
    std::ofstream(folder.path() / "b.txt") << "b";
    auto url = [&](const char* name) {
        return QVariant(
            QUrl::fromLocalFile(QString::fromStdString((folder.path() / name).string())));
    };
    DeviceDropDelegate delegate;
    std::vector<std::pair<bool, int>> targets;
    std::vector<QList<QUrl>> drops;
    QObject::connect(&delegate, &DeviceDropDelegate::targetChange,
                     [&](bool on, int count) { targets.emplace_back(on, count); });
    QObject::connect(&delegate, &DeviceDropDelegate::dropped,
                     [&](const QList<QUrl>& urls) { drops.push_back(urls); });
    // A web address is a URL but not a file, so both the check and the drop itself must refuse it.
    const QVariantList text{QVariant(QUrl(QStringLiteral("https://example.org/")))};
    EXPECT_FALSE(delegate.validateDrop(text));
    EXPECT_FALSE(delegate.performDrop(text));
    // One of the three files does not exist. The count during the drag includes it, as the {true,
    // 3} below shows, but the drop then delivers only the two that are there.
    const QVariantList files{url("a.txt"), url("gone.txt"), url("b.txt")};
    EXPECT_TRUE(delegate.validateDrop(files));
    delegate.dropEntered(files);
    delegate.dropExited();
    EXPECT_TRUE(delegate.performDrop(files));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !drops.empty(); }));
    // One clearing signal comes before the drag enters, then the count on entry, then a clearing
    // on exit and another as the files are dropped. Clearing twice is expected, so a receiver must
    // accept a repeat.
    EXPECT_EQ(targets,
              (std::vector<std::pair<bool, int>>{{false, 0}, {true, 3}, {false, 0}, {false, 0}}));
    ASSERT_EQ(drops.size(), 1u);
    ASSERT_EQ(drops[0].size(), 2);
    EXPECT_EQ(drops[0][0].fileName(), "a.txt");
    EXPECT_EQ(drops[0][1].fileName(), "b.txt");
}

}  // namespace
}  // namespace tidewick::app
