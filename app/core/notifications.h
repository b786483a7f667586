#pragma once
// Desktop notifications through org.freedesktop.Notifications: an incoming request while the
// application is in the background is offered with Accept, Decline and Show (Copy for a text),
// finished transfers are reported with Reveal and Open, and the inbox mirrors the requests that
// wait for an answer.
//
// ActionInvoked is a signal on the session bus, which any client can emit: an action counts
// only when it comes from the connection that owns the notification service and names a
// notification this process posted and has not closed. What an action acts on (request ID,
// file paths) stays in this process, keyed by the notification's ID.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/engine/transfer_snapshot_list.h"
#include "kit/receive/incoming_request.h"

namespace tidewick::app {

class AppModel;
class RequestQueue;

// The requests that wait for an answer, for the menu-bar popover; only the notifier writes it.
class IncomingInbox : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    using QObject::QObject;
    static IncomingInbox& shared();
    const std::vector<IncomingRequest>& waiting() const { return waiting_; }
    void setWaiting(std::vector<IncomingRequest> list);
    int count() const { return static_cast<int>(waiting_.size()); }

signals:
    void changed();

private:
    std::vector<IncomingRequest> waiting_;
};

namespace notification_ids {
inline constexpr auto accept = "tidewick.accept";
inline constexpr auto decline = "tidewick.decline";
inline constexpr auto show = "tidewick.show";
inline constexpr auto copy = "tidewick.copy";
inline constexpr auto reveal = "tidewick.reveal";
inline constexpr auto open = "tidewick.open";
inline constexpr auto requestCategory = "tidewick.request";
inline constexpr auto messageCategory = "tidewick.message";
inline constexpr auto receivedCategory = "tidewick.received";
// What the notification service reports for a click on the notification itself.
inline constexpr auto click = "default";
}  // namespace notification_ids

struct NotificationContent {
    QString identifier;  // "request.<ID>" or "transfer.<ID>.<unix seconds>"
    QString thread;      // "requests" or "transfers"
    QString title;
    QString body;      // plain text
    QString category;  // empty for none
    bool sound = false;
    std::optional<Uuid> requestID;
    std::vector<std::filesystem::path> paths;

    // Action identifiers and titles of the category, in order.
    std::vector<std::pair<QString, QString>> actions() const;
};

// "a", "a and b", "a, b, and c": the current locale's conjunction list.
QString conjunctionList(const QStringList& items);
NotificationContent requestNotification(const IncomingRequest& request);
// None when the transfer is not reported (the completion summary gives no text).
std::optional<NotificationContent> finishedTransferNotification(const TransferSnapshot& snapshot,
                                                                Timestamp now);

class Notifier : public QObject {
    Q_OBJECT

public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Whether this application is the active one; by default the Qt application state.
        std::function<bool()> isActive;
        std::shared_ptr<DesktopServices> desktop;
        std::function<Timestamp()> now = wallClockNow;
    };

    explicit Notifier(Options options, QObject* parent = nullptr);
    static Notifier& shared();

    // Once, when launch finishes: the presenter's hooks, the model's transfers and start, the
    // application's activation.
    void start(AppModel& model, RequestQueue& requests);

    bool canAlert() const { return canAlert_; }
    // Asks the notification service whether it is there (and what it can show).
    void refreshSettings();
    void applicationDidBecomeActive();

    bool shouldDefer(const IncomingRequest& request);
    void waitingChanged(const std::vector<IncomingRequest>& list);
    void transfersChanged(const TransferSnapshotList& list);

    // The main window closed: where no tray shows Tidewick's icon, the first close of the run
    // says in a notification that it runs on and how to bring its window back.
    void mainWindowClosed(bool trayShown);

    // Carries out a chosen action of a posted notification.
    void handleAction(const QString& action, const std::optional<Uuid>& requestID,
                      const std::vector<std::filesystem::path>& paths);

signals:
    // After a notification has been handed to the service, or withdrawn from it.
    void posted(const QString& identifier);
    void withdrawn(const QString& identifier);
    void settingsRefreshed();

private slots:
    void actionInvoked(uint id, const QString& action, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    bool isActive() const;
    void post(NotificationContent content);
    void withdraw(const QString& identifier);
    bool fromService(const QDBusMessage& message) const;

    Options options_;
    QPointer<AppModel> model_;
    RequestQueue* requests_ = nullptr;
    bool started_ = false;
    bool canAlert_ = false;
    bool bodyMarkup_ = false;
    bool askedOnce_ = false;
    bool toldOfBackground_ = false;
    QString serviceOwner_;
    std::set<Uuid> running_;
    // Posted and not closed, by the service's ID.
    std::map<uint, NotificationContent> posted_;
    // Handed to the service but not yet given an ID; withdrawn ones are closed on arrival.
    std::set<QString> pending_;
    std::set<QString> withdrawnWhilePending_;
};

}  // namespace tidewick::app
