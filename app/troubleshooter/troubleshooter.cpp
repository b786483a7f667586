/*
 * Runs the network checks, turns their results into rows for the view, and carries out the fix a
 * result offers. runChecks puts placeholders in results_, starts the local network, firewall and
 * captive checks, and stores the VPN and port results at once. The slow checks can finish in any
 * order, so each puts its result in the shared Run and calls publishInOrder, which releases them
 * in a fixed order and ends the run. Callbacks hold the model through a QPointer, since a check
 * can outlast it. The fix side looks for an installed settings tool, or restarts the application
 * behind a shell that waits for this process to end.
 */
#include "app/troubleshooter/troubleshooter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantMap>

#include <thread>

#include "app/core/app_model.h"
#include "kit/transport/localsend_client.h"

namespace tidewick::app {

// MARK: Fixes

std::vector<QStringList> settingsCommands(NetworkCheckResult::Fix fix, const QString& desktop) {
    using F = NetworkCheckResult::Fix;
    // XDG_CURRENT_DESKTOP can hold several names separated by colons, so this looks for the name
    // inside the value instead of comparing the whole.
    const bool kde = desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    std::vector<QStringList> network;
    if (kde)
        network = {{"systemsettings", "kcm_networkmanagement"},
                   {"kcmshell6", "kcm_networkmanagement"}};
    // Tried on KDE too, after its own tools: four candidates there, two elsewhere.
    network.push_back({"gnome-control-center", "network"});
    network.push_back({"nm-connection-editor"});
    switch (fix) {
        case F::localNetworkSettings:
        case F::vpnSettings:
            return network;
        case F::firewallSettings:
            return {{"firewall-config"}, {"gufw"}};
        // No settings tool belongs to a retry; performFix handles it before an opener is asked.
        case F::retry:
            break;
    }
    return {};
}

namespace {

class SystemFixOpener final : public FixOpener {
public:
    // Walks the candidates until one is both on PATH and started; a failed start falls through to
    // the next. The returned text is the command joined by spaces, such as "gnome-control-center
    // network", and is empty when no candidate worked.
    QString open(NetworkCheckResult::Fix fix) override {
        const auto desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
        for (const auto& command : settingsCommands(fix, desktop)) {
            if (QStandardPaths::findExecutable(command.front()).isEmpty())
                continue;
            if (QProcess::startDetached(command.front(), command.mid(1)))
                return command.join(QLatin1Char(' '));
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<FixOpener> systemFixOpener() {
    return std::make_shared<SystemFixOpener>();
}

// The script is followed by its own parameters: "sh" becomes $0, the pid $1 and the program $2.
// With pid 4242 and program /opt/app the shell polls "kill -0 4242", which tests for the process
// without signalling it, every 0.1 s. Then shift drops the pid and exec replaces the shell with
// /opt/app and its arguments. Passing them as parameters, not as script text, keeps spaces and
// quotes in them intact.
QStringList restartCommand(qint64 pid, const QString& program, const QStringList& arguments) {
    QStringList command{QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"),
                        QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; "
                                       "shift; exec \"$@\""),
                        QStringLiteral("sh"),
                        QString::number(pid),
                        program};
    command += arguments;
    return command;
}

void restartApplication(AppModel& model) {
    // The engine's port and sockets are given back before anything else happens.
    model.stopForQuit();
    // mid(1) drops the program name, which restartCommand takes separately.
    const auto command =
        restartCommand(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath(),
                       QCoreApplication::arguments().mid(1));
    // Started while this process is still alive, which is fine because the waiter holds back until
    // the pid is gone. The quit below is queued, so the caller returns to the event loop first.
    QProcess::startDetached(command.front(), command.mid(1));
    // Quits whether or not the new instance could be started.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

// Built on first use, where the opener is filled in because the struct leaves it null. The
// reference is mutable, but each Troubleshooter copies the environment when it is made, so a
// change reaches only those made afterwards.
TroubleshooterEnvironment& TroubleshooterEnvironment::shared() {
    static TroubleshooterEnvironment environment = [] {
        TroubleshooterEnvironment made;
        made.opener = systemFixOpener();
        return made;
    }();
    return environment;
}

// MARK: The model

struct Troubleshooter::Run {
    // Called once the third slow result is published.
    std::vector<std::function<void()>> done;
    // Empty until the check in question has reported.
    std::optional<NetworkCheckResult> firewall, captive, localNetwork;
    int published = 0;  // of firewall, captive, local network, in this order
};

Troubleshooter::Troubleshooter(QObject* parent)
    : Troubleshooter(TroubleshooterEnvironment::shared(), parent) {}

Troubleshooter::Troubleshooter(TroubleshooterEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {}

Troubleshooter::~Troubleshooter() = default;

QObject* Troubleshooter::app() const {
    return app_.data();
}

void Troubleshooter::setApp(QObject* app) {
    // An object of another type becomes null, and the checks then run as if there were no
    // application.
    app_ = qobject_cast<AppModel*>(app);
    emit changed();
}

QVariantList Troubleshooter::rows() const {
    QVariantList rows;
    for (auto check : allNetworkChecks) {
        const auto found = results_.find(check);
        // A check that has not been stored yet, as before the first run, shows the same
        // placeholder as one in progress.
        const auto result =
            found == results_.end() ? NetworkCheckResult::checking() : found->second;
        QVariantMap row;
        row[QStringLiteral("check")] = rawValue(check);
        row[QStringLiteral("title")] = title(check);
        row[QStringLiteral("state")] = rawValue(result.state);
        row[QStringLiteral("detail")] = result.detail;
        row[QStringLiteral("fix")] = result.fix ? rawValue(*result.fix) : QString();
        row[QStringLiteral("fixTitle")] = result.fix ? title(*result.fix) : QString();
        row[QStringLiteral("accessibleName")] = checkRowAccessibleName(check, result);
        rows.push_back(row);
    }
    return rows;
}

// Signals after each result, so the rows fill in one by one during a run.
void Troubleshooter::store(NetworkCheck check, NetworkCheckResult result) {
    results_[check] = std::move(result);
    emit changed();
}

void Troubleshooter::runChecks(std::function<void()> done) {
    // A call during a run starts nothing and does not wait for the run: its callback is called at
    // once.
    if (isRunning_) {
        if (done)
            done();
        return;
    }
    isRunning_ = true;
    auto run = std::make_shared<Run>();
    if (done)
        run->done.push_back(std::move(done));
    // Must be set before any check starts. Local network and captive can report inside the call,
    // for instance without an application, and publishInOrder ignores a report when run_ is empty.
    run_ = run;
    for (auto check : allNetworkChecks)
        results_[check] = NetworkCheckResult::checking();
    emit changed();

    QPointer<Troubleshooter> self(this);
    // The callback owns a share of the Run, so writing the result is valid even after the model is
    // gone; only the publishing needs the model.
    checkLocalNetwork([self, run](NetworkCheckResult result) {
        run->localNetwork = std::move(result);
        if (self)
            self->publishInOrder();
    });
    checkFirewall([self, run](NetworkCheckResult result) {
        run->firewall = std::move(result);
        if (self)
            self->publishInOrder();
    });
    checkCaptivePortal([self, run](NetworkCheckResult result) {
        run->captive = std::move(result);
        if (self)
            self->publishInOrder();
    });
    // The immediate ones while the others run.
    store(NetworkCheck::vpn, vpnResult(env_.interfaces()));
    // Without an application the port counts as that of a stopped server.
    store(NetworkCheck::port,
          portResult(app_ ? app_->status().server : EngineStatus::Server::stopped()));
}

// Called after each slow result and publishes as far as the order allows. If captive reports
// first, nothing is shown; when firewall follows, the loop stores both and published becomes 2;
// local network then makes it 3 and ends the run.
void Troubleshooter::publishInOrder() {
    auto run = run_;
    if (!run)
        return;
    const std::pair<NetworkCheck, std::optional<NetworkCheckResult>*> order[] = {
        {NetworkCheck::firewall, &run->firewall},
        {NetworkCheck::captive, &run->captive},
        {NetworkCheck::localNetwork, &run->localNetwork}};
    while (run->published < 3 && order[run->published].second->has_value()) {
        const auto& [check, result] = order[run->published];
        ++run->published;
        store(check, **result);
    }
    if (run->published < 3)
        return;
    // Cleared before the callbacks so that one of them may start a new run. The local run keeps
    // the list alive while it is walked.
    run_.reset();
    isRunning_ = false;
    emit changed();
    for (auto& done : run->done)
        done();
}

// Sends an announcement and watches for this device's own echo of it. Having no network or no
// engine is reported immediately, without waiting.
void Troubleshooter::checkLocalNetwork(std::function<void(NetworkCheckResult)> done) {
    const auto blocked = EngineStatus::Multicast::Kind::stopped;
    if (!app_ || app_->network().kind == AppModel::NetworkKind::Kind::none) {
        done(localNetworkResult(LocalNetworkOutcome::noNetwork, blocked));
        return;
    }
    auto engine = app_->engine();
    if (!engine) {
        done(localNetworkResult(LocalNetworkOutcome::noEngine, blocked));
        return;
    }
    // Taken before the announcement goes out, so an echo left from an earlier one is older than
    // start and does not count.
    const auto start = wallClockNow();
    QPointer<AppModel> model = app_;
    const double wait = env_.echoWait;
    auto finish = std::make_shared<std::function<void(NetworkCheckResult)>>(std::move(done));
    // The announcement's error is ignored: polling starts either way and the echo alone decides.
    app_->bridge().start(
        this, engine->announceNow(), [model, start, wait, finish](std::exception_ptr) {
            const auto deadline = wallClockNow() + Seconds(wait);
            // The pending timer holds the poll; the poll holds itself only weakly.
            auto poll = std::make_shared<std::function<void()>>();
            // A strong reference here would make the function own itself and never be freed.
            std::weak_ptr<std::function<void()>> again = poll;
            *poll = [model, start, deadline, finish, again] {
                if (!model) {
                    (*finish)(localNetworkResult(LocalNetworkOutcome::noEngine,
                                                 EngineStatus::Multicast::Kind::stopped));
                    return;
                }
                const auto& status = model->status();
                // Looked at before the deadline, so an echo that arrived by the last look still
                // counts.
                if (status.lastOwnEcho && *status.lastOwnEcho >= start) {
                    (*finish)(
                        localNetworkResult(LocalNetworkOutcome::echoed, status.multicast.kind));
                    return;
                }
                if (wallClockNow() >= deadline) {
                    (*finish)(
                        localNetworkResult(LocalNetworkOutcome::silent, status.multicast.kind));
                    return;
                }
                // The first look is immediate and the next follow every 100 ms, so the default
                // wait of 1.5 s allows about 15 more.
                QTimer::singleShot(100, model, [next = again.lock()] { (*next)(); });
            };
            (*poll)();
        });
}

void Troubleshooter::checkFirewall(std::function<void(NetworkCheckResult)> done) {
    // Used while the server reports no port of its own.
    int port = 53317;
    if (app_ && app_->status().server.port > 0)
        port = app_->status().server.port;
    auto run = env_.run;
    // The interface in use decides firewalld's zone.
    std::optional<std::string> interface;
    if (const auto up = lan(env_.interfaces()); !up.empty())
        interface = up.front().name;
    // Everything the thread needs is copied or moved into it beforehand, so it reads no members.
    // It is detached, so destroying the model does not wait for the queries; the result goes back
    // through toMain, with self as its target.
    QPointer<Troubleshooter> self(this);
    // The files and the queries are read off the main thread; each query has its own deadline.
    std::thread([self, root = env_.firewallRoot, port, run = std::move(run),
                 interface = std::move(interface), done = std::move(done)]() mutable {
        auto result = firewallResult(readUfwFiles(root), firewalldTool(port), run, port, interface);
        EngineBridge::toMain(
            self, [done = std::move(done), result = std::move(result)] { done(result); });
    }).detach();
}

void Troubleshooter::checkCaptivePortal(std::function<void(NetworkCheckResult)> done) {
    if (!app_) {
        done(captiveResult(std::nullopt));
        return;
    }
    // The coroutine takes all its inputs as parameters, which live in its frame. Captures would
    // live in the lambda, which is gone once this method returns while the probe may still be
    // running.
    auto probe = [](Executor executor, std::string host, std::int64_t port,
                    double timeout) -> asio::awaitable<std::optional<bool>> {
        auto client = std::make_shared<NWLocalSendClient>(executor);
        // The port is applied only together with a host; an empty host leaves both at the client's
        // own values.
        if (!host.empty()) {
            client->captivePortalHost = host;
            client->captivePortalPort = port;
        }
        co_return co_await client->probeCaptivePortal(Seconds(timeout));
    };
    auto& bridge = app_->bridge();
    bridge.start(this,
                 probe(bridge.executor(), env_.captiveHost, env_.captivePort, env_.captiveTimeout),
                 [done = std::move(done)](std::exception_ptr error, std::optional<bool> answer) {
                     // A failed probe is treated like one that gave no answer.
                     done(captiveResult(error ? std::nullopt : answer));
                 });
}

void Troubleshooter::performFix(const QString& raw) {
    const auto fix = fixFromRaw(raw);
    // An unknown fix name is ignored and leaves opened_ unchanged.
    if (!fix)
        return;
    if (*fix == NetworkCheckResult::Fix::retry) {
        // Recorded and signalled before the restart, which stops the engine and asks the
        // application to quit.
        opened_.push_back(QStringLiteral("restart"));
        emit changed();
        if (app_ && env_.restart)
            env_.restart(*app_);
        return;
    }
    const auto what = env_.opener ? env_.opener->open(*fix) : QString();
    // Recorded even when nothing could be opened, then as an empty string.
    opened_.push_back(what);
    emit changed();
}

void Troubleshooter::enterAddressManually() {
    QPointer<AppModel> model = app_;
    if (!model)
        return;
    // The sheet is cleared and signalled first, and the new one is set from the event loop, so the
    // view sees one sheet close before the next is asked for. The timer is tied to the model and
    // is dropped if the model goes first.
    model->sheet.reset();
    emit model->changed();
    QTimer::singleShot(0, model, [model] {
        model->sheet = AppModel::Sheet::addByAddress;
        emit model->changed();
    });
}

}  // namespace tidewick::app
