// The history window's model over a controller with records: the search and filter rules, the
// pause while typing, runs that were overtaken, the sidebar's device, the selection and its
// existing files, and the actions, which reach a desktop that records them.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>

#include <atomic>

#include "app/core/tests/core_test_support.h"
#include "app/core/tests/recording_chooser.h"
#include "app/history/history_window_model.h"
#include "app/history/tests/history_fixtures.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tidewick::testing::ScratchFolder;

// A history controller with the given records and a window model over it. Time, time zone, desktop
// and alerts are replaced, so a test moves the clock itself and reads afterwards what the model
// asked for. `model` is declared after `history`, to which it holds a plain pointer, and is
// therefore destroyed before it.
struct WindowFixture {
    ScratchFolder folder{"history-window"};
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::unique_ptr<HistoryController> history;
    std::unique_ptr<HistoryWindowModel> model;
    std::vector<HistoryEntry> entries;
    // The questions asked in an alert, with what answers each.
    std::vector<std::pair<AlertQuestion, std::function<void(int)>>> asked;

    // `adjust` can change the model's options just before it is built, which is the only moment
    // for options such as `query`, `chooser` and `active`.
    explicit WindowFixture(std::vector<HistoryEntry> list,
                           std::function<void(HistoryWindowModel::Options&)> adjust = {}) {
        HistoryController::Options options;
        options.now = [] { return historyNow; };
        // Does nothing, so no test moves a file to the real trash.
        options.recycle = [](const std::vector<fs::path>&) {};
        history = std::make_unique<HistoryController>(std::move(options));
        history->start();
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(processEventsUntil([&] { return history->isLoaded(); }));
        // Newest first, as the window shows them. The sorted list is kept in `entries`, so an
        // index in a test means the place in this order, whatever order the records were written
        // in.
        std::sort(list.begin(), list.end(),
                  [](const HistoryEntry& a, const HistoryEntry& b) { return a.date > b.date; });
        history->setEntries(list);
        entries = list;
        HistoryWindowModel::Options windowOptions;
        windowOptions.history = history.get();
        windowOptions.desktop = desktop;
        windowOptions.timers = timers;
        windowOptions.timeZone = [] { return std::string("UTC"); };
        windowOptions.now = [] { return historyNow; };
        // Keeps the question and its callback until the test answers. It captures `this`, so a
        // fixture has to stay where it was built.
        windowOptions.ask = [this](const AlertQuestion& question,
                                   std::function<void(int)> answered) {
            asked.emplace_back(question, std::move(answered));
        };
        if (adjust)
            adjust(windowOptions);
        model = std::make_unique<HistoryWindowModel>(std::move(windowOptions));
        settle();
    }
    // Moves the manual clock far enough to end the pause after typing, then runs the event loop
    // until the run that was started has handed back its result. Without the first step a changed
    // search would still be waiting for its timer.
    void settle() {
        timers->advance(1);
        EXPECT_TRUE(processEventsUntil([&] { return model->settled(); }));
    }
    // The peers of all rows in display order, across the day sections. This is enough to compare a
    // result, as long as the records have different peers or their number tells them apart.
    std::vector<std::string> listed() const {
        std::vector<std::string> aliases;
        for (const auto& section : model->sections())
            for (const auto& entry : section.entries)
                aliases.push_back(entry.peerAlias);
        return aliases;
    }
    // Answers the question asked first (and forgets it).
    void answer(int index) {
        // The callback is taken out and its question removed before it runs, because the answer
        // may lead to another question and so change the list. There must be a question waiting.
        auto answered = std::move(asked.front().second);
        asked.erase(asked.begin());
        answered(index);
    }
    // Turns places in the sorted `entries` into the ids that the model's actions take.
    QStringList ids(std::initializer_list<std::size_t> at) const {
        QStringList list;
        for (auto i : at)
            list << QString::fromStdString(entries[i].id.toString());
        return list;
    }
};

// A record from so many hours before the fixed moment. The peer's key in the sidebar is its alias
// after "FP-", as in "device:FP-Bo".
HistoryEntry at(TransferDirection d, std::string alias, double hoursAgo, std::vector<HistoryFile> files,
                std::optional<std::string> text = std::nullopt) {
    return historyEntry(d, std::move(alias), historyNow - Seconds(hoursAgo * 3600), std::move(files),
                        std::move(text));
}

TEST(HistoryWindow, SearchAndFilterRules) {
    using D = TransferDirection;
    // The fixed moment is 15:06 UTC, so the first three are from today and the one from 30 hours
    // ago is from 09:06 yesterday. One peer appears twice, with a file and with a text.
    WindowFixture f({
        at(D::incoming, "Ada's Pixel", 1, {historyFile("1", "Holiday/Beach.JPG", 10)}),
        at(D::outgoing, "Bo", 2, {historyFile("1", "Report-2025.pdf", 10)}),
        at(D::incoming, "Cy", 3, {}, "Café at “noon”?"),
        at(D::outgoing, "Ada's Pixel", 30, {}, "see you"),
    });
    // An empty sidebar value means all. "Received" and "sent" cover files only: Cy's text came in
    // and is not listed there, while "text" takes both directions. Searching looks at the peer,
    // file names and texts, and ignores case, accents, the kind of quotation marks and full-width
    // letters. Words may come in any order, but one record has to contain them all: "pixel report"
    // finds nothing, as each word is in a different record.
    const struct {
        const char* sidebar;
        const char* search;
        std::vector<std::string> expected;
    } cases[] = {
        {"filter:all", "", {"Ada's Pixel", "Bo", "Cy", "Ada's Pixel"}},
        {"", "", {"Ada's Pixel", "Bo", "Cy", "Ada's Pixel"}},
        {"filter:received", "", {"Ada's Pixel"}},
        {"filter:sent", "", {"Bo"}},
        {"filter:text", "", {"Cy", "Ada's Pixel"}},
        {"device:FP-Ada's Pixel", "", {"Ada's Pixel", "Ada's Pixel"}},
        {"filter:all", "pixel", {"Ada's Pixel", "Ada's Pixel"}},
        {"filter:all", "beach holiday", {"Ada's Pixel"}},
        {"filter:all", "cafe", {"Cy"}},
        {"filter:all", "\"noon\"", {"Cy"}},
        {"filter:all", "ＲＥＰＯＲＴ", {"Bo"}},
        {"filter:sent", "see", {}},
        {"filter:all", "pixel report", {}},
    };
    for (const auto& c : cases) {
        // Both values are set before the wait, so the result is that of the pair. Each case sets
        // both again, so none depends on the one before.
        f.model->setSidebarText(QString::fromUtf8(c.sidebar));
        f.model->setSearch(QString::fromUtf8(c.search));
        f.settle();
        EXPECT_EQ(f.listed(), c.expected) << c.sidebar << " / " << c.search;
    }
    f.model->setSidebarText("filter:all");
    f.model->setSearch("zzz");
    f.settle();
    EXPECT_EQ(f.model->detail(), "noResults");
    // Two days: today's three, then yesterday's.
    f.model->setSearch("");
    f.settle();
    ASSERT_EQ(f.model->sections().size(), 2u);
    EXPECT_EQ(f.model->data(f.model->index(0), HistoryWindowModel::DayTitleRole), "Today");
    // Rows are numbered across the sections: 0 to 2 are today's and 3 is the first of yesterday.
    EXPECT_EQ(f.model->data(f.model->index(3), HistoryWindowModel::DayTitleRole), "Yesterday");
    // Four records but three different peers, so a device is listed once.
    EXPECT_EQ(f.model->deviceItems().size(), 3);
}

TEST(HistoryWindow, TypingPausesAndOvertakenRunsAreDropped) {
    // Atomic, because the query runs on a worker thread while the test runs on the main one.
    std::atomic<int> queries{0};
    WindowFixture f({at(TransferDirection::incoming, "Ada", 1, {}, "abc"),
                     at(TransferDirection::incoming, "Bo", 2, {}, "xyz")},
                    [&](HistoryWindowModel::Options& options) {
                        // The fixture's constructor has already caused run 1. The search for "abc"
                        // is therefore run 2, the one that is held up for 400 milliseconds.
                        options.query = [&](const HistoryController::List& entries,
                                            HistoryFilter filter,
                                            const std::optional<std::string>& device,
                                            const std::string& search, const std::string& zone) {
                            // The first search is slow: the run after it ends first.
                            if (++queries == 2)
                                QThread::msleep(400);
                            return HistoryQuery::sections(entries, filter, device, search, zone);
                        };
                    });
    const int before = f.model->computations();
    // Each change restarts the pause. 0.3 goes by in all, but never more than 0.1 since the last
    // letter, so nothing is computed yet.
    for (const char* typed : {"a", "ab", "abc"}) {
        f.model->setSearch(typed);
        f.timers->advance(0.1);
    }
    EXPECT_EQ(f.model->computations(), before);
    // Now 0.16 has passed since "abc" was typed. The pause is thus longer than 0.1 and no longer
    // than 0.16.
    f.timers->advance(0.06);
    EXPECT_EQ(f.model->computations(), before + 1);  // once, for "abc"
    // A blank search starts at once and overtakes the slow run.
    f.model->setSearch("   ");
    EXPECT_EQ(f.model->computations(), before + 2);
    ASSERT_TRUE(processEventsUntil([&] { return f.model->settled(); }));
    // Longer than the 400 milliseconds of the slow run, so its late result has had time to arrive,
    // and the next line would deliver it. If it were accepted, the list would hold Ada alone, the
    // only record with "abc".
    QThread::msleep(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.listed(), (std::vector<std::string>{"Ada", "Bo"}));

    WindowFixture empty({});
    // A search of nothing but spaces is no search: the window says that the history is empty, not
    // that nothing was found.
    empty.model->setSearch(" \t ");
    empty.settle();
    EXPECT_EQ(empty.model->detail(), "empty");
}

// Records arriving faster than the history can be searched: a run overtaken before it starts
// never queries, and one overtaken while it queries hands nothing back.
TEST(HistoryWindow, RunsOvertakenWhileWaitingNeverQuery) {
    // Both are shared with the worker threads: `queries` counts the runs that reached the query,
    // and `hold` keeps such a run inside it. `hold` starts as false, or the fixture's own first
    // run would never end.
    std::atomic<int> queries{0};
    std::atomic<bool> hold{false};
    WindowFixture f({at(TransferDirection::incoming, "Ada", 1, {}, "abc")},
                    [&](HistoryWindowModel::Options& options) {
                        options.query = [&](const HistoryController::List& entries,
                                            HistoryFilter filter,
                                            const std::optional<std::string>& device,
                                            const std::string& search, const std::string& zone) {
                            // Counted before the wait, so the test can see that a run has started
                            // while it is still held.
                            ++queries;
                            while (hold)
                                QThread::msleep(5);
                            return HistoryQuery::sections(entries, filter, device, search, zone);
                        };
                    });
    const int before = queries;
    // One worker, so that the later runs wait behind the held one.
    auto* pool = QThreadPool::globalInstance();
    // The pool belongs to the whole process, so the old number is kept and put back at the end.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    hold = true;
    std::vector<HistoryEntry> list;
    // From older to newer, each put in front, so the list stays newest first. It starts empty,
    // which is why Ada is no longer in it at the end.
    for (const auto& [alias, hoursAgo] : std::vector<std::pair<std::string, double>>{
             {"Bo", 0.8}, {"Cy", 0.6}, {"Di", 0.4}, {"Ed", 0.2}}) {
        list.insert(list.begin(), at(TransferDirection::incoming, alias, hoursAgo, {}, "abc"));
        f.history->setEntries(list);
        // Only after the first change, the one with Bo, does this wait, until that run is inside
        // the query and holds the only worker. The runs for Cy, Di and Ed then have to queue
        // behind it.
        if (queries == before) {
            ASSERT_TRUE(processEventsUntil([&] { return queries > before; }));
        }
    }
    hold = false;
    ASSERT_TRUE(processEventsUntil([&] { return f.model->settled(); }));
    // The workers use variables of this test through references, so they have to be finished
    // before it ends.
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    QCoreApplication::processEvents();
    // Bo's run was already in the query, and Ed's is the newest. Those for Cy and Di were
    // overtaken in the queue and leave without querying, so four changes cost two queries.
    EXPECT_EQ(queries, before + 2);  // the held run and the newest one
    EXPECT_EQ(f.listed(), (std::vector<std::string>{"Ed", "Di", "Cy", "Bo"}));
}

// A closed window computes nothing as records arrive; it catches up once when it shows, and
// says "loading" rather than showing stale sections meanwhile.
TEST(HistoryWindow, SectionsAreComputedOnlyWhileTheWindowShows) {
    // The model starts switched off, so the wait in the fixture's constructor ends without any
    // run.
    WindowFixture f({at(TransferDirection::incoming, "Ada", 2, {}, "abc")},
                    [](HistoryWindowModel::Options& options) { options.active = false; });
    EXPECT_EQ(f.model->computations(), 0);
    EXPECT_EQ(f.model->detail(), "loading");
    f.model->setActive(true);
    f.settle();
    EXPECT_EQ(f.model->computations(), 1);
    EXPECT_EQ(f.listed(), (std::vector<std::string>{"Ada"}));
    EXPECT_EQ(f.model->detail(), "list");

    f.model->setActive(false);
    // Continues from the records the fixture already holds, so Ada stays at the end of the list.
    std::vector<HistoryEntry> list = f.entries;
    for (const auto& alias : {"Bo", "Cy", "Di"}) {
        list.insert(list.begin(), at(TransferDirection::incoming, alias, 1, {}, "abc"));
        f.history->setEntries(list);
    }
    // A changed search does not start a run either while the window is hidden, even after the
    // typing pause has passed.
    f.model->setSearch("abc");
    f.settle();
    EXPECT_EQ(f.model->computations(), 1);
    EXPECT_EQ(f.model->detail(), "loading");

    f.model->setActive(true);
    f.settle();
    // Three changes of the records and one of the search are made up for by a single run.
    EXPECT_EQ(f.model->computations(), 2);
    // The three new records have the same time, so among them the order of the given list is kept:
    // the one added last is at the front.
    EXPECT_EQ(f.listed(), (std::vector<std::string>{"Di", "Cy", "Bo", "Ada"}));
    EXPECT_EQ(f.model->detail(), "list");
    // Shown again without changes in between: nothing to compute.
    f.model->setActive(false);
    // Nothing changed while it was off, so the sections are still current and are kept.
    f.model->setActive(true);
    f.settle();
    EXPECT_EQ(f.model->computations(), 2);
}

// The application's history window turns its model on while it shows and off once closed.
TEST(HistoryWindow, TheWindowComputesItsListOnlyWhileItShows) {
    WindowFixture f({at(TransferDirection::incoming, "Ada", 2, {}, "abc")},
                    [](HistoryWindowModel::Options& options) { options.active = false; });
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Set before the component is created, since the window's bindings look the name up while it
    // is built. The fixture is declared before the engine and the window, so its model outlives
    // both.
    engine.rootContext()->setContextProperty(QStringLiteral("historyModel"), f.model.get());
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/history/HistoryWindow.qml")));
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    // Also null when the QML could not be loaded; the component's error text then says why.
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    // Creating the window is not showing it: the model stays off until show().
    EXPECT_FALSE(f.model->isActive());
    EXPECT_EQ(f.model->computations(), 0);

    window->show();
    EXPECT_TRUE(f.model->isActive());
    f.settle();
    EXPECT_EQ(f.model->computations(), 1);
    EXPECT_EQ(f.listed(), (std::vector<std::string>{"Ada"}));

    window->close();
    EXPECT_FALSE(f.model->isActive());
    // The records change while the window is closed, and the number of runs has to stay at one.
    f.history->setEntries(HistoryController::List{});
    f.settle();
    EXPECT_EQ(f.model->computations(), 1);
}

TEST(HistoryWindow, DeletingADevicesLastEntryGoesBackToAll) {
    WindowFixture f({at(TransferDirection::incoming, "Ada", 1, {}, "one"),
                     at(TransferDirection::incoming, "Bo", 2, {}, "two")});
    // Bo's only record is the one deleted below, so the device chosen in the sidebar then no
    // longer exists.
    f.model->setSidebarText("device:FP-Bo");
    f.settle();
    EXPECT_EQ(f.listed(), std::vector<std::string>{"Bo"});
    f.model->clickRow(0, 0);
    EXPECT_EQ(f.model->selectionCount(), 1);
    f.model->deleteEntries(f.ids({1}), false);
    f.settle();
    // Waits twice: once for the run after the deletion, and again in case the sidebar's change
    // back to all started another.
    f.settle();
    EXPECT_EQ(f.model->sidebarText(), "filter:all");
    EXPECT_EQ(f.listed(), std::vector<std::string>{"Ada"});
    // The deleted record was the selected one, so its id must not stay in the selection.
    EXPECT_EQ(f.model->selectionCount(), 0);
    f.model->deleteEntries(QStringList{}, false);  // nothing chosen: nothing happens
    EXPECT_EQ(f.history->entries().size(), 1u);
}

TEST(HistoryWindow, SelectionFilesAndActions) {
    ScratchFolder folder("history-actions");
    // Creates the file and returns its path as the records store it.
    auto file = [&](const char* name) {
        const auto path = folder.path() / name;
        writeFile(path);
        return path.string();
    };
    const auto a = file("a.jpg"), b = file("b.jpg"), c = file("c.jpg");
    // It exists on disk but its transfer failed, so it must never be among the files offered.
    auto failed = historyFile("4", "failed.jpg", 1, file("failed.jpg"), false);
    using D = TransferDirection;
    // The first record has three kinds of file: one delivered, one that failed, and one without a
    // path. Only a.jpg can be used, which makes it a record with a single file to open.
    WindowFixture f({
        at(D::incoming, "Ada", 1, {historyFile("1", "a.jpg", 1, a), failed, historyFile("5", "x", 1)}),
        at(D::incoming, "Bo", 2, {historyFile("2", "b.jpg", 1, b), historyFile("3", "c.jpg", 1, c)}),
        at(D::incoming, "Cy", 3, {}, "first text"),
        at(D::outgoing, "Di", 4, {}, "second text"),
        at(D::outgoing, "Ed", 5, {historyFile("6", "sent.pdf", 1, file("sent.pdf"))}),
        at(D::incoming, "Fay", 6, {historyFile("7", "lost.jpg", 1, "/nowhere/lost.jpg", false)}),
    });
    // Existing, delivered files only, in display order.
    EXPECT_EQ(f.model->selectedFileURLs({f.entries[1].id, f.entries[0].id}),
              (std::vector<fs::path>{a, b, c}));
    // The disk is looked at again on each call, so a file removed in between is left out at once.
    fs::remove(c);
    EXPECT_EQ(f.model->selectedFileURLs({f.entries[1].id}), std::vector<fs::path>{b});

    // What opening does depends on the files found: a single one is opened, several are shown in
    // the file manager, and a record without files has its text copied.
    f.model->openSelection(f.ids({0}));
    EXPECT_EQ(f.desktop->opened, std::vector<fs::path>{a});
    writeFile(c);
    f.model->openSelection(f.ids({1}));
    ASSERT_EQ(f.desktop->revealed.size(), 1u);
    EXPECT_EQ(f.desktop->revealed[0], (std::vector<fs::path>{b, c}));
    f.model->openSelection(f.ids({2}));
    f.model->openSelection(f.ids({0, 2}));  // a file wins: no copy
    // The ids are given in reverse, yet the texts are joined in display order, with an empty line
    // between them.
    f.model->copyTexts(f.ids({3, 2}));
    EXPECT_EQ(f.desktop->copied, (std::vector<std::string>{"first text", "first text\n\nsecond text"}));
    // The same picture twice: once for the file's record alone and once for the file and text
    // together. The second did not add to the copied texts.
    EXPECT_EQ(f.desktop->opened.size(), 2u);

    // The context menu's state for several choices of rows.
    const struct {
        // Showing and previewing need a delivered file that exists. Sending again needs such a
        // file or a text. Moving to the trash is offered for received records with files, even
        // when all of them failed, but not for texts or for what was sent.
        const char* name;
        QStringList ids;
        bool reveal, sendAgain, copyText, trash;
    } menus[] = {
        {"text only", f.ids({2}), false, true, true, false},
        {"sent files", f.ids({4}), true, true, false, false},
        {"received, all failed", f.ids({5}), false, false, false, true},
        {"file and text", f.ids({0, 3}), true, true, true, true},
        {"nothing", {}, false, false, false, false},
    };
    for (const auto& m : menus) {
        const auto state = f.model->menuState(m.ids);
        // The preview and the file manager depend on the same files, so one expected value serves
        // both.
        EXPECT_EQ(state["canReveal"].toBool(), m.reveal) << m.name;
        EXPECT_EQ(state["canQuickLook"].toBool(), m.reveal) << m.name;
        EXPECT_EQ(state["canSendAgain"].toBool(), m.sendAgain) << m.name;
        EXPECT_EQ(state["showCopyText"].toBool(), m.copyText) << m.name;
        EXPECT_EQ(state["showTrash"].toBool(), m.trash) << m.name;
        EXPECT_TRUE(state["peers"].toList().isEmpty()) << m.name;  // "No Devices Nearby"
    }

    // The preview: Space on a file opens and closes it; on a text it does nothing.
    f.model->clickRow(2, 0);
    // Row 2 is a text, so there is no file and the preview stays closed.
    f.model->toggleQuickLook();
    EXPECT_EQ(f.model->previewPath(), "");
    f.model->quickLook(f.ids({1}));  // selects the row first
    EXPECT_EQ(f.model->selectionCount(), 1);
    EXPECT_EQ(f.model->previewPath().toStdString(), b);
    // Bo's record has two files; one step forward goes from b.jpg to c.jpg.
    f.model->pagePreview(1);
    EXPECT_EQ(f.model->previewPath().toStdString(), c);
    f.model->toggleQuickLook();
    EXPECT_EQ(f.model->previewPath(), "");

    // Context rows: the selection when the row is in it, else the row alone.
    f.model->clickRow(0, 0);
    // With Shift the selection reaches from row 0 to row 2. Row 1 is inside it and brings all
    // three along, while row 4 is outside and stands for itself.
    f.model->clickRow(2, Qt::ShiftModifier);
    EXPECT_EQ(f.model->contextIds(1), f.ids({0, 1, 2}));
    EXPECT_EQ(f.model->contextIds(4), f.ids({4}));
    f.model->revealFiles(f.model->selectionIds());
    // The selected text adds nothing; the paths come from the first two records, in display order.
    EXPECT_EQ(f.desktop->revealed.back(), (std::vector<fs::path>{a, b, c}));

    // Clearing empties the list and the selection and leaves the files.
    f.model->clearHistory();
    f.settle();
    EXPECT_EQ(f.model->selectionCount(), 0);
    EXPECT_EQ(f.model->detail(), "empty");
    EXPECT_TRUE(fs::exists(a));
}

TEST(HistoryWindow, LocateBindsOnlyFilesThatAreTheOnesReceived) {
    ScratchFolder folder("history-locate");
    const auto moved = folder.path() / "Moved";
    // Ten bytes, the size recorded for each missing file below. Size and name are what a
    // neighbouring file is compared by.
    const std::string recorded(10, 'x');
    // Its size and name both differ from the record, but it was picked by hand and is accepted for
    // the file that was asked about.
    writeFile(moved / "chosen.jpg", "the person's pick, any size");
    writeFile(moved / "b.jpg", recorded);
    // The right name with another size: it is a different file and must not be taken for the one
    // received.
    writeFile(moved / "c.jpg", "another file of the person's with that name");
    // A folder with the right name is not a file.
    fs::create_directories(moved / "d.jpg");
    writeFile(folder.path() / "elsewhere" / "e.jpg", recorded);
    // The link leads to a file of the right size, but it is still a link, and those are not
    // accepted either.
    fs::create_symlink(folder.path() / "elsewhere" / "e.jpg", moved / "e.jpg");
    auto missing = [](const char* id, const char* name) {
        return historyFile(id, name, 10, std::string("/gone/") + name);
    };
    auto chooser = std::make_shared<RecordingChooser>();
    // The chooser answers at once with this path, so locate() is finished when it returns.
    chooser->answer = {moved / "chosen.jpg"};
    WindowFixture f({at(TransferDirection::incoming, "Ada", 1,
                        {missing("1", "a.jpg"), missing("2", "Trip/b.jpg"), missing("3", "c.jpg"),
                         missing("4", "d.jpg"), missing("5", "e.jpg")})},
                    [&](HistoryWindowModel::Options& options) { options.chooser = chooser; });
    // Asks once, for the first file. The others are then looked for in the folder of the chosen
    // one, by the last part of their names: "Trip/b.jpg" is found as "b.jpg".
    f.model->locate(0);
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Where is “a.jpg” now?");
    std::vector<std::string> paths;
    for (const auto& file : f.history->entries().front()->files)
        paths.push_back(file.path.value_or(""));
    // Only the chosen file and b.jpg get new paths. The other three keep the old ones, so they
    // still count as missing and can be located later.
    EXPECT_EQ(paths,
              (std::vector<std::string>{(moved / "chosen.jpg").string(), (moved / "b.jpg").string(),
                                        "/gone/c.jpg", "/gone/d.jpg", "/gone/e.jpg"}));
}

TEST(HistoryWindow, OpeningAReceivedFileThatCouldRunCodeAsksFirst) {
    ScratchFolder folder("history-open");
    const auto script = folder.path() / "setup.sh";
    writeFile(script, "#!/bin/sh\necho hello\n");
    const auto marked = folder.path() / "readme.txt";
    writeFile(marked, "plain words\n");
    // The name and content are those of plain text. The permission to execute alone has to be
    // enough for the question.
    fs::permissions(marked, fs::perms::owner_exec, fs::perm_options::add);
    const auto plain = folder.path() / "notes.txt";
    writeFile(plain, "plain words\n");
    using D = TransferDirection;
    // The same script is in a received and in a sent record, so only the direction decides between
    // asking and opening.
    WindowFixture f({
        at(D::incoming, "Ada", 1, {historyFile("1", "setup.sh", 1, script.string())}),
        at(D::incoming, "Bo", 2, {historyFile("1", "readme.txt", 1, marked.string())}),
        at(D::outgoing, "Cy", 3, {historyFile("1", "setup.sh", 1, script.string())}),
        at(D::incoming, "Di", 4, {historyFile("1", "notes.txt", 1, plain.string())}),
    });
    // The second question takes the place of the first, which was never answered. The fixture
    // records the alerts as well, but this test answers through the model.
    for (std::size_t row : {0u, 1u}) {
        f.model->openSelection(f.ids({row}));
        EXPECT_EQ(f.model->openQuestion().toStdString(),
                  fs::path(f.entries[row].files[0].name).string());
        EXPECT_TRUE(f.desktop->opened.empty());
    }
    f.model->answerOpen(false);
    EXPECT_EQ(f.model->openQuestion(), "");
    EXPECT_TRUE(f.desktop->opened.empty());
    f.model->openSelection(f.ids({0}));
    f.model->answerOpen(true);
    // Agreeing opens the one file that was asked about last; the question for the text file was
    // dropped.
    EXPECT_EQ(f.desktop->opened, std::vector<fs::path>{script});
    // What was sent from here, and plain data, open at once.
    f.model->openSelection(f.ids({2}));
    f.model->openSelection(f.ids({3}));
    EXPECT_EQ(f.desktop->opened, (std::vector<fs::path>{script, script, plain}));
    EXPECT_EQ(f.model->openQuestion(), "");
}

// Clearing, and opening a received file that could run code, ask in the application's alert
// first: the first button goes ahead, Cancel (or closing the alert) leaves all as it was.
TEST(HistoryWindow, ClearingAndOpeningARiskyFileAskFirst) {
    ScratchFolder folder("history-questions");
    const auto script = folder.path() / "setup.sh";
    writeFile(script, "#!/bin/sh\necho hello\n");
    WindowFixture f({at(TransferDirection::incoming, "Ada", 1,
                        {historyFile("1", "setup.sh", 1, script.string())})});
    // The position in this list is the answer: 0 goes ahead and 1 cancels.
    const QStringList clearButtons{QStringLiteral("Clear History"), QStringLiteral("Cancel")};
    // Cancelling comes first, because the record has to be there still for the second round. The
    // count of one question in each round also shows that the earlier one was not asked again.
    for (int answer : {1, 0}) {
        f.model->askToClear();
        ASSERT_EQ(f.asked.size(), 1u);
        EXPECT_EQ(f.asked[0].first.title, QStringLiteral("Clear all transfer history?"));
        EXPECT_EQ(f.asked[0].first.message, QStringLiteral("Received files stay where they are."));
        EXPECT_EQ(f.asked[0].first.buttons, clearButtons);
        f.answer(answer);
        f.settle();
        EXPECT_EQ(f.listed().empty(), answer == 0);
    }
    // A second fixture, since the history of the first has just been cleared.
    WindowFixture g({at(TransferDirection::incoming, "Ada", 1,
                        {historyFile("1", "setup.sh", 1, script.string())})});
    for (int answer : {1, 0}) {
        g.model->openSelection(g.ids({0}));
        ASSERT_EQ(g.asked.size(), 1u);
        EXPECT_EQ(g.asked[0].first.title, QStringLiteral("Open this received file?"));
        EXPECT_EQ(
            g.asked[0].first.message,
            QStringLiteral("\u201Csetup.sh\u201D could run a program on this computer when it "
                           "opens. Open it only if you trust its sender."));
        EXPECT_EQ(g.asked[0].first.buttons,
                  (QStringList{QStringLiteral("Open"), QStringLiteral("Cancel")}));
        g.answer(answer);
        // Nothing after cancelling, then exactly one file. The model's question is empty after
        // either answer.
        EXPECT_EQ(g.desktop->opened.size(), answer == 0 ? 1u : 0u);
        EXPECT_EQ(g.model->openQuestion(), QString());
    }
}

TEST(HistoryWindow, TextResendFailuresAreAlerts) {
    // A text of nothing but spaces and line breaks counts as nothing to send.
    WindowFixture f({at(TransferDirection::outgoing, "Ada", 1, {}, "  \n ")});
    Peer peer;
    peer.fingerprint = "FP";
    peer.alias = "Bo's Laptop";
    f.model->resend(std::set<Uuid>{f.entries[0].id}, peer);
    EXPECT_TRUE(f.desktop->alerts.empty());  // on a later turn of the loop
    ASSERT_TRUE(processEventsUntil([&] { return !f.desktop->alerts.empty(); }));
    EXPECT_EQ(f.desktop->alerts[0], "Couldn't send to Bo's Laptop | There's nothing to send.");
    // This failure is reported within the call, so it is read at once, from the end of the list,
    // where the first alert is still in front of it.
    f.model->resendText("hello", peer);  // no application model: not set up
    EXPECT_EQ(f.desktop->alerts.back(),
              "Couldn't send to Bo's Laptop | Open Tidewick once and allow it to find devices on "
              "your network.");
}

}  // namespace
}  // namespace tidewick::app
