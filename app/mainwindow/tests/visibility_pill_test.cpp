// The visibility pill: its look for each state and the clock, the menu's button, and the model
// changes its picker and button make.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/core/devices_model.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/visibility_pill.h"

namespace tidewick::app {
namespace {

using Mode = VisibilityMode;
using Button = VisibilityWindowButton;

// One fixed instant for the look table, so a window's end can be set exactly before, at or after
// it without reading a real clock.
const Timestamp now = timestampFromUnix(1'700'000'000.0);
const char* const everyoneText = "Nearby devices can see this computer and ask to send.";
const char* const trustedText = "Only trusted devices can see this computer and send to it.";
const char* const hiddenText =
    "This computer stays silent on the network. Trusted devices can still send to it.";

// Title, symbol and the temporary flag follow what other devices see at the given moment, while
// the explanation follows the mode underneath: trusted with a running window reads "Visible to
// Everyone for Now" yet keeps trustedText. A window whose end equals the moment counts as over, so
// the comparison behind it must be strict. Under the everyone mode an end time changes nothing and
// no button is offered.
TEST(VisibilityPillLook, EachStateAtAMoment) {
    const auto later = now + Seconds(120);
    const auto earlier = now - Seconds(1);
    const struct {
        const char* name;
        VisibilityState state;
        bool temporary;
        const char* title;
        const char* symbol;
        const char* explanation;
        Button button;
    } cases[] = {
        {"everyone", {Mode::everyone, std::nullopt}, false, "Visible to Everyone", "eye",
         everyoneText, Button::none},
        {"everyone with a window", {Mode::everyone, later}, false, "Visible to Everyone", "eye",
         everyoneText, Button::none},
        {"trusted", {Mode::trustedOnly, std::nullopt}, false, "Visible to Trusted Devices",
         "person.2", trustedText, Button::startWindow},
        {"trusted, window running", {Mode::trustedOnly, later}, true,
         "Visible to Everyone for Now", "eye", trustedText, Button::stopWindow},
        {"trusted, window over", {Mode::trustedOnly, earlier}, false,
         "Visible to Trusted Devices", "person.2", trustedText, Button::startWindow},
        {"trusted, window ends now", {Mode::trustedOnly, now}, false,
         "Visible to Trusted Devices", "person.2", trustedText, Button::startWindow},
        {"hidden", {Mode::hidden, std::nullopt}, false, "Hidden", "eye.slash", hiddenText,
         Button::startWindow},
        {"hidden, window running", {Mode::hidden, later}, true, "Visible to Everyone for Now",
         "eye", hiddenText, Button::stopWindow},
    };
    for (const auto& c : cases) {
        const auto look = visibilityPillLook(c.state, now);
        EXPECT_EQ(look.temporary, c.temporary) << c.name;
        EXPECT_EQ(look.title, c.title) << c.name;
        EXPECT_EQ(look.symbol, c.symbol) << c.name;
        EXPECT_EQ(look.explanation, c.explanation) << c.name;
        EXPECT_EQ(look.button, c.button) << c.name;
        // The full form explains the mode underneath; the icon form repeats the title.
        EXPECT_EQ(visibilityPillHelp(look, false), c.explanation) << c.name;
        // The icon form draws no title, so its help has to supply it; swapping the two forms would
        // leave a bare symbol unexplained.
        EXPECT_EQ(visibilityPillHelp(look, true), c.title) << c.name;
        EXPECT_EQ(visibilityPillAccessibleName(look), QStringLiteral("Visibility: ") + c.title)
            << c.name;
    }
    EXPECT_EQ(visibilityWindowButtonTitle(Button::startWindow),
              "Visible to Everyone for 10 Minutes");
    EXPECT_EQ(visibilityWindowButtonTitle(Button::stopWindow), "Stop Showing to Everyone");
    // An empty title stands for "no button"; the presenter test below relies on the same
    // convention in the everyone mode.
    EXPECT_EQ(visibilityWindowButtonTitle(Button::none), "");
}

// Runs the pill against a real model but on a separate clock, so a test can move the model's time
// (timers) or the pill's (pillClock) alone. The pill is declared after the model and is therefore
// destroyed first, while the devices it was given still exist.
struct PillFixture : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model;
    // The pill's own clock: moving it alone shows what the pill does when nothing else changes.
    std::shared_ptr<testing::ManualMainTimers> pillClock =
        std::make_shared<testing::ManualMainTimers>();
    VisibilityPillPresenter pill;

    PillFixture() {
        model = std::make_unique<AppModel>(environment());
        pill.setTimers(pillClock);
        // The devices object belongs to the model; the pill receives a bare pointer, so the model
        // has to be built before this call.
        pill.setDevices(&model->devices());
    }
    DevicesModel& devices() { return model->devices(); }
};

// Walks one model through the picker and the button in sequence, so each step starts from the
// state the previous one left. Checks go to the model's visibility as well as to the pill's texts,
// which shows that the pill writes through rather than keeping a state of its own.
TEST(VisibilityPillPresenter, PickerAndButtonChangeTheModel) {
    PillFixture f;
    EXPECT_EQ(f.pill.modes(), QStringList({"everyone", "trustedOnly", "hidden"}));
    EXPECT_EQ(f.pill.modeTitles(), QStringList({"Everyone", "Trusted Devices", "Hidden"}));
    EXPECT_EQ(f.pill.selectedMode(), "everyone");
    EXPECT_EQ(f.pill.windowButtonTitle(), "");

    f.pill.choose("trustedOnly");
    EXPECT_EQ(f.devices().visibility(), (VisibilityState{Mode::trustedOnly, std::nullopt}));
    EXPECT_EQ(f.pill.title(), "Visible to Trusted Devices");
    EXPECT_EQ(f.pill.windowButtonTitle(), "Visible to Everyone for 10 Minutes");

    // The end is stamped by the model's clock: 10 minutes is its now plus 600 s. The mode stays
    // trustedOnly, which is what lets the window fall back to it later.
    f.pill.pressWindowButton();
    EXPECT_EQ(f.devices().visibility(),
              (VisibilityState{Mode::trustedOnly, f.timers->now() + Seconds(600)}));
    EXPECT_TRUE(f.pill.temporary());
    EXPECT_EQ(f.pill.selectedMode(), "trustedOnly");  // the picker keeps the mode underneath
    EXPECT_EQ(f.pill.windowButtonTitle(), "Stop Showing to Everyone");
    EXPECT_EQ(f.pill.help(), trustedText);

    // Choosing a mode while a window runs ends the window.
    f.pill.choose("hidden");
    EXPECT_EQ(f.devices().visibility(), (VisibilityState{Mode::hidden, std::nullopt}));
    EXPECT_FALSE(f.pill.temporary());

    // The one button toggles. The first press has to be confirmed with ASSERT, since a second
    // press on a window that never started would start one instead of stopping it.
    f.pill.pressWindowButton();
    ASSERT_TRUE(f.pill.temporary());
    f.pill.pressWindowButton();  // stop
    EXPECT_EQ(f.devices().visibility(), (VisibilityState{Mode::hidden, std::nullopt}));

    f.pill.choose("nobody");  // unknown: nothing happens
    EXPECT_EQ(f.devices().visibility(), (VisibilityState{Mode::hidden, std::nullopt}));
}

// A window of 100 s watched by 30 s ticks: the ticks at 30, 60 and 90 s still find it running, and
// the one at 120 s finds it over. The pill may thus lag the true end by up to one tick, here 20 s.
TEST(VisibilityPillPresenter, TheWindowLooksOverWithinThirtySecondsOnItsOwnClock) {
    PillFixture f;
    // The end is reckoned from the pill's clock because that is the clock the test moves.
    f.devices().setVisibility({Mode::trustedOnly, f.pillClock->now() + Seconds(100)});
    ASSERT_TRUE(f.pill.temporary());
    EXPECT_TRUE(f.pill.ticking());
    // Attached after the window is set, so the redraw caused by that change is not part of the
    // counts below.
    QSignalSpy redraws(&f.pill, &VisibilityPillPresenter::changed);

    // Only the pill's clock moves: the model says nothing, the ticks alone redraw.
    f.pillClock->advance(90);
    EXPECT_TRUE(f.pill.temporary());
    EXPECT_EQ(redraws.count(), 3);  // at 30, 60 and 90 s
    f.pillClock->advance(30);  // the window ended at 100 s; the tick at 120 s sees it
    EXPECT_FALSE(f.pill.temporary());
    EXPECT_EQ(f.pill.title(), "Visible to Trusted Devices");
    EXPECT_FALSE(f.pill.ticking());
    // Ending the watch must also leave no timer queued. The further 300 s would hold ten ticks if
    // it went on, and the count would pass 4.
    EXPECT_EQ(f.pillClock->pending(), 0u);
    f.pillClock->advance(300);
    EXPECT_EQ(redraws.count(), 4);  // no ticks without a window
}

// Ticking costs a wake-up every 30 s, so it may run only while there is a window whose end can
// change the look.
TEST(VisibilityPillPresenter, NoClockWatchWithoutAWindow) {
    PillFixture f;
    for (auto mode : {Mode::everyone, Mode::trustedOnly, Mode::hidden}) {
        f.devices().setVisibility({mode, std::nullopt});
        EXPECT_FALSE(f.pill.ticking());
    }
    // A window over "everyone" is no window.
    f.devices().setVisibility({Mode::everyone, f.pillClock->now() + Seconds(300)});
    EXPECT_FALSE(f.pill.ticking());
    // Checks the timers themselves and not just the flag: none of the four changes above may leave
    // a tick behind.
    EXPECT_EQ(f.pillClock->pending(), 0u);
}

TEST(VisibilityPillPresenter, TheModelsOwnExpiryRedrawsAtOnce) {
    PillFixture f;
    // Replaces the clock after the devices were attached, so setTimers has to work at that point
    // too and not just during setup.
    f.pill.setTimers(f.timers);  // one clock for both, as in the application
    f.pill.choose("hidden");
    f.pill.pressWindowButton();
    ASSERT_TRUE(f.pill.temporary());
    // Half a second past the 600 s window, so the model's own expiry has run. Unlike the test
    // where the pill's clock moved alone, the model itself has now dropped the end time, and the
    // pill shows the mode underneath.
    f.timers->advance(600.5);
    EXPECT_EQ(f.devices().visibility(), (VisibilityState{Mode::hidden, std::nullopt}));
    EXPECT_FALSE(f.pill.temporary());
    EXPECT_EQ(f.pill.title(), "Hidden");
}

}  // namespace
}  // namespace tidewick::app
