// Screenshots of the history window's content, light and dark, written to the build folder
// ("snapshots") for review: the empty history, three days of mixed records with a thumbnail and
// every badge, a search without results, and the row actions (a context menu).
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>

#include <fstream>

#include "app/core/tests/core_test_support.h"
#include "app/core/tests/thumbnail_samples.h"
#include "app/history/history_window_model.h"
#include "app/history/tests/history_fixtures.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tidewick::testing::ScratchFolder;

// Renders the real history view over a controller and a model with a fixed clock and time zone, so
// that the day titles and times are the same in each run. A test fills the controller, waits with
// settle() until the model has its sections, and then calls shoot() for a light and a dark
// picture.
class HistorySnapshots : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        installThumbnailProvider(engine_);
        HistoryController::Options options;
        options.now = [] { return historyNow; };
        history_ = std::make_unique<HistoryController>(std::move(options));
        history_->start();
        // Loading finishes on a later turn of the event loop. The model is built only after that,
        // so it starts from a loaded history.
        ASSERT_TRUE(processEventsUntil([&] { return history_->isLoaded(); }));
        HistoryWindowModel::Options windowOptions;
        windowOptions.history = history_.get();
        windowOptions.desktop = std::make_shared<RecordingDesktop>();
        windowOptions.timeZone = [] { return std::string("UTC"); };
        windowOptions.now = [] { return historyNow; };
        model_ = std::make_unique<HistoryWindowModel>(std::move(windowOptions));
        // The QML text written by shoot() refers to the model by this name, so the two have to
        // stay the same.
        engine_.rootContext()->setContextProperty(QStringLiteral("snapshotHistory"), model_.get());
    }
    void settle() {
        ASSERT_TRUE(processEventsUntil([&] { return model_->settled(); }));
    }
    // Writes a small QML file around HistoryView, renders it in both appearances and reads the
    // pictures back. `extra` is placed inside the view's own braces, so it can add child objects
    // and use the id `v`.
    void shoot(const std::string& name, const std::string& extra = "") {
        const fs::path path = folder_.path() / (name + ".qml");
        std::ofstream(path) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                               "HistoryView {\n id: v\n history: snapshotHistory\n"
                               " Component.onCompleted: { environment.accentLight = Brand.accentLight;"
                               " environment.accentDark = Brand.accentDark }\n"
                            << extra << "}\n";
        // Relative to the folder the test is started in, so the pictures outlive the scratch
        // folder.
        const fs::path shots = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, QUrl::fromLocalFile(QString::fromStdString(path.string())),
                                     QSizeF(780, 540), name, shots, QStringLiteral("Transfer History"));
        const QImage light(QString::fromStdString((shots / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((shots / (name + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull()) << name;
        // Equal pictures would mean that the appearance was never switched, which a look at one of
        // them alone would not show.
        EXPECT_NE(light, dark) << name;
    }
    ScratchFolder folder_{"history-shots"};
    QQmlEngine engine_;
    // The model keeps a plain pointer to the controller. Members are destroyed in reverse order,
    // so the model, declared last, goes first.
    std::unique_ptr<HistoryController> history_;
    std::unique_ptr<HistoryWindowModel> model_;
};

TEST_F(HistorySnapshots, EmptyDaysSearchAndActions) {
    settle();
    shoot("history-empty");

    const auto photo = folder_.path() / "Inbox" / "sunset.jpg";
    fs::create_directories(photo.parent_path());
    // A gradient makes the thumbnail easy to recognise. All channels stay within 0 to 255: red
    // runs from 250 down to 91, green from 120 to 199 and blue from 60 to 119.
    QImage picture(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x)
            picture.setPixelColor(x, y, QColor(250 - y, 120 + y / 2, 60 + x / 4));
    ASSERT_TRUE(picture.save(QString::fromStdString(photo.string())));
    // A PDF and a video get their pictures from the renderer; a broken PDF keeps its symbol.
    const auto report = folder_.path() / "Out" / "Quarterly report.pdf";
    fs::create_directories(report.parent_path());
    testing::writeTinyPdf(report, 120, 160, QColor(40, 110, 190));
    const auto clip = folder_.path() / "Inbox" / "harbour.avi";
    testing::writeMotionJpegAvi(clip, 96, 54, QColor(230, 150, 40));
    const auto broken = folder_.path() / "Inbox" / "scan.pdf";
    testing::writeBrokenPdf(broken);

    using D = TransferDirection;
    // The fixed moment is 15:06 UTC. Entries up to 4 hours old are from today, 20 and 22 hours
    // fall on the day before, and 40 and 44 hours on the day before that, which makes the three
    // sections.
    auto hours = [](double h) { return historyNow - Seconds(h * 3600); };
    // Added newest first, the order in which the rows are shown. The steps below count on it:
    // entry 6 is the folder whose files are gone, and row 2 is the video.
    std::vector<HistoryEntry> list;
    list.push_back(historyEntry(D::incoming, "Ada's Pixel", hours(0.5),
                                {historyFile("1", "sunset.jpg", 2'400'000, photo.string())}));
    // Only the report exists and was delivered. The two others are marked as failed, which gives
    // the badge its count of 2.
    auto partial = historyEntry(D::outgoing, "Studio iMac", hours(2),
                                {historyFile("1", "Quarterly report.pdf", 820'000, report.string()),
                                 historyFile("2", "draft.docx", 120'000, "/gone/draft.docx", false),
                                 historyFile("3", "notes.txt", 1'200, "/gone/notes.txt", false)});
    partial.status = HistoryStatus::partial;
    list.push_back(partial);
    list.push_back(historyEntry(D::incoming, "Ada's Pixel", hours(3),
                                {historyFile("1", "harbour.avi", 5'400'000, clip.string())}));
    list.push_back(historyEntry(D::incoming, "Kitchen Tablet", hours(4),
                                {historyFile("1", "scan.pdf", 48'000, broken.string())}));
    list.push_back(historyEntry(D::incoming, "Bo's Phone", hours(20), {},
                                "Dinner at 8? Bring the blue bowl and the lemon tart recipe."));
    auto failed = historyEntry(D::outgoing, "Bo's Phone", hours(22),
                               {historyFile("1", "IMG_2041.HEIC", 3'100'000, "/gone/IMG_2041.HEIC", false)});
    failed.status = HistoryStatus::failed;
    failed.failureReason = "The device went away.";
    list.push_back(failed);
    // These three were delivered, but their paths do not exist, so the row has to say that the
    // files were moved or deleted.
    list.push_back(historyEntry(D::incoming, "Kitchen Tablet", hours(40),
                                {historyFile("1", "Trip/day1/beach.jpg", 3'100'000, "/gone/a.jpg"),
                                 historyFile("2", "Trip/day1/hike.mov", 48'000'000, "/gone/b.mov"),
                                 historyFile("3", "Trip/day2/map.png", 900'000, "/gone/c.png")}));
    auto declined = historyEntry(D::outgoing, "Kitchen Tablet", hours(44),
                                 {historyFile("1", "slides.odp", 5'000'000, "/gone/slides.odp", false)});
    declined.status = HistoryStatus::declined;
    list.push_back(declined);
    history_->setEntries(list);
    settle();
    // The rows' files examined and the thumbnail made before the picture is taken.
    for (int row = 0; row < model_->rowCount(); ++row)
        model_->examine(row);
    // Counts the rows whose thumbnail source is not empty; each comparison adds 0 or 1.
    const auto pictured = [&] {
        int count = 0;
        for (int row = 0; row < model_->rowCount(); ++row)
            count += model_->data(model_->index(row), HistoryWindowModel::ThumbnailRole).toString() != "";
        return count;
    };
    // Waits for both kinds of background work: the pictures of the photo, the PDF and the video,
    // and the look at the disk that finds the folder's files missing.
    ASSERT_TRUE(processEventsUntil([&] {
        return pictured() == 3 && model_->availability(list[6].id) == FileAvailability::missing;
    }, 60));
    // The broken PDF's answer came too: still three pictures, the photo, the PDF and the video.
    ThumbnailCache::shared().waitForWorkers();
    // The condition is never true, so this just runs the event loop for the whole time and lets
    // late answers arrive before the count is taken again.
    processEventsUntil([] { return false; }, 1);
    EXPECT_EQ(pictured(), 3);
    // Selects the video's row, so that the picture also shows how a selected row looks.
    model_->clickRow(2, 0);
    shoot("history-days");

    model_->setSearch("zebra");
    settle();  // after the search's pause
    ASSERT_EQ(model_->detail(), "noResults");
    shoot("history-no-results");

    model_->setSearch("");
    settle();
    // A Timer fires once unless told to repeat. It opens the menu for row 2 shortly after the view
    // is loaded, at a point inside the 780 by 540 picture.
    shoot("history-row-actions",
          " Timer { running: true; interval: 30; onTriggered: v.openContextMenu(2, v, 470, 170) }\n");
}

}  // namespace
}  // namespace tidewick::app
