// The send panel's rules (summary, warning, device area, outcome, progress details, buttons),
// the presenter's screens and actions over a controller on stand-ins, the File menu command,
// and light and dark screenshots of every phase and of the settings section.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <fstream>
#include <set>

#include "app/bluetooth/bluetooth_send_view.h"
#include "app/bluetooth/tests/bluetooth_test_support.h"
#include "design/snapshot.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::ControllerRig;
using Phase = BluetoothTransferPhase::Kind;
using Radio = BluetoothRadioState;
using Tone = BluetoothOutcomeTone;

// Builds a status straight from a phase, so the rule functions can be tested with no controller
// behind them. The total stays at 3,000,000 bytes whatever the names are; counts, refusals and
// speed keep their defaults until a test sets them.
BluetoothTransferStatus statusIn(BluetoothTransferPhase phase, std::vector<std::string> files = {"a.pdf", "b.jpg", "c.txt"}) {
    BluetoothTransferStatus status;
    status.peerName = "Lab Phone";
    status.peerKind = BluetoothPeerKind::phone;
    status.phase = std::move(phase);
    status.fileNames = std::move(files);
    status.totalBytes = 3'000'000;
    return status;
}

TEST(BluetoothSendRules, SummaryAndSizeWarning) {
    // One file is shown by the last part of its path, several by their count. Units are decimal,
    // so 1,500,000 bytes reads as 1.5 MB, and an empty total reads as "Zero KB".
    EXPECT_EQ(bluetoothFilesSummary({"/x/report.pdf"}, 1'500'000).toStdString(), "report.pdf \u00B7 1.5 MB");
    EXPECT_EQ(bluetoothFilesSummary({"/x/a", "/x/b"}, 0).toStdString(), "2 files \u00B7 Zero KB");
    struct Case {
        std::int64_t bytes;
        bool network;
        bool link;
        const char* want;  // empty: no warning
        bool offersLink;
    };
    // The limit itself still passes: 50,000,000 bytes gives no warning, one byte more does. The
    // wording that offers a link needs both the network and the link action; with either one
    // absent the text just says it will take a while.
    const Case cases[] = {
        {50'000'000, true, true, "", false},
        {50'000'001, true, true, "That\u2019s a lot for Bluetooth. A browser link is much faster.", true},
        {50'000'001, false, true, "That\u2019s a lot for Bluetooth; it will take a while.", false},
        {50'000'001, true, false, "That\u2019s a lot for Bluetooth; it will take a while.", false},
    };
    for (const auto& c : cases) {
        const auto warning = bluetoothSizeWarning(c.bytes, c.network, c.link);
        // An absent warning is compared as empty text, so one table column covers both outcomes.
        EXPECT_EQ(warning ? warning->text.toStdString() : "", c.want) << c.bytes;
        EXPECT_EQ(warning && warning->offersLink, c.offersLink) << c.bytes;
    }
}

TEST(BluetoothSendRules, DeviceAreaByRadio) {
    using Kind = BluetoothDeviceArea::Kind;
    using Pane = BluetoothSettingsPane;
    struct Case {
        Radio radio;
        bool devices;
        Kind kind;
        const char* message;
        const char* button;
        Pane pane;
    };
    // The rows for unknown and off pass devices as present on purpose: the radio's state decides
    // first, and the paired devices count once it is on. Where there is no button, the pane is
    // expected to stay at bluetooth.
    const Case cases[] = {
        {Radio::unknown, true, Kind::spinner, "", "", Pane::bluetooth},
        {Radio::on, true, Kind::list, "", "", Pane::bluetooth},
        {Radio::on, false, Kind::message, "Pair an Android phone or a PC with this computer first.", "Open Bluetooth Settings", Pane::bluetooth},
        {Radio::off, true, Kind::message, "Bluetooth is off.", "Open Bluetooth Settings", Pane::bluetooth},
        {Radio::unauthorized, false, Kind::message, "Tidewick isn\u2019t allowed to use Bluetooth.", "Open Privacy Settings", Pane::privacy},
        {Radio::unsupported, false, Kind::message, "This computer doesn\u2019t have Bluetooth.", "", Pane::bluetooth},
    };
    for (const auto& c : cases) {
        const auto area = bluetoothDeviceArea(c.radio, c.devices);
        EXPECT_EQ(area.kind, c.kind) << rawValue(c.radio).toStdString();
        EXPECT_EQ(area.message.toStdString(), c.message);
        EXPECT_EQ(area.buttonTitle.toStdString(), c.button);
        EXPECT_EQ(area.pane, c.pane);
    }
}

TEST(BluetoothSendRules, OutcomesOfAFinishedPush) {
    // Sets the sent count and the refused names independently of each other, so the table can hold
    // a push where they do not add up to the number of files.
    auto completed = [](std::vector<std::string> files, std::int64_t sent, std::vector<std::string> refused) {
        auto status = statusIn(BluetoothTransferPhase::of(Phase::completed), std::move(files));
        status.sentFileCount = sent;
        status.refusedFileNames = std::move(refused);
        return status;
    };
    struct Case {
        BluetoothTransferStatus status;
        std::optional<BluetoothOutcome> want;
    };
    // A phase that is still running has no outcome. A completed push counts as a failure as soon
    // as a name was refused, even if other files arrived: 3 files with 2 sent and 1 refused gives
    // "Sent 2 of 3 files" plus the quoted name. One refused name is quoted, three are counted, and
    // the last row shows that the count comes from the refused names and not from the files that
    // were not sent.
    const Case cases[] = {
        {statusIn(BluetoothTransferPhase::of(Phase::sending)), std::nullopt},
        {statusIn(BluetoothTransferPhase::of(Phase::cancelled)), BluetoothOutcome{"Cancelled.", Tone::neutral}},
        {statusIn(BluetoothTransferPhase::of(Phase::declined)), BluetoothOutcome{"Lab Phone declined.", Tone::neutral}},
        {statusIn(BluetoothTransferPhase::failed(BluetoothTransferError::notAnswered("Lab Phone"))),
         BluetoothOutcome{"Lab Phone didn\u2019t answer. Accept the files on the device, then try again.", Tone::failure}},
        {completed({"a.pdf"}, 1, {}), BluetoothOutcome{"Sent 1 file to Lab Phone.", Tone::success}},
        {completed({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, 12, {}),
         BluetoothOutcome{"Sent 12 files to Lab Phone.", Tone::success}},
        {completed({"a.pdf", "b.jpg", "c.txt"}, 2, {"a.pdf"}),
         BluetoothOutcome{"Sent 2 of 3 files. Lab Phone didn\u2019t accept \u201Ca.pdf\u201D.", Tone::failure}},
        {completed({"a.pdf", "b.jpg", "c.txt"}, 0, {"a.pdf", "b.jpg", "c.txt"}),
         BluetoothOutcome{"Lab Phone didn\u2019t accept 3 files.", Tone::failure}},
        {completed({"a.pdf", "b.jpg", "c.txt"}, 0, {"a.pdf"}),
         BluetoothOutcome{"Lab Phone didn\u2019t accept \u201Ca.pdf\u201D.", Tone::failure}},
    };
    for (const auto& c : cases) {
        const auto got = bluetoothOutcome(c.status);
        // Stops the test on a mismatch, because the text comparison below dereferences both
        // optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            // Compared as plain strings first for a readable failure message; the whole-value
            // comparison after it also covers the tone.
            EXPECT_EQ(got->text.toStdString(), c.want->text.toStdString());
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(BluetoothSendRules, ProgressDetailsPhaseLinesAndButtons) {
    auto status = statusIn(BluetoothTransferPhase::of(Phase::sending));
    status.completedBytes = 1'000'000;
    EXPECT_EQ(bluetoothProgressDetails(status).toStdString(), "1 MB of 3 MB");
    // A speed of zero is treated like an unknown one: neither speed nor time left is shown, as no
    // time can be worked out from it.
    status.bytesPerSecond = 0;
    EXPECT_EQ(bluetoothProgressDetails(status).toStdString(), "1 MB of 3 MB");
    // 2,000,000 bytes remain, and at 100,000 bytes per second that makes 20 s.
    status.bytesPerSecond = 100'000;
    EXPECT_EQ(bluetoothProgressDetails(status).toStdString(), "1 MB of 3 MB \u00B7 100 KB/s \u00B7 about 20 s left");
    status.completedBytes = 4'000'000;  // never a negative time left
    // Half a byte per second rounds to "Zero KB/s" but is still above zero, so the time part
    // stays. With 4 MB of 3 MB done the remainder is negative, and the time is held at 1 s.
    status.bytesPerSecond = 0.5;
    EXPECT_EQ(bluetoothProgressDetails(status).toStdString(), "4 MB of 3 MB \u00B7 Zero KB/s \u00B7 about 1 s left");

    EXPECT_EQ(bluetoothPhaseText(statusIn(BluetoothTransferPhase::of(Phase::connecting))).toStdString(),
              "Connecting to Lab Phone\u2026");
    EXPECT_EQ(bluetoothPhaseText(statusIn(BluetoothTransferPhase::of(Phase::awaitingAcceptance))).toStdString(),
              "Waiting for Lab Phone to accept\u2026");

    using A = BluetoothButton::Action;
    // Flattens the buttons to tuples of title, action and key, so that order, wording and
    // shortcuts are compared in one go. An empty optional stands for the choosing screen, where no
    // push has begun.
    const auto titles = [](const std::optional<BluetoothTransferStatus>& s) {
        std::vector<std::tuple<std::string, A, std::string>> out;
        for (const auto& b : bluetoothButtons(s))
            out.emplace_back(b.title.toStdString(), b.action, b.key.toStdString());
        return out;
    };
    using Row = std::vector<std::tuple<std::string, A, std::string>>;
    EXPECT_EQ(titles(std::nullopt), (Row{{"Cancel", A::dismiss, "escape"}, {"Send", A::send, "return"}}));
    // During a push Cancel carries cancelTransfer and not dismiss: Escape ends the transfer, and
    // the panel stays to show the outcome.
    for (const auto phase : {Phase::connecting, Phase::awaitingAcceptance, Phase::sending})
        EXPECT_EQ(titles(statusIn(BluetoothTransferPhase::of(phase))), (Row{{"Cancel", A::cancelTransfer, "escape"}}));
    EXPECT_EQ(titles(statusIn(BluetoothTransferPhase::of(Phase::completed))), (Row{{"Done", A::dismiss, "return"}}));
    // Try Again has no key of its own, so Return closes the panel after a failure instead of
    // sending again.
    for (const auto& phase : {BluetoothTransferPhase::of(Phase::declined), BluetoothTransferPhase::of(Phase::cancelled),
                              BluetoothTransferPhase::failed(BluetoothTransferError::timedOut())})
        EXPECT_EQ(titles(statusIn(phase)), (Row{{"Try Again", A::retry, ""}, {"Done", A::dismiss, "return"}}));
}

// The scripted link as an Object Push peer: each packet is one write (a large MTU).
struct ObexPeer {
    // Held by reference, so the rig must outlive the peer. The peer keeps no state of its own
    // between calls, which lets one peer serve several pushes in a row.
    ControllerRig& rig;
    // Completes the queued writes in order. The tag is taken off the list before the callback
    // runs, since the sender may queue its next write from inside that callback and so change the
    // same vector.
    void flush() {
        while (!rig.link->tags.empty()) {
            void* tag = rig.link->tags.front();
            rig.link->tags.erase(rig.link->tags.begin());
            rig.link->opener->linkWriteComplete(tag, 0);
        }
    }
    // Delivers one packet from the device, then completes whatever writes the sender made in
    // answer, so the next call finds the sender waiting again.
    void says(Bytes packet) {
        rig.link->opener->linkData(packet.data(), packet.size());
        flush();
    }
    // Reads the first byte of the latest write, which is the opcode just because the large MTU
    // keeps a packet in one write. Something must have been written already, as back() on an empty
    // list is undefined.
    std::uint8_t lastOpcode() const { return rig.link->writes.back().front(); }
    // The lookup has to be answered before the link can open: status 0 with channel 9, then a
    // successful open. The flush completes the request that the sender writes on opening.
    void open() {
        rig.sdp->answer(0, 9);
        rig.link->opener->linkOpenComplete(0);
        flush();
    }
    // The reply to an OBEX CONNECT: Success (0xA0), length 7, version 1.0, no flags, and a largest
    // packet of 0x2000, which is 8192 bytes.
    void acceptConnect() { says({0xA0, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00}); }
    // Takes the last packet: Continue for a part of a file, Success for its end.
    void step() { says({static_cast<std::uint8_t>(lastOpcode() == 0x02 ? 0x90 : 0xA0), 0x00, 0x03}); }
    // Answers until the push ends; the files whose first PUT is refused get 0xC3.
    void finish(std::set<std::size_t> refuse = {}) {
        // The index of the file the next PUT belongs to, counted from zero at each call. It moves
        // on when a file ends or is refused.
        std::size_t file = 0;
        bool first = true;
        // The bound keeps a push that never ends from hanging the test; the expectations that
        // follow then fail instead.
        for (int guard = 0; guard < 1000 && rig.controller->isBusy(); ++guard) {
            const auto op = lastOpcode();
            // A PUT is 0x02 for a part and 0x82 for the final one, and a small file may consist of
            // the final one alone. With refuse = {1}, the 0x82 of file 0 moves the index to 1 and
            // leaves first set, so the next PUT gets 0xC3 and the index becomes 2. After a refusal
            // first stays true, because the packet that follows opens another file.
            if ((op == 0x02 || op == 0x82) && first && refuse.count(file)) {
                ++file;
                says({0xC3, 0x00, 0x03});
                continue;
            }
            // The next packet opens a new file exactly when this one ended a file.
            first = op == 0x82;
            if (op == 0x82)
                ++file;
            says({static_cast<std::uint8_t>(op == 0x02 ? 0x90 : 0xA0), 0x00, 0x03});
        }
    }
};

class BluetoothViews : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = fs::temp_directory_path() / ("tidewick-bt-views-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        rig = std::make_unique<ControllerRig>();
        // Large enough that a packet is not split over several writes, which ObexPeer relies on to
        // read opcodes.
        rig->link->mtu = 65535;
        presenter.setControllerObject(rig->controller.get());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    // The presenter outlives this function, so it lets go of the controller before the rig
    // destroys it. The folder goes last, once no controller is left that could be reading its
    // files.
    void TearDown() override {
        presenter.setControllerObject(nullptr);
        rig.reset();
        fs::remove_all(folder);
    }
    // The stream is a temporary and closes at the end of its statement, so the file is complete on
    // disk before its path is returned.
    fs::path file(const std::string& name, std::size_t size) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    // Presents the files first and reports the radio afterwards, which takes the panel from its
    // initial state to the one under test.
    void choose(std::vector<fs::path> files, Radio radio = Radio::on) {
        rig->controller->present(files);
        rig->radioIs(radio);
    }
    // Writes a small QML document that wraps the body in a Rectangle with an environment property,
    // which the body reaches as parent.environment. The name becomes the file name, so a repeated
    // name overwrites the earlier document.
    QUrl view(const std::string& name, const std::string& body) {
        const fs::path path = folder / (name + ".qml");
        std::ofstream(path) << "import QtQuick\nimport Tidewick.Design\nimport Tidewick.App\n"
                            << "Rectangle {\n property QuillionEnvironment environment\n"
                            << " color: environment.windowBackground\n"
                            << " Component.onCompleted: { environment.accentLight ="
                               " Brand.accentLight; environment.accentDark = Brand.accentDark }\n"
                            << body << "\n}\n";
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    void shoot(const std::string& name, QSizeF size = {340, 372}) {
        // Set before the document is created, because its bindings look up sendPresenter by name.
        engine.rootContext()->setContextProperty("sendPresenter", &presenter);
        const auto url = view(name, "BluetoothSendView { environment: parent.environment; presenter: sendPresenter }");
        const fs::path out = fs::current_path() / "snapshots";
        QuillionSnapshot::renderBoth(engine, url, size, name, out);
        const QImage light(QString::fromStdString((out / (name + "-light.png")).string()));
        const QImage dark(QString::fromStdString((out / (name + "-dark.png")).string()));
        // Ends this helper but not the calling test, which goes on to its next screenshot.
        ASSERT_FALSE(light.isNull()) << name;
        // There is no stored reference image; what is checked is that the two appearances differ,
        // so a view that ignores the dark setting fails.
        EXPECT_NE(light, dark) << name;
    }
    // Returns the wrapping Rectangle, which the caller owns, and not the send view itself; tests
    // get to the view through find() and its object name.
    std::unique_ptr<QQuickItem> load() {
        engine.rootContext()->setContextProperty("sendPresenter", &presenter);
        QQmlComponent component(&engine, view("load", "BluetoothSendView { objectName: \"sendView\"; environment: parent.environment; presenter: sendPresenter }"));
        std::unique_ptr<QObject> made(component.create());
        EXPECT_TRUE(made) << component.errorString().toStdString();
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(made.release()));
    }
    // Through the visual tree too: a Repeater's items are not its QObject children.
    static QQuickItem* find(QQuickItem* root, const char* name) {
        // Depth first with the root included; the first match wins, and null means that no such
        // item exists at the moment.
        if (root->objectName() == QLatin1String(name))
            return root;
        for (auto* child : root->childItems())
            if (auto* found = find(child, name))
                return found;
        return nullptr;
    }

    // Members are destroyed in reverse order: the engine goes first, while the presenter that its
    // context refers to is still alive.
    fs::path folder;
    std::unique_ptr<ControllerRig> rig;
    BluetoothSendPresenter presenter;
    QQmlEngine engine;
};

TEST_F(BluetoothViews, TheChoosingScreenAndItsButtons) {
    const auto one = file("holiday.jpg", 2'000);
    choose({one});
    EXPECT_TRUE(presenter.choosing());
    EXPECT_EQ(presenter.summary().toStdString(), "holiday.jpg \u00B7 2 KB");
    EXPECT_EQ(presenter.estimate().toStdString(), "\u2248 1 s at Bluetooth speed");
    EXPECT_FALSE(presenter.warningShown());
    EXPECT_EQ(presenter.area().toStdString(), "list");
    EXPECT_TRUE(presenter.sendEnabled());

    // Without a selected row Send is disabled, and Return has to respect that too: the key press
    // below must not start a push.
    rig->controller->setSelectedAddress(std::nullopt);
    EXPECT_FALSE(presenter.sendEnabled()) << "no row selected";
    presenter.pressKey("return");
    EXPECT_FALSE(rig->controller->status());
    // The selection is restored before the radio goes off, so the radio is the one remaining
    // reason for Send to be disabled.
    rig->controller->setSelectedAddress(rig->paired.front().address);
    rig->radioIs(Radio::off);
    EXPECT_FALSE(presenter.sendEnabled()) << "the radio is not on";

    rig->radioIs(Radio::on);
    presenter.pressKey("return");
    ASSERT_TRUE(rig->controller->status());
    EXPECT_EQ(presenter.phaseText().toStdString(), "Connecting to Lab Phone\u2026");
    presenter.pressKey("escape");  // Cancel during the lookup: cancelled at once, panel stays
    EXPECT_EQ(presenter.outcomeText().toStdString(), "Cancelled.");
    EXPECT_EQ(rig->panelClosed, 0);
    presenter.perform("retry");
    EXPECT_TRUE(rig->controller->isBusy()) << "Try Again sends to the last target";
    // One lookup from the first send and one from the retry: trying again asks the device afresh.
    EXPECT_EQ(rig->sdp->asked.size(), 2u);
}

TEST_F(BluetoothViews, UseALinkHandsTheFilesOverAfterClosing) {
    const auto big = file("video.mov", 10);
    choose({big});
    std::vector<std::string> order;
    std::vector<fs::path> handed;
    // Replaces the rig's panel host with one that logs the closing, so its order relative to the
    // link action can be checked.
    rig->controller->setPanelHost({[] {}, [&] { order.push_back("closed"); }});
    presenter.useLink();
    EXPECT_TRUE(order.empty()) << "no link action: nothing";
    rig->controller->openBrowserLink = [&](const std::vector<fs::path>& files) {
        order.push_back("link");
        handed = files;
    };
    presenter.useLink();
    // The panel closes before the link action runs. The action copies its list, since the
    // controller has dropped its own files by the time it is checked below.
    EXPECT_EQ(order, (std::vector<std::string>{"closed", "link"}));
    EXPECT_EQ(handed, std::vector<fs::path>{big});
    EXPECT_TRUE(rig->controller->files().empty());
}

TEST_F(BluetoothViews, TheMenuCommandChoosesFilesThenPresents) {
    rig->chooser->answer = {file("a.txt", 3)};
    engine.rootContext()->setContextProperty("testController", rig->controller.get());
    // The alias makes the commands object readable from C++ as a property of the root.
    const auto url = view("menu",
                          "property alias commands: commands\n"
                          "BluetoothCommands { id: commands; controller: testController }");
    QQmlComponent component(&engine, url);
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* action = root->property("commands").value<QObject*>()->property("sendAction").value<QObject*>();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->property("text").toString().toStdString(), "Send via Bluetooth\u2026");
    EXPECT_EQ(action->property("shortcut").toString().toStdString(), "Ctrl+Shift+B");
    // Triggers the action as a menu click would. The chooser already holds its answer, so the
    // whole path to the shown panel runs within this call.
    QMetaObject::invokeMethod(action, "trigger");
    ASSERT_EQ(rig->chooser->requests.size(), 1u);
    EXPECT_TRUE(rig->chooser->requests[0].multiple);
    EXPECT_FALSE(rig->chooser->requests[0].folders);
    EXPECT_EQ(rig->chooser->requests[0].acceptLabel.toStdString(), "Choose");
    EXPECT_EQ(rig->panelShown, 1);
    EXPECT_EQ(rig->controller->files().size(), 1u);
}

TEST_F(BluetoothViews, TheViewFollowsThePresenter) {
    choose({file("a.txt", 5), file("b.bin", 3000)});
    auto root = load();
    ASSERT_TRUE(root);
    auto* view = find(root.get(), "sendView");
    EXPECT_EQ(view->width(), 340);
    EXPECT_TRUE(find(root.get(), "deviceList")->isVisible());
    auto* sendButton = find(root.get(), "button-send");
    ASSERT_TRUE(sendButton);
    EXPECT_TRUE(sendButton->isEnabled());
    // Emits the button's signal directly, so its handler runs without a window or a mouse event.
    QMetaObject::invokeMethod(sendButton, "clicked");
    ObexPeer peer{*rig};
    peer.open();
    peer.acceptConnect();
    // The device accepted the session but has not answered a PUT yet, so the panel is still
    // waiting for its user to accept.
    EXPECT_EQ(presenter.phase().toStdString(), "waiting");
    EXPECT_TRUE(find(root.get(), "spinnerLine")->isVisible());
    // Buttons are named after their action, so finding this one shows that the row was rebuilt for
    // the new phase.
    EXPECT_TRUE(find(root.get(), "button-cancelTransfer"));
    peer.finish();
    EXPECT_EQ(presenter.outcomeText().toStdString(), "Sent 2 files to Lab Phone.");
    EXPECT_EQ(presenter.outcomeTone().toStdString(), "success");
    EXPECT_TRUE(find(root.get(), "outcome")->isVisible());
    EXPECT_TRUE(find(root.get(), "button-dismiss"));
}

TEST_F(BluetoothViews, ScreenshotsOfEveryPhase) {
    rig->paired = {testing::phone("00:00:00:00:00:01", "Lab Phone"), testing::phone("00:00:00:00:00:02", "Pixel 8 Pro"),
                   [] {
                       // A name too long for the row, on a device of the computer class (major 1,
                       // minor 3, a laptop), so the shot shows shortening and a second kind of
                       // peer.
                       auto pc = testing::phone("00:00:00:00:00:03", "WORKSTATION-7 with a long name that is cut in the middle");
                       pc.majorClass = 1;
                       pc.minorClass = 3;
                       return pc;
                   }()};
    const auto a = file("holiday-photo.jpg", 2'400'000);
    const auto b = file("notes.txt", 1'200);
    choose({a, b});
    shoot("bluetooth-choosing");
    const auto large = file("screen-recording.mov", 0);
    // Grows the empty file to just over the 50,000,000 byte limit without building 60 MB of
    // content in memory. The network and the link action set below bring up the wording that
    // offers a link.
    fs::resize_file(large, 60'000'001);
    rig->network(true);
    rig->controller->openBrowserLink = [](const std::vector<fs::path>&) {};
    rig->controller->reset();
    choose({large});
    shoot("bluetooth-large");
    rig->controller->openBrowserLink = nullptr;
    for (const auto& [name, radio] : std::vector<std::pair<std::string, Radio>>{
             {"unknown", Radio::unknown}, {"off", Radio::off}, {"unauthorized", Radio::unauthorized},
             {"unsupported", Radio::unsupported}}) {
        rig->radioIs(radio);
        shoot("bluetooth-radio-" + name);
    }
    // Emptied before the radio reports on, so that the panel shows its advice to pair a device.
    rig->paired.clear();
    rig->radioIs(Radio::on);
    shoot("bluetooth-no-devices");

    rig->paired = {testing::phone()};
    rig->controller->reset();
    choose({a, b});
    presenter.perform("send");
    shoot("bluetooth-connecting");
    ObexPeer peer{*rig};
    peer.open();
    peer.acceptConnect();
    shoot("bluetooth-waiting");
    // The clock moves a second before each answer, so that a speed can be worked out. Four parts
    // of at most 8192 bytes leave the 2.4 MB photo far from done.
    for (int i = 0; i < 4; ++i) {
        rig->clock->advance(Seconds(1));
        peer.step();
    }
    rig->controller->tick();
    EXPECT_EQ(presenter.phase().toStdString(), "sending");
    shoot("bluetooth-sending");
    // Carries on in the middle of the first file. The peer takes the next packet for the start of
    // a file, which does no harm as nothing is to be refused.
    peer.finish();
    shoot("bluetooth-completed");

    presenter.perform("dismiss");
    choose({a, b, file("c.pdf", 10)});
    presenter.perform("send");
    peer.open();
    peer.acceptConnect();
    // Index 1 is notes.txt: the photo and c.pdf arrive and the outcome names one refused file.
    peer.finish({1});
    shoot("bluetooth-refused");

    presenter.perform("retry");
    // A query that succeeds but finds channel 0 means the device has no Object Push, so the push
    // fails before a link is opened.
    rig->sdp->answer(0, 0);
    shoot("bluetooth-failed");
}

TEST_F(BluetoothViews, ScreenshotsOfTheSettingsSection) {
    // The width of 480 with a 20 margin on both sides fills the 520 of the rendered size.
    const auto url = view("settings", "BluetoothSettingsSection { x: 20; y: 20; width: 480; environment: parent.environment }");
    const fs::path out = fs::current_path() / "snapshots";
    QuillionSnapshot::renderBoth(engine, url, {520, 150}, "bluetooth-settings", out);
    EXPECT_TRUE(fs::exists(out / "bluetooth-settings-light.png"));
}

}  // namespace
}  // namespace tidewick::app
