// Interface listing and classification against real links, made by the test in a network
// namespace of its own: the machine's own interfaces are never touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "kit/foundations/network_interface.h"
#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

using testing::runCommand;

// Gives each test a fresh network namespace, made in SetUp and deleted in TearDown. The test
// process never enters it: links are set up from outside through `ip -n`, and observeInside sends
// a child in to look. An empty name_ means there is no namespace to delete.
class NetworkNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !testing::haveTool("ip"))
            GTEST_SKIP() << "creating a network namespace needs root and iproute2";
        // The process id and a random number keep parallel or repeated runs from colliding on one
        // name.
        name_ = "tidewick-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::random_device()() % 100000);
        auto made = runCommand("ip netns add " + name_ + " 2>&1");
        if (made.status != 0) {
            // TearDown runs even after a skip in SetUp, so the name is cleared to keep it from
            // deleting a namespace that was not made.
            name_.clear();
            GTEST_SKIP() << "cannot create a network namespace here: " << made.output;
        }
    }
    void TearDown() override {
        if (!name_.empty())
            runCommand("ip netns delete " + name_ + " 2>&1");
    }

    // Runs `ip -n <namespace> <arguments>`; fails the test when it fails.
    void ip(const std::string& arguments) {
        auto result = runCommand("ip -n " + name_ + " " + arguments + " 2>&1");
        // A fatal assertion leaves just this helper: the test is marked failed, but its body goes
        // on with the next step.
        ASSERT_EQ(result.status, 0) << "ip " << arguments << ": " << result.output;
    }
    // For steps that may be unsupported here: failure is returned to the caller and the output
    // thrown away.
    bool tryIp(const std::string& arguments) {
        return runCommand("ip -n " + name_ + " " + arguments + " >/dev/null 2>&1").status == 0;
    }

    // The classification and the interface list as seen from inside the namespace, computed
    // by a child process that enters it (with its own view of /sys/class/net).
    std::optional<std::string> observeInside() {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return std::nullopt;
        // setns, unshare and the mounts change the process that calls them, so they happen in a
        // child and the test process keeps its own network and /sys.
        const pid_t child = ::fork();
        if (child < 0)
            return std::nullopt;
        if (child == 0) {
            ::close(pipeFds[0]);
            const int nsFd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            // The order matters. A sysfs mount shows the network namespace of the process that
            // mounts it, so the child joins that first. It then takes its own mount namespace and
            // makes it private, so that detaching /sys does not spread to the host, and only then
            // mounts a fresh /sys. _exit leaves without running the exit handlers inherited from
            // the test process.
            if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::umount2("/sys", MNT_DETACH) != 0 ||
                ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
                ::_exit(3);
            std::ostringstream out;
            // One record per line, with its type as first word. The two address flags are written
            // without a gap, so "10" means up without multicast.
            for (const auto& [name, kind] : interface_kind::currentClassification())
                out << "class " << name << " " << rawValue(kind) << "\n";
            for (const auto& item : NetworkInterface::current())
                out << "address " << item.name << " " << item.address << " " << item.netmask << " "
                    << item.isUp << item.supportsMulticast << "\n";
            const auto text = out.str();
            // A short write would hand the parent a cut-off list, so it counts as failure.
            if (::write(pipeFds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                ::_exit(4);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        ssize_t count = 0;
        // read returns 0 once every write end is closed, which is why the parent closed its own
        // copy first; otherwise this loop would wait forever. Reading comes before waitpid so that
        // a child blocked on a full pipe can finish.
        while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, count);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Any failed step in the child ends up here as no result, which the test turns into a
        // skip.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return text;
    }

    std::string name_;
};

TEST_F(NetworkNamespaceTest, ClassifiesAndListsRealInterfaces) {
    // veth pairs: every kernel has them (dummy links need a module that may be missing).
    ip("link set lo up");
    ip("link add eth7 type veth peer name veth7");  // virtual, but named as Ethernet
    // Both ends of a veth pair must be up before either counts as running.
    ip("link set veth7 up");
    ip("link set eth7 up");
    ip("addr add 192.168.77.5/24 dev eth7");
    // A second address on the same link, to see that the listing does not merge them.
    ip("addr add 192.168.77.6/24 dev eth7");
    ip("link add misc3 type veth peer name bridge5");  // bridge5: a bridge by name alone
    ip("link set bridge5 up");
    ip("link set misc3 up");
    ip("addr add 10.1.0.1/32 dev misc3");
    // A real bridge without an address: it is expected among the classes but adds no address line.
    ip("link add br0 type bridge");
    ip("link add wlan9 type veth peer name veth9");
    ip("link set wlan9 up");  // its peer stays down: up, but not running
    ip("addr add 172.16.0.2/24 dev wlan9");
    // Creating a tun device can be refused, so it is optional. The expected classes leave out tun0
    // either way, and the outcome is only printed on a mismatch.
    const bool haveTun = tryIp("tuntap add tun0 mode tun");

    auto inside = observeInside();
    if (!inside)
        GTEST_SKIP() << "cannot enter the namespace with a fresh /sys here";

    // Splitting on whitespace is enough, since neither the names made above nor the addresses
    // contain spaces.
    std::istringstream lines(*inside);
    std::map<std::string, InterfaceKind> classes;
    std::vector<NetworkInterface> listed;
    std::string word;
    while (lines >> word) {
        if (word == "class") {
            std::string name, kind;
            lines >> name >> kind;
            classes.emplace(name, *fromRaw<InterfaceKind>(kind));
        } else {
            NetworkInterface item;
            std::string flags;
            lines >> item.name >> item.address >> item.netmask >> flags;
            item.isUp = flags[0] == '1';
            item.supportsMulticast = flags[1] == '1';
            listed.push_back(item);
        }
    }
    // The whole map is compared, so it also proves that lo, misc3 and the veth peers get no class.
    EXPECT_EQ(classes, (std::map<std::string, InterfaceKind>{
                           {"br0", InterfaceKind::thunderboltBridge},
                           {"bridge5", InterfaceKind::thunderboltBridge},
                           {"eth7", InterfaceKind::ethernet},
                           {"wlan9", InterfaceKind::wifi},
                       }))
        << "tun0 made: " << haveTun;

    auto find = [&](const std::string& name, const std::string& address) {
        for (const auto& item : listed)
            if (item.name == name && item.address == address)
                return std::optional(item);
        return std::optional<NetworkInterface>();
    };
    EXPECT_EQ(find("lo", "127.0.0.1"),
              (NetworkInterface{"lo", "127.0.0.1", "255.0.0.0", true, false}));
    EXPECT_EQ(find("eth7", "192.168.77.5"),
              (NetworkInterface{"eth7", "192.168.77.5", "255.255.255.0", true, true}));
    EXPECT_TRUE(find("eth7", "192.168.77.6"));  // one record per address
    // The /32 set above must come back as a full mask, not as a /24 default.
    EXPECT_EQ(find("misc3", "10.1.0.1")->netmask, "255.255.255.255");
    EXPECT_EQ(find("wlan9", "172.16.0.2")->isUp, false);

    std::vector<std::string> lanNames;
    for (const auto& item : lan(listed))
        lanNames.push_back(item.name + "/" + item.address);
    // wlan9 is left out because it is not running, lo because of its kind.
    EXPECT_EQ(std::count(lanNames.begin(), lanNames.end(), "eth7/192.168.77.5"), 1);
    EXPECT_EQ(std::count(lanNames.begin(), lanNames.end(), "wlan9/172.16.0.2"), 0);
    EXPECT_EQ(std::count(lanNames.begin(), lanNames.end(), "lo/127.0.0.1"), 0);

    std::vector<std::string> allowed;
    // eth7 appears once for each of its two addresses. wlan9 is known but as wifi, and lo passes
    // because the class filter does not apply to loopback.
    for (const auto& item : filtered(listed, {InterfaceKind::ethernet}, classes))
        allowed.push_back(item.name);
    std::sort(allowed.begin(), allowed.end());
    // misc3 is a local-network name the classification does not know: dropped.
    EXPECT_EQ(allowed, (std::vector<std::string>{"eth7", "eth7", "lo"}));
    EXPECT_EQ(find("eth7", "192.168.77.5")->scanTargets().size(), 253u);
}

}  // namespace
}  // namespace tidewick
