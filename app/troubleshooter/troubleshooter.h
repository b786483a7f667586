#pragma once
// The model behind the troubleshooter sheet: runs the five network checks against the
// application model and publishes their results on the main thread, in a fixed order, and
// performs the fix a result offers (opening a system settings tool, or restarting).

#include <QtQml/qqml.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/troubleshooter/network_checks.h"

namespace tidewick::app {

class AppModel;

// Opens the system's settings for a fix and says what it opened ("" when nothing could be).
class FixOpener {
public:
    virtual ~FixOpener() = default;
    virtual QString open(NetworkCheckResult::Fix fix) = 0;
};
// The first settings tool of the desktop that is installed, started detached.
std::shared_ptr<FixOpener> systemFixOpener();
// The command lines tried for a fix, in order (program first).
std::vector<QStringList> settingsCommands(NetworkCheckResult::Fix fix, const QString& desktop);

// The new instance waits until this process has ended (port, sockets and the single-instance
// listener given back) before it starts: the program and its arguments behind a small waiter.
QStringList restartCommand(qint64 pid, const QString& program, const QStringList& arguments);
// Stops the engine, starts the waiting new instance, then quits.
void restartApplication(AppModel& model);

struct TroubleshooterEnvironment {
    std::function<std::vector<NetworkInterface>()> interfaces = NetworkInterface::current;
    // Where ufw's files are read ("/" on a running system).
    std::filesystem::path firewallRoot = "/";
    ToolRun run = [](const std::string& program, const std::vector<std::string>& arguments) {
        return runTool(program, arguments, std::chrono::milliseconds(1500));
    };
    // Where the captive probe asks; empty keeps the client's own.
    std::string captiveHost;
    std::int64_t captivePort = 0;
    double captiveTimeout = 1.8;
    double echoWait = 1.5;
    std::shared_ptr<FixOpener> opener;
    std::function<void(AppModel&)> restart = restartApplication;

    // What troubleshooters made by the interface use.
    static TroubleshooterEnvironment& shared();
};

class Troubleshooter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* app READ app WRITE setApp NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QStringList opened READ opened NOTIFY changed)

public:
    explicit Troubleshooter(QObject* parent = nullptr);
    Troubleshooter(TroubleshooterEnvironment environment, QObject* parent = nullptr);
    ~Troubleshooter() override;

    QObject* app() const;
    void setApp(QObject* app);
    bool isRunning() const { return isRunning_; }
    const std::map<NetworkCheck, NetworkCheckResult>& results() const { return results_; }
    // One row per check in order: check, title, state, detail, fix, fixTitle, accessibleName.
    QVariantList rows() const;
    // What the fixes opened, in order.
    const QStringList& opened() const { return opened_; }

    // Runs every check; `done` runs when the run (or the ignored second call) ends.
    void runChecks(std::function<void()> done);
    Q_INVOKABLE void runChecks() { runChecks({}); }
    Q_INVOKABLE void performFix(const QString& fix);
    // Closes over to the add-by-address sheet, a turn later.
    Q_INVOKABLE void enterAddressManually();

signals:
    void changed();

private:
    void store(NetworkCheck check, NetworkCheckResult result);
    void checkLocalNetwork(std::function<void(NetworkCheckResult)> done);
    void checkFirewall(std::function<void(NetworkCheckResult)> done);
    void checkCaptivePortal(std::function<void(NetworkCheckResult)> done);
    void publishInOrder();

    TroubleshooterEnvironment env_;
    QPointer<AppModel> app_;
    bool isRunning_ = false;
    std::map<NetworkCheck, NetworkCheckResult> results_;
    QStringList opened_;
    // The slow checks' results of the current run, published firewall, captive, local network.
    struct Run;
    std::shared_ptr<Run> run_;
};

}  // namespace tidewick::app
