// The tray icon: its image by pixels, its accessibility label, the redraw throttle on a fake
// clock, and the popover's show and close rules.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "app/core/notifications.h"
#include "app/tray/status_icon.h"
#include "app/tray/status_item_controller.h"
#include "app/tray/tests/tray_test_support.h"
#include "app/tray/update_availability.h"

namespace tidewick::app {
namespace {

constexpr double ratio = 4;  // 72 by 72 pixels: a point is four pixels

int alphaAt(const QImage& image, double xPoints, double yPoints) {
    return qAlpha(image.pixel(static_cast<int>(xPoints * ratio), static_cast<int>(yPoints * ratio)));
}

// The ring's pixels at the given clock angle (0 at the top, clockwise), on the circle of 7.75.
int ringAlpha(const QImage& image, double degrees) {
    const double r = 7.75, a = degrees * M_PI / 180;
    return alphaAt(image, 9 + r * std::sin(a), 9 - r * std::cos(a));
}

TEST(StatusIcon, RingFollowsProgressInFortyEighthsAndDotCutsFree) {
    const QImage rest = renderStatusIcon({std::nullopt, false}, ratio);
    ASSERT_EQ(rest.size(), QSize(72, 72));
    // No ring at rest: the circle's track is empty all round.
    for (double degrees : {0.0, 90.0, 180.0, 270.0})
        EXPECT_EQ(ringAlpha(rest, degrees), 0) << degrees;
    // The symbol is drawn in the middle.
    int ink = 0;
    for (int y = 20; y < 52; ++y)
        for (int x = 20; x < 52; ++x)
            ink += qAlpha(rest.pixel(x, y)) > 128;
    EXPECT_GT(ink, 40);

    struct Case {
        double progress;
        double inside;   // clock angle drawn opaque
        double outside;  // clock angle on the track only (30 % black)
    };
    for (const Case& c : {Case{0.0, 3, 40}, Case{12.0 / 48, 80, 110}, Case{24.0 / 48, 170, 200},
                          Case{36.0 / 48, 260, 290}, Case{47.0 / 48, 345, -1}}) {
        const QImage image = renderStatusIcon({c.progress, false}, ratio);
        EXPECT_GT(ringAlpha(image, c.inside), 200) << c.progress;
        if (c.outside >= 0) {
            EXPECT_GT(ringAlpha(image, c.outside), 40) << c.progress;
            EXPECT_LT(ringAlpha(image, c.outside), 110) << c.progress;
        }
    }
    // A full ring.
    const QImage full = renderStatusIcon({1.0, false}, ratio);
    for (double degrees = 10; degrees < 360; degrees += 30)
        EXPECT_GT(ringAlpha(full, degrees), 200) << degrees;

    // The request dot: opaque at its centre (14.5, 3.5), a transparent halo around it that cuts
    // through the ring at the top right.
    const QImage dot = renderStatusIcon({1.0, true}, ratio);
    EXPECT_GT(alphaAt(dot, 14.5, 3.5), 200);
    EXPECT_EQ(alphaAt(dot, 14.5, 7.3), 0);
    EXPECT_EQ(ringAlpha(dot, 75), 0);
    EXPECT_GT(ringAlpha(full, 75), 200);
}

TEST(StatusIcon, UpdateBadgeOnlyWithoutRequestDot) {
    const QImage rest = renderStatusImage({{std::nullopt, false}, false}, ratio);
    const QImage update = renderStatusImage({{std::nullopt, false}, true}, ratio);
    // The update dot: 6 points in the top-right corner, centre (15, 3).
    EXPECT_EQ(alphaAt(rest, 15, 3), 0);
    EXPECT_GT(alphaAt(update, 15, 3), 200);
    EXPECT_EQ(update.size(), rest.size());
    // With a request waiting the request dot is drawn and the update dot is not added.
    EXPECT_EQ(renderStatusImage({{std::nullopt, true}, true}, ratio),
              renderStatusImage({{std::nullopt, true}, false}, ratio));
}

TEST(StatusIcon, AccessibilityLabel) {
    struct Case {
        StatusIconState state;
        bool update;
        const char* label;
    };
    for (const Case& c : {
             Case{{std::nullopt, false}, false, "Tidewick"},
             Case{{0.0, false}, false, "Tidewick, transferring 0 percent"},
             Case{{35.0 / 48, true}, false, "Tidewick, request waiting, transferring 72 percent"},
             Case{{std::nullopt, true}, true, "Tidewick, request waiting, update available"},
             Case{{1.0, false}, true, "Tidewick, transferring 100 percent, update available"},
         })
        EXPECT_EQ(statusItemAccessibilityLabel(c.state, c.update), QString::fromUtf8(c.label));
}

// A clock the test moves, and the work queued on it.
struct FakeClock {
    double now = 1000;
    std::multimap<double, std::function<void()>> queued;
    StatusItemController::Clock clock() {
        return {[this] { return now; },
                [this](double after, std::function<void()> work) {
                    queued.emplace(now + after, std::move(work));
                }};
    }
    void advance(double seconds) {
        const double end = now + seconds;
        while (!queued.empty() && queued.begin()->first <= end) {
            auto next = queued.extract(queued.begin());
            now = next.key();
            next.mapped()();
        }
        now = end;
    }
};

struct RecordingButton final : StatusButton {
    std::vector<std::pair<double, StatusImage>>* draws;
    std::function<double()> now;
    QString label;
    bool highlighted = false;
    RecordingButton(std::vector<std::pair<double, StatusImage>>* d, std::function<double()> n)
        : draws(d), now(std::move(n)) {}
    void setImage(const StatusImage& image) override { draws->emplace_back(now(), image); }
    void setAccessibilityLabel(const QString& l) override { label = l; }
    void setHighlighted(bool on) override { highlighted = on; }
};

struct FakePopover final : PopoverSurface {
    bool shown = false;
    int shows = 0, keys = 0;
    std::optional<QPoint> anchor;
    std::function<void()> didClose;
    bool isShown() const override { return shown; }
    void show(std::optional<QPoint> at, bool, bool) override {
        shown = true;
        ++shows;
        anchor = at;
    }
    void close() override {
        shown = false;
        if (didClose)
            didClose();
    }
    void makeKey() override { ++keys; }
};


struct ControllerFixture {
    FakeClock time;
    std::vector<std::pair<double, StatusImage>> draws;
    IncomingInbox inbox;
    testing::PendingUpdate updates;
    FakePopover popover;
    StatusItemController controller{time.clock()};
    RecordingButton* button = nullptr;

    explicit ControllerFixture(bool withItem = true) {
        std::unique_ptr<RecordingButton> made;
        if (withItem) {
            made = std::make_unique<RecordingButton>(&draws, [this] { return time.now; });
            button = made.get();
        }
        popover.didClose = [this] { controller.popoverDidClose(); };
        controller.install(nullptr, inbox, updates, std::move(made), &popover, {});
    }
};

IncomingRequest request(const std::string& alias) {
    IncomingRequest r;
    r.sender.alias = alias;
    return r;
}

TEST(StatusItemController, ProgressAtAHundredHertzDrawsAtMostTwiceASecondAndEndsOnTheLatest) {
    ControllerFixture f;
    f.draws.clear();
    // Ten seconds of progress offered every 10 ms, moving through every 48th.
    for (int tick = 0; tick < 1000; ++tick) {
        const double progress = std::floor(tick / 1000.0 * 48) / 48;
        f.controller.offerIcon({progress, false});
        f.time.advance(0.01);
    }
    f.time.advance(1);
    ASSERT_FALSE(f.draws.empty());
    EXPECT_LE(f.draws.size(), 21u);
    for (std::size_t i = 1; i < f.draws.size(); ++i)
        EXPECT_GE(f.draws[i].first - f.draws[i - 1].first, 0.5 - 1e-9) << i;
    EXPECT_EQ(f.draws.back().second.state.progress, 47.0 / 48);

    // The end of the transfer and a request dot are drawn at once.
    f.controller.offerIcon({std::nullopt, false});
    EXPECT_EQ(f.draws.back().first, f.time.now);
    EXPECT_EQ(f.draws.back().second.state, (StatusIconState{std::nullopt, false}));
    f.controller.offerIcon({0.5, false});
    f.time.advance(0.1);
    f.controller.offerIcon({0.5, true});
    EXPECT_EQ(f.draws.back().second.state, (StatusIconState{0.5, true}));
    EXPECT_EQ(f.draws.back().first, f.time.now);
    // An equal state is never drawn again.
    const auto count = f.draws.size();
    f.time.advance(2);
    f.controller.offerIcon({0.5, true});
    EXPECT_EQ(f.draws.size(), count);
}

TEST(StatusItemController, WaitingRequestsAndUpdatesReachTheIcon) {
    ControllerFixture f;
    f.inbox.setWaiting({request("Ann")});
    EXPECT_EQ(f.draws.back().second, (StatusImage{{std::nullopt, true}, false}));
    EXPECT_EQ(f.button->label, QStringLiteral("Tidewick, request waiting"));
    // The update flag redraws the same state at once; the request dot still wins in the image.
    f.updates.set(QStringLiteral("2.1"));
    EXPECT_EQ(f.draws.back().second, (StatusImage{{std::nullopt, true}, true}));
    EXPECT_EQ(f.button->label, QStringLiteral("Tidewick, request waiting, update available"));
    f.inbox.setWaiting({});
    EXPECT_EQ(f.draws.back().second, (StatusImage{{std::nullopt, false}, true}));
    f.updates.set(std::nullopt);
    EXPECT_EQ(f.button->label, QStringLiteral("Tidewick"));
}

TEST(StatusItemController, CloseGuardAndDrops) {
    ControllerFixture f;
    f.controller.state().setSearch(QStringLiteral("stale"));
    f.controller.buttonPressed(QPoint(500, 10));
    EXPECT_TRUE(f.popover.shown);
    EXPECT_EQ(f.popover.anchor, QPoint(500, 10));
    EXPECT_TRUE(f.button->highlighted);
    EXPECT_TRUE(f.controller.state().search().isEmpty());
    // Within 0.45 s nothing closes it, neither a click nor a click elsewhere.
    f.time.advance(0.3);
    f.controller.buttonPressed(QPoint(500, 10));
    EXPECT_TRUE(f.popover.shown);
    EXPECT_FALSE(f.controller.popoverShouldClose());
    f.time.advance(0.2);
    EXPECT_TRUE(f.controller.popoverShouldClose());
    f.controller.buttonPressed(QPoint(500, 10));
    EXPECT_FALSE(f.popover.shown);
    EXPECT_FALSE(f.button->highlighted);

    // A drop shows the popover in its send-to mode; a second drop while it shows only gives it
    // the keyboard; closing on purpose works at once and forgets the files.
    const QList<QUrl> two{QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b.txt")};
    f.controller.handleDrop({QUrl(QStringLiteral("https://example.com/"))});
    EXPECT_FALSE(f.popover.shown);
    f.controller.handleDrop(two);
    EXPECT_TRUE(f.popover.shown);
    EXPECT_EQ(f.controller.state().droppedURLs(), two);
    const int shows = f.popover.shows, keys = f.popover.keys;
    f.controller.handleDrop(two);
    EXPECT_EQ(f.popover.shows, shows);
    EXPECT_EQ(f.popover.keys, keys + 1);
    f.controller.closePopover();
    EXPECT_FALSE(f.popover.shown);
    EXPECT_TRUE(f.controller.state().droppedURLs().isEmpty());
}

TEST(StatusItemController, WithoutATrayNothingIsDrawnOrShown) {
    ControllerFixture f(false);
    f.inbox.setWaiting({request("Ann")});
    f.controller.buttonPressed(QPoint(1, 1));
    f.controller.handleDrop({QUrl::fromLocalFile("/tmp/a.txt")});
    EXPECT_FALSE(f.popover.shown);
    EXPECT_FALSE(f.controller.drawnIcon().has_value());
    EXPECT_TRUE(f.draws.empty());
}

}  // namespace
}  // namespace tidewick::app
