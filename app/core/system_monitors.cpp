#include "app/core/system_monitors.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QNetworkInformation>
#include <QTimer>

#include "app/core/app_model.h"
#include "app/core/network_changes.h"

namespace tidewick::app {

AppModel::NetworkKind networkFromInterfaces(
    const std::vector<NetworkInterface>& interfaces,
    const std::function<std::optional<std::string>(const std::string&)>& typeOf) {
    using Kind = AppModel::NetworkKind::Kind;
    const auto up = lan(interfaces);
    if (up.empty())
        return {Kind::none, std::nullopt};
    if (typeOf(up.front().name) == std::optional<std::string>("IEEE80211"))
        return {Kind::wifi, std::nullopt};
    return {Kind::wired, up.front().name};
}

namespace {

AppModel::NetworkKind interfacesNetwork() {
    return networkFromInterfaces(NetworkInterface::current(),
                                 [](const std::string& name) { return linuxInterfaceType(name); });
}

AppModel::NetworkKind currentNetworkKind(const QNetworkInformation& information) {
    using Kind = AppModel::NetworkKind::Kind;
    using Reachability = QNetworkInformation::Reachability;
    // What the backend cannot tell, the interfaces do.
    if (information.reachability() == Reachability::Unknown)
        return interfacesNetwork();
    if (information.reachability() == Reachability::Disconnected)
        return {Kind::none, std::nullopt};
    switch (information.transportMedium()) {
        case QNetworkInformation::TransportMedium::WiFi:
            // The network's name is not among what Qt tells.
            return {Kind::wifi, std::nullopt};
        case QNetworkInformation::TransportMedium::Ethernet: {
            auto wired = interfacesNetwork();
            if (wired.kind == Kind::wired)
                return wired;
            return {Kind::wired, std::nullopt};
        }
        default:
            return {Kind::other, std::nullopt};
    }
}

constexpr auto kPowerService = "net.hadess.PowerProfiles";
constexpr auto kPowerPath = "/net/hadess/PowerProfiles";

// Receives the daemon's property changes.
class PowerProfileWatcher final : public QObject {
    Q_OBJECT
public:
    explicit PowerProfileWatcher(AppModel& model) : QObject(&model), model_(model) {
        auto bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        bus.connect(QString::fromLatin1(kPowerService), QString::fromLatin1(kPowerPath),
                    QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        QDBusInterface profiles(QString::fromLatin1(kPowerService), QString::fromLatin1(kPowerPath),
                                QString::fromLatin1(kPowerService), bus);
        if (profiles.isValid())
            model_.powerSavingChanged(profiles.property("ActiveProfile").toString() ==
                                      QLatin1String("power-saver"));
    }

public slots:
    void propertiesChanged(const QString&, const QVariantMap& changed, const QStringList&) {
        auto it = changed.find(QStringLiteral("ActiveProfile"));
        if (it != changed.end())
            model_.powerSavingChanged(it->toString() == QLatin1String("power-saver"));
    }

private:
    AppModel& model_;
};

}  // namespace

void installSystemMonitors(AppModel& model) {
    if (QNetworkInformation::loadDefaultBackend()) {
        auto* information = QNetworkInformation::instance();
        auto report = [&model, information] {
            model.networkChanged(currentNetworkKind(*information));
        };
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, &model, report);
        QObject::connect(information, &QNetworkInformation::transportMediumChanged, &model, report);
        report();
    } else {
        // No backend tells of changes: the interfaces are read now and whenever the kernel
        // tells of a change to them (every few seconds only where it cannot).
        auto read = [&model] {
            if (auto now = interfacesNetwork(); !(now == model.network()))
                model.networkChanged(std::move(now));
        };
        if (!(new NetworkChangeWatcher(read, &model))->isWatching()) {
            auto* poll = new QTimer(&model);
            poll->setInterval(5000);
            QObject::connect(poll, &QTimer::timeout, &model, read);
            poll->start();
        }
        model.networkChanged(interfacesNetwork());
    }
    new PowerProfileWatcher(model);
}

}  // namespace tidewick::app

#include "system_monitors.moc"
