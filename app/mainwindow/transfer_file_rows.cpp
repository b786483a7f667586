/*
 * Turns the state of one file in a transfer into the texts, symbol, colour and progress that its
 * row draws, and names the folder a transfer was saved into. Small functions each derive one value
 * from a snapshot, and fileRowData gathers them into a map. QML comes in through the singleton,
 * whose row() rebuilds a snapshot from plain values and sends it down the same path, so both
 * callers get identical rows. Failure reasons pass through one wording function wherever they
 * appear. The singleton's one piece of state is the desktop service that reveal() uses.
 */
#include "app/mainwindow/transfer_file_rows.h"

#include <QCoreApplication>
#include <QJSEngine>

#include <cmath>
#include <string_view>

#include "app/core/desktop_services.h"
#include "app/settings/settings_rules.h"
#include "kit/common/format.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

using FileKind = TransferFileState::Kind;

// Looks the text up under one fixed context, which translations for these rows must be filed
// under; without a match Qt returns the text itself.
QString rowText(const char* text) {
    return QCoreApplication::translate("TransferFileRows", text);
}

QString rowByteText(std::int64_t bytes) {
    return QString::fromStdString(formatByteCount(bytes));
}

QString rowPathText(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Read in both directions: fileKindName writes these names for QML and row() parses them back. A
// new kind needs an entry here, or it gets an empty name and cannot be passed to row().
constexpr std::array<std::pair<FileKind, const char*>, 5> kFileKinds{
    {{FileKind::queued, "queued"},
     {FileKind::transferring, "transferring"},
     {FileKind::done, "done"},
     {FileKind::skipped, "skipped"},
     {FileKind::failed, "failed"}}};

QString fileKindName(FileKind kind) {
    for (const auto& [value, name] : kFileKinds)
        if (value == kind)
            return QString::fromLatin1(name);
    return {};
}

}  // namespace

// A size of zero or below gives 0, which avoids the division by zero an empty file would cause.
// Both counts become doubles before dividing, as integer division would give 0 until the end: 50
// of 200 bytes is 0.25.
double fileProgress(const TransferFileSnapshot& file) {
    if (file.size < 1)
        return 0;
    return static_cast<double>(file.transferred) / static_cast<double>(file.size);
}

QString fileStateText(const TransferFileSnapshot& file) {
    switch (file.state.kind) {
        case FileKind::queued:
            return rowText("queued");
        case FileKind::transferring: {
            // Cut towards zero, and kept in range whatever a peer reported.
            const double percent = std::trunc(fileProgress(file) * 100);
            // Converting a double beyond the integer's range is undefined, so the clamp has to
            // come before the cast. With 999 of 1000 bytes the percentage is 99.9, cut to 99.
            const auto whole = static_cast<qlonglong>(std::clamp(percent, -1e15, 1e15));
            return rowText("%1 percent").arg(QString::number(whole));
        }
        case FileKind::done:
            return rowText("done");
        case FileKind::skipped:
            return rowText("skipped");
        case FileKind::failed:
            return rowText("failed: %1").arg(failureInWords(file.state.reason));
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return {};
}

// Matching is case-sensitive. Some reasons must match whole and others by their start, so extra
// detail after "Connection refused" is dropped from the wording. A reason that matches nothing is
// passed on untranslated.
QString failureInWords(const std::string& reason) {
    const auto startsWith = [&reason](std::string_view start) {
        // Taking at most start.size() characters from position 0 cannot throw; a reason shorter
        // than the start is compared whole and does not match.
        return std::string_view(reason).substr(0, start.size()) == start;
    };
    // The system's own words for a connection that broke, and the engine's.
    if (reason == "Connection lost" || startsWith("Connection reset") ||
        startsWith("Broken pipe") || reason == "End of file")
        return rowText("The connection to the device was lost");
    if (startsWith("Connection refused"))
        return rowText(
            "The device refused the connection: its app isn\u2019t open, or the "
            "port is wrong");
    if (reason == "Timed out")
        return rowText("The device stopped answering");
    // Without this case an empty reason would end the state text at "failed: " and the tooltip at
    // its dash.
    if (reason.empty())
        return rowText("Something went wrong");
    return QString::fromStdString(reason);
}

QString fileStateSymbol(const TransferFileSnapshot& file) {
    switch (file.state.kind) {
        case FileKind::queued:
            return QStringLiteral("circle.dotted");
        case FileKind::transferring:
            return {};
        case FileKind::done:
            return QStringLiteral("checkmark.circle.fill");
        case FileKind::skipped:
            return QStringLiteral("minus.circle");
        case FileKind::failed:
            return QStringLiteral("arrow.clockwise.circle.fill");
    }
    return {};
}

// An empty string means no symbol is drawn. Queued and skipped leave the switch to share the muted
// role at the end, which also catches an unknown kind.
QString fileStateColour(const TransferFileSnapshot& file) {
    switch (file.state.kind) {
        case FileKind::done:
            return QStringLiteral("green");
        case FileKind::failed:
            return QStringLiteral("red");
        case FileKind::transferring:
            return {};
        case FileKind::queued:
        case FileKind::skipped:
            break;
    }
    return QStringLiteral("tertiary");
}

QString fileRowTooltip(const TransferFileSnapshot& file) {
    const auto name = QString::fromStdString(file.name);
    if (file.state.kind != FileKind::failed)
        return name;
    // Both values go into a single arg() call, which fills the places in one pass. Chained calls
    // would also replace a "%2" that is part of a file's name.
    return QStringLiteral("%1 \u2014 %2").arg(name, failureInWords(file.state.reason));
}

QString fileRowAccessibleName(const TransferFileSnapshot& file) {
    // One arg() call for all three, again so that percent signs in a name stay as they are.
    return QStringLiteral("%1, %2, %3")
        .arg(QString::fromStdString(file.name), rowByteText(file.size), fileStateText(file));
}

// The keys are what QML reads by name, so renaming one here breaks the row without a compile
// error. localPath and failure are present even when they do not apply, as empty strings.
QVariantMap fileRowData(const TransferFileSnapshot& file) {
    return {{QStringLiteral("name"), QString::fromStdString(file.name)},
            {QStringLiteral("byteText"), rowByteText(file.size)},
            {QStringLiteral("stateKind"), fileKindName(file.state.kind)},
            {QStringLiteral("symbol"), fileStateSymbol(file)},
            {QStringLiteral("symbolColour"), fileStateColour(file)},
            {QStringLiteral("progress"), fileProgress(file)},
            {QStringLiteral("stateText"), fileStateText(file)},
            {QStringLiteral("tooltip"), fileRowTooltip(file)},
            {QStringLiteral("accessibleName"), fileRowAccessibleName(file)},
            {QStringLiteral("localPath"), file.localURL ? rowPathText(*file.localURL) : QString()},
            {QStringLiteral("failure"),
             file.state.kind == FileKind::failed ? failureInWords(file.state.reason) : QString()}};
}

// A path ending in a slash has no filename, so the slash is stripped first: "/home/x/Photos/"
// becomes "/home/x/Photos" and gives "Photos".
QString folderChipTitle(const fs::path& folder) {
    auto path = folder;
    // The root is its own parent, so without the last condition "/" would loop for ever. It stops
    // here with an empty filename, and the whole path, "/", becomes the title.
    while (!path.empty() && !path.has_filename() && path != path.root_path())
        path = path.parent_path();
    const auto name = path.filename();
    return rowPathText(name.empty() ? path : name);
}

QString folderChipAccessibleName(const fs::path& folder) {
    return rowText("Saved to %1. Show in Folder").arg(folderChipTitle(folder));
}

TransferFileRows::TransferFileRows() : desktop_(std::make_shared<SystemDesktopServices>()) {}

// Created on first use and never deleted, so no destructor runs at exit while something may still
// hold the reference.
TransferFileRows& TransferFileRows::shared() {
    static auto* rows = new TransferFileRows;
    return *rows;
}

TransferFileRows* TransferFileRows::create(QQmlEngine*, QJSEngine*) {
    auto* rows = &shared();
    // An object handed out by a singleton's create() would otherwise belong to the QML engine,
    // which would delete it while shared() still returns it.
    QJSEngine::setObjectOwnership(rows, QJSEngine::CppOwnership);
    return rows;
}

// A null service is accepted; reveal() then does nothing.
void TransferFileRows::setDesktop(std::shared_ptr<DesktopServices> desktop) {
    desktop_ = std::move(desktop);
}

QVariantMap TransferFileRows::row(const QString& name, qint64 size, qint64 transferred,
                                  const QString& state, const QString& reason,
                                  const QString& localPath) const {
    TransferFileSnapshot file;
    file.name = name.toStdString();
    file.size = size;
    file.transferred = transferred;
    // A name that is not in the table leaves the state as the snapshot was constructed. The reason
    // is kept for a failed file and dropped for the other kinds, whatever QML passed.
    for (const auto& [value, text] : kFileKinds)
        if (state == QLatin1String(text))
            file.state = {value, value == FileKind::failed ? reason.toStdString() : std::string()};
    // QML passes "" for a file without a local copy; leaving localURL unset keeps that apart from
    // a real path, and fileRowData turns it back into "".
    if (!localPath.isEmpty())
        file.localURL = fs::path(localPath.toStdString());
    return fileRowData(file);
}

QString TransferFileRows::folderTitle(const QString& folder) const {
    return folderChipTitle(folder.toStdString());
}

// Shows where the folder is, while the chip's title gives just its last component.
QString TransferFileRows::folderTooltip(const QString& folder) const {
    return tildePath(folder.toStdString());
}

QString TransferFileRows::folderAccessibleName(const QString& folder) const {
    return folderChipAccessibleName(folder.toStdString());
}

// An empty path is ignored, so QML may call this for a row that has no local file.
void TransferFileRows::reveal(const QString& path) {
    if (!path.isEmpty() && desktop_)
        desktop_->reveal({fs::path(path.toStdString())});
}

}  // namespace tidewick::app
