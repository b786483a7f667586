// What the rows of the link sheets say and offer, the lists' heights, drops, and the keyed list
// model that keeps rows in place while snapshots change around them.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <limits>

#include "app/browserlink/link_rows.h"
#include "app/browserlink/link_sheet_lists.h"
#include "kit/common/format.h"

namespace tidewick::app {
namespace {

// Builds expected sizes with the application's own formatter, so most cases check which number is
// shown and not how it is written.
QString bytes(std::int64_t count) { return QString::fromStdString(formatByteCount(count)); }

TEST(VisitorRowRules, SymbolByHowTheNameBegins) {
    // The match is on the exact beginning of the name: a lower-case "iphone" or a leading space
    // already falls through to the globe, as do unknown and empty names.
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone (Safari)", "iphone"},       {"iPad", "ipad"},
        {"Android phone (Chrome)", "candybarphone"}, {"Mac (Firefox)", "laptopcomputer"},
        {"Windows PC (Edge)", "desktopcomputer"},    {"Linux PC", "desktopcomputer"},
        {"Chromebook", "desktopcomputer"},   {"iphone", "globe"},
        {"Device", "globe"},                 {"", "globe"},
        {" iPhone", "globe"},
    };
    for (const auto& [name, symbol] : cases)
        EXPECT_EQ(visitorPlatformSymbol(QString::fromUtf8(name)), symbol) << name;
}

// Access is decided before progress: a pending or blocked visitor gets that text even with
// transfers or completed files. For an allowed visitor a running transfer comes next, then the
// count of completed files.
TEST(VisitorRowRules, StatusByAccessAndProgress) {
    using Access = BrowserLinkVisitor::Access;
    const auto visitor = [](Access access, std::int64_t active, std::uint64_t sent, std::int64_t done) {
        BrowserLinkVisitor v;
        v.id = "127.0.0.2";
        v.access = access;
        v.activeTransfers = active;
        v.bytesTransferred = sent;
        v.filesCompleted = done;
        return v;
    };
    struct Case {
        const char* name;
        BrowserLinkVisitor visitor;
        std::int64_t totalFiles;
        QString want;
    };
    // Two rows guard the edges of the arithmetic. A byte count beyond the signed range is shown as
    // the largest signed value instead of turning negative. With no files offered, 2 completed is
    // at least 0, yet the text must give the count and not claim everything.
    const Case cases[] = {
        {"pending", visitor(Access::pending, 1, 10, 3), 5, "Wants to see the files"},
        {"blocked", visitor(Access::blocked, 0, 0, 5), 5, "Blocked"},
        {"downloading", visitor(Access::allowed, 1, 1'500'000, 0), 5, "Downloading \u00B7 1.5 MB"},
        {"downloading past the signed range", visitor(Access::allowed, 2, UINT64_MAX, 0), 5,
         "Downloading \u00B7 " + bytes(std::numeric_limits<std::int64_t>::max())},
        {"nothing yet", visitor(Access::allowed, 0, 0, 0), 5, "Opened the link"},
        {"one of three", visitor(Access::allowed, 0, 10, 1), 3, "Downloaded 1 file"},
        {"two of five", visitor(Access::allowed, 0, 10, 2), 5, "Downloaded 2 files"},
        {"all", visitor(Access::allowed, 0, 10, 5), 5, "Downloaded everything"},
        {"more than offered", visitor(Access::allowed, 0, 10, 6), 5, "Downloaded everything"},
        {"nothing offered now", visitor(Access::allowed, 0, 10, 2), 0, "Downloaded 2 files"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visitorStatusText(c.visitor, c.totalFiles), c.want) << c.name;
}

// The five functions are checked on the same batch because a row shows their results side by side,
// and they must agree about its state.
TEST(UploadBatchRowRules, EveryStateSaysAndOffersItsOwn) {
    using State = BrowserLinkUploadBatch::State;
    // size applies to each file while received covers the whole batch: two files of 1,000,000 with
    // 500,000 received read as 500 KB of 2 MB. The first file is a.txt, the name that the summary
    // shows.
    const auto batch = [](State state, int files, std::uint64_t size, std::uint64_t received, int saved) {
        BrowserLinkUploadBatch b;
        b.id = "b1";
        b.visitorName = "Linux PC";
        for (int i = 0; i < files; ++i)
            b.files.push_back({"c" + std::to_string(i), i == 0 ? "a.txt" : "n" + std::to_string(i), size, {}});
        b.state = std::move(state);
        b.bytesReceived = received;
        for (int i = 0; i < saved; ++i)
            b.savedFiles.push_back("/tmp/in/f" + std::to_string(i));
        return b;
    };
    // Works on its own copy, so a case can be derived from another batch in one expression.
    const auto stalled = [](BrowserLinkUploadBatch b) {
        b.stalled = true;
        return b;
    };
    struct Case {
        const char* name;
        BrowserLinkUploadBatch batch;
        QString status, summary, symbol, colour, buttons;
    };
    // Buttons are compared by the name of their set, and an empty string means none. A cancelled
    // batch offers reveal only when files were saved before it ended. The line break in the
    // failure message becomes a space, which keeps the status on one line.
    const Case cases[] = {
        {"waiting, three", batch(State::waiting(), 3, 1000, 0, 0), bytes(3000) + " \u00B7 a.txt and 2 more",
         "a.txt and 2 more", "desktopcomputer", "secondary", "acceptDecline"},
        {"waiting, one", batch(State::waiting(), 1, 1000, 0, 0), bytes(1000) + " \u00B7 a.txt", "a.txt",
         "desktopcomputer", "secondary", "acceptDecline"},
        {"waiting, none", batch(State::waiting(), 0, 0, 0, 0), bytes(0) + " \u00B7 ", "", "desktopcomputer",
         "secondary", "acceptDecline"},
        {"receiving", batch(State::receiving(), 2, 1'000'000, 500'000, 0), "500 KB of 2 MB", "a.txt and 1 more",
         "desktopcomputer", "secondary", "cancel"},
        {"receiving, stalled", stalled(batch(State::receiving(), 2, 1'000'000, 500'000, 0)),
         "Stalled at 500 KB of 2 MB", "a.txt and 1 more", "exclamationmark.triangle.fill", "orange", "cancel"},
        {"finished", batch(State::finished(), 2, 1000, 2000, 2), "Received " + bytes(2000), "a.txt and 1 more",
         "checkmark.circle.fill", "green", "reveal"},
        {"finished, empty files", batch(State::finished(), 1, 0, 0, 1), "Received " + bytes(0), "a.txt",
         "checkmark.circle.fill", "green", "reveal"},
        {"cancelled after two", batch(State::cancelled(), 3, 10, 20, 2), "Cancelled after 2 files",
         "a.txt and 2 more", "desktopcomputer", "secondary", "reveal"},
        {"cancelled with nothing", batch(State::cancelled(), 3, 10, 0, 0), "Cancelled", "a.txt and 2 more",
         "desktopcomputer", "secondary", ""},
        {"declined", batch(State::declined(), 1, 10, 0, 0), "Declined", "a.txt", "desktopcomputer", "secondary", ""},
        {"failed", batch(State::failed("Disk full\n(28)"), 1, 10, 0, 0), "Disk full (28)", "a.txt",
         "exclamationmark.triangle.fill", "orange", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uploadBatchStatusText(c.batch), c.status) << c.name;
        EXPECT_EQ(uploadBatchFileSummary(c.batch), c.summary) << c.name;
        EXPECT_EQ(uploadBatchSymbol(c.batch), c.symbol) << c.name;
        EXPECT_EQ(uploadBatchSymbolColour(c.batch), c.colour) << c.name;
        EXPECT_EQ(uploadBatchButtons(c.batch), c.buttons) << c.name;
    }
}

// File and visitor names come from other devices. Direction controls are removed and line breaks
// turned into spaces, so a name can neither reorder the text around it nor spread over several
// lines.
TEST(LinkRowText, OutsideNamesShowAsPlainText) {
    // An override would turn "photo\u202Egpj.exe" into what reads as a picture.
    EXPECT_EQ(linkPlainText(QString::fromUtf8("photo\u202Egpj.exe")), "photogpj.exe");
    // Isolates, embeddings and direction marks are removed without a replacement, so just the
    // ordinary space remains.
    EXPECT_EQ(linkPlainText(QString::fromUtf8("\u2067abc\u2069\u200F x\u202A\u202C")), "abc x");
    // The newline, the tab and the Unicode line separator each become one space, which keeps the
    // words apart.
    EXPECT_EQ(linkPlainText(QStringLiteral("two\nlines\tand\u2028more")), "two lines and more");
    // Accents, emoji and markup pass unchanged. The tags are not escaped, so a view that
    // interprets rich text would act on them.
    EXPECT_EQ(linkPlainText(QString::fromUtf8("Café 日本 😀 <b>x</b>")), QString::fromUtf8("Café 日本 😀 <b>x</b>"));
    // Long names are not shortened here either.
    const QString huge(10'000, QLatin1Char('A'));
    EXPECT_EQ(linkPlainText(huge), huge);
    EXPECT_EQ(linkByteCountText(UINT64_MAX), bytes(std::numeric_limits<std::int64_t>::max()));
}

TEST(LinkSheetLayoutRules, ListHeightsTitlesAndDrops) {
    // Each list is 8 plus a fixed height per row, up to a limit: 36 for files and 60 for batches,
    // both stopping at four rows, and 44 for visitors, stopping at three. Three files give 3 * 36
    // + 8 = 116, and a fifth file adds nothing to the 152 of four.
    const std::tuple<qsizetype, double, double, double> heights[] = {
        {1, 44, 52, 68}, {3, 116, 140, 188}, {4, 152, 140, 248}, {5, 152, 140, 248}, {10'000, 152, 140, 248},
    };
    for (const auto& [n, files, visitors, batches] : heights) {
        EXPECT_EQ(linkFileListHeight(n), files) << n;
        EXPECT_EQ(linkVisitorListHeight(n), visitors) << n;
        EXPECT_EQ(linkBatchListHeight(n), batches) << n;
    }
    // Without files the title has no count and no size.
    EXPECT_EQ(linkFilesSectionTitle(0, 0), "Files");
    EXPECT_EQ(linkFilesSectionTitle(1, 1500), "1 file \u00B7 " + bytes(1500));
    EXPECT_EQ(linkFilesSectionTitle(3, UINT64_MAX), "3 files \u00B7 " + bytes(std::numeric_limits<std::int64_t>::max()));

    const QUrl web("https://example.org/a.txt");
    const QUrl file = QUrl::fromLocalFile("/tmp/a b.txt");
    const QUrl other = QUrl::fromLocalFile("/tmp/z");
    EXPECT_TRUE(linkDroppedFiles({web}).isEmpty());
    // Web addresses are left out and the files keep the order of the drop. The entries are still
    // URLs in text form; localFilePaths() turns them into paths.
    EXPECT_EQ(linkDroppedFiles({other, web, file}), (QStringList{other.toString(), file.toString()}));
    EXPECT_EQ(localFilePaths(linkDroppedFiles({file})), std::vector<std::filesystem::path>{"/tmp/a b.txt"});
}

// Makes model rows with one value under the name "value", the single role that the model in the
// next test is given.
std::vector<LinkRowsModel::Row> rows(std::initializer_list<std::pair<const char*, int>> entries) {
    std::vector<LinkRowsModel::Row> made;
    for (const auto& [key, value] : entries)
        made.push_back({QString::fromLatin1(key), {{"value", value}}});
    return made;
}

QStringList keys(const LinkRowsModel& model) {
    QStringList list;
    for (const auto& row : model.rows())
        list << row.key;
    return list;
}

// setRows() must reach the new list by removals, insertions, moves and changes, without a model
// reset. A reset would invalidate persistent indexes and make views rebuild rows that have not
// changed.
TEST(LinkRowsModelDiff, RowsThatStayKeepTheirPlace) {
    LinkRowsModel model({"value"});
    // Checks the model's own signals and indexes during every change and aborts on the first
    // inconsistency, which the counts below would not notice.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(rows({{"a", 1}, {"b", 2}, {"c", 3}}));
    // Points at "b", which stays in the list until the last step. Its row goes through 1, 0, 1, 3
    // and 0 before it is removed.
    QPersistentModelIndex b = model.index(1);
    // The spies are attached after the first setRows(), so the initial insertion is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The numbers count signals and not rows, so a run of neighbouring rows handled together
    // counts once.
    struct Step {
        std::vector<LinkRowsModel::Row> target;
        int removed, inserted, moved, changed;
    };
    // Every step starts from the list the previous one left, so their order matters. Going from x,
    // y, d, b, c to b alone takes two removals: the run of three before b and the single row after
    // it. Bringing d to the front must be one move, not a removal and an insertion.
    const Step steps[] = {
        {rows({{"a", 1}, {"b", 2}, {"c", 3}}), 0, 0, 0, 0},            // the same again: no signal
        {rows({{"b", 2}, {"c", 30}, {"d", 4}}), 1, 1, 0, 1},           // one gone, one changed, one new
        {rows({{"d", 4}, {"b", 2}, {"c", 30}}), 0, 0, 1, 0},           // newest first
        {rows({{"x", 0}, {"y", 0}, {"d", 4}, {"b", 2}, {"c", 30}}), 0, 1, 0, 0},  // a run of new rows at once
        {rows({{"b", 2}}), 2, 0, 0, 0},                                // runs of removals
        {rows({}), 1, 0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        // Clears the counts of the previous step, so the expected numbers apply to this one.
        resets.clear(), removed.clear(), inserted.clear(), moved.clear(), changed.clear();
        QStringList want;
        for (const auto& row : step.target)
            want << row.key;
        model.setRows(step.target);
        EXPECT_EQ(keys(model), want) << i;
        EXPECT_EQ(resets.count(), 0) << i;
        EXPECT_EQ(removed.count(), step.removed) << i;
        EXPECT_EQ(inserted.count(), step.inserted) << i;
        EXPECT_EQ(moved.count(), step.moved) << i;
        EXPECT_EQ(changed.count(), step.changed) << i;
        // Signals could be right while values are stale, so the contents are read back too. The
        // key has the first user role and the named values follow it.
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.data(model.index(row), Qt::UserRole + 1), step.target[std::size_t(row)].values["value"]);
        // Invalid after the last step, which removes the row it points at.
        if (b.isValid()) {
            EXPECT_EQ(model.data(b, Qt::UserRole).toString(), "b") << "the persistent index follows its row";
        }
    }
    // The model is empty here, so row 0 is out of range and gives an empty map.
    EXPECT_EQ(model.get(0), QVariantMap{});
}

// Checks the whole way from a snapshot to what the three lists display, including rules tested
// separately above: plain text for names, status, heights and titles.
TEST(LinkSheetListsRows, SnapshotBecomesRows) {
    LinkSheetLists lists;
    std::vector<BrowserLinkFile> files(2);
    files[0] = {"f1", "/tmp/Trip/a.jpg", "Trip/a.jpg", 1000, {}, "image/jpeg"};
    files[1] = {"f2", "/tmp/b\u202Etxt.exe", "b\u202Etxt.exe", 0, {}, "application/octet-stream"};
    BrowserLinkSnapshot snapshot;
    // Counts are stored by file id. The second file has no entry, and its row must show 0.
    snapshot.downloadCounts["f1"] = 2;
    BrowserLinkVisitor first{"127.0.0.2", std::string(10'000, 'M'), BrowserLinkVisitor::Access::pending};
    // A direction override could make the name read otherwise than it is.
    BrowserLinkVisitor second{"127.0.0.3", "iPhone\u202E (Safari)",
                              BrowserLinkVisitor::Access::allowed};
    // Two completed files equal the two on offer, so the status reads "Downloaded everything".
    second.filesCompleted = 2;
    snapshot.visitors = {first, second};
    BrowserLinkUploadBatch older;
    older.id = "old";
    older.visitorName = "Mac (Safari)";
    older.state = BrowserLinkUploadBatch::State::finished();
    BrowserLinkUploadBatch newer;
    newer.id = "new";
    newer.visitorName = "Linux\nPC";
    for (int i = 0; i < 5'000; ++i)
        newer.files.push_back({std::to_string(i), "f" + std::to_string(i) + ".bin", 1, {}});
    // The snapshot lists uploads oldest first, while the rows show them in reverse.
    snapshot.uploads = {older, newer};

    lists.show(files, snapshot);
    ASSERT_EQ(lists.files()->rowCount(), 2);
    EXPECT_EQ(lists.files()->get(0)["path"], "Trip/a.jpg");
    // The name is the last part of the relative path, whose folder remains visible in the path
    // value.
    EXPECT_EQ(lists.files()->get(0)["name"], "a.jpg");
    EXPECT_EQ(lists.files()->get(0)["downloads"], 2);
    EXPECT_EQ(lists.files()->get(1)["downloads"], 0);
    EXPECT_EQ(lists.files()->get(1)["path"], "btxt.exe");
    EXPECT_EQ(lists.files()->get(1)["size"], bytes(0));
    EXPECT_EQ(lists.filesTitle(), "2 files \u00B7 " + bytes(1000));
    // Two rows: 2 * 36 + 8. The visitor and batch lists below follow the same rule with 44 and 60
    // per row, giving 96 and 128.
    EXPECT_EQ(lists.fileListHeight(), 80);

    ASSERT_EQ(lists.visitors()->rowCount(), 2);
    EXPECT_EQ(lists.visitors()->get(0)["key"], "127.0.0.2");
    // The full length arrives in the row, so shortening a long name is left to the view.
    EXPECT_EQ(lists.visitors()->get(0)["name"].toString().size(), 10'000);
    EXPECT_EQ(lists.visitors()->get(0)["access"], "pending");
    EXPECT_EQ(lists.visitors()->get(1)["name"], "iPhone (Safari)");
    // The override after "iPhone" affects neither the symbol nor the shown name, from which it is
    // removed.
    EXPECT_EQ(lists.visitors()->get(1)["symbol"], "iphone");
    EXPECT_EQ(lists.visitors()->get(1)["status"], "Downloaded everything");
    EXPECT_EQ(lists.visitorListHeight(), 96);

    ASSERT_EQ(lists.batches()->rowCount(), 2);
    EXPECT_EQ(lists.batches()->get(0)["key"], "new") << "newest first";
    EXPECT_EQ(lists.batches()->get(0)["visitorName"], "Linux PC");
    EXPECT_EQ(lists.batches()->get(0)["countText"], "\u00B7 5000 files");
    // One file is named and the other 4,999 are counted, so the text stays short for a batch of
    // any size.
    EXPECT_EQ(lists.batches()->get(0)["summary"], "f0.bin and 4999 more");
    EXPECT_EQ(lists.batches()->get(1)["buttons"], "reveal");
    EXPECT_EQ(lists.batchListHeight(), 128);

    // A later snapshot with one visitor fewer moves nothing else.
    QSignalSpy resets(lists.visitors(), &QAbstractItemModel::modelReset);
    // Removes the pending visitor at the front, so the remaining row has to move up without a
    // reset.
    snapshot.visitors.erase(snapshot.visitors.begin());
    lists.show(files, snapshot);
    EXPECT_EQ(lists.visitors()->rowCount(), 1);
    EXPECT_EQ(resets.count(), 0);
    // Showing nothing must clear what earlier calls left behind, the title as well as the rows.
    lists.show({}, {});
    EXPECT_EQ(lists.filesTitle(), "Files");
    EXPECT_EQ(lists.batches()->rowCount(), 0);
}

}  // namespace
}  // namespace tidewick::app
