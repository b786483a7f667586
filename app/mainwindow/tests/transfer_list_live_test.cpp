// The transfer list over the running application model and another live engine on loopback,
// inside a private network namespace: a folder of 300 files sent, a transfer cancelled, a file
// that failed and was retried, a received transfer shown in the file manager, and the ended
// transfers cleared.
#include <gtest/gtest.h>

#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/tests/live_model_fixture.h"
#include "app/mainwindow/transfer_list.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

using testing::writeScratchBytes;

TEST(TransferListLive, FolderCancelRetryRevealAndClear) {
    // Files go one after the other, so that a later one can be taken away while the first
    // one moves.
    testing::LiveModelFixture f(53617, [](TransferEngine::Configuration& configuration) {
        configuration.uploadConcurrency = 1;
    });
    if (!f.lan.ready())
        GTEST_SKIP() << "needs root and `ip netns`: " << f.lan.error();
    tidewick::testing::ScratchFolder otterFolder("list-otter");
    app::testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "Pixel 8");

    AppModel model(f.environment());
    const auto received = f.folder.path() / "Received";
    model.receiving().setSaveFolder(received);
    model.receiving().setAutoAccept(AutoAcceptPolicy::everyone);
    TransferListModel list;
    list.setDesktop(f.desktop);
    list.setAppModel(&model);
    model.setDiscoveryIntroduced(true);
    model.start();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(f.port); }));
    std::optional<Peer> peer;
    model.addPeer("127.0.0.1:" + std::to_string(f.port + 1),
                  [&](std::exception_ptr error, const Peer& added) {
                      ASSERT_FALSE(error) << errorMessage(error).toStdString();
                      peer = added;
                  });
    ASSERT_TRUE(testing::processEventsUntil([&] { return peer.has_value(); }));

    auto rowOf = [&](const Uuid& id) -> std::optional<TransferCardRow> {
        for (const auto& row : list.rows())
            if (row.id == id)
                return row;
        return std::nullopt;
    };
    auto idText = [](const Uuid& id) { return QString::fromStdString(id.toString()); };
    // The newest transfer once the list holds `count` of them.
    auto newest = [&](std::size_t count) {
        EXPECT_TRUE(testing::processEventsUntil([&] { return list.rows().size() >= count; }));
        return list.rows().front().id;
    };
    auto endsWith = [&](const Uuid& id, const QString& status) {
        const bool ended = testing::processEventsUntil(
            [&] {
                auto row = rowOf(id);
                return row && !row->active;
            },
            120);
        EXPECT_TRUE(ended);
        auto row = rowOf(id);
        EXPECT_TRUE(row && row->status == status) << (row ? row->status.toStdString() : "gone");
        return row.value_or(TransferCardRow{});
    };

    // A folder of 300 files: the card counts them and lists every one.
    const auto holiday = f.folder.path() / "Holiday";
    fs::create_directories(holiday / "day two");
    for (int i = 0; i < 300; ++i)
        writeScratchBytes(
            holiday / (i % 2 ? "day two" : "") / ("photo-" + std::to_string(i) + ".jpg"), 2000 + i,
            static_cast<std::uint32_t>(i));
    model.send({holiday}, *peer);
    const auto folderID = newest(1);
    EXPECT_EQ(rowOf(folderID)->title, "To Otter");
    auto row = endsWith(folderID, "Sent 300 files");
    EXPECT_TRUE(row.showsFileList);
    EXPECT_EQ(row.fileCount, 300);
    EXPECT_FALSE(row.showsActions);
    EXPECT_TRUE(list.hasFinished());
    ASSERT_NE(list.files(idText(folderID)), nullptr);
    EXPECT_EQ(list.files(idText(folderID))->rowCount(), 300);
    EXPECT_TRUE(fs::exists(otter.inbox / "Holiday" / "day two" / "photo-299.jpg"));

    // A transfer cancelled while it runs: the card turns from cancel to remove.
    const auto big = f.folder.path() / "big.bin";
    writeScratchBytes(big, 256 << 20, 7);
    model.send({big}, *peer);
    const auto bigID = newest(2);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return rowOf(bigID)->status == "Sending 1 file" && rowOf(bigID)->progress > 0; },
        60));
    EXPECT_TRUE(rowOf(bigID)->showsProgress);
    EXPECT_FALSE(rowOf(bigID)->showsFileList);  // one file while active: no list
    EXPECT_TRUE(rowOf(bigID)->detailFull.contains(" of 268.4 MB"));
    list.cancel(idText(bigID));
    row = endsWith(bigID, "Cancelled");
    EXPECT_FALSE(row.canRetry);  // nothing failed: the file was skipped
    EXPECT_TRUE(row.showsFileList);
    list.remove(idText(bigID));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !rowOf(bigID); }));

    // A file that cannot be read when its turn comes fails; once back, "Retry Failed" sends it.
    const auto first = f.folder.path() / "first.bin";
    const auto late = f.folder.path() / "late.txt";
    const auto away = f.folder.path() / "late.away";
    writeScratchBytes(first, 64 << 20, 9);
    writeScratchBytes(late, 5000, 11);
    model.send({first, late}, *peer);
    const auto retryID = newest(2);
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (const auto& transfer : model.transfers())
            if (transfer.id == retryID && transfer.files.size() == 2 &&
                transfer.files[0].state.kind == TransferFileState::Kind::transferring)
                return true;
        return false;
    }));
    fs::rename(late, away);
    row = endsWith(retryID, "1 of 2 sent \u00B7 1 failed");
    EXPECT_TRUE(row.canRetry);
    EXPECT_TRUE(row.showsActions);
    fs::rename(away, late);
    list.retryFailed(idText(retryID));
    ASSERT_TRUE(testing::processEventsUntil([&] { return rowOf(retryID)->active; }));
    row = endsWith(retryID, "Sent 2 files");
    EXPECT_FALSE(row.canRetry);
    EXPECT_EQ(list.rows().front().id, retryID);  // updates never move a card

    // Otter sends a file here: the card shows the save folder and reveals the written file.
    const auto gift = otterFolder.path() / "gift.pdf";
    writeScratchBytes(gift, 300'000, 13);
    const auto here =
        runBlocking(otter.runtime->executor(), otter.engine->addPeer("127.0.0.1", f.port));
    runBlocking(otter.runtime->executor(), otter.engine->send({gift}, here));
    const auto giftID = newest(3);
    row = endsWith(giftID, "Received 1 file");
    EXPECT_EQ(row.title, "From Otter");
    EXPECT_TRUE(row.incoming);
    EXPECT_TRUE(row.canReveal);
    EXPECT_EQ(fs::path(row.saveFolder.toStdString()), received);
    list.reveal(idText(giftID));
    ASSERT_EQ(f.desktop->revealed.size(), 1u);
    EXPECT_EQ(f.desktop->revealed[0], std::vector<fs::path>{received / "gift.pdf"});
    EXPECT_TRUE(fs::exists(received / "gift.pdf"));

    // "Clear Finished" empties the list of ended transfers, and the bar goes.
    EXPECT_TRUE(list.hasFinished());
    list.clearFinished();
    ASSERT_TRUE(testing::processEventsUntil([&] { return list.rowCount() == 0; }));
    EXPECT_FALSE(list.hasFinished());
}

}  // namespace
}  // namespace tidewick::app
