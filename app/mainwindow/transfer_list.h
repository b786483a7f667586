#pragma once
// The transfers column: one card per transfer, newest first as the application model keeps
// them, with its title, its state in words, its progress, its files and the actions its state
// allows. The words and choices are plain functions of a snapshot; the list model turns the
// application model's transfers into rows and, on an engine event, rebuilds only the row of the
// transfer that event touched (a transfer may carry thousands of files).

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/engine/transfer_snapshot.h"
#include "kit/engine/transfer_snapshot_list.h"

namespace tidewick::app {

class AppModel;
class DesktopServices;

// What one pass over a transfer's files gives; every text below is made from it.
struct TransferTally {
    std::int64_t nonSkipped = 0;
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::int64_t totalBytes = 0;        // not skipped
    std::int64_t transferredBytes = 0;  // not skipped, each at most its size
    std::int64_t allBytes = 0;          // skipped ones included
    bool allDoneAndVerified = true;     // over the files that are not skipped
    bool anyDoneWithLocalFile = false;
};
TransferTally tallyTransfer(const TransferSnapshot& transfer);

// "From <alias>" for an incoming transfer, "To <alias>" for an outgoing one.
QString transferCardTitle(const TransferSnapshot& transfer);
// The pause message while paused, else the words for the state.
QString transferStatusText(const TransferSnapshot& transfer);
QString transferStatusText(const TransferSnapshot& transfer, const TransferTally& tally);
// "<moved> of <total>", then the rate and the time left while transferring, joined by " · ".
QString transferDetailText(const TransferSnapshot& transfer, bool includeRate,
                           bool includeTimeLeft);
QString transferDetailText(const TransferSnapshot& transfer, const TransferTally& tally,
                           bool includeRate, bool includeTimeLeft);
// "<n> files · <size of all files>".
QString transferFileListLabel(const TransferSnapshot& transfer);
// The route bar's value: the fraction while transferring and not paused; otherwise none.
std::optional<double> transferBarProgress(const TransferSnapshot& transfer);
// The direction symbol is brand-coloured unless the transfer failed, was declined or cancelled.
bool transferSymbolInBrand(const TransferSnapshot& transfer);
// Inactive transfers always list their files; active ones from two files on. Never a text.
bool transferShowsFileList(const TransferSnapshot& transfer);
// Outgoing, inactive and at least one failed file, whatever the final state.
bool transferCanRetry(const TransferSnapshot& transfer);
// An incoming transfer's written files that are done, in file order; none for outgoing ones.
std::vector<std::filesystem::path> transferRevealURLs(const TransferSnapshot& transfer);
// Retry for an outgoing transfer; files to show or the save folder for an incoming one.
bool transferShowsActions(const TransferSnapshot& transfer);
// A received transfer's save folder is offered while it runs, or once it kept a file.
bool transferOffersSaveFolder(const TransferSnapshot& transfer);
// Whether "Clear Finished" has anything to clear.
bool anyInactiveTransfer(const TransferSnapshotList& transfers);
// The first text whose width fits; the last one (cut by the view) when none does.
int firstFittingText(const std::vector<double>& widths, double available);

// Everything a card shows, for the view and for comparing with what is shown.
struct TransferCardRow {
    Uuid id;
    QString title;
    QString status;
    bool incoming = false;
    bool active = false;
    bool symbolInBrand = true;
    bool verified = false;
    bool isText = false;
    QString text;
    QString textLink;  // a text that is one web or mail link
    bool showsProgress = false;
    double progress = -1;  // below 0: the bar shows no progress
    QString detailFull, detailTimeLeft, detailBytes;
    bool showsFileList = false;
    QString fileListLabel;
    int fileCount = 0;
    bool canRetry = false;
    bool canReveal = false;
    QString saveFolder;  // incoming transfers only
    bool showsActions = false;
    // Why files failed, in words, drawn under the state once the transfer has ended with
    // failures; "" otherwise.
    QString failure;
    // The card as a screen reader reads it after its title: what the card shows, in the order
    // it shows it (the state, the progress with its speed and time left, the reason).
    QString description;

    friend bool operator==(const TransferCardRow&, const TransferCardRow&) = default;
};
// The state, the fullest progress line and the reason, each once, joined by commas.
QString transferCardDescription(const TransferCardRow& row);
// `heldBytes`: the most the card showed sent so far in this run of the transfer, below which
// its figures (the bar, the detail line) do not go.
TransferCardRow transferCardRow(const TransferSnapshot& transfer, std::int64_t heldBytes = 0);
// The bytes a card holds to after `transfer`, from `before`: the most counted while it runs,
// nothing once it has ended (a retry starts a new run from what it has).
std::int64_t heldTransferredBytes(const TransferSnapshot& transfer, std::int64_t before);

// One card's files, built when its file list is first opened and kept up to date after that.
class TransferFilesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the transfer list")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { FileRole = Qt::UserRole + 1, FileIDRole };
    explicit TransferFilesModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Same files in the same order: the changed rows are reported; otherwise a reset. The
    // files are shared with the snapshot, not copied.
    void update(const TransferFileList& files);
    const TransferFileList& files() const { return files_; }

signals:
    void countChanged();

private:
    TransferFileList files_;
};

class TransferListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool hasFinished READ hasFinished NOTIFY hasFinishedChanged)

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        TitleRole,
        StatusRole,
        IncomingRole,
        ActiveRole,
        SymbolInBrandRole,
        VerifiedRole,
        IsTextRole,
        TextRole,
        TextLinkRole,
        ShowsProgressRole,
        ProgressRole,
        DetailFullRole,
        DetailTimeLeftRole,
        DetailBytesRole,
        ShowsFileListRole,
        FileListLabelRole,
        FileCountRole,
        CanRetryRole,
        CanRevealRole,
        SaveFolderRole,
        ShowsActionsRole,
        ExpandedRole,
        FailureRole,
        DescriptionRole,
    };

    explicit TransferListModel(QObject* parent = nullptr);
    ~TransferListModel() override;

    void setAppModel(AppModel* model);
    // Where files are shown and texts copied; the real desktop by default.
    void setDesktop(std::shared_ptr<DesktopServices> desktop);
    // How a link in a received text is opened; the desktop's handler by default.
    void setOpenLink(std::function<void(const QUrl&)> open);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Every card's row as it reads now (tests).
    std::vector<TransferCardRow> rows() const;
    int indexOf(const QString& id) const;
    bool hasFinished() const { return hasFinished_; }

    // The card's actions, by transfer id; without an engine they do nothing.
    Q_INVOKABLE void cancel(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void retryFailed(const QString& id);
    Q_INVOKABLE void clearFinished();
    // Shows the transfer's received files in the file manager.
    Q_INVOKABLE void reveal(const QString& id);
    Q_INVOKABLE void copyText(const QString& id);
    Q_INVOKABLE void openLink(const QString& id);
    // The card's files; made on first use, kept while the transfer is listed.
    Q_INVOKABLE TransferFilesModel* files(const QString& id);
    // Whether the card's file list is open. Kept here, by transfer, so that a card built again
    // (scrolled out of the list and back) keeps it.
    Q_INVOKABLE void setExpanded(const QString& id, bool on);
    bool isExpanded(const Uuid& id) const { return expanded_.count(id) > 0; }

signals:
    void appModelChanged();
    void countChanged();
    void hasFinishedChanged();

private:
    QObject* appModelObject() const;
    void setAppModelObject(QObject* object);
    // Everything again, keyed by id (a new model, or a list out of step with the rows).
    void resync();
    void transferChanged(const Uuid& id);
    bool inStep() const;
    void updateFinished();
    const TransferSnapshot* snapshot(const QString& id) const;
    // The card row of the snapshot listed at `row`, made when asked: a view reads the roles of
    // one card after another, so the last one made is kept.
    const TransferCardRow& cardRow(std::size_t row) const;
    void hold(const TransferSnapshot& transfer);
    std::int64_t heldFor(const Uuid& id) const;

    QPointer<AppModel> model_;
    // The snapshots the rows show, shared with the application's list: rows are not kept for
    // every finished transfer, only made for the cards a view builds.
    TransferSnapshotList::Items rows_;
    mutable std::optional<std::pair<TransferSnapshotList::Shared, TransferCardRow>> lastRow_;
    std::map<Uuid, std::unique_ptr<TransferFilesModel>> files_;
    // Per running transfer, the bytes its card holds to (heldTransferredBytes).
    std::map<Uuid, std::int64_t> held_;
    std::set<Uuid> expanded_;
    bool hasFinished_ = false;
    std::shared_ptr<DesktopServices> desktop_;
    std::function<void(const QUrl&)> openLink_;
    QMetaObject::Connection changed_, transfer_;
};

}  // namespace tidewick::app
