// The hub bar and its popovers: the chips' texts and looks, the bar's arrangement, each way's
// action through its service, and the views driven with the mouse and the keyboard.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <fstream>

#include "app/mainwindow/tests/diruziz_views_scene.h"
#include "app/mainwindow/tests/hub_test_support.h"
#include "design/symbol_catalog.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

using testing::HubWays;
using testing::SharedHubWays;
using Kind = HubMethod::Action::Kind;
using D = HubDirection;
using K = OtherDeviceKind;

// For the two long names the label differs from the name by a line break in place of one space;
// the other two are identical.
TEST(HubViewRules, ChipTextsAndChoiceTitles) {
    struct Row {
        K kind;
        const char* name;
        const char* label;  // as the chip draws it
        const char* symbol;
        const char* send;
        const char* receive;
    };
    const Row rows[] = {
        {K::iPhone, "iPhone", "iPhone", "iphone", "Send to iPhone & iPad",
         "Receive from iPhone & iPad"},
        {K::android, "Android", "Android", "smartphone", "Send to Android", "Receive from Android"},
        // The long names take two lines, so that both cards still stand side by side.
        {K::windowsLinux, "Windows or Linux PC", "Windows or\nLinux PC", "pc",
         "Send to Windows & Linux", "Receive from Windows & Linux"},
        {K::mac, "Computer with Tidewick", "Computer with\nTidewick", "laptopcomputer",
         "Send to Another Computer", "Receive from Another Computer"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hubChipName(row.kind), QString::fromUtf8(row.name));
        EXPECT_EQ(hubChipLabel(row.kind), QString::fromUtf8(row.label));
        EXPECT_EQ(hubChipSymbol(row.kind), QString::fromUtf8(row.symbol));
        EXPECT_EQ(hubChoiceTitle({D::send, row.kind}), QString::fromUtf8(row.send));
        EXPECT_EQ(hubChoiceTitle({D::receive, row.kind}), QString::fromUtf8(row.receive));
        // Comparing names alone would accept a symbol that is misspelt in both the table and the
        // code; the catalog lookup shows that it can be drawn.
        EXPECT_TRUE(SymbolCatalog::contains(hubChipSymbol(row.kind))) << row.symbol;
    }
}

TEST(HubViewRules, ChipLooks) {
    struct Row {
        bool presented, hovering, contrast;
        HubChipLook look;
    };
    // Shared by the three open rows. In the closed rows, hovering sets the first flag and raises
    // 0.03 to 0.06, while higher contrast changes just the last value, from 0.65 to 0.8.
    const HubChipLook open{true, true, true, 0.1, true, 1.5, 1.0};
    const Row rows[] = {
        // The open chip looks the same whether hovered or not, in any contrast.
        {true, false, false, open},
        {true, true, false, open},
        {true, false, true, open},
        {false, false, false, {false, false, false, 0.03, false, 1, 0.65}},
        {false, true, false, {true, false, false, 0.06, false, 1, 0.65}},
        {false, false, true, {false, false, false, 0.03, false, 1, 0.8}},
        {false, true, true, {true, false, false, 0.06, false, 1, 0.8}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hubChipLook(row.presented, row.hovering, row.contrast), row.look)
            << row.presented << row.hovering << row.contrast;
}

// The need is 32 of padding, both card widths and a gap of 12. Two cards of 300 need 644, so 644
// fits and 643 does not. Cards of 400 and 100 need 544 and fit into 600, which shows that the
// widths are added as they are and the wider one is not counted twice.
TEST(HubViewRules, CardsSideBySideOnlyWhenBothFitWithThePadding) {
    struct Row {
        double offered, send, receive;
        bool sideBySide;
    };
    const Row rows[] = {
        {32 + 300 + 12 + 300, 300, 300, true},
        {32 + 300 + 12 + 300 - 1, 300, 300, false},
        {600, 400, 100, true},
        {400, 400, 100, false},
        {0, 0, 0, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hubBarSideBySide(row.offered, row.send, row.receive), row.sideBySide)
            << row.offered;
}

// A hub and actions of its own, apart from the shared ones. The order of the members matters: the
// hub is built from hubTimers and the desktop of the base, and the actions refer to the hub, so
// each exists before it is used and is destroyed after its user.
struct ActionFixture : HubWays {
    std::shared_ptr<testing::ManualMainTimers> hubTimers =
        std::make_shared<testing::ManualMainTimers>();
    TransferHub hub{TransferHub::Options{hubTimers, [] {}, wayDesktop, {}}};
    HubActions actions{hub, services()};
    const HubChoice open{D::send, K::android};

    // Chooses first, so that a popover is presented and the test can tell whether the action
    // closes it or leaves it. The app argument is needed for getApp alone; the other kinds leave
    // it empty.
    void perform(Kind kind, std::optional<K> app = std::nullopt) {
        hub.choose(open);
        actions.perform(HubMethod::Action{kind, app});
    }
};

// Ways that open a chooser or a sheet close the popover at once and act 0.25 s later; the
// others act at once and leave it open.
TEST(HubActions, EachWayActsThroughItsService) {
    struct Row {
        Kind kind;
        bool closes;
        // For a way that closes the popover this is asked twice: it must be false just before the
        // delay ends and true after it.
        std::function<bool(ActionFixture&)> done;
    };
    const Row rows[] = {
        {Kind::quickShareSend, true, [](ActionFixture& f) { return f.quickShare->sends == 1; }},
        {Kind::bluetoothSend, true, [](ActionFixture& f) { return f.bluetooth->sends == 1; }},
        {Kind::shareLink, true,
         [](ActionFixture& f) {
             // Comparing the whole list also proves that just one sheet was asked for.
             return f.browserLink->sheets ==
                    std::vector<BrowserLinkSheetKind>{{BrowserLinkSheetKind::Case::share, {}}};
         }},
        {Kind::receiveLink, true,
         [](ActionFixture& f) {
             return f.browserLink->sheets ==
                    std::vector<BrowserLinkSheetKind>{{BrowserLinkSheetKind::Case::receive, {}}};
         }},
        {Kind::airDrop, true,
         [](ActionFixture& f) {
             // The request to the chooser is the visible effect here; what follows the choice of
             // files is checked in the next test.
             return f.wayChooser->requests ==
                    std::vector<QString>{QStringLiteral("Choose files to send with AirDrop.")};
         }},
        {Kind::turnOnQuickShare, false, [](ActionFixture& f) { return f.quickShare->enabled; }},
        {Kind::bluetoothSharingSettings, false,
         [](ActionFixture& f) { return f.settingsOpened == 1; }},
        {Kind::downloadPage, false,
         [](ActionFixture& f) {
             // The page has to be the one for a computer with Tidewick, and it may be opened once
             // only.
             return f.opened.size() == 1 && f.opened[0].toString().toStdString() ==
                                                other_device_kind::appURL(K::mac);
         }},
    };
    for (const auto& row : rows) {
        // A fresh fixture for each row, so the recorders start empty and a count of 1 belongs to
        // this action.
        ActionFixture f;
        const auto name = std::string(rawValue(row.kind));
        f.perform(row.kind);
        if (row.closes) {
            EXPECT_EQ(f.hub.presented(), std::nullopt) << name;
            // Stops 0.01 s short of the 0.25 s delay; the second step reaches it exactly. An
            // action that came too early or too late would fail one of the two checks.
            f.hubTimers->advance(0.24);
            EXPECT_FALSE(row.done(f)) << name << " acted before the popover had gone";
            f.hubTimers->advance(0.01);
        } else {
            EXPECT_EQ(f.hub.presented(), f.open) << name;
        }
        EXPECT_TRUE(row.done(f)) << name;
        EXPECT_TRUE(f.wayDesktop->alerts.empty()) << name;
    }

    // "Get the App…" is the row's own business: nothing happens and the popover stays.
    ActionFixture f;
    f.perform(Kind::getApp, K::android);
    // Far beyond the 0.25 s delay, so an action that was merely postponed would show up in the
    // counts below.
    f.hubTimers->advance(1);
    EXPECT_EQ(f.hub.presented(), f.open);
    EXPECT_EQ(f.quickShare->sends + f.bluetooth->sends, 0);
    EXPECT_TRUE(f.browserLink->sheets.empty() && f.opened.empty() && f.wayChooser->requests.empty());

    // From QML, by raw values; an unknown action does nothing.
    f.actions.perform(QStringLiteral("bluetoothSend"), QString());
    // Unknown names are dropped without an alert or an error, so the single send counted below
    // comes from the call before this one.
    f.actions.perform(QStringLiteral("launchRockets"), QString());
    f.hubTimers->advance(0.25);
    EXPECT_EQ(f.bluetooth->sends, 1);
}

// Follows the path after the chooser: picked files go to the service if it exists and can act,
// else the user gets an alert. An empty choice counts as a cancel and ends quietly, even with a
// working service.
TEST(HubActions, AirDropSendsOnlyWhereTheServiceCanTakeTheFiles) {
    // The paths need not exist, as the recording service stores them without opening them.
    const std::vector<std::filesystem::path> picked{"/tmp/a.jpg", "/tmp/folder"};
    // The recording desktop keeps an alert as one string, with the title and the message parted by
    // a bar.
    const std::string unavailable =
        "AirDrop Isn\u2019t Available | Turn on Wi-Fi and Bluetooth and try again, or use Share "
        "via Link.";
    struct Row {
        const char* name;
        bool service, able;
        std::vector<std::filesystem::path> picked;
        bool sent;
        std::vector<std::string> alerts;
    };
    const Row rows[] = {
        {"no service (this desktop)", false, false, picked, false, {unavailable}},
        {"service that cannot act", true, false, picked, false, {unavailable}},
        {"service that can act", true, true, picked, true, {}},
        {"chooser cancelled", true, true, {}, false, {}},
    };
    for (const auto& row : rows) {
        ActionFixture f;
        if (row.service) {
            // Set after the fixture has built its actions; the row without a service leaves the
            // pointer null.
            f.airDrop = std::make_shared<testing::RecordingSharing>();
            f.airDrop->able = row.able;
        }
        f.wayChooser->picked = row.picked;
        f.perform(Kind::airDrop);
        f.hubTimers->advance(0.25);
        EXPECT_EQ(f.wayDesktop->alerts, row.alerts) << row.name;
        // Without a service there is nothing to ask, and the alert above is the whole result.
        if (f.airDrop) {
            EXPECT_EQ(f.airDrop->performed.size(), row.sent ? 1u : 0u) << row.name;
        }
        if (row.sent) {
            EXPECT_EQ(f.airDrop->performed[0], picked) << row.name;
        }
    }

    // A chooser that cannot be shown says so.
    struct Missing final : FileChooser {
        // Answers at once with no files and an error text. The empty list alone would look like a
        // cancel, so it is the error that has to bring up the alert.
        void choose(const ChooserRequest&, std::function<void(ChooserAnswer)> done) override {
            done({{}, QStringLiteral("no portal")});
        }
    };
    ActionFixture f;
    // Swaps the chooser alone: the other services are still the recording ones, so the alert
    // arrives at the same wayDesktop.
    f.actions.setServices([&] {
        auto s = f.services();
        s.chooser = std::make_shared<Missing>();
        return s;
    }());
    // Called directly and not through perform(), so there is no popover to close and no delay to
    // advance.
    f.actions.chooseFilesForAirDrop();
    EXPECT_EQ(f.wayDesktop->alerts, std::vector<std::string>{"Couldn't open the file chooser. | no portal"});
}

TEST(HubServices, StandInsSayTheWayIsUnavailable) {
    auto desktop = std::make_shared<testing::RecordingDesktop>();
    UnavailableQuickShare quickShare(desktop, QStringLiteral("Desk"));
    UnavailableBluetooth bluetooth(desktop);
    UnavailableBrowserLink links(desktop);
    EXPECT_FALSE(quickShare.isEnabled());
    EXPECT_EQ(quickShare.deviceName(), QStringLiteral("Desk"));
    // Turning off what is already off asks for nothing, so there is no alert.
    quickShare.setEnabled(false);
    EXPECT_TRUE(desktop->alerts.empty());
    // Turning it on cannot succeed, so this alerts and the state stays off. It is the first of the
    // two Quick Share alerts expected below.
    quickShare.setEnabled(true);
    EXPECT_FALSE(quickShare.isEnabled());
    quickShare.chooseFilesAndSend();
    bluetooth.chooseFilesAndSend();
    links.present({BrowserLinkSheetKind::Case::receive, {}});
    const std::string tail = " | This way isn\u2019t ready on this computer yet. Try another way.";
    // Comparing the whole list fixes the order and the number too: two from Quick Share, then one
    // each from Bluetooth and the link.
    EXPECT_EQ(desktop->alerts, (std::vector<std::string>{
                                   "Quick Share Isn\u2019t Available" + tail,
                                   "Quick Share Isn\u2019t Available" + tail,
                                   "Bluetooth Isn\u2019t Available" + tail,
                                   "Browser Link Isn\u2019t Available" + tail}));
}

TEST(HubServices, ComputerNameComesFromMachineInfoElseTheHostName) {
    tidewick::testing::ScratchFolder folder("computer-name");
    struct Row {
        const char* content;
        QString name;
    };
    // The name may stand in double quotes, in single quotes or in none, and on any line. An empty
    // value counts the same as a missing key, and both fall back to the host name.
    const Row rows[] = {
        {"PRETTY_HOSTNAME=\"Al\u2019s Desk\"\nCHASSIS=desktop\n", QStringLiteral("Al\u2019s Desk")},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=Studio\n", QStringLiteral("Studio")},
        {"PRETTY_HOSTNAME='Quoted'\n", QStringLiteral("Quoted")},
        {"PRETTY_HOSTNAME=\n", QSysInfo::machineHostName()},
        {"CHASSIS=vm\n", QSysInfo::machineHostName()},
    };
    for (const auto& row : rows) {
        const auto file = folder.path() / "machine-info";
        // Opening the stream again empties the file, so nothing is left of the previous row. It is
        // closed at the end of the statement, before computerName() reads the file.
        std::ofstream(file) << row.content;
        EXPECT_EQ(computerName(file), row.name) << row.content;
    }
    EXPECT_EQ(computerName(folder.path() / "missing"), QSysInfo::machineHostName());
}

TEST(HubServices, SharingSettingsStartTheFirstSettingsProgramOnThePath) {
    tidewick::testing::ScratchFolder folder("settings-programs");
    const auto saved = qgetenv("PATH");
    // The search path now holds the scratch folder alone, so no settings program of the real
    // computer can start. While the folder is empty, nothing is found and the call reports false.
    qputenv("PATH", QByteArray::fromStdString(folder.path().string()));
    EXPECT_FALSE(openBluetoothSharingSettings());

    // Two desktops' programs: the first of the list wins, with its own arguments.
    const auto record = folder.path() / "started";
    // The one expected to win is written second, so the order of creation cannot be what decides.
    for (const char* program : {"blueman-manager", "gnome-control-center"}) {
        const auto script = folder.path() / program;
        // Each script writes its own name and its arguments into the same file, which tells which
        // program ran and with what. The shell is given by its full path, and echo is built into
        // it, so the replaced PATH does no harm.
        std::ofstream(script) << "#!/bin/sh\necho \"" << program << " $*\" > '" << record.string()
                              << "'\n";
        // Without the execute permission the script would not count as a program on the path.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(openBluetoothSharingSettings());
    // Restored before the ASSERTs below, which may leave the test early; the variable belongs to
    // the whole process, so later tests would otherwise run with the scratch path.
    qputenv("PATH", saved);
    // The script is a process of its own, so its file may appear some time after the call has
    // returned.
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(record); }));
    QFile started(QString::fromStdString(record.string()));
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return started.open(QIODevice::ReadOnly) && started.readAll().startsWith("gnome");
    }));
    // The wait above has already read to the end, so the file is opened anew to read the text from
    // its start.
    started.close();
    started.open(QIODevice::ReadOnly);
    EXPECT_EQ(started.readAll().trimmed(), QByteArray("gnome-control-center bluetooth"));
}

// MARK: The views

struct HubBarScene : SharedHubWays {
    // The base class has put the recording services in place before this member loads the bar. On
    // destruction the scene goes first, while those services are still installed.
    testing::ViewScene scene{QStringLiteral("HubBar { environment: testEnvironment }"),
                             QSize(900, 520)};

    // Builds the object name of a chip, such as "chip-send-iPhone", and looks it up in the scene.
    QQuickItem* chip(const char* direction, const char* device) {
        return scene.item(QStringLiteral("chip-%1-%2")
                              .arg(QLatin1String(direction), QLatin1String(device)));
    }
    QObject* popover(QQuickItem* chip) { return chip->property("popover").value<QObject*>(); }
    bool isOpen(QQuickItem* chip) { return popover(chip)->property("opened").toBool(); }
    // Needed where opening goes on after the input event, so that a check right after the click or
    // key would come too soon.
    bool processEventsUntilOpen(QQuickItem* chip) {
        return testing::processEventsUntil([&] { return isOpen(chip); }, 5);
    }
    // An item of the chip's popover.
    QQuickItem* inPopover(QQuickItem* chip, const char* name) {
        // The search starts at the content of this chip's popover, so that a name such as
        // primaryCard cannot match in the popover of another chip.
        return scene.item(popover(chip)->property("contentItem").value<QQuickItem*>(),
                          QString::fromLatin1(name));
    }
    // Clicks the middle of the item, converted to scene coordinates because the event goes to the
    // window. The events are then given time to take effect before the caller checks anything.
    void click(QQuickItem* item) {
        QTest::mouseClick(&scene.window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2))
                              .toPoint());
        scene.settle(150);
    }
};

// The scene opens 900 wide, where both cards fit in one row; the second half narrows the bar and
// checks the stacked arrangement.
TEST(HubBarView, CardsStackInANarrowWindowAndStandSideBySideInAWideOne) {
    HubBarScene s;
    auto* bar = s.scene.root;
    auto* send = s.scene.item(QStringLiteral("sendGroup"));
    auto* receive = s.scene.item(QStringLiteral("receiveGroup"));
    EXPECT_TRUE(bar->property("sideBySide").toBool());
    EXPECT_DOUBLE_EQ(send->y(), receive->y());
    EXPECT_GT(receive->x(), send->x() + send->width());
    // Every chip at least its ideal width and height; names never cut; one height in a row.
    for (const char* device : {"iPhone", "android", "windowsLinux", "mac"}) {
        auto* chip = s.chip("receive", device);
        // The half pixel allows for rounding in the layout.
        EXPECT_GE(chip->width() + 0.5, chip->implicitWidth()) << device;
        EXPECT_GE(chip->height(), 28) << device;
        EXPECT_GE(chip->height() + 0.5, chip->implicitHeight()) << device;
        // Measured against one chip of the other card, so the height has to agree across both
        // cards, including chips whose names take two lines.
        EXPECT_DOUBLE_EQ(chip->height(), s.chip("send", "iPhone")->height()) << device;
        auto* name = s.scene.item(chip, QStringLiteral("chipName"));
        ASSERT_NE(name, nullptr) << device;
        EXPECT_FALSE(name->property("truncated").toBool()) << device;
        EXPECT_GE(chip->height(), name->height()) << device;
    }

    // Narrows the bar itself and leaves the window at 900, so the arrangement has to follow the
    // bar's own width.
    bar->setWidth(420);
    s.scene.settle(50);
    EXPECT_FALSE(bar->property("sideBySide").toBool());
    EXPECT_DOUBLE_EQ(send->x(), receive->x());
    // The stacked cards keep a gap of at least 8, and the bar's implicit height below must hold
    // both cards and 12 under the second, again with half a pixel to spare.
    EXPECT_GE(receive->y(), send->y() + send->height() + 8 - 0.5);
    EXPECT_GE(bar->implicitHeight(), receive->y() + receive->height() + 12 - 0.5);
    // Catches warnings from the QML, such as a broken binding, that none of the checks above would
    // notice.
    EXPECT_TRUE(s.scene.messages.empty()) << testing::joined(s.scene.messages);
}

// One continuous session: each step starts from the state the previous one left, so the order of
// the steps matters.
TEST(HubBarView, ChipsOpenTheirPopoversAndTheWaysActInThem) {
    HubBarScene s;
    auto* iphone = s.chip("send", "iPhone");
    auto* android = s.chip("receive", "android");

    // Hover colours the symbol and raises the fill.
    QTest::mouseMove(&s.scene.window, s.scene.centreOf(iphone).toPoint());
    s.scene.settle(100);
    EXPECT_TRUE(iphone->property("look").toMap()[QStringLiteral("brandSymbol")].toBool());
    // The same value that the ChipLooks table gives for a hovered, closed chip, here read from the
    // live item.
    EXPECT_DOUBLE_EQ(iphone->property("look").toMap()[QStringLiteral("fillOpacity")].toDouble(),
                     0.06);

    s.click(iphone);
    EXPECT_TRUE(s.isOpen(iphone));
    // Shows that the click went through the shared hub and did not merely open a popover in the
    // view.
    EXPECT_EQ(TransferHub::shared().last(), (HubChoice{D::send, K::iPhone}));
    auto* title = s.inPopover(iphone, "choiceTitle");
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Send to iPhone & iPad"));

    // Another chip: its popover opens and the first closes.
    s.click(android);
    EXPECT_TRUE(s.processEventsUntilOpen(android));
    EXPECT_FALSE(s.isOpen(iphone));
    EXPECT_TRUE(android->property("look").toMap()[QStringLiteral("semibold")].toBool());

    // "Turn On Quick Share": the popover stays and its easiest way becomes the instruction.
    auto* card = s.inPopover(android, "primaryCard");
    // Looked up within the card, because the rows for the other ways have an actionButton too.
    auto* button = s.scene.item(card, QStringLiteral("actionButton"));
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Turn On Quick Share"));
    s.click(button);
    // The recorder's changed signal is what tells the open popover to show another caption without
    // being reopened.
    EXPECT_TRUE(s.quickShare->enabled);
    EXPECT_TRUE(s.isOpen(android));
    EXPECT_EQ(s.scene.item(card, QStringLiteral("caption"))->property("text").toString(),
              QStringLiteral("On the phone, tap Share \u25B8 Quick Share and pick \u201C") +
                  s.quickShare->deviceName() + QStringLiteral("\u201D."));
    // With Quick Share on, the step is done on the phone, so the card has nothing left to press.
    EXPECT_FALSE(card->property("hasButton").toBool());

    // "Receive via Link…" closes the popover and, a moment later, asks for the receive sheet.
    auto* linkRow = s.inPopover(android, "methodRow-link");
    s.click(s.scene.item(linkRow, QStringLiteral("actionButton")));
    // Three things follow in turn: the popover closes, the hub presents nothing, and the sheet is
    // asked for after the delay. The first and the last are waited for while events are processed.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !s.isOpen(android); }, 5));
    EXPECT_EQ(TransferHub::shared().presented(), std::nullopt);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !s.browserLink->sheets.empty(); }, 5));
    EXPECT_EQ(s.browserLink->sheets[0].kind, BrowserLinkSheetKind::Case::receive);

    // The keyboard: Space on a focused chip opens it, Escape closes it.
    iphone->forceActiveFocus();
    // A key goes to the item with active focus, so the chip must take the focus first.
    QTest::keyClick(&s.scene.window, Qt::Key_Space);
    EXPECT_TRUE(s.processEventsUntilOpen(iphone));
    QTest::keyClick(&s.scene.window, Qt::Key_Escape);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !s.isOpen(iphone); }, 5));
    // Escape has to clear the choice in the hub as well; otherwise the hub would still count the
    // popover as presented.
    EXPECT_EQ(TransferHub::shared().presented(), std::nullopt);
    EXPECT_TRUE(s.scene.messages.empty()) << testing::joined(s.scene.messages);
}

}  // namespace
}  // namespace tidewick::app
