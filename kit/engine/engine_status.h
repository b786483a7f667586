/*
 * Plain value types that describe the engine's state, with equality and hashes so that two states
 * can be compared or used as keys. Server and Multicast each pair a kind with the details that
 * kind needs, and their factories fill in just those details. EngineStatus combines both with the
 * echo time and the search flag, and its hash builds on the hashes of the two parts.
 */
#pragma once
// The engine's health as the interface shows it: the HTTP server, the multicast channel, the
// last own echo and whether a search runs.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kit/common/hash_combine.h"
#include "kit/common/timestamp.h"

namespace tidewick {

struct EngineStatus {
    // `kind` decides which of the other fields carry meaning. The factories leave the rest at
    // their defaults, which matters because equality compares all three fields: a leftover port or
    // message would make two stopped servers unequal.
    struct Server {
        enum class Kind { stopped, starting, listening, portInUse, failed };
        Kind kind = Kind::stopped;
        int port = 0;         // listening, portInUse
        std::string message;  // failed

        static Server stopped() { return {}; }
        static Server starting() { return {Kind::starting, 0, {}}; }
        static Server listening(int port) { return {Kind::listening, port, {}}; }
        static Server portInUse(int port) { return {Kind::portInUse, port, {}}; }
        static Server failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }

        friend bool operator==(const Server&, const Server&) = default;
    };

    // Follows the same rule as Server: `message` stays empty unless the kind is blocked, so two
    // active values compare equal.
    struct Multicast {
        enum class Kind { stopped, active, blocked };
        Kind kind = Kind::stopped;
        std::string message;  // blocked

        static Multicast stopped() { return {}; }
        static Multicast active() { return {Kind::active, {}}; }
        static Multicast blocked(std::string message) {
            return {Kind::blocked, std::move(message)};
        }

        friend bool operator==(const Multicast&, const Multicast&) = default;
    };

    Server server;
    Multicast multicast;
    std::optional<Timestamp> lastOwnEcho;
    bool isSearching = false;

    friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::EngineStatus::Server> {
    // The kind is the starting seed, so listening(8080) and portInUse(8080), which agree in port
    // and message, still start from different values.
    std::size_t operator()(const tidewick::EngineStatus::Server& server) const noexcept {
        std::size_t seed = static_cast<std::size_t>(server.kind);
        tidewick::hashCombine(seed, server.port);
        tidewick::hashCombine(seed, server.message);
        return seed;
    }
};

template <>
struct std::hash<tidewick::EngineStatus::Multicast> {
    std::size_t operator()(const tidewick::EngineStatus::Multicast& multicast) const noexcept {
        std::size_t seed = static_cast<std::size_t>(multicast.kind);
        tidewick::hashCombine(seed, multicast.message);
        return seed;
    }
};

template <>
struct std::hash<tidewick::EngineStatus> {
    // Calls hashCombine on the nested structs, which needs their std::hash specializations; they
    // therefore stand above this one.
    std::size_t operator()(const tidewick::EngineStatus& status) const noexcept {
        std::size_t seed = 0;
        tidewick::hashCombine(seed, status.server);
        tidewick::hashCombine(seed, status.multicast);
        // Whether there is an echo is mixed in first and the time only when it exists, since an
        // empty optional must not be dereferenced.
        tidewick::hashCombine(seed, status.lastOwnEcho.has_value());
        if (status.lastOwnEcho)
            tidewick::hashCombine(seed, tidewick::unixSeconds(*status.lastOwnEcho));
        tidewick::hashCombine(seed, status.isSearching);
        return seed;
    }
};
