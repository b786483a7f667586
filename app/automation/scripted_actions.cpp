/*
 * Builds the device list a script chooses from, narrows it by id or search text, and sends files
 * or text to the chosen device. The list merges three sources by fingerprint, and the first source
 * to name a device decides how it is shown. Both sends resolve the device first and start the
 * transfer from that callback; files are staged even before that. The outcome reaches the script
 * through `done`, as an error line or a value. If the centre is deleted in the meantime, the
 * callback returns without calling `done`.
 */
#include "app/automation/scripted_actions.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <set>

#include "app/automation/automation_center.h"
#include "app/automation/handoff_controller.h"
#include "app/mainwindow/diruziz_rules.h"

namespace tidewick::app {

namespace fs = std::filesystem;

// The order of the three loops sets both the sorting and the winner: a device that is live,
// remembered and trusted appears once, with its live alias and platform label.
std::vector<DeviceEntity> ScriptedActions::currentDevices() const {
    auto& host = center_.host();
    std::vector<DeviceEntity> devices;
    std::set<std::string> seen;
    for (const auto& peer : host.peers()) {
        if (!seen.insert(peer.fingerprint).second)
            continue;
        devices.push_back({peer.fingerprint, peer.alias, platformLabel(peer).toStdString()});
    }
    // The hand-off controller is optional, and it has no snapshot until one was read or published.
    if (handoff_ && handoff_->lastSnapshot()) {
        for (const auto& device : handoff_->lastSnapshot()->devices)
            if (seen.insert(device.fingerprint).second)
                devices.push_back({device.fingerprint, device.alias, device.subtitle()});
    }
    for (const auto& device : host.trusted()) {
        if (!seen.insert(device.fingerprint).second)
            continue;
        // A missing model and an empty one are treated alike, so the detail is not left blank.
        const bool hasModel = device.deviceModel && !device.deviceModel->empty();
        devices.push_back({device.fingerprint, device.alias,
                           hasModel ? *device.deviceModel : std::string("Trusted device")});
    }
    return devices;
}

void ScriptedActions::allDevices(std::function<void(std::vector<DeviceEntity>)> done) {
    auto& host = center_.host();
    // The comma runs start() only when discovery was introduced, then looks at the peers. Before
    // introduction, or with a peer already known, the answer comes at once.
    if (!host.discoveryIntroduced() || (host.start(), !host.peers().empty()))
        return done(currentDevices());
    if (host.hasEngine())
        host.refresh();
    // Ends in the same merged list whether or not a live peer turned up. The callback uses `this`,
    // so the object must outlive the wait.
    center_.waitForPeers(listLooks, [this, done] { done(currentDevices()); });
}

// Follows the order of `ids`, not of `devices`. An unknown id is left out, and an id given twice
// yields its device twice.
std::vector<DeviceEntity> ScriptedActions::entitiesFor(const std::vector<DeviceEntity>& devices,
                                                       const std::vector<std::string>& ids) {
    std::vector<DeviceEntity> result;
    for (const auto& id : ids) {
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const DeviceEntity& device) { return device.id == id; });
        if (found != devices.end())
            result.push_back(*found);
    }
    return result;
}

// Both sides are normalised alike before the substring test, and only the name is searched. A
// search that normalises to nothing keeps the full list.
std::vector<DeviceEntity> ScriptedActions::entitiesMatching(const std::vector<DeviceEntity>& devices,
                                                            const std::string& search) {
    const auto query = DeviceMatcher::normalize(search);
    if (query.empty())
        return devices;
    std::vector<DeviceEntity> result;
    for (const auto& device : devices)
        if (DeviceMatcher::normalize(device.name).find(query) != std::string::npos)
            result.push_back(device);
    return result;
}

namespace {

std::optional<fs::path> localPath(const std::string& given) {
    if (!given.empty() && given.front() == '/')
        return fs::path(given);
    const QUrl url(QString::fromStdString(given), QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile() && (url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return fs::path(url.toLocalFile().toStdString());
    return std::nullopt;
}

}  // namespace

// All the paths are checked before anything is staged, so one unusable path ends the call without
// leaving copies behind.
void ScriptedActions::sendFiles(const std::vector<std::string>& paths, const std::string& deviceID,
                                bool waitUntilSent, Result done) {
    std::vector<StagingItem> items;
    for (const auto& given : paths) {
        auto path = localPath(given);
        // A relative path or another scheme names nothing this process can read.
        if (!path)
            return done(AutomationError::unreadable(given).message(), {});
        items.push_back({*path, std::nullopt, path->filename().string()});
    }
    std::optional<fs::path> cleanup;
    std::vector<fs::path> files;
    try {
        // Fills `cleanup` when something had to be copied; the folder then travels with the send,
        // which needs the copies until the transfer is over.
        files = center_.stageItems(items, cleanup);
    } catch (const std::exception&) {
        return done(automationMessage(std::current_exception()), {});
    }
    // A QPointer turns null when the centre is deleted, which can happen while the device is still
    // being looked for.
    QPointer<AutomationCenter> guard(&center_);
    center_.resolvePeer(
        deviceID, resolveTimeout, nullptr,
        [guard, files, cleanup, waitUntilSent, done](std::exception_ptr error,
                                                                       Peer peer) {
            if (!guard)
                return;
            if (error)
                return done(automationMessage(error), {});
            guard->sendFiles(files, peer, waitUntilSent, acceptTimeout, cleanup, nullptr, nullptr,
                             [done, alias = peer.alias](std::exception_ptr error,
                                                        std::optional<TransferOutcome> outcome) {
                                 if (error)
                                     return done(automationMessage(error), {});
                                 // No outcome means the script did not ask to wait: the transfer
                                 // has begun, and that is all there is to report.
                                 if (!outcome)
                                     return done(std::nullopt, "Sending to " + alias);
                                 const auto message = outcome->message(alias, false);
                                 if (outcome->isSuccess())
                                     return done(std::nullopt, message);
                                 // A transfer that ended without success, such as a declined one,
                                 // is no exception but still reaches the script as an error.
                                 done(message, {});
                             });
        });
}

void ScriptedActions::sendText(const std::string& text, const std::string& deviceID, Result done) {
    QPointer<AutomationCenter> guard(&center_);
    center_.resolvePeer(
        deviceID, resolveTimeout, nullptr, [guard, text, done](std::exception_ptr error, Peer peer) {
            if (!guard)
                return;
            if (error)
                return done(automationMessage(error), {});
            // Text sends always wait for the outcome, with the same 120 s for the device to accept
            // as files.
            guard->sendText(text, peer, true, acceptTimeout, nullptr, nullptr,
                            [done, alias = peer.alias](std::exception_ptr error,
                                                       std::optional<TransferOutcome> outcome) {
                                if (error)
                                    return done(automationMessage(error), {});
                                // A waiting send that ends without an outcome is reported as
                                // cancelled, so the script gets a line of text either way.
                                const auto message =
                                    outcome ? outcome->message(alias, true)
                                            : TransferOutcome{TransferOutcome::Cancelled{}}.message(alias, true);
                                if (outcome && outcome->isSuccess())
                                    return done(std::nullopt, message);
                                done(message, {});
                            });
        });
}

}  // namespace tidewick::app
