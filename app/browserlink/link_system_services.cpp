// The system's side of a browser link on Linux: the TCP listener, network changes from a
// netlink route socket, the idle-sleep inhibitor of systemd-logind, the window's urgency hint,
// the clipboard and the file manager.
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSysInfo>
#include <QWindow>

#include "app/browserlink/browser_link_controller.h"
#include "app/core/desktop_services.h"
#include "app/core/network_changes.h"
#include "kit/browserlink/server.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

namespace {

class ServerLinkListener final : public BrowserLinkListener {
public:
    // Members are initialised in the order they are declared, so engine_ copies the pointer before
    // the server's argument moves it away. Swapping the two declarations would leave engine_ null.
    ServerLinkListener(std::shared_ptr<BrowserLinkEngine> engine, BrowserLinkInterface interface, Executor executor)
        : engine_(engine), server_(std::make_shared<BrowserLinkServer>(std::move(engine), std::move(interface),
                                                                        std::move(executor))) {}
    ~ServerLinkListener() override { stop(); }
    const std::shared_ptr<BrowserLinkEngine>& engine() const override { return engine_; }
    void start(std::function<void(Result)> completion) override {
        server_->start([completion = std::move(completion)](BrowserLinkServer::Result result) {
            // The result is posted to the application object's thread and delivered from its event
            // loop, so `completion` never runs inside the server's callback, whatever thread that
            // comes on.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [completion, result = std::move(result)] {
                    if (std::holds_alternative<std::string>(result))
                        completion(std::get<std::string>(result));
                    else
                        completion(std::get<std::error_code>(result));
                },
                Qt::QueuedConnection);
        });
    }
    // Both an explicit stop and the destructor come here; the flag lets only the first reach the
    // server. It is a plain bool, so two threads must not call this at once.
    void stop() override {
        if (stopped_)
            return;
        stopped_ = true;
        server_->stop();
    }

private:
    std::shared_ptr<BrowserLinkEngine> engine_;
    std::shared_ptr<BrowserLinkServer> server_;
    bool stopped_ = false;
};

// Address and link changes from the kernel, a burst told once.
class NetlinkPathMonitor final : public LinkPathMonitor {
public:
    explicit NetlinkPathMonitor(std::function<void()> changed) : watcher_(std::move(changed)) {}

private:
    // Watching lasts as long as this object: there is no separate stop, so whoever holds the
    // monitor ends it by destroying it.
    NetworkChangeWatcher watcher_;
};

// systemd-logind's idle inhibitor: held as long as its descriptor is open.
std::shared_ptr<void> inhibitIdleSleep(const QString& reason) {
    // Without a system bus (containers, CI) there is nothing to ask, and nothing to print.
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") &&
        !QFile::exists(QStringLiteral("/run/dbus/system_bus_socket")))
        return nullptr;
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return nullptr;
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // The order is logind's: what to hold off, who asks, why, and the mode. "block" forbids idling
    // and sleep while the lock is held, where "delay" would only put sleep off for a short time.
    message << QStringLiteral("idle:sleep") << QStringLiteral("Tidewick") << reason << QStringLiteral("block");
    // The calling thread waits here for up to 2000 ms. A timeout or a refusal comes back as an
    // error message, which ends in null like the other failures: the link then runs without an
    // inhibitor.
    const auto reply = bus.call(message, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nullptr;
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
    if (!descriptor.isValid())
        return nullptr;
    // The Qt object holds its own duplicate of the descriptor, so it outlives the reply. Dropping
    // the last shared pointer closes it, and that releases the inhibitor; no call to logind is
    // needed.
    return std::make_shared<QDBusUnixFileDescriptor>(descriptor);
}

// Made at the first call and kept until the process exits, so callers can hold the executor
// without owning a runtime.
Executor ownLinkExecutor() {
    static Runtime runtime(2);
    return runtime.executor();
}

}  // namespace

// Tries the pretty name, then the host name, then a fixed text, so the result is never empty.
std::string browserLinkComputerName() {
    QFile info(QStringLiteral("/etc/machine-info"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const auto& line : info.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_HOSTNAME="))
                continue;
            // 16 is the length of "PRETTY_HOSTNAME=". From PRETTY_HOSTNAME="Desk" this leaves
            // "Desk" with its quotes, six characters, and the next step cuts it to the four
            // inside.
            auto value = QString::fromUtf8(line.mid(16)).trimmed();
            // The size check keeps a lone quote mark, which both starts and ends the value, from
            // counting as a pair.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                return value.toStdString();
        }
    }
    const auto host = QSysInfo::machineHostName();
    return host.isEmpty() ? std::string("this computer") : host.toStdString();
}

// Only fills in the hooks: threads, sockets and bus calls wait until a hook is used.
BrowserLinkServices BrowserLinkServices::system() {
    BrowserLinkServices services;
    services.interfaces = [] { return BrowserLinkInterfaces::current(); };
    services.executor = ownLinkExecutor;
    // The executor is asked for through the controller's services at each call, not taken from
    // ownLinkExecutor, so one put in later also serves the queues and listeners made after it.
    services.makeQueue = []() -> std::shared_ptr<BrowserLinkQueue> {
        return std::make_shared<AsioLinkQueue>(BrowserLinkController::services().executor());
    };
    services.makeListener = [](std::shared_ptr<BrowserLinkEngine> engine,
                               BrowserLinkInterface interface) -> std::shared_ptr<BrowserLinkListener> {
        return std::make_shared<ServerLinkListener>(std::move(engine), std::move(interface),
                                                    BrowserLinkController::services().executor());
    };
    services.makePathMonitor = [](std::function<void()> changed) -> std::unique_ptr<LinkPathMonitor> {
        return std::make_unique<NetlinkPathMonitor>(std::move(changed));
    };
    services.beginActivity = inhibitIdleSleep;
    services.applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    services.requestAttention = [] {
        for (auto* window : QGuiApplication::topLevelWindows())
            if (window->isVisible())
                window->alert(1500);
    };
    services.copyText = [](const QString& text) {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
    services.reveal = [](const std::vector<std::filesystem::path>& files) {
        if (!files.empty())
            SystemDesktopServices().reveal(files);
    };
    services.now = wallClockNow;
    // The return type is written out because a lambda would otherwise deduce a value and try to
    // copy the defaults.
    services.defaults = []() -> UserDefaults& { return UserDefaults::standard(); };
    return services;
}

}  // namespace tidewick::app
