#pragma once
// The software-update framework as the application drives it: an updater that checks a feed,
// downloads and hands over signed updates and shows its own windows, told by two delegates of
// the application which feed to read and how to announce updates that scheduled checks find.
// QuillionUpdater is its only user; the backend is AppcastUpdater (appcast_updater.h).

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tidewick::app {

// One update of the feed.
struct UpdateItem {
    QString version;         // compared with the running build
    QString displayVersion;  // what people read
    QString title;
    QUrl downloadURL;
    qint64 length = 0;  // 0: not given
    QString signature;  // base64 Ed25519 signature of the whole package
    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// Answers which feed address the updater reads, each time it is asked.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual QString feedURLString() const = 0;
};

// Takes over the announcement of updates that scheduled checks find.
class UserDriverDelegate {
public:
    virtual ~UserDriverDelegate() = default;
    virtual bool supportsGentleScheduledUpdateReminders() const = 0;
    // Whether the framework shows a scheduled update in its own window.
    virtual bool shouldShowScheduledUpdateItself(const UpdateItem& item, bool immediateFocus) const = 0;
    virtual void willHandleShowingUpdate(bool shownByFramework, const UpdateItem& item) = 0;
    virtual void didReceiveUserAttention(const UpdateItem& item) = 0;
    virtual void willFinishUpdateSession() = 0;
};

// The framework's updater. Created not started; everything on the main thread.
class UpdateFramework : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False with a readable description when it cannot run.
    virtual bool startUpdater(QString* error) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // A check the user asked for, in the framework's own window; a pending update left by a
    // gentle reminder is shown instead.
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged();
    void lastUpdateCheckDateChanged();
};

// Makes the framework's updater with the application's two delegates (which outlive it).
using UpdateFrameworkFactory = std::function<std::unique_ptr<UpdateFramework>(
    UpdaterDelegate& updaterDelegate, UserDriverDelegate& userDriverDelegate)>;

}  // namespace tidewick::app
