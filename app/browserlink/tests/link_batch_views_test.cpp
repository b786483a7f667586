// The receive link's sheet with a batch a browser offers: the row's Accept accepts it (and its
// Decline declines another), and while the accepted batch is being received the sheet asks
// before it closes.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include "app/browserlink/tests/link_test_support.h"
#include "kit/browserlink/tests/scripted_connection.h"
#include "kit/common/json.h"

namespace tidewick::app {
namespace {

using browserlink_test::ScriptedConnection;
using BatchKind = BrowserLinkUploadBatch::State::Kind;

// Plays the browser's side by feeding HTTP text to the controller's engine, and finds list rows by
// batch ID, so the test can click in the sheet and check the outcome in the controller.
class LinkBatchViews : public testing::LinkControllerTest {
protected:
    // A browser at `address` offers one file of 4 bytes; the batch's ID (empty when none was
    // made). A browser has one open batch at a time.
    std::string offer(BrowserLinkController& controller, const std::string& fileID,
                      const std::string& address) {
        const auto engine = controller.engine();
        // For "kept" the body is {"files":[{"id":"kept","name":"kept.txt","size":4}]}.
        const std::string body =
            Json{{"files", Json::array({{{"id", fileID}, {"name", fileID + ".txt"}, {"size", 4}}})}}
                .dump();
        std::string pin;
        // The pin is read from the controller's own options, so the request carries the right one
        // whenever the link has a pin.
        if (controller.options().pin)
            pin = "X-Tidewick-Pin: " + *controller.options().pin + "\r\n";
        auto connection = std::make_shared<ScriptedConnection>(queue, address);
        engine->accept(connection);
        // Lets the engine finish taking the connection before any bytes arrive on it.
        queue->runUntilIdle();
        // Content-Length has to equal the body's byte count, since that is how the server knows
        // where the request ends.
        connection->feed("POST " + engine->path() + "api/upload/prepare HTTP/1.1\r\nHost: h\r\n" +
                         pin + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                         body);
        advance(1);
        const auto answer = browserlink_test::parseSentAnswer(connection->sent);
        // Parsing without exceptions turns an unreadable answer into a value that is no object, so
        // it gives an empty ID just as a missing "requestId" does.
        const auto json = Json::parse(answer.body, nullptr, false);
        return json.is_object() ? json.value("requestId", std::string()) : std::string();
    }
    BatchKind stateOf(const BrowserLinkController& controller, const std::string& id) {
        for (const auto& batch : controller.snapshot().uploads)
            if (batch.id == id)
                return batch.state.kind;
        // Records a failure but lets the test go on; the value returned is none of the states the
        // test expects, so the comparison fails as well.
        ADD_FAILURE() << "no batch " << id;
        return BatchKind::failed;
    }
    // The row of the batch list that shows `id`.
    QQuickItem* rowOf(QQuickItem* list, const std::string& id) {
        // A list view makes its items lazily during layout; without this a row just added to the
        // model might have no item yet.
        QMetaObject::invokeMethod(list, "forceLayout");
        for (int index = 0;; ++index) {
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                      Q_ARG(int, index));
            // No item means the end of the list or a row not made because it is out of view, so
            // the search reaches only rows laid out from the top.
            if (!row)
                return nullptr;
            if (row->property("key").toString().toStdString() == id)
                return row;
        }
    }

    // A fixture member, so it outlives the window the test creates from it.
    QQmlEngine qml;
};

TEST_F(LinkBatchViews, RowButtonsAnswerTheirBatchAndAReceivingBatchHoldsTheSheet) {
    // Declared before the window and so destroyed after it: the sheet's bindings never see a dead
    // controller.
    auto controller = std::make_unique<BrowserLinkController>(BrowserLinkMode::receive,
                                                              std::vector<std::filesystem::path>{});
    controller->activate();
    lastListener().succeed();
    settle();
    // The clicks below prove something only if batches wait for an answer.
    ASSERT_TRUE(controller->options().askFirst);

    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Has to be set before the component is created, because the sheet's binding looks the name up
    // then.
    qml.rootContext()->setContextProperty("sheetController", controller.get());
    QQmlComponent component(&qml);
    // An id is not reachable from C++, so the window exposes the sheet through its `target`
    // property.
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nimport Tidewick.App\n"
        "Window { visible: true; width: 560; height: 1000\n"
        "  readonly property Item target: sheet\n"
        "  ReceiveLinkSheet { id: sheet; controller: sheetController } }\n",
        QUrl(QStringLiteral("qrc:/batch-views.qml")));
    std::unique_ptr<QObject> window(component.create());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    auto* sheet = window->property("target").value<QQuickItem*>();
    auto* list = sheet->findChild<QQuickItem*>(QStringLiteral("batchList"));
    ASSERT_TRUE(list);

    // Two addresses stand for two browsers, so both batches can be open together.
    const auto kept = offer(*controller, "kept", "192.168.1.9");
    const auto refused = offer(*controller, "refused", "192.168.1.10");
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(refused.empty());
    ASSERT_EQ(stateOf(*controller, kept), BatchKind::waiting);
    EXPECT_FALSE(controller->hasActiveTransfers()) << "a batch that waits holds nothing";

    auto* keptRow = rowOf(list, kept);
    ASSERT_TRUE(keptRow);
    // Emits the button's signal directly, which runs its handler without pointer events or window
    // focus.
    QMetaObject::invokeMethod(keptRow->findChild<QQuickItem*>(QStringLiteral("acceptButton")),
                              "clicked");
    // Looked up only after the first click, so no row pointer is kept across a change to the list.
    auto* refusedRow = rowOf(list, refused);
    ASSERT_TRUE(refusedRow);
    QMetaObject::invokeMethod(refusedRow->findChild<QQuickItem*>(QStringLiteral("declineButton")),
                              "clicked");
    advance(1);
    EXPECT_EQ(stateOf(*controller, kept), BatchKind::receiving);
    EXPECT_EQ(stateOf(*controller, refused), BatchKind::declined);

    // The accepted batch is on its way: closing asks first, and nothing ends.
    EXPECT_TRUE(controller->hasActiveTransfers());
    // The signal is declared in QML and has no C++ member to point to, hence the string form.
    QSignalSpy done(sheet, SIGNAL(done()));
    QMetaObject::invokeMethod(sheet, "requestClose");
    EXPECT_TRUE(sheet->property("confirmingClose").toBool());
    EXPECT_EQ(done.count(), 0);
    controller->stop();
}

}  // namespace
}  // namespace tidewick::app
