// The troubleshooter: its result texts, the firewall tools' answers (a tool that fails never
// reads as "off"), the tool runner's deadline (also when a child keeps the pipe), and the five
// checks passing and failing for real reasons inside private network namespaces.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app/settings/tests/live_app.h"
#include "app/troubleshooter/troubleshooter.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

using S = NetworkCheckResult::State;
using F = NetworkCheckResult::Fix;
using namespace std::chrono_literals;

// Compares whole results where the fix matters, and only the detail or the state where that is
// enough to tell the cases apart.
TEST(NetworkCheckTexts, ResultsOfTheImmediateChecksAndTheRowLabel) {
    EXPECT_EQ(portResult(EngineStatus::Server::listening(53317)),
              (NetworkCheckResult{S::pass, "Receiving on port 53317.", std::nullopt}));
    EXPECT_EQ(portResult(EngineStatus::Server::portInUse(53317)),
              (NetworkCheckResult{S::fail,
                                  "Another app is using port 53317. Quit other file-transfer "
                                  "apps, then restart Tidewick.",
                                  F::retry}));
    EXPECT_EQ(portResult(EngineStatus::Server::failed("No identity.")),
              (NetworkCheckResult{S::fail, "No identity.", F::retry}));
    EXPECT_EQ(portResult(EngineStatus::Server::stopped()).detail, "Not started yet.");
    EXPECT_EQ(portResult(EngineStatus::Server::starting()).detail, "Still starting.");

    // All interfaces share one address, so only the name and the up flag can change what vpnResult
    // says.
    auto interface = [](std::string name, bool up) {
        NetworkInterface made;
        made.name = std::move(name);
        made.address = "10.9.0.1";
        made.isUp = up;
        return made;
    };
    // A tunnel that exists but is down must not raise the warning.
    EXPECT_EQ(vpnResult({interface("eth0", true), interface("tun0", false)}),
              (NetworkCheckResult{S::pass, "No VPN is active.", std::nullopt}));
    // Two tunnels are up, and the text has to name wg0 because it comes first in the list, after
    // the ordinary eth0.
    EXPECT_EQ(vpnResult({interface("eth0", true), interface("wg0", true), interface("tun1", true)})
                  .detail,
              "A VPN is active (wg0). It can hide devices on your network.");
    // The probe has three answers, and the missing one needs its own text, not the warning for
    // false.
    EXPECT_EQ(captiveResult(true).state, S::pass);
    EXPECT_EQ(captiveResult(false).state, S::warning);
    EXPECT_EQ(captiveResult(std::nullopt).detail, "Couldn't tell (no internet connection).");
    EXPECT_EQ(
        localNetworkResult(LocalNetworkOutcome::silent, EngineStatus::Multicast::Kind::blocked).fix,
        F::localNetworkSettings);

    EXPECT_EQ(NetworkCheckResult::checking().detail, "Checking\u2026");
    // Pins the order of title, state word and detail, together with the punctuation between them,
    // since this is read aloud as one sentence.
    EXPECT_EQ(checkRowAccessibleName(NetworkCheck::firewall,
                                     {S::pass, "The firewall is off.", std::nullopt}),
              "Firewall: OK. The firewall is off.");
}

void writeTool(const std::filesystem::path& folder, const std::string& name,
               const std::string& script) {
    std::filesystem::create_directories(folder);
    const auto file = folder / name;
    // The stream is a temporary, so the script is written out and closed at the end of this
    // statement. That has to come before it is run, because Linux refuses to execute a file still
    // open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    ::chmod(file.c_str(), 0755);
}

// ufw as its files in a test folder say, read without running anything.
struct UfwFolder {
    tidewick::testing::ScratchFolder folder{"ufw"};
    // Creates the parent folders first, since std::ofstream does not. An existing file is
    // replaced, so one folder can be installed into again with other settings.
    void write(const std::string& name, const std::string& text) {
        const auto file = folder.path() / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // ufw.conf, the default policy and, unless nullopt, user.rules with these tuples.
    void install(bool enabled, const std::string& policy,
                 const std::optional<std::vector<std::string>>& tuples) {
        // The comment line and LOGLEVEL are there for the reader of the file to pass over; only
        // the ENABLED line counts.
        write("etc/ufw/ufw.conf", std::string("# /etc/ufw/ufw.conf\nENABLED=") +
                                      (enabled ? "yes" : "no") + "\nLOGLEVEL=low\n");
        // The policy is written in quotes and, by the callers, in capitals, so each case also goes
        // through the unquoting and lowering in configValue.
        write("etc/default/ufw", "IPV6=yes\nDEFAULT_INPUT_POLICY=\"" + policy +
                                     "\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n");
        // No rules file is written in this case, but one left by an earlier install in the same
        // folder would stay.
        if (!tuples)
            return;
        // Everything except the tuple lines is filler in the shape of a real rules file. The line
        // after each tuple says ACCEPT even for a deny, which shows that the parser goes by the
        // tuple alone.
        std::string rules = "*filter\n:ufw-user-input - [0:0]\n### RULES ###\n\n";
        for (const auto& tuple : *tuples)
            rules += "### tuple ### " + tuple + "\n-A ufw-user-input -j ACCEPT\n\n";
        write("etc/ufw/user.rules", rules + "### END RULES ###\nCOMMIT\n");
    }
};

// What the check says when the port is shut over one protocol or both, with the command that
// opens it: transfers come over TCP, discovery over UDP.
constexpr const char* tcpShut =
    "The firewall blocks transfers to Tidewick (TCP port 53317). Allow them in a terminal: ";
// Like its two neighbours it stops just before the command, which each case appends as a
// std::string because two character pointers can't be added.
constexpr const char* udpShut =
    "The firewall blocks discovery (UDP port 53317), so other devices can't find this computer. "
    "Allow it in a terminal: ";
constexpr const char* bothShut =
    "The firewall blocks incoming connections to Tidewick (TCP and UDP port 53317). Allow them "
    "in a terminal: ";

// Runs each case the whole way: files are written, read back by readUfwFiles and judged by
// firewallResult, so parsing and decision are tested together.
TEST(FirewallCheck, UfwFromItsFilesOfEachKind) {
    struct Case {
        const char* name;
        bool enabled;
        const char* policy;
        // Without a value no rules file is written, which reads as unreadable. An empty list
        // writes a file that holds no tuples.
        std::optional<std::vector<std::string>> tuples;
        NetworkCheckResult::State state;
        std::string detail;
    };
    // An unrelated rule that lets something in. With it in the list, a closed default doesn't take
    // the short way to "blocks all incoming connections", and the port itself has to be looked up.
    const std::string ssh = "allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in";
    // The command names no protocol here: with the rules unread, it isn't known which of the two
    // is shut.
    const std::string unreadable =
        "The firewall (ufw) is on and only an administrator can read its rules. If other "
        "devices can't find this computer, allow Tidewick in a terminal: sudo ufw allow 53317";
    const std::string allows = "The firewall allows Tidewick.";
    // The ranges sit right at the edges: 53317:53400 and 53000:53317 hold the port, while
    // 53000:53316 and 53318:54000 miss it by one. "allow_log" must count as allow, and protocol
    // "any" must serve TCP and UDP at once. In the case where the first match wins, the deny names
    // TCP only, so UDP falls to the second rule and only TCP is reported shut.
    const std::vector<Case> cases = {
        {"disabled", false, "DROP", std::vector<std::string>{}, S::pass, "The firewall is off."},
        {"disabled, rules unreadable", false, "DROP", std::nullopt, S::pass,
         "The firewall is off."},
        {"enabled, the port allowed over both protocols", true, "DROP",
         std::vector<std::string>{ssh, "allow tcp 53317 0.0.0.0/0 any 0.0.0.0/0 in",
                                  "allow udp 53317 0.0.0.0/0 any 0.0.0.0/0 in"},
         S::pass, allows},
        {"enabled, TCP alone allowed", true, "DROP",
         std::vector<std::string>{ssh, "allow tcp 53317 0.0.0.0/0 any 0.0.0.0/0 in"}, S::fail,
         udpShut + std::string("sudo ufw allow 53317/udp")},
        {"enabled, UDP alone allowed, TCP only outgoing", true, "DROP",
         std::vector<std::string>{"allow udp 53317 0.0.0.0/0 any 0.0.0.0/0 in",
                                  "allow tcp 53317 0.0.0.0/0 any 0.0.0.0/0 out"},
         S::fail, tcpShut + std::string("sudo ufw allow 53317/tcp")},
        {"enabled, both protocols allowed from the LAN", true, "DROP",
         std::vector<std::string>{"allow_log any 53317 0.0.0.0/0 any 192.168.1.0/24 in"}, S::pass,
         allows},
        {"enabled, ranges that start and end at the port, in a list", true, "DROP",
         std::vector<std::string>{"allow tcp 80,53317:53400 0.0.0.0/0 any 0.0.0.0/0 in",
                                  "allow udp 53000:53317 0.0.0.0/0 any 0.0.0.0/0 in"},
         S::pass, allows},
        {"enabled, ranges that end below the port or start above it", true, "DROP",
         std::vector<std::string>{"allow tcp 53000:53316 0.0.0.0/0 any 0.0.0.0/0 in",
                                  "allow udp 53318:54000 0.0.0.0/0 any 0.0.0.0/0 in"},
         S::fail, bothShut + std::string("sudo ufw allow 53317")},
        {"enabled without the port", true, "DROP", std::vector<std::string>{ssh}, S::fail,
         bothShut + std::string("sudo ufw allow 53317")},
        {"enabled, nothing allowed", true, "REJECT", std::vector<std::string>{}, S::fail,
         "The firewall blocks all incoming connections."},
        {"enabled, TCP denied under an open default", true, "ACCEPT",
         std::vector<std::string>{"deny tcp 53317 0.0.0.0/0 any 0.0.0.0/0 in"}, S::fail,
         tcpShut + std::string("sudo ufw allow 53317/tcp")},
        {"enabled, one address denied under an open default", true, "ACCEPT",
         std::vector<std::string>{"deny any any 0.0.0.0/0 any 10.0.0.9 in"}, S::pass, allows},
        {"enabled, the first matching rule wins", true, "DROP",
         std::vector<std::string>{"deny tcp 53317 0.0.0.0/0 any 0.0.0.0/0 in",
                                  "allow any 53317 0.0.0.0/0 any 0.0.0.0/0 in"},
         S::fail, tcpShut + std::string("sudo ufw allow 53317/tcp")},
        {"enabled, rules unreadable", true, "DROP", std::nullopt, S::warning, unreadable},
    };
    // Nothing else is asked once ufw is on; firewalld is not installed here.
    int asked = 0;
    // Stands for a machine where no tool starts, and counts the attempts.
    const ToolRun none = [&](const std::string&, const std::vector<std::string>&) {
        ++asked;
        return std::optional<ToolOutput>();
    };
    // Each case gets a folder of its own, so no rules file from the case before can be read.
    for (const auto& c : cases) {
        UfwFolder ufw;
        ufw.install(c.enabled, c.policy, c.tuples);
        const auto files = readUfwFiles(ufw.folder.path());
        EXPECT_TRUE(files.installed) << c.name;
        // The difference between no rules and unreadable rules has to survive the reading, as the
        // two lead to different results.
        EXPECT_EQ(files.rules.has_value(), c.tuples.has_value()) << c.name;
        // The interface makes no difference here: with no tool starting, the questions stop before
        // any zone is asked for.
        const auto result = firewallResult(files, firewalldTool(53317), none, 53317, "eth0");
        EXPECT_EQ(result.state, c.state) << c.name;
        EXPECT_EQ(result.detail.toStdString(), c.detail) << c.name;
        // Only a failure offers a fix. The warning about unreadable rules has its command in the
        // text instead.
        EXPECT_EQ(result.fix.has_value(), c.state == S::fail) << c.name;
    }
    // The two disabled cases each try the state question once and get nothing, which makes 2. The
    // enabled ones return through ufwResult before anything is run.
    EXPECT_EQ(asked, 2) << "only the disabled ufw asks whether firewalld runs";

    // The rules file as root keeps it (mode 0640): unreadable to anyone else.
    if (::geteuid() != 0) {
        // Root can open a file whatever its mode, so this part makes sense only for another user.
        UfwFolder ufw;
        // The file does hold a rule, so an empty result can come only from the permissions taken
        // away next.
        ufw.install(true, "DROP", std::vector<std::string>{ssh});
        ::chmod((ufw.folder.path() / "etc/ufw/user.rules").c_str(), 0);
        // Also leaves out the interface argument, which defaults to none.
        EXPECT_EQ(firewallResult(readUfwFiles(ufw.folder.path()), firewalldTool(53317), none, 53317)
                      .detail.toStdString(),
                  unreadable);
    }
    // The command names the port the engine listens on.
    EXPECT_EQ(ufwAllowCommand(53999), "sudo ufw allow 53999");
}

// firewalld through its tool over scripted answers: (program and arguments) → output.
TEST(FirewallCheck, FirewalldsAnswersAndNeverAFailureForOff) {
    struct Case {
        const char* name;
        // The key is the program and its arguments joined by spaces. A command that isn't in the
        // map counts as a tool that could not start.
        std::map<std::string, std::optional<ToolOutput>> answers;
        NetworkCheckResult::State state;
        std::string detail;
    };
    // Ends in a space so that the arguments can be appended directly.
    const std::string tool = "/usr/bin/firewall-cmd ";
    // The three values of an output are the text, the exit status and whether the time ran out.
    // The newline has to be trimmed before the word is compared.
    const std::pair<std::string, std::optional<ToolOutput>> running{
        tool + "--state", ToolOutput{"running\n", 0, false}};
    const std::pair<std::string, std::optional<ToolOutput>> noPanic{tool + "--query-panic",
                                                                    ToolOutput{"no\n", 1, false}};
    // With status 2 this is no zone name, so the code must go on to the default zone.
    const std::pair<std::string, std::optional<ToolOutput>> noZone{
        tool + "--get-zone-of-interface=eth0", ToolOutput{"no zone\n", 2, false}};
    const std::pair<std::string, std::optional<ToolOutput>> publicDefault{
        tool + "--get-default-zone", ToolOutput{"public\n", 0, false}};
    // Text and status change together, "yes" with 0 and "no" with 1, because the code accepts a
    // word only with its own status.
    const auto port = [&](const char* protocol, bool open) {
        return std::pair<std::string, std::optional<ToolOutput>>{
            tool + "--zone=public --query-port=53317/" + protocol,
            ToolOutput{open ? "yes\n" : "no\n", open ? 0 : 1, false}};
    };
    // Each case lists just the replies its path needs. Panic mode stops after two questions. The
    // case with the failing panic query leaves that reply out, and the port queries still decide.
    // "running" with status 1 and the cut-off "runn" must both give unknown, never off.
    const std::vector<Case> cases = {
        {"no firewall front end at all", {}, S::unknown, "Couldn't read the firewall state."},
        {"firewalld not running",
         {{tool + "--state", ToolOutput{"not running\n", 252, false}}},
         S::pass,
         "The firewall is off."},
        {"firewalld says running but fails",
         {{tool + "--state", ToolOutput{"running\n", 1, false}}},
         S::unknown,
         "Couldn't read the firewall state."},
        {"firewalld refuses without authorisation",
         {{tool + "--state", ToolOutput{"Authorization failed.\n", 11, false}}},
         S::unknown,
         "Couldn't read the firewall state."},
        {"firewalld timed out",
         {{tool + "--state", ToolOutput{"runn", -1, true}}},
         S::unknown,
         "Couldn't read the firewall state."},
        {"firewalld in panic mode",
         {running, {tool + "--query-panic", ToolOutput{"yes\n", 0, false}}},
         S::fail,
         "The firewall blocks all incoming connections."},
        {"firewalld without the port",
         {running, noPanic, noZone, publicDefault, port("tcp", false), port("udp", false)},
         S::fail,
         bothShut + std::string("sudo firewall-cmd --permanent --zone=public --add-port=53317/tcp "
                                "--add-port=53317/udp && sudo firewall-cmd --reload")},
        {"firewalld with the port, panic query failing",
         {running, noZone, publicDefault, port("tcp", true), port("udp", true)},
         S::pass,
         "The firewall allows Tidewick."},
        {"firewalld whose zone cannot be read",
         {running, noPanic, noZone, {tool + "--get-default-zone", ToolOutput{"", -1, true}}},
         S::unknown,
         "Couldn't read the firewall state."},
        {"firewalld whose UDP query fails",
         {running,
          noPanic,
          noZone,
          publicDefault,
          port("tcp", true),
          {tool + "--zone=public --query-port=53317/udp", ToolOutput{"", -1, true}}},
         S::unknown,
         "Couldn't read the firewall state."},
    };
    // Goes through the whole table twice. An installed but disabled ufw may change only the case
    // in which firewalld gives no reply at all.
    for (const bool ufwInstalled : {false, true}) {
        // A ufw that is off leaves the answer to firewalld, and says off where there is none.
        UfwFolder ufw;
        // Installed here means the files exist and say ENABLED=no. In the other round the folder
        // is empty, so readUfwFiles finds nothing.
        if (ufwInstalled)
            ufw.install(false, "DROP", std::nullopt);
        for (const auto& c : cases) {
            std::vector<std::string> asked;
            // Notes each command before looking it up, so commands without a scripted reply are
            // counted too.
            auto run = [&](const std::string& program, const std::vector<std::string>& arguments) {
                auto key = program;
                for (const auto& argument : arguments)
                    key += " " + argument;
                asked.push_back(key);
                auto found = c.answers.find(key);
                return found == c.answers.end() ? std::nullopt : found->second;
            };
            const auto result = firewallResult(readUfwFiles(ufw.folder.path()),
                                               firewalldTool(53317), run, 53317, "eth0");
            // An empty table of replies is the one case where the state question itself finds no
            // tool.
            const bool noFirewalld = c.answers.empty();
            // With ufw installed and off, the missing tool turns unknown into a pass; the other
            // cases keep their expected state in both rounds.
            EXPECT_EQ(result.state, noFirewalld && ufwInstalled ? S::pass : c.state) << c.name;
            EXPECT_EQ(result.detail.toStdString(),
                      noFirewalld && ufwInstalled ? "The firewall is off." : c.detail)
                << c.name;
            EXPECT_EQ(result.fix.has_value(), result.state == S::fail) << c.name;
            // The longest path asks six things: the state, panic mode, the interface's zone, the
            // default zone, and the port over TCP and over UDP.
            EXPECT_LE(asked.size(), 6u) << c.name;
        }
    }
}

// firewalld's own tool as a stand-in with two zones: "public", the default, opens what
// `public` says; "home", where eth1 is bound, opens what `home` says; eth2 is bound to none.
// The zone of the interface in use decides, over each protocol.
TEST(FirewallCheck, FirewalldAsksTheZoneOfTheInterfaceInUseAboutBothProtocols) {
    tidewick::testing::ScratchFolder folder{"firewalld"};
    // Holds one "zone port/protocol" line for each open port. The script looks in it on every
    // query, so a case changes the answers by rewriting this file and not the script.
    const auto open = folder.path() / "open";
    // The eth1 pattern has to come before the general one, as the shell takes the first match. For
    // a port query, set strips the option names so that $1 is the zone and $2 is, say, 53317/tcp;
    // grep -x then wants the whole line to match. A "no" leaves with status 1, as the query
    // readers require, and anything unexpected leaves with 2.
    writeTool(folder.path(), "firewall-cmd",
              "case \"$*\" in\n"
              "  --state) echo running ;;\n"
              "  --query-panic) echo no; exit 1 ;;\n"
              "  --get-default-zone) echo public ;;\n"
              "  --get-zone-of-interface=eth1) echo home ;;\n"
              "  --get-zone-of-interface=*) echo 'no zone'; exit 2 ;;\n"
              "  '--zone='*' --query-port='*)\n"
              "    set -- \"${1#--zone=}\" \"${2#--query-port=}\"\n"
              "    if grep -qx \"$1 $2\" '" +
                  open.string() +
                  "'; then echo yes; else echo no; exit 1; fi ;;\n"
                  "  *) echo \"unknown: $*\" >&2; exit 2 ;;\n"
                  "esac");
    // Keeps only the file name of the program, so /usr/bin/firewall-cmd becomes the script in the
    // test's folder and the machine's own firewall is not asked.
    const ToolRun run = [&](const std::string& program, const std::vector<std::string>& arguments) {
        return runTool((folder.path() / std::filesystem::path(program).filename()).string(),
                       arguments, std::chrono::milliseconds(1500));
    };
    struct Case {
        const char* name;
        std::optional<std::string> interface;
        std::vector<std::string> open;  // "zone port/protocol"
        S state;
        std::string detail;
    };
    const std::string allows = "The firewall allows Tidewick.";
    const std::vector<std::string> publicBoth{"public 53317/tcp", "public 53317/udp"};
    // The zone that must not be asked is set up to give a different answer. In the first case
    // "home" lacks UDP and "public" lacks TCP, so asking the wrong zone would name the wrong
    // protocol. The command has to carry the zone that was asked.
    const std::vector<Case> cases = {
        {"home opens TCP alone",
         "eth1",
         {"home 53317/tcp", "public 53317/udp"},
         S::fail,
         udpShut + std::string("sudo firewall-cmd --permanent --zone=home --add-port=53317/udp && "
                               "sudo firewall-cmd --reload")},
        {"home opens UDP alone",
         "eth1",
         {"home 53317/udp", "public 53317/tcp"},
         S::fail,
         tcpShut + std::string("sudo firewall-cmd --permanent --zone=home --add-port=53317/tcp && "
                               "sudo firewall-cmd --reload")},
        {"home opens both, the default zone neither",
         "eth1",
         {"home 53317/tcp", "home 53317/udp"},
         S::pass,
         allows},
        {"the default zone opens both, home neither", "eth1", publicBoth, S::fail,
         bothShut + std::string("sudo firewall-cmd --permanent --zone=home --add-port=53317/tcp "
                                "--add-port=53317/udp && sudo firewall-cmd --reload")},
        {"an interface bound to no zone gets the default zone", "eth2", publicBoth, S::pass,
         allows},
        {"no interface in use: the default zone",
         std::nullopt,
         {"public 53317/udp"},
         S::fail,
         tcpShut + std::string("sudo firewall-cmd --permanent --zone=public --add-port=53317/tcp "
                               "&& sudo firewall-cmd --reload")},
    };
    for (const auto& c : cases) {
        std::ofstream lines(open);
        for (const auto& line : c.open)
            lines << line << "\n";
        // Closing writes out the buffered lines. The tool reads the file from another process and
        // could otherwise find it empty.
        lines.close();
        // The empty ufw value is neither installed nor enabled, so the tool alone decides.
        const auto result = firewallResult({}, firewalldTool(53317), run, 53317, c.interface);
        EXPECT_EQ(result.state, c.state) << c.name;
        EXPECT_EQ(result.detail.toStdString(), c.detail) << c.name;
        // Comparing the optional with a value is false when it is empty, so this checks both that
        // a failure has the firewall fix and that a pass has none.
        EXPECT_EQ(result.fix == F::firewallSettings, c.state == S::fail) << c.name;
    }
}

// Covers what the firewall check relies on: a tool that ran and failed gives an output with its
// status, and a tool that could not start gives no output.
TEST(ToolRunner, OutputExitStatusAndMissingTools) {
    auto out = runTool("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 5s);
    ASSERT_TRUE(out);
    // Both streams arrive in the one text, in the order in which they were written.
    EXPECT_EQ(out->text, "out\nerr\n");
    EXPECT_EQ(out->exitStatus, 3);
    EXPECT_FALSE(out->timedOut);
    // More than a pipe holds arrives whole.
    out = runTool("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a; echo done"}, 20s);
    ASSERT_TRUE(out);
    // That is 1048576 letters and the five characters of "done" with its newline.
    EXPECT_EQ(out->text.size(), 1048576u + 5u);
    // tr adds no newline, so the last letter stands directly before "done". A lost or reordered
    // piece at the end would show here.
    EXPECT_TRUE(out->text.ends_with("adone\n"));
    // No output at all, and not an output with an error status: firewallResult uses this
    // difference to tell a missing tool from one that refuses.
    EXPECT_FALSE(runTool("tidewick-no-such-tool", {}, 1s).has_value());
}

TEST(ToolRunner, EndsAtItsDeadlineEvenWhenAChildKeepsThePipe) {
    // One clock runs over all three tools, so the limit at the end applies to their sum.
    QElapsedTimer clock;
    clock.start();
    auto out = runTool("/bin/sh", {"-c", "echo started; sleep 30"}, 400ms);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->timedOut);
    // What was printed before the deadline is kept along with the timeout flag.
    EXPECT_EQ(out->text, "started\n");
    // The tool ends at once but leaves a child in the background holding its output.
    out = runTool("/bin/sh", {"-c", "sleep 30 & echo parent done"}, 400ms);
    ASSERT_TRUE(out);
    // Only the text is checked here, not the flag: the shell itself finished, and just the pipe
    // stayed open.
    EXPECT_EQ(out->text, "parent done\n");
    // A child that left the tool's group keeps the pipe too.
    out = runTool("/bin/sh", {"-c", "setsid sleep 30 & echo escaped"}, 400ms);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "escaped\n");
    // Three deadlines of 400 ms come to 1.2 s, which leaves room for a slow machine. Waiting for
    // even one of the 30 s sleepers would go far past the limit.
    EXPECT_LT(clock.elapsed(), 3000);
}

// Takes the place of what opens the desktop's settings, so that tests open no windows and can
// compare the order of requests.
struct RecordingOpener final : FixOpener {
    QString open(NetworkCheckResult::Fix fix) override {
        opened.push_back(fix);
        return rawValue(fix);
    }
    std::vector<NetworkCheckResult::Fix> opened;
};

TEST(TroubleshooterFixes, EachFixRecordsWhatItOpensAndRetryRestarts) {
    TroubleshooterEnvironment env;
    // The test keeps its own shared pointer so that it can read the record after the environment
    // has been handed over.
    auto opener = std::make_shared<RecordingOpener>();
    env.opener = opener;
    int restarts = 0;
    env.restart = [&](AppModel&) { ++restarts; };
    Troubleshooter troubleshooter(env);
    troubleshooter.performFix("firewallSettings");
    troubleshooter.performFix("vpnSettings");
    troubleshooter.performFix("localNetworkSettings");
    // This text belongs to no fix, so neither of the lists below may have an entry for it.
    troubleshooter.performFix("nonsense");
    // Two records must agree: the fixes that reached the opener, and the texts the troubleshooter
    // itself reports as opened.
    EXPECT_EQ(opener->opened,
              (std::vector<F>{F::firewallSettings, F::vpnSettings, F::localNetworkSettings}));
    EXPECT_EQ(troubleshooter.opened(),
              (QStringList{"firewallSettings", "vpnSettings", "localNetworkSettings"}));

    // The desktop's own tools come first; firewall tools for the firewall.
    EXPECT_EQ(settingsCommands(F::vpnSettings, "KDE").front(),
              (QStringList{"systemsettings", "kcm_networkmanagement"}));
    // Only the first command is pinned, so the ones after it can change without touching the test.
    EXPECT_EQ(settingsCommands(F::vpnSettings, "GNOME").front(),
              (QStringList{"gnome-control-center", "network"}));
    // For the firewall the dedicated tool leads, even on a desktop whose own settings program
    // comes first for the VPN.
    EXPECT_EQ(settingsCommands(F::firewallSettings, "GNOME").front(),
              QStringList{"firewall-config"});
}

// Checks both halves of the promise: the new program must not run while the old process lives, and
// must run, with its arguments intact, once it has ended.
TEST(TroubleshooterRestart, TheNewInstanceStartsOnlyOnceTheOldOneHasEnded) {
    tidewick::testing::ScratchFolder folder("restart");
    // The file exists only once the new program has run, so its absence shows that the program is
    // still waiting.
    const auto marker = folder.path() / "started";
    // A stand-in for the old instance, and the new one that notes when it starts.
    QProcess old;
    // Lives for one second, long enough to look for the marker halfway through.
    old.start("/bin/sleep", {"1"});
    ASSERT_TRUE(old.waitForStarted());
    // After the script, sh takes "sh" as $0 and "new instance" as $1. The space in it shows
    // whether the argument arrives as one word.
    const auto command =
        restartCommand(old.processId(), "/bin/sh",
                       {"-c", QString::fromStdString("echo \"$1\" > '" + marker.string() + "'"),
                        "sh", "new instance"});
    // The first element is the program and the rest are its arguments. Started detached, it is not
    // tied to a QProcess object, as a new instance must outlive the one that started it.
    ASSERT_TRUE(QProcess::startDetached(command.front(), command.mid(1)));
    // Half of the old process's second has passed, so it is still alive and no marker may exist.
    QThread::msleep(500);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Besides waiting, this collects the ended child. Until then its process id would still exist
    // as a zombie.
    old.waitForFinished();
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(marker); }, 5));
    // The shell creates the file for the redirection before echo writes into it, so the file can
    // be seen for a moment while it is still empty.
    QThread::msleep(50);
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "new instance");
}

// MARK: Live, in network namespaces

// ufw's files in a folder of the test's, firewalld's tool from the test's own folder, a captive
// page served inside the namespace, and the interfaces read inside it.
struct LiveChecks {
    // The order of these members matters, because they are initialised from top to bottom: app
    // needs lan and port, and tools needs the folder of app.
    tidewick::testing::NetnsLan lan{2};
    int port = 53517;
    testing::LiveApp app{lan, 0, port};
    std::filesystem::path tools = app.folder.path() / "bin";
    UfwFolder ufw;
    int captivePort = 18080;

    // The live tests need both the namespaces and the helper programs; REQUIRE_NAMESPACES skips a
    // test when either is missing.
    bool ready() const { return lan.ready() && testing::haveLiveTools(); }
    // Builds an environment whose firewall files, tools, captive page and interface list come from
    // this fixture. The interfaces function keeps a pointer to the fixture, so the environment
    // must not outlive it.
    TroubleshooterEnvironment checks() {
        TroubleshooterEnvironment env;
        // The list is read with namespace 0 entered; outside it, the machine's own interfaces
        // would be judged.
        env.interfaces = [this] {
            std::vector<NetworkInterface> found;
            lan.in(0, [&] { found = NetworkInterface::current(); });
            return found;
        };
        env.captiveHost = "127.0.0.1";
        env.captivePort = captivePort;
        env.opener = std::make_shared<RecordingOpener>();
        env.firewallRoot = ufw.folder.path();
        // The folder is copied into the function. A program counts by its file name, so
        // /usr/bin/firewall-cmd is looked for as firewall-cmd in that folder.
        env.run = [folder = tools](const std::string& program,
                                   const std::vector<std::string>& arguments) {
            const auto stand_in = folder / std::filesystem::path(program).filename();
            if (!std::filesystem::exists(stand_in))
                return std::optional<ToolOutput>();
            return runTool(stand_in.string(), arguments, std::chrono::milliseconds(1500));
        };
        return env;
    }
    // Starts one round of checks, lets events run until it reports its end, and returns the
    // results. The time it took is written only if the caller passes a place for it.
    std::map<NetworkCheck, NetworkCheckResult> run(Troubleshooter& troubleshooter,
                                                   double* seconds = nullptr) {
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        troubleshooter.runChecks([&] { done = true; });
        // The run must still be going when runChecks returns, since the results arrive later
        // through the event loop.
        EXPECT_TRUE(troubleshooter.isRunning());
        EXPECT_TRUE(testing::processEventsUntil([&] { return done; }, 30));
        if (seconds)
            *seconds = clock.elapsed() / 1000.0;
        EXPECT_FALSE(troubleshooter.isRunning());
        return troubleshooter.results();
    }
    // A page on the captive port: the expected answer, a redirect, or nothing at all.
    std::string serveCaptive(const std::string& kind) {
        const auto script = app.folder.path() / "captive.py";
        // The page has two behaviours, chosen by the second argument: a 200 answer with a Success
        // page, or a 302 redirect to a sign-in address such as a guest network gives. The request
        // log is silenced.
        std::ofstream(script)
            << "import http.server, sys\n"
               "class H(http.server.BaseHTTPRequestHandler):\n"
               "    def do_GET(self):\n"
               "        if sys.argv[2] == 'success':\n"
               "            self.send_response(200); self.end_headers()\n"
               "            self.wfile.write(b'<HTML><BODY>Success</BODY></HTML>')\n"
               "        else:\n"
               "            self.send_response(302); self.send_header('Location', "
               "'http://login.example/'); self.end_headers()\n"
               "    def log_message(self, *a): pass\n"
               "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";
        // The server goes on in the background, and its process id is stored in a file so that it
        // can be ended later.
        tidewick::testing::runCommand(app.exec(
            "python3 " + script.string() + " " + std::to_string(captivePort) + " " + kind +
            " >/dev/null 2>&1 & echo $! > " + (app.folder.path() / "captive.pid").string()));
        // The server needs a moment before it accepts connections, so curl is repeated until it
        // succeeds. Without -f, curl also exits with 0 for the redirect, so the same wait serves
        // both kinds.
        testing::processEventsUntil(
            [&] {
                return tidewick::testing::runCommand(
                           app.exec("curl -s -o /dev/null http://127.0.0.1:" +
                                    std::to_string(captivePort) + "/"))
                           .status == 0;
            },
            10);
        // Returns the command that ends the server and leaves running it to the caller. It works
        // outside the namespace too, because network namespaces do not separate process ids.
        return "kill $(cat " + (app.folder.path() / "captive.pid").string() + ")";
    }
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on.
#define REQUIRE_NAMESPACES(f) \
    if (!(f).ready())         \
    GTEST_SKIP() << "needs root, `ip netns`, curl and python3: " << (f).lan.error()

// The case in which all five checks pass, followed by a second request made while a run is still
// going.
TEST(TroubleshooterLive, EveryCheckPassesOnAHealthyNetwork) {
    LiveChecks f;
    REQUIRE_NAMESPACES(f);
    // A single rule with protocol "any" opens both TCP and UDP. Its port must be the one the
    // fixture listens on.
    f.ufw.install(true, "DROP",
                  std::vector<std::string>{"allow any 53517 0.0.0.0/0 any 0.0.0.0/0 in"});
    const auto stopCaptive = f.serveCaptive("success");
    f.app.model->networkChanged({AppModel::NetworkKind::Kind::wired, std::nullopt});
    // The port check reports the server's state, so the application must be listening before the
    // checks begin.
    ASSERT_TRUE(f.app.startListening(f.port)) << f.app.model->serverStatusText().toStdString();

    Troubleshooter troubleshooter(f.checks());
    troubleshooter.setApp(f.app.model.get());
    // Before the first result every row is a placeholder.
    for (const auto& row : troubleshooter.rows())
        EXPECT_EQ(row.toMap()["detail"], "Checking\u2026");
    // The results arrive firewall, captive, local network, after the immediate two.
    std::vector<NetworkCheck> order;
    // Notes each check the first time it is seen with a state other than running, which gives the
    // order of arrival. If one signal brings several results, they are noted in map order, that is
    // in enum order, so vpn comes before port.
    QObject::connect(&troubleshooter, &Troubleshooter::changed, [&] {
        for (const auto& [check, result] : troubleshooter.results())
            if (result.state != S::running &&
                std::find(order.begin(), order.end(), check) == order.end())
                order.push_back(check);
    });
    const auto results = f.run(troubleshooter);
    // The order is part of what is tested, so a change in how the slower checks follow each other
    // shows up here.
    EXPECT_EQ(order, (std::vector<NetworkCheck>{NetworkCheck::vpn, NetworkCheck::port,
                                                NetworkCheck::firewall, NetworkCheck::captive,
                                                NetworkCheck::localNetwork}));
    EXPECT_EQ(
        results.at(NetworkCheck::localNetwork),
        (NetworkCheckResult{S::pass, "Tidewick can reach devices on this network.", std::nullopt}));
    EXPECT_EQ(results.at(NetworkCheck::firewall).detail, "The firewall allows Tidewick.");
    EXPECT_EQ(results.at(NetworkCheck::vpn).detail, "No VPN is active.");
    EXPECT_EQ(results.at(NetworkCheck::captive).detail, "A regular network.");
    EXPECT_EQ(results.at(NetworkCheck::port).detail, "Receiving on port 53517.");
    // The page is no longer needed: the second round below looks only at the callbacks, not at the
    // results.
    tidewick::testing::runCommand(stopCaptive);

    // A second run while one goes is ignored.
    bool first = false, second = false;
    // The second callback is called at once, while the first has to wait for the run in progress.
    // A caller that is turned away is thus still told, and doesn't wait forever.
    troubleshooter.runChecks([&] { first = true; });
    troubleshooter.runChecks([&] { second = true; });
    EXPECT_TRUE(second);
    EXPECT_FALSE(first);
    EXPECT_TRUE(testing::processEventsUntil([&] { return first; }, 30));
    // The engine's own answers to the announcements it heard finish before it is torn down
    // (stopping it with requests in flight leaves their frames behind).
    testing::processEventsUntil([] { return false; }, 3);
}

// Sets up a separate cause for each check, so that no result depends on another check's trouble. A
// second round then covers a captive probe without an answer and a firewall tool that hangs.
TEST(TroubleshooterLive, EveryCheckFailsForItsOwnReason) {
    LiveChecks f;
    REQUIRE_NAMESPACES(f);
    // ufw is on and its rules are root's alone.
    f.ufw.install(true, "DROP", std::nullopt);
    // The redirect is an answer, just not the expected one, so it must lead to the warning and not
    // to "couldn't tell".
    const auto stopCaptive = f.serveCaptive("redirect");
    // The network interface refuses multicast, a tunnel is up (a process holds it open), and
    // another program holds the receiving port.
    const auto& ns = f.lan.name(0);

    // The commands are joined with &&, so a status of 0 proves that the device was created,
    // brought up and given its address.
    ASSERT_EQ(tidewick::testing::runCommand("ip -n " + ns + " tuntap add tun7 mode tun && ip -n " +
                                            ns + " link set tun7 up && ip -n " + ns +
                                            " addr add 10.99.0.1/24 dev tun7")
                  .status,
              0);
    // The cable is out (the network interface is down) and the tunnel carries no multicast.
    ASSERT_EQ(tidewick::testing::runCommand(
                  f.lan.exec(0) +
                  "sh -c 'for d in /sys/class/net/tln*; do ip link set \"${d##*/}\" down; "
                  "done; ip link set tun7 multicast off'")
                  .status,
              0);
    // This script attaches to the existing tun7 and keeps the descriptor open while it sleeps for
    // 60 seconds. It creates its ready file only after attaching.
    const auto tunnel = f.app.folder.path() / "tunnel.py";
    std::ofstream(tunnel) << "import fcntl, os, struct, time\n"
                             "fd = os.open('/dev/net/tun', os.O_RDWR)\n"
                             "fcntl.ioctl(fd, 0x400454ca, struct.pack('16sH', b'tun7', 0x1001))\n"
                             "open(os.environ['READY'], 'w').close()\n"
                             "time.sleep(60)\n";
    // A common prefix: the tunnel script creates the file ending in "-tunnel", the program that
    // holds the port the one ending in "-port".
    const auto ready = f.app.folder.path() / "ready";
    tidewick::testing::runCommand(f.app.exec(
        "env READY=" + (ready.string() + "-tunnel") + " python3 " + tunnel.string() +
        " >/dev/null 2>&1 & echo $! > " + (f.app.folder.path() / "tunnel.pid").string()));
    // Takes the port on all addresses and listens before it creates its ready file. The
    // application is started only after that, so it is sure to find the port taken.
    tidewick::testing::runCommand(
        f.app.exec("python3 -c \"import socket,time; s=socket.socket(); "
                   "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('0.0.0.0'," +
                   std::to_string(f.port) + ")); s.listen(); open('" + ready.string() +
                   "-port', 'w').close(); time.sleep(60)\" >/dev/null 2>&1 & "
                   "echo $! > " +
                   (f.app.folder.path() / "holder.pid").string()));
    // Both stand-ins say when they are in place.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        // Both files must be there. Going on after only one would leave either the tunnel or the
        // port to chance.
        return std::filesystem::exists(ready.string() + "-tunnel") &&
               std::filesystem::exists(ready.string() + "-port");
    }));
    f.app.model->networkChanged({AppModel::NetworkKind::Kind::wired, std::nullopt});
    f.app.model->setDiscoveryIntroduced(true);
    f.app.model->start();
    // Waits until the engine reports the port as taken. Checks run before that could still find
    // the server starting, which reads as unknown and not as a failure.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return f.app.model->status().server.kind == EngineStatus::Server::Kind::portInUse;
    })) << f.app.model->serverStatusText().toStdString();

    Troubleshooter troubleshooter(f.checks());
    troubleshooter.setApp(f.app.model.get());
    const auto results = f.run(troubleshooter);
    // Only the state and the fix are compared, because a silent network has two texts, depending
    // on whether multicast is reported as blocked. Both carry this fix.
    EXPECT_EQ(results.at(NetworkCheck::localNetwork).state, S::fail);
    EXPECT_EQ(results.at(NetworkCheck::localNetwork).fix, F::localNetworkSettings);
    // No rules file was written, so the enabled ufw gives the warning and not a failure.
    EXPECT_EQ(results.at(NetworkCheck::firewall).state, S::warning);
    // The command must name this fixture's port, 53517, and carry no protocol, as the rules were
    // not read.
    EXPECT_TRUE(results.at(NetworkCheck::firewall).detail.endsWith("sudo ufw allow 53517"))
        << results.at(NetworkCheck::firewall).detail.toStdString();
    EXPECT_EQ(results.at(NetworkCheck::vpn).detail,
              "A VPN is active (tun7). It can hide devices on your network.");
    // The redirect counts as the answer false, which is a warning without being a failure.
    EXPECT_EQ(results.at(NetworkCheck::captive).state, S::warning);
    EXPECT_EQ(results.at(NetworkCheck::port),
              (NetworkCheckResult{S::fail,
                                  "Another app is using port 53517. Quit other file-transfer "
                                  "apps, then restart Tidewick.",
                                  F::retry}));
    // Each fix records what it opens.
    troubleshooter.performFix("localNetworkSettings");
    troubleshooter.performFix("vpnSettings");
    EXPECT_EQ(troubleshooter.opened(), (QStringList{"localNetworkSettings", "vpnSettings"}));
    // Ending the page here is what leaves the next round's probe without any answer.
    tidewick::testing::runCommand(stopCaptive);

    // Nothing answers the captive probe; with ufw off, a firewalld tool that hangs with a child
    // holding its output still ends the run in time.
    f.ufw.install(false, "DROP", std::nullopt);
    // The tool prints part of a word and then hangs, while its background child holds the same
    // output. Ending the shell alone would not close the pipe.
    writeTool(f.tools, "firewall-cmd", "sleep 30 & echo 'runn'; sleep 30");
    double seconds = 0;
    const auto again = f.run(troubleshooter, &seconds);
    EXPECT_EQ(again.at(NetworkCheck::captive).detail, "Couldn't tell (no internet connection).");
    // The cut-off "runn" from a tool that timed out is no recognised answer. Although ufw is off
    // here, the result must not become "off", because a firewalld tool did start.
    EXPECT_EQ(again.at(NetworkCheck::firewall).state, S::unknown);
    // The tool's own limit is 1.5 s and no further question follows an unreadable state, so 8 s is
    // generous, yet well below the 30 s sleeps.
    EXPECT_LT(seconds, 8);
    // Ends the two helper programs without waiting for their 60 seconds. Messages about one that
    // has already gone are dropped.
    tidewick::testing::runCommand("kill $(cat " + (f.app.folder.path() / "tunnel.pid").string() +
                                  ") $(cat " + (f.app.folder.path() / "holder.pid").string() +
                                  ") 2>/dev/null");
}

// Covers the outcome that comes before any listening on the network: with no network to be on, the
// check fails with a text of its own.
TEST(TroubleshooterLive, NoInterfaceUpMeansNoNetwork) {
    tidewick::testing::NetnsLan lan{1};
    // Only the namespace is asked for here, as this test starts neither curl nor python3.
    if (!lan.ready())
        GTEST_SKIP() << lan.error();
    testing::LiveApp app(lan, 0, 53617);
    // The namespace has its loopback only: no local network to be on.
    std::vector<NetworkInterface> found;
    lan.in(0, [&] { found = NetworkInterface::current(); });
    // Confirms the starting point before the checks run. The name is written in full because the
    // local variable lan hides the function.
    ASSERT_TRUE(tidewick::lan(found).empty());
    app.model->networkChanged({AppModel::NetworkKind::Kind::none, std::nullopt});
    TroubleshooterEnvironment env;
    // No tool starts, and the folder holds no ufw files, so neither firewall route has anything to
    // read.
    env.run = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<ToolOutput>();
    };
    env.firewallRoot = app.folder.path();  // no ufw there
    env.captiveHost = "127.0.0.1";
    env.captivePort = 9;
    Troubleshooter troubleshooter(env);
    troubleshooter.setApp(app.model.get());
    bool done = false;
    troubleshooter.runChecks([&] { done = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return done; }));
    // Compares the whole result, so it also checks that no fix is offered: no settings page is
    // suggested for a computer without a network.
    EXPECT_EQ(
        troubleshooter.results().at(NetworkCheck::localNetwork),
        (NetworkCheckResult{S::fail, "This computer isn't connected to a network.", std::nullopt}));
    // The application was built but neither started nor told to listen, so its server still counts
    // as stopped.
    EXPECT_EQ(troubleshooter.results().at(NetworkCheck::port).detail, "Not started yet.");
}

}  // namespace
}  // namespace tidewick::app
