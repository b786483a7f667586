/*
 * Turns successive transfer lists into spoken messages for screen-reader users. The announcer
 * handles the current list at the start and again whenever the model changes, comparing it with
 * the milestones and the set of running transfers kept from earlier passes. Whether to speak comes
 * from a flag that D-Bus replies and signals keep up to date. Messages leave through an invisible
 * accessible object, whose name is set before the events that make a reader fetch it.
 */
#include "app/mainwindow/progress_announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>

#include "app/core/app_model.h"

namespace tidewick::app {

namespace {

QString announcerText(const char* text) {
    return QCoreApplication::translate("ProgressAnnouncer", text);
}

QString transferAlias(const TransferSnapshot& snapshot) {
    return QString::fromStdString(snapshot.peer.alias);
}

bool isIncoming(const TransferSnapshot& snapshot) {
    return snapshot.direction == TransferDirection::incoming;
}

}  // namespace

// A polynomial hash over the bytes, in which order counts: the bytes 1, 2 give 1 * 131 + 2 = 133,
// but 2, 1 give 263. Overflow wraps around, as unsigned arithmetic defines.
std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
    std::size_t value = 0;
    for (const auto byte : id.bytes)
        value = value * 131 + byte;
    return value;
}

ProgressAnnouncer::ProgressAnnouncer(std::shared_ptr<Announcer> announcer,
                                     std::shared_ptr<ScreenReaderState> screenReader,
                                     QObject* parent)
    : QObject(parent), announcer_(std::move(announcer)), screenReader_(std::move(screenReader)) {}

ProgressAnnouncer& ProgressAnnouncer::shared() {
    // Created on the first call and owned by the application object, which must exist by then; the
    // reference is not valid after that object is destroyed.
    static auto* announcer = [] {
        auto alert = std::make_shared<AccessibleAlertAnnouncer>();
        auto state = std::make_shared<AtspiScreenReaderState>(QDBusConnection::sessionBus());
        return new ProgressAnnouncer(alert, state, QCoreApplication::instance());
    }();
    return *announcer;
}

void ProgressAnnouncer::start(AppModel& model) {
    // Without this, a second start would leave two connections and handle each change twice.
    disconnect(subscription_);
    // The connection's context is the announcer: it ends when the announcer goes.
    subscription_ =
        connect(&model, &AppModel::changed, this, [this, watched = QPointer<AppModel>(&model)] {
            if (watched)
                handle(watched->transfers());
        });
    // Transfers already running enter the active set here, so their end can be announced; those
    // already finished stay silent.
    handle(model.transfers());
}

void ProgressAnnouncer::handle(const TransferSnapshotList& transfers) {
    // Read once, so one pass over the list speaks or stays silent as a whole. No state object
    // counts as no reader.
    const bool speaking = screenReader_ && screenReader_->isOn();
    for (const auto& snapshot : transfers) {
        switch (snapshot.state.kind) {
            case TransferState::Kind::waitingForAcceptance:
                // Waiting counts as running, so a transfer declined before any data moved still
                // has its end announced.
                active_.insert(snapshot.id);
                break;
            case TransferState::Kind::transferring:
                // Milestones move on while nobody listens, so turning the reader on later
                // speaks only what comes after.
                if (auto milestone = milestones_.update(snapshot.id, snapshot.fractionCompleted());
                    milestone && speaking)
                    announcer_->announce(progressMessage(snapshot, *milestone));
                active_.insert(snapshot.id);
                break;
            default:
                milestones_.forget(snapshot.id);
                // The erase succeeds only on the first pass after the transfer ends. Later lists
                // still hold the finished transfer, but find nothing to erase and do not repeat
                // the message. It happens with the reader off too, so an old ending is not spoken
                // once the reader comes on.
                if (active_.erase(snapshot.id) == 0)
                    break;
                if (speaking)
                    if (auto text = finalMessage(snapshot))
                        announcer_->announce(*text);
                break;
        }
    }
    // Only running transfers are tracked, a handful at most, while the list keeps every
    // finished one until it is cleared: look the few up instead of indexing the whole list on
    // every event.
    const auto listed = [&](const Uuid& id) {
        return std::any_of(transfers.begin(), transfers.end(),
                           [&](const TransferSnapshot& snapshot) { return snapshot.id == id; });
    };
    // A transfer that leaves the list while still tracked is dropped from both stores without a
    // message.
    milestones_.retainIf(listed);
    std::erase_if(active_, [&](const Uuid& id) { return !listed(id); });
}

std::size_t ProgressAnnouncer::trackedCount() const {
    // This adds the sizes of two stores, so a transfer held in both counts twice.
    return active_.size() + milestones_.trackedCount();
}

QString ProgressAnnouncer::progressMessage(const TransferSnapshot& snapshot, int percent) {
    // Both values go into one arg call, which replaces the markers in a single pass: an alias that
    // contains "%2" is left as it is.
    return (isIncoming(snapshot) ? announcerText("Receiving from %1: %2 percent")
                                 : announcerText("Sending to %1: %2 percent"))
        .arg(transferAlias(snapshot), QString::number(percent));
}

// Gives the closing message for a transfer that has ended, and nothing for one that is waiting or
// transferring.
std::optional<QString> ProgressAnnouncer::finalMessage(const TransferSnapshot& snapshot) {
    switch (snapshot.state.kind) {
        case TransferState::Kind::waitingForAcceptance:
        case TransferState::Kind::transferring:
            return std::nullopt;
        case TransferState::Kind::finished:
            return (isIncoming(snapshot) ? announcerText("Received from %1")
                                         : announcerText("Sent to %1"))
                .arg(transferAlias(snapshot));
        case TransferState::Kind::finishedWithErrors:
            return announcerText("Finished with %1 failed")
                .arg(QString::number(static_cast<qlonglong>(snapshot.failedFiles().size())));
        case TransferState::Kind::declined:
            return announcerText("Declined by %1").arg(transferAlias(snapshot));
        case TransferState::Kind::cancelled:
            return announcerText("Transfer cancelled");
        case TransferState::Kind::failed:
            // The reason is spoken as the snapshot carries it, without a translation lookup here.
            return QString::fromStdString(snapshot.state.reason);
    }
    return std::nullopt;
}

// MARK: AT-SPI

namespace {

const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString screenReaderProperty = QStringLiteral("ScreenReaderEnabled");

}  // namespace

AtspiScreenReaderState::AtspiScreenReaderState(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // Without a bus nothing is subscribed or asked, and the state stays off.
    if (!bus_.isConnected())
        return;
    // Subscribing comes before asking, so a change that happens while the reply is under way is
    // not missed.
    bus_.connect(a11yService, a11yPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
                 this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    auto call = QDBusMessage::createMethodCall(a11yService, a11yPath, propertiesInterface, "Get");
    call << statusInterface << screenReaderProperty;
    // Asking must not start the accessibility bus: a screen reader that starts later brings it,
    // and its change signal reaches the match above.
    call.setAutoStartService(false);
    // The call is asynchronous, so construction does not wait for the bus; isOn() reports false
    // until an answer or a signal arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                QDBusPendingReply<QDBusVariant> reply = *finished;
                // An error reply, such as when the service is not running, leaves the state as it
                // was.
                if (!reply.isError())
                    set(reply.value().variant().toBool());
                finished->deleteLater();
            });
}

void AtspiScreenReaderState::propertiesChanged(const QString& interface, const QVariantMap& values,
                                               const QStringList&) {
    // The signal belongs to the general properties interface and names the interface that changed,
    // so changes to others at the same path are skipped.
    if (interface != statusInterface)
        return;
    if (auto found = values.find(screenReaderProperty); found != values.end())
        set(found->toBool());
}

void AtspiScreenReaderState::set(bool on) {
    // The exchange stores the new value and returns the old one, so changed() is emitted only for
    // a real change.
    if (std::exchange(on_, on) != on)
        emit changed();
}

namespace {

// The accessible face of the announcer: a childless alert whose name is the owner's latest text.
// It reads that text through the owner at each query, so it keeps no copy that could go stale.
class AlertInterface final : public QAccessibleObject {
public:
    explicit AlertInterface(AccessibleAlertAnnouncer* owner)
        : QAccessibleObject(owner), owner_(owner) {}
    QAccessibleInterface* parent() const override {
        // Placing it under the application's own accessible object gives it a place in the tree
        // without a window.
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? owner_->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::AlertMessage; }
    QAccessible::State state() const override { return {}; }

private:
    AccessibleAlertAnnouncer* owner_;
};

}  // namespace

AccessibleAlertAnnouncer::AccessibleAlertAnnouncer(QObject* parent) : QObject(parent) {
    interface_ = new AlertInterface(this);
    // Registering hands the interface to Qt's accessibility cache, so the raw pointer kept here
    // does not own it.
    QAccessible::registerAccessibleInterface(interface_);
}

// The accessibility cache deletes the interface when the object goes; at the application's end
// the cache may be gone already, so nothing here touches it.
AccessibleAlertAnnouncer::~AccessibleAlertAnnouncer() = default;

void AccessibleAlertAnnouncer::announce(const QString& text) {
    // The text must be stored before the events go out, because a reader reacting to them asks the
    // interface for its name.
    text_ = text;
    for (const auto type :
         {QAccessible::NameChanged, QAccessible::ObjectShow, QAccessible::Alert}) {
        // The event can live on the stack, as it is needed only during the update call.
        QAccessibleEvent event(interface_, type);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace tidewick::app
