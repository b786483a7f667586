/*
 * Answers what views ask about cards and routes, and brings the stored rows to a newly built list.
 * Each model's apply goes through a small friend struct that joins the model, its key function and
 * its private rows, then hands them to the shared keyed update. That update sends the row signals
 * itself, so apply adds only countChanged. Cards are keyed by fingerprint, routes by id.
 */
#include "app/mainwindow/board_models.h"

#include <cmath>

namespace tidewick::app {

namespace {

// QML can read x and y from a QPointF inside a QVariant, so route points are converted before they
// are returned.
QPointF pointOf(Point point) {
    return {point.x, point.y};
}

}  // namespace

struct CardOps {
    static void apply(BoardCardsModel& model, std::vector<BoardCard>&& next) {
        // The key is a view into the card's own string: nothing is copied, but it holds only while
        // that card is neither moved nor changed.
        auto keyOf = [](const BoardCard& card) { return std::string_view(card.fingerprint); };
        list_model_detail::RowOps<BoardCardsModel, BoardCard, decltype(keyOf)> ops{model, keyOf};
        list_model_detail::apply(model.rows_, std::move(next), ops);
    }
};

struct RouteOps {
    static void apply(DiruzizRoutesModel& model, std::vector<DiruzizRouteInfo>&& next) {
        auto keyOf = [](const DiruzizRouteInfo& route) { return std::string_view(route.id); };
        list_model_detail::RowOps<DiruzizRoutesModel, DiruzizRouteInfo, decltype(keyOf)> ops{model,
                                                                                             keyOf};
        list_model_detail::apply(model.rows_, std::move(next), ops);
    }
};

// MARK: Cards

int BoardCardsModel::rowCount(const QModelIndex& parent) const {
    // The rows of a list have no children, so a valid parent must give 0; otherwise a tree-aware
    // view would find the whole list again under each row.
    return parent.isValid() ? 0 : count();
}

QVariant BoardCardsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const auto& card = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case FingerprintRole:
            return QString::fromStdString(card.fingerprint);
        // The display role gives the alias too, so a view that knows nothing of the custom roles
        // still shows a name.
        case AliasRole:
        case Qt::DisplayRole:
            return card.alias;
        case PlatformLabelRole:
            return card.platformLabel;
        case SymbolNameRole:
            return card.symbolName;
        case AccessibleLabelRole:
            return card.accessibleLabel;
        case TrustedRole:
            return card.trusted;
        case IsMyMacRole:
            return card.isMyMac;
        case SelectedRole:
            return card.selected;
        case ProgressRole:
            // Passed on as stored, so the negative value for no transfer reaches the delegate,
            // which must test for it.
            return card.progress;
        case DockedRole:
            return card.docked;
        case CenterRole:
            return card.center;
        default:
            return {};
    }
}

// Delegates bind to these names as text, so a renamed entry breaks them at run time and not at
// build time.
QHash<int, QByteArray> BoardCardsModel::roleNames() const {
    return {{FingerprintRole, "fingerprint"},
            {AliasRole, "alias"},
            {PlatformLabelRole, "platformLabel"},
            {SymbolNameRole, "symbolName"},
            {AccessibleLabelRole, "accessibleLabel"},
            {TrustedRole, "trusted"},
            {IsMyMacRole, "isMyMac"},
            {SelectedRole, "selected"},
            {ProgressRole, "progress"},
            {DockedRole, "docked"},
            {CenterRole, "center"}};
}

void BoardCardsModel::apply(std::vector<BoardCard> next) {
    // Taken before the update changes the rows. If one card leaves and another comes, the row
    // signals are sent but the size is equal and countChanged stays silent.
    const auto before = rows_.size();
    CardOps::apply(*this, std::move(next));
    if (rows_.size() != before)
        emit countChanged();
}

int BoardCardsModel::indexOf(const QString& fingerprint) const {
    const auto key = fingerprint.toStdString();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].fingerprint == key)
            return static_cast<int>(i);
    return -1;
}

QString BoardCardsModel::fingerprintAt(int row) const {
    // Accepts the -1 that indexOf gives for an absent card and answers with an empty string.
    if (row < 0 || row >= count())
        return {};
    return QString::fromStdString(rows_[static_cast<std::size_t>(row)].fingerprint);
}

// MARK: Routes

int DiruzizRoutesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QString DiruzizRoutesModel::trafficName(const DiruzizRouteInfo::Traffic& traffic) {
    using T = DiruzizRouteInfo::Traffic;
    if (std::holds_alternative<T::Waiting>(traffic.value))
        return QStringLiteral("waiting");
    if (std::holds_alternative<T::Sailing>(traffic.value))
        return QStringLiteral("sailing");
    if (std::holds_alternative<T::Arrived>(traffic.value))
        return QStringLiteral("arrived");
    // Idle is what remains once the other three alternatives are ruled out, so an alternative
    // added later would read as idle until it gets its own test.
    return QStringLiteral("idle");
}

QVariant DiruzizRoutesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    using T = DiruzizRouteInfo::Traffic;
    const auto& route = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case RouteIdRole:
            return QString::fromStdString(route.id);
        case StartRole:
            return pointOf(route.route.start);
        case ControlRole:
            return pointOf(route.route.control);
        case EndRole:
            return pointOf(route.route.end);
        case TrafficRole:
            return trafficName(route.traffic);
        case ProgressRole:
            // Only a sailing route has progress. NaN becomes 0 because it would spread through
            // whatever the view computes from it; other values pass without clamping.
            if (const auto* sailing = std::get_if<T::Sailing>(&route.traffic.value))
                return std::isnan(sailing->progress) ? 0.0 : sailing->progress;
            return 0.0;
        case OutgoingRole:
            // Waiting and sailing routes carry a direction. For idle and arrived ones the answer
            // is false, which says nothing about incoming traffic, so read it together with the
            // traffic role.
            if (const auto* sailing = std::get_if<T::Sailing>(&route.traffic.value))
                return sailing->outgoing;
            if (const auto* waiting = std::get_if<T::Waiting>(&route.traffic.value))
                return waiting->outgoing;
            return false;
        default:
            return {};
    }
}

QHash<int, QByteArray> DiruzizRoutesModel::roleNames() const {
    return {{RouteIdRole, "routeId"},  {StartRole, "start"},     {ControlRole, "control"},
            {EndRole, "end"},          {TrafficRole, "traffic"}, {ProgressRole, "progress"},
            {OutgoingRole, "outgoing"}};
}

void DiruzizRoutesModel::apply(std::vector<DiruzizRouteInfo> next) {
    const auto before = rows_.size();
    RouteOps::apply(*this, std::move(next));
    if (rows_.size() != before)
        emit countChanged();
}

}  // namespace tidewick::app
