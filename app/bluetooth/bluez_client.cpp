/*
 * Asks BlueZ over D-Bus for its whole object tree and reads the radio's state and the known
 * devices out of the answer. Both queries go through managedObjects, which makes one blocking call
 * and keeps no result, so each answer is fresh and costs a round trip. A failed call becomes a
 * radio state by its error name, while the device list just comes back empty. The monitor takes
 * BlueZ's signals only as a nudge and asks for the radio state again each time.
 */
#include "app/bluetooth/bluez_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QTimer>
#include <QVariantMap>

namespace {
using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
}  // namespace

// The macro has to stand at global scope, which is why the aliases come before the application's
// namespace opens.
Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ManagedObjects)

namespace tidewick::app {

namespace {

const QString service = QStringLiteral("org.bluez");
// A stuck daemon must not hang the interface for long.
constexpr int kCallTimeoutMs = 3000;

struct Reading {
    std::optional<ManagedObjects> objects;
    QString errorName;
};

Reading managedObjects(const QDBusConnection& bus) {
    // The static makes the registration run once, before the first reply is cast; without it Qt
    // cannot read the nested maps from the reply.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
    if (!bus.isConnected())
        return {std::nullopt, QStringLiteral("org.freedesktop.DBus.Error.Disconnected")};
    auto call = QDBusMessage::createMethodCall(service, QStringLiteral("/"),
                                              QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                              QStringLiteral("GetManagedObjects"));
    const auto reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A timeout also arrives as an error reply, and radio turns its name into unknown. A reply
    // without arguments has an empty error name and ends the same way.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {std::nullopt, reply.errorName()};
    return {qdbus_cast<ManagedObjects>(reply.arguments().at(0)), {}};
}

}  // namespace

QString rawValue(BluetoothRadioState state) {
    switch (state) {
        case BluetoothRadioState::on:
            return QStringLiteral("on");
        case BluetoothRadioState::off:
            return QStringLiteral("off");
        case BluetoothRadioState::unauthorized:
            return QStringLiteral("unauthorized");
        case BluetoothRadioState::unsupported:
            return QStringLiteral("unsupported");
        case BluetoothRadioState::unknown:
            break;
    }
    return QStringLiteral("unknown");
}

BluezClient::BluezClient(QDBusConnection bus) : bus_(std::move(bus)) {}

BluetoothRadioState BluezClient::radio() const {
    const auto reading = managedObjects(bus_);
    if (!reading.objects) {
        const auto& error = reading.errorName;
        if (error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
            return BluetoothRadioState::unauthorized;
        if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
            error == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
            return BluetoothRadioState::unsupported;
        return BluetoothRadioState::unknown;
    }
    // QMap runs in order of object path, so hci0 comes before hci1. The first adapter decides:
    // with hci0 off and hci1 on the result is off.
    for (auto it = reading.objects->cbegin(); it != reading.objects->cend(); ++it) {
        const auto adapter = it.value().find(QStringLiteral("org.bluez.Adapter1"));
        if (adapter == it.value().cend())
            continue;
        // A missing PowerState reads as an empty string and leaves the decision to Powered; a
        // missing Powered reads as false, so off.
        const auto powerState = adapter->value(QStringLiteral("PowerState")).toString();
        if (powerState == QLatin1String("off-blocked"))
            return BluetoothRadioState::off;
        return adapter->value(QStringLiteral("Powered")).toBool() ? BluetoothRadioState::on
                                                                  : BluetoothRadioState::off;
    }
    return BluetoothRadioState::unsupported;
}

std::vector<BluezDevice> BluezClient::devices() const {
    std::vector<BluezDevice> out;
    const auto reading = managedObjects(bus_);
    if (!reading.objects)
        return out;
    for (auto it = reading.objects->cbegin(); it != reading.objects->cend(); ++it) {
        const auto found = it.value().find(QStringLiteral("org.bluez.Device1"));
        if (found == it.value().cend())
            continue;
        const auto& properties = *found;
        BluezDevice device;
        device.address = properties.value(QStringLiteral("Address")).toString().toStdString();
        // Alias wins, and Name is used only when Alias is missing or empty; with neither, the name
        // keeps its default.
        for (const auto* key : {"Alias", "Name"}) {
            const auto name = properties.value(QLatin1String(key)).toString();
            if (!name.isEmpty()) {
                device.name = name.toStdString();
                break;
            }
        }
        // A missing property is not an error: it reads as 0 here, as an empty list for the UUIDs
        // and as false for Paired.
        device.deviceClass = properties.value(QStringLiteral("Class")).toUInt();
        if (const auto modalias = properties.value(QStringLiteral("Modalias")).toString(); !modalias.isEmpty())
            device.modalias = modalias.toStdString();
        for (const auto& uuid : properties.value(QStringLiteral("UUIDs")).toStringList())
            device.uuids.push_back(uuid.toStdString());
        // Unpaired devices are listed too; the flag is there for callers to filter on.
        device.paired = properties.value(QStringLiteral("Paired")).toBool();
        out.push_back(std::move(device));
    }
    return out;
}

bool BluezClient::knows(const std::string& address) const {
    // Asks the bus anew. The match is exact, letter case included, and false can also mean that
    // BlueZ could not be asked.
    for (const auto& device : devices())
        if (device.address == address)
            return true;
    return false;
}

BluezRadioMonitor::BluezRadioMonitor(BluezClient client, std::function<void(BluetoothRadioState)> onChange,
                                     QObject* parent)
    : QObject(parent), client_(std::move(client)), onChange_(std::move(onChange)) {
    // A copy, because connect is not const; it is a handle to the same connection.
    auto bus = client_.bus();
    if (bus.isConnected()) {
        const auto manager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
        bus.connect(service, QStringLiteral("/"), manager, QStringLiteral("InterfacesAdded"), this,
                    SLOT(refresh()));
        bus.connect(service, QStringLiteral("/"), manager, QStringLiteral("InterfacesRemoved"), this,
                    SLOT(refresh()));
        // Power changes of any adapter (the path is left open: adapters are /org/bluez/hciN).
        bus.connect(service, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), {QStringLiteral("org.bluez.Adapter1")}, QString(),
                    this, SLOT(refresh()));
        auto* watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &BluezRadioMonitor::refresh);
    }
    // Put off to the event loop so that the callback does not run inside the constructor. Without
    // a bus connection this is the only report.
    QTimer::singleShot(0, this, &BluezRadioMonitor::refresh);
}

void BluezRadioMonitor::refresh() {
    // Blocks the calling thread until BlueZ answers or the timeout passes. The state is handed on
    // even if it is unchanged, for instance when a device object is added, so the callback must
    // cope with repeats.
    if (onChange_)
        onChange_(client_.radio());
}

}  // namespace tidewick::app
