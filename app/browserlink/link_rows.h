#pragma once
// What the rows of the link sheets show: visitors of a share link, upload batches of a receive
// link and the shared files, as texts, symbols and button sets. Pure functions of their
// arguments (and of the current locale for the texts); the views only lay them out.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

#include "kit/browserlink/file_catalog.h"
#include "kit/browserlink/model.h"

namespace tidewick::app {

// A size in the file style; a count above the largest signed 64-bit value reads as that value.
QString linkByteCountText(std::uint64_t bytes);

// Text that came from a browser or the disk, made safe to show on one line: direction
// overrides, embeddings, isolates and marks are taken out (they could make "gpj.exe" read as
// "exe.jpg"), and line breaks and other control characters become spaces.
QString linkPlainText(const QString& text);
QString linkPlainText(const std::string& text);

// The device symbol for a visitor's display name: "iphone", "ipad", "candybarphone",
// "laptopcomputer", "desktopcomputer" or "globe", by how the name begins (case matters).
QString visitorPlatformSymbol(const QString& name);

// "Wants to see the files", "Blocked", "Downloading · 1.5 MB", "Opened the link",
// "Downloaded 2 files" or "Downloaded everything".
QString visitorStatusText(const BrowserLinkVisitor& visitor, std::int64_t totalFiles);

// "" for no files, the one name, or "first.txt and 2 more".
QString uploadBatchFileSummary(const BrowserLinkUploadBatch& batch);
// The line under the sender: sizes and names while waiting, progress while receiving (said
// stalled when its browser sends next to nothing), the outcome after.
QString uploadBatchStatusText(const BrowserLinkUploadBatch& batch);
// The state's symbol and its colour ("secondary", "green" or "orange").
QString uploadBatchSymbol(const BrowserLinkUploadBatch& batch);
QString uploadBatchSymbolColour(const BrowserLinkUploadBatch& batch);
// Which buttons the row offers: "acceptDecline", "cancel", "reveal" or "" for none.
QString uploadBatchButtons(const BrowserLinkUploadBatch& batch);

// Heights of the sheets' scrolling lists for `count` rows.
double linkFileListHeight(qsizetype count);
double linkVisitorListHeight(qsizetype count);
double linkBatchListHeight(qsizetype count);

// "Files", or "3 files · 12 KB".
QString linkFilesSectionTitle(qsizetype count, std::uint64_t totalBytes);

// The local files of a drop, in drop order; web links and other addresses are left out.
QStringList linkDroppedFiles(const QList<QUrl>& urls);

}  // namespace tidewick::app
