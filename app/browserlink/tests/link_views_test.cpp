// The link sheet frame and code panel in each phase of their controller (driven by hand on
// stand-in listeners): what they show, the copy confirmation, the information line's rules,
// and light and dark screenshots in the build folder's "snapshots".
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <fstream>

#include "app/browserlink/link_sheet_lists.h"
#include "app/browserlink/link_sheet_rules.h"
#include "app/core/file_chooser.h"
#include "app/browserlink/tests/link_test_support.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Runs the rules as plain functions on fixed times, without a controller or QML. The time-limited
// snapshots end at second 1600, and each case's `now` is on the same scale.
TEST(LinkInfoLine, PinExpiryAndCountdown) {
    const auto at = [](double seconds) { return timestampFromUnix(seconds); };
    BrowserLinkSnapshot ten;
    ten.expiresAt = at(1600);
    BrowserLinkSnapshot expired = ten;
    expired.isExpired = true;
    const BrowserLinkSnapshot none;
    // Expired without an end time, as a single-use link is after its one transfer; `expired` above
    // still carries its end time.
    BrowserLinkSnapshot usedUp;
    usedUp.isExpired = true;
    const auto options = [](BrowserLinkExpiry expiry, std::optional<std::string> pin) {
        return BrowserLinkOptions{expiry, std::move(pin), false};
    };
    struct Case {
        const char* name;
        BrowserLinkOptions options;
        std::string pin;
        BrowserLinkMode mode;
        BrowserLinkSnapshot snapshot;
        bool hasLink;
        double now;
        const char* want;
    };
    // The time left is rounded up to whole seconds and never goes below zero: 1600 - 1000.8 is
    // 599.2 and shows as 10:00, while at 1603 it shows 0:00. A PIN is split into two groups only
    // if it has exactly six digits once other characters are dropped, so "123-456" is grouped and
    // "12a45" stays as it is. Cases without a PIN option still pass "1" as the current PIN, which
    // must not appear.
    const Case cases[] = {
        {"ten minutes, PIN", options(BrowserLinkExpiry::tenMinutes, "012345"), "012345", BrowserLinkMode::share, ten,
         true, 1000, "PIN 012 345  \u00B7  Expires in 10:00"},
        {"one second later", options(BrowserLinkExpiry::tenMinutes, std::nullopt), "1", BrowserLinkMode::share, ten,
         true, 1001, "Expires in 9:59"},
        {"rounded up", options(BrowserLinkExpiry::tenMinutes, std::nullopt), "1", BrowserLinkMode::share, ten, true,
         1000.8, "Expires in 10:00"},
        {"last minute", options(BrowserLinkExpiry::tenMinutes, std::nullopt), "1", BrowserLinkMode::share, ten, true,
         1541, "Expires in 0:59"},
        {"past the time, not yet marked", options(BrowserLinkExpiry::tenMinutes, std::nullopt), "1",
         BrowserLinkMode::share, ten, true, 1603, "Expires in 0:00"},
        {"expired with PIN", options(BrowserLinkExpiry::tenMinutes, "012345"), "012345", BrowserLinkMode::share,
         expired, true, 1700, "PIN 012 345"},
        {"once, share", options(BrowserLinkExpiry::once, std::nullopt), "1", BrowserLinkMode::share, none, true, 0,
         "Works for one download"},
        {"once, receive", options(BrowserLinkExpiry::once, std::nullopt), "1", BrowserLinkMode::receive, none, true,
         0, "Works for one upload"},
        {"once, used up", options(BrowserLinkExpiry::once, std::nullopt), "1", BrowserLinkMode::share,
         usedUp, true, 0, ""},
        {"until closed", options(BrowserLinkExpiry::untilClosed, std::nullopt), "1", BrowserLinkMode::share, none,
         true, 0, "Works until you close this"},
        {"no link yet", options(BrowserLinkExpiry::untilClosed, std::nullopt), "1", BrowserLinkMode::share, none,
         false, 0, ""},
        {"PIN not six digits", options(BrowserLinkExpiry::tenMinutes, "12a45"), "12a45", BrowserLinkMode::share, none,
         true, 0, "PIN 12a45"},
        {"PIN with a dash", options(BrowserLinkExpiry::tenMinutes, "123-456"), "123-456", BrowserLinkMode::share,
         none, true, 0, "PIN 123 456"},
    };
    for (const auto& c : cases) {
        // The lasting details and the countdown are worked out separately and joined here. The dot
        // stands between them only when both have text, as the cases with one part show.
        const auto line = linkInfoLine(linkInfoDetails(c.options, c.pin, c.mode, c.snapshot, c.hasLink),
                                       linkCountdownText(at(c.now), c.snapshot, c.hasLink));
        EXPECT_EQ(line.toStdString(), c.want) << c.name;
    }
}

// Expiry changes the code area only while the link is running; in the other phases the phase name
// wins even with the flag set. A folder path ending in a slash still gives its last name, and the
// root alone stays "/".
TEST(LinkSheetRulesTable, CodeAreaBackgroundAndFolderName) {
    EXPECT_EQ(linkCodeAreaState("running", false), "code");
    EXPECT_EQ(linkCodeAreaState("running", true), "expired");
    EXPECT_EQ(linkCodeAreaState("noNetwork", false), "noNetwork");
    EXPECT_EQ(linkCodeAreaState("failed", true), "failed");
    EXPECT_EQ(linkCodeAreaState("starting", true), "starting");
    EXPECT_EQ(linkPageBackground(true), QColor(29, 27, 25));
    EXPECT_EQ(linkPageBackground(false), QColor(251, 247, 242));
    EXPECT_EQ(linkFolderName("/home/al/Downloads/Tidewick/"), "Tidewick");
    EXPECT_EQ(linkFolderName("/"), "/");
}

class LinkViews : public testing::LinkControllerTest {
protected:
    void SetUp() override {
        LinkControllerTest::SetUp();
        // Modules built into the program are found under this resource path; without it the
        // Tidewick imports in the generated files would not resolve.
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // A controller in `phase`: "starting", "noNetwork", "failed", "running" or "expired".
    std::unique_ptr<BrowserLinkController> controllerIn(const std::string& phase, BrowserLinkMode mode) {
        // Must be set before activate(), because the interfaces service returns this field's value
        // at the moment it is called.
        interfaces = phase == "noNetwork" ? std::vector<BrowserLinkInterface>{}
                                          : std::vector<BrowserLinkInterface>{testing::wifi};
        // Takes the engines' clock back to its starting point for each controller. After an
        // "expired" run the queue stands about 601 seconds further on, and without this the next
        // link would begin that far ahead of the wall clock.
        clockBase = queue->now();
        auto controller = std::make_unique<BrowserLinkController>(mode, std::vector<fs::path>{});
        controller->activate();
        if (phase == "failed")
            lastListener().fail();
        if (phase == "running" || phase == "expired") {
            lastListener().succeed();
            advance(0.3);
        }
        // One second more than the ten minutes a link lasts by default, so the expiry has surely
        // passed.
        if (phase == "expired")
            advance(601);
        return controller;
    }
    // Writes the body to its own QML file and returns the file's address. The stream is a
    // temporary, closed at the end of its statement, so the file is complete before it is loaded.
    // Use a new name for different content, since the engine caches components by address.
    QUrl view(const std::string& name, const std::string& body) {
        const fs::path file = work_.path() / (name + ".qml");
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n" << body << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // `type` with `properties` inside a shown window; the window's `target` is the view.
    std::unique_ptr<QObject> inWindow(const std::string& name, const std::string& type, const std::string& properties) {
        // The body begins with one more import, which is allowed because view() puts only imports
        // before it. Tests reach the view through `target`, since the object returned is the
        // window around it.
        QQmlComponent component(&engine_, view(name, "import QtQuick.Window\nWindow { visible: true; width: 560; "
                                                     "height: 1000; readonly property Item target: t\n" +
                                                         type + " { id: t; " + properties + " } }"));
        std::unique_ptr<QObject> window(component.create());
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // reported here and callers check the pointer themselves before using it.
        EXPECT_TRUE(window) << component.errorString().toStdString();
        return window;
    }
    // `sheetController` is looked up in the engine's root context, so a test has to set that
    // context property before it creates the component.
    QUrl frameView(const std::string& name) {
        return view(name,
                    "LinkSheetFrame { controller: sheetController }");
    }

    tidewick::testing::ScratchFolder work_{"link-views"};
    QQmlEngine engine_;
};

TEST_F(LinkViews, ASharedFileSaysHowOftenItWasDownloaded) {
    const std::pair<int, const char*> cases[] = {{1, "Downloaded 1 time"}, {3, "Downloaded 3 times"}};
    for (const auto& [downloads, want] : cases) {
        // Each count gets its own file name, because the number is written into the QML text and a
        // cached component would keep the earlier one.
        auto window = inWindow("shared-row-" + std::to_string(downloads), "SharedFileRow",
                               "width: 480; name: \"a.txt\"; size: \"1 KB\"; downloads: " +
                                   std::to_string(downloads));
        ASSERT_TRUE(window);
        auto* count = window->findChild<QQuickItem*>(QStringLiteral("downloadCount"));
        ASSERT_TRUE(count);
        EXPECT_EQ(count->property("tip").toString().toStdString(), want);
    }
}

// Follows one frame from no link to a running one: the line is hidden while starting, shows the
// countdown once a link exists, and puts the PIN in front when one is required. The controller is
// declared before the root item, so the view is destroyed first.
TEST_F(LinkViews, InformationLineShowsWhenTheLinkStartsAndWhenAPinIsRequired) {
    auto controller = controllerIn("starting", BrowserLinkMode::share);
    engine_.rootContext()->setContextProperty("sheetController", controller.get());
    QQmlComponent component(&engine_, frameView("frame"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* line = root->findChild<QQuickItem*>(QStringLiteral("infoLine"));
    EXPECT_FALSE(line->isVisible());

    // The listener's success gives the link its address; the advance then gets past the engine's
    // publishing pause and delivers the queued updates to the main thread.
    lastListener().succeed();
    advance(0.3);
    EXPECT_TRUE(line->isVisible()) << "the countdown of a running link";
    EXPECT_TRUE(line->property("text").toString().startsWith("Expires in ")) << line->property("text").toString().toStdString();

    controller->setRequirePIN(true);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->property("text").toString().startsWith("PIN " + QString::fromStdString(controller->pin()).left(3)));
}

// Takes one view through running, copied, expired, starting, failed and starting again, without
// ever recreating it, so every change must arrive through bindings. The order matters, as each
// step begins in the phase the one before left.
TEST_F(LinkViews, PanelFollowsThePhaseAndConfirmsACopy) {
    auto controller = controllerIn("running", BrowserLinkMode::share);
    // The information line shows the PIN first, and the controller has a PIN that New Link must
    // later replace.
    controller->setRequirePIN(true);
    engine_.rootContext()->setContextProperty("sheetController", controller.get());
    QQmlComponent component(&engine_, frameView("frame"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    const auto child = [&](const char* name) { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); };
    const auto url = QString::fromStdString(*controller->linkURL());

    EXPECT_TRUE(child("qrCode")->isVisible());
    EXPECT_EQ(child("qrCode")->property("text").toString(), url);
    EXPECT_EQ(child("linkText")->property("text").toString(), url);
    EXPECT_EQ(child("sheetTitle")->property("text").toString(), "Share via Link");
    EXPECT_TRUE(child("infoLine")->property("text").toString().startsWith("PIN "));
    EXPECT_EQ(qobject_cast<QQuickItem*>(root.get())->width(), 480);

    // Two presses 1 s apart: the confirmation ends 1.5 s after the first.
    auto* copy = child("copyButton");
    // The confirmation runs on a timer in real time, not on the hand-driven queue, so this part
    // has to wait and measure.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    // Emits the button's signal directly, without a mouse event. That would work on a disabled
    // button too, which is why the enabled state is checked on its own below.
    QMetaObject::invokeMethod(copy, "clicked");
    EXPECT_EQ(copied, std::vector<QString>{url});
    EXPECT_TRUE(child("codePanel")->property("copied").toBool());
    QTest::qWait(1000);
    QMetaObject::invokeMethod(copy, "clicked");
    // The 5000 ms is only how long to keep trying. The elapsed time checked next tells the two
    // possible resets apart: 1.5 s for the first press, 2.5 s for the second.
    QTRY_VERIFY_WITH_TIMEOUT(!child("codePanel")->property("copied").toBool(), 5000);
    // The second press's own reset would come at 2.5 s.
    EXPECT_LT(sinceFirst.elapsed(), 2400);

    // Expired: a faint code, the notice and no copying; New Link starts over with a new PIN.
    advance(601);
    ASSERT_TRUE(controller->isExpired());
    // The normal and the faint code are separate items, so one must disappear as the other
    // appears.
    EXPECT_FALSE(child("qrCode")->isVisible());
    EXPECT_TRUE(child("expiredCode")->isVisible());
    EXPECT_DOUBLE_EQ(child("expiredCode")->opacity(), 0.12);
    EXPECT_TRUE(child("expiredNotice")->isVisible());
    EXPECT_FALSE(copy->isEnabled());
    // Keeps a copy of the old PIN, since the click on New Link replaces the controller's own.
    const auto pin = controller->pin();
    QMetaObject::invokeMethod(child("newLinkButton"), "clicked");
    EXPECT_EQ(controller->phase().kind, BrowserLinkController::Phase::Kind::starting);
    EXPECT_NE(controller->pin(), pin);
    EXPECT_TRUE(child("startingIndicator")->isVisible());
    // Without an address the text is a single space, not an empty string.
    EXPECT_EQ(child("linkText")->property("text").toString(), " ");
    EXPECT_FALSE(copy->isEnabled());

    // Failure, then Try Again.
    lastListener().fail();
    // The failure went to the listener that New Link had made, the newest in the list. Trying
    // again brings the controller back to the starting phase.
    EXPECT_TRUE(child("tryAgainButton")->isVisible());
    QMetaObject::invokeMethod(child("tryAgainButton"), "clicked");
    EXPECT_EQ(controller->phase().kind, BrowserLinkController::Phase::Kind::starting);
    controller->stop();
}

// Loads the layout without a controller and gives it content that is too wide on purpose: a title
// of more than one line, and an accessory that takes 400 of the header's 480 and leaves 80 for the
// section title and the gap.
TEST_F(LinkViews, LayoutKeepsItsWidthAndHeadersKeepTheirDistance) {
    QQmlComponent component(&engine_, view("layout",
                                           "BrowserLinkSheetLayout {\n"
                                           "  title: 'A title long enough to need a second line in a sheet of "
                                           "this width, and then some more words'\n"
                                           "  LinkSectionHeader { objectName: 'header'; width: 480; title: 'Files 12'\n"
                                           "    accessory: Rectangle { width: 400; height: 20 } } }"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* layout = qobject_cast<QQuickItem*>(root.get());
    EXPECT_EQ(layout->width(), 480);
    auto* title = root->findChild<QQuickItem*>("sheetTitle");
    // The sheet's 480 less 48 for the space at the sides.
    EXPECT_EQ(title->width(), 432);
    EXPECT_GT(title->property("lineCount").toInt(), 1) << "the title wraps instead of widening the sheet";
    auto* header = root->findChild<QQuickItem*>("header");
    auto* headerTitle = header->findChild<QQuickItem*>("sectionTitle");
    auto* accessory = header->findChild<QQuickItem*>("sectionAccessory");
    // Positions are relative to the parent item, so this sum holds only while the section title
    // and the accessory share one parent.
    EXPECT_GE(accessory->x() - (headerTitle->x() + headerTitle->width()), 8);
    // An empty footer still has its row: 16 above and below.
    auto* footer = root->findChild<QQuickItem*>("footerRow");
    // Measured on the parent, because the empty row has no height of its own: 16 + 0 + 16 = 32.
    EXPECT_EQ(footer->parentItem()->height(), 32);
}

// Runs the same steps for a share and a receive link, since several items change their wording or
// their meaning with the mode. Each pass has its own controller and window, and triggers items by
// name as a user's choice would.
TEST_F(LinkViews, OptionsMenuReadsAndChangesTheController) {
    interfaces = {testing::wifi, testing::ethernet};
    for (const auto mode : {BrowserLinkMode::share, BrowserLinkMode::receive}) {
        const bool receive = mode == BrowserLinkMode::receive;
        BrowserLinkController controller(mode, {});
        controller.activate();
        lastListener().succeed();
        engine_.rootContext()->setContextProperty("sheetController", &controller);
        auto window = inWindow("options", "LinkOptionsMenu", "controller: sheetController");
        ASSERT_TRUE(window);
        auto* root = window->property("target").value<QObject*>();
        // The menu's items live in its own popup: look them up by name there.
        auto* menu = root->property("menu").value<QObject*>();
        QMetaObject::invokeMethod(menu, "open");
        // Searches the menu again on each call, so it also finds items made after a network
        // change. If the name is missing it records a failure and returns an empty object, so that
        // callers can go on reading properties without a null pointer.
        const auto item = [&](const char* name) -> QObject* {
            const int count = menu->property("count").toInt();
            for (int i = 0; i < count; ++i) {
                QQuickItem* entry = nullptr;
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
                if (entry && entry->objectName() == QLatin1String(name))
                    return entry;
            }
            ADD_FAILURE() << "no menu item " << name;
            static QObject none;
            return &none;
        };
        const auto text = [&](const char* name) { return item(name)->property("text").toString(); };
        const auto checked = [&](const char* name) { return item(name)->property("checked").toBool(); };

        EXPECT_EQ(text("expiry-once"), receive ? "After One Upload" : "After One Download");
        EXPECT_TRUE(checked("expiry-tenMinutes"));
        // One item serves both modes with opposite meaning: for a receive link the check mark
        // stands for not asking. It starts unchecked in both, as a share link begins with askFirst
        // off and a receive link with it on.
        EXPECT_EQ(text("askFirst"), receive ? "Accept Without Asking" : "Ask Before Each Device");
        EXPECT_FALSE(checked("askFirst")) << "a share link lets everyone in, a receive link asks";
        EXPECT_FALSE(checked("requirePIN"));
        EXPECT_TRUE(item("networkHeader")->property("visible").toBool());
        const QString wifiID = QString::fromStdString(testing::wifi.id());
        auto* wifiItem = item(("interface-" + testing::wifi.id()).c_str());
        ASSERT_NE(wifiItem, nullptr);
        EXPECT_EQ(wifiItem->property("text").toString(), "192.168.1.20 (wlan0)");
        EXPECT_TRUE(wifiItem->property("checked").toBool());
        // The networks right under their title, drawn and read in one order: each item below the
        // one before it, and after it among its siblings (the order a screen reader reads).
        const auto expectInOrder = [&] {
            std::vector<QQuickItem*> entries;
            for (int i = 0; i < menu->property("count").toInt(); ++i) {
                QQuickItem* entry = nullptr;
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry),
                                          Q_ARG(int, i));
                entries.push_back(entry);
            }
            // A name that is not found gives the number of entries. If the header and a network
            // were both missing, the two results would be equal and the +1 comparison would still
            // fail.
            const auto indexOf = [&](const std::string& name) {
                return std::find_if(entries.begin(), entries.end(),
                                    [&](QQuickItem* entry) {
                                        return entry && entry->objectName().toStdString() == name;
                                    }) -
                       entries.begin();
            };
            EXPECT_EQ(indexOf("interface-" + testing::wifi.id()), indexOf("networkHeader") + 1);
            EXPECT_EQ(indexOf("interface-" + testing::ethernet.id()), indexOf("networkHeader") + 2);
            // Laid out once the menu has polished.
            (void)QTest::qWaitFor([&] {
                return std::is_sorted(entries.begin(), entries.end(),
                                      [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
            });
            for (std::size_t i = 1; i < entries.size(); ++i) {
                const std::string name = entries[i]->objectName().toStdString();
                // Equal positions are accepted, as an item without height shares its position with
                // the next one.
                EXPECT_GE(entries[i]->y(), entries[i - 1]->y())
                    << name << " is drawn above the item before it";
                const auto siblings = entries[i]->parentItem()->childItems();
                EXPECT_LT(siblings.indexOf(entries[i - 1]), siblings.indexOf(entries[i]))
                    << name << " is read before the item drawn above it";
            }
        };
        expectInOrder();

        // The chosen expiry again changes and stores nothing; the chosen network restarts nothing.
        const auto listenersBefore = listeners.size();
        QMetaObject::invokeMethod(item("expiry-tenMinutes"), "triggered");
        QMetaObject::invokeMethod(wifiItem, "triggered");
        // The store gives no value for a key that was never written. The key contains the mode, so
        // share and receive links remember their choices separately.
        EXPECT_FALSE(defaults->get<std::string>(std::string("browserLink.") + (receive ? "receive" : "share") + ".expiry"));
        EXPECT_EQ(listeners.size(), listenersBefore);

        QMetaObject::invokeMethod(item("askFirst"), "triggered");
        // Share goes from false to true and receive from true to false, which is !receive in both;
        // the check mark is on either way.
        EXPECT_EQ(controller.askFirst(), !receive);
        EXPECT_TRUE(checked("askFirst")) << "the item follows the controller";
        const auto url = controller.linkURL();
        QMetaObject::invokeMethod(item("requirePIN"), "triggered");
        EXPECT_TRUE(checked("requirePIN"));
        // The controller has a PIN all along; the option holds it only while a PIN is required.
        EXPECT_EQ(controller.options().pin, controller.pin());
        EXPECT_EQ(controller.linkURL(), url) << "the running link keeps its address";
        QMetaObject::invokeMethod(item("expiry-once"), "triggered");
        EXPECT_TRUE(checked("expiry-once"));
        EXPECT_FALSE(checked("expiry-tenMinutes"));

        // One network: no choice to offer. None: no new link either.
        interfaces = {testing::wifi};
        // Called directly in place of a path monitor's report. The controller reads the interfaces
        // anew, so the list has to be changed before each call.
        controller.pathChanged();
        EXPECT_FALSE(item("networkHeader")->property("visible").toBool());
        EXPECT_TRUE(item("newLink")->property("enabled").toBool());
        interfaces = {};
        controller.pathChanged();
        EXPECT_FALSE(item("newLink")->property("enabled").toBool());
        // Networks that come after the menu was made are put under their title too.
        interfaces = {testing::wifi, testing::ethernet};
        controller.pathChanged();
        QMetaObject::invokeMethod(menu, "open");
        expectInOrder();
        controller.stop();
        // The window goes while the controller its bindings use is still alive.
        window.reset();
        interfaces = {testing::wifi, testing::ethernet};
        // The defaults service returns whatever this pointer holds when asked, so the next pass
        // starts with an empty store in a new file.
        defaults = std::make_unique<UserDefaults>(folder.path() / (receive ? "d2.json" : "d1.json"));
    }
}

// Works through the file list of a running share link: empty, growing, filled from the choosers,
// and emptied again. The later counts build on the earlier ones, so each file added on the way is
// removed before the next step.
TEST_F(LinkViews, ShareSheetFilesListAndCloseWithoutTransfers) {
    auto controller = controllerIn("running", BrowserLinkMode::share);
    engine_.rootContext()->setContextProperty("sheetController", controller.get());
    auto window = inWindow("share", "ShareLinkSheet", "controller: sheetController");
    ASSERT_TRUE(window);
    auto* root = window->property("target").value<QObject*>();
    const auto child = [&](const char* name) { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); };
    const auto title = [&] {
        return child("filesHeader")->findChild<QQuickItem*>("sectionTitle")->property("text").toString();
    };
    EXPECT_EQ(title(), "Files");
    EXPECT_TRUE(child("dropPlaceholder")->isVisible());
    EXPECT_FALSE(child("fileList")->isVisible());
    EXPECT_FALSE(child("visitorsHeader")->isVisible()) << "no visitor, no section";

    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(work_.path() / ("f" + std::to_string(i) + ".txt"));
        std::ofstream(files.back()) << std::string(100, 'x');
    }
    // A fixed 8 plus 36 for each row: one row gives 44, three give 116 and four give 152. A fifth
    // would need 188, but the height stops at four rows and the list scrolls.
    const std::pair<int, double> heights[] = {{1, 44}, {3, 116}, {4, 152}, {5, 152}};
    for (const auto& [count, height] : heights) {
        // Each call passes the first files again along with the new ones. Files already in the
        // list must not be added twice, or the size would exceed the count.
        controller->addFiles(std::vector<fs::path>(files.begin(), files.begin() + count));
        EXPECT_EQ(controller->files().size(), std::size_t(count));
        EXPECT_TRUE(child("fileList")->isVisible());
        EXPECT_FALSE(child("dropPlaceholder")->isVisible());
        EXPECT_EQ(child("fileList")->height(), height) << count;
        EXPECT_TRUE(title().startsWith(QString::number(count) + (count == 1 ? " file \u00B7 " : " files \u00B7 ")))
            << title().toStdString();
    }

    // A drop of web links only is refused; a drop with a file takes the file.
    QVariant accepted;
    // Functions written in QML take and return QVariant when called from C++, so the list and the
    // answer are both wrapped in one.
    QMetaObject::invokeMethod(root, "dropUrls", Q_RETURN_ARG(QVariant, accepted),
                              Q_ARG(QVariant, QVariantList{QUrl("https://example.org/a")}));
    EXPECT_FALSE(accepted.toBool());

    // "Add Files…" hands what the chooser gives to the controller; a cancelled chooser adds nothing.
    struct Chooser final : FileChooser {
        // Answers before it returns, so the controller's list is already up to date when the click
        // below comes back. An empty `picked` plays the part of a cancelled chooser.
        void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override {
            EXPECT_TRUE(request.multiple);
            folders.push_back(request.folders);
            done(ChooserAnswer{picked, {}});
        }
        std::vector<fs::path> picked;
        std::vector<bool> folders;
    };
    // Shared with the function installed below, so the test can change the next answer while the
    // sheet uses the same chooser.
    auto chooser = std::make_shared<Chooser>();
    const auto savedChooser = LinkSheetLists::chooser;
    LinkSheetLists::chooser = [chooser] { return chooser; };
    QMetaObject::invokeMethod(child("addFilesButton"), "clicked");
    EXPECT_EQ(controller->files().size(), 5u);
    chooser->picked = {work_.path() / "chosen.txt"};
    std::ofstream(chooser->picked[0]) << "chosen";
    QMetaObject::invokeMethod(child("addFilesButton"), "clicked");
    ASSERT_EQ(controller->files().size(), 6u);
    EXPECT_EQ(controller->files().back().relativePath, "chosen.txt");
    // Back to five files, so that the folder's single file makes six again.
    controller->removeFile(QString::fromStdString(controller->files().back().id));
    // "Add Folders…" asks the folder chooser; a chosen folder adds the files inside it.
    fs::create_directories(work_.path() / "Album");
    std::ofstream(work_.path() / "Album" / "one.jpg") << "1";
    chooser->picked = {work_.path() / "Album"};
    QMetaObject::invokeMethod(child("addFoldersButton"), "clicked");
    LinkSheetLists::chooser = savedChooser;
    // One entry for each click: twice for files, the first of them cancelled, then once for
    // folders.
    EXPECT_EQ(chooser->folders, (std::vector<bool>{false, false, true}));
    ASSERT_EQ(controller->files().size(), 6u);
    // The path keeps the chosen folder's own name in front of the file's.
    EXPECT_EQ(controller->files().back().relativePath, "Album/one.jpg");
    controller->removeFile(QString::fromStdString(controller->files().back().id));

    // The row's remove empties the list back to the placeholder.
    auto* list = child("fileList");
    // Always removes the first row; `i` is the number of files that should be left. A list view
    // creates its rows during layout, so forceLayout has to come first or itemAtIndex may return
    // null.
    for (int i = 4; i >= 0; --i) {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list, "forceLayout");
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, 0));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->findChild<QQuickItem*>("removeButton")->opacity(), 0) << "hidden until hovered";
        QMetaObject::invokeMethod(row, "remove");
        EXPECT_EQ(controller->files().size(), std::size_t(i));
    }
    EXPECT_TRUE(child("dropPlaceholder")->isVisible());

    // Nothing running: Done, Return and Escape close at once, without asking.
    QSignalSpy done(root, SIGNAL(done()));
    QMetaObject::invokeMethod(child("doneButton"), "clicked");
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(root->property("confirmingClose").toBool());
    controller->stop();
}

// Renders seven combinations of phase and mode, each in light and dark, and checks only that the
// picture files were written. How they look is not compared with anything.
TEST_F(LinkViews, FramesInEveryPhaseLightAndDark) {
    const fs::path folder = fs::current_path() / "snapshots";
    const std::pair<const char*, BrowserLinkMode> shots[] = {
        {"running", BrowserLinkMode::share},  {"expired", BrowserLinkMode::share},
        {"running", BrowserLinkMode::receive}, {"expired", BrowserLinkMode::receive},
        {"starting", BrowserLinkMode::share}, {"noNetwork", BrowserLinkMode::receive},
        {"failed", BrowserLinkMode::share},
    };
    // Stored before the first controller is made, so that the share frames include a PIN. The
    // receive frames have a key of their own, which is left unset.
    defaults->set("browserLink.share.requirePIN", true);
    for (const auto& [phase, mode] : shots) {
        auto controller = controllerIn(phase, mode);
        engine_.rootContext()->setContextProperty("sheetController", controller.get());
        const std::string name =
            std::string("link-sheet-") + (mode == BrowserLinkMode::share ? "share-" : "receive-") + phase;
        const auto url = frameView(name);
        QQmlComponent component(&engine_, url);
        // Created once only to learn its natural height, which differs between phases; the width
        // is fixed at 480. This copy is dropped before the view is rendered from the same address.
        std::unique_ptr<QObject> sized(component.create());
        ASSERT_TRUE(sized) << component.errorString().toStdString();
        const double height = qobject_cast<QQuickItem*>(sized.get())->implicitHeight();
        sized.reset();
        QuillionSnapshot::renderBoth(engine_, url, QSizeF(480, height), name, folder);
        EXPECT_TRUE(fs::exists(folder / (name + "-light.png"))) << name;
        EXPECT_TRUE(fs::exists(folder / (name + "-dark.png"))) << name;
        controller->stop();
        // The controller is destroyed at the end of this pass, so the engine's context, which
        // lives on, must let go of it first.
        engine_.rootContext()->setContextProperty("sheetController", nullptr);
    }
}

}  // namespace
}  // namespace tidewick::app
