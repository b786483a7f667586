#pragma once
// The small texts and symbol names that the board, the transfer views and the application's
// other windows share: file counts, rates, time left, device labels and device symbols. Pure
// functions of their arguments (and of the current locale for the texts).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "kit/foundations/peer.h"
#include "kit/foundations/peer_platform.h"
#include "kit/http/localsend.h"

namespace tidewick {
struct TransferPeer;
}

namespace tidewick::app {

// "3 files"; the count is inserted whole, without grouping.
QString fileCountText(std::int64_t count);
// The byte count of the whole bytes per second, then "/s": "1.5 MB/s".
QString transferRateText(double bytesPerSecond);
// "about 42 s left", "about 2 min left", "about 1.5 h left", "about 12 h left".
QString timeLeftText(double seconds);
// The model the device announces, else a word for its device type.
QString platformLabel(const Peer& peer);
QString platformLabel(const std::optional<std::string>& deviceModel, LSDeviceType type);
bool isDesktopMacModel(const std::optional<std::string>& model);
std::string deviceSymbolName(std::optional<PeerPlatform> platform, LSDeviceType type);
std::string peerSymbolName(const Peer& peer);
std::string peerSymbolName(const std::optional<std::string>& deviceModel, LSDeviceType type);
std::string transferPeerSymbolName(const TransferPeer& peer);

// The same rules for QML, with the device given by its model text and its device type's raw
// text ("mobile", "desktop", "web", "headless", "server"; anything else reads as desktop).
class DiruzizRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    Q_INVOKABLE QString fileCountText(double count) const;
    Q_INVOKABLE QString transferRateText(double bytesPerSecond) const;
    Q_INVOKABLE QString timeLeftText(double seconds) const;
    Q_INVOKABLE QString platformLabel(const QString& deviceModel, const QString& deviceType) const;
    Q_INVOKABLE bool isDesktopMacModel(const QString& deviceModel) const;
    Q_INVOKABLE QString peerSymbolName(const QString& deviceModel, const QString& deviceType) const;
};

}  // namespace tidewick::app
