#pragma once
// The five network checks of the troubleshooter: their names, results, fixes and texts, and
// the pure rules that turn what was observed (engine status, interfaces, firewall tool output,
// captive probe answer) into a result.

#include <QString>

#include <functional>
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

// The firewall on Linux: the first firewall front end found answers three questions, each by
// one run of its tool. A run that fails (cannot start, non-zero exit, output it does not
// recognise) answers nothing: only a recognised answer says "off".
enum class FirewallAnswer { yes, no, unreadable };
struct FirewallQuery {
    std::vector<std::string> arguments;
    std::function<FirewallAnswer(const std::optional<ToolOutput>&)> read;
};
struct FirewallTool {
    std::string program;       // looked up on PATH
    FirewallQuery enabled;     // is the firewall on?
    FirewallQuery blocksAll;   // does it refuse every incoming connection?
    FirewallQuery blocksPort;  // does it refuse the receiving port?
};
// ufw, then firewalld, for the given TCP port.
std::vector<FirewallTool> linuxFirewallTools(int port);
using ToolRun = std::function<std::optional<ToolOutput>(const std::string& program,
                                                        const std::vector<std::string>& arguments)>;
// Asks the first tool that exists (one whose first query starts); no tool gives unknown.
NetworkCheckResult firewallResult(const std::vector<FirewallTool>& tools, const ToolRun& run);

}  // namespace tidewick::app
