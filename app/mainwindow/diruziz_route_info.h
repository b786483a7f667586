#pragma once
// One route of the diruziz picture, as the device board fills it and the routes layer draws it:
// the curve to a device and what moves on it now.

#include <string>
#include <variant>

#include "kit/foundations/diruziz_layout.h"

namespace tidewick::app {

struct DiruzizRouteInfo {
    struct Traffic {
        // The active transfer waits for acceptance or is paused.
        struct Waiting {
            bool outgoing = false;
            friend bool operator==(const Waiting&, const Waiting&) = default;
        };
        // Views clamp `progress` to 0...1 before use; a NaN progress equals nothing.
        struct Sailing {
            double progress = 0;
            bool outgoing = false;
            friend bool operator==(const Sailing&, const Sailing&) = default;
        };
        struct Idle {
            friend bool operator==(const Idle&, const Idle&) = default;
        };
        struct Arrived {
            friend bool operator==(const Arrived&, const Arrived&) = default;
        };

        std::variant<Waiting, Sailing, Idle, Arrived> value = Idle{};

        static Traffic waiting(bool outgoing) { return {Waiting{outgoing}}; }
        static Traffic sailing(double progress, bool outgoing) {
            return {Sailing{progress, outgoing}};
        }
        static Traffic idle() { return {Idle{}}; }
        static Traffic arrived() { return {Arrived{}}; }

        friend bool operator==(const Traffic&, const Traffic&) = default;
    };

    std::string id;  // the peer's fingerprint
    DiruzizRoute route;
    Traffic traffic;

    friend bool operator==(const DiruzizRouteInfo&, const DiruzizRouteInfo&) = default;
};

}  // namespace tidewick::app
