// The launcher progress: the half-second throttle with its one queued flush, clearing at
// once, the bar's geometry, and the LauncherEntry signal on a private session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <fstream>

#include "app/core/dock_progress.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

using testing::ManualMainTimers;

struct RecordingTile final : DockTile {
    void show(double fraction) override { draws.push_back(fraction); }
    void clear() override { draws.push_back(-1); }
    std::vector<double> draws;  // -1: cleared
};

struct DockFixture {
    std::shared_ptr<RecordingTile> tile = std::make_shared<RecordingTile>();
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    DockProgress dock{tile, timers};
};

TEST(DockProgress, DrawsAtOnceThenAtMostEveryHalfSecondWithTheNewestFraction) {
    DockFixture f;
    f.dock.update(0.1);  // after a long idle time: at once
    EXPECT_EQ(f.tile->draws, std::vector<double>{0.1});
    for (int i = 1; i <= 10; ++i) {
        f.timers->advance(0.02);
        f.dock.update(0.1 + i * 0.01);
    }
    EXPECT_EQ(f.tile->draws.size(), 1u);
    EXPECT_EQ(f.timers->pending(), 1u);
    f.timers->advance(0.5);  // the flush is due 0.5 s after the first waiting fraction
    ASSERT_EQ(f.tile->draws.size(), 2u);
    EXPECT_DOUBLE_EQ(f.tile->draws[1], 0.2);
    f.timers->advance(5);
    EXPECT_EQ(f.tile->draws.size(), 2u);
    // Exactly half a second after the last draw counts as enough.
    f.dock.update(0.3);
    f.timers->advance(0.5);
    f.dock.update(0.4);
    EXPECT_EQ(f.tile->draws, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    // Out-of-range fractions are clamped.
    f.timers->advance(1);
    f.dock.update(1.7);
    f.timers->advance(1);
    f.dock.update(-0.2);
    EXPECT_EQ(f.tile->draws, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 1, 0}));
}

TEST(DockProgress, ClearingIsImmediateAndDropsTheWaitingFraction) {
    DockFixture f;
    f.dock.update(std::nullopt);  // nothing shown: the tile is untouched, the time renewed
    EXPECT_TRUE(f.tile->draws.empty());
    f.dock.update(0.5);  // within 0.5 s of that: waits
    EXPECT_TRUE(f.tile->draws.empty());
    f.timers->advance(0.5);
    EXPECT_EQ(f.tile->draws, std::vector<double>{0.5});
    f.timers->advance(0.1);
    f.dock.update(0.6);           // waits for a flush
    f.dock.update(std::nullopt);  // cleared at once, even within 0.5 s
    EXPECT_EQ(f.tile->draws, (std::vector<double>{0.5, -1}));
    f.timers->advance(1);  // the queued flush finds nothing
    EXPECT_EQ(f.tile->draws, (std::vector<double>{0.5, -1}));
    EXPECT_FALSE(f.dock.showing());
}

TEST(DockProgress, BarGeometry) {
    const auto tile = dockBarGeometry(128, 128, 1);
    EXPECT_DOUBLE_EQ(tile.track.height(), 12.8);
    EXPECT_DOUBLE_EQ(tile.track.y(), 10.24);
    EXPECT_DOUBLE_EQ(tile.track.left(), 15.36);
    EXPECT_DOUBLE_EQ(tile.track.right(), 112.64);
    EXPECT_DOUBLE_EQ(tile.bar.width(), tile.track.width() - 2);
    // A fraction of 0 still shows a bar as wide as the track is high; small tiles keep 8.
    EXPECT_DOUBLE_EQ(dockBarGeometry(128, 128, 0).bar.width(), 12.8);
    EXPECT_DOUBLE_EQ(dockBarGeometry(128, 128, -3).bar.width(), 12.8);
    EXPECT_DOUBLE_EQ(dockBarGeometry(32, 32, 0.5).track.height(), 8);
    const auto image = drawDockProgress(QImage(), QSize(128, 128), 1);
    // Inside the bar, near the lower left: the coral.
    EXPECT_EQ(image.pixelColor(20, 128 - 16).rgb(), QColor(255, 154, 107).rgb());
    EXPECT_EQ(image.pixelColor(64, 20).alpha(), 0);
}

// dbus-monitor on a private session bus that dbus-run-session keeps while the monitor runs:
// ending the monitor ends the bus.
class PrivateBusMonitor {
public:
    explicit PrivateBusMonitor(const std::filesystem::path& folder)
        : address_(folder / "address"), log_(folder / "monitor.log"), pid_(folder / "pid") {
        tidewick::testing::runCommand(
            "dbus-run-session -- sh -c 'echo $$ >" + pid_.string() +
            "; echo \"$DBUS_SESSION_BUS_ADDRESS\" >" + address_.string() +
            "; exec dbus-monitor \"type=signal,interface=com.canonical.Unity.LauncherEntry\"' >" +
            log_.string() + " 2>&1 </dev/null &");
    }
    ~PrivateBusMonitor() {
        if (std::filesystem::exists(pid_))
            tidewick::testing::runCommand("kill $(cat " + pid_.string() + ")");
    }
    // Once the monitor has its name on the bus: the bus's address.
    QString waitForAddress() {
        testing::processEventsUntil([&] { return log().find("NameAcquired") != std::string::npos; },
                                    10);
        std::ifstream in(address_);
        std::string address;
        std::getline(in, address);
        return QString::fromStdString(address);
    }
    std::string log() const {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    std::filesystem::path address_, log_, pid_;
};

TEST(DockProgress, LauncherEntrySignalsOnAPrivateSessionBusKeepTheThrottle) {
    if (tidewick::testing::runCommand("command -v dbus-run-session dbus-monitor >/dev/null")
            .status != 0)
        GTEST_SKIP() << "needs dbus-run-session and dbus-monitor";
    tidewick::testing::ScratchFolder folder("launcher");
    PrivateBusMonitor monitor(folder.path());
    const auto busAddress = monitor.waitForAddress();
    ASSERT_FALSE(busAddress.isEmpty()) << monitor.log();
    {
        auto bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("launcher-test"));
        ASSERT_TRUE(bus.isConnected());
        auto tile = std::make_shared<LauncherEntryTile>(bus);
        auto timers = std::make_shared<ManualMainTimers>();
        DockProgress dock(tile, timers);
        dock.update(0.25);  // at once
        for (const double fraction : {0.375, 0.4375, 0.5}) {
            timers->advance(0.05);
            dock.update(fraction);  // within half a second: only the newest is drawn, later
        }
        timers->advance(0.5);
        dock.update(std::nullopt);  // at once
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return monitor.log().find("boolean false") != std::string::npos; }, 10))
            << monitor.log();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-test"));
    const auto text = monitor.log();
    EXPECT_NE(text.find("member=Update"), std::string::npos) << text;
    EXPECT_NE(text.find("string \"application://tidewick.desktop\""), std::string::npos);
    const auto first = text.find("double 0.25");
    const auto flushed = text.find("double 0.5");
    const auto cleared = text.find("boolean false");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(flushed, std::string::npos) << text;
    EXPECT_LT(first, flushed);
    EXPECT_LT(flushed, cleared);
    EXPECT_EQ(text.find("double 0.375"), std::string::npos) << text;
    EXPECT_EQ(text.find("double 0.4375"), std::string::npos) << text;
}

}  // namespace
}  // namespace tidewick::app
