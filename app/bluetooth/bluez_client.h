#pragma once
// The Bluetooth stack as BlueZ publishes it on the system bus: the radio's state (the first
// adapter's power), the known devices with their class, vendor and cached services, and a
// watch that reports every change of the radio.

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bluetooth/bluetooth_device_directory.h"

namespace tidewick::app {

enum class BluetoothRadioState { unknown, on, off, unauthorized, unsupported };
// "unknown", "on", "off", "unauthorized", "unsupported".
QString rawValue(BluetoothRadioState state);

class BluezClient {
public:
    explicit BluezClient(QDBusConnection bus = QDBusConnection::systemBus());

    // No bluetoothd or no adapter: unsupported; the bus refuses us: unauthorized; an adapter
    // that is powered off (or blocked): off; a bus that answers with anything else: unknown.
    BluetoothRadioState radio() const;
    // Every device BlueZ knows, by object path; empty when it cannot be asked.
    std::vector<BluezDevice> devices() const;
    bool knows(const std::string& address) const;
    const QDBusConnection& bus() const { return bus_; }

private:
    QDBusConnection bus_;
};

// Reports the radio's state soon after it is made and again after every change BlueZ signals
// (adapters coming and going, power, the daemon starting or stopping).
class BluezRadioMonitor final : public QObject {
    Q_OBJECT
public:
    BluezRadioMonitor(BluezClient client, std::function<void(BluetoothRadioState)> onChange,
                      QObject* parent = nullptr);

private slots:
    void refresh();

private:
    BluezClient client_;
    std::function<void(BluetoothRadioState)> onChange_;
};

}  // namespace tidewick::app
