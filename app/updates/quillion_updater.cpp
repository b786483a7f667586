/*
 * Wraps the update framework in one shared object that the rest of the application and QML can
 * watch. start() settles whether updates can run, builds the framework with its two delegates, and
 * mirrors the framework's state into properties that signal only real changes. Scheduled updates
 * the framework does not show itself come back through GentleReminderDelegate as a pending
 * version, which checkForUpdates() later opens. Until a framework exists, checks do nothing and
 * the automatic switch reads as off.
 */
#include "app/updates/quillion_updater.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <syslog.h>

#include "app/onboarding/about_info.h"
#include "app/updates/update_info.h"
#include "app/updates/update_setup.h"

namespace tidewick::app {

namespace {

class SystemUpdaterLog final : public UpdaterLog {
public:
    void write(Level level, const QString& message) override {
        // The identifier names the subsystem; the category leads the message.
        static const bool opened = [] {
            ::openlog("app.tidewick.updates", LOG_PID, LOG_USER);
            // The value is unimportant: initialising the static runs openlog once, at the first
            // message.
            return true;
        }();
        (void)opened;
        ::syslog(level == Level::error ? LOG_ERR : LOG_NOTICE, "updater: %s",
                 message.toUtf8().constData());
    }
};

}  // namespace

std::shared_ptr<UpdaterLog> systemUpdaterLog() {
    static const auto log = std::make_shared<SystemUpdaterLog>();
    return log;
}

bool GentleReminderDelegate::shouldShowScheduledUpdateItself(const UpdateItem&,
                                                             bool immediateFocus) const {
    // Without an owner or a policy callback the application counts as a regular one, so the
    // framework shows its own window and the update is not left unseen.
    const bool regular = owner_ && owner_->hasRegularActivationPolicy
                             ? owner_->hasRegularActivationPolicy()
                             : true;
    return regular || immediateFocus;
}

void GentleReminderDelegate::willHandleShowingUpdate(bool shownByFramework, const UpdateItem& item) {
    // Only an update the framework kept quiet about becomes pending; one already in its window
    // needs no hint.
    if (!owner_ || shownByFramework)
        return;
    owner_->setPendingUpdateVersion(item.displayVersion);
}

void GentleReminderDelegate::didReceiveUserAttention(const UpdateItem&) {
    // The hint goes as soon as the user looks, although the framework's session may still be open.
    if (owner_)
        owner_->setPendingUpdateVersion(std::nullopt);
}

void GentleReminderDelegate::willFinishUpdateSession() {
    if (owner_)
        owner_->setPendingUpdateVersion(std::nullopt);
}

QuillionUpdater::QuillionUpdater(QObject* parent) : QObject(parent) {}

QuillionUpdater::~QuillionUpdater() {
    // The framework goes before the delegates it was given.
    controller_.reset();
}

QuillionUpdater& QuillionUpdater::shared() {
    // The first call fixes the parent, so the application object has to exist by then if it is to
    // own the updater.
    static auto* updater = new QuillionUpdater(QCoreApplication::instance());
    return *updater;
}

QuillionUpdater* QuillionUpdater::create(QQmlEngine*, QJSEngine*) {
    auto* updater = &shared();
    // Without this the QML engine could take ownership of the shared object and delete it while
    // C++ code still uses it.
    QJSEngine::setObjectOwnership(updater, QJSEngine::CppOwnership);
    return updater;
}

QuillionUpdater& QuillionUpdater::start(const std::optional<QUrl>& feedURL) {
    auto& updater = shared();
    updater.start(feedURL, updaterInfoDictionary());
    return updater;
}

void QuillionUpdater::start(const std::optional<QUrl>& feedURL, const QJsonObject& info) {
    // A second start does nothing once a framework is held, even one that failed to start. A
    // disabled setup or a missing factory leaves controller_ empty, so a later call can try again.
    if (controller_)
        return;
    const auto setup = UpdaterSetup::resolve(info, feedURL);
    // Being disabled is an expected outcome, so it is logged at the normal level, unlike a failed
    // start below.
    if (setup.kind == UpdaterSetup::Kind::disabled) {
        setDisabledReason(setup.reason);
        if (log)
            log->write(UpdaterLog::Level::normal,
                       QStringLiteral("Auto-updates disabled: ") + setup.reason);
        return;
    }
    if (!frameworkFactory) {
        setDisabledReason(updateFrameworkName +
                          QStringLiteral(" failed to start: this build has no update framework."));
        return;
    }
    auto feed = std::make_unique<FeedURLDelegate>(setup.feedURL.toString(QUrl::FullyEncoded));
    auto reminder = std::make_unique<GentleReminderDelegate>(this);
    // The framework receives references to both delegates. Moving the unique_ptrs into the members
    // afterwards leaves the objects where they are, so the references stay valid.
    auto controller = frameworkFactory(*feed, *reminder);
    feedDelegate_ = std::move(feed);
    reminderDelegate_ = std::move(reminder);
    controller_ = std::move(controller);
    // A factory may also return nothing, which is reported just as if there were no factory.
    if (!controller_) {
        setDisabledReason(updateFrameworkName +
                          QStringLiteral(" failed to start: this build has no update framework."));
        return;
    }
    QString error;
    if (!controller_->startUpdater(&error)) {
        const QString message = updateFrameworkName + QStringLiteral(" failed to start: ") + error;
        setDisabledReason(message);
        if (log)
            log->write(UpdaterLog::Level::error, message);
        return;
    }
    setRunning(true);
    // Clears the reason a previous, unsuccessful call may have left.
    setDisabledReason(std::nullopt);
    auto* framework = controller_.get();
    // Read once by hand, because whatever changed inside startUpdater() came before the connection
    // below; AppcastUpdater, for one, turns checking on there without a signal.
    setCanCheck(framework->canCheckForUpdates());
    connect(framework, &UpdateFramework::canCheckForUpdatesChanged, this,
            [this, framework] { setCanCheck(framework->canCheckForUpdates()); });
    setLastCheck(framework->lastUpdateCheckDate());
    connect(framework, &UpdateFramework::lastUpdateCheckDateChanged, this,
            [this, framework] { setLastCheck(framework->lastUpdateCheckDate()); });
}

void QuillionUpdater::checkForUpdates() {
    if (!controller_)
        return;
    // A pending version lets the call through even when no new check can start, since the user
    // then wants the waiting update and not a check.
    if (!controller_->canCheckForUpdates() && !pendingUpdateVersion_)
        return;
    // Runs first, so the application has been activated by the time the framework shows its
    // window.
    if (activateApplication)
        activateApplication();
    controller_->checkForUpdates();
}

bool QuillionUpdater::automaticChecksEnabled() const {
    return controller_ ? controller_->automaticallyChecksForUpdates() : false;
}

void QuillionUpdater::setAutomaticChecksEnabled(bool on) {
    // Setting the current value again returns here, without a signal or a rescheduled check.
    if (!controller_ || controller_->automaticallyChecksForUpdates() == on)
        return;
    controller_->setAutomaticallyChecksForUpdates(on);
    emit automaticChecksEnabledChanged();
    emit changed();
}

std::optional<QString> QuillionUpdater::updateMenuTitle() const {
    if (!pendingUpdateVersion_)
        return std::nullopt;
    return updateAvailableTitle(*pendingUpdateVersion_);
}

QString QuillionUpdater::lastCheckedText() const {
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return app::lastCheckedText(lastUpdateCheckDate_, QLocale());
}

void QuillionUpdater::setPendingUpdateVersion(std::optional<QString> version) {
    if (pendingUpdateVersion_ == version)
        return;
    pendingUpdateVersion_ = std::move(version);
    emit pendingUpdateVersionChanged();
    emit changed();
}

void QuillionUpdater::setCanCheck(bool value) {
    // The old value comes back from the exchange, so nothing is emitted when it already matched.
    if (std::exchange(canCheckForUpdates_, value) == value)
        return;
    emit canCheckForUpdatesChanged();
    emit changed();
}

void QuillionUpdater::setLastCheck(std::optional<QDateTime> value) {
    if (lastUpdateCheckDate_ == value)
        return;
    lastUpdateCheckDate_ = std::move(value);
    emit lastUpdateCheckDateChanged();
    emit changed();
}

void QuillionUpdater::setRunning(bool value) {
    if (std::exchange(isRunning_, value) == value)
        return;
    emit isRunningChanged();
    emit changed();
}

void QuillionUpdater::setDisabledReason(std::optional<QString> value) {
    if (disabledReason_ == value)
        return;
    disabledReason_ = std::move(value);
    emit disabledReasonChanged();
    emit changed();
}

QString lastCheckedText(const std::optional<QDateTime>& date, const QLocale& locale) {
    // A missing date and an invalid one both read as never.
    if (!date || !date->isValid())
        return QStringLiteral("Last checked: never");
    // The abbreviated date: the locale's long date without the weekday, month names short.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    // Removes the weekday with its comma or full stop: "dddd, MMMM d, yyyy" becomes "MMMM d,
    // yyyy", and the next step makes that "MMM d, yyyy".
    dateFormat.remove(weekday);
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The shortened time: hours and minutes, no seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    // Takes the separator along with the seconds, so "HH:mm:ss" becomes "HH:mm"; a format without
    // seconds stays as it is.
    timeFormat.remove(seconds);
    const QDateTime local = date->toLocalTime();
    // Trimmed because a weekday at the end of the locale's format leaves its space behind.
    return QStringLiteral("Last checked: ") + locale.toString(local.date(), dateFormat.trimmed()) +
           QStringLiteral(" at ") + locale.toString(local.time(), timeFormat);
}

}  // namespace tidewick::app
