/*
 * Keeps the model told of the current network and of power saving. installSystemMonitors picks one
 * source for the network: NetworkManager over the system bus, else Qt's network information, else
 * the interfaces themselves. Each source gives a first report at once and then follows changes,
 * and what a richer source cannot tell is filled in from the kernel's interfaces. Power saving is
 * watched separately, whichever network source is used. The watchers are children of the model and
 * end with it.
 */
#include "app/core/system_monitors.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QNetworkInformation>
#include <QTimer>

#include <cctype>
#include <filesystem>

#include "app/core/app_model.h"
#include "app/core/network_changes.h"
#include "platform/wifi_reader.h"

namespace tidewick::app {

// Judges by the first interface that lan() gives. Its sources are passed in as functions, and
// wifiName is asked only once the type is known to be Wi-Fi; any other type, or an unknown one,
// counts as wired.
AppModel::NetworkKind networkFromInterfaces(
    const std::vector<NetworkInterface>& interfaces,
    const std::function<std::optional<std::string>(const std::string&)>& typeOf,
    const std::function<std::optional<std::string>()>& wifiName) {
    using Kind = AppModel::NetworkKind::Kind;
    const auto up = lan(interfaces);
    if (up.empty())
        return {Kind::none, std::nullopt};
    if (typeOf(up.front().name) == std::optional<std::string>("IEEE80211"))
        return {Kind::wifi, wifiName()};
    return {Kind::wired, std::nullopt};
}

namespace {

constexpr auto kNetworkManager = "org.freedesktop.NetworkManager";
constexpr auto kNetworkManagerPath = "/org/freedesktop/NetworkManager";

// Reads one property of a NetworkManager object. The call blocks for at most a second, and an
// error or a timeout gives an invalid QVariant, which turns into an empty string or path in the
// callers.
QVariant dbusProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                      const QString& name) {
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kNetworkManager), path,
                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << interface << name;
    const auto reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
}

// Empty when the value is no object path. NetworkManager writes "/" for "no object", so callers
// test for both.
QString objectPath(const QVariant& value) {
    return value.canConvert<QDBusObjectPath>() ? qvariant_cast<QDBusObjectPath>(value).path()
                                               : QString();
}

// The kernel's interface names: those of this machine, and `devices`.
std::vector<std::string> interfaceNames(std::vector<std::string> devices) {
    // Errors go into `error` instead of being thrown; if the folder cannot be read, the names
    // passed in are still returned.
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/sys/class/net", error), end;
         !error && entry != end; entry.increment(error))
        devices.push_back(entry->path().filename().string());
    return devices;
}

// Whether `name` holds `word` on its own: at neither side a letter or a digit.
bool holdsWord(const std::string& name, const std::string& word) {
    const auto isWordCharacter = [](char c) {
        // The cast matters: isalnum is undefined for a negative char, which bytes of UTF-8 text
        // can be.
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    };
    // In "netplan-enp3s0" the word "enp3s0" starts at 8, after a hyphen, and runs to the end, so
    // it counts. In "wlan01" the word "wlan0" is followed by a digit, so it does not, and the
    // search goes on one character further.
    for (auto at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
        const auto after = at + word.size();
        if ((at == 0 || !isWordCharacter(name[at - 1])) &&
            (after == name.size() || !isWordCharacter(name[after])))
            return true;
    }
    return false;
}

// A connection's name as a person reads it. The names that NetworkManager and the tools that
// configure it make up for a device ("enp3s0", "netplan-enp3s0", "Ifupdown (eth0)") are the
// kernel's interface name, which is no name for a network: those of the connection's devices
// (`devices`) and of this machine are looked for, as the whole name or, in a connection's name
// (`words`), as a word of it (names of two letters, such as "lo", only as the whole name).
std::optional<std::string> personsName(const QString& text, const std::vector<std::string>& devices,
                                       bool words) {
    const auto name = text.toStdString();
    if (text.trimmed().isEmpty())
        return std::nullopt;
    for (const auto& interface : interfaceNames(devices))
        if (!interface.empty() &&
            (name == interface || (words && interface.size() >= 3 && holdsWord(name, interface))))
            return std::nullopt;
    // The name goes back as it came; trimming serves only the test for emptiness.
    return name;
}

// Empty both when there is no Wi-Fi reading and when the reading has no name.
std::optional<std::string> kernelWiFiName() {
    const auto reading = platform::readWiFi();
    return reading ? reading->ssid : std::nullopt;
}

AppModel::NetworkKind interfacesNetwork() {
    return networkFromInterfaces(
        NetworkInterface::current(),
        [](const std::string& name) { return linuxInterfaceType(name); }, kernelWiFiName);
}

AppModel::NetworkKind currentNetworkKind(const QNetworkInformation& information) {
    using Kind = AppModel::NetworkKind::Kind;
    using Reachability = QNetworkInformation::Reachability;
    // What the backend cannot tell, the interfaces do.
    if (information.reachability() == Reachability::Unknown)
        return interfacesNetwork();
    // Every other known reachability, even one limited to the local network, counts as connected,
    // and the medium decides the kind.
    if (information.reachability() == Reachability::Disconnected)
        return {Kind::none, std::nullopt};
    switch (information.transportMedium()) {
        case QNetworkInformation::TransportMedium::WiFi:
            // The network's name is not among what Qt tells: the kernel tells it.
            return {Kind::wifi, kernelWiFiName()};
        case QNetworkInformation::TransportMedium::Ethernet:
            return {Kind::wired, std::nullopt};
        default:
            return {Kind::other, std::nullopt};
    }
}

// Reads the primary connection again whenever NetworkManager's own properties change (a new
// primary connection, the state); tells the model only of a different network.
class NetworkManagerWatcher final : public QObject {
    Q_OBJECT
public:
    NetworkManagerWatcher(AppModel& model, QDBusConnection bus)
        : QObject(&model), model_(model), bus_(std::move(bus)) {
        // Subscribed before the first read, so a change that falls between the two is not missed.
        bus_.connect(QString::fromLatin1(kNetworkManager), QString::fromLatin1(kNetworkManagerPath),
                     QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        read();
    }

public slots:
    // What changed is not looked at: any signal leads to a full new read.
    void propertiesChanged(const QString&, const QVariantMap&, const QStringList&) { read(); }

private:
    void read() {
        // networkManagerNetwork gives nothing when the service does not answer, and then the
        // interfaces decide.
        auto now = networkManagerNetwork(bus_).value_or(interfacesNetwork());
        // The first read is reported even if it equals what the model already holds; after that
        // only a different network is.
        if (!(now == model_.network()) || !reported_)
            model_.networkChanged(std::move(now));
        reported_ = true;
    }

    AppModel& model_;
    QDBusConnection bus_;
    bool reported_ = false;
};

constexpr auto kPowerService = "net.hadess.PowerProfiles";
constexpr auto kPowerPath = "/net/hadess/PowerProfiles";

// Receives the daemon's property changes.
class PowerProfileWatcher final : public QObject {
    Q_OBJECT
public:
    explicit PowerProfileWatcher(AppModel& model) : QObject(&model), model_(model) {
        auto bus = QDBusConnection::systemBus();
        // Without a system bus the watcher stays idle and the model hears nothing about power
        // saving.
        if (!bus.isConnected())
            return;
        bus.connect(QString::fromLatin1(kPowerService), QString::fromLatin1(kPowerPath),
                    QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        QDBusInterface profiles(QString::fromLatin1(kPowerService), QString::fromLatin1(kPowerPath),
                                QString::fromLatin1(kPowerService), bus);
        // With no daemon to ask, the model keeps the value it has.
        if (profiles.isValid())
            model_.powerSavingChanged(profiles.property("ActiveProfile").toString() ==
                                      QLatin1String("power-saver"));
    }

public slots:
    void propertiesChanged(const QString&, const QVariantMap& changed, const QStringList&) {
        // The signal lists only the properties that changed, so one without ActiveProfile leaves
        // the model as it is. Any profile other than "power-saver" counts as not saving.
        auto it = changed.find(QStringLiteral("ActiveProfile"));
        if (it != changed.end())
            model_.powerSavingChanged(it->toString() == QLatin1String("power-saver"));
    }

private:
    AppModel& model_;
};

}  // namespace

// Follows NetworkManager's properties from the state to the primary connection and on to its
// devices and access point. No value at all means that the state could not be read, and the caller
// must ask elsewhere; a value of kind `none` means that nothing is connected.
std::optional<AppModel::NetworkKind> networkManagerNetwork(const QDBusConnection& bus) {
    using Kind = AppModel::NetworkKind::Kind;
    const QString manager = QString::fromLatin1(kNetworkManager);
    const auto state = dbusProperty(bus, QString::fromLatin1(kNetworkManagerPath), manager,
                                    QStringLiteral("State"));
    if (!state.isValid())
        return std::nullopt;
    // Below NM_STATE_CONNECTED_LOCAL (50) nothing is connected.
    if (state.toUInt() < 50)
        return AppModel::NetworkKind{Kind::none, std::nullopt};
    const auto primary = objectPath(dbusProperty(bus, QString::fromLatin1(kNetworkManagerPath),
                                                 manager, QStringLiteral("PrimaryConnection")));
    // Connected, but with no primary connection to describe.
    if (primary.isEmpty() || primary == QLatin1String("/"))
        return AppModel::NetworkKind{Kind::other, std::nullopt};
    const QString active = manager + QStringLiteral(".Connection.Active");
    const auto type = dbusProperty(bus, primary, active, QStringLiteral("Type")).toString();
    const auto id = dbusProperty(bus, primary, active, QStringLiteral("Id")).toString();
    std::vector<std::string> devices;
    const auto devicesValue = dbusProperty(bus, primary, active, QStringLiteral("Devices"));
    // The array of paths comes wrapped as a QDBusArgument and has to be read out. If it does not,
    // `devices` stays empty and names are compared only with this machine's interfaces.
    if (devicesValue.canConvert<QDBusArgument>()) {
        QList<QDBusObjectPath> paths;
        qvariant_cast<QDBusArgument>(devicesValue) >> paths;
        for (const auto& path : paths)
            devices.push_back(dbusProperty(bus, path.path(), manager + QStringLiteral(".Device"),
                                           QStringLiteral("Interface"))
                                  .toString()
                                  .toStdString());
    }
    // The access point's own name is preferred, and only an exact interface name is refused there.
    // If it is empty, the connection's name is used: "Home 5G" passes, while "wlan0" is refused
    // and the network stays without a name.
    if (type == QLatin1String("802-11-wireless")) {
        const auto point =
            objectPath(dbusProperty(bus, primary, active, QStringLiteral("SpecificObject")));
        std::optional<std::string> ssid;
        if (!point.isEmpty() && point != QLatin1String("/"))
            ssid = personsName(
                QString::fromUtf8(dbusProperty(bus, point, manager + QStringLiteral(".AccessPoint"),
                                               QStringLiteral("Ssid"))
                                      .toByteArray()),
                devices, false);
        return AppModel::NetworkKind{Kind::wifi, ssid ? ssid : personsName(id, devices, true)};
    }
    if (type == QLatin1String("802-3-ethernet"))
        return AppModel::NetworkKind{Kind::wired, personsName(id, devices, true)};
    return AppModel::NetworkKind{Kind::other, std::nullopt};
}

// The network sources exclude one another, so the model never gets reports from two of them.
void installSystemMonitors(AppModel& model) {
    auto system = QDBusConnection::systemBus();
    if (system.isConnected() && system.interface() &&
        system.interface()->isServiceRegistered(QString::fromLatin1(kNetworkManager))) {
        new NetworkManagerWatcher(model, system);
    } else if (QNetworkInformation::loadDefaultBackend()) {
        auto* information = QNetworkInformation::instance();
        auto report = [&model, information] {
            model.networkChanged(currentNetworkKind(*information));
        };
        // Reachability and medium change separately, and each report reads both again.
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, &model, report);
        QObject::connect(information, &QNetworkInformation::transportMediumChanged, &model, report);
        report();
    } else {
        // No backend tells of changes: the interfaces are read now and whenever the kernel
        // tells of a change to them (every few seconds only where it cannot).
        auto read = [&model] {
            // Changes to the interfaces that leave the network the same are not passed on.
            if (auto now = interfacesNetwork(); !(now == model.network()))
                model.networkChanged(std::move(now));
        };
        if (!(new NetworkChangeWatcher(read, &model))->isWatching()) {
            auto* poll = new QTimer(&model);
            poll->setInterval(5000);
            // The connection keeps its own copy of `read`, which goes on working after this
            // function returns.
            QObject::connect(poll, &QTimer::timeout, &model, read);
            poll->start();
        }
        // The first report is made directly: `read` would stay silent if the network equalled what
        // the model already holds.
        model.networkChanged(interfacesNetwork());
    }
    new PowerProfileWatcher(model);
}

}  // namespace tidewick::app

#include "system_monitors.moc"
