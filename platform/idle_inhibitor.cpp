/*
 * Takes an idle lock from logind with one blocking D-Bus call and keeps only the descriptor that
 * comes back. The bus connection lives no longer than acquire(); the object it returns owns a
 * duplicate of that descriptor, and closing it in the destructor is what gives the lock up.
 */
#include "platform/idle_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tidewick::platform {

IdleInhibitor::~IdleInhibitor() {
    ::close(fd_);
}

std::unique_ptr<IdleInhibitor> IdleInhibitor::acquire(const std::string& who,
                                                      const std::string& why,
                                                      const std::string& busAddress) {
    sd_bus* bus = nullptr;
    int result = 0;
    if (busAddress.empty()) {
        result = sd_bus_open_system(&bus);
    } else {
        // A new bus is unconfigured, so its address, client role and descriptor passing are set
        // before the start. Each step runs only while the earlier ones succeeded.
        result = sd_bus_new(&bus);
        if (result >= 0)
            result = sd_bus_set_address(bus, busAddress.c_str());
        if (result >= 0)
            result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0)
            result = sd_bus_negotiate_fds(bus, 1);
        if (result >= 0)
            result = sd_bus_start(bus);
    }
    if (result < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Stays -1 if the call, the read or the duplication fails, so a single test after the cleanup
    // covers these cases.
    int fd = -1;
    result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                "idle", who.c_str(), why.c_str(), "block");
    if (result >= 0) {
        int received = -1;
        // The reply owns its descriptor; keep a copy of our own.
        if (sd_bus_message_read(reply, "h", &received) >= 0)
            fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<IdleInhibitor>(new IdleInhibitor(fd));
}

}  // namespace tidewick::platform
