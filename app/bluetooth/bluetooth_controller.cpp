/*
 * Drives sending files to a paired Bluetooth device, from the choice of files to the end of the
 * push. present() takes the files and fills the device list; send() then looks up the device's
 * push service, opens a channel to it and attaches the transfer. Progress and failures alike
 * return through apply(), which publishes the status and calls tearDown() once the transfer is
 * finished. The lookup, channel and transfer call back into this object, so callbacks check that
 * it still exists, and objects that may be the current caller are released only from the event
 * loop.
 */
#include "app/bluetooth/bluetooth_controller.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QMimeDatabase>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QPointer>

#include "app/core/file_chooser.h"
#include "app/mainwindow/transfer_hub_views.h"
#include "kit/foundations/mime_type.h"

namespace tidewick::app {

namespace {

constexpr double kProgressInterval = 0.25;
// Covers the service lookup and the opening of the channel together; it is lifted once the channel
// is open.
constexpr double kConnectDeadlineSeconds = 30;
constexpr int kTickMs = 1000;

const OBEXPushSession::Timeouts kTimeouts{20, 180, 30, 1, 3};

// Without a network backend: an interface that is up, over Ethernet or Wi-Fi, with an address.
bool interfacesOffer() {
    // An address that is link-local, such as 169.254.x.x or fe80::, does not count: an interface
    // can have one without having joined a usable network.
    for (const auto& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto type = interface.type();
        if (type != QNetworkInterface::Ethernet && type != QNetworkInterface::Wifi)
            continue;
        for (const auto& entry : interface.addressEntries())
            if (!entry.ip().isLinkLocal() && !entry.ip().isLoopback())
                return true;
    }
    return false;
}

// Reports once before returning and again on later changes. The owner is the context of the
// connections, so they end with it and the callback is not run for a destroyed owner.
void watchSystemNetwork(QObject* owner, std::function<void(bool)> report) {
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        auto* information = QNetworkInformation::instance();
        auto evaluate = [information, report] {
            const auto medium = information->transportMedium();
            const bool wired = medium == QNetworkInformation::TransportMedium::Ethernet ||
                               medium == QNetworkInformation::TransportMedium::WiFi;
            // Site means that the local network is reachable but the internet is not, and that is
            // enough here.
            const bool online = information->reachability() == QNetworkInformation::Reachability::Online ||
                                information->reachability() == QNetworkInformation::Reachability::Site;
            // When the backend cannot name the medium, the interfaces decide. A named medium other
            // than Ethernet or Wi-Fi, such as cellular, gives false even when online.
            report(online && (wired || (medium == QNetworkInformation::TransportMedium::Unknown &&
                                        interfacesOffer())));
        };
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, owner, evaluate);
        QObject::connect(information, &QNetworkInformation::transportMediumChanged, owner, evaluate);
        evaluate();
        return;
    }
    // No backend: look at the interfaces now and every few seconds.
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [report] { report(interfacesOffer()); });
    timer->start(5000);
    report(interfacesOffer());
}

}  // namespace

BluetoothController::Services BluetoothController::standardServices() {
    Services services;
    services.makeRadioMonitor = [](std::function<void(RadioState)> onChange) -> std::unique_ptr<QObject> {
        return std::make_unique<BluezRadioMonitor>(BluezClient(), std::move(onChange));
    };
    services.pairedDevices = [] { return BluetoothDeviceDirectory::pairedDevices(BluezClient().devices()); };
    services.knowsDevice = [](const std::string& address) { return BluezClient().knows(address); };
    // The cache and the query object are captured by the lookup factory, so successive lookups
    // share them instead of starting empty.
    auto cache = ObjectPushChannelCache::shared();
    auto queries = std::make_shared<LibBluetoothSDP>(cache);
    services.makeLookup = [queries, cache](const std::string& address) {
        return std::make_unique<BluetoothServiceLookup>(address, queries, cache);
    };
    services.makeChannel = [](const std::string& address) {
        return std::make_shared<RFCOMMByteChannel>(std::make_unique<RFCOMMSocketLink>(address));
    };
    services.watchNetwork = watchSystemNetwork;
    services.chooser = desktopFileChooser();
    services.openSettings = [](BluetoothSettingsPane) {
        // The desktops have one Bluetooth panel: it holds the power, the devices and
        // receiving files. This program needs no permission of its own beyond the bus.
        if (const auto& open = HubActions::shared().services().openSharingSettings)
            open();
    };
    services.clock = SystemClock::shared();
    return services;
}


BluetoothController::BluetoothController(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.clock)
        services_.clock = SystemClock::shared();
    if (services_.watchNetwork) {
        // The watcher may report during this call, and it can repeat the same value, as the timer
        // does every five seconds. Only a change is passed on as a signal.
        QPointer<BluetoothController> self(this);
        services_.watchNetwork(this, [self](bool available) {
            if (!self || self->networkAvailable_ == available)
                return;
            self->networkAvailable_ = available;
            emit self->changed();
        });
    }
}

// A QPointer to this object is cleared only in the QObject destructor, which runs later, so the
// callbacks' own checks would still pass here. They are removed before close(), which could
// otherwise call into a half-destroyed controller.
BluetoothController::~BluetoothController() {
    if (lookup_)
        lookup_->completion = nullptr;
    if (channel_) {
        channel_->onOpen = nullptr;
        channel_->onData = nullptr;
        channel_->onClose = nullptr;
        channel_->close();
    }
}

BluetoothController& BluetoothController::shared() {
    // Built on first use and not deleted here, so its destructor does not run during static
    // destruction, when Qt may already be gone.
    static auto* controller = new BluetoothController(standardServices());
    return *controller;
}

BluetoothController* BluetoothController::create(QQmlEngine*, QJSEngine*) {
    auto* controller = &shared();
    // QML would otherwise take ownership of the object returned to it and could delete the
    // controller that C++ callers share.
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

// Empty also when an address is selected but its device has left the list; refreshDevices() relies
// on this to pick another.
std::optional<BluetoothDeviceInfo> BluetoothController::selectedDevice() const {
    if (!selectedAddress_)
        return std::nullopt;
    for (const auto& device : devices_)
        if (device.address == *selectedAddress_)
            return device;
    return std::nullopt;
}

void BluetoothController::setSelectedAddress(std::optional<std::string> address) {
    // Without this check, a view that writes the selection back on changed() would set off another
    // signal each time.
    if (selectedAddress_ == address)
        return;
    selectedAddress_ = std::move(address);
    emit changed();
}

void BluetoothController::chooseFiles() {
    if (!services_.chooser)
        return;
    ChooserRequest request;
    request.title = tr("Choose files to send over Bluetooth.");
    request.multiple = true;
    request.acceptLabel = tr("Choose");
    QPointer<BluetoothController> self(this);
    services_.chooser->choose(request, [self](ChooserAnswer answer) {
        if (self && !answer.paths.empty())
            self->present(answer.paths);
    });
}

// While a push is running, the new files are dropped and the panel is just brought up. Otherwise
// folders and missing files are skipped, and if nothing remains, the earlier files and status stay
// as they were.
void BluetoothController::present(const std::vector<std::filesystem::path>& files) {
    if (isBusy()) {
        if (panel_.show)
            panel_.show();
        return;
    }
    std::vector<std::filesystem::path> regular;
    std::int64_t total = 0;
    for (const auto& file : files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            continue;
        regular.push_back(file);
        const auto size = std::filesystem::file_size(file, error);
        // A file whose size cannot be read stays in the list and adds nothing to the total.
        if (!error)
            total += static_cast<std::int64_t>(size);
    }
    if (regular.empty())
        return;
    files_ = std::move(regular);
    totalBytes_ = total;
    status_.reset();
    // The monitor is made with the first files presented and then kept, so Bluetooth is not
    // watched before it is needed.
    if (!radioMonitor_ && services_.makeRadioMonitor) {
        QPointer<BluetoothController> self(this);
        radioMonitor_ = services_.makeRadioMonitor([self](RadioState state) {
            if (self)
                self->setRadio(state);
        });
    }
    refreshDevices();
    emit changed();
    if (panel_.show)
        panel_.show();
}

void BluetoothController::setRadio(RadioState state) {
    radio_ = state;
    refreshDevices();
    emit changed();
}

void BluetoothController::refreshDevices() {
    // The list is emptied but the selected address is kept, so a device still paired when the
    // radio returns is selected again.
    if (radio_ != RadioState::on) {
        devices_.clear();
        emit changed();
        return;
    }
    const auto paired = services_.pairedDevices ? services_.pairedDevices() : std::vector<BluetoothDeviceInfo>{};
    devices_ = BluetoothPeerClassifier::sendTargets(paired);
    // Keeps the selection while its device is listed. If B was selected and only A and C remain, A
    // is taken; with no devices the selection is cleared.
    if (!selectedDevice())
        selectedAddress_ = devices_.empty() ? std::nullopt : std::optional(devices_.front().address);
    emit changed();
}

OBEXPushItem BluetoothController::pushItem(const std::filesystem::path& file) {
    OBEXPushItem item;
    item.name = file.filename().string();
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // An unreadable size becomes 0 and an unreadable time leaves the item's date unset; neither
    // stops the item from being made.
    item.size = error ? 0 : static_cast<std::int64_t>(size);
    const auto modified = std::filesystem::last_write_time(file, error);
    if (!error) {
        // The file clock may count from another epoch than the system clock, so the time is
        // converted before it is used as a time since 1970.
        const auto system = std::chrono::file_clock::to_sys(modified);
        item.modified = Timestamp(std::chrono::duration_cast<Seconds>(system.time_since_epoch()));
    }
    static const QMimeDatabase database;
    const auto path = QString::fromStdString(file.string());
    // The content is tried first, then the file name. The default type, application/octet-stream,
    // counts as no answer in both, and the last resort is the kit's own table of names.
    auto type = database.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (!type.isValid() || type.isDefault())
        type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    item.mimeType = type.isValid() && !type.isDefault() ? type.name().toStdString()
                                                        : MIMEType::forFileName(item.name);
    return item;
}

// Starts a push and reports early failures through the transfer itself, so a radio that is off
// reaches the view in the same way as an error halfway through.
void BluetoothController::send(const std::vector<std::filesystem::path>& files, const BluetoothDeviceInfo& device) {
    // Whatever an earlier send left (an abort still on its way) goes first.
    tearDown();
    lastTarget_ = device;
    std::vector<OBEXPushItem> items;
    items.reserve(files.size());
    for (const auto& file : files)
        items.push_back(pushItem(file));
    auto transfer = std::make_shared<BluetoothPushTransfer>(
        Uuid::random(), device.name, BluetoothPeerClassifier::kind(device), std::move(items), kProgressInterval,
        kTimeouts,
        [files](std::int64_t index) -> std::shared_ptr<OBEXPushStream> {
            // The lambda has its own copy of the list, so a later present() that replaces files_
            // does not change what this push reads.
            return std::make_shared<OBEXFileStream>(files.at(static_cast<std::size_t>(index)));
        },
        services_.clock);
    QPointer<BluetoothController> self(this);
    transfer->onUpdate = [self](const BluetoothTransferStatus& status) {
        if (self)
            self->apply(status);
    };
    // Must be set before apply(), which ignores a status whose id is not that of the current
    // transfer.
    transfer_ = transfer;
    apply(transfer->status());
    // A deadline set at second 100 falls due at 130. The ticker checks it once a second, so the
    // failure can come up to about a second later.
    connectDeadline_ = now() + Seconds(kConnectDeadlineSeconds);
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(kTickMs);
    connect(ticker_.get(), &QTimer::timeout, this, &BluetoothController::tick);
    ticker_->start();

    if (radio_ != RadioState::on) {
        failTransfer(radio_ == RadioState::unauthorized ? BluetoothTransferError::notAuthorized()
                                                        : BluetoothTransferError::bluetoothOff());
        return;
    }
    if (!services_.knowsDevice || !services_.knowsDevice(device.address)) {
        failTransfer(BluetoothTransferError::unreachable(device.name));
        return;
    }
    lookup_ = services_.makeLookup(device.address);
    auto* lookup = lookup_.get();
    // The transfer is captured so that serviceFound() can tell whether this answer still belongs
    // to the current send.
    lookup->completion = [self, transfer, device](BluetoothServiceResult result) {
        if (self)
            self->serviceFound(transfer, device, result);
    };
    lookup->start();
}

void BluetoothController::serviceFound(const std::shared_ptr<BluetoothPushTransfer>& transfer,
                                       const BluetoothDeviceInfo& target, BluetoothServiceResult result) {
    // An answer for a send that has since been replaced or reset is dropped.
    if (transfer_ != transfer)
        return;
    // The lookup may be the caller: let it finish before it goes.
    if (lookup_)
        QTimer::singleShot(0, [held = std::shared_ptr<BluetoothServiceLookup>(std::move(lookup_))] {});
    switch (result.kind) {
        case BluetoothServiceResult::Kind::noObjectPush:
            failTransfer(BluetoothTransferError::noObjectPush(target.name));
            return;
        case BluetoothServiceResult::Kind::unreachable:
            failTransfer(BluetoothTransferError::unreachable(target.name));
            return;
        case BluetoothServiceResult::Kind::found:
            break;
    }
    auto channel = services_.makeChannel(target.address);
    channel_ = channel;
    QPointer<BluetoothController> self(this);
    // The channel stores this callback, so a strong pointer inside it would keep the channel alive
    // through itself.
    std::weak_ptr<RFCOMMByteChannel> weakChannel = channel;
    channel->onOpen = [self, weakChannel, transfer, target](int code) {
        auto opened = weakChannel.lock();
        if (!self || !opened || self->transfer_ != transfer)
            return;
        if (code != 0) {
            self->failTransfer(BluetoothTransferError::unreachable(target.name));
            return;
        }
        // The connection is made, so the deadline must go: left in place, tick() would fail a
        // healthy push as unreachable after 30 seconds.
        self->connectDeadline_.reset();
        transfer->attach(opened, self->now());
    };
    // Bytes go to the transfer this channel was opened for, not to transfer_, so late data from an
    // old channel cannot reach a newer push.
    channel->onData = [self, transfer](ByteView bytes) {
        if (self)
            transfer->channelDidReceive(bytes, self->now());
    };
    channel->onClose = [self, transfer] {
        if (self)
            transfer->channelDidClose(self->now());
    };
    // Opened last, when the three callbacks are in place, so that even an immediate result is
    // heard.
    channel->open(result.channelID);
}

void BluetoothController::failTransfer(BluetoothTransferError error) {
    // The local copy keeps the transfer alive through fail(), whose update can lead through
    // apply() to tearDown(), which empties transfer_.
    if (auto transfer = transfer_)
        transfer->fail(std::move(error));
}

void BluetoothController::apply(const BluetoothTransferStatus& status) {
    // Updates from a transfer already let go, for example the answer to an abort after reset(),
    // end here and do not overwrite the status.
    if (!transfer_ || status.id != transfer_->id())
        return;
    status_ = status;
    // The status is copied before this, so the view keeps the final result after the transfer has
    // been released.
    if (status.phase.isFinished())
        tearDown();
    emit changed();
}

// Lets go of the current send and may be called repeatedly, as each part is skipped once empty.
// Releases are queued because the caller may be a callback of the very object being released.
void BluetoothController::tearDown() {
    if (ticker_) {
        ticker_->stop();
        // This may be running inside the timer's own timeout, by way of tick(), so the timer is
        // deleted later rather than here.
        ticker_.release()->deleteLater();
    }
    connectDeadline_.reset();
    if (lookup_) {
        lookup_->completion = nullptr;
        QTimer::singleShot(0, [held = std::shared_ptr<BluetoothServiceLookup>(std::move(lookup_))] {});
    }
    if (channel_) {
        channel_->close();
        // The callbacks hold the transfer: let go of it, but only after the call that got us
        // here (it may be one of them) has returned.
        QTimer::singleShot(0, [held = std::move(channel_)] {
            held->onOpen = nullptr;
            held->onData = nullptr;
            held->onClose = nullptr;
        });
    }
    if (transfer_)
        QTimer::singleShot(0, [held = std::move(transfer_)] {});
}

void BluetoothController::tick() {
    auto transfer = transfer_;
    if (!transfer)
        return;
    // Checked before the transfer's own tick, and cleared first so that it fires once.
    if (connectDeadline_ && now() >= *connectDeadline_ && lastTarget_) {
        connectDeadline_.reset();
        transfer->fail(BluetoothTransferError::unreachable(lastTarget_->name));
        return;
    }
    transfer->tick(now());
}

void BluetoothController::reset() {
    if (isBusy()) {
        // Cancelling may already have run tearDown() through apply(); the copy keeps the transfer
        // alive until cancel() returns, and the second tearDown() then finds nothing left to do.
        if (auto transfer = transfer_)
            transfer->cancel(now());
        // An attached push has only sent its abort: it is no longer the user's, so it goes now
        // rather than when the device answers, and a new send cannot meet it.
        tearDown();
    }
    files_.clear();
    totalBytes_ = 0;
    status_.reset();
    emit changed();
}

void BluetoothController::dismiss() {
    if (panel_.close)
        panel_.close();
    reset();
}

void BluetoothController::openSharingSettings() {
    openSettings(BluetoothSettingsPane::sharing);
}

void BluetoothController::openSettings(BluetoothSettingsPane pane) {
    if (services_.openSettings)
        services_.openSettings(pane);
}

}  // namespace tidewick::app
