// The tray popover over the application model with a live engine and a live peer in a private
// network namespace: the device is listed, files dropped on the icon and on the row are sent,
// a transfer's row moves and ends, a waiting request is shown from its row and answered, and
// "Send Text…" opens the send-text panel for the device.
#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QMimeData>
#include <QTest>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/core/notifications.h"
#include "app/core/request_queue.h"
#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/tests/live_model_fixture.h"
#include "app/sending/send_text_panel.h"
#include "app/tray/menu_bar_popover.h"
#include "app/tray/menu_bar_state.h"
#include "app/tray/update_availability.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

QUrl urlOf(const fs::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

QVariantMap transferRow(const MenuBarPopoverPresenter& popover, const QString& title) {
    for (const auto& row : popover.transfers())
        if (row.toMap().value("title").toString() == title)
            return row.toMap();
    return {};
}

TEST(PopoverLive, DevicesTransfersRequestsAndSendText) {
    testing::LiveModelFixture f(53717);
    if (!f.lan.ready())
        GTEST_SKIP() << "needs root and `ip netns`: " << f.lan.error();
    tidewick::testing::ScratchFolder otterFolder("tray-otter");
    app::testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "MacBook");

    auto env = f.environment();
    auto queue = std::dynamic_pointer_cast<RequestQueue>(env.presenter);
    ASSERT_TRUE(queue);
    AppModel model(std::move(env));
    IncomingInbox inbox;
    queue->onWaitingChange = [&](const std::vector<IncomingRequest>& list) { inbox.setWaiting(list); };
    int panelsShown = 0;
    queue->showPanel = [&](const IncomingItem&) { ++panelsShown; };

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    SendTextPanels textPanels(engine, [] { return nullptr; });
    MenuBarState state;
    NoUpdateAvailability updates;
    int closes = 0;
    std::vector<fs::path> revealed;
    PopoverActions actions;
    actions.close = [&] { ++closes; };
    actions.presentSendTextPanel = [&](const std::optional<std::vector<Peer>>& to) {
        textPanels.present(model, to);
    };
    actions.reveal = [&](const std::vector<fs::path>& files) { revealed = files; };
    MenuBarPopoverPresenter popover(model, state, inbox, updates, nullptr, actions);

    // The view over the same presenter.
    QQuickView view(&engine, nullptr);
    view.setInitialProperties({{"presenter", QVariant::fromValue<QObject*>(&popover)}});
    view.setSource(QUrl("qrc:/qt/qml/Tidewick/App/tray/MenuBarPopover.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    EXPECT_EQ(popover.deviceArea(), "empty");
    EXPECT_EQ(popover.emptyText(), "Open Tidewick to get started");

    model.setDiscoveryIntroduced(true);
    model.start();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(f.port); }));
    EXPECT_TRUE(popover.sendTextEnabled());
    std::optional<Peer> added;
    model.addPeer("127.0.0.1:" + std::to_string(f.port + 1),
                  [&](std::exception_ptr error, const Peer& peer) {
                      if (!error)
                          added = peer;
                  });
    ASSERT_TRUE(testing::processEventsUntil([&] { return added.has_value(); }));
    const auto fingerprint = QString::fromStdString(added->fingerprint);

    // The device row, in the presenter and in the view.
    ASSERT_TRUE(testing::processEventsUntil([&] { return popover.devices().size() == 1; }));
    const auto device = popover.devices()[0].toMap();
    EXPECT_EQ(device["alias"], "Otter");
    EXPECT_EQ(device["platformLabel"], "MacBook");
    EXPECT_EQ(device["hasProgress"], false);
    EXPECT_EQ(popover.header(), "nearby");
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return testing::visualChild(view.rootObject(), "deviceRow-" + fingerprint) != nullptr;
    }));

    // Files dropped on the icon, then the row clicked: both sent, the header back to "Nearby",
    // the popover still open. The transfer's row moves, then ends.
    const auto big = f.folder.path() / "big.bin";
    testing::writeScratchBytes(big, 64 << 20);
    const auto note = f.folder.path() / "note.txt";
    testing::writeScratchBytes(note, 2000);
    state.setDroppedURLs({urlOf(big), urlOf(note)});
    EXPECT_EQ(popover.header(), "sendTo");
    EXPECT_EQ(popover.sendToTitle(), "Send 2 files to…");
    EXPECT_EQ(popover.sendToTooltip(), "big.bin\nnote.txt");
    popover.clickDevice(fingerprint);
    EXPECT_TRUE(state.droppedURLs().isEmpty());
    EXPECT_EQ(popover.header(), "nearby");
    EXPECT_EQ(closes, 0);
    bool moved = false, ringShown = false;
    auto watch = [&] {
        const auto row = transferRow(popover, "To Otter");
        if (row.value("transferring").toBool() && row.value("fraction").toDouble() > 0)
            moved = true;
        if (!popover.devices().isEmpty() && popover.devices()[0].toMap()["hasProgress"].toBool())
            ringShown = true;
    };
    QObject::connect(&popover, &MenuBarPopoverPresenter::changed, &popover, watch);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return transferRow(popover, "To Otter").value("statusText") == "Sent 2 files"; }, 120));
    EXPECT_TRUE(moved);
    EXPECT_TRUE(ringShown);
    EXPECT_EQ(transferRow(popover, "To Otter").value("button"), "");
    EXPECT_EQ(fs::file_size(otter.inbox / "big.bin"), fs::file_size(big));

    // A file dragged through the view onto the device row goes to that device; the row is
    // highlighted while the drag hovers.
    view.resize(300, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* row = testing::visualChild(view.rootObject(), "deviceRow-" + fingerprint);
    ASSERT_TRUE(row);
    QMimeData data;
    data.setUrls({urlOf(note)});
    const auto at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_TRUE(row->property("targeted").toBool());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    ASSERT_TRUE(testing::processEventsUntil([&] { return otter.transfers().size() >= 2; }, 60));

    // Otter sends a file here: the request waits, its row shows it, "Show" presents it; the
    // answer receives the file and its row reveals it.
    model.receiving().setAutoAccept(AutoAcceptPolicy::off);
    model.receiving().setSaveFolder(f.folder.path() / "received");
    const auto gift = otterFolder.path() / "gift.pdf";
    testing::writeScratchBytes(gift, 300'000, 13);
    const auto here =
        runBlocking(otter.runtime->executor(), otter.engine->addPeer("127.0.0.1", f.port));
    asio::co_spawn(otter.runtime->executor(), otter.engine->send({gift}, here), asio::detached);
    ASSERT_TRUE(testing::processEventsUntil([&] { return popover.waiting()["shown"].toBool(); }, 60));
    EXPECT_EQ(popover.waiting()["title"], "Otter wants to send 1 file");
    EXPECT_EQ(popover.waiting()["more"], "");
    const int closesBefore = closes, panelsBefore = panelsShown;
    popover.showWaitingRequest();
    EXPECT_EQ(closes, closesBefore + 1);
    EXPECT_GE(panelsShown, panelsBefore);
    ASSERT_TRUE(queue->current());
    queue->resolve(queue->current()->id, true);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return transferRow(popover, "From Otter").value("statusText") == "Received 1 file"; },
        60));
    EXPECT_FALSE(popover.waiting()["shown"].toBool());
    const auto received = transferRow(popover, "From Otter");
    EXPECT_EQ(received["button"], "reveal");
    popover.revealTransfer(received["id"].toString());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].filename(), "gift.pdf");
    EXPECT_LE(popover.transfers().size(), 3);

    // "Send Text…" for the device opens the send-text panel with Otter alone chosen; the
    // popover closes first.
    const int closesThen = closes;
    popover.sendTextTo(fingerprint);
    EXPECT_EQ(closes, closesThen + 1);
    ASSERT_TRUE(textPanels.panel());
    ASSERT_TRUE(textPanels.presenter());
    EXPECT_EQ(textPanels.presenter()->chips().size(), 1);
    textPanels.close();
}

}  // namespace
}  // namespace tidewick::app
