#pragma once
// What the Bluetooth tests share: a scripted RFCOMM link that records what the channel asks of
// it, a scripted SDP stack, and a controller over stand-ins with a hand-driven clock.

#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/bluetooth/bluetooth_controller.h"
#include "app/bluetooth/bluetooth_device_directory.h"
#include "app/bluetooth/rfcomm_byte_channel.h"
#include "app/core/file_chooser.h"
#include "app/core/tests/recording_chooser.h"
#include "kit/common/clock.h"

namespace tidewick::app::testing {

// The link's side of the story, kept after the channel has dropped the link.
struct LinkScript {
    int openResult = 0;
    int mtu = 127;
    int writeResult = 0;
    std::vector<std::uint8_t> openedChannels;
    std::vector<Bytes> writes;                  // every writeAsync, in order
    std::vector<void*> tags;                    // of the writes not yet completed
    RFCOMMLink::Delegate* delegate = nullptr;   // cleared by clearDelegate
    RFCOMMLink::Delegate* opener = nullptr;     // kept: the stack may call late
    int closeCount = 0;
};

class ScriptedLink final : public RFCOMMLink {
public:
    explicit ScriptedLink(std::shared_ptr<LinkScript> script) : script_(std::move(script)) {}
    int openAsync(std::uint8_t channelID, Delegate* delegate) override {
        script_->openedChannels.push_back(channelID);
        script_->delegate = delegate;
        script_->opener = delegate;
        return script_->openResult;
    }
    int mtu() const override { return script_->mtu; }
    int writeAsync(const std::uint8_t* data, std::uint16_t length, void* tag) override {
        if (script_->writeResult != 0)
            return script_->writeResult;
        script_->writes.emplace_back(data, data + length);
        script_->tags.push_back(tag);
        return 0;
    }
    void clearDelegate() override { script_->delegate = nullptr; }
    void closeChannel() override { ++script_->closeCount; }

private:
    std::shared_ptr<LinkScript> script_;
};

// SDP: each query waits until the test answers it; what it found goes to the cache first.
class ScriptedSDP final : public SDPQueries {
public:
    explicit ScriptedSDP(std::shared_ptr<ObjectPushChannelCache> cache) : cache_(std::move(cache)) {}
    int startResult = 0;
    int perform(const std::string& address, std::function<void(int)> done) override {
        asked.push_back(address);
        if (startResult != 0)
            return startResult;
        pending.push_back({address, std::move(done)});
        return 0;
    }
    // Answers the oldest query: `channel` (0: no Object Push record) with status 0, or a failure.
    void answer(int status, std::uint8_t channel = 0) {
        auto query = std::move(pending.front());
        pending.erase(pending.begin());
        if (status == 0)
            cache_->record(query.address, channel);
        query.done(status);
    }
    struct Query {
        std::string address;
        std::function<void(int)> done;
    };
    std::vector<std::string> asked;
    std::vector<Query> pending;

private:
    std::shared_ptr<ObjectPushChannelCache> cache_;
};

inline BluetoothDeviceInfo phone(std::string address = "00:11:22:33:44:55", std::string name = "Lab Phone") {
    BluetoothDeviceInfo device;
    device.address = std::move(address);
    device.name = std::move(name);
    device.majorClass = 2;
    device.minorClass = 3;
    device.offersObjectPush = true;
    return device;
}

// A controller over stand-ins: the radio as the test sets it, the devices it lists, scripted SDP
// and either scripted links or a socket pair per channel, a manual clock.
struct ControllerRig {
    std::shared_ptr<ManualTime> clock = std::make_shared<ManualTime>();
    std::shared_ptr<ObjectPushChannelCache> cache = std::make_shared<ObjectPushChannelCache>();
    std::shared_ptr<ScriptedSDP> sdp = std::make_shared<ScriptedSDP>(cache);
    std::shared_ptr<LinkScript> link = std::make_shared<LinkScript>();
    std::vector<BluetoothDeviceInfo> paired{phone()};
    std::function<void(BluetoothRadioState)> radio;
    std::function<void(bool)> network;
    std::vector<BluetoothSettingsPane> settingsOpened;
    std::shared_ptr<RecordingChooser> chooser = std::make_shared<RecordingChooser>();
    int panelShown = 0;
    int panelClosed = 0;
    // When set, channels run over a socket pair and this end goes to the test.
    bool overSocketPair = false;
    int peerFd = -1;
    std::unique_ptr<BluetoothController> controller;

    ControllerRig() {
        BluetoothController::Services services;
        services.makeRadioMonitor = [this](std::function<void(BluetoothRadioState)> onChange) {
            radio = std::move(onChange);
            return std::make_unique<QObject>();
        };
        services.pairedDevices = [this] { return paired; };
        services.knowsDevice = [this](const std::string& address) {
            for (const auto& device : paired)
                if (device.address == address)
                    return true;
            return false;
        };
        services.makeLookup = [this](const std::string& address) {
            return std::make_unique<BluetoothServiceLookup>(address, sdp, cache);
        };
        services.makeChannel = [this](const std::string& address) {
            if (!overSocketPair)
                return std::make_shared<RFCOMMByteChannel>(std::make_unique<ScriptedLink>(link));
            return std::make_shared<RFCOMMByteChannel>(std::make_unique<RFCOMMSocketLink>(
                address, [this](const std::string&, std::uint8_t) {
                    int pair[2];
                    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
                        return -errno;
                    peerFd = pair[1];
                    return pair[0];
                }));
        };
        services.openSettings = [this](BluetoothSettingsPane pane) { settingsOpened.push_back(pane); };
        services.clock = clock;
        services.chooser = chooser;
        services.watchNetwork = [this](QObject*, std::function<void(bool)> report) { network = std::move(report); };
        controller = std::make_unique<BluetoothController>(std::move(services));
        controller->setPanelHost({[this] { ++panelShown; }, [this] { ++panelClosed; }});
    }
    ~ControllerRig() {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // After present(): the radio answers.
    void radioIs(BluetoothRadioState state) { radio(state); }
};

inline bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    return QTest::qWaitFor(condition, ms);
}

}  // namespace tidewick::app::testing
