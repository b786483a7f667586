#pragma once
// The one object through which the application uses Quick Share: a plain TCP listener announced
// over mDNS, one link per connection with its session and tracker, the user's answer to each
// incoming offer, and QR-code send offers. All state lives on one strand; the application's
// callbacks run on the delivery executor, one post per value.

#include <asio.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/common/uuid.h"
#include "kit/quickshare/mdns.h"
#include "kit/quickshare/outbound_session.h"
#include "kit/quickshare/quick_share_model.h"

namespace tidewick {

class QuickShareService : public std::enable_shared_from_this<QuickShareService> {
public:
    struct AdvertisingState {
        enum class Kind { failed, off, starting, on };
        Kind kind = Kind::off;
        std::optional<QuickShareError> error;
        friend bool operator==(const AdvertisingState&, const AdvertisingState&) = default;
    };

    static constexpr std::string_view defaultQRPageHost = "quickshare.google";

    struct SendOffer {
        Uuid id;
        std::string qrCodeURL;
        bool operator==(const SendOffer&) const = default;
    };

    struct Options {
        Executor executor;           // where the strand and the sockets run
        Executor deliveryExecutor;   // where the application's callbacks run
        std::shared_ptr<Clock> clock = SystemClock::shared();
        std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();
        QSDiscovery discovery;
        // Where the listener binds; the unspecified IPv6 address also takes IPv4.
        asio::ip::address bindAddress = asio::ip::address_v6::any();
        // The host of the QR page the phone's camera opens: the one Android's Quick Share
        // claims for QR-code offers, so that the camera hands the address to it.
        std::string qrPageHost = std::string(defaultQRPageHost);
    };

    static constexpr std::string_view serviceSuffix = ".quickshare";
    static constexpr std::size_t maxReadSize = 1'048'576;
    static constexpr int maxInboundLinks = 4;
    // Inbound links one address may hold: a phone sends one offer at a time.
    static constexpr int maxLinksPerAddress = 2;
    static constexpr int maxWritesInFlight = 4;
    static constexpr double tickInterval = 5.0;
    static constexpr double handshakeLimit = 20.0;
    static constexpr double decisionLimit = 60.0;
    static constexpr double idleLimit = 60.0;
    // From a frame's first byte to its last. Phones write a frame in one go, the largest being a
    // 512 KiB file chunk, seconds even on a poor link; without it a peer that adds a byte to an
    // unfinished frame now and then keeps its link alive, and four such peers shut phones out.
    static constexpr double frameLimit = 30.0;
    static constexpr double completionDelay = 5.0;
    static constexpr double listenerRetryDelay = 5.0;

    static std::shared_ptr<QuickShareService> create(std::string deviceName,
                                                     std::function<std::filesystem::path()> receiveDirectory,
                                                     Options options);
    ~QuickShareService();

    void setOnRequest(std::function<void(std::shared_ptr<QuickShareIncomingRequest>)> callback);
    void setOnUpdate(std::function<void(QuickShareTransferStatus)> callback);
    void setOnAdvertisingStateChange(std::function<void(AdvertisingState)> callback);

    void startAdvertising();
    void stopAdvertising();
    void setDeviceName(std::string name);
    // Throws QuickShareError (readFailed, unsupportedContent) and queues nothing then.
    SendOffer prepareSend(const std::vector<std::filesystem::path>& files);
    void cancel(Uuid transferID);

    const std::string& endpointID() const { return endpointID_; }
    // The port the listener took, 0 while none listens.
    std::uint16_t listeningPort() const { return port_.load(); }
    // The TXT record strings announced now (taken on the strand; for tests and tools).
    std::size_t openLinkCount() const { return linkCount_.load(); }

    QuickShareService(const QuickShareService&) = delete;
    QuickShareService& operator=(const QuickShareService&) = delete;

private:
    struct Link;
    struct PendingSend;
    struct Private {};

public:
    QuickShareService(Private, std::string deviceName, std::function<std::filesystem::path()> receiveDirectory,
                      Options options);

private:
    template <typename F>
    void onStrand(F work);
    // A retry after a failure announces no "starting": until it comes on or fails otherwise,
    // the failure stays the state.
    void startListener(bool retry = false);
    // The record to announce, made once per name; the port is the listener's.
    QSServiceRecord advertisedRecord() const;
    void acceptNext();
    void accept(asio::ip::tcp::socket socket);
    // The inbound link, from `host` when given, that has been in its handshake longest; null
    // when none is.
    std::shared_ptr<Link> oldestInHandshake(const std::string* host) const;
    void attach(const std::shared_ptr<Link>& link);
    void read(const std::shared_ptr<Link>& link);
    void write(const std::shared_ptr<Link>& link, Bytes frame);
    void writeNext(const std::shared_ptr<Link>& link);
    void handleEvent(const std::shared_ptr<Link>& link, const QSSessionEvent& event);
    void presentOffer(const std::shared_ptr<Link>& link, const QSIntroduction& introduction);
    void pump(const std::shared_ptr<Link>& link);
    void tick(const std::shared_ptr<Link>& link);
    void close(const std::shared_ptr<Link>& link);
    // The connection broke: the session hears of it unless it has ended, then the link closes.
    void closeBroken(const std::shared_ptr<Link>& link);
    void cancelOnStrand(Uuid transferID);
    void startOffer(Uuid id, std::vector<QSOutgoingFile> files, QSQRCode qrCode);
    void considerResult(const std::shared_ptr<PendingSend>& offer, const QSBrowseResult& result);
    void endOffer(std::shared_ptr<PendingSend> offer, QuickShareTransferPhase phase);
    void connectOutbound(const std::shared_ptr<Link>& link, std::string host, std::uint16_t port);

    // Hands `value` to the application's callback held in `callbackSlot`, on the delivery
    // executor; the callback is read there, under its lock.
    template <typename T>
    void deliver(std::function<void(T)> QuickShareService::*callbackSlot, T value);
    void publish(QuickShareTransferStatus status);
    void publish(AdvertisingState state);
    Timestamp now() const { return options_.clock->now(); }

    Options options_;
    asio::strand<Executor> strand_;
    std::function<std::filesystem::path()> receiveDirectory_;
    const std::string endpointID_;
    std::string deviceName_;
    QSEndpointInfo advertisedInfo_;
    QSServiceRecord advertisedRecord_;
    // What the application was last told; the same state again is not told again.
    std::optional<AdvertisingState> lastAdvertised_;
    bool wantsAdvertising_ = false;
    std::unique_ptr<asio::ip::tcp::acceptor> listener_;
    std::unique_ptr<QSServiceAdvertiser> advertiser_;
    std::uint64_t listenerGeneration_ = 0;
    std::uint16_t lastPort_ = 0;
    std::map<Uuid, std::shared_ptr<Link>> links_;
    std::uint64_t acceptedCount_ = 0;  // numbers inbound links in their order of arrival
    std::shared_ptr<PendingSend> pendingSend_;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::size_t> linkCount_{0};

    std::mutex callbackLock_;
    std::function<void(std::shared_ptr<QuickShareIncomingRequest>)> onRequest_;
    std::function<void(QuickShareTransferStatus)> onUpdate_;
    std::function<void(AdvertisingState)> onAdvertisingStateChange_;
};

// The 4-character endpoint ID: uniform draws from A-Z, a-z and 0-9.
std::string makeQuickShareEndpointID();

}  // namespace tidewick
