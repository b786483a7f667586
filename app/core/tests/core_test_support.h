#pragma once
// Fakes for the application core's tests: main-thread time driven by hand, a desktop that
// records what it was asked, waiting on the Qt event loop, and D-Bus fakes on a private bus.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop_services.h"
#include "app/core/engine_bridge.h"

namespace tidewick::app::testing {

class ManualMainTimers final : public MainTimers {
public:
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

// Starts `dbus-run-session -- python3 <script> <arguments>` in `process`: the fake's private
// session bus, whose address the fake prints as "ready <address>". Nothing when it does not.
inline std::optional<QString> startSessionFake(QProcess& process, const QString& script,
                                               const QStringList& arguments = {}) {
    process.setProgram(QStringLiteral("dbus-run-session"));
    process.setArguments(
        QStringList{QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), script} + arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    QByteArray line;
    processEventsUntil([&] {
        process.waitForReadyRead(50);
        line += process.readAll();
        return line.contains('\n') || process.state() == QProcess::NotRunning;
    });
    const auto text = QString::fromUtf8(line).trimmed();
    if (!text.startsWith(QStringLiteral("ready ")))
        return std::nullopt;
    return text.mid(6);
}

}  // namespace tidewick::app::testing
