/*
 * Turns the application model's peers, trust, transfers and network into the rows of two list
 * models, cards and routes, and turns clicks, keys, drops and menu choices into calls on the model
 * and the send tray. Signals from the model, its devices and the tray, and the arrival tracker's
 * callback, end in update(), which builds the rows again from the current state. Handlers get a
 * fingerprint rather than a Peer, and look the device up again before they send to it or open its
 * menu.
 */
#include "app/mainwindow/device_board_presenter.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <cmath>
#include <unordered_map>

#include "app/core/app_model.h"
#include "app/mainwindow/board_footer.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/sending/send_tray.h"
#include "kit/common/uuid.h"

namespace tidewick::app {

namespace {

// Keeps only file URLs, so a dragged web link leaves an empty list, which both callers treat as
// nothing dropped.
std::vector<std::filesystem::path> localFiles(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<std::size_t>(urls.size()));
    for (const auto& url : urls)
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

// These strings are matched again in triggerMenuItem, so a new action needs its name in both
// places.
QString actionName(CardMenuItem::Action action) {
    using A = CardMenuItem::Action;
    switch (action) {
        case A::sendFiles:
            return QStringLiteral("sendFiles");
        case A::sendText:
            return QStringLiteral("sendText");
        case A::pair:
            return QStringLiteral("pair");
        case A::unpair:
            return QStringLiteral("unpair");
        case A::removeTrust:
            return QStringLiteral("removeTrust");
        case A::addFavourite:
            return QStringLiteral("addFavourite");
        case A::copyAddress:
            return QStringLiteral("copyAddress");
    }
    return {};
}

}  // namespace

DeviceBoardPresenter::DeviceBoardPresenter(QObject* parent)
    : QObject(parent),
      tray_(&SendTray::shared()),
      timers_(QtMainTimers::shared()),
      desktop_(std::make_shared<SystemDesktopServices>()) {
    arrivals_ = std::make_unique<ArrivalTracker>(timers_, [this] { update(); });
}

DeviceBoardPresenter::~DeviceBoardPresenter() {
    // The members are destroyed before the QObject base drops its connections; without this, a
    // signal in between would reach a half-destroyed presenter.
    for (auto& connection : connections_)
        disconnect(connection);
}

void DeviceBoardPresenter::setTimers(std::shared_ptr<MainTimers> timers) {
    timers_ = std::move(timers);
    arrivals_ = std::make_unique<ArrivalTracker>(timers_, [this] { update(); });
}

void DeviceBoardPresenter::setTray(SendTray* tray) {
    tray_ = tray;
    // Setting the same model again drops the old connections and makes them anew, which is how the
    // new tray's changed signal gets connected.
    setAppModel(model_);
}

QObject* DeviceBoardPresenter::appModelObject() const {
    return model_;
}

void DeviceBoardPresenter::setAppModelObject(QObject* object) {
    setAppModel(qobject_cast<AppModel*>(object));
}

void DeviceBoardPresenter::setAppModel(AppModel* model) {
    for (auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    model_ = model;
    if (model_) {
        connections_.push_back(
            connect(model_, &AppModel::changed, this, &DeviceBoardPresenter::modelChanged));
        connections_.push_back(
            connect(&model_->devices(), &DevicesModel::changed, this, [this] { update(); }));
        // A focus the model already has is only the starting point: a later change of it is what
        // modelChanged carries into focused_.
        modelFocus_ = model_->focusedPeerID;
    }
    if (tray_)
        connections_.push_back(connect(tray_, &SendTray::changed, this, [this] {
            update();
            emit stateChanged();
        }));
    emit wiringChanged();
    modelChanged();
}

void DeviceBoardPresenter::modelChanged() {
    if (!model_)
        return;
    // The transfer list as published, the first one included.
    arrivals_->update(model_->transfers());
    // modelFocus_ is the model's focus as last seen, so this finds changes made in the model. If
    // it goes from "a" to "b" while the board is on "a", both fields become "b" and focusChanged
    // is sent; if the board is already on "b", only modelFocus_ follows.
    if (model_->focusedPeerID != modelFocus_) {
        modelFocus_ = model_->focusedPeerID;
        if (modelFocus_ != focused_) {
            focused_ = modelFocus_;
            emit focusChanged();
        }
    }
    update();
    emit stateChanged();
}

void DeviceBoardPresenter::setBoardWidth(double width) {
    if (width == size_.width)
        return;
    size_.width = width;
    update();
}

void DeviceBoardPresenter::setBoardHeight(double height) {
    if (height == size_.height)
        return;
    size_.height = height;
    update();
}

std::vector<Peer> DeviceBoardPresenter::boardPeers() const {
    std::vector<Peer> result;
    if (!model_)
        return result;
    for (const auto* peer : boardOrder(model_->peers(), model_->devices().trusted()))
        result.push_back(*peer);
    return result;
}

// order and active hold pointers into the model's lists, so nothing in here may change the peers
// or transfers before the rows are built.
void DeviceBoardPresenter::update() {
    if (!model_)
        return;
    const auto& trusted = model_->devices().trusted();
    const auto order = boardOrder(model_->peers(), trusted);
    const auto active = activeTransfersByPeer(model_->transfers());
    const TrustMarker marker(trusted);

    const int n = static_cast<int>(order.size());
    const auto before = std::make_pair(arrangement_, columns_);
    std::vector<Point> centres;
    if (n == 0) {
        arrangement_ = Arrangement::empty;
    } else {
        // No centres for one or more devices is the sign that the diruziz layout cannot take them,
        // and the grid is used instead. Outside the grid columns_ keeps its last value.
        centres = DiruzizLayout::cardCenters(n, size_, board::diruzizCard);
        arrangement_ = centres.empty() ? Arrangement::grid : Arrangement::diruziz;
        if (arrangement_ == Arrangement::grid)
            columns_ = gridColumns(size_.width);
    }
    const Point hub = DiruzizLayout::diruziz(size_);
    const QString route = routeLabel();
    const RecipientSelection* selection = tray_ ? &tray_->recipients() : nullptr;

    // The texts of a card are made again only when what they show changed.
    const auto percent = [](double value) {
        // Progress is compared as the whole percent that the label speaks: 0.421 and 0.429 both
        // give 42 and keep the old label, while 0.435 gives 43 and a new one. A negative value
        // gives -1, so it is never equal to a real 0 percent. The cap keeps the product within
        // int, at 1e8 at the most.
        return value < 0 ? -1 : static_cast<int>(std::min(value, 1e6) * 100);
    };
    // The keys are views into the fingerprints of the rows now shown and the values point at those
    // rows, so the map is good only until cards_.apply takes the new ones.
    std::unordered_map<std::string_view, const BoardCard*> shown;
    shown.reserve(cards_.rows().size());
    for (const auto& card : cards_.rows())
        shown.emplace(card.fingerprint, &card);

    std::vector<BoardCard> cards;
    cards.reserve(order.size());
    std::vector<DiruzizRouteInfo> routes;
    for (int i = 0; i < n; ++i) {
        const Peer& peer = *order[static_cast<std::size_t>(i)];
        const auto shownCard = shown.find(peer.fingerprint);
        const BoardCard* previous = shownCard != shown.end() ? shownCard->second : nullptr;
        BoardCard card;
        card.fingerprint = peer.fingerprint;
        // The source fields keep the raw inputs of the texts, so that the next update can tell
        // whether the alias, kind label and symbol still hold.
        card.sourceAlias = peer.alias;
        card.sourceModel = peer.deviceModel;
        card.sourceType = peer.deviceType;
        card.sourceRoute = route;
        const bool sameDevice = previous && previous->sourceAlias == peer.alias &&
                                previous->sourceModel == peer.deviceModel &&
                                previous->sourceType == peer.deviceType;
        if (sameDevice) {
            card.alias = previous->alias;
            card.platformLabel = previous->platformLabel;
            card.symbolName = previous->symbolName;
        } else {
            card.alias = QString::fromStdString(peer.alias);
            card.platformLabel = platformLabel(peer);
            card.symbolName = QString::fromStdString(peerSymbolName(peer));
        }
        const auto marks = marker.marks(peer);
        card.trusted = marks.trusted;
        card.isMyMac = marks.paired;
        card.selected = selection && selection->contains(peer.fingerprint);
        const auto a = active.find(peer.fingerprint);
        const TransferSnapshot* transfer = a != active.end() ? a->second : nullptr;
        std::optional<double> progress;
        if (transfer) {
            progress = transfer->fractionCompleted();
            // NaN cannot be turned into an int by percent above, so the row stores 0, the same
            // percent the label speaks for it.
            card.progress = std::isnan(*progress) ? 0 : *progress;
        }
        // These are the inputs of the label. A new argument to cardAccessibilityLabel must be
        // compared here too, or the card would go on speaking the old text.
        if (sameDevice && previous->sourceRoute == route && previous->trusted == card.trusted &&
            previous->isMyMac == card.isMyMac &&
            percent(previous->progress) == percent(card.progress))
            card.accessibleLabel = previous->accessibleLabel;
        else
            card.accessibleLabel = cardAccessibilityLabel(
                card.alias, card.platformLabel, card.isMyMac, route, card.trusted, progress);
        if (i < static_cast<int>(centres.size())) {
            const Point centre = centres[static_cast<std::size_t>(i)];
            card.docked = true;
            card.center = QPointF(centre.x, centre.y);
            // Just after a transfer ends, transfer is null here while the fingerprint is still
            // among the arrivals, which is how routeTraffic can tell an arrival from an idle
            // route.
            routes.push_back({peer.fingerprint, boardRoute(hub, centre),
                              routeTraffic(transfer, arrivals_->contains(peer.fingerprint))});
        }
        cards.push_back(std::move(card));
    }
    cards_.apply(std::move(cards));
    routes_.apply(std::move(routes));
    if (before != std::make_pair(arrangement_, columns_))
        emit layoutChanged();
}

QString DeviceBoardPresenter::arrangement() const {
    switch (arrangement_) {
        case Arrangement::empty:
            return QStringLiteral("empty");
        case Arrangement::diruziz:
            return QStringLiteral("diruziz");
        case Arrangement::grid:
            return QStringLiteral("grid");
    }
    return {};
}

QPointF DeviceBoardPresenter::diruzizPoint() const {
    const auto point = DiruzizLayout::diruziz(size_);
    return {point.x, point.y};
}

double DeviceBoardPresenter::gridCellWidth() const {
    const double available = std::max(0.0, size_.width - 2 * board::padding);
    // Each cell holds a card and the gap after it, so one extra gap is added before dividing. With
    // width 600 and 3 columns: 600 - 48 = 552, plus 16 is 568, so a cell is about 189.3 wide and
    // its card 173.3.
    return (available + board::spacing) / std::max(columns_, 1);
}

double DeviceBoardPresenter::gridCardWidth() const {
    return std::clamp(gridCellWidth() - board::spacing, 0.0, board::maxCard);
}

bool DeviceBoardPresenter::searching() const {
    return model_ && model_->status().isSearching;
}
bool DeviceBoardPresenter::running() const {
    return model_ && model_->isRunning();
}
QString DeviceBoardPresenter::routeLabel() const {
    return model_ ? model_->networkShortTitle() : QString();
}
QString DeviceBoardPresenter::routeSymbol() const {
    using Kind = AppModel::NetworkKind::Kind;
    if (!model_ || model_->network().kind == Kind::none)
        return QStringLiteral("network");
    return networkSymbolName(model_->network());
}
bool DeviceBoardPresenter::trayEmpty() const {
    // No tray counts as an empty one, which is what lets clickCard, pressReturn and pressSpace use
    // tray_ unchecked once this is false.
    return !tray_ || tray_->isEmpty();
}
bool DeviceBoardPresenter::showDevicePicker() const {
    return model_ && model_->showDevicePicker();
}
void DeviceBoardPresenter::setShowDevicePicker(bool on) {
    if (model_ && model_->showDevicePicker() != on)
        model_->setShowDevicePicker(on);
}
QString DeviceBoardPresenter::pickerTitle() const {
    const auto count = model_ ? static_cast<std::int64_t>(model_->stagedURLs().size()) : 0;
    return boardText("Send %1 to…").arg(fileCountText(count));
}

// Returns a copy, which stays valid if the model's list changes during the action. A result also
// proves that model_ is set, and callers rely on that when they use model_ without a check of
// their own.
std::optional<Peer> DeviceBoardPresenter::peer(const std::string& fingerprint) const {
    if (!model_)
        return std::nullopt;
    for (const auto& candidate : model_->peers())
        if (candidate.fingerprint == fingerprint)
            return candidate;
    return std::nullopt;
}

// MARK: Focus and keys

void DeviceBoardPresenter::focus(std::optional<std::string> fingerprint) {
    if (fingerprint == focused_)
        return;
    focused_ = std::move(fingerprint);
    emit focusChanged();
    if (model_) {
        // Noted before the model is told, so a changed signal sent from inside that call is not
        // taken for a change made elsewhere.
        modelFocus_ = focused_;
        model_->setFocusedPeerID(focused_);
    }
}

void DeviceBoardPresenter::setFocusedPeerID(const QString& fingerprint) {
    focus(fingerprint.isEmpty() ? std::nullopt : std::optional(fingerprint.toStdString()));
}

void DeviceBoardPresenter::clickCard(const QString& fingerprint) {
    const auto key = fingerprint.toStdString();
    const auto target = peer(key);
    if (!target)
        return;
    focus(key);
    // With an empty tray a click picks files for this device; otherwise it only adds or removes
    // the device as a recipient. Return differs in the second case: it sends the tray at once.
    if (trayEmpty())
        model_->chooseFiles(*target);
    else
        tray_->toggleRecipient(key);
}

bool DeviceBoardPresenter::moveFocus(int direction) {
    // The cast below relies on MoveDirection counting up, down, left, right from 0, so other
    // numbers are refused first.
    if (direction < 0 || direction > 3)
        return false;
    const auto& rows = cards_.rows();
    std::optional<int> at;
    // A focused device that has left the board matches no row; at then stays empty, and moveTarget
    // starts from the first card.
    if (focused_)
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].fingerprint == *focused_)
                at = static_cast<int>(i);
    const auto target = moveTarget(static_cast<int>(rows.size()), at,
                                   static_cast<MoveDirection>(direction), docked(), columns_);
    if (!target)
        return false;
    focus(rows[static_cast<std::size_t>(*target)].fingerprint);
    return true;
}

bool DeviceBoardPresenter::pressReturn() {
    if (!focused_ || cards_.indexOf(QString::fromStdString(*focused_)) < 0)
        return false;
    const auto target = peer(*focused_);
    if (!target)
        return false;
    if (trayEmpty())
        model_->chooseFiles(*target);
    else
        tray_->send(*model_, *target);
    return true;
}

bool DeviceBoardPresenter::pressSpace() {
    // update() does not clear focused_ when its device leaves, so without the row check Space
    // would toggle a recipient that has no card.
    if (trayEmpty() || !focused_ || cards_.indexOf(QString::fromStdString(*focused_)) < 0)
        return false;
    tray_->toggleRecipient(*focused_);
    return true;
}

// MARK: Drops

bool DeviceBoardPresenter::dropOnCard(const QString& fingerprint, const QList<QUrl>& urls) {
    // A drop while the engine restarts would be lost without a word; the views refuse it.
    if (!running())
        return false;
    const auto target = peer(fingerprint.toStdString());
    const auto files = localFiles(urls);
    if (!target || files.empty())
        return false;
    model_->send(files, *target);
    return true;
}

void DeviceBoardPresenter::dropOnBoard(const QList<QUrl>& urls) {
    auto files = localFiles(urls);
    if (!model_ || files.empty())
        return;
    model_->stage(std::move(files));
}

// MARK: Context menu

QVariantList DeviceBoardPresenter::menuItems(const QString& fingerprint) const {
    QVariantList items;
    const auto target = peer(fingerprint.toStdString());
    if (!target)
        return items;
    auto& devices = model_->devices();
    for (const auto& item :
         cardMenu(*target, devices.trustedDevice(target->fingerprint), devices.favourites(),
                  running(), presentSendTextPanel != nullptr)) {
        items.push_back(QVariantMap{{QStringLiteral("action"), actionName(item.action)},
                                    {QStringLiteral("title"), item.title},
                                    {QStringLiteral("enabled"), item.enabled},
                                    {QStringLiteral("separatorBefore"), item.separatorBefore}});
    }
    return items;
}

// The device may have left while its menu was open, so it is looked up again, and the choice is
// dropped if it is gone. An unknown action name does nothing.
void DeviceBoardPresenter::triggerMenuItem(const QString& fingerprint, const QString& action) {
    const auto target = peer(fingerprint.toStdString());
    if (!target)
        return;
    auto& devices = model_->devices();
    if (action == QLatin1String("sendFiles")) {
        model_->chooseFiles(*target);
    } else if (action == QLatin1String("sendText")) {
        sendText(fingerprint);
    } else if (action == QLatin1String("pair")) {
        // The random id makes each request distinct, even for the same device. The field is set
        // directly, so the changed signal has to be sent by hand.
        devices.pairingRequest = DevicesModel::PairingRequest{Uuid::random().toString(), *target};
        emit devices.changed();
    } else if (action == QLatin1String("unpair") || action == QLatin1String("removeTrust")) {
        if (auto trusted = devices.trustedDevice(target->fingerprint))
            devices.removeTrustedDevice(*trusted, model_->peers());
    } else if (action == QLatin1String("addFavourite")) {
        devices.addFavourite(*target);
    } else if (action == QLatin1String("copyAddress")) {
        desktop_->copyText(QString::fromStdString(copyAddressText(target->host, target->port)));
    }
}

void DeviceBoardPresenter::sendText(const QString& fingerprint) {
    const auto target = peer(fingerprint.toStdString());
    if (target && presentSendTextPanel)
        presentSendTextPanel({*target});
}

// MARK: Picker

void DeviceBoardPresenter::pickerSend(const QString& fingerprint) {
    const auto target = peer(fingerprint.toStdString());
    if (target)
        model_->send(model_->stagedURLs(), *target);
}

void DeviceBoardPresenter::pickerCancel() {
    if (model_)
        model_->stage({});
}

QString DeviceBoardPresenter::pickerRowLabel(const QString& alias, const QString& platform) const {
    // Both values go into one arg call, so a "%2" inside an alias is not taken for a place marker.
    return boardText("%1, %2").arg(alias, platform);
}

void DeviceBoardPresenter::pickerTroubleshooter() {
    if (!model_)
        return;
    model_->setShowDevicePicker(false);
    model_->showSheet(QStringLiteral("troubleshooter"));
}

}  // namespace tidewick::app
