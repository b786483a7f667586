/*
 * Checks the hub that suggests ways to exchange files with a device that is not in the list. The
 * catalogue tests compare the ways offered for a direction, a kind of device and the state of
 * Quick Share, including their order, since the first one is presented as the easiest. The hub
 * tests then drive opening, closing and replacing a choice on manual timers, with callbacks that
 * record what was shown and opened. The card tests load the QML items and press their buttons, to
 * see which actions are handed on and which stay in the row.
 */
#include "app/mainwindow/transfer_hub.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/tests/core_test_support.h"

namespace tidewick::app {
namespace {

using testing::ManualMainTimers;
using testing::RecordingDesktop;
using Kind = HubMethod::Action::Kind;

// One row of the catalogue: id, symbol, caption, action (by raw name, with the app's kind) and
// the button's title ("" for none).
struct Way {
    std::string id, symbol, caption, action, actionTitle;
};

// Turns the catalogue into plain strings, so whole lists can be compared and a failure prints
// readable text. Quick Share counts as on unless a test says otherwise.
std::vector<Way> ways(HubDirection direction, OtherDeviceKind device,
                      QuickShareReach quickShare = QuickShareReach::on) {
    std::vector<Way> result;
    // The two names are different on purpose: the first is the one Android phones pick in Quick
    // Share, the second the one other devices send to in Tidewick. Mixing them up would show in
    // the captions.
    for (const auto& m :
         HubMethod::catalogue({direction, device}, QStringLiteral("Studio \u201CA\u201D \u25B8"),
                              QStringLiteral("Otter"), quickShare)) {
        // An action with an app becomes "getApp:iPhone", one without just "shareLink", and a way
        // without an action keeps an empty string.
        std::string action;
        if (m.action) {
            action = std::string(rawValue(m.action->kind));
            if (m.action->app)
                action += ":" + std::string(rawValue(*m.action->app));
        }
        // A missing title becomes an empty string here, so the lists cannot tell the two apart;
        // the loop over all combinations checks that title and action come together.
        result.push_back({m.id.toStdString(), m.symbol.toStdString(), m.caption.toStdString(),
                          action, m.actionTitle.value_or(QString()).toStdString()});
    }
    return result;
}

void expectWays(const std::vector<Way>& got, const std::vector<Way>& expected) {
    // Stops this helper before the loop could read past the shorter list. The calling test goes
    // on, so its other lists are still compared.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id) << i;
        EXPECT_EQ(got[i].symbol, expected[i].symbol) << i;
        EXPECT_EQ(got[i].caption, expected[i].caption) << i;
        EXPECT_EQ(got[i].action, expected[i].action) << i;
        EXPECT_EQ(got[i].actionTitle, expected[i].actionTitle) << i;
    }
}

TEST(TransferHubCatalogue, EveryChoiceListsItsWaysInOrder) {
    using D = HubDirection;
    using K = OtherDeviceKind;
    const std::string name = "Studio \u201CA\u201D \u25B8";  // inserted verbatim
    const std::string files = "Choose Files\u2026", share = "Share via Link\u2026",
                      receive = "Receive via Link\u2026", app = "Get the App\u2026";
    // The same way, word for word, whether this computer sends or receives, which is why it is
    // defined once and used in both lists.
    const Way both{"tidewick", "laptopcomputer",
                   "Install Tidewick on the other computer and they find each other.",
                   "downloadPage", "Download Page"};
    expectWays(
        ways(D::send, K::iPhone),
        {{"link", "globe",
          "Scan the code with the camera, then download in Safari. Nothing to install.",
          "shareLink", share},
         {"app", "arrow.down.app", "Open it on the same Wi-Fi and the iPhone appears in Tidewick.",
          "getApp:iPhone", app}});
    expectWays(
        ways(D::send, K::android),
        {{"quickshare", "qrcode.viewfinder",
          "Pick files, then scan the code with the phone\u2019s camera. Nothing to install.",
          "quickShareSend", files},
         {"link", "globe", "Scan the code with the camera, then download in the browser.",
          "shareLink", share},
         {"bluetooth", "wave.3.right", "No shared Wi-Fi? Pair the phone in system settings first.",
          "bluetoothSend", "Send via Bluetooth\u2026"}});
    expectWays(
        ways(D::send, K::windowsLinux),
        {{"link", "globe", "Open the link in any browser on the PC. Nothing to install.",
          "shareLink", share},
         {"app", "arrow.down.app", "Open it on the same network and the PC appears in Tidewick.",
          "getApp:windowsLinux", app},
         {"bluetooth", "wave.3.right", "No shared network? Pair the PC in system settings first.",
          "bluetoothSend", "Send via Bluetooth\u2026"}});
    expectWays(ways(D::send, K::mac),
               {both,
                {"link", "globe",
                 "Open the link in any browser on the other computer. Nothing to install.",
                 "shareLink", share}});
    expectWays(
        ways(D::receive, K::iPhone),
        {{"link", "globe", "Scan the code with the camera, then pick photos or files.",
          "receiveLink", receive},
         {"app", "arrow.down.app", "Open it on the same Wi-Fi and send to \u201COtter\u201D.",
          "getApp:iPhone", app}});
    // The ways that do not depend on Quick Share are written once, so the lists below can only
    // differ in their first entry.
    const Way androidApp{"app", "arrow.down.app",
                         "Open it on the same Wi-Fi and send to \u201COtter\u201D.",
                         "getApp:android", app};
    const Way receiveByLink{"link", "globe",
                            "Scan the code with the camera, then pick photos or files.",
                            "receiveLink", receive};
    // Starting is treated like on: the caption already tells what to do on the phone, and there is
    // nothing left to press here.
    for (const auto reach : {QuickShareReach::on, QuickShareReach::starting})
        expectWays(
            ways(D::receive, K::android, reach),
            {{"quickshare", "dot.radiowaves.left.and.right",
              "On the phone, tap Share \u25B8 Quick Share and pick \u201C" + name + "\u201D.", "",
              ""},
             receiveByLink,
             androidApp});
    // When it is off, the caption explains the benefit and the button offers to turn it on, so the
    // first way stays useful.
    expectWays(ways(D::receive, K::android, QuickShareReach::off),
               {{"quickshare", "dot.radiowaves.left.and.right",
                 "Lets Android phones find this computer in their Share sheet. Nothing to install.",
                 "turnOnQuickShare", "Turn On Quick Share"},
                receiveByLink,
                androidApp});
    expectWays(
        ways(D::receive, K::windowsLinux),
        {{"link", "globe",
          "Open the link in any browser on the PC, then drop files in. Nothing to install.",
          "receiveLink", receive},
         {"app", "arrow.down.app", "Open it on the same network and send to \u201COtter\u201D.",
          "getApp:windowsLinux", app},
         {"bluetooth", "wave.3.right",
          "Turn on Bluetooth Sharing on this computer, then send from the PC.",
          "bluetoothSharingSettings", "Open Sharing Settings"}});
    expectWays(
        ways(D::receive, K::mac),
        {both,
         {"link", "globe",
          "Open the link in any browser on the other computer, then drop files in. Nothing to "
          "install.",
          "receiveLink", receive}});

    // Every list: two or three ways, unique ids, never an app as the easiest, never a way this
    // desktop has no service for, and a button exactly where an action is.
    for (const auto direction : {D::send, D::receive})
        for (const auto kind : other_device_kind::allCases)
            for (const auto quickShare : {QuickShareReach::off, QuickShareReach::starting,
                                          QuickShareReach::on, QuickShareReach::failed}) {
                // Goes through the catalogue itself and not through ways(), because the optional
                // action and title have to be seen as they are.
                const auto list = HubMethod::catalogue({direction, kind}, "Mac", "A", quickShare);
                EXPECT_GE(list.size(), 2u);
                EXPECT_LE(list.size(), 3u);
                std::set<QString> ids;
                for (const auto& method : list) {
                    ids.insert(method.id);
                    EXPECT_NE(method.id, "airdrop");
                    EXPECT_EQ(method.action.has_value(), method.actionTitle.has_value());
                }
                // A set drops duplicates, so it would be smaller than the list if two ways shared
                // an id.
                EXPECT_EQ(ids.size(), list.size());
                // The first way may have no action at all, as with Quick Share on, so its presence
                // is tested before its kind.
                EXPECT_FALSE(list.front().action && list.front().action->kind == Kind::getApp);
                if (quickShare == QuickShareReach::failed) {
                    EXPECT_NE(list.front().id, "quickshare");
                }
            }
}

// Quick Share switched on but unable to advertise (no avahi-daemon) is no one's easiest way,
// sending or receiving: it comes last, without a button, saying what to do; the states read
// from the switch and the controller's report as the walk-through and Settings read them.
TEST(TransferHubCatalogue, QuickShareThatCouldNotStartIsNeverTheEasiestWay) {
    using D = HubDirection;
    using K = OtherDeviceKind;
    // The symbol is left empty because this test does not fix it; it is cleared in the results
    // before they are compared.
    const Way notStarted{"quickshare", "",
                         "Quick Share could not start. Start the avahi-daemon "
                         "service, then turn Quick Share off and on again in Settings \u25B8 "
                         "Nearby.",
                         "", ""};
    auto sending = ways(D::send, K::android, QuickShareReach::failed);
    // Stops the test if the list is shorter, since the entries are then read by index.
    ASSERT_EQ(sending.size(), 3u);
    EXPECT_EQ(sending[0].action, "shareLink");
    EXPECT_EQ(sending[1].action, "bluetoothSend");
    sending[2].symbol.clear();
    // Wrapped in a list of one, so the same helper compares the caption and the missing button.
    // The expected way is the same for sending and receiving.
    expectWays({sending[2]}, {notStarted});
    auto receiving = ways(D::receive, K::android, QuickShareReach::failed);
    ASSERT_EQ(receiving.size(), 3u);
    EXPECT_EQ(receiving[0].action, "receiveLink");
    EXPECT_EQ(receiving[1].action, "getApp:android");
    receiving[2].symbol.clear();
    expectWays({receiving[2]}, {notStarted});

    const struct {
        bool enabled;
        const char* advertising;
        QuickShareReach reach;
    } reports[] = {
        {true, "on", QuickShareReach::on},
        {true, "starting", QuickShareReach::starting},
        {true, "off", QuickShareReach::starting},  // switched on, not yet reported on
        {true, "failed", QuickShareReach::failed},
        {false, "failed", QuickShareReach::off},  // the switch is what to offer
        {false, "on", QuickShareReach::off},
    };
    for (const auto& report : reports)
        EXPECT_EQ(quickShareReach(report.enabled, QString::fromLatin1(report.advertising)),
                  report.reach)
            << report.enabled << " " << report.advertising;
}

// Everything the hub reports to is recorded here. The hub comes last, so it is destroyed before
// the counters and lists its callbacks write to.
struct HubFixture {
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    int shown = 0;
    std::vector<QUrl> opened;
    // Both callbacks capture this fixture, so it must not be copied or moved once built.
    TransferHub hub{TransferHub::Options{timers, [this] { ++shown; }, desktop,
                                         [this](const QUrl& url) { opened.push_back(url); }}};
};

TEST(TransferHub, PresentOpensTheChoiceLaterWithDefaultsFromTheLastOne) {
    HubFixture f;
    auto& hub = f.hub;
    // A fresh start: send to iPhone and iPad, after the window is shown and 0.3 s have passed.
    hub.present();
    // The window is asked for at once, while the choice waits. Opening both together would let the
    // popover appear before there is a window to hold it.
    EXPECT_EQ(f.shown, 1);
    EXPECT_EQ(hub.presented(), std::nullopt);
    // 0.29 s is just short of the delay, and the next step brings the total to 0.31 s, just past
    // it.
    f.timers->advance(0.29);
    EXPECT_EQ(hub.presented(), std::nullopt);
    f.timers->advance(0.02);
    EXPECT_EQ(hub.presented(), (HubChoice{HubDirection::send, OtherDeviceKind::iPhone}));

    // A chip opens at once and becomes the default; its own closing only closes its popover.
    const HubChoice androidReceive{HubDirection::receive, OtherDeviceKind::android};
    hub.choose(androidReceive);
    EXPECT_EQ(hub.presented(), androidReceive);
    // A popover that closes late, after another has replaced it, reports its own choice. Since
    // that is not the one presented, the new popover stays open.
    hub.popoverClosed({HubDirection::send, OtherDeviceKind::mac});
    EXPECT_EQ(hub.presented(), androidReceive);
    hub.popoverClosed(androidReceive);
    EXPECT_EQ(hub.presented(), std::nullopt);
    // Called without arguments, so direction and kind both come from the last choice, and no
    // longer from the defaults of a fresh start.
    hub.present();
    f.timers->advance(0.3);
    EXPECT_EQ(hub.presented(), androidReceive);

    // The open choice again: closed at once, open again later.
    hub.present();
    EXPECT_EQ(hub.presented(), std::nullopt);
    f.timers->advance(0.3);
    EXPECT_EQ(hub.presented(), androidReceive);

    // Two calls within 0.3 s: the second wins; its missing kind comes from `last` as it stood.
    hub.present(HubDirection::send, OtherDeviceKind::mac);
    f.timers->advance(0.1);
    hub.present(std::nullopt, std::nullopt);
    // The total is now 0.35 s since the first call. That one was due at 0.3 s and has opened; the
    // second, made at 0.1 s, is due at 0.4 s.
    f.timers->advance(0.25);
    EXPECT_EQ(hub.presented(), (HubChoice{HubDirection::send, OtherDeviceKind::mac}));
    // At 0.45 s the second has opened as well. Its values were fixed when it was called, before
    // the first had opened, so it shows the Android choice and not the one just presented.
    f.timers->advance(0.1);
    EXPECT_EQ(hub.presented(), androidReceive);
    EXPECT_EQ(hub.last(), androidReceive);

    // Only the direction given: the kind stays.
    hub.present(HubDirection::send, std::nullopt);
    f.timers->advance(0.3);
    EXPECT_EQ(hub.presented(), (HubChoice{HubDirection::send, OtherDeviceKind::android}));

    // Dismiss closes at once and runs the work 0.25 s later.
    int ran = 0;
    hub.dismiss([&] { ++ran; });
    EXPECT_EQ(hub.presented(), std::nullopt);
    // The work is still pending at 0.24 s and runs once the total reaches 0.25 s, so the popover
    // has time to go away first.
    f.timers->advance(0.24);
    EXPECT_EQ(ran, 0);
    f.timers->advance(0.01);
    EXPECT_EQ(ran, 1);
}

// The cards: the easiest way's button hands its action on; "Get the App…" on a row shows the
// app's code and hides it again; "Copy Link" leaves the page's address on the clipboard.
TEST(TransferHubCards, ButtonsHandOnActionsAndRowsToggleTheAppCode) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The list is the one for Quick Share switched off: its button to turn it on, then the link,
    // then the app. `performed` keeps the last action handed on, so the test can tell whether a
    // row passed its action out.
    component.setData(
        "import QtQuick\nimport Tidewick.App\n"
        "Column { width: 384\n"
        "  property var list: TransferHub.methods('receive', 'android', 'Desk', 'Otter', false)\n"
        "  property string performed\n"
        "  HubPrimaryCard { objectName: 'primary'; width: 384; method: list[0];"
        "                   onPerform: (action, kind) => performed = action }\n"
        "  HubMethodRow { objectName: 'link'; width: 384; method: list[1];"
        "                 onPerform: (action, kind) => performed = action }\n"
        "  HubMethodRow { objectName: 'app'; width: 384; method: list[2];"
        "                 onPerform: (action, kind) => performed = action }\n"
        "}",
        QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    // Looks for the button inside the named card, since all three use the same object name.
    // Emitting its signal directly needs neither a window nor a position, so visibility is checked
    // separately.
    auto click = [&](const char* owner) {
        auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(owner));
        auto* button = item->findChild<QObject*>(QStringLiteral("actionButton"));
        EXPECT_TRUE(button->property("visible").toBool()) << owner;
        QMetaObject::invokeMethod(button, "clicked");
        return item;
    };
    click("primary");
    EXPECT_EQ(root->property("performed").toString(), QStringLiteral("turnOnQuickShare"));
    click("link");
    EXPECT_EQ(root->property("performed").toString(), QStringLiteral("receiveLink"));

    // Cleared first, because the link's action would still be there. An empty value after the
    // click shows that the row kept this action to itself.
    root->setProperty("performed", QString());
    auto* row = click("app");
    EXPECT_EQ(root->property("performed").toString(), QString());
    auto* code = row->findChild<QQuickItem*>(QStringLiteral("appCode"));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->property("active").toBool());
    // A screen reader hears whether the code shows, as the button's checked state.
    const auto shown = [&] {
        // Asked for anew at each call, so the state is read after the click in question. The
        // pointer is tested before each use, as a button without an accessible interface gives
        // null.
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(
            row->findChild<QObject*>(QStringLiteral("actionButton")));
        EXPECT_TRUE(button && button->state().checkable);
        return button && button->state().checked;
    };
    EXPECT_TRUE(shown());
    auto* scan = row->findChild<QQuickItem*>(QStringLiteral("scanText"));
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->property("text").toString(), QStringLiteral("Scan to open Google Play"));
    auto* qr = row->findChild<QQuickItem*>(QStringLiteral("qrCode"));
    // The code has to hold the same address that "Copy Link" and the opener use for this kind of
    // device.
    EXPECT_EQ(qr->property("text").toString(),
              QString::fromUtf8(other_device_kind::appURL(OtherDeviceKind::android).data()));
    // The second click on the same button hides the code, and the checked state has to follow it.
    click("app");
    EXPECT_FALSE(code->property("active").toBool());
    EXPECT_FALSE(shown());

    // With Quick Share on, the easiest way to receive from Android has no button.
    QQmlComponent plain(&engine);
    // The last argument is now true, so the first way has a caption only, and the card must not
    // leave room for a button.
    plain.setData(
        "import QtQuick\nimport Tidewick.App\n"
        "HubPrimaryCard { width: 384; method: TransferHub.methods('receive', "
        "'android', 'Desk', 'Otter', true)[0] }",
        QUrl());
    std::unique_ptr<QObject> card(plain.create());
    ASSERT_NE(card, nullptr) << plain.errorString().toStdString();
    EXPECT_FALSE(card->property("hasButton").toBool());
}

// Each device kind is given by its raw name, as QML passes it. Copying goes to the desktop service
// and opening to the callback, so each record holds only its own call.
TEST(TransferHub, CopyLinkAndOpenUseTheAppsPage) {
    HubFixture f;
    f.hub.copyAppLink(QStringLiteral("windowsLinux"));
    f.hub.openAppLink(QStringLiteral("iPhone"));
    // A name that matches no kind is ignored: the list of copied texts still has one entry.
    f.hub.copyAppLink(QStringLiteral("unknown"));
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{std::string(
                                     other_device_kind::appURL(OtherDeviceKind::windowsLinux))});
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0].toString().toStdString(),
              other_device_kind::appURL(OtherDeviceKind::iPhone));
    // The text names the place the code leads to, so it differs by kind: a download page for a
    // computer, the store for a phone.
    EXPECT_EQ(f.hub.appCodeText(QStringLiteral("mac")),
              QStringLiteral("Scan to open the download page"));
    EXPECT_EQ(f.hub.appCodeText(QStringLiteral("iPhone")),
              QStringLiteral("Scan to open the App Store"));
}

}  // namespace
}  // namespace tidewick::app
