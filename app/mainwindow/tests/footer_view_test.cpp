// The footer in a window: its rows as the width shrinks, the warning, the disabled actions, the
// rename popover and the pill's menu from the keyboard; and the screenshots for review.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <fstream>

#include "app/core/devices_model.h"
#include "app/core/preferences.h"
#include "app/mainwindow/board_footer.h"
#include "app/mainwindow/rename_popover.h"
#include "app/mainwindow/tests/board_test_support.h"
#include "app/mainwindow/visibility_pill.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::visualChild;

// A model on scratch settings and a QML engine that sees it as footerModel and footerDevices. The
// context properties do not own their objects. Because the engine is declared after the model it
// is destroyed first, so bindings do not outlive the model they read.
struct FooterViewFixture : testing::BoardModelFixture {
    std::unique_ptr<AppModel> model;
    QQmlEngine engine;

    FooterViewFixture() {
        // The alias is stored before the model is built, so the model starts out with this name.
        defaults->set(defaults_keys::alias, std::string("Calm Otter"));
        model = std::make_unique<AppModel>(environment());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("footerModel"), model.get());
        engine.rootContext()->setContextProperty(QStringLiteral("footerDevices"),
                                                 &model->devices());
    }
    // Writes the given QML object to a file of that name in the scratch folder, under the imports
    // the scenes need, and returns its URL. A second call with the same name overwrites the file,
    // so scenes that live side by side need different names.
    QUrl view(const std::string& name, const std::string& object) {
        const fs::path file = folder.path() / (name + ".qml");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a view can load the file.
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << object << "\n";
        return QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    // Hands the model a status event as an engine would, so the server's state can be set with no
    // engine running. The other fields of the status keep their defaults.
    void serverIs(EngineStatus::Server server) {
        EngineStatus status;
        status.server = std::move(server);
        model->handle(EngineEvent::status(status));
    }
    void network(AppModel::NetworkKind kind) { model->networkChanged(std::move(kind)); }
};

// The footer at the bottom of a real, exposed window. The view borrows the fixture's engine, so
// the fixture must be declared first and outlive it.
struct ShownFooter {
    QQuickView view;
    QQuickItem* footer = nullptr;

    ShownFooter(FooterViewFixture& f, int width) : view(&f.engine, nullptr) {
        // The window's width drives the root item, and the footer follows through its anchors.
        // Resizing the view is therefore all a test needs to do to narrow the footer.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(f.view("footer", "Item { width: 900; height: 220\n"
                                        "  property alias footer: footer\n"
                                        "  BoardFooter { id: footer; objectName: 'footer';"
                                        "    anchors.left: parent.left; anchors.right: "
                                        "parent.right; anchors.bottom: parent.bottom;"
                                        "    appModel: footerModel } }"));
        // A constructor cannot use the ASSERT macros, which return from the function, so failures
        // here are recorded with EXPECT.
        EXPECT_EQ(view.status(), QQuickView::Ready)
            << view.errors().value(0).toString().toStdString();
        view.resize(width, 220);
        view.show();
        // Items hold active focus only in an active window, and the keyboard tests depend on it.
        view.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        footer = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("footer"));
    }
    QString layout() const { return footer->property("layout").toString(); }
    QQuickItem* child(const char* name) const {
        return visualChild(footer, QString::fromLatin1(name));
    }
    // isVisible also takes the item's parents into account. An item that is not found counts as
    // not shown, so the check works whether a row hides an item or leaves it out.
    bool shown(const char* name) const {
        auto* item = child(name);
        return item && item->isVisible();
    }
};

// Menus keep their items in a content model, not as children.
QObject* menuItem(QObject* menu, const QString& name) {
    // The menu's C++ class is not public Qt API, so count and itemAt are reached by name. The
    // result is null when no item carries the name.
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && item->objectName() == name)
            return item;
    }
    return nullptr;
}

// Sends a press and a release for each character to whichever item has the focus, so the caller
// must focus the field first. Text that is selected there is replaced.
void typeInto(QQuickView& view, const char* text) {
    for (const char* c = text; *c; ++c)
        QTest::keyClick(&view, *c);
}

TEST(FooterView, RowsStepDownAsTheWindowNarrowsAndTheWarningStays) {
    FooterViewFixture f;
    f.network({AppModel::NetworkKind::Kind::wifi, "Harbour Guest"});
    // A server that cannot listen raises the warning before the window exists, so it is there from
    // the first row on.
    f.serverIs(EngineStatus::Server::portInUse(53317));
    ShownFooter shown(f, 1200);
    ASSERT_NE(shown.footer, nullptr);
    ASSERT_EQ(shown.layout(), "wide");

    QStringList seen;
    // Steps of 10 from 1200 to 300 cross both thresholds. The checks run at the first width of a
    // new layout, which is the tightest moment for telling the rows apart.
    for (int width = 1200; width >= 300; width -= 10) {
        shown.view.resize(width, 220);
        // The resize reaches the footer and its bindings through events, so the layout is read
        // after they have run.
        QCoreApplication::processEvents();
        const auto layout = shown.layout();
        // A layout is added whenever it differs from the last one. Flickering back, say from
        // medium to wide, would add a fourth entry and fail the comparison after the loop.
        if (seen.isEmpty() || seen.last() != layout) {
            seen << layout;
            SCOPED_TRACE(layout.toStdString());
            EXPECT_TRUE(shown.shown("receiveWarning"));
            EXPECT_TRUE(shown.shown("networkSymbol"));
            // The symbol alone in the narrower rows still says what it means.
            auto* face = QAccessible::queryAccessibleInterface(shown.child("networkLabel"));
            // The name is read from the label and not from its title, which is hidden outside the
            // wide row, so a screen reader hears the same sentence in each layout.
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->text(QAccessible::Name), "On the Wi-Fi network Harbour Guest");
            EXPECT_EQ(shown.shown("networkTitle"), layout == "wide");
            EXPECT_EQ(shown.shown("visibilityPill"), layout != "compact");
            EXPECT_EQ(shown.shown("addByIPButton"), layout != "compact");
            EXPECT_EQ(shown.shown("moreButton"), layout == "compact");
            EXPECT_TRUE(shown.shown("pickFilesButton"));
        }
    }
    EXPECT_EQ(seen, QStringList({"wide", "medium", "compact"}));

    // A listening server: no warning in any row.
    f.serverIs(EngineStatus::Server::listening(53317));
    // The same window is used again, so this also shows that the warning goes away while the
    // footer is on screen. The widths are the two ends of the range above.
    for (int width : {1200, 300}) {
        shown.view.resize(width, 220);
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown.shown("receiveWarning")) << width;
    }
}

TEST(FooterView, ActionsWaitForTheEngineButRenamingDoesNot) {
    FooterViewFixture f;
    ShownFooter shown(f, 1000);
    // Nothing in this test starts the model. This is the precondition for the disabled buttons
    // below, and it also means the rename at the end happens without an engine.
    ASSERT_FALSE(f.model->isRunning());
    auto* pick = shown.child("pickFilesButton");
    auto* add = shown.child("addByIPButton");
    ASSERT_NE(pick, nullptr);
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(pick->isEnabled());
    EXPECT_FALSE(add->isEnabled());
    // Calling the footer's function goes past the disabled button. The function has to hold back
    // by itself, so that no sheet is asked for while the engine is not running.
    QMetaObject::invokeMethod(shown.footer, "addByAddress");
    EXPECT_EQ(f.model->sheetName(), "");

    auto* name = shown.child("nameButton");
    ASSERT_NE(name, nullptr);
    // The cast gives null if the property holds another type, so the assertion below checks the
    // type as well as the presence.
    auto* presenter =
        qvariant_cast<BoardFooterPresenter*>(shown.footer->property("presenter"));
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(presenter->nameAccessibleName(), "This computer is Calm Otter. Rename");

    // The name button from the keyboard opens the popover with the current name.
    name->forceActiveFocus();
    QTest::keyClick(&shown.view, Qt::Key_Space);
    auto* popover = qvariant_cast<QObject*>(shown.footer->property("renamePopover"));
    ASSERT_NE(popover, nullptr);
    // A popup's "opened" turns true when its enter transition has finished, while "visible" turns
    // false when its exit transition has. The waits in this file use the first for opening and the
    // second for closing.
    ASSERT_TRUE(testing::processEventsUntil([&] { return popover->property("opened").toBool(); }));
    auto* rename = qvariant_cast<RenamePresenter*>(popover->property("presenter"));
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->text(), "Calm Otter");
    // Typed text: spaces only cannot be committed, Return keeps the popover open.
    QTest::keyClick(&shown.view, Qt::Key_A, Qt::ControlModifier);
    typeInto(shown.view, "   ");
    // The presenter keeps the text as typed, spaces included. Cleaning it matters for whether it
    // can be committed, not for what the field shows.
    EXPECT_EQ(rename->text(), "   ");
    EXPECT_FALSE(rename->canCommit());
    QTest::keyClick(&shown.view, Qt::Key_Return);
    EXPECT_TRUE(popover->property("visible").toBool());
    // Escape abandons it; the next opening starts from the stored name again.
    QTest::keyClick(&shown.view, Qt::Key_Escape);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !popover->property("visible").toBool(); }));
    // This goes straight to the footer's function, without the button. The text must again be the
    // stored name and not the three spaces left from the abandoned edit.
    QMetaObject::invokeMethod(shown.footer, "openRename");
    ASSERT_TRUE(testing::processEventsUntil([&] { return popover->property("opened").toBool(); }));
    EXPECT_EQ(rename->text(), "Calm Otter");
    // Selecting everything first makes "Studio" replace "Calm Otter"; otherwise it would be
    // inserted into the old name.
    QTest::keyClick(&shown.view, Qt::Key_A, Qt::ControlModifier);
    typeInto(shown.view, "Studio");
    QTest::keyClick(&shown.view, Qt::Key_Return);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !popover->property("visible").toBool(); }));
    // The new name has travelled from the popover through the footer to the model, and the
    // button's accessible name has followed it back.
    EXPECT_EQ(f.model->alias(), "Studio");
    EXPECT_EQ(presenter->nameAccessibleName(), "This computer is Studio. Rename");
}

TEST(FooterView, ThePillsMenuFollowsTheMode) {
    FooterViewFixture f;
    ShownFooter shown(f, 1200);
    auto* pill = shown.child("visibilityPill");
    ASSERT_NE(pill, nullptr);
    auto* presenter = qvariant_cast<VisibilityPillPresenter*>(pill->property("presenter"));
    auto* menu = qvariant_cast<QObject*>(pill->property("menu"));
    ASSERT_NE(presenter, nullptr);
    ASSERT_NE(menu, nullptr);
    // Looks the item up at each use, so no pointer is kept while the menu closes and opens again.
    auto windowItem = [&] { return menuItem(menu, QStringLiteral("windowButton")); };

    // Space on the focused pill opens its menu; in "everyone" it holds the picker alone.
    pill->forceActiveFocus();
    QTest::keyClick(&shown.view, Qt::Key_Space);
    ASSERT_TRUE(testing::processEventsUntil([&] { return menu->property("opened").toBool(); }));
    ASSERT_NE(windowItem(), nullptr);
    // The item exists in this mode but is hidden: a window open to everyone would add nothing when
    // everyone can already see the computer.
    EXPECT_FALSE(windowItem()->property("visible").toBool());
    auto* trusted = menuItem(menu, QStringLiteral("mode-trustedOnly"));
    ASSERT_NE(trusted, nullptr);
    // Emitting the item's signal stands in for choosing it. The mode is compared straight
    // afterwards with no events processed, so the change has to take effect within this call.
    QMetaObject::invokeMethod(trusted, "triggered");
    EXPECT_EQ(f.model->devices().visibility().mode, VisibilityMode::trustedOnly);
    EXPECT_EQ(presenter->accessibleName(), "Visibility: Visible to Trusted Devices");
    // The first menu must be gone before Space is pressed again, so that the key goes to the pill
    // and opens the menu anew.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !menu->property("visible").toBool(); }));
    pill->forceActiveFocus();
    QTest::keyClick(&shown.view, Qt::Key_Space);
    ASSERT_TRUE(testing::processEventsUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_TRUE(windowItem()->property("visible").toBool());
    EXPECT_EQ(windowItem()->property("text").toString(), "Visible to Everyone for 10 Minutes");
    EXPECT_TRUE(menuItem(menu, QStringLiteral("mode-trustedOnly"))
                    ->property("checked")
                    .toBool());
}

// The pills share one set of devices and differ in environment or size, so a difference between
// "plain" and "strong" comes from the contrast setting alone. The view is not shown, because the
// checks read properties of the loaded items.
TEST(FooterView, IncreasedContrastStrengthensThePill) {
    FooterViewFixture f;
    QQuickView view(&f.engine, nullptr);
    view.setSource(f.view("contrast",
                          "Row {\n"
                          "  VisibilityPill { objectName: 'plain'; devices: footerDevices;"
                          "    environment: QuillionEnvironment { dark: true } }\n"
                          "  VisibilityPill { objectName: 'strong'; devices: footerDevices;"
                          "    environment: QuillionEnvironment { dark: true; highContrast: true } }\n"
                          "  VisibilityPill { objectName: 'icon'; iconOnly: true;"
                          "    devices: footerDevices } }"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    // Finds the pill by name and then the background inside it. Either step may give null, hence
    // the two assertions before the colours are read.
    auto capsule = [&](const char* pill) {
        auto* item = visualChild(view.rootObject(), QString::fromLatin1(pill));
        return item ? visualChild(item, QStringLiteral("pillCapsule")) : nullptr;
    };
    ASSERT_NE(capsule("plain"), nullptr);
    ASSERT_NE(capsule("strong"), nullptr);
    auto border = [](QQuickItem* rectangle) {
        // A rectangle's border is a grouped property: it is an object of its own, and the width is
        // read from that object.
        return rectangle->property("border").value<QObject*>()->property("width").toDouble();
    };
    const auto plainFill = capsule("plain")->property("color").value<QColor>();
    const auto strongFill = capsule("strong")->property("color").value<QColor>();
    // The tolerance is slightly more than one step of an 8-bit channel, 1/255 or about 0.0039. An
    // alpha of 0.08 stored as 20/255, or 0.0784, passes, while 0.08 and 0.14 remain clearly apart.
    EXPECT_NEAR(plainFill.alphaF(), 0.08, 0.005);
    EXPECT_NEAR(strongFill.alphaF(), 0.14, 0.005);
    EXPECT_EQ(border(capsule("plain")), 0);
    EXPECT_EQ(border(capsule("strong")), 1);
    // Insets: 10 points either side in full, 6 as an icon; 24 points high.
    auto* full = visualChild(view.rootObject(), QStringLiteral("plain"));
    auto* icon = visualChild(view.rootObject(), QStringLiteral("icon"));
    auto* fullTitle = visualChild(full, QStringLiteral("pillTitle"));
    ASSERT_NE(fullTitle, nullptr);
    EXPECT_EQ(full->height(), 24);
    EXPECT_EQ(icon->height(), 24);
    // The title's parent holds the pill's content, so the difference in width is both insets
    // together: 2 × 10 = 20 here and 2 × 6 = 12 for the icon. Subtracting keeps the check
    // independent of how wide the font makes the text.
    EXPECT_DOUBLE_EQ(full->width() - fullTitle->parentItem()->width(), 20);
    EXPECT_DOUBLE_EQ(icon->width() - visualChild(icon, QStringLiteral("pillTitle"))
                                          ->parentItem()->width(), 12);
    EXPECT_EQ(qvariant_cast<VisibilityPillPresenter*>(icon->property("presenter"))->help(),
              "Visible to Everyone");
}

// Screenshots, light and dark: the footer in its three rows with the warning, the rename popover
// open, and the pill in each state, full and as an icon, with its menu open over a window.
TEST(FooterView, Screenshots) {
    FooterViewFixture f;
    f.network({AppModel::NetworkKind::Kind::wifi, "Harbour Guest"});
    const fs::path folder = fs::current_path() / "snapshots";
    // The opening of a scene, whose closing brace is added by the helper below. The bodies read
    // the environment from this rectangle. It can be null while the scene loads, hence the
    // fallback colour and the test before the accents are set.
    const std::string scene =
        "Rectangle { property QuillionEnvironment environment\n"
        "  color: environment ? environment.windowBackground : 'white'\n"
        "  onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;"
        "    environment.accentDark = Brand.accentDark }\n";
    auto shot = [&](const std::string& name, const std::string& body, QSizeF size) {
        QuillionSnapshot::renderBoth(f.engine, f.view(name, scene + body + " }"), size, name,
                                     folder);
        // This checks that both images were written and can be read, not how they look.
        for (const char* scheme : {"-light.png", "-dark.png"})
            EXPECT_FALSE(QImage(QString::fromStdString((folder / (name + scheme)).string()))
                             .isNull())
                << name << scheme;
    };
    const std::string footer =
        "  BoardFooter { id: footer; anchors.left: parent.left; anchors.right: parent.right;"
        "    anchors.bottom: parent.bottom; environment: parent.environment;"
        "    appModel: footerModel }\n";

    f.serverIs(EngineStatus::Server::failed("Address already in use"));
    shot("footer-wide", footer, QSizeF(960, 52));
    shot("footer-medium", footer, QSizeF(640, 52));
    shot("footer-compact", footer, QSizeF(420, 52));
    f.serverIs(EngineStatus::Server::listening(53317));
    // A timer of 0 fires when the event loop next runs, after the scene has been built, so the
    // popover opens over a finished footer. The extra height leaves room for it above the row.
    shot("footer-rename-popover",
         footer + "  Timer { interval: 0; running: true; onTriggered: footer.openRename() }\n",
         QSizeF(760, 230));

    // The end of the window has to lie in the future for the state to count as temporary, so it is
    // taken from the wall clock, 600 seconds ahead.
    const Timestamp soon = wallClockNow() + Seconds(600);
    const std::pair<const char*, VisibilityState> states[] = {
        {"everyone", {VisibilityMode::everyone, std::nullopt}},
        {"trusted", {VisibilityMode::trustedOnly, std::nullopt}},
        {"hidden", {VisibilityMode::hidden, std::nullopt}},
        {"temporary", {VisibilityMode::trustedOnly, soon}},
    };
    for (const auto& [name, state] : states) {
        // The state is set on the shared devices before the scene is loaded, and both pills in the
        // picture read it from there.
        f.model->devices().setVisibility(state);
        shot(std::string("visibility-pill-") + name,
             "  Row { x: 12; y: 12; spacing: 12\n"
             "    VisibilityPill { environment: parent.parent.environment;"
             "      devices: footerDevices }\n"
             "    VisibilityPill { environment: parent.parent.environment; iconOnly: true;"
             "      devices: footerDevices } }\n",
             QSizeF(300, 48));
    }
    // Set again so that this picture does not depend on which state the loop ended with.
    f.model->devices().setVisibility({VisibilityMode::trustedOnly, soon});
    shot("visibility-pill-menu",
         "  VisibilityPill { id: pill; x: 12; y: 12; environment: parent.environment;"
         "    devices: footerDevices }\n"
         "  Timer { interval: 0; running: true; onTriggered: pill.openMenu() }\n",
         QSizeF(300, 200));
}

}  // namespace
}  // namespace tidewick::app
