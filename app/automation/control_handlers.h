#pragma once
// The application's side of the control socket: the server the command-line tool talks to,
// on threads of its own, and the handlers that answer "ping", "devices" and "send" on the main
// thread against the automation centre.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

#include "kit/automation/control_socket.h"

namespace tidewick {
class Runtime;
}

namespace tidewick::app {

class AutomationCenter;

// Answers one request; `finished` runs on the main thread once the last event was written.
void handleControlRequest(AutomationCenter& center, const ControlRequest& request,
                          std::shared_ptr<ControlConnection> connection,
                          std::function<void()> finished);

// The server with the handlers above. Lives on the main thread.
class ControlChannel {
public:
    explicit ControlChannel(AutomationCenter& center);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Listens at `path`; false (and no channel) when it cannot: another running copy holds the
    // socket, the path is too long, or the path is not absolute.
    bool start(const std::filesystem::path& path);
    // Stops accepting and removes the socket file.
    void stop();
    bool isListening() const;

private:
    AutomationCenter& center_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<ControlSocketServer> server_;
};

}  // namespace tidewick::app
