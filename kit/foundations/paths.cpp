/*
 * Builds file locations and signal names by joining fixed names to a base, keeping no state
 * between calls. The files hang off the support directory, so they move with it.
 */
#include "kit/foundations/paths.h"

#include "platform/xdg.h"

namespace tidewick {
namespace fs = std::filesystem;

fs::path TidewickPaths::supportDirectory() {
    return platform::dataHome() / "Tidewick";
}

fs::path TidewickPaths::historyFile() {
    return supportDirectory() / "history.jsonl";
}

fs::path TidewickPaths::controlSocket() {
    return supportDirectory() / "control.sock";
}

fs::path TidewickPaths::automationOutbox() {
    return supportDirectory() / "Outbox";
}

fs::path TidewickPaths::groupContainer(std::string_view home) {
    // Always uses the default layout under the given home, so the result can differ from the
    // overload below when $XDG_DATA_HOME is set.
    return fs::path(home) / ".local" / "share" / std::string(appGroupIdentifier);
}

fs::path TidewickPaths::groupContainer() {
    return platform::dataHome() / std::string(appGroupIdentifier);
}

namespace {
std::string bundleName(std::string_view role) {
    std::string name(TidewickPaths::bundleIdentifier);
    name.append(role);
    return name;
}
}  // namespace

std::string TidewickSignals::handoffQueued() {
    return bundleName(".handoffQueued");
}

std::string TidewickSignals::wantsDiscovery() {
    return bundleName(".wantsDiscovery");
}

// Together the three checks pin the hand-written literal: team first, bundle last, and exactly one
// character left between them for the separator.
static_assert(TidewickPaths::appGroupIdentifier.size() ==
              TidewickPaths::teamIdentifier.size() + 1 + TidewickPaths::bundleIdentifier.size());
static_assert(TidewickPaths::appGroupIdentifier.starts_with(TidewickPaths::teamIdentifier));
static_assert(TidewickPaths::appGroupIdentifier.ends_with(TidewickPaths::bundleIdentifier));
}  // namespace tidewick
