/*
 * Holds two list models for QML and the keyed update that both share. The update first removes
 * rows whose key is gone, then walks the new list from the front and keeps, moves up or inserts
 * one row per place. RowOps wraps each such edit in the signals Qt requires around it, and a row's
 * equality operator decides whether a change is announced. Keys must be unique within a list,
 * because a second old row with the same key would be left over at the end.
 */
#pragma once
// The list models the board's views read: one row per card in board order, and one row per
// route of the diruziz. Both are updated row by row, keyed by fingerprint, so delegates keep
// their state and running animations across updates.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointF>

#include <algorithm>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/mainwindow/diruziz_route_info.h"
#include "kit/http/localsend.h"

namespace tidewick::app {

struct BoardCard {
    std::string fingerprint;
    QString alias;
    QString platformLabel;  // "Paired" is the view's business
    QString symbolName;
    QString accessibleLabel;
    bool trusted = false;
    bool isMyMac = false;
    bool selected = false;
    double progress = -1;  // below 0: no transfer runs
    bool docked = false;
    QPointF center;  // while docked
    // What the texts were made from, so that the next update makes them again only on a change.
    std::string sourceAlias;
    std::optional<std::string> sourceModel;
    LSDeviceType sourceType = LSDeviceType::desktop;
    QString sourceRoute;
    // Compares the source fields as well, so a card counts as changed when a source differs though
    // its texts look the same. A NaN progress would make a card unequal even to its own copy and
    // announce a change on each update.
    friend bool operator==(const BoardCard&, const BoardCard&) = default;
};

namespace list_model_detail {
// The row operations of one model, as the keyed update calls them.
template <typename Model, typename Row, typename KeyOf>
struct RowOps {
    Model& model;
    KeyOf keyOf;
    std::string_view key(const Row& row) const { return keyOf(row); }
    // Both ends are inclusive, as Qt expects, while erase wants an exclusive end, hence the + 1:
    // removing 2 to 2 erases one row.
    void removeRange(int first, int last, std::vector<Row>& rows) {
        model.beginRemoveRows({}, first, last);
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        model.endRemoveRows();
    }
    void insertRange(int at, std::vector<Row>&& added, std::vector<Row>& rows) {
        // The new rows must not be empty, or the last row announced would lie before the first.
        // Two rows inserted at 3 are announced as 3 to 4.
        model.beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
        rows.insert(rows.begin() + at, std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
        model.endInsertRows();
    }
    // Works upwards only, so from must be greater than to. Qt takes the target as the row to
    // insert before, which equals the final place just in that direction. Moving 3 to 1 turns A B
    // C D into A D B C.
    void move(int from, int to, std::vector<Row>& rows) {
        model.beginMoveRows({}, from, from, {}, to);
        std::rotate(rows.begin() + to, rows.begin() + from, rows.begin() + from + 1);
        model.endMoveRows();
    }
    void changed(int row) {
        const auto index = model.index(row);
        // Without a list of roles, views take all roles of the row as changed.
        model.dataChanged(index, index);
    }
};

// Brings `rows` to `next` with removals, moves, insertions and changes of single rows.
template <typename Row, typename Ops>
void apply(std::vector<Row>& rows, std::vector<Row>&& next, Ops& ops) {
    // With one side empty there is nothing to match, so the whole range goes in one step with a
    // single pair of signals.
    if (rows.empty() || next.empty()) {
        if (!rows.empty())
            ops.removeRange(0, static_cast<int>(rows.size()) - 1, rows);
        if (!next.empty())
            ops.insertRange(0, std::move(next), rows);
        return;
    }
    // The keys are views into next, so this map is used only by the removal loop, before any row
    // is moved out of next.
    std::unordered_map<std::string_view, int> wanted;
    wanted.reserve(next.size());
    for (std::size_t i = 0; i < next.size(); ++i)
        wanted.emplace(ops.key(next[i]), static_cast<int>(i));
    // Runs backwards so that a removal doesn't shift the rows still to be checked.
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i)
        if (!wanted.count(ops.key(rows[static_cast<std::size_t>(i)])))
            ops.removeRange(i, i, rows);
    // After each step the rows up to i agree with next. From A B C to C A D: B was removed above,
    // C moves from 1 to 0, A already fits, and D is inserted at 2.
    for (std::size_t i = 0; i < next.size(); ++i) {
        const auto row = static_cast<int>(i);
        if (i < rows.size() && ops.key(rows[i]) == ops.key(next[i])) {
            if (!(rows[i] == next[i])) {
                rows[i] = std::move(next[i]);
                ops.changed(row);
            }
            continue;
        }
        // The search starts behind i because the rows before it are settled. Past the end of rows
        // it finds nothing, and the row is appended.
        std::size_t j = i + 1;
        while (j < rows.size() && ops.key(rows[j]) != ops.key(next[i]))
            ++j;
        if (j < rows.size()) {
            ops.move(static_cast<int>(j), row, rows);
            if (!(rows[i] == next[i])) {
                rows[i] = std::move(next[i]);
                ops.changed(row);
            }
        } else {
            std::vector<Row> one;
            one.push_back(std::move(next[i]));
            ops.insertRange(row, std::move(one), rows);
        }
    }
}
}  // namespace list_model_detail

class BoardCardsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the board presenter")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // Starting above Qt::UserRole keeps these roles clear of Qt's own.
        FingerprintRole = Qt::UserRole + 1,
        AliasRole,
        PlatformLabelRole,
        SymbolNameRole,
        AccessibleLabelRole,
        TrustedRole,
        IsMyMacRole,
        SelectedRole,
        ProgressRole,
        DockedRole,
        CenterRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    // Refers to the live rows, so references to single cards don't outlast the next apply.
    const std::vector<BoardCard>& rows() const { return rows_; }
    void apply(std::vector<BoardCard> next);
    // -1 when absent.
    Q_INVOKABLE int indexOf(const QString& fingerprint) const;
    Q_INVOKABLE QString fingerprintAt(int row) const;

signals:
    void countChanged();

private:
    // CardOps needs the private rows, and RowOps calls Qt's protected begin and end functions
    // through the model.
    friend struct CardOps;
    template <typename, typename, typename>
    friend struct list_model_detail::RowOps;
    std::vector<BoardCard> rows_;
};

class DiruzizRoutesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the board presenter")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // Has the same number as the first role of BoardCardsModel, so a role number has meaning
        // only together with its model.
        RouteIdRole = Qt::UserRole + 1,
        StartRole,
        ControlRole,
        EndRole,
        TrafficRole,
        ProgressRole,
        OutgoingRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<DiruzizRouteInfo>& rows() const { return rows_; }
    void apply(std::vector<DiruzizRouteInfo> next);

    static QString trafficName(const DiruzizRouteInfo::Traffic& traffic);

signals:
    void countChanged();

private:
    friend struct RouteOps;
    template <typename, typename, typename>
    friend struct list_model_detail::RowOps;
    std::vector<DiruzizRouteInfo> rows_;
};

}  // namespace tidewick::app
