#pragma once
// Keeps the machine from idle sleep: a systemd-logind "idle" inhibitor taken over the system
// D-Bus. logind hands back a file descriptor; the inhibitor holds as long as it stays open.

#include <memory>
#include <string>

namespace tidewick::platform {

class IdleInhibitor {
public:
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Asks logind for a blocking idle inhibitor. Null when there is no bus, no logind, or the
    // request is refused: the machine then sleeps as usual. `busAddress` empty means the
    // system bus.
    static std::unique_ptr<IdleInhibitor> acquire(const std::string& who, const std::string& why,
                                                  const std::string& busAddress = {});

private:
    explicit IdleInhibitor(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tidewick::platform
