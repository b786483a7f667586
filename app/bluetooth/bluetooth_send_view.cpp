/*
 * Turns the controller's files, radio state, devices and transfer status into the strings, flags
 * and button lists the QML view binds to, and turns the view's clicks and key presses back into
 * controller calls. The free functions hold the rules and keep no state; the presenter feeds them
 * fresh controller data on each read. It caches nothing: the controller's changed signal is passed
 * on as the presenter's own, and bindings then read again. With no status the panel is choosing; a
 * status moves it through waiting and sending to an outcome.
 */
#include "app/bluetooth/bluetooth_send_view.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "app/mainwindow/diruziz_rules.h"
#include "kit/common/format.h"

namespace tidewick::app {

namespace {

QString text(const char* source) {
    return QCoreApplication::translate("BluetoothSendView", source);
}

QString bytes(std::int64_t count) {
    return QString::fromStdString(formatByteCount(count));
}

QString name(const std::string& value) {
    return QString::fromStdString(value);
}

QString fileName(const std::filesystem::path& file) {
    return QString::fromStdString(file.filename().string());
}

// These words are a contract with perform, which compares against the same spellings; a name
// changed on one side only leaves its button without effect.
QString actionName(BluetoothButton::Action action) {
    switch (action) {
        case BluetoothButton::Action::send:
            return QStringLiteral("send");
        case BluetoothButton::Action::cancelTransfer:
            return QStringLiteral("cancelTransfer");
        case BluetoothButton::Action::retry:
            return QStringLiteral("retry");
        case BluetoothButton::Action::dismiss:
            break;
    }
    return QStringLiteral("dismiss");
}

}  // namespace

QString bluetoothFilesSummary(const std::vector<std::filesystem::path>& files, std::int64_t totalBytes) {
    // The name is used for exactly one file, which also guards front(), undefined on an empty
    // vector. An empty list goes to the count text with 0.
    const QString count = files.size() == 1 ? fileName(files.front())
                                            : fileCountText(static_cast<std::int64_t>(files.size()));
    return count + QStringLiteral(" \u00B7 ") + bytes(totalBytes);
}

std::optional<BluetoothSizeWarning> bluetoothSizeWarning(std::int64_t totalBytes, bool networkAvailable,
                                                         bool hasLinkAction) {
    // The size alone decides whether there is a warning; the other two arguments only choose its
    // wording. warningShown relies on this.
    if (!BluetoothEstimate::isLarge(totalBytes))
        return std::nullopt;
    // A link needs both a network and something to open it. With either missing the text does not
    // mention a link and offersLink is false, so wording and offer agree.
    if (networkAvailable && hasLinkAction)
        return BluetoothSizeWarning{text("That\u2019s a lot for Bluetooth. A browser link is much faster."), true};
    return BluetoothSizeWarning{text("That\u2019s a lot for Bluetooth; it will take a while."), false};
}

BluetoothDeviceArea bluetoothDeviceArea(BluetoothRadioState radio, bool hasDevices) {
    using Kind = BluetoothDeviceArea::Kind;
    switch (radio) {
        case BluetoothRadioState::unknown:
            return {Kind::spinner, {}, {}, BluetoothSettingsPane::bluetooth};
        case BluetoothRadioState::on:
            if (hasDevices)
                return {Kind::list, {}, {}, BluetoothSettingsPane::bluetooth};
            return {Kind::message, text("Pair an Android phone or a PC with this computer first."),
                    text("Open Bluetooth Settings"), BluetoothSettingsPane::bluetooth};
        case BluetoothRadioState::off:
            return {Kind::message, text("Bluetooth is off."), text("Open Bluetooth Settings"),
                    BluetoothSettingsPane::bluetooth};
        case BluetoothRadioState::unauthorized:
            return {Kind::message, text("Tidewick isn\u2019t allowed to use Bluetooth."),
                    text("Open Privacy Settings"), BluetoothSettingsPane::privacy};
        case BluetoothRadioState::unsupported:
            break;
    }
    // Reached for an unsupported radio. The empty title means no button, so the pane is only a
    // filler value here.
    return {Kind::message, text("This computer doesn\u2019t have Bluetooth."), {}, BluetoothSettingsPane::bluetooth};
}

QString bluetoothDeviceSymbol(BluetoothPeerKind kind) {
    switch (kind) {
        case BluetoothPeerKind::phone:
            return QStringLiteral("smartphone");
        case BluetoothPeerKind::tablet:
            return QStringLiteral("ipad.landscape");
        case BluetoothPeerKind::computer:
            return QStringLiteral("pc");
        case BluetoothPeerKind::other:
            break;
    }
    return QStringLiteral("dot.radiowaves.left.and.right");
}

QString rawValue(BluetoothOutcomeTone tone) {
    switch (tone) {
        case BluetoothOutcomeTone::success:
            return QStringLiteral("success");
        case BluetoothOutcomeTone::failure:
            return QStringLiteral("failure");
        case BluetoothOutcomeTone::neutral:
            break;
    }
    return QStringLiteral("neutral");
}

std::optional<BluetoothOutcome> bluetoothOutcome(const BluetoothTransferStatus& status) {
    using Kind = BluetoothTransferPhase::Kind;
    const auto peer = name(status.peerName);
    switch (status.phase.kind) {
        case Kind::connecting:
        case Kind::awaitingAcceptance:
        case Kind::sending:
            return std::nullopt;
        case Kind::cancelled:
            return BluetoothOutcome{text("Cancelled."), BluetoothOutcomeTone::neutral};
        case Kind::declined:
            return BluetoothOutcome{text("%1 declined.").arg(peer), BluetoothOutcomeTone::neutral};
        case Kind::failed: {
            // The error is optional and its description may be empty; in both cases the general
            // sentence stands in, so a failed push does not end with a blank outcome.
            const auto description =
                status.phase.error ? name(status.phase.error->errorDescription()) : QString();
            return BluetoothOutcome{description.isEmpty() ? text("Something went wrong.") : description,
                                    BluetoothOutcomeTone::failure};
        }
        case Kind::completed:
            break;
    }
    // Only a completed push gets this far. It can still have refused files, and then the tone is
    // failure even if the others arrived.
    const auto& refused = status.refusedFileNames;
    if (refused.empty()) {
        const auto count = status.fileCount() == 1 ? text("1 file")
                                                    : text("%1 files").arg(QString::number(status.fileCount()));
        return BluetoothOutcome{text("Sent %1 to %2.").arg(count, peer), BluetoothOutcomeTone::success};
    }
    // One refused file is named in quotes, several are counted. With 5 files, 3 sent and 2
    // refused, the result reads: Sent 3 of 5 files. Lab Phone didn't accept 2 files. With none
    // sent, the first sentence falls away.
    const auto refusedPart = refused.size() == 1
                                 ? QStringLiteral("\u201C") + name(refused.front()) + QStringLiteral("\u201D")
                                 : text("%1 files").arg(QString::number(refused.size()));
    // The values go into one arg call, which fills the markers in a single pass. Chained calls
    // would also replace a %1 that happened to be part of a peer or file name.
    if (status.sentFileCount != 0)
        return BluetoothOutcome{text("Sent %1 of %2 files. %3 didn\u2019t accept %4.")
                                    .arg(QString::number(status.sentFileCount), QString::number(status.fileCount()),
                                         peer, refusedPart),
                                BluetoothOutcomeTone::failure};
    return BluetoothOutcome{text("%1 didn\u2019t accept %2.").arg(peer, refusedPart), BluetoothOutcomeTone::failure};
}

QString bluetoothProgressDetails(const BluetoothTransferStatus& status) {
    QStringList parts{text("%1 of %2").arg(bytes(status.completedBytes), bytes(status.totalBytes))};
    // Without a rate, or with a rate of zero, only the byte counts are shown, as no remaining time
    // can be worked out.
    if (status.bytesPerSecond && *status.bytesPerSecond > 0) {
        const double rate = *status.bytesPerSecond;
        // Held at 0 so that a completed count above the total does not give a negative time.
        const auto left = static_cast<double>(std::max<std::int64_t>(0, status.totalBytes - status.completedBytes));
        // Bytes divided by bytes per second give seconds: 3,000,000 left at 150,000 are 20. A rate
        // below 1 counts as 1 in the division, so 500 bytes left at 0.5 give 500, not 1000.
        parts << transferRateText(rate) << timeLeftText(left / std::max(rate, 1.0));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString bluetoothPhaseText(const BluetoothTransferStatus& status) {
    using Kind = BluetoothTransferPhase::Kind;
    if (status.phase.kind == Kind::connecting)
        return text("Connecting to %1\u2026").arg(name(status.peerName));
    if (status.phase.kind == Kind::awaitingAcceptance)
        return text("Waiting for %1 to accept\u2026").arg(name(status.peerName));
    return {};
}

// Within one state a non-empty key belongs to one button at most, so pressKey can stop at the
// first match. While a push runs Return has no button, and once it has ended Escape has none.
std::vector<BluetoothButton> bluetoothButtons(const std::optional<BluetoothTransferStatus>& status) {
    using Action = BluetoothButton::Action;
    const auto escape = QStringLiteral("escape");
    const auto enter = QStringLiteral("return");
    if (!status)
        return {{text("Cancel"), Action::dismiss, escape}, {text("Send"), Action::send, enter}};
    using Kind = BluetoothTransferPhase::Kind;
    switch (status->phase.kind) {
        case Kind::connecting:
        case Kind::awaitingAcceptance:
        case Kind::sending:
            return {{text("Cancel"), Action::cancelTransfer, escape}};
        case Kind::completed:
            return {{text("Done"), Action::dismiss, enter}};
        case Kind::declined:
        case Kind::cancelled:
        case Kind::failed:
            break;
    }
    // Shared by declined, cancelled and failed. Try Again has no key, so Return closes the panel
    // rather than starting another push.
    return {{text("Try Again"), Action::retry, {}}, {text("Done"), Action::dismiss, enter}};
}

// --- the presenter ---

BluetoothSendPresenter::BluetoothSendPresenter(QObject* parent) : QObject(parent) {
    // Nothing is connected yet, so this gets past the early return and connects to the shared
    // controller. Without it a presenter that is never given a controller would not hear of
    // changes.
    setControllerObject(nullptr);
}

BluetoothController& BluetoothSendPresenter::controller() const {
    // The QPointer turns null when the given controller is destroyed, so later reads use the
    // shared one instead of a dangling pointer.
    return controller_ ? *controller_ : BluetoothController::shared();
}

void BluetoothSendPresenter::setControllerObject(QObject* object) {
    auto* given = qobject_cast<BluetoothController*>(object);
    // Setting the same controller again emits nothing. The test of connection_ lets the
    // constructor's null through, when controller_ is null as well but nothing is connected.
    if (connection_ && given == controller_.data())
        return;
    // The old link goes first; otherwise the former controller's changes would still make this
    // presenter emit. On an empty connection this just returns false.
    disconnect(connection_);
    controller_ = given;
    // Goes through controller(), so null, or an object of another class, is connected to the
    // shared one. One signal serves all the properties, so any change makes each binding read
    // again.
    connection_ = connect(&controller(), &BluetoothController::changed, this, &BluetoothSendPresenter::changed);
    emit changed();
}

QString BluetoothSendPresenter::summary() const {
    return bluetoothFilesSummary(controller().files(), controller().totalBytes());
}

QString BluetoothSendPresenter::summaryHelp() const {
    QStringList names;
    for (const auto& file : controller().files())
        names << fileName(file);
    return names.join(QLatin1Char('\n'));
}

QString BluetoothSendPresenter::estimate() const {
    return QString::fromStdString(BluetoothEstimate::text(controller().totalBytes()));
}

bool BluetoothSendPresenter::warningShown() const {
    // Whether a warning exists depends on the size alone, so the two false arguments cannot alter
    // the answer.
    return bluetoothSizeWarning(controller().totalBytes(), false, false).has_value();
}

QString BluetoothSendPresenter::warningText() const {
    const auto warning = bluetoothSizeWarning(controller().totalBytes(), controller().networkAvailable(),
                                              static_cast<bool>(controller().openBrowserLink));
    return warning ? warning->text : QString();
}

bool BluetoothSendPresenter::linkOffered() const {
    const auto warning = bluetoothSizeWarning(controller().totalBytes(), controller().networkAvailable(),
                                              static_cast<bool>(controller().openBrowserLink));
    return warning && warning->offersLink;
}

QString BluetoothSendPresenter::area() const {
    // Kind, message, button title and settings pane are each computed by the same function from
    // the same inputs, so they fit together without stored state.
    switch (bluetoothDeviceArea(controller().radio(), !controller().devices().empty()).kind) {
        case BluetoothDeviceArea::Kind::spinner:
            return QStringLiteral("spinner");
        case BluetoothDeviceArea::Kind::list:
            return QStringLiteral("list");
        case BluetoothDeviceArea::Kind::message:
            break;
    }
    return QStringLiteral("message");
}

QString BluetoothSendPresenter::areaMessage() const {
    return bluetoothDeviceArea(controller().radio(), !controller().devices().empty()).message;
}

QString BluetoothSendPresenter::areaButton() const {
    return bluetoothDeviceArea(controller().radio(), !controller().devices().empty()).buttonTitle;
}

QVariantList BluetoothSendPresenter::devices() const {
    QVariantList out;
    for (const auto& device : controller().devices())
        out << QVariantMap{{QStringLiteral("address"), name(device.address)},
                           {QStringLiteral("name"), name(device.name)},
                           {QStringLiteral("subtitle"), name(BluetoothPeerClassifier::subtitle(device))},
                           {QStringLiteral("symbol"), bluetoothDeviceSymbol(BluetoothPeerClassifier::kind(device))}};
    return out;
}

QString BluetoothSendPresenter::selectedAddress() const {
    const auto& address = controller().selectedAddress();
    return address ? name(*address) : QString();
}

void BluetoothSendPresenter::setSelectedAddress(const QString& address) {
    // An empty string stands for no selection, here and in selectedAddress, since a QML string has
    // no separate value for none.
    controller().setSelectedAddress(address.isEmpty() ? std::nullopt : std::optional(address.toStdString()));
}

bool BluetoothSendPresenter::sendEnabled() const {
    return controller().selectedDevice() && controller().radio() == BluetoothRadioState::on;
}

QString BluetoothSendPresenter::peerName() const {
    const auto& status = controller().status();
    return status ? name(status->peerName) : QString();
}

QString BluetoothSendPresenter::peerSymbol() const {
    const auto& status = controller().status();
    return bluetoothDeviceSymbol(status ? status->peerKind : BluetoothPeerKind::other);
}

QString BluetoothSendPresenter::peerDetail() const {
    const auto& status = controller().status();
    if (!status)
        return {};
    return fileCountText(status->fileCount()) + QStringLiteral(" \u00B7 ") + bytes(status->totalBytes);
}

QString BluetoothSendPresenter::phase() const {
    const auto& status = controller().status();
    if (!status)
        return {};
    using Kind = BluetoothTransferPhase::Kind;
    switch (status->phase.kind) {
        case Kind::connecting:
        case Kind::awaitingAcceptance:
            return QStringLiteral("waiting");
        case Kind::sending:
            return QStringLiteral("sending");
        default:
            return QStringLiteral("finished");
    }
}

QString BluetoothSendPresenter::phaseText() const {
    const auto& status = controller().status();
    return status ? bluetoothPhaseText(*status) : QString();
}

double BluetoothSendPresenter::fraction() const {
    const auto& status = controller().status();
    return status ? status->fractionCompleted() : 0;
}

QString BluetoothSendPresenter::percentText() const {
    // The cast drops the decimals: 0.999 gives 99, so 100 appears only once the fraction reaches
    // 1.
    return text("%1 percent").arg(QString::number(static_cast<int>(fraction() * 100)));
}

QString BluetoothSendPresenter::currentFileName() const {
    const auto& status = controller().status();
    return status && status->currentFileName ? name(*status->currentFileName) : QString();
}

QString BluetoothSendPresenter::progressDetails() const {
    const auto& status = controller().status();
    return status ? bluetoothProgressDetails(*status) : QString();
}

QString BluetoothSendPresenter::outcomeText() const {
    const auto& status = controller().status();
    const auto outcome = status ? bluetoothOutcome(*status) : std::nullopt;
    return outcome ? outcome->text : QString();
}

QString BluetoothSendPresenter::outcomeTone() const {
    const auto& status = controller().status();
    const auto outcome = status ? bluetoothOutcome(*status) : std::nullopt;
    return outcome ? rawValue(outcome->tone) : QString();
}

QVariantList BluetoothSendPresenter::buttons() const {
    QVariantList out;
    for (const auto& button : bluetoothButtons(controller().status())) {
        const bool enabled = button.action != BluetoothButton::Action::send || sendEnabled();
        out << QVariantMap{{QStringLiteral("title"), button.title},
                           {QStringLiteral("action"), actionName(button.action)},
                           {QStringLiteral("key"), button.key},
                           {QStringLiteral("enabled"), enabled}};
    }
    return out;
}

void BluetoothSendPresenter::perform(const QString& action) {
    auto& c = controller();
    if (action == QLatin1String("dismiss")) {
        c.dismiss();
    } else if (action == QLatin1String("send")) {
        // The conditions are tested here because QML can call perform whatever the button's
        // enabled flag says. A missing device, an empty file list or a push under way ends the
        // call silently.
        if (const auto device = c.selectedDevice(); device && !c.files().empty() && !c.isBusy())
            c.send(c.files(), *device);
    } else if (action == QLatin1String("cancelTransfer")) {
        if (auto* transfer = c.transfer())
            transfer->cancel(c.now());
    } else if (action == QLatin1String("retry")) {
        // Goes to the recipient of the last push, not to the present selection, with the files the
        // controller holds now.
        if (const auto& target = c.lastTarget(); target && !c.files().empty() && !c.isBusy())
            c.send(c.files(), *target);
    }
}

void BluetoothSendPresenter::pressKey(const QString& key) {
    for (const auto& button : bluetoothButtons(controller().status())) {
        if (button.key != key)
            continue;
        // The send branch of perform does not look at the radio, so Return has to be held back
        // here while the button is disabled.
        if (button.action == BluetoothButton::Action::send && !sendEnabled())
            return;
        perform(actionName(button.action));
        return;
    }
}

void BluetoothSendPresenter::useLink() {
    auto& c = controller();
    if (!c.openBrowserLink || c.isBusy())
        return;
    // Files and action are copied before dismiss, so the call after it works whatever dismiss does
    // to the controller's state.
    const auto files = c.files();
    const auto open = c.openBrowserLink;
    c.dismiss();
    open(files);
}

void BluetoothSendPresenter::openAreaSettings() {
    // Worked out at the moment of the click, so the pane fits the current radio state: privacy
    // when unauthorized, otherwise Bluetooth.
    controller().openSettings(bluetoothDeviceArea(controller().radio(), !controller().devices().empty()).pane);
}

}  // namespace tidewick::app
