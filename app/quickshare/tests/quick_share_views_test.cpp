// The Quick Share views over a controller with a recording service: the incoming panel's window
// answering from the keyboard, the send panel's buttons, the settings section's switch, and
// light and dark pictures of each state for review (the "snapshots" folder of the build).
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <fstream>

#include "app/quickshare/tests/quick_share_test_support.h"
#include "design/snapshot.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using Phase = QuickShareTransferPhase::Kind;
using testing::QuickShareRig;

// Searches the whole tree below root by object name. A null root gives null instead of a crash. An
// item that is found may still be hidden, so callers check isVisible where that matters.
QQuickItem* findNamed(QObject* root, const char* name) {
    return root ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

// Polls for up to 200 x 25 ms, about five seconds. qWait runs the event loop meanwhile, which lets
// QML create and hide items; a plain sleep would not. A condition that already holds returns at
// once, and the last call catches one that came true during the final wait.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 200 && !condition(); ++i)
        QTest::qWait(25);
    return condition();
}

TEST(QuickShareViews, IncomingPanelAnswersFromTheKeyboard) {
    // Declared before the rig, so it outlives the controller that is given its address.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QuickShareRig rig;
    rig.controller->setEngine(&engine);
    std::vector<bool> answers;
    auto first = rig.offer(&answers, "Pixel 9");
    // Queues behind the first offer. Its six photos and one link make seven rows, which gives "and
    // 3 more" once it reaches the head.
    rig.offer(&answers, "Galaxy", 6, 1);
    auto* window = rig.controller->incomingPanel().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Quick Share");
    EXPECT_TRUE(window->flags().testFlag(Qt::Tool));
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    // Key clicks need a window that is really on screen, so the test stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* waiting = findNamed(window, "waitingText");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->property("text").toString(), "1 more waiting");
    auto* pin = findNamed(window, "requestPin");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->property("text").toString(), "4821");

    // Return accepts the head; the second offer's card follows, with its items cut at four.
    QTest::keyClick(window, Qt::Key_Return);
    // The answer is recorded during the key click and can be checked at once; the next card is
    // built by QML and has to be waited for.
    EXPECT_EQ(answers, std::vector<bool>{true});
    ASSERT_TRUE(waitFor([&] {
        auto* more = findNamed(window, "moreItems");
        return more && more->property("text").toString() == "and 3 more";
    }));
    // The second offer is now the head and nobody is behind it, so the line is hidden.
    EXPECT_FALSE(findNamed(window, "waitingText")->isVisible());
    // Escape and Ctrl+W only put the panel out of the way: the offer stays unanswered and
    // comes back when asked for; Ctrl+D declines it.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> closers[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                                 {Qt::Key_W, Qt::ControlModifier}};
    // Returns a bool because gtest's ASSERT macros cannot be used in a function that returns a
    // value; the caller asserts the result. It also checks that the panel comes back in the same
    // window object, which keeps the `window` pointer valid for the rest of the test.
    const auto putAwayAndBack = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(window, key, modifiers);
        if (!waitFor([&] { return !window->isVisible(); }))
            return false;
        EXPECT_TRUE(rig.controller->incomingPanel().isPutAway());
        EXPECT_TRUE(rig.controller->showWaitingIncoming());
        EXPECT_EQ(rig.controller->incomingPanel().window(), window);
        return waitFor([&] { return window->isVisible(); });
    };
    for (const auto& [key, modifiers] : closers) {
        ASSERT_TRUE(putAwayAndBack(key, modifiers)) << key;
        // Still only the first offer's answer, and the second is still in the queue: putting the
        // panel away must not count as a decline.
        EXPECT_EQ(answers, std::vector<bool>{true});
        EXPECT_EQ(rig.controller->requests().size(), 1u);
    }
    QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // The first transfer's card comes back. Escape and Ctrl+W put it away and the download
    // goes on; only its Cancel button cancels it.
    rig.update(first->id, Phase::transferring);
    // The card appears only after QML has handled the update.
    ASSERT_TRUE(waitFor([&] { return findNamed(window, "progressCard") != nullptr; }));
    for (const auto& [key, modifiers] : closers) {
        ASSERT_TRUE(putAwayAndBack(key, modifiers)) << key;
        EXPECT_TRUE(rig.service->cancelled.empty());
        EXPECT_TRUE(rig.controller->incomingPanel().isShown());
    }
    auto* cancel = findNamed(window, "cancelButton");
    ASSERT_NE(cancel, nullptr);
    // Emits the button's signal directly, so the test does not depend on where the button lies in
    // the window.
    QMetaObject::invokeMethod(cancel, "clicked");
    EXPECT_EQ(rig.service->cancelled, std::vector<Uuid>{first->id});
    // Finished: Return is Done, and the panel goes.
    rig.update(first->id, Phase::cancelled);
    // The service fake does not answer a cancel, so the cancelled status above was sent by hand.
    // It turns the progress card into a finished one with a Done button.
    ASSERT_TRUE(waitFor([&] {
        auto* done = findNamed(window, "doneButton");
        return done && done->isVisible();
    }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(rig.controller->incomingPanel().isShown());
}

TEST(QuickShareViews, SendPanelButtonsFollowTheState) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QuickShareRig rig;
    rig.controller->setEngine(&engine);
    // The file need not exist, because the service fake only records the path.
    rig.controller->send({"/docs/a.pdf"});
    auto* window = rig.controller->sendPanel().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Send to Android");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Covers both ways a button can be absent: not created at all, or created and hidden.
    const auto shown = [&](const char* name) {
        auto* item = findNamed(window, name);
        return item && item->isVisible();
    };
    // No status has come yet, so the panel is still preparing: it can be closed with Done, but
    // there is nothing to cancel.
    EXPECT_TRUE(shown("sendDoneButton"));
    EXPECT_FALSE(shown("sendCancelButton"));
    // A copy, taken now because Try Again replaces the controller's offer, and the checks below
    // compare against the old id.
    const auto id = rig.controller->sendOffer()->id;
    rig.update(id, Phase::waitingForScan, QuickShareDirection::outgoing);
    ASSERT_TRUE(waitFor([&] { return shown("sendCancelButton") && shown("qrOffer"); }));
    EXPECT_FALSE(shown("sendDoneButton"));
    rig.update(id, Phase::declined, QuickShareDirection::outgoing);
    ASSERT_TRUE(waitFor([&] { return shown("sendTryAgainButton") && shown("sendDoneButton"); }));
    // Try Again starts a new offer for the same files (the finished one is let go).
    QMetaObject::invokeMethod(findNamed(window, "sendTryAgainButton"), "clicked");
    // One entry from the first send and one from the retry.
    EXPECT_EQ(rig.service->prepared.size(), 2u);
    EXPECT_EQ(rig.service->cancelled, std::vector<Uuid>{id});
    EXPECT_NE(rig.controller->sendOffer()->id, id);
    // Escape while it runs closes the panel at once and withdraws the offer.
    rig.update(rig.controller->sendOffer()->id, Phase::transferring, QuickShareDirection::outgoing);
    ASSERT_TRUE(waitFor([&] { return shown("sendCancelButton"); }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(rig.controller->sendPanel().isShown());
    // Try Again withdrew the first offer and Escape the second. This differs from the incoming
    // panel, where Escape leaves the transfer running.
    EXPECT_EQ(rig.service->cancelled.size(), 2u);
}

// The pictures: each view over a controller put into the state by hand.
class QuickShareSnapshots : public ::testing::Test {
protected:
    // Lets the engine find the Tidewick modules that the pages written by render import.
    void SetUp() override { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    // Wraps the body in a small QML page, writes it to the scratch folder and renders it in light
    // and dark. The page's environment is null at first, so the colour falls back to white until
    // one is set, and the brand's accents are filled in at that moment.
    void render(const std::string& name, const std::string& body, QSizeF size) {
        // Set before the page is loaded, because the bodies refer to the controller by this name.
        engine_.rootContext()->setContextProperty(QStringLiteral("qsController"), rig_.controller.get());
        const fs::path file = work_.path() / (name + ".qml");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the renderer opens it.
        std::ofstream(file) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << "Rectangle { property QuillionEnvironment environment\n"
                            << "  color: environment ? DiruzizPalette.paperFill(environment) : 'white'\n"
                            << "  onEnvironmentChanged: if (environment) { environment.accentLight = Brand.accentLight;"
                            << "    environment.accentDark = Brand.accentDark }\n"
                            << body << " }\n";
        // Relative to the working directory, so the place the tests are started from decides where
        // the pictures go.
        const fs::path folder = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine_, QUrl::fromLocalFile(QString::fromStdString(file.string())), size,
                                     name, folder);
        const QImage light(QString::fromStdString((folder / (name + "-light.png")).string()));
        // Checks only that the light picture can be read; how it looks is not compared. A failure
        // here leaves render, but the calling test goes on to its next picture.
        ASSERT_FALSE(light.isNull()) << name;
    }
    void incoming(const std::string& name) {
        render(name,
               "QuickShareIncomingPanelView { controller: qsController; environment: parent.environment }",
               QSizeF(408, 470));
    }
    void send(const std::string& name) {
        render(name, "QuickShareSendView { controller: qsController; environment: parent.environment }",
               QSizeF(360, 380));
    }

    // Comes before the rig so that the controller, known to the engine's context by address, is
    // destroyed first. The controller itself is given no engine here; the pictures come from
    // render, not from its own panels.
    QQmlEngine engine_;
    QuickShareRig rig_;
    tidewick::testing::ScratchFolder work_{"quickshare-shots"};
};

TEST_F(QuickShareSnapshots, IncomingPanel) {
    auto first = rig_.offer(nullptr, "Pixel 9 Pro");
    incoming("qs-incoming-one");
    rig_.offer(nullptr, "Galaxy Tab", 6, 1);
    incoming("qs-incoming-two");
    rig_.controller->acceptRequest(QuickShareRig::id(first));
    // With the first offer accepted, the tablet's is at the front. Declining it empties the queue,
    // so the next picture shows the progress card and not a request.
    rig_.controller->declineRequest(QuickShareRig::id(rig_.controller->requests().front()));
    auto status = rig_.status(first->id, Phase::transferring);
    // The rig's helper names the peer "Pixel", so the name is set again to match the sender of the
    // offer.
    status.peerName = "Pixel 9 Pro";
    // 3.4 of 8 million bytes, so the bar stands at 42.5 percent.
    status.completedBytes = 3'400'000;
    status.totalBytes = 8'000'000;
    status.currentFileName = "IMG_20261217_094512.jpg";
    rig_.service->callbacks.onUpdate(status);
    incoming("qs-incoming-progress");
    status.phase = QuickShareTransferPhase::of(Phase::completed);
    status.completedBytes = status.totalBytes;
    status.savedFiles = {"/tmp/a.jpg"};
    // Both texts have content, because a received text without any is left out of the list.
    status.receivedTexts = {{7, "Link", QuickShareText::Kind::url, 5, "https://example.org/recipes/bread"},
                            {8, "Text", QuickShareText::Kind::text, 5, "Meet at the station at six."}};
    rig_.service->callbacks.onUpdate(status);
    incoming("qs-incoming-done");
}

TEST_F(QuickShareSnapshots, SendView) {
    rig_.controller->send({"/docs/report.pdf", "/docs/photo.jpg"});
    // Taken before any status is sent, which is what gives the preparing screen.
    send("qs-send-preparing");
    const auto id = rig_.controller->sendOffer()->id;
    // This one status is edited from phase to phase, so values set early, such as the file count
    // and the total, carry over into the later pictures.
    auto status = rig_.status(id, Phase::waitingForScan, QuickShareDirection::outgoing);
    // No phone is known until one has scanned the code.
    status.peerName.clear();
    status.fileCount = 2;
    status.totalBytes = 2'450'000;
    rig_.service->callbacks.onUpdate(status);
    send("qs-send-qr");
    status.phase = QuickShareTransferPhase::of(Phase::awaitingAcceptance);
    status.peerName = "Pixel 9";
    status.pin = "5093";
    rig_.service->callbacks.onUpdate(status);
    send("qs-send-pin");
    status.phase = QuickShareTransferPhase::of(Phase::transferring);
    // 1,000,000 of the 2,450,000 bytes set earlier, about 41 percent.
    status.completedBytes = 1'000'000;
    status.currentFileName = "report.pdf";
    rig_.service->callbacks.onUpdate(status);
    send("qs-send-transferring");
    // Built with failed() and not of(), so that the phase carries the error whose sentence the
    // card shows.
    status.phase = QuickShareTransferPhase::failed(QuickShareError::connectionLost());
    rig_.service->callbacks.onUpdate(status);
    send("qs-send-failed");
    // Must be set before tryAgain, which prepares the same files again and now meets the thrown
    // error. The picture shows a failed preparation, as opposed to the failed transfer before it.
    rig_.service->failPrepare = QuickShareError::readFailed("report.pdf");
    rig_.controller->tryAgain();
    send("qs-send-error");
}

TEST_F(QuickShareSnapshots, SettingsSection) {
    using Kind = QuickShareService::AdvertisingState::Kind;
    const std::string section =
        "QuickShareSettingsSection { x: 20; y: 20; width: 480; controller: qsController; "
        "environment: parent.environment }";
    rig_.service->callbacks.onAdvertisingStateChange({Kind::on, std::nullopt});
    render("qs-settings-on", section, QSizeF(520, 110));
    // The error's text ends up in the footer, which this picture shows in its failure form.
    rig_.service->callbacks.onAdvertisingStateChange(
        {Kind::failed, QuickShareError::advertisingFailed("The Avahi daemon is not running.")});
    render("qs-settings-failed", section, QSizeF(520, 110));
    // The service fake reports no new state when it is stopped, so the failed state was the last
    // one sent; with the switch off the footer has to disappear all the same.
    rig_.controller->setEnabled(false);
    render("qs-settings-off", section, QSizeF(520, 110));
}

}  // namespace
}  // namespace tidewick::app
