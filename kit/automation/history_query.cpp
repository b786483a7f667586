/*
 * Selects history records for display and sums up the devices found in them. The two public
 * sections overloads and the two devices overloads each forward to one template, which reads plain
 * or shared records through recordOf. A sections call splits the search into terms, drops the
 * records that fail the filter, device or term tests, sorts the rest newest first and cuts the
 * sorted run into days. A devices call counts records per fingerprint in one pass and then sorts
 * the totals. No state outlives a call, and the caller's records are read but not changed.
 */
#include "kit/automation/history_query.h"

#include <algorithm>
#include <map>

#include "kit/automation/device_matcher.h"
#include "kit/common/text.h"

namespace tidewick {

namespace history_query_detail {

constexpr RawTable<HistoryFilter, 4> kFilters{{
    {HistoryFilter::all, "all"},
    {HistoryFilter::received, "received"},
    {HistoryFilter::sent, "sent"},
    {HistoryFilter::text, "text"},
}};
constexpr auto kFilterCases = raw_table::cases(kFilters);

// A blank search yields no terms, which sections treats as no search condition. Runs of spaces
// give empty pieces that are dropped, so a normalised "anna  pdf" with two spaces becomes "anna"
// and "pdf".
std::vector<std::string> searchTerms(std::string_view search) {
    std::vector<std::string> terms;
    const std::string normalized = DeviceMatcher::normalize(search);
    std::string_view rest(normalized);
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        auto piece = rest.substr(0, space);
        if (!piece.empty())
            terms.emplace_back(piece);
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
        // rest again and the loop would not end.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return terms;
}

// Goes through the same normalisation as the search terms; without that, a plain find could miss
// text that differs from the term only in what normalising evens out.
std::string searchText(const HistoryEntry& entry) {
    std::string text = entry.peerAlias;
    text += '\n';
    text += entry.text.value_or(std::string());
    for (const auto& file : entry.files) {
        text += '\n';
        text += file.name;
    }
    return DeviceMatcher::normalize(text);
}

}  // namespace history_query_detail

std::string_view rawValue(HistoryFilter filter) {
    return raw_table::text(history_query_detail::kFilters, filter, "all");
}

template <>
std::optional<HistoryFilter> fromRaw<HistoryFilter>(std::string_view text) {
    return raw_table::match(history_query_detail::kFilters, text);
}

template <>
std::span<const HistoryFilter> allCases<HistoryFilter>() {
    return history_query_detail::kFilterCases;
}

void to_json(Json& json, HistoryFilter filter) {
    rawToJson(json, filter);
}

void from_json(const Json& json, HistoryFilter& filter) {
    filter = rawFromJson<HistoryFilter>(json, "history filter");
}

std::string_view title(HistoryFilter filter) {
    switch (filter) {
        case HistoryFilter::all:
            return "All";
        case HistoryFilter::received:
            return "Received";
        case HistoryFilter::sent:
            return "Sent";
        case HistoryFilter::text:
            return "Text";
    }
    return "All";
}

bool includes(HistoryFilter filter, const HistoryEntry& entry) {
    switch (filter) {
        case HistoryFilter::all:
            return true;
        case HistoryFilter::received:
            return entry.direction == TransferDirection::incoming && !entry.isText();
        case HistoryFilter::sent:
            return entry.direction == TransferDirection::outgoing && !entry.isText();
        case HistoryFilter::text:
            return entry.isText();
    }
    // Reached only by a value outside the four enumerators; such a filter admits nothing.
    return false;
}

namespace history_query_detail {

const HistoryEntry& recordOf(const HistoryEntry& entry) {
    return entry;
}
// Dereferences without a check, so a list of shared records must not hold a null pointer.
const HistoryEntry& recordOf(const SharedHistoryEntry& entry) {
    return *entry;
}

template <typename Item>
std::vector<HistoryDaySection> sections(const std::vector<Item>& entries, HistoryFilter filter,
                                        const std::optional<std::string>& device,
                                        std::string_view search, std::string_view timeZone) {
    const auto terms = searchTerms(search);
    // Pointers into the caller's records, so filtering and sorting copy nothing; a record is
    // copied once, when it enters its section. They stay valid because entries is not modified
    // during the call.
    std::vector<const HistoryEntry*> kept;
    for (const auto& item : entries) {
        const HistoryEntry& entry = recordOf(item);
        if (!includes(filter, entry))
            continue;
        if (device && entry.peerFingerprint != *device)
            continue;
        // The searchable text is built last and only when there are terms, since joining and
        // normalising it costs far more than the filter and device tests.
        if (!terms.empty()) {
            const auto text = searchText(entry);
            // Each term may match anywhere, inside a word and in a different field from the
            // others: "ann" can match the alias while "pdf" matches a file name.
            const bool all = std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
                return text.find(term) != std::string::npos;
            });
            if (!all)
                continue;
        }
        kept.push_back(&entry);
    }
    // The grouping below compares a record with the last section alone, so it depends on this
    // order. Being stable, the sort leaves records with equal dates in the order they were given.
    std::stable_sort(kept.begin(), kept.end(), [](const HistoryEntry* a, const HistoryEntry* b) {
        return a->date > b->date;
    });

    // For records dated Tuesday 18:00, Tuesday 09:00 and Monday 23:00, the first opens a section
    // starting Tuesday 00:00, the second is not before that start and joins it, and the third is
    // earlier and opens Monday's.
    std::vector<HistoryDaySection> result;
    for (const auto* entry : kept) {
        // Newest first: a record on or after the current section's start belongs to it, so the
        // calendar is asked once per day rather than once per record.
        if (!result.empty() && entry->date >= result.back().day) {
            result.back().entries.push_back(*entry);
            continue;
        }
        const Timestamp day = startOfDay(entry->date, timeZone);
        if (!result.empty() && result.back().day == day) {
            result.back().entries.push_back(*entry);
            continue;
        }
        result.push_back(HistoryDaySection{day, {*entry}});
    }
    return result;
}

template <typename Item>
std::vector<HistoryDevice> devices(const std::vector<Item>& entries) {
    struct Seen {
        HistoryDevice device;
        Timestamp date;
    };
    std::vector<Seen> found;
    // Maps a fingerprint to its position in found; positions stay right when found reallocates,
    // where pointers would not. The keys are views of the strings inside the caller's records,
    // which outlive this map.
    std::map<std::string_view, std::size_t> index;
    for (const auto& item : entries) {
        const HistoryEntry& entry = recordOf(item);
        // found.size() is read before the push below, so it is the position the new element will
        // take. For a known fingerprint, try_emplace changes nothing and returns the existing
        // position.
        auto [it, isNew] = index.try_emplace(entry.peerFingerprint, found.size());
        if (isNew) {
            found.push_back(Seen{HistoryDevice{entry.peerFingerprint, entry.peerAlias,
                                               entry.peerModel, entry.peerType, 1},
                                 entry.date});
            continue;
        }
        auto& seen = found[it->second];
        ++seen.device.count;
        // The comparison is strict, so of two records with equal dates the one met first keeps its
        // details.
        if (entry.date > seen.date) {
            seen.device.alias = entry.peerAlias;
            seen.device.model = entry.peerModel;
            seen.date = entry.date;
        }
    }
    std::vector<HistoryDevice> result;
    result.reserve(found.size());
    for (auto& seen : found)
        result.push_back(std::move(seen.device));
    // Devices with 3, 5 and 3 records come out as 5, 3, 3, the two equal ones ordered by alias. If
    // the aliases compare equal too, the device met first stays ahead.
    std::stable_sort(result.begin(), result.end(),
                     [](const HistoryDevice& a, const HistoryDevice& b) {
                         if (a.count != b.count)
                             return a.count > b.count;
                         return localizedStandardCompare(a.alias, b.alias) < 0;
                     });
    return result;
}

}  // namespace history_query_detail

std::vector<HistoryDaySection> HistoryQuery::sections(const std::vector<HistoryEntry>& entries,
                                                      HistoryFilter filter,
                                                      const std::optional<std::string>& device,
                                                      std::string_view search,
                                                      std::string_view timeZone) {
    return history_query_detail::sections(entries, filter, device, search, timeZone);
}

std::vector<HistoryDaySection> HistoryQuery::sections(
    const std::vector<SharedHistoryEntry>& entries, HistoryFilter filter,
    const std::optional<std::string>& device, std::string_view search, std::string_view timeZone) {
    return history_query_detail::sections(entries, filter, device, search, timeZone);
}

std::vector<HistoryDevice> HistoryQuery::devices(const std::vector<HistoryEntry>& entries) {
    return history_query_detail::devices(entries);
}

std::vector<HistoryDevice> HistoryQuery::devices(const std::vector<SharedHistoryEntry>& entries) {
    return history_query_detail::devices(entries);
}

}  // namespace tidewick
