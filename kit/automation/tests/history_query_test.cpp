/*
 * Checks how history records are filtered, searched, grouped by day and summarised by device. The
 * helpers build records with a small number in the id, and idsOf turns a result back into those
 * numbers, so expected orders can be written as plain lists. HistoryQuery accepts both plain
 * records and shared ones, and several tests run the same input through both and require equal
 * results. Time zones are passed by name, so the outcome does not hang on the machine's own zone.
 */
#include "kit/automation/history_query.h"

#include <gtest/gtest.h>

#include "kit/automation/tests/history_test_support.h"

namespace tidewick::history_query_test {
namespace {

using testing::sampleEntry;

// 2024-05-07 12:00:00 UTC.
constexpr double kNoon = 1'715'083'200.0;

// Makes a text record out of the sample one. The files are cleared because a text transfer keeps
// none, and leftover file names would also be searched.
HistoryEntry textEntry(int n, double date, std::string text, std::string alias = "Pixel") {
    auto entry = sampleEntry(n, date, std::move(alias));
    entry.files.clear();
    entry.text = std::move(text);
    return entry;
}

// The same records as the application holds them, each shared.
std::vector<SharedHistoryEntry> shared(const std::vector<HistoryEntry>& entries) {
    // Each record is copied into an object of its own, so the caller's vector may change or go
    // away afterwards.
    std::vector<SharedHistoryEntry> records;
    for (const auto& entry : entries)
        records.push_back(std::make_shared<const HistoryEntry>(entry));
    return records;
}

// Flattens the sections in their given order, so it checks the order of days and of entries within
// a day at once. It reads only the last byte of the id, so the numbers used in a test must stay
// below 256.
std::vector<int> idsOf(const std::vector<HistoryDaySection>& sections) {
    std::vector<int> ids;
    for (const auto& section : sections) {
        for (const auto& entry : section.entries)
            ids.push_back(entry.id.bytes[15]);
    }
    return ids;
}

// No records means no sections and no devices, even with a search text given.
TEST(HistoryQueryTest, EmptyInputGivesNothing) {
    const std::vector<HistoryEntry> none;
    EXPECT_TRUE(HistoryQuery::sections(none, HistoryFilter::all, std::nullopt, "x", "UTC").empty());
    EXPECT_TRUE(HistoryQuery::devices(none).empty());
    EXPECT_TRUE(HistoryQuery::devices(shared(none)).empty());
}

TEST(HistoryQueryTest, FiltersDevicesAndSearch) {
    // The accented letter and the curly apostrophe are there for the searches "zoe" and "zoe's",
    // which must match in plain letters.
    auto received = sampleEntry(1, kNoon, "Zo\u00eb\u2019s Phone");
    // The folder part of a file name is searched too; "holiday" finds this record through it.
    received.files[0].name = "Holiday/beach.jpg";
    auto sent = sampleEntry(2, kNoon - 10, "Desk");
    sent.direction = TransferDirection::outgoing;
    auto message = textEntry(3, kNoon - 20, "Meeting at 10", "Desk");
    // Incoming on purpose: the received filter must still leave it out, since text records belong
    // to the text filter alone.
    message.direction = TransferDirection::incoming;
    const std::vector<HistoryEntry> entries{received, sent, message};

    struct Case {
        HistoryFilter filter;
        std::optional<std::string> device;
        std::string search;
        std::vector<int> expected;
    };
    // Filter, device and search must all agree. The search is split at white space, and every word
    // has to occur somewhere, in no need of being adjacent: "meeting 10" finds "Meeting at 10",
    // while "meeting 11" fails on its second word. A device is matched by its exact fingerprint,
    // so "fp-desk" does not find "fp-Desk".
    const std::vector<Case> cases{
        {HistoryFilter::all, std::nullopt, "", {1, 2, 3}},
        {HistoryFilter::all, std::nullopt, "   ", {1, 2, 3}},
        {HistoryFilter::received, std::nullopt, "", {1}},
        {HistoryFilter::sent, std::nullopt, "", {2}},
        {HistoryFilter::text, std::nullopt, "", {3}},
        {HistoryFilter::all, std::nullopt, "zoe", {1}},
        {HistoryFilter::all, std::nullopt, "zoe's", {1}},
        {HistoryFilter::all, std::nullopt, "holiday", {1}},
        {HistoryFilter::all, std::nullopt, "  MEETING \t  10 ", {3}},
        {HistoryFilter::text, std::nullopt, "meeting 10", {3}},
        {HistoryFilter::received, std::nullopt, "meeting", {}},
        {HistoryFilter::all, std::nullopt, "meeting 11", {}},
        {HistoryFilter::all, std::string("fp-Desk"), "", {2, 3}},
        {HistoryFilter::all, std::string("fp-desk"), "", {}},
        // The model, fingerprint and status are not searched.
        {HistoryFilter::all, std::nullopt, "pixel 8", {}},
        {HistoryFilter::all, std::nullopt, "completed", {}},
    };
    const auto records = shared(entries);
    for (const auto& c : cases) {
        const auto found = HistoryQuery::sections(entries, c.filter, c.device, c.search, "UTC");
        EXPECT_EQ(idsOf(found), c.expected) << rawValue(c.filter) << " '" << c.search << "'";
        EXPECT_EQ(HistoryQuery::sections(records, c.filter, c.device, c.search, "UTC"), found);
    }
}

TEST(HistoryQueryTest, DaySectionsInTheGivenZone) {
    const double midnight = 1'715'040'000.0;  // 2024-05-07 00:00:00 UTC
    const std::vector<HistoryEntry> entries{
        sampleEntry(1, midnight - 60),    // 23:59 the day before
        sampleEntry(2, midnight + 60),    // 00:01
        sampleEntry(3, midnight + 3600),  // 01:00
        sampleEntry(4, midnight + 60),    // same instant as 2, after it in the input
    };
    auto sections = HistoryQuery::sections(entries, HistoryFilter::all, std::nullopt, "", "UTC");
    ASSERT_EQ(sections.size(), 2u);
    // A section's day is the instant at which that day starts in the given zone, and the newest
    // day comes first.
    EXPECT_EQ(sections[0].day, timestampFromUnix(midnight));
    EXPECT_EQ(sections[1].day, timestampFromUnix(midnight - 86'400));
    // The input is unsorted, so the query has to order it. Within a day the newest comes first: 3
    // at 01:00, then 2 and 4 at the same instant in their input order, then 1 from the day before.
    EXPECT_EQ(idsOf(sections), (std::vector<int>{3, 2, 4, 1}));

    // In New York (UTC-4 in May) all four fall on 6 May.
    auto eastern =
        HistoryQuery::sections(entries, HistoryFilter::all, std::nullopt, "", "America/New_York");
    ASSERT_EQ(eastern.size(), 1u);
    // The day starts at midnight in New York, which is 04:00 UTC: 1715040000 - 86400 + 14400 =
    // 1714968000.
    EXPECT_EQ(eastern[0].day, timestampFromUnix(midnight - 86'400 + 4 * 3600));
}

TEST(HistoryQueryTest, DevicesTakeTheNewestDetailsAndSortByCountThenAlias) {
    auto record = [](int n, double date, std::string fingerprint, std::string alias) {
        auto entry = sampleEntry(n, date, alias);
        entry.peerFingerprint = std::move(fingerprint);
        entry.peerModel = alias + " model";
        // Only record 1 is a desktop, which shows which record a device's type was taken from.
        entry.peerType = n == 1 ? LSDeviceType::desktop : LSDeviceType::mobile;
        return entry;
    };
    // Newest first, as the store gives them.
    const std::vector<HistoryEntry> entries{
        record(1, 300, "mac", "Studio"),   record(2, 290, "p10", "Phone 10"),
        record(3, 280, "two", "Phone 2"),  record(4, 200, "mac", "Mac mini"),
        record(5, 190, "p10", "Phone 10"), record(6, 180, "two", "Phone 2"),
        record(7, 100, "mac", "Mac mini"), record(8, 90, "p10", "Phone 10"),
        record(9, 80, "two", "Phone 2"),   record(10, 70, "few", "Aardvark"),
        record(11, 60, "few", "Aardvark"),
    };
    auto devices = HistoryQuery::devices(entries);
    // Eleven records with four fingerprints: three devices have 3 records each and "few" has 2, so
    // "few" comes last although Aardvark is first by alphabet.
    ASSERT_EQ(devices.size(), 4u);
    // On equal counts the alias decides, with digits compared as numbers: Phone 2 stands before
    // Phone 10, where a plain text comparison would swap them.
    EXPECT_EQ(devices[0],
              (HistoryDevice{"two", "Phone 2", "Phone 2 model", LSDeviceType::mobile, 3}));
    EXPECT_EQ(devices[1].alias, "Phone 10");
    // Record 1 is the newest for "mac", so the alias is Studio. Had the older Mac mini been used,
    // this device would sort ahead of both phones.
    EXPECT_EQ(devices[2],
              (HistoryDevice{"mac", "Studio", "Studio model", LSDeviceType::desktop, 3}));
    EXPECT_EQ(devices[3].fingerprint, "few");
    EXPECT_EQ(HistoryQuery::devices(shared(entries)), devices);

    // Given oldest first, the details still come from the newest record; the type from the first.
    std::vector<HistoryEntry> reversed(entries.rbegin(), entries.rend());
    // Record 7 is now the first seen for "mac" and is a mobile, while record 1 at 300 remains the
    // newest and still supplies the alias.
    auto again = HistoryQuery::devices(reversed);
    EXPECT_EQ(again[2].alias, "Studio");
    EXPECT_EQ(again[2].type, LSDeviceType::mobile);
}

TEST(HistoryQueryTest, FilterTexts) {
    std::vector<std::string> titles;
    // The list relies on the order in which allCases gives the filters, so reordering the enum's
    // cases fails here.
    for (auto filter : allCases<HistoryFilter>())
        titles.emplace_back(title(filter));
    EXPECT_EQ(titles, (std::vector<std::string>{"All", "Received", "Sent", "Text"}));
    // The raw value is the lower-case word, distinct from the title shown to the user.
    EXPECT_EQ(fromRaw<HistoryFilter>("received"), HistoryFilter::received);
}

}  // namespace
}  // namespace tidewick::history_query_test
