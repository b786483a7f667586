/*
 * Turns the state of visitors, upload batches and shared files into the words, symbols and sizes
 * that the rows display. File names and failure messages pass through linkPlainText on their way
 * into a text, and sizes through linkByteCountText. Status, symbol, colour and buttons of a batch
 * are each chosen by their own switch on the same state kind, so a new kind has to be considered
 * in all four.
 */
#include "app/browserlink/link_rows.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

#include "app/mainwindow/diruziz_rules.h"
#include "kit/common/format.h"

namespace tidewick::app {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("BrowserLink", text); }

// These characters are invisible but change the order in which the text around them is drawn. Both
// ranges include their ends.
bool isDirectionControl(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

using Kind = BrowserLinkUploadBatch::State::Kind;

}  // namespace

QString linkByteCountText(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The limit has to come before the cast: 2^63 would otherwise turn into a negative size.
    return QString::fromStdString(formatByteCount(static_cast<std::int64_t>(std::min(bytes, largest))));
}

QString linkPlainText(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    // Walks whole code points, so a character stored as a surrogate pair is tested and copied as
    // one.
    for (const char32_t c : text.toUcs4()) {
        if (isDirectionControl(c))
            continue;
        // A space instead of nothing keeps words apart: a name of "a", line feed, "b" becomes "a
        // b", not "ab".
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029)
            plain += QLatin1Char(' ');
        else
            plain += QString::fromUcs4(&c, 1);
    }
    return plain;
}

QString linkPlainText(const std::string& text) { return linkPlainText(QString::fromStdString(text)); }

QString visitorPlatformSymbol(const QString& name) {
    struct Rule {
        const char* prefix;
        const char* symbol;
    };
    static constexpr Rule rules[] = {{"iPhone", "iphone"},
                                     {"iPad", "ipad"},
                                     {"Android", "candybarphone"},
                                     {"Mac", "laptopcomputer"},
                                     {"Windows", "desktopcomputer"},
                                     {"Linux", "desktopcomputer"},
                                     {"Chromebook", "desktopcomputer"}};
    // No prefix in the table begins another, so the order of the rules does not matter. "iPhone 2"
    // matches, while "My iPhone" falls through to the globe.
    for (const auto& rule : rules)
        if (name.startsWith(QLatin1String(rule.prefix), Qt::CaseSensitive))
            return QLatin1String(rule.symbol);
    return QStringLiteral("globe");
}

QString visitorStatusText(const BrowserLinkVisitor& visitor, std::int64_t totalFiles) {
    switch (visitor.access) {
        case BrowserLinkVisitor::Access::pending:
            return tr("Wants to see the files");
        case BrowserLinkVisitor::Access::blocked:
            return tr("Blocked");
        case BrowserLinkVisitor::Access::allowed:
            break;
    }
    // A running transfer comes before the counts, so a visitor who has all the files and fetches
    // one again reads as downloading.
    if (visitor.activeTransfers > 0)
        return tr("Downloading \u00B7 %1").arg(linkByteCountText(visitor.bytesTransferred));
    if (visitor.filesCompleted <= 0)
        return tr("Opened the link");
    // With 3 files shared, 2 completed gives the count and 3 or more gives "everything". A total
    // of zero or less can't be completed, so it stays with the count.
    if (visitor.filesCompleted < totalFiles || totalFiles <= 0)
        return tr("Downloaded %1").arg(fileCountText(visitor.filesCompleted));
    return tr("Downloaded everything");
}

QString uploadBatchFileSummary(const BrowserLinkUploadBatch& batch) {
    if (batch.files.empty())
        return {};
    const QString first = linkPlainText(batch.files.front().name);
    if (batch.files.size() == 1)
        return first;
    return tr("%1 and %2 more").arg(first).arg(static_cast<qint64>(batch.files.size() - 1));
}

QString uploadBatchStatusText(const BrowserLinkUploadBatch& batch) {
    switch (batch.state.kind) {
        case Kind::waiting:
            return linkByteCountText(batch.totalBytes()) + QStringLiteral(" \u00B7 ") + uploadBatchFileSummary(batch);
        case Kind::receiving:
            if (batch.stalled)
                return tr("Stalled at %1 of %2").arg(linkByteCountText(batch.bytesReceived),
                                                     linkByteCountText(batch.totalBytes()));
            return tr("%1 of %2").arg(linkByteCountText(batch.bytesReceived), linkByteCountText(batch.totalBytes()));
        case Kind::finished:
            return tr("Received %1").arg(linkByteCountText(batch.totalBytes()));
        case Kind::declined:
            return tr("Declined");
        case Kind::cancelled:
            // Files saved before the cancel are still there, so the text counts them;
            // uploadBatchButtons offers to reveal them by the same test.
            if (batch.savedFiles.empty())
                return tr("Cancelled");
            return tr("Cancelled after %1").arg(fileCountText(static_cast<std::int64_t>(batch.savedFiles.size())));
        case Kind::failed:
            return linkPlainText(batch.state.message);
    }
    return {};
}

QString uploadBatchSymbol(const BrowserLinkUploadBatch& batch) {
    // The flag counts only while receiving, so one left set on a finished batch does not hide the
    // check mark. uploadBatchSymbolColour makes the same test, which keeps symbol and colour in
    // step.
    if (batch.state.kind == Kind::receiving && batch.stalled)
        return QStringLiteral("exclamationmark.triangle.fill");
    switch (batch.state.kind) {
        case Kind::finished:
            return QStringLiteral("checkmark.circle.fill");
        case Kind::failed:
            return QStringLiteral("exclamationmark.triangle.fill");
        default:
            return visitorPlatformSymbol(QString::fromStdString(batch.visitorName));
    }
}

QString uploadBatchSymbolColour(const BrowserLinkUploadBatch& batch) {
    if (batch.state.kind == Kind::receiving && batch.stalled)
        return QStringLiteral("orange");
    switch (batch.state.kind) {
        case Kind::finished:
            return QStringLiteral("green");
        case Kind::failed:
            return QStringLiteral("orange");
        default:
            return QStringLiteral("secondary");
    }
}

QString uploadBatchButtons(const BrowserLinkUploadBatch& batch) {
    switch (batch.state.kind) {
        case Kind::waiting:
            return QStringLiteral("acceptDecline");
        case Kind::receiving:
            return QStringLiteral("cancel");
        case Kind::finished:
            return QStringLiteral("reveal");
        case Kind::cancelled:
            return batch.savedFiles.empty() ? QString() : QStringLiteral("reveal");
        case Kind::declined:
        case Kind::failed:
            break;
    }
    return {};
}

// Each row has a fixed height and 8 is added once per list. The caps fall on whole rows: 36 * 4 +
// 8 = 152, 44 * 3 + 8 = 140 and 60 * 4 + 8 = 248. So a fifth file, a fourth visitor or a fifth
// batch no longer makes its list taller.
double linkFileListHeight(qsizetype count) { return std::min(152.0, 36.0 * static_cast<double>(count) + 8); }
double linkVisitorListHeight(qsizetype count) { return std::min(140.0, 44.0 * static_cast<double>(count) + 8); }
double linkBatchListHeight(qsizetype count) { return std::min(248.0, 60.0 * static_cast<double>(count) + 8); }

QString linkFilesSectionTitle(qsizetype count, std::uint64_t totalBytes) {
    if (count == 0)
        return tr("Files");
    return fileCountText(count) + QStringLiteral(" \u00B7 ") + linkByteCountText(totalBytes);
}

QStringList linkDroppedFiles(const QList<QUrl>& urls) {
    QStringList files;
    for (const auto& url : urls)
        if (url.isLocalFile())
            files << url.toString();
    return files;
}

}  // namespace tidewick::app
