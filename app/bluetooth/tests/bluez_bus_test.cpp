// The stack as BlueZ publishes it, from the stand-in (fake_bluez.py) that
// app/tests/system_bus_stand_in.sh starts on a private bus: every radio state of the mapping, the
// radio monitor's reports of changes, the paired devices as send targets, and the controller
// over the real services up to the SDP query.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdlib>
#include <fstream>

#include "app/bluetooth/tests/bluetooth_test_support.h"

namespace tidewick::app {
namespace {

using Radio = BluetoothRadioState;

class BluezBus : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs, which is why it
    // repeats the check.
    void SetUp() override {
        if (std::getenv("TIDEWICK_FAKE_BLUEZ") == nullptr)
            GTEST_SKIP() << "runs under system_bus_stand_in.sh with fake_bluez.py";
    }
    void TearDown() override {
        if (std::getenv("TIDEWICK_FAKE_BLUEZ") != nullptr)
            setState("on");
    }
    static void setState(const QString& state) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                  QStringLiteral("org.tidewick.FakeBluez"),
                                                  QStringLiteral("SetState"));
        call << state;
        QDBusConnection::systemBus().call(call);
    }
};

TEST_F(BluezBus, EveryRadioStateAndItsChangesReachTheMonitor) {
    std::vector<Radio> reported;
    BluezRadioMonitor monitor(BluezClient(), [&](Radio state) { reported.push_back(state); });
    ASSERT_TRUE(testing::waitFor([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.back(), Radio::on);

    // Neighbouring entries map to different radio states, so each step gives the monitor a change
    // to report. The "on" between "off" and "blocked" is needed for this, as both of those map to
    // off.
    const std::pair<const char*, Radio> states[] = {
        {"off", Radio::off}, {"on", Radio::on}, {"blocked", Radio::off},
        {"none", Radio::unsupported}, {"on", Radio::on},
    };
    for (const auto& [state, want] : states) {
        // Cleared before the switch, so an earlier report of the same state cannot satisfy the
        // wait.
        reported.clear();
        setState(QString::fromLatin1(state));
        // Looks at the latest report and not the first, as one switch may pass through other
        // states on its way.
        ASSERT_TRUE(testing::waitFor([&] { return !reported.empty() && reported.back() == want; }))
            << state << ": the monitor reported " << (reported.empty() ? "nothing" : rawValue(reported.back()).toStdString());
        // A fresh client asks the bus itself, which checks the mapping independently of the
        // monitor's signals.
        EXPECT_EQ(BluezClient().radio(), want) << state;
    }
    // Checked through the client alone: a refused call reads as unauthorized, and the device list
    // comes back empty.
    setState(QStringLiteral("denied"));
    EXPECT_EQ(BluezClient().radio(), Radio::unauthorized);
    EXPECT_TRUE(BluezClient().devices().empty());
}

TEST_F(BluezBus, PairedDevicesBecomeSendTargets) {
    const BluezClient client;
    const auto paired = BluetoothDeviceDirectory::pairedDevices(client.devices());
    std::vector<std::string> names;
    for (const auto& device : paired)
        names.push_back(device.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Lab Phone", "Desk PC", "Work MacBook", "Headphones",
                                               "A0:00:00:00:00:06"}))
        << "paired only, in the stack's order, a nameless one under its address";
    ASSERT_FALSE(paired.empty());
    EXPECT_EQ(paired[0].vendorID, 0x00E0);
    EXPECT_EQ(paired[0].vendorIDSource, 1);
    EXPECT_EQ(paired[0].offersObjectPush, true);
    EXPECT_EQ(paired[0].majorClass, 2u);
    // Unknown, which is not the same as false: this device still counts as a send target below,
    // while one known to lack Object Push is left out.
    EXPECT_EQ(paired[1].offersObjectPush, std::nullopt);

    std::vector<std::string> targets;
    for (const auto& device : BluetoothPeerClassifier::sendTargets(paired))
        targets.push_back(device.name);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "Work MacBook"), 0) << "an Apple computer";
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "Headphones"), 0) << "no Object Push";
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "Lab Phone"), 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "Desk PC"), 1);

    EXPECT_TRUE(client.knows("A0:00:00:00:00:02"));
    EXPECT_FALSE(client.knows("A0:00:00:00:00:99"));
}

TEST_F(BluezBus, TheControllerOverTheRealServicesReachesTheQueryWithoutARadio) {
    auto services = BluetoothController::standardServices();
    // The test neither picks files nor opens settings, so these two services are dropped and the
    // rest stay real.
    services.chooser = nullptr;
    services.openSettings = nullptr;
    BluetoothController controller(std::move(services));
    const auto path = std::filesystem::temp_directory_path() / "tidewick-bt-bus.txt";
    std::ofstream(path) << "hello";
    controller.present({path});
    ASSERT_TRUE(testing::waitFor([&] { return controller.radio() == Radio::on; }));
    ASSERT_FALSE(controller.devices().empty());

    setState(QStringLiteral("off"));
    ASSERT_TRUE(testing::waitFor([&] { return controller.radio() == Radio::off; }));
    EXPECT_TRUE(controller.devices().empty());
    setState(QStringLiteral("on"));
    // Waits for the devices as well as the radio, since the list may be filled after the radio's
    // report. The selected device is dereferenced next and needs a list that is not empty.
    ASSERT_TRUE(testing::waitFor([&] { return controller.radio() == Radio::on && !controller.devices().empty(); }));

    // This machine has no radio: the SDP query fails, and the send ends as unreachable.
    const auto target = *controller.selectedDevice();
    controller.send(controller.files(), target);
    // Given a far longer limit than the other waits, because the failing query goes through the
    // real system services and its duration is not in the test's hands.
    ASSERT_TRUE(testing::waitFor([&] { return controller.status() && controller.status()->phase.isFinished(); }, 60000));
    EXPECT_EQ(controller.status()->phase.error->kind(), BluetoothTransferErrorKind::unreachable);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tidewick::app
