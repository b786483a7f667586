/*
 * Works out from plain data how the board is ordered, drawn, navigated and described. The free
 * functions keep nothing between calls. Two classes do hold state: ArrivalTracker compares each
 * list of transfers with the previous one to notice those that finished, and holds each arrival
 * until a timer ends it. TransfersColumnRule follows the content width and the column's visibility
 * to decide when the column closes, reopens or stays pinned. Both act outwards through callbacks,
 * which may be empty.
 */
#include "app/mainwindow/board_rules.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>

namespace tidewick::app {

QString boardText(const char* text) {
    return QCoreApplication::translate("DeviceBoard", text);
}

// Two passes put paired peers first and keep the given order within each group: A, B paired, C, D
// paired becomes B, D, A, C. The pointers lead into peers, which must outlive the result
// unchanged.
std::vector<const Peer*> boardOrder(const std::vector<Peer>& peers,
                                    const std::vector<TrustedDevice>& trusted) {
    const TrustMarker marker(trusted);
    auto paired = [&](const Peer& peer) { return marker.marks(peer).paired; };
    std::vector<const Peer*> order;
    order.reserve(peers.size());
    for (const auto& peer : peers)
        if (paired(peer))
            order.push_back(&peer);
    for (const auto& peer : peers)
        if (!paired(peer))
            order.push_back(&peer);
    return order;
}

ActiveTransfers activeTransfersByPeer(const TransferSnapshotList& transfers) {
    ActiveTransfers active;
    for (const auto& transfer : transfers)
        if (transfer.state.isActive())
            active.try_emplace(transfer.peer.fingerprint, &transfer);
    return active;
}

DiruzizRouteInfo::Traffic routeTraffic(const TransferSnapshot* active, bool arrived) {
    using Traffic = DiruzizRouteInfo::Traffic;
    // Arrival counts only without an active transfer, so a new transfer to the same peer hides it
    // at once.
    if (!active)
        return arrived ? Traffic::arrived() : Traffic::idle();
    const bool outgoing = active->direction == TransferDirection::outgoing;
    // A paused transfer shows as waiting, whatever its state says.
    if (active->state.kind == TransferState::Kind::waitingForAcceptance || active->pause)
        return Traffic::waiting(outgoing);
    return Traffic::sailing(active->fractionCompleted(), outgoing);
}

// The control point lies a fifth of the way across and a quarter of the way back from end to
// start, so the curve leaves steeply and bends late. Diruziz (100, 400) and card (300, 100) give
// start (100, 370), end (300, 156) and control (140, 209.5).
DiruzizRoute boardRoute(Point diruziz, Point cardCenter) {
    const Point start{diruziz.x, diruziz.y - 30};
    const Point end{cardCenter.x, cardCenter.y + 56};
    return {start,
            {diruziz.x + 0.2 * (cardCenter.x - diruziz.x), end.y + 0.25 * (start.y - end.y)},
            end};
}

int gridColumns(double width) {
    if (!std::isfinite(width))
        return 1;
    // Columns have one spacing fewer than cards, so adding one to the width allows a plain
    // division. Were padding 20, spacing 10 and minCard 100, a width of 360 would give 330 / 110 =
    // 3.
    const double fit =
        (width - 2 * board::padding + board::spacing) / (board::minCard + board::spacing);
    if (!(fit >= 2))
        return 1;
    // Capped before the cast, because converting a double beyond the range of int is undefined.
    return fit > 10'000 ? 10'000 : static_cast<int>(fit);
}

std::optional<int> moveTarget(int count, std::optional<int> focused, MoveDirection direction,
                              bool docked, int columns) {
    if (count <= 0)
        return std::nullopt;
    // With no valid focus, any direction lands on the first card.
    if (!focused || *focused < 0 || *focused >= count)
        return 0;
    // Docked cards have no rows, so a step of the full count makes up and down leave the range. In
    // a grid of 3 columns and 7 cards, down from 5 gives 8 and no target, while right from 2 goes
    // on to 3 in the next row.
    const int step = docked ? count : std::max(columns, 1);
    int target = *focused;
    switch (direction) {
        case MoveDirection::up:
            target -= step;
            break;
        case MoveDirection::down:
            target += step;
            break;
        case MoveDirection::left:
            target -= 1;
            break;
        case MoveDirection::right:
            target += 1;
            break;
    }
    if (target < 0 || target >= count)
        return std::nullopt;
    return target;
}

QString transferPercentText(double progress) {
    double percent = progress * 100;
    // NaN and infinities are replaced and the rest clamped, since casting a value outside long
    // long is undefined. The cast cuts off decimals: 0.999 reads as 99 percent.
    if (!std::isfinite(percent))
        percent = std::isnan(percent) ? 0 : (percent > 0 ? 1e15 : -1e15);
    percent = std::clamp(percent, -1e15, 1e15);
    return boardText("transfer %1 percent").arg(static_cast<long long>(percent));
}

QString cardAccessibilityLabel(const QString& alias, const QString& platform, bool isMyMac,
                               const QString& routeLabel, bool trusted,
                               std::optional<double> progress) {
    QStringList parts{alias, isMyMac ? boardText("Paired, online") : platform, routeLabel};
    if (trusted && !isMyMac)
        parts << boardText("trusted");
    if (progress)
        parts << transferPercentText(*progress);
    return parts.join(QStringLiteral(", "));
}

std::string copyAddressText(const std::string& host, std::int64_t port) {
    // Brackets keep the colons of an IPv6 host apart from the one before the port: host a:b with
    // port 80 becomes [a:b]:80.
    const auto hostText = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return hostText + ":" + std::to_string(port);
}

std::vector<CardMenuItem> cardMenu(const Peer& peer, const std::optional<TrustedDevice>& trust,
                                   const std::vector<FavouriteDevice>& favourites, bool running,
                                   bool canSendText) {
    using A = CardMenuItem::Action;
    std::vector<CardMenuItem> items;
    items.push_back({A::sendFiles, boardText("Send Files…"), running});
    items.push_back({A::sendText, boardText("Send Text…"), running && canSendText});
    // Stays true until an item of the second group has taken the separator. An untrusted peer
    // without pairing support that is already a favourite gets no item before Copy Address, which
    // then carries it.
    bool separator = true;
    if (!trust) {
        if (peer.tidewick && peer.tidewick->supports(TidewickFeature::pairing))
            items.push_back({A::pair, boardText("Pair…"), running, true});
    } else if (trust->verification == TrustVerification::tidewickPair) {
        items.push_back({A::unpair, boardText("Unpair…"), true, true});
    } else {
        items.push_back({A::removeTrust, boardText("Remove from Trusted Devices…"), true, true});
    }
    if (items.size() > 2)
        separator = false;
    // Matched by host and port, not by fingerprint, so a favourite whose address changed is
    // offered for adding again.
    const bool isFavourite = std::any_of(favourites.begin(), favourites.end(), [&](const auto& f) {
        return f.host == peer.host && f.port == peer.port;
    });
    if (!isFavourite) {
        items.push_back({A::addFavourite, boardText("Add to Favourites"), true, separator});
        separator = false;
    }
    items.push_back({A::copyAddress, boardText("Copy Address"), true, separator});
    return items;
}

// MARK: Arrivals

ArrivalTracker::ArrivalTracker(std::shared_ptr<MainTimers> timers, std::function<void()> onChange)
    : timers_(std::move(timers)), onChange_(std::move(onChange)) {}

ArrivalTracker::~ArrivalTracker() {
    *alive_ = false;
    // Timers are cancelled after the alive flag was cleared, so a callback that still runs returns
    // before it touches the tracker.
    for (auto& cancel : pending_)
        cancel();
}

void ArrivalTracker::update(const TransferSnapshotList& transfers) {
    std::set<Uuid> now;
    bool changed = false;
    for (const auto& transfer : transfers) {
        if (transfer.state.isActive())
            now.insert(transfer.id);
        // A finish counts only if an earlier update saw the transfer active; one already finished
        // when first seen is no arrival.
        if (transfer.state.kind != TransferState::Kind::finished || !active_.count(transfer.id))
            continue;
        const auto fingerprint = transfer.peer.fingerprint;
        // The insert stands left of the || so that it runs even when changed is already true.
        changed = arrivals_.insert(fingerprint).second || changed;
        std::weak_ptr<bool> alive = alive_;
        pending_.push_back(timers_->after(board::arrivalHold, [this, alive, fingerprint] {
            if (alive.expired() || !*alive.lock())
                return;
            if (arrivals_.erase(fingerprint) && onChange_)
                onChange_();
        }));
    }
    // Cancellers of timers that ran are harmless to keep; keep the list short anyway.
    if (pending_.size() > 256)
        pending_.erase(pending_.begin(), pending_.end() - 64);
    // Replaced after the loop, which needs the previous set. A finished transfer is not in the new
    // one, so it counts once.
    active_ = std::move(now);
    if (changed && onChange_)
        onChange_();
}

// MARK: Width rule

void TransfersColumnRule::contentWidthChanged(double width) {
    const bool wasWide = isWide(contentWidth_);
    contentWidth_ = width;
    const bool wide = isWide(width);
    // Only crossing the threshold matters; resizing on one side of it leaves the column alone.
    if (wide == wasWide)
        return;
    if (wide) {
        if (reopen_ && setShowTransfers)
            setShowTransfers(true);
        return;
    }
    if (showTransfers_ && !pinned_) {
        // Remembers that this rule closed the column, so widening brings it back. Set before the
        // callback, and showTransfersChanged(false) leaves it in place.
        reopen_ = true;
        if (setShowTransfers)
            setShowTransfers(false);
    }
}

void TransfersColumnRule::showTransfersChanged(bool on) {
    if (on == showTransfers_)
        return;
    showTransfers_ = on;
    if (!on) {
        pinned_ = false;
        return;
    }
    reopen_ = false;
    // A width of 0 or less is no measurement yet and asks for nothing. If the window can't grow by
    // the missing amount, the column is pinned and stays open through later narrowing until it is
    // closed.
    if (contentWidth_ > 0 && contentWidth_ < wideThreshold) {
        const bool widened = widenWindow && widenWindow(wideThreshold - contentWidth_);
        if (!widened)
            pinned_ = true;
    }
}

}  // namespace tidewick::app
