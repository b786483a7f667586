#pragma once
// What one line of the history shows: its tile symbol, title and tooltip, the subtitle of
// device, count, size and time, the status badge, the route, what became of its files, and the
// titles of the day sections. Plain functions; the window's model hands them to QML.

#include <QLocale>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/automation/history_entry.h"
#include "kit/common/timestamp.h"

namespace tidewick::app {

// unknown: not examined, or nothing to examine (a text, or no delivered file).
enum class FileAvailability { unknown, present, missing, inPhotos };

struct HistoryStatusBadge {
    QString text;
    bool emphasised = false;
    QString help;  // the failure reason, else the text
    friend bool operator==(const HistoryStatusBadge&, const HistoryStatusBadge&) = default;
};

// "text.bubble", "doc", "folder" (every name inside a folder) or "doc.on.doc".
QString historyTileSymbol(const HistoryEntry& entry);
// Alias · [file count ·] size · time of day, in `timeZone`; texts have no count or size.
QString historySubtitle(const HistoryEntry& entry, std::string_view timeZone,
                        const QLocale& locale = QLocale());
// The first 500 characters of a text, else up to 20 file names, one a line, then "\n…".
QString historyTitleHelp(const HistoryEntry& entry);
std::optional<HistoryStatusBadge> historyStatusBadge(const HistoryEntry& entry);
QString historyRouteSymbol(TransferRoute route);
QString historyRouteLabel(TransferRoute route);
QString historyAccessibilityLabel(const HistoryEntry& entry, FileAvailability availability);

// The paths of the delivered files that have one, in order: what the row checks on disk.
std::vector<std::string> deliveredPaths(const HistoryEntry& entry);
// From the delivered paths that exist now.
FileAvailability historyAvailability(const HistoryEntry& entry,
                                     const std::vector<std::string>& existing);

// "Today", "Yesterday", the weekday with day and month this year, else day, month and year.
QString historyDayTitle(Timestamp day, Timestamp now, std::string_view timeZone,
                        const QLocale& locale = QLocale());

}  // namespace tidewick::app
