// The sheet's view on the offscreen platform: the keys (Return, Escape), the rows while a send
// runs, what each state shows, and screenshots of every state, light and dark, written to the
// build folder ("snapshots") for review.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <sys/stat.h>

#include <fstream>

#include "design/snapshot.h"
#include "share/tests/share_test_support.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using Kind = ShareAttachment::Kind;

// Puts the model from the base fixture into a real window and drives it by keys, clicks and
// accessibility actions. A test makes a model, usually readies it, and then calls show(); the
// helpers that look up items work on the view which show() stored. The window is a plain pointer
// owned by this class, so a test that deletes it early must reset it to null.
class ShareSheetViewTest : public ShareSheetFixture {
protected:
    void SetUp() override { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    // The window goes before the engine, which is a member and lives until the fixture is
    // destroyed. Objects marked with deleteLater() wait for an event loop that does not run here,
    // so their deletion is forced by sending those events directly.
    void TearDown() override {
        delete window_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Returns void because the ASSERT macros leave the enclosing function with a plain return.
    void show(ShareSheetModel& model) {
        QQmlComponent component(&engine_);
        // The QML comes from the string; the file address merely serves as the base for relative
        // names and is not read. The alias makes the inner view reachable as a property of the
        // window.
        component.setData(
            "import QtQuick\nimport Tidewick.Share\n"
            "Window { width: 320; height: 340\n"
            " property alias view: v\n"
            " ShareSheetView { id: v; anchors.fill: parent } }",
            QUrl(QStringLiteral("file:///share-view-test.qml")));
        // The caller owns what create() returns, hence the delete in TearDown().
        window_ = qobject_cast<QQuickWindow*>(component.create());
        ASSERT_TRUE(window_) << component.errorString().toStdString();
        view_ = window_->property("view").value<QQuickItem*>();
        // The view receives a pointer to the test's own model, so changes made through either side
        // show up in the other.
        view_->setProperty("model", QVariant::fromValue(&model));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // Key handling depends on focus, and activation happens asynchronously, so events are
        // processed for a short while before the test goes on.
        window_->requestActivate();
        QTest::qWait(50);
    }
    // Looks an item up by its objectName at any depth and gives null when there is none. The
    // helpers text() and shown() use the result unchecked, so the name must exist.
    QQuickItem* find(const char* name) const {
        return view_->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    QQuickItem* row(int index) const {
        QQuickItem* item = nullptr;
        // The list's method is called by name through the meta-object, which avoids needing a C++
        // type for the list. The result stays null for a row whose item has not been created.
        QMetaObject::invokeMethod(find("deviceList"), "itemAtIndex",
                                  Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        return item;
    }
    // Whether an item took the key.
    bool press(Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        // Delivery is synchronous, so the event already carries its accepted flag when this
        // returns; that flag becomes the result of the helper.
        QCoreApplication::sendEvent(window_, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window_, &up);
        QCoreApplication::processEvents();
        return down.isAccepted();
    }
    QString text(const char* name) const { return find(name)->property("text").toString(); }
    // An item inside a hidden parent counts as hidden too, since isVisible() reports the effective
    // state.
    bool shown(const char* name) const { return find(name)->isVisible(); }

    QQmlEngine engine_;
    QQuickWindow* window_ = nullptr;
    QQuickItem* view_ = nullptr;
};

TEST_F(ShareSheetViewTest, ReturnSendsOnlyTheHighlightedDeviceAndEscapeCancels) {
    running = true;
    publish({device("AA", "Phone", true, true), device("BB", "Laptop")});
    auto model = make({{Kind::path, write(documents() / "a.txt")}});
    ready(*model);
    show(*model);
    auto* list = find("deviceList");
    ASSERT_TRUE(list->isVisible());
    ASSERT_TRUE(list->hasActiveFocus());
    // With no row highlighted, Return is left unaccepted and sends nothing, even though the list
    // has the focus.
    EXPECT_FALSE(press(Qt::Key_Return));
    EXPECT_TRUE(finishes.empty());

    // Nothing is highlighted at first, so it takes two presses to arrive at the second row, "BB".
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(view_->property("selection").toString(), "BB");
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(finishes, std::vector<bool>{true});
    EXPECT_EQ(readRequest(*model)->deviceFingerprint, "BB");

    // While sending every row is off, Cancel is not.
    EXPECT_FALSE(row(0)->isEnabled());
    EXPECT_FALSE(row(1)->isEnabled());
    EXPECT_TRUE(find("cancelButton")->isEnabled());

    auto other = make({{Kind::path, write(documents() / "b.txt")}});
    ready(*other);
    // The view takes a new model while its window stays open. Both models report to the same
    // finishes list, so the cancel adds false after the earlier true.
    view_->setProperty("model", QVariant::fromValue(other.get()));
    press(Qt::Key_Escape);
    EXPECT_EQ(finishes, (std::vector<bool>{true, false}));
}

TEST_F(ShareSheetViewTest, EachStateShowsItsContent) {
    // The flags container and running are copied into the fixture's host switches. With start set
    // to false the model is never started, which is how the loading state is held still.
    struct Case {
        const char* name;
        bool container;
        bool running;
        std::vector<DeviceSnapshot::Device> devices;
        std::vector<ShareAttachment> items;
        bool start;
        std::string status;  // "" when the list or the progress shows
        bool openButton;
        std::string note;
        bool list;
    };
    const auto file = write(documents() / "Quarterly Report.pdf");
    const std::vector<DeviceSnapshot::Device> both{device("AA", "Ada\u2019s Phone", true, true),
                                                   device("BB", "Garden Laptop")};
    // The rows differ in few fields so that each effect can be told apart. The open button needs
    // an empty list and a stopped application; the footer note needs a filled list and a stopped
    // application.
    const std::vector<Case> cases{
        {"share-loading", true, false, {}, {{Kind::path, file}}, false, "", false, "", false},
        {"share-no-devices-closed",
         true,
         false,
         {},
         {{Kind::path, file}},
         true,
         "No Devices Yet",
         true,
         "",
         false},
        {"share-no-devices-running",
         true,
         true,
         {},
         {{Kind::path, file}},
         true,
         "No Devices Yet",
         false,
         "",
         false},
        {"share-devices-running",
         true,
         true,
         both,
         {{Kind::path, file}},
         true,
         "",
         false,
         "",
         true},
        {"share-devices-closed",
         true,
         false,
         both,
         {{Kind::path, file}},
         true,
         "",
         false,
         "Tidewick will open in the background.",
         true},
        {"share-nothing",
         true,
         true,
         both,
         {{Kind::path, (documents() / "gone").string()}},
         true,
         "Nothing to Send",
         false,
         "",
         false},
        {"share-unavailable",
         false,
         true,
         both,
         {{Kind::path, file}},
         true,
         "Tidewick Isn't Set Up",
         false,
         "",
         false},
    };
    const fs::path shots = fs::current_path() / "snapshots";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The switches and the snapshot are set before the model is made, because start() reads
        // them. In the row without a container the device file is still written, so that row also
        // shows that such devices are not listed.
        noContainer = !c.container;
        running = c.running;
        publish(c.devices);
        auto model = make(c.items);
        if (c.start)
            ready(*model);
        show(*model);
        EXPECT_EQ(shown("status"), !c.status.empty());
        if (!c.status.empty()) {
            EXPECT_EQ(text("statusTitle").toStdString(), c.status);
        }
        EXPECT_EQ(shown("openButton"), c.openButton);
        EXPECT_EQ(text("footerNote").toStdString(), c.note);
        EXPECT_EQ(shown("deviceList"), c.list);
        EXPECT_EQ(shown("loading"), !c.start);
        // Before loading, the view's summary is a single space and not an empty string.
        EXPECT_EQ(text("summary").toStdString(), c.start ? model->summary() : " ");

        // The screenshots come from a second view, created from a file. It cannot be handed a
        // model through show(), so it finds this round's model under a context name.
        engine_.rootContext()->setContextProperty(QStringLiteral("shotModel"), model.get());
        const auto qml = fs::current_path() / "share-shot.qml";
        std::ofstream(qml)
            << "import QtQuick\nimport Tidewick.Share\nShareSheetView { model: shotModel }\n";
        QuillionSnapshot::renderBoth(engine_,
                                     QUrl::fromLocalFile(QString::fromStdString(qml.string())),
                                     QSizeF(320, 340), c.name, shots);
        const QImage light(
            QString::fromStdString((shots / (std::string(c.name) + "-light.png")).string()));
        const QImage dark(
            QString::fromStdString((shots / (std::string(c.name) + "-dark.png")).string()));
        ASSERT_FALSE(light.isNull());
        // Equal pictures would mean that the colour scheme never reached the view.
        EXPECT_NE(light, dark);
        // The window goes while this round's model is still alive, as the model is destroyed at
        // the end of the loop body. Resetting the pointer keeps TearDown() from deleting the
        // window twice.
        delete window_;
        window_ = nullptr;
    }
}

TEST_F(ShareSheetViewTest, AFailedSendSaysWhyAndTheRowsComeBack) {
    running = true;
    publish({device("AA", "Phone", true)});
    // A folder with a pipe in it cannot be copied to staging.
    const auto album = temporary() / "Holiday Album";
    fs::create_directories(album);
    ASSERT_EQ(::mkfifo((album / "pipe").c_str(), 0600), 0);
    auto model = make({{Kind::path, album.string()}});
    ready(*model);
    show(*model);
    ASSERT_TRUE(row(0));
    // The point lies 20 across and 10 down inside the row and is converted to scene coordinates,
    // which are the window's own. The click is delivered at once, so the result can be checked on
    // the next line.
    QTest::mouseClick(window_, Qt::LeftButton, {}, row(0)->mapToScene(QPointF(20, 10)).toPoint());
    EXPECT_TRUE(finishes.empty());
    EXPECT_EQ(text("footerNote").toStdString(), "Couldn\u2019t copy \u201cHoliday Album\u201d.");
    // The failed send has ended the sending state, so the row can be pressed again.
    EXPECT_TRUE(row(0)->isEnabled());

    engine_.rootContext()->setContextProperty(QStringLiteral("shotModel"), model.get());
    const auto qml = fs::current_path() / "share-shot.qml";
    std::ofstream(qml)
        << "import QtQuick\nimport Tidewick.Share\nShareSheetView { model: shotModel }\n";
    QuillionSnapshot::renderBoth(engine_, QUrl::fromLocalFile(QString::fromStdString(qml.string())),
                                 QSizeF(320, 340), "share-problem",
                                 fs::current_path() / "snapshots");
}

TEST_F(ShareSheetViewTest, RowsSayWhoTheyAreAndSortIntoSections) {
    running = true;
    publish({device("AA", "Ada\u2019s Phone", true, true), device("BB", "Garden Laptop")});
    auto model = make({{Kind::path, write(documents() / "a.txt")}});
    ready(*model);
    show(*model);
    ASSERT_TRUE(row(0) && row(1));
    // The accessible texts live in an attached object among the item's children. Its class is
    // private to Qt Quick, so it is recognised by the start of its class name. Name and
    // description are joined by a bar, and an item without such an object gives an empty string.
    const auto label = [&](QQuickItem* item) {
        QObject* attached = nullptr;
        for (auto* child : item->children()) {
            if (QString::fromLatin1(child->metaObject()->className())
                    .startsWith("QQuickAccessibleAttached"))
                attached = child;
        }
        return attached ? attached->property("name").toString() + "|" +
                              attached->property("description").toString()
                        : QString();
    };
    EXPECT_EQ(label(row(0)), QString::fromUtf8("Ada\u2019s Phone, Phone|Sends a.txt"));
    // The word after the comma comes from the device type and not from the alias. The fixture
    // gives each device the mobile type, so even the laptop is read out as "Phone".
    EXPECT_EQ(label(row(1)), QStringLiteral("Garden Laptop, Phone|Sends a.txt"));
    const auto star = [&](int index) {
        auto* item = row(index)->findChild<QQuickItem*>(QStringLiteral("trusted"));
        // A marker that was never created and one that is merely hidden both count as no star.
        return item && item->isVisible();
    };
    EXPECT_TRUE(star(0));
    EXPECT_FALSE(star(1));

    // A screen reader presses a row as a click does: the items go to that device, once.
    auto* accessible = QAccessible::queryAccessibleInterface(row(1));
    auto* actions = accessible ? accessible->actionInterface() : nullptr;
    // The press action must be offered by name before it is used; the check also stops the test if
    // the row has no accessible interface at all.
    ASSERT_TRUE(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(finishes, std::vector<bool>{true});
    EXPECT_EQ(readRequest(*model)->deviceFingerprint, "BB");
}

}  // namespace
}  // namespace tidewick::app
