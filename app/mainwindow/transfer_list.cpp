/*
 * Turns the app model's transfers into the cards of the transfer list and keeps a Qt list model in
 * step with them. The free functions work out a card from one snapshot: a tally over its files
 * first, then texts, progress and offered actions. TransferListModel answers a changed transfer by
 * updating, inserting or removing one row, and falls back to a full resync when the ids or their
 * order still differ. By transfer id it also keeps the held byte counts, the expanded cards and
 * the file models, which must go when their row goes. Commands look the transfer up in the app
 * model and act on that.
 */
#include "app/mainwindow/transfer_list.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJSEngine>

#include <algorithm>

#include "app/core/app_model.h"
#include "app/core/desktop_services.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/mainwindow/transfer_file_rows.h"
#include "app/receiving/incoming_texts.h"
#include "kit/common/checked.h"
#include "kit/common/format.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

using ListState = TransferState::Kind;
using ListFileState = TransferFileState::Kind;

QString listText(const char* text) {
    return QCoreApplication::translate("TransferList", text);
}

QString listBytes(std::int64_t bytes) {
    return QString::fromStdString(formatByteCount(bytes));
}

QString listAlias(const TransferSnapshot& transfer) {
    return QString::fromStdString(transfer.peer.alias);
}

bool listIsIncoming(const TransferSnapshot& transfer) {
    return transfer.direction == TransferDirection::incoming;
}

// Whether two snapshots of the same file differ in anything a row shows.
bool sameFileRow(const TransferFileSnapshot& a, const TransferFileSnapshot& b) {
    if (a.transferred != b.transferred || a.size != b.size || a.state.kind != b.state.kind ||
        a.verified != b.verified || a.localURL.has_value() != b.localURL.has_value())
        return false;
    if (a.localURL && a.localURL->native() != b.localURL->native())
        return false;
    return a.state.reason == b.state.reason && a.name == b.name;
}

}  // namespace

// Walks the files once for both the texts and the flags. With a file of 100 done, one of 50 at 20
// and one of 30 skipped, allBytes is 180, totalBytes 150, transferredBytes 120, nonSkipped 2 and
// done 1. The sums saturate, so huge sizes cannot overflow them.
TransferTally tallyTransfer(const TransferSnapshot& transfer) {
    TransferTally tally;
    for (const auto& file : transfer.files) {
        tally.allBytes = saturatingAdd(tally.allBytes, file.size);
        const auto kind = file.state.kind;
        if (kind == ListFileState::skipped)
            continue;
        ++tally.nonSkipped;
        tally.totalBytes = saturatingAdd(tally.totalBytes, file.size);
        // A file counts for at most its size, so one that reports more bytes cannot hide what
        // others still lack.
        tally.transferredBytes =
            saturatingAdd(tally.transferredBytes, std::min(file.transferred, file.size));
        if (kind == ListFileState::done) {
            ++tally.done;
            tally.anyDoneWithLocalFile = tally.anyDoneWithLocalFile || file.localURL.has_value();
        } else if (kind == ListFileState::failed) {
            ++tally.failed;
        }
        // One file that is not done or not verified makes this false for the rest of the loop.
        // Skipped files never reach it, so whoever reads the flag must also ask that nonSkipped is
        // above 0.
        tally.allDoneAndVerified =
            tally.allDoneAndVerified && kind == ListFileState::done && file.verified;
    }
    return tally;
}

QString transferCardTitle(const TransferSnapshot& transfer) {
    return (listIsIncoming(transfer) ? listText("From %1") : listText("To %1"))
        .arg(listAlias(transfer));
}

QString transferStatusText(const TransferSnapshot& transfer) {
    return transferStatusText(transfer, tallyTransfer(transfer));
}

QString transferStatusText(const TransferSnapshot& transfer, const TransferTally& tally) {
    const bool incoming = listIsIncoming(transfer);
    // A pause outranks the state while the transfer is active. Once it has ended, a pause still
    // stored in the snapshot is ignored.
    if (transfer.state.isActive() && transfer.pause)
        return QString::fromStdString(
            transfer.pause->message(transfer.peer.alias, transfer.direction));
    switch (transfer.state.kind) {
        case ListState::failed:
            return failureInWords(transfer.state.reason);
        case ListState::waitingForAcceptance:
            return listText("Waiting for %1 to accept\u2026").arg(listAlias(transfer));
        case ListState::transferring:
            return (incoming ? listText("Receiving %1") : listText("Sending %1"))
                .arg(fileCountText(tally.nonSkipped));
        case ListState::finished:
            if (transfer.text)
                return incoming ? listText("Message") : listText("Message sent");
            if (tally.nonSkipped > 0)
                return (incoming ? listText("Received %1") : listText("Sent %1"))
                    .arg(fileCountText(tally.nonSkipped));
            return listText("Nothing to transfer");
        case ListState::finishedWithErrors:
            return (incoming ? listText("%1 of %2 received \u00B7 %3 failed")
                             : listText("%1 of %2 sent \u00B7 %3 failed"))
                .arg(QString::number(tally.done), QString::number(tally.nonSkipped),
                     QString::number(tally.failed));
        case ListState::declined:
            return listText("Declined by %1").arg(listAlias(transfer));
        case ListState::cancelled:
            return listText("Cancelled");
    }
    return {};
}

QString transferDetailText(const TransferSnapshot& transfer, bool includeRate,
                           bool includeTimeLeft) {
    return transferDetailText(transfer, tallyTransfer(transfer), includeRate, includeTimeLeft);
}

QString transferDetailText(const TransferSnapshot& transfer, const TransferTally& tally,
                           bool includeRate, bool includeTimeLeft) {
    // The bytes are always shown; rate and time left join only while transferring, when they are
    // known and above 0. The two switches let a card carry shorter forms of the same line.
    QStringList parts{
        listText("%1 of %2").arg(listBytes(tally.transferredBytes), listBytes(tally.totalBytes))};
    if (transfer.state.kind == ListState::transferring) {
        if (includeRate && transfer.bytesPerSecond && *transfer.bytesPerSecond > 0)
            parts << transferRateText(*transfer.bytesPerSecond);
        if (includeTimeLeft && transfer.secondsRemaining && *transfer.secondsRemaining > 0)
            parts << timeLeftText(*transfer.secondsRemaining);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

namespace {
// Counts skipped files too, so it can exceed the number in the status: three files with one
// skipped are labelled as three here and as two there.
QString listFileLabel(const TransferSnapshot& transfer, const TransferTally& tally) {
    return fileCountText(static_cast<std::int64_t>(transfer.files.size())) +
           QStringLiteral(" \u00B7 ") + listBytes(tally.allBytes);
}
}  // namespace

QString transferFileListLabel(const TransferSnapshot& transfer) {
    return listFileLabel(transfer, tallyTransfer(transfer));
}

std::optional<double> transferBarProgress(const TransferSnapshot& transfer) {
    if (transfer.state.kind != ListState::transferring || transfer.pause)
        return std::nullopt;
    return transfer.fractionCompleted();
}

bool transferSymbolInBrand(const TransferSnapshot& transfer) {
    const auto kind = transfer.state.kind;
    return kind != ListState::failed && kind != ListState::declined && kind != ListState::cancelled;
}

bool transferShowsFileList(const TransferSnapshot& transfer) {
    // An active transfer of one file shows no list; once it has ended, the list shows even for a
    // single file. Messages never have one.
    return !transfer.text && (!transfer.state.isActive() || transfer.files.size() >= 2);
}

bool transferCanRetry(const TransferSnapshot& transfer) {
    // Only outgoing transfers can be retried, and only after they have ended. transferCardRow
    // reaches the same answer from its tally, so a change here belongs there too.
    if (listIsIncoming(transfer) || transfer.state.isActive())
        return false;
    return std::any_of(transfer.files.begin(), transfer.files.end(),
                       [](const auto& file) { return file.state.kind == ListFileState::failed; });
}

// Empty for outgoing transfers. The test for a file must match the one that sets
// anyDoneWithLocalFile in tallyTransfer: canReveal comes from the tally, while reveal uses this
// list, and a mismatch would offer an action that does nothing.
std::vector<fs::path> transferRevealURLs(const TransferSnapshot& transfer) {
    std::vector<fs::path> urls;
    if (!listIsIncoming(transfer))
        return urls;
    for (const auto& file : transfer.files)
        if (file.state.kind == ListFileState::done && file.localURL)
            urls.push_back(*file.localURL);
    return urls;
}

bool transferShowsActions(const TransferSnapshot& transfer) {
    if (transfer.text)
        return false;
    if (!listIsIncoming(transfer))
        return transferCanRetry(transfer);
    return transferOffersSaveFolder(transfer) || !transferRevealURLs(transfer).empty();
}

bool transferOffersSaveFolder(const TransferSnapshot& transfer) {
    // An ended transfer that kept no file saved nothing there.
    return listIsIncoming(transfer) && transfer.saveFolder &&
           (transfer.state.isActive() || !transferRevealURLs(transfer).empty());
}

bool anyInactiveTransfer(const TransferSnapshotList& transfers) {
    return std::any_of(transfers.begin(), transfers.end(),
                       [](const auto& transfer) { return !transfer.state.isActive(); });
}

// Takes the first width that fits, so the texts should run from the longest to the shortest. For
// 300, 200 and 90 in 210 the result is 1; in 50 nothing fits and the last, 2, is taken. No widths
// at all give 0, so the result is not proof that an entry exists.
int firstFittingText(const std::vector<double>& widths, double available) {
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (widths[i] <= available)
            return static_cast<int>(i);
    return std::max(0, static_cast<int>(widths.size()) - 1);
}

// Keeps the shown count from going back. With 80 held, 60 now counted and a total of 100 it stays
// 80; should the total drop to 70 because a file was skipped, it becomes 70, so the count never
// passes the total. An ended transfer holds nothing and shows its plain tally.
std::int64_t heldTransferredBytes(const TransferSnapshot& transfer, std::int64_t before) {
    if (!transfer.state.isActive())
        return 0;
    const auto tally = tallyTransfer(transfer);
    return std::min(std::max(before, tally.transferredBytes), tally.totalBytes);
}

TransferCardRow transferCardRow(const TransferSnapshot& transfer, std::int64_t heldBytes) {
    auto tally = tallyTransfer(transfer);
    const bool incoming = listIsIncoming(transfer);
    const bool active = transfer.state.isActive();
    // Bytes refused for space, or sent again after a pause, were counted once already.
    if (active)
        tally.transferredBytes =
            std::min(std::max(tally.transferredBytes, heldBytes), tally.totalBytes);
    TransferCardRow row;
    row.id = transfer.id;
    row.title = transferCardTitle(transfer);
    row.status = transferStatusText(transfer, tally);
    row.incoming = incoming;
    row.active = active;
    row.symbolInBrand = transferSymbolInBrand(transfer);
    row.verified = transfer.state.kind == ListState::finished && !transfer.text &&
                   tally.nonSkipped > 0 && tally.allDoneAndVerified;
    row.isText = transfer.text.has_value();
    // A message gets no file list, progress or actions, so the row ends here with those fields at
    // their defaults. The description is made last because it reads fields set above, and the same
    // holds for the other return.
    if (transfer.text) {
        row.text = QString::fromStdString(*transfer.text);
        if (const auto link = incoming::openableLink(*transfer.text))
            row.textLink = link->toString();
        row.description = transferCardDescription(row);
        return row;
    }
    row.showsProgress = active;
    if (active) {
        if (const auto progress = transferBarProgress(transfer)) {
            row.progress = *progress;
            // The held bytes also set a floor for the bar: at a fraction of 0.6 with 80 of 100
            // bytes held it shows 0.8, in step with the detail text. A total of 0 is left out to
            // avoid dividing by it.
            if (tally.totalBytes > 0)
                row.progress = std::max(row.progress, static_cast<double>(tally.transferredBytes) /
                                                          static_cast<double>(tally.totalBytes));
        }
        row.detailFull = transferDetailText(transfer, tally, true, true);
        row.detailTimeLeft = transferDetailText(transfer, tally, false, true);
        row.detailBytes = transferDetailText(transfer, tally, false, false);
    }
    row.showsFileList = transferShowsFileList(transfer);
    row.fileListLabel = listFileLabel(transfer, tally);
    row.fileCount = static_cast<int>(transfer.files.size());
    row.canRetry = !incoming && !active && tally.failed > 0;
    row.canReveal = incoming && tally.anyDoneWithLocalFile;
    if (transferOffersSaveFolder(transfer))
        row.saveFolder = QString::fromStdString(transfer.saveFolder->string());
    row.showsActions = incoming ? (row.canReveal || !row.saveFolder.isEmpty()) : row.canRetry;
    // Only the first failed file gives its reason, even when others failed for a different one;
    // while the transfer is active the field stays unset.
    if (!active && tally.failed > 0) {
        const auto failed = std::find_if(
            transfer.files.begin(), transfer.files.end(), [](const TransferFileSnapshot& file) {
                return file.state.kind == TransferFileState::Kind::failed;
            });
        if (failed != transfer.files.end())
            row.failure = failureInWords(failed->state.reason);
    }
    row.description = transferCardDescription(row);
    return row;
}

QString transferCardDescription(const TransferCardRow& row) {
    QStringList parts;
    // Repeated parts are dropped because a failed transfer's status and its file's failure can be
    // the same words. A status of "3 of 5 sent · 1 failed" comes out as "3 of 5 sent, 1 failed",
    // followed by the failure.
    for (const QString& part : {row.status, row.detailFull, row.failure})
        if (!part.isEmpty() && !parts.contains(part))
            parts << part;
    // The detail's dots read as a word; a comma reads as the pause it stands for.
    return parts.join(QStringLiteral(", "))
        .replace(QStringLiteral(" \u00B7 "), QStringLiteral(", "));
}

// MARK: Files of one card

int TransferFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

QVariant TransferFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(files_.size()))
        return {};
    const auto& file = files_[static_cast<std::size_t>(index.row())];
    if (role == FileRole)
        return fileRowData(file);
    if (role == FileIDRole)
        return QString::fromStdString(file.id);
    return {};
}

QHash<int, QByteArray> TransferFilesModel::roleNames() const {
    return {{FileRole, "file"}, {FileIDRole, "fileId"}};
}

// The same ids in the same order mean that rows only changed in place, and just those are
// reported. Otherwise the whole model resets and views build their rows anew.
void TransferFilesModel::update(const TransferFileList& files) {
    const auto& shown = files_;  // read only: a non-const look would copy its chunks
    bool sameList = files.size() == shown.size();
    for (std::size_t i = 0; sameList && i < files.size(); ++i)
        sameList = files[i].id == shown[i].id;
    if (!sameList) {
        const bool countChanges = files.size() != shown.size();
        beginResetModel();
        files_ = files;
        endResetModel();
        if (countChanges)
            emit countChanged();
        return;
    }
    // One range covers all changed rows: changes at 2 and 7 report 2 to 7, with the unchanged ones
    // between. The comparison has to come before the assignment below, since shown refers to
    // files_ and would then equal the new list.
    int first = -1, last = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (sameFileRow(files[i], shown[i]))
            continue;
        if (first < 0)
            first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    files_ = files;  // shares the chunks: changing the rows one by one would copy theirs
    // Views may read data() during this signal, so files_ must already hold the new values.
    if (first >= 0)
        emit dataChanged(index(first), index(last));
}

// MARK: The list

TransferListModel::TransferListModel(QObject* parent)
    : QAbstractListModel(parent),
      desktop_(std::make_shared<SystemDesktopServices>()),
      openLink_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

TransferListModel::~TransferListModel() = default;

void TransferListModel::setDesktop(std::shared_ptr<DesktopServices> desktop) {
    desktop_ = std::move(desktop);
}

void TransferListModel::setOpenLink(std::function<void(const QUrl&)> open) {
    openLink_ = std::move(open);
}

QObject* TransferListModel::appModelObject() const {
    return model_;
}

void TransferListModel::setAppModelObject(QObject* object) {
    setAppModel(qobject_cast<AppModel*>(object));
}

void TransferListModel::setAppModel(AppModel* model) {
    if (model == model_)
        return;
    // The old model must stop reporting before the new one is set, or its signals would be
    // answered with the new model's transfers.
    disconnect(changed_);
    disconnect(transfer_);
    model_ = model;
    if (model_) {
        transfer_ = connect(model_, &AppModel::transferChanged, this,
                            [this](const Uuid& id) { transferChanged(id); });
        // Anything the per-transfer signal did not bring in step (and the bar's condition).
        changed_ = connect(model_, &AppModel::changed, this, [this] {
            if (!inStep())
                resync();
            updateFinished();
        });
    }
    resync();
    updateFinished();
    emit appModelChanged();
}

// Compares ids and order alone, not contents, because transferChanged brings in the new snapshots.
// Without a model the list is in step only when it is empty.
bool TransferListModel::inStep() const {
    static const TransferSnapshotList none;
    const auto& transfers = model_ ? model_->transfers() : none;
    if (transfers.size() != rows_.size())
        return false;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!(transfers[i].id == rows_[i]->id))
            return false;
    return true;
}

// Rebuilds everything from the app model. The new rows and maps are prepared first, because
// heldFor and the search for kept file models still read the old ones; the rows and held bytes are
// then swapped inside the reset.
void TransferListModel::resync() {
    const auto before = rows_.size();
    TransferSnapshotList::Items next;
    std::map<Uuid, std::unique_ptr<TransferFilesModel>> files;
    std::map<Uuid, std::int64_t> held;
    if (model_) {
        next = model_->transfers().items();
        for (const auto& transfer : model_->transfers()) {
            if (const auto bytes = heldTransferredBytes(transfer, heldFor(transfer.id)); bytes > 0)
                held.emplace(transfer.id, bytes);
            auto kept = files_.find(transfer.id);
            if (kept != files_.end()) {
                kept->second->update(transfer.files);
                // Moving the file model keeps the object a view already has. The old map is left
                // with a null entry for it, so the clean-up below deletes only models whose
                // transfer is gone.
                files.emplace(transfer.id, std::move(kept->second));
            }
        }
    }
    beginResetModel();
    rows_ = std::move(next);
    held_ = std::move(held);
    // The cached card was built with the earlier held bytes and must not outlive them.
    lastRow_.reset();
    endResetModel();
    for (auto& [id, dropped] : files_)
        if (dropped)
            dropped.release()->deleteLater();  // a view may still hold it until it goes
    files_ = std::move(files);
    // Looks through the new rows, so it has to follow their assignment; without it the ids of
    // removed transfers would pile up.
    std::erase_if(expanded_, [&](const Uuid& id) {
        return std::none_of(rows_.begin(), rows_.end(),
                            [&](const auto& row) { return row->id == id; });
    });
    if (rows_.size() != before)
        emit countChanged();
}

// Handles three simple cases with a single row signal: the transfer changed in place, one was
// added, or one was removed. A move matches none of them, and several changes at once leave the
// lists unequal, so the check at the end resyncs.
void TransferListModel::transferChanged(const Uuid& id) {
    const auto& transfers = model_->transfers();
    const auto listed = std::find_if(transfers.begin(), transfers.end(),
                                     [&](const auto& transfer) { return transfer.id == id; });
    const auto shown =
        std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row->id == id; });
    const auto at = static_cast<int>(listed - transfers.begin());
    const auto row = static_cast<int>(shown - rows_.begin());
    if (listed != transfers.end() && shown != rows_.end() && at == row) {
        // A copy, because cardRow returns a reference to its cache and the call after the change
        // can overwrite it. The new held bytes must be stored before that second call, or the new
        // card would be built with the old ones. Comparing the two cards saves a signal when
        // nothing visible changed.
        const auto before = cardRow(static_cast<std::size_t>(row));
        hold(*listed);
        *shown = listed.shared();
        if (!(cardRow(static_cast<std::size_t>(row)) == before))
            emit dataChanged(index(row), index(row));
        // Done even when the card looks the same, since the row of a single file may have changed.
        if (auto files = files_.find(id); files != files_.end())
            files->second->update(listed->files);
    } else if (listed != transfers.end() && shown == rows_.end() &&
               transfers.size() == rows_.size() + 1) {
        // The size test in the condition keeps the position within reach of rows_: with 3 rows and
        // 4 transfers it is at most 3, which inserts at the end.
        beginInsertRows({}, at, at);
        hold(*listed);
        rows_.insert(rows_.begin() + at, listed.shared());
        endInsertRows();
        emit countChanged();
    } else if (listed == transfers.end() && shown != rows_.end()) {
        beginRemoveRows({}, row, row);
        rows_.erase(shown);
        endRemoveRows();
        if (auto files = files_.find(id); files != files_.end()) {
            // Deleted later rather than now, since a view may still be using the file model while
            // this signal is handled.
            files->second.release()->deleteLater();
            files_.erase(files);
        }
        expanded_.erase(id);
        held_.erase(id);
        emit countChanged();
    }
    if (!inStep())
        resync();
    updateFinished();
}

// Signals only when the answer flips, though it is called after every change.
void TransferListModel::updateFinished() {
    const bool finished = model_ && anyInactiveTransfer(model_->transfers());
    if (finished != hasFinished_) {
        hasFinished_ = finished;
        emit hasFinishedChanged();
    }
}

int TransferListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    // Each role is read by a separate call; cardRow builds the card once, and further calls for
    // the same row reuse it.
    const auto& row = cardRow(static_cast<std::size_t>(index.row()));
    switch (role) {
        case IDRole:
            return QString::fromStdString(row.id.toString());
        case TitleRole:
            return row.title;
        case StatusRole:
            return row.status;
        case IncomingRole:
            return row.incoming;
        case ActiveRole:
            return row.active;
        case SymbolInBrandRole:
            return row.symbolInBrand;
        case VerifiedRole:
            return row.verified;
        case IsTextRole:
            return row.isText;
        case TextRole:
            return row.text;
        case TextLinkRole:
            return row.textLink;
        case ShowsProgressRole:
            return row.showsProgress;
        case ProgressRole:
            return row.progress;
        case DetailFullRole:
            return row.detailFull;
        case DetailTimeLeftRole:
            return row.detailTimeLeft;
        case DetailBytesRole:
            return row.detailBytes;
        case ShowsFileListRole:
            return row.showsFileList;
        case FileListLabelRole:
            return row.fileListLabel;
        case FileCountRole:
            return row.fileCount;
        case CanRetryRole:
            return row.canRetry;
        case CanRevealRole:
            return row.canReveal;
        case SaveFolderRole:
            return row.saveFolder;
        case ShowsActionsRole:
            return row.showsActions;
        case ExpandedRole:
            // Read from expanded_ rather than the card, so expanding needs no new card.
            return isExpanded(row.id);
        case FailureRole:
            return row.failure;
        case DescriptionRole:
            return row.description;
        default:
            return {};
    }
}

QHash<int, QByteArray> TransferListModel::roleNames() const {
    return {{IDRole, "transferId"},
            {TitleRole, "title"},
            {StatusRole, "status"},
            {FailureRole, "failure"},
            {DescriptionRole, "description"},
            {IncomingRole, "incoming"},
            {ActiveRole, "active"},
            {SymbolInBrandRole, "symbolInBrand"},
            {VerifiedRole, "verified"},
            {IsTextRole, "isText"},
            {TextRole, "messageText"},
            {TextLinkRole, "messageLink"},
            {ShowsProgressRole, "showsProgress"},
            {ProgressRole, "progress"},
            {DetailFullRole, "detailFull"},
            {DetailTimeLeftRole, "detailTimeLeft"},
            {DetailBytesRole, "detailBytes"},
            {ShowsFileListRole, "showsFileList"},
            {FileListLabelRole, "fileListLabel"},
            {FileCountRole, "fileCount"},
            {CanRetryRole, "canRetry"},
            {CanRevealRole, "canReveal"},
            {SaveFolderRole, "saveFolder"},
            {ShowsActionsRole, "showsActions"},
            {ExpandedRole, "expanded"}};
}

int TransferListModel::indexOf(const QString& id) const {
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid)
        return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->id == *uuid)
            return static_cast<int>(i);
    return -1;
}

// Keeps one built card. The test compares pointers, not contents, and the stored share keeps the
// old snapshot alive, so a new one cannot turn up at its address. The reference is good only until
// the next call.
const TransferCardRow& TransferListModel::cardRow(std::size_t row) const {
    const auto& shown = rows_[row];
    // The hold changes only with a new snapshot, so the row made last for this one stays true.
    if (!lastRow_ || lastRow_->first != shown)
        lastRow_.emplace(shown, transferCardRow(*shown, heldFor(shown->id)));
    return lastRow_->second;
}

// Zero is stored as no entry, which heldFor reads as 0, so the map keeps only active transfers
// that have moved bytes.
void TransferListModel::hold(const TransferSnapshot& transfer) {
    if (const auto bytes = heldTransferredBytes(transfer, heldFor(transfer.id)); bytes > 0)
        held_[transfer.id] = bytes;
    else
        held_.erase(transfer.id);
}

std::int64_t TransferListModel::heldFor(const Uuid& id) const {
    const auto found = held_.find(id);
    return found == held_.end() ? 0 : found->second;
}

std::vector<TransferCardRow> TransferListModel::rows() const {
    std::vector<TransferCardRow> result;
    result.reserve(rows_.size());
    for (const auto& shown : rows_)
        result.push_back(transferCardRow(*shown, heldFor(shown->id)));
    return result;
}

// Searches the app model, not the rows, so a command acts on the current state even if a row lags
// behind. The pointer leads into the model's list: use it at once and do not keep it.
const TransferSnapshot* TransferListModel::snapshot(const QString& id) const {
    const auto uuid = Uuid::parse(id.toStdString());
    if (!model_ || !uuid)
        return nullptr;
    for (const auto& transfer : model_->transfers())
        if (transfer.id == *uuid)
            return &transfer;
    return nullptr;
}

void TransferListModel::cancel(const QString& id) {
    if (const auto* transfer = snapshot(id))
        model_->cancel(transfer->id);
}

void TransferListModel::remove(const QString& id) {
    if (const auto* transfer = snapshot(id))
        model_->dismiss(transfer->id);
}

void TransferListModel::retryFailed(const QString& id) {
    if (const auto* transfer = snapshot(id))
        model_->retryFailed(transfer->id);
}

void TransferListModel::clearFinished() {
    if (model_)
        model_->clearFinished();
}

void TransferListModel::reveal(const QString& id) {
    const auto* transfer = snapshot(id);
    if (!transfer || !desktop_)
        return;
    if (auto urls = transferRevealURLs(*transfer); !urls.empty())
        desktop_->reveal(urls);
}

void TransferListModel::copyText(const QString& id) {
    const auto* transfer = snapshot(id);
    if (transfer && transfer->text && desktop_)
        desktop_->copyText(QString::fromStdString(*transfer->text));
}

void TransferListModel::openLink(const QString& id) {
    const auto* transfer = snapshot(id);
    if (!transfer || !transfer->text || !openLink_)
        return;
    // The same test that fills textLink in the card, so a text without an openable link does
    // nothing here.
    if (const auto link = incoming::openableLink(*transfer->text))
        openLink_(*link);
}

// Works on shown rows only. An unchanged value sends no signal, and a changed one names the single
// role, so views need not read the rest of the card again.
void TransferListModel::setExpanded(const QString& id, bool on) {
    const auto row = indexOf(id);
    if (row < 0)
        return;
    const auto uuid = rows_[static_cast<std::size_t>(row)]->id;
    if (on == isExpanded(uuid))
        return;
    if (on)
        expanded_.insert(uuid);
    else
        expanded_.erase(uuid);
    emit dataChanged(index(row), index(row), {ExpandedRole});
}

// Makes a card's file model when first asked for and returns the same object afterwards;
// transferChanged and resync update it and delete it with its transfer. An unknown id gives null
// and adds no entry.
TransferFilesModel* TransferListModel::files(const QString& id) {
    const auto* transfer = snapshot(id);
    if (!transfer)
        return nullptr;
    auto& files = files_[transfer->id];
    if (!files) {
        files = std::make_unique<TransferFilesModel>();
        // An object without a parent that is returned to QML would otherwise belong to the
        // JavaScript engine, which could collect it while files_ still owns it.
        QJSEngine::setObjectOwnership(files.get(), QJSEngine::CppOwnership);
        files->update(transfer->files);
    }
    return files.get();
}

}  // namespace tidewick::app
