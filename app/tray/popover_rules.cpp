/*
 * Turns peers, incoming requests and transfer snapshots into the texts, lists and symbol names the
 * popover shows. Results depend on the arguments alone; the only lasting data are the two menu
 * tables, each built on first use. The transfer functions lean on each other: the status line
 * counts files through countedFiles, and the trailing button is chosen by what revealableFiles
 * returns.
 */
#include "app/tray/popover_rules.h"

#include <cmath>

#include "app/mainwindow/diruziz_rules.h"
#include "app/mainwindow/transfer_hub.h"
#include "app/mainwindow/transfer_hub_views.h"
#include "kit/engine/outgoing_text.h"
#include "kit/foundations/onboarding.h"

namespace tidewick::app {

namespace {

// Reads the bytes as UTF-8, so names outside ASCII come through intact.
QString rulesText(const std::string& s) { return QString::fromStdString(s); }

// Other white space, such as a line break or a no-break space, counts as text of the query.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The files that count for a finished transfer's line: those not skipped.
std::int64_t countedFiles(const TransferSnapshot& transfer) {
    // With five files of which two were skipped the result is 3; files in other states, failed
    // ones included, still count.
    std::int64_t count = 0;
    for (const auto& file : transfer.files)
        if (file.state.kind != TransferFileState::Kind::skipped)
            ++count;
    return count;
}

}  // namespace

QString trimmedDeviceQuery(const QString& search) {
    // The two ends close in on the text. For a tab, "ab" and a space, begin stops at 1 and end at
    // 3, so mid(1, 2) gives "ab". Both loops stop where begin meets end, so a blank search gives
    // an empty string.
    qsizetype begin = 0, end = search.size();
    while (begin < end && isSpaceOrTab(search[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(search[end - 1]))
        --end;
    return search.mid(begin, end - begin);
}

std::vector<Peer> shownPeers(const std::vector<Peer>& peers, const QString& search) {
    const QString query = trimmedDeviceQuery(search);
    // The limit is on the number of peers, not of matches. With five or fewer there is no search
    // field, so a query left from a longer list must not hide devices.
    if (peers.size() <= popoverSearchThreshold || query.isEmpty())
        return peers;
    std::vector<Peer> shown;
    for (const auto& peer : peers) {
        // The query is not empty here, so a peer without a device model, searched as "", cannot
        // match by its model. An empty query would match everything.
        const bool matches = rulesText(peer.alias).contains(query, Qt::CaseInsensitive) ||
                             rulesText(peer.deviceModel.value_or("")).contains(query, Qt::CaseInsensitive);
        if (matches)
            shown.push_back(peer);
    }
    return shown;
}

double ringFraction(double progress) {
    // A comparison with NaN is false, so the negated test catches it where a plain progress <=
    // 0.02 would let it through. Thus -1 and NaN give 0.02, 0.5 stays 0.5 and 1.7 gives 1.
    if (!(progress > 0.02))  // also NaN
        return 0.02;
    return std::min(progress, 1.0);
}

QString deviceRowAccessibilityLabel(const QString& alias, const QString& platformLabel,
                                    const QString& routeLabel, bool trusted,
                                    std::optional<double> progress) {
    QStringList parts{alias, platformLabel, routeLabel};
    if (trusted)
        parts << QStringLiteral("trusted");
    if (progress) {
        // Cut off rather than rounded, so 0.999 reads 99 and 100 appears only once progress
        // reaches 1. Infinity and NaN become 0 because converting them to an integer is undefined.
        const double percent = std::isfinite(*progress) ? std::trunc(*progress * 100) : 0;
        parts << QStringLiteral("transfer %1 percent").arg(static_cast<long long>(percent));
    }
    return parts.join(QStringLiteral(", "));
}

QString waitingRequestTitle(const IncomingRequest& request) {
    const QString alias = rulesText(request.sender.alias);
    // The text is asked for first: a request that carries one is named as a link or a message,
    // whatever its number of files.
    if (const auto message = request.text()) {
        if (TextLink::url(*message))
            return QStringLiteral("Link from ") + alias;
        return QStringLiteral("Message from ") + alias;
    }
    return alias + QStringLiteral(" wants to send ") +
           fileCountText(static_cast<std::int64_t>(request.files.size()));
}

QString moreWaitingText(int more) {
    // Zero and negative counts both give the empty string, so a caller may pass a count less one
    // without checking it.
    if (more < 1)
        return {};
    return QStringLiteral("%1 more waiting").arg(more);
}

QString sendToTitle(std::size_t count) {
    return QStringLiteral("Send ") + fileCountText(static_cast<std::int64_t>(count)) +
           QStringLiteral(" to…");
}

QString transferRowTitle(const TransferSnapshot& transfer) {
    const QString alias = rulesText(transfer.peer.alias);
    return transfer.direction == TransferDirection::incoming ? QStringLiteral("From ") + alias
                                                             : QStringLiteral("To ") + alias;
}

QString miniTransferStatusText(const TransferSnapshot& transfer) {
    const bool outgoing = transfer.direction == TransferDirection::outgoing;
    using K = TransferState::Kind;
    switch (transfer.state.kind) {
        case K::waitingForAcceptance:
            return QStringLiteral("Waiting to accept…");
        case K::transferring:
            return {};
        case K::finished: {
            const auto counted = countedFiles(transfer);
            // A count of zero takes the message wording too, so the line never reads "Sent 0
            // files".
            if (transfer.text || counted == 0)
                return outgoing ? QStringLiteral("Message sent") : QStringLiteral("Message");
            return (outgoing ? QStringLiteral("Sent ") : QStringLiteral("Received ")) +
                   fileCountText(counted);
        }
        case K::finishedWithErrors:
            return QStringLiteral("%1 failed").arg(static_cast<long long>(transfer.failedFiles().size()));
        case K::declined:
            return QStringLiteral("Declined");
        case K::cancelled:
            return QStringLiteral("Cancelled");
        case K::failed:
            return rulesText(transfer.state.reason);
    }
    // Reached only if kind holds a value outside the enumeration. The switch has no default, which
    // lets compilers warn when a new kind is left without a text.
    return {};
}

bool transferRowTinted(const TransferState& state) {
    using K = TransferState::Kind;
    return state.kind == K::waitingForAcceptance || state.kind == K::transferring ||
           state.kind == K::finished;
}

std::vector<std::filesystem::path> revealableFiles(const TransferSnapshot& transfer) {
    std::vector<std::filesystem::path> files;
    // Outgoing transfers give an empty list, which is also what keeps the reveal button off their
    // rows.
    if (transfer.direction != TransferDirection::incoming)
        return files;
    for (const auto& file : transfer.completedFiles())
        if (file.localURL)
            files.push_back(*file.localURL);
    return files;
}

TransferRowButton transferRowButton(const TransferSnapshot& transfer) {
    using K = TransferState::Kind;
    // The running states are tested first, so an incoming transfer with some files already
    // complete offers cancel until it ends. After that the files decide, not the state: a
    // cancelled or failed transfer that left completed files can still be revealed.
    if (transfer.state.kind == K::waitingForAcceptance || transfer.state.kind == K::transferring)
        return TransferRowButton::cancel;
    if (!revealableFiles(transfer).empty())
        return TransferRowButton::reveal;
    return TransferRowButton::none;
}

const std::vector<HubMenuItem>& hubMenuItems() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned reference.
    static const std::vector<HubMenuItem> items = [] {
        std::vector<HubMenuItem> made;
        for (auto kind : other_device_kind::allCases)
            made.push_back({rulesText(std::string(rawValue(kind))), hubLongName(kind), hubChipSymbol(kind)});
        return made;
    }();
    return items;
}

const std::vector<HubMenu>& hubMenus() {
    // The first string of each menu is an identifier that must stay equal to HubDirection's raw
    // value; only the title, section title and tooltip are wording that can change freely.
    static const std::vector<HubMenu> menus = {
        {QStringLiteral("send"), QStringLiteral("Send"), QStringLiteral("arrow.up.circle"),
         QStringLiteral("Send to"),
         QStringLiteral("Send to an iPhone, Android phone, PC or another computer")},
        {QStringLiteral("receive"), QStringLiteral("Receive"), QStringLiteral("arrow.down.circle"),
         QStringLiteral("Receive from"),
         QStringLiteral("Receive from an iPhone, Android phone, PC or another computer")},
    };
    return menus;
}

QString networkSymbolName(const QString& kind) {
    if (kind == QLatin1String("wifi"))
        return QStringLiteral("wifi");
    if (kind == QLatin1String("wired"))
        return QStringLiteral("cable.connector");
    if (kind == QLatin1String("other"))
        return QStringLiteral("network");
    // "none" ends here, and so does any kind not listed above.
    return QStringLiteral("wifi.slash");
}

}  // namespace tidewick::app
