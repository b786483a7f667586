// The history journal at 50,000 records: replaying the file at start, searching and grouping
// the records for the history window, and rewriting the file (compaction).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kit/automation/history_query.h"
#include "kit/automation/history_store.h"

namespace {

using namespace tidewick;

constexpr int kRecords = 50'000;
// A fixed moment instead of the clock, so the ages of the records, and with them what a prune
// drops, are the same on every run.
const Timestamp kNow = timestampFromUnix(1'735'000'000.0);

// Builds a UUID that depends on `n` alone, so BM_HistoryAppend can address a record by its number.
// Bytes 6 and 8 carry the version 4 and variant marks; the last four bytes hold `n`, highest byte
// first: 50,000 is 0xC350 and ends in 00 00 C3 50.
Uuid recordID(std::uint32_t n) {
    Uuid id;
    id.bytes[6] = 0x40;
    id.bytes[8] = 0x80;
    for (int i = 0; i < 4; ++i)
        id.bytes[12 + i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
    return id;
}

// Records spread over the last 300 days: twenty devices, one in five a text, the others one to
// three files, some inside a folder.
HistoryEntry record(std::uint32_t n) {
    static const char* const kAliases[] = {"Ann's Pixel", "Kitchen Mac", "Office PC",
                                           "Zoë’s Phone", "Studio",      "Tablet",
                                           "Laptop",      "Living room"};
    HistoryEntry entry;
    entry.id = recordID(n);
    entry.direction = n % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
    // The device number drives every peer field, so records of one device agree. Device 13, for
    // example, gets 64 times 'b' plus "13" as fingerprint and "Tablet 13" as alias; the appended
    // number keeps the eight names distinct across twenty devices.
    const auto device = n % 20;
    entry.peerFingerprint =
        std::string(64, static_cast<char>('a' + device % 6)) + std::to_string(device);
    entry.peerAlias = std::string(kAliases[device % 8]) + " " + std::to_string(device);
    entry.peerModel = device % 3 ? std::optional<std::string>("Pixel 8") : std::nullopt;
    entry.peerType = device % 3 ? LSDeviceType::mobile : LSDeviceType::desktop;
    // Consecutive records lie 300 * 86,400 / 50,000 = 518.4 seconds apart, record 0 being the
    // newest. The oldest stays just under 300 days, so pruning to one year drops none of them.
    entry.date = kNow - Seconds(300.0 * 86'400.0 * n / kRecords + 0.123);
    entry.status = n % 17 ? HistoryStatus::completed : HistoryStatus::failed;
    if (entry.status == HistoryStatus::failed)
        entry.failureReason = "Couldn't reach the device";
    // A text record returns here without files. BM_HistoryAppend relies on this: an entry with no
    // files has a text.
    if (n % 5 == 0) {
        entry.text = "Meeting notes " + std::to_string(n) + "\nSee https://example.org/notes/" +
                     std::to_string(n);
        return entry;
    }
    // The factor 3 leaves room for up to three files, so file numbers never repeat between
    // records. Record 4 gets two files, "Holiday 2024/beach 12.jpg" and "Holiday 2024/beach
    // 13.jpg".
    for (std::uint32_t f = 0; f < 1 + n % 3; ++f) {
        const auto name =
            (n % 4 == 0 ? "Holiday 2024/beach " : "IMG_") + std::to_string(n * 3 + f) + ".jpg";
        entry.files.push_back(HistoryFile{std::to_string(f), name, 2'500'000 + n, "image/jpeg",
                                          "/home/ann/Downloads/" + name, true, false});
    }
    return entry;
}

// Owns a temporary folder with the journal file that all benchmarks here open. Each benchmark
// loads its own store from that file, so changes one of them saves are seen by those that follow.
class Journal {
public:
    Journal() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tidewick-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        file_ = folder_ / "history.jsonl";
        HistoryStore store(file_);
        store.load(HistoryRetention::forever, kNow);
        for (std::uint32_t n = 0; n < kRecords; ++n)
            store.upsert(record(n));
        // Leave it compacted: one line per record.
        store.prune(HistoryRetention::oneYear, kNow);
        // All generated records are younger than a year, so this one is added to give the next
        // prune something to remove, which makes it rewrite the file.
        store.upsert(old());
        store.prune(HistoryRetention::oneYear, kNow);
    }
    ~Journal() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::filesystem::path& file() const { return file_; }

    // A record two years old, beyond the one-year limit. Its number, kRecords + 1, lies outside
    // the generated range, so adding and pruning it never touches a real record.
    static HistoryEntry old() {
        auto entry = record(kRecords + 1);
        entry.date = kNow - Seconds(2 * 365 * 86'400.0);
        return entry;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

// Built on the first call, which each benchmark makes before its timed loop, and kept until the
// program exits, when the destructor removes the folder.
Journal& journal() {
    static Journal shared;
    return shared;
}

void BM_HistoryLoad(benchmark::State& state) {
    const auto& file = journal().file();
    for (auto _ : state) {
        // A store that has loaded nothing yet, so every iteration replays the whole file.
        HistoryStore store(file);
        store.load(HistoryRetention::forever, kNow);
        benchmark::DoNotOptimize(store.count());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_HistoryLoad)->Unit(benchmark::kMillisecond);

// The records as the application takes them once the journal has loaded: shared, newest first.
void BM_HistoryEntries(benchmark::State& state) {
    HistoryStore store(journal().file());
    store.load(HistoryRetention::forever, kNow);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.records());
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_HistoryEntries)->Unit(benchmark::kMillisecond);

// The window's list: all records grouped by day (no search), and a two-word search.
void BM_HistorySections(benchmark::State& state, const char* search) {
    HistoryStore store(journal().file());
    store.load(HistoryRetention::forever, kNow);
    const auto entries = store.records();
    std::size_t shown = 0;
    for (auto _ : state) {
        // The time zone is named outright because it decides where one day ends and the next
        // begins; the machine's own zone would change the grouping.
        auto sections = HistoryQuery::sections(entries, HistoryFilter::all, std::nullopt, search,
                                               "Europe/Berlin");
        shown = 0;
        for (const auto& section : sections)
            shown += section.entries.size();
        benchmark::DoNotOptimize(sections);
    }
    state.counters["shown"] = static_cast<double>(shown);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK_CAPTURE(BM_HistorySections, grouping, "")->Unit(benchmark::kMillisecond);
// Devices 4 and 12 are the ones named "Studio", and their record numbers all divide by 4, which
// gives their files "beach" names. So 5,000 of the 50,000 records carry both words, one in the
// alias and one in the file name.
BENCHMARK_CAPTURE(BM_HistorySections, search, "studio beach")->Unit(benchmark::kMillisecond);

void BM_HistoryDevices(benchmark::State& state) {
    HistoryStore store(journal().file());
    store.load(HistoryRetention::forever, kNow);
    const auto entries = store.records();
    for (auto _ : state)
        benchmark::DoNotOptimize(HistoryQuery::devices(entries));
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_HistoryDevices)->Unit(benchmark::kMillisecond);

// One appended line per change: the common case.
void BM_HistoryAppend(benchmark::State& state) {
    HistoryStore store(journal().file());
    store.load(HistoryRetention::forever, kNow);
    // Counts on across iterations and wraps at kRecords, so successive updates hit different
    // records and always an existing one.
    std::uint32_t n = 0;
    for (auto _ : state) {
        // Either branch really alters the entry: a text grows by one character, a file record has
        // its flag flipped, so a second visit after the wrap is a change again.
        store.update(recordID(n++ % kRecords), [](HistoryEntry& entry) {
            if (entry.files.empty())
                entry.text->push_back('!');
            else
                entry.files[0].importedToPhotos = !entry.files[0].importedToPhotos;
        });
    }
    state.SetItemsProcessed(state.iterations());
    // Leave the shared journal compacted for the benchmarks that follow.
    store.upsert(Journal::old());
    store.prune(HistoryRetention::oneYear, kNow);
}
BENCHMARK(BM_HistoryAppend)->Unit(benchmark::kMicrosecond);

// Compaction rewrites all 50,000 records atomically: here triggered by pruning one old record.
void BM_HistoryCompaction(benchmark::State& state) {
    HistoryStore store(journal().file());
    store.load(HistoryRetention::forever, kNow);
    const auto old = Journal::old();
    for (auto _ : state) {
        // The prune of the previous iteration removed this record, so it has to be added again to
        // cause another rewrite. The measured time therefore includes one upsert besides the
        // compaction.
        store.upsert(old);
        store.prune(HistoryRetention::oneYear, kNow);
    }
    benchmark::DoNotOptimize(store.lineCount());
    state.SetItemsProcessed(state.iterations() * kRecords);
    // The size is read after the last prune, so it is that of the compacted file, about what each
    // iteration wrote.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(
                                                     std::filesystem::file_size(journal().file())));
}
BENCHMARK(BM_HistoryCompaction)->Unit(benchmark::kMillisecond);

}  // namespace
