#pragma once
// Two network namespaces joined by a veth pair, made for one test and removed after it, so
// multicast never leaves this machine. Side A is 10.77.x.1, side B 10.77.x.2.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "kit/transport/tests/test_support.h"

namespace tidewick::testing {

// Runs `work` on a thread that has entered the named network namespace: sockets it opens, and
// threads it starts, belong to that namespace. False when the namespace could not be entered.
inline bool inNetns(const std::string& name, const std::function<void()>& work) {
    bool entered = false;
    std::thread thread([&] {
        int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered)
            work();
    });
    thread.join();
    return entered;
}

class NetnsPair {
public:
    NetnsPair() {
        auto tag = std::to_string(::getpid() % 100000) + std::to_string(counter()++);
        nameA_ = "twA" + tag;
        nameB_ = "twB" + tag;
        std::string linkA = "twa" + tag, linkB = "twb" + tag;
        subnet_ = "10.77." + std::to_string((::getpid() + counter()) % 250) + ".";
        std::string script = "set -e; ip netns add " + nameA_ + "; ip netns add " + nameB_ +
                             "; ip link add " + linkA + " type veth peer name " + linkB +
                             "; ip link set " + linkA + " netns " + nameA_ + "; ip link set " +
                             linkB + " netns " + nameB_ + "; ip -n " + nameA_ + " addr add " +
                             addressA() + "/24 dev " + linkA + "; ip -n " + nameB_ + " addr add " +
                             addressB() + "/24 dev " + linkB + "; ip -n " + nameA_ + " link set " +
                             linkA + " up; ip -n " + nameB_ + " link set " + linkB + " up; ip -n " +
                             nameA_ + " link set lo up; ip -n " + nameB_ +
                             " link set lo up; ip -n " + nameA_ + " route add 224.0.0.0/4 dev " +
                             linkA + "; ip -n " + nameB_ + " route add 224.0.0.0/4 dev " + linkB;
        auto result = runCommand("(" + script + ") 2>&1");
        ready_ = result.status == 0;
        error_ = result.output;
    }
    ~NetnsPair() {
        runCommand("ip netns del " + nameA_ + " 2>/dev/null; ip netns del " + nameB_ +
                   " 2>/dev/null");
    }
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    std::string addressA() const { return subnet_ + "1"; }
    std::string addressB() const { return subnet_ + "2"; }
    const std::string& nameB() const { return nameB_; }

    // Runs `work` on a thread that lives in namespace A: sockets it opens belong to A.
    bool inA(const std::function<void()>& work) const { return inNetns(nameA_, work); }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::string nameA_, nameB_, subnet_, error_;
    bool ready_ = false;
};

}  // namespace tidewick::testing
