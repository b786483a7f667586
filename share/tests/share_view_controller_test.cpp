// The program's controller: its window, the role its identity gives, the model started and
// stopped with the window, and the exit status of each ending.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include "share/share_view_controller.h"
#include "share/tests/share_test_support.h"

namespace tidewick::app {
namespace {

using Kind = ShareAttachment::Kind;

// Runs a real controller and its window on the fixture's state and records each status passed to
// onEnd, so a test sees both which status came and how often. Showing the window starts the
// model's refreshing; a send, a cancel or closing the window then ends it. The list of statuses
// belongs to the fixture and outlives each controller, so a loop that builds several clears it
// first.
class ShareControllerTest : public ShareSheetFixture {
protected:
    ShareControllerTest() { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    std::unique_ptr<ShareViewController> make(const std::optional<std::string>& identifier) {
        auto controller = std::make_unique<ShareViewController>(
            std::vector<ShareAttachment>{{Kind::path, write(documents() / "a.txt")}}, identifier,
            host());
        // Set before loadView, so that an end reported while loading is recorded too. The callback
        // holds the fixture's pointer, so the controller must not outlive the test body.
        controller->onEnd = [this](int status) { statuses.push_back(status); };
        EXPECT_TRUE(controller->loadView(engine_));
        return controller;
    }
    QQmlEngine engine_;
    std::vector<int> statuses;
};

TEST_F(ShareControllerTest, ShowsTheSheetAndEndsWithTheSendsOutcome) {
    publish({device("AA", "Phone", true)});
    running = true;
    for (const auto& [identifier, source] :
         std::vector<std::pair<std::optional<std::string>, HandoffRequest::Source>>{
             {"app.tidewick.Tidewick.quickaction", HandoffRequest::Source::quickAction},
             {"app.tidewick.Tidewick.share", HandoffRequest::Source::shareExtension},
             {std::nullopt, HandoffRequest::Source::shareExtension}}) {
        statuses.clear();
        auto controller = make(identifier);
        auto* window = controller->window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->size(), QSize(320, 340));
        // Equal minimum and maximum sizes keep the user from resizing the window.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        auto* model = controller->model();
        // Loading the view alone must not start the refreshing; only showing the window does.
        EXPECT_FALSE(model->isRefreshing());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(model->isRefreshing());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model->phase() == ShareSheetModel::Phase::ready; }));
        model->sendTo("AA");
        // Compared without waiting, so sendTo must report its end before it returns.
        EXPECT_EQ(statuses, std::vector<int>{ShareViewController::completedStatus});
        EXPECT_EQ(readRequest(*model)->source, source);
        window->hide();
        EXPECT_FALSE(model->isRefreshing());
        // Ends once.
        model->cancel();
        EXPECT_EQ(statuses, std::vector<int>{ShareViewController::completedStatus});
    }
}

TEST_F(ShareControllerTest, CancelAndClosingTheWindowEndCancelled) {
    for (const bool closing : {false, true}) {
        statuses.clear();
        auto controller = make("app.tidewick.Tidewick.share");
        controller->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        if (closing)
            controller->window()->close();
        else
            controller->model()->cancel();
        EXPECT_EQ(statuses, std::vector<int>{ShareViewController::cancelledStatus});
        // The line above would pass with any value of the constant; this one pins the number
        // itself.
        EXPECT_EQ(ShareViewController::cancelledStatus, 125);
    }
}

}  // namespace
}  // namespace tidewick::app
