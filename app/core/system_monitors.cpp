#include "app/core/system_monitors.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QNetworkInformation>

#include "app/core/app_model.h"

namespace tidewick::app {
namespace {

AppModel::NetworkKind currentNetworkKind(const QNetworkInformation& information) {
    using Kind = AppModel::NetworkKind::Kind;
    if (information.reachability() == QNetworkInformation::Reachability::Disconnected)
        return {Kind::none, std::nullopt};
    switch (information.transportMedium()) {
        case QNetworkInformation::TransportMedium::WiFi:
            // The network's name is not among what Qt tells.
            return {Kind::wifi, std::nullopt};
        case QNetworkInformation::TransportMedium::Ethernet:
            return {Kind::wired, std::nullopt};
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
    }
    new PowerProfileWatcher(model);
}

}  // namespace tidewick::app

#include "system_monitors.moc"
