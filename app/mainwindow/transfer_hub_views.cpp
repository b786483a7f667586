/*
 * Gives the hub's chips their names, symbols and looks, decides how the bar arranges its cards,
 * and turns the action of a chosen way into a call on a service. QML passes directions, kinds and
 * actions as raw strings, which are parsed on entry, so an unknown string ends in an empty result
 * or no action. Ways that open a chooser or a sheet go through the hub's dismiss first, so the
 * popover closes before the next thing appears. HubActions holds one replaceable set of services,
 * and its methods check for null before calling one.
 */
#include "app/mainwindow/transfer_hub_views.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJSEngine>
#include <QQmlEngine>

#include <cmath>

#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"
#include "app/core/file_chooser.h"
#include "app/core/menu_commands.h"

namespace tidewick::app {

namespace {

QString hubViewText(const char* text) {
    return QCoreApplication::translate("HubViews", text);
}

// The length goes along with the pointer because a string_view need not end in a null character.
QString viewString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<OtherDeviceKind> hubKindFrom(const QString& text) {
    return fromRaw<OtherDeviceKind>(text.toStdString());
}

// Tries the action kinds in order until one has this raw value. The loop relies on the kinds being
// numbered from 0 without gaps and on downloadPage being the last, so a kind added after it would
// not be found.
std::optional<HubMethod::Action::Kind> actionKindFrom(const QString& text) {
    using Kind = HubMethod::Action::Kind;
    for (int i = 0; i <= static_cast<int>(Kind::downloadPage); ++i) {
        const auto kind = static_cast<Kind>(i);
        if (viewString(rawValue(kind)) == text)
            return kind;
    }
    return std::nullopt;
}

}  // namespace

QString hubChipName(OtherDeviceKind kind) {
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return hubViewText("iPhone");
        case OtherDeviceKind::android:
            return hubViewText("Android");
        case OtherDeviceKind::windowsLinux:
            return hubViewText("Windows or Linux PC");
        case OtherDeviceKind::mac:
            break;
    }
    return hubViewText("Computer with Tidewick");
}

QString hubChipLabel(OtherDeviceKind kind) {
    QString name = hubChipName(kind);
    // Short names stay on one line; the chips of both cards then fit side by side at 900.
    constexpr qsizetype longName = 12;
    if (name.size() <= longName)
        return name;
    // The space nearest the middle becomes the line break. "Windows or Linux PC" has 19
    // characters, so the middle is 9.5; its spaces stand at 7, 10 and 16, and the one at 10 wins,
    // giving "Windows or" above "Linux PC".
    const double middle = name.size() / 2.0;
    qsizetype best = -1;
    // A tie keeps the earlier space, since only a strictly smaller distance replaces it. A long
    // name without a space leaves best at -1 and stays on one line.
    for (qsizetype at = name.indexOf(QLatin1Char(' ')); at >= 0;
         at = name.indexOf(QLatin1Char(' '), at + 1))
        if (best < 0 || std::abs(at - middle) < std::abs(best - middle))
            best = at;
    if (best >= 0)
        name[best] = QLatin1Char('\n');
    return name;
}

QString hubChipSymbol(OtherDeviceKind kind) {
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return QStringLiteral("iphone");
        case OtherDeviceKind::android:
            return QStringLiteral("smartphone");
        case OtherDeviceKind::windowsLinux:
            return QStringLiteral("pc");
        case OtherDeviceKind::mac:
            break;
    }
    return QStringLiteral("laptopcomputer");
}

QString hubLongName(OtherDeviceKind kind) {
    switch (kind) {
        case OtherDeviceKind::iPhone:
            return hubViewText("iPhone & iPad");
        case OtherDeviceKind::android:
            return hubViewText("Android");
        case OtherDeviceKind::windowsLinux:
            return hubViewText("Windows & Linux");
        case OtherDeviceKind::mac:
            break;
    }
    return hubViewText("Another Computer");
}

QString hubChoiceTitle(const HubChoice& choice) {
    return (choice.direction == HubDirection::send ? hubViewText("Send to %1")
                                                   : hubViewText("Receive from %1"))
        .arg(hubLongName(choice.device));
}

HubChipLook hubChipLook(bool presented, bool hovering, bool increasedContrast) {
    // An open popover decides the look alone: hovering and contrast change nothing then. The
    // values follow the order of HubChipLook's fields, so the numbers are fill opacity 0.1, border
    // width 1.5 and border opacity 1.0.
    if (presented)
        return {true, true, true, 0.1, true, 1.5, 1.0};
    HubChipLook look;
    look.brandSymbol = hovering;
    look.fillOpacity = hovering ? 0.06 : 0.03;
    // The edge in the text colour keeps 3:1 against the bar, so the chip reads as enabled.
    look.borderOpacity = increasedContrast ? 0.8 : 0.65;
    return look;
}

bool hubBarSideBySide(double offered, double sendWidth, double receiveWidth) {
    // In 900 offered, the padding takes 32 and the gap 12, so the two cards may be 856 wide
    // together; exactly 856 still fits.
    return sendWidth + 12 + receiveWidth <= offered - 2 * 16;
}

// MARK: Actions

HubActions::HubActions(TransferHub& hub, Services services, QObject* parent)
    : QObject(parent), hub_(hub), services_(std::move(services)) {}

HubActions::Services HubActions::standardServices() {
    Services services;
    auto desktop = std::make_shared<SystemDesktopServices>();
    services.timers = QtMainTimers::shared();
    services.desktop = desktop;
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.chooser = desktopFileChooser();
    // This desktop has no AirDrop.
    services.airDrop = [] { return std::shared_ptr<SharingService>(); };
    services.quickShare = std::make_shared<UnavailableQuickShare>(desktop);
    services.bluetooth = std::make_shared<UnavailableBluetooth>(desktop);
    services.browserLink = std::make_shared<UnavailableBrowserLink>(desktop);
    // Returns whether the settings opened. On failure the alert has already told the user, so a
    // caller need not show another.
    services.openSharingSettings = [desktop] {
        if (openBluetoothSharingSettings())
            return true;
        desktop->alert(hubViewText("Couldn\u2019t Open Bluetooth Settings"),
                       hubViewText("Open your desktop\u2019s Bluetooth settings and turn on "
                                   "receiving files there."));
        return false;
    };
    return services;
}

HubActions& HubActions::shared() {
    // Made on the first call and never deleted, so the pointer QML receives stays valid until the
    // process ends.
    static auto* actions = new HubActions(TransferHub::shared(), standardServices());
    return *actions;
}

HubActions* HubActions::create(QQmlEngine*, QJSEngine*) {
    auto* actions = &shared();
    // Without this the QML engine could take ownership of the singleton and delete it while C++
    // still uses it.
    QJSEngine::setObjectOwnership(actions, QJSEngine::CppOwnership);
    return actions;
}

void HubActions::setServices(Services services) {
    // A step already waiting in the hub's dismiss keeps the Quick Share, Bluetooth or browser-link
    // service it captured. The signal makes QML read the quickShare property again.
    services_ = std::move(services);
    emit servicesChanged();
}

void HubActions::perform(const HubMethod::Action& action) {
    using Kind = HubMethod::Action::Kind;
    // The hub runs the step after its delay, when this object may be gone; the pointer is then
    // null and the step does nothing.
    QPointer<HubActions> self(this);
    // Each deferred step takes the service it needs as it stands now.
    switch (action.kind) {
        case Kind::getApp:
            // The row shows the app's code itself.
            return;
        case Kind::airDrop:
            hub_.dismiss([self] {
                if (self)
                    self->chooseFilesForAirDrop();
            });
            return;
        case Kind::quickShareSend:
            hub_.dismiss([quickShare = services_.quickShare] {
                if (quickShare)
                    quickShare->chooseFilesAndSend();
            });
            return;
        case Kind::bluetoothSend:
            hub_.dismiss([bluetooth = services_.bluetooth] {
                if (bluetooth)
                    bluetooth->chooseFilesAndSend();
            });
            return;
        case Kind::shareLink:
        case Kind::receiveLink: {
            const BrowserLinkSheetKind sheet{action.kind == Kind::shareLink
                                                 ? BrowserLinkSheetKind::Case::share
                                                 : BrowserLinkSheetKind::Case::receive,
                                             {}};
            hub_.dismiss([links = services_.browserLink, sheet] {
                if (links)
                    links->present(sheet);
            });
            return;
        }
        case Kind::turnOnQuickShare:
            if (services_.quickShare)
                services_.quickShare->setEnabled(true);
            return;
        case Kind::bluetoothSharingSettings:
            if (services_.openSharingSettings)
                services_.openSharingSettings();
            return;
        case Kind::downloadPage:
            openDownloadPage();
            return;
    }
}

void HubActions::perform(const QString& action, const QString& appKind) {
    const auto kind = actionKindFrom(action);
    if (!kind)
        return;
    // Only getApp carries an app kind, and an unreadable one leaves it empty; for other actions
    // appKind is ignored.
    HubMethod::Action parsed{*kind, std::nullopt};
    if (*kind == HubMethod::Action::Kind::getApp)
        parsed.app = hubKindFrom(appKind);
    perform(parsed);
}

void HubActions::chooseFilesForAirDrop() {
    if (!services_.chooser)
        return;
    ChooserRequest request;
    request.title = hubViewText("Choose files to send with AirDrop.");
    request.multiple = true;
    request.acceptLabel = hubViewText("Send");
    QPointer<HubActions> self(this);
    // The answer may come after this object is gone, hence the guarded pointer, and the request is
    // copied because the alert's title is built from it. An answer with neither an error nor paths
    // ends quietly.
    services_.chooser->choose(request, [self, request](ChooserAnswer answer) {
        if (!self)
            return;
        if (!answer.error.isEmpty()) {
            if (self->services_.desktop)
                self->services_.desktop->alert(chooserMissingText(request), answer.error);
            return;
        }
        if (!answer.paths.empty())
            self->sendWithAirDrop(answer.paths);
    });
}

void HubActions::sendWithAirDrop(const std::vector<std::filesystem::path>& items) {
    // The factory is asked anew for each send. A missing factory, a null service and one that
    // refuses these items all lead to the same alert; with standardServices the factory returns
    // null, so the alert is the outcome there.
    auto service = services_.airDrop ? services_.airDrop() : nullptr;
    if (service && service->canPerform(items)) {
        service->perform(items);
        return;
    }
    if (services_.desktop)
        services_.desktop->alert(
            hubViewText("AirDrop Isn\u2019t Available"),
            hubViewText("Turn on Wi-Fi and Bluetooth and try again, or use Share via Link."));
}

void HubActions::presentBrowserLink(const QString& kind, double delay) {
    BrowserLinkSheetKind sheet;
    if (kind == QLatin1String("receive"))
        sheet.kind = BrowserLinkSheetKind::Case::receive;
    else if (kind != QLatin1String("share"))
        return;
    auto present = [links = services_.browserLink, sheet] {
        if (links)
            links->present(sheet);
    };
    // A delay of zero or less, or a set of services without timers, opens the sheet during this
    // call. Otherwise the step waits, holding its own share of the link service.
    if (delay <= 0 || !services_.timers)
        present();
    else
        services_.timers->after(delay, std::move(present));
}

QString HubActions::downloadPage() const {
    return viewString(other_device_kind::appURL(OtherDeviceKind::mac));
}

void HubActions::openDownloadPage() {
    if (services_.openURL)
        services_.openURL(QUrl(downloadPage()));
}

QString HubActions::chipLabel(const QString& device) const {
    const auto kind = hubKindFrom(device);
    return kind ? hubChipLabel(*kind) : QString();
}

QString HubActions::chipSymbol(const QString& device) const {
    const auto kind = hubKindFrom(device);
    return kind ? hubChipSymbol(*kind) : QString();
}

QString HubActions::choiceTitle(const QString& direction, const QString& device) const {
    const auto d = fromRaw<HubDirection>(direction.toStdString());
    const auto kind = hubKindFrom(device);
    return d && kind ? hubChoiceTitle({*d, *kind}) : QString();
}

QVariantMap HubActions::chipLook(bool presented, bool hovering, bool increasedContrast) const {
    const auto look = hubChipLook(presented, hovering, increasedContrast);
    return {{QStringLiteral("brandSymbol"), look.brandSymbol},
            {QStringLiteral("semibold"), look.semibold},
            {QStringLiteral("brandFill"), look.brandFill},
            {QStringLiteral("fillOpacity"), look.fillOpacity},
            {QStringLiteral("brandBorder"), look.brandBorder},
            {QStringLiteral("borderWidth"), look.borderWidth},
            {QStringLiteral("borderOpacity"), look.borderOpacity}};
}

bool HubActions::sideBySide(double offered, double sendWidth, double receiveWidth) const {
    return hubBarSideBySide(offered, sendWidth, receiveWidth);
}

void installTransferHub(TidewickCommands& commands) {
    // The hub is looked up when the command runs, not here, so installing the command does not
    // create it. Calling present without arguments reopens the last choice.
    commands.presentTransferHub = [] { TransferHub::shared().present(); };
    emit commands.changed();
}

}  // namespace tidewick::app
