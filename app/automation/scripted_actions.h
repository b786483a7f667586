#pragma once
// The two scripted actions, "Send Files to Device" and "Send Text to Device", with the device
// list they choose from: live devices, then remembered ones, then trusted ones. Scripts reach
// them on the session bus (automation_bus.h). Main thread only.

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tidewick::app {

class AutomationCenter;
class HandoffController;

struct DeviceEntity {
    std::string id;  // the fingerprint
    std::string name;
    std::string detail;
    friend bool operator==(const DeviceEntity&, const DeviceEntity&) = default;
};

class ScriptedActions {
public:
    // A result line, or the failure's one line of text.
    using Result = std::function<void(std::optional<std::string> error, std::string value)>;

    static constexpr int listLooks = 8;
    static constexpr double acceptTimeout = 120.0;
    static constexpr double resolveTimeout = 15.0;

    ScriptedActions(AutomationCenter& center, const HandoffController* handoff)
        : center_(center), handoff_(handoff) {}

    // Waits up to 2 s for a first live device (only once discovery was introduced).
    void allDevices(std::function<void(std::vector<DeviceEntity>)> done);
    // The list without waiting.
    std::vector<DeviceEntity> currentDevices() const;
    static std::vector<DeviceEntity> entitiesFor(const std::vector<DeviceEntity>& devices,
                                                 const std::vector<std::string>& ids);
    static std::vector<DeviceEntity> entitiesMatching(const std::vector<DeviceEntity>& devices,
                                                      const std::string& search);

    // `paths` are absolute paths or file URIs.
    void sendFiles(const std::vector<std::string>& paths, const std::string& deviceID,
                   bool waitUntilSent, Result done);
    void sendText(const std::string& text, const std::string& deviceID, Result done);

private:
    AutomationCenter& center_;
    const HandoffController* handoff_;
};

}  // namespace tidewick::app
