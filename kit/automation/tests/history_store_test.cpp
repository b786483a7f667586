/*
 * Exercises the history store, which holds records in memory and mirrors each change as one JSON
 * line in a journal file. Most tests change a store, then open a second store on the same path and
 * load it, since only a fresh replay shows what really reached the disk. Others write the journal
 * by hand to test replay without the writing side. The line count is checked throughout, because
 * it shows whether a change was appended, skipped or followed by a rewrite.
 */
#include "kit/automation/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <thread>

#include "kit/automation/tests/history_test_support.h"

namespace tidewick::history_store_test {
namespace {

using testing::fileLines;
using testing::readText;
using testing::sampleEntry;
using testing::uuidFor;
using testing::writeText;

// The moment from which retention is measured. Sample dates such as 100 or 200 are seconds after
// 1970 and would fall to any time limit, so most tests load with forever.
const Timestamp kNow = timestampFromUnix(1'720'000'000.0);

// Builds a put line without the store, newline included, so joined results form a whole journal. A
// put carries the complete record, not a difference.
std::string putLine(const HistoryEntry& entry) {
    Json line = Json::object();
    line["op"] = "put";
    line["entry"] = entry;
    return writeJson(line, JsonStyle::ordered) + "\n";
}

// Plain joining is enough here, as the text of an id holds nothing that JSON would need escaped.
std::string delLine(const Uuid& id) {
    return "{\"op\":\"del\",\"id\":\"" + id.toString() + "\"}\n";
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // The support folder does not exist when a test starts, so a store that writes has to create
    // the folder as well as the file.
    std::filesystem::path journal() const { return folder_ / "support" / "history.jsonl"; }

    // GoogleTest makes a new fixture object for each test, so no journal carries over from one
    // test to the next.
    testing::HistoryTempFolder folder_;
};

TEST_F(HistoryStoreTest, AStoreWithoutAFileWorksInMemory) {
    HistoryStore store;
    store.load(HistoryRetention::forever, kNow);
    EXPECT_TRUE(store.loaded());
    store.upsert(sampleEntry(1, 100));
    store.upsert(sampleEntry(2, 200));
    store.update(uuidFor(1), [](HistoryEntry& e) { e.peerAlias = "Renamed"; });
    store.deleteEntries({uuidFor(2)});
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].peerAlias, "Renamed");
    // Stays 0 after four changes, because the count is of lines in a file and this store has none.
    EXPECT_EQ(store.lineCount(), 0u);
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(HistoryStoreTest, TheFirstChangeCreatesAPrivateJournal) {
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(store.lineCount(), 0u);
    // Loading alone must leave the disk untouched; the file appears only with the first change.
    EXPECT_FALSE(std::filesystem::exists(journal()));

    store.upsert(sampleEntry(1, 100));
    EXPECT_EQ(store.lineCount(), 1u);
    EXPECT_EQ(fileLines(journal()).size(), 1u);
    // Read and write for the owner alone, and below the same for the folder, which also needs the
    // execute bit to be entered.
    EXPECT_EQ(testing::permissions(journal()), 0600u);
    EXPECT_EQ(testing::permissions(journal().parent_path()), 0700u);
}

TEST_F(HistoryStoreTest, AHandWrittenJournalReplaysAndATornLastLineCostsOnlyItself) {
    const auto a = sampleEntry(1, 100, "A");
    const auto b = sampleEntry(2, 200, "B");
    const auto c = sampleEntry(3, 300, "C");
    // Half a line without its newline, as left behind when a write is interrupted.
    auto torn = putLine(c);
    writeText(journal(), putLine(a) + putLine(b) + delLine(a.id) + torn.substr(0, torn.size() / 2));

    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    // A was put and then deleted, and the half line of C does not parse, so B alone remains.
    EXPECT_EQ(store.entries(), std::vector<HistoryEntry>{b});
    // The torn line counts too: two puts, one deletion and the fragment.
    EXPECT_EQ(store.lineCount(), 4u);

    // The next line must not join the torn one.
    store.upsert(c);
    // Checked through a reload: had C been appended straight to the fragment, the joined line
    // would not parse and C would be missing. Records come newest first, so C at 300 precedes B at
    // 200.
    HistoryStore reloaded(journal());
    reloaded.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(reloaded.entries(), (std::vector<HistoryEntry>{c, b}));
}

TEST_F(HistoryStoreTest, ReplayHonoursClearAndSkipsLinesThatDoNotDecode) {
    const auto a = sampleEntry(1, 100, "A");
    const auto b = sampleEntry(2, 200, "B");
    Json undecodable = Json::parse(putLine(b));
    // The line remains valid JSON but lacks a key that a record requires, which tests a different
    // failure from "not json".
    undecodable["entry"]["files"][0].erase("importedToPhotos");
    // After the clear come lines that each fail in their own way: no JSON, a put without an entry,
    // a deletion without an id, an unknown operation, an undecodable record and, at the end, a
    // line without an operation. None of them may stop the replay, or the put of B among them
    // would be lost.
    writeText(journal(), putLine(a) + "{\"op\":\"clear\"}\n" + "not json\n" +
                             "{\"op\":\"put\"}\n{\"op\":\"del\"}\n{\"op\":\"zap\",\"id\":\"" +
                             a.id.toString() + "\"}\n" +
                             writeJson(undecodable, JsonStyle::ordered) + "\n\n\n" + putLine(b) +
                             "{\"id\":\"" + b.id.toString() + "\"}\n");
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(store.entries(), std::vector<HistoryEntry>{b});
    // Nine lines with content; the two blank ones are not counted, the skipped ones are.
    EXPECT_EQ(store.lineCount(), 9u);
}

TEST_F(HistoryStoreTest, OnlyRealChangesAppendLines) {
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    auto a = sampleEntry(1, 100);
    store.upsert(a);
    // Storing an equal record again appends nothing.
    store.upsert(a);
    EXPECT_EQ(store.lineCount(), 1u);

    // A single flag inside one file makes the record differ, so it is written again in full.
    a.files[0].importedToPhotos = true;
    store.upsert(a);
    EXPECT_EQ(store.lineCount(), 2u);

    // Neither an unknown id nor a change that leaves the record equal may write a line.
    store.update(uuidFor(99), [](HistoryEntry& e) { e.peerAlias = "x"; });
    store.update(a.id, [](HistoryEntry&) {});
    EXPECT_EQ(store.lineCount(), 2u);
    store.update(a.id, [](HistoryEntry& e) { e.peerAlias = "Pixel of Ann"; });
    EXPECT_EQ(store.lineCount(), 3u);

    // Only the id that was held gets a deletion line; 42 is unknown and adds none, so the count
    // rises by one.
    store.deleteEntries({a.id, uuidFor(42)});
    EXPECT_EQ(store.lineCount(), 4u);
    const auto lines = fileLines(journal());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "{\"op\":\"del\",\"id\":\"" + a.id.toString() + "\"}");

    // Without the deletion, replay keeps the later of the two puts.
    const auto withoutDeletion = readText(journal());
    // Cuts at the start of the last line, so the puts before it stay complete with their newlines.
    writeText(journal(), withoutDeletion.substr(0, withoutDeletion.rfind("{\"op\":\"del\"")));
    HistoryStore partial(journal());
    partial.load(HistoryRetention::forever, kNow);
    ASSERT_EQ(partial.entries().size(), 1u);
    // The last put alone supplies both the new alias and the flag set earlier, as every put holds
    // the whole record.
    EXPECT_EQ(partial.entries()[0].peerAlias, "Pixel of Ann");
    EXPECT_TRUE(partial.entries()[0].files[0].importedToPhotos);
}

TEST_F(HistoryStoreTest, CompactionKeepsTheFileWithinTwiceTheRecordsOr200Lines) {
    struct Case {
        int records;
        std::size_t compactsAfter;  // the line count that triggers compaction
    };
    for (const auto& c : std::vector<Case>{{10, 201}, {150, 301}}) {
        // Removes the journal of the previous case, so each case starts from its own file.
        std::filesystem::remove_all(journal().parent_path());
        std::string text;
        for (int i = 0; i < c.records; ++i)
            text += putLine(sampleEntry(i, 1000.0 + i));
        // Repeat the first record until the journal is one line short of compaction.
        for (std::size_t line = c.records; line < c.compactsAfter - 1; ++line)
            text += putLine(sampleEntry(0, 1000.0));
        writeText(journal(), text);

        HistoryStore store(journal());
        store.load(HistoryRetention::forever, kNow);
        // A file exactly at the limit is left alone by load: for 10 records, 10 + 190 repeats =
        // 200 lines.
        EXPECT_EQ(store.lineCount(), c.compactsAfter - 1);
        // This update appends the one line too many, after which the journal shrinks to one line
        // per record.
        store.update(uuidFor(0), [](HistoryEntry& e) { e.peerAlias = "changed"; });
        EXPECT_EQ(store.lineCount(), static_cast<std::size_t>(c.records));
        const auto lines = fileLines(journal());
        // Has to hold before the loop below indexes the lines by record number.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.records));
        // One put per record, oldest first.
        for (int i = 0; i < c.records; ++i) {
            auto line = parseJson(lines[i]);
            EXPECT_EQ(line["op"], "put");
            // Record i is dated 1000 + i, and the update changed only an alias, so the changed
            // record 0 is still the oldest and comes first.
            EXPECT_EQ(line["entry"]["id"], uuidFor(i).toString());
        }
    }
}

TEST_F(HistoryStoreTest, RetentionDropsOldRecordsAtLoadAndPrune) {
    // 30 days of 86,400 seconds are 2,592,000. A record exactly at the cutoff is kept, and one a
    // millisecond older is dropped.
    const auto cutoff = unixSeconds(kNow) - 2'592'000.0;
    const auto old = sampleEntry(1, cutoff - 0.001);
    const auto edge = sampleEntry(2, cutoff);
    const auto fresh = sampleEntry(3, unixSeconds(kNow));
    // The last record is written twice, giving four lines for three records. Any rewrite would
    // remove the duplicate, so unchanged text proves that none took place.
    const std::string text = putLine(old) + putLine(edge) + putLine(fresh) + putLine(fresh);

    writeText(journal(), text);
    HistoryStore forever(journal());
    forever.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(forever.count(), 3u);
    EXPECT_EQ(readText(journal()), text);

    // Nothing old: prune rewrites nothing (the duplicate line stays).
    forever.prune(HistoryRetention::forever, kNow + Seconds(1e9));
    // The oldest record is just over 30 days old, well within a year. The call before it shows
    // that forever drops nothing even some 31 years on.
    forever.prune(HistoryRetention::oneYear, kNow);
    EXPECT_EQ(readText(journal()), text);
    EXPECT_EQ(forever.count(), 3u);

    // A second store on the same file with a real limit: load drops the old record and rewrites
    // the journal, which removes the duplicate line as well.
    HistoryStore thirty(journal());
    thirty.load(HistoryRetention::thirtyDays, kNow);
    EXPECT_EQ(thirty.entries(), (std::vector<HistoryEntry>{fresh, edge}));
    EXPECT_EQ(fileLines(journal()).size(), 2u);
    EXPECT_EQ(thirty.lineCount(), 2u);

    // One second later the cutoff has moved past the edge record, so prune drops it and the file
    // shrinks to one line.
    thirty.prune(HistoryRetention::thirtyDays, kNow + Seconds(1));
    EXPECT_EQ(thirty.entries(), std::vector<HistoryEntry>{fresh});
    EXPECT_EQ(fileLines(journal()).size(), 1u);
}

TEST_F(HistoryStoreTest, ClearLeavesAnEmptyFileAndLoadReplaysOnce) {
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    store.upsert(sampleEntry(1, 100));
    store.clear();
    EXPECT_TRUE(std::filesystem::exists(journal()));
    // Clearing empties the file; it neither deletes it nor leaves a clear line behind.
    EXPECT_EQ(std::filesystem::file_size(journal()), 0u);
    EXPECT_EQ(store.lineCount(), 0u);

    // The file is changed behind the store's back. This store has loaded already, so its second
    // load must not read the new line.
    writeText(journal(), putLine(sampleEntry(5, 500)));
    store.load(HistoryRetention::forever, kNow);
    EXPECT_TRUE(store.entries().empty());

    HistoryStore fresh(journal());
    fresh.load(HistoryRetention::forever, kNow);
    // The repeated load must not count the line twice.
    fresh.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(fresh.count(), 1u);
    EXPECT_EQ(fresh.lineCount(), 1u);
}

// Load adds to what the store already holds instead of replacing it.
TEST_F(HistoryStoreTest, ChangesBeforeLoadStayAndTheJournalReplaysOnTop) {
    writeText(journal(), putLine(sampleEntry(1, 100, "From file")));
    HistoryStore store(journal());
    store.upsert(sampleEntry(2, 200));
    store.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(store.count(), 2u);
    // One line for the record from the file and one for the early upsert; neither is counted
    // twice.
    EXPECT_EQ(store.lineCount(), 2u);
}

// A record handed over shared is held as that very object and never changed: an update makes a
// new one, and whoever holds the old one still sees it as it was.
TEST_F(HistoryStoreTest, SharedRecordsAreHeldAsTheyAreAndNeverChanged) {
    HistoryStore store(journal());
    const auto first = std::make_shared<const HistoryEntry>(sampleEntry(1, 100, "Ann"));
    store.upsert(first);
    // These checks compare pointers, not contents: the store must hold the very object it was
    // given.
    EXPECT_EQ(store.record(first->id), first);
    EXPECT_EQ(store.lineCount(), 1u);

    // An equal record takes the place of the one held, and writes nothing.
    const auto equal = std::make_shared<const HistoryEntry>(*first);
    store.upsert(equal);
    EXPECT_EQ(store.record(first->id), equal);
    // Passed as a plain record this time. It equals the one held, so the held object stays where
    // it is, unlike with an equal shared record.
    store.upsert(*first);
    EXPECT_EQ(store.record(first->id), equal);
    // An empty pointer is ignored and writes no line.
    store.upsert(SharedHistoryEntry{});
    EXPECT_EQ(store.lineCount(), 1u);

    store.update(first->id, [](HistoryEntry& e) { e.peerAlias = "Bo"; });
    const auto updated = store.record(first->id);
    // An update builds a new object, which is why the earlier pointer below still reads Ann.
    EXPECT_NE(updated, equal);
    EXPECT_EQ(updated->peerAlias, "Bo");
    EXPECT_EQ(equal->peerAlias, "Ann");
    EXPECT_EQ(store.lineCount(), 2u);

    // A changed copy stored as a plain record also gets an object of its own, so the holder of the
    // previous one still sees Bo.
    auto renamed = *updated;
    renamed.peerAlias = "Cy";
    store.upsert(renamed);
    EXPECT_EQ(updated->peerAlias, "Bo");
    // The full list hands out the same objects as the lookup by id, not copies.
    EXPECT_EQ(store.records(), std::vector<SharedHistoryEntry>{store.record(first->id)});
    EXPECT_EQ(store.record(first->id)->peerAlias, "Cy");
    EXPECT_EQ(store.record(uuidFor(9)), nullptr);

    // A record stored before the load and found equal in the journal stays the object it was.
    HistoryStore reloaded(journal());
    const auto held = store.record(first->id);
    reloaded.upsert(held);
    reloaded.load(HistoryRetention::forever, kNow);
    // The journal's earlier lines say Ann and Bo, yet the held object survives, because the state
    // after the whole replay equals it.
    EXPECT_EQ(reloaded.record(first->id), held);
    // Three lines from the first store, for Ann, Bo and Cy, and one from the upsert made before
    // this load.
    EXPECT_EQ(reloaded.lineCount(), 4u);
}

TEST_F(HistoryStoreTest, EveryLineIsJsonForPythonAndRecordsSurviveAReload) {
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    auto text = sampleEntry(1, 1'714'567'890.987654321);
    text.files.clear();
    // Mixes what JSON must escape (quotes, backslashes, line breaks, a tab, a control character)
    // with what may stand as it is (a slash and characters of two, three and four UTF-8 bytes). An
    // unescaped line break would split the record over two journal lines.
    text.text = "line one\nline \"two\"\r\n\ttab \\ back\\slash / \u00e9\u20ac \U0001F600 \x01";
    auto files = sampleEntry(2, 1'714'567'891.5);
    files.peerModel = std::nullopt;
    // The size is 2^53 + 1, which a double cannot hold. Passing it through floating point would
    // give a number one lower, and the comparison after the reload would fail.
    files.files.push_back(HistoryFile{"z", "Trip/sub/z.bin", 9'007'199'254'740'993, "a/b",
                                      std::nullopt, false, false});
    auto failed = sampleEntry(3, 0.1);
    failed.status = HistoryStatus::failed;
    failed.failureReason = "Nothing was sent";
    failed.direction = TransferDirection::outgoing;
    for (const auto& entry : {text, files, failed})
        store.upsert(entry);

    const auto lines = fileLines(journal());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"/home/user/Downloads/Trip/photo 2.jpg\""), std::string::npos);
    // The other half of the check above: paths contain slashes, and none of them may be written in
    // escaped form.
    EXPECT_EQ(lines[1].find("\\/"), std::string::npos);

    // Reads the journal with a parser independent of this code. The script works on raw bytes and
    // splits at line feeds only; the piece after the final newline is empty and is left out. It
    // insists that dates are written as floats and that absent fields are omitted instead of null,
    // then prints the first text in ASCII escapes.
    const auto python = testing::runPython(folder_.path(), R"(
import json, sys
count = 0
with open(sys.argv[1], 'rb') as f:
    data = f.read()
assert data.endswith(b'\n')
for raw in data.split(b'\n')[:-1]:
    line = json.loads(raw.decode('utf-8'))
    assert line['op'] == 'put', line
    entry = line['entry']
    assert isinstance(entry['date'], float), entry['date']
    assert 'null' not in raw.decode('utf-8')
    count += 1
print(count)
print(json.loads(data.split(b'\n')[0])['entry']['text'].encode('unicode_escape').decode())
)",
                                           {journal().string()});
    // On failure the output holds Python's own message, which names the assertion that failed.
    ASSERT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(python.output,
              "3\nline one\\nline \"two\"\\r\\n\\ttab \\\\ back\\\\slash / \\xe9\\u20ac "
              "\\U0001f600 \\x01\n");

    HistoryStore reloaded(journal());
    reloaded.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(reloaded.entry(text.id), text);
    EXPECT_EQ(reloaded.entry(files.id), files);
    EXPECT_EQ(reloaded.entry(failed.id), failed);
    // Equal after the round trip, so storing it again writes nothing.
    reloaded.upsert(text);
    EXPECT_EQ(reloaded.lineCount(), 3u);
}

TEST_F(HistoryStoreTest, AnAppendThatFailsHalfWayIsCutBack) {
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    store.upsert(sampleEntry(1, 100));
    const auto before = std::filesystem::file_size(journal());

    // Let the next write stop 10 bytes in, as a full disk would.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error that the store can handle.
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto saved = limit;
    // Only the soft limit is lowered, so it can be raised again afterwards without special rights.
    // It applies to the whole process, so both settings are put back right after the one failing
    // write.
    limit.rlim_cur = before + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    store.upsert(sampleEntry(2, 200));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    // The bytes that did get written are cut off again, so the journal ends with the complete line
    // it had before.
    EXPECT_EQ(std::filesystem::file_size(journal()), before);
    EXPECT_EQ(store.lineCount(), 1u);
    // The record whose write failed is still held in memory, though it has no line in the file.
    EXPECT_EQ(store.count(), 2u);

    // With the limit lifted, the next append has to work and must not be joined to a leftover
    // fragment. Nothing is asserted about record 2 after the reload.
    store.upsert(sampleEntry(3, 300));
    HistoryStore reloaded(journal());
    reloaded.load(HistoryRetention::forever, kNow);
    EXPECT_TRUE(reloaded.entry(uuidFor(1)));
    EXPECT_TRUE(reloaded.entry(uuidFor(3)));
}

TEST_F(HistoryStoreTest, ConcurrentWritersLoseNothing) {
    HistoryStore store(journal());
    store.load(HistoryRetention::forever, kNow);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            // The id ranges do not overlap: thread 0 uses 0 to 99 and thread 3 uses 3000 to 3099.
            // Every upsert is therefore a new record, and a lost one shows in the count.
            for (int i = 0; i < 100; ++i)
                store.upsert(sampleEntry(t * 1000 + i, 1000.0 + i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Created only after all threads have joined, and read from the file, so it also catches lines
    // that two writers mixed together.
    HistoryStore reloaded(journal());
    reloaded.load(HistoryRetention::forever, kNow);
    EXPECT_EQ(reloaded.count(), 400u);
    // Twice the 400 records, the most that the compaction rule lets the journal hold.
    EXPECT_LE(reloaded.lineCount(), 800u);
}

}  // namespace
}  // namespace tidewick::history_store_test
