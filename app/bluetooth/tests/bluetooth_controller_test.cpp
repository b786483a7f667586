// The controller over stand-ins: presenting files, the radio and the device list, every way a
// send ends before the push, the deadlines on a hand-driven clock, cancelling, and a whole push
// over a socket pair to the tests' Object Push server.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "app/bluetooth/tests/bluetooth_test_support.h"
#include "kit/obex/tests/object_push_server.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using testing::ControllerRig;
using testing::phone;
using Phase = BluetoothTransferPhase::Kind;
using Radio = BluetoothRadioState;

// Gives each test a scratch folder on disk and short helpers over a ControllerRig; the rigs
// themselves are made inside the tests, so no controller state carries over.
class BluetoothControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = fs::temp_directory_path() / ("tidewick-bt-" + std::to_string(::getpid()));
        fs::create_directories(folder / "sub");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path file(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and closed before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Files chosen, the radio on, the first device selected.
    void ready(ControllerRig& rig, std::vector<fs::path> files = {}) {
        if (files.empty())
            files = {file("a.txt", "hello"), file("b.bin", std::string(3000, 'b'))};
        // present() has to come first: radioIs() calls the callback the rig stored when the
        // controller asked for a radio monitor.
        rig.controller->present(files);
        rig.radioIs(Radio::on);
    }
    void sendToFirst(ControllerRig& rig) {
        auto& c = *rig.controller;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(c.selectedDevice());
        c.send(c.files(), *c.selectedDevice());
    }
    // Reads through status() without a check, so use it only while a send has a status.
    static Phase phase(const ControllerRig& rig) { return rig.controller->status()->phase.kind; }
    // An empty result means there is no status or the phase carries no error.
    static std::string failure(const ControllerRig& rig) {
        const auto& status = rig.controller->status();
        if (!status || !status->phase.error)
            return {};
        return status->phase.error->errorDescription();
    }

    fs::path folder;
};

TEST_F(BluetoothControllerTest, PresentsOnlyRegularFiles) {
    ControllerRig rig;
    auto& c = *rig.controller;
    // A directory and a path that does not exist: neither counts as a file to send.
    c.present({folder / "sub", folder / "missing"});
    EXPECT_EQ(rig.panelShown, 0) << "folders only: no panel";
    EXPECT_TRUE(c.files().empty());

    const auto a = file("a.txt", "hello");
    c.present({folder / "sub", a, folder / "missing", file("b.txt", "12345678")});
    EXPECT_EQ(c.files(), (std::vector<fs::path>{a, folder / "b.txt"}));
    // 5 bytes of \"hello\" plus 8 of \"12345678\".
    EXPECT_EQ(c.totalBytes(), 13);
    EXPECT_EQ(rig.panelShown, 1);
    EXPECT_TRUE(c.devices().empty()) << "no devices before the radio first says it is on";
    EXPECT_EQ(c.radio(), Radio::unknown);
}

TEST_F(BluetoothControllerTest, TheDeviceListFollowsTheRadioAndKeepsTheSelection) {
    ControllerRig rig;
    auto& c = *rig.controller;
    // Set before ready(), because the list is read through the rig's pairedDevices when the radio
    // reports on.
    rig.paired = {phone("00:00:00:00:00:01", "Alpha"), phone("00:00:00:00:00:02", "Beta")};
    ready(rig);
    ASSERT_EQ(c.devices().size(), 2u);
    EXPECT_EQ(c.selectedAddress(), "00:00:00:00:00:01");

    c.setSelectedAddress("00:00:00:00:00:02");
    c.refreshDevices();
    EXPECT_EQ(c.selectedAddress(), "00:00:00:00:00:02") << "kept while listed";

    // Removes Beta, the selected device, and leaves Alpha as the first one.
    rig.paired.erase(rig.paired.begin() + 1);
    c.refreshDevices();
    EXPECT_EQ(c.selectedAddress(), "00:00:00:00:00:01") << "gone: the first device instead";

    rig.radioIs(Radio::off);
    EXPECT_TRUE(c.devices().empty());
    EXPECT_EQ(c.selectedAddress(), "00:00:00:00:00:01") << "the selection stays while the radio is off";

    rig.radioIs(Radio::on);
    // An empty list with the radio on clears the selection, unlike the empty list of a radio that
    // is off, checked just above.
    rig.paired.clear();
    c.refreshDevices();
    EXPECT_EQ(c.selectedAddress(), std::nullopt);
}

TEST_F(BluetoothControllerTest, SendsThatEndBeforeThePush) {
    struct Case {
        const char* what;
        Radio radio;
        // False empties the paired list after the target was picked, so the rig's knowsDevice
        // answers no for it.
        bool known;
        // Plays the stack's part after send(); null where send() is expected to fail without any
        // answer from outside.
        std::function<void(ControllerRig&)> then;
        std::string want;
    };
    // The kit's own texts, in this desktop's words.
    const std::string off = BluetoothTransferError::bluetoothOff().errorDescription();
    const std::string unreachable = "Couldn\u2019t reach Lab Phone. Make sure it\u2019s nearby, awake and has Bluetooth on.";
    const Case cases[] = {
        {"radio off", Radio::off, true, nullptr, off},
        {"radio state unknown (resetting)", Radio::unknown, true, nullptr, off},
        {"no Bluetooth", Radio::unsupported, true, nullptr, off},
        {"not allowed", Radio::unauthorized, true, nullptr, BluetoothTransferError::notAuthorized().errorDescription()},
        {"unknown to the stack", Radio::on, false, nullptr, unreachable},
        {"SDP failed", Radio::on, true, [](ControllerRig& rig) { rig.sdp->answer(-112); }, unreachable},
        {"no Object Push", Radio::on, true, [](ControllerRig& rig) { rig.sdp->answer(0, 0); },
         "Lab Phone doesn\u2019t accept files over Bluetooth."},
        {"open refused", Radio::on, true,
         [](ControllerRig& rig) {
             // Set before the answer, because answering the query opens the channel within the
             // same call and the link returns this code from openAsync.
             rig.link->openResult = -111;
             rig.sdp->answer(0, 9);
         },
         unreachable},
        {"open failed later", Radio::on, true,
         [](ControllerRig& rig) {
             rig.sdp->answer(0, 9);
             // Here the link accepted the open and fails it afterwards, so the code reaches the
             // owner through linkOpenComplete instead of open().
             rig.link->opener->linkOpenComplete(-111);
         },
         unreachable},
        {"closed before opening", Radio::on, true,
         [](ControllerRig& rig) {
             rig.sdp->answer(0, 9);
             // The channel turns a close before opening into onOpen(kRFCOMMNotOpen), which must
             // end in the same message as the other failed opens.
             rig.link->opener->linkClosed();
         },
         unreachable},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        ready(rig);
        // Copied while the radio is still on; once it changes, the controller's device list may be
        // empty and front() would have nothing to return.
        const auto target = rig.controller->devices().front();
        rig.radioIs(c.radio);
        if (!c.known)
            rig.paired.clear();
        rig.controller->send(rig.controller->files(), target);
        if (c.then)
            c.then(rig);
        ASSERT_TRUE(rig.controller->status()) << c.what;
        EXPECT_EQ(phase(rig), Phase::failed) << c.what;
        EXPECT_EQ(failure(rig), c.want) << c.what;
        EXPECT_FALSE(rig.controller->isBusy()) << c.what;
        EXPECT_EQ(rig.controller->transfer(), nullptr) << c.what << ": torn down";
        EXPECT_FALSE(rig.controller->hasLookup()) << c.what;
        EXPECT_FALSE(rig.controller->hasChannel()) << c.what;
        EXPECT_EQ(rig.controller->files().size(), 2u) << c.what << ": kept for Try Again";
        EXPECT_EQ(rig.controller->lastTarget(), target) << c.what;
    }
}

TEST_F(BluetoothControllerTest, TheConnectDeadlineBoundsLookupAndOpenTogether) {
    ControllerRig rig;
    ready(rig);
    sendToFirst(rig);
    EXPECT_EQ(phase(rig), Phase::connecting);
    EXPECT_TRUE(rig.controller->isBusy());
    // The deadline is 30 seconds for both steps: 29.5 go to the lookup and the last 0.5 to the
    // open. If opening restarted the count, the second tick would still find the send connecting.
    rig.clock->advance(Seconds(29.5));
    rig.controller->tick();
    EXPECT_EQ(phase(rig), Phase::connecting);
    rig.sdp->answer(0, 9);  // the channel then opens slowly
    EXPECT_TRUE(rig.controller->hasChannel());
    rig.clock->advance(Seconds(0.5));
    rig.controller->tick();
    EXPECT_EQ(phase(rig), Phase::failed);
    EXPECT_EQ(rig.controller->status()->phase.error->kind(), BluetoothTransferErrorKind::unreachable);
    EXPECT_EQ(rig.link->closeCount, 1) << "the channel is closed at teardown";
    rig.link->opener->linkOpenComplete(0);  // too late: nothing happens
    EXPECT_EQ(phase(rig), Phase::failed);
    EXPECT_TRUE(rig.link->writes.empty());
}

TEST_F(BluetoothControllerTest, ClosingThePanelDuringTheLookupCancelsAtOnce) {
    ControllerRig rig;
    ready(rig);
    sendToFirst(rig);
    // The cancelled phase is gone by the time panelClosedByUser() returns, so it can only be seen
    // by recording each change signal as it comes.
    std::vector<Phase> seen;
    QObject::connect(rig.controller.get(), &BluetoothController::changed, [&] {
        if (rig.controller->status())
            seen.push_back(phase(rig));
    });
    rig.controller->panelClosedByUser();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Phase::cancelled), 1) << "cancelled at once";
    EXPECT_FALSE(rig.controller->status());
    EXPECT_TRUE(rig.controller->files().empty());
    // The answer still records channel 9 in the cache, but the cancelled send must not open
    // anything with it.
    rig.sdp->answer(0, 9);  // the late result
    EXPECT_FALSE(rig.controller->hasChannel());
    EXPECT_TRUE(rig.link->openedChannels.empty());
}

TEST_F(BluetoothControllerTest, PresentingDuringASendOnlyRaisesThePanel) {
    ControllerRig rig;
    ready(rig);
    const auto files = rig.controller->files();
    sendToFirst(rig);
    rig.controller->present({file("other.txt", "x")});
    // Once from ready() and once from this call; the new file is ignored while the send runs.
    EXPECT_EQ(rig.panelShown, 2);
    EXPECT_EQ(rig.controller->files(), files);
    EXPECT_TRUE(rig.controller->isBusy());
}

TEST_F(BluetoothControllerTest, ResettingAnAttachedPushAbortsAndLetsGoOfItsChannel) {
    ControllerRig rig;
    ready(rig);
    sendToFirst(rig);
    // Answering opens the channel, and completing the open attaches the push, which writes its
    // first packet at once.
    rig.sdp->answer(0, 9);
    rig.link->opener->linkOpenComplete(0);
    ASSERT_EQ(rig.link->writes.size(), 1u) << "the CONNECT";
    EXPECT_EQ(rig.link->writes[0].front(), 0x80);
    rig.controller->reset();
    EXPECT_FALSE(rig.controller->isBusy());
    EXPECT_EQ(rig.controller->transfer(), nullptr) << "no push left behind the panel";
    EXPECT_EQ(rig.link->closeCount, 1);
    // A new send right away starts clean.
    ready(rig);
    sendToFirst(rig);
    EXPECT_EQ(phase(rig), Phase::connecting);
    // The first query was removed when it was answered, so the one waiting belongs to the new
    // send.
    EXPECT_EQ(rig.sdp->pending.size(), 1u);
}

TEST_F(BluetoothControllerTest, PushItemsCarryNameSizeTimeAndType) {
    const auto text = file("notes.txt", "plain words\n");
    // The explicit length fixes the content at five bytes. With an unknown extension and bytes
    // that are not text, the type falls back to the generic one.
    const auto odd = file("blob.zzqx", std::string("\x01\x02\x03\xff\xfe", 5));
    const auto textItem = BluetoothController::pushItem(text);
    EXPECT_EQ(textItem.name, "notes.txt");
    EXPECT_EQ(textItem.size, 12);
    EXPECT_EQ(textItem.mimeType, "text/plain");
    ASSERT_TRUE(textItem.modified);
    // The modified time counts in seconds, so it is compared with the current time in whole
    // seconds; 120 leaves room for a slow run.
    EXPECT_NEAR(textItem.modified->time_since_epoch().count(),
                static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()),
                120);
    EXPECT_EQ(BluetoothController::pushItem(odd).mimeType, "application/octet-stream");
    // A file that has vanished yields an item with size 0 and no time instead of an exception.
    const auto gone = BluetoothController::pushItem(folder / "gone.pdf");
    EXPECT_EQ(gone.size, 0);
    EXPECT_FALSE(gone.modified);
}

TEST_F(BluetoothControllerTest, AWholePushOverASocketPairCompletesWithTheFilesIntact) {
    ControllerRig rig;
    // Must be set before the query is answered, since the rig's makeChannel reads it when the
    // channel is made.
    rig.overSocketPair = true;
    // Large enough to need at least 198 pieces at the default MTU of 1013. The pattern runs
    // through all 256 byte values before repeating, so lost or shifted bytes show up in the
    // comparison.
    std::string big(200'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    const auto a = file("photo.jpg", big);
    const auto b = file("note.txt", "a short note");
    ready(rig, {a, b});
    sendToFirst(rig);
    rig.sdp->answer(0, 9);
    // The connector ran inside answer() and left the other end of the pair here. It was created
    // non-blocking, so its flags are cleared before the server takes it over.
    ASSERT_GE(rig.peerFd, 0);
    ::fcntl(rig.peerFd, F_SETFL, 0);
    tidewick::testing::ObjectPushServer server(rig.peerFd, {});
    std::vector<Phase> phases;
    QObject::connect(rig.controller.get(), &BluetoothController::changed, [&] {
        if (rig.controller->status() && (phases.empty() || phases.back() != phase(rig)))
            phases.push_back(phase(rig));
    });
    // Waiting runs the event loop, which the socket notifiers need to move any data.
    ASSERT_TRUE(testing::waitFor([&] { return rig.controller->status()->phase.isFinished(); }, 60000))
        << "phase " << static_cast<int>(phase(rig));
    // Joined before its results are read, so the server has finished with faults and objects.
    server.join();
    EXPECT_EQ(phase(rig), Phase::completed) << failure(rig);
    EXPECT_EQ(rig.controller->status()->sentFileCount, 2);
    // 200,000 bytes of the photo plus 12 of the note: 200,012.
    EXPECT_EQ(rig.controller->status()->completedBytes, static_cast<std::int64_t>(big.size() + 12));
    EXPECT_TRUE(server.faults.empty());
    ASSERT_EQ(server.objects.size(), 2u);
    EXPECT_EQ(server.objects[0].name, "photo.jpg");
    EXPECT_EQ(server.objects[0].type, "image/jpeg");
    EXPECT_EQ(server.objects[0].body, Bytes(big.begin(), big.end()));
    EXPECT_EQ(server.objects[1].body, toBytes("a short note"));
    EXPECT_EQ(rig.controller->transfer(), nullptr);
    EXPECT_FALSE(rig.controller->hasChannel());
    EXPECT_NE(std::find(phases.begin(), phases.end(), Phase::sending), phases.end());
}

}  // namespace
}  // namespace tidewick::app
