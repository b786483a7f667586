// The transfers column in light and dark, written to the build folder ("snapshots") for review:
// a running, a paused, a failed and a finished transfer, a received text and the empty column.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>

#include <fstream>

#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/transfer_list.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using F = TransferFileState;

// Builds transfers with fixed byte counts, hands them to an AppModel and draws the list over it
// into image files. render() writes a small QML scene to a scratch folder, has it drawn in both
// looks, then reads the two images back. It checks only that both can be loaded and that they
// differ; no stored picture is compared, so the layout itself is left to the eye.
TransferSnapshot shotTransfer(TransferDirection direction, TransferState state,
                              const std::string& alias, std::vector<TransferFileSnapshot> files) {
    TransferSnapshot transfer;
    transfer.id = Uuid::random();
    transfer.direction = direction;
    transfer.state = std::move(state);
    transfer.peer.alias = alias;
    transfer.peer.fingerprint = "fp-" + alias;
    transfer.files = std::move(files);
    return transfer;
}

TransferFileSnapshot shotFile(const std::string& name, F state, std::int64_t size,
                              std::int64_t transferred, bool verified = false) {
    TransferFileSnapshot file;
    // The name doubles as the id, so names within one transfer must be distinct.
    file.id = name;
    file.name = name;
    file.size = size;
    file.transferred = transferred;
    file.state = std::move(state);
    file.verified = verified;
    // Reads file.state, since the parameter has been moved from by now.
    if (file.state.kind == F::Kind::done)
        file.localURL = "/home/al/Downloads/" + name;
    return file;
}

class TransferListSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine_.rootContext()->setContextProperty(QStringLiteral("listModel"), &model_);
    }
    // Cards whose title equals `expanded` are opened before the picture is taken. The title is
    // pasted into a single-quoted QML string, so an apostrophe in it must arrive with a backslash.
    void render(const std::string& name, QSizeF size, const std::string& expanded = "") {
        const fs::path file = work_.path() / (name + ".qml");
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // complete before it is loaded. The timer lets the cards come into being first, and the
        // test on `row` skips children of the list that are not cards.
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                               "Rectangle { id: root; property QuillionEnvironment environment\n"
                               "  color: DiruzizPalette.paperFill(environment)\n"
                               "  TransferListView { id: view; anchors.fill: parent;"
                               " environment: root.environment; appModel: listModel }\n"
                               "  Timer { interval: 30; running: true; onTriggered: {\n"
                               "    const cards = view.list.contentItem.children;\n"
                               "    for (let i = 0; i < cards.length; ++i)\n"
                               "      if (cards[i].row && cards[i].row.title === '"
                            << expanded
                            << "') view.transfers.setExpanded(cards[i].transferId, true) } } }\n";
        // Taken from the working directory, so where the images land depends on where the test is
        // run.
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_,
                                     QUrl::fromLocalFile(QString::fromStdString(file.string())),
                                     size, name, folder);
        // A missing or unreadable file gives a null image, which shows that the drawing was not
        // written.
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((folder / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        ASSERT_FALSE(dark.isNull()) << name;
        // Equal images would mean that the light or dark setting never reached the view.
        EXPECT_NE(light, dark) << name;
    }

    tidewick::testing::ScratchFolder work_{"list-shots"};
    testing::BoardModelFixture fixture_;
    // Outlives the engine declared after it, whose root context points to it.
    AppModel model_{fixture_.environment()};
    QQmlEngine engine_;
};

TEST_F(TransferListSnapshotTest, RunningPausedFailedAndFinished) {
    using D = TransferDirection;
    using S = TransferState;
    auto finished =
        shotTransfer(D::incoming, S::finished(), "Ada's Pixel",
                     {shotFile("IMG_2041.HEIC", F::done(), 3'400'000, 3'400'000, true),
                      shotFile("IMG_2042.HEIC", F::done(), 2'900'000, 2'900'000, true)});
    finished.saveFolder = "/home/al/Downloads";
    // Two of the three files are done and one stopped at 4 of 12 million bytes, so the card has
    // both a count and a reason to show.
    auto failed = shotTransfer(
        D::outgoing, S::finishedWithErrors(), "Studio Desk",
        {shotFile("report-final.pdf", F::done(), 820'000, 820'000),
         shotFile("slides.key", F::failed("The connection was lost"), 12'000'000, 4'000'000),
         shotFile("notes.txt", F::done(), 4000, 4000)});
    // Here the transfer as a whole failed and carries the reason, while its one file was skipped
    // with nothing moved.
    auto declined = shotTransfer(D::outgoing, S::failed("Studio Desk isn't reachable"),
                                 "Studio Desk", {shotFile("a.zip", F::skipped(), 1000, 0)});
    auto paused =
        shotTransfer(D::outgoing, S::transferring(), "Otter",
                     {shotFile("holiday.mov", F::transferring(), 900'000'000, 310'000'000),
                      shotFile("holiday-2.mov", F::queued(), 400'000'000, 0)});
    // The pause is kept beside the state, which stays transferring.
    paused.pause = TransferPause::waitingForDevice({});
    auto running =
        shotTransfer(D::outgoing, S::transferring(), "Otter's MacBook with a very long name indeed",
                     {shotFile("Holiday/IMG_0001.HEIC", F::done(), 2'000'000, 2'000'000),
                      shotFile("Holiday/IMG_0002.HEIC", F::transferring(), 2'000'000, 1'200'000),
                      shotFile("Holiday/IMG_0003.HEIC", F::queued(), 2'000'000, 0)});
    // Speed and time left are set by hand, not worked out from the files: the 2,800,000 bytes
    // still to go would take well under a second at this speed, not 95.
    running.bytesPerSecond = 12'400'000;
    running.secondsRemaining = 95;
    // A transfer with text and no files.
    auto message = shotTransfer(D::incoming, S::finished(), "Heron", {});
    message.text = "https://example.org/recipes/lemon-tart";
    for (const auto& transfer : {finished, failed, declined, message, paused, running})
        model_.handle(EngineEvent::transfer(transfer));
    // Two transfers bear this title, the one with a failed file and the one that failed whole, so
    // both open.
    render("transfer-list", QSizeF(320, 1100), "To Studio Desk");
    // The C++ escape leaves \' in the QML, which keeps the apostrophe from ending the string
    // there. The narrower width puts the long name under pressure.
    render("transfer-list-narrow", QSizeF(280, 1100),
           "To Otter\\'s MacBook with a very long name indeed");
}

TEST_F(TransferListSnapshotTest, Empty) {
    // Each test gets a fresh fixture and no event was handled here, so the model holds no
    // transfers.
    render("transfer-list-empty", QSizeF(320, 420));
}

}  // namespace
}  // namespace tidewick::app
