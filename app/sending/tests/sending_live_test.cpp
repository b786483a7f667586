// The sending interface on a real X display (Xvfb) with two more live engines in a private
// network namespace: files copied as a file manager copies them, a picture and a long text are
// pasted with Ctrl+V into the tray, sent with Return to both devices, and arrive whole; files
// that cannot be sent are reported and nothing goes by half.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <sys/stat.h>

#include <fstream>

#include "app/core/tests/lan_engine.h"
#include "app/mainwindow/tests/live_model_fixture.h"
#include "app/sending/paste_monitor.h"
#include "app/sending/send_picker.h"
#include "app/sending/send_tray.h"
#include "app/sending/send_tray_bar.h"
#include "app/sending/tests/sending_test_support.h"
#include "kit/common/tests/command_output.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/trust/identity_store.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

std::string liveSha(const fs::path& file) {
    return tidewick::testing::commandOutput("sha256sum '" + file.string() + "'").substr(0, 64);
}

void liveFile(const fs::path& file, std::size_t size, char seed) {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(seed + i * 31 % 251));
}

// The files the engine saved in `inbox`, by name; not its hidden records of them.
std::map<std::string, fs::path> received(const fs::path& inbox) {
    std::map<std::string, fs::path> files;
    std::error_code e;
    if (!fs::exists(inbox, e))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(inbox))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
            files[entry.path().filename().string()] = entry.path();
    return files;
}

struct LiveSending : testing::LiveModelFixture {
    std::shared_ptr<testing::RecordingAlerts> alerts = std::make_shared<testing::RecordingAlerts>();

    LiveSending() : LiveModelFixture(53617) { installAlertSink(alerts); }
    ~LiveSending() { installAlertSink(nullptr); }
};

void putOnClipboard(QMimeData* data) {
    QGuiApplication::clipboard()->setMimeData(data);
    testing::processEventsUntil([] { return QGuiApplication::clipboard()->mimeData() != nullptr; });
}

TEST(SendingLive, OnARealDisplay) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs on an X display (app_sending_live_xvfb)";
    LiveSending f;
    if (!f.lan.ready() || !tidewick::testing::haveTool("sha256sum"))
        GTEST_SKIP() << "needs root, `ip netns` and sha256sum: " << f.lan.error();
    tidewick::testing::ScratchFolder otterFolder("send-otter"), heronFolder("send-heron");
    app::testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "MacBook");
    app::testing::LanEngine heron(f.lan, heronFolder.path(), f.port + 2, "Heron", "Ubuntu");

    AppModel model(f.environment());
    model.setDiscoveryIntroduced(true);
    model.start();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return model.status().server == EngineStatus::Server::listening(f.port); }));
    for (int port : {f.port + 1, f.port + 2}) {
        std::optional<QString> added;
        model.addPeer("127.0.0.1:" + std::to_string(port),
                      [&](std::exception_ptr error, const Peer&) {
                          added = error ? errorMessage(error) : "";
                      });
        ASSERT_TRUE(testing::processEventsUntil([&] { return added.has_value(); }));
        ASSERT_EQ(*added, "");
    }
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.peers().size() == 2; }));

    // The tray bar in a window of its own, with the paste monitor on it.
    auto& tray = SendTray::shared();
    tray.clear();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.rootContext()->setContextProperty(QStringLiteral("liveModel"), &model);
    QQmlComponent component(view.engine());
    component.setData(
        "import QtQuick\nimport Tidewick.App\nItem { width: 760; height: 120; focus: true;"
        " SendTrayBar { objectName: \"bar\"; width: 760; appModel: liveModel } }\n",
        QUrl(QStringLiteral("qrc:/qt/qml/Tidewick/App/SendLiveScene.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create(view.rootContext()));
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    root->setParentItem(view.contentItem());
    view.resize(760, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    root->forceActiveFocus();
    const auto outbox = f.folder.path() / "outbox";
    PasteMonitor::Options options;
    options.clipboard = [] { return QGuiApplication::clipboard()->mimeData(); };
    options.outbox = [outbox] { return outbox; };
    PasteMonitor monitor(view, model, tray, options);
    auto* bar = root->findChild<QObject*>(QStringLiteral("bar"));
    ASSERT_NE(bar, nullptr);

    auto chooseBoth = [&] {
        for (const auto& peer : model.peers())
            tray.toggleRecipient(peer.fingerprint);
    };
    auto pasteAndSend = [&] {
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        EXPECT_FALSE(tray.isEmpty());
        chooseBoth();
        QTest::keyClick(&view, Qt::Key_Return);
        EXPECT_TRUE(tray.isEmpty());
    };

    // Files copied in a file manager: both clipboard forms.
    const auto one = f.folder.path() / "report one.pdf", two = f.folder.path() / "photo.jpg";
    liveFile(one, 3 << 20, 'a');
    liveFile(two, 200'000, 'q');
    auto* copied = new QMimeData;
    copied->setUrls({QUrl::fromLocalFile(QString::fromStdString(one.string())),
                     QUrl::fromLocalFile(QString::fromStdString(two.string()))});
    copied->setData(
        QStringLiteral("x-special/gnome-copied-files"),
        "copy\n" + QUrl::fromLocalFile(QString::fromStdString(one.string())).toEncoded() + "\n" +
            QUrl::fromLocalFile(QString::fromStdString(two.string())).toEncoded());
    putOnClipboard(copied);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_FALSE(tray.isEmpty());
    EXPECT_EQ(tray.content()->files, (std::vector<fs::path>{one, two}));
    // The bar moves in with its spring.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->property("visible").toBool(); }, 5000));
    chooseBoth();
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(tray.isEmpty());
    auto finished = [](app::testing::LanEngine& engine, std::size_t count) {
        return testing::processEventsUntil(
            [&] {
                const auto transfers = engine.transfers();
                return transfers.size() == count &&
                       std::none_of(transfers.begin(), transfers.end(),
                                    [](const auto& t) { return t.state.isActive(); });
            },
            90);
    };
    for (auto* engine : {&otter, &heron})
        ASSERT_TRUE(finished(*engine, 1));
    for (auto* engine : {&otter, &heron}) {
        auto files = received(engine->inbox);
        EXPECT_EQ(liveSha(files["report one.pdf"]), liveSha(one));
        EXPECT_EQ(liveSha(files["photo.jpg"]), liveSha(two));
    }

    // A picture without a file: written as a PNG of its own, then sent.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(224, 68, 42));
    auto* image = new QMimeData;
    image->setImageData(picture);
    putOnClipboard(image);
    pasteAndSend();
    std::error_code e;
    ASSERT_TRUE(fs::exists(outbox, e));
    const auto written = fs::directory_iterator(outbox)->path();
    const auto png = fs::directory_iterator(written)->path();
    EXPECT_TRUE(png.filename().string().starts_with("Pasted Image "));
    for (auto* engine : {&otter, &heron}) {
        ASSERT_TRUE(finished(*engine, 2));
        EXPECT_EQ(liveSha(received(engine->inbox)[png.filename().string()]), liveSha(png));
    }

    // A text of exactly 65,536 bytes arrives as a text, not as a file.
    const std::string text(65'536, 't');
    auto* words = new QMimeData;
    words->setText(QString::fromStdString(text));
    putOnClipboard(words);
    pasteAndSend();
    for (auto* engine : {&otter, &heron}) {
        ASSERT_TRUE(testing::processEventsUntil(
            [&] {
                for (const auto& t : engine->transfers())
                    if (t.text == text && !t.state.isActive())
                        return true;
                return false;
            },
            60));
        EXPECT_EQ(received(engine->inbox).size(), 3u);
    }

    // A file that vanished after the paste and a FIFO: each device's alert says so, and the other
    // file of the paste is not sent alone.
    const auto vanishing = f.folder.path() / "vanishing.txt", fine = f.folder.path() / "fine.txt";
    liveFile(vanishing, 10, 'v');
    liveFile(fine, 10, 'f');
    const auto fifo = f.folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& bad : {vanishing, fifo}) {
        auto* list = new QMimeData;
        list->setUrls({QUrl::fromLocalFile(QString::fromStdString(fine.string())),
                       QUrl::fromLocalFile(QString::fromStdString(bad.string()))});
        putOnClipboard(list);
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        fs::remove(vanishing, e);
        chooseBoth();
        f.desktop->alerts.clear();
        QTest::keyClick(&view, Qt::Key_Return);
        ASSERT_TRUE(testing::processEventsUntil([&] { return f.desktop->alerts.size() == 2; }, 30));
        const auto name = bad.filename().string();
        for (const auto& alert : f.desktop->alerts)
            EXPECT_TRUE(alert.ends_with("| Couldn't read \u201C" + name + "\u201D.")) << alert;
    }
    for (auto* engine : {&otter, &heron})
        EXPECT_EQ(received(engine->inbox).count("fine.txt"), 0u);

    tray.clear();
    delete root;
}

// Copies staged for a picker's send are what Retry sends again: a send with a failed file keeps
// them, and they go once the retry has sent everything.
TEST(SendingLive, PickerKeepsStagedCopiesForRetry) {
    // One file after the other, so that the later one can be taken away while the first moves.
    testing::LiveModelFixture f(53617, [](TransferEngine::Configuration& configuration) {
        configuration.uploadConcurrency = 1;
    });
    if (!f.lan.ready())
        GTEST_SKIP() << "needs root and `ip netns`: " << f.lan.error();
    tidewick::testing::ScratchFolder otterFolder("picker-otter");
    app::testing::LanEngine otter(f.lan, otterFolder.path(), f.port + 1, "Otter", "MacBook");
    AppModel model(f.environment());
    ASSERT_NO_FATAL_FAILURE(testing::startWithPeer(model, f, f.port + 1));
    ASSERT_TRUE(testing::processEventsUntil([&] { return model.peers().size() == 1; }));

    // A hand-off's staged copies, as the hand-off inbox leaves them for the picker.
    const auto staging = f.folder.path() / "staging";
    fs::create_directories(staging);
    const auto big = staging / "chart.bin", note = staging / "note.txt";
    testing::writeScratchBytes(big, 64 << 20, 3);
    testing::writeScratchBytes(note, 4000, 4);
    const auto noteSha = liveSha(note);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    SendPickerPanels pickers(engine, model, engineDelivery(model));
    SendPickerRequest request;
    request.files = {big, note};
    request.source = SendPickerRequest::Source::handoff;
    pickers.present(request, staging);
    ASSERT_NE(pickers.view(), nullptr);
    pickers.view()->sendToFirst(QString::fromStdString(model.peers().front().fingerprint));

    std::optional<Uuid> id;
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            for (const auto& transfer : model.transfers())
                if (transfer.files.size() == 2 &&
                    transfer.files[0].state.kind == TransferFileState::Kind::transferring)
                    id = transfer.id;
            return id.has_value();
        },
        60));
    const auto away = f.folder.path() / "note.away";
    fs::rename(note, away);
    const auto state = [&] {
        for (const auto& transfer : model.transfers())
            if (transfer.id == *id)
                return transfer.state.kind;
        return TransferState::Kind::cancelled;
    };
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return state() == TransferState::Kind::finishedWithErrors; }, 120));
    // Some turns of the loop for a clean-up that would come now.
    testing::processEventsUntil([] { return false; }, 1);
    ASSERT_TRUE(fs::exists(big)) << "the staged copies went with a file still to retry";

    fs::rename(away, note);
    model.retryFailed(*id);
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return state() == TransferState::Kind::finished; }, 120));
    const auto arrived = received(otterFolder.path());
    ASSERT_EQ(arrived.count("note.txt"), 1u);
    EXPECT_EQ(liveSha(arrived.at("note.txt")), noteSha);
    // Sent in full: the copies go.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !fs::exists(staging); }));
    model.stopForQuit();
}

}  // namespace
}  // namespace tidewick::app
