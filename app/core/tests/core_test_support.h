#pragma once
// Fakes for the application core's tests: main-thread time driven by hand, a desktop that
// records what it was asked, waiting on the Qt event loop, and D-Bus fakes on a private bus.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"

namespace tidewick::app::testing {

class ManualMainTimers final : public MainTimers {
public:
    ManualMainTimers() = default;
    // Tests with a live engine start at the wall clock, which the engine's own checks read.
    explicit ManualMainTimers(Timestamp start) : now_(start) {}
    Timestamp now() const override { return now_; }
    std::function<void()> after(double seconds, std::function<void()> work) override {
        const auto id = next_++;
        due_.emplace(id, Entry{now_ + Seconds(seconds), std::move(work)});
        return [this, id] { due_.erase(id); };
    }
    // Moves time on, running every call that falls due, in deadline order.
    void advance(double seconds) {
        const auto end = now_ + Seconds(seconds);
        for (;;) {
            auto first = std::min_element(due_.begin(), due_.end(), [](auto& a, auto& b) {
                return a.second.at < b.second.at;
            });
            if (first == due_.end() || first->second.at > end)
                break;
            now_ = std::max(now_, first->second.at);
            auto work = std::move(first->second.work);
            due_.erase(first);
            work();
        }
        now_ = end;
    }
    std::size_t pending() const { return due_.size(); }

private:
    struct Entry {
        Timestamp at;
        std::function<void()> work;
    };
    Timestamp now_ = timestampFromUnix(1'700'000'000.0);
    std::map<int, Entry> due_;
    int next_ = 0;
};

class RecordingDesktop final : public DesktopServices {
public:
    void copyText(const QString& text) override { copied.push_back(text.toStdString()); }
    void reveal(const std::vector<std::filesystem::path>& files) override {
        revealed.push_back(files);
    }
    void open(const std::filesystem::path& file) override { opened.push_back(file); }
    void alert(const QString& title, const QString& message) override {
        alerts.push_back(title.toStdString() + " | " + message.toStdString());
    }
    std::vector<std::string> copied;
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> alerts;
};

// A confirmation that the user answers at once with its first button.
inline void confirmAtOnce(const QString&, const QString&, const QString&,
                          std::function<void(bool)> answered) {
    answered(true);
}

// Runs the Qt event loop until `done` holds or `seconds` pass; gives `done()`.
template <typename Condition>
bool processEventsUntil(Condition done, int seconds = 20) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A D-Bus fake started as `dbus-run-session -- python3 <script> <arguments>`: its private
// session bus (whose address the fake prints as "ready <address>"), connected under
// `connection`. Closing the fake's input ends it, and its bus with it.
class SessionFake {
public:
    SessionFake(const QString& script, const QStringList& arguments, QString connection)
        : connection_(std::move(connection)) {
        process_.setProgram(QStringLiteral("dbus-run-session"));
        process_.setArguments(
            QStringList{QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), script} +
            arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        QByteArray line;
        processEventsUntil([&] {
            process_.waitForReadyRead(50);
            line += process_.readAll();
            return line.contains('\n') || process_.state() == QProcess::NotRunning;
        });
        const auto text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QStringLiteral("ready ")))
            bus_.emplace(QDBusConnection::connectToBus(text.mid(6), connection_));
    }
    ~SessionFake() {
        bus_.reset();
        QDBusConnection::disconnectFromBus(connection_);
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished();
    }
    SessionFake(const SessionFake&) = delete;
    SessionFake& operator=(const SessionFake&) = delete;

    bool ready() const { return bus_ && bus_->isConnected(); }
    QDBusConnection& bus() { return *bus_; }

private:
    QString connection_;
    QProcess process_;
    std::optional<QDBusConnection> bus_;
};

}  // namespace tidewick::app::testing
