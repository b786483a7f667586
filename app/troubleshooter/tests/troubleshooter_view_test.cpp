// The troubleshooter sheet as the user meets it: placeholders while the run goes, "Check Again"
// disabled until it ends, the divider rule, a fix button that opens its settings and keeps the
// sheet, and "Enter IP Manually…" handing over to the add-by-address sheet.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include "app/settings/tests/live_app.h"
#include "app/troubleshooter/troubleshooter.h"

namespace tidewick::app {
namespace {

// Items by object name anywhere under `root` in the item tree (delegates included).
std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    for (auto* child : root->childItems()) {
        if (child->objectName() == name)
            found.push_back(child);
        auto deeper = itemsNamed(child, name);
        found.insert(found.end(), deeper.begin(), deeper.end());
    }
    return found;
}

struct Opener final : FixOpener {
    QString open(NetworkCheckResult::Fix fix) override { return "opened " + rawValue(fix); }
};

TEST(TroubleshooterView, RunsOnShowDisablesCheckAgainAndPerformsFixes) {
    tidewick::testing::NetnsLan lan{1};
    if (!lan.ready())
        GTEST_SKIP() << lan.error();
    testing::LiveApp app(lan, 0, 54111);  // no engine started: nothing leaves the namespace
    app.model->networkChanged({AppModel::NetworkKind::Kind::wired, std::nullopt});
    auto& shared = TroubleshooterEnvironment::shared();
    const auto saved = shared;
    shared.opener = std::make_shared<Opener>();
    shared.captiveHost = "127.0.0.1";
    shared.captivePort = 9;
    // No ufw, and a firewalld that refuses everything, answering slowly.
    shared.firewallRoot = app.folder.path();
    shared.run = [](const std::string& program, const std::vector<std::string>& arguments) {
        if (program != "/usr/bin/firewall-cmd")
            return std::optional<ToolOutput>();
        QThread::msleep(300);
        return std::optional<ToolOutput>(ToolOutput{
            arguments.front() == "--state" ? "running\n" : "yes\n", 0, false});
    };

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("testApp"), app.model.get());
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tidewick.App\nTroubleshooterView { app: testApp }",
                      QUrl(QStringLiteral("qrc:/view.qml")));
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    auto* model = view->findChild<Troubleshooter*>(QStringLiteral("troubleshooter"));
    ASSERT_NE(model, nullptr);
    auto* checkAgain = view->findChild<QQuickItem*>(QStringLiteral("checkAgain"));
    ASSERT_NE(checkAgain, nullptr);

    EXPECT_TRUE(model->isRunning());
    EXPECT_FALSE(checkAgain->isEnabled());
    EXPECT_EQ(model->rows().front().toMap()["detail"], "Checking\u2026");
    auto* root = qobject_cast<QQuickItem*>(view.get());
    const auto dividers = itemsNamed(root, QStringLiteral("divider"));
    ASSERT_EQ(dividers.size(), 5);
    EXPECT_EQ(std::count_if(dividers.begin(), dividers.end(),
                            [](QQuickItem* item) { return item->isVisible(); }),
              4);

    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isRunning(); }));
    EXPECT_TRUE(checkAgain->isEnabled());
    EXPECT_EQ(model->results().at(NetworkCheck::localNetwork).detail,
              "Discovery hasn't started yet.");
    EXPECT_EQ(model->results().at(NetworkCheck::firewall).detail,
              "The firewall blocks all incoming connections.");

    // The fix button opens its settings and the sheet stays.
    QSignalSpy closed(view.get(), SIGNAL(done()));
    ASSERT_EQ(itemsNamed(root, QStringLiteral("fix-firewall")).size(), 1u);
    auto* fix = itemsNamed(root, QStringLiteral("fix-firewall")).front();
    EXPECT_TRUE(fix->isVisible());
    QMetaObject::invokeMethod(fix, "clicked");
    EXPECT_EQ(model->opened(), QStringList{"opened firewallSettings"});
    EXPECT_FALSE(itemsNamed(root, QStringLiteral("fix-vpn")).front()->isVisible());

    // "Enter IP Manually…" closes this sheet and asks for the add-by-address one a turn later.
    ASSERT_EQ(itemsNamed(root, QStringLiteral("enterManually")).size(), 1u);
    auto* manual = itemsNamed(root, QStringLiteral("enterManually")).front();
    QMetaObject::invokeMethod(manual, "clicked");
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(app.model->sheet.has_value());
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return app.model->sheet == AppModel::Sheet::addByAddress; }));
    shared = saved;
}

}  // namespace
}  // namespace tidewick::app
