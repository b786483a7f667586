/*
 * Turns waiting requests and finished transfers into desktop notifications over D-Bus and carries
 * out the actions chosen on them. start() hooks the notifier into the request queue, the model and
 * the service's signals; refreshSettings() then finds out whether a service answers, and until it
 * does requests are not deferred and finished transfers not reported. A notification is pending
 * from post() until the service returns its ID, then kept in posted_ under that ID, where action
 * signals look it up. Replies arrive asynchronously through the event loop, so a withdrawal can
 * overtake its own notification and has to be remembered.
 */
#include "app/core/notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <unicode/listformatter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

#include "app/core/app_model.h"
#include "app/core/request_queue.h"
#include "kit/common/format.h"
#include "kit/engine/completion_texts.h"
#include "kit/engine/outgoing_text.h"
#include "kit/engine/paste_naming.h"

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

// Used as the bus name and also as the interface name in the calls and signal connections below.
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");

QString notifierString(const std::string& text) {
    return QString::fromStdString(text);
}

QString notifierText(const char* text) {
    return QCoreApplication::translate("Notifier", text);
}

// Trailing slashes go first, so a folder still yields a name: "photos/2024/" gives "2024". A lone
// "/" is kept, so a name that is not empty never becomes empty.
QString notifierLastComponent(const std::string& name) {
    std::string_view view = name;
    while (view.size() > 1 && view.back() == '/')
        view.remove_suffix(1);
    const auto slash = view.rfind('/');
    if (slash != std::string_view::npos && view.size() > 1)
        view.remove_prefix(slash + 1);
    return notifierString(std::string(view));
}

// Servers that read markup in the body would otherwise take a file name such as "<b>" as a tag.
QString notifierBody(const QString& body, bool markup) {
    return markup ? body.toHtmlEscaped() : body;
}

}  // namespace

// MARK: The inbox

IncomingInbox& IncomingInbox::shared() {
    // Never deleted, so it stays valid for code that still runs while static objects are destroyed
    // at exit.
    static auto* inbox = new IncomingInbox;
    return *inbox;
}

// Replaces the whole list and emits changed() even when the new list equals the old one.
void IncomingInbox::setWaiting(std::vector<IncomingRequest> list) {
    waiting_ = std::move(list);
    emit changed();
}

// MARK: Texts

std::vector<std::pair<QString, QString>> NotificationContent::actions() const {
    using namespace notification_ids;
    // The order matters beyond the buttons' layout: post() takes the first title as the label for
    // a click on the notification itself, unless it belongs to a request.
    if (category == QLatin1String(requestCategory))
        return {{accept, notifierText("Accept")},
                {decline, notifierText("Decline")},
                {show, notifierText("Show")}};
    if (category == QLatin1String(messageCategory))
        return {{copy, notifierText("Copy")},
                {decline, notifierText("Decline")},
                {show, notifierText("Show")}};
    if (category == QLatin1String(receivedCategory))
        return {{reveal, notifierText("Show in Folder")}, {open, notifierText("Open")}};
    return {};
}

// ICU supplies the locale's separators and its word for "and". If it fails at either step, the
// items are joined with plain commas, so the caller still gets a usable text.
QString conjunctionList(const QStringList& items) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(
        icu::Locale::getDefault(), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    if (U_FAILURE(status) || !formatter)
        return items.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> parts;
    for (const auto& item : items)
        parts.push_back(icu::UnicodeString(reinterpret_cast<const char16_t*>(item.utf16()),
                                           static_cast<int32_t>(item.size())));
    icu::UnicodeString joined;
    formatter->format(parts.data(), static_cast<int32_t>(parts.size()), joined, status);
    if (U_FAILURE(status))
        return items.join(QStringLiteral(", "));
    return QString::fromUtf16(joined.getBuffer(), joined.length());
}

// Builds either a message notification, for a request that carries a text, or a file offer. The
// identifier is "request." plus the ID; waitingChanged() builds the same string to withdraw it, so
// the two must change together.
NotificationContent requestNotification(const IncomingRequest& request) {
    NotificationContent content;
    content.identifier = QStringLiteral("request.") + notifierString(request.id.toString());
    content.thread = QStringLiteral("requests");
    content.sound = true;
    content.requestID = request.id;
    const auto alias = notifierString(request.sender.alias);
    if (auto text = request.text()) {
        content.title =
            (TextLink::url(*text) ? notifierText("Link from %1") : notifierText("Message from %1"))
                .arg(alias);
        content.body = notifierString(PasteNaming::snippet(*text, 200));
        content.category = QLatin1String(notification_ids::messageCategory);
        return content;
    }
    const auto count = static_cast<std::int64_t>(request.files.size());
    content.title = notifierText("%1 wants to send you %2")
                        .arg(alias, notifierString(TransferFileGroup::fileCountText(count)));
    QStringList names;
    // At most three names are listed and the rest is counted: five files give three names and "2
    // more", three files give just their names.
    for (std::size_t i = 0; i < request.files.size() && i < 3; ++i)
        names << notifierLastComponent(request.files[i].fileName);
    if (count > 3)
        names << notifierText("%1 more").arg(count - 3);
    content.body = conjunctionList(names) + QStringLiteral(" \u00B7 ") +
                   notifierString(formatByteCount(request.totalSize()));
    content.category = QLatin1String(notification_ids::requestCategory);
    return content;
}

// Gives nothing when the completion summary has no text for the snapshot. Otherwise the identifier
// includes the whole second of the report, so 1000.9 becomes 1000, and the same transfer reported
// in a later second gets a different identifier.
std::optional<NotificationContent> finishedTransferNotification(const TransferSnapshot& snapshot,
                                                                Timestamp now) {
    auto text = CompletionSummary::text(snapshot);
    if (!text)
        return std::nullopt;
    NotificationContent content;
    const auto seconds = static_cast<long long>(std::trunc(unixSeconds(now)));
    content.identifier =
        QStringLiteral("transfer.%1.%2").arg(notifierString(snapshot.id.toString())).arg(seconds);
    content.thread = QStringLiteral("transfers");
    content.title = notifierString(text->title);
    if (text->body)
        content.body = notifierString(*text->body);
    // Only received files that have a local path can be revealed or opened. If none has one, the
    // category stays empty and the notification carries no actions, as handleAction() could do
    // nothing without paths.
    if (snapshot.direction == TransferDirection::incoming) {
        for (const auto& file : snapshot.completedFiles())
            if (file.localURL)
                content.paths.push_back(*file.localURL);
        if (!content.paths.empty())
            content.category = QLatin1String(notification_ids::receivedCategory);
    }
    return content;
}

// MARK: The notifier

Notifier::Notifier(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // handleAction() dereferences this pointer unchecked, so it must be set from here on.
    if (!options_.desktop)
        options_.desktop = std::make_shared<SystemDesktopServices>();
}

Notifier& Notifier::shared() {
    static auto* notifier = new Notifier(Options{});
    return *notifier;
}

bool Notifier::isActive() const {
    if (options_.isActive)
        return options_.isActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Only the first call has an effect; a later one returns at once, even with another model or
// queue. The queue is kept as a plain pointer that is not cleared when the queue is destroyed, so
// it must outlive its use here.
void Notifier::start(AppModel& model, RequestQueue& requests) {
    if (std::exchange(started_, true))
        return;
    model_ = &model;
    requests_ = &requests;
    // The queue stores plain functions, which Qt does not disconnect when this object is
    // destroyed. The guarded pointer turns them into no-ops then, and shouldDefer answers false.
    QPointer<Notifier> self(this);
    requests.shouldDefer = [self](const IncomingRequest& request) {
        return self && self->shouldDefer(request);
    };
    requests.onWaitingChange = [self](const std::vector<IncomingRequest>& list) {
        if (self)
            self->waitingChanged(list);
    };
    // The string-based SLOT signatures must match the slots' declarations. The trailing
    // QDBusMessage parameter gives each slot the signal's sender, which fromService() checks.
    options_.bus.connect(notificationService, notificationPath, notificationService,
                         QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString, QDBusMessage)));
    options_.bus.connect(notificationService, notificationPath, notificationService,
                         QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint, QDBusMessage)));
    auto modelChanged = [this] {
        if (!model_)
            return;
        transfersChanged(model_->transfers());
        // Asked once per launch, when the engine first runs.
        if (model_->isRunning() && !std::exchange(askedOnce_, true))
            refreshSettings();
    };
    connect(&model, &AppModel::changed, this, modelChanged);
    // Run once by hand to take in transfers that are already under way before the next change
    // signal.
    modelChanged();
    // Under a plain QCoreApplication the cast gives null and activation is not followed.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        applicationDidBecomeActive();
                });
    refreshSettings();
}

// GetCapabilities doubles as the probe for a service: any valid reply within five seconds means
// that notifications can be shown. Until the reply arrives the previous answer stays in force,
// which is "no" at first. Without a bus connection the answer is given at once, and
// settingsRefreshed() is emitted before this method returns.
void Notifier::refreshSettings() {
    if (!options_.bus.isConnected()) {
        canAlert_ = false;
        emit settingsRefreshed();
        return;
    }
    auto call =
        QDBusMessage::createMethodCall(notificationService, notificationPath, notificationService,
                                       QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(options_.bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        canAlert_ = reply.isValid();
        // Decides whether post() escapes the body: with markup "<b>" must be sent as "&lt;b&gt;",
        // without it the escapes themselves would be shown.
        bodyMarkup_ = canAlert_ && reply.value().contains(QStringLiteral("body-markup"));
        // The connection that answered is the one whose signals count.
        serviceOwner_ = canAlert_ ? reply.reply().service() : QString();
        emit settingsRefreshed();
    });
}

// True means that a notification has been sent in place of the panel. While the application is
// active, or no service is known to answer, it returns false and posts nothing.
bool Notifier::shouldDefer(const IncomingRequest& request) {
    if (!canAlert_ || isActive())
        return false;
    post(requestNotification(request));
    return true;
}

// The inbox still holds the previous list here, so the comparison must come before setWaiting()
// overwrites it. With A and B in the inbox and B and C in the new list, A's notification is
// withdrawn. C gets none here, as posting is left to shouldDefer().
void Notifier::waitingChanged(const std::vector<IncomingRequest>& list) {
    auto& inbox = IncomingInbox::shared();
    std::vector<Uuid> gone;
    for (const auto& request : inbox.waiting())
        if (std::none_of(list.begin(), list.end(),
                         [&](const IncomingRequest& r) { return r.id == request.id; }))
            gone.push_back(request.id);
    inbox.setWaiting(list);
    for (const auto& id : gone)
        withdraw(QStringLiteral("request.") + notifierString(id.toString()));
}

// Reports a transfer only if an earlier call saw it waiting or transferring, so one that is
// already finished when first seen stays silent.
void Notifier::transfersChanged(const TransferSnapshotList& list) {
    using Kind = TransferState::Kind;
    for (const auto& snapshot : list) {
        if (snapshot.state.kind == Kind::waitingForAcceptance ||
            snapshot.state.kind == Kind::transferring) {
            // Inserting again on each progress update changes nothing, as running_ is a set.
            running_.insert(snapshot.id);
        } else if (running_.erase(snapshot.id) > 0) {
            // The ID has already left running_ at this point, so a transfer that ends while the
            // application is active is not reported later either.
            if (!canAlert_ || isActive())
                continue;
            if (auto content = finishedTransferNotification(snapshot, options_.now()))
                post(std::move(*content));
        }
    }
    // Forgets transfers that left the list without being seen in another state; their IDs would
    // otherwise stay in the set.
    std::erase_if(running_, [&](const Uuid& id) {
        return std::none_of(list.begin(), list.end(),
                            [&](const TransferSnapshot& s) { return s.id == id; });
    });
}

namespace {

NotificationContent backgroundNotification() {
    NotificationContent content;
    content.identifier = QStringLiteral("background");
    // post() compares this value to leave out the transfer category hint. With no category of its
    // own, the notification has no actions either.
    content.thread = QStringLiteral("application");
    content.title = notifierText("Tidewick is still running");
    content.body = notifierText(
        "It keeps receiving in the background, as no tray shows its icon "
        "here. Open Tidewick again from your applications to bring its "
        "window back.");
    return content;
}

}  // namespace

void Notifier::mainWindowClosed(bool trayShown) {
    // A close with a tray does not use up the one message, so a later close without a tray still
    // tells the user.
    if (trayShown || toldOfBackground_)
        return;
    toldOfBackground_ = true;
    if (canAlert_)
        post(backgroundNotification());
    else
        std::fputs(
            "tidewick-app: Tidewick runs on in the background; start it again to bring "
            "its window back\n",
            stderr);
}

// Sends the notification without waiting for the service. The actions travel as one flat list that
// alternates identifier and title, so both must be added together.
void Notifier::post(NotificationContent content) {
    QStringList actions;
    const auto named = content.actions();
    if (!named.empty()) {
        // A click on the notification itself: Show for a request, Reveal for received files.
        actions << QLatin1String(notification_ids::click) << named.front().second;
        // The first action of a request is Accept or Copy, but a click on its body only brings up
        // the panel, so the label is replaced. Received files keep "Show in Folder", which is what
        // their click does.
        if (content.requestID)
            actions.last() = notifierText("Show");
    }
    for (const auto& [id, title] : named)
        actions << id << title;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tidewick"));
    if (content.thread != QLatin1String("application"))
        hints.insert(QStringLiteral("category"), content.requestID
                                                     ? QStringLiteral("transfer")
                                                     : QStringLiteral("transfer.complete"));
    if (content.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    auto call = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                               notificationService, QStringLiteral("Notify"));
    // The order and exact types form the call's D-Bus signature, hence the explicit uint and int.
    // Zero means that no earlier notification is replaced, and -1 leaves the display time to the
    // service.
    call << QStringLiteral("Tidewick") << uint(0) << QStringLiteral("tidewick") << content.title
         << notifierBody(content.body, bodyMarkup_) << actions << hints << int(-1);
    const auto identifier = content.identifier;
    // Must be noted before the reply can arrive; withdraw() relies on it to recognise a
    // notification that has no ID yet.
    pending_.insert(identifier);
    auto* watcher = new QDBusPendingCallWatcher(options_.bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, content = std::move(content)](QDBusPendingCallWatcher* w) mutable {
                w->deleteLater();
                QDBusPendingReply<uint> reply = *w;
                // Removed on success and failure alike, and before withdraw() is called below,
                // which would otherwise only put the withdrawal off again.
                pending_.erase(content.identifier);
                if (!reply.isValid())
                    return;  // the service failed; nothing to withdraw later
                const auto id = reply.value();
                // Copied out because the next line moves the content into the map.
                const auto identifier = content.identifier;
                posted_[id] = std::move(content);
                emit posted(identifier);
                // Closes a notification whose withdrawal was asked for while the call was under
                // way. The entry must already be in posted_, as withdraw() searches there for the
                // service's ID.
                if (withdrawnWhilePending_.erase(identifier) > 0)
                    withdraw(identifier);
            });
}

// Without an ID there is nothing to close yet, so a pending notification is only marked and the
// reply handler finishes the job. An unknown identifier has no effect.
void Notifier::withdraw(const QString& identifier) {
    if (pending_.contains(identifier)) {
        withdrawnWhilePending_.insert(identifier);
        return;
    }
    // The map is keyed by the service's ID, so the identifier has to be searched for, and every
    // entry that bears it is closed.
    for (auto it = posted_.begin(); it != posted_.end();) {
        if (it->second.identifier != identifier) {
            ++it;
            continue;
        }
        auto call = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                                   notificationService,
                                                   QStringLiteral("CloseNotification"));
        call << it->first;
        options_.bus.asyncCall(call, 5000);
        // Dropped without waiting for the service's answer, so a late action on this notification
        // is ignored. erase() returns the next entry, which keeps the loop valid.
        it = posted_.erase(it);
        emit withdrawn(identifier);
    }
}

// Compares unique connection names, as a signal carries its sender's unique name rather than the
// well-known one. With no known owner every signal is refused.
bool Notifier::fromService(const QDBusMessage& message) const {
    if (serviceOwner_.isEmpty())
        return false;
    return message.service() == serviceOwner_;
}

void Notifier::actionInvoked(uint id, const QString& action, const QDBusMessage& message) {
    if (!fromService(message))
        return;
    auto it = posted_.find(id);
    if (it == posted_.end())
        return;
    // Copies, because the entry may be erased before handleAction() uses them.
    const auto requestID = it->second.requestID;
    const auto paths = it->second.paths;
    // A request's notification is withdrawn when the request leaves the waiting list; a
    // transfer's one is done with once acted on.
    if (!requestID)
        posted_.erase(it);
    handleAction(action, requestID, paths);
}

// Only forgets the entry; the reason is not used. For a notification withdrawn here the entry is
// already gone and the erase does nothing.
void Notifier::notificationClosed(uint id, uint, const QDBusMessage& message) {
    if (fromService(message))
        posted_.erase(id);
}

// A request ID selects the request branch and the paths are then ignored; without one the action
// concerns received files. Before start(), or once the model is gone, nothing happens.
void Notifier::handleAction(const QString& action, const std::optional<Uuid>& requestID,
                            const std::vector<fs::path>& paths) {
    using namespace notification_ids;
    if (!model_ || !requests_)
        return;
    if (requestID) {
        if (action == QLatin1String(accept)) {
            requests_->resolve(*requestID, true);
        } else if (action == QLatin1String(copy)) {
            // The text is looked up among the waiting requests, so it must be copied before
            // resolve() settles the request. Copy therefore also accepts the message.
            for (const auto& request : IncomingInbox::shared().waiting())
                if (request.id == *requestID)
                    if (auto text = request.text())
                        options_.desktop->copyText(notifierString(*text));
            requests_->resolve(*requestID, true);
        } else if (action == QLatin1String(decline)) {
            requests_->resolve(*requestID, false);
        } else if (requests_->current()) {
            // Show, a click on the notification and any other identifier end here and bring up the
            // panel without answering the request.
            requests_->present();
        }
        return;
    }
    if (paths.empty())
        return;
    if (action == QLatin1String(open)) {
        openReceivedFiles(*options_.desktop, paths);
        return;
    }
    if (action == QLatin1String(open) || action == QLatin1String(reveal) ||
        action == QLatin1String(click))
        options_.desktop->reveal(paths);
}

// The service may have come or gone while the application was in the background, so it is asked
// again. A request that was put off is then shown, unless its panel is already open.
void Notifier::applicationDidBecomeActive() {
    refreshSettings();
    if (model_ && requests_ && requests_->current() && !requests_->panelOpen())
        requests_->present();
}

}  // namespace tidewick::app
