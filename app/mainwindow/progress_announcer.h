#pragma once
// Speaks the course of transfers to screen-reader users: each quarter of progress of a running
// transfer and the end of every transfer it saw running. It watches the application model's
// transfer list; the screen reader's state and the spoken announcement are the platform's
// (AT-SPI on Linux: the state from org.a11y.Status, the announcement through an accessible
// alert).

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "kit/common/uuid.h"
#include "kit/engine/completion_texts.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/engine/transfer_snapshot_list.h"

class QAccessibleInterface;

namespace tidewick::app {

class AppModel;

// Asks the screen reader to speak a text at medium priority (politely, after what it says).
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const QString& text) = 0;
};

class ScreenReaderState {
public:
    virtual ~ScreenReaderState() = default;
    virtual bool isOn() const = 0;
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

class ProgressAnnouncer : public QObject {
    Q_OBJECT

public:
    static constexpr int milestoneStep = 25;

    ProgressAnnouncer(std::shared_ptr<Announcer> announcer,
                      std::shared_ptr<ScreenReaderState> screenReader, QObject* parent = nullptr);
    // The application's announcer: the AT-SPI state on the session bus and an accessible alert.
    static ProgressAnnouncer& shared();

    // Follows the model's transfer list from now on (the current list first), ending any
    // earlier subscription.
    void start(AppModel& model);
    void handle(const TransferSnapshotList& transfers);

    // Transfers it still keeps state for: only the running ones.
    std::size_t trackedCount() const;

    static std::optional<QString> finalMessage(const TransferSnapshot& snapshot);
    static QString progressMessage(const TransferSnapshot& snapshot, int percent);

private:
    std::shared_ptr<Announcer> announcer_;
    std::shared_ptr<ScreenReaderState> screenReader_;
    ProgressMilestones<Uuid, UuidHash> milestones_{milestoneStep};
    std::set<Uuid> active_;
    QMetaObject::Connection subscription_;
};

// Whether a screen reader runs, from the accessibility bus's org.a11y.Status on the session
// bus: read once at the start and then kept by its PropertiesChanged signal, so each check is
// free. Off while unknown or without a bus.
class AtspiScreenReaderState final : public QObject, public ScreenReaderState {
    Q_OBJECT

public:
    explicit AtspiScreenReaderState(QDBusConnection bus, QObject* parent = nullptr);
    bool isOn() const override { return on_; }

signals:
    void changed();

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void set(bool on);
    QDBusConnection bus_;
    bool on_ = false;
};

// An invisible accessible object of the alert role under the application: an announcement
// becomes its name and is shown as a new alert, which screen readers speak.
class AccessibleAlertAnnouncer final : public QObject, public Announcer {
    Q_OBJECT

public:
    explicit AccessibleAlertAnnouncer(QObject* parent = nullptr);
    ~AccessibleAlertAnnouncer() override;
    void announce(const QString& text) override;
    const QString& text() const { return text_; }

private:
    QString text_;
    QAccessibleInterface* interface_ = nullptr;
};

}  // namespace tidewick::app
