/*
 * Feeds the three lists of a link sheet from its controller and passes the user's drops, picks and
 * reveal requests back to it. Setting a controller, and each change it signals, leads to refresh,
 * which hands the files and a snapshot to show. There they become rows with a key, and setRows
 * works the difference into the models instead of resetting them, so views can keep the rows that
 * stay. Title and heights are computed from what was last shown, so listsChanged comes after the
 * models are filled.
 */
#include "app/browserlink/link_sheet_lists.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSet>

#include <algorithm>

#include "app/browserlink/link_rows.h"
#include "app/core/file_chooser.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/receiving/incoming_images.h"

namespace tidewick::app {

LinkRowsModel::LinkRowsModel(QStringList roles, QObject* parent) : QAbstractListModel(parent), roles_(std::move(roles)) {
    // Puts the key in column 0, so the role Qt::UserRole + n stands for roles_[n]. In the file
    // list, "path" is thus Qt::UserRole + 1.
    roles_.prepend(QStringLiteral("key"));
}

int LinkRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a row has no children, so a valid parent has to give 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LinkRowsModel::data(const QModelIndex& index, int role) const {
    // Built-in roles such as Qt::DisplayRole lie below Qt::UserRole and give a negative column,
    // which is turned away below.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rowCount() || column < 0 || column >= roles_.size())
        return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    return column == 0 ? QVariant(row.key) : row.values.value(roles_[column]);
}

QHash<int, QByteArray> LinkRowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i)
        names.insert(Qt::UserRole + i, roles_[i].toUtf8());
    return names;
}

QVariantMap LinkRowsModel::get(int index) const {
    if (index < 0 || index >= rowCount())
        return {};
    auto values = rows_[static_cast<std::size_t>(index)].values;
    values.insert(QStringLiteral("key"), rows_[static_cast<std::size_t>(index)].key);
    return values;
}

// Makes the rows equal to `target` by removing, then moving, inserting and updating, with keys
// telling which row is which. Each key may occur only once in `target`. From A B C to C A D: B is
// removed, C moves before A, and D is inserted at the end.
void LinkRowsModel::setRows(std::vector<Row> target) {
    const auto before = rows_.size();
    QSet<QString> wanted;
    wanted.reserve(static_cast<qsizetype>(target.size()));
    for (const auto& row : target)
        wanted.insert(row.key);
    // Rows that went away, in runs from the end.
    for (auto end = static_cast<int>(rows_.size()); end > 0;) {
        if (wanted.contains(rows_[static_cast<std::size_t>(end - 1)].key)) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].key))
            --first;
        // The range includes its last row, hence end - 1. The begin call must come before the
        // erase and the end call after it, or views lose track of their rows. Working backwards
        // leaves the indexes of earlier rows valid.
        beginRemoveRows({}, first, end - 1);
        rows_.erase(rows_.begin() + first, rows_.begin() + end);
        endRemoveRows();
        end = first;
    }
    // Taken after the removals, so a key found here belongs to a row that stays. Keys inserted
    // below need not be added, because i has already passed them.
    QSet<QString> present;
    present.reserve(static_cast<qsizetype>(rows_.size()));
    for (const auto& row : rows_)
        present.insert(row.key);
    for (std::size_t i = 0; i < target.size();) {
        if (i < rows_.size() && rows_[i].key == target[i].key) {
            // A row whose values are the same sends no signal, so a refresh without news leaves
            // its delegate alone.
            if (rows_[i].values != target[i].values) {
                rows_[i].values = std::move(target[i].values);
                const auto at = index(static_cast<int>(i));
                emit dataChanged(at, at);
            }
            ++i;
            continue;
        }
        // Rows before i already match the target, so i is a valid place to insert. Neighbouring
        // new rows go in as one insert.
        if (!present.contains(target[i].key)) {
            std::size_t end = i + 1;
            while (end < target.size() && !present.contains(target[end].key))
                ++end;
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                         std::make_move_iterator(target.begin() + static_cast<std::ptrdiff_t>(i)),
                         std::make_move_iterator(target.begin() + static_cast<std::ptrdiff_t>(end)));
            endInsertRows();
            i = end;
            continue;
        }
        // Present further down: bring it here, then compare again.
        const auto from = static_cast<std::size_t>(
            std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows_.end(),
                         [&](const Row& row) { return row.key == target[i].key; }) -
            rows_.begin());
        // The row always moves up, since row i has another key and `from` is therefore greater
        // than i. That makes i the right destination for beginMoveRows, and the erase at `from`
        // does not shift it.
        beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(i));
        auto moving = std::move(rows_[from]);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::move(moving));
        endMoveRows();
    }
    // Compares only the sizes before and after: one row removed and another added sends no
    // countChanged.
    if (rows_.size() != before)
        emit countChanged();
}

// A variable, so another picker can be put in its place. chooseFiles does nothing if it is empty
// or returns null.
std::function<std::shared_ptr<FileChooser>()> LinkSheetLists::chooser = [] { return desktopFileChooser(); };

// The role names must match the names used in show, because data looks values up by them and a
// name that differs gives an invalid QVariant.
LinkSheetLists::LinkSheetLists(QObject* parent)
    : QObject(parent),
      files_(new LinkRowsModel({"path", "name", "size", "downloads", "icon"}, this)),
      visitors_(new LinkRowsModel({"name", "symbol", "status", "access"}, this)),
      batches_(new LinkRowsModel({"visitorName", "countText", "symbol", "symbolColour", "status", "summary",
                                  "buttons", "receiving", "failed", "fraction"},
                                 this)) {}

void LinkSheetLists::setController(BrowserLinkController* controller) {
    if (controller_ == controller)
        return;
    // Otherwise changes of the previous controller would go on refreshing these lists.
    disconnect(connection_);
    controller_ = controller;
    if (auto* engine = qmlEngine(this))
        installIncomingImageProviders(*engine);
    if (controller_)
        connection_ = connect(controller_, &BrowserLinkController::changed, this, &LinkSheetLists::refresh);
    emit controllerChanged();
    refresh();
}

void LinkSheetLists::refresh() {
    if (controller_)
        show(controller_->files(), controller_->snapshot());
    else
        show({}, {});
}

void LinkSheetLists::show(const std::vector<BrowserLinkFile>& files, const BrowserLinkSnapshot& snapshot) {
    // File rows are rebuilt only when the files or their download counts differ, so progress on a
    // transfer does not make them all again. Visitors and batches are rebuilt on each call.
    if (files != shownFiles_ || snapshot.downloadCounts != shownCounts_) {
        std::vector<LinkRowsModel::Row> rows;
        rows.reserve(files.size());
        for (const auto& file : files) {
            // A file without an entry has not been counted yet and shows 0 downloads.
            const auto count = snapshot.downloadCounts.find(file.id);
            const QString name = linkPlainText(file.fileName());
            rows.push_back({QString::fromStdString(file.id),
                            {{"path", linkPlainText(file.relativePath)},
                             {"name", name},
                             {"size", linkByteCountText(file.size)},
                             {"downloads", static_cast<qint64>(count == snapshot.downloadCounts.end() ? 0 : count->second)},
                             {"icon", QStringLiteral("image://incoming-icon/") + typeIconName(name)}}});
        }
        files_->setRows(std::move(rows));
        shownFiles_ = files;
        shownCounts_ = snapshot.downloadCounts;
    }

    std::vector<LinkRowsModel::Row> visitors;
    visitors.reserve(snapshot.visitors.size());
    for (const auto& visitor : snapshot.visitors) {
        const QString name = linkPlainText(visitor.name);
        const char* access = visitor.access == BrowserLinkVisitor::Access::pending   ? "pending"
                             : visitor.access == BrowserLinkVisitor::Access::allowed ? "allowed"
                                                                                     : "blocked";
        visitors.push_back({QString::fromStdString(visitor.id),
                            {{"name", name},
                             {"symbol", visitorPlatformSymbol(name)},
                             {"status", visitorStatusText(visitor, static_cast<std::int64_t>(files.size()))},
                             {"access", QString::fromLatin1(access)}}});
    }
    visitors_->setRows(std::move(visitors));

    std::vector<LinkRowsModel::Row> batches;
    batches.reserve(snapshot.uploads.size());
    // Runs backwards, so the last upload in the snapshot is the top row.
    for (auto batch = snapshot.uploads.rbegin(); batch != snapshot.uploads.rend(); ++batch) {
        using Kind = BrowserLinkUploadBatch::State::Kind;
        batches.push_back({QString::fromStdString(batch->id),
                           {{"visitorName", linkPlainText(batch->visitorName)},
                            {"countText", QStringLiteral("\u00B7 ") +
                                              fileCountText(static_cast<std::int64_t>(batch->files.size()))},
                            {"symbol", uploadBatchSymbol(*batch)},
                            {"symbolColour", uploadBatchSymbolColour(*batch)},
                            {"status", uploadBatchStatusText(*batch)},
                            {"summary", uploadBatchFileSummary(*batch)},
                            {"buttons", uploadBatchButtons(*batch)},
                            {"receiving", batch->state.kind == Kind::receiving},
                            {"failed", batch->state.kind == Kind::failed},
                            {"fraction", batch->fractionCompleted()}}});
    }
    batches_->setRows(std::move(batches));
    emit listsChanged();
}

QString LinkSheetLists::filesTitle() const {
    // The sum stops at UINT64_MAX instead of wrapping round to a small size; the built-in stores
    // the wrapped value on overflow, so it has to be replaced. linkByteCountText then lowers the
    // total to what it can show.
    std::uint64_t total = 0;
    for (const auto& file : shownFiles_)
        if (__builtin_add_overflow(total, file.size, &total))
            total = UINT64_MAX;
    return linkFilesSectionTitle(static_cast<qsizetype>(shownFiles_.size()), total);
}

double LinkSheetLists::fileListHeight() const { return linkFileListHeight(files_->rowCount()); }
double LinkSheetLists::visitorListHeight() const { return linkVisitorListHeight(visitors_->rowCount()); }
double LinkSheetLists::batchListHeight() const { return linkBatchListHeight(batches_->rowCount()); }

bool LinkSheetLists::dropUrls(const QList<QUrl>& urls) {
    const auto dropped = linkDroppedFiles(urls);
    // False tells the caller that nothing was taken, as for a drop of web links alone. In a mixed
    // drop the local files are added and the rest is ignored.
    if (dropped.isEmpty() || !controller_)
        return false;
    controller_->addFiles(dropped);
    return true;
}

void LinkSheetLists::chooseFiles(bool folders) {
    auto picker = chooser ? chooser() : nullptr;
    if (!picker)
        return;
    // The answer may come after the sheet has closed or changed its controller. The guarded
    // pointer turns null if the controller is gone, and otherwise the files go to the one that was
    // set when the picker opened.
    QPointer<BrowserLinkController> target = controller_;
    const auto title = folders ? QCoreApplication::translate("BrowserLink", "Add Folders")
                               : QCoreApplication::translate("BrowserLink", "Add Files");
    picker->choose({title, folders, true, {}, {}}, [target](ChooserAnswer answer) {
        if (target && !answer.paths.empty())
            target->addFiles(answer.paths);
    });
}

void LinkSheetLists::revealFile(const QString& id) {
    if (!controller_ || !BrowserLinkController::services().reveal)
        return;
    // Looks the file up by id in the controller's current list and uses its own url, since the
    // path in the row was altered for display. An id no longer in the list does nothing.
    for (const auto& file : controller_->files())
        if (file.id == id.toStdString()) {
            BrowserLinkController::services().reveal({file.url});
            return;
        }
}

}  // namespace tidewick::app
