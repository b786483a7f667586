// The composition root: the live transports, the device identity and the pairing service,
// built from the application's settings and handed to a new engine.

#include "kit/common/text.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/multicast_discovery_channel.h"
#include "kit/transport/tls_stream.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {

namespace live_engine {

// Stands in for the HTTPS server when the device identity could not be loaded: starting it
// fails with the reason, which the engine shows as its server status. Serving plain HTTP
// instead would quietly send PINs and files in the clear.
class IdentitylessServer final : public HTTPServerTransport {
public:
    explicit IdentitylessServer(std::string reason) : reason_(std::move(reason)) {}
    asio::awaitable<void> start(std::int64_t, Handler) override {
        throw TransportError::other("Couldn't load this device's identity, so receiving is off: " +
                                    reason_);
        co_return;
    }
    void stop() override {}

private:
    std::string reason_;
};

asio::awaitable<LSPrepareUploadOffer> signForPeer(std::weak_ptr<PairingService> pairing,
                                                  LSPrepareUploadOffer request, Peer peer) {
    if (auto service = pairing.lock())
        co_return co_await service->sign(std::move(request), std::move(peer));
    co_return request;
}

// The device ID as a fingerprint: without dashes, in lower case.
std::string deviceIDFingerprint(const std::string& deviceID) {
    std::string result;
    for (char c : deviceID) {
        if (c != '-')
            result.push_back(c);
    }
    return lowercased(result);
}

}  // namespace live_engine

TransferEngine::InterfaceProvider TransferEngine::interfaceProvider(
    std::optional<std::set<InterfaceKind>> allowed, const LiveOptions& options) {
    auto system = options.systemInterfaces;
    if (!allowed)
        return system;
    auto classification = options.classification;
    return [system, classification, allowed = *allowed] {
        return filtered(system(), allowed, classification());
    };
}

std::shared_ptr<TransferEngine> TransferEngine::live(
    const Executor& executor, std::string alias, ReceiveSettings settings,
    std::shared_ptr<TrustedDeviceStore> trust, NetworkConfiguration network, std::string deviceID,
    std::string deviceModel, Configuration configuration, LiveOptions options) {
    // Identity and fingerprint. With encryption on, https stays the scheme even when the
    // identity fails: the server then reports the failure instead of serving in the clear.
    std::shared_ptr<TLSContext> tls;
    std::optional<std::string> identityFailure;
    std::string fingerprint = live_engine::deviceIDFingerprint(deviceID);
    auto scheme = LSScheme::http;
    if (network.encryption) {
        scheme = LSScheme::https;
        try {
            auto loaded = options.loadIdentity();
            tls = TLSContext::server(loaded);  // the stored key as it is, no detour via files
            fingerprint = loaded.fingerprint();
        } catch (const std::exception& error) {
            identityFailure = error.what();
        }
    }

    const auto port = static_cast<int>(network.port);
    EngineIdentity identity{alias,
                            fingerprint,
                            deviceModel,
                            LSDeviceType::desktop,
                            port,
                            scheme,
                            TidewickInfo::make(1, deviceID,
                                               {TidewickFeature::resume, TidewickFeature::ranges,
                                                TidewickFeature::verify, TidewickFeature::tree,
                                                TidewickFeature::pairing})};

    auto interfaces = interfaceProvider(network.allowedInterfaces, options);

    auto client = std::make_shared<NWLocalSendClient>(executor);
    std::weak_ptr<TrustedDeviceStore> weakTrust = trust;
    client->certificatePin = [weakTrust](const std::string& peer) -> std::optional<std::string> {
        if (auto store = weakTrust.lock())
            return store->pinnedCertificate(peer);
        return std::nullopt;
    };
    client->onCertificateMismatch = [weakTrust](const std::string& peer) {
        if (auto store = weakTrust.lock())
            store->markIdentityChanged(peer);
    };

    PairingService::Identity pairingIdentity{
        fingerprint, alias, deviceModel, LSDeviceType::desktop, port, scheme, deviceID};
    // The engine's clock, so that a code's lifetime follows the same time as everything else.
    auto pairing =
        std::make_shared<PairingService>(executor, trust, std::move(pairingIdentity), client,
                                         [clock = configuration.clock] { return clock->now(); });
    // Weakly: the pairing service holds the client as its transport.
    std::weak_ptr<PairingService> weakPairing = pairing;
    client->requestSigner = [weakPairing](LSPrepareUploadOffer request, const Peer& peer) {
        return live_engine::signForPeer(weakPairing, std::move(request), peer);
    };

    auto config = configuration.withSystemSleepAssertion();
    config.scanTimeout = network.discoveryTimeout;

    std::shared_ptr<HTTPServerTransport> server;
    if (identityFailure)
        server = std::make_shared<live_engine::IdentitylessServer>(*identityFailure);
    else
        server = std::make_shared<NWHTTPServer>(executor, tls);

    auto channel = std::make_shared<MulticastDiscoveryChannel>(executor, port,
                                                               network.multicastGroup, interfaces);
    return make(executor, std::move(identity), std::move(settings), std::move(trust),
                std::move(server), std::move(channel), std::move(client), std::move(interfaces),
                std::move(config), std::move(pairing));
}

}  // namespace tidewick
