#pragma once
// The application's half of the hand-off with the share program: it keeps "devices.json" in
// the shared container current (so the share program can list devices without an engine),
// listens for the share program's two signals on the session bus, and drains the inbox.
//
// A request that names a device is sent to it: the share program is where the user chose it,
// and any program of this user may already send without a prompt (the tool, the bus's
// SendFiles), so a prompt here would guard nothing. A request without a device opens the send
// picker. Either way the request's staged copies go when the send is over or the picker closes.

#include <QDBusConnection>
#include <QObject>

#include <filesystem>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/automation/device_snapshot.h"
#include "kit/automation/handoff_inbox.h"

namespace tidewick::app {

class AutomationCenter;
class SerialWorker;

class HandoffController : public QObject {
    Q_OBJECT
public:
    static constexpr double debounce = 0.5;
    static constexpr double stagingLifetime = 86'400.0;
    static constexpr double resolveTimeout = 20.0;

    HandoffController(AutomationCenter& center, const std::filesystem::path& container,
                      QObject* parent = nullptr);
    ~HandoffController() override;

    // Publishes snapshots from now on, listens on the bus (when connected), purges old staging
    // folders and drains once. Once.
    void start(QDBusConnection bus = QDBusConnection::sessionBus());

    const std::optional<DeviceSnapshot>& lastSnapshot() const { return lastSnapshot_; }
    const HandoffInbox& inbox() const { return inbox_; }
    void publishSnapshot(const std::vector<Peer>& peers);
    // Claims the queued requests off the main thread, then dispatches them on it.
    void drainInbox();
    void dispatch(const std::vector<HandoffRequest>& requests);
    // Resolves the device (within `resolveTimeout`), sends, and ends every failure in the one
    // "Couldn't send to …" alert; `cleanup` is deleted when the send is over or has failed.
    void send(const HandoffRequest& request, const std::string& fingerprint,
              std::vector<std::filesystem::path> files, std::optional<std::filesystem::path> cleanup);
    // Brings the application forward before an alert (the send began in another program).
    void setActivate(std::function<void()> activate) { activate_ = std::move(activate); }
    // Waits (for tests and benchmarks) until the file work queued so far is done.
    void waitForFileWork();

public slots:
    void handoffQueued();
    void wantsDiscovery();

private:
    void hostChanged();
    void fail(const std::string& alias, std::exception_ptr error,
              const std::optional<std::filesystem::path>& cleanup);

    AutomationCenter& center_;
    HandoffInbox inbox_;
    std::unique_ptr<SerialWorker> worker_;
    std::optional<DeviceSnapshot> lastSnapshot_;
    bool hasWritten_ = false;
    bool started_ = false;
    bool seeded_ = false;
    std::optional<std::pair<std::vector<Peer>, std::set<std::string>>> lastInputs_;
    std::function<void()> cancelDebounce_;
    std::function<void()> activate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tidewick::app
