#pragma once
// A private local network for one test: N network namespaces, each with one interface on a
// bridge that lives in a namespace of its own, addresses 10.78.x.1 ... 10.78.x.N on a /24 and
// the multicast range routed onto it. Addresses of the /24 that no member holds are routed as
// unreachable, so a subnet scan hears "no" at once instead of waiting for ARP. With one member
// there is no bridge: the namespace has only its loopback. Everything is removed afterwards;
// nothing sent inside ever reaches the machine's own network.

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/common/tests/command_output.h"
#include "kit/transport/tests/netns_support.h"

namespace tidewick::testing {

class NetnsLan {
public:
    explicit NetnsLan(int members) {
        static int counter = 0;
        const auto tag = std::to_string(::getpid() % 100000) + std::to_string(counter++ % 10);
        subnet_ = "10.78." + std::to_string((::getpid() + counter) % 250) + ".";
        std::string script = "set -e; ";
        for (int i = 0; i < members; ++i) {
            names_.push_back("twn" + tag + "m" + std::to_string(i));
            script += "ip netns add " + names_.back() + "; ip -n " + names_.back() +
                      " link set lo up; ";
        }
        if (members > 1) {
            bridgeSpace_ = "twn" + tag + "s";
            script += "ip netns add " + bridgeSpace_ + "; ip -n " + bridgeSpace_ +
                      " link add br0 type bridge; ip -n " + bridgeSpace_ +
                      " link set br0 up; ";
            for (int i = 0; i < members; ++i) {
                const auto inside = "tln" + tag + std::to_string(i);
                const auto outside = "tlb" + tag + std::to_string(i);
                const auto& space = names_[static_cast<std::size_t>(i)];
                script += "ip link add " + inside + " type veth peer name " + outside +
                          "; ip link set " + inside + " netns " + space + "; ip link set " +
                          outside + " netns " + bridgeSpace_ + "; ip -n " + bridgeSpace_ +
                          " link set " + outside + " master br0 up; ip -n " + space +
                          " addr add " + address(i) + "/24 dev " + inside + "; ip -n " + space +
                          " link set " + inside + " up; ip -n " + space +
                          " route add 224.0.0.0/4 dev " + inside + "; ip -n " + space +
                          " route add unreachable " + subnet_ + "0/25; ip -n " + space +
                          " route add unreachable " + subnet_ + "128/25; ";
                for (int j = 0; j < members; ++j) {
                    if (j != i)
                        script += "ip -n " + space + " route add " + address(j) + "/32 dev " +
                                  inside + "; ";
                }
            }
        }
        auto result = runCommand("(" + script + ") 2>&1");
        ready_ = result.status == 0;
        error_ = result.output;
    }
    ~NetnsLan() {
        std::string script;
        for (const auto& name : names_)
            script += "ip netns del " + name + " 2>/dev/null; ";
        if (!bridgeSpace_.empty())
            script += "ip netns del " + bridgeSpace_ + " 2>/dev/null; ";
        runCommand(script);
    }
    NetnsLan(const NetnsLan&) = delete;
    NetnsLan& operator=(const NetnsLan&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    std::string address(int member) const { return subnet_ + std::to_string(member + 1); }
    const std::string& name(int member) const { return names_[static_cast<std::size_t>(member)]; }
    // Prefix of a shell command that runs inside a member.
    std::string exec(int member) const { return "ip netns exec " + name(member) + " "; }

    // Runs `work` on a thread inside a member: sockets it opens, and threads it starts (a
    // Runtime's, for instance), belong to that member.
    bool in(int member, const std::function<void()>& work) const {
        return inNetns(name(member), work);
    }

private:
    std::vector<std::string> names_;
    std::string bridgeSpace_;
    std::string subnet_;
    std::string error_;
    bool ready_ = false;
};

}  // namespace tidewick::testing
