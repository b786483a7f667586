#pragma once
// One engine in a process of its own, for the end-to-end tests: its TLS identity kept in a
// state folder (so a restarted process is the same device), an HTTPS server on a given
// loopback port, no multicast and no subnet scan. Each program prints what the driving test
// waits for as plain lines: "listening PORT", "progress BYTES", "ended STATE ...".

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kit/common/runtime.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"
#include "kit/transport/tls_stream.h"
#include "kit/trust/identity_store.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::e2e {

class TransferPeer {
    Runtime runtime_{3};  // first in, last out

public:
    TransferPeer(const std::filesystem::path& state, std::string alias, int port,
                 ReceiveSettings settings, TransferEngine::Configuration config) {
        TLSIdentityStore::Options keychain;
        keychain.keychainFolders = {state / "identity"};
        const auto loaded = TLSIdentityStore::loadOrCreate(keychain);
        EngineIdentity identity{
            std::move(alias),
            loaded.fingerprint(),
            "Linux",
            LSDeviceType::desktop,
            port,
            LSScheme::https,
            TidewickInfo::make(1, "e2e-" + loaded.fingerprint().substr(0, 8),
                               {TidewickFeature::resume, TidewickFeature::ranges,
                                TidewickFeature::verify, TidewickFeature::tree})};
        auto server =
            std::make_shared<NWHTTPServer>(runtime_.executor(), TLSContext::server(loaded));
        engine = TransferEngine::make(
            runtime_.executor(), std::move(identity), std::move(settings),
            std::make_shared<TrustedDeviceStore>(), std::move(server), nullptr,
            std::make_shared<NWLocalSendClient>(runtime_.executor()),
            [] { return std::vector<NetworkInterface>{}; }, std::move(config));
    }
    ~TransferPeer() {
        run(engine->stop());
        runtime_.stop();
    }

    template <typename T>
    T run(asio::awaitable<T> work) {
        return runBlocking(runtime_.executor(), std::move(work));
    }

    // The bytes moved so far in the newest transfer of `direction` (-1 before there is one)
    // and that transfer.
    std::pair<std::int64_t, std::optional<TransferSnapshot>> newest(TransferDirection direction) {
        std::optional<TransferSnapshot> found;
        for (auto& snapshot : run(engine->store()->all()))
            if (snapshot.direction == direction)
                found = std::move(snapshot);
        return {found ? found->transferredBytes() : -1, found};
    }

    std::shared_ptr<TransferEngine> engine;
};

// `size` bytes of seeded noise, the same every time: a file put together wrongly shows.
inline std::string seededNoise(std::size_t size) {
    std::string content(size, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : content) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return content;
}

// Prints a line at once: the driving test reads them as they come.
inline void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// True once standard input has ended (the driving test closed it), after waiting up to
// `milliseconds` for that.
inline bool inputEnded(int milliseconds) {
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, milliseconds) <= 0)
        return false;
    char byte;
    return ::read(0, &byte, 1) <= 0;
}

}  // namespace tidewick::e2e
