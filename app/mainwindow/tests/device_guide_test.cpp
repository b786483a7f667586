// The device guide: its rows for each kind of device, the radar line's message and rings, and
// the guide and its sheet on screen over the application model.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include "app/mainwindow/device_guide.h"
#include "app/mainwindow/tests/diruziz_views_scene.h"
#include "app/mainwindow/tests/hub_test_support.h"
#include "design/symbol_catalog.h"

namespace tidewick::app {
namespace {

using K = OtherDeviceKind;
using R = GuideRowSpec::Kind;

TEST(DeviceGuideRules, RowsOfEachKindInOrderOfEase) {
    struct Row {
        K kind;
        // The Quick Share title is empty in the table because guideRows leaves it blank:
        // quickShareGuideRow supplies the text from the current state, and the second half of this
        // test checks it.
        std::vector<std::pair<R, const char*>> rows;  // kind and title (a note: its text)
        bool storeCode;
        // The caption is checked even for a kind that shows no store code: the mac kind has
        // storeCode false but still returns the download page caption.
        const char* storeCaption;
        const char* pickerTitle;
    };
    const Row table[] = {
        {K::iPhone,
         {{R::browserLink, "No Install: Use a Browser Link"},
          {R::freeApp, "Or Get the Free App"},
          {R::note, "iPhone and iPad can't send files over Bluetooth."}},
         true,
         "Scan to open the App Store",
         "iPhone & iPad"},
        {K::android,
         {{R::quickShare, ""},
          {R::browserLink, "No Install: Use a Browser Link"},
          {R::freeApp, "Or Get the Free App"}},
         true,
         "Scan to open Google Play",
         "Android"},
        {K::windowsLinux,
         {{R::freeApp, "Get the Free App"},
          {R::browserLink, "No Install: Use a Browser Link"},
          {R::note, "No shared network? Bluetooth works too."}},
         true,
         "Scan to open the download page",
         "Windows or\nLinux PC"},
        {K::mac,
         {{R::download, "Install Tidewick on the Other Computer"}},
         false,
         "Scan to open the download page",
         "Computer with\nTidewick"},
    };
    for (const auto& row : table) {
        const auto rows = guideRows(row.kind);
        // The loop below indexes both lists with the same counter, so a different length must end
        // the test here.
        ASSERT_EQ(rows.size(), row.rows.size()) << rawValue(row.kind);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].kind, row.rows[i].first) << rawValue(row.kind) << i;
            // A note carries its text in the caption, the other kinds of row in the title, so the
            // field to compare depends on the kind.
            const auto& shown = rows[i].kind == R::note ? rows[i].caption : rows[i].title;
            EXPECT_EQ(shown, QString::fromUtf8(row.rows[i].second)) << rawValue(row.kind) << i;
            // The symbol of a Quick Share row also depends on its state, so it is looked up in the
            // catalog further down, on the finished row.
            if (rows[i].kind != R::quickShare) {
                EXPECT_TRUE(SymbolCatalog::contains(rows[i].symbol)) << rawValue(row.kind) << i;
            }
        }
        EXPECT_EQ(guideShowsStoreCode(row.kind), row.storeCode);
        EXPECT_EQ(guideStoreCaption(row.kind), QString::fromUtf8(row.storeCaption));
        EXPECT_EQ(guideKindTitle(row.kind), QString::fromUtf8(row.pickerTitle));
    }
    // The free app's captions differ by network; the download row names the pairing path.
    EXPECT_EQ(guideRows(K::iPhone)[1].caption,
              QStringLiteral("Open it on the same Wi-Fi and this computer appears."));
    // The free app is the first row for Windows and Linux but the second for iPhone, hence index 0
    // here and 1 above.
    EXPECT_EQ(guideRows(K::windowsLinux)[0].caption,
              QStringLiteral("Open it on the same network and this computer appears."));
    EXPECT_EQ(
        guideRows(K::mac)[0].caption,
        QStringLiteral("Then pair them in Settings \u25B8 Devices to send without a prompt."));

    // The Quick Share row follows what Quick Share does now; a name with quotes goes in
    // unchanged.
    const QString name = QStringLiteral("Al\u2019s \u201CBox\u201D");
    // Both inputs matter. While the switch is on, the reported state picks the row, and "off"
    // reads like "starting" because the service has not caught up yet. While it is off, the row is
    // the same for "off" and "failed".
    const struct {
        bool enabled;
        const char* advertising;
        const char* symbol;
        QString title;
        QString caption;
    } rows[] = {
        {true, "on", "checkmark.circle", QStringLiteral("Quick Share Works Already"),
         QStringLiteral("On the phone, tap Share \u25B8 Quick Share and pick "
                        "\u201CAl\u2019s \u201CBox\u201D\u201D.")},
        // Turned on, but no mDNS daemon to advertise through: phones see nothing, so it must
        // not say it works, and it says what to do.
        {true, "failed", "exclamationmark.triangle", QStringLiteral("Quick Share Could Not Start"),
         QStringLiteral("Phones cannot see this computer yet. Start the avahi-daemon service, "
                        "then turn Quick Share off and on again in Settings \u25B8 Nearby.")},
        {true, "starting", "dot.radiowaves.left.and.right",
         QStringLiteral("Quick Share Is Starting"),
         QStringLiteral("In a moment, phones can tap Share \u25B8 Quick Share and pick "
                        "\u201CAl\u2019s \u201CBox\u201D\u201D.")},
        {true, "off", "dot.radiowaves.left.and.right", QStringLiteral("Quick Share Is Starting"),
         QStringLiteral("In a moment, phones can tap Share \u25B8 Quick Share and pick "
                        "\u201CAl\u2019s \u201CBox\u201D\u201D.")},
        {false, "off", "dot.radiowaves.left.and.right",
         QStringLiteral("Quick Share, Nothing to Install"),
         QStringLiteral("Let Android phones see this computer in their Share sheet.")},
        // Switched off, whatever the service last reported: the switch is what to offer.
        {false, "failed", "dot.radiowaves.left.and.right",
         QStringLiteral("Quick Share, Nothing to Install"),
         QStringLiteral("Let Android phones see this computer in their Share sheet.")},
    };
    for (const auto& row : rows) {
        const auto shown =
            quickShareGuideRow(row.enabled, QString::fromLatin1(row.advertising), name);
        // Several cases share a title, so a failure names its inputs, for example "on, failed".
        SCOPED_TRACE(std::string(row.enabled ? "on, " : "off, ") + row.advertising);
        EXPECT_EQ(shown.title, row.title);
        EXPECT_EQ(shown.symbol, QString::fromLatin1(row.symbol));
        EXPECT_EQ(shown.caption, row.caption);
        EXPECT_TRUE(SymbolCatalog::contains(shown.symbol));
    }
}

TEST(DeviceGuideRules, RadarLineNamesOnlyTheFirstDevice) {
    struct Row {
        std::size_t count;
        const char* alias;
        const char* message;
    };
    // The number after the name is the count less the device already named: 5 found gives "and 4
    // more", and 1 found leaves that part out. Filling the text one placeholder at a time would
    // take the %2 and %1 in the last name for places to fill.
    const Row rows[] = {
        {0, "", "Waiting for your first device\u2026"},
        {1, "Otter", "Found Otter"},
        {2, "Otter", "Found Otter and 1 more"},
        {5, "Otter", "Found Otter and 4 more"},
        // A name that looks like a placeholder stays as it is.
        {3, "%2 %1", "Found %2 %1 and 2 more"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(firstDeviceMessage(row.count, QString::fromUtf8(row.alias)),
                  QString::fromUtf8(row.message))
            << row.count;

    struct Rings {
        std::size_t count;
        bool reduceMotion, active, animating;
    };
    // The first row is the one case that animates: nothing found, motion allowed, active. Each
    // later row changes a single input of it, and that alone stops the rings.
    const Rings rings[] = {{0, false, true, true},
                           {0, true, true, false},
                           {0, false, false, false},
                           {1, false, true, false},
                           {4, false, true, false}};
    for (const auto& row : rings)
        EXPECT_EQ(firstDeviceRingsAnimating(row.count, row.reduceMotion, row.active), row.animating)
            << row.count << row.reduceMotion << row.active;
}

// The scene's QML uses the model through a plain pointer, so the model is declared first and
// outlives the scene. The fixtures that feed the model are base classes and outlive both.
struct GuideScene : testing::SharedHubWays, testing::BoardModelFixture {
    std::unique_ptr<AppModel> model;
    std::unique_ptr<testing::ViewScene> scene;

    // The body is a piece of QML that reaches the model under the name guideModel, so each test
    // chooses the guide's properties in its own text.
    explicit GuideScene(const QString& body, QSize size = QSize(520, 720)) {
        model = std::make_unique<AppModel>(environment());
        scene = std::make_unique<testing::ViewScene>(
            body, size, true,
            std::vector<std::pair<QString, QObject*>>{{"guideModel", model.get()}});
    }
    // The store code's texture goes while the window still draws; dropped with the window, the
    // scene graph would never free it.
    ~GuideScene() {
        // The mac kind shows no store code, so choosing it takes the code off the screen. This
        // body runs before the members are destroyed, so the window is still there to draw during
        // the wait.
        pick("mac");
        scene->settle(100);
    }
    QQuickItem* item(const char* name) { return scene->item(QString::fromLatin1(name)); }
    // The item must exist, since the lookup is dereferenced without a check.
    QString text(const char* name) { return item(name)->property("text").toString(); }
    void publish(std::vector<Peer> peers) {
        model->handle(EngineEvent::peers(std::move(peers)));
        // Pending events are handled before returning, so that updates queued by the model have
        // reached the items when a test reads them.
        QCoreApplication::processEvents();
    }
    void pick(const char* kind) {
        // This sets the guide's property directly and skips the picker; the keyboard step in the
        // next test covers the way through the control.
        scene->root->setProperty("kind", QString::fromLatin1(kind));
        QCoreApplication::processEvents();
    }
};

TEST(DeviceGuideView, KindsRowsAndStoreCode) {
    GuideScene s(
        QStringLiteral("DeviceGuide { environment: testEnvironment; appModel: guideModel }"));
    // A new guide starts at iPhone and iPad, with its store code; without browser links offered
    // the link row has title and caption only.
    EXPECT_EQ(s.scene->root->property("kind").toString(), QStringLiteral("iPhone"));
    EXPECT_TRUE(s.item("storeCode")->isVisible());
    // The code must hold the same address that appURL gives for this kind, so the expected value
    // comes from that function and not from a copy of the text.
    EXPECT_EQ(s.item("storeQRCode")->property("text").toString().toStdString(),
              other_device_kind::appURL(K::iPhone));
    EXPECT_EQ(s.text("storeCaption"), QStringLiteral("Scan to open the App Store"));
    EXPECT_FALSE(s.item("shareViaLink")->isVisible());
    EXPECT_FALSE(s.item("firstDeviceRadar")->isVisible());

    // Every kind's title fits the picker in the sheet, whole, the computers' in two lines.
    auto* picker = s.item("kindPicker");
    // The picker must be at least as wide as its content wants to be, with half a unit allowed for
    // fractional widths, and no wider than the guide itself.
    EXPECT_GE(picker->width() + 0.5, picker->childItems().at(0)->implicitWidth());
    EXPECT_LE(picker->width(), s.scene->root->width());
    // Grabbing the window forces a frame to be laid out and drawn, so the line counts and text
    // sizes read below are final. The image itself is not needed.
    s.scene->window.grabWindow();
    // The item names have a space where the shown titles have a line break: "Windows or\nLinux PC"
    // is found as "segment-Windows or Linux PC".
    for (const auto& [segment, lines] :
         {std::pair{"segment-iPhone & iPad", 1}, std::pair{"segment-Android", 1},
          std::pair{"segment-Windows or Linux PC", 2},
          std::pair{"segment-Computer with Tidewick", 2}}) {
        SCOPED_TRACE(segment);
        auto* shown = s.item(segment);
        // The label is searched for inside its segment, because the segments use the same name for
        // their labels.
        auto* label = s.scene->item(shown, QStringLiteral("segmentLabel"));
        EXPECT_FALSE(label->property("truncated").toBool());
        EXPECT_EQ(label->property("lineCount").toInt(), lines);
        EXPECT_LE(label->property("contentWidth").toDouble(), shown->width());
        EXPECT_LE(label->property("contentHeight").toDouble(), shown->height());
        // The segment's bottom edge is converted to the picker's coordinates first, so a two-line
        // segment that sticks out below the picker is caught even if its own text fits.
        EXPECT_LE(shown->mapRectToItem(picker, shown->boundingRect()).bottom(), picker->height());
    }

    // Picking a kind with the keyboard.
    s.item("kindPicker")->forceActiveFocus();
    QTest::keyClick(&s.scene->window, Qt::Key_Right);
    EXPECT_EQ(s.scene->root->property("kind").toString(), QStringLiteral("android"));
    EXPECT_EQ(s.text("storeCaption"), QStringLiteral("Scan to open Google Play"));

    // Quick Share turned on elsewhere switches the row at once; its button turns it on here.
    EXPECT_EQ(s.item("turnOnQuickShare")->isVisible(), true);
    s.quickShare->setEnabled(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.item("turnOnQuickShare")->isVisible());
    // Switching it off again brings the button back and makes the last check meaningful: the
    // service can then be on only because of the click.
    s.quickShare->setEnabled(false);
    QCoreApplication::processEvents();
    // Calling the signal by name acts as a click without needing the button's position on screen.
    QMetaObject::invokeMethod(s.item("turnOnQuickShare"), "clicked");
    EXPECT_TRUE(s.quickShare->enabled);

    // Another computer: no store code, the one row takes the card's width.
    s.pick("mac");
    EXPECT_FALSE(s.item("storeCode")->isVisible());
    auto* ways = s.item("waysColumn");
    // The column fills the card less 32, while the card itself may not grow beyond 440 + 32 = 472.
    EXPECT_DOUBLE_EQ(ways->width(), s.item("guideCard")->width() - 32);
    EXPECT_LE(s.item("guideCard")->width(), 440 + 32);
    QMetaObject::invokeMethod(s.item("openDownloadPage"), "clicked");
    // The recorded address is read by index next, so the test ends here unless exactly one was
    // opened.
    ASSERT_EQ(s.opened.size(), 1u);
    EXPECT_EQ(s.opened[0].toString().toStdString(), other_device_kind::appURL(K::mac));
    // Messages gathered from the scene during the whole test must be none; a failure prints them
    // joined. This stays last so that it covers every step above.
    EXPECT_TRUE(s.scene->messages.empty()) << testing::joined(s.scene->messages);
}

TEST(DeviceGuideView, RadarLineFollowsTheDevicesFound) {
    GuideScene s(
        QStringLiteral("DeviceGuide { environment: testEnvironment; appModel: guideModel;"
                       " showsRadar: true; offersBrowserLink: true }"));
    auto* radar = s.item("firstDeviceRadar");
    auto* rings = s.item("radarRings");
    EXPECT_TRUE(radar->isVisible());
    EXPECT_EQ(s.text("radarMessage"), QStringLiteral("Waiting for your first device\u2026"));
    EXPECT_EQ(s.item("radarSymbol")->property("name").toString(), QStringLiteral("laptopcomputer"));
    EXPECT_TRUE(rings->property("animating").toBool());

    // The link buttons hand the sheet's kind to the host.
    QSignalSpy links(s.scene->root, SIGNAL(browserLink(QString)));
    QMetaObject::invokeMethod(s.item("shareViaLink"), "clicked");
    QMetaObject::invokeMethod(s.item("receiveViaLink"), "clicked");
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0][0].toString(), QStringLiteral("share"));
    EXPECT_EQ(links[1][0].toString(), QStringLiteral("receive"));

    // Five devices give the first name and "4 more". The long alias serves the width check further
    // down, where it has to be cut.
    auto peers = testing::manyPeers(5);
    peers[0].alias = "A very long name for the first device that was found on this network";
    s.publish(peers);
    const auto message = QString::fromStdString("Found " + peers[0].alias + " and 4 more");
    EXPECT_EQ(s.text("radarMessage"), message);
    EXPECT_FALSE(rings->property("animating").toBool());
    EXPECT_EQ(s.item("radarSymbol")->property("name").toString(), QStringLiteral("checkmark"));
    // Cut in the middle on screen, whole for assistive technology.
    s.scene->root->setWidth(300);
    QCoreApplication::processEvents();
    auto* line = s.item("radarMessage");
    EXPECT_TRUE(line->property("truncated").toBool());
    EXPECT_LE(line->width(), 300);
    // The interface is asked of the whole radar row, not of the text item that is cut, and its
    // name must still be the full message.
    auto* face = QAccessible::queryAccessibleInterface(radar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), message);

    // The line also goes back: when the last device leaves, the waiting message and the moving
    // rings return.
    s.publish({});
    EXPECT_EQ(s.text("radarMessage"), QStringLiteral("Waiting for your first device\u2026"));
    EXPECT_TRUE(rings->property("animating").toBool());
    // Reduce motion stops the rings even with nothing found.
    s.scene->environment.setReduceMotion(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(rings->property("animating").toBool());
    s.scene->environment.setReduceMotion(false);
    EXPECT_TRUE(s.scene->messages.empty()) << testing::joined(s.scene->messages);
}

}  // namespace
}  // namespace tidewick::app
