/*
 * Runs one browser link from start to end and keeps what the sheet shows in step with it. start()
 * picks an interface, builds an engine and a listener for it, and hears back through
 * serverStarted() and applySnapshot(); both drop results whose generation number belongs to an
 * earlier link. A set server_ means a link exists, and start() does nothing while it is set, so
 * restarts go through tearDown() first. Changes to options and files are kept here and passed on
 * to the engine when there is one. The functions at the end build the information line from plain
 * values.
 */
#include "app/browserlink/browser_link_controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/browserlink/link_options.h"
#include "app/core/engine_bridge.h"
#include "kit/browserlink/secrets.h"
#include "kit/foundations/pairing_code.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

namespace {

std::filesystem::path defaultDownloadsFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        return downloads.toStdString();
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString()) /
           "Downloads";
}

// Collects what waits for the user's answer, visitors and uploads in one set, so applySnapshot()
// can compare two snapshots and find new requests.
std::set<std::string> waitingIDs(const BrowserLinkSnapshot& snapshot) {
    std::set<std::string> ids;
    for (const auto& visitor : snapshot.visitors)
        if (visitor.access == BrowserLinkVisitor::Access::pending)
            ids.insert(visitor.id);
    for (const auto& batch : snapshot.uploads)
        if (batch.state.kind == BrowserLinkUploadBatch::State::Kind::waiting)
            ids.insert(batch.id);
    return ids;
}

}  // namespace

std::vector<std::filesystem::path> localFilePaths(const QStringList& urls) {
    std::vector<std::filesystem::path> paths;
    for (const auto& text : urls) {
        const QUrl url(text);
        if (url.isLocalFile())
            paths.emplace_back(url.toLocalFile().toStdString());
        else if (url.scheme().isEmpty() && text.startsWith(QLatin1Char('/')))
            paths.emplace_back(text.toStdString());
    }
    return paths;
}

std::function<std::filesystem::path()> BrowserLinkController::currentSaveFolder = defaultDownloadsFolder;
std::function<std::string()> BrowserLinkController::currentMacName = browserLinkComputerName;

// Built on first use and shared by every controller, so a member replaced through the returned
// reference changes for all of them.
BrowserLinkServices& BrowserLinkController::services() {
    static BrowserLinkServices shared = BrowserLinkServices::system();
    return shared;
}

BrowserLinkController::BrowserLinkController(BrowserLinkMode mode, const std::vector<std::filesystem::path>& files,
                                             QObject* parent)
    : QObject(parent), mode_(mode) {
    options_ = loadOptions(mode_, defaults());
    // A PIN exists even when the options don't require one, so that setRequirePIN(true) has a
    // value to switch on.
    pin_ = options_.pin ? *options_.pin : BrowserLinkSecrets::pin();
    receiveFolder_ = currentSaveFolder();
    if (mode_ == BrowserLinkMode::share)
        files_ = BrowserLinkFileCatalog::files(files);
}

// Covers a controller destroyed without stop(). After a tearDown() it does no more than set the
// flag again, since server_ is already null.
BrowserLinkController::~BrowserLinkController() {
    if (linkThumbnailsCancelled_)
        *linkThumbnailsCancelled_ = true;
    if (server_)
        server_->stop();
}

UserDefaults& BrowserLinkController::defaults() const { return services().defaults(); }

std::shared_ptr<BrowserLinkEngine> BrowserLinkController::engine() const {
    return server_ ? server_->engine() : nullptr;
}

// A link that is still starting has a server but no URL yet, so this follows the phase and not
// server_.
std::optional<std::string> BrowserLinkController::linkURL() const {
    if (phase_.kind == Phase::Kind::running)
        return phase_.url;
    return std::nullopt;
}

bool BrowserLinkController::hasActiveTransfers() const {
    return std::any_of(snapshot_.visitors.begin(), snapshot_.visitors.end(),
                       [](const auto& visitor) { return visitor.activeTransfers > 0; }) ||
           std::any_of(snapshot_.uploads.begin(), snapshot_.uploads.end(), [](const auto& batch) {
               return batch.state.kind == BrowserLinkUploadBatch::State::Kind::receiving;
           });
}

std::uint64_t BrowserLinkController::totalBytes() const {
    std::uint64_t total = 0;
    for (const auto& file : files_)
        total += file.size;
    return total;
}

void BrowserLinkController::publish() {
    // Raised before the signal, so bindings that read it while the signal runs see a new value.
    ++revision_;
    emit changed();
}

// The URL is part of the comparison, so running with a new address counts as a change, while
// setting the same phase again emits nothing.
void BrowserLinkController::setPhase(Phase phase) {
    if (phase_ == phase)
        return;
    phase_ = std::move(phase);
    publish();
}

void BrowserLinkController::activate() {
    // Cleared before start(), which returns at once while it is set.
    isStopped_ = false;
    if (!monitor_ && services().makePathMonitor) {
        QPointer<BrowserLinkController> self(this);
        // The monitor lives until stop(), across restarts of the link. Its report is passed on to
        // the main thread, and the pointer is checked there because the controller may be gone by
        // then.
        monitor_ = services().makePathMonitor([self] {
            EngineBridge::toMain(self, [self] {
                if (self)
                    self->pathChanged();
            });
        });
    }
    start();
}

void BrowserLinkController::start() {
    if (isStopped_ || server_)
        return;
    interfaces_ = services().interfaces();
    // Keeps the chosen interface as long as it is still listed; otherwise the first one listed
    // takes its place.
    if (interface_ && std::find(interfaces_.begin(), interfaces_.end(), *interface_) == interfaces_.end())
        interface_.reset();
    if (!interface_ && !interfaces_.empty())
        interface_ = interfaces_.front();
    publish();
    // Ends without a server. pathChanged() calls start() again once an interface appears.
    if (!interface_) {
        setPhase({Phase::Kind::noNetwork, {}});
        return;
    }
    setPhase({Phase::Kind::starting, {}});
    // Clears the last link's visitors, uploads and expiry, so they neither show on the new link
    // nor count as already waiting in applySnapshot().
    snapshot_ = {};
    emit snapshotChanged();
    receiveFolder_ = currentSaveFolder();
    publish();

    // Raised before the callbacks below capture it, so whatever an earlier link still reports no
    // longer matches.
    const std::uint64_t generation = ++generation_;
    // Each link gets its own flag. Setting the old one back to false would revive thumbnail jobs
    // that were cancelled with the previous link.
    linkThumbnailsCancelled_ = std::make_shared<std::atomic<bool>>(false);
    auto engine = BrowserLinkEngine::make(mode_, currentMacName(), files_, options_, receiveFolder_,
                                          BrowserLinkSecrets::token(BrowserLinkSecrets::tokenByteCount),
                                          services().makeQueue(), BrowserLinkEngine::uploadChunkSize, services().now);
    QPointer<BrowserLinkController> self(this);
    // The snapshot is copied into the task for the main thread, and the number travels with it, so
    // one that was queued before a restart is recognised when it arrives.
    engine->setOnChange([self, generation](const BrowserLinkSnapshot& snapshot) {
        EngineBridge::toMain(self, [self, generation, snapshot] {
            if (self)
                self->applySnapshot(snapshot, generation);
        });
    });
    // server_ was null on entry, but the signals above can run handlers that call start()
    // themselves. A listener made that way is stopped before it is replaced.
    if (server_)
        server_->stop();
    // Assigned before start() is called on it, because serverStarted() ignores a result while
    // server_ is null.
    server_ = services().makeListener(engine, *interface_);
    server_->start([self, generation](BrowserLinkListener::Result result) {
        if (self)
            self->serverStarted(result, generation);
    });
    if (mode_ == BrowserLinkMode::share)
        generateThumbnails(files_);
}

void BrowserLinkController::serverStarted(const BrowserLinkListener::Result& result, std::uint64_t generation) {
    // For example, the result of link 3 is dropped if newLink() has already made link 4.
    if (!server_ || generation != generation_)
        return;
    if (std::holds_alternative<std::error_code>(result)) {
        server_->stop();
        // Cleared so that a later start(), from tryAgain() or from a network change, is not turned
        // away.
        server_.reset();
        setPhase({Phase::Kind::failed, {}});
        return;
    }
    setPhase({Phase::Kind::running, std::get<std::string>(result)});
    // One token is held for each running link; tearDown() releases it. Without one the link runs
    // all the same.
    if (!activity_ && services().beginActivity)
        activity_ = services().beginActivity(mode_ == BrowserLinkMode::share
                                                 ? QStringLiteral("Sharing files by link")
                                                 : QStringLiteral("Receiving files by link"));
}

// Ends the link but leaves the phase, the chosen interface and the monitor as they are, so a
// start() can follow directly. Calling it without a link is harmless.
void BrowserLinkController::tearDown() {
    if (linkThumbnailsCancelled_)
        *linkThumbnailsCancelled_ = true;
    if (thumbnailTask_)
        thumbnailTask_->cancel();
    thumbnailTask_.reset();
    if (server_) {
        // server_ is emptied before the listener stops, so anything reported during stop() finds
        // no server and is ignored.
        auto stopping = std::move(server_);
        stopping->stop();
    }
    activity_.reset();
}

void BrowserLinkController::stop() {
    // Set first, so a network change already queued for the main thread cannot start the link
    // again. Only activate() clears it.
    isStopped_ = true;
    tearDown();
    monitor_.reset();
}

// A running link is left alone while its interface is still listed. If the interface is gone, the
// link moves to the first one left, or ends in noNetwork when there is none. Without a server, a
// link that had no network or failed is tried again as soon as any interface is listed.
void BrowserLinkController::pathChanged() {
    if (isStopped_)
        return;
    interfaces_ = services().interfaces();
    publish();
    if (interface_ && server_) {
        if (std::find(interfaces_.begin(), interfaces_.end(), *interface_) != interfaces_.end())
            return;
        tearDown();
        interface_.reset();
        start();
        return;
    }
    if (server_)
        return;
    if ((phase_.kind == Phase::Kind::noNetwork || phase_.kind == Phase::Kind::failed) && !interfaces_.empty())
        start();
}

void BrowserLinkController::newLink() {
    tearDown();
    // A new PIN is drawn even when none is required, so switching the requirement on later doesn't
    // bring back the old link's PIN.
    pin_ = BrowserLinkSecrets::pin();
    if (options_.pin)
        options_.pin = pin_;
    publish();
    start();
}

// Unlike newLink() this keeps the PIN, though start() still draws a new token for the engine.
void BrowserLinkController::tryAgain() {
    tearDown();
    start();
}

void BrowserLinkController::copyLink() {
    if (const auto url = linkURL(); url && services().copyText)
        services().copyText(QString::fromStdString(*url));
}

// All option setters end here. Equal options cause no signal, no save and no engine update; a real
// change is saved even without a link and reaches a running one without a restart.
void BrowserLinkController::changeOptions(BrowserLinkOptions options) {
    if (options == options_)
        return;
    options_ = std::move(options);
    publish();
    saveOptions(options_, mode_, defaults());
    if (server_)
        server_->engine()->update(options_);
}

void BrowserLinkController::setExpiry(BrowserLinkExpiry expiry) {
    auto options = options_;
    options.expiry = expiry;
    changeOptions(std::move(options));
}

void BrowserLinkController::setExpiry(const QString& expiry) {
    // Text that names no known expiry is ignored and the current choice stays.
    if (const auto value = fromRaw<BrowserLinkExpiry>(expiry.toStdString()))
        setExpiry(*value);
}

void BrowserLinkController::setRequirePIN(bool required) {
    auto options = options_;
    // Switching the requirement off clears only the option; pin_ stays, so switching it on again
    // brings back the same PIN.
    options.pin = required ? std::optional<std::string>(pin_) : std::nullopt;
    changeOptions(std::move(options));
}

void BrowserLinkController::setAskFirst(bool askFirst) {
    auto options = options_;
    options.askFirst = askFirst;
    changeOptions(std::move(options));
}

// Changing the interface ends the current link and starts a new one. start() reads the list
// afresh, so an interface that has vanished in the meantime gives way to the first one listed.
void BrowserLinkController::selectInterface(const BrowserLinkInterface& interface) {
    if (interface_ && *interface_ == interface)
        return;
    tearDown();
    interface_ = interface;
    publish();
    start();
}

void BrowserLinkController::selectInterface(const QString& id) {
    for (const auto& interface : interfaces_)
        if (QString::fromStdString(interface.id()) == id) {
            selectInterface(interface);
            // The loop must not go on: the call above can replace interfaces_ through start(),
            // which would leave its iterators invalid.
            return;
        }
}

// The IDs from before the change single out the files that are really new, so only those get
// thumbnails. Without a server the list is just kept, and the next start() hands all of it to the
// engine.
void BrowserLinkController::addFiles(const std::vector<std::filesystem::path>& urls) {
    std::set<std::string> before;
    for (const auto& file : files_)
        before.insert(file.id);
    files_ = BrowserLinkFileCatalog::appending(urls, files_);
    publish();
    if (!server_)
        return;
    server_->engine()->setFiles(files_);
    std::vector<BrowserLinkFile> added;
    for (const auto& file : files_)
        if (!before.contains(file.id))
            added.push_back(file);
    generateThumbnails(added);
}

void BrowserLinkController::addFiles(const QStringList& urls) { addFiles(localFilePaths(urls)); }

void BrowserLinkController::removeFile(const QString& id) {
    const auto removed = std::erase_if(files_, [&](const auto& file) { return file.id == id.toStdString(); });
    // An unknown ID changes nothing, so neither the sheet nor the engine is told.
    if (removed == 0)
        return;
    publish();
    if (server_)
        server_->engine()->setFiles(files_);
}

void BrowserLinkController::acceptUpload(const QString& id) {
    // Read again at each acceptance, as the save folder may have changed since the link started.
    // The engine gets the folder before the acceptance, so this upload already uses it.
    receiveFolder_ = currentSaveFolder();
    publish();
    if (!server_)
        return;
    server_->engine()->setReceiveFolder(receiveFolder_);
    server_->engine()->acceptUpload(id.toStdString());
}

void BrowserLinkController::showInFinder(const BrowserLinkUploadBatch& batch) {
    if (!services().reveal)
        return;
    // With no saved files to point at, the batch's folder is shown in their place.
    if (batch.savedFiles.empty() && batch.folder)
        services().reveal({*batch.folder});
    else
        services().reveal(batch.savedFiles);
}

void BrowserLinkController::showInFinder(const QString& batchID) {
    for (const auto& batch : snapshot_.uploads)
        if (batch.id == batchID.toStdString()) {
            showInFinder(batch);
            return;
        }
}

void BrowserLinkController::allowVisitor(const QString& id) {
    if (server_)
        server_->engine()->allow(id.toStdString());
}

void BrowserLinkController::blockVisitor(const QString& id) {
    if (server_)
        server_->engine()->block(id.toStdString());
}

void BrowserLinkController::declineUpload(const QString& id) {
    if (server_)
        server_->engine()->declineUpload(id.toStdString());
}

void BrowserLinkController::cancelUpload(const QString& id) {
    if (server_)
        server_->engine()->cancelUpload(id.toStdString());
}

void BrowserLinkController::applySnapshot(BrowserLinkSnapshot snapshot, std::uint64_t generation) {
    if (!server_ || generation != generation_)
        return;
    // Taken before snapshot_ is replaced below, as both sets are needed to see what is new.
    const auto before = waitingIDs(snapshot_);
    const auto after = waitingIDs(snapshot);
    snapshot_ = std::move(snapshot);
    // Both signals are needed: some properties listen to snapshotChanged and the rest, revision
    // among them, to changed.
    emit snapshotChanged();
    publish();
    // Going from {a} to {a, b} asks for attention because of b; going from {a, b} to {a} does not.
    // A request that keeps waiting through several snapshots therefore asks only once, and only
    // while the application is not active.
    const bool newlyWaiting =
        std::any_of(after.begin(), after.end(), [&](const auto& id) { return !before.contains(id); });
    if (newlyWaiting && services().applicationIsActive && !services().applicationIsActive() &&
        services().requestAttention)
        services().requestAttention();
}

void BrowserLinkController::generateThumbnails(const std::vector<BrowserLinkFile>& files) {
    auto engine = this->engine();
    if (!engine)
        return;
    // A weak reference, so a slow job doesn't keep the engine of an ended link alive; its
    // remaining pictures are dropped.
    std::weak_ptr<BrowserLinkEngine> target = engine;
    auto job = thumbnails_.start(
        files,
        [target](Bytes picture, std::string fileID) {
            if (auto live = target.lock())
                live->setThumbnail(std::move(picture), std::move(fileID));
        },
        linkThumbnailsCancelled_);
    // Only the newest job is remembered. Earlier ones of the same link are still reached through
    // the cancel flag they share.
    if (job)
        thumbnailTask_ = std::move(job);
}

QString BrowserLinkController::phaseText() const {
    switch (phase_.kind) {
        case Phase::Kind::starting:
            return QStringLiteral("starting");
        case Phase::Kind::noNetwork:
            return QStringLiteral("noNetwork");
        case Phase::Kind::failed:
            return QStringLiteral("failed");
        case Phase::Kind::running:
            return QStringLiteral("running");
    }
    return {};
}

// Each entry's id is the text that selectInterface() accepts to choose that interface.
QVariantList BrowserLinkController::interfaceList() const {
    QVariantList list;
    for (const auto& interface : interfaces_) {
        QVariantMap entry;
        entry[QStringLiteral("id")] = QString::fromStdString(interface.id());
        entry[QStringLiteral("name")] = QString::fromStdString(interface.name);
        entry[QStringLiteral("address")] = QString::fromStdString(interface.address);
        entry[QStringLiteral("netmask")] = QString::fromStdString(interface.netmask);
        list.push_back(entry);
    }
    return list;
}

// The caller passes the time, so the countdown can move on without any change in the controller.
QString BrowserLinkController::infoLine(double now) const {
    const Timestamp at{Seconds(now)};
    return linkInfoLine(linkInfoDetails(options_, pin_, mode_, snapshot_, linkURL().has_value()),
                        linkCountdownText(at, snapshot_, linkURL().has_value()));
}

// Tells whether infoLine() would have text, without needing the time: either there are details or
// a countdown is running.
bool BrowserLinkController::infoLineShown() const {
    // An expired link's countdown is over: the line would stay empty.
    return !linkInfoDetails(options_, pin_, mode_, snapshot_, linkURL().has_value()).isEmpty() ||
           (snapshot_.expiresAt.has_value() && !snapshot_.isExpired && linkURL().has_value());
}

QString linkInfoDetails(const BrowserLinkOptions& options, const std::string& pin, BrowserLinkMode mode,
                        const BrowserLinkSnapshot& snapshot, bool hasLink) {
    QStringList parts;
    if (options.pin) {
        // A PIN that parses is shown in the pairing code's own format, any other as it is.
        const auto code = PairingCode::parse(pin);
        parts << QCoreApplication::translate("BrowserLink", "PIN ") +
                     QString::fromStdString(code ? code->description() : pin);
    }
    // The phrase stands only while no end time is set; after that the countdown takes its place.
    // Ten minutes has no phrase of its own, so before its end time is known it adds nothing.
    if (!snapshot.expiresAt && !snapshot.isExpired && hasLink) {
        switch (options.expiry) {
            case BrowserLinkExpiry::once:
                parts << (mode == BrowserLinkMode::share
                              ? QCoreApplication::translate("BrowserLink", "Works for one download")
                              : QCoreApplication::translate("BrowserLink", "Works for one upload"));
                break;
            case BrowserLinkExpiry::untilClosed:
                parts << QCoreApplication::translate("BrowserLink", "Works until you close this");
                break;
            case BrowserLinkExpiry::tenMinutes:
                break;
        }
    }
    return parts.join(QStringLiteral("  \u00B7  "));
}

QString linkCountdownText(Timestamp now, const BrowserLinkSnapshot& snapshot, bool hasLink) {
    if (!snapshot.expiresAt || snapshot.isExpired || !hasLink)
        return {};
    // Rounded up, so 59.2 seconds left reads 1:00 and 0.3 reads 0:01. Anything at or below zero
    // becomes 0:00. Minutes don't roll over into hours: 3700 seconds read 61:40.
    double left = std::ceil((*snapshot.expiresAt - now).count());
    const auto seconds = left < 1 ? 0LL : static_cast<long long>(left);
    return QCoreApplication::translate("BrowserLink", "Expires in ") +
           QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

// The separator appears only between two non-empty parts, so a line with one part has no stray
// dot.
QString linkInfoLine(const QString& details, const QString& countdown) {
    if (details.isEmpty())
        return countdown;
    if (countdown.isEmpty())
        return details;
    return details + QStringLiteral("  \u00B7  ") + countdown;
}

}  // namespace tidewick::app
