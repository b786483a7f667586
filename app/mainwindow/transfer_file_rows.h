#pragma once
// The pieces a transfer card puts inside itself: one line per file (its state, name and size),
// the chip naming the folder an incoming transfer was saved into, and the verified badge. The
// rows hold no state; their only action is showing a file or folder in the file manager.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <memory>

#include "kit/engine/transfer_snapshot.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick::app {

class DesktopServices;

// Why a file or transfer failed, as a person says it: the words of the network and the disk
// ("Connection lost", "Connection refused…", "Timed out") become what happened to the device;
// any other reason stays as the engine gave it.
QString failureInWords(const std::string& reason);
// "queued", "N percent" (cut towards zero; 0 for an empty file), "done", "skipped",
// "failed: <reason>".
QString fileStateText(const TransferFileSnapshot& file);
// transferred / size in 0...1 (0 for an empty file).
double fileProgress(const TransferFileSnapshot& file);
// The state's symbol and its colour role ("tertiary", "green", "red"; none while transferring,
// which shows a progress circle instead).
QString fileStateSymbol(const TransferFileSnapshot& file);
QString fileStateColour(const TransferFileSnapshot& file);
// The name; for a failed file the name, " — " and the reason.
QString fileRowTooltip(const TransferFileSnapshot& file);
// "name, size, state".
QString fileRowAccessibleName(const TransferFileSnapshot& file);
// Every field the row shows, for QML: name, byteText, stateKind, symbol, symbolColour,
// progress, stateText, tooltip, accessibleName, localPath ("" without one), and failure (the
// reason in words for a failed file, drawn in place of its size; "" otherwise).
QVariantMap fileRowData(const TransferFileSnapshot& file);

// The folder's last component, a trailing "/" ignored.
QString folderChipTitle(const std::filesystem::path& folder);
QString folderChipAccessibleName(const std::filesystem::path& folder);

class TransferFileRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static TransferFileRows& shared();
    static TransferFileRows* create(QQmlEngine*, QJSEngine*);
    void setDesktop(std::shared_ptr<DesktopServices> desktop);

    // A row's fields from a file's values; `state` is a TransferFileState kind by name.
    Q_INVOKABLE QVariantMap row(const QString& name, qint64 size, qint64 transferred,
                                const QString& state, const QString& reason,
                                const QString& localPath) const;
    Q_INVOKABLE QString folderTitle(const QString& folder) const;
    Q_INVOKABLE QString folderTooltip(const QString& folder) const;
    Q_INVOKABLE QString folderAccessibleName(const QString& folder) const;
    // The file manager with this one item selected in its folder.
    Q_INVOKABLE void reveal(const QString& path);

private:
    TransferFileRows();
    std::shared_ptr<DesktopServices> desktop_;
};

}  // namespace tidewick::app
