/*
 * Checks how a transfer snapshot becomes a history record, how that record titles itself, and how
 * it reads back from JSON. Snapshots and files come from the fixtures and go through
 * HistoryEntry::fromSnapshot, which returns an empty optional while a transfer is still under way.
 * The title and JSON tests skip that step and fill in a HistoryEntry themselves, so a failure
 * there points at the record and not at the conversion. The tests share no state but a fixed clock
 * value.
 */
#include "kit/automation/history_entry.h"

#include <gtest/gtest.h>

#include "kit/automation/tests/history_test_support.h"
#include "kit/engine/tests/snapshot_fixtures.h"

namespace tidewick::history_entry_test {
namespace {

using testing::sampleEntry;
namespace fixtures = testing;

// Passed as the current time, which fromSnapshot uses as the date only for a snapshot without a
// finish time. It must differ from any finishedAt set below, or the date checks could not tell the
// two apart.
const Timestamp kNow = timestampFromUnix(1'715'000'000.25);

// Each row gives a state and the status expected of its record; nullopt means that no record may
// be made at all.
TEST(HistoryEntryTest, StatesMapToStatusesAndOnlyFinalStatesGiveARecord) {
    struct Case {
        TransferState state;
        std::optional<HistoryStatus> status;
    };
    const std::vector<Case> cases{
        {TransferState::waitingForAcceptance(), std::nullopt},
        {TransferState::transferring(), std::nullopt},
        {TransferState::finished(), HistoryStatus::completed},
        {TransferState::finishedWithErrors(), HistoryStatus::partial},
        {TransferState::declined(), HistoryStatus::declined},
        {TransferState::cancelled(), HistoryStatus::cancelled},
        {TransferState::failed("Disk full"), HistoryStatus::failed},
    };
    for (const auto& c : cases) {
        auto snapshot = fixtures::snapshot(c.state);
        // An earlier moment than kNow, so the date check below shows that the finish time wins
        // over the time passed in.
        snapshot.finishedAt = timestampFromUnix(1'714'000'000.5);
        auto entry = HistoryEntry::fromSnapshot(snapshot, TransferRoute::bluetooth, kNow);
        // Stops the test on a mismatch, because the code below dereferences both optionals. The
        // number printed is the state's kind, which identifies the failing row.
        ASSERT_EQ(entry.has_value(), c.status.has_value()) << static_cast<int>(c.state.kind);
        if (!entry)
            continue;
        EXPECT_EQ(entry->status, *c.status);
        EXPECT_EQ(entry->date, *snapshot.finishedAt);
        EXPECT_EQ(entry->route, TransferRoute::bluetooth);
        EXPECT_EQ(entry->id, snapshot.id);
        // A missing reason has to be absent from the JSON as a key, not present as null, hence the
        // contains check in the other branch.
        const Json json = *entry;
        if (c.status == HistoryStatus::failed) {
            EXPECT_EQ(entry->failureReason, "Disk full");
            EXPECT_EQ(json["failureReason"], "Disk full");
        } else {
            EXPECT_FALSE(entry->failureReason);
            EXPECT_FALSE(json.contains("failureReason"));
        }
    }

    // With no finish time set, the record is dated with the time passed in.
    auto unstamped = fixtures::snapshot(TransferState::finished());
    EXPECT_EQ(HistoryEntry::fromSnapshot(unstamped, TransferRoute::localNetwork, kNow)->date, kNow);
}

// The same three files give different records by direction. Incoming drops the skipped file and
// keeps a path only for the delivered one; outgoing keeps all three, each with its path.
TEST(HistoryEntryTest, FilesFollowTheDirectionRules) {
    auto done = fixtures::file("1", "a.jpg", 10, 10, TransferFileState::done());
    done.localURL = "/home/u/Downloads/a.jpg";
    auto skipped = fixtures::file("2", "b.jpg", 20, 0, TransferFileState::skipped());
    skipped.localURL = "/home/u/Pictures/b.jpg";
    auto failed = fixtures::file("3", "c.jpg", 30, 5, TransferFileState::failed("x"));
    failed.localURL = "/home/u/Downloads/c.jpg.partial";

    auto incoming = fixtures::snapshot(TransferState::finishedWithErrors(), {done, skipped, failed},
                                       TransferDirection::incoming);
    auto in = *HistoryEntry::fromSnapshot(incoming, TransferRoute::localNetwork, kNow);
    ASSERT_EQ(in.files.size(), 2u);
    // The values after the path are succeeded and importedToPhotos; a new record starts with the
    // latter false.
    EXPECT_EQ(in.files[0], (HistoryFile{"1", "a.jpg", 10, "application/octet-stream",
                                        "/home/u/Downloads/a.jpg", true, false}));
    // The size is the full 30 bytes, not the 5 that arrived, and the path of the partial file is
    // dropped so that the record does not point at an unfinished download.
    EXPECT_EQ(in.files[1], (HistoryFile{"3", "c.jpg", 30, "application/octet-stream", std::nullopt,
                                        false, false}));
    EXPECT_EQ(in.deliveredFiles().size(), 1u);

    auto outgoing =
        fixtures::snapshot(TransferState::finishedWithErrors(), {done, skipped, failed});
    auto out = *HistoryEntry::fromSnapshot(outgoing, TransferRoute::localNetwork, kNow);
    ASSERT_EQ(out.files.size(), 3u);
    EXPECT_FALSE(out.files[1].succeeded);
    EXPECT_EQ(out.files[1].path, "/home/u/Pictures/b.jpg");
    EXPECT_EQ(out.files[2].path, "/home/u/Downloads/c.jpg.partial");
    // Full sizes are added whatever became of the file: 10 + 20 + 30 = 60, although the second was
    // skipped and the third failed.
    EXPECT_EQ(out.totalBytes(), 60);
}

TEST(HistoryEntryTest, TextTransfersKeepTheTextAndNoFiles) {
    auto snapshot =
        fixtures::snapshot(TransferState::finished(), {fixtures::file("1", "a.txt", 5)});
    // The text decides what kind of record this is: the 5-byte file in the same snapshot is
    // neither listed nor counted. The title skips the two empty lines, then trims the spaces and
    // the tab around the first line with content.
    snapshot.text = "\n\n  Hello there \t\nsecond line";
    auto entry = *HistoryEntry::fromSnapshot(snapshot, TransferRoute::localNetwork, kNow);
    EXPECT_TRUE(entry.isText());
    EXPECT_TRUE(entry.files.empty());
    EXPECT_EQ(entry.totalBytes(), 0);
    EXPECT_EQ(entry.title(), "Hello there");
}

TEST(HistoryEntryTest, Titles) {
    auto withText = [](std::string text) {
        HistoryEntry entry;
        entry.text = std::move(text);
        return entry.title();
    };
    EXPECT_EQ(withText(""), "");
    // Only empty lines are skipped. The second line holds three spaces, so it is the one chosen,
    // and trimming leaves an empty title instead of moving on to "rest".
    EXPECT_EQ(withText("\r\n   \nrest"), "");
    // The Unicode line and paragraph separators end a line as well, and trimming covers the
    // no-break and ideographic spaces. The next case does the same for the vertical tab.
    EXPECT_EQ(withText("\u2028\u00A0First\u3000\u2029Second"), "First");
    EXPECT_EQ(withText("one\x0B"
                       "two"),
              "one");

    auto withFiles = [](std::vector<std::string> names) {
        HistoryEntry entry;
        for (auto& name : names)
            entry.files.push_back(HistoryFile{"id", name, 1, "x", std::nullopt, true, false});
        return entry.title();
    };
    EXPECT_EQ(withFiles({}), "No files");
    // Files that share a top folder are titled by it. Without a shared folder the title is the
    // first file's display name and the count of the others, and equal names still count
    // separately.
    EXPECT_EQ(withFiles({"Trip/a.jpg", "Trip/b.jpg"}), "Trip");
    EXPECT_EQ(withFiles({"Trip/a.jpg", "c.jpg"}), "a.jpg and 1 more");
    EXPECT_EQ(withFiles({"a.jpg", "a.jpg"}), "a.jpg and 1 more");
    // A single file is titled by its own name, not by its folder.
    EXPECT_EQ(withFiles({"Trip/sub/a.jpg"}), "a.jpg");
    EXPECT_EQ(withFiles({"a.jpg", "b.jpg", "c.jpg"}), "a.jpg and 2 more");
    // Empty path parts are ignored, so a leading or doubled slash does not hide the shared folder.
    EXPECT_EQ(withFiles({"/Trip/a.jpg", "Trip//b.jpg"}), "Trip");

    // The display name is the last non-empty path part, so a trailing slash gives "sub" and not an
    // empty string.
    EXPECT_EQ((HistoryFile{"i", "Trip/sub/", 1, "x", {}, true, false}).displayName(), "sub");
    EXPECT_EQ((HistoryFile{"i", "plain", 1, "x", {}, true, false}).displayName(), "plain");
}

TEST(HistoryEntryTest, JsonRoundTripsAndRequiredKeysAreEnforced) {
    auto entry = sampleEntry(7, 1'714'567'890.123456);
    entry.text = std::nullopt;
    entry.failureReason = "Couldn't read a/b.txt";
    entry.status = HistoryStatus::failed;
    entry.files.push_back(HistoryFile{"g", "x/y.txt", 0, "text/plain", std::nullopt, false, true});
    const auto text = writeJson(Json(entry), JsonStyle::ordered);
    EXPECT_EQ(decodeJson<HistoryEntry>(text), entry);
    // Slashes are written bare, not as the escaped form that JSON also permits.
    EXPECT_NE(text.find("\"/home/user/Downloads/Trip/photo 7.jpg\""), std::string::npos);
    EXPECT_EQ(text.find("peerModel\":null"), std::string::npos);

    auto lower = Json(entry);
    // The case of the id's letters does not matter when reading; the decoded record equals the
    // original.
    lower["id"] = entry.id.lowercased();
    EXPECT_EQ(jsonValue<HistoryEntry>(lower), entry);

    struct Broken {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each change breaks exactly one rule of an otherwise valid record. Unknown enum values are
    // errors and not mapped to a default, and numbers are not coerced: 1 is no boolean and 1.5 is
    // no size.
    const std::vector<Broken> broken{
        {"file without importedToPhotos", [](Json& j) { j["files"][0].erase("importedToPhotos"); }},
        {"no files", [](Json& j) { j.erase("files"); }},
        {"unknown status", [](Json& j) { j["status"] = "lost"; }},
        {"unknown route", [](Json& j) { j["route"] = "carrierPigeon"; }},
        {"unknown peer type", [](Json& j) { j["peerType"] = "toaster"; }},
        {"succeeded as a number", [](Json& j) { j["files"][0]["succeeded"] = 1; }},
        {"fractional size", [](Json& j) { j["files"][0]["size"] = 1.5; }},
        {"bad id", [](Json& j) { j["id"] = "not-a-uuid"; }},
    };
    for (const auto& b : broken) {
        // A new copy for each case, so the breakages do not add up.
        Json json = entry;
        b.change(json);
        EXPECT_THROW(jsonValue<HistoryEntry>(json), JsonError) << b.what;
    }

    // Unknown keys are ignored, and null for an optional field reads the same as a missing key.
    Json extra = entry;
    extra["later"] = "ignored";
    extra["peerModel"] = nullptr;
    auto read = jsonValue<HistoryEntry>(extra);
    EXPECT_FALSE(read.peerModel);
}

}  // namespace
}  // namespace tidewick::history_entry_test
