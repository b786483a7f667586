#include "app/troubleshooter/network_checks.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <sstream>

namespace tidewick::app {

namespace {

QString troubleText(const char* text) {
    return QCoreApplication::translate("Troubleshooter", text);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A tool's answer of exactly one of two words, each with the exit status the tool gives it.
std::function<FirewallAnswer(const std::optional<ToolOutput>&)> twoWords(std::string yesWord,
                                                                         int yesStatus,
                                                                         std::string noWord,
                                                                         int noStatus) {
    return [=](const std::optional<ToolOutput>& out) {
        if (!out || out->timedOut)
            return FirewallAnswer::unreadable;
        const auto text = lowered(trimmed(out->text));
        if (text == yesWord && out->exitStatus == yesStatus)
            return FirewallAnswer::yes;
        if (text == noWord && out->exitStatus == noStatus)
            return FirewallAnswer::no;
        return FirewallAnswer::unreadable;
    };
}

// What ufw's verbose status says: whether it is active, its incoming default and its rules.
struct UfwStatus {
    bool read = false;
    bool active = false;
    std::string incomingDefault;  // "deny", "reject", "allow", or empty
    std::vector<std::string> rules;
};

UfwStatus readUfw(const std::optional<ToolOutput>& out) {
    UfwStatus status;
    if (!out || out->timedOut || out->exitStatus != 0)
        return status;
    std::istringstream lines(lowered(out->text));
    bool inRules = false;
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        if (line == "status: active") {
            status.read = true;
            status.active = true;
        } else if (line == "status: inactive") {
            status.read = true;
        } else if (line.starts_with("default:")) {
            for (const char* policy : {"deny", "reject", "allow"})
                if (line.find(std::string(policy) + " (incoming)") != std::string::npos)
                    status.incomingDefault = policy;
        } else if (line.starts_with("--")) {
            inRules = true;
        } else if (inRules && !line.empty()) {
            status.rules.push_back(line);
        }
    }
    return status;
}

// The rule's first column names the port: "53317", "53317/tcp", or a range holding it.
bool ruleNamesPort(const std::string& rule, int port) {
    const auto target = rule.substr(0, rule.find_first_of(" \t"));
    const auto bare = target.substr(0, target.find('/'));
    const auto colon = bare.find(':');
    try {
        if (colon == std::string::npos)
            return !bare.empty() && bare.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoi(bare) == port;
        const auto low = std::stoi(bare.substr(0, colon));
        const auto high = std::stoi(bare.substr(colon + 1));
        return low <= port && port <= high;
    } catch (...) {
        return false;
    }
}

}  // namespace

QString rawValue(NetworkCheck check) {
    switch (check) {
        case NetworkCheck::localNetwork:
            return QStringLiteral("localNetwork");
        case NetworkCheck::firewall:
            return QStringLiteral("firewall");
        case NetworkCheck::vpn:
            return QStringLiteral("vpn");
        case NetworkCheck::captive:
            return QStringLiteral("captive");
        case NetworkCheck::port:
            break;
    }
    return QStringLiteral("port");
}

QString title(NetworkCheck check) {
    switch (check) {
        case NetworkCheck::localNetwork:
            return troubleText("Local Network access");
        case NetworkCheck::firewall:
            return troubleText("Firewall");
        case NetworkCheck::vpn:
            return troubleText("VPN");
        case NetworkCheck::captive:
            return troubleText("Network type");
        case NetworkCheck::port:
            break;
    }
    return troubleText("Receiving port");
}

NetworkCheckResult NetworkCheckResult::checking() {
    return {State::running, troubleText("Checking\u2026"), std::nullopt};
}

QString rawValue(NetworkCheckResult::State state) {
    using S = NetworkCheckResult::State;
    switch (state) {
        case S::running:
            return QStringLiteral("running");
        case S::pass:
            return QStringLiteral("pass");
        case S::warning:
            return QStringLiteral("warning");
        case S::fail:
            return QStringLiteral("fail");
        case S::unknown:
            break;
    }
    return QStringLiteral("unknown");
}

QString stateWord(NetworkCheckResult::State state) {
    using S = NetworkCheckResult::State;
    switch (state) {
        case S::running:
            return troubleText("checking");
        case S::pass:
            return troubleText("OK");
        case S::warning:
            return troubleText("warning");
        case S::fail:
            return troubleText("problem");
        case S::unknown:
            break;
    }
    return troubleText("unknown");
}

QString rawValue(NetworkCheckResult::Fix fix) {
    using F = NetworkCheckResult::Fix;
    switch (fix) {
        case F::localNetworkSettings:
            return QStringLiteral("localNetworkSettings");
        case F::firewallSettings:
            return QStringLiteral("firewallSettings");
        case F::vpnSettings:
            return QStringLiteral("vpnSettings");
        case F::retry:
            break;
    }
    return QStringLiteral("retry");
}

std::optional<NetworkCheckResult::Fix> fixFromRaw(const QString& text) {
    using F = NetworkCheckResult::Fix;
    for (auto fix : {F::localNetworkSettings, F::firewallSettings, F::vpnSettings, F::retry})
        if (rawValue(fix) == text)
            return fix;
    return std::nullopt;
}

QString title(NetworkCheckResult::Fix fix) {
    using F = NetworkCheckResult::Fix;
    switch (fix) {
        // There is no per-application local-network permission here: the network settings are
        // where multicast gets through or not.
        case F::localNetworkSettings:
            return troubleText("Open Network Settings");
        case F::firewallSettings:
            return troubleText("Open Firewall Settings");
        case F::vpnSettings:
            return troubleText("Open VPN Settings");
        case F::retry:
            break;
    }
    return troubleText("Restart Tidewick");
}

QString checkRowAccessibleName(NetworkCheck check, const NetworkCheckResult& result) {
    return QStringLiteral("%1: %2. %3").arg(title(check), stateWord(result.state), result.detail);
}

NetworkCheckResult localNetworkResult(LocalNetworkOutcome outcome,
                                      EngineStatus::Multicast::Kind multicast) {
    using S = NetworkCheckResult::State;
    using F = NetworkCheckResult::Fix;
    switch (outcome) {
        case LocalNetworkOutcome::noNetwork:
            return {S::fail, troubleText("This computer isn't connected to a network."), std::nullopt};
        case LocalNetworkOutcome::noEngine:
            return {S::unknown, troubleText("Discovery hasn't started yet."), std::nullopt};
        case LocalNetworkOutcome::echoed:
            return {S::pass, troubleText("Tidewick can reach devices on this network."), std::nullopt};
        case LocalNetworkOutcome::silent:
            break;
    }
    if (multicast == EngineStatus::Multicast::Kind::blocked)
        return {S::fail, troubleText("The system is blocking Tidewick from the local network."),
                F::localNetworkSettings};
    return {S::fail, troubleText("Tidewick can't hear the local network. Allow it under Local Network."),
            F::localNetworkSettings};
}

NetworkCheckResult vpnResult(const std::vector<NetworkInterface>& interfaces) {
    using S = NetworkCheckResult::State;
    for (const auto& interface : interfaces)
        if (interface.kind() == NetworkInterface::Kind::vpn && interface.isUp)
            return {S::warning,
                    troubleText("A VPN is active (%1). It can hide devices on your network.")
                        .arg(QString::fromStdString(interface.name)),
                    NetworkCheckResult::Fix::vpnSettings};
    return {S::pass, troubleText("No VPN is active."), std::nullopt};
}

NetworkCheckResult captiveResult(std::optional<bool> answer) {
    using S = NetworkCheckResult::State;
    if (!answer)
        return {S::unknown, troubleText("Couldn't tell (no internet connection)."), std::nullopt};
    if (*answer)
        return {S::pass, troubleText("A regular network."), std::nullopt};
    return {S::warning,
            troubleText("This looks like a guest or sign-in network. These often keep devices from "
               "seeing each other."),
            std::nullopt};
}

NetworkCheckResult portResult(const EngineStatus::Server& server) {
    using S = NetworkCheckResult::State;
    using K = EngineStatus::Server::Kind;
    switch (server.kind) {
        case K::listening:
            return {S::pass, troubleText("Receiving on port %1.").arg(server.port), std::nullopt};
        case K::portInUse:
            return {S::fail,
                    troubleText("Another app is using port %1. Quit other file-transfer apps, then "
                       "restart Tidewick.")
                        .arg(server.port),
                    NetworkCheckResult::Fix::retry};
        case K::failed:
            return {S::fail, QString::fromStdString(server.message),
                    NetworkCheckResult::Fix::retry};
        case K::stopped:
            return {S::unknown, troubleText("Not started yet."), std::nullopt};
        case K::starting:
            break;
    }
    return {S::unknown, troubleText("Still starting."), std::nullopt};
}

std::vector<FirewallTool> linuxFirewallTools(int port) {
    const auto portText = std::to_string(port);
    const std::vector<std::string> ufwStatus{"status", "verbose"};
    FirewallTool ufw;
    ufw.program = "ufw";
    ufw.enabled = {ufwStatus, [](const std::optional<ToolOutput>& out) {
                       const auto status = readUfw(out);
                       if (!status.read)
                           return FirewallAnswer::unreadable;
                       return status.active ? FirewallAnswer::yes : FirewallAnswer::no;
                   }};
    ufw.blocksAll = {ufwStatus, [](const std::optional<ToolOutput>& out) {
                         const auto status = readUfw(out);
                         if (!status.read || status.incomingDefault.empty())
                             return FirewallAnswer::unreadable;
                         if (status.incomingDefault == "allow")
                             return FirewallAnswer::no;
                         const bool anyAllowed = std::any_of(
                             status.rules.begin(), status.rules.end(), [](const std::string& rule) {
                                 return rule.find("allow") != std::string::npos ||
                                        rule.find("limit") != std::string::npos;
                             });
                         return anyAllowed ? FirewallAnswer::no : FirewallAnswer::yes;
                     }};
    ufw.blocksPort = {ufwStatus, [port](const std::optional<ToolOutput>& out) {
                          const auto status = readUfw(out);
                          if (!status.read)
                              return FirewallAnswer::unreadable;
                          for (const auto& rule : status.rules) {
                              if (!ruleNamesPort(rule, port))
                                  continue;
                              if (rule.find("allow") != std::string::npos ||
                                  rule.find("limit") != std::string::npos)
                                  return FirewallAnswer::no;
                              return FirewallAnswer::yes;  // deny or reject
                          }
                          if (status.incomingDefault.empty())
                              return FirewallAnswer::unreadable;
                          return status.incomingDefault == "allow" ? FirewallAnswer::no
                                                                   : FirewallAnswer::yes;
                      }};
    // firewalld answers "not running" with status 252, and a "no" to a query with status 1.
    FirewallTool firewalld;
    firewalld.program = "firewall-cmd";
    firewalld.enabled = {{"--state"}, twoWords("running", 0, "not running", 252)};
    firewalld.blocksAll = {{"--query-panic"}, twoWords("yes", 0, "no", 1)};
    firewalld.blocksPort = {{"--query-port=" + portText + "/tcp"}, twoWords("no", 1, "yes", 0)};
    return {ufw, firewalld};
}

NetworkCheckResult firewallResult(const std::vector<FirewallTool>& tools, const ToolRun& run) {
    using S = NetworkCheckResult::State;
    const NetworkCheckResult unreadable{S::unknown, troubleText("Couldn't read the firewall state."),
                                        std::nullopt};
    for (const auto& tool : tools) {
        const auto state = run(tool.program, tool.enabled.arguments);
        if (!state)
            continue;  // not installed: ask the next one
        switch (tool.enabled.read(state)) {
            case FirewallAnswer::unreadable:
                return unreadable;
            case FirewallAnswer::no:
                return {S::pass, troubleText("The firewall is off."), std::nullopt};
            case FirewallAnswer::yes:
                break;
        }
        // A block-all query that cannot be read does not decide; the port query does.
        if (tool.blocksAll.read(run(tool.program, tool.blocksAll.arguments)) == FirewallAnswer::yes)
            return {S::fail, troubleText("The firewall blocks all incoming connections."),
                    NetworkCheckResult::Fix::firewallSettings};
        switch (tool.blocksPort.read(run(tool.program, tool.blocksPort.arguments))) {
            case FirewallAnswer::yes:
                return {S::fail, troubleText("The firewall blocks incoming connections to Tidewick."),
                        NetworkCheckResult::Fix::firewallSettings};
            case FirewallAnswer::no:
                return {S::pass, troubleText("The firewall allows Tidewick."), std::nullopt};
            case FirewallAnswer::unreadable:
                return unreadable;
        }
    }
    return unreadable;
}

}  // namespace tidewick::app
