// The tray popover's view over the application model (peers and transfers come in as engine
// events): the header and the device area by the number of devices and the search, the
// transfer section, the waiting row, the hub menus during the walk-through, the update row, and
// screenshots in light and dark of the popover and of each icon state.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "app/core/notifications.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/onboarding/onboarding_model.h"
#include "app/quickshare/tests/quick_share_test_support.h"
#include "app/tray/menu_bar_popover.h"
#include "app/tray/menu_bar_state.h"
#include "app/tray/status_item_controller.h"
#include "app/tray/tests/tray_test_support.h"
#include "app/tray/update_availability.h"
#include "app/tray/status_icon.h"
#include "design/snapshot.h"

#include <QPainter>

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::boardPeer;
using testing::visualChild;


// Members are destroyed in reverse order, so the declarations matter: the presenter goes before
// the model, state, inbox and updates it works on, and the engine goes before the presenter that
// its root context names.
struct PopoverFixture : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment());
    IncomingInbox inbox;
    MenuBarState state;
    testing::PendingUpdate updates;
    int closes = 0;
    std::vector<std::pair<HubDirection, OtherDeviceKind>> hubs;
    std::unique_ptr<OnboardingModel> onboarding;
    std::unique_ptr<MenuBarPopoverPresenter> presenter;
    QQmlEngine engine;

    // Without a walk-through the presenter gets a null onboarding model, and the hub menus are
    // then enabled from the start.
    explicit PopoverFixture(bool walkThrough = false) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (walkThrough)
            onboarding = std::make_unique<OnboardingModel>(*defaults, OnboardingEffects{});
        PopoverActions actions;
        // The actions only record what was asked for, so a test can check that the popover closed
        // or which hub was chosen without opening anything.
        actions.close = [this] { ++closes; };
        actions.presentHub = [this](HubDirection d, OtherDeviceKind k) {
            hubs.emplace_back(d, k);
        };
        presenter = std::make_unique<MenuBarPopoverPresenter>(*model, state, inbox, updates,
                                                              onboarding.get(), actions);
        // Has to be set before a view is loaded, since the QML written by the tests looks the
        // presenter up under this name.
        engine.rootContext()->setContextProperty(QStringLiteral("trayPopover"), presenter.get());
    }
    // Takes the same way in as the engine's own news. Each call hands over the whole list of
    // devices, not an addition to it.
    void publish(std::vector<Peer> peers) { model->handle(EngineEvent::peers(std::move(peers))); }
    // Writes a small QML document around `body` and returns its address. The same name overwrites
    // the earlier document.
    QUrl file(const std::string& name, const std::string& body) {
        const fs::path path = folder.path() / (name + ".qml");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before anything loads it.
        std::ofstream(path) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << body << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
};

// Loads the popover but opens no window; a test that needs focus or keys calls show() itself. It
// uses the fixture's engine, so it is declared after the fixture and destroyed before it.
struct ShownView {
    QQuickView view;
    explicit ShownView(PopoverFixture& f) : view(&f.engine, nullptr) {
        view.setSource(f.file("popover", "MenuBarPopover { presenter: trayPopover }"));
    }
    QQuickItem* item(const QString& name) { return visualChild(view.rootObject(), name); }
    // An item that doesn't exist counts as not visible. A false result therefore doesn't prove
    // that the item is there and hidden.
    bool visible(const QString& name) {
        auto* found = item(name);
        return found && found->isVisible();
    }
};

// Fingerprints run fp0, fp1 and so on, and the names repeat from the ninth device. The sixth, fp5
// "Puffin", is the one with a device model, which the search test relies on.
std::vector<Peer> peers(int count) {
    std::vector<Peer> list;
    const char* names[] = {"Otter", "Heron", "Crane", "Kestrel", "Wren", "Puffin", "Stoat", "Vole"};
    for (int i = 0; i < count; ++i)
        list.push_back(boardPeer("fp" + std::to_string(i), names[i % 8],
                                 i == 5 ? std::optional<std::string>("Pixel 9") : std::nullopt,
                                 i % 2 ? LSDeviceType::desktop : LSDeviceType::mobile));
    return list;
}

TEST(PopoverView, HeaderAndDeviceAreaFollowDevicesAndSearch) {
    PopoverFixture f;
    ShownView v(f);
    ASSERT_EQ(v.view.status(), QQuickView::Ready) << v.view.errors().value(0).toString().toStdString();
    EXPECT_EQ(v.view.rootObject()->width(), 300);
    // No device before discovery was introduced: no troubleshooter link.
    EXPECT_TRUE(v.visible("emptyDevices"));
    EXPECT_FALSE(v.visible("troubleshooterLink"));
    f.model->setDiscoveryIntroduced(true);
    EXPECT_EQ(f.presenter->emptyText(), "Looking for devices…");
    EXPECT_TRUE(v.visible("troubleshooterLink"));

    // Five devices: "Nearby", and a stale search is ignored.
    f.state.setSearch(QStringLiteral("heron"));
    // Heron is among these five, so a search that was applied would leave one row instead of five.
    f.publish(peers(5));
    EXPECT_TRUE(v.visible("nearbyLabel"));
    EXPECT_FALSE(v.visible("deviceSearch"));
    EXPECT_EQ(f.presenter->devices().size(), 5);
    // Six: the search field shows and filters, by alias or device model.
    f.publish(peers(6));
    EXPECT_TRUE(v.visible("deviceSearch"));
    // The search for "heron", ignored until now, takes effect with the sixth device and leaves one
    // row.
    EXPECT_EQ(f.presenter->devices().size(), 1);
    // The blanks are trimmed and no alias contains "pixel": Puffin is found through its model,
    // "Pixel 9".
    f.state.setSearch(QStringLiteral(" pixel "));
    ASSERT_EQ(f.presenter->devices().size(), 1);
    EXPECT_EQ(f.presenter->devices()[0].toMap()["alias"], "Puffin");
    EXPECT_TRUE(v.visible("deviceRow-fp5"));
    f.state.setSearch(QStringLiteral("nothing like it"));
    EXPECT_TRUE(v.visible("noMatches"));
    // The field has to stay when nothing matches, or the search could not be changed back.
    EXPECT_TRUE(v.visible("deviceSearch"));
    EXPECT_FALSE(v.visible("deviceList"));

    // Dropped files: the send-to header; Escape leaves it without sending.
    f.state.setSearch({});
    f.state.setDroppedURLs({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b.txt")});
    EXPECT_TRUE(v.visible("sendToHeader"));
    EXPECT_EQ(qobject_cast<QQuickItem*>(v.item("sendToTitle"))->property("text"), "Send 2 files to…");
    // Escape goes back one step at a time: here it drops the files and leaves the popover open,
    // and the next one, with nothing left to leave, closes it.
    f.presenter->escape();
    EXPECT_TRUE(f.state.droppedURLs().isEmpty());
    EXPECT_TRUE(v.visible("deviceSearch"));
    EXPECT_EQ(f.closes, 0);
    // Leaving the send-to header must not have started a transfer.
    EXPECT_TRUE(f.model->transfers().empty());
    f.presenter->escape();
    EXPECT_EQ(f.closes, 1);
}

TEST(PopoverView, TransfersRequestsAndUpdateRow) {
    PopoverFixture f;
    ShownView v(f);
    ASSERT_EQ(v.view.status(), QQuickView::Ready);
    EXPECT_FALSE(v.visible("transferSection"));
    EXPECT_FALSE(v.visible("waitingRow"));
    EXPECT_FALSE(v.visible("updateRow"));
    std::vector<Uuid> ids;
    // Five transfers at 0, 0.2, 0.4, 0.6 and 0.8, two more than the section lists.
    for (int i = 0; i < 5; ++i) {
        auto t = testing::runningTransfer("peer" + std::to_string(i), 0.2 * i);
        ids.push_back(t.id);
        f.model->handle(EngineEvent::transfer(t));
    }
    EXPECT_TRUE(v.visible("transferSection"));
    EXPECT_EQ(f.presenter->transfers().size(), 3);
    // Looks for all five ids in the view, each one found adding 1, so the view has to agree with
    // the presenter's three rows.
    int rows = 0;
    for (const auto& id : ids)
        rows += v.item("transferRow-" + QString::fromStdString(id.toString())) != nullptr;
    EXPECT_EQ(rows, 3);

    // Only the first request needs contents: the title comes from its sender and the number of its
    // files, and the other two are merely counted in "2 more waiting".
    IncomingRequest first, second, third;
    first.sender.alias = "Otter";
    first.files.resize(3);
    f.inbox.setWaiting({first, second, third});
    EXPECT_TRUE(v.visible("waitingRow"));
    EXPECT_EQ(v.item("waitingTitle")->property("text"), "Otter wants to send 3 files");
    EXPECT_EQ(v.item("waitingMore")->property("text"), "2 more waiting");

    f.updates.set(QStringLiteral("2.1"));
    EXPECT_TRUE(v.visible("updateRow"));
    EXPECT_EQ(v.item("updateText")->property("text"), "Version 2.1 is available");
    f.presenter->openUpdate();
    EXPECT_EQ(f.updates.installs, 1);
    EXPECT_EQ(f.closes, 1);
    // No version means no update, and the row goes away again.
    f.updates.set(std::nullopt);
    EXPECT_FALSE(v.visible("updateRow"));
}

// A phone's offer is listed beside the waiting requests, and so is a download whose panel was put
// out of the way; Show brings the panel back.
TEST(PopoverView, ListsPhoneOffersAndDownloadsPutAway) {
    PopoverFixture f;
    testing::QuickShareRig rig;
    // Set before the first offer, so that the panel's window exists when it is looked up further
    // down.
    rig.controller->setEngine(&f.engine);
    f.presenter->setQuickShare(rig.controller.get());
    ShownView v(f);
    ASSERT_EQ(v.view.status(), QQuickView::Ready);
    // Looked up once and kept: this row is there even while hidden, so its absence would be an
    // error and not merely "not visible".
    auto* row = v.item("quickShareWaitingRow");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isVisible());

    // The numbers are files and links: 2 and 1 give "2 files, 1 link". The second offer shows only
    // as "1 more waiting".
    auto first = rig.offer(nullptr, "Pixel 9", 2, 1);
    auto second = rig.offer(nullptr, "Galaxy");
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->property("title"), "Pixel 9 wants to send 2 files, 1 link");
    EXPECT_EQ(row->property("more"), "1 more waiting");
    auto* panel = rig.controller->incomingPanel().window();
    ASSERT_NE(panel, nullptr);
    // Putting the panel away hides its window but answers nothing, so the offer remains in the
    // row.
    rig.controller->putIncomingPanelAway();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(row->isVisible());
    f.presenter->showWaitingOffer();
    EXPECT_EQ(f.closes, 1);
    EXPECT_TRUE(panel->isVisible());

    // The download runs on the panel: not listed while the panel shows, listed once put away.
    rig.controller->acceptRequest(rig.id(first));
    // With the second offer declined the first is the only one left, which is why "more" is empty
    // further down.
    rig.controller->declineRequest(rig.id(second));
    rig.update(first->id, QuickShareTransferPhase::Kind::transferring);
    EXPECT_FALSE(row->isVisible());
    rig.controller->putIncomingPanelAway();
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->property("title"), "Receiving from Pixel");
    EXPECT_EQ(row->property("more"), "");
    // A finished download isn't dropped while its panel is away: the row turns into its result and
    // waits to be shown.
    rig.update(first->id, QuickShareTransferPhase::Kind::completed);
    EXPECT_EQ(row->property("title"), "From Pixel: Received 1 item.");
    f.presenter->showWaitingOffer();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(row->isVisible());
    // Done: nothing is left to list.
    rig.controller->finishIncoming();
    EXPECT_FALSE(row->isVisible());
    // Neither putting the panel away nor finishing may have cancelled a transfer.
    EXPECT_TRUE(rig.service->cancelled.empty());
}

// The lists are handed to the view again only when their rows change, and not at all while the
// popover is hidden: every hand-over rebuilds each row of the list.
TEST(PopoverView, ListsChangeOnlyWhenTheirRowsDoAndNotWhileHidden) {
    PopoverFixture f;
    ShownView v(f);
    ASSERT_EQ(v.view.status(), QQuickView::Ready);
    // The spies start after the view has loaded, so changes during loading aren't counted.
    QSignalSpy devices(f.presenter.get(), &MenuBarPopoverPresenter::devicesChanged);
    QSignalSpy transfers(f.presenter.get(), &MenuBarPopoverPresenter::transfersChanged);
    f.publish(peers(1));
    // "fp0" is the fingerprint of the one published device, so this transfer changes the device
    // list as well as the transfer list.
    const auto first = testing::runningTransfer("fp0", 0.2);
    f.model->handle(EngineEvent::transfer(first));
    EXPECT_EQ(devices.count(), 2);  // the device, then its transfer's ring
    EXPECT_EQ(transfers.count(), 1);
    // The same snapshot again, then a waiting request: both reach the presenter, but neither
    // alters a row, so the counts below stay as they were.
    f.model->handle(EngineEvent::transfer(first));
    f.inbox.setWaiting({IncomingRequest{}});
    EXPECT_EQ(devices.count(), 2);
    EXPECT_EQ(transfers.count(), 1);

    // Asks the view, not the presenter. The two differ on purpose while the popover is hidden.
    const auto row = [&](const TransferSnapshot& t) {
        return v.item("transferRow-" + QString::fromStdString(t.id.toString())) != nullptr;
    };
    f.presenter->setShown(false);
    std::vector<TransferSnapshot> later;
    // Three new transfers are enough to push the first one out of a section that holds three.
    for (int i = 1; i <= 3; ++i) {
        later.push_back(testing::runningTransfer("fp" + std::to_string(i), 0.1 * i));
        f.model->handle(EngineEvent::transfer(later.back()));
    }
    EXPECT_EQ(transfers.count(), 1);
    EXPECT_EQ(f.presenter->transfers().size(), 3);  // asked, it still answers with the rows
    // The view still has the rows of its last hand-over, though the presenter's answer is already
    // the new one.
    EXPECT_TRUE(row(first));
    EXPECT_FALSE(row(later[0]));

    // Showing the popover makes up for the three missed changes with one hand-over: the count goes
    // from 1 to 2, not to 4.
    f.presenter->setShown(true);
    EXPECT_EQ(transfers.count(), 2);
    EXPECT_FALSE(row(first));
    EXPECT_TRUE(row(later[0]) && row(later[1]) && row(later[2]));
}

TEST(PopoverView, HubMenusWaitForTheWalkThrough) {
    {
        // Its own block, so this fixture with its engine is gone before the second one is built.
        PopoverFixture f(true);
        // The menus are held back only during a step of the walk-through; without one the checks
        // below would mean nothing.
        ASSERT_TRUE(f.onboarding->step().has_value());
        ShownView v(f);
        ASSERT_EQ(v.view.status(), QQuickView::Ready);
        auto* send = v.item("hubMenu-send");
        ASSERT_TRUE(send);
        EXPECT_FALSE(send->isEnabled());
        EXPECT_DOUBLE_EQ(send->opacity(), 0.5);
        // Hovering is set as a property, with no mouse involved. A disabled menu keeps its fill at
        // 0.06, where an enabled one goes to 0.1.
        send->setProperty("hovering", true);
        EXPECT_DOUBLE_EQ(send->property("fillOpacity").toDouble(), 0.06);
        // Called past the disabled control: the presenter itself has to refuse the choice too.
        f.presenter->chooseHub("receive", "windowsLinux");
        EXPECT_TRUE(f.hubs.empty());
    }
    PopoverFixture f;
    ShownView v(f);
    auto* receive = v.item("hubMenu-receive");
    ASSERT_TRUE(receive);
    EXPECT_TRUE(receive->isEnabled());
    EXPECT_DOUBLE_EQ(receive->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(receive->property("fillOpacity").toDouble(), 0.06);
    receive->setProperty("hovering", true);
    EXPECT_DOUBLE_EQ(receive->property("fillOpacity").toDouble(), 0.1);
    receive->setProperty("hovering", false);
    EXPECT_DOUBLE_EQ(receive->property("fillOpacity").toDouble(), 0.06);
    // A choice closes the popover, then opens the hub on it.
    f.presenter->chooseHub("receive", "windowsLinux");
    EXPECT_EQ(f.closes, 1);
    ASSERT_EQ(f.hubs.size(), 1u);
    // The strings given by the view have to arrive as the matching enum values.
    EXPECT_EQ(f.hubs[0], std::make_pair(HubDirection::receive, OtherDeviceKind::windowsLinux));
}

// From the keyboard: Space on "More" opens its menu, whose Help item a screen reader presses
// as the others (it opens the help links); Escape closes each menu and gives the focus back to
// "More" (left on the window's root, no key of the popover's window would reach a control).
TEST(PopoverView, TheMoreMenuFromTheKeyboardGivesTheFocusBackWhenItCloses) {
    PopoverFixture f;
    ShownView v(f);
    ASSERT_EQ(v.view.status(), QQuickView::Ready);
    // Keys and focus need a real window that is exposed and active, unlike in the tests above.
    v.view.show();
    v.view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
    auto* more = v.item(QStringLiteral("moreButton"));
    // A menu is a popup and not an item in the visual tree, so it is found as a QObject child
    // rather than through item().
    auto* menu = v.view.rootObject()->findChild<QObject*>(QStringLiteral("moreMenu"));
    ASSERT_TRUE(more && menu);
    // Focus given with the Tab reason puts the button in the state that a keyboard user would
    // reach.
    more->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&v.view, Qt::Key_Space);
    // "opened" turns true only when the menu has finished opening, so the key presses that follow
    // don't meet a half-open menu.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000));

    QQuickItem* help = nullptr;
    // Goes through the entries by index and stops at the one whose text is "Help"; an entry may be
    // null, hence the test before its text is read.
    for (int i = 0; i < menu->property("count").toInt() && !help; ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        if (entry && entry->property("text").toString() == QStringLiteral("Help"))
            help = entry;
    }
    ASSERT_NE(help, nullptr);
    // Help is pressed through the accessibility interface, the way a screen reader does it, so the
    // item has to offer the press action and not just react to a click.
    auto* face = QAccessible::queryAccessibleInterface(help);
    ASSERT_TRUE(face && face->actionInterface());
    ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    auto* helpMenu = help->property("subMenu").value<QObject*>();
    ASSERT_NE(helpMenu, nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return helpMenu->property("opened").toBool(); }, 5000));

    QTest::keyClick(&v.view, Qt::Key_Escape);
    // Waits for "visible" to turn false, not just "opened", as a closing menu stays visible until
    // it has gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !helpMenu->property("visible").toBool(); }, 5000));
    // Escape may have closed both menus together or only the inner one. The second Escape is sent
    // only when the outer menu is still there, so that it can't land on the popover instead.
    if (menu->property("visible").toBool()) {
        QTest::keyClick(&v.view, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 5000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return more->hasActiveFocus(); }, 5000));
}

// MARK: Screenshots

fs::path shotFolder() {
    // The environment variable chooses the folder; without it the pictures go to "snapshots" under
    // the working directory.
    if (const char* wanted = std::getenv("TIDEWICK_TRAY_SHOTS"))
        return wanted;
    return fs::current_path() / "snapshots";
}

// Makes pictures to be looked at. It checks that they were written and can be read, not what they
// show. The state builds up from one picture to the next.
TEST(PopoverSnapshots, PopoverAndIconStates) {
    PopoverFixture f;
    f.model->setDiscoveryIntroduced(true);
    f.model->setAliasText(QStringLiteral("Studio Desk"));
    const fs::path folder = shotFolder();
    fs::create_directories(folder);
    auto shoot = [&](const std::string& name) {
        // The popover is placed on a sheet of the palette's paper colour, as high as its contents
        // ask for, with the brand's accents set in the environment.
        const auto view = f.file(
            name, "Rectangle {\n property QuillionEnvironment environment\n"
                  " width: 300; height: popover.implicitHeight\n"
                  " color: DiruzizPalette.paperFill(environment)\n"
                  " Component.onCompleted: { environment.accentLight = Brand.accentLight;"
                  " environment.accentDark = Brand.accentDark }\n"
                  " MenuBarPopover { id: popover; width: 300; environment: parent.environment;"
                  " presenter: trayPopover }\n}");
        QuillionSnapshot::renderBoth(f.engine, view, QSizeF(300, 640), name, folder);
        // Read back from disk, so a picture that is missing or can't be decoded fails here under
        // its name.
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        EXPECT_FALSE(light.isNull()) << name;
    };
    shoot("tray-popover-0-devices");
    f.publish(peers(3));
    // "fp0" is one of the three devices, so its row shows the ring as well as the transfer's own
    // row.
    f.model->handle(EngineEvent::transfer(testing::runningTransfer("fp0", 0.35)));
    shoot("tray-popover-3-devices");
    f.model->handle(EngineEvent::transfer(
        testing::runningTransfer("fp1", 0.7, TransferDirection::incoming)));
    IncomingRequest request;
    request.sender.alias = "Heron";
    request.files.resize(2);
    f.inbox.setWaiting({request, request});
    testing::QuickShareRig phone;
    f.presenter->setQuickShare(phone.controller.get());
    phone.offer(nullptr, "Harbour Pixel", 3);
    shoot("tray-popover-request-and-transfers");
    f.inbox.setWaiting({});
    // Takes the phone's offer out of the next picture. The two transfers stay, since nothing ends
    // them.
    f.presenter->setQuickShare(nullptr);
    // Eight devices are more than five, so this picture has the search field.
    f.publish(peers(8));
    f.updates.set(QStringLiteral("2.1"));
    shoot("tray-popover-8-devices");

    struct Icon {
        const char* name;
        StatusImage image;
    };
    // In the inner braces stand the progress, if there is one, and the attention flag; the outer
    // flag marks an update. 20.0 makes 20.0 / 48 about 0.42, where whole numbers would give 0.
    for (const Icon& icon : {Icon{"idle", {{std::nullopt, false}, false}},
                             Icon{"transferring", {{20.0 / 48, false}, false}},
                             Icon{"attention", {{20.0 / 48, true}, false}},
                             Icon{"update", {{std::nullopt, false}, true}}}) {
        const QImage image = renderStatusImage(icon.image, 8);
        for (auto [scheme, background, ink] :
             {std::tuple{"light", QColor(246, 246, 246), QColor(20, 20, 20)},
              std::tuple{"dark", QColor(36, 36, 38), QColor(236, 236, 236)}}) {
            QImage shown(image.size(), QImage::Format_ARGB32);
            // A new QImage holds undefined pixels, so it is filled before the partly transparent
            // icon is drawn over it.
            shown.fill(background);
            QPainter painter(&shown);
            QImage tinted = tintedImage(image, ink);
            // drawImage divides a picture's size by its pixel ratio; with 1, each pixel of the
            // icon covers one pixel of `shown`.
            tinted.setDevicePixelRatio(1);  // shown eight times as large
            painter.drawImage(0, 0, tinted);
            // The painter has to let go of the image before it is saved.
            painter.end();
            const auto path = folder / (std::string("tray-icon-") + icon.name + "-" + scheme + ".png");
            EXPECT_TRUE(shown.save(QString::fromStdString(path.string())));
        }
    }
}

}  // namespace
}  // namespace tidewick::app
