/*
 * Carries Quick Share transfers between the kit's service and the two windows that show them. The
 * service's callbacks are posted to the main thread, where the controller keeps the waiting
 * requests, the latest status by transfer id and the current send offer, and emits changed() for
 * the views to read the state again as plain maps. What the person does comes back through methods
 * that update that same state and call the service or the request. Advertising follows the switch
 * only once start() has run; before that the choice is merely kept.
 */
#include "app/quickshare/quick_share_controller.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QVariantList>

#include <cstdio>

#include "app/core/app_model.h"
#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"
#include "app/core/file_chooser.h"
#include "app/mainwindow/diruziz_rules.h"
#include "app/mainwindow/qr_code.h"
#include "app/mainwindow/transfer_hub_views.h"
#include "app/quickshare/quick_share_rules.h"
#include "app/settings/quick_share_folder.h"
#include "kit/common/runtime.h"
#include "kit/foundations/user_defaults.h"
#include "kit/quickshare/avahi_discovery.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

QString fromText(const std::string& text) { return QString::fromStdString(text); }

// The kit's service: its own threads, and a context on the main thread that its callbacks are
// posted to. The delivery strand hands them over in order, and the main thread's queue keeps it.
class KitQuickShare final : public QuickShareServicing {
public:
    KitQuickShare(std::string deviceName, std::function<fs::path()> folder, QSDiscovery discovery)
        : runtime_(2) {
        QuickShareService::Options options;
        options.executor = runtime_.executor();
        options.deliveryExecutor = asio::make_strand(runtime_.executor());
        options.discovery = std::move(discovery);
        service_ = QuickShareService::create(std::move(deviceName), std::move(folder), options);
    }
    ~KitQuickShare() override {
        // The service goes first, while the runtime it works on still runs. Stopping the runtime
        // here matters too: left to the members' reverse order, context_ would be destroyed before
        // runtime_, with worker threads still able to post to it.
        service_.reset();
        runtime_.stop();
    }
    void setCallbacks(Callbacks callbacks) override {
        QObject* context = &context_;
        // Turns a piece of work into a post to the main thread. The closures below hold copies of
        // this and of their own callback, so nothing refers to the `callbacks` argument after the
        // method returns.
        const auto toMain = [context](std::function<void()> work) {
            EngineBridge::toMain(context, std::move(work));
        };
        service_->setOnRequest([toMain, call = callbacks.onRequest](auto request) {
            toMain([call, request] { call(request); });
        });
        service_->setOnUpdate([toMain, call = callbacks.onUpdate](QuickShareTransferStatus status) {
            toMain([call, status = std::move(status)] { call(status); });
        });
        service_->setOnAdvertisingStateChange(
            [toMain, call = callbacks.onAdvertisingStateChange](QuickShareService::AdvertisingState state) {
                toMain([call, state = std::move(state)] { call(state); });
            });
    }
    void startAdvertising() override { service_->startAdvertising(); }
    void stopAdvertising() override { service_->stopAdvertising(); }
    QuickShareService::SendOffer prepareSend(const std::vector<fs::path>& files) override {
        return service_->prepareSend(files);
    }
    void cancel(const Uuid& transferID) override { service_->cancel(transferID); }
    void setDeviceName(const std::string& name) override { service_->setDeviceName(name); }

private:
    Runtime runtime_;
    QObject context_;
    std::shared_ptr<QuickShareService> service_;
};

// The incoming panel's card: its margin inside the window and its corner radius.
constexpr double hudMargin = 24;
constexpr double hudRadius = 28;

// No outcome gives an empty map, which the views get in place of text, tone and symbol.
QVariantMap outcomeMap(const std::optional<QuickShareOutcome>& outcome) {
    if (!outcome)
        return {};
    return {{QStringLiteral("text"), outcome->text},
            {QStringLiteral("tone"), toneName(outcome->tone)},
            {QStringLiteral("symbol"), toneSymbol(outcome->tone)}};
}

// What the progress row shows of a status.
QVariantMap progressMap(const QuickShareTransferStatus& status) {
    return {{QStringLiteral("fraction"), status.fractionCompleted()},
            {QStringLiteral("outgoing"), status.direction == QuickShareDirection::outgoing},
            {QStringLiteral("fileName"), status.currentFileName ? fromText(*status.currentFileName) : QString()},
            {QStringLiteral("byteProgress"), quickShareByteProgress(status)}};
}

}  // namespace

std::shared_ptr<QuickShareServicing> kitQuickShareService(std::string deviceName,
                                                          std::function<fs::path()> folder,
                                                          QSDiscovery discovery) {
    return std::make_shared<KitQuickShare>(std::move(deviceName), std::move(folder), std::move(discovery));
}

// MARK: Panels

QuickSharePanel::QuickSharePanel(QString title, Chrome chrome, QString windowType, QObject* parent)
    : QObject(parent), title_(std::move(title)), chrome_(chrome), windowType_(std::move(windowType)) {}

// Builds the window on the first call and reuses it while it exists, so a window that is open or
// put away simply comes back to the front; after close() a new one is built. Without an engine, or
// when the QML fails to load, shown_ is set but no window appears.
void QuickSharePanel::show(QObject* controller) {
    shown_ = true;
    if (!window_ && engine_) {
        QQmlComponent component(engine_);
        // The source is just an import and the type's name, for example "QuickShareSendWindow {}".
        // The address gives error messages and relative paths a base inside the module.
        component.setData(("import Tidewick.App\n" + windowType_ + " {}\n").toUtf8(),
                          QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/%1Scene.qml").arg(windowType_)));
        if (component.isError()) {
            std::fprintf(stderr, "tidewick-app: %s: %s\n", windowType_.toUtf8().constData(),
                         component.errorString().toUtf8().constData());
            return;
        }
        // Passed as an initial property, the controller is in place before the window's bindings
        // are first evaluated; set afterwards, they would start out reading from null.
        auto* object = component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller)}}, engine_->rootContext());
        auto* window = qobject_cast<QQuickWindow*>(object);
        // Null if creation failed or if the root object is no window. In the second case the
        // object belongs to nobody and has to be deleted here; deleting null does nothing.
        if (!window) {
            std::fprintf(stderr, "tidewick-app: %s: %s\n", windowType_.toUtf8().constData(),
                         component.errorString().toUtf8().constData());
            delete object;
            return;
        }
        window->setTitle(title_);
        window_ = window;
        if (chrome_ == Chrome::glassHUD && QGuiApplication::platformName() == QLatin1String("xcb")) {
            // X servers without a compositor draw clear pixels black: the window keeps only the
            // card's rounded shape.
            const auto shape = [window] {
                QPainterPath card;
                // The margin is taken off both sides: a window of 448 by 300 keeps a card at (24,
                // 24) of 400 by 252.
                card.addRoundedRect(QRectF(hudMargin, hudMargin, window->width() - 2 * hudMargin,
                                           window->height() - 2 * hudMargin),
                                    hudRadius, hudRadius);
                window->setMask(QRegion(card.toFillPolygon().toPolygon()));
            };
            // A mask is a fixed region and does not follow the window's size, so it is computed
            // again on each change. With the window as context, both connections end when it does,
            // and the captured pointer is not used after that.
            connect(window, &QWindow::widthChanged, window, shape);
            connect(window, &QWindow::heightChanged, window, shape);
            shape();
        }
        // The window manager's close, told by the close event the window receives.
        window->installEventFilter(this);
        // Centred on the screen it opens on.
        QTimer::singleShot(0, window, [window] {
            // Runs a turn of the loop later, after show() below, and takes the screen and size the
            // window has by then. With a free width of 0 to 1919 and a window 600 wide, the left
            // edge is 959 - 300 = 659.
            if (auto* screen = window->screen()) {
                const auto free = screen->availableGeometry();
                window->setPosition(free.center().x() - window->width() / 2,
                                    free.center().y() - window->height() / 2);
            }
        });
    }
    if (window_) {
        window_->show();
        window_->raise();
        window_->requestActivate();
    }
}

// Only watches: the event goes on to the window, which closes as usual, and the panel catches up
// afterwards.
bool QuickSharePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        QPointer<QuickSharePanel> self(this);
        // After the event: the window goes on a later turn of the loop.
        QTimer::singleShot(0, this, [self] {
            // shown_ is looked at again because close() may have run since the event. Two close
            // events in the same turn queue two of these, and the first clears the flag, so
            // onUserClose is called once.
            if (self && self->shown_)
                self->userClosed();
        });
    }
    return QObject::eventFilter(watched, event);
}

// The program's own way to close, which does not call onUserClose; callers that want its effect
// must bring it about themselves. Harmless when there is no window.
void QuickSharePanel::close() {
    shown_ = false;
    // Emptying window_ at once lets a show() before the deferred deletion build a fresh window
    // rather than reuse the one about to go.
    if (auto window = std::exchange(window_, nullptr)) {
        // From here on nothing the old window receives can be taken for the person closing it.
        window->removeEventFilter(this);
        window->hide();
        // Gone once the calling QML handler has returned.
        QTimer::singleShot(0, window, [window] { delete window.data(); });
    }
}

// Unlike close(), keeps the window and shown_, so the next show() brings back the same window with
// its state.
void QuickSharePanel::putAway() {
    if (window_)
        window_->hide();
}

// The panel is closed before the callback runs, so whatever the callback changes or emits finds
// the window already gone.
void QuickSharePanel::userClosed() {
    close();
    if (onUserClose)
        onUserClose();
}

// MARK: Controller

QuickShareController::QuickShareController(Dependencies dependencies, QObject* parent)
    : QuickShareControl(parent),
      deps_(std::move(dependencies)),
      incomingPanel_(QStringLiteral("Quick Share"), QuickSharePanel::Chrome::glassHUD,
                     QStringLiteral("QuickShareIncomingWindow"), this),
      sendPanel_(qsText("Send to Android"), QuickSharePanel::Chrome::window,
                 QStringLiteral("QuickShareSendWindow"), this) {
    // With no store, or nothing stored in it yet, isEnabled_ keeps its initial value.
    if (deps_.defaults) {
        if (auto stored = deps_.defaults->get<bool>(enabledKey))
            isEnabled_ = *stored;
    }
    deviceName_ = deps_.deviceName.isEmpty() ? computerName() : deps_.deviceName;
    if (!deps_.folder)
        deps_.folder = &QuickShareFolderBox::shared();
    // The service is given a way to ask for the folder, not a path, so a later setURL takes effect
    // without making the service anew. The closure holds the box alone and does not depend on the
    // controller's lifetime.
    auto* folder = deps_.folder;
    service_ = deps_.makeService(deviceName_.toStdString(), [folder] { return folder->url(); });
    // Callbacks are posted and may still be in the queue when the controller is destroyed; the
    // guarded pointer turns those into nothing.
    QPointer<QuickShareController> self(this);
    QuickShareServicing::Callbacks callbacks;
    callbacks.onRequest = [self](std::shared_ptr<QuickShareIncomingRequest> request) {
        if (self)
            self->onRequest(std::move(request));
    };
    callbacks.onUpdate = [self](QuickShareTransferStatus status) {
        if (self)
            self->onUpdate(std::move(status));
    };
    callbacks.onAdvertisingStateChange = [self](QuickShareService::AdvertisingState state) {
        using Kind = QuickShareService::AdvertisingState::Kind;
        if (!self)
            return;
        // After a failure the service tries again every few seconds: the failure stays shown
        // until advertising comes on, rather than the footer flickering with every attempt
        // (and every view of the switch being redone while nothing changed).
        const auto& shown = self->advertisingState_;
        // So failed, starting, and the same failure again emit nothing, while on, off or a
        // different failure gets through at once.
        if (state == shown || (state.kind == Kind::starting && shown.kind == Kind::failed))
            return;
        self->advertisingState_ = std::move(state);
        emit self->changed();
    };
    // Set before start() can turn advertising on, so the first state change already has somewhere
    // to go.
    service_->setCallbacks(std::move(callbacks));
    incomingPanel_.onUserClose = [self] {
        if (self)
            self->declineAllRequests();
    };
    sendPanel_.onUserClose = [self] {
        if (self)
            self->cancelSend();
    };
}

QuickShareController::~QuickShareController() {
    // Closed this way the panels do not call back, so no request is declined and no send cancelled
    // from inside the destructor.
    incomingPanel_.close();
    sendPanel_.close();
}

QuickShareController& QuickShareController::shared() {
    // Made on first use and not deleted, so at exit its windows and service are not torn down by
    // static destruction after the Qt application has gone. The first call belongs on the main
    // thread, as the object and its panels live on the thread that makes them.
    static auto* controller = [] {
        Dependencies deps;
        deps.defaults = &UserDefaults::standard();
        deps.folder = &QuickShareFolderBox::shared();
        deps.makeService = [](std::string name, std::function<fs::path()> folder) {
            return kitQuickShareService(std::move(name), std::move(folder), avahiDiscovery());
        };
        deps.chooser = desktopFileChooser();
        deps.desktop = std::make_shared<SystemDesktopServices>();
        deps.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        return new QuickShareController(std::move(deps));
    }();
    return *controller;
}

void QuickShareController::setEngine(QQmlEngine* engine) {
    incomingPanel_.setEngine(engine);
    sendPanel_.setEngine(engine);
}

QString QuickShareController::advertising() const {
    using Kind = QuickShareService::AdvertisingState::Kind;
    switch (advertisingState_.kind) {
        case Kind::on:
            return QStringLiteral("on");
        case Kind::starting:
            return QStringLiteral("starting");
        case Kind::failed:
            return QStringLiteral("failed");
        case Kind::off:
            break;
    }
    return QStringLiteral("off");
}

void QuickShareController::setEnabled(bool on) {
    if (on == isEnabled_)
        return;
    isEnabled_ = on;
    if (deps_.defaults) {
        // A failed write is only logged: the switch still takes effect for this run.
        if (auto failure = deps_.defaults->set(enabledKey, on))
            std::fprintf(stderr, "tidewick-app: could not store %s: %s\n", enabledKey, failure->c_str());
    }
    // Before start() the service is left alone; start() reads isEnabled_ and passes the choice on.
    if (started_) {
        if (on)
            service_->startAdvertising();
        else
            service_->stopAdvertising();
    }
    emit changed();
}

void QuickShareController::setDeviceName(const QString& name) {
    // An empty name keeps the current one. The check for an equal name matters because
    // installQuickShare calls this on every change of the model, whatever changed, and the service
    // should not be renamed each time.
    if (name.isEmpty() || name == deviceName_)
        return;
    deviceName_ = name;
    service_->setDeviceName(name.toStdString());
    emit changed();
}

void QuickShareController::start(const fs::path& receiveFolder) {
    // Set ahead of the started_ check, so a repeated call still moves the folder, and ahead of
    // advertising, so the folder is known before a phone can send anything.
    deps_.folder->setURL(receiveFolder);
    if (started_)
        return;
    started_ = true;
    if (isEnabled_)
        service_->startAdvertising();
    else
        service_->stopAdvertising();
}

void QuickShareController::setReceiveFolder(const std::optional<fs::path>& folder) {
    deps_.folder->setURL(folder.value_or(ReceiveSettings::defaultSaveFolder()));
}

void QuickShareController::chooseFilesToSend() {
    if (!deps_.chooser)
        return;
    ChooserRequest request;
    request.title = qsText("Choose files to send to an Android phone.");
    request.multiple = true;
    request.acceptLabel = qsText("Send");
    QPointer<QuickShareController> self(this);
    // The answer may come long after this returns, hence the guarded pointer and the copy of the
    // request, which the alert's text is made from. An error is shown to the person; an answer
    // with neither error nor paths changes nothing.
    deps_.chooser->choose(request, [self, request](ChooserAnswer answer) {
        if (!self)
            return;
        if (!answer.error.isEmpty()) {
            if (self->deps_.desktop)
                self->deps_.desktop->alert(chooserMissingText(request), answer.error);
            return;
        }
        if (!answer.paths.empty())
            self->send(answer.paths);
    });
}

void QuickShareController::send(const std::vector<fs::path>& files) {
    // Folders are told by their path form alone ("…/"); nothing is looked up on disk here.
    std::vector<fs::path> kept;
    // "/home/photo.jpg" is kept and "/home/album/" dropped, as its filename part is empty;
    // "/home/album" without the slash passes. If nothing is left, an earlier send stays as it was.
    for (const auto& file : files)
        if (!file.empty() && file.has_filename())
            kept.push_back(file);
    if (kept.empty())
        return;
    // The panel follows a single offer, so the earlier one is cancelled before its id is
    // overwritten; afterwards nothing here could reach it.
    if (sendOffer_)
        service_->cancel(sendOffer_->id);
    // Stored before prepareSend, which may throw, so the list is there after a failed attempt too.
    lastSendFiles_ = kept;
    // Leaves exactly one of sendOffer_ and sendError_ set, which is what the panel then shows: the
    // offer or the reason there is none.
    try {
        sendOffer_ = service_->prepareSend(kept);
        sendError_.reset();
    } catch (const std::exception& error) {
        sendOffer_.reset();
        sendError_ = QString::fromUtf8(error.what());
    }
    emit changed();
    sendPanel_.show(this);
}

std::optional<QuickShareTransferStatus> QuickShareController::sendStatus() const {
    // Empty in two cases: there is no offer, or the service has not reported on it yet. sendView
    // and cancelSend treat the second as a send still waiting to begin.
    if (!sendOffer_)
        return std::nullopt;
    const auto found = transfers_.find(sendOffer_->id);
    if (found == transfers_.end())
        return std::nullopt;
    return found->second;
}

void QuickShareController::cancelSend() {
    if (sendOffer_) {
        const auto status = sendStatus();
        // An offer without a status has not been reported on but is still open, so it is cancelled
        // as well; a transfer that has ended is left alone.
        if (!status || isUnderWay(status->phase))
            service_->cancel(sendOffer_->id);
    }
    sendOffer_.reset();
    sendError_.reset();
    emit changed();
}

void QuickShareController::closeSendPanel() {
    sendPanel_.close();
    // Closing by program does not reach onUserClose, so the send is cancelled explicitly;
    // otherwise it would carry on without a window.
    cancelSend();
}

void QuickShareController::declineAllRequests() {
    // The list is emptied before any request is declined, so the loop runs over its own copy
    // whatever declining sets off. A transfer already accepted is not cancelled, only no longer
    // followed.
    auto taken = std::exchange(requests_, {});
    for (const auto& request : taken)
        request->decline();
    focusedIncomingID_.reset();
    emit changed();
}

void QuickShareController::closeIncomingPanelIfIdle() {
    // A followed transfer counts as busy even after it has ended, which keeps its result on the
    // panel until finishIncoming drops the focus.
    if (requests_.empty() && !focusedIncomingID_)
        incomingPanel_.close();
}

void QuickShareController::putIncomingPanelAway() {
    incomingPanel_.putAway();
    emit changed();  // the tray lists what the panel held
}

bool QuickShareController::showWaitingIncoming() {
    // False tells the caller that there was nothing to bring back and no window was shown.
    if (requests_.empty() && !focusedIncomingID_)
        return false;
    incomingPanel_.show(this);
    emit changed();
    return true;
}

std::optional<WaitingIncoming> QuickShareController::waitingIncoming() const {
    // Requests come before a followed transfer, being the ones that need an answer. With three
    // waiting, the title is the first one's and the text counts the other two.
    if (!requests_.empty())
        return WaitingIncoming{quickShareWaitingTitle(*requests_.front()),
                               moreWaitingText(static_cast<std::int64_t>(requests_.size()) - 1)};
    // A followed transfer is on the panel while it shows; listed only once it is put away.
    if (!focusedIncomingID_ || !incomingPanel_.isPutAway())
        return std::nullopt;
    const auto found = transfers_.find(*focusedIncomingID_);
    if (found == transfers_.end())
        return std::nullopt;
    return WaitingIncoming{quickShareFollowedTitle(found->second), {}};
}

void QuickShareController::onRequest(std::shared_ptr<QuickShareIncomingRequest> request) {
    // Joins the end of the list, so a request already on the panel stays there until it is
    // settled. The list is filled before show(), which also brings back a panel that was put away.
    requests_.push_back(std::move(request));
    emit changed();
    incomingPanel_.show(this);
}

void QuickShareController::onUpdate(QuickShareTransferStatus status) {
    // Id, phase and direction are read first because the status is moved into the map below.
    const auto id = status.id;
    const bool awaiting = status.phase.kind == QuickShareTransferPhase::Kind::awaitingAcceptance;
    const bool incoming = status.direction == QuickShareDirection::incoming;
    transfers_.insert_or_assign(id, std::move(status));
    // Any other phase means the request is settled, perhaps without an answer given here, so it
    // must not stay on offer. Only the incoming side can leave the incoming panel idle, hence the
    // check further down.
    if (!awaiting)
        removeRequests(id);
    emit changed();
    if (incoming)
        closeIncomingPanelIfIdle();
}

void QuickShareController::removeRequests(const Uuid& id) {
    std::erase_if(requests_, [&](const auto& request) { return request->id == id; });
}

// The views know requests by the text of their id. Null means that the request has gone, for
// instance through an update that came before the click, and callers then do nothing.
std::shared_ptr<QuickShareIncomingRequest> QuickShareController::request(const QString& id) const {
    for (const auto& request : requests_)
        if (fromText(request->id.toString()) == id)
            return request;
    return nullptr;
}

void QuickShareController::acceptRequest(const QString& id) {
    auto taken = request(id);
    if (!taken)
        return;
    // `taken` keeps the request alive once the list lets go of it. The focus is set before
    // accept(), so that an update which follows finds a followed transfer and does not close the
    // panel as idle.
    removeRequests(taken->id);
    focusedIncomingID_ = taken->id;
    taken->accept();
    emit changed();
}

void QuickShareController::declineRequest(const QString& id) {
    auto taken = request(id);
    if (!taken)
        return;
    removeRequests(taken->id);
    taken->decline();
    emit changed();
    // The panel stays if another request waits or a transfer is followed.
    closeIncomingPanelIfIdle();
}

void QuickShareController::cancelIncoming(const QString& id) {
    // Text that is not an id is ignored. The focus stays, so the outcome arrives through onUpdate
    // and is shown like any other.
    if (auto parsed = Uuid::parse(id.toStdString()))
        service_->cancel(*parsed);
}

void QuickShareController::finishIncoming() {
    // Only the focus goes; the status remains in transfers_, where showSavedFiles can still find
    // its files.
    focusedIncomingID_.reset();
    emit changed();
    closeIncomingPanelIfIdle();
}

void QuickShareController::showSavedFiles(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (!parsed || !deps_.desktop)
        return;
    if (const auto found = transfers_.find(*parsed); found != transfers_.end() && !found->second.savedFiles.empty())
        deps_.desktop->reveal(found->second.savedFiles);
}

void QuickShareController::openText(const QString& content) {
    // openableLink decides what counts as a link; text without one is left unopened.
    if (auto link = openableLink(content); link && deps_.openURL)
        deps_.openURL(QUrl(*link));
}

void QuickShareController::copyText(const QString& content) {
    if (deps_.desktop)
        deps_.desktop->copyText(content);
}

// MARK: What the views show

QVariantMap QuickShareController::incoming() const {
    QVariantMap shown;
    // Shows one of three things, in this order: the oldest waiting request, the followed transfer,
    // or "empty". A request that arrives during a transfer therefore takes the panel until it is
    // answered.
    if (!requests_.empty()) {
        const auto& head = *requests_.front();
        QVariantList rows;
        const auto all = quickShareItemRows(head);
        // Rows stop at shownItemRows, while "more" below is given the full count to word the
        // remainder from.
        for (std::size_t i = 0; i < all.size() && i < shownItemRows; ++i)
            rows.append(QVariantMap{{QStringLiteral("id"), all[i].id},
                                    {QStringLiteral("symbol"), all[i].symbol},
                                    {QStringLiteral("name"), all[i].name},
                                    {QStringLiteral("size"), all[i].size}});
        const auto pin = fromText(head.pin);
        shown[QStringLiteral("display")] = QStringLiteral("request");
        shown[QStringLiteral("request")] = QVariantMap{
            {QStringLiteral("id"), fromText(head.id.toString())},
            {QStringLiteral("name"), fromText(head.senderName)},
            {QStringLiteral("symbol"), deviceSymbol(head.deviceType)},
            {QStringLiteral("detail"), quickShareRequestSummary(head.files, head.texts)},
            {QStringLiteral("pin"), pin},
            {QStringLiteral("pinLabel"), pinAccessibleLabel(pin)},
            {QStringLiteral("waiting"), moreWaitingText(static_cast<std::int64_t>(requests_.size()) - 1)},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("more"), moreItemsText(all.size())}};
        return shown;
    }
    // No focus and a focus without a status yet both end up as end(), so the one check below
    // covers them.
    const auto found = focusedIncomingID_ ? transfers_.find(*focusedIncomingID_) : transfers_.end();
    if (found == transfers_.end()) {
        shown[QStringLiteral("display")] = QStringLiteral("empty");
        return shown;
    }
    const auto& status = found->second;
    const auto outcome = quickShareOutcome(status);
    const bool completed = status.phase.kind == QuickShareTransferPhase::Kind::completed;
    QVariantList texts;
    // Texts are listed only after completion. The dereference of `content` relies on
    // shownReceivedTexts returning just those that have some.
    if (completed) {
        for (const auto& text : shownReceivedTexts(status))
            texts.append(QVariantMap{{QStringLiteral("id"), QString::number(text.id)},
                                     {QStringLiteral("symbol"), textSymbol(text.kind)},
                                     {QStringLiteral("content"), fromText(*text.content)},
                                     {QStringLiteral("isLink"), text.kind == QuickShareText::Kind::url}});
    }
    auto transfer = progressMap(status);
    transfer[QStringLiteral("id")] = fromText(status.id.toString());
    transfer[QStringLiteral("name")] = fromText(status.peerName);
    transfer[QStringLiteral("symbol")] = deviceSymbol(status.deviceType);
    transfer[QStringLiteral("detail")] = itemCountText(status.fileCount);
    transfer[QStringLiteral("running")] = isUnderWay(status.phase);
    transfer[QStringLiteral("outcome")] = outcomeMap(outcome);
    transfer[QStringLiteral("texts")] = texts;
    transfer[QStringLiteral("canShowFiles")] = completed && !status.savedFiles.empty();
    shown[QStringLiteral("display")] = QStringLiteral("transfer");
    shown[QStringLiteral("transfer")] = transfer;
    return shown;
}

QVariantMap QuickShareController::sendView() const {
    const auto status = sendStatus();
    const auto screen = quickShareSendScreen(sendError_, sendOffer_, status);
    QVariantMap shown{{QStringLiteral("content"), sendContentName(screen.content)},
                      {QStringLiteral("text"), screen.text},
                      {QStringLiteral("outcome"), outcomeMap(screen.outcome)},
                      {QStringLiteral("cancel"), screen.cancel},
                      {QStringLiteral("tryAgain"), screen.tryAgain},
                      {QStringLiteral("done"), screen.done}};
    // The map grows with the send: the code's keys need an offer, and the peer's keys further down
    // need a first status. Until then they are absent rather than empty.
    if (sendOffer_) {
        const auto url = fromText(sendOffer_->qrCodeURL);
        shown[QStringLiteral("qrText")] = url;
        // Encoded here merely to learn whether the address can be drawn as a code; the result is
        // dropped.
        shown[QStringLiteral("qrAvailable")] = !encodeQRCode(url).isNull();
    }
    if (status) {
        const auto pin = fromText(status->pin.value_or(std::string()));
        shown[QStringLiteral("pin")] = pin;
        shown[QStringLiteral("pinLabel")] = pinAccessibleLabel(pin);
        shown[QStringLiteral("name")] = quickSharePeerLabel(*status);
        shown[QStringLiteral("symbol")] = deviceSymbol(status->deviceType);
        shown[QStringLiteral("detail")] = fileCountText(status->fileCount);
        shown[QStringLiteral("files")] = fileCountText(status->fileCount) + QStringLiteral(" \u00B7 ") +
                                         fromText(QuickShareFormatting::bytes(status->totalBytes));
        shown[QStringLiteral("progress")] = progressMap(*status);
    }
    return shown;
}

QVariantMap QuickShareController::footer() const {
    const auto shown = quickShareFooter(isEnabled_, advertisingState_, deviceName_);
    if (!shown)
        return {};
    return {{QStringLiteral("text"), shown->text}, {QStringLiteral("warning"), shown->warning}};
}

// MARK: The running application

void installQuickShare(QQmlEngine& engine, const fs::path& receiveFolder, AppModel& model) {
    auto& controller = QuickShareController::shared();
    // Phones are shown the name every other device sees, from the first announcement on.
    const auto followAlias = [&controller, &model] {
        controller.setDeviceName(QString::fromStdString(model.alias()));
    };
    followAlias();
    // With both objects named in the connection, it ends when either is destroyed, so the captured
    // model is not used after its life.
    QObject::connect(&model, &AppModel::changed, &controller, followAlias);
    controller.setEngine(&engine);
    // The controller has no parent, so without this the QML engine could take it for its own and
    // delete it in garbage collection.
    QJSEngine::setObjectOwnership(&controller, QJSEngine::CppOwnership);
    engine.rootContext()->setContextProperty(QStringLiteral("quickShare"), &controller);
    // Changed on a copy and set back whole, so the hub's other services stay as they were.
    auto services = HubActions::shared().services();
    // The hub holds the application's controller without owning it.
    services.quickShare = std::shared_ptr<QuickShareControl>(&controller, [](QuickShareControl*) {});
    HubActions::shared().setServices(std::move(services));
    // Last, because a request may arrive as soon as advertising is on, and its panel needs the
    // engine set above.
    controller.start(receiveFolder);
}

}  // namespace tidewick::app
