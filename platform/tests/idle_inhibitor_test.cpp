/*
 * Runs the inhibitor against a private message bus on which a small fake service answers in
 * logind's place. The fake serves its connection on a thread of its own, while the test calls
 * acquire() as a client and then asks the fake what it received and whether the descriptor is
 * still open. Recorded calls and pipe ends are shared between the two threads under one mutex.
 * Where the bus cannot be started, the main test skips instead of failing.
 */
#include "platform/idle_inhibitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tidewick::platform {
namespace {

// A private bus (our own dbus-daemon on a socket in a temporary folder) with a stand-in for
// logind's Inhibit method: it records each call and keeps the read end of a pipe whose write
// end it hands out, so the test sees when the caller lets go.
class FakeLogind {
public:
    // Starts the daemon, waits for its socket, then claims logind's name and registers the object.
    // On a failure it returns early with failure_ set and running_ still false, which is what
    // ready() reports.
    FakeLogind() {
        std::random_device random;
        folder_ =
            std::filesystem::temp_directory_path() / ("tidewick-bus-" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        auto socket = folder_ / "bus";
        std::ofstream(folder_ / "bus.conf")
            << "<busconfig><type>custom</type><listen>unix:path=" << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>";
        // The shell puts the daemon in the background and prints its process id. With the daemon's
        // output sent to /dev/null, the pipe carries just that number, and pclose() waits only for
        // the shell.
        FILE* pipe =
            ::popen(("dbus-daemon --nofork --config-file=" + (folder_ / "bus.conf").string() +
                     " >/dev/null 2>&1 & echo $!")
                        .c_str(),
                    "r");
        if (pipe && std::fscanf(pipe, "%d", &daemon_) != 1)
            daemon_ = -1;
        if (pipe)
            ::pclose(pipe);
        address_ = "unix:path=" + socket.string();
        // Waits at most 200 x 10 ms, about two seconds.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the daemon's start-up
        if (!std::filesystem::exists(socket)) {
            failure_ = "dbus-daemon did not start";
            return;
        }

        int step = 0, result = 0;
        // Counts the steps as the || chain runs, and the chain stops at the first failure. If the
        // name request fails, for example, the text begins with "step 6", since five calls went
        // before it.
        auto failed = [&](int r) {
            ++step;
            result = r;
            return r < 0;
        };
        if (failed(sd_bus_new(&bus_)) || failed(sd_bus_set_address(bus_, address_.c_str())) ||
            failed(sd_bus_set_bus_client(bus_, 1)) || failed(sd_bus_negotiate_fds(bus_, 1)) ||
            failed(sd_bus_start(bus_)) ||
            failed(sd_bus_request_name(bus_, "org.freedesktop.login1", 0)) ||
            failed(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", vtable(), this))) {
            failure_ = "step " + std::to_string(step) + ": " + std::strerror(-result);
            return;
        }
        // Set before the thread starts, or its loop could see false and end at once.
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                // The wait is in microseconds, so the loop looks at running_ again after 20 ms at
                // the latest, even on a quiet bus.
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    // The thread is joined before the bus is closed, because it uses the connection until then.
    // After the join nothing else touches held_, so it is read without the lock.
    ~FakeLogind() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        sd_bus_flush_close_unref(bus_);
        // Process id -1 would make kill() signal every process it may reach, hence the test for a
        // positive number.
        if (daemon_ > 0)
            ::kill(daemon_, SIGTERM);
        for (int fd : held_)
            ::close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    bool ready() const { return running_; }
    const std::string& address() const { return address_; }
    const std::string& failure() const { return failure_; }

    // Returns a copy, so the caller can look at it without holding the lock.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Whether the caller still holds the inhibitor of call `index`.
    bool held(std::size_t index) {
        std::lock_guard lock(mutex_);
        pollfd entry{held_.at(index), POLLIN, 0};
        // A timeout of one second with no event means that a write end is still open. A positive
        // answer therefore costs the full second, while a release is noticed as soon as it
        // happens.
        return ::poll(&entry, 1, 1000) == 0;  // the read end turns readable (EOF) on release
    }

private:
    static int inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* fake = static_cast<FakeLogind*>(self);
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0)
            return -EINVAL;
        int ends[2];
        if (::pipe(ends) != 0)
            return -errno;
        {
            // Recorded before the reply is sent, so a client whose call has returned is sure to
            // find its entry. The strings belong to the message and are copied here.
            std::lock_guard lock(fake->mutex_);
            fake->calls_.push_back({what, who, why, mode});
            fake->held_.push_back(ends[0]);
        }
        int result = sd_bus_reply_method_return(message, "h", ends[1]);
        ::close(ends[1]);  // the reply carries its own copy
        return result;
    }
    // The table is static because sd-bus keeps using it after registration.
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        return table;
    }

    std::filesystem::path folder_;
    std::string address_;
    std::string failure_;
    int daemon_ = -1;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> running_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::vector<int> held_;
};

TEST(IdleInhibitor, HoldsLogindsIdleBlockUntilReleased) {
    FakeLogind logind;
    if (!logind.ready())
        GTEST_SKIP() << "needs dbus-daemon to run a private bus: " << logind.failure();
    auto inhibitor =
        IdleInhibitor::acquire("Tidewick", "Tidewick is transferring files", logind.address());
    ASSERT_NE(inhibitor, nullptr);
    ASSERT_EQ(logind.calls().size(), 1u);
    EXPECT_EQ(
        logind.calls()[0],
        (std::vector<std::string>{"idle", "Tidewick", "Tidewick is transferring files", "block"}));
    EXPECT_TRUE(logind.held(0));
    // This closes the client's copy of the write end, and the read end then reports a hang-up.
    inhibitor.reset();
    EXPECT_FALSE(logind.held(0));
}

// Nothing listens at this address, so the connection fails and acquire() gives null without
// throwing. No daemon is needed here.
TEST(IdleInhibitor, NoBusIsSilent) {
    EXPECT_EQ(IdleInhibitor::acquire("Tidewick", "why", "unix:path=/nonexistent/bus"), nullptr);
}

}  // namespace
}  // namespace tidewick::platform
