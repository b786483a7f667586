/*
 * Carries an update from the feed to the desktop's installer. A single-shot timer or the user
 * starts a check, and finishCheck opens a session when the feed offers something newer. The user
 * driver's signals then lead to the download or close the session, and finishDownload tests size,
 * signature and version before the package is renamed and handed over. busy_ spans each fetch, so
 * a check and a download cannot overlap, while session_ holds the offered item between the two.
 * startUpdater has to succeed before a check can begin.
 */
#include "app/updates/appcast_updater.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include "app/core/engine_bridge.h"
#include "app/updates/appcast.h"
#include "app/updates/update_setup.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

namespace {

const std::string automaticChecksKey = "updates.automaticChecks";
// Holds seconds since the epoch as a double: finishCheck divides milliseconds by 1000 to write it
// and startUpdater multiplies to read it, so the two have to change together.
const std::string lastCheckKey = "updates.lastCheckDate";

class DesktopUpdateInstaller final : public UpdateInstaller {
public:
    // The desktop opens the package with the handler of its type; we never run it.
    void install(const std::filesystem::path& package) override {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(package.string())));
    }
};

// A file name from the download address that cannot leave the folder or hide.
QString packageFileName(const QUrl& url) {
    QString name = url.fileName();
    // Slashes, spaces and whatever else lies outside the set become underscores, which leaves a
    // single path component: "my app.deb" ends as "my_app.deb".
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._+-]")), QStringLiteral("_"));
    // Only leading dots go: "..a.deb" becomes "a.deb", while ".." ends up empty and takes the
    // fallback name below.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("tidewick-update") : name;
}

// The package's signature checked over its bytes as they lie in the file: a package of any
// size is never copied into memory.
bool packageIsSigned(const QByteArray& publicKey, const std::filesystem::path& file,
                     const QString& signature) {
    QFile package(QString::fromStdString(file.string()));
    // An empty file counts as unsigned, just like one that cannot be opened or mapped.
    if (!package.open(QIODevice::ReadOnly) || package.size() <= 0)
        return false;
    uchar* mapped = package.map(0, package.size());
    if (!mapped)
        return false;
    // The byte array only points into the mapping and owns nothing, so the check has to finish,
    // and its result be kept, before the file is unmapped.
    const bool signedByKey = verifyUpdateSignature(
        publicKey, QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), package.size()),
        signature);
    package.unmap(mapped);
    return signedByKey;
}

}  // namespace

std::shared_ptr<UpdateInstaller> desktopUpdateInstaller() {
    return std::make_shared<DesktopUpdateInstaller>();
}

QString UpdateUserDriver::state() const {
    switch (state_) {
        case State::idle: return QStringLiteral("idle");
        case State::checking: return QStringLiteral("checking");
        case State::upToDate: return QStringLiteral("upToDate");
        case State::available: return QStringLiteral("available");
        case State::downloading: return QStringLiteral("downloading");
        case State::handedOver: return QStringLiteral("handedOver");
        case State::failed: return QStringLiteral("failed");
    }
    return {};
}

// The three fields are set before changed() goes out, so a listener never reads the new state with
// the old text. Going idle does not call up the window; any other state does, even when it repeats
// the current one.
void UpdateUserDriver::show(State state, QString title, QString message) {
    state_ = state;
    title_ = std::move(title);
    message_ = std::move(message);
    emit changed();
    if (state != State::idle)
        emit presentRequested();
}

AppcastUpdater::AppcastUpdater(UpdaterDelegate& feed, UserDriverDelegate& reminders,
                               AppcastUpdaterOptions options, QObject* parent)
    : UpdateFramework(parent),
      feed_(feed),
      reminders_(reminders),
      options_(std::move(options)),
      bridge_(std::make_unique<EngineBridge>(1)) {
    // One shot only: whatever ends or skips a check has to call scheduleNext(), or no further
    // check would come.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &AppcastUpdater::checkInBackground);
    // The driver knows nothing of sessions. Its button signals end here, and download() and
    // endSession() test session_ and busy_ for themselves.
    connect(&driver_, &UpdateUserDriver::installRequested, this, &AppcastUpdater::download);
    connect(&driver_, &UpdateUserDriver::dismissRequested, this, &AppcastUpdater::endSession);
}

// Defined here because the header only declares EngineBridge, and the unique_ptr needs the
// complete type to delete it.
AppcastUpdater::~AppcastUpdater() = default;

UpdateFrameworkFactory AppcastUpdater::factory(const QJsonObject& info) {
    // The dictionary is captured by value, so the factory can still be called after the caller's
    // object is gone.
    return [info](UpdaterDelegate& feed, UserDriverDelegate& reminders) {
        AppcastUpdaterOptions options;
        // A key that does not decode becomes an empty array. Building the updater still works;
        // startUpdater then refuses the key by its length.
        options.publicKey = decodeUpdatePublicKey(info.value(updatePublicKeyKey).toString())
                                .value_or(QByteArray());
        const auto build = info.value(QStringLiteral("CFBundleVersion"));
        const auto shortVersion = info.value(QStringLiteral("CFBundleShortVersionString"));
        // Two versions are kept. The build version, when it is a string, is compared with the
        // feed's items; the short version is compared with the one in the package's control data.
        // Without a build string both come from the short version, or "1.0".
        options.runningVersion = build.isString() ? build.toString()
                                                  : shortVersion.toString(QStringLiteral("1.0"));
        options.runningPackageVersion = shortVersion.toString(QStringLiteral("1.0"));
        options.defaults = &UserDefaults::standard();
        options.downloadFolder =
            (QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
             QStringLiteral("/Tidewick/Updates"))
                .toStdString();
        options.installer = desktopUpdateInstaller();
        return std::make_unique<AppcastUpdater>(feed, reminders, std::move(options));
    };
}

bool AppcastUpdater::startUpdater(QString* error) {
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // The key and the installer are tested before the disk is touched, and started_ is set only at
    // the end, so a failed start leaves both manual and scheduled checks off.
    if (options_.publicKey.size() != 32 || isPlaceholderKey(options_.publicKey))
        return failWith(QStringLiteral("the update signing key is a placeholder."));
    if (!options_.installer)
        return failWith(QStringLiteral("there is no software installer to hand updates to."));
    std::error_code made;
    std::filesystem::create_directories(options_.downloadFolder, made);
    if (made || !std::filesystem::is_directory(options_.downloadFolder))
        return failWith(QStringLiteral("the download folder %1 cannot be made.")
                            .arg(QString::fromStdString(options_.downloadFolder.string())));
    std::filesystem::permissions(options_.downloadFolder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, made);
    // Read before scheduleNext(), so the interval runs on across restarts. Without it each start
    // would look like a first one and check again after the short first delay.
    if (options_.defaults)
        if (auto stored = options_.defaults->get<double>(lastCheckKey))
            lastCheck_ = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*stored * 1000), Qt::UTC);
    started_ = true;
    // Set without a signal, so the caller has to read canCheckForUpdates() itself once the start
    // has succeeded.
    canCheck_ = true;
    scheduleNext();
    return true;
}

bool AppcastUpdater::automaticallyChecksForUpdates() const {
    if (!options_.defaults)
        return true;
    // Checks are on until they are switched off: a missing value reads as true, as does a missing
    // store above.
    return options_.defaults->get<bool>(automaticChecksKey).value_or(true);
}

void AppcastUpdater::setAutomaticallyChecksForUpdates(bool on) {
    if (options_.defaults)
        options_.defaults->set(automaticChecksKey, on);
    // Applies the switch at once: off stops a waiting timer, on sets it again counting from the
    // last check.
    scheduleNext();
}

void AppcastUpdater::scheduleNext() {
    timer_.stop();
    if (!started_ || !automaticallyChecksForUpdates())
        return;
    qint64 wait = 0;
    if (lastCheck_) {
        const qint64 due = lastCheck_->toMSecsSinceEpoch() + options_.checkInterval.count();
        wait = due - options_.now().toMSecsSinceEpoch();
    }
    // With the default options, a check 20 hours ago gives a wait of 4 hours. One three days ago
    // gives minus 48 hours, raised to one minute, as is the zero of a first run. If the clock was
    // set back and the last check lies 10 hours ahead, the 34 hours are cut to 24.
    wait = std::clamp<qint64>(wait, options_.firstCheckDelay.count(), options_.checkInterval.count());
    timer_.start(std::chrono::milliseconds(wait));
}

void AppcastUpdater::setCanCheck(bool value) {
    // std::exchange returns the old value, so the signal goes out only on a real change.
    if (std::exchange(canCheck_, value) != value)
        emit canCheckForUpdatesChanged();
}

void AppcastUpdater::checkForUpdates() {
    if (!started_)
        return;
    // An open session is offered again without reading the feed. This is also the way back after a
    // failed download, which leaves session_ set.
    if (session_ && !busy_) {
        // A gentle reminder left it waiting: the user has come for it now.
        driver_.show(UpdateUserDriver::State::available,
                     QStringLiteral("A new version of %1 is available").arg(options_.productName),
                     QStringLiteral("%1 %2 is available; you have %3. Install it now?")
                         .arg(options_.productName, session_->displayVersion, options_.runningVersion));
        // Lets the reminders drop their hint; session_ itself stays open, since the install button
        // still needs it.
        reminders_.didReceiveUserAttention(*session_);
        return;
    }
    runCheck(true);
}

void AppcastUpdater::checkInBackground() {
    if (started_)
        runCheck(false);
}

void AppcastUpdater::runCheck(bool userInitiated) {
    // A scheduled check never replaces an offer that is still open. The timer has run out by now,
    // so it is set again before leaving.
    if (busy_ || (!userInitiated && session_)) {
        scheduleNext();
        return;
    }
    busy_ = true;
    setCanCheck(false);
    if (userInitiated)
        driver_.show(UpdateUserDriver::State::checking, QStringLiteral("Checking for updates\u2026"),
                     QString());
    const QUrl feed(feed_.feedURLString(), QUrl::StrictMode);
    // A copy, so that the check's time limit does not also apply to package downloads, which use
    // options_.fetch as it stands.
    auto fetch = options_.fetch;
    fetch.totalTimeout = options_.checkTimeout;
    bridge_->start(this, fetchOverHTTPS(feed, fetch),
                   [this, userInitiated](std::exception_ptr error, QByteArray body) {
                       finishCheck(userInitiated, error, std::move(body));
                   });
}

void AppcastUpdater::finishCheck(bool userInitiated, std::exception_ptr error, QByteArray body) {
    busy_ = false;
    // Taken before the error is looked at, so a failed check counts as well: with automatic checks
    // on, an unreachable feed is tried again after a full interval, not at once.
    lastCheck_ = options_.now();
    if (options_.defaults)
        options_.defaults->set(lastCheckKey, static_cast<double>(lastCheck_->toMSecsSinceEpoch()) / 1000.0);
    emit lastUpdateCheckDateChanged();
    setCanCheck(true);
    scheduleNext();

    QString problem;
    std::optional<UpdateItem> found;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            problem = QString::fromStdString(failure.what());
        }
    } else {
        auto parsed = parseAppcast(body);
        if (auto* refused = std::get_if<AppcastError>(&parsed))
            problem = refused->message;
        else
            found = newestUpdate(std::get<std::vector<UpdateItem>>(parsed), options_.runningVersion);
    }
    lastError_.clear();
    if (!problem.isEmpty()) {
        lastError_ = problem;
        // A failed background check opens no window and is kept only in lastError_; the user sees
        // an error only after asking for the check.
        if (userInitiated)
            fail(problem);
        return;
    }
    if (!found) {
        if (userInitiated)
            driver_.show(UpdateUserDriver::State::upToDate, QStringLiteral("You're up to date!"),
                         QStringLiteral("%1 %2 is currently the newest version available.")
                             .arg(options_.productName, options_.runningVersion));
        return;
    }
    // Set before the driver and the reminders hear of the update, because download() does nothing
    // without it.
    session_ = found;
    // A check the user asked for shows its result. A scheduled one does too, unless the delegate
    // supports gentle reminders and declines the window; session_ then waits for
    // checkForUpdates().
    const bool showItself =
        userInitiated || !reminders_.supportsGentleScheduledUpdateReminders() ||
        reminders_.shouldShowScheduledUpdateItself(*found, false);
    if (showItself)
        driver_.show(UpdateUserDriver::State::available,
                     QStringLiteral("A new version of %1 is available").arg(options_.productName),
                     QStringLiteral("%1 %2 is available; you have %3. Install it now?")
                         .arg(options_.productName, found->displayVersion, options_.runningVersion));
    if (!userInitiated)
        reminders_.willHandleShowingUpdate(showItself, *found);
}

void AppcastUpdater::download() {
    if (!session_ || busy_)
        return;
    busy_ = true;
    setCanCheck(false);
    // The callback carries its own copy, so the finished file is tested against the item as it was
    // when the download began.
    const UpdateItem item = *session_;
    driver_.show(UpdateUserDriver::State::downloading,
                 QStringLiteral("Downloading %1 %2\u2026").arg(options_.productName, item.displayVersion),
                 QString());
    // Streamed under a hidden name the installer is never given; it takes the package's own
    // name only once it is verified.
    const auto partial = options_.downloadFolder / ("." + packageFileName(item.downloadURL).toStdString() + ".part");
    bridge_->start(this, downloadOverHTTPS(item.downloadURL, partial, options_.fetch),
                   [this, item, partial](std::exception_ptr error, std::int64_t length) {
                       finishDownload(item, error, partial, length);
                   });
}

void AppcastUpdater::finishDownload(const UpdateItem& item, std::exception_ptr error,
                                    const std::filesystem::path& partial, std::int64_t length) {
    // Cleared first, whatever the outcome, because checkForUpdates() offers the session again only
    // while nothing is busy.
    busy_ = false;
    setCanCheck(true);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            fail(QString::fromStdString(failure.what()));
        }
        return;
    }
    auto refuse = [this, &partial](const QString& message) {
        ::unlink(partial.c_str());
        fail(message);
    };
    // Only a positive length is compared; an item without one goes straight on to the signature.
    if (item.length > 0 && length != item.length) {
        refuse(QStringLiteral("The downloaded update has the wrong size and was deleted."));
        return;
    }
    // Has to stay ahead of debianPackageVersion(), which hands the file to dpkg-deb to be parsed.
    if (!packageIsSigned(options_.publicKey, partial, item.signature)) {
        refuse(QStringLiteral("The update is improperly signed and could not be verified. "
                              "It was deleted and nothing was installed."));
        return;
    }
    // The signature covers the package, not the feed's words about it: a feed could offer an
    // old, genuinely signed package as a new version. The package's own version decides.
    const auto version = debianPackageVersion(partial);
    // Both tests are needed. With 1.2 running, a signed 1.1 package displayed as 1.3 fails the
    // exact match, and one displayed honestly as 1.1 passes it but fails the comparison.
    if (!version || *version != item.displayVersion ||
        compareVersions(*version, options_.runningPackageVersion) <= 0) {
        refuse(QStringLiteral("The update's version is not the one offered, or not newer than "
                              "this one. It was deleted and nothing was installed."));
        return;
    }
    const auto file = options_.downloadFolder / packageFileName(item.downloadURL).toStdString();
    // Both names lie in the same folder, so this is a plain rename, and a file already there under
    // the final name is replaced.
    if (::rename(partial.c_str(), file.c_str()) != 0) {
        refuse(QStringLiteral("The update could not be saved in %1.")
                   .arg(QString::fromStdString(options_.downloadFolder.string())));
        return;
    }
    options_.installer->install(file);
    driver_.show(UpdateUserDriver::State::handedOver,
                 QStringLiteral("%1 %2 is ready to install").arg(options_.productName, item.displayVersion),
                 QStringLiteral("The update was verified and opened in your software installer."));
    // A completed hand-over ends the session; the failures above keep it, so the same item can be
    // tried again.
    session_.reset();
    reminders_.willFinishUpdateSession();
}

void AppcastUpdater::fail(const QString& message) {
    lastError_ = message;
    driver_.show(UpdateUserDriver::State::failed, QStringLiteral("Update Error!"), message);
}

void AppcastUpdater::endSession() {
    // Dismissing does not cancel a running check or download: its callback still arrives and shows
    // the outcome.
    if (busy_)
        return;
    // Noted before the reset, so the reminders hear of an end only when a session was open.
    const bool hadSession = session_.has_value();
    session_.reset();
    driver_.show(UpdateUserDriver::State::idle, QString(), QString());
    if (hadSession)
        reminders_.willFinishUpdateSession();
}

}  // namespace tidewick::app
