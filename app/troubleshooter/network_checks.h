#pragma once
// The five network checks of the troubleshooter: their names, results, fixes and texts, and
// the pure rules that turn what was observed (engine status, interfaces, firewall tool output,
// captive probe answer) into a result.

#include <QString>

#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "app/troubleshooter/tool_runner.h"
#include "kit/engine/engine_status.h"
#include "kit/foundations/network_interface.h"

namespace tidewick::app {

enum class NetworkCheck { localNetwork, firewall, vpn, captive, port };
inline constexpr NetworkCheck allNetworkChecks[] = {NetworkCheck::localNetwork,
                                                    NetworkCheck::firewall, NetworkCheck::vpn,
                                                    NetworkCheck::captive, NetworkCheck::port};
QString rawValue(NetworkCheck check);
QString title(NetworkCheck check);

struct NetworkCheckResult {
    enum class State { running, pass, warning, fail, unknown };
    enum class Fix { localNetworkSettings, firewallSettings, vpnSettings, retry };

    State state = State::running;
    QString detail;
    std::optional<Fix> fix;

    static NetworkCheckResult checking();
    friend bool operator==(const NetworkCheckResult&, const NetworkCheckResult&) = default;
};
QString rawValue(NetworkCheckResult::State state);
QString stateWord(NetworkCheckResult::State state);  // "checking", "OK", "warning", …
QString rawValue(NetworkCheckResult::Fix fix);
std::optional<NetworkCheckResult::Fix> fixFromRaw(const QString& text);
QString title(NetworkCheckResult::Fix fix);
// What assistive technology reads for a row: "Firewall: OK. The firewall is off."
QString checkRowAccessibleName(NetworkCheck check, const NetworkCheckResult& result);

// How the local-network check ended.
enum class LocalNetworkOutcome { noNetwork, noEngine, echoed, silent };
NetworkCheckResult localNetworkResult(LocalNetworkOutcome outcome,
                                      EngineStatus::Multicast::Kind multicast);
// A VPN interface (of kind vpn) that is up, the first in list order, makes a warning.
NetworkCheckResult vpnResult(const std::vector<NetworkInterface>& interfaces);
// The captive probe's answer: true, false or none.
NetworkCheckResult captiveResult(std::optional<bool> answer);
NetworkCheckResult portResult(const EngineStatus::Server& server);

// The firewall on Linux. ufw is read from its own files, which need no root for whether it is on
// and for its default policy; its rules only where they are readable (they are often root's
// alone). firewalld is asked through its tool, by full path: a user's PATH may lack it.
enum class FirewallAnswer { yes, no, unreadable };

struct UfwRule {
    std::string action;     // "allow", "deny", "reject" or "limit"
    std::string protocol;   // "tcp", "udp", "any", …
    std::string ports;      // "any", "53317", "53000:54000", "80,443"
    std::string source;     // "0.0.0.0/0" for anywhere
    bool incoming = true;
    friend bool operator==(const UfwRule&, const UfwRule&) = default;
};
struct UfwFiles {
    bool installed = false;        // its configuration file exists
    bool enabled = false;          // ENABLED=yes
    std::string incomingPolicy;    // "drop", "reject", "accept", or empty when unread
    std::optional<std::vector<UfwRule>> rules;  // the IPv4 rules; nothing when unreadable
};
// ufw's files under `root` ("/" on a running system).
UfwFiles readUfwFiles(const std::filesystem::path& root);
// The rules of one user.rules file (its "### tuple ###" lines, in order).
std::vector<UfwRule> parseUfwRules(std::istream& in);
// What an enabled ufw does to the port over TCP (transfers) and over UDP (discovery): for each,
// the first rule that names the port for it decides, else the default policy.
NetworkCheckResult ufwResult(const UfwFiles& ufw, int port);
// The command that lets other devices reach the port over both protocols, or over one
// ("tcp", "udp").
std::string ufwAllowCommand(int port, const std::string& protocol = {});

// The protocols a firewall shuts on the receiving port: transfers come over TCP, discovery
// over UDP. `command` opens the ones shut, given the protocol words ("tcp", "udp", or both).
NetworkCheckResult portShutResult(
    bool tcpShut, bool udpShut, int port,
    const std::function<std::string(const std::vector<std::string>&)>& command);

struct FirewallQuery {
    std::vector<std::string> arguments;
    std::function<FirewallAnswer(const std::optional<ToolOutput>&)> read;
};
struct FirewallTool {
    std::string program;      // its full path
    FirewallQuery enabled;    // is the firewall on?
    FirewallQuery blocksAll;  // does it refuse every incoming connection?
    // The zone of an interface, and the default zone (which applies to one bound to none).
    std::function<std::vector<std::string>(const std::string& interface)> zoneOfInterface;
    std::vector<std::string> defaultZone;
    // Does the zone refuse the receiving port over the protocol ("tcp" or "udp")?
    std::function<FirewallQuery(const std::string& zone, const std::string& protocol)> blocksPort;
    // The command that opens the port over these protocols in the zone.
    std::function<std::string(const std::string& zone, const std::vector<std::string>& protocols)>
        allow;
};
// firewalld's questions for the given port.
FirewallTool firewalldTool(int port);
// A zone's name as the tool answers it (one word, status 0); nothing for anything else.
std::optional<std::string> zoneAnswer(const std::optional<ToolOutput>& output);
using ToolRun = std::function<std::optional<ToolOutput>(const std::string& program,
                                                        const std::vector<std::string>& arguments)>;
// An enabled ufw decides; else firewalld where its tool starts, in the zone of `interface`
// (the one in use), else in its default zone; else a ufw that is off says off, and no firewall
// front end at all gives unknown. A tool run that fails (cannot start, non-zero exit, output
// it does not recognise) answers nothing: only a recognised answer says "off".
NetworkCheckResult firewallResult(const UfwFiles& ufw, const FirewallTool& firewalld,
                                  const ToolRun& run, int port,
                                  const std::optional<std::string>& interface = std::nullopt);

}  // namespace tidewick::app
