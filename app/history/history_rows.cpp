/*
 * Turns one history record into the strings and symbol names its row displays, and a day into the
 * title of its section. The functions keep nothing between calls except two per-thread caches, one
 * of date formatters and one of the last time zone, so worker threads and the interface thread
 * need no lock between them. Availability is worked out in three steps: deliveredPaths names what
 * to look for, the caller checks the disk, and historyAvailability judges from the paths that were
 * found.
 */
#include "app/history/history_rows.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <map>
#include <memory>

#include "app/mainwindow/diruziz_rules.h"
#include "kit/common/format.h"
#include "kit/common/text.h"

namespace tidewick::app {

namespace {

// A text with no translation in the "HistoryRow" context comes back unchanged.
QString historyText(const char* text) { return QCoreApplication::translate("HistoryRow", text); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A date written from an ICU skeleton ("EEEEdMMMM"), in the locale's own order. Making the
// formatter is far dearer than using it, so each thread keeps the ones it made.
QString skeletonDate(Timestamp time, const char* skeleton, std::string_view timeZone,
                     const QLocale& locale) {
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    // Locale, skeleton and zone are all fixed inside a formatter, so all three belong in the key.
    const auto key = locale.name().toStdString() + "|" + skeleton + "|" + std::string(timeZone);
    auto& formatter = formatters[key];
    // A slot left empty by an earlier failure is tried again here, and the caller gets an empty
    // string meanwhile.
    if (!formatter) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale(locale.name().toUtf8().constData());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale, status));
        if (U_FAILURE(status))
            return {};
        const auto pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        // ICU calls do nothing once the status holds an error, so the one check below covers both
        // the pattern and the formatter.
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
        if (U_FAILURE(status))
            return {};
        // The formatter takes ownership of the zone, so nothing here deletes it.
        made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
        formatter = std::move(made);
    }
    icu::UnicodeString out;
    // ICU dates count milliseconds since 1970, hence the factor of 1000.
    formatter->format(unixSeconds(time) * 1000.0, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return qs(utf8);
}

// The zone of an Olson identifier, kept per thread for the last identifier asked for.
const QTimeZone& zoneNamed(std::string_view timeZone) {
    // The returned reference is to this thread's one cached zone: the next call with another name
    // overwrites it, so callers copy it or use it at once.
    thread_local std::string name;
    thread_local QTimeZone zone = QTimeZone::utc();
    if (name != timeZone) {
        name = std::string(timeZone);
        zone = QTimeZone(QByteArray(timeZone.data(), static_cast<int>(timeZone.size())));
        // An identifier Qt doesn't know yields UTC, so times are still shown.
        if (!zone.isValid())
            zone = QTimeZone::utc();
    }
    return zone;
}

}  // namespace

QString historyTileSymbol(const HistoryEntry& entry) {
    if (entry.text)
        return QStringLiteral("text.bubble");
    // One file is a plain document even when its name has a folder in it, and so is a record with
    // no files.
    if (entry.files.size() < 2)
        return QStringLiteral("doc");
    // "trip/a.jpg" with "trip/b.jpg" gives the folder; "trip/a.jpg" with "b.jpg" gives the pile of
    // documents, since one name lies outside a folder.
    const bool folder = std::all_of(entry.files.begin(), entry.files.end(), [](const HistoryFile& f) {
        return f.name.find('/') != std::string::npos;
    });
    return folder ? QStringLiteral("folder") : QStringLiteral("doc.on.doc");
}

QString historySubtitle(const HistoryEntry& entry, std::string_view timeZone,
                        const QLocale& locale) {
    QStringList parts{qs(entry.peerAlias)};
    if (!entry.text) {
        // A single file goes without a count: the subtitle then runs alias, size, time.
        if (entry.files.size() > 1)
            parts << fileCountText(static_cast<std::int64_t>(entry.files.size()));
        parts << qs(formatByteCount(entry.totalBytes()));
    }
    const auto at = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(unixSeconds(entry.date) * 1000.0), zoneNamed(timeZone));
    parts << locale.toString(at.time(), QLocale::ShortFormat);
    return parts.join(QStringLiteral(" · "));
}

QString historyTitleHelp(const HistoryEntry& entry) {
    if (entry.text)
        return qs(truncateGraphemes(*entry.text, 500));
    QStringList names;
    for (std::size_t i = 0; i < entry.files.size() && i < 20; ++i)
        names << qs(entry.files[i].name);
    auto help = names.join(QLatin1Char('\n'));
    // With 20 files the names stand alone; with 21 the first 20 are followed by the ellipsis line.
    if (entry.files.size() > 20)
        help += QStringLiteral("\n…");
    return help;
}

// A completed transfer has no badge, even if it carries a failure reason. Only an outright failure
// is emphasised.
std::optional<HistoryStatusBadge> historyStatusBadge(const HistoryEntry& entry) {
    HistoryStatusBadge badge;
    switch (entry.status) {
        case HistoryStatus::completed:
            return std::nullopt;
        case HistoryStatus::partial: {
            // Counts the files that did not arrive: 5 files of which 3 succeeded read "2 Failed".
            const auto failed = std::count_if(entry.files.begin(), entry.files.end(),
                                              [](const HistoryFile& f) { return !f.succeeded; });
            badge.text = historyText("%1 Failed").arg(static_cast<qlonglong>(failed));
            break;
        }
        case HistoryStatus::declined:
            badge.text = historyText("Declined");
            break;
        case HistoryStatus::cancelled:
            badge.text = historyText("Cancelled");
            break;
        case HistoryStatus::failed:
            badge.text = historyText("Failed");
            badge.emphasised = true;
            break;
    }
    badge.help = entry.failureReason ? qs(*entry.failureReason) : badge.text;
    return badge;
}

QString historyRouteSymbol(TransferRoute route) {
    switch (route) {
        case TransferRoute::localNetwork:
            return QStringLiteral("wifi");
        case TransferRoute::browserLink:
            return QStringLiteral("qrcode");
        case TransferRoute::bluetooth:
            return QStringLiteral("dot.radiowaves.left.and.right");
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets the
    // compiler point out a route added later.
    return QStringLiteral("wifi");
}

QString historyRouteLabel(TransferRoute route) {
    switch (route) {
        case TransferRoute::localNetwork:
            return historyText("Local network");
        case TransferRoute::browserLink:
            return historyText("Browser link");
        case TransferRoute::bluetooth:
            return historyText("Bluetooth");
    }
    return {};
}

// Joins what the row shows as symbols into one spoken line, such as "a.pdf, From Laptop, Failed,
// Moved or deleted". Availability is mentioned only when the files are missing.
QString historyAccessibilityLabel(const HistoryEntry& entry, FileAvailability availability) {
    const auto alias = qs(entry.peerAlias);
    QStringList parts{
        qs(entry.title()) + QStringLiteral(", ") +
        (entry.direction == TransferDirection::incoming ? historyText("From %1").arg(alias)
                                                        : historyText("To %1").arg(alias))};
    if (auto badge = historyStatusBadge(entry))
        parts << badge->text;
    if (availability == FileAvailability::missing)
        parts << historyText("Moved or deleted");
    return parts.join(QStringLiteral(", "));
}

std::vector<std::string> deliveredPaths(const HistoryEntry& entry) {
    std::vector<std::string> paths;
    if (entry.text)
        return paths;
    for (const auto& file : entry.files)
        if (file.succeeded && file.path)
            paths.push_back(*file.path);
    return paths;
}

// One surviving file is enough for "present": of three delivered files with two deleted, the row
// still counts as present. The Photos import matters only once none is found on disk.
FileAvailability historyAvailability(const HistoryEntry& entry,
                                     const std::vector<std::string>& existing) {
    const bool anyDelivered = std::any_of(entry.files.begin(), entry.files.end(),
                                          [](const HistoryFile& f) { return f.succeeded; });
    if (entry.text || !anyDelivered)
        return FileAvailability::unknown;
    if (!existing.empty())
        return FileAvailability::present;
    const bool imported = std::any_of(entry.files.begin(), entry.files.end(), [](const HistoryFile& f) {
        return f.succeeded && f.importedToPhotos;
    });
    return imported ? FileAvailability::inPhotos : FileAvailability::missing;
}

QString historyDayTitle(Timestamp day, Timestamp now, std::string_view timeZone,
                        const QLocale& locale) {
    // Both moments are reduced to the start of their day in the given zone, so comparing them
    // compares calendar days and not spans of 24 hours.
    const auto today = startOfDay(now, timeZone);
    const auto start = startOfDay(day, timeZone);
    if (start == today)
        return historyText("Today");
    // Tested before the year, so on 1 January the day before is "Yesterday" and not a date with
    // last year in it.
    if (start == startOfDay(addingDays(today, -1, timeZone), timeZone))
        return historyText("Yesterday");
    // On 2 January 2025, 30 December 2024 fails this test and is written with its year.
    if (civilTime(start, timeZone).year == civilTime(today, timeZone).year)
        return skeletonDate(start, "EEEEdMMMM", timeZone, locale);
    return skeletonDate(start, "dMMMMy", timeZone, locale);
}

}  // namespace tidewick::app
