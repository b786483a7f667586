#pragma once
// What the history window shows: which records a filter admits, how a search matches, the
// records grouped by calendar day, and the devices seen in the history. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/automation/history_entry.h"
#include "kit/common/raw_value.h"
#include "kit/common/timestamp.h"

namespace tidewick {

enum class HistoryFilter { all, received, sent, text };

std::string_view rawValue(HistoryFilter filter);
template <>
std::optional<HistoryFilter> fromRaw<HistoryFilter>(std::string_view text);
template <>
std::span<const HistoryFilter> allCases<HistoryFilter>();
void to_json(Json& json, HistoryFilter filter);
void from_json(const Json& json, HistoryFilter& filter);

// "All", "Received", "Sent", "Text".
std::string_view title(HistoryFilter filter);
// A text message is admitted by `all` and `text` only, never by `received` or `sent`.
bool includes(HistoryFilter filter, const HistoryEntry& entry);

struct HistoryDaySection {
    Timestamp day;                      // the start of the calendar day
    std::vector<HistoryEntry> entries;  // newest first

    const Timestamp& id() const { return day; }
    friend bool operator==(const HistoryDaySection&, const HistoryDaySection&) = default;
};

struct HistoryDevice {
    std::string fingerprint;
    std::string alias;
    std::optional<std::string> model{};
    LSDeviceType type = LSDeviceType::desktop;
    std::int64_t count = 0;

    const std::string& id() const { return fingerprint; }
    friend bool operator==(const HistoryDevice&, const HistoryDevice&) = default;
};

namespace HistoryQuery {

// The records the filter admits, of the given device (exact fingerprint) when one is given,
// holding every search term, grouped by calendar day in `timeZone` (an Olson identifier),
// newest day first. Search terms are the normalised search text split at spaces; a record's
// searchable text is its alias, its text and its file names.
std::vector<HistoryDaySection> sections(const std::vector<HistoryEntry>& entries,
                                        HistoryFilter filter,
                                        const std::optional<std::string>& device,
                                        std::string_view search, std::string_view timeZone);
std::vector<HistoryDaySection> sections(const std::vector<SharedHistoryEntry>& entries,
                                        HistoryFilter filter,
                                        const std::optional<std::string>& device,
                                        std::string_view search, std::string_view timeZone);

// One device per fingerprint with its record count and the details of its newest record;
// most frequent first, equal counts by alias in the Finder-like order.
std::vector<HistoryDevice> devices(const std::vector<HistoryEntry>& entries);
std::vector<HistoryDevice> devices(const std::vector<SharedHistoryEntry>& entries);

}  // namespace HistoryQuery

}  // namespace tidewick
