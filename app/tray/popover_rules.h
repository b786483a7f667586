#pragma once
// The popover's presentation rules as plain functions: which devices show for a search, the
// rows' texts and accessibility labels, a transfer row's status and trailing button, and the
// Send and Receive menus' items.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

#include "kit/engine/transfer_snapshot.h"
#include "kit/foundations/peer.h"
#include "kit/receive/incoming_request.h"

namespace tidewick::app {

// Above this many devices the popover offers a search field.
inline constexpr std::size_t popoverSearchThreshold = 5;
inline constexpr std::size_t popoverTransferLimit = 3;

// The search text without leading and trailing spaces and tabs (line breaks are kept).
QString trimmedDeviceQuery(const QString& search);
// With more than five peers and a query, those whose alias or device model contains it (case
// ignored); otherwise every peer, in order.
std::vector<Peer> shownPeers(const std::vector<Peer>& peers, const QString& search);

// The ring's drawn fraction: the progress, at least 0.02 (also for a progress that is no number).
double ringFraction(double progress);
QString deviceRowAccessibilityLabel(const QString& alias, const QString& platformLabel,
                                    const QString& routeLabel, bool trusted,
                                    std::optional<double> progress);

// "Link from Ann", "Message from Ann" or "Ann wants to send 3 files".
QString waitingRequestTitle(const IncomingRequest& request);
// "2 more waiting"; empty for none.
QString moreWaitingText(int more);
// "Send 2 files to…".
QString sendToTitle(std::size_t count);

QString transferRowTitle(const TransferSnapshot& transfer);
// The line under the title in every state but transferring (which shows the route bar).
QString miniTransferStatusText(const TransferSnapshot& transfer);
// The direction symbol is in the brand colour while waiting, transferring or finished.
bool transferRowTinted(const TransferState& state);
enum class TransferRowButton { none, cancel, reveal };
TransferRowButton transferRowButton(const TransferSnapshot& transfer);
// The completed files of an incoming transfer that have a local file, in file order.
std::vector<std::filesystem::path> revealableFiles(const TransferSnapshot& transfer);

// The Send and Receive menus: the other kinds of device, in order, with their texts and symbols.
struct HubMenuItem {
    QString kind;  // OtherDeviceKind's raw value
    QString title;
    QString symbol;
};
const std::vector<HubMenuItem>& hubMenuItems();
struct HubMenu {
    QString direction;  // HubDirection's raw value
    QString title;
    QString symbol;
    QString sectionTitle;
    QString tooltip;
};
const std::vector<HubMenu>& hubMenus();

// The footer's network symbol by the model's network kind ("wifi", "wired", "other", "none").
QString networkSymbolName(const QString& kind);

}  // namespace tidewick::app
