/*
 * Works out which ways of moving files to or from another kind of device can be offered, and
 * controls the popover that shows them. The catalogue maps a direction, a device kind and the
 * state of Quick Share to an ordered list of methods, which go to QML as maps. The hub holds the
 * choice now presented and the last one used, which fills in whatever a caller leaves out. QML
 * calls overloads that take strings, which parse them and forward to the typed ones. Timers, the
 * main window, the clipboard and link opening are reached through the options, so other
 * implementations can be passed in.
 */
#include "app/mainwindow/transfer_hub.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>

#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"
#include "app/core/window_coordinator.h"

namespace tidewick::app {

namespace {

// The names by which QML and this code exchange directions. rawValue writes them and fromRaw at
// the end of the file reads them, both from this table.
constexpr RawTable<HubDirection, 2> kDirections{
    {{HubDirection::send, "send"}, {HubDirection::receive, "receive"}}};

using ActionKind = HubMethod::Action::Kind;
// QML receives these names as a method's "action" and picks what to do by them, so they must agree
// with the names used there.
constexpr RawTable<ActionKind, 9> kActionKinds{
    {{ActionKind::getApp, "getApp"},
     {ActionKind::airDrop, "airDrop"},
     {ActionKind::quickShareSend, "quickShareSend"},
     {ActionKind::bluetoothSend, "bluetoothSend"},
     {ActionKind::shareLink, "shareLink"},
     {ActionKind::receiveLink, "receiveLink"},
     {ActionKind::turnOnQuickShare, "turnOnQuickShare"},
     {ActionKind::bluetoothSharingSettings, "bluetoothSharingSettings"},
     {ActionKind::downloadPage, "downloadPage"}}};

QString hubText(const char* text) {
    return QCoreApplication::translate("TransferHub", text);
}

// A string_view need not end in a zero byte, so its length is passed along.
QString hubString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The shapes: id, symbol and title.
struct Shape {
    const char* id;
    const char* symbol;
    // Kept as source text, because a constexpr table is built before any translator exists; make()
    // translates it.
    const char* title;
};
// Sending and receiving by Quick Share share an id and title and differ in the symbol, so the id
// alone does not tell the direction.
constexpr Shape quickShareSendShape{"quickshare", "qrcode.viewfinder", "Quick Share"};
constexpr Shape quickShareReceiveShape{"quickshare", "dot.radiowaves.left.and.right",
                                       "Quick Share"};
constexpr Shape linkShape{"link", "globe", "Browser Link"};
constexpr Shape appShape{"app", "arrow.down.app", "Free App"};
constexpr Shape bluetoothShape{"bluetooth", "wave.3.right", "Bluetooth"};
constexpr Shape bothShape{"tidewick", "laptopcomputer", "Tidewick on Both Computers"};

// The caption arrives already translated, since some callers fill a name into it first, whereas
// the title and the button's text are translated here. Leaving out the action title leaves the
// method without a button.
HubMethod make(const Shape& shape, QString caption,
               std::optional<HubMethod::Action> action = std::nullopt,
               const char* actionTitle = nullptr) {
    HubMethod method;
    method.id = QString::fromLatin1(shape.id);
    method.symbol = QString::fromLatin1(shape.symbol);
    method.title = hubText(shape.title);
    method.caption = std::move(caption);
    method.action = action;
    if (actionTitle)
        method.actionTitle = hubText(actionTitle);
    return method;
}

// For actions that need no device kind; toVariant then reports an empty appKind.
HubMethod::Action act(ActionKind kind) {
    return {kind, std::nullopt};
}
// Carries the device kind, because one action serves several apps and QML has to know which one to
// offer.
HubMethod::Action getApp(OtherDeviceKind kind) {
    return {ActionKind::getApp, kind};
}

}  // namespace

std::string_view rawValue(HubDirection direction) {
    return raw_table::text(kDirections, direction);
}

// The switch in settings outranks the report: off with a leftover "failed" is still off. When
// enabled, "failed" and "on" are taken as they are, and anything else, including an empty text,
// means starting.
QuickShareReach quickShareReach(bool enabled, const QString& advertising) {
    if (!enabled)
        return QuickShareReach::off;
    if (advertising == QLatin1String("failed"))
        return QuickShareReach::failed;
    // Switched on and not yet reported on: on its way.
    return advertising == QLatin1String("on") ? QuickShareReach::on : QuickShareReach::starting;
}

std::string_view rawValue(HubMethod::Action::Kind kind) {
    return raw_table::text(kActionKinds, kind);
}

// Built on the first call and kept, so its texts use the translation in place at that moment; a
// translator has to be installed before then.
const HubMethod& HubMethod::bothComputers() {
    static const HubMethod method =
        make(bothShape, hubText("Install Tidewick on the other computer and they find each other."),
             act(ActionKind::downloadPage), "Download Page");
    return method;
}

// The order of each list is the order of preference, so moving an entry changes what is
// recommended. The Quick Share state matters just for Android. The alias goes into captions about
// finding this computer in the app, and the device name into the Quick Share caption.
std::vector<HubMethod> HubMethod::catalogue(const HubChoice& choice, const QString& deviceName,
                                            const QString& alias, QuickShareReach quickShare) {
    // These helpers pair a kind of action with its button text, so that callers vary just the
    // caption. They take source text and translate it themselves; passing an already translated
    // caption would look it up twice.
    const auto shareLink = [](const char* caption) {
        return make(linkShape, hubText(caption), act(ActionKind::shareLink),
                    "Share via Link\u2026");
    };
    const auto receiveLink = [](const char* caption) {
        return make(linkShape, hubText(caption), act(ActionKind::receiveLink),
                    "Receive via Link\u2026");
    };
    // Takes a finished QString, unlike its neighbours, because the receiving captions have the
    // alias filled in beforehand.
    const auto app = [](QString caption, OtherDeviceKind kind) {
        return make(appShape, std::move(caption), getApp(kind), "Get the App\u2026");
    };
    const auto bluetoothSend = [](const char* caption) {
        return make(bluetoothShape, hubText(caption), act(ActionKind::bluetoothSend),
                    "Send via Bluetooth\u2026");
    };
    // Translates first and fills in the alias afterwards; the other way round, the lookup would
    // search for a text containing the user's alias and find nothing.
    const auto sendToAlias = [&](const char* caption) { return hubText(caption).arg(alias); };
    // Has no action, so the entry is a notice without a button. The shape is a parameter because
    // sending and receiving use different symbols.
    const auto notStarted = [](const Shape& shape) {
        return make(shape, hubText("Quick Share could not start. Start the avahi-daemon service, "
                                   "then turn Quick Share off and on again in Settings \u25B8 "
                                   "Nearby."));
    };
    const bool failed = quickShare == QuickShareReach::failed;

    // The phone's own sharing with a computer of its maker's has no service on this desktop:
    // it is never offered, and the first way is one that works here.
    if (choice.direction == HubDirection::send) {
        switch (choice.device) {
            case OtherDeviceKind::iPhone:
                return {
                    shareLink("Scan the code with the camera, then download in Safari. "
                              "Nothing to install."),
                    app(hubText("Open it on the same Wi-Fi and the iPhone appears in Tidewick."),
                        OtherDeviceKind::iPhone)};
            case OtherDeviceKind::android:
                // When Quick Share failed to start, its entry moves from first place to last and
                // turns into the notice, so the list still opens with a way that works.
                if (failed)
                    return {shareLink("Scan the code with the camera, then download in the "
                                      "browser."),
                            bluetoothSend("No shared Wi-Fi? Pair the phone in system settings "
                                          "first."),
                            notStarted(quickShareSendShape)};
                // Off, starting and on are treated alike here: sending does not ask for the reach,
                // and the button is offered in each of the three.
                return {make(quickShareSendShape,
                             hubText("Pick files, then scan the code with the phone\u2019s camera. "
                                     "Nothing to install."),
                             act(ActionKind::quickShareSend), "Choose Files\u2026"),
                        shareLink("Scan the code with the camera, then download in the browser."),
                        bluetoothSend("No shared Wi-Fi? Pair the phone in system settings first.")};
            case OtherDeviceKind::windowsLinux:
                return {shareLink("Open the link in any browser on the PC. Nothing to install."),
                        app(hubText("Open it on the same network and the PC appears in Tidewick."),
                            OtherDeviceKind::windowsLinux),
                        bluetoothSend("No shared network? Pair the PC in system settings first.")};
            case OtherDeviceKind::mac:
                return {bothComputers(),
                        shareLink("Open the link in any browser on the other computer. "
                                  "Nothing to install.")};
        }
    }
    // Receiving. The send cases above each return, so a send choice gets here just with a device
    // value outside the enumerators, and then falls through to the empty list.
    switch (choice.device) {
        case OtherDeviceKind::iPhone:
            return {receiveLink("Scan the code with the camera, then pick photos or files."),
                    app(sendToAlias("Open it on the same Wi-Fi and send to \u201C%1\u201D."),
                        OtherDeviceKind::iPhone)};
        case OtherDeviceKind::android:
            if (failed)
                return {receiveLink("Scan the code with the camera, then pick photos or files."),
                        app(sendToAlias("Open it on the same Wi-Fi and send to \u201C%1\u201D."),
                            OtherDeviceKind::android),
                        notStarted(quickShareReceiveShape)};
            // Starting counts as on, so the caption names this computer and there is no button.
            // When off, the same entry becomes an offer to switch Quick Share on. It stays first
            // in both cases, so the list does not jump when the user turns it on.
            return {
                quickShare != QuickShareReach::off
                    ? make(quickShareReceiveShape,
                           hubText("On the phone, tap Share \u25B8 Quick Share and pick "
                                   "\u201C%1\u201D.")
                               .arg(deviceName))
                    : make(quickShareReceiveShape,
                           hubText("Lets Android phones find this computer in their Share sheet. "
                                   "Nothing to install."),
                           act(ActionKind::turnOnQuickShare), "Turn On Quick Share"),
                receiveLink("Scan the code with the camera, then pick photos or files."),
                app(sendToAlias("Open it on the same Wi-Fi and send to \u201C%1\u201D."),
                    OtherDeviceKind::android)};
        case OtherDeviceKind::windowsLinux:
            return {
                receiveLink("Open the link in any browser on the PC, then drop files in. "
                            "Nothing to install."),
                app(sendToAlias("Open it on the same network and send to \u201C%1\u201D."),
                    OtherDeviceKind::windowsLinux),
                make(bluetoothShape,
                     hubText("Turn on Bluetooth Sharing on this computer, then send from the PC."),
                     act(ActionKind::bluetoothSharingSettings), "Open Sharing Settings")};
        case OtherDeviceKind::mac:
            return {bothComputers(),
                    receiveLink("Open the link in any browser on the other computer, then drop "
                                "files in. Nothing to install.")};
    }
    // An unknown device gets an empty list rather than a guess.
    return {};
}

// Every key is set up front with an empty string where it may not apply, so QML can compare
// against "" and never meets an undefined value.
QVariantMap HubMethod::toVariant() const {
    QVariantMap map{{QStringLiteral("id"), id},
                    {QStringLiteral("symbol"), symbol},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("caption"), caption},
                    {QStringLiteral("action"), QString()},
                    {QStringLiteral("appKind"), QString()},
                    {QStringLiteral("actionTitle"), QString()}};
    // A button only with both.
    if (action && actionTitle) {
        // An action without a title, or a title without an action, leaves all three button keys
        // empty, so no half-made button can appear.
        map[QStringLiteral("action")] = hubString(rawValue(action->kind));
        if (action->app)
            map[QStringLiteral("appKind")] = hubString(rawValue(*action->app));
        map[QStringLiteral("actionTitle")] = *actionTitle;
    }
    return map;
}

// Windows, Linux and Mac share the general wording because they have no app store case here. An
// unknown value gets it too.
QString appCodeText(OtherDeviceKind kind) {
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return hubText("Scan to open the App Store");
        case OtherDeviceKind::android:
            return hubText("Scan to open Google Play");
        case OtherDeviceKind::windowsLinux:
        case OtherDeviceKind::mac:
            break;
    }
    return hubText("Scan to open the download page");
}

// MARK: The hub

TransferHub::TransferHub(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

TransferHub::~TransferHub() = default;

// Wires the hub to the real timers, main window, clipboard and browser. It is never deleted, so
// timers and QML can refer to it until the process ends.
TransferHub& TransferHub::shared() {
    static auto* hub = new TransferHub(
        Options{QtMainTimers::shared(), [] { WindowCoordinator::shared().showMain(); },
                std::make_shared<SystemDesktopServices>(),
                [](const QUrl& url) { QDesktopServices::openUrl(url); }});
    return *hub;
}

TransferHub* TransferHub::create(QQmlEngine*, QJSEngine*) {
    auto* hub = &shared();
    // Keeps the QML engine from deleting an object that shared() goes on returning.
    QJSEngine::setObjectOwnership(hub, QJSEngine::CppOwnership);
    return hub;
}

// The single place that changes the presented choice. Setting an equal value is silent, so QML is
// told of real changes and an echo from the popover cannot start a loop.
void TransferHub::setPresented(std::optional<HubChoice> choice) {
    if (presented_ == choice)
        return;
    presented_ = choice;
    emit presentedChanged();
}

// May be called while the main window is hidden or another popover is open: it closes what is
// shown, brings the window up, and presents after a delay.
void TransferHub::present(std::optional<HubDirection> direction,
                          std::optional<OtherDeviceKind> device) {
    // Fixed now, before the delay, so a later change to last_ does not alter this request. Asking
    // for receive with no device after a last choice of send and Android gives receive and
    // Android.
    const HubChoice choice{direction.value_or(last_.direction), device.value_or(last_.device)};
    // Clearing first makes the later set a real change even when the same choice is already
    // presented; setPresented would otherwise ignore it.
    setPresented(std::nullopt);
    if (options_.showMain)
        options_.showMain();
    // The timer can outlive the hub, so the callback holds a guarded pointer that turns null on
    // deletion instead of a bare this.
    QPointer<TransferHub> self(this);
    options_.timers->after(presentDelay, [self, choice] {
        if (!self)
            return;
        // Remembered when it is presented and not when it is asked for, so last_ does not record a
        // choice whose popover never came up.
        self->last_ = choice;
        self->setPresented(choice);
    });
}

// The follow-up waits for dismissDelay after the popover is told to close. It runs even if nothing
// was presented, and it is not tied to the hub's lifetime, so whatever it captures has to guard
// itself.
void TransferHub::dismiss(std::function<void()> then) {
    setPresented(std::nullopt);
    if (then)
        options_.timers->after(dismissDelay, std::move(then));
}

// For changes made inside an open popover: takes effect at once, without the closing, window
// raising and delay of present().
void TransferHub::choose(const HubChoice& choice) {
    last_ = choice;
    setPresented(choice);
}

// Closes just the choice it names. If the user went from one choice to another, the first
// popover's close report arrives with the old choice, no longer matches, and leaves the new one
// open.
void TransferHub::popoverClosed(const HubChoice& choice) {
    if (presented_ == choice)
        setPresented(std::nullopt);
}

// Empty means nothing is presented; the device below follows the same rule, and the two are empty
// or filled together.
QString TransferHub::presentedDirection() const {
    return presented_ ? hubString(rawValue(presented_->direction)) : QString();
}
QString TransferHub::presentedDevice() const {
    return presented_ ? hubString(rawValue(presented_->device)) : QString();
}

namespace {

std::optional<OtherDeviceKind> deviceFrom(const QString& text) {
    return fromRaw<OtherDeviceKind>(text.toStdString());
}
// Both parts have to be known names; one bad part rejects the whole choice instead of presenting
// it half-filled.
std::optional<HubChoice> choiceFrom(const QString& direction, const QString& device) {
    const auto d = fromRaw<HubDirection>(direction.toStdString());
    const auto k = deviceFrom(device);
    if (!d || !k)
        return std::nullopt;
    return HubChoice{*d, *k};
}

}  // namespace

// Unlike choose(), an unknown or empty name is not refused here: it becomes "not given" and the
// last choice fills it in. QML can therefore pass "" for the part it does not care about.
void TransferHub::present(const QString& direction, const QString& device) {
    present(fromRaw<HubDirection>(direction.toStdString()), deviceFrom(device));
}

// Unknown names are ignored, and neither the presented nor the last choice changes.
void TransferHub::choose(const QString& direction, const QString& device) {
    if (auto choice = choiceFrom(direction, device))
        choose(*choice);
}

void TransferHub::popoverClosed(const QString& direction, const QString& device) {
    if (auto choice = choiceFrom(direction, device))
        popoverClosed(*choice);
}

void TransferHub::dismiss(const QJSValue& then) {
    if (!then.isCallable()) {
        // The empty function is spelled out with its type to select the typed overload, which then
        // schedules nothing.
        dismiss(std::function<void()>());
        return;
    }
    // The lambda holds its own copy of the JavaScript value, which keeps the function alive until
    // the delay has passed.
    dismiss([then]() mutable { then.call(); });
}

// Takes everything it depends on as arguments, so a QML binding is evaluated again when the names
// or the Quick Share state change. An unknown direction or device gives an empty list.
QVariantList TransferHub::methods(const QString& direction, const QString& device,
                                  const QString& deviceName, const QString& alias,
                                  bool quickShareEnabled,
                                  const QString& quickShareAdvertising) const {
    QVariantList list;
    if (auto choice = choiceFrom(direction, device))
        for (const auto& method :
             HubMethod::catalogue(*choice, deviceName, alias,
                                  quickShareReach(quickShareEnabled, quickShareAdvertising)))
            list.append(method.toVariant());
    return list;
}

// Unknown device names give an empty text, which the copy and open calls below take as "nothing to
// do".
QString TransferHub::appURL(const QString& device) const {
    if (auto kind = deviceFrom(device))
        return hubString(other_device_kind::appURL(*kind));
    return {};
}

QString TransferHub::appCodeText(const QString& device) const {
    if (auto kind = deviceFrom(device))
        return app::appCodeText(*kind);
    return {};
}

// The check for an empty link comes first, so an unknown device leaves the user's clipboard as it
// was.
void TransferHub::copyAppLink(const QString& device) {
    const auto url = appURL(device);
    if (!url.isEmpty() && options_.desktop)
        options_.desktop->copyText(url);
}

// Goes through the injected opener, so a hub built without one does nothing here.
void TransferHub::openAppLink(const QString& device) {
    const auto url = appURL(device);
    if (!url.isEmpty() && options_.openURL)
        options_.openURL(QUrl(url));
}

}  // namespace tidewick::app

// Stands outside the app namespace because the template belongs to tidewick, and in this file
// because the table it reads is private to it. A text that is not in the table yields no
// direction, which callers treat as unknown.
template <>
std::optional<tidewick::app::HubDirection> tidewick::fromRaw<tidewick::app::HubDirection>(
    std::string_view text) {
    return raw_table::match(app::kDirections, text);
}
