#pragma once
// The update framework of this application: it reads the appcast feed over HTTPS on a schedule
// or when asked, compares the offered versions with the running one, downloads the chosen
// package, checks its Ed25519 signature before anything else touches it, and hands a verified
// package to the desktop's software installer. Nothing downloaded is ever run by us. Its window
// (a window around UpdatePanel.qml) shows an UpdateUserDriver.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/updates/update_fetch.h"
#include "app/updates/update_framework.h"

namespace tidewick {
class UserDefaults;
}

namespace tidewick::app {

class EngineBridge;

// Where a verified package goes: the desktop's handler for its type (a software installer),
// through the desktop's URL handler. Tests record.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    virtual void install(const std::filesystem::path& package) = 0;
};
std::shared_ptr<UpdateInstaller> desktopUpdateInstaller();

// What the framework's window shows and the two choices it offers.
class UpdateUserDriver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the updater")
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)

public:
    enum class State { idle, checking, upToDate, available, downloading, handedOver, failed };
    using QObject::QObject;

    QString state() const;
    State stateValue() const { return state_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    bool busy() const { return state_ == State::checking || state_ == State::downloading; }
    bool canInstall() const { return state_ == State::available; }

    // The window's buttons.
    Q_INVOKABLE void install() { if (canInstall()) emit installRequested(); }
    Q_INVOKABLE void dismiss() { emit dismissRequested(); }

    void show(State state, QString title, QString message);

signals:
    void changed();
    // The window should come up (or to the front).
    void presentRequested();
    void installRequested();
    void dismissRequested();

private:
    State state_ = State::idle;
    QString title_;
    QString message_;
};

struct AppcastUpdaterOptions {
    QByteArray publicKey;     // 32 bytes
    QString runningVersion;   // compared with the feed's versions
    // This build's package version: a downloaded package's own must be newer.
    QString runningPackageVersion;
    QString productName = QStringLiteral("Tidewick");
    UpdateFetchOptions fetch;
    // The whole check (the feed's download, redirects included).
    std::chrono::milliseconds checkTimeout = std::chrono::minutes(2);
    std::chrono::milliseconds checkInterval = std::chrono::hours(24);
    // The earliest a scheduled check runs after start.
    std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(1);
    UserDefaults* defaults = nullptr;  // the automatic-check switch and the last check date
    std::filesystem::path downloadFolder;
    std::shared_ptr<UpdateInstaller> installer;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

class AppcastUpdater final : public UpdateFramework {
    Q_OBJECT
public:
    AppcastUpdater(UpdaterDelegate& feed, UserDriverDelegate& reminders, AppcastUpdaterOptions options,
                   QObject* parent = nullptr);
    ~AppcastUpdater() override;

    // The backend of the application: the build's key and version, the standard defaults, the
    // cache folder, the desktop's installer.
    static UpdateFrameworkFactory factory(const QJsonObject& infoDictionary);

    bool startUpdater(QString* error) override;
    bool canCheckForUpdates() const override { return canCheck_; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck_; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    void checkForUpdates() override;

    UpdateUserDriver& driver() { return driver_; }
    // A check as the schedule runs it (tests call it instead of waiting).
    void checkInBackground();
    // Whether a scheduled check is waiting on its timer.
    bool scheduled() const { return timer_.isActive(); }
    // Why the last check or download failed ("" when it did not).
    const QString& lastError() const { return lastError_; }

private:
    void runCheck(bool userInitiated);
    void finishCheck(bool userInitiated, std::exception_ptr error, QByteArray feed);
    void download();
    void finishDownload(const UpdateItem& item, std::exception_ptr error,
                        const std::filesystem::path& partial, std::int64_t length);
    void endSession();
    void setCanCheck(bool value);
    void scheduleNext();
    void fail(const QString& message);

    UpdaterDelegate& feed_;
    UserDriverDelegate& reminders_;
    AppcastUpdaterOptions options_;
    std::unique_ptr<EngineBridge> bridge_;
    UpdateUserDriver driver_;
    QTimer timer_;
    bool started_ = false;
    bool canCheck_ = false;
    bool busy_ = false;
    std::optional<QDateTime> lastCheck_;
    QString lastError_;
    // The update of the open session: shown, or left pending by a gentle reminder.
    std::optional<UpdateItem> session_;
};

}  // namespace tidewick::app
