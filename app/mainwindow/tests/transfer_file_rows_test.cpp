/*
 * Checks what the interface shows for a file in a transfer, and what happens when a row or a
 * folder chip is clicked. The first tests call the plain functions that turn a file's snapshot
 * into texts, symbols, colours and row data. The others send real mouse events to QML items and
 * follow them to a desktop service that records or performs the reveal. The QML side and the tests
 * share one TransferFileRows object, so a test that replaces its desktop has to put the system one
 * back.
 */
#include "app/mainwindow/transfer_file_rows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "app/mainwindow/tests/progress_announcer_session.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Builds a snapshot in which only state and sizes vary. The fixed name contains a folder, so the
// tests also show that the path is kept whole, and the default size of 1000 makes percentages easy
// to read.
TransferFileSnapshot file(TransferFileState state, std::int64_t transferred = 0,
                          std::int64_t size = 1000) {
    TransferFileSnapshot snapshot;
    snapshot.id = "1";
    snapshot.name = "Holiday photos/IMG_0001.HEIC";
    snapshot.size = size;
    snapshot.transferred = transferred;
    snapshot.state = std::move(state);
    return snapshot;
}

TEST(TransferFileRows, StateTextsMarksAndLabels) {
    using S = TransferFileState;
    // An empty symbol or colour means that the state has none: a file being transferred shows its
    // progress instead.
    struct Row {
        TransferFileSnapshot file;
        std::string text, symbol, colour;
    };
    // With a size of 1000, 512 bytes are 51.2 percent and read as 51, and 999 are 99.9 and read as
    // 99, so a row cannot claim 100 percent before the last byte.
    const std::vector<Row> rows = {
        {file(S::queued()), "queued", "circle.dotted", "tertiary"},
        {file(S::transferring(), 512), "51 percent", "", ""},  // cut, never rounded
        {file(S::transferring(), 999), "99 percent", "", ""},
        {file(S::transferring(), 0, 0), "0 percent", "", ""},  // an empty file
        {file(S::done(), 1000), "done", "checkmark.circle.fill", "green"},
        {file(S::skipped()), "skipped", "minus.circle", "tertiary"},
        {file(S::failed("Disk full")), "failed: Disk full", "arrow.clockwise.circle.fill", "red"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fileStateText(row.file).toStdString(), row.text);
        EXPECT_EQ(fileStateSymbol(row.file).toStdString(), row.symbol) << row.text;
        EXPECT_EQ(fileStateColour(row.file).toStdString(), row.colour) << row.text;
    }
    // A size of 0 must give 0 and not a division by zero. The next value, 250 of 1000, is exactly
    // 0.25 in binary, so plain equality works.
    EXPECT_EQ(fileProgress(file(S::transferring(), 0, 0)), 0);
    EXPECT_EQ(fileProgress(file(S::transferring(), 250)), 0.25);

    const auto failed = file(S::failed("Disk full"));
    // The tooltip adds the reason after a dash for a failed file only; a finished one has just its
    // name.
    EXPECT_EQ(fileRowTooltip(failed),
              QStringLiteral("Holiday photos/IMG_0001.HEIC \u2014 Disk full"));
    EXPECT_EQ(fileRowTooltip(file(S::done())), QStringLiteral("Holiday photos/IMG_0001.HEIC"));
    // Read aloud as name, size and state, in that order. Sizes use decimal units, so 1000 bytes
    // are 1 KB and 2'500'000 are 2.5 MB.
    EXPECT_EQ(fileRowAccessibleName(failed),
              QStringLiteral("Holiday photos/IMG_0001.HEIC, 1 KB, failed: Disk full"));
    EXPECT_EQ(fileRowAccessibleName(file(S::skipped(), 0, 2'500'000)),
              QStringLiteral("Holiday photos/IMG_0001.HEIC, 2.5 MB, skipped"));

    // The network's and the system's words become what happened, drawn in the row in place of
    // its size, and read in its name and tooltip; the engine's own sentences stay.
    const struct {
        const char* reason;
        const char* words;
    } reasons[] = {
        {"Connection lost", "The connection to the device was lost"},
        {"Connection reset by peer", "The connection to the device was lost"},
        {"Broken pipe", "The connection to the device was lost"},
        {"Connection refused",
         "The device refused the connection: its app isn\u2019t open, or "
         "the port is wrong"},
        {"Connection refused: the app isn't running or the port is wrong",
         "The device refused the connection: its app isn\u2019t open, or the port is wrong"},
        {"Timed out", "The device stopped answering"},
        {"", "Something went wrong"},
        {"No space left in the save folder: it needs 24 MB more",
         "No space left in the save folder: it needs 24 MB more"},
        {"Checksum mismatch", "Checksum mismatch"},
    };
    for (const auto& entry : reasons) {
        // Goes through the row data that the view receives, so the wording is checked in both
        // places where it appears. The accessible name is compared by its end, because the file's
        // name and size come first.
        const auto data = fileRowData(file(S::failed(entry.reason)));
        EXPECT_EQ(data.value("failure").toString().toStdString(), entry.words) << entry.reason;
        EXPECT_TRUE(data.value("accessibleName")
                        .toString()
                        .endsWith(QStringLiteral("failed: ") + QString::fromUtf8(entry.words)))
            << entry.reason;
    }
    // The failure text is empty for a file that did not fail.
    EXPECT_EQ(fileRowData(file(S::done(), 1000)).value("failure").toString(), QString());
}

TEST(TransferFileRows, FolderChipNamesAndAbbreviatesTheFolder) {
    // A trailing slash must not leave the title empty. The root has no last part to show, so it
    // stands for itself.
    EXPECT_EQ(folderChipTitle("/home/al/Downloads/"), QStringLiteral("Downloads"));
    EXPECT_EQ(folderChipTitle("/home/al/Downloads"), QStringLiteral("Downloads"));
    EXPECT_EQ(folderChipTitle("/"), QStringLiteral("/"));
    // The tooltip: the home folder as "~" (the settings' rule, tested there).
    EXPECT_EQ(TransferFileRows::shared().folderTooltip(QDir::homePath() + "/Downloads"),
              QStringLiteral("~/Downloads"));
    EXPECT_EQ(folderChipAccessibleName("/home/al/Downloads"),
              QStringLiteral("Saved to Downloads. Show in Folder"));
}

// The views: a double click reveals only a received file that has been written; the chip
// reveals its folder.
TEST(TransferFileRows, DoubleClickRevealsReceivedFilesOnly) {
    // Records the paths it is asked to reveal and keeps them for the checks, so no file manager
    // opens during the test.
    auto desktop = std::make_shared<testing::RecordingDesktop>();
    // Replaces the desktop in the shared object, because the QML items below reach it through
    // TransferFileRows and not through a parameter.
    TransferFileRows::shared().setDesktop(desktop);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The aliases let the test change the row from outside. `incoming` is not set at first, so the
    // row starts as an outgoing file, although its file is done and has a path.
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nimport Tidewick.App\n"
        "Window { width: 300; height: 100; visible: true\n"
        "  property alias incoming: row.revealable\n"
        "  property alias file: row.file\n"
        "  FileRow { id: row; objectName: 'row'; width: 280\n"
        "    file: TransferFileRows.row('a.txt', 10, 10, 'done', '', '/tmp/in/a.txt') }\n"
        "  FolderChip { objectName: 'chip'; y: 40; path: '/tmp/in' } }",
        QUrl());
    // Declared after the engine, so the window is destroyed while its engine still exists.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* row = root->findChild<QQuickItem*>(QStringLiteral("row"));
    // 140 is half the row's width of 280. The point is mapped to the window, because mouse events
    // are sent there and not to the item.
    const QPoint centre = row->mapToScene(QPointF(140, row->height() / 2)).toPoint();

    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);  // outgoing: nothing
    root->setProperty("incoming", true);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);  // a single click: nothing
    // Covers both attempts above: a double click on an outgoing file, and a single click on a
    // received one.
    EXPECT_TRUE(desktop->revealed.empty());
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    ASSERT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(desktop->revealed[0], std::vector<fs::path>{"/tmp/in/a.txt"});
    // Not written yet: nothing.
    root->setProperty("file",
                      TransferFileRows::shared().row(QStringLiteral("b.txt"), 10, 5,
                                                     QStringLiteral("transferring"), {}, {}));
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    EXPECT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(row->property("Accessible.name").toString(), QString());

    auto* chip = root->findChild<QQuickItem*>(QStringLiteral("chip"));
    // Unlike the row, the chip reacts to a single click, and it passes on its folder rather than a
    // file.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
    ASSERT_EQ(desktop->revealed.size(), 2u);
    EXPECT_EQ(desktop->revealed[1], std::vector<fs::path>{"/tmp/in"});
    // The shared object outlives this test, so later tests in the same process would otherwise
    // reveal into the recorder.
    TransferFileRows::shared().setDesktop(std::make_shared<SystemDesktopServices>());
}

// The real desktop: org.freedesktop.FileManager1.ShowItems with the file's URI on a private
// session bus; without a file manager on the bus, the parent folder opens.
TEST(TransferFileRows, RevealAsksTheFileManagerElseOpensTheFolder) {
    if (!tidewick::testing::haveTool("dbus-run-session"))
        GTEST_SKIP() << "needs dbus-run-session";
    testing::FakeDesktopSession session(false);
    ASSERT_TRUE(session.ready());
    // Uses the private bus of the fake session, so the call reaches the fake file manager and not
    // the one of the person running the tests.
    SystemDesktopServices desktop(session.bus());
    desktop.reveal({"/tmp/Received files/a b.txt"});
    const auto calls = session.calls();
    ASSERT_EQ(calls.size(), 1);
    // The spaces in the folder and the file name have to arrive as %20, since the interface takes
    // URIs and not paths.
    EXPECT_EQ(calls[0].toObject().value(QStringLiteral("uris")).toArray().at(0).toString(),
              QStringLiteral("file:///tmp/Received%20files/a%20b.txt"));

    // The desktop's opener stands in for the file manager.
    QString opened;
    // The opener writes to a local variable by reference, so it has to be removed again before
    // that variable goes out of scope.
    installDesktopOpener(
        [&opened](const QUrl& link, std::function<void()>) { opened = link.toString(); });
    // From here on nobody owns the file manager's name on the bus, so the same call has to take
    // the other path.
    session.releaseFileManager();
    desktop.reveal({"/tmp/Received files/a b.txt"});
    installDesktopOpener(nullptr);
    // Only the parent folder is opened, without the file. The space is plain here, unlike in the
    // call above, because QUrl::toString() decodes it for display.
    EXPECT_EQ(opened, QStringLiteral("file:///tmp/Received files"));
}

}  // namespace
}  // namespace tidewick::app
