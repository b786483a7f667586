// The link sheets in a window with the File menu, on real listeners on loopback: the menu
// command opens a share link, outside clients (curl, zbarimg) use what the sheet shows, and the
// options change what the next visitor meets.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/browserlink/browser_link_controller.h"
#include "app/browserlink/browser_link_presenter.h"
#include "app/core/tests/thumbnail_samples.h"
#include "kit/common/json.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using tidewick::testing::commandOutput;
using tidewick::testing::runCommand;

// Runs the event loop until `done` holds or 20 s pass.
template <typename Condition>
bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not handle deferred deletions when no event loop is running, so they
        // are sent by hand. Without this, objects released with deleteLater would stay, and waits
        // for an item to disappear could run into the limit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Keeps the polling from using a whole core while curl and the worker threads have work to
        // do.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads without newline translation, as the downloads are compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Points the process-wide controller services at a scratch folder and loopback for one test, then
// puts the old ones back. A test calls openWindow() first; find() and fileMenuTexts() both need
// the window it creates.
class LinkSheetsLive : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before anything is saved or replaced. TearDown still runs after it and
        // has to cope with the empty saved values.
        for (const char* tool : {"curl", "zbarimg"})
            if (!tidewick::testing::haveTool(tool))
                GTEST_SKIP() << tool << " missing";
        saved_ = BrowserLinkController::services();
        savedFolder_ = BrowserLinkController::currentSaveFolder;
        savedName_ = BrowserLinkController::currentMacName;
        auto& services = BrowserLinkController::services();
        // The kit leaves loopback out of the real list; this test's visitors come from there.
        services.interfaces = [] { return std::vector<BrowserLinkInterface>{{"lo", "127.0.0.1", "255.0.0.0"}}; };
        // This and the folder function below capture the fixture, so they must not stay installed
        // after the test; TearDown replaces them.
        services.defaults = [this]() -> UserDefaults& { return defaults_; };
        services.makePathMonitor = nullptr;
        // The last part of this path, "in", is the folder name the receive sheet's caption is
        // expected to show.
        BrowserLinkController::currentSaveFolder = [this] { return work_.path() / "in"; };
        BrowserLinkController::currentMacName = [] { return std::string("Studio"); };
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void TearDown() override {
        // Removes the QML sheets first, then resets the shared presenter, which outlives the
        // fixture and would otherwise carry an open sheet into the next test.
        window_.reset();
        BrowserLinkPresenter::shared().dismiss();
        BrowserLinkPresenter::shared().setMainWindowFocused(false);
        // Empty when SetUp skipped before saving. Restoring then would overwrite the real services
        // with empty functions.
        if (saved_.interfaces) {
            BrowserLinkController::services() = saved_;
            BrowserLinkController::currentSaveFolder = savedFolder_;
            BrowserLinkController::currentMacName = savedName_;
        }
    }

    // Builds a window with a small File menu that the link commands are expected to join. Its
    // fileMenuTexts function joins the entries with "|"; a separator has no text and leaves an
    // empty entry. The fixture keeps ownership, and the returned pointer is null if the QML failed
    // to load.
    QQuickWindow* openWindow() {
        const auto file = work_.path() / "window.qml";
        // The stream is a temporary, so the file is closed and fully written at the end of this
        // statement, before the component reads it.
        std::ofstream(file) << R"(import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App
ApplicationWindow {
    id: window
    width: 560; height: 720; visible: true
    function fileMenuTexts() {
        const file = menuBar.menuAt(0)
        let texts = ""
        for (let i = 0; i < file.count; ++i)
            texts += (file.itemAt(i).text || "") + "|"
        return texts
    }
    menuBar: MenuBar {
        Menu { title: "File"
            Action { text: "Pick Files…" }
            MenuSeparator {}
            Action { text: "Quit" }
        }
    }
    Themed { id: themed; anchors.fill: parent
        BrowserLinkSheets { objectName: "sheets"; environment: themed.environment; window: window }
    }
})";
        QQmlComponent component(&engine_, QUrl::fromLocalFile(QString::fromStdString(file.string())));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_TRUE(window_) << component.errorString().toStdString();
        return window_.get();
    }
    // Searches the whole object tree by objectName. The result is null when nothing has that name
    // or the object is not a T, which the waits below use to see the sheet's panel come and go.
    template <typename T = QObject>
    T* find(const char* name) {
        return window_->findChild<T*>(QString::fromLatin1(name));
    }
    std::string fileMenuTexts() {
        QVariant texts;
        QMetaObject::invokeMethod(window_.get(), "fileMenuTexts", Q_RETURN_ARG(QVariant, texts));
        return texts.toString().toStdString();
    }

    // The order of these members matters: `defaults_` takes its path from `work_`, and `window_`
    // is declared after `engine_` so that it is destroyed first.
    tidewick::testing::ScratchFolder work_{"link-live"};
    UserDefaults defaults_{work_.path() / "defaults.json"};
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;

private:
    BrowserLinkServices saved_;
    std::function<fs::path()> savedFolder_;
    std::function<std::string()> savedName_;
};

TEST_F(LinkSheetsLive, MenuCommandSharesFilesThatCurlDownloadsWithThePin) {
    // Set before the window opens, so the share link starts with a PIN and without a time limit
    // whatever the built-in defaults are.
    defaults_.set("browserLink.share.requirePIN", true);
    defaults_.set("browserLink.share.expiry", "untilClosed");
    std::vector<fs::path> files;
    // Three of these can be drawn as a thumbnail (photo.png, report.pdf, clip.avi) and three
    // cannot. The lines below fill them by index, so the order of the names must stay in step with
    // them.
    for (const auto* name : {"notes.txt", "photo.png", "data.bin", "report.pdf", "clip.avi", "broken.pdf"})
        files.push_back(work_.path() / name);
    testing::writeTinyPdf(files[3], 300, 150, Qt::red);
    testing::writeMotionJpegAvi(files[4], 64, 48, Qt::green);
    testing::writeBrokenPdf(files[5]);
    std::ofstream(files[0]) << "shared notes\n";
    {
        QImage photo(800, 400, QImage::Format_RGB32);
        photo.fill(QColor(20, 120, 200));
        ASSERT_TRUE(photo.save(QString::fromStdString(files[1].string())));
    }
    {
        std::ofstream out(files[2], std::ios::binary);
        for (int i = 0; i < 300'000; ++i)
            out.put(static_cast<char>((i * 7919) & 0xFF));
    }

    ASSERT_TRUE(openWindow());
    auto& presenter = BrowserLinkPresenter::shared();
    presenter.setMainWindowFocused(true);
    const auto menu = fileMenuTexts();
    // The two commands are expected right after the first entry, ahead of the separator, which
    // shows as the empty text between two bars.
    EXPECT_EQ(menu, "Pick Files…|Share via Link…|Receive via Link…||Quit|");
    auto* sheets = find("sheets");
    auto* share = sheets->property("shareAction").value<QObject*>();
    ASSERT_TRUE(share->property("enabled").toBool());
    QMetaObject::invokeMethod(share, "trigger");
    ASSERT_EQ(presenter.sheetText(), "share");
    EXPECT_FALSE(share->property("enabled").toBool()) << "no second sheet from the menu";

    QQuickItem* panel = nullptr;
    // The sheet is created while events run, so the panel is searched again on each pass, and the
    // last result stays in `panel` for the code below.
    ASSERT_TRUE(eventually([&] { return (panel = find<QQuickItem>("codePanel")) != nullptr; }));
    auto* controller = panel->property("controller").value<BrowserLinkController*>();
    ASSERT_NE(controller, nullptr);
    // The menu command opened the sheet without files; the link starts running once some are
    // added.
    controller->addFiles(files);
    ASSERT_TRUE(eventually([&] { return controller->phase().kind == BrowserLinkController::Phase::Kind::running; }));

    // What the sheet shows: the link and the PIN in two groups.
    const std::string url = find<QQuickItem>("linkText")->property("text").toString().toStdString();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    const QString info = find<QQuickItem>("infoLine")->property("text").toString();
    ASSERT_TRUE(info.startsWith("PIN ")) << info.toStdString();
    // The line shows the PIN in two groups of three: from "PIN 123 456", the characters at 4 to 6
    // and at 8 to 10 give 123456.
    const std::string pin = info.mid(4, 3).toStdString() + info.mid(8, 3).toStdString();
    EXPECT_EQ(pin, controller->pin());

    // The page, then the files: refused without the PIN, byte-equal with it.
    EXPECT_EQ(commandOutput("curl -s -o /dev/null -w '%{http_code}' " + url), "200");
    // The URL ends in a slash, so the path is appended directly. With -X POST and no data curl
    // sends no Content-Length by itself, so the header declares the empty body.
    const std::string prepare = "curl -s -X POST -H 'Content-Length: 0' " + url + "api/localsend/v2/prepare-download";
    EXPECT_EQ(commandOutput(prepare + " -o /dev/null -w '%{http_code}'"), "401");
    const Json prepared = Json::parse(commandOutput(prepare + "?pin=" + pin));
    const std::string session = prepared["sessionId"];
    ASSERT_EQ(prepared["files"].size(), files.size());
    for (const auto& [id, file] : prepared["files"].items()) {
        // The prefix keeps each download beside its original in the same folder without
        // overwriting it.
        const auto target = work_.path() / ("got-" + file["fileName"].get<std::string>());
        // The exit status only shows that a transfer took place, as curl also returns 0 for an
        // HTTP error page; the comparison below proves the content.
        ASSERT_EQ(runCommand("curl -s -o '" + target.string() + "' '" + url +
                             "api/localsend/v2/download?sessionId=" + session + "&fileId=" + id + "'")
                      .status,
                  0);
        EXPECT_EQ(readAll(target), readAll(work_.path() / file["fileName"].get<std::string>()))
            << file["fileName"];
    }
    // The pictures came from the controller's worker, drawn by the renderer: small JPEGs for the
    // photo, the PDF and the video, which the page then shows; the broken PDF keeps the page's
    // placeholder.
    controller->thumbnailWorker().waitForDone();
    const Json listed = Json::parse(commandOutput(prepare + "?pin=" + pin));
    // The longer side becomes 192 and the proportions stay: 800 x 400 and 300 x 150 both give 192
    // x 96, and the 64 x 48 video is enlarged threefold to 192 x 144.
    const std::map<std::string, QSize> pictures = {
        {"photo.png", {192, 96}}, {"report.pdf", {192, 96}}, {"clip.avi", {192, 144}}};
    for (const auto& shared : controller->files()) {
        const auto want = pictures.find(shared.fileName());
        const bool has = want != pictures.end();
        // A missing `thumbnail` field counts as false, so the files without a picture pass whether
        // the field is absent or false.
        EXPECT_EQ(listed["files"][shared.id].value("thumbnail", false), has) << shared.fileName();
        const auto thumb = work_.path() / ("thumb-" + shared.fileName() + ".jpg");
        // Uses the session from the first prepare call, which is expected to remain valid after
        // the second one.
        const auto status = commandOutput("curl -s -o '" + thumb.string() + "' -w '%{http_code}' '" + url +
                                          "thumb/" + shared.id + "?sessionId=" + session + "'");
        if (!has) {
            EXPECT_NE(status, "200") << shared.fileName();
            continue;
        }
        EXPECT_EQ(status, "200") << shared.fileName();
        QImage picture(QString::fromStdString(thumb.string()), "JPG");
        EXPECT_EQ(picture.size(), want->second) << shared.fileName();
    }

    // The code on screen reads back as the same link.
    ASSERT_TRUE(eventually([&] { return find<QQuickItem>("qrCode")->isVisible(); }));
    QCoreApplication::processEvents();
    const QImage shot = window_->grabWindow();
    auto* area = find<QQuickItem>("codeArea");
    // Maps the code's area from its own coordinates to the window's, because the picture is of the
    // whole window. The 12 pixels added on each side keep some margin around the code for the
    // reader to find it.
    const QRectF rect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    const auto png = work_.path() / "code.png";
    ASSERT_TRUE(shot.copy(rect.toRect().adjusted(-12, -12, 12, 12)).save(QString::fromStdString(png.string())));
    // With --raw, zbarimg prints just the decoded text and a newline, hence the newline added to
    // the expected link.
    EXPECT_EQ(commandOutput("zbarimg --raw -q '" + png.string() + "'"), url + "\n");

    // Copy puts the link on the clipboard.
    ASSERT_TRUE(find("copyButton")->property("enabled").toBool());
    QMetaObject::invokeMethod(find("copyButton"), "clicked");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);

    // Approval: a second browser (another loopback address) waits until it is allowed.
    controller->setAskFirst(true);
    // Runs beside the test rather than through commandOutput: curl gets its answer only after
    // allowVisitor below, so waiting for it here would block the thread that has to give the
    // permission.
    QProcess second;
    second.start("curl", {"-s", "--interface", "127.0.0.2", "-X", "POST", "-H", "Content-Length: 0",
                          QString::fromStdString(url + "api/localsend/v2/prepare-download?pin=" + pin), "-o",
                          "/dev/null", "-w", "%{http_code}"});
    // Also ends when curl stops early, so an address that cannot be used is noticed at once
    // instead of after 20 s.
    const bool secondArrived = eventually([&] {
        for (const auto& visitor : controller->snapshot().visitors)
            if (visitor.id == "127.0.0.2")
                return true;
        return second.state() == QProcess::NotRunning;
    });
    // curl exits with 45 when it cannot bind to the address given with --interface, as on systems
    // whose loopback has only 127.0.0.1. Everything checked up to here has already run by then.
    if (second.state() == QProcess::NotRunning && second.exitCode() == 45) {
        GTEST_SKIP() << "127.0.0.2 not usable here";
    }
    ASSERT_TRUE(secondArrived);
    EXPECT_EQ(controller->snapshot().visitors.back().access, BrowserLinkVisitor::Access::pending);
    EXPECT_EQ(second.state(), QProcess::Running) << "still waiting for the answer";
    controller->allowVisitor(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(eventually([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.readAllStandardOutput().toStdString(), "200");

    // One use: the first browser to prepare a download claims the link; the next one finds it used.
    controller->setAskFirst(false);
    controller->setExpiry(BrowserLinkExpiry::once);
    ASSERT_TRUE(eventually([&] { return controller->snapshot().expiresAt == std::nullopt; }));
    EXPECT_EQ(commandOutput(prepare + "?pin=" + pin + " -o /dev/null -w '%{http_code}'"), "200");
    EXPECT_EQ(commandOutput("curl -s --interface 127.0.0.2 -o /dev/null -w '%{http_code}' " + url), "410");

    // Closing the sheet ends the link: the listener is gone.
    QMetaObject::invokeMethod(find("doneButton"), "clicked");
    // The presenter's state and the QML item are awaited separately, since the item may outlive
    // the dismissal by some passes of the event loop.
    ASSERT_TRUE(eventually([&] { return presenter.sheetText().isEmpty(); }));
    ASSERT_TRUE(eventually([&] { return find<QQuickItem>("codePanel") == nullptr; }));
    // Status 7 is curl's code for a failed connection, which tells a closed listener apart from
    // one that answers with an HTTP error.
    EXPECT_EQ(runCommand("curl -s -o /dev/null " + url).status, 7) << "connection refused";
    EXPECT_TRUE(share->property("enabled").toBool());
}

TEST_F(LinkSheetsLive, ReceiveCommandOpensTheReceiveSheetWithItsFolder) {
    ASSERT_TRUE(openWindow());
    auto& presenter = BrowserLinkPresenter::shared();
    presenter.setMainWindowFocused(true);
    auto* receive = find("sheets")->property("receiveAction").value<QObject*>();
    EXPECT_EQ(receive->property("shortcut").toString(), "Ctrl+Shift+L");
    QMetaObject::invokeMethod(receive, "trigger");
    QQuickItem* panel = nullptr;
    ASSERT_TRUE(eventually([&] { return (panel = find<QQuickItem>("codePanel")) != nullptr; }));
    auto* controller = panel->property("controller").value<BrowserLinkController*>();
    // The panel can exist before the link has an address, so the URL needs a wait of its own
    // before it is dereferenced below.
    ASSERT_TRUE(eventually([&] { return controller->linkURL().has_value(); }));
    EXPECT_EQ(controller->mode(), BrowserLinkMode::receive);
    EXPECT_EQ(find<QQuickItem>("caption")->property("text").toString(),
              "Scan with a phone camera on the same Wi-Fi. Files go to in.");
    EXPECT_EQ(find<QQuickItem>("sheetTitle")->property("text").toString(), "Receive via Link");
    const auto url = *controller->linkURL();
    EXPECT_EQ(commandOutput("curl -s -o /dev/null -w '%{http_code}' " + url), "200");
    // Escape closes the sheet as Done does.
    presenter.dismiss();
    ASSERT_TRUE(eventually([&] { return find<QQuickItem>("codePanel") == nullptr; }));
    EXPECT_EQ(runCommand("curl -s -o /dev/null " + url).status, 7);
}

// Works on the presenter alone, without a window or a running link. The presenter is shared by the
// whole program, so the test sets its starting state itself and leaves no sheet and no focus
// behind.
TEST(LinkPresenter, OpenersAndCommands) {
    auto& presenter = BrowserLinkPresenter::shared();
    presenter.dismiss();
    presenter.setMainWindowFocused(false);
    EXPECT_FALSE(presenter.commandsEnabled()) << "no focused main window";
    presenter.setMainWindowFocused(true);
    EXPECT_TRUE(presenter.commandsEnabled());
    // Mixes a file URL, a plain path and a web address: the first two come out as plain paths in
    // the same order, and the third is left out.
    presenter.startShareLink(QStringList{"file:///tmp/a.txt", "/tmp/b.txt", "https://example.org/c"});
    ASSERT_TRUE(presenter.sheet());
    EXPECT_EQ(presenter.sheet()->identifier(), "share");
    EXPECT_EQ(presenter.sheetFiles(), (QStringList{"/tmp/a.txt", "/tmp/b.txt"})) << "local files only";
    EXPECT_FALSE(presenter.commandsEnabled());
    // Ignored because the share sheet is up; the same call works below once that sheet is
    // dismissed.
    presenter.startReceiveLink();
    EXPECT_EQ(presenter.sheetText(), "share") << "one sheet at a time";
    presenter.dismiss();
    presenter.startReceiveLink();
    EXPECT_EQ(presenter.sheetText(), "receive");
    // Made without a parent, so the test owns the controller and must delete it. Its mode follows
    // the sheet that is up, and with no sheet the call returns null.
    std::unique_ptr<BrowserLinkController> made(presenter.makeController(nullptr));
    EXPECT_EQ(made->mode(), BrowserLinkMode::receive);
    presenter.dismiss();
    EXPECT_EQ(presenter.makeController(nullptr), nullptr);
    presenter.setMainWindowFocused(false);
}

// Files offered while a sheet is up are never dropped (Bluetooth's "Use a Link" offers them so):
// they join the share sheet, made or not, or open a share sheet once the receive sheet closed.
TEST(LinkPresenter, FilesOfferedWhileASheetIsUp) {
    tidewick::testing::ScratchFolder folder{"link-offered"};
    const auto a = folder.path() / "a.txt";
    const auto b = folder.path() / "b.txt";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    auto& presenter = BrowserLinkPresenter::shared();
    presenter.dismiss();

    presenter.startShareLink(std::vector<fs::path>{a});
    // No controller exists yet, so the second file has to be kept in the presenter's own list next
    // to the first.
    presenter.startShareLink(std::vector<fs::path>{b});
    EXPECT_EQ(presenter.sheetFiles().size(), 2) << "before the sheet made its controller";
    presenter.dismiss();

    presenter.startShareLink(std::vector<fs::path>{a});
    // From here on the files belong to a controller: it starts with the first file, and the second
    // offer has to reach it directly, giving two.
    std::unique_ptr<BrowserLinkController> shown(presenter.makeController(nullptr));
    presenter.startShareLink(std::vector<fs::path>{b});
    EXPECT_EQ(shown->files().size(), 2u) << "into the sheet that is up";
    presenter.dismiss();
    // Deleted before the next case, so that the files offered there cannot go to this controller.
    shown.reset();

    presenter.startReceiveLink();
    // A receive sheet cannot take files to share, so it stays as it is and the two files wait for
    // it to close.
    presenter.startShareLink(std::vector<fs::path>{a, b});
    EXPECT_EQ(presenter.sheetText(), "receive");
    presenter.dismiss();
    // Waits with events running, as the share sheet is not required to be up the moment dismiss()
    // returns. Both files must then be there in the order they were offered.
    ASSERT_TRUE(eventually([&] { return presenter.sheetText() == "share"; }));
    EXPECT_EQ(presenter.sheetFiles(), (QStringList{QString::fromStdString(a.string()),
                                                   QString::fromStdString(b.string())}));
    presenter.dismiss();
}

}  // namespace
}  // namespace tidewick::app
