// The ready-made onboarding: its model (page, permissions, the re-probe when the application
// becomes active), the frame's rules for buttons and keys, the frame and its three pages in a
// window, and the presenter that shows it once in a window of its own. Light and dark snapshots
// of the three pages go to the build folder ("snapshots").
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/onboarding/onboarding_presenter.h"
#include "app/onboarding/onboarding_shell.h"
#include "app/onboarding/onboarding_shell_model.h"
#include "app/onboarding/tests/onboarding_test_support.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using State = QuillionOnboardingPermissionState;
using Pager = QuillionOnboardingPager;
using testing::processEventsUntil;

// Title and detail are built from the id, so a test can foretell the spoken text of a row. Without
// the last two arguments the permission offers no button.
QuillionOnboardingPermission permission(const QString& id, State state,
                                        std::optional<QString> actionTitle = std::nullopt,
                                        QuillionOnboardingPermission::Action action = {}) {
    return {id, id + QStringLiteral(" title"), id + QStringLiteral(" detail"),
            QStringLiteral("bell.badge"), state, std::move(actionTitle), std::move(action)};
}

// A missing item or one without an accessible interface gives an empty name, so the test fails on
// a comparison and does not crash.
QString accessibleName(QQuickItem* item) {
    auto* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Sends the application's own signal by hand, which makes the test independent of what the desktop
// does with focus. Receivers connected directly have run by the time this returns.
void becomeActive() {
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
}

// ---- The model ----

TEST(OnboardingShellModel, AFixedListStartsOnAClampedPageAndNeverChangesByItself) {
    // There are three pages, so 7 is held at 2 and -1 at 0, while 1 passes unchanged.
    for (const auto& [given, expected] : std::vector<std::pair<int, int>>{{7, 2}, {-1, 0}, {1, 1}}) {
        QuillionOnboardingModel model(given, {permission("a", State::notYet)});
        EXPECT_EQ(model.page(), expected) << given;
    }
    // A model made from a list has no probe to ask. All three ways to refresh are tried below and
    // must leave the list as it is, without a change signal.
    QuillionOnboardingModel model(0, {permission("a", State::notYet)});
    QSignalSpy changed(&model, &QuillionOnboardingModel::permissionsChanged);
    model.refresh();
    becomeActive();
    model.refreshSoon();
    // Gives the work that refreshSoon puts off its turn before the signals are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(model.permissions().size(), 1u);
    EXPECT_EQ(model.permissions()[0].state, State::notYet);
}

// Follows one probe through its three triggers: the constructor, the application becoming active,
// and a call to refreshSoon. The count tells whether the probe ran and the state tells whether its
// answer was taken over.
TEST(OnboardingShellModel, TheProbeRunsAtOnceWhenTheApplicationBecomesActiveAndWhenAsked) {
    // The probe captures this by reference, so assigning to it plays the part of a setting changed
    // outside the program.
    State reported = State::notYet;
    int probes = 0;
    QuillionOnboardingModel model([&] {
        ++probes;
        return std::vector{permission("notifications", reported)};
    });
    // The first probe has already run when the constructor returns, so the list is filled before a
    // view can read it.
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(model.page(), 0);
    EXPECT_EQ(model.permissions().at(0).state, State::notYet);

    // The user comes back after granting it elsewhere: no other call is needed.
    reported = State::granted;
    // Made after the constructor, so the first probe is not among the signals it counts.
    QSignalSpy changed(&model, &QuillionOnboardingModel::permissionsChanged);
    becomeActive();
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.permissions().at(0).state, State::granted);
    // Leaving the active state must not probe: the count stays at 2.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(probes, 2);

    // refreshSoon changes nothing during the call, only on a later turn.
    reported = State::askedOnFirstUse;
    model.refreshSoon();
    EXPECT_EQ(model.permissions().at(0).state, State::granted);
    // The count reaches 3 once events are processed: one probe from the constructor, one from
    // becoming active and this one.
    EXPECT_TRUE(processEventsUntil([&] { return probes == 3; }, 5));
    EXPECT_EQ(model.permissions().at(0).state, State::askedOnFirstUse);
}

// A button needs three things at once: the state notYet, a title and an action. Each row after the
// first lacks exactly one of them.
TEST(OnboardingShellModel, OnlyAMissingPermissionWithTitleAndActionIsPending) {
    const auto act = [](QuillionOnboardingModel&) {};
    struct Case {
        QuillionOnboardingPermission permission;
        bool pending;
    };
    const std::vector<Case> cases = {
        {permission("full", State::notYet, QStringLiteral("Allow"), act), true},
        {permission("no-title", State::notYet, std::nullopt, act), false},
        {permission("no-action", State::notYet, QStringLiteral("Allow")), false},
        {permission("granted", State::granted, QStringLiteral("Allow"), act), false},
        {permission("asked", State::askedOnFirstUse, QStringLiteral("Allow"), act), false},
    };
    std::vector<QuillionOnboardingPermission> all;
    for (const auto& c : cases) {
        EXPECT_EQ(c.permission.offersAction(), c.pending) << c.permission.id.toStdString();
        // The same rule is also a free function over a flag and a state. Checking both against one
        // table keeps them from drifting apart.
        EXPECT_EQ(showsPermissionAction(c.permission.actionTitle && c.permission.action,
                                        c.permission.state),
                  c.pending);
        all.push_back(c.permission);
    }
    QuillionOnboardingModel model(1, all);
    // Out of five permissions only the first row counts as pending.
    EXPECT_EQ(model.pendingActions(), 1);
    // This is the form QML reads: a list of maps with the state as a word. A missing title leaves
    // its key out of the map altogether, where an empty string would look like a title.
    const auto shown = model.property("permissions").toList();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[0].toMap().value("offersAction"), true);
    EXPECT_EQ(shown[0].toMap().value("state"), "notYet");
    EXPECT_EQ(shown[3].toMap().value("state"), "granted");
    EXPECT_FALSE(shown[1].toMap().contains("actionTitle"));
}

// The list has one permission that offers its action and one that is already granted. Asking for
// the granted one or for an unknown id does nothing; asking for the first runs the action once,
// with the model as its argument.
TEST(OnboardingShellModel, AnActionRunsOnlyWhenOfferedAndGetsTheModel) {
    std::vector<QString> ran;
    // The running action is itself stored in the list that it replaces, so performAction must not
    // rely on its list entry once the call has begun.
    const auto grant = [&ran](QuillionOnboardingModel& model) {
        ran.push_back(QStringLiteral("grant"));
        // The action replaces the list it came from.
        model.setPermissions({permission("firewall", State::granted)});
    };
    QuillionOnboardingModel model(
        1, {permission("firewall", State::notYet, QStringLiteral("Open Port"), grant),
            permission("other", State::granted, QStringLiteral("Open"), grant)});
    // It has a title and an action, but its state is granted, so it offers nothing.
    model.performAction(QStringLiteral("other"));
    model.performAction(QStringLiteral("unknown"));
    EXPECT_TRUE(ran.empty());
    model.performAction(QStringLiteral("firewall"));
    EXPECT_EQ(ran, std::vector<QString>{"grant"});
    // The replacement list holds one granted permission, so the count follows the new list at
    // once.
    EXPECT_EQ(model.pendingActions(), 0);
}

TEST(OnboardingShellModel, OpenURLHandsOnlyWebPagesToTheBrowser) {
    // Set up before the calls so that the pages they open are recorded and can be counted.
    testing::RecordedWebPages pages;
    for (const char* text : {"", "not a url at all", "file:///etc/passwd", "tidewick://send",
                             "https://quillion.example/support"})
        QuillionOnboardingModel::openURL(QString::fromUtf8(text));
    // Of the five texts only the https address gets through: the empty text, the free text, the
    // file address and the program's own scheme open nothing.
    ASSERT_EQ(pages.opened().size(), 1u);
    EXPECT_EQ(pages.opened()[0], QUrl("https://quillion.example/support"));
}

// ---- The frame's rules ----

TEST(OnboardingShellRules, WhatEachActionDoesAtEachPosition) {
    using Call = ShellOutcome::Call;
    using Dir = Pager::Direction;
    // An outcome is a page to go to, if there is one, the direction of travel and a call to make.
    // A move makes no call and a call makes no move; forward stands in wherever nothing moves.
    struct Case {
        int pageCount, page;
        Pager::Action action;
        bool hasDismiss;
        ShellOutcome outcome;
    };
    // The cases cover moves, dead ends and calls. Dismiss becomes finish when there is no dismiss
    // handler, so Escape still has an effect. On one page next leads nowhere, even with a handler.
    const std::vector<Case> cases = {
        {3, 1, Pager::Action::back, false, {0, Dir::backward, Call::none}},
        {3, 1, Pager::Action::next, false, {2, Dir::forward, Call::none}},
        {3, 0, Pager::Action::back, false, {std::nullopt, Dir::forward, Call::none}},
        {3, 2, Pager::Action::next, false, {std::nullopt, Dir::forward, Call::none}},
        // An out-of-range page is shown as the last one; Back goes from there.
        {3, 5, Pager::Action::back, false, {1, Dir::backward, Call::none}},
        {3, 2, Pager::Action::finish, false, {std::nullopt, Dir::forward, Call::finish}},
        {3, 1, Pager::Action::dismiss, true, {std::nullopt, Dir::forward, Call::dismiss}},
        {3, 1, Pager::Action::dismiss, false, {std::nullopt, Dir::forward, Call::finish}},
        {1, 0, Pager::Action::next, true, {std::nullopt, Dir::forward, Call::none}},
        {3, 1, Pager::Action::none, true, {std::nullopt, Dir::forward, Call::none}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellOutcome(Pager(c.pageCount, c.page), c.action, c.hasDismiss), c.outcome)
            << c.pageCount << "/" << c.page << " " << actionName(c.action).toStdString();

    // The object that QML calls wraps the same rules in words and numbers. It takes the page
    // before the count, the reverse of Pager's constructor: (5, 3) is page 5 of three, shown as 2,
    // so Back gives 1.
    QuillionOnboardingShellRules rules;
    EXPECT_EQ(rules.perform(5, 3, "back", false).value("target"), 1);
    EXPECT_EQ(rules.perform(5, 3, "back", false).value("direction"), "backward");
    EXPECT_EQ(rules.perform(0, 1, "dismiss", false).value("call"), "finish");
    // An unknown word acts like none, and a missing target reaches QML as -1.
    EXPECT_EQ(rules.perform(0, 1, "bogus", true).value("target"), -1);
    EXPECT_EQ(rules.keyAction(0, 1, "leftArrow"), "none");
    EXPECT_EQ(rules.keyAction(0, 1, "returnKey"), "finish");
    // Page 9 is held at index 2, and the label counts from one.
    EXPECT_EQ(rules.pageLabel(9, 3), "Page 3 of 3");
}

// Pending permissions matter only while their page is showing: there a single one makes Continue
// secondary, and on other pages even two leave it primary.
TEST(OnboardingShellRules, ContinueIsPrimaryUnlessAPermissionWaitsOnThePermissionsPage) {
    struct Case {
        bool onPermissionsPage;
        int pending;
        bool primary;
    };
    for (const auto& c : std::vector<Case>{
             {true, 0, true}, {true, 1, false}, {true, 2, false}, {false, 2, true}})
        EXPECT_EQ(continueIsPrimary(c.onPermissionsPage, c.pending), c.primary)
            << c.onPermissionsPage << " " << c.pending;
}

// ---- The frame in a window ----

// A window made from QML text, active, and ways to find, see and click its items.
struct WindowScene {
    QQmlApplicationEngine engine;
    // Stays null when the QML fails to load, so each test checks it before touching an item.
    QQuickWindow* window = nullptr;

    WindowScene() { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    // The window has to be active before a test sends keys, because the key rules ignore a window
    // that is not the key window.
    void load(const QString& qml) {
        engine.loadData(qml.toUtf8());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window) {
            window->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
    }
    // Looks the item up again on each call, since pages and their buttons come and go while a
    // scene runs.
    QQuickItem* item(const QString& name) {
        return testing::visualChild(window->contentItem(), name);
    }
    // An item that does not exist counts as not visible, so this can be asked about pages that
    // have not been made yet.
    bool visible(const QString& name) {
        auto* found = item(name);
        return found && found->isVisible();
    }
    bool shows(const QString& name) {
        return processEventsUntil([&] { return visible(name); }, 5);
    }
    // Clicks the centre of the item, converted to the window's coordinates. The assertion leaves
    // only this helper, so the caller goes on after a missing item and the test is marked as
    // failed.
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2))
                              .toPoint());
    }
    void click(const QString& name) { click(item(name)); }
};

// The shell does not write its page itself: it reports the wanted page through onPageEdited and
// the root stores it, which keeps the page binding alive. Calls and styled buttons are collected
// in lists for the tests to read. The theme's odd separator and its styling function make it
// possible to see that a custom theme is really used.
const char* const kShellScene = R"(
import QtQuick
import Tidewick.Design
import Tidewick.App
Window {
    id: root
    width: 640; height: 480; visible: true
    property int page: %1
    property var calls: []
    property var styled: []
    property alias shell: shell
    QuillionEnvironment { id: env; reduceMotion: %2 }
    QuillionOnboardingTheme {
        id: recording
        separator: "#ff0000"
        hairline: 2
        styleButton: function(button, primary) {
            root.styled = root.styled.concat([button.text + ":" + primary])
            return button
        }
    }
    QuillionOnboardingShell {
        id: shell
        anchors.fill: parent
        environment: env
        theme: recording
        page: root.page
        pageCount: %3
        finishTitle: "Finish Now"
        continueIsPrimary: %4
        hasDismiss: %5
        content: page => pageView
        onPageEdited: page => root.page = page
        onFinish: root.calls = root.calls.concat(["finish"])
        onDismiss: root.calls = root.calls.concat(["dismiss"])
    }
    Component { id: pageView; Rectangle { color: "#ddeeff" } }
}
)";

struct ShellScene : WindowScene {
    ShellScene(int page, int pageCount, bool continuePrimary = true, bool hasDismiss = false,
               bool reduceMotion = false) {
        // Each arg() replaces the lowest marker that is left, so the calls must follow the order
        // of %1 to %5 in the scene.
        load(QString::fromUtf8(kShellScene)
                 .arg(page)
                 .arg(reduceMotion ? "true" : "false")
                 .arg(pageCount)
                 .arg(continuePrimary ? "true" : "false")
                 .arg(hasDismiss ? "true" : "false"));
    }
    // Read from the root's own property, so a page change shows up here only after the shell has
    // reported it.
    int page() const { return window->property("page").toInt(); }
    QStringList calls() const { return window->property("calls").toStringList(); }
    QStringList styled() const { return window->property("styled").toStringList(); }
};

// One page leaves the arrows dead while Return and Escape still work. Both runs send the same
// three keys and differ only in what Escape calls.
TEST(OnboardingShellView, AOnePageShellFinishesWithReturnAndEscape) {
    for (const bool hasDismiss : {false, true}) {
        ShellScene s(0, 1, true, hasDismiss);
        ASSERT_NE(s.window, nullptr);
        // There is one dot for each page, numbered from 0, so a second dot must not exist at all.
        EXPECT_NE(s.item("pageDot0"), nullptr);
        EXPECT_EQ(s.item("pageDot1"), nullptr);
        EXPECT_FALSE(s.visible("shellBack"));
        EXPECT_TRUE(s.visible("shellFinish"));
        EXPECT_FALSE(s.item("leftArrowButton")->isEnabled());
        EXPECT_FALSE(s.item("rightArrowButton")->isEnabled());
        EXPECT_TRUE(s.item("escapeButton")->isEnabled());
        QTest::keyClick(s.window, Qt::Key_Right);
        QTest::keyClick(s.window, Qt::Key_Return);
        QTest::keyClick(s.window, Qt::Key_Escape);
        // The exact list also proves that Right made no call: two of the three keys leave an
        // entry, in the order they were pressed.
        EXPECT_EQ(s.calls(), (QStringList{"finish", hasDismiss ? "dismiss" : "finish"}))
            << hasDismiss;
        EXPECT_EQ(s.page(), 0);
    }
}

// Walks the shell from the last page to the first and back, by mouse and by keys. After each step
// the page is read from the root, so a move that was shown but not reported would fail.
TEST(OnboardingShellView, ButtonsAndArrowsWriteThePageAndTheLastPageFinishes) {
    // A binding beyond the last page shows the last page with the finish button.
    ShellScene s(5, 3);
    ASSERT_NE(s.window, nullptr);
    EXPECT_TRUE(s.visible("shellFinish"));
    EXPECT_EQ(accessibleName(s.item("pageDots")), "Page 3 of 3");
    EXPECT_EQ(s.window->property("shell").value<QObject*>()->property("shownPage"), 2);
    s.click("shellBack");
    // Back starts from the page shown, 2, and not from the bound 5, so the root now holds 1.
    EXPECT_EQ(s.page(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return s.visible("shellContinue"); }, 5));
    QTest::keyClick(s.window, Qt::Key_Left);
    EXPECT_EQ(s.page(), 0);
    // The wait ends as soon as Back is seen, so this fails unless Back is hidden already and stays
    // hidden.
    EXPECT_FALSE(processEventsUntil([&] { return s.visible("shellBack"); }, 1));
    QTest::keyClick(s.window, Qt::Key_Left);  // inert on the first page
    EXPECT_EQ(s.page(), 0);
    QTest::keyClick(s.window, Qt::Key_Right);
    // Right has led from 0 to 1, and Return, which means next on a middle page, leads on to 2.
    QTest::keyClick(s.window, Qt::Key_Return);
    EXPECT_EQ(s.page(), 2);
    QTest::keyClick(s.window, Qt::Key_Right);  // inert on the last page
    s.click("shellFinish");
    QTest::keyClick(s.window, Qt::Key_Return);
    // One entry from the click and one from Return. The Right key before them added none, and
    // finishing leaves the page at 2.
    EXPECT_EQ(s.calls(), (QStringList{"finish", "finish"}));
    EXPECT_EQ(s.page(), 2);
    // The current dot is the accent's; the others the secondary colour.
    EXPECT_NE(s.item("pageDot2")->property("color"), s.item("pageDot0")->property("color"));
}

// Making Continue secondary changes its look but not the keys: Return still moves from page 1 to
// page 2.
TEST(OnboardingShellView, ASecondaryContinueStillAnswersReturnAndTheThemeStylesEachButton) {
    ShellScene s(1, 3, /*continuePrimary=*/false);
    ASSERT_NE(s.window, nullptr);
    // The theme's function gets each button with its primary flag, and the scene notes both as
    // text. Back is styled as secondary.
    EXPECT_TRUE(s.styled().contains("Continue:false"));
    EXPECT_TRUE(s.styled().contains("Back:false"));
    QTest::keyClick(s.window, Qt::Key_Return);
    EXPECT_EQ(s.page(), 2);
    // The finish button is primary even though this scene makes Continue secondary. The wait
    // allows for a button that is styled only once the last page shows.
    EXPECT_TRUE(processEventsUntil([&] { return s.styled().contains("Finish Now:true"); }, 5));

    // The theme's separator: a 2-point band of its colour.
    const auto bands = s.window->findChildren<QQuickItem*>();
    bool found = false;
    for (auto* band : bands)
        if (QString(band->metaObject()->className()).startsWith("OnboardingSeparator")) {
            found = true;
            EXPECT_DOUBLE_EQ(band->height(), 2);
        }
    // Without this the test would pass when no separator was found, as the loop would then check
    // nothing.
    EXPECT_TRUE(found);
}

// Runs one move forward and one back, with and without reduced motion. The page is read straight
// after the key, close to the start of its animation, and again when it has settled.
TEST(OnboardingShellView, PagesSlideInFromTheDirectionOfTravelUnlessMotionIsReduced) {
    for (const bool reduce : {false, true}) {
        ShellScene s(0, 3, true, false, reduce);
        ASSERT_NE(s.window, nullptr);
        auto* shell = s.window->property("shell").value<QQuickItem*>();
        QTest::keyClick(s.window, Qt::Key_Right);
        auto* arriving = shell->property("currentPage").value<QQuickItem*>();
        ASSERT_NE(arriving, nullptr);
        // From 24 points to the right (the animation may have begun), in place when reduced.
        const auto startsAt = [reduce](double x, double side) {
            // A page rests at x = 40. Coming from the right it starts at 64, and any x above 52 up
            // to 64 passes; from the left it starts at 16, and x from 16 to below 28 passes. With
            // reduced motion it must be at 40 exactly.
            return reduce ? x == 40 : (x - 40) * side > 12 && (x - 40) * side <= 24;
        };
        EXPECT_TRUE(startsAt(arriving->x(), 1)) << reduce << " " << arriving->x();
        // Checked in both runs: the fade stays when the slide is taken away.
        EXPECT_LT(arriving->opacity(), 1);
        EXPECT_TRUE(processEventsUntil([&] { return arriving->opacity() == 1; }, 5));
        EXPECT_DOUBLE_EQ(arriving->x(), 40);
        QTest::keyClick(s.window, Qt::Key_Left);
        // Each move brings in a new current page, so the item has to be read again.
        arriving = shell->property("currentPage").value<QQuickItem*>();
        EXPECT_TRUE(startsAt(arriving->x(), -1)) << reduce << " " << arriving->x();
        EXPECT_EQ(shell->property("direction"), "backward");
        // The page that left fades out and goes.
        EXPECT_TRUE(processEventsUntil([&] { return s.item("leavingPage") == nullptr; }, 5));
    }
}

// ---- The three pages ----

const char* const kPagesScene = R"(
import QtQuick
import Tidewick.Design
import Tidewick.App
Window {
    id: root
    width: 640; height: 480; visible: true
    property int finished: 0
    property alias view: view
    QuillionEnvironment { id: env }
    QuillionOnboardingContent {
        id: content
        appName: "Tidewick"
        tagline: "Send files to nearby devices."
        highlights: [{ "systemImage": "network", "text": "Straight to your devices" }]
        permissionsIntro: "Your desktop may ask for these."
        %1
    }
    Component { id: accessory; Rectangle { objectName: "accessory"; width: 20; height: 20 } }
    Component { id: picture; Rectangle { objectName: "illustration"; width: 60; height: 60 } }
    QuillionOnboardingView {
        id: view
        environment: env
        model: shellModel
        content: content
        onFinish: root.finished += 1
    }
}
)";

struct PagesScene : WindowScene {
    // Held by reference and also handed to QML, so the model must outlive the scene. The tests
    // declare it first for that reason.
    QuillionOnboardingModel& model;

    explicit PagesScene(QuillionOnboardingModel& model, const char* contentExtras = "")
        : model(model) {
        // Set before loading, because the scene's bindings look up shellModel while the items are
        // being made.
        engine.rootContext()->setContextProperty(QStringLiteral("shellModel"), &model);
        load(QString::fromUtf8(kPagesScene).arg(contentExtras));
    }
};

// Follows a permission from its row to the footer and back. While one is pending the row's button
// is primary and Continue is not; the click runs the action, the action asks for a new probe, and
// its answer hands the primary look back to Continue.
TEST(OnboardingPagesView, PendingPermissionsTakeThePrimaryButtonUntilTheProbeSaysGranted) {
    State reported = State::notYet;
    int actions = 0;
    const auto act = [&actions](QuillionOnboardingModel& model) {
        ++actions;
        // The new probe is put off to a later turn, so the list is not replaced while this action
        // and the click that started it are still running.
        model.refreshSoon();
    };
    QuillionOnboardingModel model([&] {
        return std::vector{
            permission("notifications", reported, QStringLiteral("Allow"), act),
            permission("firewall", reported, QStringLiteral("Open Port"), act),
            permission("tray", State::askedOnFirstUse)};
    });
    PagesScene s(model);
    ASSERT_NE(s.window, nullptr);
    auto* view = s.window->property("view").value<QQuickItem*>();
    // The scene gives the view no size or anchors, so this is the size it brings itself.
    EXPECT_EQ(view->width(), 640);
    EXPECT_EQ(view->height(), 480);
    EXPECT_TRUE(s.shows("welcomePage"));
    EXPECT_EQ(s.item("shellContinue")->property("primary"), true);

    QTest::keyClick(s.window, Qt::Key_Return);
    EXPECT_EQ(model.page(), 1);
    ASSERT_TRUE(s.shows("permission-firewall"));
    // Two permissions wait for the user; the tray's, asked on first use, is not counted.
    EXPECT_EQ(s.item("shellContinue")->property("primary"), false);
    // Two action buttons, one state label without a button.
    auto* firewall = s.item("permission-firewall");
    // Looked up inside its row, because the button has the same object name in each row.
    auto* action = testing::visualChild(firewall, "permissionAction");
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isVisible());
    EXPECT_EQ(action->property("primary"), true);
    // The tray's row has the button item too, only hidden.
    EXPECT_FALSE(testing::visualChild(s.item("permission-tray"), "permissionAction")->isVisible());
    // Title, detail and state are joined into one description, so a screen reader gets the whole
    // row at once.
    EXPECT_EQ(accessibleName(testing::visualChild(firewall, "permissionDescription")),
              "firewall title. firewall detail. Not yet");

    // The row's button runs the permission's action; the probe then reports it granted.
    reported = State::granted;
    s.click(action);
    // Both rows share one action and one counter: a single click must run it once.
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(processEventsUntil(
        [&] { return s.item("shellContinue")->property("primary").toBool(); }, 5));
    EXPECT_EQ(model.pendingActions(), 0);
    // For the length of the wait the button must not be seen again. The row is looked up each
    // time, since a new list may replace it.
    EXPECT_FALSE(processEventsUntil(
        [&] {
            auto* row = s.item("permission-firewall");
            return row && testing::visualChild(row, "permissionAction")->isVisible();
        },
        1));
    // Without a tip the page ends with the card.
    EXPECT_FALSE(s.visible("tipRow"));
}

TEST(OnboardingPagesView, EscapeFinishesAndFinishingLeavesTheLastPage) {
    QuillionOnboardingModel model(0, std::vector<QuillionOnboardingPermission>{});
    // These lines fill the scene's %1 inside the content element and switch on its three optional
    // parts.
    PagesScene s(model, R"(tip: "Look for the tray icon."
                           finalPageAccessory: accessory
                           illustration: picture)");
    ASSERT_NE(s.window, nullptr);
    EXPECT_TRUE(s.shows("illustration"));
    QTest::keyClick(s.window, Qt::Key_Escape);
    // The scene sets no dismiss handler, so Escape falls back to finishing. The page stays at 0,
    // because finishing is only reported and does not move the walk.
    EXPECT_EQ(s.window->property("finished"), 1);
    EXPECT_EQ(model.page(), 0);

    // An empty list: no rows, nothing pending, Continue primary; the tip shows.
    QTest::keyClick(s.window, Qt::Key_Right);
    ASSERT_TRUE(s.shows("permissionCard"));
    // The card is still there for an empty list, but takes no height.
    EXPECT_EQ(s.item("permissionCard")->height(), 0);
    EXPECT_EQ(s.item("shellContinue")->property("primary"), true);
    EXPECT_TRUE(s.visible("tipRow"));

    QTest::keyClick(s.window, Qt::Key_Right);
    ASSERT_TRUE(s.shows("finishPage"));
    EXPECT_TRUE(s.shows("accessory"));
    // The scene sets no finish title, so the button's text is made from the application's name.
    EXPECT_EQ(s.item("shellFinish")->property("text"), "Start Using Tidewick");
    QTest::keyClick(s.window, Qt::Key_Return);
    // The second report: one came from Escape on the first page, this one from Return on the last.
    EXPECT_EQ(s.window->property("finished"), 2);
    EXPECT_EQ(model.page(), 2);
}

TEST(OnboardingPagesView, WithoutAnIllustrationTheApplicationIconShows) {
    QuillionOnboardingModel model(0, std::vector<QuillionOnboardingPermission>{});
    PagesScene s(model);
    ASSERT_NE(s.window, nullptr);
    ASSERT_TRUE(s.shows("welcomePicture"));
    // The illustration is not made at all, as opposed to being hidden, and the standard picture
    // takes the place at 96 by 96.
    EXPECT_EQ(s.item("illustration"), nullptr);
    auto* picture = s.item("welcomePicture");
    EXPECT_EQ(picture->width(), 96);
    EXPECT_EQ(picture->height(), 96);
    EXPECT_EQ(s.item("welcomeTitle")->property("text"), "Welcome to Tidewick");
}

// ---- The presenter ----

struct PresenterScene {
    // The presenter is declared last and so destroyed first, while the engine and the defaults it
    // was given still exist, and the folder outlives the defaults file in it.
    tidewick::testing::ScratchFolder folder{"presenter"};
    UserDefaults defaults{folder.path() / "defaults.json"};
    QQmlEngine engine;
    int views = 0;
    QuillionOnboardingPresenter::Close close;
    // Becomes null when the view is deleted, which is how the tests tell that a closed window let
    // go of it.
    QPointer<QQuickItem> lastView;
    // The builder runs once for each window. It gets the callback that closes that window, which
    // the scene keeps so that a test can call it as a finished view would.
    QuillionOnboardingPresenter presenter{
        QStringLiteral("test.onboarding.shown"), QStringLiteral("Welcome"), QSize(640, 480),
        [this](QuillionOnboardingPresenter::Close given) {
            ++views;
            close = std::move(given);
            // Made without a parent and not deleted here: the presenter has to release it with its
            // window.
            auto* view = new QQuickItem;
            view->setObjectName(QStringLiteral("view%1").arg(views));
            lastView = view;
            return view;
        },
        engine, defaults};

    PresenterScene() { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    // The window may go on a later turn of the event loop, so this waits for it.
    bool windowGone() {
        return processEventsUntil([&] { return presenter.window() == nullptr; }, 5);
    }
};

TEST(OnboardingPresenter, AnOnboardingAlreadyShownIsNotShownOrScheduledAgain) {
    PresenterScene s;
    s.defaults.set("test.onboarding.shown", true);
    s.presenter.showIfNeeded();
    s.presenter.showIfNeeded(0.05);
    // The wait is longer than the 0.05 delay, so a show that had been scheduled by mistake would
    // turn up within it.
    EXPECT_FALSE(processEventsUntil([&] { return s.presenter.window() != nullptr; }, 1));
    EXPECT_EQ(s.views, 0);
}

// Covers the life of the window: a delayed request overtaken by a direct one, a repeated show(),
// closing from either side, and the key that outlasts the window.
TEST(OnboardingPresenter, OneWindowAtATimeAndAFreshOneAfterClosing) {
    PresenterScene s;
    EXPECT_FALSE(s.presenter.hasBeenShown());
    // A delayed show overtaken by show(): one window, and the delayed call finds the key set.
    s.presenter.showIfNeeded(0.2);
    s.presenter.show();
    // The key is set by showing the window, not by finishing the walk, so closing early counts as
    // shown too.
    EXPECT_TRUE(s.presenter.hasBeenShown());
    EXPECT_EQ(s.defaults.get<bool>("test.onboarding.shown"), true);
    auto* first = s.presenter.window();
    ASSERT_NE(first, nullptr);
    // 400 ms outlast the 0.2 s delay set above, so the delayed call has had its turn before
    // windows and views are counted.
    QTest::qWait(400);
    s.presenter.show();
    // show() with a window open keeps it and does not ask for another view.
    EXPECT_EQ(s.presenter.window(), first);
    EXPECT_EQ(s.views, 1);
    EXPECT_EQ(first->title(), "Welcome");
    EXPECT_EQ(first->size(), QSize(640, 480));
    // Equal limits fix the size, and with them goes the maximize button, while minimizing stays
    // possible.
    EXPECT_EQ(first->minimumSize(), first->maximumSize());
    EXPECT_TRUE(first->flags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(first->flags() & Qt::WindowMaximizeButtonHint);

    // The view's close callback and the window's own close do the same: the view is released
    // and the next show() builds a fresh window and view.
    for (const bool byCallback : {true, false}) {
        auto* shown = s.presenter.window();
        ASSERT_NE(shown, nullptr);
        // A copy of the pointer, because the next show() puts the new view into lastView.
        QPointer<QQuickItem> view = s.lastView;
        ASSERT_TRUE(view);
        if (byCallback)
            s.close();
        else
            shown->close();
        ASSERT_TRUE(s.windowGone()) << byCallback;
        // The view may be deleted later than its window is dropped, so it gets a wait of its own.
        EXPECT_TRUE(processEventsUntil([&] { return view.isNull(); }, 5));
        const int before = s.views;
        // Unlike showIfNeeded(), show() does not care that the key is set, so it opens a new
        // window each time round.
        s.presenter.show();
        EXPECT_EQ(s.views, before + 1);
        EXPECT_NE(s.presenter.window(), nullptr);
    }
    // A user who closed it without finishing is not shown it again by showIfNeeded().
    s.presenter.window()->close();
    // The window must be gone first, or the check that showIfNeeded() opens nothing would find the
    // old one.
    ASSERT_TRUE(s.windowGone());
    s.presenter.showIfNeeded();
    EXPECT_EQ(s.presenter.window(), nullptr);
}

// ---- Snapshots ----

TEST(OnboardingPagesView, Snapshots) {
    // One permission in each state, so a single picture of the second page shows all three kinds
    // of row. The firewall's is pending, which also shows Continue in its secondary look.
    QuillionOnboardingModel model(0, std::vector<QuillionOnboardingPermission>{
        {QStringLiteral("notifications"), QStringLiteral("Notifications"),
         QStringLiteral("Accept files while Tidewick is in the background."),
         QStringLiteral("bell.badge"), State::granted, std::nullopt, {}},
        {QStringLiteral("firewall"), QStringLiteral("Firewall"),
         QStringLiteral("Lets nearby devices reach Tidewick's port."), QStringLiteral("network"),
         State::notYet, QStringLiteral("Open Settings"), [](QuillionOnboardingModel&) {}},
        {QStringLiteral("tray"), QStringLiteral("Tray"),
         QStringLiteral("Tidewick keeps receiving there when its window is closed."),
         QStringLiteral("menubar.rectangle"), State::askedOnFirstUse, std::nullopt, {}},
    });
    tidewick::testing::ScratchFolder work{"shell-shots"};
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The file below names shellModel, so it must be in the context before the pictures load it.
    engine.rootContext()->setContextProperty(QStringLiteral("shellModel"), &model);
    const fs::path file = work.path() / "pages.qml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the snapshots read it. The scene copies the brand's accents only once
    // an environment has been assigned, as the property starts out null.
    std::ofstream(file) << R"(import QtQuick
import Tidewick.Design
import Tidewick.App
Item {
    id: r
    property QuillionEnvironment environment
    onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;
                                             environment.accentDark = Brand.accentDark }
    QuillionOnboardingContent {
        id: content
        appName: "Tidewick"
        tagline: "Send files to the phones and computers around you."
        highlights: [{ "systemImage": "network", "text": "Finds your devices on the local network and sends straight to them." },
                     { "systemImage": "bell.badge", "text": "Asks before saving anything from a new device." },
                     { "systemImage": "sparkles", "text": "No account and no internet needed." }]
        permissionsIntro: "Your desktop may ask for these when Tidewick first needs them."
        tip: "You can change these later in the settings."
    }
    QuillionOnboardingView { environment: r.environment; model: shellModel; content: content }
})";
    // The names follow the page order, starting from the model's page 0. The function moves the
    // model on by one page, from the welcome page to the permissions and then to the finish.
    testing::snapshotPages(engine, file, QSizeF(640, 480),
                           {"shell-welcome", "shell-permissions", "shell-finish"},
                           [&model] { model.setPage(model.page() + 1); });
}

}  // namespace
}  // namespace tidewick::app
