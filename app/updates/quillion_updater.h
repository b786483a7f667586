#pragma once
// The application's one update state: whether updates can run in this build and why not, the
// framework's check state and last check date, and the version of an update that a scheduled
// check found and left to the application to announce. Views observe it; only its
// checkForUpdates() and automaticChecksEnabled act on the framework.

#include <QtQml/qqmlregistration.h>
#include <QJSEngine>
#include <QQmlEngine>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/updates/update_framework.h"

namespace tidewick::app {

class QuillionUpdater;

// Where the updater's two messages go: the system log, as the subsystem
// "app.tidewick.updates", category "updater".
class UpdaterLog {
public:
    enum class Level { normal, error };
    virtual ~UpdaterLog() = default;
    virtual void write(Level level, const QString& message) = 0;
};
std::shared_ptr<UpdaterLog> systemUpdaterLog();

class FeedURLDelegate final : public UpdaterDelegate {
public:
    explicit FeedURLDelegate(QString feedURLString) : feedURLString_(std::move(feedURLString)) {}
    QString feedURLString() const override { return feedURLString_; }

private:
    const QString feedURLString_;
};

// Leaves an update found by a scheduled check to the application while it lives only in the
// tray; the owner's pending version follows.
class GentleReminderDelegate final : public UserDriverDelegate {
public:
    explicit GentleReminderDelegate(QuillionUpdater* owner) : owner_(owner) {}
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldShowScheduledUpdateItself(const UpdateItem& item, bool immediateFocus) const override;
    void willHandleShowingUpdate(bool shownByFramework, const UpdateItem& item) override;
    void didReceiveUserAttention(const UpdateItem& item) override;
    void willFinishUpdateSession() override;

private:
    QPointer<QuillionUpdater> owner_;
};

class QuillionUpdater : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QDateTime lastUpdateCheckDate READ lastUpdateCheckDateValue NOTIFY lastUpdateCheckDateChanged)
    Q_PROPERTY(QString lastCheckedText READ lastCheckedText NOTIFY lastUpdateCheckDateChanged)
    Q_PROPERTY(bool hasPendingUpdate READ hasPendingUpdate NOTIFY pendingUpdateVersionChanged)
    Q_PROPERTY(QString pendingUpdateVersion READ pendingUpdateVersionText NOTIFY pendingUpdateVersionChanged)
    Q_PROPERTY(QString updateMenuTitle READ updateMenuTitleText NOTIFY pendingUpdateVersionChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool hasDisabledReason READ hasDisabledReason NOTIFY disabledReasonChanged)
    Q_PROPERTY(QString disabledReason READ disabledReasonText NOTIFY disabledReasonChanged)
    Q_PROPERTY(bool automaticChecksEnabled READ automaticChecksEnabled WRITE setAutomaticChecksEnabled
                   NOTIFY automaticChecksEnabledChanged)

public:
    // No default: QML would make its own instance instead of asking create() for the shared one.
    explicit QuillionUpdater(QObject* parent);
    ~QuillionUpdater() override;
    static QuillionUpdater& shared();
    // QML's QuillionUpdater is the shared one.
    static QuillionUpdater* create(QQmlEngine*, QJSEngine*);

    // How the framework is made (the appcast backend in the application; tests give fakes).
    UpdateFrameworkFactory frameworkFactory;
    std::shared_ptr<UpdaterLog> log = systemUpdaterLog();
    // Brings the application to the front before a check the user asked for.
    std::function<void()> activateApplication;
    // Whether the application has a launcher icon (a regular window) rather than living only in
    // the tray.
    std::function<bool()> hasRegularActivationPolicy;

    // Reads the application's information dictionary, starts the shared updater, returns it.
    static QuillionUpdater& start(const std::optional<QUrl>& feedURL);
    void start(const std::optional<QUrl>& feedURL, const QJsonObject& infoDictionary);
    Q_INVOKABLE void checkForUpdates();

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    const std::optional<QDateTime>& lastUpdateCheckDate() const { return lastUpdateCheckDate_; }
    const std::optional<QString>& pendingUpdateVersion() const { return pendingUpdateVersion_; }
    bool isRunning() const { return isRunning_; }
    const std::optional<QString>& disabledReason() const { return disabledReason_; }
    bool automaticChecksEnabled() const;
    void setAutomaticChecksEnabled(bool on);
    std::optional<QString> updateMenuTitle() const;
    UpdateFramework* controller() const { return controller_.get(); }

    void setPendingUpdateVersion(std::optional<QString> version);

    // What QML reads.
    QDateTime lastUpdateCheckDateValue() const { return lastUpdateCheckDate_.value_or(QDateTime()); }
    QString lastCheckedText() const;
    bool hasPendingUpdate() const { return pendingUpdateVersion_.has_value(); }
    QString pendingUpdateVersionText() const { return pendingUpdateVersion_.value_or(QString()); }
    QString updateMenuTitleText() const { return updateMenuTitle().value_or(QString()); }
    bool hasDisabledReason() const { return disabledReason_.has_value(); }
    QString disabledReasonText() const { return disabledReason_.value_or(QString()); }

signals:
    // Any of the published values changed.
    void changed();
    void canCheckForUpdatesChanged();
    void lastUpdateCheckDateChanged();
    void pendingUpdateVersionChanged();
    void isRunningChanged();
    void disabledReasonChanged();
    void automaticChecksEnabledChanged();

private:
    void setCanCheck(bool value);
    void setLastCheck(std::optional<QDateTime> value);
    void setRunning(bool value);
    void setDisabledReason(std::optional<QString> value);

    bool canCheckForUpdates_ = false;
    std::optional<QDateTime> lastUpdateCheckDate_;
    std::optional<QString> pendingUpdateVersion_;
    bool isRunning_ = false;
    std::optional<QString> disabledReason_ = QStringLiteral("Updater not started.");
    std::unique_ptr<FeedURLDelegate> feedDelegate_;
    std::unique_ptr<GentleReminderDelegate> reminderDelegate_;
    std::unique_ptr<UpdateFramework> controller_;
};

// "Last checked: never", or "Last checked: " and the date with the abbreviated date and short
// time of the locale.
QString lastCheckedText(const std::optional<QDateTime>& date, const QLocale& locale);

}  // namespace tidewick::app
