// The walk-through as a person goes through it in a window: the name typed and rolled, Return,
// the arrows and Ctrl+[, the folder chosen, the launcher switch, and the last step's button.
// Light and dark snapshots of every step go to the build folder ("snapshots").
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <fstream>

#include "app/core/app_model.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/onboarding/onboarding_model.h"
#include "app/onboarding/tests/onboarding_test_support.h"
#include "app/settings/folder_chooser.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

struct WalkScene : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    std::vector<std::string> effects;
    OnboardingModel walk{*defaults, [this] {
                             OnboardingEffects e;
                             e.introduceDiscovery = [this] { effects.push_back("introduce"); };
                             e.startEngine = [this] { effects.push_back("start"); };
                             e.openBrowserLink = [this](const QString& kind) {
                                 effects.push_back("link:" + kind.toStdString());
                             };
                             return e;
                         }()};
    std::shared_ptr<testing::ScriptedChooser> files = std::make_shared<testing::ScriptedChooser>();
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    // `inContent`: in the main window's content, where it shows in place of the board.
    explicit WalkScene(bool reduceMotion = false, bool inContent = false) {
        setSharedFolderChooser(std::make_shared<FileFolderChooser>(files));
        auto* context = engine.rootContext();
        context->setContextProperty(QStringLiteral("walk"), &walk);
        context->setContextProperty(QStringLiteral("testAppModel"), model.get());
        // The board's radar reads the program's model by its context name.
        context->setContextProperty(QStringLiteral("appModel"), model.get());
        context->setContextProperty(QStringLiteral("testReceiving"), &model->receiving());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.loadData(QStringLiteral(R"(
import QtQuick
import Tidewick.Design
import Tidewick.App
Window {
    width: 720; height: 600; visible: true
    QuillionEnvironment { id: env; reduceMotion: %1 }
    %2 {
        objectName: "walkView"
        anchors.fill: parent
        environment: env
        onboarding: walk
        appModel: testAppModel
        receiving: testReceiving
    }
})")
                            .arg(reduceMotion ? "true" : "false",
                                 inContent ? "ContentView" : "OnboardingView")
                            .toUtf8());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window) {
            window->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
    }
    ~WalkScene() { setSharedFolderChooser(std::make_shared<PortalFolderChooser>()); }

    QQuickItem* item(const QString& name) {
        return testing::visualChild(window->contentItem(), name);
    }
    QQuickItem* page() {
        auto* holder = item(QStringLiteral("pageHolder"));
        const auto pages = holder ? holder->childItems() : QList<QQuickItem*>();
        return pages.isEmpty() ? nullptr : pages.front();
    }
    void click(const QString& name) {
        auto* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2))
                              .toPoint());
    }
    bool stepIs(std::optional<OnboardingStep> step) {
        return testing::processEventsUntil([&] { return walk.step() == step; }, 5);
    }
};

TEST(OnboardingView, AWalkFromNameToTheEnd) {
    WalkScene s;
    ASSERT_NE(s.window, nullptr);
    auto* field = s.item(QStringLiteral("nameField"));
    ASSERT_NE(field, nullptr);
    // The field shows the current name and has the keyboard; filling it stores nothing new.
    EXPECT_EQ(field->property("text").toString(), s.model->aliasText());
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(s.item(QStringLiteral("backButton"))->isVisible(), false);
    EXPECT_EQ(s.item(QStringLiteral("stepDots"))->property("Accessible.name"), QVariant());

    // Typing saves every edit once cleaned; clearing it keeps the last name.
    QTest::keyClick(s.window, Qt::Key_A, Qt::ControlModifier);
    for (const char c : std::string("  Kitchen Laptop"))
        QTest::keyClick(s.window, c);
    EXPECT_EQ(s.model->aliasText(), QStringLiteral("Kitchen Laptop"));
    QTest::keyClick(s.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(s.window, Qt::Key_Backspace);
    EXPECT_EQ(s.model->aliasText(), QStringLiteral("Kitchen Laptop"));
    EXPECT_EQ(s.defaults->get<std::string>("tidewick.device.alias"), "Kitchen Laptop");

    // The dice: an adjective and an animal, saved like typed text.
    s.click(QStringLiteral("diceButton"));
    EXPECT_EQ(s.model->aliasText().split(QLatin1Char(' ')).size(), 2);
    EXPECT_EQ(field->property("text").toString(), s.model->aliasText());

    // Ctrl+[ does nothing on the first step; Return in the field continues, once.
    field->forceActiveFocus();
    QTest::keyClick(s.window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(s.walk.step(), OnboardingStep::name);
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(s.stepIs(OnboardingStep::folder));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.walk.step(), OnboardingStep::folder);

    // The folder: chosen in the desktop's chooser; a cancelled chooser keeps it.
    const fs::path chosen = s.folder.path() / "Incoming";
    fs::create_directories(chosen);
    s.files->picked = {chosen};
    s.click(QStringLiteral("chooseButton"));
    EXPECT_EQ(s.files->requests, std::vector<QString>{"Choose where received files are saved."});
    EXPECT_EQ(s.model->receiving().saveFolder(), chosen);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            return s.item(QStringLiteral("folderName"))->property("text").toString() ==
                   QStringLiteral("Incoming");
        },
        5));
    s.files->picked = {};
    s.click(QStringLiteral("chooseButton"));
    EXPECT_EQ(s.model->receiving().saveFolder(), chosen);

    // The arrows: forward from the folder, back from the permissions, and Ctrl+[.
    s.item(QStringLiteral("walkView"))->forceActiveFocus();
    QTest::keyClick(s.window, Qt::Key_Right);
    ASSERT_TRUE(s.stepIs(OnboardingStep::permissions));
    QTest::keyClick(s.window, Qt::Key_Left);
    ASSERT_TRUE(s.stepIs(OnboardingStep::folder));
    QTest::keyClick(s.window, Qt::Key_BracketLeft, Qt::ControlModifier);
    ASSERT_TRUE(s.stepIs(OnboardingStep::name));
    s.click(QStringLiteral("continueButton"));
    s.click(QStringLiteral("continueButton"));
    ASSERT_TRUE(s.stepIs(OnboardingStep::permissions));
    EXPECT_TRUE(s.effects.empty());

    // Nothing to grant here; the tray is named only where the desktop hosts one, else the
    // background and how to bring the window back.
    auto* background = s.item(QStringLiteral("backgroundRow"));
    ASSERT_NE(background, nullptr);
    EXPECT_TRUE(background->isVisible());
    EXPECT_EQ(background->property("title").toString(), "In the Background");
    EXPECT_TRUE(background->property("caption").toString().contains("from your applications"));
    s.walk.setTrayHosted(true);
    auto* tray = s.item(QStringLiteral("trayRow"));
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->property("caption").toString(),
              "Tidewick keeps receiving there when its window is closed.");
    EXPECT_EQ(s.item(QStringLiteral("backgroundRow")), nullptr);

    s.click(QStringLiteral("continueButton"));
    ASSERT_TRUE(s.stepIs(OnboardingStep::otherDevices));
    EXPECT_EQ(s.effects, (std::vector<std::string>{"introduce", "start"}));

    // The last step: the device guide with its radar, no Back, the arrows do nothing. Its
    // browser-link row leads to the link sheets.
    EXPECT_NE(s.item(QStringLiteral("onboardingGuide")), nullptr);
    s.click(QStringLiteral("shareViaLink"));
    EXPECT_EQ(s.effects.back(), "link:share");
    EXPECT_FALSE(s.item(QStringLiteral("backButton"))->isVisible());
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return s.item(QStringLiteral("stepDot3"))->width() == 20; }, 5));
    s.item(QStringLiteral("walkView"))->forceActiveFocus();
    QTest::keyClick(s.window, Qt::Key_Left);
    QTest::keyClick(s.window, Qt::Key_Right);
    EXPECT_EQ(s.walk.step(), OnboardingStep::otherDevices);
    EXPECT_EQ(s.item(QStringLiteral("continueButton"))->property("text").toString(),
              QStringLiteral("Start Using Tidewick"));
    s.click(QStringLiteral("continueButton"));
    ASSERT_TRUE(s.stepIs(std::nullopt));
    EXPECT_EQ(defaultsBool(*s.defaults, defaults_keys::onboardingCompleted), true);
    EXPECT_FALSE(s.item(QStringLiteral("onboardingStack"))->isVisible());
}

// In the main window's content the walk-through takes the board's place, toolbar included,
// until its last Continue; then the board is there, in the same window.
TEST(OnboardingView, ShowsInPlaceOfTheBoardUntilItEnds) {
    WalkScene s(true, true);
    ASSERT_NE(s.window, nullptr);
    ASSERT_NE(s.item(QStringLiteral("onboardingView")), nullptr);
    EXPECT_TRUE(s.item(QStringLiteral("onboardingView"))->isVisible());
    for (const char* name : {"boardStack", "deviceBoard", "searchAgain", "transfersButton"})
        EXPECT_FALSE(s.item(QString::fromLatin1(name))->isVisible()) << name;
    for (int step = 0; step < 4; ++step)
        s.walk.advance();
    ASSERT_TRUE(s.stepIs(std::nullopt));
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return s.item(QStringLiteral("onboardingView")) == nullptr; }, 5));
    for (const char* name : {"boardStack", "deviceBoard", "searchAgain", "transfersButton"})
        EXPECT_TRUE(s.item(QString::fromLatin1(name))->isVisible()) << name;
    // The toolbar's buttons carry their symbols before their labels.
    for (const char* name : {"searchAgain", "transfersButton"}) {
        auto* symbol = testing::visualChild(s.item(QString::fromLatin1(name)),
                                            QStringLiteral("buttonSymbol"));
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_TRUE(symbol->isVisible()) << name;
    }
    EXPECT_EQ(testing::visualChild(s.item(QStringLiteral("searchAgain")),
                                   QStringLiteral("buttonSymbol"))
                  ->property("name"),
              "arrow.clockwise");
}

TEST(OnboardingView, PagesSlideInUnlessMotionIsReduced) {
    for (const bool reduce : {false, true}) {
        WalkScene s(reduce);
        ASSERT_NE(s.window, nullptr);
        s.walk.advance();
        ASSERT_NE(s.page(), nullptr);
        EXPECT_DOUBLE_EQ(s.page()->x(), reduce ? 0 : 24) << reduce;
        EXPECT_LT(s.page()->opacity(), 1) << reduce;
        EXPECT_TRUE(testing::processEventsUntil([&] { return s.page()->opacity() == 1; }, 5));
        EXPECT_DOUBLE_EQ(s.page()->x(), 0);
        s.walk.goBack();
        EXPECT_DOUBLE_EQ(s.page()->x(), reduce ? 0 : -24) << reduce;
    }
}

// Every step in one frame: the dots and the buttons stay where they are from step to step, and
// each page starts under the dots.
TEST(OnboardingView, EveryStepSharesOneFrame) {
    WalkScene s(true);
    ASSERT_NE(s.window, nullptr);
    const auto where = [&](const char* name) {
        auto* found = s.item(QString::fromLatin1(name));
        return found ? found->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
    };
    const QPointF dots = where("stepDots");
    const QPointF buttons = where("buttonRow");
    const QPointF pages = where("pageHolder");
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        ASSERT_NE(s.page(), nullptr);
        EXPECT_EQ(where("stepDots"), dots);
        EXPECT_EQ(where("buttonRow"), buttons);
        EXPECT_EQ(where("pageHolder"), pages);
        EXPECT_LE(s.page()->implicitHeight(), s.item(QStringLiteral("pageHolder"))->height());
        s.walk.advance();
        QCoreApplication::processEvents();
    }
}

// Each step in light and dark, in the main window's content at the window's first size.
TEST(OnboardingView, Snapshots) {
    testing::BoardModelFixture fixture;
    AppModel model(fixture.environment());
    model.setAlias("Kitchen Laptop");
    OnboardingModel walk(*fixture.defaults, OnboardingEffects{});
    tidewick::testing::ScratchFolder work{"walk-shots"};
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("walk"), &walk);
    engine.rootContext()->setContextProperty(QStringLiteral("testAppModel"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("testReceiving"),
                                             &model.receiving());
    const fs::path file = work.path() / "walk.qml";
    std::ofstream(file) << R"(import QtQuick
import Tidewick.Design
import Tidewick.App
Rectangle {
    id: r
    property QuillionEnvironment environment
    color: environment ? environment.windowBackground : "white"
    onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;
                                             environment.accentDark = Brand.accentDark }
    ContentView { anchors.fill: parent; environment: r.environment; onboarding: walk
                  appModel: testAppModel; receiving: testReceiving }
})";
    testing::snapshotPages(engine, file, QSizeF(780, 540),
                           {"onboarding-name", "onboarding-folder", "onboarding-permissions",
                            "onboarding-other-devices"},
                           [&walk] { walk.advance(); });
}

}  // namespace
}  // namespace tidewick::app
