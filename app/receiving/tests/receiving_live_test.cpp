// The receiving interface over the running application model and a live engine in a private
// network namespace, with a LocalSend sender written in Python: the panel for a real request,
// Accept, Decline, no answer, Save to… through the desktop portal (on a private bus), requests
// in a row, answers from the notification side, a text card, and the media rule on what
// arrives.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>

#include "app/core/notifications.h"
#include "app/core/request_queue.h"
#include "app/core/tests/core_test_support.h"
#include "app/mainwindow/transfer_file_rows.h"
#include "app/mainwindow/transfer_list.h"
#include "app/receiving/incoming_cards.h"
#include "app/receiving/incoming_panel.h"
#include "app/receiving/media_receive.h"
#include "app/tests/portal_test_support.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/test_paths.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using tidewick::testing::ScratchFolder;

// Members are destroyed in reverse order, and the order is chosen by use: the model goes before
// the media controller its hook calls, and both go before the queue, the defaults and the scratch
// folder. Keep this in mind when adding or moving a member.
struct LiveReceiving {
    tidewick::testing::NetnsLan lan{1};
    ScratchFolder folder{"receiving-live"};
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<testing::RecordingDesktop> desktop =
        std::make_shared<testing::RecordingDesktop>();
    std::shared_ptr<RequestQueue> queue = std::make_shared<RequestQueue>();
    std::unique_ptr<MediaReceivePreferences> media;
    std::unique_ptr<MediaReceiveController> controller;
    std::unique_ptr<AppModel> model;
    QQmlEngine engine;
    std::unique_ptr<IncomingPanelHost> panels;
    std::unique_ptr<Notifier> notifier;
    testing::PrivateBus bus;
    std::unique_ptr<testing::FakeFileChooserPortal> portal;
    // A connection can't be made without a name, so this holds an unconnected one until start()
    // replaces it.
    QDBusConnection client{QStringLiteral("none")};
    // Used for the engine's settings, for the wait in listening() and for the sender's command
    // line, which all have to agree.
    int port = 53517;
    // A test may point this elsewhere, but only before start(), which hands it to the model as the
    // save folder.
    fs::path inbox = folder.path() / "Inbox";
    fs::path library = folder.path() / "Pictures" / "Tidewick";
    std::vector<fs::path> trashed;

    ~LiveReceiving() {
        // The panels go first, while the QML engine, the queue and the model they use are still
        // alive and events can still be processed.
        panels.reset();
        // Closed panels go on zero timers, and the scene graph lets go of their images on the
        // next turns of the loop.
        QElapsedTimer settle;
        settle.start();
        // Runs for the full 300 ms, since an idle moment does not prove that the zero timers and
        // image releases are done.
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents leaves deferred deletions alone, so objects waiting in deleteLater have to
        // be deleted explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // To be checked before start(), which needs the network namespace and the private bus.
    bool ready() const {
        return lan.ready() && tidewick::testing::haveTool("python3") &&
               tidewick::testing::haveTool("cmp") && bus.running();
    }

    // Builds everything in order of dependence: settings, media rule, model, portal, panels,
    // notifier. The model is started last, so that every hook is in place before the first request
    // can arrive.
    void start() {
        NetworkConfiguration network;
        network.port = port;
        // Has to be stored before the model is made, because the engine gets its network settings
        // from there.
        defaults->set(defaults_keys::networkConfiguration, Json(network));
        media = std::make_unique<MediaReceivePreferences>(*defaults);
        MediaReceiveController::Options mediaOptions;
        mediaOptions.preferences = media.get();
        mediaOptions.library = std::make_shared<FolderPhotoLibrary>(library);
        mediaOptions.desktop = desktop;
        // Notes the files and then really moves them, so a test can wait for the count and also
        // check that the received copies are gone.
        mediaOptions.trash = [this](const std::vector<fs::path>& files) {
            trashed.insert(trashed.end(), files.begin(), files.end());
            return moveToTrash(files);
        };
        // importInPlace is not set here, unlike in the controller's own tests, so results have to
        // be waited for with the event loop running.
        controller = std::make_unique<MediaReceiveController>(std::move(mediaOptions));

        AppEnvironment env;
        env.defaults = defaults.get();
        env.timers = QtMainTimers::shared();
        env.desktop = desktop;
        env.dockTile = std::make_shared<LauncherEntryTile>();
        env.trust = std::make_shared<TrustedDeviceStore>();
        env.favouritesFile = folder.path() / "favourites.json";
        // Keeps the TLS identity in the scratch folder, so each run makes its own and leaves the
        // user's alone.
        const auto keys = folder.path() / "identity";
        env.makeEngine = [keys](const Executor& executor, const EngineInputs& in) {
            TransferEngine::LiveOptions options;
            // The folder is captured by value because the loader may run after start() has
            // returned.
            options.loadIdentity = [keys] {
                TLSIdentityStore::Options store;
                store.keychainFolders = {keys};
                return TLSIdentityStore::loadOrCreate(store);
            };
            TransferEngine::Configuration configuration;
            configuration.scanDelay = 0.2;
            // Short enough for a test to sit through an unanswered request, but long enough to
            // bring up the panel and answer it. It also keeps the countdown below ten seconds.
            configuration.receiver.decisionTimeout = 8;
            return TransferEngine::live(executor, in.alias, in.settings, in.trust, in.network,
                                        in.deviceID, in.deviceModel, configuration, options);
        };
        // The queue is the meeting point: the model puts requests in, and the panels and the
        // notifier both answer from it.
        env.presenter = queue;
        // The returned files are the ones the media rule did not take, left for the normal action
        // after receiving.
        env.media = [this](const TransferSnapshot& snapshot) {
            return controller->handleFinished(snapshot);
        };
        env.operations = engineTransferOperations();
        env.engineThreads = 1;
        env.makeRuntime = [this](unsigned threads) {
            std::unique_ptr<Runtime> runtime;
            // On Linux a thread inherits the network namespace of the thread that creates it.
            // Making the runtime inside the namespace puts its worker threads there, while the
            // test's main thread stays outside.
            lan.in(0, [&] { runtime = std::make_unique<Runtime>(threads); });
            return runtime;
        };
        model = std::make_unique<AppModel>(std::move(env));
        model->receiving().setSaveFolder(inbox);

        // The portal's file chooser on the test's own bus.
        client = bus.connect(QStringLiteral("receiving-client"));
        // A second connection, so the chooser's request really crosses the bus instead of being
        // answered within one connection.
        auto service = bus.connect(QStringLiteral("receiving-portal"));
        portal = std::make_unique<testing::FakeFileChooserPortal>(service);
        // The object is registered before the service name, so whoever finds the name also finds
        // an object that answers.
        service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                      portal.get());
        service.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));

        // The QML modules are built into the program as resources, and the engine needs this path
        // to find them.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        IncomingPanelHost::Options options;
        options.trustedFingerprints = [this] { return model->trustedFingerprints(); };
        options.chooser = std::make_shared<PortalFileChooser>(client);
        options.copyText = [this](const QString& t) { desktop->copyText(t); };
        // Does nothing, so a link in a card can't open a browser on the machine running the tests.
        options.openUrl = [](const QUrl&) {};
        options.isActive = [] { return true; };
        // No waiting time before the buttons and keys work; panelFor() still waits until the card
        // says it is armed.
        options.armDelay = 0;
        panels = std::make_unique<IncomingPanelHost>(engine, *queue, std::move(options));
        // The queue is destroyed after the model, so its hook holds a guarded pointer that turns
        // null instead of a plain one that would dangle.
        QPointer<AppModel> owner(model.get());
        queue->noteText = [owner](const std::string& t) {
            if (owner)
                owner->noteTextSeenInPrompt(t);
        };
        // The notifier on a bus without a notification service: it keeps the inbox and routes
        // actions, and never defers a request.
        Notifier::Options notifierOptions;
        // A name under which no connection was ever opened gives a disconnected bus.
        notifierOptions.bus = QDBusConnection(QStringLiteral("no-bus"));
        notifierOptions.isActive = [] { return true; };
        notifierOptions.desktop = desktop;
        notifier = std::make_unique<Notifier>(std::move(notifierOptions));
        notifier->start(*model, *queue);

        model->setDiscoveryIntroduced(true);
        model->start();
    }
    // Compares the port as well, so a server that came up on another port does not count as ready.
    bool listening() {
        return testing::processEventsUntil(
            [&] { return model->status().server == EngineStatus::Server::listening(port); });
    }

    // A sender running in the background; its output lines are read when it is done.
    struct Sender {
        fs::path out;
        bool done() const {
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The newline is part of the search, so a marker that is only partly written does not
            // count.
            return text.find("done\n") != std::string::npos;
        }
        // Gives one number for each line before the marker. Error output goes to the same file, so
        // a line that is not a JSON object with a status becomes -1 instead of throwing, and a
        // Python traceback shows up in the comparison.
        std::vector<int> statuses() const {
            std::ifstream in(out);
            std::vector<int> found;
            for (std::string line; std::getline(in, line) && line != "done";) {
                const auto answer = Json::parse(line, nullptr, false);
                found.push_back(answer.is_object() && answer.contains("status")
                                    ? answer["status"].get<int>()
                                    : -1);
            }
            return found;
        }
    };
    // Numbers the plan and output files, so senders running at the same time do not write over
    // each other.
    int sent = 0;
    Sender send(Json plan) {
        const auto name = "plan" + std::to_string(++sent);
        const auto planFile = folder.path() / (name + ".json");
        Sender sender{folder.path() / (name + ".out")};
        // The temporary stream closes here, so the plan is complete before the sender starts to
        // read it.
        std::ofstream(planFile) << plan.dump();
        const auto command = lan.exec(0) + "python3 " + tidewick::testing::sourceDir() +
                             "/kit/receive/tests/localsend_sender.py https " +
                             std::to_string(port) + " " + planFile.string();
        // The ampersand and the redirected streams let runCommand return while the sender is still
        // running. The semicolon before echo writes the marker even when Python fails, so
        // finished() does not have to run into its limit.
        tidewick::testing::runCommand("(" + command + " >" + sender.out.string() +
                                      " 2>&1; echo done >>" + sender.out.string() +
                                      ") </dev/null >/dev/null 2>&1 &");
        return sender;
    }
    // Waits by processing events, because the answers to the sender depend on this thread; a
    // blocking wait would stall both sides.
    bool finished(const Sender& sender) {
        return testing::processEventsUntil([&] { return sender.done(); }, 60);
    }
    // Waits for the card of this sender to be visible, armed and focused all at once. A key sent
    // earlier could go to no window or to a card that does not take answers yet.
    bool panelFor(const std::string& alias) {
        return testing::processEventsUntil([&] {
            auto* card = panels->card();
            return panels->panel() && panels->panel()->isExposed() && card &&
                   card->property("alias").toString().toStdString() == alias &&
                   card->property("armed").toBool() &&
                   QGuiApplication::focusWindow() == panels->panel();
        });
    }
    // Looks an item up by its object name and gives an empty string if there is none. The panel
    // itself must exist, so call panelFor() first.
    QString shown(const char* name) {
        auto* object = panels->panel()->findChild<QObject*>(QString::fromLatin1(name));
        return object ? object->property("text").toString() : QString();
    }
    fs::path write(const std::string& name, int size, int seed) {
        const auto path = folder.path() / "outbox" / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        // The product alone would repeat every 256 bytes; mixing in i >> 7 stretches that to
        // 32,768, so misplaced blocks are more likely to be noticed. For example, i = 200 with
        // seed 7 gives 1400 ^ 1 = 1401, stored as 121. The product of size and seed has to fit in
        // an int.
        for (int i = 0; i < size; ++i)
            out.put(static_cast<char>((i * seed) ^ (i >> 7)));
        return path;
    }
    // True only when both files can be read and are identical. The single quotes allow spaces in a
    // path, but not a quote.
    static bool same(const fs::path& a, const fs::path& b) {
        return tidewick::testing::runCommand("cmp -s '" + a.string() + "' '" + b.string() + "'")
                   .status == 0;
    }
};

// An empty name falls back to the name of the file on disk.
Json offer(const std::string& id, const fs::path& path, const std::string& name = {},
           const std::string& type = "application/octet-stream") {
    return {{"id", id},
            {"name", name.empty() ? path.filename().string() : name},
            {"path", path.string()},
            {"type", type}};
}
// The id has to be one offered in the prepare step of the same plan, since it is what links the
// bytes to the offer.
Json upload(const std::string& id, const fs::path& path) {
    return {{"kind", "upload"}, {"id", id}, {"path", path.string()}};
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would only
// leave the helper and the test would go on.
#define REQUIRE_LIVE(f) \
    if (!(f).ready())   \
    GTEST_SKIP() << "needs root, `ip netns`, python3, cmp and dbus-daemon: " << (f).lan.error()

TEST(ReceivingLive, PanelAnswersRealRequests) {
    LiveReceiving f;
    REQUIRE_LIVE(f);
    f.start();
    ASSERT_TRUE(f.listening()) << f.model->serverStatusText().toStdString();

    // Accept: the panel shows the sender, its device and the files; Return accepts them all.
    const auto photo = f.write("photo.bin", 300'000, 7);
    const auto notes = f.write("notes.txt", 5'000, 3);
    auto accepted =
        f.send({{"steps",
                 {{{"kind", "prepare"},
                   {"files", {offer("f1", photo), offer("f2", notes, "", "text/plain")}}},
                  upload("f1", photo),
                  upload("f2", notes)}}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    // 300,000 and 5,000 bytes make 305,000, shown in decimal units as 305 KB.
    EXPECT_EQ(f.shown("caption").toStdString(), "wants to send you 2 files \u00B7 305 KB");
    EXPECT_EQ(f.panels->card()->property("symbolName").toString().toStdString(), "desktopcomputer");
    EXPECT_EQ(f.panels->card()->property("fileCount").toInt(), 2);
    // The inbox is shared by the whole process, so each part of the test has to bring it back to 0
    // before the next one counts.
    EXPECT_EQ(IncomingInbox::shared().count(), 1);
    QTest::keyClick(f.panels->panel(), Qt::Key_Return);
    ASSERT_TRUE(f.finished(accepted));
    // One answer for the prepare step and one for each of the two uploads.
    EXPECT_EQ(accepted.statuses(), (std::vector<int>{200, 200, 200}));
    EXPECT_TRUE(LiveReceiving::same(photo, f.inbox / "photo.bin"));
    EXPECT_TRUE(LiveReceiving::same(notes, f.inbox / "notes.txt"));
    EXPECT_EQ(IncomingInbox::shared().count(), 0);
    EXPECT_EQ(f.panels->panel(), nullptr);

    // Decline: the sender is refused.
    auto declined = f.send({{"steps", {{{"kind", "prepare"}, {"files", {offer("f1", photo)}}}}}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    QTest::keyClick(f.panels->panel(), Qt::Key_Escape);
    ASSERT_TRUE(f.finished(declined));
    EXPECT_EQ(declined.statuses(), std::vector<int>{403});

    // No answer: the countdown runs down, the engine declines and the panel goes.
    auto ignored = f.send({{"steps", {{{"kind", "prepare"}, {"files", {offer("f1", photo)}}}}}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    // With a limit of 8 seconds the display is always below ten, so this prefix fits whatever
    // second the test happens to read.
    EXPECT_TRUE(f.shown("countdown").startsWith("Declines in 0:0"))
        << f.shown("countdown").toStdString();
    ASSERT_TRUE(f.finished(ignored));
    // The sender can't tell a timeout from a refusal: both end in 403.
    EXPECT_EQ(ignored.statuses(), std::vector<int>{403});
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.panels->panel() == nullptr; }));
    EXPECT_FALSE(f.queue->currentItem());
    EXPECT_EQ(IncomingInbox::shared().count(), 0);

    // Save to…: the portal's folder takes the files.
    const auto chosen = f.folder.path() / "Chosen Folder";
    fs::create_directories(chosen);
    // The portal answers with URIs, not paths, so the folder is converted first; the space in its
    // name is part of the test.
    f.portal->uris = {QUrl::fromLocalFile(QString::fromStdString(chosen.string())).toString()};
    auto saved = f.send(
        {{"steps", {{{"kind", "prepare"}, {"files", {offer("f1", photo)}}}, upload("f1", photo)}}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    QMetaObject::invokeMethod(f.panels->card(), "saveTo");
    ASSERT_TRUE(f.finished(saved));
    EXPECT_EQ(saved.statuses(), (std::vector<int>{200, 200}));
    // Asks the portal for a folder instead of a file.
    EXPECT_EQ(f.portal->options.value(QStringLiteral("directory")), QVariant(true));
    EXPECT_EQ(f.portal->options.value(QStringLiteral("accept_label")), QVariant("Save Here"));
    EXPECT_EQ(f.portal->title.toStdString(), "Choose where to save the files from Python sender.");
    // Looks in the chosen folder, because the inbox already holds a photo.bin from the first part.
    EXPECT_TRUE(LiveReceiving::same(photo, chosen / "photo.bin"));
}

TEST(ReceivingLive, RequestsInARowAndAnswersFromTheNotificationSide) {
    LiveReceiving f;
    REQUIRE_LIVE(f);
    f.start();
    ASSERT_TRUE(f.listening()) << f.model->serverStatusText().toStdString();
    const auto a = f.write("a.bin", 2'000, 5);
    // Each sender has its own fingerprint, so they are separate devices even though they share one
    // alias.
    auto plan = [&](int i) {
        return Json{
            {"fingerprint", "sender-" + std::to_string(i)},
            {"steps", {{{"kind", "prepare"}, {"files", {offer("f1", a)}}}, upload("f1", a)}}};
    };
    // Three senders at once. The receiver runs one session at a time and turns away or holds
    // the others; whatever reaches the application shows one panel at a time, answered here
    // from the notification side (decline), the panel (accept) and the notification (accept).
    std::vector<LiveReceiving::Sender> burst;
    for (int i = 0; i < 3; ++i)
        burst.push_back(f.send(plan(i)));
    // Used in this order. As the decline comes first and at least one request reaches the panel,
    // exactly one sender must end up refused.
    const std::vector<std::string> ways = {"notification decline", "panel accept",
                                           "notification accept"};
    std::size_t answered = 0;
    std::optional<Uuid> shown;
    auto allDone = [&] {
        return std::all_of(burst.begin(), burst.end(), [](auto& s) { return s.done(); });
    };
    // The number of rounds is not fixed: a sender that is turned away never reaches the queue, so
    // the loop also ends once all senders are done.
    while (!allDone() && answered < ways.size()) {
        if (!testing::processEventsUntil([&] { return allDone() || f.queue->current(); }, 60))
            break;
        // The wait above also ends when the last sender finishes, and then there is no current
        // request to answer.
        if (allDone())
            break;
        ASSERT_TRUE(f.panelFor("Python sender"));
        EXPECT_EQ(IncomingInbox::shared().count(), 1);
        // Copied before answering, because the queue drops the item as soon as it is answered.
        const auto id = f.queue->current()->id;
        const auto& way = ways[answered++];
        if (way == "panel accept")
            QTest::keyClick(f.panels->panel(), Qt::Key_Return);
        else
            f.notifier->handleAction(
                QLatin1String(way == "notification decline" ? notification_ids::decline
                                                            : notification_ids::accept),
                id, {});
        // Either way the panel's copy and the inbox entry go together.
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return !f.queue->current() || f.queue->current()->id != id; }));
        // The next request may already have moved up, so one waiting entry is right in that case.
        EXPECT_EQ(IncomingInbox::shared().count(), f.queue->current() ? 1 : 0);
    }
    for (auto& sender : burst)
        ASSERT_TRUE(f.finished(sender));
    int accepted = 0, refused = 0, turnedAway = 0;
    for (const auto& sender : burst) {
        const auto statuses = sender.statuses();
        ASSERT_FALSE(statuses.empty());
        // Counts only when both the prepare step and the upload succeeded.
        accepted += statuses == std::vector<int>{200, 200};
        refused += statuses[0] == 403;
        turnedAway += statuses[0] == 409;
    }
    EXPECT_GE(answered, 1u);
    // The three outcomes begin with 200, 403 and 409 and exclude each other, so a sum of 3 means
    // each sender ended in exactly one of them.
    EXPECT_EQ(accepted + refused + turnedAway, 3);
    EXPECT_EQ(refused, 1) << "the first request was declined from its notification";
    // Each answer given here must have reached exactly one sender; those turned away with 409 had
    // no panel.
    EXPECT_EQ(static_cast<std::size_t>(accepted + refused), answered);
    EXPECT_EQ(f.panels->panel(), nullptr);
    // The burst makes a varying number of panels, so the next part counts from here.
    const int panelsBefore = f.panels->panelsMade();

    // In a row: accepted in the panel (the inbox, and so its notification, drops it), then one
    // accepted from its notification (the panel closes).
    auto second = f.send(plan(4));
    ASSERT_TRUE(f.panelFor("Python sender"));
    EXPECT_EQ(IncomingInbox::shared().count(), 1);
    QTest::keyClick(f.panels->panel(), Qt::Key_Return);
    ASSERT_TRUE(testing::processEventsUntil([&] { return IncomingInbox::shared().count() == 0; }));
    ASSERT_TRUE(f.finished(second));
    EXPECT_EQ(second.statuses(), (std::vector<int>{200, 200}));
    auto third = f.send(plan(5));
    ASSERT_TRUE(f.panelFor("Python sender"));
    // The id is taken from the inbox, as an action on a notification would refer to a waiting
    // entry there.
    f.notifier->handleAction(QLatin1String(notification_ids::accept),
                             IncomingInbox::shared().waiting()[0].id, {});
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.panels->panel() == nullptr; }));
    ASSERT_TRUE(f.finished(third));
    EXPECT_EQ(third.statuses(), (std::vector<int>{200, 200}));
    // One new panel for each of the two requests: none is used again and none is made twice.
    EXPECT_EQ(f.panels->panelsMade(), panelsBefore + 2);
}

TEST(ReceivingLive, TextCardAndMediaRule) {
    LiveReceiving f;
    REQUIRE_LIVE(f);
    f.start();
    ASSERT_TRUE(f.listening()) << f.model->serverStatusText().toStdString();

    // A text whose markup shows literally; Copy accepts it and the sender gets 204.
    const std::string text = "<b>bold</b> <img src=\"http://example.org/x.png\">";
    // The text travels as the preview in the prepare step, so the plan has no upload and the
    // sender gets a single answer.
    auto message = f.send({{"steps",
                            {{{"kind", "prepare"},
                              {"files",
                               {{{"id", "t1"},
                                 {"name", "message.txt"},
                                 {"size", text.size()},
                                 {"type", "text/plain"},
                                 {"preview", text}}}}}}}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    auto* shown = f.panels->panel()->findChild<QObject*>(QStringLiteral("messageText"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("text").toString().toStdString(), text);
    QTest::keyClick(f.panels->panel(), Qt::Key_Return);
    ASSERT_TRUE(f.finished(message));
    EXPECT_EQ(message.statuses(), std::vector<int>{204});
    ASSERT_FALSE(f.desktop->copied.empty());
    EXPECT_EQ(f.desktop->copied.back(), text);

    // Media: the import rule with trash; a JPEG, a Live Photo pair and a movie land in the
    // library, and the received copies go to the trash. The PDF is left.
    f.media->setRule(MediaReceiveRule::importIntoPhotos);
    f.media->setTrashAfterImport(true);
    // These files hold the byte pattern of write(), not real pictures or movies, so here the
    // offered name and type are what make them media.
    const auto jpeg = f.write("beach.jpg", 40'000, 11);
    const auto heic = f.write("IMG_7.HEIC", 30'000, 13);
    const auto mov = f.write("IMG_7.MOV", 90'000, 17);
    const auto mp4 = f.write("clip.mp4", 120'000, 19);
    const auto pdf = f.write("paper.pdf", 8'000, 23);
    std::vector<Json> files = {
        offer("1", jpeg, "", "image/jpeg"), offer("2", heic, "", "image/heic"),
        offer("3", mov, "", "video/quicktime"), offer("4", mp4, "", "video/mp4"),
        offer("5", pdf, "", "application/pdf")};
    // Made explicitly as an array, so the loop below can append the uploads to the one prepare
    // step.
    Json steps = Json::array({{{"kind", "prepare"}, {"files", files}}});
    for (const auto& [id, path] : std::vector<std::pair<std::string, fs::path>>{
             {"1", jpeg}, {"2", heic}, {"3", mov}, {"4", mp4}, {"5", pdf}})
        steps.push_back(upload(id, path));
    auto media = f.send({{"steps", steps}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    EXPECT_EQ(f.panels->card()->property("usesScrollArea").toBool(), false);
    QTest::keyClick(f.panels->panel(), Qt::Key_Return);
    ASSERT_TRUE(f.finished(media));
    // The sender is done as soon as its uploads are answered, while the import comes after that,
    // so this has to be waited for. Four files: the JPEG, both halves of the pair and the movie.
    ASSERT_TRUE(testing::processEventsUntil([&] { return f.trashed.size() == 4; }));
    for (const auto& source : {jpeg, heic, mov, mp4}) {
        EXPECT_TRUE(LiveReceiving::same(source, f.library / source.filename())) << source;
        EXPECT_FALSE(fs::exists(f.inbox / source.filename())) << source;
    }
    EXPECT_TRUE(fs::exists(f.inbox / "paper.pdf"));
    EXPECT_TRUE(f.desktop->alerts.empty());
}

// A save folder on a small disk of its own (a tmpfs of 8 MiB in a private mount namespace: the
// test runs itself again inside one) and a plain LocalSend sender's file of 30 MB: the card
// says the disk is full and how much more it needs, and so do the file's row and its text in
// the tree, in the words the card draws.
TEST(ReceivingLive, AFullSaveFolderSaysSoAndHowMuchMoreOnTheCardAndItsFile) {
    // Unset in the normal run, which starts the same test again with the variable naming the small
    // disk; set in that inner run, which does the real work.
    const char* disk = std::getenv("TIDEWICK_SMALL_DISK");
    if (disk == nullptr) {
        if (!tidewick::testing::haveTool("unshare"))
            GTEST_SKIP() << "unshare is not installed";
        ScratchFolder mountPoint("receiving-small-disk");
        // The link leads to the running test program, wherever it was built.
        const auto self = fs::read_symlink("/proc/self/exe");
        // The mount is visible only in the new namespace and disappears with it. Status 77 marks a
        // failed mount, as distinct from a failed test, and exec makes the inner test's own status
        // the one returned here.
        const auto run = tidewick::testing::runCommand(
            "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=8m tmpfs " +
            mountPoint.path().string() +
            " || exit 77; TIDEWICK_SMALL_DISK=" + mountPoint.path().string() + " exec " +
            self.string() + " --gtest_filter=ReceivingLive.AFullSaveFolder*' 2>&1");
        if (run.status == 77)
            GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << run.output;
        EXPECT_EQ(run.status, 0) << run.output;
        // What the card and the tree said, for whoever reads the log.
        for (std::size_t at = run.output.find("shown: "); at != std::string::npos;
             at = run.output.find("shown: ", at + 1))
            std::cout << run.output.substr(at, run.output.find('\n', at) - at + 1);
        // The outer run ends here; the part below belongs to the inner run.
        return;
    }
    LiveReceiving f;
    REQUIRE_LIVE(f);
    // Only the save folder is on the small disk. The scratch folder stays where it was, so there
    // is room for the 30 MB source file.
    f.inbox = fs::path(disk) / "Inbox";
    f.start();
    ASSERT_TRUE(f.listening()) << f.model->serverStatusText().toStdString();
    TransferListModel list;
    list.setDesktop(f.desktop);
    // Connected before the sender starts, so the list follows the transfer from its beginning.
    list.setAppModel(f.model.get());

    // The disk holds 8 MiB, or 8,388,608 bytes, so at least 21,611,392 bytes, about 21.6 MB, have
    // no room.
    const auto big = f.write("survey.bin", 30'000'000, 7);
    auto sender = f.send(
        {{"steps", {{{"kind", "prepare"}, {"files", {offer("1", big)}}}, upload("1", big)}}});
    ASSERT_TRUE(f.panelFor("Python sender"));
    QTest::keyClick(f.panels->panel(), Qt::Key_Return);
    ASSERT_TRUE(f.finished(sender));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            // The row must exist and have stopped being active; before that the card would still
            // show progress instead of the final failure.
            const auto rows = list.rows();
            return !rows.empty() && !rows.front().active;
        },
        60));
    const auto card = list.rows().front();
    // The amount is left open because it depends on how much of the disk is already taken.
    const std::regex full("No space left in the save folder: it needs [0-9.]+ MB more");
    EXPECT_EQ(card.status.toStdString(), "0 of 1 received \u00B7 1 failed");
    EXPECT_TRUE(std::regex_match(card.failure.toStdString(), full)) << card.failure.toStdString();
    // The spoken form uses commas where the status draws a dot, and ends with the same failure
    // text.
    EXPECT_EQ(card.description, QStringLiteral("0 of 1 received, 1 failed, ") + card.failure);
    const auto& transfer = *f.model->transfers().begin();
    ASSERT_EQ(transfer.files.size(), 1u);
    // Built from the file itself, not from the card, so the equal wording below shows that both
    // describe the failure in the same way.
    const auto row = fileRowData(transfer.files.front());
    EXPECT_EQ(row.value("failure").toString(), card.failure);
    EXPECT_EQ(row.value("accessibleName").toString(),
              QStringLiteral("survey.bin, 30 MB, failed: ") + card.failure);
    // The outer run searches the output for the word at the start of these lines and copies up to
    // the line's end, so each message has to keep that start and stay on one line.
    std::cout << "shown: card \"" << card.status.toStdString() << "\" / \""
              << card.failure.toStdString() << "\"\n"
              << "shown: tree \"" << row.value("accessibleName").toString().toStdString() << "\"\n";
}

}  // namespace
}  // namespace tidewick::app
