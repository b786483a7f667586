/*
 * Turns the visibility, PIN and trusted-device state held by the app's devices model into wording,
 * flags and row maps for a settings page, and passes the page's edits back. Free functions do the
 * wording and formatting; the class works its answers out from the model on each read. The
 * exceptions are the PIN switch, the PIN text and the pairing flag, which it holds itself. A
 * single changed signal stands for every property, raised by the app's models, by local setters
 * and by a timer. With no app set, getters return fallbacks and edits go no further than the
 * page's own fields.
 */
#include "app/settings/devices_settings_model.h"

#include "app/mainwindow/diruziz_rules.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <QVariantMap>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>

#include "app/core/app_model.h"
#include "kit/engine/transfer_engine.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {

namespace {
// The English text is itself the lookup key within this context, so rewording a string detaches
// its existing translations. With no translation loaded, the English comes back unchanged.
QString devicesText(const char* text) {
    return QCoreApplication::translate("DevicesSettings", text);
}
const QString dot = QStringLiteral(" \u00B7 ");
}  // namespace

QString title(VisibilityMode mode) {
    switch (mode) {
        case VisibilityMode::everyone:
            return devicesText("Everyone");
        case VisibilityMode::trustedOnly:
            return devicesText("Trusted Devices");
        // Leaves the switch for the final return, so a value outside the enum also reads as
        // hidden. Without a default label, compilers can warn when a new mode is not handled.
        case VisibilityMode::hidden:
            break;
    }
    return devicesText("Hidden");
}

QString explanation(VisibilityMode mode) {
    switch (mode) {
        case VisibilityMode::everyone:
            return devicesText("Nearby devices can see this computer and ask to send.");
        case VisibilityMode::trustedOnly:
            return devicesText("Only trusted devices can see this computer and send to it.");
        case VisibilityMode::hidden:
            break;
    }
    return devicesText(
        "This computer stays silent on the network. Trusted devices can still send to it.");
}

int minutesLeft(double seconds) {
    // Rounds up and never goes below 1: 61 seconds gives 2, 60 gives 1, and zero or less still
    // gives 1.
    return std::max(1, static_cast<int>(std::ceil(seconds / 60)));
}

// Counts characters as a reader sees them: a letter followed by a combining accent is two QChars
// but counts once.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at position 0 and returns -1 past the end, so empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Trims the ends first, then requires 4 to 12 graphemes inclusive: " 1234 " yields "1234", while "
// 123  " yields nothing. Spaces inside are kept and counted.
std::optional<std::string> acceptablePIN(const QString& typed) {
    const auto trimmed = typed.trimmed();
    const int count = graphemeCount(trimmed);
    if (count < 4 || count > 12)
        return std::nullopt;
    return trimmed.toStdString();
}

QString relativeDate(Timestamp date, Timestamp now) {
    const double seconds = (date - now).count();
    const double magnitude = std::abs(seconds);
    struct Step {
        double size;
        URelativeDateTimeUnit unit;
    };
    // Must stay ordered from largest to smallest, because the loop stops at the first step that
    // fits. A month is 30 days and a year 365, so 364 days reads as 12 months.
    const Step steps[] = {{31'536'000, UDAT_REL_UNIT_YEAR}, {2'592'000, UDAT_REL_UNIT_MONTH},
                          {604'800, UDAT_REL_UNIT_WEEK},    {86'400, UDAT_REL_UNIT_DAY},
                          {3'600, UDAT_REL_UNIT_HOUR},      {60, UDAT_REL_UNIT_MINUTE}};
    double amount = seconds;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& step : steps)
        if (magnitude >= step.size) {
            amount = std::trunc(seconds / step.size);
            unit = step.unit;
            break;
        }
    // ICU calls do nothing once status holds a failure, so the one check after format also covers
    // the formatter's construction.
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    formatter.format(amount, unit, text, status);
    if (U_FAILURE(status))
        return {};
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

// Joins up to three parts: short fingerprint, verification, presence. A tidewickPair device gets
// no verification note, being online hides the last-seen time, and a device neither online nor
// ever seen has no presence part.
QString trustedStatusLine(const TrustedDevice& device, bool isOnline, Timestamp now) {
    QStringList parts{QString::fromStdString(TrustedDevice::shortFingerprint(device.fingerprint))};
    if (device.verification == TrustVerification::none)
        parts << devicesText("Not verified");
    else if (device.verification == TrustVerification::pin)
        parts << devicesText("Paired with PIN");
    if (isOnline)
        parts << devicesText("Online");
    else if (device.lastSeen)
        parts << devicesText("Seen %1").arg(relativeDate(*device.lastSeen, now));
    return parts.join(dot);
}

QString autoAcceptHelp(const TrustedDevice& device) {
    // Tested before the verification level because a changed identity overrides it, even for a
    // device that was fully paired.
    if (device.identityChanged)
        return devicesText("Pair again to accept automatically");
    switch (device.verification) {
        case TrustVerification::none:
            return devicesText("Pair this device to accept automatically");
        case TrustVerification::pin:
            return devicesText("Accept automatically when it sends with your PIN");
        case TrustVerification::tidewickPair:
            break;
    }
    return devicesText("Accept automatically from this computer");
}

// The Linux test ignores case but compares the whole string: "linux" matches, "Linux phone" does
// not.
bool isDesktopModel(const std::optional<std::string>& model) {
    // This system's own computers name themselves "Linux".
    return isDesktopMacModel(model) ||
           (model && QString::fromStdString(*model).compare(QLatin1String("linux"),
                                                            Qt::CaseInsensitive) == 0);
}

QString trustedDeviceSymbolName(const TrustedDevice& device) {
    // A temporary Peer lets a stored device, online or not, go through the same platform detection
    // as a live one. A missing device type counts as desktop.
    Peer peer;
    peer.fingerprint = device.fingerprint;
    peer.alias = device.alias;
    peer.deviceModel = device.deviceModel;
    peer.deviceType = device.deviceType.value_or(LSDeviceType::desktop);
    const auto platform = peer.platform();
    const bool desktop = isDesktopModel(device.deviceModel);
    // A paired device whose platform is not recognised is still drawn as a computer, with the
    // model alone choosing desktop or laptop.
    if (device.verification == TrustVerification::tidewickPair && !platform)
        return desktop ? QStringLiteral("desktopcomputer") : QStringLiteral("laptopcomputer");
    if (platform == PeerPlatform::mac && desktop)
        return QStringLiteral("desktopcomputer");
    return QString::fromStdString(deviceSymbolName(platform, peer.deviceType));
}

// MARK: The page's model

DevicesSettingsModel::DevicesSettingsModel(QObject* parent) : QObject(parent) {
    // The temporary window's minutes are redrawn every 15 seconds.
    tick_.setInterval(15'000);
    // Minutes left and "Seen" times are computed from the clock when read, so the signal must be
    // repeated for the page to read them again.
    connect(&tick_, &QTimer::timeout, this, &DevicesSettingsModel::changed);
    tick_.start();
}

QObject* DevicesSettingsModel::app() const {
    return app_.data();
}

void DevicesSettingsModel::setApp(QObject* app) {
    if (app_)
        disconnect(app_, nullptr, this, nullptr);
    // The cast gives null for null or for an object of another type, and either leaves this page
    // without an app.
    app_ = qobject_cast<AppModel*>(app);
    if (app_) {
        connect(app_, &AppModel::changed, this, &DevicesSettingsModel::changed);
        connect(&app_->devices(), &DevicesModel::changed, this, &DevicesSettingsModel::changed);
        // The page's PIN state starts from the model and is not read back while it is open.
        const auto& pin = app_->devices().receivePIN();
        // Assigned directly rather than through the setters, which would commit the PIN straight
        // back to the model it was just read from.
        pinOn_ = pin.has_value();
        pinText_ = pin ? QString::fromStdString(*pin) : QString();
    }
    emit changed();
}

QString DevicesSettingsModel::visibilityMode() const {
    return app_ ? QString::fromUtf8(rawValue(app_->devices().visibility().mode).data())
                : QStringLiteral("everyone");
}

QString DevicesSettingsModel::visibilityExplanation() const {
    return explanation(app_ ? app_->devices().visibility().mode : VisibilityMode::everyone);
}

bool DevicesSettingsModel::showsTemporaryRow() const {
    return app_ && app_->devices().visibility().mode != VisibilityMode::everyone;
}

bool DevicesSettingsModel::temporaryActive() const {
    return app_ && app_->devices().visibility().temporaryRemaining(now()).has_value();
}

QString DevicesSettingsModel::temporaryText() const {
    if (!app_)
        return {};
    // Seconds left, or empty when no temporary window is running; 540.5 seconds is shown as 10
    // minutes.
    const auto left = app_->devices().visibility().temporaryRemaining(now());
    if (!left)
        return devicesText("Let a new device find this computer");
    return devicesText("Visible to everyone for %1 more minutes").arg(minutesLeft(*left));
}

void DevicesSettingsModel::setVisibilityMode(const QString& mode) {
    // An unrecognised mode name is ignored. A valid one is stored with no temporary window, so
    // choosing a mode also ends a running window.
    const auto chosen = fromRaw<VisibilityMode>(mode.toStdString());
    if (app_ && chosen)
        app_->devices().setVisibility({*chosen, std::nullopt});
}

void DevicesSettingsModel::makeTemporarilyVisible() {
    if (app_)
        app_->devices().makeTemporarilyVisible(10);
}

void DevicesSettingsModel::stopTemporaryVisibility() {
    // Writes the current mode back without a window, so only the temporary part ends.
    if (app_)
        app_->devices().setVisibility({app_->devices().visibility().mode, std::nullopt});
}

void DevicesSettingsModel::setPinOn(bool on) {
    // Returning on an equal value stops a loop if the page writes the property back in response to
    // changed.
    if (pinOn_ == on)
        return;
    pinOn_ = on;
    emit changed();
    commitPIN();
}

void DevicesSettingsModel::setPinText(const QString& text) {
    if (pinText_ == text)
        return;
    pinText_ = text;
    emit changed();
    commitPIN();
}

bool DevicesSettingsModel::pinWarning() const {
    return pinOn_ && !acceptablePIN(pinText_);
}

QString DevicesSettingsModel::pinFooter() const {
    if (pinWarning())
        return devicesText("Enter 4 to 12 characters.");
    return devicesText(
        "Senders type it on their device. Five wrong tries in a minute block the sender for "
        "a while.");
}

// Runs after each edit of the switch or text. Switching off clears the stored PIN at once, while
// unacceptable text with the switch on leaves the stored one alone: cutting "1234" to "12" keeps
// 1234 in force while pinWarning shows. Typing "123456" stores "1234", then "12345", then
// "123456".
void DevicesSettingsModel::commitPIN() {
    if (!app_)
        return;
    if (!pinOn_) {
        app_->devices().setReceivePIN(std::nullopt);
        return;
    }
    // Judged on the trimmed text, which is what the receiver will ask for: spaces alone
    // never switch the PIN off while the switch says it is on.
    if (auto pin = acceptablePIN(pinText_))
        app_->devices().setReceivePIN(*pin);
}

bool DevicesSettingsModel::canPair() const {
    // The engine may be absent, so it is tested before being asked for pairing.
    return app_ && app_->engine() && app_->engine()->pairing();
}

QString DevicesSettingsModel::pairTooltip() const {
    return canPair() ? devicesText("Pair with another computer or a phone")
                     : devicesText("Pairing needs Tidewick running with encryption on");
}

void DevicesSettingsModel::setPairingShown(bool shown) {
    if (pairingShown_ == shown)
        return;
    pairingShown_ = shown;
    emit changed();
}

// Builds every row afresh on each call. The page finds values by these key strings, so renaming
// one must be matched there.
QVariantList DevicesSettingsModel::trusted() const {
    QVariantList rows;
    if (!app_)
        return rows;
    // Read once so that all rows measure "Seen" times from the same moment.
    const auto at = now();
    for (const auto& device : app_->devices().trusted()) {
        bool online = false;
        for (const auto& peer : app_->peers())
            online = online || peer.fingerprint == device.fingerprint;
        const bool paired = device.verification == TrustVerification::tidewickPair;
        const auto alias = QString::fromStdString(device.alias);
        QVariantMap row;
        row[QStringLiteral("fingerprint")] = QString::fromStdString(device.fingerprint);
        row[QStringLiteral("alias")] = alias;
        row[QStringLiteral("symbol")] = trustedDeviceSymbolName(device);
        row[QStringLiteral("online")] = online;
        // Narrower than online: a device verified by PIN can be online without showing the dot.
        row[QStringLiteral("showsDot")] = paired && online;
        row[QStringLiteral("paired")] = paired;
        row[QStringLiteral("identityChanged")] = device.identityChanged;
        row[QStringLiteral("statusLine")] = trustedStatusLine(device, online, at);
        row[QStringLiteral("fingerprintTooltip")] =
            devicesText("Fingerprint %1").arg(QString::fromStdString(device.fingerprint));
        // A saved choice shows as off while the device may not accept automatically; the saved
        // value itself is not altered here.
        row[QStringLiteral("autoAccept")] = device.autoAccept && device.canAcceptAutomatically();
        row[QStringLiteral("autoAcceptEnabled")] = device.canAcceptAutomatically();
        row[QStringLiteral("autoAcceptHelp")] = autoAcceptHelp(device);
        row[QStringLiteral("autoAcceptLabel")] =
            devicesText("Accept automatically from %1").arg(alias);
        // Beside the switch, where the row's name says whom.
        row[QStringLiteral("autoAcceptTitle")] = devicesText("Accept automatically");
        row[QStringLiteral("removeTooltip")] =
            paired ? devicesText("Unpair") : devicesText("Remove");
        rows.push_back(row);
    }
    return rows;
}

void DevicesSettingsModel::setAutoAccept(const QString& fingerprint, bool on) {
    // Emits nothing itself; the page rereads the rows when a model signals, or at the next timer
    // tick at the latest.
    if (app_)
        app_->devices().trust()->setAutoAccept(on, fingerprint.toStdString());
}

void DevicesSettingsModel::remove(const QString& fingerprint) {
    if (!app_)
        return;
    // Looks the record up again by fingerprint, so a request for a device no longer trusted does
    // nothing.
    if (auto device = app_->devices().trustedDevice(fingerprint.toStdString()))
        app_->devices().removeTrustedDevice(*device, app_->peers());
}

}  // namespace tidewick::app
