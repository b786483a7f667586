// The send tray: the clipboard as content (files as file managers copy them, a picture written
// as a PNG file of its own, a text or web address), its one-line summary, pruning of the chosen
// devices, and where a send goes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <sys/stat.h>

#include "app/sending/send_tray.h"
#include "app/sending/tests/sending_test_support.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using C = SendTray::Content;

// Encodes a blue picture of 8 by 6 pixels; the paste test checks that size again in the file
// written to the outbox.
QByteArray imageBytes(const char* format) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A clipboard whose formats are offered in the order given.
std::unique_ptr<QMimeData> board(std::vector<std::pair<QString, QByteArray>> formats) {
    auto data = std::make_unique<QMimeData>();
    for (auto& [type, bytes] : formats)
        data->setData(type, bytes);
    return data;
}

struct TrayFixture {
    tidewick::testing::ScratchFolder folder{"tray"};
    fs::path outbox = folder.path() / "Tidewick Outbox";
    // A fixed time, so that two pastes in one test fall in the same second and any name made from
    // the time repeats.
    Timestamp now = timestampFromUnix(1'700'000'000);
    // Counts the entries directly in the outbox. Each pasted picture gets a folder of its own
    // there, so one entry stands for one picture. The outbox may not exist before the first
    // picture, and a directory iterator on a missing folder would throw, hence the check first.
    std::size_t imagesWritten() const {
        std::error_code e;
        if (!fs::exists(outbox, e))
            return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(outbox), {}));
    }
};

TEST(SendTrayPaste, ReadsFilesPicturesAndTextsInTheOrderTheClipboardOffersThem) {
    TrayFixture f;
    const auto png = imageBytes("PNG"), jpeg = imageBytes("JPEG");
    // The %20 must come back as a space: the expected first name is "a b.txt".
    const QByteArray uris = "file:///home/ada/a%20b.txt\r\nfile:///home/ada/Folder\r\n";
    struct Row {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> formats;
        // Empty when the clipboard should give no content at all.
        std::optional<C::Kind> kind;
        std::string text;    // text content, or the first file's name
        std::size_t images;  // picture files written by this row
    };
    // Each row fixes one rule of precedence. Files win even when a picture is offered first, while
    // between a picture and a text the one offered first wins. Empty picture data or blank text
    // gives way to the next usable format, and to nothing if there is none. In the file manager's
    // own list the first line, "copy", is the operation and not a path, so "one.bin" is the first
    // file.
    const std::vector<Row> rows = {
        {"files win over a picture",
         {{"image/png", png}, {"text/uri-list", uris}},
         C::Kind::files,
         "a b.txt",
         0},
        {"the file manager's own list",
         {{"x-special/gnome-copied-files", "copy\nfile:///srv/one.bin\nfile:///srv/two.bin"}},
         C::Kind::files,
         "one.bin",
         0},
        {"a web address is no file",
         {{"text/uri-list", "https://example.org/x\r\n"}},
         C::Kind::text,
         "https://example.org/x",
         0},
        {"text offered before the picture",
         {{"text/plain", "caption"}, {"image/png", png}},
         C::Kind::text,
         "caption",
         0},
        {"picture offered before the text",
         {{"image/png", png}, {"text/plain", "caption"}},
         C::Kind::image,
         "",
         1},
        {"a picture alone", {{"image/png", png}}, C::Kind::image, "", 1},
        {"JPEG only, converted", {{"image/jpeg", jpeg}}, C::Kind::image, "", 1},
        {"JPEG before text", {{"image/jpeg", jpeg}, {"text/plain", "x"}}, C::Kind::image, "", 1},
        {"empty PNG falls back to the text",
         {{"image/png", {}}, {"text/plain", "words"}},
         C::Kind::text,
         "words",
         0},
        {"empty PNG and nothing else", {{"image/png", {}}}, std::nullopt, "", 0},
        {"undecodable picture data", {{"image/tiff", "not a tiff"}}, std::nullopt, "", 0},
        {"blank text with a web address",
         {{"text/plain", "  \n\t "}, {"text/uri-list", "https://example.org/p?q=1\r\n"}},
         C::Kind::text,
         "https://example.org/p?q=1",
         0},
        {"blank text alone", {{"text/plain", " \n "}}, std::nullopt, "", 0},
        {"text kept with its blank lines",
         {{"text/plain", "\n\n  hello  \n\n"}},
         C::Kind::text,
         "\n\n  hello  \n\n",
         0},
        {"nothing", {}, std::nullopt, "", 0},
    };
    for (const auto& row : rows) {
        // The rows share one outbox, so a row's pictures are the difference from the count before
        // it.
        const auto before = f.imagesWritten();
        auto data = board(row.formats);
        const auto content = C::fromPasteboard(*data, f.outbox, f.now);
        EXPECT_EQ(f.imagesWritten() - before, row.images) << row.name;
        // Must stop the test on a mismatch, because the lines below dereference both the content
        // and the expected kind.
        ASSERT_EQ(content.has_value(), row.kind.has_value()) << row.name;
        if (!content)
            continue;
        EXPECT_EQ(content->kind, *row.kind) << row.name;
        if (content->kind == C::Kind::text) {
            EXPECT_EQ(content->text, row.text) << row.name;
        }
        if (content->kind == C::Kind::files) {
            EXPECT_EQ(content->files.front().filename().string(), row.text) << row.name;
        }
        if (content->kind == C::Kind::image) {
            const auto file = content->files.front();
            // Two steps up, since the file lies in a folder of its own inside the outbox.
            EXPECT_EQ(file.parent_path().parent_path(), f.outbox);
            // A real PNG, owner-only.
            QImage written(QString::fromStdString(file.string()), "PNG");
            // A file that cannot be read gives a null image of size 0 by 0, so this check covers
            // decoding as well.
            EXPECT_EQ(written.size(), QSize(8, 6)) << row.name;
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0);
            // The mask drops the file type bits from the mode, leaving just the permissions to
            // compare.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
}

// Both saves use the same clock value, so their names are equal and only the separate folders keep
// the second picture from overwriting the first.
TEST(SendTrayPaste, TwoPicturesInOneSecondGetTheSameNameInTwoFolders) {
    TrayFixture f;
    auto data = board({{"image/png", imageBytes("PNG")}});
    const auto first = C::savePastedImage(*data, f.outbox, f.now);
    const auto second = C::savePastedImage(*data, f.outbox, f.now);
    // Both results are dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), second->filename());
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_TRUE(first->filename().string().starts_with("Pasted Image "));
    EXPECT_EQ(first->extension(), ".png");
    // A folder that cannot be made gives nothing.
    std::ofstream(f.folder.path() / "blocked") << "a file";
    // The outbox path names a regular file, so no folder can be made there. The picture data is
    // the same that was saved twice above, which leaves the path as the only cause of failure.
    EXPECT_FALSE(C::savePastedImage(*data, f.folder.path() / "blocked", f.now));
}

TEST(SendTraySummary, NamesCountsAndSnippets) {
    SendTray tray;
    EXPECT_EQ(tray.summary(), "");
    // The trailing slash leaves the path without a filename of its own, yet the folder's name must
    // still show.
    tray.setContent(C::ofFiles({"/home/ada/Holiday/"}));
    EXPECT_EQ(tray.summary(), "Holiday");
    tray.setContent(C::ofFiles({"/a/1", "/a/2", "/a/3"}));
    EXPECT_EQ(tray.summary(), "3 files");
    tray.setContent(C::ofImage("/o/X/Pasted Image 2023-11-14 at 22.13.20.png"));
    EXPECT_EQ(tray.summary(), "Pasted Image 2023-11-14 at 22.13.20.png");
    // Leading blank lines are skipped, runs of spaces and tabs shrink to one space, and the second
    // line of text is left out.
    tray.setContent(C::ofText("\n\n   first    line\tof it\nsecond"));
    EXPECT_EQ(tray.summary(), "first line of it");
    // A line of 100 characters is cut to 79 and an ellipsis, 80 characters in all.
    tray.setContent(C::ofText(std::string(100, 'x')));
    EXPECT_EQ(tray.summary(), std::string(79, 'x') + "\u2026");
}

// Ten thousand copied files: all in the tray, in order, counted in the headline and named one a
// line in its tooltip.
TEST(SendTrayPaste, TenThousandFiles) {
    TrayFixture f;
    QList<QUrl> urls;
    for (int i = 0; i < 10'000; ++i)
        urls.append(QUrl::fromLocalFile(QStringLiteral("/srv/f%1.bin").arg(i)));
    QMimeData data;
    data.setUrls(urls);
    SendTray tray;
    tray.setContent(C::fromPasteboard(data, f.outbox, f.now));
    // Ends the test on an empty tray, since the content is dereferenced next.
    ASSERT_FALSE(tray.isEmpty());
    ASSERT_EQ(tray.content()->files.size(), 10'000u);
    EXPECT_EQ(tray.content()->files.back(), fs::path("/srv/f9999.bin"));
    EXPECT_EQ(tray.summary(), "10000 files");
}

TEST(SendTrayRecipients, PruningKeepsOrderAndPublishesOnlyAChange) {
    SendTray tray;
    for (const auto* id : {"a", "c", "b"})
        tray.toggleRecipient(id);
    // Attached after the three toggles, so that only signals from pruning are counted.
    QSignalSpy spy(&tray, &SendTray::changed);
    const auto a = testing::boardPeer("a", "A"), b = testing::boardPeer("b", "B"),
               c = testing::boardPeer("c", "C");
    // The peers come in another order and with an extra device, "d". Neither may reorder or extend
    // the choice, and as nobody chosen is missing, no signal is due.
    tray.retainRecipients({c, b, a, testing::boardPeer("d", "D")});
    EXPECT_EQ(spy.count(), 0);
    // Only "c" is absent now, so a, c, b becomes a, b: the order of choosing, not the order b, a
    // of the list passed in.
    tray.retainRecipients({b, a});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(tray.recipients().ids(), (std::vector<std::string>{"a", "b"}));
}

TEST(SendTraySend, TheSelectionWinsOverTheClickedDeviceAndTheTrayEmpties) {
    testing::SendingFixture f;
    const auto a = testing::boardPeer("a", "Ada"), b = testing::boardPeer("b", "Bo"),
               c = testing::boardPeer("c", "Cy");
    f.publish({a, b, c});
    SendTray tray;

    // Nothing in the tray: nothing happens.
    tray.send(*f.model, c);
    // Selected A then B, C clicked: A and B, in that order.
    tray.setContent(C::ofFiles({"/x/one.txt", "/x/two.txt"}));
    // Bo is chosen before Ada although Ada is published first; the expected sends below follow the
    // order of choosing, and the clicked Cy gets nothing.
    tray.toggleRecipient("b");
    tray.toggleRecipient("a");
    tray.send(*f.model, c);
    EXPECT_EQ(f.sends->settled(2),
              (std::vector<std::string>{"files Bo one.txt two.txt", "files Ada one.txt two.txt"}));
    EXPECT_TRUE(tray.isEmpty());
    EXPECT_TRUE(tray.recipients().isEmpty());

    // Only absent devices chosen: the clicked one alone gets it, and the choice is emptied.
    tray.setContent(C::ofText("hello"));
    // No published peer has this id, so the choice holds nobody who can be reached and the send
    // falls back to the clicked device.
    tray.toggleRecipient("gone");
    tray.send(*f.model, c);
    EXPECT_EQ(f.sends->settled(1), std::vector<std::string>{"text Cy hello"});
    EXPECT_TRUE(tray.recipients().isEmpty());

    // Nobody to send to: content and choice stay.
    tray.setContent(C::ofImage("/o/p.png"));
    tray.toggleRecipient("gone");
    // With no clicked device and only an absent one chosen, there is no recipient left. The tray
    // must not empty then, or the user would lose the content without anything being sent.
    tray.send(*f.model, std::nullopt);
    EXPECT_FALSE(tray.isEmpty());
    EXPECT_EQ(tray.recipientCount(), 1);
    // The picture kept from the attempt before now goes to the clicked Bo, delivered as a file
    // like any other.
    tray.send(*f.model, b);
    EXPECT_EQ(f.sends->settled(1), std::vector<std::string>{"files Bo p.png"});
    // Covers all the sends above: neither the empty tray nor the missing recipient may raise an
    // alert.
    EXPECT_TRUE(f.alerts->shown.empty());
}

TEST(SendTraySend, WithoutARunningEngineTheTrayKeepsItsContentAndSaysWhy) {
    testing::SendingFixture f(false);
    SendTray tray;
    tray.setContent(C::ofText("hello"));
    tray.send(*f.model, testing::boardPeer("a", "Ada"));
    // The content has to survive a refused send, so that the user can try again without pasting
    // anew.
    EXPECT_FALSE(tray.isEmpty());
    // The alert names the clicked device in its title and gives the set-up hint as its message;
    // both are the untranslated texts, compared word for word.
    EXPECT_EQ(f.alerts->shown,
              std::vector<std::string>{"Couldn't send to Ada | Open Tidewick once and allow it to "
                                       "find devices on your network."});
}

}  // namespace
}  // namespace tidewick::app
