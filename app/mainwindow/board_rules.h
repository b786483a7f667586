#pragma once
// The device board's rules as plain functions and small state machines: the board order, the
// active transfer per device and the traffic of its route, the arrivals, the grid's columns,
// keyboard moves, the card's spoken label, the context menu and the transfers column's width
// rule. The presenters and the views only apply them.

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/engine_bridge.h"
#include "app/core/trust_marks.h"
#include "app/mainwindow/diruziz_route_info.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/engine/transfer_snapshot_list.h"
#include "kit/foundations/favourites.h"
#include "kit/foundations/peer.h"
#include "kit/trust/trusted_device.h"

namespace tidewick::app {

namespace board {
inline constexpr double minCard = 156;
inline constexpr double maxCard = 200;
inline constexpr double spacing = 16;
inline constexpr double padding = 24;
inline constexpr Size diruzizCard{150, 168};
inline constexpr double arrivalHold = 1.6;
}  // namespace board

// A text of the board in the user's language.
QString boardText(const char* text);

// Paired computers first (a trusted device verified by pairing; the first trusted entry of a
// fingerprint decides; only a device whose certificate proved its fingerprint), then everyone
// else, each group in the published order.
std::vector<const Peer*> boardOrder(const std::vector<Peer>& peers,
                                    const std::vector<TrustedDevice>& trusted);

// The first active transfer (waiting for acceptance or transferring) per device, in list order.
using ActiveTransfers = std::unordered_map<std::string, const TransferSnapshot*>;
ActiveTransfers activeTransfersByPeer(const TransferSnapshotList& transfers);

DiruzizRouteInfo::Traffic routeTraffic(const TransferSnapshot* active, bool arrived);
// The route from the top of the dock to just below the middle of a card.
DiruzizRoute boardRoute(Point diruziz, Point cardCenter);

// Adaptive grid columns for a board of `width`: at least 1.
int gridColumns(double width);

enum class MoveDirection { up, down, left, right };
// The index to focus after an arrow key, or none when nothing moves. A focus outside the
// board (none, or gone) moves to the first card whatever the direction.
std::optional<int> moveTarget(int count, std::optional<int> focused, MoveDirection direction,
                              bool docked, int columns);

// The card's accessibility label: alias, kind, route, trust and progress, joined by ", ".
QString cardAccessibilityLabel(const QString& alias, const QString& platform, bool isMyMac,
                               const QString& routeLabel, bool trusted,
                               std::optional<double> progress);
// "transfer 42 percent": the fraction times 100, truncated (0 for NaN).
QString transferPercentText(double progress);

// The address text a person can paste back: host:port, an IPv6 host in brackets.
std::string copyAddressText(const std::string& host, std::int64_t port);

struct CardMenuItem {
    enum class Action { sendFiles, sendText, pair, unpair, removeTrust, addFavourite, copyAddress };
    Action action;
    QString title;
    bool enabled = true;
    bool separatorBefore = false;
    friend bool operator==(const CardMenuItem&, const CardMenuItem&) = default;
};
// The items of a card's context menu, in order. Sending needs the running engine; the
// text panel needs someone to show it.
std::vector<CardMenuItem> cardMenu(const Peer& peer, const std::optional<TrustedDevice>& trust,
                                   const std::vector<FavouriteDevice>& favourites, bool running,
                                   bool canSendText);

// Devices whose transfer has just finished, each held for 1.6 s.
class ArrivalTracker {
public:
    ArrivalTracker(std::shared_ptr<MainTimers> timers, std::function<void()> onChange);
    ~ArrivalTracker();
    // Every publication of the transfer list, the first one included.
    void update(const TransferSnapshotList& transfers);
    bool contains(const std::string& fingerprint) const { return arrivals_.count(fingerprint); }
    const std::set<std::string>& arrivals() const { return arrivals_; }

private:
    std::shared_ptr<MainTimers> timers_;
    std::function<void()> onChange_;
    std::set<std::string> arrivals_;
    std::set<Uuid> active_;
    std::vector<std::function<void()>> pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens and closes the transfers column as the window's width crosses 720 points; a column
// opened in a narrow window asks the window to widen and stays open (pinned) when it cannot.
class TransfersColumnRule {
public:
    static constexpr double wideThreshold = 720;

    std::function<void(bool)> setShowTransfers;
    std::function<bool(double)> widenWindow;

    // With the column's state when the view is first shown.
    explicit TransfersColumnRule(bool showTransfers) : showTransfers_(showTransfers) {}
    void contentWidthChanged(double width);
    void showTransfersChanged(bool on);

    double contentWidth() const { return contentWidth_; }
    bool reopenTransfers() const { return reopen_; }
    bool transfersPinned() const { return pinned_; }
    static bool isWide(double width) { return width == 0 || width >= wideThreshold; }

private:
    double contentWidth_ = 0;
    bool reopen_ = false;
    bool pinned_ = false;
    bool showTransfers_ = false;
};

}  // namespace tidewick::app
