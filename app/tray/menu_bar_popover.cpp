/*
 * Turns the application model, the incoming inbox, the menu bar state and an optional onboarding
 * model into the rows, texts and flags of the menu bar popover, and carries its clicks back to
 * them. Signals from those sources lead to one refresh, which rebuilds the device and transfer
 * rows only while the popover is shown; the other getters compute their answer from the sources
 * when asked. Actions take fingerprints and ids as strings and look them up again at the time of
 * the click, since a row may outlive what it shows. Work outside the popover goes through optional
 * callbacks, each tested before it is called.
 */
#include "app/tray/menu_bar_popover.h"

#include <QUrl>

#include <utility>

#include "app/core/app_model.h"
#include "app/core/notifications.h"
#include "app/core/request_queue.h"
#include "app/core/trust_marks.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/mainwindow/hub_services.h"
#include "app/onboarding/onboarding_model.h"
#include "app/tray/menu_bar_state.h"
#include "app/tray/popover_rules.h"
#include "app/tray/update_availability.h"
#include "kit/common/raw_value.h"

namespace tidewick::app {

namespace {

QString popoverText(const std::string& s) { return QString::fromStdString(s); }

// Keeps the order of the URLs and skips those that are not local files, so a mixed drop of one
// file and one web link gives a single path, and a drop of links alone gives an empty list.
std::vector<std::filesystem::path> popoverLocalFiles(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls)
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

}  // namespace

MenuBarPopoverPresenter::MenuBarPopoverPresenter(AppModel& model, MenuBarState& state,
                                                 IncomingInbox& inbox, UpdateAvailability& updates,
                                                 OnboardingModel* onboarding,
                                                 PopoverActions actions, QObject* parent)
    : QObject(parent),
      model_(model),
      state_(state),
      inbox_(inbox),
      updates_(updates),
      onboarding_(onboarding),
      actions_(std::move(actions)) {
    connect(&model_, &AppModel::changed, this, &MenuBarPopoverPresenter::refresh);
    connect(&inbox_, &IncomingInbox::changed, this, &MenuBarPopoverPresenter::refresh);
    connect(&state_, &MenuBarState::droppedURLsChanged, this, &MenuBarPopoverPresenter::refresh);
    connect(&state_, &MenuBarState::searchChanged, this, &MenuBarPopoverPresenter::refresh);
    // Onboarding is optional. Its step matters here because it decides whether the hub menus are
    // enabled.
    if (onboarding)
        connect(onboarding, &OnboardingModel::stepChanged, this, &MenuBarPopoverPresenter::refresh);
    // Gives the first refresh something to compare with, so it signals a row change only if the
    // rows differ from those at construction.
    devices_ = deviceRows();
    transfers_ = transferRows();
}

// The exchange stores the new value and yields the old one, so a repeated call with the same value
// does nothing. Showing refreshes at once because the cached rows were left alone while hidden;
// hiding needs no work.
void MenuBarPopoverPresenter::setShown(bool on) {
    if (std::exchange(shown_, on) == on)
        return;
    if (on)
        refresh();
}

void MenuBarPopoverPresenter::refresh() {
    // While hidden, the row lists are neither rebuilt nor compared, but the values computed on
    // demand may still have moved, so their signal goes out regardless.
    if (!shown_) {
        emit changed();
        return;
    }
    // Rows are compared by value, and the list is replaced and announced only when something in it
    // differs. A change that touches only transfers therefore leaves the device list undisturbed.
    if (auto rows = deviceRows(); rows != devices_) {
        devices_ = std::move(rows);
        emit devicesChanged();
    }
    if (auto rows = transferRows(); rows != transfers_) {
        transfers_ = std::move(rows);
        emit transfersChanged();
    }
    emit changed();
}

QObject* MenuBarPopoverPresenter::stateObject() const { return &state_; }
QObject* MenuBarPopoverPresenter::updatesObject() const { return &updates_; }

QVariantMap MenuBarPopoverPresenter::waiting() const {
    const auto& list = inbox_.waiting();
    if (list.empty())
        return {{QStringLiteral("shown"), false}};
    // The title names the first request and the rest are only counted: with three waiting, the
    // count passed on is 2. The empty case has returned above, so this cannot go below zero.
    const int more = static_cast<int>(list.size()) - 1;
    return {{QStringLiteral("shown"), true},
            {QStringLiteral("title"), waitingRequestTitle(list.front())},
            {QStringLiteral("more"), moreWaitingText(more)}};
}

QVariantMap MenuBarPopoverPresenter::quickShareWaiting() const {
    // With no Quick Share control set, this reads the same as a control that has nothing waiting.
    const auto shown = quickShare_ ? quickShare_->waitingIncoming() : std::nullopt;
    if (!shown)
        return {{QStringLiteral("shown"), false}};
    return {{QStringLiteral("shown"), true},
            {QStringLiteral("title"), shown->title},
            {QStringLiteral("more"), shown->more}};
}

// Accepts null to detach. The old control is disconnected first, so setting the same one twice
// does not leave two connections. Its signal is forwarded straight to this object's own, without a
// refresh, because neither row list draws on Quick Share.
void MenuBarPopoverPresenter::setQuickShare(QuickShareControl* quickShare) {
    if (quickShare_)
        disconnect(quickShare_, nullptr, this, nullptr);
    quickShare_ = quickShare;
    if (quickShare)
        connect(quickShare, &QuickShareControl::changed, this, &MenuBarPopoverPresenter::changed);
    emit changed();
}

// Enabled when there is no onboarding model, or when it has no current step.
bool MenuBarPopoverPresenter::hubEnabled() const {
    return !onboarding_ || !onboarding_->step().has_value();
}

// Dropped files take precedence over the other two headers. The search header is then chosen by
// the count of all peers, not the filtered ones, so typing a search that narrows the list does not
// take the search header away.
QString MenuBarPopoverPresenter::header() const {
    if (!state_.droppedURLs().isEmpty())
        return QStringLiteral("sendTo");
    if (model_.peers().size() <= popoverSearchThreshold)
        return QStringLiteral("nearby");
    return QStringLiteral("search");
}

QString MenuBarPopoverPresenter::sendToTitle() const {
    // The qualifier is needed: inside the class the plain name finds this method, which hides the
    // free function of the same name.
    return app::sendToTitle(static_cast<std::size_t>(state_.droppedURLs().size()));
}

QString MenuBarPopoverPresenter::sendToTooltip() const {
    QStringList names;
    for (const auto& url : state_.droppedURLs())
        names << url.fileName();
    return names.join(QLatin1Char('\n'));
}

// Tells having no devices at all apart from a search that matches none, so the first test has to
// use the unfiltered list.
QString MenuBarPopoverPresenter::deviceArea() const {
    if (model_.peers().empty())
        return QStringLiteral("empty");
    if (shownPeers(model_.peers(), state_.search()).empty())
        return QStringLiteral("noMatches");
    return QStringLiteral("list");
}

QVariantList MenuBarPopoverPresenter::deviceRows() const {
    QVariantList rows;
    // The route text describes this computer's network, not the peer, so it is read once and
    // repeated in each row.
    const QString route = model_.networkShortTitle();
    const TrustMarker marker(model_.devices().trusted());
    for (const auto& peer : shownPeers(model_.peers(), state_.search())) {
        const bool trusted = marker.marks(peer).trusted;
        // Stays empty when the peer has no active transfer. The row then carries a ring fraction
        // of 0.0 with hasProgress false, which tells it apart from a transfer that has just begun.
        std::optional<double> progress;
        if (auto active = model_.activeTransfer(peer.fingerprint))
            progress = active->fractionCompleted();
        const QString label = platformLabel(peer);
        rows.push_back(QVariantMap{
            {QStringLiteral("fingerprint"), popoverText(peer.fingerprint)},
            {QStringLiteral("alias"), popoverText(peer.alias)},
            {QStringLiteral("platformLabel"), label},
            {QStringLiteral("symbol"), popoverText(peerSymbolName(peer))},
            {QStringLiteral("trusted"), trusted},
            {QStringLiteral("routeLabel"), route},
            {QStringLiteral("hasProgress"), progress.has_value()},
            {QStringLiteral("ringFraction"), progress ? ringFraction(*progress) : 0.0},
            {QStringLiteral("accessibleLabel"),
             deviceRowAccessibilityLabel(popoverText(peer.alias), label, route, trusted, progress)},
        });
    }
    return rows;
}

QString MenuBarPopoverPresenter::emptyText() const {
    return model_.discoveryIntroduced() ? QStringLiteral("Looking for devices…")
                                        : QStringLiteral("Open Tidewick to get started");
}

// Follows the same flag as the empty text, so the link goes with "Looking for devices…" and not
// with the prompt to open Tidewick.
bool MenuBarPopoverPresenter::showsTroubleshooterLink() const {
    return model_.discoveryIntroduced();
}

QVariantList MenuBarPopoverPresenter::transferRows() const {
    QVariantList rows;
    const auto& all = model_.transfers();
    // Takes the first transfers in the model's own order, up to the limit; a shorter list ends the
    // loop sooner.
    for (std::size_t i = 0; i < all.size() && i < popoverTransferLimit; ++i) {
        const auto& transfer = all[i];
        const auto button = transferRowButton(transfer);
        rows.push_back(QVariantMap{
            {QStringLiteral("id"), popoverText(transfer.id.toString())},
            {QStringLiteral("incoming"), transfer.direction == TransferDirection::incoming},
            {QStringLiteral("title"), transferRowTitle(transfer)},
            {QStringLiteral("transferring"),
             transfer.state.kind == TransferState::Kind::transferring},
            {QStringLiteral("fraction"), transfer.fractionCompleted()},
            {QStringLiteral("statusText"), miniTransferStatusText(transfer)},
            {QStringLiteral("tinted"), transferRowTinted(transfer.state)},
            {QStringLiteral("button"), button == TransferRowButton::cancel   ? QStringLiteral("cancel")
                                       : button == TransferRowButton::reveal ? QStringLiteral("reveal")
                                                                             : QString()},
        });
    }
    return rows;
}

QString MenuBarPopoverPresenter::alias() const { return model_.aliasText(); }
QString MenuBarPopoverPresenter::networkTitle() const { return model_.networkTitle(); }

QString MenuBarPopoverPresenter::networkSymbol() const {
    using K = AppModel::NetworkKind::Kind;
    switch (model_.network().kind) {
        case K::wifi:
            return networkSymbolName(QStringLiteral("wifi"));
        case K::wired:
            return networkSymbolName(QStringLiteral("wired"));
        case K::other:
            return networkSymbolName(QStringLiteral("other"));
        // Leaves the switch for the shared fallback below, which also covers a value outside the
        // listed kinds.
        case K::none:
            break;
    }
    return networkSymbolName(QStringLiteral("none"));
}

QString MenuBarPopoverPresenter::footerTooltip() const {
    return QStringLiteral("This computer is ") + model_.aliasText() + QStringLiteral(" on ") +
           model_.networkTitle();
}

bool MenuBarPopoverPresenter::sendTextEnabled() const { return model_.isRunning(); }

QVariantList MenuBarPopoverPresenter::hubMenus() const {
    QVariantList items;
    // The same items go into each menu, so they are built once; the direction on the menu tells
    // the choices apart.
    for (const auto& item : hubMenuItems())
        items.push_back(QVariantMap{{QStringLiteral("kind"), item.kind},
                                    {QStringLiteral("title"), item.title},
                                    {QStringLiteral("symbol"), item.symbol}});
    QVariantList menus;
    for (const auto& menu : app::hubMenus())
        menus.push_back(QVariantMap{{QStringLiteral("direction"), menu.direction},
                                    {QStringLiteral("title"), menu.title},
                                    {QStringLiteral("symbol"), menu.symbol},
                                    {QStringLiteral("sectionTitle"), menu.sectionTitle},
                                    {QStringLiteral("tooltip"), menu.tooltip},
                                    {QStringLiteral("items"), items}});
    return menus;
}

// Returns a copy, so callers can close the popover or change the state and still use the peer.
// Empty when the device has left the model's list since its row was drawn.
std::optional<Peer> MenuBarPopoverPresenter::peer(const QString& fingerprint) const {
    const auto wanted = fingerprint.toStdString();
    for (const auto& peer : model_.peers())
        if (peer.fingerprint == wanted)
            return peer;
    return std::nullopt;
}

void MenuBarPopoverPresenter::close() {
    if (actions_.close)
        actions_.close();
}

void MenuBarPopoverPresenter::send(const QList<QUrl>& urls, const Peer& to) {
    const auto files = popoverLocalFiles(urls);
    if (!files.empty())
        model_.send(files, to);
}

void MenuBarPopoverPresenter::clickDevice(const QString& fingerprint) {
    const auto to = peer(fingerprint);
    if (!to)
        return;
    // With files dropped, a click sends them and the popover is not closed from here. Clearing
    // them afterwards ends the send-to mode, so the next click on a device opens the file chooser
    // instead of sending again.
    if (!state_.droppedURLs().isEmpty()) {
        const auto urls = state_.droppedURLs();
        send(urls, *to);
        state_.setDroppedURLs({});
        return;
    }
    // The popover closes and the application is activated before the file chooser is asked for.
    close();
    if (actions_.activate)
        actions_.activate();
    model_.chooseFiles(*to);
}

void MenuBarPopoverPresenter::dropOnDevice(const QString& fingerprint, const QVariantList& urls) {
    QList<QUrl> dropped;
    for (const auto& value : urls)
        dropped << value.toUrl();
    if (const auto to = peer(fingerprint))
        send(dropped, *to);
    // Cleared even if the device has gone and nothing was sent, so the popover does not stay in
    // send-to mode after the drop.
    state_.setDroppedURLs({});
}

void MenuBarPopoverPresenter::sendTextTo(const QString& fingerprint) {
    // Looked up before closing, but the popover closes even when the device is gone; only the
    // panel is then left out.
    const auto to = peer(fingerprint);
    close();
    if (to && actions_.presentSendTextPanel)
        actions_.presentSendTextPanel(std::vector<Peer>{*to});
}

void MenuBarPopoverPresenter::cancelSendTo() { state_.setDroppedURLs({}); }

void MenuBarPopoverPresenter::showWaitingRequest() {
    close();
    // The model hands out its request handler by a more general type. If it is not a RequestQueue
    // the cast gives null, and the click only closes the popover.
    if (auto* queue = dynamic_cast<RequestQueue*>(&model_.requests()))
        queue->present();
}

void MenuBarPopoverPresenter::showWaitingOffer() {
    close();
    if (quickShare_)
        quickShare_->showWaitingIncoming();
}

void MenuBarPopoverPresenter::openTroubleshooter() {
    close();
    if (actions_.showMain)
        actions_.showMain();
    model_.showTroubleshooter();
}

void MenuBarPopoverPresenter::chooseHub(const QString& direction, const QString& kind) {
    // Both strings must name known values and the hub must be enabled at this moment, whatever the
    // menu showed earlier. Otherwise the click is dropped before the popover closes.
    const auto d = fromRaw<HubDirection>(direction.toStdString());
    const auto k = fromRaw<OtherDeviceKind>(kind.toStdString());
    if (!d || !k || !hubEnabled())
        return;
    close();
    if (actions_.presentHub)
        actions_.presentHub(*d, *k);
}

void MenuBarPopoverPresenter::cancelTransfer(const QString& id) {
    // Without an engine nothing is cancelled, and an id that does not parse is ignored. The
    // popover stays open in either case.
    if (!model_.engine())
        return;
    if (const auto uuid = Uuid::parse(id.toStdString()))
        model_.cancel(*uuid);
}

void MenuBarPopoverPresenter::revealTransfer(const QString& id) {
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid)
        return;
    for (const auto& transfer : model_.transfers())
        if (transfer.id == *uuid) {
            const auto files = revealableFiles(transfer);
            if (!files.empty() && actions_.reveal)
                actions_.reveal(files);
            // The search ends at the matching transfer, even if it has no files to reveal.
            return;
        }
}

void MenuBarPopoverPresenter::openUpdate() {
    close();
    updates_.installPendingUpdate();
}

void MenuBarPopoverPresenter::openMain() {
    close();
    if (actions_.showMain)
        actions_.showMain();
}

void MenuBarPopoverPresenter::sendText() {
    if (!model_.isRunning())
        return;
    close();
    // An empty value opens the panel with no device chosen, unlike the call from a device row,
    // which passes that one peer.
    if (actions_.presentSendTextPanel)
        actions_.presentSendTextPanel(std::nullopt);
}

void MenuBarPopoverPresenter::openSettings() {
    close();
    if (actions_.showSettings)
        actions_.showSettings();
}

void MenuBarPopoverPresenter::openAbout() {
    close();
    if (actions_.showAbout)
        actions_.showAbout();
}

// Works in two stages: with files dropped, the first press only leaves send-to mode, and a second
// one closes the popover.
void MenuBarPopoverPresenter::escape() {
    if (!state_.droppedURLs().isEmpty())
        state_.setDroppedURLs({});
    else
        close();
}

void MenuBarPopoverPresenter::quit() {
    if (actions_.quit)
        actions_.quit();
}

}  // namespace tidewick::app
