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

// A private session bus, and dbus-monitor on it.
TEST(DockProgress, LauncherEntrySignalOnASessionBus) {
    if (tidewick::testing::runCommand("command -v dbus-daemon dbus-monitor >/dev/null").status != 0)
        GTEST_SKIP() << "needs dbus-daemon and dbus-monitor";
    tidewick::testing::ScratchFolder folder("launcher");
    const auto address = tidewick::testing::commandOutput(
        "dbus-daemon --session --fork --print-address=1 --print-pid=3 3>" +
        (folder.path() / "pid").string());
    const auto busAddress = QString::fromStdString(address).trimmed();
    ASSERT_FALSE(busAddress.isEmpty());
    const auto log = folder.path() / "monitor.log";
    tidewick::testing::runCommand(
        "dbus-monitor --address '" + busAddress.toStdString() +
        "' \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" >" + log.string() +
        " 2>&1 & echo $! >" + (folder.path() / "monitor").string());
    {
        auto bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("launcher-test"));
        ASSERT_TRUE(bus.isConnected());
        // dbus-monitor is listening once its own name shows up on the bus.
        ASSERT_TRUE(testing::processEventsUntil(
            [&] {
                std::ifstream in(log);
                std::string text((std::istreambuf_iterator<char>(in)), {});
                return text.find("NameAcquired") != std::string::npos;
            },
            10));
        auto tile = std::make_shared<LauncherEntryTile>(bus);
        auto timers = std::make_shared<ManualMainTimers>();
        DockProgress dock(tile, timers);
        dock.update(0.25);
        dock.update(0.5);  // waits
        timers->advance(0.5);
        dock.update(std::nullopt);
        ASSERT_TRUE(testing::processEventsUntil(
            [&] {
                std::ifstream in(log);
                std::string text((std::istreambuf_iterator<char>(in)), {});
                return text.find("boolean false") != std::string::npos;
            },
            10));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-test"));
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    tidewick::testing::runCommand("kill $(cat " + (folder.path() / "monitor").string() +
                                  ") $(cat " + (folder.path() / "pid").string() + ")");
    EXPECT_NE(text.find("member=Update"), std::string::npos) << text;
    EXPECT_NE(text.find("string \"application://tidewick.desktop\""), std::string::npos);
    const auto first = text.find("double 0.25");
    const auto second = text.find("double 0.5");
    const auto cleared = text.find("boolean false");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, cleared);
}

}  // namespace
}  // namespace tidewick::app
