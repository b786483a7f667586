/*
 * Drives pairing from either side: showing a code for another computer to enter, or entering the
 * code that one shows. start() resets the sheet and picks the side, setMode() can switch it until
 * something is paired, and finish() or the destructor closes the pairing. Opening a code and
 * pairing both answer through callbacks that emit changed(). The paired device is read from the
 * devices model, not kept here, so a pairing made while this side shows its code appears by the
 * same route as one made with pair(). changed() also starts and stops the countdown timer.
 */
#include "app/settings/pairing_sheet_model.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <cmath>

#include "app/core/app_model.h"
#include "kit/trust/pairing_messages.h"

namespace tidewick::app {

namespace {
QString pairingText(const char* text) {
    return QCoreApplication::translate("PairingSheet", text);
}
}  // namespace

int secondsLeft(std::optional<Timestamp> expiresAt, Timestamp now) {
    if (!expiresAt)
        return 0;
    // Rounds up so that 0.2 seconds left still show as 1 and 0 appears once the time is reached; a
    // past expiry gives 0, not a negative count.
    const double left = std::ceil((*expiresAt - now).count());
    return left <= 0 ? 0 : static_cast<int>(left);
}

QString countdownText(int left) {
    // 65 seconds give "1:05": the seconds are padded to two places with a zero.
    return pairingText("Expires in %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

QString codeAccessibilityLabel(const std::optional<PairingCode>& code) {
    if (!code)
        return pairingText("No code");
    QStringList digits;
    for (char digit : code->digits())
        digits << QString(QLatin1Char(digit));
    return pairingText("Pairing code %1").arg(digits.join(QLatin1Char(' ')));
}

std::vector<Peer> pairingCandidates(const std::vector<Peer>& peers,
                                    const std::vector<TrustedDevice>& trusted) {
    std::vector<Peer> candidates;
    for (const auto& peer : peers) {
        if (!peer.tidewick || !peer.tidewick->supports(TidewickFeature::pairing))
            continue;
        // Trust gained some other way does not count, so such a device stays in the list and can
        // still be paired.
        const bool alreadyPaired = std::any_of(trusted.begin(), trusted.end(), [&](auto& device) {
            return device.fingerprint == peer.fingerprint &&
                   device.verification == TrustVerification::tidewickPair;
        });
        if (!alreadyPaired)
            candidates.push_back(peer);
    }
    return candidates;
}

QString pairedCaption(const TrustedDevice& device, bool hasPIN) {
    if (device.verification == TrustVerification::tidewickPair)
        return pairingText("Files between these computers no longer need the Accept prompt.");
    return hasPIN ? pairingText("It skips the Accept prompt when it sends with your PIN.")
                  : pairingText("Turn on Require a PIN so it can send without the Accept prompt.");
}

// The device's fingerprint is shortened here, while the own one must come already shortened, as
// fingerprintLineText() passes it.
QString fingerprintLine(const TrustedDevice& device, const std::optional<std::string>& own) {
    auto line = QStringLiteral("%1: %2").arg(
        QString::fromStdString(device.alias),
        QString::fromStdString(TrustedDevice::shortFingerprint(device.fingerprint)));
    if (own)
        line += pairingText(" \u00B7 This computer: %1").arg(QString::fromStdString(*own));
    return line;
}

// Rethrows the stored exception to find its type, so the pointer must not be null; pair() calls
// this on failure only.
QString pairingErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PairingError& failure) {
        using K = PairingErrorKind;
        switch (failure.kind()) {
            case K::transport:
                return QString::fromStdString(failure.what());
            case K::notTidewick:
                return pairingText(
                    "That device isn't running Tidewick. Send it something with the code "
                    "as its PIN instead.");
            case K::needsEncryption:
                return pairingText("Turn on encryption on both computers to pair them.");
            case K::wrongCode:
                return pairingText("That code didn't match. Check the code on the other computer.");
            case K::tooManyAttempts:
                return pairingText("Too many wrong codes. Wait a minute and show a new code.");
            case K::notPairing:
                return pairingText(
                    "The other computer isn't showing a code. Click Pair\u2026 on it first.");
            case K::identityMismatch:
                return pairingText(
                    "The other computer's identity didn't match what it announced. Try "
                    "again on a network you trust.");
            // Leaves the switch for the general text below it.
            case K::unavailable:
                break;
        }
        return pairingText("Pairing isn't available right now.");
    } catch (...) {
        return errorMessage(std::current_exception());
    }
}

// MARK: The sheet's model

PairingSheetModel::PairingSheetModel(QObject* parent) : QObject(parent) {
    // The countdown is redrawn every second while a code is open, and nothing ticks without
    // one: the main window holds a model for the sheet it may show, all the time.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &PairingSheetModel::changed);
    // Code that sets or clears expiresAt_ must emit changed() afterwards, or the timer keeps its
    // old state. A running timer isn't started again, because that would begin its second anew at
    // each change.
    connect(this, &PairingSheetModel::changed, this, [this] {
        if (!expiresAt_)
            tick_.stop();
        else if (!tick_.isActive())
            tick_.start();
    });
}

PairingSheetModel::~PairingSheetModel() {
    finish();
}

QObject* PairingSheetModel::app() const {
    return app_.data();
}

void PairingSheetModel::setApp(QObject* app) {
    if (app_)
        disconnect(app_, nullptr, this, nullptr);
    app_ = qobject_cast<AppModel*>(app);
    if (app_) {
        connect(app_, &AppModel::changed, this, &PairingSheetModel::changed);
        connect(&app_->devices(), &DevicesModel::changed, this, [this] {
            // Show Code goes away once something paired: its code is closed.
            if (paired() && code_ && mode_ == QLatin1String("showCode")) {
                // Cleared before the call, so if closePairing() sets off this handler again, it
                // finds no code and doesn't close twice.
                code_.reset();
                expiresAt_.reset();
                app_->devices().closePairing();
            }
            emit changed();
        });
    }
    emit changed();
}

void PairingSheetModel::start(const std::optional<Peer>& target) {
    started_ = true;
    mode_ = target ? QStringLiteral("enterCode") : QStringLiteral("showCode");
    targetID_ = target ? QString::fromStdString(target->fingerprint) : QString();
    code_.reset();
    expiresAt_.reset();
    entered_.clear();
    error_.clear();
    // A device left over from an earlier pairing would make paired() true at once and setMode()
    // refuse to switch.
    if (app_)
        app_->devices().clearLastPaired();
    // A target with an empty fingerprint counts as no choice, and then a single candidate is
    // picked for the user; with two or more the choice stays open.
    if (mode_ == QLatin1String("showCode"))
        openCode();
    else if (targetID_.isEmpty() && candidates().size() == 1)
        targetID_ = candidates().front().toMap()[QStringLiteral("fingerprint")].toString();
    emit changed();
}

// Without a pending request the sheet starts on the side that shows a code.
void PairingSheetModel::startFromRequest() {
    std::optional<Peer> target;
    if (app_ && app_->devices().pairingRequest)
        target = app_->devices().pairingRequest->target;
    start(target);
}

void PairingSheetModel::finish() {
    // The exchange lets each start() be closed once at most, so a call to finish() followed by the
    // destructor closes the pairing a single time.
    if (!std::exchange(started_, false))
        return;
    if (app_)
        app_->devices().closePairing();
}

bool PairingSheetModel::requested() const {
    return app_ && app_->devices().pairingRequest.has_value();
}

void PairingSheetModel::clearRequest() {
    if (app_)
        app_->devices().setPairingRequest(std::nullopt);
}

void PairingSheetModel::setMode(const QString& mode) {
    // Once something is paired the mode is fixed, and choosing the current mode again must not
    // open another code.
    if (mode == mode_ || paired())
        return;
    // Read before mode_ changes, because leaving the code view must close the pairing that was
    // open for it.
    const bool wasShowing = mode_ == QLatin1String("showCode");
    mode_ = mode;
    if (wasShowing && app_)
        app_->devices().closePairing();
    if (mode_ == QLatin1String("showCode")) {
        openCode();
    } else if (targetID_.isEmpty() && candidates().size() == 1) {
        targetID_ = candidates().front().toMap()[QStringLiteral("fingerprint")].toString();
    }
    emit changed();
}

void PairingSheetModel::openCode() {
    if (!app_)
        return;
    // The answer may come after this model is gone, which the guarded pointer detects. If no code
    // was opened, the one shown before stays.
    QPointer<PairingSheetModel> self(this);
    app_->devices().openPairing([self](std::optional<PairingService::OpenedCode> opened) {
        if (!self || !opened)
            return;
        self->code_ = opened->code;
        self->expiresAt_ = opened->expiresAt;
        emit self->changed();
    });
}

QString PairingSheetModel::code() const {
    return code_ ? QString::fromStdString(code_->description())
                 : QStringLiteral("\u2013\u2013\u2013 \u2013\u2013\u2013");
}

void PairingSheetModel::showNewCode() {
    // The old code stays on display until the new one arrives.
    openCode();
}

QVariantList PairingSheetModel::candidates() const {
    QVariantList list;
    if (!app_)
        return list;
    for (const auto& peer : pairingCandidates(app_->peers(), app_->devices().trusted())) {
        QVariantMap entry;
        entry[QStringLiteral("fingerprint")] = QString::fromStdString(peer.fingerprint);
        entry[QStringLiteral("alias")] = QString::fromStdString(peer.alias);
        list.push_back(entry);
    }
    return list;
}

std::optional<Peer> PairingSheetModel::selectedPeer() const {
    if (!app_ || targetID_.isEmpty())
        return std::nullopt;
    // Searched afresh at each call: a chosen peer that is no longer listed or has been paired
    // since gives nothing, which turns canPair() off.
    for (const auto& peer : pairingCandidates(app_->peers(), app_->devices().trusted()))
        if (QString::fromStdString(peer.fingerprint) == targetID_)
            return peer;
    return std::nullopt;
}

void PairingSheetModel::setTargetID(const QString& id) {
    targetID_ = id;
    emit changed();
}

void PairingSheetModel::setEntered(const QString& text) {
    entered_ = text;
    emit changed();
}

bool PairingSheetModel::canPair() const {
    return !working_ && selectedPeer() && PairingCode::parse(entered_.toStdString());
}

void PairingSheetModel::pair() {
    if (working_ || !app_)
        return;
    const auto peer = selectedPeer();
    if (!peer)
        return;
    const auto code = PairingCode::parse(entered_.toStdString());
    if (!code)
        return;
    // Set before the request, so a second call returns early until the callback clears it, on
    // success and failure alike.
    working_ = true;
    error_.clear();
    emit changed();
    QPointer<PairingSheetModel> self(this);
    app_->devices().pair(*peer, *code, [self](std::exception_ptr failure) {
        if (!self)
            return;
        if (failure)
            self->error_ = pairingErrorText(failure);
        self->working_ = false;
        emit self->changed();
    });
}

bool PairingSheetModel::paired() const {
    return app_ && app_->devices().lastPaired();
}

QString PairingSheetModel::pairedTitle() const {
    // paired() also covers a missing application model, so the pointers behind it can be followed.
    return paired() ? pairingText("Paired with %1")
                          .arg(QString::fromStdString(app_->devices().lastPaired()->alias))
                    : QString();
}

QString PairingSheetModel::pairedCaptionText() const {
    return paired() ? pairedCaption(*app_->devices().lastPaired(),
                                    app_->devices().receivePIN().has_value())
                    : QString();
}

QString PairingSheetModel::fingerprintLineText() const {
    if (!paired())
        return {};
    std::optional<std::string> own;
    // An own fingerprint that isn't known leaves out the second half of the line.
    if (const auto& full = app_->devices().ownFingerprint())
        own = TrustedDevice::shortFingerprint(*full);
    return fingerprintLine(*app_->devices().lastPaired(), own);
}

QString PairingSheetModel::ownFingerprintLine() const {
    if (!app_ || !app_->devices().ownFingerprint())
        return {};
    return pairingText("This computer: %1")
        .arg(QString::fromStdString(
            TrustedDevice::shortFingerprint(*app_->devices().ownFingerprint())));
}

}  // namespace tidewick::app
