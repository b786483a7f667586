/*
 * Turns what was observed about the network into results made of a state, a translated text and
 * sometimes a fix. Most functions are plain mappings that keep no state. The firewall part has two
 * routes: readUfwFiles gathers files for ufwResult, and firewallResult, when ufw isn't enabled,
 * questions a tool through the given run function, first whether it is on, then whether it blocks
 * everything, then the zone, then both protocols. Both routes end in portShutResult, which words
 * the outcome and adds the command that opens the port.
 */
#include "app/troubleshooter/network_checks.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tidewick::app {

namespace {

// The context and the source text together are the translation key, so rewording a text here drops
// its existing translations and the source text shows instead.
QString troubleText(const char* text) {
    return QCoreApplication::translate("Troubleshooter", text);
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // non-ASCII bytes have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text that is blank throughout has to leave here: substr with npos as its start would throw.
    if (first == std::string::npos)
        return {};
    // Both positions are inclusive, hence the + 1: for " ab\n" they are 1 and 2, which gives a
    // length of 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A tool's answer of exactly one of two words, each with the exit status the tool gives it.
std::function<FirewallAnswer(const std::optional<ToolOutput>&)> twoWords(std::string yesWord,
                                                                         int yesStatus,
                                                                         std::string noWord,
                                                                         int noStatus) {
    // Captures by value, because the returned function lives on in a FirewallQuery after the
    // parameters are gone.
    return [=](const std::optional<ToolOutput>& out) {
        if (!out || out->timedOut)
            return FirewallAnswer::unreadable;
        const auto text = lowered(trimmed(out->text));
        // Word and status must agree. "running" with exit status 1 falls through to unreadable, so
        // a failing tool is not taken at its word.
        if (text == yesWord && out->exitStatus == yesStatus)
            return FirewallAnswer::yes;
        if (text == noWord && out->exitStatus == noStatus)
            return FirewallAnswer::no;
        return FirewallAnswer::unreadable;
    };
}

// "KEY=value" or KEY="value" lines of a shell-style configuration file.
std::optional<std::string> configValue(const std::filesystem::path& file, const std::string& key) {
    // A file that can't be opened makes the first getline fail, so the result is empty, just as
    // for a file without the key.
    std::ifstream in(file);
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        // The key must open the trimmed line and touch the "=", so "#ENABLED=yes" and "ENABLED
        // =yes" are both passed over.
        if (!line.starts_with(key + "="))
            continue;
        auto value = trimmed(line.substr(key.size() + 1));
        // Quotes come off only as a matching pair. The size check keeps a lone quote character
        // from counting as both ends of one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        found = lowered(value);  // the last one counts, as the shell reads it
    }
    return found;
}

// One item of a port list: "53317" or a range "53000:54000".
bool portItemHolds(const std::string& item, int port) {
    // At most five digits get through, so std::stoi sees 99999 at the largest and can neither
    // overflow nor throw.
    const auto number = [](const std::string& text) -> std::optional<int> {
        if (text.empty() || text.size() > 5 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoi(text);
    };
    const auto colon = item.find(':');
    // An item that is not a number gives an empty optional, which never equals the port.
    if (colon == std::string::npos)
        return number(item) == port;
    // Both ends belong to the range: "53000:53317" holds 53317. A second colon lands in the upper
    // part, fails the digit check and makes the item match nothing.
    const auto low = number(item.substr(0, colon)), high = number(item.substr(colon + 1));
    return low && high && *low <= port && port <= *high;
}

bool rulePortsHold(const std::string& ports, int port) {
    if (ports == "any")
        return true;
    // "80,53317:53400" is tried as "80" and then as "53317:53400"; one matching item is enough.
    std::istringstream items(ports);
    for (std::string item; std::getline(items, item, ',');)
        if (portItemHolds(item, port))
            return true;
    return false;
}

// "limit" counts as open because ufw lets such connections in until one address makes too many in
// a short time.
bool lets(const UfwRule& rule) {
    return rule.action == "allow" || rule.action == "limit";
}

// ufwResult lets a refusal settle the matter only when it has such a source; a refusal of narrower
// reach is passed over.
bool fromAnywhere(const UfwRule& rule) {
    return rule.source == "0.0.0.0/0" || rule.source == "::/0" || rule.source == "any";
}

}  // namespace

// The last enumerator leaves the switch and shares the final return, so every path returns a
// value. With no default label, compilers can warn when a new enumerator is not handled. The other
// switches over enums here follow the same pattern.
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

// These are the translated words for people, so they differ from rawValue: pass reads "OK" and
// fail reads "problem".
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
    // Searching through rawValue keeps the two directions in step, but a new fix must also be
    // added to this list or its text will give nothing.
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
    // The three values go in with one arg call, which replaces in a single pass, so a "%1" inside
    // the detail would stay as it is.
    return QStringLiteral("%1: %2. %3").arg(title(check), stateWord(result.state), result.detail);
}

NetworkCheckResult localNetworkResult(LocalNetworkOutcome outcome,
                                      EngineStatus::Multicast::Kind multicast) {
    using S = NetworkCheckResult::State;
    using F = NetworkCheckResult::Fix;
    switch (outcome) {
        case LocalNetworkOutcome::noNetwork:
            return {S::fail, troubleText("This computer isn't connected to a network."),
                    std::nullopt};
        case LocalNetworkOutcome::noEngine:
            return {S::unknown, troubleText("Discovery hasn't started yet."), std::nullopt};
        case LocalNetworkOutcome::echoed:
            return {S::pass, troubleText("Tidewick can reach devices on this network."),
                    std::nullopt};
        // Only silence needs the multicast state, which picks between two texts; the other
        // outcomes have returned without reading it.
        case LocalNetworkOutcome::silent:
            break;
    }
    if (multicast == EngineStatus::Multicast::Kind::blocked)
        return {S::fail, troubleText("The system is blocking Tidewick from the local network."),
                F::localNetworkSettings};
    return {S::fail,
            troubleText("Tidewick can't hear the local network. Allow it under Local Network."),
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
    // This tests whether there is an answer at all, the next condition tests its value. A missing
    // answer must not end up as the warning meant for false.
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
            // The server's own message is shown as it comes, without going through translation.
            return {S::fail, QString::fromStdString(server.message),
                    NetworkCheckResult::Fix::retry};
        case K::stopped:
            return {S::unknown, troubleText("Not started yet."), std::nullopt};
        case K::starting:
            break;
    }
    return {S::unknown, troubleText("Still starting."), std::nullopt};
}

std::vector<UfwRule> parseUfwRules(std::istream& in) {
    std::vector<UfwRule> rules;
    const std::string marker = "### tuple ###";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(marker))
            continue;
        // Lower case here is what lets the later comparisons with "allow", "any" and "out" be
        // plain ones.
        std::istringstream fields(lowered(line.substr(marker.size())));
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // action protocol dport dst sport src [dapp sapp] [direction]
        if (words.size() < 6 || words[0].starts_with("route:"))
            continue;
        UfwRule rule;
        rule.action = words[0].substr(0, words[0].find('_'));  // "allow_log" logs and allows
        rule.protocol = words[1];
        rule.ports = words[2];
        rule.source = words[5];
        // The direction may carry an interface, as in "out_eth0". Where no direction is given, the
        // last word is some other field and the rule counts as incoming.
        const auto& last = words.back();
        rule.incoming = last != "out" && !last.starts_with("out_");  // older files name none
        rules.push_back(std::move(rule));
    }
    return rules;
}

UfwFiles readUfwFiles(const std::filesystem::path& root) {
    UfwFiles ufw;
    const auto conf = root / "etc/ufw/ufw.conf";
    std::error_code error;
    // The overload with an error code reports failure as false, where the other one would throw,
    // for example on a folder that can't be entered.
    ufw.installed = std::filesystem::exists(conf, error);
    if (!ufw.installed)
        return ufw;
    ufw.enabled = configValue(conf, "ENABLED") == std::optional<std::string>("yes");
    // An unread policy becomes empty, which ufwResult treats as closed, since only "accept" opens
    // the port by default.
    ufw.incomingPolicy = configValue(root / "etc/default/ufw", "DEFAULT_INPUT_POLICY").value_or("");
    std::ifstream rules(root / "etc/ufw/user.rules");
    // A file that won't open leaves rules without a value. That differs from an empty list:
    // ufwResult warns about the first and reports everything blocked for the second.
    if (rules.is_open())
        ufw.rules = parseUfwRules(rules);
    return ufw;
}

std::string ufwAllowCommand(int port, const std::string& protocol) {
    // Without a protocol the suffix is left out and the rule covers both: "sudo ufw allow 53317"
    // against "sudo ufw allow 53317/udp".
    return "sudo ufw allow " + std::to_string(port) + (protocol.empty() ? "" : "/" + protocol);
}

NetworkCheckResult portShutResult(
    bool tcpShut, bool udpShut, int port,
    const std::function<std::string(const std::vector<std::string>&)>& command) {
    using S = NetworkCheckResult::State;
    if (!tcpShut && !udpShut)
        return {S::pass, troubleText("The firewall allows Tidewick."), std::nullopt};
    // TCP always comes before UDP, which fixes the order of the options in the command.
    std::vector<std::string> shut;
    if (tcpShut)
        shut.emplace_back("tcp");
    if (udpShut)
        shut.emplace_back("udp");
    // At least one protocol is shut here, so UDP being open means TCP alone is shut, and the other
    // way round.
    const auto text = !udpShut ? troubleText(
                                     "The firewall blocks transfers to Tidewick (TCP port %1). "
                                     "Allow them in a terminal: %2")
                      : !tcpShut ? troubleText(
                                       "The firewall blocks discovery (UDP port %1), so other "
                                       "devices can't find this computer. Allow it in a "
                                       "terminal: %2")
                                 : troubleText(
                                       "The firewall blocks incoming connections to Tidewick "
                                       "(TCP and UDP port %1). Allow them in a terminal: %2");
    // Each arg call fills the lowest marker left: the port takes %1, then the command takes %2.
    // With the command last, nothing in it is taken for a marker.
    return {S::fail, text.arg(port).arg(QString::fromStdString(command(shut))),
            NetworkCheckResult::Fix::firewallSettings};
}

NetworkCheckResult ufwResult(const UfwFiles& ufw, int port) {
    using S = NetworkCheckResult::State;
    const auto fix = NetworkCheckResult::Fix::firewallSettings;
    // firewallResult calls this only for an enabled ufw; the check serves direct callers.
    if (!ufw.enabled)
        return {S::pass, troubleText("The firewall is off."), std::nullopt};
    if (!ufw.rules)
        return {S::warning,
                troubleText("The firewall (ufw) is on and only an administrator can read its "
                            "rules. If other devices can't find this computer, allow Tidewick "
                            "in a terminal: %1")
                    .arg(QString::fromStdString(ufwAllowCommand(port))),
                std::nullopt};
    const bool openByDefault = ufw.incomingPolicy == "accept";
    std::vector<UfwRule> incoming;
    std::copy_if(ufw.rules->begin(), ufw.rules->end(), std::back_inserter(incoming),
                 [](const UfwRule& rule) { return rule.incoming; });
    // With a closed default and no incoming rule that lets anything in, on whatever port, the
    // message is about all connections. An empty rule list lands here too.
    if (!openByDefault && std::none_of(incoming.begin(), incoming.end(), lets))
        return {S::fail, troubleText("The firewall blocks all incoming connections."), fix};
    const auto shut = [&](const std::string& protocol) {
        for (const auto& rule : incoming) {
            if (rule.protocol != protocol && rule.protocol != "any")
                continue;
            if (!rulePortsHold(rule.ports, port))
                continue;
            if (lets(rule))
                return false;
            if (fromAnywhere(rule))
                return true;
        }
        return !openByDefault;
    };
    return portShutResult(
        shut("tcp"), shut("udp"), port, [port](const std::vector<std::string>& protocols) {
            // One shut protocol is named in the command. When both are shut, the empty string
            // yields the form that opens both.
            return ufwAllowCommand(port, protocols.size() == 1 ? protocols.front() : std::string());
        });
}

FirewallTool firewalldTool(int port) {
    // firewalld answers "not running" with status 252, and a "no" to a query with status 1.
    FirewallTool firewalld;
    firewalld.program = "/usr/bin/firewall-cmd";
    firewalld.enabled = {{"--state"}, twoWords("running", 0, "not running", 252)};
    firewalld.blocksAll = {{"--query-panic"}, twoWords("yes", 0, "no", 1)};
    firewalld.zoneOfInterface = [](const std::string& interface) {
        return std::vector<std::string>{"--get-zone-of-interface=" + interface};
    };
    firewalld.defaultZone = {"--get-default-zone"};
    // The words are swapped on purpose: the tool is asked whether the port is open, while the
    // query means "is it blocked". So "no" with status 1 becomes yes.
    firewalld.blocksPort = [port](const std::string& zone, const std::string& protocol) {
        return FirewallQuery{
            {"--zone=" + zone, "--query-port=" + std::to_string(port) + "/" + protocol},
            twoWords("no", 1, "yes", 0)};
    };
    // Gives, for both protocols in "home", one command with two --add-port options followed by the
    // reload.
    firewalld.allow = [port](const std::string& zone, const std::vector<std::string>& protocols) {
        // Permanent, then reloaded: a runtime-only rule is gone after the next restart.
        std::string command = "sudo firewall-cmd --permanent --zone=" + zone;
        for (const auto& protocol : protocols)
            command += " --add-port=" + std::to_string(port) + "/" + protocol;
        return command + " && sudo firewall-cmd --reload";
    };
    return firewalld;
}

std::optional<std::string> zoneAnswer(const std::optional<ToolOutput>& output) {
    if (!output || output->timedOut || output->exitStatus != 0)
        return std::nullopt;
    const auto zone = trimmed(output->text);
    // The name goes on into tool arguments and into the command shown to the user, so only one
    // plain word is accepted. "no zone" fails on its space.
    const bool word = !zone.empty() && zone.size() <= 64 &&
                      std::all_of(zone.begin(), zone.end(), [](unsigned char c) {
                          return std::isalnum(c) || c == '_' || c == '-' || c == '.';
                      });
    return word ? std::optional(zone) : std::nullopt;
}

NetworkCheckResult firewallResult(const UfwFiles& ufw, const FirewallTool& tool, const ToolRun& run,
                                  int port, const std::optional<std::string>& interface) {
    using S = NetworkCheckResult::State;
    const NetworkCheckResult unreadable{
        S::unknown, troubleText("Couldn't read the firewall state."), std::nullopt};
    const NetworkCheckResult off{S::pass, troubleText("The firewall is off."), std::nullopt};
    if (ufw.enabled)
        return ufwResult(ufw, port);
    // No output at all means the tool did not start. A ufw that is installed, and not enabled at
    // this point, then settles it as off; otherwise nothing is known.
    const auto state = run(tool.program, tool.enabled.arguments);
    if (!state)  // no firewalld
        return ufw.installed ? off : unreadable;
    switch (tool.enabled.read(state)) {
        case FirewallAnswer::unreadable:
            return unreadable;
        case FirewallAnswer::no:
            return off;
        case FirewallAnswer::yes:
            break;
    }
    // A block-all query that cannot be read does not decide; the port queries do.
    if (tool.blocksAll.read(run(tool.program, tool.blocksAll.arguments)) == FirewallAnswer::yes)
        return {S::fail, troubleText("The firewall blocks all incoming connections."),
                NetworkCheckResult::Fix::firewallSettings};
    // The zone that applies is the interface's; one bound to no zone gets the default zone.
    std::optional<std::string> zone;
    // Without an interface this question is skipped. An answer that is no zone name leaves zone
    // empty, and the default zone is asked next.
    if (interface)
        zone = zoneAnswer(run(tool.program, tool.zoneOfInterface(*interface)));
    if (!zone)
        zone = zoneAnswer(run(tool.program, tool.defaultZone));
    if (!zone)
        return unreadable;
    bool shut[2] = {false, false};
    const char* protocols[] = {"tcp", "udp"};
    // Both protocols need a recognised answer: one unreadable query makes the whole result
    // unknown, even if the other was found shut.
    for (int i = 0; i < 2; ++i) {
        const auto query = tool.blocksPort(*zone, protocols[i]);
        switch (query.read(run(tool.program, query.arguments))) {
            case FirewallAnswer::yes:
                shut[i] = true;
                break;
            case FirewallAnswer::no:
                break;
            case FirewallAnswer::unreadable:
                return unreadable;
        }
    }
    // Capturing by reference is enough, as portShutResult calls the function before it returns.
    return portShutResult(shut[0], shut[1], port,
                          [&](const std::vector<std::string>& shutProtocols) {
                              return tool.allow(*zone, shutProtocols);
                          });
}

}  // namespace tidewick::app
