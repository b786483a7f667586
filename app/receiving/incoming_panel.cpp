/*
 * Shows the request queue's current item in a QML window and carries the user's answer back to the
 * queue. The queue drives it through three callbacks (show, close, front) that the host sets when
 * built and clears when destroyed, so the queue must outlive the host. Each show closes the
 * previous panel, builds a card for the item, wires the card's callbacks to the item's serial, and
 * only then creates the window around it. Answers go to the queue's finish() with that serial. The
 * install function at the end connects the host to the app model and the desktop's services.
 */
#include "app/receiving/incoming_panel.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "app/receiving/incoming_cards.h"
#include "app/receiving/incoming_images.h"

namespace tidewick::app {

// Needs both a verified sender and a known fingerprint: a fingerprint alone is not enough, and an
// item without a request never shows as trusted.
bool showsTrusted(const std::set<std::string>& trustedFingerprints, const IncomingItem& item) {
    return item.request && item.request->verification != SenderVerification::none &&
           trustedFingerprints.contains(item.sender.fingerprint);
}

IncomingPanelHost::IncomingPanelHost(QQmlEngine& engine, RequestQueue& queue, Options options,
                                     QObject* parent)
    : QObject(parent), engine_(engine), queue_(queue), options_(std::move(options)) {
    installIncomingImageProviders(engine_);
    // The callbacks are stored in the queue, outside this object's lifetime, so they hold a
    // guarded pointer rather than a bare this.
    QPointer<IncomingPanelHost> self(this);
    queue_.showPanel = [self](const IncomingItem& item) {
        if (self)
            self->show(item);
    };
    queue_.closePanel = [self] {
        if (self)
            self->close();
    };
    queue_.frontPanel = [self] {
        if (self)
            self->front();
    };
}

IncomingPanelHost::~IncomingPanelHost() {
    // Cleared first, so that nothing the queue does during the teardown below reaches this host.
    queue_.showPanel = nullptr;
    queue_.closePanel = nullptr;
    queue_.frontPanel = nullptr;
    // No event loop may run after this: the panel goes now, not later.
    delete panel_.data();
    delete card_.data();
}

bool IncomingPanelHost::isActive() const {
    // A supplied function takes the place of Qt's application state.
    if (options_.isActive)
        return options_.isActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void IncomingPanelHost::show(const IncomingItem& item) {
    close();
    // Copied, because the callbacks below run long after the item reference has ended.
    const auto serial = item.serial;
    const bool trusted =
        options_.trustedFingerprints && showsTrusted(options_.trustedFingerprints(), item);
    QPointer<IncomingPanelHost> self(this);
    QObject* card = nullptr;
    QString kind;
    if (auto message = item.message()) {
        // Only a text that came as a request has a deadline; the card words its dismiss button by
        // this.
        const auto expiresAt =
            item.request ? std::optional<Timestamp>(item.request->expiresAt) : std::nullopt;
        auto* text = new TextMessageCard(*message, item.sender, trusted, expiresAt, this);
        const bool isRequest = item.request.has_value();
        const auto seen = *message;
        text->onAccept = [self, serial, isRequest, seen] {
            if (!self)
                return;
            auto& queue = self->queue_;
            // Checked before noteText, so an answer to an item that is no longer current neither
            // notes the text nor finishes anything.
            const auto current = queue.currentItem();
            if (!current || current->serial != serial)
                return;
            if (isRequest) {
                if (queue.noteText)
                    queue.noteText(seen);
                queue.finish(serial, IncomingDecision::acceptAll(*current->request));
            } else {
                // An item without a request has nothing to accept; finishing it this way only
                // takes it off the queue.
                queue.finish(serial, IncomingDecision::decline());
            }
        };
        text->onDismiss = [self, serial] {
            if (self)
                self->queue_.finish(serial, IncomingDecision::decline());
        };
        text->copyText = options_.copyText;
        text->openUrl = options_.openUrl;
        text->armAfter(options_.armDelay);
        card = text;
        kind = QStringLiteral("text");
    } else {
        auto* request = new IncomingRequestCard(*item.request, trusted, this);
        request->onDecision = [self, serial](IncomingDecision decision) {
            if (self)
                self->queue_.finish(serial, std::move(decision));
        };
        auto chooser = options_.chooser;
        request->chooseFolder =
            [chooser](const QString& message,
                      std::function<void(std::optional<std::filesystem::path>)> done) {
                // done is called on every path, with no folder when there is no chooser or the
                // user cancels, so the card gets its answer either way.
                if (!chooser)
                    return done(std::nullopt);
                ChooserRequest ask;
                ask.title = message;
                ask.folders = true;
                ask.acceptLabel = QStringLiteral("Save Here");
                chooser->choose(ask, [done](ChooserAnswer answer) {
                    if (answer.paths.empty())
                        return done(std::nullopt);
                    done(answer.paths.front());
                });
            };
        request->armAfter(options_.armDelay);
        card = request;
        kind = QStringLiteral("request");
    }
    // Kept before the window is made: if that fails, the next close() or the destructor still
    // frees the card.
    card_ = card;

    // Found by its type name in the module, wherever the module keeps the file.
    QQmlComponent component(&engine_);
    component.setData("import Tidewick.App\nIncomingPanel {}\n",
                      QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/IncomingPanelScene.qml")));
    auto* object = component.createWithInitialProperties(
        {{QStringLiteral("card"), QVariant::fromValue(card)}, {QStringLiteral("kind"), kind}},
        engine_.rootContext());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        std::fprintf(stderr, "tidewick-app: incoming panel: %s\n",
                     component.errorString().toUtf8().constData());
        // The scene may have loaded with a root that is not a window; deleting null is harmless if
        // it did not load at all.
        delete object;
        return;
    }
    ++made_;
    panel_ = window;
    // Hidden while it is still this item's panel: Escape put it out of the way.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        // close() clears panel_ before it hides the window, so a panel closed by the host does not
        // count as put aside by the user.
        if (!visible && panel_ == window)
            queue_.putAside();
    });
    const bool active = isActive();
    // In the background the panel shows without taking the keyboard from the window in use.
    window->setFlag(Qt::WindowDoesNotAcceptFocus, !active);
    place();
    window->show();
    window->raise();
    // In the background the window only asks for attention; 0 keeps the alert up until the window
    // becomes active.
    if (active)
        window->requestActivate();
    else
        window->alert(0);
    const auto label = card->property("accessibleLabel").toString();
    // The title is set before the alert goes out, so the label is in place when assistive tools
    // look at the window.
    window->setTitle(label);
    QAccessibleEvent announcement(window, QAccessible::Alert);
    QAccessible::updateAccessibility(&announcement);
}

void IncomingPanelHost::place() {
    if (!panel_)
        return;
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        screen = screens.isEmpty() ? nullptr : screens.front();
    }
    if (!screen)
        return;
    const auto free = screen->availableGeometry();
    const auto frame = panel_->frameGeometry();
    // Top right corner, 16 pixels in from both edges. right() is the last pixel inside, hence the
    // 1: on a free area from 0 to 1919 with a 400 wide frame, x is 1920 - 400 - 16 = 1504.
    panel_->setPosition(free.right() + 1 - frame.width() - 16, free.top() + 16);
}

void IncomingPanelHost::close() {
    // Gone once the answering call has returned (a zero timer runs under any event loop,
    // nested or not); the window before its card.
    if (auto window = std::exchange(panel_, nullptr)) {
        // Hidden at once though deleted later, so the user sees it go right away.
        window->hide();
        QTimer::singleShot(0, window, [window] { delete window.data(); });
    }
    if (auto card = std::exchange(card_, nullptr))
        QTimer::singleShot(0, card, [card] { delete card.data(); });
}

void IncomingPanelHost::front() {
    if (!panel_)
        return;
    // show() sets this flag for a panel that appears in the background; while it stands, the
    // window could not take the keyboard.
    panel_->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
}

}  // namespace tidewick::app

namespace tidewick::app {

// Gives null when the model's queue is not a RequestQueue, and then nothing is set up. Otherwise
// the caller owns the host, and the panels last only as long as it does.
std::unique_ptr<IncomingPanelHost> installIncomingPanels(QQmlEngine& engine, AppModel& model,
                                                         QObject* parent) {
    auto* queue = dynamic_cast<RequestQueue*>(&model.requests());
    if (!queue)
        return nullptr;
    QPointer<AppModel> owner(&model);
    queue->noteText = [owner](const std::string& text) {
        if (owner)
            owner->noteTextSeenInPrompt(text);
    };
    IncomingPanelHost::Options options;
    // Asked anew for each panel, so changes in trust show from the next item on.
    options.trustedFingerprints = [owner] {
        return owner ? owner->trustedFingerprints() : std::set<std::string>{};
    };
    options.chooser = desktopFileChooser();
    // Shared because the callback is copied into each text card; the copies keep the service
    // alive.
    auto desktop = std::make_shared<SystemDesktopServices>();
    options.copyText = [desktop](const QString& text) { desktop->copyText(text); };
    options.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return std::make_unique<IncomingPanelHost>(engine, *queue, std::move(options), parent);
}

}  // namespace tidewick::app
