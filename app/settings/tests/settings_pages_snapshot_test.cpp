// Pictures of the General, Devices and Network tabs, the pairing sheet's three views and the
// troubleshooter before, during and after a run, light and dark, over live engines in a private
// network namespace; written to the build folder ("snapshots") for review.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <fstream>

#include "app/settings/pairing_sheet_model.h"
#include "app/settings/tests/live_app.h"
#include "app/troubleshooter/troubleshooter.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Sets up a private network, one app on port 54011 and a QML engine whose root context carries the
// app's models under the names the test views use. Member order matters: destruction runs
// backwards, so the engine goes before the models its context points to, and the app before the
// network its threads live in.
class PagesSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine that cannot make
        // the namespace reports a skip and not a failure.
        if (!lan_.ready())
            GTEST_SKIP() << lan_.error();
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The autostart entry is placed in the scratch folder, so the General tab neither reads
        // nor alters the user's real login items.
        general_ = std::make_unique<GeneralPreferences>(
            *app_.defaults,
            std::make_shared<AutostartLoginItem>(
                app_.folder.path() / "autostart" / "tidewick.desktop", "/usr/bin/tidewick-app"));
        engine_.rootContext()->setContextProperty(QStringLiteral("snapshotApp"), app_.model.get());
        engine_.rootContext()->setContextProperty(QStringLiteral("snapshotGeneral"),
                                                  general_.get());
        engine_.rootContext()->setContextProperty(QStringLiteral("snapshotReceiving"),
                                                  &app_.model->receiving());
    }

    // Writes a small QML document around `object` and returns its URL. The stream is a temporary,
    // closed at the end of its statement, so the file is complete before it is loaded. Give each
    // view its own name: the QML engine caches documents by URL, and new text under an old name
    // could show the earlier view.
    QUrl view(const std::string& name, const std::string& object) {
        const fs::path file = app_.folder.path() / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport Tidewick.App\n" << object << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Renders a view once per colour scheme: "settings-general" gives settings-general-light.png
    // and settings-general-dark.png. `settle` is passed to the renderer, and views that wait for
    // work use a longer one. A failing ASSERT here leaves only this helper; the calling test goes
    // on.
    void shoot(const QUrl& url, const std::string& name, QSizeF size, double settle = 0.5) {
        const fs::path folder = fs::current_path() / "snapshots";
        for (auto scheme :
             {QuillionSnapshot::ColorScheme::light, QuillionSnapshot::ColorScheme::dark}) {
            const auto file =
                folder / (name + (scheme == QuillionSnapshot::ColorScheme::light ? "-light.png"
                                                                                 : "-dark.png"));
            ASSERT_TRUE(
                QuillionSnapshot::render(engine_, url, size, file, scheme, std::nullopt, settle))
                << name;
            // Reads the picture back from disk, so a file that is missing or cannot be decoded
            // fails too.
            EXPECT_FALSE(QImage(QString::fromStdString(file.string())).isNull());
        }
    }

    tidewick::testing::NetnsLan lan_{1};
    testing::LiveApp app_{lan_, 0, 54011};
    std::unique_ptr<GeneralPreferences> general_;
    QQmlEngine engine_;
};

// The pair button's tooltip shows on hover, as plain text, whether or not pairing is possible.
TEST_F(PagesSnapshotTest, PairButtonTooltipShowsOnHover) {
    // Uses the fixture's engine, so the context properties set in SetUp resolve in this window as
    // well.
    QQuickView window(&engine_, nullptr);
    window.setSource(view("hover",
                          "SettingsView { width: 520; height: 560; app: snapshotApp; "
                          "general: snapshotGeneral; receiving: snapshotReceiving; "
                          "currentIndex: 2 }"));
    ASSERT_EQ(window.status(), QQuickView::Ready)
        << window.errors().value(0).toString().toStdString();
    window.show();
    // The window has to be on screen before the simulated mouse move can count as a hover.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* button = window.rootObject()->findChild<QQuickItem*>(QStringLiteral("pairButton"));
    ASSERT_NE(button, nullptr);
    auto* tip = window.rootObject()->findChild<QObject*>(QStringLiteral("pairTooltip"));
    ASSERT_NE(tip, nullptr);
    // Hidden beforehand, so its appearance below is due to the hover.
    EXPECT_FALSE(tip->property("visible").toBool());
    const auto centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseMove(&window, centre.toPoint());
    // Polled, as the tooltip need not appear in the same instant as the move.
    EXPECT_TRUE(testing::processEventsUntil([&] { return tip->property("visible").toBool(); }, 5));
    // No engine runs here: pairing is off and the tooltip says why.
    EXPECT_EQ(tip->property("text").toString(),
              "Pairing needs Tidewick running with encryption on");
    auto* text = tip->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText);
}

// One sequence whose order matters: the added peer is the target of the enter-code picture, and
// the real pairing comes before the paired and devices pictures.
TEST_F(PagesSnapshotTest, TabsPairingSheetAndTroubleshooter) {
    // Placed in the same namespace member as the fixture's app, on another port, so the two reach
    // each other over 127.0.0.1.
    testing::LiveApp other(lan_, 0, 54012, "Attic Laptop");
    ASSERT_TRUE(app_.startListening(54011));
    ASSERT_TRUE(other.startListening(54012));
    app_.model->addPeer("127.0.0.1:54012", [](std::exception_ptr, const Peer&) {});
    // The callback of addPeer() is ignored; the peer list itself shows when the peer has arrived,
    // and front() below needs it to be non-empty.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !app_.model->peers().empty(); }));
    app_.model->devices().setReceivePIN("4711");
    app_.model->devices().setVisibility({VisibilityMode::trustedOnly, std::nullopt});

    // Ends after "currentIndex: " so that each use appends a tab number and the closing brace: 0
    // for General, 2 for Devices, 3 for Network.
    const std::string window =
        "SettingsView { app: snapshotApp; general: snapshotGeneral; receiving: snapshotReceiving; "
        "currentIndex: ";
    shoot(view("general", window + "0 }"), "settings-general", QSizeF(520, 560));
    shoot(view("network", window + "3; Component.onCompleted: page.showAdvanced = true }"),
          "settings-network", QSizeF(520, 720));

    // The sheet showing this computer's code, and choosing a computer to type a code for.
    shoot(view("show-code",
               "Rectangle { property var environment; width: 420; height: 300; color: "
               "environment.windowBackground; PairingSheet { environment: parent.environment; "
               "app: snapshotApp } }"),
          "pairing-show-code", QSizeF(420, 300), 1.0);
    // The request is stored in the devices model, where a sheet with fromRequest picks it up and
    // opens with this peer as its target.
    app_.model->devices().setPairingRequest(
        DevicesModel::PairingRequest{"snapshot", app_.model->peers().front()});
    shoot(view("enter-code",
               "Rectangle { property var environment; width: 420; height: 300; color: "
               "environment.windowBackground; PairingSheet { environment: parent.environment; "
               "app: snapshotApp; fromRequest: true; Component.onCompleted: model.entered = "
               "\"123 45\" } }"),
          "pairing-enter-code", QSizeF(420, 300));
    app_.model->devices().clearPairingRequest();

    // A real pairing: the other side shows a code, this one types it.
    PairingSheetModel theirs;
    theirs.setApp(other.model.get());
    theirs.startShowingCode();
    // The code is not there as soon as the call returns, and reading it too early would hand an
    // empty entry to the other side.
    ASSERT_TRUE(testing::processEventsUntil([&] { return theirs.hasCode(); }));
    PairingSheetModel ours;
    ours.setApp(app_.model.get());
    ours.setMode("enterCode");
    ours.setEntered(theirs.code());
    ours.pair();
    ASSERT_TRUE(testing::processEventsUntil([&] { return ours.paired(); }));
    // This sheet is given the app and not `ours`, so the confirmation it shows has to come from
    // state the app model holds.
    shoot(view("paired",
               "Rectangle { property var environment; width: 420; height: 300; color: "
               "environment.windowBackground; PairingSheet { environment: parent.environment; "
               "app: snapshotApp; begins: false } }"),
          "pairing-paired", QSizeF(420, 300));
    theirs.finish();
    ours.finish();
    shoot(view("devices", window + "2 }"), "settings-devices", QSizeF(520, 560));

    // The troubleshooter: before a run, during one (the firewall tool still answering), after.
    auto& shared = TroubleshooterEnvironment::shared();
    // The troubleshooter's environment is shared by the whole process, so a copy is kept and put
    // back at the end. An ASSERT added directly between the two would return early and leave the
    // altered one for later tests.
    const auto saved = shared;
    // Points the captive portal check at loopback, so the run does not depend on a server outside
    // the private network.
    shared.captiveHost = "127.0.0.1";
    shared.captivePort = 9;
    shared.firewallRoot = "/nonexistent";  // no ufw: firewalld's tool answers, slowly
    shared.run = [](const std::string& program, const std::vector<std::string>&) {
        if (program != "/usr/bin/firewall-cmd")
            return std::optional<ToolOutput>();
        // The delay separates the pictures: "during" settles for 0.3, well inside these 1.5
        // seconds, and "after" for 3.5, well past them.
        QThread::msleep(1500);
        return std::optional<ToolOutput>(ToolOutput{"not running\n", 252, false});
    };
    // Reports a wired connection by hand, so the pictures do not vary with the machine's own
    // network.
    app_.model->networkChanged({AppModel::NetworkKind::Kind::wired, std::nullopt});
    // Leaves both objects open. "runOnShow: false } }" closes them without a run, while "} }"
    // alone lets the run begin when the view loads.
    const std::string sheet =
        "Rectangle { property var environment; width: 480; height: 520; color: "
        "environment.windowBackground; TroubleshooterView { environment: parent.environment; "
        "app: snapshotApp; ";
    shoot(view("before", sheet + "runOnShow: false } }"), "troubleshooter-before", QSizeF(480, 520),
          0.2);
    shoot(view("during", sheet + "} }"), "troubleshooter-during", QSizeF(480, 520), 0.3);
    shoot(view("after", sheet + "} }"), "troubleshooter-after", QSizeF(480, 520), 3.5);
    // ufw on, its rules root's alone: the check gives the command that allows the port.
    tidewick::testing::ScratchFolder ufw("snapshot-ufw");
    // Only ufw.conf is written for the first ufw picture; user.rules is added to the same root for
    // the second, which a new view then checks again.
    std::filesystem::create_directories(ufw.path() / "etc/ufw");
    std::ofstream(ufw.path() / "etc/ufw/ufw.conf") << "ENABLED=yes\n";
    shared.firewallRoot = ufw.path();
    shoot(view("ufw", sheet + "} }"), "troubleshooter-ufw-rules-unreadable", QSizeF(480, 560), 3.5);
    // Its rules let in transfers alone: the check names discovery's port and the command.
    std::ofstream(ufw.path() / "etc/ufw/user.rules")
        << "### tuple ### allow tcp any 0.0.0.0/0 any 0.0.0.0/0 in\n";
    shoot(view("ufw-udp", sheet + "} }"), "troubleshooter-ufw-discovery-shut", QSizeF(480, 560),
          3.5);
    shared = saved;
}

}  // namespace
}  // namespace tidewick::app
