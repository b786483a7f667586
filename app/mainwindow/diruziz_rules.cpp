/*
 * Turns counts, rates, durations and device descriptions into short display texts and symbol
 * names. Numbers arriving as doubles are clamped to 64-bit whole numbers before they are formatted
 * as counts. A peer is reduced to its model and device type, so the overloads for a whole peer and
 * for QML's strings end in the same rule. The QML methods at the end convert their arguments and
 * hand over to the free functions; no state is kept between calls.
 */
#include "app/mainwindow/diruziz_rules.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <limits>

#include "kit/automation/device_snapshot.h"
#include "kit/common/format.h"
#include "kit/common/text.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick::app {

namespace {

QString rulesText(const char* text) {
    return QCoreApplication::translate("DiruzizRules", text);
}

// Whole numbers of a double, clamped: NaN and the infinities never reach a conversion.
std::int64_t wholeTowardZero(double value) {
    // Comparisons with NaN are false, so NaN and negative infinity give 0 and positive infinity
    // gives the maximum.
    if (!std::isfinite(value))
        return value > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    // The limit lies just inside the 64-bit range (about 9.223e18), because casting a double
    // outside that range is undefined behaviour.
    if (value >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t roundedHalfAway(double value) {
    return wholeTowardZero(std::round(value));
}

}  // namespace

QString fileCountText(std::int64_t count) {
    // English has one singular form; other plurals belong to the translations.
    if (count == 1)
        return rulesText("1 file");
    return rulesText("%1 files").arg(count);
}

QString transferRateText(double bytesPerSecond) {
    return QString::fromStdString(formatByteCount(wholeTowardZero(bytesPerSecond))) +
           QStringLiteral("/s");
}

QString timeLeftText(double seconds) {
    // A non-finite estimate counts as one second, and zero or negative ones are raised to one
    // below. The unit is chosen after rounding: 59.4 gives "about 59 s left", while 59.5 becomes
    // 60 and reads "about 1 min left".
    const auto s = std::isfinite(seconds) ? roundedHalfAway(seconds) : 1;
    const auto n = s >= 2 ? s : 1;
    if (s <= 59)
        return rulesText("about %1 s left").arg(n);
    // Minutes are rounded again, so 90 seconds make 1.5 and read as 2 min.
    if (s <= 3599)
        return rulesText("about %1 min left").arg(roundedHalfAway(static_cast<double>(n) / 60.0));
    const double hours = static_cast<double>(n) / 3600.0;
    // Below ten hours one decimal is kept in the locale's format: 5400 seconds give 1.5.
    if (hours < 10)
        return rulesText("about %1 h left").arg(QLocale().toString(hours, 'f', 1));
    return rulesText("about %1 h left").arg(roundedHalfAway(hours));
}

QString platformLabel(const std::optional<std::string>& deviceModel, LSDeviceType type) {
    if (deviceModel && !deviceModel->empty())
        return QString::fromStdString(*deviceModel);
    switch (type) {
        case LSDeviceType::web:
            return QStringLiteral("Any browser");
        case LSDeviceType::mobile:
            return rulesText("Phone");
        case LSDeviceType::desktop:
            return rulesText("Computer");
        case LSDeviceType::headless:
            return rulesText("Command line");
        case LSDeviceType::server:
            return rulesText("Server");
    }
    // Reached when no case matches, so a value outside the named ones still gets a label.
    return rulesText("Computer");
}

QString platformLabel(const Peer& peer) {
    return platformLabel(peer.deviceModel, peer.deviceType);
}

bool isDesktopMacModel(const std::optional<std::string>& model) {
    const auto lower = model ? lowercased(*model) : std::string();
    if (lower == "mac")
        return true;
    // These words may stand anywhere in the model, but a bare "mac" must match whole, or "MacBook
    // Pro" would count as a desktop.
    for (const char* word : {"imac", "mac mini", "mac studio", "mac pro"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

std::string deviceSymbolName(std::optional<PeerPlatform> platform, LSDeviceType type) {
    // The qualifier reaches the function of the outer namespace; an unqualified lookup would start
    // with this wrapper itself.
    return std::string(tidewick::deviceSymbolName(platform, type));
}

std::string peerSymbolName(const std::optional<std::string>& deviceModel, LSDeviceType type) {
    // A temporary peer lets Peer::platform() work out the platform; fields other than model and
    // type keep their defaults.
    Peer peer;
    peer.deviceModel = deviceModel;
    peer.deviceType = type;
    const auto platform = peer.platform();
    if (platform == PeerPlatform::mac && isDesktopMacModel(deviceModel))
        return "desktopcomputer";
    return app::deviceSymbolName(platform, type);
}

std::string peerSymbolName(const Peer& peer) {
    return peerSymbolName(peer.deviceModel, peer.deviceType);
}

std::string transferPeerSymbolName(const TransferPeer& peer) {
    return peerSymbolName(peer.deviceModel, peer.deviceType);
}

// MARK: QML

namespace {
std::optional<std::string> modelOf(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}
LSDeviceType typeOf(const QString& text) {
    return fromRaw<LSDeviceType>(text.toStdString()).value_or(LSDeviceType::desktop);
}
}  // namespace

// The app:: prefix is needed here and in the methods below, since the member hides the free
// function of the same name. Fractions are cut off: 2.9 reads "2 files".
QString DiruzizRules::fileCountText(double count) const {
    return app::fileCountText(wholeTowardZero(count));
}
QString DiruzizRules::transferRateText(double bytesPerSecond) const {
    return app::transferRateText(bytesPerSecond);
}
QString DiruzizRules::timeLeftText(double seconds) const {
    return app::timeLeftText(seconds);
}
QString DiruzizRules::platformLabel(const QString& deviceModel, const QString& deviceType) const {
    return app::platformLabel(modelOf(deviceModel), typeOf(deviceType));
}
bool DiruzizRules::isDesktopMacModel(const QString& deviceModel) const {
    return app::isDesktopMacModel(modelOf(deviceModel));
}
QString DiruzizRules::peerSymbolName(const QString& deviceModel, const QString& deviceType) const {
    return QString::fromStdString(app::peerSymbolName(modelOf(deviceModel), typeOf(deviceType)));
}

}  // namespace tidewick::app
