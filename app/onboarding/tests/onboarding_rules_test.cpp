// The walk-through's rules: where it starts, what leaving each step does, the pager and its key
// table, the motion rules, the key monitor's checks and the folder card's texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/preferences.h"
#include "app/onboarding/onboarding_model.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/onboarding_steps.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using Step = OnboardingStep;
using Pager = QuillionOnboardingPager;
using Action = Pager::Action;
using Key = Pager::Key;

// One defaults file for each test, plus a log of effects in the order they ran. The folder comes
// before the defaults so that it still exists while they are destroyed.
struct WalkFixture {
    tidewick::testing::ScratchFolder folder{"walk"};
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::vector<std::string> effects;

    // The effects capture this fixture by address, so it must outlive the model that gets them.
    OnboardingEffects recording() {
        OnboardingEffects e;
        e.introduceDiscovery = [this] {
            // The key is already written when the application model hears of it.
            effects.push_back(defaultsBool(defaults, defaults_keys::discoveryIntroduced)
                                  ? "introduce(after key)"
                                  : "introduce(before key)");
        };
        e.startEngine = [this] { effects.push_back("start"); };
        return e;
    }
};

// The constructor picks the step from both keys and may write the completion key. A completion of
// true wins over the other key. Without it, an introduced flag decides: with completion false the
// walk resumes on its last step, since the permissions step was already left; with completion
// absent the walk counts as done and the key stays absent.
TEST(OnboardingModel, StartsFromTheTwoKeys) {
    const std::optional<bool> absent;
    const struct {
        std::optional<bool> completed;
        std::optional<bool> introduced;
        std::optional<Step> step;
        std::optional<bool> completedAfter;
    } rows[] = {
        {absent, absent, Step::name, false},
        {false, absent, Step::name, false},
        {false, false, Step::name, false},
        {absent, true, std::nullopt, absent},  // from before the completion key: done
        {false, true, Step::otherDevices, false},
        {true, false, std::nullopt, true},
        {true, absent, std::nullopt, true},
    };
    for (const auto& row : rows) {
        WalkFixture f;
        // A key is written only when the row gives a value, because absent and false lead to
        // different results: with the introduced flag true, absent gives no step and false gives
        // the last one.
        if (row.completed)
            f.defaults.set(defaults_keys::onboardingCompleted, *row.completed);
        if (row.introduced)
            f.defaults.set(defaults_keys::discoveryIntroduced, *row.introduced);
        OnboardingModel model(f.defaults, f.recording());
        EXPECT_EQ(model.step(), row.step);
        // This compares optionals, so a key that was wrongly written as false fails the row that
        // expects it absent.
        EXPECT_EQ(defaultsBool(f.defaults, defaults_keys::onboardingCompleted), row.completedAfter);
    }
}

TEST(OnboardingModel, WalkForwardAndBack) {
    WalkFixture f;
    OnboardingModel model(f.defaults, f.recording());
    int finished = 0;
    // Counts the signal for the whole test, so that the later calls on a finished walk can be
    // shown to emit nothing more.
    QObject::connect(&model, &OnboardingModel::finished, [&] { ++finished; });

    // Nothing goes back from the first step; its frame has no Back.
    model.goBack();
    EXPECT_EQ(model.step(), Step::name);
    EXPECT_FALSE(model.hasBack());
    // The label counts all four steps, while the pager used for keys counts the first three and
    // the last one apart, as FrameOfEachStep shows.
    EXPECT_EQ(model.dotsLabel(), QStringLiteral("Page 1 of 4"));

    model.advance();
    model.advance();
    EXPECT_EQ(model.step(), Step::permissions);
    EXPECT_TRUE(f.effects.empty());  // leaving name and folder does nothing else
    EXPECT_FALSE(f.defaults.value(defaults_keys::discoveryIntroduced));
    model.goBack();
    EXPECT_EQ(model.step(), Step::folder);
    // The direction is a sign that the offset follows: -1 gives -24 and a step forward gives 24.
    // Passing true, for reduced motion, gives 0 either way.
    EXPECT_EQ(model.direction(), -1);
    EXPECT_DOUBLE_EQ(model.insertionOffset(false), -24);
    EXPECT_DOUBLE_EQ(model.insertionOffset(true), 0);
    EXPECT_EQ(model.dotsLabel(), QStringLiteral("Page 2 of 4"));
    model.advance();
    EXPECT_DOUBLE_EQ(model.insertionOffset(false), 24);

    // Leaving permissions: the key, the flag and the engine, in order.
    model.advance();
    EXPECT_EQ(model.step(), Step::otherDevices);
    EXPECT_EQ(f.effects, (std::vector<std::string>{"introduce(after key)", "start"}));
    EXPECT_EQ(defaultsBool(f.defaults, defaults_keys::discoveryIntroduced), true);
    EXPECT_EQ(defaultsBool(f.defaults, defaults_keys::onboardingCompleted), false);

    // The last step never goes back, and its button finishes.
    EXPECT_FALSE(model.hasBack());
    EXPECT_EQ(model.continueTitle(), QStringLiteral("Start Using Tidewick"));
    // Ignored here although three steps lie behind: the engine has been started by now, and going
    // back would allow the permissions step to be left a second time.
    model.goBack();
    EXPECT_EQ(model.step(), Step::otherDevices);
    model.advance();
    EXPECT_EQ(model.step(), std::nullopt);
    // With no step left the optional is empty, and its integer form is -1.
    EXPECT_EQ(model.stepValue(), -1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(defaultsBool(f.defaults, defaults_keys::onboardingCompleted), true);
    // Both calls must do nothing on a finished walk. A second finish would raise the count above
    // 1, and a repeated permissions step would add to the two recorded effects.
    model.advance();
    model.goBack();
    EXPECT_EQ(model.step(), std::nullopt);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(f.effects.size(), 2u);

    // The next launch goes straight past the walk-through.
    OnboardingModel again(f.defaults, f.recording());
    // It reads the same defaults as the first model, where completion is now true.
    EXPECT_EQ(again.step(), std::nullopt);
}

// The first three steps share one three-page pager and the last step is page 0 of 1. By the key
// table, Return on such a single page finishes and both arrows do nothing, so the keys cannot
// leave the last step backwards.
TEST(OnboardingModel, FrameOfEachStep) {
    WalkFixture f;
    f.defaults.set(defaults_keys::onboardingCompleted, false);
    OnboardingModel model(f.defaults, f.recording());
    const struct {
        Step step;
        bool back;
        const char* title;
        int page;
        int pageCount;
    } rows[] = {
        {Step::name, false, "Continue", 0, 3},
        {Step::folder, true, "Continue", 1, 3},
        {Step::permissions, true, "Continue", 2, 3},
        {Step::otherDevices, false, "Start Using Tidewick", 0, 1},
    };
    // The advance at the end of each turn leads to the next row, so the rows must stay in walk
    // order. The fourth advance ends the walk.
    for (const auto& row : rows) {
        ASSERT_EQ(model.step(), row.step);
        EXPECT_EQ(model.hasBack(), row.back);
        EXPECT_EQ(model.continueTitle().toStdString(), row.title);
        EXPECT_EQ(model.keyPage(), row.page);
        EXPECT_EQ(model.keyPageCount(), row.pageCount);
        model.advance();
    }
}

// The count is at least 1 and the page stays within 0 and count - 1, so {0, 5} becomes one page at
// 0 and {3, 9} becomes page 2. A move that cannot happen returns false and leaves both page and
// direction alone.
TEST(OnboardingPager, ClampsAndMoves) {
    const struct {
        int pageCount, page, wantCount, wantPage;
    } made[] = {{0, 5, 1, 0}, {3, -2, 3, 0}, {3, 9, 3, 2}, {3, 1, 3, 1}};
    for (const auto& row : made) {
        const Pager pager(row.pageCount, row.page);
        EXPECT_EQ(pager.pageCount, row.wantCount);
        EXPECT_EQ(pager.page, row.wantPage);
        EXPECT_EQ(pager.direction, Pager::Direction::forward);
    }

    Pager pager(3, 2);
    // Set by hand so that the failed next() has something to spoil: had it written its direction
    // before checking the page, this would read forward.
    pager.direction = Pager::Direction::backward;
    EXPECT_FALSE(pager.next());
    EXPECT_EQ(pager.page, 2);
    EXPECT_EQ(pager.direction, Pager::Direction::backward);
    pager.go(0);
    EXPECT_EQ(pager.page, 0);
    EXPECT_EQ(pager.direction, Pager::Direction::backward);
    EXPECT_FALSE(pager.back());
    EXPECT_EQ(pager.direction, Pager::Direction::backward);
    EXPECT_TRUE(pager.next());
    EXPECT_EQ(pager.direction, Pager::Direction::forward);
    // The position counts from one: page index 1 of three pages reads (2, 3).
    EXPECT_EQ(pager.position(), std::make_pair(2, 3));
    pager.go(9);  // clamped to 2
    EXPECT_EQ(pager.page, 2);
    pager.direction = Pager::Direction::backward;
    pager.go(2);  // already there: even the direction stays
    EXPECT_EQ(pager.direction, Pager::Direction::backward);
    // Back from 2 to 1, which also shows that the go(2) before it left the pager in working order.
    EXPECT_TRUE(pager.back());
    EXPECT_EQ(pager.page, 1);
}

// The action depends on the position alone: Left is dead on the first page, Right on the last, and
// Return changes from next to finish there. A single page is first and last at once, so both
// arrows are dead.
TEST(OnboardingPager, KeyTable) {
    const struct {
        int pageCount, page;
        Action left, right, enter, escape;
    } rows[] = {
        {3, 0, Action::none, Action::next, Action::next, Action::dismiss},
        {3, 1, Action::back, Action::next, Action::next, Action::dismiss},
        {3, 2, Action::back, Action::none, Action::finish, Action::dismiss},
        {1, 0, Action::none, Action::none, Action::finish, Action::dismiss},
    };
    for (const auto& row : rows) {
        const Pager pager(row.pageCount, row.page);
        // Matched to allKeys by index, so the two must keep the same order: left, right, return,
        // escape.
        const Action expected[] = {row.left, row.right, row.enter, row.escape};
        for (std::size_t k = 0; k < Pager::allKeys.size(); ++k) {
            const Key key = Pager::allKeys[k];
            EXPECT_EQ(pager.action(key), expected[k]) << row.page << " key " << k;
            // Passing true silences every key. Passing false still drops Return and lets the other
            // three through with the action from the table.
            EXPECT_EQ(pager.keyAction(key, true), Action::none);
            EXPECT_EQ(pager.keyAction(key, false),
                      key == Key::returnKey ? Action::none : expected[k]);
        }
    }
}

// The page travels 24 points, from the right going forward and from the left going back. Reduced
// motion takes the travel away and swaps the spring for a short ease, so a change of page is still
// animated.
TEST(OnboardingPager, Motion) {
    using Direction = Pager::Direction;
    EXPECT_DOUBLE_EQ(QuillionOnboardingMotion::insertionOffset(Direction::forward, false), 24);
    EXPECT_DOUBLE_EQ(QuillionOnboardingMotion::insertionOffset(Direction::backward, false), -24);
    EXPECT_DOUBLE_EQ(QuillionOnboardingMotion::insertionOffset(Direction::backward, true), 0);
    EXPECT_EQ(QuillionOnboardingMotion::pageCurve(true), SoftMotionCurve(SoftEaseInOut{0.15}));
    EXPECT_EQ(QuillionOnboardingMotion::pageCurve(false), SoftMotionCurve(SoftSpring{0.3, 0.85}));
}

TEST(OnboardingKeys, Checks) {
    // The base is a case that works: Right on the middle of three pages, where both arrows have
    // somewhere to go. Each row then changes just what it is about, so a refusal can be put down
    // to that change.
    const auto base = [] {
        OnboardingKeyFacts facts;
        facts.page = 1;
        facts.pageCount = 3;
        facts.key = Qt::Key_Right;
        return facts;
    };
    // An empty action means that the monitor does not act on the key. Text focus refuses even
    // Escape, while a control that uses the arrows refuses the arrows and lets Escape dismiss. The
    // keypad modifier must not block, because Qt also sets it for arrow keys on macOS. Return
    // gives nothing, as keyAction drops it.
    const struct {
        const char* what;
        std::function<void(OnboardingKeyFacts&)> change;
        std::optional<Action> action;
    } rows[] = {
        {"right", [](auto&) {}, Action::next},
        {"left", [](auto& f) { f.key = Qt::Key_Left; }, Action::back},
        {"escape", [](auto& f) { f.key = Qt::Key_Escape; }, Action::dismiss},
        {"escape kept", [](auto& f) { f.key = Qt::Key_Escape; f.escapeDismisses = false; },
         std::nullopt},
        {"return", [](auto& f) { f.key = Qt::Key_Return; }, std::nullopt},
        {"letter", [](auto& f) { f.key = Qt::Key_A; }, std::nullopt},
        {"disabled", [](auto& f) { f.enabled = false; }, std::nullopt},
        {"other window", [](auto& f) { f.inOwnWindow = false; }, std::nullopt},
        {"not key", [](auto& f) { f.windowIsKey = false; }, std::nullopt},
        {"sheet", [](auto& f) { f.sheetAttached = true; }, std::nullopt},
        {"shift", [](auto& f) { f.modifiers = Qt::ShiftModifier; }, std::nullopt},
        {"control", [](auto& f) { f.modifiers = Qt::ControlModifier; }, std::nullopt},
        {"alt", [](auto& f) { f.modifiers = Qt::AltModifier; }, std::nullopt},
        {"meta", [](auto& f) { f.modifiers = Qt::MetaModifier; }, std::nullopt},
        {"keypad", [](auto& f) { f.modifiers = Qt::KeypadModifier; }, Action::next},
        {"slider", [](auto& f) { f.focusUsesArrows = true; }, std::nullopt},
        {"escape over a slider",
         [](auto& f) { f.key = Qt::Key_Escape; f.focusUsesArrows = true; }, Action::dismiss},
        {"text", [](auto& f) { f.focusIsText = true; }, std::nullopt},
        {"escape in text", [](auto& f) { f.key = Qt::Key_Escape; f.focusIsText = true; },
         std::nullopt},
        {"last page", [](auto& f) { f.page = 2; }, std::nullopt},
        {"first page", [](auto& f) { f.page = 0; f.key = Qt::Key_Left; }, std::nullopt},
        {"one page", [](auto& f) { f.page = 0; f.pageCount = 1; }, std::nullopt},
        {"no handler", [](auto& f) { f.hasHandler = false; }, std::nullopt},
    };
    for (const auto& row : rows) {
        // Fresh facts for each row, so that no change carries over into the next one.
        auto facts = base();
        row.change(facts);
        EXPECT_EQ(onboardingKeyAction(facts), row.action) << row.what;
    }
}

TEST(OnboardingSteps, FolderCardTexts) {
    tidewick::testing::ScratchFolder scratch{"card"};
    const fs::path home = scratch.path() / "home";
    // Only Downloads is made. The Tidewick folder inside it stays missing, which is what sends the
    // first row to its parent for an icon.
    fs::create_directories(home / "Downloads");
    const auto h = QString::fromStdString(home.string());
    // The texts are, in order, the name, the parent, the whole path, the folder whose icon is used
    // and the button's title. The icon's path is kept absolute, while the parent and the whole
    // path are shortened with ~. A trailing slash leaves the last component of a path empty, yet
    // "Downloads/" must still be named Downloads. In the last row the folder's path begins with
    // the same characters as home but is a different component, so nothing is shortened.
    const struct {
        fs::path folder;
        FolderCardTexts texts;
    } rows[] = {
        // Not made yet: its parent's icon, its own name.
        {home / "Downloads" / "Tidewick",
         {"Tidewick", "~/Downloads", "~/Downloads/Tidewick", h + "/Downloads", "Save to Tidewick"}},
        {home / "Downloads/",
         {"Downloads", "~", "~/Downloads", h + "/Downloads", "Save to Downloads"}},
        {"/srv/shared/in", {"in", "/srv/shared", "/srv/shared/in", "/srv/shared", "Save to in"}},
        // Only a whole component is the home folder.
        {fs::path(home.string() + "2") / "x",
         {"x", h + "2", h + "2/x", h + "2", "Save to x"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(folderCardTexts(row.folder, home), row.texts) << row.folder;
}

}  // namespace
}  // namespace tidewick::app
