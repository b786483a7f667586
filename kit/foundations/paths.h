#pragma once
// Where the product keeps its files, and the names its processes signal each other with.
// Nothing here creates folders or touches the disk; callers create what they need.
//
// Locations, as the product names them and where they are here:
//
// | product location                         | here                                        |
// |------------------------------------------|---------------------------------------------|
// | first Application Support folder         | $XDG_DATA_HOME, else ~/.local/share         |
// | ~/Library/Application Support (fallback) | ~/.local/share                              |
// | support directory: <above>/Tidewick      | ~/.local/share/Tidewick                     |
// | ~/Library/Group Containers/<group>       | <data home>/<appGroupIdentifier>            |
//
// The identifiers are reverse-DNS names that are also valid D-Bus names, so the signal names
// below can be used on the session bus as they are.

#include <filesystem>
#include <string>
#include <string_view>

#include "kit/common/bundle_identifier.h"

namespace tidewick {

struct TidewickPaths {
    // The same in every process that links the kit.
    static constexpr std::string_view bundleIdentifier = kBundleIdentifier;
    // The developer team identifier that prefixes the application-group identifier.
    static constexpr std::string_view teamIdentifier = "TWK4D5P8QZ";
    // teamIdentifier + "." + bundleIdentifier.
    static constexpr std::string_view appGroupIdentifier = "TWK4D5P8QZ.app.tidewick.Tidewick";

    // Evaluated on every call (the environment may change, tests point it elsewhere).
    static std::filesystem::path supportDirectory();  // <data home>/Tidewick
    static std::filesystem::path historyFile();       // supportDirectory() / "history.jsonl"
    static std::filesystem::path controlSocket();     // supportDirectory() / "control.sock"
    static std::filesystem::path automationOutbox();  // supportDirectory() / "Outbox"

    // The container shared by the application and its extensions, under a given home folder:
    // <home>/.local/share/<appGroupIdentifier>.
    static std::filesystem::path groupContainer(std::string_view home);
    // The same under the current data home (honours $XDG_DATA_HOME).
    static std::filesystem::path groupContainer();
};

// Names of the signals that cross process boundaries (D-Bus signals on the session bus).
struct TidewickSignals {
    // The extension tells the application that a hand-off request waits in the inbox.
    static std::string handoffQueued();  // bundleIdentifier + ".handoffQueued"
    // The extension asks the application for fresh discovery.
    static std::string wantsDiscovery();  // bundleIdentifier + ".wantsDiscovery"
};

}  // namespace tidewick
