#pragma once
// How this machine presents itself to LocalSend peers.

#include <cstddef>
#include <optional>
#include <string>

#include "kit/common/hash_combine.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"

namespace tidewick {

struct EngineIdentity {
    std::string alias;
    std::string fingerprint;  // lower-case hex SHA-256 of the certificate
    std::string deviceModel;
    LSDeviceType deviceType = LSDeviceType::desktop;
    int port = 0;
    LSScheme scheme = LSScheme::https;
    std::optional<TidewickInfo> tidewick;  // none when the extension is not offered

    // The device info the engine announces, registers and answers with. `announce` is true
    // for multicast announcements and none for register requests and answers.
    LSDeviceInfo info(std::optional<bool> announce = std::nullopt) const;

    friend bool operator==(const EngineIdentity&, const EngineIdentity&) = default;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::EngineIdentity> {
    std::size_t operator()(const tidewick::EngineIdentity& identity) const noexcept;
};
