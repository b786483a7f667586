// Where windows open: wholly on the screen's free area, where they were last or centred.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "app/core/window_placement.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

using window_placement::placed;

TEST(WindowPlacement, WhollyOnTheFreeAreaWhereLastOrCentred) {
    const QRect screen(0, 0, 1440, 900);
    // The title bar's 40 pixels come off the free area before centring. On this screen 780 by 540
    // lands at x = (1440 - 780) / 2 = 330 and y = 40 + (860 - 540) / 2 = 200. On the second screen
    // below, y is 32 + 40 + (1008 - 540) / 2 = 306.
    const QMargins frame(0, 40, 0, 0);
    // A last frame replaces the wanted size too, but only if it fits whole: one ending at 500 +
    // 540 = 1040 is too low for 900, and at y = 20 the title bar would begin at -20.
    const struct {
        const char* what;
        QSize wanted;
        std::optional<QRect> last;
        QRect expected;
    } rows[] = {
        {"first start: centred below its title bar",
         {780, 540},
         std::nullopt,
         {330, 200, 780, 540}},
        {"where it was last", {780, 540}, QRect(40, 80, 900, 600), {40, 80, 900, 600}},
        {"last partly below the screen: centred",
         {780, 540},
         QRect(600, 500, 780, 540),
         {330, 200, 780, 540}},
        {"last under the top edge with its title bar",
         {780, 540},
         QRect(100, 20, 780, 540),
         {330, 200, 780, 540}},
        {"taller than the screen: cut to it", {600, 1200}, std::nullopt, {420, 40, 600, 860}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(placed(row.wanted, row.last, screen, frame), row.expected) << row.what;
    // A second screen to the right, with a panel on its top.
    EXPECT_EQ(placed({780, 540}, std::nullopt, QRect(1440, 32, 1920, 1048), frame),
              QRect(2010, 306, 780, 540));
}

TEST(WindowPlacement, RemembersTheFrameOfANamedWindow) {
    tidewick::testing::ScratchFolder folder("placement");
    UserDefaults defaults(folder.path() / "defaults.json");
    EXPECT_EQ(window_placement::rememberedFrame(defaults, "main"), std::nullopt);
    window_placement::rememberFrame(defaults, "main", QRect(12, 34, 560, 400));
    EXPECT_EQ(window_placement::rememberedFrame(defaults, "main"), QRect(12, 34, 560, 400));
    // Too few numbers, a width of zero and a string each read as nothing remembered.
    for (const auto* bad : {R"([1, 2, 3])", R"([1, 2, 0, 5])", R"("12,34")"}) {
        defaults.set(window_placement::frameKey("main"), Json::parse(bad));
        EXPECT_EQ(window_placement::rememberedFrame(defaults, "main"), std::nullopt) << bad;
    }

    // A window placed on each show: centred the first time, then where it was when it hid.
    defaults.remove(window_placement::frameKey("main"));
    WindowPlacement::setDefaults(&defaults);
    QWindow window;
    window.resize(300, 200);
    WindowPlacement placement;
    placement.setName("main");
    placement.setWindow(&window);
    window.show();
    const QRect available = window.screen()->availableGeometry();
    // Where the platform reports no frame, the placement is expected to allow for a title bar of
    // 40 pixels.
    const QMargins frame =
        window.frameMargins().isNull() ? QMargins(0, 40, 0, 0) : window.frameMargins();
    EXPECT_TRUE(available.contains(window.frameGeometry()));
    EXPECT_EQ(window.geometry().center(), available.marginsRemoved(frame).center());
    window.setGeometry(20, 60, 300, 200);
    window.hide();
    EXPECT_EQ(window_placement::rememberedFrame(defaults, "main"), QRect(20, 60, 300, 200));
    // Moved while hidden: this must not replace the frame noted on hiding, which the next show
    // brings back.
    window.setGeometry(0, 0, 300, 200);
    window.show();
    EXPECT_EQ(window.geometry(), QRect(20, 60, 300, 200));
    window.hide();
    // The defaults are local to this test, so the shared pointer to them has to be cleared before
    // they go.
    WindowPlacement::setDefaults(nullptr);
}

}  // namespace
}  // namespace tidewick::app
